#include "core/ui/console.h"

#include "core/transfer_queue.h"
#include "core/text.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace starvane {

namespace {

#ifdef Q_OS_UNIX
int SignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(SignalPipe[1], &byte, 1);
}
#endif

bool HasArgument(int argc, char **argv, const char *argument)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], argument) == 0)
            return true;
    }
    return false;
}

} // namespace

bool WantsHeadless(int argc, char **argv)
{
    return HasArgument(argc, argv, "--headless");
}

bool WantsVerbose(int argc, char **argv)
{
    return HasArgument(argc, argv, "--verbose");
}

Switches ReadSwitches(int argc, char **argv)
{
    Switches switches;
    for (int i = 1; i < argc; ++i) {
        const QByteArrayView arg(argv[i]);
        if (arg == "--headless")
            switches.Headless = true;
        else if (arg == "--verbose")
            switches.Verbose = true;
        else if (arg == "--help" || arg == "-h")
            switches.Help = true;
        else if (switches.Unknown.isEmpty())
            switches.Unknown = QString::fromLocal8Bit(argv[i]);
    }
    return switches;
}

void EchoLine(const QString &line)
{
    std::printf("%s %s\n", qPrintable(NowText()), qPrintable(ShownText(line)));
    std::fflush(stdout);
}

void TransferEcho::Show(const TransferView &view)
{
    if (view.InFlight())
        return;
    const bool halted = view.Halt != FmHalt::None;
    if (Verbose || halted || WasHalted)
        EchoLine(QStringLiteral("FTP: ") + (view.Status + u' ' + view.Detail).trimmed());
    WasHalted = halted;
}

void WatchQuitSignals(QCoreApplication &app, const QString &program, std::function<void()> quitWhenDone)
{
#ifndef Q_OS_UNIX
    Q_UNUSED(app);
    Q_UNUSED(program);
    Q_UNUSED(quitWhenDone);
#else
    if (::pipe(SignalPipe) != 0)
        return;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    auto *notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app,
                     [&app, program, quitWhenDone = std::move(quitWhenDone), count = 0]() mutable {
                         char byte = 0;
                         [[maybe_unused]] const auto got = ::read(SignalPipe[0], &byte, 1);
                         if (++count > 1) {
                             std::fprintf(stderr, "Second signal: quitting now\n");
                             app.quit();
                             return;
                         }
                         std::fprintf(stderr, "Signal: %s will close as soon as it is finished with current operations\n",
                                      qPrintable(program));
                         quitWhenDone();
                     });
#endif
}

} // namespace starvane

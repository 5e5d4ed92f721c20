/*
 * Reads a headless program's switches, prints its log lines and turns requests to quit into calls
 * on the event loop's thread. A signal or console event arrives outside that loop, so it is only
 * handed over, by a pipe or a queued call, and one shared counter then decides between finishing
 * the work and quitting at once.
 */
#include "core/ui/console.h"

#include "core/transfer_view.h"
#include "core/ui/program_folder.h"
#include "core/text.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include "core/ui/stop_event.h"

#include <QPointer>
#include <windows.h>
#endif

namespace starvane {

namespace {

// What the first and a second quit signal do, on the event loop's thread.
class QuitSignals {
public:
    QuitSignals(QCoreApplication &app, const QString &program, std::function<void()> quitWhenDone)
        : App(app), Program(program), QuitWhenDone(std::move(quitWhenDone))
    {
    }
    void Arrived()
    {
        // The count covers every source together: on Windows, Ctrl+C followed by a "--stop"
        // request is a second signal.
        if (++Count > 1) {
            std::fprintf(stderr, "Second signal: quitting now\n");
            App.quit();
            return;
        }
        std::fprintf(stderr, "Signal: %s will close as soon as it is finished with current operations\n", qPrintable(Program));
        QuitWhenDone();
    }

private:
    QCoreApplication &App;
    QString Program;
    std::function<void()> QuitWhenDone;
    int Count = 0;
};

#ifdef Q_OS_UNIX
int SignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    // The byte's value means nothing, its arrival wakes the notifier. write may be called in a
    // signal handler; printing or calling Qt there could deadlock.
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(SignalPipe[1], &byte, 1);
}
#endif

#ifdef Q_OS_WIN
QuitSignals *WindowsQuit = nullptr;
QPointer<QCoreApplication> WindowsApp;
// Windows gives a console program a few seconds after a close, log-off or shut-down event
// before it ends it; Ctrl+C and Ctrl+Break leave it running as long as it likes.
constexpr DWORD kCloseGraceMs = 4500;

// Called on a thread of its own: the quit is handed to the event loop's thread.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    // FALSE passes the event on to the next handler, by default the one that ends the process.
    if (WindowsApp.isNull())
        return FALSE;
    QMetaObject::invokeMethod(WindowsApp.data(), [] { WindowsQuit->Arrived(); }, Qt::QueuedConnection);
    // Windows ends the process as soon as the handler returns from these three events, so sleeping
    // here gives the event loop's thread time to finish.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(kCloseGraceMs);
    return TRUE;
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
#ifdef Q_OS_WIN
        else if (arg == "--stop")
            switches.Stop = true;
#endif
        else if (switches.Unknown.isEmpty())
            switches.Unknown = QString::fromLocal8Bit(argv[i]);
    }
    return switches;
}

void EchoLine(const QString &line)
{
    std::printf("%s %s\n", qPrintable(NowText()), qPrintable(ShownText(line)));
    // Standard output sent to a file or a pipe is buffered in blocks; without the flush a
    // service's lines would show up late.
    std::fflush(stdout);
}

void TransferEcho::Show(const TransferView &view)
{
    // Returning before WasHalted is updated keeps the line that ends a halt for the next view at
    // rest.
    if (view.InFlight())
        return;
    const bool halted = view.Halt != FmHalt::None;
    // Quiet, the views Ready, halted, Ready, Ready print the second and the third: WasHalted lets
    // one line through after the halt.
    if (Verbose || halted || WasHalted)
        EchoLine(QStringLiteral("FTP: ") + (view.Status + u' ' + view.Detail).trimmed());
    WasHalted = halted;
}

#ifdef Q_OS_WIN
int SendStopRequest(const QString &program)
{
    if (RequestStop() == StopRequest::NoneRunning) {
        std::fprintf(stderr, "No headless %s runs from %s\n", qPrintable(program),
                     qPrintable(QDir::toNativeSeparators(ProgramFolder().Path)));
        return kNoneToStop;
    }
    std::printf("%s was asked to stop once its current work is done\n", qPrintable(program));
    return 0;
}
#endif

void WatchQuitSignals(QCoreApplication &app, const QString &program, std::function<void()> quitWhenDone)
{
    auto *quit = new QuitSignals(app, program, std::move(quitWhenDone));
    QObject::connect(&app, &QObject::destroyed, [quit] { delete quit; });
#ifdef Q_OS_WIN
    // Both are set before the handler is installed, since an event may call it on another thread
    // at once.
    WindowsQuit = quit;
    WindowsApp = &app;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    QString problem;
    if (!WatchStopRequests(&app, [quit] { quit->Arrived(); }, problem))
        std::fprintf(stderr, "%s: --stop cannot reach this program: %s\n", qPrintable(program), qPrintable(problem));
#else
    if (::pipe(SignalPipe) != 0)
        return;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    auto *notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [quit] {
        // One byte is taken for each call. The notifier fires again while bytes remain, so two
        // quick signals still count as two.
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(SignalPipe[0], &byte, 1);
        quit->Arrived();
    });
#endif
}

} // namespace starvane

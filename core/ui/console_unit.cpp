/*
 * Prints time-stamped lines and turns SIGINT and SIGTERM into calls on the event loop. OnSignal
 * writes a byte into a pipe, a QSocketNotifier wakes for it, and the caller's onSignal decides
 * what the signal means.
 */
#include "core/ui/console_unit.h"

#include "core/text_unit.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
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

} // namespace

void EchoLine(const QString &line)
{
    std::printf("%s %s\n", qPrintable(NowText()), qPrintable(line));
    std::fflush(stdout);
}

void WatchQuitSignals(QCoreApplication &app, std::function<void(int)> onSignal)
{
#ifndef Q_OS_UNIX
    Q_UNUSED(app);
    Q_UNUSED(onSignal);
#else
    // Without a pipe no handler is installed, so both signals keep their former handling and
    // onSignal is not called.
    if (::pipe(SignalPipe) != 0)
        return;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    auto *notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &app);
    // The lambda is mutable because it owns count: the first signal calls onSignal(1), the second
    // onSignal(2).
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [onSignal = std::move(onSignal), count = 0]() mutable {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(SignalPipe[0], &byte, 1);
        onSignal(++count);
    });
#endif
}

} // namespace starvane

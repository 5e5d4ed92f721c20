#pragma once
// What both programs share when they run headless, as services: time-stamped lines on
// standard output, and the quit signals.

#include <QString>
#include <functional>

class QCoreApplication;

namespace starvane {

// One line on standard output, after the date and time.
void EchoLine(const QString &line);

// SIGINT and SIGTERM call onSignal on the event loop with the number of signals so far
// (1 for the first). The handler itself only writes into a pipe.
void WatchQuitSignals(QCoreApplication &app, std::function<void(int)> onSignal);

} // namespace starvane

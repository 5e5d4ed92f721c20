#pragma once
// What both programs share when they run headless, as services: time-stamped lines on
// standard output, and the quit signals.

#include <QString>
#include <functional>

class QCoreApplication;

namespace starvane {

struct TransferView;

// "--headless" among the arguments.
bool WantsHeadless(int argc, char **argv);

// One line on standard output, after the date and time.
void EchoLine(const QString &line);
// The transfer queue's read-out as a line; not while bytes are moving, when it changes every
// second.
void EchoTransfer(const TransferView &view);

// SIGINT or SIGTERM: the first calls quitWhenDone (the program says so on standard error),
// a second quits the event loop at once. The signal handler itself only writes into a pipe.
void WatchQuitSignals(QCoreApplication &app, const QString &program, std::function<void()> quitWhenDone);

} // namespace starvane

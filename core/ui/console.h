#pragma once
// What both programs share when they run headless, as services: time-stamped lines on
// standard output, and the quit signals.

#include <QString>
#include <QtGlobal>
#include <functional>

class QCoreApplication;

namespace starvane {

struct TransferView;

// "--headless" among the arguments.
bool WantsHeadless(int argc, char **argv);
// "--verbose": a service's log gets the server's replies, the routine transfers and every
// grid as well.
bool WantsVerbose(int argc, char **argv);

// The switches of a program that takes nothing else, read before any window system is
// touched: "--help" and a mistake need no display.
struct Switches {
    bool Headless = false;
    bool Verbose = false;
    bool Help = false;
    // "--stop", on Windows only: see SendStopRequest.
    bool Stop = false;
    // The first argument that is no switch of the program ("" for none).
    QString Unknown;
};
Switches ReadSwitches(int argc, char **argv);

// One line on standard output, after the date and time.
void EchoLine(const QString &line);
// The transfer queue's read-out as lines; never while bytes are moving, when it changes every
// second. Quiet, only a halt and the first state after it; verbose, every change.
class TransferEcho {
public:
    explicit TransferEcho(bool verbose) : Verbose(verbose) {}
    void Show(const TransferView &view);

private:
    bool Verbose;
    bool WasHalted = false;
};

#ifdef Q_OS_WIN
// The exit status of "--stop" when no headless program of its folder runs.
constexpr int kNoneToStop = 1;
// "--stop": asks the headless program of this folder to stop as the quit signals below do, for
// a scheduled task or a service, which Windows ends without any. Returns the exit status.
int SendStopRequest(const QString &program);
#endif

// SIGINT or SIGTERM (on Windows: Ctrl+C, Ctrl+Break, the console's close, log-off or
// shut-down, and "--stop"): the first calls quitWhenDone (the program says so on standard
// error), a second quits the event loop at once. The signal handler itself only writes into
// a pipe.
void WatchQuitSignals(QCoreApplication &app, const QString &program, std::function<void()> quitWhenDone);

} // namespace starvane

#pragma once
// Windows ends a scheduled task or a service's program without a signal it could catch
// (Stop-ScheduledTask calls TerminateProcess). A headless program there also waits on a named
// event of its own folder, and "--stop" run from that folder sets it: the program then quits
// as SIGTERM makes it quit on Linux, once its current work is done.

#include <QString>
#include <functional>

class QObject;

namespace starvane {

enum class StopRequest {
    Sent,        // a program of that folder is running and was asked to stop
    NoneRunning, // no headless program of that folder is running
};

// A program is known by its file's name and folder: "starvane-cloud.exe --stop" asks the
// headless starvane-cloud.exe of its own folder (the one that reads the settings file beside
// it) to stop once its current work is done; a second request quits it at once.
StopRequest RequestStop();

// Calls arrived on owner's thread each time this program's RequestStop is run. Returns false,
// naming the cause in problem, when the event cannot be made.
bool WatchStopRequests(QObject *owner, std::function<void()> arrived, QString &problem);

} // namespace starvane

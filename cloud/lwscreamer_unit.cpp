/*
 * Drives an external renderer process through two text files in its working folder: a job file
 * written here and an ack file read back. Launch sets that folder and starts the process; each
 * Tick then reads the first line of the ack and lets NextState choose the next state, which often
 * writes the next command on the way. StartJob stores the scene and frames that later states put
 * into their commands. Outcomes are left in Event and Status for the owner to pick up.
 */
#include "cloud/lwscreamer_unit.h"

#include "core/text_unit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace starvane {

namespace {

constexpr int kKillWaitMs = 3000;

// Call this before the process starts: the modifiers take effect only while the child is being
// created.
void MakeSilent(QProcess &process)
{
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= IDLE_PRIORITY_CLASS;
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_SHOWMINNOACTIVE;
    });
#else
    // No windows to minimize here: the lowest scheduling priority is what silent means.
    process.setChildProcessModifier([] { setpriority(PRIO_PROCESS, 0, 19); });
#endif
}

} // namespace

TLWScreamer::TLWScreamer() : Process(std::make_unique<QProcess>()) {}

TLWScreamer::~TLWScreamer() = default;

QString TLWScreamer::JobFile() const
{
    return JoinLocal(WorkDir, QStringLiteral("job"));
}

QString TLWScreamer::AckFile() const
{
    return JoinLocal(WorkDir, QStringLiteral("ack"));
}

// A run of failed writes is reported once: the flag stays set until a write succeeds, so retries
// at each Tick do not repeat the error.
bool TLWScreamer::WriteJob(const QString &command)
{
    if (WriteLines(JobFile(), {command})) {
        JobWriteReported = false;
        return true;
    }
    if (!JobWriteReported)
        Report(ScreamerEvent::JobFileUnwritable, QStringLiteral("ERROR: Could not write the ScreamerNet job file ") + JobFile());
    JobWriteReported = true;
    return false;
}

void TLWScreamer::Report(ScreamerEvent event, const QString &status)
{
    Event = event;
    Status = status;
}

// The state moves on only if the command was written; otherwise it stays, and the next Tick with
// the same reply tries the write again.
int TLWScreamer::Advance(const QString &command, int next)
{
    return WriteJob(command) ? next : State;
}

QString TLWScreamer::ReadReply() const
{
    QFile file(AckFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return FromBytes(line);
}

void TLWScreamer::Launch(const QString &programFile, const QString &configDir, bool silent,
                         const QString &workDir)
{
    if (!QFileInfo(configDir).isDir() || !QFileInfo(programFile).isFile()
        || !QFileInfo(workDir).isDir()) {
        Report(ScreamerEvent::SettingsMissing, QStringLiteral("ERROR: settings"));
        State = kNotRunning;
        return;
    }
    if (Process->state() != QProcess::NotRunning)
        return;
    WorkDir = workDir;
    // Written before the start, so the renderer finds a command at its first look; if this fails,
    // nothing is launched.
    if (!WriteJob(QStringLiteral("init")))
        return;
    // The pieces go to the renderer as separate arguments: no shell ever sees them.
    Process = std::make_unique<QProcess>();
    if (silent)
        MakeSilent(*Process);
    Process->setProgram(programFile);
    Process->setArguments({QStringLiteral("-2"), QStringLiteral("-c") + configDir, JobFile(), AckFile()});
    Process->setWorkingDirectory(QFileInfo(programFile).absolutePath());
    Process->setProcessChannelMode(QProcess::ForwardedChannels);
    Process->start();
    // Set without waiting for the start to succeed: a program that fails to start is noticed by a
    // later Tick through the process state.
    State = kStarted;
}

int TLWScreamer::NextState(const QString &reply)
{
    // The request is cleared only once the command is written, so a failed write is tried again
    // from kIdle.
    const auto quitIfAsked = [this](int otherwise) {
        if (!QuitRequested || !WriteJob(QStringLiteral("quit")))
            return otherwise;
        QuitRequested = false;
        return kQuitting;
    };
    const QString wait = QStringLiteral("wait");
    switch (State) {
    case kStarted:
        if (reply != u"Initializing" && reply != u"Ready")
            return State;
        if (!WriteJob(wait))
            return State;
        Status = QStringLiteral("ScreamerNet initialized");
        return kInitialized;
    case kInitialized:
        return reply == u"Ready" ? kJustReady : State;
    // kJustReady and kRenderDone last a single Tick before turning into kIdle, so the owner must
    // look for them between Ticks. A quit is sent only from these three states, not in the middle
    // of a render.
    case kIdle:
    case kJustReady:
    case kRenderDone:
        return quitIfAsked(kIdle);
    case kSettingContent:
        return reply == u"Setting content directory" ? Advance(wait, kContentSet) : State;
    case kContentSet:
        return reply == u"Ready" ? Advance(QStringLiteral("load ") + PathText(LoadedScene), kLoading) : State;
    case kLoading:
        return reply == u"Loading" ? Advance(wait, kLoaded) : State;
    case kLoaded:
    // A scene still loaded joins here, skipping content and load. Frames 3 to 7 give "render 3 7
    // 1".
    case kSceneStillLoaded:
        if (reply != u"Ready")
            return State;
        return Advance(QStringLiteral("render ") + FirstFrame + u' ' + LastFrame + QStringLiteral(" 1"), kRenderAsked);
    case kRenderAsked:
        if (reply != QStringLiteral("Rendering frame ") + FirstFrame || !WriteJob(wait))
            return State;
        Status = QStringLiteral("ScreamerNet rendering frame(s) ") + FirstFrame + QStringLiteral(" - ") + LastFrame;
        return kRendering;
    case kRendering:
        return reply == u"Ready" ? kRenderDone : State;
    case kQuitting:
        return kQuitAcked;
    case kQuitAcked:
        if (reply != u"Offline")
            return State;
        WriteJob(wait);
        Report(ScreamerEvent::Offline, QStringLiteral("Offline"));
        ForgetBatch();
        return kNotRunning;
    default:
        return State;
    }
}

void TLWScreamer::Tick()
{
    const QString reply = ReadReply();
    State = NextState(reply);
    // Tested after NextState, so a quit completed in this Tick has already set kNotRunning and is
    // not taken for a crash.
    if (Process->state() == QProcess::NotRunning && State != kNotRunning) {
        if (reply == u"Offline")
            Report(ScreamerEvent::Offline, QStringLiteral("Offline"));
        else
            Report(ScreamerEvent::Crashed, QStringLiteral("ERROR: crashed"));
        ForgetBatch();
    }
}

void TLWScreamer::StartJob(const QString &contentDir, const QString &sceneFile,
                           const QString &firstFrame, const QString &lastFrame)
{
    if (sceneFile != LoadedScene) {
        // A failed write leaves before anything is stored, so LoadedScene does not name a scene
        // the renderer was never told about.
        if (!WriteJob(QStringLiteral("content ") + PathText(contentDir)))
            return;
        State = kSettingContent;
    } else {
        State = kSceneStillLoaded;
    }
    LoadedScene = sceneFile;
    FirstFrame = firstFrame;
    LastFrame = lastFrame;
}

void TLWScreamer::StopWhenFinished()
{
    QuitRequested = true;
    Status = QStringLiteral("ScreamerNet shutting down when finished...");
}

void TLWScreamer::Kill()
{
    if (Process->state() != QProcess::NotRunning) {
        Process->kill();
        Process->waitForFinished(kKillWaitMs);
    }
    ClearBatch();
    Report(ScreamerEvent::Terminated, QStringLiteral("Terminated"));
}

// Forgetting LoadedScene makes the next StartJob send the content folder and scene again, as a new
// renderer has nothing loaded.
void TLWScreamer::ClearBatch()
{
    State = kNotRunning;
    LoadedScene.clear();
    FirstFrame.clear();
    LastFrame.clear();
}

void TLWScreamer::ForgetBatch()
{
    ClearBatch();
    QuitRequested = false;
}

} // namespace starvane

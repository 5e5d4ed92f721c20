#include "cloud/lwscreamer_unit.h"

#include "core/text_unit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace starvane {

namespace {

constexpr int kKillWaitMs = 3000;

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

void TLWScreamer::WriteJob(const QString &command)
{
    if (!WriteLines(JobFile(), {command}))
        throw std::runtime_error("Could not write the ScreamerNet job file " + JobFile().toStdString());
}

QString TLWScreamer::ReadReply() const
{
    QFile file(AckFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

void TLWScreamer::Launch(const QString &programFile, const QString &configDir, bool silent,
                         const QString &workDir)
{
    if (!QFileInfo(configDir).isDir() || !QFileInfo(programFile).isFile()
        || !QFileInfo(workDir).isDir()) {
        Status = QStringLiteral("ERROR: settings");
        State = kNotRunning;
        return;
    }
    if (Process->state() != QProcess::NotRunning)
        return;
    WorkDir = workDir;
    WriteJob(QStringLiteral("init"));
    // The pieces go to the renderer as separate arguments: no shell ever sees them.
    Process = std::make_unique<QProcess>();
    if (silent)
        MakeSilent(*Process);
    Process->setProgram(programFile);
    Process->setArguments({QStringLiteral("-2"), QStringLiteral("-c") + configDir, JobFile(), AckFile()});
    Process->setWorkingDirectory(QFileInfo(programFile).absolutePath());
    Process->setProcessChannelMode(QProcess::ForwardedChannels);
    Process->start();
    State = kStarted;
}

int TLWScreamer::NextState(const QString &reply)
{
    const auto quitIfAsked = [this](int otherwise) {
        if (!QuitRequested)
            return otherwise;
        WriteJob(QStringLiteral("quit"));
        QuitRequested = false;
        return kQuitting;
    };
    switch (State) {
    case kStarted:
        if (reply != u"Initializing" && reply != u"Ready")
            return State;
        WriteJob(QStringLiteral("wait"));
        Status = QStringLiteral("ScreamerNet initialized");
        return kInitialized;
    case kInitialized:
        return reply == u"Ready" ? kJustReady : State;
    case kIdle:
    case kJustReady:
    case kRenderDone:
        return quitIfAsked(kIdle);
    case kSettingContent:
        if (reply != u"Setting content directory")
            return State;
        WriteJob(QStringLiteral("wait"));
        return kContentSet;
    case kContentSet:
        if (reply != u"Ready")
            return State;
        WriteJob(QStringLiteral("load ") + LoadedScene);
        return kLoading;
    case kLoading:
        if (reply != u"Loading")
            return State;
        WriteJob(QStringLiteral("wait"));
        return kLoaded;
    case kLoaded:
    case kSceneStillLoaded:
        if (reply != u"Ready")
            return State;
        WriteJob(QStringLiteral("render ") + FirstFrame + u' ' + LastFrame + QStringLiteral(" 1"));
        return kRenderAsked;
    case kRenderAsked:
        if (reply != QStringLiteral("Rendering frame ") + FirstFrame)
            return State;
        WriteJob(QStringLiteral("wait"));
        Status = QStringLiteral("ScreamerNet rendering frame(s) ") + FirstFrame + QStringLiteral(" - ") + LastFrame;
        return kRendering;
    case kRendering:
        return reply == u"Ready" ? kRenderDone : State;
    case kQuitting:
        return kQuitAcked;
    case kQuitAcked:
        if (reply != u"Offline")
            return State;
        WriteJob(QStringLiteral("wait"));
        Status = QStringLiteral("Offline");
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
    if (Process->state() == QProcess::NotRunning && State != kNotRunning) {
        Status = reply == u"Offline" ? QStringLiteral("Offline") : QStringLiteral("ERROR: crashed");
        ForgetBatch();
    }
}

void TLWScreamer::StartJob(const QString &contentDir, const QString &sceneFile,
                           const QString &firstFrame, const QString &lastFrame)
{
    if (sceneFile != LoadedScene) {
        WriteJob(QStringLiteral("content ") + contentDir);
        State = kSettingContent;
    } else {
        State = kSceneStillLoaded;
    }
    LoadedScene = sceneFile;
    LoadedContent = contentDir;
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
    Status = QStringLiteral("Terminated");
}

void TLWScreamer::ClearBatch()
{
    State = kNotRunning;
    LoadedScene.clear();
    LoadedContent.clear();
    FirstFrame.clear();
    LastFrame.clear();
}

void TLWScreamer::ForgetBatch()
{
    ClearBatch();
    QuitRequested = false;
}

} // namespace starvane

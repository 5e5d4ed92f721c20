#include "cloud/engine/screamer_control.h"

#include "core/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace starvane {

namespace {

constexpr int kKillWaitMs = 3000;

QString Quoted(const QString &piece)
{
    qsizetype end = piece.size();
    while (end > 0 && piece[end - 1] == u'\\')
        --end;
    return u'"' + piece + piece.sliced(end) + u'"';
}

QString ProgramText(const QString &program)
{
    return program.contains(u' ') ? Quoted(program) : program;
}

// The renderer never outlives its node: a renderer left running would keep writing images
// into a working folder that the next start cleans, and hold the machine.
#ifdef Q_OS_WIN
// On Windows the node also hands the renderer its command line as it is built, not as Qt
// would quote a list of arguments, and names the program file apart from it.
void TieToNode(QProcess &process, bool silent, const QString &commandLine)
{
    // The renderer is tied to the node by a job object (see TLWScreamer::Launch).
    process.setCreateProcessArgumentsModifier([silent, program = QDir::toNativeSeparators(process.program()),
                                               line = commandLine](QProcess::CreateProcessArguments *args) mutable {
        args->applicationName = reinterpret_cast<const wchar_t *>(program.utf16());
        args->arguments = reinterpret_cast<wchar_t *>(line.data());
        if (silent) {
            args->flags |= IDLE_PRIORITY_CLASS;
            args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
            args->startupInfo->wShowWindow = SW_SHOWMINNOACTIVE;
        }
    });
}
#else
void TieToNode(QProcess &process, bool silent)
{
    const pid_t node = ::getpid();
    process.setChildProcessModifier([node, silent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The node may have died between fork and prctl: then no signal would come.
        if (::getppid() != node)
            ::_exit(1);
        // No windows to minimize here: the lowest scheduling priority is what silent means.
        if (silent)
            ::setpriority(PRIO_PROCESS, 0, 19);
    });
}
#endif

#ifdef Q_OS_WIN
// A job object that kills every process in it when its last handle closes, which happens
// when the node exits, however it exits. The node puts itself in it, so that the renderer
// and anything the renderer starts are in it from their first instruction; where the node
// cannot join (an older Windows inside a job of its own), each renderer joins once started.
HANDLE KillOnCloseJob()
{
    static HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (created)
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return created;
    }();
    return job;
}

bool NodeInJob()
{
    static const bool joined = KillOnCloseJob() != nullptr && AssignProcessToJobObject(KillOnCloseJob(), GetCurrentProcess());
    return joined;
}

void JoinJob(const QProcess &process)
{
    if (NodeInJob() || KillOnCloseJob() == nullptr)
        return;
    if (HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(process.processId()))) {
        AssignProcessToJobObject(KillOnCloseJob(), child);
        CloseHandle(child);
    }
}
#endif

// Lines of the renderer's own output that report an image it could not write.
bool ReportsWriteFailure(const QString &line)
{
    return line.contains(QStringLiteral("write error"), Qt::CaseInsensitive);
}

} // namespace

QString ScreamerCommandLine(const QString &programFile, const QString &configDir, const QString &jobFile,
                            const QString &ackFile)
{
    return ProgramText(programFile) + QStringLiteral(" -2 -c") + Quoted(configDir) + u' ' + Quoted(jobFile) + QStringLiteral("  ") + Quoted(ackFile);
}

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

bool TLWScreamer::WriteJob(const QString &command)
{
    if (WriteLines(JobFile(), {command})) {
        JobWriteReported = false;
        return true;
    }
    if (!JobWriteReported)
        Report(ScreamerEvent::JobFileUnwritable, QStringLiteral("Could not write the ScreamerNet job file ") + JobFile());
    JobWriteReported = true;
    return false;
}

ScreamerNews TLWScreamer::TakeNews()
{
    return {std::exchange(Event, ScreamerEvent::None), std::exchange(Status, QString())};
}

void TLWScreamer::Report(ScreamerEvent event, const QString &status)
{
    Event = event;
    Status = status;
}

ScreamerState TLWScreamer::Advance(const QString &command, ScreamerState next)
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

void TLWScreamer::Launch(const LaunchPlan &plan)
{
    if (!QFileInfo(plan.ConfigDir).isDir() || !QFileInfo(plan.ProgramFile).isFile() || !QFileInfo(plan.WorkDir).isDir()) {
        Report(ScreamerEvent::SettingsMissing, {});
        State = ScreamerState::NotRunning;
        return;
    }
    if (Process->state() != QProcess::NotRunning)
        return;
    WorkDir = plan.WorkDir;
    if (!WriteJob(QStringLiteral("init")))
        return;
    // The pieces go to the renderer as separate arguments: no shell ever sees them.
    Process = std::make_unique<QProcess>();
    const QStringList arguments = {QStringLiteral("-2"), QStringLiteral("-c") + plan.ConfigDir, JobFile(), AckFile()};
    if (plan.Runner.isEmpty()) {
        Process->setProgram(plan.ProgramFile);
        Process->setArguments(arguments);
    } else {
        Process->setProgram(plan.Runner);
        Process->setArguments(QStringList{plan.ProgramFile} + arguments);
    }
#ifdef Q_OS_WIN
    QString commandLine = ScreamerCommandLine(QDir::toNativeSeparators(plan.ProgramFile), plan.ConfigDir, JobFile(), AckFile());
    if (!plan.Runner.isEmpty())
        commandLine = ProgramText(QDir::toNativeSeparators(plan.Runner)) + u' ' + commandLine;
    TieToNode(*Process, plan.Silent, commandLine);
#else
    TieToNode(*Process, plan.Silent);
#endif
    Process->setWorkingDirectory(QFileInfo(plan.ProgramFile).absolutePath());
    // The node reads the renderer's output for the write failures it reports, and passes
    // it on to its own output.
    Process->setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_WIN
    NodeInJob();
#endif
    Process->start();
#ifdef Q_OS_WIN
    JoinJob(*Process);
#endif
    State = ScreamerState::Started;
    Crashed = false;
}

ScreamerState TLWScreamer::NextState(const QString &reply)
{
    const auto quitIfAsked = [this](ScreamerState otherwise) {
        if (!QuitRequested || !WriteJob(QStringLiteral("quit")))
            return otherwise;
        QuitRequested = false;
        return ScreamerState::Quitting;
    };
    const QString wait = QStringLiteral("wait");
    switch (State) {
    case ScreamerState::Started:
        if (reply != u"Initializing" && reply != u"Ready")
            return State;
        if (!WriteJob(wait))
            return State;
        Status = QStringLiteral("ScreamerNet initialized");
        return ScreamerState::Initialized;
    case ScreamerState::Initialized:
        return reply == u"Ready" ? ScreamerState::JustReady : State;
    case ScreamerState::Idle:
    case ScreamerState::JustReady:
    case ScreamerState::RenderDone:
        return quitIfAsked(ScreamerState::Idle);
    case ScreamerState::SettingContent:
        return reply == u"Setting content directory" ? Advance(wait, ScreamerState::ContentSet) : State;
    case ScreamerState::ContentSet:
        return reply == u"Ready" ? Advance(QStringLiteral("load ") + PathText(LoadedScene), ScreamerState::Loading) : State;
    case ScreamerState::Loading:
        return reply == u"Loading" ? Advance(wait, ScreamerState::Loaded) : State;
    case ScreamerState::Loaded:
    case ScreamerState::SceneStillLoaded:
        if (reply != u"Ready")
            return State;
        return Advance(QStringLiteral("render ") + FirstFrame + u' ' + LastFrame + QStringLiteral(" 1"), ScreamerState::RenderAsked);
    case ScreamerState::RenderAsked:
        if (reply != QLatin1StringView(kRenderingFramePrefix) + FirstFrame || !WriteJob(wait))
            return State;
        Status = QStringLiteral("ScreamerNet rendering frame(s) ") + FirstFrame + QStringLiteral(" - ") + LastFrame;
        return ScreamerState::Rendering;
    case ScreamerState::Rendering:
        return reply == u"Ready" ? ScreamerState::RenderDone : State;
    case ScreamerState::Quitting:
        return ScreamerState::QuitAcked;
    case ScreamerState::QuitAcked:
        if (reply != u"Offline")
            return State;
        WriteJob(wait);
        Report(ScreamerEvent::Offline, QStringLiteral("Offline"));
        ForgetBatch();
        return ScreamerState::NotRunning;
    case ScreamerState::NotRunning:
        break;
    }
    return State;
}

bool TLWScreamer::IsWorking() const
{
    switch (State) {
    case ScreamerState::ContentSet:
    case ScreamerState::Loading:
    case ScreamerState::Loaded:
    case ScreamerState::SceneStillLoaded:
    case ScreamerState::RenderAsked:
    case ScreamerState::Rendering:
    case ScreamerState::RenderDone:
    case ScreamerState::Quitting:
    case ScreamerState::QuitAcked:
        return true;
    case ScreamerState::NotRunning:
    case ScreamerState::Started:
    case ScreamerState::Initialized:
    case ScreamerState::Idle:
    case ScreamerState::JustReady:
    case ScreamerState::SettingContent:
        return false;
    }
    return false;
}

void TLWScreamer::Tick()
{
    const QString reply = ReadReply();
    // Read after the ack: whatever the renderer printed before acking is in the pipe now.
    ReadOutput();
    const QLatin1StringView rendering(kRenderingFramePrefix);
    if ((State == ScreamerState::RenderAsked || State == ScreamerState::Rendering) && reply.startsWith(rendering))
        RenderingFrame = reply.mid(rendering.size());
    State = NextState(reply);
    if (Process->state() == QProcess::NotRunning && State != ScreamerState::NotRunning) {
        if (reply == u"Offline") {
            Report(ScreamerEvent::Offline, QStringLiteral("Offline"));
        } else {
            Report(ScreamerEvent::Crashed, {});
            Crashed = true;
        }
        ForgetBatch();
    }
}

void TLWScreamer::ReadOutput()
{
    while (Process->waitForReadyRead(0)) {
    }
    Output += Process->readAll();
    for (;;) {
        const qsizetype end = Output.indexOf('\n');
        if (end < 0)
            break;
        const QByteArray line = Output.left(end + 1);
        Output.remove(0, end + 1);
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        const QString text = TrimLow(FromBytes(line));
        if (ReportsWriteFailure(text))
            WriteFailures << text;
    }
    std::fflush(stdout);
}

QStringList TLWScreamer::TakeWriteFailures()
{
    return std::exchange(WriteFailures, {});
}

void TLWScreamer::StartJob(const QString &contentDir, const QString &sceneFile,
                           const QString &firstFrame, const QString &lastFrame)
{
    if (sceneFile != LoadedScene) {
        if (!WriteJob(QStringLiteral("content ") + PathText(contentDir)))
            return;
        State = ScreamerState::SettingContent;
    } else {
        State = ScreamerState::SceneStillLoaded;
    }
    LoadedScene = sceneFile;
    FirstFrame = firstFrame;
    LastFrame = lastFrame;
    RenderingFrame.clear();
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

void TLWScreamer::ClearBatch()
{
    State = ScreamerState::NotRunning;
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

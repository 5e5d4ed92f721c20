#include "cloud/engine/render_node.h"

#include "cloud/engine/scene_job.h"
#include "cloud/engine/screamer_control.h"
#include "core/transfer_queue.h"

#include "core/naming.h"
#include "core/text.h"
#include "core/timing.h"

#include <QDateTime>
#include <QDir>
#include <QStorageInfo>
#include <QFileInfo>

namespace starvane {

bool RenderNode::MayClaim() const
{
    return !Quitting() && !Scene->HoldsBatch();
}

RenderNodeView RenderNode::View() const
{
    RenderNodeView view{Settings->ScreamerName, Screamer->IsRunning(), {}, {}, {}, SecondsPerFrame};
    if (const std::optional<FrameSpan> batch = HeldBatch()) {
        view.Scene = Scene->View().Scene;
        view.Batch = FrameRange{batch->First, batch->Last};
        view.FrameRendering = RenderingFrame();
    }
    return view;
}

std::optional<qint64> RenderNode::RenderingFrame() const
{
    bool ok = false;
    const qint64 frame = Screamer->FrameRendering().toLongLong(&ok);
    return Scene->IsRendering() && ok ? std::optional<qint64>(frame) : std::nullopt;
}

bool RenderNode::ChangeSettings(const TOru_Settings &changed)
{
    const TOru_Settings before = *Settings;
    *Settings = changed;
    Note(QStringLiteral("Settings Changed - ") + NowText());
    ApplyIntervals();
    return Settings->SaveChanges(Settings->SettingsFile, before);
}

bool RenderNode::LoadSettings(const QString &file)
{
    // A file that holds no settings section would reset every setting to its default.
    TOru_Settings loaded = *Settings;
    if (!loaded.Load(file))
        return false;
    *Settings = loaded;
    ApplyIntervals();
    return Settings->Save(Settings->SettingsFile);
}

bool RenderNode::SaveSettings(const QString &file) const
{
    return Settings->Save(file);
}

int NextBatchCount(int checkInterval, int batchSeconds, int framesPerBatch)
{
    const int secondsPerFrame = std::max(1, batchSeconds / std::max(1, framesPerBatch));
    return checkInterval / secondsPerFrame;
}

RenderNode::RenderNode(const QString &programFolder, QObject *parent)
    : QObject(parent),
      Settings(std::make_unique<TOru_Settings>()),
      Screamer(std::make_unique<TLWScreamer>()),
      Fm(std::make_unique<TOru_FM>()),
      PresenceFm(std::make_unique<TOru_FM>()),
      Scene(std::make_unique<TLWScene>(*Settings, *Fm)),
      WorkingFolder(JoinLocal(QDir::toNativeSeparators(programFolder), QString::fromLatin1(kWorkingFolderName))),
      RecoveryFolder(JoinLocal(QDir::toNativeSeparators(programFolder), QString::fromLatin1(kRecoveryFolderName))),
      Presence(*PresenceFm, JoinLocal(QDir::toNativeSeparators(programFolder), QString::fromLatin1(kPresenceFolderName)))
{
    setObjectName(QStringLiteral("RenderNode"));
    QDir().mkpath(WorkingFolder);
    Settings->LocalWorkingDir = WorkingFolder;
    Scene->SetRecoveryFolder(RecoveryFolder);
    Scene->SetRun(Presence.Instance());
    if (Settings->ftpPort.isEmpty())
        Settings->ftpPort = QStringLiteral("21");
    for (auto [timer, name] : {std::pair{&Timer_StatusUpdate, "Timer_StatusUpdate"},
                               std::pair{&Timer_Interface, "Timer_Interface"},
                               std::pair{&Timer_NewScene, "Timer_NewScene"},
                               std::pair{&IdleTimer_AutoLaunch, "IdleTimer_AutoLaunch"},
                               std::pair{&Timer_Step, "Timer_Step"}})
        timer->setObjectName(QString::fromLatin1(name));
    Timer_StatusUpdate.setInterval(kCycleMs);
    Timer_Interface.setInterval(kCycleMs);
    Timer_Step.setInterval(kStepMs);
    ApplyIntervals();
    connect(&Timer_StatusUpdate, &QTimer::timeout, this, &RenderNode::StatusCycle);
    connect(&Timer_Step, &QTimer::timeout, this, &RenderNode::Advance);
    // The next step runs as soon as the transfers it waits for are done.
    connect(Fm.get(), &TOru_FM::Drained, this, &RenderNode::Advance, Qt::QueuedConnection);
    connect(&Timer_Interface, &QTimer::timeout, this, &RenderNode::InterfaceCycle);
    connect(&Timer_NewScene, &QTimer::timeout, this, &RenderNode::CheckQueue);
    Timer_LockRetry.setSingleShot(true);
    connect(&Timer_LockRetry, &QTimer::timeout, this, &RenderNode::CheckQueue);
    connect(&IdleTimer_AutoLaunch, &QTimer::timeout, this, &RenderNode::AutoLaunch);
    connect(Scene.get(), &TLWScene::Said, this, &RenderNode::OnJobSaid);
    connect(Scene.get(), &TLWScene::QueueChecked, this, &RenderNode::OnQueueChecked);
}

RenderNode::~RenderNode() = default;

void RenderNode::Start()
{
    Note(QStringLiteral("Starvane: Cloud launched - ") + NowText());
    ServerAnswered.start();
    const QStringList recovered = SetAsideLeftovers(WorkingFolder, RecoveryFolder);
    CleanWorkingDir(WorkingFolder);
    if (!recovered.isEmpty()) {
        QStringList names;
        for (const QString &path : recovered)
            names << QDir(RecoveryFolder).relativeFilePath(path);
        Note(QStringLiteral("Recovered %1 images of an earlier run, uploading them: %2 - %3")
                .arg(recovered.size()).arg(names.join(QStringLiteral(", ")), NowText()));
    }
    RecoverLeftovers();
    InterfaceCycle();
    Timer_StatusUpdate.start();
    Timer_Step.start();
    Timer_Interface.start();
    StartTimerIfSet(IdleTimer_AutoLaunch);
}

void RenderNode::Stop()
{
    for (QTimer *timer : {&Timer_StatusUpdate, &Timer_Step, &Timer_Interface, &Timer_NewScene, &IdleTimer_AutoLaunch, &Timer_LockRetry})
        timer->stop();
    // Every change was written when it was made: only the keys the file lacks are added, so
    // a watcher's change to the file made meanwhile stays.
    Settings->SaveChanges(Settings->SettingsFile, *Settings);
    if (std::optional<FarmEvent> released = Fm->ReleaseLockBeforeExit()) {
        released->Text += QStringLiteral(" - ") + NowText();
        Say(*released);
    }
    if (Screamer->IsRunning() || Screamer->ProcessAlive())
        Screamer->Kill();
}

QString RenderNode::SettingsProblems() const
{
    QString problems = Settings->StartProblems();
    if (!QFileInfo(Settings->LWScreamerFile).isFile() || !QFileInfo(Settings->LWScreamerConfigDir).isDir())
        problems += QStringLiteral("LightWave not properly setup.\r\n");
    // The name becomes the node's status file on the server.
    if (!IsPlainFileName(Settings->ScreamerName))
        problems += QStringLiteral("The node's ScreamerName \"") + ShownName(Settings->ScreamerName)
                    + QStringLiteral("\" is not a plain file name.\r\n");
    return problems;
}

bool RenderNode::HasWork() const
{
    return Fm->HasQueued() || Screamer->IsRunning();
}

void RenderNode::Say(const FarmEvent &event)
{
    emit Event(event);
}

void RenderNode::CheckFtpSettings(QObject *context, std::function<void(FtpCheck)> done)
{
    CheckFtp(*Fm, Settings->LocalWorkingDir, Settings->ftpSubDirectory, context, std::move(done));
}

void RenderNode::ShowMessage(const NodeMessage &message)
{
    if (message == Shown)
        return;
    Shown = message;
    emit MessageChanged(message);
}

bool RenderNode::WorkingFolderUsable()
{
    if (QFileInfo(WorkingFolder).isDir())
        return true;
    ShowMessage({NodeCondition::WorkingFolderUnset});
    return false;
}

void RenderNode::RemakeWorkingFolder()
{
    if (QFileInfo(WorkingFolder).isDir())
        return;
    const bool made = QDir().mkpath(WorkingFolder);
    const bool running = Screamer->ProcessAlive();
    const bool rendering = Scene->IsRendering();
    if (!made && !running && !rendering)
        return; // shown as the working folder's error, once
    const SceneJobView job = Scene->View();
    SayError(QStringLiteral("The working folder %1 was removed; %2%3 - %4")
            .arg(WorkingFolder, made ? QStringLiteral("made again") : QStringLiteral("it cannot be made again"),
                 rendering ? QStringLiteral(", frames %1 - %2 given up").arg(job.First).arg(job.Last) : QString(),
                 NowText()));
    if (running)
        Screamer->Kill();
    if (rendering)
        CloseBatch(BatchEnd::Interrupted);
    Scene->SceneFileLost();
    if (made && !Quitting())
        LaunchScreamer();
}

void RenderNode::ApplyIntervals()
{
    SetTimerSeconds(Timer_NewScene, Settings->ftpCheckInterval);
    SetTimerSeconds(IdleTimer_AutoLaunch, Settings->AutoStartInterval);
}

void RenderNode::QuitWhenDone()
{
    if (Now == Phase::Running)
        Now = Phase::WindingDown;
    WindDown();
}

void RenderNode::Finish()
{
    if (std::exchange(Now, Phase::Done) != Phase::Done)
        emit QuitReady();
}

void RenderNode::WindDown()
{
    if (!Quitting())
        return;
    // A node that stops renders no batch it holds next: it is given up, for another node.
    Scene->DropAhead();
    // A batch whose renderer is gone cannot finish: it is given up, and reported.
    if (Scene->IsRendering() && !Screamer->IsRunning())
        CloseBatch(BatchEnd::Interrupted);
    // Uploads the server does not take now are not waited for: they go at the next start.
    if (Fm->HasError())
        Scene->SetAsideUploads();
    // No claim follows: a lock taken for one is given back.
    if (!Fm->HasQueued() && !Fm->HasError() && Fm->LockTaken())
        Scene->AbandonClaim();
    if (!Scene->HoldsBatch() && !Fm->HasQueued() && Scene->IsActive() && !Scene->IsUploadFinished())
        Scene->Reset();
    if (!Scene->IsRendering() && Screamer->IsRunning() && !Screamer->QuitAsked() && !Screamer->IsQuitting())
        Screamer->StopWhenFinished();
}

// A stop never waits on a server that does not answer: the images waiting for it are set aside
// for the next start, and the node goes.
bool RenderNode::QuitWithoutServer()
{
    if (!Quitting() || Now == Phase::Done || Screamer->IsRunning() || !ServerAnswered.hasExpired(kQuitServerWaitMs))
        return false;
    Scene->SetAsideUploads();
    Note(QStringLiteral("The server has not answered for %1 seconds: quitting without it; what was queued goes at the next start - ")
            .arg(kQuitServerWaitMs / 1000)
        + NowText());
    Finish();
    return true;
}

void RenderNode::RecoverLeftovers()
{
    if (!Fm->HasQueued())
        Scene->UploadRecovered(RecoveryFolder);
}

void RenderNode::LaunchScreamer()
{
    if (Fm->HasError())
        Fm->ClearError();
    if (!WorkingFolderUsable())
        return;
    Screamer->Launch({Settings->LWScreamerFile, Settings->LWScreamerRunner, Settings->LWScreamerConfigDir,
                      Settings->ScreamerSilent, Settings->LocalWorkingDir});
}

void RenderNode::StopScreamer()
{
    Screamer->StopWhenFinished();
}

void RenderNode::KillScreamer()
{
    Screamer->Kill();
}

void RenderNode::AutoLaunch()
{
    if (!WorkingFolderUsable())
        return;
    if (!Screamer->IsRunning() && Settings->AutoStart && !Quitting())
        LaunchScreamer();
}

bool RenderNode::SessionWatch::Answered(const TOru_FM &fm)
{
    if (fm.Halts() != HaltsSeen) {
        HaltsSeen = fm.Halts();
        Unheard = true;
    }
    // Logged in, not only connecting: a host that takes the connection and never says a word
    // has not answered, however often the queue connects to it again.
    const bool loggedIn = fm.SessionOpen() && fm.LoggedIn();
    if (loggedIn)
        Unheard = false;
    return loggedIn || (!fm.HasQueued() && !Unheard);
}

// The work has drained: the stopped mark goes up only where the status file went and the
// server answers (a quit never waits for a server that is gone); once it is up, or where it
// cannot go, the node is done.
void RenderNode::PublishStopOrFinish()
{
    const bool markStopped = Presence.Published() && PresenceSession().SessionOpen() && !PresenceSession().HasError();
    if (Now != Phase::WindingDown || !markStopped) {
        Finish();
        return;
    }
    Now = Phase::PublishingStop;
    GiveUpDropped();
    NodeStatus stopped = Status();
    stopped.State = NodeState::Stopped;
    PublishPresence(stopped);
}

void RenderNode::InterfaceCycle()
{
    // Both sessions count: a status write that fails and is written again keeps the
    // presence session busy for ever while the server is gone.
    const bool fmAnswered = FmWatch.Answered(*Fm);
    if (PresenceWatch.Answered(PresenceSession()) && fmAnswered)
        ServerAnswered.start();
    if (QuitWithoutServer())
        return;
    if (!Screamer->IsRunning() && Quitting() && !Fm->HasQueued() && !PresenceSession().HasQueued()
        && (!Scene->IsActive() || Scene->IsUploadFinished()))
        PublishStopOrFinish();
    const bool halted = Fm->View().Halt == FmHalt::Error || Fm->View().Halt == FmHalt::Failure;
    if (halted && Fm->Halts() != HaltsShown) {
        ShowMessage({NodeCondition::FtpError, NowText()});
        StartTimerIfSet(Timer_NewScene);
    }
    HaltsShown = Fm->Halts();
    ShowSharedName();
    if (!Fm->SessionOpen())
        StartTimerIfSet(Timer_NewScene);
    if (Quitting())
        ShowMessage({NodeCondition::Closing});
    for (TOru_FM *fm : {Fm.get(), PresenceFm.get()}) {
        for (const TransferLogLine &line : fm->TakeLogLines())
            emit TransferLine(line);
    }
    TransferView view = Fm->View();
    // The window's status line reads "Error" until the queue is cleared; the cause stays in
    // the detail and the messages.
    if (halted)
        view.Status = QStringLiteral("Error");
    if (view != ShownTransfer) {
        ShownTransfer = view;
        emit TransferChanged(view);
    }
    emit Refreshed();
}

// Said once each time the mark comes or goes: the log keeps it.
void RenderNode::ShowSharedName()
{
    if (Presence.NameShared() == SharedNameShown)
        return;
    SharedNameShown = Presence.NameShared();
    if (!SharedNameShown) {
        Note(QStringLiteral("No other running node is named ") + Settings->ScreamerName + QStringLiteral(" now - ") + NowText());
        return;
    }
    SayError(QStringLiteral("Another running node is also named ") + Settings->ScreamerName
             + QStringLiteral(": give each machine a name of its own (ScreamerName) - ") + NowText());
    ShowMessage({NodeCondition::NameShared, {}, Settings->ScreamerName});
}

void RenderNode::LogStatus(FarmEvent event)
{
    event.Text += QStringLiteral(" - ") + NowText();
    ShowMessage({NodeCondition::Operational});
    Say(event);
    const SceneJobView job = Scene->View();
    AddToSceneLog(job.SceneFile.isEmpty() ? QString() : job.Scene, EventLine(event));
}

// The renderer's events show as messages; other status texts go to the log.
void RenderNode::ShowScreamerNews(const ScreamerNews &news)
{
    const QString now = NowText();
    switch (news.Event) {
    case ScreamerEvent::None:
        if (!news.Status.isEmpty())
            LogStatus(FarmEvent::Note(news.Status));
        return;
    case ScreamerEvent::SettingsMissing:
        ShowMessage({NodeCondition::ScreamerSettingsMissing});
        return;
    case ScreamerEvent::Terminated:
        ShowMessage({NodeCondition::ScreamerTerminated, now});
        return;
    case ScreamerEvent::Offline:
        ShowMessage({NodeCondition::ScreamerOffline, now});
        return;
    case ScreamerEvent::Crashed:
        ShowMessage({NodeCondition::ScreamerCrashed, now});
        return;
    case ScreamerEvent::JobFileUnwritable:
        // Logged with its path, and shown in red.
        LogStatus(FarmEvent::Error(news.Status));
        ShowMessage({NodeCondition::JobFileUnwritable, now});
        return;
    }
}

void RenderNode::UpdateStatus()
{
    ShowScreamerNews(Screamer->TakeNews());
}

// The red text is replaced by "Operational" as the line is logged: the log keeps the error.
void RenderNode::OnJobSaid(const FarmEvent &event)
{
    // A scene that saves no images is said, and still rendered: the node is not idle for it.
    if (event.Level == Severity::Error && event.Kind != FarmEventKind::SavesNoImages) {
        LastError = EventLine(event);
        ShowMessage({NodeCondition::SceneProblem, NowText()});
        StartTimerIfSet(Timer_NewScene);
    }
    LogStatus(event);
}

void RenderNode::OnQueueChecked(QueueCheck check)
{
    ShowMessage({check == QueueCheck::LockBusy ? NodeCondition::QueueLocked : NodeCondition::NoFrames, NowText()});
    StartTimerIfSet(Timer_NewScene);
    if (check != QueueCheck::LockBusy) {
        LockRetries.Reset();
        return;
    }
    // A node that waited for the lock in vain does not idle until its next check.
    const int pauseMs = LockRetries.Next(qint64(Settings->ftpCheckInterval) * 1000);
    Timer_LockRetry.start(pauseMs);
    FarmEvent event = FarmEvent::Note(QStringLiteral("Asking for the queue again in %1 seconds - ").arg((pauseMs + 500) / 1000) + NowText());
    event.Kind = FarmEventKind::LockGivenUp;
    Say(event);
}

int RenderNode::Gather(int count)
{
    const int gathered = Scene->GatherFrames(count);
    if (gathered > 0)
        LockRetries.Reset();
    return gathered;
}

TOru_FM &RenderNode::PresenceSession() const
{
    return SessionsUsed == Sessions::One ? *Fm : *PresenceFm;
}

void RenderNode::WorkOverOneSessionIfRefused()
{
    if (SessionsUsed == Sessions::One || (Fm->SessionRefusals() == 0 && PresenceFm->SessionRefusals() == 0))
        return;
    SessionsUsed = Sessions::One;
    SessionRefusal = Fm->SessionRefusals() > 0 ? Fm->RefusalText() : PresenceFm->RefusalText();
    // The session the presence holds may be the one the work waits for.
    Presence.UseSession(*Fm);
    PresenceFm->EndSession();
    Fm->HoldNoIdleSession();
    Note(QStringLiteral("The server refused a session: ") + SessionRefusal + QStringLiteral("; working over one session - ") + NowText());
}

void RenderNode::StatusCycle()
{
    WorkOverOneSessionIfRefused();
    // A halt of the presence session drops only a status write: the next one goes anew.
    if (SessionsUsed == Sessions::Two && PresenceFm->HasError())
        PresenceFm->ClearError();
    for (TOru_FM *fm : {Fm.get(), PresenceFm.get()}) {
        if (fm == PresenceFm.get() && SessionsUsed == Sessions::One)
            continue;
        fm->SetTls(Settings->Tls());
        fm->Tick(Settings->ftpServer, Settings->ftpPort, Settings->ftpUser, Settings->ftpPassword);
    }
    Advance();
    // A frame may render for longer than any interval: the node says it lives meanwhile.
    if (Presence.IsDue(Settings->ftpCheckInterval) && Now < Phase::PublishingStop)
        PublishPresence(Status());
}

// The scene's total goes last; the oldest beyond the status file's bound are forgotten.
void RenderNode::CountRendered(const QString &scene, qint64 frames, qint64 seconds)
{
    RenderedTotal total{scene, 0, 0};
    const auto found = std::find_if(Rendered.begin(), Rendered.end(), [&](const RenderedTotal &t) { return t.Scene == scene; });
    if (found != Rendered.end()) {
        total = *found;
        Rendered.erase(found);
    }
    total.Frames += frames;
    total.Seconds += seconds;
    Rendered << total;
    if (Rendered.size() > NodeStatus::kMaxRendered)
        Rendered.removeFirst();
}

NodeStatus RenderNode::Status() const
{
    NodeStatus status;
    status.Name = Settings->ScreamerName;
    status.Version = TOru_Settings::VersionNumber();
    status.Groups = Settings->Groups;
    status.Onsite = Settings->Onsite;
    status.Offsite = Settings->Offsite;
    status.CheckInterval = Settings->ftpCheckInterval;
    status.GivenUp = GivenUp;
    status.Rendered = Rendered;
    status.KeptOff = Scene->KeptOff();
    status.SessionRefused = SessionRefusal;
    status.Scene = Scene->View().Scene;
    status.Batch = HeldBatch();
    // Also between two batches, while the one held next is not yet taken.
    if (const std::optional<TLWScene::HeldNext> next = Scene->NextHeld()) {
        status.Next = next->Frames;
        status.NextScene = next->Scene;
    }
    if (const std::optional<qint64> frame = RenderingFrame())
        status.RenderingFrame = *frame;
    if (const QStorageInfo disk(WorkingFolder); disk.isValid())
        status.FreeBytes = disk.bytesAvailable();
    if (Quitting())
        status.State = NodeState::Stopping;
    else if (Scene->IsDownloading())
        status.State = NodeState::Fetching;
    else if (Scene->IsRendering())
        status.State = NodeState::Rendering;
    else if (Scene->IsUploading())
        status.State = NodeState::Uploading;
    else if (!LastError.isEmpty())
        status.State = NodeState::Error;
    if (status.State == NodeState::Error)
        status.Error = LastError;
    return status;
}

std::optional<FrameSpan> RenderNode::HeldBatch() const
{
    if (!Scene->HoldsBatch())
        return std::nullopt;
    const SceneJobView job = Scene->View();
    return FrameSpan{job.First, job.Last};
}

void RenderNode::PublishPresence(const NodeStatus &status)
{
    // A node that cannot be named or reach a server has no status file; a halted queue would
    // hold the write until the halt is cleared, and a quit with it.
    if (!IsPlainFileName(status.Name) || !Settings->FtpProblem().isEmpty() || Fm->HasError() || PresenceSession().HasError())
        return;
    if (!Presence.Publish(status, Settings->ftpSubDirectory))
        SayError(QStringLiteral("Could not write the node's status file in ") + Presence.Folder() + QStringLiteral(" - ") + NowText());
}

void RenderNode::PublishIfBatchChanged()
{
    // Compared without building the whole status: this runs at every advance. Without a
    // batch the scene the node fetches waits for the claim (or the heartbeat): between short
    // batches, a write more would cost every cycle its exchanges.
    const std::optional<NodeStatus> &last = Presence.Published();
    const std::optional<FrameSpan> batch = HeldBatch();
    const std::optional<TLWScene::HeldNext> published =
        last && last->Next ? std::optional(TLWScene::HeldNext{last->SceneOfNext(), *last->Next}) : std::nullopt;
    if (last && last->Batch == batch && published == Scene->NextHeld() && (!batch || last->Scene == Scene->View().Scene))
        return;
    if (batch)
        LastError.clear();
    PublishPresence(Status());
}

void RenderNode::Advance()
{
    RemakeWorkingFolder();
    UpdateStatus();
    if (Fm->HasError() && Scene->IsDownloading()) {
        // An entry whose files are gone does not hold the node up: it goes on with the next.
        if (Scene->SkipMissing(Scene->TakeMissingFile()))
            Fm->ClearError();
        else
            Scene->Reset();
    }
    if (Screamer->IsRunning())
        Screamer->Tick();
    if (const QStringList failures = Screamer->TakeWriteFailures(); !failures.isEmpty())
        Scene->NoteWriteFailures(failures, Screamer->FrameRendering());
    HandleCrash();
    WindDown();
    StepScene();
    AskAheadIfDue();
    StartRenderer();
    // A renderer just ready takes the next claim, unless a batch (one it crashed on) is
    // still in hand. Its moment is kept until the transfers under way (the status file) are
    // done: the claim is not left to the next queue check.
    ClaimOnReady = ClaimOnReady || Screamer->IsJustReady();
    if ((ClaimOnReady || Scene->IsWaitingForQueue()) && !Fm->HasQueued() && MayClaim()) {
        ClaimOnReady = false;
        FramesPerBatch = std::max(1, Gather(1));
    }
    UpdateStatus();
    SizeNextBatch();
    StartRenderer();
    FinishBatch();
    GiveUpDropped();
    if (Presence.Published() && Now < Phase::PublishingStop)
        PublishIfBatchChanged();
}

void RenderNode::StartRenderer()
{
    if (!Screamer->IsIdle() || !Scene->IsRendering())
        return;
    BatchTimer.start();
    const SceneJobView job = Scene->View();
    // The batch as claimed, by the lock or by the watcher's answer: its count is known
    // only now where the watcher answered.
    FramesPerBatch = int(std::clamp<qint64>(job.Last - job.First + 1, 1, std::numeric_limits<int>::max()));
    Screamer->StartJob(job.ContentDir, job.SceneFile, job.FirstFrame, job.LastFrame);
}

void RenderNode::StepScene()
{
    // A step that only moves the job on (rendered to uploading, uploads queued to finished)
    // is followed at once by the next, instead of a step period later: between two batches
    // the renderer waits for every one.
    for (int steps = 0; steps < kStepsPerAdvance && !Fm->HasQueued() && Scene->IsActive(); ++steps) {
        const JobState before = Scene->State();
        Scene->Step();
        if (Scene->State() == before)
            return;
    }
}

void RenderNode::AskAheadIfDue()
{
    if (Quitting() || !Scene->IsRendering())
        return;
    // The next scene is fetched early: an archive may take long.
    Scene->LookAhead();
    // Before the scene's frame time is known, the next batch is one frame too, as a first
    // batch is: a long frame is never asked for by the dozen.
    if (!SecondsPerFrame || Scene->View().Scene != TimedScene) {
        Scene->AskAhead(1);
        return;
    }
    const SceneJobView job = Scene->View();
    const qint64 frame = RenderingFrame().value_or(job.First);
    const double leftMs = (double(job.Last - frame) + 0.5) * *SecondsPerFrame * 1000;
    if (leftMs <= std::max(double(kAskAheadFloorMs), kAnswersAhead * double(Scene->AnswerTimeMs())))
        Scene->AskAhead(std::max(1, NextBatchCount(Settings->ftpCheckInterval, BatchSeconds, LastBatchFrames)));
}

void RenderNode::GiveUpDropped()
{
    for (const TLWScene::DroppedBatch &dropped : Scene->TakeDropped())
        GiveUp(dropped.Scene, dropped.Frames, QStringLiteral("not rendered: the node dropped frames it was given"));
}

void RenderNode::GiveUp(const QString &scene, const FrameSpan &frames, const QString &reason)
{
    // Ids from the clock, rising: a node started again never repeats one a reader took.
    LastGivenUpId = std::max(LastGivenUpId + 1, QDateTime::currentMSecsSinceEpoch());
    GivenUp << GivenUpFrames{LastGivenUpId, scene, frames, reason};
    GivenUp = GivenUp.mid(std::max<qsizetype>(0, GivenUp.size() - NodeStatus::kMaxGivenUp));
}

void RenderNode::SizeNextBatch()
{
    if (!Screamer->IsIdle() || !Scene->IsUploadFinished() || Fm->HasQueued() || Quitting())
        return;
    const int gathered = Gather(NextBatchCount(Settings->ftpCheckInterval, BatchSeconds, FramesPerBatch));
    if (gathered > 0)
        FramesPerBatch = gathered;
    // A next scene fetched while the last batch rendered is set up from files here: its steps
    // are local, and taken now rather than a step period later.
    StepScene();
}

void RenderNode::FinishBatch()
{
    if (Screamer->IsRenderDone() && Scene->IsRendering())
        CloseBatch(BatchEnd::Rendered);
}

void RenderNode::CloseBatch(BatchEnd end)
{
    const bool rendered = end == BatchEnd::Rendered;
    // Whole seconds, at least one: the next batch is sized from it.
    BatchSeconds = int(std::max<qint64>(1, (BatchTimer.elapsed() + 500) / 1000));
    const MissingImages missing = Scene->Missing();
    // First, as on a full disk they hold the room the log lines need.
    Scene->DiscardBadImages();
    Scene->BeginUpload();
    if (rendered) {
        const QString rest = QStringLiteral("%1 frames in %2 minutes %3 seconds - %4")
                                 .arg(FramesPerBatch).arg(BatchSeconds / 60).arg(BatchSeconds % 60).arg(NowText());
        Say(BatchEvent(FarmEventKind::BatchRendered, Severity::Note, QStringLiteral("Rendered ") + rest));
        AddToSceneLog(Scene->View().Scene, QStringLiteral("Renderd ") + rest);
        CountRendered(Scene->View().Scene, FramesPerBatch, BatchSeconds);
        SecondsPerFrame = double(BatchSeconds) / std::max(1, FramesPerBatch);
        LastBatchFrames = FramesPerBatch;
        TimedScene = Scene->View().Scene;
    }
    if (!missing.isEmpty()) {
        FarmEvent event = BatchEvent(FarmEventKind::ImagesMissing, Severity::Error,
                                     QStringLiteral("Images of ") + Scene->View().Scene + QStringLiteral(" that did not come out, not uploaded: ")
                                         + MissingImagesText(missing) + QStringLiteral(" - ") + NowText());
        event.Frames = FrameRuns(FramesOf(missing));
        Say(event);
        AddToSceneLog(Scene->View().Scene, EventLine(event));
        ShowMessage({NodeCondition::FramesNotRendered, NowText()});
        // Said in the status file, so the managing watcher requeues them at its next pass.
        const QString reason = rendered ? QStringLiteral("images did not come out") : QStringLiteral("not rendered: the renderer crashed or was closed");
        for (const auto &[first, last] : FrameRuns(FramesOf(missing)))
            GiveUp(Scene->View().Scene, FrameSpan{first, last}, reason);
    }
    KeepOffIfFailing(FramesOf(missing), end);
    Fm->ClearError();
    Scene->UploadLog(SceneLogFileName(Scene->View().Scene, Settings->ScreamerName));
}

void RenderNode::KeepOffIfFailing(const QList<qint64> &gaveUp, BatchEnd end)
{
    if (end == BatchEnd::Interrupted || !Scene->NoteBatchEnd(gaveUp))
        return;
    Scene->DropAhead();
    const QString &scene = Scene->View().Scene;
    const FarmEvent event = BatchEvent(
        FarmEventKind::KeptOff, Severity::Error,
        QStringLiteral("Kept off ") + scene
            + QStringLiteral(": %1 batches in a row gave up frames of it; this node renders no more of it until it starts again - %2")
                  .arg(FrameClaims::kGiveUpsToKeepOff).arg(NowText()));
    Say(event);
    AddToSceneLog(scene, EventLine(event));
}

void RenderNode::HandleCrash()
{
    if (!Screamer->TakeCrash() || !Scene->IsRendering())
        return;
    Scene->DiscardFrame(Screamer->FrameRendering());
    // The renderer stopped at the first frame handed to it that has no image. Each frame is
    // tried twice: one that crashes the renderer again is given up, and the frames after it
    // are still rendered.
    const qint64 handed = Scene->View().FirstFrame.toLongLong();
    const QList<qint64> missing = FramesOf(Scene->Missing());
    const auto stopped = std::find_if(missing.begin(), missing.end(), [handed](qint64 f) { return f >= handed; });
    if (stopped == missing.end()) {
        CloseBatch(BatchEnd::Rendered); // it died after the last image
        if (!Quitting())
            LaunchScreamer();
        return;
    }
    const bool again = Scene->NoteCrashAt(*stopped);
    const auto next = again ? std::next(stopped) : stopped;
    if (next != missing.end() && !Quitting()) {
        Scene->RenderAgainFrom(*next);
        const SceneJobView job = Scene->View();
        const QString line = QStringLiteral("ScreamerNet crashed at frame %1%2: relaunching it for frames %3 - %4 - %5")
                                 .arg(QString::number(*stopped), again ? QStringLiteral(" again, giving that frame up") : QString(),
                                      job.FirstFrame, job.LastFrame, NowText());
        FarmEvent event = BatchEvent(FarmEventKind::RendererCrashed, Severity::Note, line);
        event.Frames = {{*stopped, *stopped}};
        Say(event);
        AddToSceneLog(job.Scene, line);
        LaunchScreamer();
        return;
    }
    CloseBatch(BatchEnd::Crashed);
    // The node goes on with its next claim.
    if (!Quitting())
        LaunchScreamer();
}

void RenderNode::CheckQueue()
{
    Timer_NewScene.stop();
    Timer_LockRetry.stop();
    if (Quitting())
        return;
    Fm->ClearError();
    Scene->ForgetSkipped();
    RecoverLeftovers();
    if (Scene->IsActive())
        Scene->Step();
    // Before the claim, so that the status goes up while the lock is asked for.
    PublishPresence(Status());
    if (Screamer->IsIdle() && !Scene->IsActive())
        FramesPerBatch = Gather(1);
    FramesPerBatch = std::max(1, FramesPerBatch);
}

FarmEvent RenderNode::BatchEvent(FarmEventKind kind, Severity level, const QString &text) const
{
    const SceneJobView job = Scene->View();
    FarmEvent event{kind, job.Scene, {}, {}, Settings->ScreamerName, {}, text, level, {}};
    if (job.Last >= job.First)
        event.Frames = {{job.First, job.Last}};
    return event;
}

void RenderNode::AddToSceneLog(const QString &sceneName, const QString &text)
{
    AppendLine(JoinLocal(WorkingFolder, SceneLogFileName(sceneName, Settings->ScreamerName)), text);
}

} // namespace starvane

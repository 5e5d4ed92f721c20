#include "watcher/engine/queue_watcher.h"

#include "core/held_queue.h"

#include "core/transfer_queue.h"

#include "core/naming.h"
#include "core/queue_file.h"
#include "core/text.h"
#include "core/timing.h"
#include "watcher/intake/segmentation.h"
#include "watcher/engine/server_actions.h"
#include "watcher/intake/watch_intake.h"
#include "watcher/engine/claim_answerer.h"
#include "watcher/status/farm_metrics.h"
#include "watcher/status/farm_status.h"
#include "watcher/status/notifier.h"
#include "watcher/status/status_server.h"
#include "watcher/status/thumbnail_cache.h"
#include "watcher/tiles/tile_assembler.h"

#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>

namespace starvane {

bool QueueWatcher::HasWork() const
{
    return Fm->HasQueued();
}

bool QueueWatcher::IsIdle() const
{
    return !Fm->HasQueued() && !Fm->IsBusy();
}

QueueWatcher::QueueWatcher(const QString &programFolder, QObject *parent)
    : QObject(parent),
      Settings(std::make_unique<TOru_Settings>()),
      Fm(std::make_unique<TOru_FM>()),
      Pass(*Fm),
      Work(*Fm, [this] { return Settings->ftpSubDirectory; }, [this] { return ProgramFolder; }),
      ProgramFolder(programFolder),
      Assembler(std::make_unique<TileAssembler>(*Fm, Work, [this] { return Settings->ftpSubDirectory; }, ProgramFolder)),
      Thumbnails(std::make_unique<ThumbnailCache>(*Fm, Work, [this] { return Settings->ftpSubDirectory; }, ProgramFolder)),
      Board(std::make_unique<StatusBoard>([this](const QString &scene) { return Thumbnails->Address(scene); })),
      Metrics(std::make_unique<FarmMetrics>()),
      Intake(std::make_unique<SettledFiles>()),
      Refusals(std::make_unique<DropRefusals>()),
      Answerer(std::make_unique<ClaimAnswerer>(*Fm, ProgramFolder))
{
    setObjectName(QStringLiteral("QueueWatcher"));
    History = std::make_unique<SceneHistory>(ProgramFolder);
    Board->SetHistory(ReadHistory(JoinLocal(ProgramFolder, QString::fromLatin1(kHistoryFileName)), {}, StatusBoard::kHistoryKept));
    Clock.start();
    while (ProgramFolder.size() > 1 && ProgramFolder.endsWith(kLocalSep))
        ProgramFolder.chop(1);
    if (Settings->ftpPort.isEmpty())
        Settings->ftpPort = QStringLiteral("21");
    ManageServer = Settings->WatchManageServer;
    for (auto [timer, name] : {std::pair{&INI_Timer, "INI_Timer"}, std::pair{&FTP_Timer, "FTP_Timer"},
                               std::pair{&ETA_Timer, "ETA_Timer"}, std::pair{&Claims_Timer, "Claims_Timer"}})
        timer->setObjectName(QString::fromLatin1(name));
    SetTimerSeconds(INI_Timer, Settings->WatchInterval);
    FTP_Timer.setInterval(kTickMs);
    ETA_Timer.setInterval(kTickMs);
    connect(&INI_Timer, &QTimer::timeout, this, &QueueWatcher::Poll);
    PendingPoll.setSingleShot(true);
    connect(&PendingPoll, &QTimer::timeout, this, &QueueWatcher::Poll);
    connect(&FTP_Timer, &QTimer::timeout, this, &QueueWatcher::TransferTick);
    // The pass runs as soon as the queue files are here.
    connect(Fm.get(), &TOru_FM::Drained, this, [this] {
        Advance();
        if (IsIdle())
            emit Drained();
    }, Qt::QueuedConnection);
    connect(&ETA_Timer, &QTimer::timeout, this, &QueueWatcher::SecondsTick);
    Claims_Timer.setInterval(kClaimLookMs);
    connect(&Claims_Timer, &QTimer::timeout, this, &QueueWatcher::LookForClaims);
    connect(Answerer.get(), &ClaimAnswerer::Finished, this, [this](int answered, int batches) {
        if (answered > 0)
            emit RoutineLine(QStringLiteral("Oru: Answered %1 claims, %2 with frames").arg(answered).arg(batches));
        // A poll that came meanwhile follows now.
        if ((PassAt == PassState::PollOwed || PassAt == PassState::ManagedPollOwed) && !Fm->HasQueued())
            EndPass();
    });
    connect(Assembler.get(), &TileAssembler::Said, this, &QueueWatcher::RoutineLine);
    connect(Assembler.get(), &TileAssembler::Failed, this, &QueueWatcher::Fault);
    connect(Thumbnails.get(), &ThumbnailCache::Said, this, &QueueWatcher::RoutineLine);
    connect(Thumbnails.get(), &ThumbnailCache::Changed, Board.get(), &StatusBoard::Refresh);
    connect(this, &QueueWatcher::Updated, Board.get(), [this](const QueueView &view) {
        Board->Show(view, ManageServer);
        if (view.Nodes)
            Metrics->SeeNodes(*view.Nodes);
    });
    connect(&Pass, &QueueTransaction::LockAnswered, this, [this](qint64 waitedMs) { Metrics->LockAnswered(waitedMs); });
    // The engine's own parts take each event and transfer line where its faces do.
    connect(this, &QueueWatcher::Event, this, &QueueWatcher::Count);
    connect(this, &QueueWatcher::TransferLine, Board.get(), &StatusBoard::Logged);
    connect(this, &QueueWatcher::TransferChanged, Board.get(), &StatusBoard::Transfer);
}

QueueWatcher::~QueueWatcher() = default;

QString QueueWatcher::LocalFile(const char *name) const
{
    return JoinLocal(ProgramFolder, QString::fromLatin1(name));
}

QString QueueWatcher::WatchFile(const char *name) const
{
    return JoinLocal(Settings->WatchFolder, QString::fromLatin1(name));
}

bool QueueWatcher::WatchFolderFound() const
{
    return QFileInfo(Settings->WatchFolder).isDir();
}

QString QueueWatcher::StartProblems() const
{
    const QString notify = Settings->WatchNotifyUrl.isEmpty() ? QString() : NotifyUrlProblem(Settings->WatchNotifyUrl);
    return Settings->StartProblems() + notify;
}

void QueueWatcher::StartNotifier()
{
    if (Settings->WatchNotifyUrl.isEmpty() || Notices)
        return;
    if (const QString problem = NotifyUrlProblem(Settings->WatchNotifyUrl); !problem.isEmpty()) {
        Fault(QStringLiteral("No notifications: ") + problem.trimmed());
        return;
    }
    Notices = std::make_unique<Notifier>(QUrl(Settings->WatchNotifyUrl), Settings->ScreamerName);
    connect(Notices.get(), &Notifier::Failed, this, &QueueWatcher::Fault);
}

// Only the managing watcher tells: the others see the same farm.
void QueueWatcher::Notify(const FarmEvent &event)
{
    if (Notices && ManageServer)
        Notices->Send(event);
}

void QueueWatcher::Say(const FarmEvent &event)
{
    emit Event(event);
}

void QueueWatcher::Note(const QString &text)
{
    Say(FarmEvent::Note(text));
}

void QueueWatcher::Fault(const QString &text)
{
    Say(FarmEvent::Error(text));
}

// What the engine's parts keep of each event: the board its errors and frames, the history
// and the metrics their counts, the notifier what it tells.
void QueueWatcher::Count(const FarmEvent &event)
{
    Board->Take(event);
    const qint64 frames = FrameCount(event.Frames);
    if (event.Kind == FarmEventKind::FramesRequeued) {
        History->CountRequeued(event.Scene, frames);
        Metrics->Requeued(frames);
    }
    if (event.Kind == FarmEventKind::FramesGivenUp) {
        History->CountGivenUp(event.Scene, frames);
        Metrics->GivenUp(frames);
    }
    Notify(event);
}

void QueueWatcher::NotifyNodeChanges(const QList<NodeView> &nodes)
{
    QHash<QString, Liveness> now;
    QHash<QString, QStringList> keptOff;
    for (const NodeView &node : nodes) {
        const QString &name = node.Status.Name;
        now.insert(name, node.Life);
        keptOff.insert(name, node.Status.KeptOff);
        for (const QString &scene : node.Status.KeptOff) {
            if (LastKeptOff.contains(name) && !LastKeptOff.value(name).contains(scene))
                Say({FarmEventKind::NodeKeepsOff, scene, {}, {}, name, {}, name + QStringLiteral(" keeps off ") + scene
                     + QStringLiteral(": its batches of it gave up frames again and again"), Severity::Error, {}});
        }
        const auto before = LastLife.constFind(name);
        if (before == LastLife.cend() || *before == node.Life)
            continue;
        if (node.Life == Liveness::Offline)
            Say({FarmEventKind::NodeOffline, {}, {}, {}, name, {}, name + QStringLiteral(" went offline"), Severity::Error, {}});
        else if (*before == Liveness::Offline && node.Life == Liveness::Live)
            Say({FarmEventKind::NodeBack, {}, {}, {}, name, {}, name + QStringLiteral(" is back"), Severity::Note, {}});
    }
    LastLife = now;
    LastKeptOff = keptOff;
}

// Each damaged queue file is told once, until a pass finds it mended.
void QueueWatcher::NotifyDamage(const QStringList &damaged)
{
    for (const QString &file : damaged) {
        if (!DamageTold.contains(file))
            Say({FarmEventKind::QueueDamaged, {}, {}, {}, {}, file, file + QStringLiteral(" is empty or damaged"), Severity::Error, {}});
    }
    DamageTold = QSet<QString>(damaged.cbegin(), damaged.cend());
}

void QueueWatcher::Start()
{
    StartStatusPage();
    StartNotifier();
    ETA_Timer.start();
    if (!WatchFolderFound())
        return;
    StartTimerIfSet(INI_Timer);
    FTP_Timer.start();
    Claims_Timer.start();
    Poll();
}

bool QueueWatcher::ChangeSettings(const TOru_Settings &changed)
{
    const TOru_Settings before = *Settings;
    *Settings = changed;
    if (changed.WatchManageServer != before.WatchManageServer)
        ManageServer = changed.WatchManageServer;
    SetTimerSeconds(INI_Timer, Settings->WatchInterval);
    // A watcher that has not started (its settings refused, or no watch folder) starts
    // nothing here either.
    const bool started = ETA_Timer.isActive();
    if (started && FTP_Timer.isActive())
        StartTimerIfSet(INI_Timer);
    if (started && (changed.WatchHttpPort != before.WatchHttpPort || changed.WatchHttpAddress != before.WatchHttpAddress)) {
        StatusPage.reset();
        StartStatusPage();
    }
    if (started && changed.WatchNotifyUrl != before.WatchNotifyUrl) {
        Notices.reset();
        StartNotifier();
    }
    return Settings->SaveChanges(Settings->SettingsFile, before);
}

void QueueWatcher::StartStatusPage()
{
    if (Settings->WatchHttpPort <= 0 || StatusPage)
        return;
    StatusPage = std::make_unique<StatusServer>(*Board, *Thumbnails,
                                                [this] { return Metrics->Text(Board->Status(), Fm->Client()->Moved()); });
    if (const QString problem = StatusPage->Listen(Settings->WatchHttpAddress, Settings->WatchHttpPort); !problem.isEmpty()) {
        StatusPage.reset();
        Fault(QStringLiteral("No status page: ") + problem + QStringLiteral(" (WatchHttpAddress, WatchHttpPort)"));
        return;
    }
    Note(QStringLiteral("Status page: ") + StatusPage->PageAddress());
}

void QueueWatcher::Stop()
{
    for (QTimer *timer : {&INI_Timer, &FTP_Timer, &ETA_Timer, &Claims_Timer})
        timer->stop();
    if (const std::optional<FarmEvent> released = Fm->ReleaseLockBeforeExit())
        Say(*released);
}

void QueueWatcher::Poll()
{
    // Quitting takes no new work: with transfers that outlast the poll interval, the queue
    // would never drain.
    if (QuitWhenIdle)
        return;
    // The answers to the nodes' claims hold the lock and a transaction of their own.
    if (Answerer->IsBusy()) {
        OwePoll();
        return;
    }
    // A pass still under way is not doubled: on a slow link a pass can outlast the interval,
    // and passes queued back to back would hold the queue lock without a break for a node.
    // The poll follows once the queue has drained and the lock has had its break.
    if (!Fm->HasError() && Fm->HasQueued()) {
        OwePoll();
        return;
    }
    if (ManageServer && SinceManagedPass.isValid() && SinceManagedPass.elapsed() < LockBreakMs()) {
        PendingPoll.start(int(LockBreakMs() - SinceManagedPass.elapsed()));
        return;
    }
    Fm->ClearError();
    PassAt = ManageServer ? PassState::ManagedPassing : PassState::Passing;
    PassTimer.start();
    if (!ManageServer) {
        Pass.Begin(PassPlace(), false);
        return;
    }
    TakeIn();
    // The managing pass edits the copies and publishes them: it holds the queue lock from
    // before their download until after their upload. The nodes' files are read (and the
    // marks and the nodes' view written) before it asks for the lock: under it, each file
    // that changed would hold the lock a round trip longer. (Managing may have been switched
    // off by then.)
    ReadNodes([this] { Pass.Begin(PassPlace(), ManageServer); });
}

void QueueWatcher::LookForClaims()
{
    if (Answerer->IsStuck())
        Answerer->Abandon();
    if (!ManageServer || QuitWhenIdle || !FTP_Timer.isActive() || PassAt != PassState::Idle || Pass.At() != QueueTransaction::Step::Idle
        || Fm->HasQueued() || Fm->HasError() || Answerer->IsBusy())
        return;
    if (LooksSinceBeacon == 0)
        Answerer->SayAnswering(Settings->ftpSubDirectory);
    LooksSinceBeacon = (LooksSinceBeacon + 1) % kLooksPerBeacon;
    Answerer->Look({JoinLocal(ProgramFolder, QString::fromLatin1(kClaimsFolderName)), Settings->ftpSubDirectory, Settings->ScreamerName, {}});
}

void QueueWatcher::OwePoll()
{
    switch (PassAt) {
    case PassState::Idle:
    case PassState::Passing: PassAt = PassState::PollOwed; break;
    case PassState::ManagedPassing: PassAt = PassState::ManagedPollOwed; break;
    case PassState::PollOwed:
    case PassState::ManagedPollOwed:
    case PassState::Updating: break;
    }
}

void QueueWatcher::EndPass()
{
    // Mid-update, the update itself ends the pass's transfers first.
    if (PassAt == PassState::Updating)
        return;
    const PassState ended = std::exchange(PassAt, PassState::Idle);
    if (ended != PassState::Idle && PassTimer.isValid())
        Metrics->PassEnded(PassTimer.elapsed());
    if (ended == PassState::ManagedPassing || ended == PassState::ManagedPollOwed)
        SinceManagedPass.start();
    if (ended == PassState::PollOwed || ended == PassState::ManagedPollOwed)
        Poll();
}

void QueueWatcher::ReadNodes(const std::function<void()> &then)
{
    Work.ReadNodes(StatusCache, Clock.elapsed(), this, [this, then](std::optional<NodeFiles> files) {
        const auto next = qScopeGuard(then);
        if (!files)
            return;
        for (const NodeFiles::FreshRead &read : std::as_const(files->Read))
            StatusCache.Remember(read.Name, read.Line, read.Status, Clock.elapsed());
        StatusCache.KeepOnly(files->Listed);
        ReportUnread(*files);
        Roster.Observe(files->Statuses, Clock.elapsed());
        NodesReadAt = QDateTime::currentSecsSinceEpoch();
        const QList<NodeView> nodes = Roster.Nodes(Clock.elapsed());
        MarkSharedNames(SharedNames(nodes), files->SharedMarks);
        SweepEarlierRuns(nodes);
        PublishNodes();
    });
}

// Each file once: a file on the server stays until somebody removes it.
void QueueWatcher::ReportUnread(const NodeFiles &files)
{
    const QString folder = QString::fromLatin1(kNodesFolder) + u'/';
    const auto once = [this](const QString &key, const QString &error) {
        if (!UnreadSaid.contains(key))
            Fault(error);
        UnreadSaid.insert(key);
    };
    for (const QString &name : files.Misnamed)
        once(name, QStringLiteral("The status file ") + folder + name + QStringLiteral(" names another node than its file name: it is passed over"));
    for (const QString &name : files.TooLarge)
        once(name, QStringLiteral("The status file ") + folder + name + QStringLiteral(" is larger than %1 bytes: it is passed over").arg(ServerWork::kMaxStatusBytes));
    if (files.PassedOver > 0)
        once(QStringLiteral("\n%1").arg(files.PassedOver),
             QStringLiteral("%1 status files in %2 are past the %3 read at a poll: those nodes are not shown or looked after")
                 .arg(files.PassedOver).arg(QString::fromLatin1(kNodesFolder)).arg(ServerWork::kMaxNodes));
}

QString QueueWatcher::NodesFolder() const
{
    return Settings->ftpSubDirectory + u'/' + QString::fromLatin1(kNodesFolder);
}

// The marks on the server follow the names shared now; each node looks for its own.
void QueueWatcher::MarkSharedNames(const QStringList &shared, const QStringList &marked)
{
    for (const QString &name : shared) {
        if (!SharedSaid.contains(name))
            Fault(QStringLiteral("Two or more running nodes are named ") + name
                          + QStringLiteral(": each is shown, but give each machine a name of its own (ScreamerName)"));
        if (marked.contains(name))
            continue;
        const QString local = JoinLocal(ProgramFolder, SharedNameMarker(name));
        if (!WriteLines(local, {})) {
            Fault(QStringLiteral("Could not write ") + local);
            continue;
        }
        Fm->AddCommand(TransferCommand::Put(local, NodesFolder() + u'/' + SharedNameMarker(name)));
        Fm->AddCommand(TransferCommand::DeleteLocal(local));
    }
    for (const QString &name : std::as_const(SharedSaid)) {
        if (!shared.contains(name))
            Note(QStringLiteral("No two running nodes are named ") + name + QStringLiteral(" now"));
    }
    for (const QString &name : marked) {
        if (!shared.contains(name))
            Fm->AddCommand(TransferCommand::DeleteRemoteFile(NodesFolder() + u'/' + SharedNameMarker(name)));
    }
    SharedSaid = QSet<QString>(shared.begin(), shared.end());
}

// A run that stopped, or went offline and had its frames looked after, is gone for good once
// a later run of its name is live: its file goes, so the folder does not grow with restarts.
void QueueWatcher::SweepEarlierRuns(const QList<NodeView> &nodes)
{
    for (const NodeView &node : nodes) {
        if (node.Life == Liveness::Live)
            continue;
        const bool succeeded = std::any_of(nodes.begin(), nodes.end(), [&](const NodeView &other) {
            return other.Life == Liveness::Live && other.Status.Name == node.Status.Name;
        });
        const QList<NodeFrames> frames = FramesOf(node);
        const bool settled = std::all_of(frames.begin(), frames.end(), [&](const NodeFrames &f) { return NodeBatchesChecked.contains(f.Key); });
        if (succeeded && settled)
            Fm->AddCommand(TransferCommand::DeleteRemoteFile(NodesFolder() + u'/' + NodeStatusFileName(node.Status.Name, node.Status.Instance)));
    }
}

// Replaced whole: the nodes verb never reads it cut short.
void QueueWatcher::PublishNodes()
{
    QStringList lines;
    for (const NodeView &node : Roster.Nodes(Clock.elapsed()))
        lines << NodeLine(node);
    const QString local = LocalFile(kNodesViewName);
    std::optional<QList<TransferCommand>> replace;
    if (WriteLines(local, lines))
        replace = ReplaceCommands({{local, Settings->ftpSubDirectory + u'/' + QString::fromLatin1(kNodesViewName)}});
    if (!replace) {
        Fault(QStringLiteral("Could not write ") + local);
        return;
    }
    for (const TransferCommand &command : *replace)
        Fm->AddCommand(command);
    Fm->AddCommand(TransferCommand::DeleteLocal(local));
}

// Scenes out of the queues whose frames may still arrive: the completion check has yet to
// find them whole, or a live node holds a batch of one.
QSet<QString> QueueWatcher::ScenesStillComing(const std::optional<CompletionLedger> &ledger) const
{
    QSet<QString> scenes = ledger ? ledger->Scenes() : QSet<QString>();
    for (const NodeView &node : Roster.Nodes(Clock.elapsed())) {
        if (node.Life == Liveness::Live && node.Status.Batch)
            scenes.insert(node.Status.Scene);
    }
    return scenes;
}

void QueueWatcher::FinishHistory(const QString &scene)
{
    const std::optional<SceneRecord> record = History->Finish(scene, QDateTime::currentDateTime());
    if (!History->Problem().isEmpty())
        Fault(History->Problem());
    if (record)
        Board->Finished(*record);
    if (!History->Save())
        Fault(QStringLiteral("Could not write ") + LocalFile(kHistoryLedgerName));
}

QList<QueueEntry> QueueWatcher::HeldScenes(const char *heldName) const
{
    HeldQueue held;
    held.Load(LocalFile(heldName));
    return held.HeldEntries();
}

QueueTransaction::Place QueueWatcher::PassPlace() const
{
    QStringList held;
    for (const Queue queue : kQueues)
        held << QString::fromLatin1(NamesOf(queue).Held);
    return {ProgramFolder, Settings->ftpSubDirectory, Settings->ScreamerName, held};
}

void QueueWatcher::TakeIn()
{
    const QString &watch = Settings->WatchFolder;
    QStringList refused;
    Refusals->ScreenUndecodable(watch, refused);
    // Archives first: a scene waits for the archives it names.
    const QStringList archives = Intake->Settled(watch, FilesMatching(watch, QStringLiteral("*.zip")));
    CollectIntoUpload(watch, Refusals->Screen(watch, archives, DroppedNameProblem, refused));
    const QStringList settled = Intake->Settled(watch, FilesMatching(watch, QStringLiteral("*.lws")));
    const QStringList scenes = Refusals->Screen(watch, settled, [&](const QString &name) { return DroppedSceneProblem(watch, name); }, refused);
    for (const QString &refusal : std::as_const(refused))
        Say({FarmEventKind::DropRefused, {}, {}, {}, {}, {}, refusal, Severity::Error, {}});
    QStringList errors;
    errors << SegmentScenes(watch, SettledFiles::ScenesWithArchivesTaken(watch, scenes), QDateTime::currentDateTime());
    errors << IntakeUploadFolder(JoinLocal(watch, QString::fromLatin1(kUploadFolderName)), watch, Settings->ftpSubDirectory, *Fm);
    Report(errors);
}

qint64 QueueWatcher::LockBreakMs() const
{
    return std::max(kLockBreakFloorMs, kLockBreakReplies * Fm->Client()->ReplyTimeMs());
}

void QueueWatcher::TransferTick()
{
    Fm->SetTls(Settings->Tls());
    Fm->Tick(Settings->ftpServer, Settings->ftpPort, Settings->ftpUser, Settings->ftpPassword);
    Advance();
}

void QueueWatcher::RunTransfers(int tickMs)
{
    FTP_Timer.setInterval(tickMs);
    FTP_Timer.start();
}

void QueueWatcher::Advance()
{
    const TransferView view = Fm->View();
    if (view != ShownTransfer) {
        ShownTransfer = view;
        emit TransferChanged(view);
    }
    ReportHalt();
    if (!Fm->IsBusy() && PassAt != PassState::Updating && !Fm->HasQueued() && Pass.At() == QueueTransaction::Step::Fetched)
        UpdateEverything();
    if (!Fm->HasQueued() && !Fm->IsBusy())
        EndPass();
    if (QuitWhenIdle && !Fm->HasQueued())
        emit QuitReady();
    for (const TransferLogLine &line : Fm->TakeLogLines())
        emit TransferLine(line);
}

void QueueWatcher::ReportHalt()
{
    if (Fm->Halts() == HaltsSaid)
        return;
    HaltsSaid = Fm->Halts();
    // A halt drops the look's transfers, whose answers would never come: it ends, and the
    // requests wait for the next look.
    Answerer->Abandon();
    emit TransferHalted({Fm->View().Status, Fm->View().Detail, Fm->HaltCause()});
}

void QueueWatcher::Report(const QStringList &errors)
{
    for (const QString &error : errors)
        Fault(error);
}

// The backup and the edits of both queue files, from the records taken out of the
// edit-request files.
bool QueueWatcher::Manage(EditResult &result, RemovedScenes &removed)
{
    for (const Queue queue : kQueues) {
        result = BackupQueue(LocalFile(NamesOf(queue).File), LocalFile(NamesOf(queue).Backup));
        if (!result.Ok)
            return false;
    }
    for (const Queue queue : kQueues) {
        const QueueNames &names = NamesOf(queue);
        const EditResult taken = TakeRequests(WatchFile(names.Requests));
        const EditResult applied = taken.Ok ? ApplyQueueCommands(LocalFile(names.Backup), LocalFile(names.File),
                                                                 AppliedRequests(WatchFile(names.Requests)), LocalFile(names.Held))
                                            : taken;
        result.Errors << applied.Errors;
        result.Damaged << applied.Damaged;
        for (const QString &scene : applied.Removed)
            removed.append({queue, scene});
        if (!applied.Ok) {
            result.Ok = false;
            return false;
        }
    }
    return result.Ok;
}

bool QueueWatcher::ShareOut()
{
    if (NodesReadAt == 0)
        return true;
    const QList<NodeView> nodes = Roster.Nodes(Clock.elapsed());
    for (const Queue queue : kQueues) {
        const QString path = LocalFile(NamesOf(queue).File);
        QueueFile file(path);
        bool changed = false;
        for (const QueueEntry &entry : file.Entries()) {
            const int sharers = Sharers(nodes, entry, queue);
            if (entry.LiveNodes == QString::number(sharers))
                continue;
            file.SetLiveNodes(entry.Section, sharers);
            changed = true;
        }
        if (changed && !file.Save(path)) {
            Fault(QStringLiteral("Could not write ") + path);
            return false;
        }
    }
    return true;
}

bool QueueWatcher::Display(QueueView &view)
{
    view.LastChecked = QStringLiteral("Last Checked: ") + DateTimeText(QDateTime::currentDateTime(), u'-', u':');
    QStringList passedOver;
    for (const Queue queue : kQueues) {
        const QueueNames &names = NamesOf(queue);
        Snapshot &snapshot = Snapshots[static_cast<size_t>(queue)];
        if (!ProcessQueue(queue, LocalFile(names.File), snapshot, SecondsCounter, view.Rows, passedOver)) {
            Fault(QStringLiteral("Could not write ") + LocalFile(names.File));
            return false;
        }
        view.Rows << HeldRows(queue, HeldScenes(names.Held));
        QFile::remove(WatchFile(names.File));
    }
    // Each once while it stays in the queue: the entry is the server's, not the watcher's.
    for (const QString &error : std::as_const(passedOver)) {
        if (!PassedOverSaid.contains(error))
            Fault(error);
    }
    PassedOverSaid = QSet<QString>(passedOver.begin(), passedOver.end());
    FirstSeen.Mark(view.Rows);
    if (ManageServer) {
        view.Nodes = Roster.Nodes(Clock.elapsed());
        MarkInHand(view.Rows, *view.Nodes);
        NotifyNodeChanges(*view.Nodes);
        History->SeeNodes(*view.Nodes, QDateTime::currentDateTime());
        if (!History->Save())
            Fault(QStringLiteral("Could not write ") + LocalFile(kHistoryLedgerName));
    }
    return true;
}

QByteArray QueueWatcher::LatestImage(const QString &scene) const
{
    const QString address = Thumbnails->Address(scene);
    return address.isEmpty() ? QByteArray() : Thumbnails->Png(address.section(u'/', -1));
}

void QueueWatcher::UpdateEverything()
{
    const PassState passing = std::exchange(PassAt, PassState::Updating);
    const auto done = qScopeGuard([this, passing] { PassAt = passing; });
    // Copies fetched without the lock (it was given up, or held too long) are only shown:
    // publishing them could undo a node's claim. The edit requests wait for the next pass.
    const bool manage = ManageServer && Pass.MayPublish();
    if (manage)
        LockRetries.Reset();
    if (ManageServer && !manage)
        MissedLock();
    bool checkCompletion = false;
    const QueueTransaction::Outcome outcome = Pass.Run([&] {
        // Read once for the whole pass: with thousands of scenes, each read of the ledger or
        // of a queue file is a noticeable part of it.
        std::optional<CompletionLedger> ledger;
        if (manage && Settings->WatchCompletionCheck)
            ledger.emplace(LocalFile(kCompletionLedgerName));
        // Every managing pass: the history learns the queues too.
        if (manage)
            LearnQueues(ledger);
        EditResult managed;
        RemovedScenes removed;
        const bool edited = !manage || (Manage(managed, removed) && ShareOut());
        Report(managed.Errors);
        if (manage)
            NotifyDamage(managed.Damaged);
        if (!edited) {
            SaveLedger(ledger);
            return QueueTransaction::Edit::Keep;
        }
        if (ledger)
            checkCompletion = WatchCompletion(*ledger, removed);
        QueueView view;
        if (!Display(view))
            return QueueTransaction::Edit::Keep;
        LastRows = view.Rows;
        emit Updated(view);
        return manage ? QueueTransaction::Edit::Publish : QueueTransaction::Edit::Keep;
    }, AppliedRequestDeletions());
    if (outcome == QueueTransaction::Outcome::CouldNotWrite)
        Fault(QStringLiteral("Could not write the queue copies in ") + ProgramFolder);
    // The completion check's listing waits until the lock is released: the lock is held
    // only for the queue files, so that slow replies keep it short.
    if (checkCompletion)
        ListCompletion();
    if (manage && Settings->WatchAssembleTiles)
        Assembler->Run();
    if (manage && ImagesWanted())
        Thumbnails->Run();
}

// Only once both queue files and the stamp are on the server: a halt before drops these,
// and the next pass applies the same records to a fresh download.
QList<TransferCommand> QueueWatcher::AppliedRequestDeletions() const
{
    QList<TransferCommand> deletions;
    for (const Queue queue : kQueues)
        deletions << TransferCommand::DeleteLocal(AppliedRequests(WatchFile(NamesOf(queue).Requests)));
    return deletions;
}

void QueueWatcher::MissedLock()
{
    // Given up: the transfer log says by whom. The requests wait, but not a whole watch
    // interval: the lock may be free again in seconds.
    if (Pass.LockRefused()) {
        const int pauseMs = LockRetries.Next(qint64(Settings->WatchInterval) * 1000);
        PendingPoll.start(pauseMs);
        Note(QStringLiteral("The queue was not edited; asking for the lock again in %1 seconds").arg((pauseMs + 500) / 1000));
        return;
    }
    if (Fm->LockTaken()) {
        Fault(QStringLiteral("The queue lock was held too long; the queue was not edited, trying again at the next check"));
        return;
    }
    // Managing was switched on after this poll fetched the copies: a managing poll follows.
    QMetaObject::invokeMethod(this, &QueueWatcher::Poll, Qt::QueuedConnection);
}

void QueueWatcher::Record(Queue queue, const QList<EditRecord> &records)
{
    const QString file = WatchFile(NamesOf(queue).Requests);
    if (!AppendRecords(file, records, false))
        Fault(QStringLiteral("Could not write the record into ") + file);
    Poll();
}

void QueueWatcher::RunActions(const QueuedActions &actions)
{
    Report(actions.Errors);
    ForgetPurged(actions.Commands);
    // Each list its own count: a second purge may be queued while the first runs.
    auto progress = std::make_shared<ActionsProgress>(ActionsProgress{0, actions.Commands.size(), actions.Errors.size(), 0});
    emit ActionsProgressed(*progress);
    const qint64 received = Fm->Client()->Moved().Received;
    for (const TransferCommand &command : actions.Commands) {
        Fm->Ask(command, this, [this, progress, received](const TransferResult &) {
            ++progress->Done;
            progress->Bytes = Fm->Client()->Moved().Received - received;
            emit ActionsProgressed(*progress);
        });
    }
}

void QueueWatcher::Purge(const QStringList &lines)
{
    RunActions(PurgeCommands(lines, Settings->ftpSubDirectory));
}

void QueueWatcher::Download(const QStringList &lines, const QString &destination)
{
    RunActions(DownloadCommands(lines, destination, Settings->ftpSubDirectory));
}

void QueueWatcher::Perform(const ActionPlan &plan)
{
    QueuedActions actions{plan.Commands(), {}};
    for (const QString &line : plan.Refused())
        actions.Errors << QStringLiteral("Not queued: ") + line;
    RunActions(actions);
}

// The check judges the images the scene saves: its "rgb" ones, or else its "alpha" ones. A
// scene the server no longer has is judged by its "rgb" images, as ever.
void QueueWatcher::ListCompletion()
{
    Work.SavedKinds(Checking->Scene, this, [this](std::optional<std::optional<QStringList>> kinds) {
        if (!kinds) {
            Checking.reset();
            return;
        }
        const QStringList saved = kinds->value_or(QStringList{QStringLiteral("rgb")});
        if (saved.isEmpty())
            ForgetImagelessScene();
        else
            ListCompletionImages(saved.first());
    });
}

void QueueWatcher::ForgetImagelessScene()
{
    const CompletionLedger::Due scene = *std::exchange(Checking, std::nullopt);
    CompletionLedger ledger(LocalFile(kCompletionLedgerName));
    ledger.Forget(scene);
    if (!ledger.Save())
        Fault(QStringLiteral("Could not write ") + LocalFile(kCompletionLedgerName));
    Fault(SavesNoImagesText(scene.Scene) + QStringLiteral(", and its frames are not checked for missing images"));
}

void QueueWatcher::ListCompletionImages(const QString &kind)
{
    const QString images = Settings->ftpSubDirectory + u'/' + RemoteOutputFolder(Checking->Scene, kind);
    Fm->Ask(TransferCommand::List(images), this, [this, images](const TransferResult &result) {
        // A halt dropped the listing: the scene is due again at a later pass.
        if (!result.Ok()) {
            Checking.reset();
            return;
        }
        SweepStaleUploads(images, result.Entries);
        FinishCompletionCheck(result.Entries);
    });
}

void QueueWatcher::LearnQueues(std::optional<CompletionLedger> &ledger)
{
    const QDateTime now = QDateTime::currentDateTime();
    QList<QueueEntry> queued;
    QList<QueueEntry> withHeld;
    for (const Queue queue : kQueues) {
        const QList<QueueEntry> entries = QueueFile(LocalFile(NamesOf(queue).File)).Entries();
        // A held scene is neither finished nor removed: its frames left wait for its release.
        const QList<QueueEntry> all = entries + HeldScenes(NamesOf(queue).Held);
        const QList<QueuedScene> scenes = QueuedScenes(all);
        History->SeeQueue(queue, scenes, now);
        if (ledger)
            ledger->Observe(queue, scenes, now.toSecsSinceEpoch());
        queued << entries;
        withHeld << all;
    }
    if (Settings->WatchAssembleTiles)
        Assembler->Learn(withHeld, ScenesStillComing(ledger));
    if (ImagesWanted())
        Thumbnails->Learn(queued);
}

void QueueWatcher::SaveLedger(const std::optional<CompletionLedger> &ledger)
{
    if (ledger && !ledger->Save())
        Fault(QStringLiteral("Could not write ") + LocalFile(kCompletionLedgerName));
}

bool QueueWatcher::WatchCompletion(CompletionLedger &ledger, const RemovedScenes &removed)
{
    // What a user removed is never requeued, frames given up included.
    for (const auto &[queue, scene] : removed)
        ledger.Forget(queue, scene);
    for (const Queue queue : kQueues)
        ledger.Learn(queue, QueuedScenes(QueueFile(LocalFile(NamesOf(queue).File)).Entries()));
    GiveAnotherTries(ledger);
    SaveLedger(ledger);
    if (Checking)
        return false;
    CheckingWhy.clear();
    Checking = NodeBatch(ledger);
    if (!Checking)
        Checking = ledger.NextDue(QDateTime::currentSecsSinceEpoch(), CompletionRule());
    return Checking.has_value();
}

void QueueWatcher::GiveAnotherTries(CompletionLedger &ledger)
{
    const QList<NodeView> nodes = Roster.Nodes(Clock.elapsed());
    const auto other = [&nodes](Queue queue, const QString &scene, const QString &groups, const QString &failer) {
        const auto found = std::find_if(nodes.begin(), nodes.end(), [&](const NodeView &node) {
            return node.Status.Name != failer && MayRender(node, scene, groups, queue);
        });
        return found == nodes.end() ? QString() : found->Status.Name;
    };
    while (const std::optional<AnotherTry> chance = ledger.TakeAnotherTry(other)) {
        const QString why = QStringLiteral("only ") + chance->GivenUpBy + QStringLiteral(" gave up, now that another node can render them");
        SayRequeued(chance->In, chance->Scene, chance->Frames, why);
        Record(chance->In, RequeueRecords(chance->Scene, chance->Content, chance->Groups, chance->Frames));
    }
}

void QueueWatcher::ForgetPurged(const QList<TransferCommand> &commands)
{
    QStringList purged;
    for (const TransferCommand &command : commands) {
        if (command.Verb == TransferVerb::DeleteRemoteFile && command.Remote.endsWith(QStringLiteral(".lws")))
            purged << NameOfRemote(command.Remote);
    }
    // A download, or a purge of images alone, leaves the ledger unread.
    if (purged.isEmpty())
        return;
    CompletionLedger ledger(LocalFile(kCompletionLedgerName));
    bool forgot = false;
    for (const QString &scene : std::as_const(purged)) {
        for (const Queue queue : kQueues) {
            forgot = forgot || ledger.Knows(queue, scene);
            ledger.Forget(queue, scene);
        }
    }
    if (forgot && !ledger.Save())
        Fault(QStringLiteral("Could not write ") + LocalFile(kCompletionLedgerName));
}

// The grace stays for nodes that write no status file; where nodes do, a scene whose frames
// a live node holds waits however long they take.
CompletionLedger::DueRule QueueWatcher::CompletionRule() const
{
    CompletionLedger::DueRule rule{2 * qint64(Settings->ftpCheckInterval) + CompletionMarginSeconds, std::nullopt};
    const QList<NodeView> nodes = Roster.Nodes(Clock.elapsed());
    if (nodes.isEmpty())
        return rule;
    CompletionLedger::Leases leases{NodesReadAt, {}};
    for (const NodeView &node : nodes) {
        if (node.Life != Liveness::Live)
            continue;
        if (node.Status.Batch)
            leases.Held.insert(node.Status.Scene);
        if (node.Status.Next)
            leases.Held.insert(node.Status.SceneOfNext());
    }
    rule.Nodes = leases;
    return rule;
}

// The frames to check and why, once each (by the node's run and counter, or by give-up).
QList<QueueWatcher::NodeFrames> QueueWatcher::FramesOf(const NodeView &node)
{
    const NodeStatus &s = node.Status;
    const QString run = s.Name + u'|' + s.Instance;
    QList<NodeFrames> frames;
    if (node.Life == Liveness::Offline && s.Batch && !s.Scene.isEmpty())
        frames << NodeFrames{run + QStringLiteral("|held|") + QString::number(s.Counter), s.Scene, *s.Batch,
                             s.Name + QStringLiteral(" held when it went offline"), {}, false};
    // The batch it held next, given by the watcher's answer, is checked with it.
    if (node.Life == Liveness::Offline && s.Next && !s.SceneOfNext().isEmpty())
        frames << NodeFrames{run + QStringLiteral("|next|") + QString::number(s.Counter), s.SceneOfNext(), *s.Next,
                             s.Name + QStringLiteral(" held when it went offline"), {}, false};
    for (const GivenUpFrames &given : s.GivenUp)
        frames << NodeFrames{run + QStringLiteral("|gave up|") + QString::number(given.Id), given.Scene, given.Frames,
                             s.Name + QStringLiteral(" gave up (") + given.Reason + u')', s.Name, s.KeptOff.contains(given.Scene)};
    return frames;
}

std::optional<CompletionLedger::Due> QueueWatcher::NodeBatch(const CompletionLedger &ledger)
{
    QList<NodeFrames> candidates;
    const QList<NodeView> nodes = Roster.Nodes(Clock.elapsed());
    for (const NodeView &node : nodes)
        candidates << FramesOf(node);
    for (const NodeFrames &c : std::as_const(candidates)) {
        if (NodeBatchesChecked.contains(c.Key))
            continue;
        NodeBatchesChecked.insert(c.Key);
        for (const Queue queue : kQueues) {
            if (ledger.Knows(queue, c.Scene)) {
                CheckingWhy = c.Why;
                const QString groups = ledger.GroupsOf(queue, c.Scene);
                const bool others = !c.FailedBy.isEmpty() && std::any_of(nodes.begin(), nodes.end(), [&](const NodeView &node) {
                    return node.Status.Name != c.FailedBy && MayRender(node, c.Scene, groups, queue);
                });
                return CompletionLedger::Due{queue, c.Scene, FrameRange{c.Frames.First, c.Frames.Last}, c.FailedBy, c.KeptOff, others};
            }
        }
    }
    return std::nullopt;
}

// Only frames no live node holds are checked: an image under its uploading name there is
// one a node stopped sending. Were it still being sent, its node keeps the image and sends it
// again when the rename is refused.
void QueueWatcher::SweepStaleUploads(const QString &folder, const QList<ListingEntry> &listing)
{
    const QStringList stale = StaleUploads(listing, SegmentTag(Checking->Scene), Checking->Batch);
    for (const QString &name : stale)
        Fm->AddCommand(TransferCommand::DeleteRemoteFile(folder + u'/' + name));
    if (!stale.isEmpty())
        Note(QStringLiteral("Removed ") + QString::number(stale.size()) + QStringLiteral(" image(s) of ") + Checking->Scene
             + QStringLiteral(" left half uploaded: ") + stale.join(QStringLiteral(", ")));
}

void QueueWatcher::FinishCompletionCheck(const QList<ListingEntry> &listing)
{
    const CompletionLedger::Due scene = *std::exchange(Checking, std::nullopt);
    CompletionLedger ledger(LocalFile(kCompletionLedgerName));
    const CompletionVerdict verdict = ledger.Judge(scene, ArrivedFrames(listing, SegmentTag(scene.Scene)));
    if (!ledger.Save())
        Fault(QStringLiteral("Could not write ") + LocalFile(kCompletionLedgerName));
    if (!verdict.GivenUp.isEmpty())
        ReportGivenUp(scene, verdict);
    if (verdict.ReportChanged)
        WriteMissingReport(scene.Scene, verdict.Report);
    if (!scene.Batch && verdict.Requeue.isEmpty())
        FinishHistory(scene.Scene);
    if (!scene.Batch && verdict.Requeue.isEmpty() && verdict.AllGivenUp.isEmpty())
        Say({FarmEventKind::SceneFinished, scene.Scene, scene.In, {}, {}, {},
             scene.Scene + QStringLiteral(" finished: every frame is on the server"), Severity::Note, {}});
    if (verdict.Requeue.isEmpty())
        return;
    SayRequeued(scene.In, scene.Scene, verdict.Requeue, CheckingWhy.isEmpty() ? QStringLiteral("never arrived") : CheckingWhy);
    Record(scene.In, RequeueRecords(scene.Scene, verdict.Content, verdict.Groups, verdict.Requeue));
}

void QueueWatcher::ReportGivenUp(const CompletionLedger::Due &due, const CompletionVerdict &verdict)
{
    const QString &scene = due.Scene;
    const QStringList frames = RangeTexts(verdict.AllGivenUp);
    const QString name = MissingReportName(scene);
    const QString line = QStringLiteral("Frames of ") + scene + QStringLiteral(" requeued twice never arrived: ")
                         + frames.join(QStringLiteral(", ")) + QStringLiteral(" (listed in ") + name + u')';
    Say({FarmEventKind::FramesGivenUp, scene, due.In, verdict.GivenUp, {}, name, line, Severity::Error, {}});
}

void QueueWatcher::SayRequeued(Queue queue, const QString &scene, const QList<FrameRange> &frames, const QString &why)
{
    Say({FarmEventKind::FramesRequeued, scene, queue, frames, {}, {},
         QStringLiteral("Requeued frames of ") + scene + QStringLiteral(" that ") + why + QStringLiteral(": ") + RangeTexts(frames).join(QStringLiteral(", ")),
         Severity::Note, why});
}

void QueueWatcher::WriteMissingReport(const QString &scene, const QList<GivenUpRun> &report)
{
    const QString name = MissingReportName(scene);
    // The name comes from the queue file: only a plain one becomes a local file name.
    if (!IsPlainFileName(name)) {
        Fault(QStringLiteral("Refused to write \"") + name + QStringLiteral("\": not a plain file name"));
        return;
    }
    const QString remote = Settings->ftpSubDirectory + u'/' + name;
    if (report.isEmpty()) {
        Fm->AddCommand(TransferCommand::DeleteRemoteFile(remote));
        Note(QStringLiteral("Every frame of ") + scene + QStringLiteral(" given up has arrived since: ") + name + QStringLiteral(" removed"));
        return;
    }
    const QString local = JoinLocal(ProgramFolder, name);
    if (!WriteLines(local, MissingReportLines(report))) {
        Fault(QStringLiteral("Could not write ") + local);
        return;
    }
    Fm->AddCommand(TransferCommand::Put(local, remote));
    Fm->AddCommand(TransferCommand::DeleteLocal(local));
}

void QueueWatcher::InitializeServer()
{
    for (const Queue queue : kQueues) {
        const char *name = NamesOf(queue).File;
        QFile::remove(LocalFile(name));
        if (!BlankQueue().Save(LocalFile(name))) {
            Fault(QStringLiteral("Could not write ") + LocalFile(name));
            return;
        }
    }
    Fm->ClearError();
    if (Pass.Replace(PassPlace()) == QueueTransaction::Outcome::CouldNotWrite)
        Fault(QStringLiteral("Could not write the queue copies in ") + ProgramFolder);
}

void ForEachMemoLine(QueueWatcher &watcher, QObject *context, const std::function<void(const QString &line, bool routine)> &show)
{
    QObject::connect(&watcher, &QueueWatcher::Event, context, [show](const FarmEvent &event) {
        if (ShownAsLine(event))
            show(EventLine(event), false);
    });
    QObject::connect(&watcher, &QueueWatcher::TransferLine, context, [show](const TransferLogLine &line) { show(line.Text, line.Routine); });
    QObject::connect(&watcher, &QueueWatcher::RoutineLine, context, [show](const QString &line) { show(line, true); });
}

} // namespace starvane

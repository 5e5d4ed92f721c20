#pragma once
// The watcher's engine: owns the settings and the transfer queue, polls the queue files,
// and, once both are downloaded, runs the update pass: apply the pending edit requests,
// build the queue grid with its estimates, publish. It shows nothing itself: the window
// and the headless console subscribe to its signals and redraw.

#include "core/transfer_view.h"
#include "core/edit_record.h"
#include "core/queue_lock.h"
#include "core/queue_transaction.h"
#include "core/settings.h"
#include "watcher/engine/completion_check.h"
#include "watcher/engine/node_roster.h"
#include "watcher/engine/queue_edit.h"
#include "watcher/engine/queue_estimate.h"
#include "watcher/engine/server_work.h"

#include <QObject>
#include <QElapsedTimer>
#include <QTimer>
#include <array>
#include <memory>

namespace starvane {

class TOru_FM;
// The engine's parts, each in a room of its own: a face that includes the engine does not
// rebuild when they change.
class ClaimAnswerer;
class DropRefusals;
class FarmMetrics;
class Notifier;
class SceneHistory;
class SettledFiles;
class StatusBoard;
class StatusServer;
class ThumbnailCache;
class TileAssembler;

struct QueuedActions;

// What one update pass shows. The nodes are known to a managing watcher alone.
struct QueueView {
    QString LastChecked;
    // The onsite rows, then the offsite ones; each queue's queued rows before its held rows.
    QList<QueueRow> Rows;
    std::optional<QList<NodeView>> Nodes;
};

// A halt of the transfer queue, as its read-out said it when it halted.
struct TransferHalt {
    QString Status;
    QString Detail;
    // Why, in the queue's own words; "" when it gave none.
    QString Cause;
};

// How far the transfers of a purge or a download have come.
struct ActionsProgress {
    qsizetype Done = 0;
    qsizetype Total = 0;
    // Lines of the action list that were not queued (each named in the memo).
    qsizetype Refused = 0;
    // File bytes received while the list ran.
    qint64 Bytes = 0;
    bool Finished() const { return Done == Total; }
};

enum class PassState {
    Idle,
    // A pass is under way; after a managing one the lock gets its break.
    Passing,
    ManagedPassing,
    // As idle or those, and a poll came meanwhile: it follows once the transfers drain.
    PollOwed,
    ManagedPollOwed,
    // The pass's copies are read, edited and published, in the middle of a pass.
    Updating,
};

class QueueWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 1000;

    // programFolder holds the local copies of the queue files and the update stamp.
    explicit QueueWatcher(const QString &programFolder, QObject *parent = nullptr);
    ~QueueWatcher() override;

    bool WatchFolderFound() const;
    // What in the settings keeps the watcher from starting ("" for nothing).
    QString StartProblems() const;
    // Polls once at once and starts the timers; without a watch folder, only the seconds
    // timer runs.
    void Start();
    void Stop();
    // Transfers are queued: closing now would drop them.
    bool HasWork() const;
    // Nothing is queued or under way.
    bool IsIdle() const;
    // A managing watcher takes in the watch folder, applies the edits and publishes the
    // queue files; one that does not only reads them.
    void SetManaging(bool managing) { ManageServer = managing; }
    bool Managing() const { return ManageServer; }
    // Ticks the transfer queue every tickMs without polling: the verbs' transfers, which
    // nobody watches, need not wait for the window's second.
    void RunTransfers(int tickMs);

    // The poll: with the server managed, intake; in every case the downloads of both queue
    // files.
    void Poll();
    // Ticks the transfer queue (once a second), then advances.
    void TransferTick();
    // Once both queue files are here and the transfer queue is idle, the update pass. Also
    // whenever the transfer queue drains.
    void Advance();
    void SecondsTick() { ++SecondsCounter; }
    // The break a managing pass leaves the queue lock before the next one.
    qint64 LockBreakMs() const;
    void UpdateEverything();
    // Appends a record of the queue dialogs to the onsite or offsite edit-request file, then
    // polls, so a managing pass applies it soon.
    void Record(Queue queue, const QList<EditRecord> &records);
    // Queues the purge's deletions ("ftpdel") and the download's fetches ("get") of the
    // well-formed lines of an action list; every other line is named in the memo. Each
    // reports its progress, from none done to all.
    void Purge(const QStringList &lines);
    void Download(const QStringList &lines, const QString &destination);
    // Queues the commands of a plan as it was made (by the verbs, where no one edits it); its
    // lines that queue nothing are named in the memo.
    void Perform(const ActionPlan &plan);
    // Writes both blank queue files and the stamp and queues their uploads under the lock.
    void InitializeServer();
    // Close as soon as no transfer is queued (Ctrl+Q, the first signal).
    void QuitWhenDone() { QuitWhenIdle = true; }

    QString LocalFile(const char *name) const;
    // The entries still held in the fetched copy of a file of held entries.
    QList<QueueEntry> HeldScenes(const char *heldName) const;
    QSet<QString> ScenesStillComing(const std::optional<CompletionLedger> &ledger) const;
    void FinishHistory(const QString &scene);
    QString WatchFile(const char *name) const;

    // The rows the last pass showed: the scenes the queue dialogs offer.
    const QList<QueueRow> &QueuedRows() const { return LastRows; }
    // A window shows each scene's latest image: the managing passes fetch them as for the
    // status page.
    void WantLatestImages() { LatestImagesWanted = true; }
    // The PNG of the scene's latest image; empty while there is none.
    QByteArray LatestImage(const QString &scene) const;

    const TOru_Settings &CurrentSettings() const { return *Settings; }
    // The settings as the user changed them in the watcher's settings dialog: taken, what
    // changed applied (the poll interval, managing, the status page, the notifications),
    // and the keys that changed written into the settings file, every other line left as
    // it was; false when the file could not be written.
    bool ChangeSettings(const TOru_Settings &changed);
    // The server work of the dialogs and the verbs.
    const ServerWork &Server() const { return Work; }

signals:
    // What happened on the farm, each once (core/farm_event.h).
    void Event(const starvane::FarmEvent &event);
    // A line of the transfer log: the server's replies and the queue's own words; routine
    // ones are left out of a service's log.
    void TransferLine(const starvane::TransferLogLine &line);
    // A routine line for the memo (a thumbnail, a whole frame assembled), left out of a
    // service's log.
    void RoutineLine(const QString &line);
    void TransferChanged(const TransferView &view);
    void Updated(const QueueView &view);
    // Quitting was asked for and no transfer is queued.
    void QuitReady();
    // The transfer queue halted: it runs nothing until the next poll clears the halt.
    void TransferHalted(const TransferHalt &halt);
    // The transfer queue has drained: nothing is queued or under way.
    void Drained();
    // A transfer of a purge or a download ended (or, at its start, none has).
    void ActionsProgressed(const ActionsProgress &progress);

private:
    friend struct QueueWatcherTestAccess;

    std::unique_ptr<TOru_Settings> Settings;
    std::unique_ptr<TOru_FM> Fm;
    // The read-modify-write of the queue files each pass makes.
    QueueTransaction Pass;
    // The server work of the dialogs and the verbs.
    ServerWork Work;
    QString ProgramFolder;
    // Whole frames from the tiles of segmented scenes, after each managing pass.
    std::unique_ptr<TileAssembler> Assembler;
    // The status page: what it shows, the scenes' latest frames, and its server once
    // WatchHttpPort is set.
    std::unique_ptr<ThumbnailCache> Thumbnails;
    std::unique_ptr<StatusBoard> Board;
    // The figures of "/metrics", and how long the pass under way has taken.
    std::unique_ptr<FarmMetrics> Metrics;
    QElapsedTimer PassTimer;
    std::unique_ptr<StatusServer> StatusPage;
    // The notifications, once WatchNotifyUrl is set; each node's last liveness and the
    // damaged queue files already told, so that each change is told once.
    std::unique_ptr<Notifier> Notices;
    // The scenes' history (the managing watcher's).
    std::unique_ptr<SceneHistory> History;
    QHash<QString, Liveness> LastLife;
    // The scenes each node kept off at the last pass: a new one is told once.
    QHash<QString, QStringList> LastKeptOff;
    QSet<QString> DamageTold;
    void StartNotifier();
    void Notify(const FarmEvent &event);
    // Each event goes out through Say, and the engine's parts keep what Count gives them.
    void Say(const FarmEvent &event);
    void Note(const QString &text);
    void Fault(const QString &text);
    void SayRequeued(Queue queue, const QString &scene, const QList<FrameRange> &frames, const QString &why);
    void Count(const FarmEvent &event);
    void NotifyNodeChanges(const QList<NodeView> &nodes);
    void NotifyDamage(const QStringList &damaged);
    qint64 SecondsCounter = 0;
    bool LatestImagesWanted = false;
    QList<QueueRow> LastRows;
    bool ImagesWanted() const { return StatusPage || LatestImagesWanted; }
    // Where each entry's progress counts from.
    FirstFrames FirstSeen;
    bool QuitWhenIdle = false;
    // A finished scene's last batches get two check intervals of the nodes and this many
    // seconds more to arrive before its images are checked.
    qint64 CompletionMarginSeconds = 30;
    // Which files of the watch folder have been copied in whole.
    std::unique_ptr<SettledFiles> Intake;

    QTimer INI_Timer{this};
    QTimer FTP_Timer{this};
    QTimer ETA_Timer{this};
    // The nodes' claim requests are looked for twice a second, whatever the watch interval:
    // a node far from the server waits for its answer.
    QTimer Claims_Timer{this};
    static constexpr int kClaimLookMs = 500;
    void LookForClaims();
    // Looks since the beacon last went up: it moves every 5 s.
    int LooksSinceBeacon = 0;
    static constexpr int kLooksPerBeacon = 10;

    // Segmentation, archive collection and intake of the watch folder.
    void TakeIn();
    // Reads the nodes' status files into the roster and publishes what it shows; then does
    // then, read or not.
    void ReadNodes(const std::function<void()> &then);
    void PublishNodes();
    QString NodesFolder() const;
    void ReportUnread(const NodeFiles &files);
    void MarkSharedNames(const QStringList &shared, const QStringList &marked);
    void SweepEarlierRuns(const QList<NodeView> &nodes);
    // The scenes a user's remove records took out in this pass, with their queue.
    using RemovedScenes = QList<std::pair<Queue, QString>>;
    bool Manage(EditResult &result, RemovedScenes &removed);
    // Writes into each queue entry how many live nodes may take it (once the nodes were
    // read), so that a claim takes its share; false when a copy cannot be written.
    bool ShareOut();
    // A managing pass without the queue lock held: says why, or polls again.
    void MissedLock();
    bool Display(QueueView &view);
    QueueTransaction::Place PassPlace() const;
    QList<TransferCommand> AppliedRequestDeletions() const;
    void Report(const QStringList &errors);
    void RunActions(const QueuedActions &actions);
    // Says each halt once.
    void ReportHalt();
    // The queues as fetched: the ledger remembers the queued scenes' ranges and states, the assembler and thumbnails learn
    // their scenes.
    void LearnQueues(std::optional<CompletionLedger> &ledger);
    void SaveLedger(const std::optional<CompletionLedger> &ledger);
    // Learns the scenes the pass queued; true when a finished scene, or a node's batch, is
    // due for its check, whose listing the caller queues.
    bool WatchCompletion(CompletionLedger &ledger, const RemovedScenes &removed);
    // Frames one node alone gave up go to another node that came live since, once.
    void GiveAnotherTries(CompletionLedger &ledger);
    // A scene purged through this watcher is forgotten by the completion check.
    void ForgetPurged(const QList<TransferCommand> &commands);
    CompletionLedger::DueRule CompletionRule() const;
    // Frames of a node's to check: its batch when it went offline, those it gave up.
    struct NodeFrames {
        QString Key;
        QString Scene;
        FrameSpan Frames;
        QString Why;
        // For frames a node gave up: its name, and whether it keeps off the scene.
        QString FailedBy;
        bool KeptOff = false;
    };
    static QList<NodeFrames> FramesOf(const NodeView &node);
    // The batch of a node judged offline, or frames a node gave up, not checked yet.
    std::optional<CompletionLedger::Due> NodeBatch(const CompletionLedger &ledger);
    // Lists the images of the scene being checked.
    void ListCompletion();
    void ListCompletionImages(const QString &kind);
    void ForgetImagelessScene();
    void SweepStaleUploads(const QString &folder, const QList<ListingEntry> &listing);
    void FinishCompletionCheck(const QList<ListingEntry> &listing);
    void ReportGivenUp(const CompletionLedger::Due &due, const CompletionVerdict &verdict);
    // Writes the scene's report of frames given up anew, or removes it when it lists nothing.
    void WriteMissingReport(const QString &scene, const QList<GivenUpRun> &report);
    // Serves the status page when a port is set, and says where.
    void StartStatusPage();

    // The finished scene whose images are being listed, and why a node's frames of it are
    // ("" for a whole scene).
    std::optional<CompletionLedger::Due> Checking;
    QString CheckingWhy;
    // The nodes' batches and give-ups checked.
    QSet<QString> NodeBatchesChecked;
    // The names said to be shared by running nodes, and the status files said to be unread.
    QSet<QString> SharedSaid;
    QSet<QString> UnreadSaid;
    // The queue entries said to be passed over, as of the last pass.
    QSet<QString> PassedOverSaid;
    // When the nodes' files were last read, in the ledger's seconds; 0 before.
    qint64 NodesReadAt = 0;

    TransferView ShownTransfer;
    quint64 HaltsSaid = 0;
    bool ManageServer = false;

    // Each queue's, by Queue.
    std::array<Snapshot, std::size(kQueues)> Snapshots;
    // Where the watcher's pass is. After a managing pass the queue lock gets a break before
    // the next, so that nodes waiting for it take their turn (a waiter asks again every few
    // replies); a poll that comes during the break waits for its end.
    PassState PassAt = PassState::Idle;
    QTimer PendingPoll{this};
    QElapsedTimer SinceManagedPass;
    // After a managing pass gave up the lock: its next ask, sooner than the next poll.
    LockBackOff LockRetries;
    // The nodes' status files as last read: a pass reads only those that changed.
    NodeStatusCache StatusCache;
    // A poll came while transfers ran: it follows once they drain.
    void OwePoll();
    // The transfer queue drained: the pass is over.
    void EndPass();
    static constexpr qint64 kLockBreakFloorMs = 1000;
    static constexpr qint64 kLockBreakReplies = 8;
    std::unique_ptr<DropRefusals> Refusals;
    // The nodes' claim requests, looked for every second while managing and between passes.
    std::unique_ptr<ClaimAnswerer> Answerer;
    // The nodes as their status files say, judged by this clock.
    NodeRoster Roster;
    QElapsedTimer Clock;
};

// The memo's lines of a watcher, as its window, its console and the logs show them: its
// events that are shown as lines, its transfer log and its routine lines, each with whether
// it is routine (left out of a service's log unless asked to be verbose).
void ForEachMemoLine(QueueWatcher &watcher, QObject *context, const std::function<void(const QString &line, bool routine)> &show);

} // namespace starvane

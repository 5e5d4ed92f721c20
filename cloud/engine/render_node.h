#pragma once
// The render node's engine: owns the settings, the ScreamerNet controller, the scene job and
// the transfer queue, and runs the one-second status cycle that moves a scene from the
// queue through ScreamerNet to the server. It shows nothing itself: the window and the
// headless console subscribe to its signals and redraw.

#include "cloud/engine/ftp_check.h"
#include "cloud/engine/node_message.h"
#include "cloud/engine/node_presence.h"
#include "core/queue_lock.h"
#include "core/settings.h"
#include "core/transfer_view.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <memory>

namespace starvane {

class TLWScene;
class TLWScreamer;
struct ScreamerNews;
class TOru_FM;
enum class QueueCheck;

// Frames for the next batch: as many as fit into one check interval at the speed just
// measured. A batch faster than one second per frame counts as one second per frame.
int NextBatchCount(int checkInterval, int batchSeconds, int framesPerBatch);

// What the node's window shows of it besides its signals.
struct RenderNodeView {
    QString ScreamerName;
    bool ScreamerRunning = false;
    // The batch in hand, its scene, and the frame the renderer has now.
    QString Scene;
    std::optional<FrameRange> Batch;
    std::optional<qint64> FrameRendering;
    // As the last batch rendered measured it.
    std::optional<double> SecondsPerFrame;
    bool operator==(const RenderNodeView &) const = default;
};

class RenderNode : public QObject {
    Q_OBJECT
public:
    static constexpr int kCycleMs = 1000;
    // The renderer's replies and the scene job's next steps are looked at this often, so a
    // batch follows the last one at once.
    static constexpr int kStepMs = 50;
    // At most this many steps of the scene job in one advance (the longest chain is rendered,
    // uploading, uploads queued, finished).
    static constexpr int kStepsPerAdvance = 4;
    static constexpr char kWorkingFolderName[] = "oru_localworkingdir";
    // Images an earlier run left behind wait here until they are uploaded.
    static constexpr char kRecoveryFolderName[] = "oru_recovered";
    // The node's status file waits here between writes.
    static constexpr char kPresenceFolderName[] = "oru_node_status";
    // A quit waits this long at most for a server that does not answer.
    static constexpr qint64 kQuitServerWaitMs = 15000;

    // programFolder is the folder of the running program; the working folder lives there.
    explicit RenderNode(const QString &programFolder, QObject *parent = nullptr);
    ~RenderNode() override;

    // Logs the launch, sets aside and uploads the images an earlier run left, empties the
    // working folder and starts the timers. Apart from construction, so that the faces
    // have subscribed first.
    void Start();
    // Stops the timers, completes the settings file and ends a renderer that still runs.
    void Stop();

    // The start-up checks: "" when the FTP and renderer settings are complete.
    QString SettingsProblems() const;
    // Transfers queued or a renderer running: closing now would cut work short.
    bool HasWork() const;

    void LaunchScreamer();
    void StopScreamer();
    void KillScreamer();
    // Quit once the current work is done (Ctrl+Q, the first signal).
    void QuitWhenDone();
    // The queue check (its timer, or Ctrl+F).
    void CheckQueue();
    // Takes the intervals from the settings, after they changed.
    void ApplyIntervals();
    // The diagnostics' check of the FTP settings, over the node's own transfer queue.
    void CheckFtpSettings(QObject *context, std::function<void(FtpCheck)> done);

    // The status cycle, once a second: tick the transfer queue and advance.
    void StatusCycle();
    // Whatever can run now: read the controller, step the scene job, hand batches over,
    // claim frames. Also every kStepMs and whenever the transfer queue drains.
    void Advance();
    // Steps the scene job while its steps queue no transfer.
    void StepScene();
    // Hands the renderer the batch claimed, once it is free.
    void StartRenderer();
    // The once-a-second read-out: quitting, transfer errors, the transfer log and state.
    void InterfaceCycle();
    void AutoLaunch();
    // What the node's status file says now (its counter is the presence's).
    NodeStatus Status() const;
    RenderNodeView View() const;
    // This run's own status file on the server, for the faces and tests.
    QString PresenceInstance() const { return Presence.Instance(); }

    const TOru_Settings &CurrentSettings() const { return *Settings; }
    // The settings as the user changed them: taken, logged, their intervals applied, and
    // the keys that changed written into the settings file (the node is its one writer);
    // false when the file could not be written.
    bool ChangeSettings(const TOru_Settings &changed);
    // Takes the settings of file, then saves them as the node's own; false (nothing taken)
    // when the file holds no settings, or false when the node's could not be written.
    bool LoadSettings(const QString &file);
    bool SaveSettings(const QString &file) const;

signals:
    // What happened, for the node's log (newest first on screen): each face writes it as a
    // line (EventLine).
    void Event(const starvane::FarmEvent &event);
    void MessageChanged(const NodeMessage &message);
    // A line of the FTP conversation and the transfer queue's messages; routine ones (the
    // server's replies, the queue files every check moves) are left out of a service's log.
    void TransferLine(const starvane::TransferLogLine &line);
    void TransferChanged(const TransferView &view);
    // After each read-out pass: the renderer may have started or stopped.
    void Refreshed();
    // Quitting was asked for and the work has drained.
    void QuitReady();

private:
    friend struct RenderNodeTestAccess;

    std::unique_ptr<TOru_Settings> Settings;
    std::unique_ptr<TLWScreamer> Screamer;
    std::unique_ptr<TOru_FM> Fm;
    // The status file goes up in a session of its own: a node whose images take long to go
    // up (a slow link, large frames) is live while they do. Where the server refuses a
    // session (it allows only so many), the node works over one for the rest of its run.
    std::unique_ptr<TOru_FM> PresenceFm;
    enum class Sessions { Two, One };
    Sessions SessionsUsed = Sessions::Two;
    // The server's words when it refused a session, for the status file.
    QString SessionRefusal;
    TOru_FM &PresenceSession() const;
    // A refused session of either queue: the node holds no session it cannot work with.
    void WorkOverOneSessionIfRefused();
    std::unique_ptr<TLWScene> Scene;

    // Where the node is in its run: it renders; it was asked to quit and finishes what is in
    // hand; its status file goes up marked stopped; it is done and said so (QuitReady).
    enum class Phase { Running, WindingDown, PublishingStop, Done };
    Phase Now = Phase::Running;
    bool Quitting() const { return Now != Phase::Running; }
    // Says QuitReady, once.
    void Finish();
    QString WorkingFolder;
    QString RecoveryFolder;

    QTimer Timer_StatusUpdate{this};
    QTimer Timer_Interface{this};
    QTimer Timer_NewScene{this};
    QTimer IdleTimer_AutoLaunch{this};

    void ShowMessage(const NodeMessage &message);
    void Say(const FarmEvent &event);
    // An event of the batch in hand: its scene, its frames, this node.
    FarmEvent BatchEvent(FarmEventKind kind, Severity level, const QString &text) const;
    void Note(const QString &text) { Say(FarmEvent::Note(text)); }
    void SayError(const QString &text) { Say(FarmEvent::Error(text)); }
    // A line of the scene job's or the renderer's: in the log and the scene's own log.
    void LogStatus(FarmEvent event);
    void ShowSharedName();
    void AddToSceneLog(const QString &sceneName, const QString &text);
    void UpdateStatus();
    void OnJobSaid(const FarmEvent &event);
    void OnQueueChecked(QueueCheck check);
    void ShowScreamerNews(const ScreamerNews &news);
    void SizeNextBatch();
    // While a batch renders, its next is asked for once the frames left take about as long
    // as kAnswersAhead answers, and never later than kAskAheadFloorMs before its end (a
    // managing pass may hold the watcher's look that long): it is here when this one ends.
    void AskAheadIfDue();
    static constexpr double kAnswersAhead = 2.0;
    static constexpr qint64 kAskAheadFloorMs = 4000;
    // The next batch the scene job dropped goes into the status file as given up: the
    // managing watcher requeues it at its next pass.
    void GiveUpDropped();
    void GiveUp(const QString &scene, const FrameSpan &frames, const QString &reason);
    void FinishBatch();
    // How a batch ended: rendered to its end, cut short by the renderer crashing on the
    // scene, or cut short by something that is not the scene's doing (the node stopping,
    // its working folder removed).
    enum class BatchEnd { Rendered, Crashed, Interrupted };
    // Ends the batch in hand: its images are judged, and those that did not come out are
    // reported; then the upload of the rest begins. A scene whose batches give up frames
    // again and again is kept off.
    void CloseBatch(BatchEnd end);
    void KeepOffIfFailing(const QList<qint64> &gaveUp, BatchEnd end);
    // A renderer that crashed on a batch is launched again and given the unrendered rest
    // once; after that the batch is closed and the node goes on.
    void HandleCrash();
    // While quitting: no new claim, and what is not a batch in hand is given up.
    void WindDown();
    bool QuitWithoutServer();
    void PublishStopOrFinish();
    bool MayClaim() const;
    void RecoverLeftovers();
    bool WorkingFolderUsable();
    // The working folder holds the renderer's job and reply files, the scene and the images:
    // removed under a running renderer, it leaves the renderer deaf for good. The folder is
    // made again, the renderer ended and the batch given up, so the node goes on.
    void RemakeWorkingFolder();
    // Writes the status file: at each queue check, when the batch changes, when the last
    // write is an interval old, and stopped on quitting.
    void PublishPresence(const NodeStatus &status);
    void PublishIfBatchChanged();
    std::optional<FrameSpan> HeldBatch() const;
    std::optional<qint64> RenderingFrame() const;

    NodePresence Presence;
    // The last error said, until a batch is claimed: the node is idle because of it.
    QString LastError;
    // Frames given up, for the status file.
    QList<GivenUpFrames> GivenUp;
    // What this run rendered of its latest scenes, for the status file.
    QList<RenderedTotal> Rendered;
    void CountRendered(const QString &scene, qint64 frames, qint64 seconds);
    qint64 LastGivenUpId = 0;
    NodeMessage Shown;
    TransferView ShownTransfer;
    quint64 HaltsShown = 0;
    bool SharedNameShown = false;
    // Since both transfer queues last had their sessions, or nothing to send.
    QElapsedTimer ServerAnswered;
    // What a transfer queue last heard from the server: a halt (a connection that timed out,
    // say) drops its work, and an empty queue then is no answer until it logs in again.
    struct SessionWatch {
        quint64 HaltsSeen = 0;
        bool Unheard = false;
        bool Answered(const TOru_FM &fm);
    };
    SessionWatch FmWatch;
    SessionWatch PresenceWatch;

    int FramesPerBatch = 1;
    std::optional<double> SecondsPerFrame;
    // How long the last batch took, from handing it to the renderer to its last image.
    int BatchSeconds = 1;
    // The frames of the last batch rendered, and its scene: SecondsPerFrame is of them.
    int LastBatchFrames = 1;
    QString TimedScene;
    QElapsedTimer BatchTimer;
    // The renderer became ready and no claim has been asked for since.
    bool ClaimOnReady = false;
    QTimer Timer_Step{this};

    // After the lock was given up: the next ask, sooner than the next check.
    LockBackOff LockRetries;
    QTimer Timer_LockRetry{this};
    // Claims up to count frames (GatherFrames); a claim ends the lock's back-off.
    int Gather(int count);
};

} // namespace starvane

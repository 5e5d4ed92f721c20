#pragma once
// The scene job: the one scene the node works on. It reads the queue files, claims a batch
// of frames, fetches the scene (and for offsite work the content archive, through the shared
// cache when there is one), points the scene's image output at local folders, and uploads
// the images while and after ScreamerNet renders. Every server action is a transfer command.

#include "cloud/engine/claim_asker.h"
#include "core/farm_event.h"
#include "cloud/engine/content_archive.h"
#include "cloud/engine/frame_claims.h"
#include "cloud/engine/output_images.h"
#include "core/naming.h"
#include "core/queue_file.h"
#include "core/queue_transaction.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace starvane {

class TOru_FM;
class TOru_Settings;

// An image of a batch: its kind ("rgb", "alpha") and frame.
using ImageKey = std::pair<QString, qint64>;

// Where the scene job is. Without a scene, with content that could not be had, or with
// nothing to render, the job waits for the next queue check; from Claimed to UploadsQueued it
// holds a batch. A queue check goes to WaitingForQueue and, from the fetched queue copies,
// to FetchingContent (then on to FetchingScene), FetchingScene (back to WaitingForQueue
// when done, for a claim from fresh copies), Claimed, ContentMissing or NothingToRender. Where
// the managing watcher answers claims, the claim goes to WaitingForAnswer instead, and on to
// Claimed once the answer gives frames. A batch then runs Claimed, Rendering, Rendered (the
// renderer is done), UploadingAll, UploadsQueued, UploadFinished, and a batch the watcher
// gave meanwhile goes from there to Claimed at once. A step that cannot be done goes to
// NothingToRender, and the next step to NoScene.
enum class JobState {
    NoScene,
    ContentBroken,
    ContentMissing,
    WaitingForQueue,
    // A request for frames is with the managing watcher; its answer is read until it comes,
    // or until the watcher's bound has passed (then the claim goes through the lock).
    WaitingForAnswer,
    FetchingScene,
    FetchingContent,
    Claimed,
    Rendering,
    Rendered,
    UploadingAll,
    UploadsQueued,
    UploadFinished,
    NothingToRender,
};

// How a queue check that claimed nothing ended.
enum class QueueCheck { NothingToRender, LockBusy };

// What the node reads of its job: the scene, its files and the batch.
struct SceneJobView {
    QString Scene;
    // The scene's local file ("" before a scene is taken).
    QString SceneFile;
    QString ContentDir;
    // The batch as the renderer is handed it, and as numbers.
    QString FirstFrame;
    QString LastFrame;
    qint64 First = 0;
    qint64 Last = -1;
    bool operator==(const SceneJobView &) const = default;
};

class TLWScene : public QObject {
    Q_OBJECT
public:
    TLWScene(TOru_Settings &settings, TOru_FM &fm);

    JobState State() const { return Current; }

    int GatherFrames(int count);
    void Step();
    // Forgets the scene: the job waits for the next queue check.
    void Reset() { MoveTo(JobState::NoScene); }
    // The run of the node (its status file's instance): it names its claim requests.
    void SetRun(const QString &instance) { Asker.SetRun(instance); }
    // While a batch renders, a node whose watcher answers asks for its next batch of the
    // same entry, up to count frames, so that the renderer does not wait on the server
    // between batches. The answer is read while the batch renders, and the next claim takes
    // it.
    void AskAhead(int count);
    // While the last batch of an entry renders, the node looks at the queue (without the
    // lock) for the entries it would take next and fetches the first one's scene and archive
    // into kNextFolderName, so that the renderer does not wait on the server between scenes.
    // Where the watcher answers, AskAhead then asks it for one frame of that entry, or else
    // of the others the look found, and the batch ends with the next scene's first frame in
    // hand. Where it does not, the next queue check finds the scene here.
    void LookAhead();
    static constexpr char kNextFolderName[] = "oru_next";
    // A look older than this is looked again before the watcher is asked: it is a guess of
    // which entries have frames left, and production batches are long.
    static constexpr qint64 kNextLookFreshMs = 60000;
    // The next batch, answered and held (of this scene or of the next), or taken with the
    // next scene while it is set up; none before an answer.
    struct HeldNext {
        QString Scene;
        FrameSpan Frames;
        bool operator==(const HeldNext &) const = default;
    };
    std::optional<HeldNext> NextHeld() const;
    // How long the last answer took to come.
    qint64 AnswerTimeMs() const { return Asker.AnswerTimeMs(); }
    // A batch held ahead that this job will not render (the scene was dropped, or the node
    // stops or keeps off it): the node gives it up, so that the watcher requeues it.
    struct DroppedBatch {
        QString Scene;
        FrameSpan Frames;
    };
    QList<DroppedBatch> TakeDropped() { return std::exchange(Dropped, {}); }
    void DropAhead();
    void BeginUpload() { MoveTo(JobState::Rendered); }
    // The server does not have remote, a file the scene being fetched needs: its queue entry
    // is passed over, said once, until ForgetSkipped, and the node goes on with the next.
    // False when remote is no file of the scene being fetched.
    bool SkipMissing(const QString &remote);
    // The remote file a download of this job halted on because the server does not have it
    // ("" for none); asking clears it.
    QString TakeMissingFile() { return std::exchange(MissingFile, QString()); }
    // Ends a claim round without claiming: the lock given back, the copies deleted.
    void AbandonClaim() { ClaimRound.Abandon(); }
    // A new queue check: entries passed over are tried again.
    void ForgetSkipped() { Claims.ForgetSkipped(); }
    // The batch of the current scene ended, with the frames given up; true when that kept
    // the node off the scene (FrameClaims::NoteBatchEnd).
    bool NoteBatchEnd(const QList<qint64> &gaveUp) { return Claims.NoteBatchEnd(CurrentScene, gaveUp); }
    const QStringList &KeptOff() const { return Claims.KeptOff(); }
    // The working folder was removed, the scene with it: the next claim fetches it again.
    void SceneFileLost() { SceneReady = false; }
    void UploadLog(const QString &logName);
    // Quitting with the server out of reach: the batch's images still here go to
    // RecoveryFolder, for the next start, and the batch is done.
    void SetAsideUploads();
    // Queues the upload of every image set aside in recoveryFolder; returns how many.
    int UploadRecovered(const QString &recoveryFolder);

    // The renderer reported images it could not write; the frame it was rendering names
    // them when the lines do not.
    void NoteWriteFailures(const QStringList &lines, const QString &renderingFrame);
    // Removes the images of frame that a crash cut short (those a reader finds broken; a
    // renderer may die after the last image of the frame it acknowledged, or while writing it).
    void DiscardFrame(const QString &frame);
    // Removes the images that did not come out (on a full disk, to make room for the log).
    void DiscardBadImages();
    // The images of the claimed batch that are neither uploaded nor here, whole and written.
    MissingImages Missing() const;
    // Hands frame and the rest of the batch to the renderer again.
    void RenderAgainFrom(qint64 frame);
    bool HoldsBatch() const;
    // Claimed, or rendering: the renderer has the batch.
    bool IsRendering() const { return Current == JobState::Claimed || Current == JobState::Rendering; }

    // Past the waits of a job without a scene or without content.
    bool IsActive() const;
    bool IsDownloading() const { return Current == JobState::FetchingScene || Current == JobState::FetchingContent; }
    bool IsWaitingForQueue() const { return Current == JobState::WaitingForQueue; }
    bool IsUploadFinished() const { return Current == JobState::UploadFinished; }
    // The batch is rendered and its images are being uploaded.
    bool IsUploading() const;

    SceneJobView View() const;
    // Where images the server would not take wait for a later try.
    void SetRecoveryFolder(const QString &folder) { RecoveryFolder = folder; }
    // The renderer crashed on frame of the batch: true when it had crashed on it before.
    bool NoteCrashAt(qint64 frame);

    // Free space kept in the working folder before claiming: this many of the largest image
    // of the last batch (an image of each kind being written and one waiting to upload),
    // and a floor.
    static constexpr int kFreeSpaceImages = 4;
    static constexpr qint64 kFreeSpaceFloor = 1024 * 1024;

signals:
    // A text for the node's log; an error also shows as a problem with the scene.
    void Said(const starvane::FarmEvent &event);
    // A queue check ended without a claim.
    void QueueChecked(QueueCheck check);

private:
    // Tests start a job mid-way (a scene fetched, a batch claimed) through it.
    friend struct SceneJobTestAccess;

    QString Section;
    QString ContentDir;
    QString LocalSceneFile;
    QString CurrentScene;
    QString FirstFrame;
    QString LastFrame;
    QString ContentSuffix;
    bool SceneReady = false;
    QString RemoteRoot;
    QString WorkDir;
    // Where images the server would not take wait for a later try.
    QString RecoveryFolder;
    // The claimed batch; FirstFrame and LastFrame are what the renderer is handed.
    qint64 BatchFirst = 0;
    qint64 BatchLast = -1;
    // The frames of the batch the renderer crashed on.
    QSet<qint64> CrashedFrames;
    enum class Source { None, Onsite, Offsite };

    // The one place the job changes state, with what entering a state does.
    void MoveTo(JobState next);
    void ForgetScene();
    void Say(const QString &text) { emit Said(FarmEvent::Note(text)); }
    void SayError(const QString &text) { emit Said(FarmEvent::Error(text)); }
    // A step that could not be done (a file that could not be written or read): said, and
    // the job starts over at the next queue check, holding no frames.
    JobState Failed(const QString &error);
    JobState StepFrom(JobState state);
    JobState FetchScene();
    JobState UploadTheRest();
    // Where a step of the claim leaves the job (none: where it is), and the frames it claimed.
    struct ClaimStep {
        std::optional<JobState> Next;
        int Frames = 0;
    };
    ClaimStep GatherStep(int count);
    ClaimStep FetchQueue();
    // Claims up to wanted frames after the first from the fetched copies.
    ClaimStep ClaimFromCopies(int wanted);
    void DropClaim(const PublishFailure &failure);
    void OnTransferFinished(TransferId id, const TransferResult &result);
    void Fetch(const QString &local, const QString &remote);
    void Deliver(const QString &local, const QString &remote);
    // What is wrong with the first fetched queue copy that is damaged, or "".
    QString DamagedQueue() const;
    // The remote and local paths of CurrentScene's file.
    void NameSceneFiles();
    // Takes entry's scene as the job's, and claims from it once its scene and content are
    // here.
    ClaimStep TakeScene(QueueFile &queue, const QueueEntry &entry, const QString &queuePath, Source source, int wanted);
    ClaimStep Claim(QueueFile &queue, const QueueEntry &entry, const QString &queuePath, Source source, int wanted);
    // The batch is this job's: its frames set, its images forgotten, said as claimed.
    // answeredInMs: the watcher's answer gave it, after that long.
    ClaimStep TakeBatch(qint64 first, qint64 last, Source source, std::optional<qint64> answeredInMs = std::nullopt);

    // Claims answered by the managing watcher (cloud/engine/claim_asker.h).
    bool WatcherAnswers() const;
    // Asks the watcher for up to wanted frames after the first of entry, as this node's own
    // claim would take them.
    ClaimStep Ask(const QueueEntry &entry, int wanted);
    // A request for frames of the entry, of the queue of the job's scene.
    JobState AskFor(const QString &section, const QString &scene, qint64 count);
    JobState AwaitAnswer();
    // Reads the answer for the next batch while this one renders.
    void FollowAhead();
    void SayUnanswered();
    static QString AnswerProblem(const FrameSpan &batch, qint64 asked);
    // The answer gave frames of an entry the request did not name; they are given up.
    bool GaveAnother(const ClaimAnswer &answer, const std::optional<ClaimRequest> &request);
    static constexpr char kNotAskedFor[] = "The watcher's answer gave frames that were not asked for; not rendered";
    static Queue QueueOf(Source source);
    // The queue of the entry taken: of the batch, and of the request out.
    Source CurrentSource = Source::None;
    // The next scene (LookAhead): the entries a look found, the one whose files are fetched
    // into the next folder, and the one the batch held next is of where it is another scene's.
    struct NextEntry {
        QueueEntry Entry;
        Source From = Source::None;
        ClaimEntry Named() const { return {QueueOf(From), Entry.Section, Entry.Scene}; }
        bool Same(const NextEntry &other) const
        {
            return From == other.From && Entry.Section == other.Entry.Section && Entry.Scene == other.Entry.Scene && Entry.Content == other.Entry.Content;
        }
    };
    enum class NextStep { None, Looking, Looked, Asked };
    NextStep NextAt = NextStep::None;
    QueueTransaction NextLook;
    QElapsedTimer NextLookedAt;
    QList<NextEntry> NextCandidates;
    std::optional<NextEntry> NextFiles;
    QSet<TransferId> NextFetches;
    bool NextFilesBroken = false;
    // The request out is for the next scene.
    bool AskedNext = false;
    std::optional<NextEntry> AheadEntry;
    // Frames of the next scene the watcher gave, taken once it is set up.
    std::optional<FrameSpan> InHand;
    void DropInHand();
    QString NextFolder() const;
    QString NextFilesFolder() const;
    // Reads the look, fetches the files of the entry wanted next.
    void FollowNext();
    void ScanNext();
    // The entries a look's copies hold that this node would take, in its order, but for the
    // scene except; at most one and kMaxAlternatives.
    QList<NextEntry> CandidatesIn(const QueueTransaction &round, const QString &except);
    // The entries a request names instead of asked.
    QList<ClaimEntry> NamedInstead(const ClaimEntry &asked) const;
    void FetchNextFiles(const NextEntry &next);
    void DiscardNextFiles();
    // Asks the watcher for one frame of the next scene, or else of the others the look found.
    void AskNext();
    // The answer for the next scene: its frames held next, and its files fetched if the entry
    // is another than the one fetched.
    void TakeNextAnswer(const ClaimAnswer &answer);
    const NextEntry *CandidateNamed(const ClaimEntry &named) const;
    // The batch held next is of the next scene: it is set up from its fetched files, and its
    // frames taken once it is edited.
    JobState TakeNext();
    // The entry's scene file and content paths, local and remote.
    void NameContent(const QueueEntry &entry, Source source);
    // Moves the next scene's files into place where they are entry's.
    void AdoptNextFiles(const QueueEntry &entry, Source source);
    // The request out is for the batch after the one rendering.
    bool AskedAhead = false;
    // The job dropped the next batch while its request was out: the answer's frames are given up.
    bool AheadUnwanted = false;
    std::optional<FrameSpan> Ahead;
    qint64 AheadAnsweredInMs = 0;
    QList<DroppedBatch> Dropped;
    // The watcher answered that the entry has no frames after this batch.
    bool AheadRunOut = false;
    // The entry's last frame when it was last looked at.
    qint64 EntryEnd = 0;
    int NoneInARow = 0;
    // Each request names up to nine entries: a farm of dozens starting together has them all
    // taken within a few looks.
    static constexpr int kNonesInARow = 4;
    // What this node's account may do to the queue files. One whose write of a queue file the
    // server refused for good (a rented node's account) claims through the managing
    // watcher's answers only, wherever its server is; while no watcher answers it cannot
    // claim, and says so once until it has a batch again.
    enum class QueueAccess { Writes, AnswersOnly, AnswersOnlyWaiting };
    QueueAccess Access = QueueAccess::Writes;
    bool WritesQueue() const { return Access == QueueAccess::Writes; }
    // The queue check of a node that may not write the queue files while no watcher answers.
    JobState WaitForAnswers();
    JobState EditScene();
    JobState FetchContent();
    JobState UnpackContent();
    void CopyToCache(const QString &cacheFolder);
    void FetchThroughCache(const QString &cacheFolder);
    bool UploadOutput(bool all);
    // Makes the scene's output folder and its kinds on the server.
    void QueueOutputFolders(const QString &outputFolder);
    // After the last upload of a batch: the images the server refused go to RecoveryFolder.
    void KeepRefusedImages();
    QString OutputFolder(const QString &kind) const;
    bool EnoughFreeSpace();
    // An image that must not be uploaded as done: empty at the end, or reported unwritten.
    bool IsBadImage(const QFileInfo &file, const QString &kind, bool final) const;
    std::optional<qint64> FrameOf(const QFileInfo &file, const QString &kind) const;
    void Discard(const QFileInfo &file);

    TOru_Settings &Settings;
    TOru_FM &Fm;
    // The read-modify-write of the queue files a claim is made in.
    QueueTransaction ClaimRound;
    // Which entry a claim takes, and how many of its frames.
    FrameClaims Claims;
    // The requests for frames put to the managing watcher, and their answers.
    ClaimAsker Asker;
    // The job's downloads and deliveries under way, by id: the remote file, the local image.
    QHash<TransferId, QString> Fetches;
    QHash<TransferId, QString> Deliveries;
    QString MissingFile;
    // Images the server refused; the batch's end sets them aside.
    QSet<QString> Undelivered;
    // Size and time of each image at the previous upload pass while rendering.
    QHash<QString, QPair<qint64, QDateTime>> SeenOutput;
    // The file-name prefix of each kind of image the scene saves.
    QHash<QString, QString> ImagePrefixes;
    // The kind and frame of the batch's images queued for upload whole.
    QSet<ImageKey> Delivered;
    // The batch's output folders were asked for.
    bool OutputFoldersAsked = false;
    QSet<QString> UnwrittenNames;
    QSet<qint64> UnwrittenFrames;
    qint64 LargestImage = 0;
    // The queue check reads the queue files without the lock (a round of ClaimRound that is
    // not UnderLock) when the job has no scene it can claim from at once: it first looks what
    // to fetch, fetches it, and then holds the lock once, for the claim alone. A node with
    // nothing to do never takes the lock. The round says which it is: the job keeps no flag
    // of its own beside it.
    bool MayPeek() const;
    // A peek's end: the scene to fetch, the locked round at once, or nothing to render.
    ClaimStep EndPeek(int wanted);
    JobState Current = JobState::NoScene;

    QString RemoteSceneFile;
    QString RemoteArchive;
    QString LocalArchive;
};

} // namespace starvane

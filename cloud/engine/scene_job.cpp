#include "cloud/engine/scene_job.h"

#include "core/ftp_client.h"
#include "core/naming.h"
#include "core/transfer_queue.h"
#include "core/queue_file.h"
#include "core/queue_lock.h"
#include "core/scene_file.h"
#include "core/settings.h"
#include "core/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStorageInfo>
#include <archive.h>
#include <archive_entry.h>
#include <limits>
#include <memory>
#include <optional>

namespace starvane {

namespace {

// An image unchanged for this long while the renderer runs is taken as written.
constexpr qint64 kSettleMs = 1000;
constexpr qint64 kMegabyte = 1024 * 1024;

// The server will not let this account write the file, however often it is tried: a
// permanent refusal, but for 552 (a full disk's or a quota's), which passes.
bool RefusedForGood(const FtpReply &reply)
{
    return reply.IsPermanentNegative() && reply.Code != 552;
}

QString Num(qint64 value)
{
    return QString::number(value);
}

ImageKey KeyOf(const QString &kind, qint64 frame)
{
    return {kind, frame};
}

} // namespace

TLWScene::TLWScene(TOru_Settings &settings, TOru_FM &fm)
    : NextLook(fm), Settings(settings), Fm(fm), ClaimRound(fm), Claims([this](const QString &refusal) { SayError(refusal); }), Asker(fm)
{
    QObject::connect(&Fm, &TOru_FM::Finished, &ClaimRound,
                     [this](TransferId id, const TransferResult &result) { OnTransferFinished(id, result); });
    QObject::connect(&ClaimRound, &QueueTransaction::PublishFailed, &ClaimRound, [this](const PublishFailure &failure) { DropClaim(failure); });
}

// A claim whose publish never reached the server is no claim: another node may take the same
// frames, and rendering them here would render them twice. The node asks again at its next
// queue check; one whose account the server will never let write a queue file asks the
// managing watcher from then on.
void TLWScene::DropClaim(const PublishFailure &failure)
{
    if (Current != JobState::Claimed)
        return;
    const QString claim = QStringLiteral("The claim of frames %1 - %2 of %3 did not reach the server").arg(FirstFrame, LastFrame, CurrentScene);
    const TransferResult &result = failure.Result;
    if (RefusedForGood(result.Reply)) {
        Access = QueueAccess::AnswersOnly;
        // The transfer queue halted on the refusal, said here: it is cleared once the halt is
        // done, so that the lock goes back now, not at the next check, minutes away perhaps,
        // while the farm's claims and the watcher's answers wait for it.
        QMetaObject::invokeMethod(&ClaimRound, [this] { Fm.ClearError(); }, Qt::QueuedConnection);
        const TransferCommand &write = failure.Command;
        SayError(claim + QStringLiteral(": it refused this node's write of the queue file %1 (%2); not rendered. This node's account "
                                        "may not write the queue files: it claims through the managing watcher's answers from now on")
                             .arg(NameOfRemote(write.Verb == TransferVerb::Rename ? write.NewRemote : write.Remote), result.Reply.Text()));
    } else {
        SayError(claim + QStringLiteral(" (%1); not rendered").arg(result.Text.isEmpty() ? QStringLiteral("dropped") : result.Text));
    }
    MoveTo(JobState::NothingToRender);
}

void TLWScene::OnTransferFinished(TransferId id, const TransferResult &result)
{
    if (const auto delivery = Deliveries.constFind(id); delivery != Deliveries.cend()) {
        if (result.Outcome == TransferOutcome::Refused)
            Undelivered.insert(*delivery);
        Deliveries.erase(delivery);
    }
    // A file of the next scene that did not come: the next scene is fetched as ever.
    if (NextFetches.remove(id) && !result.Ok())
        NextFilesBroken = true;
    if (const auto fetch = Fetches.constFind(id); fetch != Fetches.cend()) {
        if (result.Outcome == TransferOutcome::Missing)
            MissingFile = *fetch;
        Fetches.erase(fetch);
    }
}

void TLWScene::Fetch(const QString &local, const QString &remote)
{
    Fetches.insert(Fm.AddCommand(TransferCommand::Get(local, remote)), remote);
}

void TLWScene::Deliver(const QString &local, const QString &remote)
{
    Deliveries.insert(Fm.AddCommand(TransferCommand::Deliver(local, remote)), local);
}

bool TLWScene::HoldsBatch() const
{
    return IsRendering() || IsUploading();
}

bool TLWScene::IsActive() const
{
    return Current != JobState::NoScene && Current != JobState::ContentBroken && Current != JobState::ContentMissing;
}

bool TLWScene::IsUploading() const
{
    return Current == JobState::Rendered || Current == JobState::UploadingAll || Current == JobState::UploadsQueued;
}

JobState TLWScene::Failed(const QString &error)
{
    SayError(error);
    // The next queue check starts over.
    return JobState::NothingToRender;
}

void TLWScene::MoveTo(JobState next)
{
    if (Current == JobState::WaitingForAnswer && next != JobState::WaitingForAnswer)
        Asker.Withdraw();
    // The next scene could not be set up: the frames the watcher gave of it are given up, for
    // it to requeue.
    if (next != JobState::FetchingContent && next != JobState::FetchingScene && next != JobState::Claimed)
        DropInHand();
    switch (next) {
    case JobState::NoScene:
    case JobState::NothingToRender:
    case JobState::ContentMissing:
        ForgetScene();
        break;
    case JobState::Rendering:
        SeenOutput.clear();
        break;
    default:
        break;
    }
    Current = next;
}

void TLWScene::DropInHand()
{
    if (InHand && !CurrentScene.isEmpty())
        Dropped << DroppedBatch{CurrentScene, *InHand};
    InHand.reset();
}

void TLWScene::ForgetScene()
{
    DropInHand();
    DropAhead();
    OutputFoldersAsked = false;
    Section.clear();
    ContentDir.clear();
    CurrentScene.clear();
    LocalSceneFile.clear();
    FirstFrame.clear();
    LastFrame.clear();
    SceneReady = false;
}

SceneJobView TLWScene::View() const
{
    return {CurrentScene, LocalSceneFile, ContentDir, FirstFrame, LastFrame, BatchFirst, BatchLast};
}

bool TLWScene::NoteCrashAt(qint64 frame)
{
    const bool again = CrashedFrames.contains(frame);
    CrashedFrames.insert(frame);
    return again;
}

bool TLWScene::SkipMissing(const QString &remote)
{
    if (remote.isEmpty() || !IsDownloading() || CurrentScene.isEmpty() || (remote != RemoteSceneFile && remote != RemoteArchive))
        return false;
    Claims.Skip(CurrentScene);
    SayError(QStringLiteral("Refused queue entry \"") + CurrentScene + QStringLiteral("\": ") + NameOfRemote(remote)
             + QStringLiteral(" is not on the server; trying again at a later check"));
    ForgetScene();
    MoveTo(JobState::WaitingForQueue);
    return true;
}

void TLWScene::UploadLog(const QString &logName)
{
    Fm.AddCommand(TransferCommand::Put(JoinLocal(WorkDir, logName), RemoteRoot + u'/' + logName));
}

int TLWScene::GatherFrames(int count)
{
    RemoteRoot = Settings.ftpSubDirectory;
    WorkDir = Settings.LocalWorkingDir;
    // Also where no step runs (a job without a scene): a request out is followed to its end.
    FollowAhead();
    FollowNext();
    if (Ahead && AheadEntry) {
        MoveTo(TakeNext());
        return 0;
    }
    // The scene went with the working folder: the batch held next is not rendered without it.
    if (Ahead && !SceneReady)
        DropAhead();
    if (Ahead) {
        const FrameSpan next = *std::exchange(Ahead, std::nullopt);
        const ClaimStep step = TakeBatch(next.First, next.Last, CurrentSource, AheadAnsweredInMs);
        MoveTo(*step.Next);
        return step.Frames;
    }
    // The request for the next batch is still out: the claim waits for its answer.
    if (AskedAhead && !AheadUnwanted && Asker.IsAsking()) {
        AskedAhead = false;
        MoveTo(JobState::WaitingForAnswer);
        return 0;
    }
    const ClaimStep step = GatherStep(count);
    if (step.Next)
        MoveTo(*step.Next);
    return step.Frames;
}

TLWScene::ClaimStep TLWScene::GatherStep(int count)
{
    if (ClaimRound.At() != QueueTransaction::Step::Fetched)
        return FetchQueue();
    if (!ClaimRound.UnderLock())
        return EndPeek(count > 0 ? count - 1 : 0);
    // The lock could not be had: the next queue check tries again.
    if (ClaimRound.LockRefused()) {
        ClaimRound.Abandon();
        emit QueueChecked(QueueCheck::LockBusy);
        return {JobState::NothingToRender};
    }
    // Copies fetched under a lock held too long may be stale by now: a claim from them
    // could undo another's. They go, and the lock is asked for anew.
    if (!ClaimRound.MayPublish()) {
        ClaimRound.Abandon();
        return FetchQueue();
    }
    ClaimStep step;
    const QueueTransaction::Outcome outcome = ClaimRound.Run([&] {
        step = ClaimFromCopies(count > 0 ? count - 1 : 0);
        return step.Next == JobState::Claimed ? QueueTransaction::Edit::Publish : QueueTransaction::Edit::Keep;
    });
    if (outcome == QueueTransaction::Outcome::CouldNotWrite) {
        // A claim that cannot be published is not rendered: another node would render it too.
        SayError(QStringLiteral("Could not write the queue copies in ") + WorkDir);
        return {JobState::NothingToRender};
    }
    return step;
}

TLWScene::ClaimStep TLWScene::EndPeek(int wanted)
{
    if (!WritesQueue() && !WatcherAnswers()) {
        ClaimRound.Abandon();
        return {WaitForAnswers()};
    }
    ClaimStep looked;
    ClaimRound.Run([&] {
        // Nodes that look at the same moment find the same entry first: a request names the
        // next ones as well, and the watcher gives each node the first with frames left.
        NextCandidates = WatcherAnswers() ? CandidatesIn(ClaimRound, {}) : QList<NextEntry>{};
        looked = ClaimFromCopies(WatcherAnswers() ? wanted : 0);
        return QueueTransaction::Edit::Keep;
    });
    if (looked.Next.value_or(Current) != JobState::WaitingForQueue)
        return {looked.Next};
    ClaimRound.Begin({WorkDir, RemoteRoot, Settings.ScreamerName, {}}, true);
    return {looked.Next};
}

bool TLWScene::MayPeek() const
{
    return !WritesQueue() || WatcherAnswers() || !SceneReady || Claims.TookLastOf(CurrentScene);
}

// Without the watcher's answers such a node has nothing to do with the queue: it waits for the
// next check. Said as an error, so that its status file tells the watchers why it idles.
JobState TLWScene::WaitForAnswers()
{
    if (std::exchange(Access, QueueAccess::AnswersOnlyWaiting) == QueueAccess::AnswersOnly)
        SayError(QStringLiteral("No managing watcher answers claims: this node may not write the queue files, and claims no frames "
                                "until a watcher answers"));
    emit QueueChecked(QueueCheck::NothingToRender);
    return JobState::NothingToRender;
}

bool TLWScene::WatcherAnswers() const
{
    // A node that may not write the queue files has no lock to claim through: it asks
    // wherever its server is.
    return WritesQueue() ? Asker.Answers() : Asker.Answering();
}

TLWScene::ClaimStep TLWScene::Ask(const QueueEntry &entry, int wanted)
{
    // The count this node's own claim would take; the watcher gives it from where the entry
    // stands when it answers.
    return {AskFor(entry.Section, entry.Scene, Claims.Take(entry, wanted).Count())};
}

JobState TLWScene::AskFor(const QString &section, const QString &scene, qint64 count)
{
    // One request at a time: one still out for a batch dropped goes now, unanswered; frames
    // the watcher gave it are requeued by the completion check.
    if (std::exchange(AheadUnwanted, false)) {
        AskedAhead = false;
        AskedNext = false;
        Asker.Withdraw();
    }
    const ClaimEntry asked{QueueOf(CurrentSource), section, scene};
    if (!Asker.Ask(asked, count, NamedInstead(asked)))
        return Failed(QStringLiteral("Could not write the claim request in ") + WorkDir);
    AskedAhead = false;
    if (CurrentSource == Source::Offsite)
        ContentDir += ContentSuffix;
    return JobState::WaitingForAnswer;
}

void TLWScene::AskAhead(int count)
{
    if (!IsRendering() || !SceneReady || Asker.IsAsking() || Ahead || !Asker.Answering() || count < 1)
        return;
    // The entry has no frames after this batch: the next scene's first.
    if (AheadRunOut || BatchLast >= EntryEnd) {
        AskNext();
        return;
    }
    if (!Asker.Ask({QueueOf(CurrentSource), Section, CurrentScene}, count)) {
        SayError(QStringLiteral("Could not write the claim request in ") + WorkDir);
        return;
    }
    AskedAhead = true;
}

void TLWScene::FollowAhead()
{
    if (!AskedAhead || Current == JobState::WaitingForAnswer)
        return;
    switch (Asker.Poll()) {
    case ClaimAsker::Wait::Asking:
        return;
    case ClaimAsker::Wait::TimedOut:
        AskedAhead = false;
        AskedNext = false;
        if (!std::exchange(AheadUnwanted, false))
            SayUnanswered();
        return;
    case ClaimAsker::Wait::Answered:
        break;
    }
    AskedAhead = false;
    const std::optional<ClaimRequest> request = Asker.Asking();
    const qint64 asked = request ? request->Count : 0;
    const QString askedScene = request ? request->Scene : QString();
    const ClaimAnswer answer = Asker.TakeAnswer();
    const QString scene = answer.Of ? answer.Of->Scene : askedScene;
    // Frames the job no longer wants (it dropped its next batch while the request was out)
    // are given up, for the watcher to requeue: none is left in nobody's hands.
    if (std::exchange(AheadUnwanted, false)) {
        AskedNext = false;
        if (answer.Batch && !scene.isEmpty())
            Dropped << DroppedBatch{scene, *answer.Batch};
        return;
    }
    if (std::exchange(AskedNext, false)) {
        TakeNextAnswer(answer);
        return;
    }
    if (GaveAnother(answer, request)) {
        SayError(QString::fromLatin1(kNotAskedFor));
        return;
    }
    if (!answer.Batch) {
        // The entry has no frames left: the next batch comes from a look at the queue.
        AheadRunOut = true;
        return;
    }
    if (const QString problem = AnswerProblem(*answer.Batch, asked); !problem.isEmpty()) {
        SayError(problem);
        return;
    }
    Ahead = *answer.Batch;
    AheadAnsweredInMs = Asker.AnswerTimeMs();
}

void TLWScene::DropAhead()
{
    // A request out is not withdrawn: the watcher may have answered it already. Its answer is
    // still read, and its frames given up.
    AheadUnwanted = AskedAhead;
    AheadRunOut = false;
    const QString scene = AheadEntry ? AheadEntry->Entry.Scene : CurrentScene;
    if (Ahead && !scene.isEmpty())
        Dropped << DroppedBatch{scene, *Ahead};
    Ahead.reset();
    AheadEntry.reset();
}

std::optional<TLWScene::HeldNext> TLWScene::NextHeld() const
{
    if (InHand)
        return HeldNext{CurrentScene, *InHand};
    if (Ahead)
        return HeldNext{AheadEntry ? AheadEntry->Entry.Scene : CurrentScene, *Ahead};
    return std::nullopt;
}

void TLWScene::SayUnanswered()
{
    // One that may not write the queue files says once that it waits (WaitForAnswers).
    if (!WritesQueue())
        return;
    Say(QStringLiteral("The watcher did not answer the claim within %1 seconds; claiming through the queue lock").arg(Asker.AnswerWithinMs() / 1000));
}

bool TLWScene::GaveAnother(const ClaimAnswer &answer, const std::optional<ClaimRequest> &request)
{
    if (!answer.Batch || !answer.Of || (request && *answer.Of == request->Entry()))
        return false;
    // Frames of an entry this node did not ask for: given up, for the watcher to requeue.
    Dropped << DroppedBatch{answer.Of->Scene, *answer.Batch};
    return true;
}

QString TLWScene::AnswerProblem(const FrameSpan &batch, qint64 asked)
{
    // The frames the watcher gave are within what was asked: a node's numbers are bounded.
    if (batch.First < 0 || batch.Last < batch.First || batch.Last - batch.First >= asked)
        return QStringLiteral("The watcher's answer gave more frames than were asked for; not rendered");
    return {};
}

Queue TLWScene::QueueOf(Source source)
{
    return source == Source::Onsite ? Queue::Onsite : Queue::Offsite;
}

JobState TLWScene::AwaitAnswer()
{
    switch (Asker.Poll()) {
    case ClaimAsker::Wait::Asking:
        return JobState::WaitingForAnswer;
    case ClaimAsker::Wait::TimedOut:
        AskedNext = false;
        SayUnanswered();
        return JobState::WaitingForQueue;
    case ClaimAsker::Wait::Answered:
        break;
    }
    const std::optional<ClaimRequest> request = Asker.Asking();
    const qint64 asked = request ? request->Count : 0;
    const ClaimAnswer answer = Asker.TakeAnswer();
    // The batch ended while the request for the next scene was out, or the entry asked for
    // had no frames left and the watcher gave one of those the request named instead: that
    // scene is set up, and the frame rendered once it is here.
    const bool askedNext = std::exchange(AskedNext, false);
    if (askedNext || (answer.Batch && answer.Of && request && *answer.Of != request->Entry())) {
        TakeNextAnswer(answer);
        return Ahead && AheadEntry ? TakeNext() : JobState::WaitingForQueue;
    }
    if (!answer.Batch) {
        // The entry and those named instead ran out before the watcher answered (nodes that
        // looked at the same moment took them): a fresh look, after the watcher's publish,
        // finds the next ones. After kNonesInARow the node waits for the next queue check.
        if (++NoneInARow < kNonesInARow)
            return JobState::WaitingForQueue;
        NoneInARow = 0;
        emit QueueChecked(QueueCheck::NothingToRender);
        return JobState::NothingToRender;
    }
    NoneInARow = 0;
    if (const QString problem = AnswerProblem(*answer.Batch, asked); !problem.isEmpty())
        return Failed(problem);
    // The working folder went while the request waited, the scene with it: the frames are not
    // rendered without it (the renderer would load a scene that is not there). The node gives
    // them up, for the watcher to requeue, and the next claim fetches the scene again.
    if (!SceneReady) {
        Dropped << DroppedBatch{CurrentScene, *answer.Batch};
        Say(QStringLiteral("The scene was lost while the claim waited for its answer; frames %1 - %2 given up to be requeued")
                .arg(answer.Batch->First).arg(answer.Batch->Last));
        return JobState::WaitingForQueue;
    }
    return *TakeBatch(answer.Batch->First, answer.Batch->Last, CurrentSource, Asker.AnswerTimeMs()).Next;
}

TLWScene::ClaimStep TLWScene::ClaimFromCopies(int wanted)
{
    if (const QString damaged = DamagedQueue(); !damaged.isEmpty()) {
        SayError(damaged);
        emit QueueChecked(QueueCheck::NothingToRender);
        return {JobState::NothingToRender};
    }
    const QString onsitePath = ClaimRound.Copy(NamesOf(Queue::Onsite).File);
    const QString offsitePath = ClaimRound.Copy(NamesOf(Queue::Offsite).File);
    QueueFile queue;
    std::optional<QueueEntry> entry;
    if (Settings.Onsite && queue.Load(onsitePath) && (entry = Claims.Scan(queue, Queue::Onsite, Settings.Groups, WorkDir)))
        return TakeScene(queue, *entry, onsitePath, Source::Onsite, wanted);
    if (Settings.Offsite && queue.Load(offsitePath) && (entry = Claims.Scan(queue, Queue::Offsite, Settings.Groups, WorkDir)))
        return TakeScene(queue, *entry, offsitePath, Source::Offsite, wanted);
    emit QueueChecked(QueueCheck::NothingToRender);
    return {JobState::NothingToRender};
}

// A claim publishes both queue files: neither may be built on when one is damaged.
QString TLWScene::DamagedQueue() const
{
    for (const Queue queue : kQueues) {
        const char *name = NamesOf(queue).File;
        if (const QString problem = QueueFile(ClaimRound.Copy(name)).Problem(QString::fromLatin1(name)); !problem.isEmpty())
            return problem;
    }
    return {};
}

// The copies of both queue files are fetched under the queue lock, which the claim made
// from them releases.
TLWScene::ClaimStep TLWScene::FetchQueue()
{
    if (!EnoughFreeSpace())
        return {JobState::NothingToRender};
    Asker.SetPlace(RemoteRoot, WorkDir, Settings.ScreamerName);
    Asker.ReadBeacon();
    ClaimRound.Begin({WorkDir, RemoteRoot, Settings.ScreamerName, {}}, !MayPeek());
    if (!IsActive() || Current == JobState::NothingToRender)
        return {JobState::WaitingForQueue};
    return {};
}

bool TLWScene::EnoughFreeSpace()
{
    QStorageInfo disk(WorkDir);
    if (!disk.isValid())
        return true;
    const qint64 needed = LargestImage * kFreeSpaceImages + kFreeSpaceFloor;
    const qint64 free = disk.bytesAvailable();
    if (free >= needed)
        return true;
    SayError(QStringLiteral("Working folder disk full: %1 KB free in %2, %3 KB needed; no frames claimed")
                 .arg(free / 1024).arg(WorkDir).arg(needed / 1024));
    return false;
}

TLWScene::ClaimStep TLWScene::TakeScene(QueueFile &queue, const QueueEntry &entry, const QString &queuePath, Source source, int wanted)
{
    if (entry.Scene != CurrentScene || entry.Section != Section)
        DropAhead();
    // The scene's output folders are asked for once per scene taken, not per batch: each ask
    // costs round trips between batches.
    if (entry.Scene != CurrentScene)
        OutputFoldersAsked = false;
    Section = entry.Section;
    CurrentSource = source;
    // A look found the entry with frames: the next batch may be asked for again.
    EntryEnd = entry.End().value_or(0);
    AheadRunOut = false;
    const QString &sceneName = entry.Scene;
    bool mustFetch = false;
    bool contentReady = false;
    NameContent(entry, source);
    if (source == Source::Onsite) {
        contentReady = QFileInfo(ContentDir).isDir();
    } else {
        if (!QFileInfo(ContentDir + ContentSuffix).isDir() || sceneName != CurrentScene) {
            CurrentScene = sceneName;
            ContentSuffix.clear();
            CleanWorkingDir(WorkDir, QString::fromLatin1(kNextFolderName));
            NameSceneFiles();
            AdoptNextFiles(entry, source);
            mustFetch = true;
        }
        contentReady = QFileInfo(ContentDir + ContentSuffix).isDir();
    }

    if (contentReady) {
        const bool newScene = sceneName != CurrentScene;
        if (newScene) {
            wanted = 0;
            ContentSuffix.clear();
            CleanWorkingDir(WorkDir, QString::fromLatin1(kNextFolderName));
            SceneReady = false;
        }
        CurrentScene = sceneName;
        NameSceneFiles();
        if (newScene)
            AdoptNextFiles(entry, source);
        if (SceneReady && ClaimRound.UnderLock())
            return Claim(queue, entry, queuePath, source, wanted);
        if (SceneReady && WatcherAnswers())
            return Ask(entry, wanted);
        // Looked without the lock: the claim needs it.
        if (SceneReady)
            return {JobState::WaitingForQueue};
        Say(QStringLiteral("Downloading scene: ") + CurrentScene);
        return {JobState::FetchingScene};
    }
    if (source == Source::Offsite && mustFetch) {
        // The scene follows the content at once, before the claim.
        NameSceneFiles();
        if (!QFileInfo::exists(LocalArchive))
            Say(QStringLiteral("Downloading content: ") + NameOfLocal(LocalArchive));
        SceneReady = false;
        return {JobState::FetchingContent};
    }
    SayError(QStringLiteral("Can not read content directory ") + ContentDir);
    return {JobState::ContentMissing};
}

void TLWScene::NameContent(const QueueEntry &entry, Source source)
{
    const QString &content = entry.Content;
    if (source == Source::Onsite) {
        // An onsite content folder is a path on this machine, named by its bytes.
        ContentDir = PathFromText(content);
        return;
    }
    RemoteArchive = RemoteRoot + u'/' + content;
    LocalArchive = JoinLocal(WorkDir, content);
    ContentDir = JoinLocal(WorkDir, content.chopped(std::min<qsizetype>(4, content.size())));
}

void TLWScene::NameSceneFiles()
{
    RemoteSceneFile = RemoteRoot + u'/' + CurrentScene;
    LocalSceneFile = JoinLocal(WorkDir, CurrentScene);
}

TLWScene::ClaimStep TLWScene::Claim(QueueFile &queue, const QueueEntry &entry, const QString &queuePath, Source source, int wanted)
{
    const ClaimedBatch batch = Claims.Take(entry, wanted);
    queue.SetStartFrame(entry.Section, batch.Last + 1);
    if (!queue.Save(queuePath))
        return {Failed(QStringLiteral("Could not write the queue copy ") + queuePath + QStringLiteral("; no frames claimed"))};
    if (source == Source::Offsite)
        ContentDir += ContentSuffix;
    return TakeBatch(batch.First, batch.Last, source);
}

TLWScene::ClaimStep TLWScene::TakeBatch(qint64 first, qint64 last, Source source, std::optional<qint64> answeredInMs)
{
    FirstFrame = Num(first);
    LastFrame = Num(last);
    BatchFirst = first;
    BatchLast = last;
    Delivered.clear();
    UnwrittenNames.clear();
    UnwrittenFrames.clear();
    LargestImage = 0;
    CrashedFrames.clear();
    CurrentSource = source;
    // A new batch looks for the next scene anew when it is its entry's last.
    NextAt = NextStep::None;
    NextCandidates.clear();
    if (NextLook.At() != QueueTransaction::Step::Idle)
        NextLook.Abandon();
    // A batch again: a later wait for the watcher's answers is said again.
    if (Access == QueueAccess::AnswersOnlyWaiting)
        Access = QueueAccess::AnswersOnly;
    // A line of its own: the claim's line stays as readers of the log know it.
    if (answeredInMs)
        Say(QStringLiteral("The watcher answered the claim in %1 ms").arg(*answeredInMs));
    emit Said({FarmEventKind::BatchClaimed, CurrentScene, QueueOf(source),
               {{first, last}}, {}, {}, QStringLiteral("Frames gathered for ") + CurrentScene, Severity::Note, {}});
    return {JobState::Claimed, static_cast<int>(std::min<qint64>(std::numeric_limits<int>::max(), last - first + 1))};
}

void TLWScene::Step()
{
    FollowAhead();
    FollowNext();
    if (const JobState next = StepFrom(Current); next != Current)
        MoveTo(next);
}

// Each state's step does its work and says the state the job goes on in.
JobState TLWScene::StepFrom(JobState state)
{
    switch (state) {
    case JobState::FetchingScene: return FetchScene();
    case JobState::FetchingContent: return FetchContent();
    case JobState::Claimed: return JobState::Rendering;
    case JobState::Rendering:
        UploadOutput(false);
        return state;
    case JobState::Rendered: return JobState::UploadingAll;
    case JobState::UploadingAll: return UploadTheRest();
    case JobState::UploadsQueued:
        Say(QStringLiteral("Finished uploading scene output to ") + RemoteRoot + u'/'
            + RemoteOutputFolder(CurrentScene, QStringLiteral("root")) + u'/');
        return JobState::UploadFinished;
    case JobState::NothingToRender: return JobState::NoScene;
    case JobState::WaitingForAnswer: return AwaitAnswer();
    default: return state;
    }
}

JobState TLWScene::FetchScene()
{
    if (QFileInfo::exists(LocalSceneFile))
        return EditScene();
    if (!SceneReady)
        Fetch(LocalSceneFile, RemoteSceneFile);
    return JobState::FetchingScene;
}

// The renderer is done: every image left goes, and then those the server refused are kept.
JobState TLWScene::UploadTheRest()
{
    if (UploadOutput(true))
        return JobState::UploadingAll;
    KeepRefusedImages();
    return JobState::UploadsQueued;
}

QString TLWScene::OutputFolder(const QString &kind) const
{
    return JoinLocal(WorkDir, LocalOutputFolder(CurrentScene, kind));
}

JobState TLWScene::EditScene()
{
    const QString rgb = OutputFolder(QStringLiteral("rgb"));
    const QString alpha = OutputFolder(QStringLiteral("alpha"));
    if (!QFileInfo::exists(OutputFolder(QStringLiteral("root"))) && !(QDir().mkpath(rgb) && QDir().mkpath(alpha)))
        return Failed(QStringLiteral("Could not create the output folders in ") + WorkDir);
    SceneFile scene;
    if (!scene.Load(LocalSceneFile))
        return Failed(QStringLiteral("Could not read the scene ") + LocalSceneFile);

    QString rgbPrefix = DefaultImagePrefix(CurrentScene, QStringLiteral("rgb"));
    QString alphaPrefix = DefaultImagePrefix(CurrentScene, QStringLiteral("alpha"));
    if (scene.PreservesOutput()) {
        if (const std::optional<QString> own = scene.ImagePrefix(ImageKind::Rgb))
            rgbPrefix = NameOfLocal(*own);
        if (const std::optional<QString> own = scene.ImagePrefix(ImageKind::Alpha))
            alphaPrefix = NameOfLocal(*own);
    }
    scene.SetImagePrefix(ImageKind::Rgb, PathText(JoinLocal(rgb, rgbPrefix)));
    scene.SetImagePrefix(ImageKind::Alpha, PathText(JoinLocal(alpha, alphaPrefix)));
    ImagePrefixes.clear();
    if (scene.SaveLine(ImageKind::Rgb) >= 0)
        ImagePrefixes.insert(QStringLiteral("rgb"), rgbPrefix);
    if (scene.SaveLine(ImageKind::Alpha) >= 0)
        ImagePrefixes.insert(QStringLiteral("alpha"), alphaPrefix);
    if (!scene.SavesImages())
        emit Said({FarmEventKind::SavesNoImages, CurrentScene, {}, {}, {}, {}, SavesNoImagesText(CurrentScene), Severity::Error, {}});
    if (!scene.Save(LocalSceneFile))
        return Failed(QStringLiteral("Could not write the scene ") + LocalSceneFile);
    SceneReady = true;
    if (InHand) {
        if (CurrentSource == Source::Offsite)
            ContentDir += ContentSuffix;
        const FrameSpan frames = *std::exchange(InHand, std::nullopt);
        return *TakeBatch(frames.First, frames.Last, CurrentSource, AheadAnsweredInMs).Next;
    }
    // The watcher answering, the entry the look found is asked for at once, one frame as a
    // first batch is: a second look would cost its round trips and tell the watcher nothing.
    if (WatcherAnswers() && !Section.isEmpty())
        return AskFor(Section, CurrentScene, 1);
    return JobState::WaitingForQueue;
}

JobState TLWScene::FetchContent()
{
    const bool useCache = QFileInfo(Settings.LocalCache).isDir();
    const QString cacheFolder = JoinLocal(Settings.LocalCache, CurrentScene);
    if (QFileInfo::exists(LocalArchive)) {
        const JobState next = UnpackContent();
        if (next == JobState::FetchingScene && useCache)
            CopyToCache(cacheFolder);
        return next;
    }
    if (!useCache) {
        Fetch(LocalArchive, RemoteArchive);
        return JobState::FetchingContent;
    }
    const QString cached = JoinLocal(cacheFolder, NameOfLocal(LocalArchive));
    if (QFileInfo::exists(cached))
        QFile::copy(cached, LocalArchive);
    else
        FetchThroughCache(cacheFolder);
    return JobState::FetchingContent;
}

JobState TLWScene::UnpackContent()
{
    ContentSuffix = u'-' + DateTimeText(QDateTime::currentDateTime(), u'-', u'_');
    const QString folder = ContentDir + ContentSuffix;
    // An archive that would fill the disk is not unpacked, and its scene is passed over at
    // this check: a disk filled by half an archive stops every scene after it.
    const qint64 room = QStorageInfo(QFileInfo(folder).absolutePath()).bytesAvailable();
    const UnpackResult unpacked = UnpackArchive(LocalArchive, folder, room);
    if (unpacked.TooLarge) {
        QDir(folder).removeRecursively();
        Claims.Skip(CurrentScene);
        SayError(QStringLiteral("Refused queue entry \"") + CurrentScene + QStringLiteral("\": its archive ") + NameOfLocal(LocalArchive)
                 + QStringLiteral(" unpacks to %1 MB, more than the %2 MB free in the working folder; trying again at a later check")
                       .arg(unpacked.Declared / kMegabyte)
                       .arg(std::max<qint64>(0, room) / kMegabyte));
        ForgetScene();
        return JobState::WaitingForQueue;
    }
    // Never render with half the content, or none (an archive whose every entry was
    // refused): the folder goes, and the next queue check starts again from the queue.
    const bool broken = !unpacked.Readable || !QFileInfo(folder).isDir() || QDir(folder).isEmpty();
    if (broken) {
        QDir(folder).removeRecursively();
        SayError(QStringLiteral("There was a problem localizing the content"));
    }
    if (!unpacked.Refused.isEmpty())
        SayError(QStringLiteral("Archive entries outside the content folder were skipped: ")
            + unpacked.Refused.join(QStringLiteral(", ")));
    if (broken)
        return JobState::ContentBroken;
    // A next scene fetched while the last batch rendered is here already.
    if (!QFileInfo::exists(LocalSceneFile))
        Say(QStringLiteral("Downloading scene: ") + CurrentScene);
    return JobState::FetchingScene;
}

void TLWScene::CopyToCache(const QString &cacheFolder)
{
    const QString target = JoinLocal(cacheFolder, NameOfLocal(LocalArchive));
    if (QFileInfo::exists(target))
        return;
    QDir().mkpath(cacheFolder);
    // Copied in under a ".part" name, so no node ever sees half an archive under its name.
    QFile::remove(target + QStringLiteral(".part"));
    if (QFile::copy(LocalArchive, target + QStringLiteral(".part")))
        QFile::rename(target + QStringLiteral(".part"), target);
    QFile::remove(JoinLocal(cacheFolder, QString::fromLatin1(kCacheLockName)));
}

void TLWScene::FetchThroughCache(const QString &cacheFolder)
{
    QDir().mkpath(cacheFolder);
    const QString lock = JoinLocal(cacheFolder, QString::fromLatin1(kCacheLockName));
    const QString now = TimeText(QTime::currentTime());
    if (QFileInfo::exists(lock)) {
        QStringList lines;
        if (!ReadLines(lock, lines) || lines.isEmpty())
            return;
        if (IsLockStale(lines.first(), now))
            QFile::remove(lock);
        return; // a fresh lock: another node is downloading; wait for the archive
    }
    if (!WriteLines(lock, {now + QStringLiteral(" - ") + Settings.ScreamerName}))
        return;
    Fetch(LocalArchive, RemoteArchive);
}

std::optional<qint64> TLWScene::FrameOf(const QFileInfo &file, const QString &kind) const
{
    const auto prefix = ImagePrefixes.constFind(kind);
    return prefix == ImagePrefixes.cend() ? std::nullopt : FrameOfImage(file.fileName(), *prefix);
}

bool TLWScene::IsBadImage(const QFileInfo &file, const QString &kind, bool final) const
{
    if (final && file.size() == 0)
        return true;
    if (UnwrittenNames.contains(file.fileName()))
        return true;
    const std::optional<qint64> frame = FrameOf(file, kind);
    return frame && UnwrittenFrames.contains(*frame);
}

void TLWScene::QueueOutputFolders(const QString &outputFolder)
{
    // A scene queued by hand, or whose folder was deleted, has none on the server; a folder
    // that is there counts as made.
    for (const char *kind : {"", "/rgb", "/alpha"})
        Fm.AddCommand(TransferCommand::MakeFolder(outputFolder + QString::fromLatin1(kind)));
}

bool TLWScene::UploadOutput(bool all)
{
    bool any = false;
    const QString remoteBase = RemoteRoot + u'/' + RemoteOutputFolder(CurrentScene, QStringLiteral("root"));
    for (const char *kindName : kImageKinds) {
        const QString kind = QString::fromLatin1(kindName);
        for (const QFileInfo &file : ImagesIn(OutputFolder(kind))) {
            // Refused by the server: set aside with the rest once the batch is done.
            if (Undelivered.contains(file.filePath()))
                continue;
            any = true;
            // An image that did not come out is never uploaded as done; the batch's report
            // names it.
            if (IsBadImage(file, kind, all)) {
                Discard(file);
                continue;
            }
            // While the renderer runs, an image goes only once it has stopped changing
            // since the previous pass and for a while: it may still be being written.
            const QPair<qint64, QDateTime> seen{file.size(), file.lastModified()};
            const auto previous = SeenOutput.find(file.filePath());
            const bool settled = seen.second.msecsTo(QDateTime::currentDateTime()) >= kSettleMs;
            if (!all && (file.size() == 0 || previous == SeenOutput.end() || *previous != seen || !settled)) {
                SeenOutput.insert(file.filePath(), seen);
                continue;
            }
            SeenOutput.remove(file.filePath());
            if (const std::optional<qint64> frame = FrameOf(file, kind))
                Delivered.insert(KeyOf(kind, *frame));
            LargestImage = std::max(LargestImage, file.size());
            if (!std::exchange(OutputFoldersAsked, true))
                QueueOutputFolders(remoteBase);
            Deliver(file.filePath(), remoteBase + u'/' + kind + u'/' + file.fileName());
        }
    }
    return any;
}

void TLWScene::KeepRefusedImages()
{
    bool refused = false;
    for (const char *kind : kImageKinds) {
        for (const QFileInfo &file : ImagesIn(OutputFolder(QString::fromLatin1(kind))))
            refused = Undelivered.remove(file.filePath()) || refused;
    }
    if (!refused)
        return;
    // Set aside like the images of an earlier run: each queue check tries them again, and
    // the node goes on meanwhile.
    const QStringList kept = SetAsideLeftovers(WorkDir, RecoveryFolder);
    SayError(QStringLiteral("The server refused %1 images of %2; they are kept in %3 and tried again at each check")
                 .arg(kept.size()).arg(CurrentScene, RecoveryFolder));
}

void TLWScene::SetAsideUploads()
{
    if (!IsUploading())
        return;
    const QStringList kept = SetAsideLeftovers(WorkDir, RecoveryFolder);
    if (!kept.isEmpty())
        SayError(QStringLiteral("%1 images of %2 could not be uploaded; they are kept in %3 and uploaded at the next start")
                     .arg(kept.size()).arg(CurrentScene, RecoveryFolder));
    MoveTo(JobState::UploadFinished);
}

void TLWScene::Discard(const QFileInfo &file)
{
    // A write cut short by a full disk shows how much room one image needs at least.
    LargestImage = std::max(LargestImage, file.size());
    SeenOutput.remove(file.filePath());
    QFile::remove(file.filePath());
}

void TLWScene::DiscardBadImages()
{
    for (const char *kindName : kImageKinds) {
        const QString kind = QString::fromLatin1(kindName);
        for (const QFileInfo &file : ImagesIn(OutputFolder(kind))) {
            if (IsBadImage(file, kind, true))
                Discard(file);
        }
    }
}

int TLWScene::UploadRecovered(const QString &recoveryFolder)
{
    RemoteRoot = Settings.ftpSubDirectory;
    int count = 0;
    const QDir recovery(recoveryFolder);
    for (const QString &output : recovery.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool foldersAsked = false;
        for (const char *kind : kImageKinds) {
            const QString remote = RemoteRoot + u'/' + output + u'/' + QString::fromLatin1(kind) + u'/';
            for (const QFileInfo &image : ImagesIn(recovery.filePath(output + kLocalSep + QString::fromLatin1(kind)))) {
                if (!std::exchange(foldersAsked, true))
                    QueueOutputFolders(RemoteRoot + u'/' + output);
                // Tried again from scratch: a refusal at the last check does not stand.
                Undelivered.remove(image.filePath());
                Deliver(image.filePath(), remote + image.fileName());
                ++count;
            }
        }
    }
    return count;
}

void TLWScene::NoteWriteFailures(const QStringList &lines, const QString &renderingFrame)
{
    for (const QString &line : lines) {
        bool named = false;
        for (const char *kind : kImageKinds) {
            for (const QFileInfo &file : ImagesIn(OutputFolder(QString::fromLatin1(kind)))) {
                if (line.contains(file.fileName())) {
                    UnwrittenNames.insert(file.fileName());
                    named = true;
                }
            }
        }
        if (named)
            continue;
        bool known = false;
        const qint64 frame = renderingFrame.toLongLong(&known);
        for (qint64 f = known ? frame : BatchFirst; f <= (known ? frame : BatchLast); ++f)
            UnwrittenFrames.insert(f);
    }
}

void TLWScene::DiscardFrame(const QString &frame)
{
    bool known = false;
    const qint64 number = frame.toLongLong(&known);
    if (!known)
        return;
    for (const char *kindName : kImageKinds) {
        const QString kind = QString::fromLatin1(kindName);
        for (const QFileInfo &file : ImagesIn(OutputFolder(kind))) {
            if (FrameOf(file, kind) == number && (file.size() == 0 || !LooksWhole(file.filePath())))
                Discard(file);
        }
    }
}

MissingImages TLWScene::Missing() const
{
    MissingImages missing;
    QSet<ImageKey> whole = Delivered;
    for (auto prefix = ImagePrefixes.cbegin(); prefix != ImagePrefixes.cend(); ++prefix) {
        for (const QFileInfo &file : ImagesIn(OutputFolder(prefix.key()))) {
            const std::optional<qint64> frame = FrameOf(file, prefix.key());
            if (frame && file.size() > 0 && !IsBadImage(file, prefix.key(), true))
                whole.insert(KeyOf(prefix.key(), *frame));
        }
    }
    for (qint64 frame = BatchFirst; frame <= BatchLast; ++frame) {
        for (auto prefix = ImagePrefixes.cbegin(); prefix != ImagePrefixes.cend(); ++prefix) {
            if (!whole.contains(KeyOf(prefix.key(), frame)))
                missing[prefix.key()] << frame;
        }
    }
    return missing;
}

void TLWScene::RenderAgainFrom(qint64 frame)
{
    FirstFrame = Num(frame);
    // Marks of the frames rendered again would stand against their new images.
    UnwrittenFrames.removeIf([frame](qint64 f) { return f >= frame; });
    UnwrittenNames.removeIf([this, frame](const QString &name) {
        return std::any_of(ImagePrefixes.cbegin(), ImagePrefixes.cend(), [&](const QString &prefix) {
            const std::optional<qint64> f = FrameOfImage(name, prefix);
            return f && *f >= frame;
        });
    });
    MoveTo(JobState::Claimed);
}

} // namespace starvane

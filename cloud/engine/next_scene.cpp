// The scene job's next scene: while the last batch of an entry renders, a look at the queue
// files without the lock finds the entries the node would take next, and the first one's
// scene and archive are fetched into a folder of their own beside the working files. Where
// the managing watcher answers, it is asked for one frame of that entry, or else of the others
// the look found, so that nodes looking at the same moment do not all wait on one entry. At
// the batch's end the next scene's files are moved into place, its archive unpacked and its
// scene edited, and the frames the watcher gave are rendered at once.

#include "cloud/engine/scene_job.h"

#include "core/naming.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/transfer_queue.h"

#include <QDir>
#include <QFile>

namespace starvane {

QString TLWScene::NextFolder() const
{
    return JoinLocal(WorkDir, QString::fromLatin1(kNextFolderName));
}

QString TLWScene::NextFilesFolder() const
{
    return JoinLocal(NextFolder(), QStringLiteral("files"));
}

void TLWScene::LookAhead()
{
    if (!IsRendering() || !SceneReady || NextAt != NextStep::None || Ahead || InHand)
        return;
    // Only the entry's last batch: before it, the next batch is of this scene.
    if (!AheadRunOut && BatchLast < EntryEnd)
        return;
    // A node that may not write the queue files has no use for a next scene no watcher gives.
    if (!WritesQueue() && !Asker.Answering())
        return;
    // A working folder that cannot hold it: the next scene is fetched at the batch's end, as
    // ever, and the working folder's own check says what is wrong with it.
    if (!QDir().mkpath(NextFolder()))
        return;
    NextAt = NextStep::Looking;
    NextLook.Begin({NextFolder(), RemoteRoot, Settings.ScreamerName, {}}, false);
}

void TLWScene::FollowNext()
{
    if (NextAt == NextStep::Looking) {
        switch (NextLook.At()) {
        case QueueTransaction::Step::Fetched:
            ScanNext();
            break;
        case QueueTransaction::Step::Failed:
        case QueueTransaction::Step::Idle:
            // The look did not come: the batch's end looks at the queue as ever.
            NextLook.Abandon();
            NextCandidates.clear();
            NextAt = NextStep::Looked;
            break;
        case QueueTransaction::Step::Fetching:
            return;
        }
    }
    // One fetch at a time, and only while the renderer is busy: between batches the next
    // scene is set up from what is here.
    if (!NextFetches.isEmpty() || !IsRendering())
        return;
    const NextEntry *wanted = AheadEntry ? &*AheadEntry : (NextCandidates.isEmpty() ? nullptr : &NextCandidates.first());
    if (wanted && !(NextFiles && NextFiles->Same(*wanted)))
        FetchNextFiles(*wanted);
}

void TLWScene::ScanNext()
{
    NextLook.Run([this] {
        NextCandidates = CandidatesIn(NextLook, CurrentScene);
        return QueueTransaction::Edit::Keep;
    });
    NextAt = NextStep::Looked;
    NextLookedAt.start();
}

QList<TLWScene::NextEntry> TLWScene::CandidatesIn(const QueueTransaction &round, const QString &except)
{
    const qsizetype most = 1 + ClaimRequest::kMaxAlternatives;
    QList<NextEntry> found;
    for (const Queue queue : kQueues) {
        if (queue == Queue::Onsite ? !Settings.Onsite : !Settings.Offsite)
            continue;
        QueueFile file;
        if (!file.Load(round.Copy(NamesOf(queue).File)) || !file.Problem(QString::fromLatin1(NamesOf(queue).File)).isEmpty())
            continue;
        const Source source = queue == Queue::Onsite ? Source::Onsite : Source::Offsite;
        for (const QueueEntry &entry : Claims.Candidates(file, queue, Settings.Groups, WorkDir, except, most - found.size()))
            found << NextEntry{entry, source};
    }
    return found;
}

QList<ClaimEntry> TLWScene::NamedInstead(const ClaimEntry &asked) const
{
    QList<ClaimEntry> instead;
    for (const NextEntry &candidate : NextCandidates) {
        if (candidate.Named() != asked && instead.size() < ClaimRequest::kMaxAlternatives)
            instead << candidate.Named();
    }
    return instead;
}

void TLWScene::FetchNextFiles(const NextEntry &next)
{
    DiscardNextFiles();
    if (!QDir().mkpath(NextFilesFolder()))
        return;
    NextFiles = next;
    NextFilesBroken = false;
    const QueueEntry &entry = next.Entry;
    // A 550 ends a download that may miss its file without halting the queue: the images
    // being uploaded meanwhile go on, and the batch's end fetches the scene as ever.
    NextFetches.insert(Fm.AddCommand(
        TransferCommand::Get(JoinLocal(NextFilesFolder(), entry.Scene), RemoteRoot + u'/' + entry.Scene).ThatMayBeMissing()));
    if (next.From != Source::Offsite)
        return;
    // An archive in the shared cache is copied from there when the scene is set up.
    const QString cached = JoinLocal(JoinLocal(Settings.LocalCache, entry.Scene), entry.Content);
    if (QFileInfo(Settings.LocalCache).isDir() && QFileInfo::exists(cached))
        return;
    NextFetches.insert(Fm.AddCommand(
        TransferCommand::Get(JoinLocal(NextFilesFolder(), entry.Content), RemoteRoot + u'/' + entry.Content).ThatMayBeMissing()));
}

void TLWScene::DiscardNextFiles()
{
    // A download still out writes into the folder when it ends: it is left until then.
    if (!NextFetches.isEmpty())
        return;
    QDir(NextFilesFolder()).removeRecursively();
    NextFiles.reset();
}

void TLWScene::AskNext()
{
    if (NextAt == NextStep::Looked && NextLookedAt.hasExpired(kNextLookFreshMs)) {
        NextAt = NextStep::None;
        LookAhead();
        return;
    }
    if (NextAt != NextStep::Looked || NextCandidates.isEmpty())
        return;
    // The entry whose files are here (or on their way) first: the others will do instead.
    const ClaimEntry first = NextCandidates.first().Named();
    if (!Asker.Ask(first, 1, NamedInstead(first))) {
        SayError(QStringLiteral("Could not write the claim request in ") + WorkDir);
        return;
    }
    NextAt = NextStep::Asked;
    AskedAhead = true;
    AskedNext = true;
}

const TLWScene::NextEntry *TLWScene::CandidateNamed(const ClaimEntry &named) const
{
    for (const NextEntry &candidate : NextCandidates) {
        if (candidate.Named() == named)
            return &candidate;
    }
    return nullptr;
}

void TLWScene::TakeNextAnswer(const ClaimAnswer &answer)
{
    if (!answer.Batch)
        return; // none of them has frames left: the batch's end looks at the queue
    const std::optional<ClaimEntry> named = answer.Of ? answer.Of : (NextCandidates.isEmpty() ? std::nullopt : std::optional(NextCandidates.first().Named()));
    const NextEntry *candidate = named ? CandidateNamed(*named) : nullptr;
    // Frames of an entry this node did not name, or more than one: not rendered, given up for
    // the watcher to requeue.
    if (!candidate || answer.Batch->First != answer.Batch->Last) {
        SayError(QString::fromLatin1(kNotAskedFor));
        if (named)
            Dropped << DroppedBatch{named->Scene, *answer.Batch};
        return;
    }
    AheadEntry = *candidate;
    Ahead = *answer.Batch;
    AheadAnsweredInMs = Asker.AnswerTimeMs();
}

JobState TLWScene::TakeNext()
{
    const NextEntry next = *std::exchange(AheadEntry, std::nullopt);
    const FrameSpan frames = *std::exchange(Ahead, std::nullopt);
    ForgetScene();
    Section = next.Entry.Section;
    CurrentSource = next.From;
    EntryEnd = next.Entry.End().value_or(0);
    CurrentScene = next.Entry.Scene;
    ContentSuffix.clear();
    InHand = frames;
    CleanWorkingDir(WorkDir, QString::fromLatin1(kNextFolderName));
    NameContent(next.Entry, next.From);
    NameSceneFiles();
    AdoptNextFiles(next.Entry, next.From);
    if (next.From == Source::Offsite)
        return JobState::FetchingContent;
    if (!QFileInfo(ContentDir).isDir()) {
        SayError(QStringLiteral("Can not read content directory ") + ContentDir);
        return JobState::ContentMissing;
    }
    return JobState::FetchingScene;
}

void TLWScene::AdoptNextFiles(const QueueEntry &entry, Source source)
{
    if (!NextFiles || !NextFetches.isEmpty())
        return;
    const bool whole = !NextFilesBroken && NextFiles->Same(NextEntry{entry, source});
    if (whole) {
        // Moved, not copied: on one disk a rename, whatever the archive's size.
        QFile::rename(JoinLocal(NextFilesFolder(), entry.Scene), LocalSceneFile);
        if (source == Source::Offsite)
            QFile::rename(JoinLocal(NextFilesFolder(), entry.Content), LocalArchive);
        Say(QStringLiteral("Fetched while the last batch rendered: ") + entry.Scene);
    }
    DiscardNextFiles();
}

} // namespace starvane

#include "cloud/engine/frame_claims.h"

#include "core/naming.h"
#include "core/node_status.h"
#include "core/text.h"

#include <limits>

namespace starvane {

FrameClaims::FrameClaims(std::function<void(const QString &refusal)> refuse) : SayRefusal(std::move(refuse))
{
}

void FrameClaims::Refuse(const QString &refusal)
{
    if (Refused.contains(refusal))
        return;
    Refused.insert(refusal);
    SayRefusal(refusal);
}

// Names Windows cannot hold, or paths too long for it, are refused on a Windows node; any
// other node holds them as they are.
QString FrameClaims::LocalNameProblem(const QueueEntry &entry, Queue queue, const QString &workDir)
{
#ifdef Q_OS_WIN
    QStringList names = {entry.Scene};
    if (queue == Queue::Offsite)
        names << entry.Content;
    for (const QString &name : std::as_const(names)) {
        QString problem = WindowsNameProblem(name);
        if (problem.isEmpty())
            problem = WindowsPathProblem(JoinLocal(workDir, name));
        if (!problem.isEmpty())
            return ShownName(name) + QStringLiteral("\": its name ") + problem;
    }
#else
    Q_UNUSED(entry);
    Q_UNUSED(queue);
    Q_UNUSED(workDir);
#endif
    return {};
}

std::optional<QueueEntry> FrameClaims::Scan(const QueueFile &file, Queue queue, const QString &groups, const QString &workDir)
{
    // Frames this node gave up, requeued at the top, go to other nodes first: a broken
    // install would take them straight back, fail them again and spend their requeues. They
    // wait a few scans, not for ever: on a farm of one, or when every node failed them, this
    // node takes them again.
    QSet<QString> passed;
    std::optional<QueueEntry> taken;
    for (const QueueEntry &entry : file.Entries()) {
        if (!Takeable(entry, queue, groups, workDir))
            continue;
        if (GaveUpAll(entry) && GaveUp[entry.Scene].PassedOver < kScansForOthers) {
            passed.insert(entry.Scene);
            continue;
        }
        taken = entry;
        break;
    }
    for (const QString &scene : std::as_const(passed))
        ++GaveUp[scene].PassedOver;
    return taken;
}

QList<QueueEntry> FrameClaims::Candidates(const QueueFile &file, Queue queue, const QString &groups, const QString &workDir,
                                          const QString &scene, qsizetype max)
{
    QList<QueueEntry> first;
    QList<QueueEntry> last;
    for (const QueueEntry &entry : file.Entries()) {
        if (first.size() >= max)
            break;
        if (entry.Scene == scene || !Takeable(entry, queue, groups, workDir))
            continue;
        (GaveUpAll(entry) ? last : first) << entry;
    }
    return (first + last).mid(0, max);
}

bool FrameClaims::Takeable(const QueueEntry &entry, Queue queue, const QString &groups, const QString &workDir)
{
    if (!GroupsMatch(entry.Groups, groups) || Skipped.contains(entry.Scene) || KeptOffScenes.contains(entry.Scene))
        return false;
    const QString refusal = QStringLiteral("Refused queue entry \"");
    // Names from outside are bounded before anything is made of them; only an offsite
    // entry's content is a file the node fetches.
    if (const QString problem = RecordNameProblem(entry.Scene); !problem.isEmpty()) {
        Refuse(refusal + ShownName(entry.Scene) + QStringLiteral("\": its name ") + problem);
        return false;
    }
    if (const QString problem = RecordNameProblem(entry.Content); queue == Queue::Offsite && !problem.isEmpty()) {
        Refuse(refusal + ShownName(entry.Content) + QStringLiteral("\": its content's name ") + problem);
        return false;
    }
    // A claim writes the frame after the batch back: the values must be whole numbers,
    // and the last frame must leave room for one more.
    const std::optional<int> start = entry.Start();
    const std::optional<int> end = entry.End();
    if (!start || !end || *end == std::numeric_limits<int>::max()) {
        Refuse(refusal + entry.Scene + QStringLiteral("\": its frames are not whole numbers a claim can count on"));
        return false;
    }
    if (*end < *start)
        return false;
    if (const QString problem = LocalNameProblem(entry, queue, workDir); !problem.isEmpty()) {
        Refuse(refusal + problem);
        return false;
    }
    // Names from the queue become local file names: only plain names are taken.
    std::optional<QString> unsafe;
    if (!IsPlainFileName(entry.Scene))
        unsafe = entry.Scene;
    else if (queue == Queue::Offsite && !IsPlainFileName(entry.Content))
        unsafe = entry.Content;
    if (!unsafe)
        return true;
    Refuse(refusal + *unsafe + QStringLiteral("\": not a plain file name"));
    return false;
}

ClaimedBatch FrameClaims::Take(const QueueEntry &entry, int wanted)
{
    // Only a claim starts the wait afresh: the look without the lock that found the entry
    // must not, or the claim under the lock would pass it over again, for ever.
    if (GaveUpAll(entry))
        GaveUp[entry.Scene].PassedOver = 0;
    // Whole numbers: the scan passes over an entry whose frames are not.
    const int first = entry.Start().value_or(0);
    int last = entry.End().value_or(0);
    // The tail of a scene is shared. (64 bits: a batch asked for at a start near the top of
    // the range must not wrap.)
    const qint64 left = qint64(last) - first + 1;
    const qint64 sharers = entry.Sharers().value_or(Sharers(entry.Scene, first));
    wanted = int(std::min<qint64>(wanted, ShareOfFramesLeft(left, sharers) - 1));
    if (qint64(first) + wanted < last)
        last = first + wanted;
    Last = {entry.Scene, qint64(last) + 1, qint64(last) + 1 - first, last == entry.End()};
    return {first, last};
}

namespace {

bool Covered(const QList<FrameRange> &runs, qint64 first, qint64 last)
{
    for (const auto &[from, to] : runs) {
        if (from <= first && first <= to)
            first = to + 1;
    }
    return first > last;
}

// Sorted and merged, the runs first.
QList<FrameRange> Merged(QList<FrameRange> runs)
{
    std::sort(runs.begin(), runs.end());
    QList<FrameRange> merged;
    for (const FrameRange &run : std::as_const(runs)) {
        if (!merged.isEmpty() && run.first <= merged.last().second + 1)
            merged.last().second = std::max(merged.last().second, run.second);
        else
            merged << run;
    }
    return merged;
}

} // namespace

bool FrameClaims::GaveUpAll(const QueueEntry &entry) const
{
    const auto found = GaveUp.find(entry.Scene);
    return found != GaveUp.end() && entry.Start() && entry.End() && Covered(found->Frames, *entry.Start(), *entry.End());
}

bool FrameClaims::NoteBatchEnd(const QString &scene, const QList<qint64> &gaveUp)
{
    if (gaveUp.isEmpty()) {
        if (const auto found = GaveUp.find(scene); found != GaveUp.end())
            found->InARow = 0;
        return false;
    }
    // Bounded by the program, not by the queue: a node failing that many scenes at once
    // starts counting afresh.
    if (GaveUp.size() >= kMaxCounted && !GaveUp.contains(scene))
        GaveUp.clear();
    Failing &failing = GaveUp[scene];
    const bool fresh = std::any_of(gaveUp.begin(), gaveUp.end(), [&](qint64 f) { return !Covered(failing.Frames, f, f); });
    failing.Frames = Merged(failing.Frames + FrameRuns(gaveUp));
    failing.Frames = failing.Frames.mid(std::max<qsizetype>(0, failing.Frames.size() - kMaxRuns));
    if (!fresh || ++failing.InARow < kGiveUpsToKeepOff)
        return false;
    failing.InARow = 0;
    KeptOffScenes.removeAll(scene);
    KeptOffScenes << scene;
    if (KeptOffScenes.size() > NodeStatus::kMaxKeptOff)
        KeptOffScenes.removeFirst();
    return true;
}

qint64 FrameClaims::Sharers(const QString &scene, int first) const
{
    // The frames others claimed from this entry since this node's last claim, counted in
    // batches of this node's size, are the other nodes at work on it.
    if (Last.Scene != scene || first < Last.Next || Last.Count <= 0)
        return kMinSharers;
    const qint64 others = (qint64(first) - Last.Next + Last.Count - 1) / Last.Count;
    return std::max<qint64>(kMinSharers, 1 + others);
}

} // namespace starvane

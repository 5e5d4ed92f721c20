#include "watcher/engine/completion_check.h"

#include "core/listing_entry.h"
#include "core/naming.h"
#include "core/queue_file.h"
#include "core/text.h"
#include "watcher/engine/listed_names.h"

#include <QMap>
#include <algorithm>

namespace starvane {

namespace {

// A scene's section in the ledger: its queue's word and a space before its name
// ("onsite shot.lws").
QString PrefixOf(Queue queue)
{
    return QueueName(queue) + u' ';
}

struct LedgerPlace {
    Queue In;
    QString Scene;
};

// The queue and the scene of a section; none for a section of neither queue.
std::optional<LedgerPlace> PlaceOf(const QString &section)
{
    for (const Queue queue : kQueues) {
        const QString prefix = PrefixOf(queue);
        if (section.startsWith(prefix))
            return LedgerPlace{queue, section.mid(prefix.size())};
    }
    return std::nullopt;
}

// A scene's state in the ledger: frames left to claim; seen with none (its last batches may
// still be out); its missing frames requeued, and their records not yet seen in the queue.
constexpr char kOpen[] = "open";
constexpr char kFinished[] = "finished";
constexpr char kRequeued[] = "requeued";
// Every frame is in but some that one node alone gave up: they wait for another node.
constexpr char kAwaitingAnotherNode[] = "givenup";
// A frame given up and already reported counts one past the limit.
constexpr int kReported = CompletionLedger::kRequeueLimit + 1;
// Give-ups remembered per run of frames; past them, one node's give-ups count like any.
constexpr qsizetype kMaxFailers = 8;

QString Num(qint64 value)
{
    return QString::number(value);
}

qint64 ReadWhole(const IniFile &ini, const QString &section, const char *key, qint64 fallback)
{
    bool ok = false;
    const qint64 value = ini.ReadString(section, key, {}).toLongLong(&ok);
    return ok ? value : fallback;
}

// How often a run of frames was requeued against its limit, and the nodes that gave it up,
// one name per give-up.
struct CountedRun {
    FrameRange Frames;
    int Count = 0;
    QStringList Failers;
    // Given up by one node alone, then given to this node for another try.
    QString TriedOn;
};

// Node names go into the ledger's text percent-encoded: they may hold any character.
QStringList ReadFailers(const QString &text)
{
    QStringList names;
    for (const QString &name : text.split(u',', Qt::SkipEmptyParts).mid(0, kMaxFailers))
        names << QString::fromUtf8(QByteArray::fromPercentEncoding(name.toLatin1()));
    return names;
}

QString FailersText(const QStringList &names)
{
    QStringList texts;
    for (const QString &name : names)
        texts << QString::fromLatin1(name.toUtf8().toPercentEncoding());
    return texts.join(u',');
}

// One node alone gave the frames up, however often.
bool OneNodeAlone(const QStringList &failers)
{
    return !failers.isEmpty() && failers.count(failers.first()) == failers.size();
}

// "7:1 9-12:2:node1,node2 20:3:node1:node2": how often each frame, or run of frames, was
// requeued, who gave it up, and the node it went to for another try; sorted, disjoint.
QList<CountedRun> ReadCounts(const QString &text)
{
    QList<CountedRun> counts;
    for (const QString &item : text.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(u':');
        const QStringList bounds = parts.value(0).split(u'-', Qt::SkipEmptyParts);
        bool firstOk = false;
        bool lastOk = false;
        bool countOk = false;
        const qint64 first = bounds.value(0).toLongLong(&firstOk);
        const qint64 last = bounds.size() == 2 ? bounds[1].toLongLong(&lastOk) : first;
        const int count = parts.value(1).toInt(&countOk);
        if (firstOk && (bounds.size() == 1 || lastOk) && countOk && first <= last)
            counts.append({{first, last}, count, ReadFailers(parts.value(2)), ReadFailers(parts.value(3)).value(0)});
    }
    std::sort(counts.begin(), counts.end(), [](const CountedRun &a, const CountedRun &b) { return a.Frames < b.Frames; });
    return counts;
}

QString CountsText(const QList<CountedRun> &counts)
{
    QStringList items;
    for (const CountedRun &run : counts) {
        const auto &[first, last] = run.Frames;
        QString failers = run.Failers.isEmpty() && run.TriedOn.isEmpty() ? QString() : u':' + FailersText(run.Failers);
        if (!run.TriedOn.isEmpty())
            failers += u':' + FailersText({run.TriedOn});
        items << (first == last ? Num(first) : Num(first) + u'-' + Num(last)) + u':' + QString::number(run.Count) + failers;
    }
    return items.join(u' ');
}

// The runs of first..last without a frame in arrived: as many as there are arrivals, never
// one step per frame of the range.
QList<FrameRange> MissingRuns(qint64 first, qint64 last, const QSet<qint64> &arrived)
{
    QList<qint64> inside;
    for (const qint64 frame : arrived) {
        if (frame >= first && frame <= last)
            inside << frame;
    }
    std::sort(inside.begin(), inside.end());
    QList<FrameRange> missing;
    qint64 next = first;
    for (const qint64 frame : std::as_const(inside)) {
        if (frame > next)
            missing.append({next, frame - 1});
        next = frame + 1;
    }
    if (first <= last && next <= last)
        missing.append({next, last});
    return missing;
}

// The runs with the frames of holes taken out; both sorted, the holes disjoint.
QList<FrameRange> Without(const QList<FrameRange> &runs, const QList<CountedRun> &holes)
{
    QList<FrameRange> left;
    for (const auto &[first, last] : runs) {
        qint64 at = first;
        for (const CountedRun &hole : holes) {
            if (hole.Frames.second < at || hole.Frames.first > last)
                continue;
            if (hole.Frames.first > at)
                left.append({at, hole.Frames.first - 1});
            at = hole.Frames.second + 1;
            if (at > last)
                break;
        }
        if (at <= last)
            left.append({at, last});
    }
    return left;
}

// Splits each missing run where its frames' counts differ: the pieces with their counts.
QList<CountedRun> CountedPieces(const QList<FrameRange> &missing, const QList<CountedRun> &counts)
{
    QList<CountedRun> pieces;
    for (const auto &[first, last] : missing) {
        qint64 at = first;
        for (const CountedRun &run : counts) {
            if (run.Frames.second < at || run.Frames.first > last)
                continue;
            if (run.Frames.first > at)
                pieces.append({{at, run.Frames.first - 1}, 0, {}, {}});
            const qint64 end = std::min(last, run.Frames.second);
            pieces.append({{std::max(at, run.Frames.first), end}, run.Count, run.Failers, run.TriedOn});
            at = end + 1;
            if (at > last)
                break;
        }
        if (at <= last)
            pieces.append({{at, last}, 0, {}, {}});
    }
    return pieces;
}

// The parts of the counted runs outside first..last.
QList<CountedRun> Outside(const QList<CountedRun> &counts, qint64 first, qint64 last)
{
    QList<CountedRun> outside;
    for (const CountedRun &run : counts) {
        if (run.Frames.first < first)
            outside.append({{run.Frames.first, std::min(run.Frames.second, first - 1)}, run.Count, run.Failers, run.TriedOn});
        if (run.Frames.second > last)
            outside.append({{std::max(run.Frames.first, last + 1), run.Frames.second}, run.Count, run.Failers, run.TriedOn});
    }
    return outside;
}

// While other nodes can render the frames, a node's give-up does not count against their
// limit when that node alone gave them up (a broken install on one machine), or when it
// keeps off the scene: frames are given up only once two nodes failed them. Bounded by the
// give-ups kept. With no other node, give-ups count as ever, so a frame that crashes every
// renderer is given up on a farm of one.
bool FreeRequeue(CountedRun &piece, const CompletionLedger::Due &scene)
{
    if (scene.FailedBy.isEmpty() || piece.Count >= kReported || piece.Failers.size() >= kMaxFailers)
        return false;
    piece.Failers << scene.FailedBy;
    return scene.OthersCanRender && (scene.FailerKeptOff || OneNodeAlone(piece.Failers));
}

void AppendRun(QList<FrameRange> &runs, const FrameRange &run)
{
    if (!runs.isEmpty() && runs.last().second + 1 == run.first)
        runs.last().second = run.second;
    else
        runs.append(run);
}

bool IsGivenUp(const CountedRun &run)
{
    return run.Count >= kReported;
}

// Given up by one node alone, and not yet tried on another.
bool AwaitsAnotherNode(const CountedRun &run)
{
    return IsGivenUp(run) && OneNodeAlone(run.Failers) && run.TriedOn.isEmpty();
}

// A node that fails frames already given up is named in the report too.
void NoteLateFailer(CountedRun &piece, const QString &node)
{
    if (!node.isEmpty() && !piece.Failers.contains(node) && piece.Failers.size() < kMaxFailers)
        piece.Failers << node;
}

// The given-up runs of counts (sorted), neighbours with the same nodes joined.
QList<GivenUpRun> GivenUpRuns(const QList<CountedRun> &counts)
{
    QList<GivenUpRun> runs;
    for (const CountedRun &run : counts) {
        if (!IsGivenUp(run))
            continue;
        QStringList nodes;
        for (const QString &name : run.Failers) {
            if (!nodes.contains(name))
                nodes << name;
        }
        if (!runs.isEmpty() && runs.last().Frames.second + 1 == run.Frames.first && runs.last().Nodes == nodes)
            runs.last().Frames.second = run.Frames.second;
        else
            runs.append({run.Frames, nodes});
    }
    return runs;
}

QList<FrameRange> FramesOf(const QList<GivenUpRun> &runs)
{
    QList<FrameRange> frames;
    for (const GivenUpRun &run : runs)
        AppendRun(frames, run.Frames);
    return frames;
}

} // namespace

QList<QueuedScene> QueuedScenes(const QList<QueueEntry> &entries)
{
    QList<QueuedScene> scenes;
    for (const QueueEntry &entry : entries) {
        if (entry.Scene.isEmpty() || !entry.Start() || !entry.End())
            continue;
        scenes << QueuedScene{entry.Scene, entry.Content, entry.Groups, *entry.Start(), *entry.End()};
    }
    return scenes;
}

QSet<qint64> ArrivedFrames(const QList<ListingEntry> &listing, const QString &tag)
{
    QSet<qint64> frames;
    for (const ListingEntry &entry : listing) {
        const QString name = TrimLow(entry.Name);
        if (entry.IsFolder || name.isEmpty() || entry.Size <= 0 || !name.contains(tag) || IsUploadingName(name))
            continue;
        if (const std::optional<qint64> frame = FrameOfImage(name, {}))
            frames.insert(*frame);
    }
    return frames;
}

QStringList StaleUploads(const QList<ListingEntry> &listing, const QString &tag, const std::optional<FrameRange> &batch)
{
    QStringList names;
    for (const ListingEntry &entry : listing) {
        if (entry.IsFolder || !IsUploadingName(entry.Name) || !entry.Name.contains(tag))
            continue;
        const std::optional<qint64> frame = FrameOfImage(entry.Name.chopped(qstrlen(kUploadingSuffix)), {});
        if (!batch || (frame && *frame >= batch->first && *frame <= batch->second))
            names << entry.Name;
    }
    return names;
}

QString SegmentTag(const QString &sceneFile)
{
    const QString ending = QStringLiteral("_seg.lws");
    if (!sceneFile.endsWith(ending))
        return {};
    const QString stem = sceneFile.chopped(ending.size() - 1); // "shot_a1_"
    const qsizetype start = stem.lastIndexOf(u'_', stem.size() - 2);
    return start < 0 ? QString() : stem.mid(start);
}

QList<EditRecord> RequeueRecords(const QString &scene, const QString &content, const QString &groups,
                                 const QList<FrameRange> &runs)
{
    QList<EditRecord> records = AddRecords(scene, content, groups, runs);
    if (!records.isEmpty())
        records << EditRecord::Top(scene);
    return records;
}

QString MissingReportName(const QString &sceneFile)
{
    return sceneFile.chopped(std::min<qsizetype>(4, sceneFile.size())) + QStringLiteral("_missing.txt");
}

QStringList MissingReportLines(const QList<GivenUpRun> &runs)
{
    QStringList lines;
    for (const auto &[frames, nodes] : runs) {
        const QString by = nodes.isEmpty() ? QString() : QStringLiteral(" given up by ") + nodes.join(QStringLiteral(", "));
        for (const QString &range : RangeTexts({frames}))
            lines << range + by;
    }
    return lines;
}

CompletionLedger::CompletionLedger(const QString &file) : File(file), Ini(file) {}

bool CompletionLedger::Save() const
{
    return Ini.Save(File);
}

QString CompletionLedger::SectionOf(Queue queue, const QString &scene)
{
    return PrefixOf(queue) + scene;
}

QString CompletionLedger::StateOf(const QString &section) const
{
    // A ledger written before the states were kept says finished by its time alone.
    const QString state = Ini.ReadString(section, "State", {});
    if (!state.isEmpty())
        return state;
    return ReadWhole(Ini, section, "FinishedAt", 0) == 0 ? QString::fromLatin1(kOpen) : QString::fromLatin1(kFinished);
}

void CompletionLedger::SetState(const QString &section, const char *state, qint64 finishedAt)
{
    Ini.WriteString(section, "State", QString::fromLatin1(state));
    Ini.WriteString(section, "FinishedAt", Num(finishedAt));
}

void CompletionLedger::MarkRequeued(const QString &section)
{
    // An open scene stays open: its records join the frames it still has to claim.
    if (StateOf(section) != QLatin1String(kOpen))
        SetState(section, kRequeued, 0);
}

void CompletionLedger::Learn(Queue queue, const QList<QueuedScene> &scenes)
{
    for (const QueuedScene &scene : scenes) {
        const QString section = SectionOf(queue, scene.Name);
        if (scene.Start > scene.End)
            continue; // first seen finished: its range is not known
        if (!Ini.SectionExists(section)) {
            Ini.WriteString(section, "First", Num(scene.Start));
            Ini.WriteString(section, "Last", Num(scene.End));
            Ini.WriteString(section, "Content", scene.Content);
            Ini.WriteString(section, "Groups", scene.Groups);
            SetState(section, kOpen, 0);
            continue;
        }
        Ini.WriteString(section, "First", Num(std::min(scene.Start, ReadWhole(Ini, section, "First", scene.Start))));
        Ini.WriteString(section, "Last", Num(std::max(scene.End, ReadWhole(Ini, section, "Last", scene.End))));
        // Frames to claim again (an add of this pass to a scene seen finished): checked now,
        // the new frames would be taken for missing and queued a second time.
        if (StateOf(section) != QLatin1String(kOpen))
            SetState(section, kOpen, 0);
    }
}

void CompletionLedger::Observe(Queue queue, const QList<QueuedScene> &scenes, qint64 now)
{
    Learn(queue, scenes);
    // A scene is open while any of its entries has frames left to claim; those frames no
    // node has claimed, and no node's batch is ever judged for them.
    QMap<QString, bool> seen;
    QMap<QString, QList<CountedRun>> unclaimed;
    for (const QueuedScene &scene : scenes) {
        const QString section = SectionOf(queue, scene.Name);
        seen[section] = seen.value(section, false) || scene.Start <= scene.End;
        if (scene.Start <= scene.End)
            unclaimed[section].append({{scene.Start, scene.End}, 0, {}, {}});
    }
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (!Ini.SectionExists(it.key()))
            continue; // first seen finished: not judged
        QList<CountedRun> runs = unclaimed.value(it.key());
        std::sort(runs.begin(), runs.end(), [](const CountedRun &a, const CountedRun &b) { return a.Frames < b.Frames; });
        Ini.WriteString(it.key(), "Unclaimed", CountsText(runs));
    }
    const QString mine = PrefixOf(queue);
    for (const QString &section : Ini.SectionNames()) {
        if (!section.startsWith(mine))
            continue;
        const QString state = StateOf(section);
        if (seen.contains(section)) {
            if (seen.value(section))
                SetState(section, kOpen, 0);
            else if (state != QLatin1String(kFinished))
                SetState(section, kFinished, now);
            continue;
        }
        // Gone with frames left to claim: a user removed it, blanked the queue or purged the
        // scene. It is never put back. A finished scene was compacted away; a requeued one
        // waits for the pass that applies its records.
        if (state == QLatin1String(kOpen))
            Ini.EraseSection(section);
    }
}

std::optional<CompletionLedger::Due> CompletionLedger::NextDue(qint64 now, const DueRule &rule) const
{
    for (const QString &section : Ini.SectionNames()) {
        if (StateOf(section) != QLatin1String(kFinished))
            continue;
        const qint64 finished = ReadWhole(Ini, section, "FinishedAt", 0);
        if (now - finished < rule.GraceSeconds)
            continue;
        const std::optional<LedgerPlace> place = PlaceOf(section);
        if (!place)
            continue;
        // The nodes' files must have been read since the scene was seen finished: the
        // batch a node claimed last may not have reached its file before.
        if (rule.Nodes && (rule.Nodes->ReadAt <= finished || rule.Nodes->Held.contains(place->Scene)))
            continue;
        return Due{place->In, place->Scene, std::nullopt, {}, false, false};
    }
    return std::nullopt;
}

QString CompletionLedger::GroupsOf(Queue queue, const QString &scene) const
{
    return GroupsOrDefault(Ini.ReadString(SectionOf(queue, scene), "Groups", {}));
}

bool CompletionLedger::Knows(Queue queue, const QString &scene) const
{
    return Ini.SectionExists(SectionOf(queue, scene));
}

QSet<QString> CompletionLedger::Scenes() const
{
    QSet<QString> scenes;
    for (const QString &section : Ini.SectionNames()) {
        if (const std::optional<LedgerPlace> place = PlaceOf(section))
            scenes.insert(place->Scene);
    }
    return scenes;
}

void CompletionLedger::Forget(const Due &scene)
{
    Forget(scene.In, scene.Scene);
}

void CompletionLedger::Forget(Queue queue, const QString &scene)
{
    Ini.EraseSection(SectionOf(queue, scene));
}

std::optional<AnotherTry> CompletionLedger::TakeAnotherTry(const OtherNode &other)
{
    for (const QString &section : Ini.SectionNames()) {
        const std::optional<LedgerPlace> place = PlaceOf(section);
        if (!place)
            continue;
        QList<CountedRun> counts = ReadCounts(Ini.ReadString(section, "Requeued", {}));
        const auto waiting = std::find_if(counts.begin(), counts.end(), AwaitsAnotherNode);
        if (waiting == counts.end())
            continue;
        const QString &scene = place->Scene;
        const QString groups = GroupsOrDefault(Ini.ReadString(section, "Groups", {}));
        const QString failer = waiting->Failers.first();
        const QString node = other(place->In, scene, groups, failer);
        if (node.isEmpty())
            continue;
        AnotherTry chance{place->In, scene, Ini.ReadString(section, "Content", {}), groups, {}, failer};
        // They stay given up (and listed) until their images arrive; the try is the only
        // one: were they not to arrive, two nodes had them.
        for (CountedRun &run : counts) {
            if (!AwaitsAnotherNode(run) || run.Failers.first() != failer)
                continue;
            run.TriedOn = node;
            AppendRun(chance.Frames, run.Frames);
        }
        Ini.WriteString(section, "Requeued", CountsText(counts));
        MarkRequeued(section);
        return chance;
    }
    return std::nullopt;
}

CompletionVerdict CompletionLedger::Judge(const Due &scene, const QSet<qint64> &arrived)
{
    const QString section = SectionOf(scene.In, scene.Scene);
    CompletionVerdict verdict;
    verdict.Content = Ini.ReadString(section, "Content", {});
    verdict.Groups = GroupsOrDefault(Ini.ReadString(section, "Groups", {}));
    qint64 first = ReadWhole(Ini, section, "First", 0);
    qint64 last = ReadWhole(Ini, section, "Last", -1);
    const QList<CountedRun> known = ReadCounts(Ini.ReadString(section, "Requeued", {}));
    // A batch is judged within the scene's range; the counts of the other frames stay.
    QList<CountedRun> kept;
    if (scene.Batch) {
        kept = Outside(known, scene.Batch->first, scene.Batch->second);
        first = std::max(first, scene.Batch->first);
        last = std::min(last, scene.Batch->second);
    }
    // Frames that arrived need no count any more: the ledger keeps the missing ones only.
    // A node's batch is judged only where the queue says its frames were claimed: a status
    // file may name any frames at all.
    QList<FrameRange> missing = MissingRuns(first, last, arrived);
    if (scene.Batch)
        missing = Without(missing, ReadCounts(Ini.ReadString(section, "Unclaimed", {})));
    QList<CountedRun> counts = CountedPieces(missing, known);
    for (CountedRun &piece : counts) {
        if (FreeRequeue(piece, scene)) {
            AppendRun(verdict.Requeue, piece.Frames);
            continue;
        }
        if (piece.Count < kRequeueLimit) {
            ++piece.Count;
            AppendRun(verdict.Requeue, piece.Frames);
            continue;
        }
        if (piece.Count == kRequeueLimit) {
            piece.Count = kReported;
            AppendRun(verdict.GivenUp, piece.Frames);
        } else {
            NoteLateFailer(piece, scene.FailedBy);
        }
    }
    counts += kept;
    std::sort(counts.begin(), counts.end(), [](const CountedRun &a, const CountedRun &b) { return a.Frames < b.Frames; });
    verdict.Report = GivenUpRuns(counts);
    verdict.AllGivenUp = FramesOf(verdict.Report);
    verdict.ReportChanged = !verdict.GivenUp.isEmpty() || verdict.Report != GivenUpRuns(known);
    if (!scene.Batch && verdict.Requeue.isEmpty()) {
        // Frames one node alone gave up wait for another node; with none, the scene is done.
        if (std::none_of(counts.begin(), counts.end(), AwaitsAnotherNode)) {
            Ini.EraseSection(section);
            return verdict;
        }
        SetState(section, kAwaitingAnotherNode, 0);
    }
    Ini.WriteString(section, "Requeued", CountsText(counts));
    // Open again once the requeued records are applied; until then it waits anew.
    if (!verdict.Requeue.isEmpty() && StateOf(section) == QLatin1String(kFinished))
        SetState(section, kRequeued, 0);
    return verdict;
}

} // namespace starvane

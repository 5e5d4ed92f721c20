/*
 * Keeps one tally for each scene under way and turns a finished one into a line of a CSV file.
 * SeeQueue opens a tally; SeeNodes and the two Count methods add to open tallies and ignore
 * unknown scenes, so a scene must be seen queued first. Finish closes the tally, folds its runs
 * into shares per node and appends the line. The tallies live in one hash, which the constructor
 * fills from a JSON ledger and Save writes back; no other method saves, so changes since the last
 * Save are lost on a restart.
 */
#include "watcher/engine/scene_history.h"

#include "core/text.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QUrl>
#include <deque>

namespace starvane {

namespace {

// A ledger above this size is left unread, and the history starts with no scenes under way.
constexpr qint64 kLongestLedgerBytes = 16 * 1024 * 1024;
constexpr qsizetype kLongestLineChars = 64 * 1024;
// The heading, HistoryLine and ReadHistoryLine lay out the same nine columns in the same order. A
// column added to one must be added to the others and counted here, and lines of the old width
// then read as no record.
constexpr int kFields = 9;

QString TimeText(const QDateTime &when)
{
    // An invalid time becomes an empty field, which TimeOf reads back as invalid. The ISO form
    // keeps whole seconds, so milliseconds are dropped.
    return when.isValid() ? when.toUTC().toString(Qt::ISODate) : QString();
}

QDateTime TimeOf(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODate);
}

QString Quoted(const QString &field)
{
    if (!field.contains(u',') && !field.contains(u'"') && !field.contains(u'\n') && !field.contains(u'\r'))
        return field;
    // Inner quotes are doubled before the outer pair goes on: a"b,c becomes "a""b,c".
    return u'"' + QString(field).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// The fields of one CSV line; none when its quotes do not close.
std::optional<QStringList> Fields(const QString &line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            // A doubled quote inside a quoted field is one literal quote. Taking it steps over the
            // second one, which would otherwise close the field.
            if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"')
                field += line[++i];
            else if (c == u'"')
                quoted = false;
            else
                field += c;
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields << std::exchange(field, QString());
        } else {
            field += c;
        }
    }
    if (quoted)
        return std::nullopt;
    // The last field has no comma after it, so it is added here. Even an empty line gives one
    // empty field.
    return fields << field;
}

// "node1:12:3.5|node2:8:4.0", each name percent-encoded.
QString NodesText(const QList<NodeShare> &nodes)
{
    // The encoding turns a colon or bar inside a name into %3A or %7C, so NodesOf can split on
    // both. The mean keeps one decimal: 3.46 is written as 3.5, so a record read back can differ
    // slightly from the one Finish returned.
    QStringList parts;
    for (const NodeShare &n : nodes)
        parts << QString::fromLatin1(QUrl::toPercentEncoding(n.Node)) + u':' + QString::number(n.Frames) + u':'
                     + QString::number(n.SecondsPerFrame, 'f', 1);
    return parts.join(u'|');
}

QList<NodeShare> NodesOf(const QString &text)
{
    QList<NodeShare> nodes;
    for (const QString &part : text.split(u'|', Qt::SkipEmptyParts)) {
        const QStringList bits = part.split(u':');
        // A part without exactly three pieces is dropped and the rest are kept. A count or mean
        // that is no number becomes 0.
        if (bits.size() == 3)
            nodes << NodeShare{QUrl::fromPercentEncoding(bits[0].toLatin1()), bits[1].toLongLong(), bits[2].toDouble()};
    }
    return nodes;
}

} // namespace

qint64 SceneRecord::Frames() const
{
    qint64 frames = 0;
    for (const NodeShare &n : Nodes)
        frames += n.Frames;
    return frames;
}

qint64 SceneRecord::WallSeconds() const
{
    // A clock set back between the two times would give a negative span, which is held at 0. A
    // missing time gives 0 as well.
    return Queued.isValid() && LastFrame.isValid() ? std::max<qint64>(0, Queued.secsTo(LastFrame)) : 0;
}

std::optional<double> SceneRecord::FramesPerHour() const
{
    if (!FirstFrame.isValid() || !LastFrame.isValid())
        return std::nullopt;
    const qint64 seconds = FirstFrame.secsTo(LastFrame);
    // Guards the division and also catches a last frame earlier than the first. 120 frames over
    // 1800 seconds give 240 an hour.
    if (seconds < 1)
        return std::nullopt;
    return double(Frames()) * 3600.0 / double(seconds);
}

QString HistoryHeading()
{
    return QStringLiteral("scene,queue,queued,first_frame,last_frame,frames,requeued,given_up,nodes");
}

QString HistoryLine(const SceneRecord &r)
{
    return QStringList{Quoted(ShownText(r.Scene)), QueueName(r.In),
                       TimeText(r.Queued), TimeText(r.FirstFrame), TimeText(r.LastFrame), QString::number(r.Frames()),
                       QString::number(r.Requeued), QString::number(r.GivenUp), Quoted(NodesText(r.Nodes))}
        .join(u',');
}

std::optional<SceneRecord> ReadHistoryLine(const QString &line)
{
    if (line.size() > kLongestLineChars || line == HistoryHeading())
        return std::nullopt;
    const std::optional<QStringList> fields = Fields(line);
    // The width is tested first, since at(1) must not run on a shorter list.
    const std::optional<Queue> queue = fields && fields->size() == kFields ? QueueNamed(fields->at(1)) : std::nullopt;
    if (!queue)
        return std::nullopt;
    const QStringList &f = *fields;
    // f[5], the frame count, is passed over: Frames() sums the node shares instead, so editing
    // that column changes nothing here.
    return SceneRecord{f[0], *queue, TimeOf(f[2]), TimeOf(f[3]), TimeOf(f[4]), f[6].toLongLong(), f[7].toLongLong(),
                       NodesOf(f[8])};
}

QList<SceneRecord> ReadHistory(const QString &file, const QDateTime &since, qsizetype keepLast)
{
    // A sliding window over the file: with keepLast 2 and records A, B, C, pushing C drops A.
    // Memory stays bound by keepLast, not by the length of the file.
    std::deque<SceneRecord> kept;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    // Line by line, each bounded: the file grows for as long as the farm renders.
    while (!in.atEnd()) {
        // The line end comes with the bytes read; left on, it would keep the heading from matching
        // and stick to the last field.
        const QString line = QString::fromUtf8(in.readLine(kLongestLineChars)).trimmed();
        const std::optional<SceneRecord> record = ReadHistoryLine(line);
        if (!record || (since.isValid() && record->LastFrame < since))
            continue;
        kept.push_back(*record);
        if (qsizetype(kept.size()) > keepLast)
            kept.pop_front();
    }
    return QList<SceneRecord>(kept.begin(), kept.end());
}

SceneHistory::SceneHistory(const QString &folder) : Folder(folder)
{
    Load();
}

void SceneHistory::SeeQueue(Queue queue, const QList<QueuedScene> &scenes, const QDateTime &now)
{
    for (const QueuedScene &scene : scenes) {
        // The first sighting wins: a scene seen again, even in the other queue, keeps its first
        // queue and time. When the hash is full, new scenes are passed over while known ones go on
        // being counted.
        if (Scenes.contains(scene.Name) || Scenes.size() >= kScenesKept)
            continue;
        Tally tally;
        tally.Record.Scene = scene.Name;
        tally.Record.In = queue;
        tally.Record.Queued = now;
        Scenes.insert(scene.Name, tally);
    }
}

void SceneHistory::SeeNodes(const QList<NodeView> &nodes, const QDateTime &now)
{
    for (const NodeView &node : nodes) {
        const NodeStatus &s = node.Status;
        // A run's totals are cumulative, so a later sighting replaces the entry under this key: 5
        // frames and then 8 leave 8, not 13. A new instance of the node gets its own key, so its
        // restarted count does not overwrite the earlier one.
        const QString run = s.Name + u'/' + s.Instance;
        for (const RenderedTotal &total : s.Rendered) {
            const auto scene = Scenes.find(total.Scene);
            if (scene == Scenes.end() || total.Frames <= 0)
                continue;
            // Bounded: a flood of runs cannot grow a scene without end.
            if (scene->Runs.size() < kScenesKept || scene->Runs.contains(run))
                scene->Runs.insert(run, {total.Frames, total.Seconds});
            if (!scene->Record.FirstFrame.isValid())
                scene->Record.FirstFrame = now;
        }
        const auto scene = Scenes.find(s.Scene);
        // Catches a first frame before any total reports it: in a batch starting at 10, a node
        // rendering 11 is past a frame, one rendering 10 is not.
        if (scene != Scenes.end() && !scene->Record.FirstFrame.isValid() && s.Batch && s.RenderingFrame && *s.RenderingFrame > s.Batch->First)
            scene->Record.FirstFrame = now;
    }
}

void SceneHistory::CountRequeued(const QString &scene, qint64 frames)
{
    // The lookup must not create an entry: a count for an unknown scene is dropped.
    if (const auto it = Scenes.find(scene); it != Scenes.end())
        it->Record.Requeued += frames;
}

void SceneHistory::CountGivenUp(const QString &scene, qint64 frames)
{
    if (const auto it = Scenes.find(scene); it != Scenes.end())
        it->Record.GivenUp += frames;
}

std::optional<SceneRecord> SceneHistory::Finish(const QString &scene, const QDateTime &now)
{
    const auto it = Scenes.find(scene);
    if (it == Scenes.end())
        return std::nullopt;
    SceneRecord record = it->Record;
    record.LastFrame = now;
    // The runs of one node add up (a node started again counts from nothing).
    QMap<QString, std::pair<qint64, qint64>> byNode;
    for (auto run = it->Runs.cbegin(); run != it->Runs.cend(); ++run) {
        // Cuts the instance off the key at the last slash, so a name with slashes survives:
        // "a/b/7" gives "a/b". Runs of 10 frames in 30 seconds and 5 in 30 become 15 in 60, a mean
        // of 4.0 weighted by frames.
        auto &[frames, seconds] = byNode[run.key().section(u'/', 0, -2)];
        frames += run->first;
        seconds += run->second;
    }
    for (auto node = byNode.cbegin(); node != byNode.cend(); ++node) {
        const auto &[frames, seconds] = *node;
        // A run loaded from the ledger can hold 0 frames, hence the guard on the division.
        record.Nodes << NodeShare{node.key(), frames, frames > 0 ? double(seconds) / double(frames) : 0.0};
    }
    std::sort(record.Nodes.begin(), record.Nodes.end(), [](const NodeShare &a, const NodeShare &b) { return a.Node < b.Node; });
    // The tally goes before the file is written, so a failed write does not keep the scene open:
    // the record is still returned and Problem() tells of the failure.
    Scenes.erase(it);
    const QString file = JoinLocal(Folder, QString::fromLatin1(kHistoryFileName));
    // Asked before anything is appended, because the first append makes the file. If the heading
    // fails, the record's line is not tried.
    const bool fresh = !QFile::exists(file);
    WriteProblem.clear();
    if ((fresh && !AppendLine(file, HistoryHeading())) || !AppendLine(file, HistoryLine(record)))
        WriteProblem = QStringLiteral("Could not write ") + file;
    return record;
}

bool SceneHistory::Save() const
{
    QJsonArray scenes;
    for (const Tally &tally : Scenes) {
        QJsonObject runs;
        for (auto it = tally.Runs.cbegin(); it != tally.Runs.cend(); ++it)
            runs.insert(it.key(), QJsonArray{it->first, it->second});
        // LastFrame and Nodes are not saved: Finish sets both, so an open tally has neither.
        const SceneRecord &r = tally.Record;
        scenes.append(QJsonObject{{"scene", r.Scene}, {"onsite", r.In == Queue::Onsite}, {"queued", TimeText(r.Queued)},
                                  {"first", TimeText(r.FirstFrame)}, {"requeued", r.Requeued}, {"givenUp", r.GivenUp},
                                  {"runs", runs}});
    }
    return SaveBytes(JoinLocal(Folder, QString::fromLatin1(kHistoryLedgerName)),
                     QJsonDocument(QJsonObject{{"scenes", scenes}}).toJson(QJsonDocument::Compact));
}

void SceneHistory::Load()
{
    QFile file(JoinLocal(Folder, QString::fromLatin1(kHistoryLedgerName)));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLongestLedgerBytes)
        return;
    // Text that is no valid JSON gives an empty object, and the loop below then finds no scenes.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    for (const QJsonValue &value : root["scenes"].toArray()) {
        const QJsonObject s = value.toObject();
        if (s["scene"].toString().isEmpty() || Scenes.size() >= kScenesKept)
            continue;
        Tally tally;
        const Queue queue = s["onsite"].toBool() ? Queue::Onsite : Queue::Offsite;
        // The values follow the order of SceneRecord's fields; the two empty ones are LastFrame
        // and Nodes.
        tally.Record = {s["scene"].toString(), queue, TimeOf(s["queued"].toString()), TimeOf(s["first"].toString()),
                        {}, s["requeued"].toInteger(), s["givenUp"].toInteger(), {}};
        const QJsonObject runs = s["runs"].toObject();
        // A run whose array is too short reads as 0 for the value it lacks.
        for (auto it = runs.begin(); it != runs.end() && tally.Runs.size() < kScenesKept; ++it)
            tally.Runs.insert(it.key(), {it->toArray().at(0).toInteger(), it->toArray().at(1).toInteger()});
        Scenes.insert(tally.Record.Scene, tally);
    }
}

} // namespace starvane

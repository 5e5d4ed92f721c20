/*
 * Turns the entries of a queue file into rows with a time estimate that is refined from pass to
 * pass. ProcessQueue compares each entry with the snapshot its caller keeps between passes and
 * writes the averages back to the same file; held entries become rows without that step.
 * FirstFrames::Mark and MarkInHand fill in fields of rows already gathered, so they come after.
 * The text functions then turn rows into cells.
 */
#include "watcher/engine/queue_estimate.h"

#include "watcher/engine/node_roster.h"

#include "core/ini_file.h"
#include "core/queue_file.h"
#include "core/naming.h"
#include "core/text.h"

#include <QHash>
#include <QSet>

namespace starvane {

namespace {

constexpr int kFramesBeforeRefining = 4;
constexpr qint64 kSecondsPerHour = 3600;
constexpr qint64 kSecondsPerMinute = 60;

QString TwoDigits(qint64 value)
{
    const QString text = QString::number(value);
    return text.size() == 1 ? u'0' + text : text;
}

// An average the file or a refinement gives: none unless above 0.
std::optional<int> Known(int average)
{
    return average > 0 ? std::optional<int>(average) : std::nullopt;
}

int Frame(const QString &text)
{
    int value = 0;
    ParseInt(text, value);
    return value;
}

// The scenes of a queue file, each with its section; an entry whose names cannot be
// records (too long, a control character) is passed over and said in passedOver.
std::vector<std::pair<QString, SnapshotRecord>> ReadScenes(const QueueFile &queue, QStringList &passedOver)
{
    std::vector<std::pair<QString, SnapshotRecord>> scenes;
    for (const QueueEntry &entry : queue.Entries()) {
        const QString sceneProblem = RecordNameProblem(entry.Scene);
        const QString contentProblem = RecordNameProblem(entry.Content);
        if (!sceneProblem.isEmpty() || !contentProblem.isEmpty()) {
            const bool scene = !sceneProblem.isEmpty();
            passedOver << QStringLiteral("Passed over queue entry [") + entry.Section + QStringLiteral("]: its ")
                              + (scene ? QStringLiteral("scene name \"") + ShownName(entry.Scene) : QStringLiteral("content \"") + ShownName(entry.Content))
                              + QStringLiteral("\" ") + (scene ? sceneProblem : contentProblem);
            continue;
        }
        scenes.push_back({entry.Section, {entry.Scene, entry.Content, entry.StartFrame, entry.EndFrame, entry.Groups, entry.Average().value_or(0), 0}});
    }
    return scenes;
}

// One scene across passes: its name, its content and its last frame.
QString SceneKey(const SnapshotRecord &record)
{
    // The start frame is left out because it advances as frames are claimed. A changed last frame
    // makes a new key, so measuring starts over.
    return record.SceneName + u'\n' + record.SceneContentDir + u'\n' + record.EndFrame;
}

// The average after this pass: measured once more than four frames were claimed since the
// stamp, as the mean of the measured rate and the previous average, and never below 1.
// Scenes are found by key, never by a search: a queue of 20,000 entries stays linear.
int Refine(SnapshotRecord &current, Snapshot &snapshot, QHash<QString, size_t> &index, qint64 secondsCounter)
{
    const auto found = index.constFind(SceneKey(current));
    // A scene not met before keeps the average its file gave. It is indexed before the push, while
    // the size is still the position it will take.
    if (found == index.cend()) {
        index.insert(SceneKey(current), snapshot.size());
        snapshot.push_back(current);
        return current.AverageFrame;
    }
    const auto seen = snapshot.begin() + qsizetype(*found);
    const int done = Frame(current.StartFrame) - Frame(seen->StartFrame);
    // Stamp 0 means no progress was seen yet. The first move only starts the clock, since when the
    // earlier frames began is unknown.
    if (done > 0 && seen->Stamp == 0) {
        *seen = current;
        seen->Stamp = secondsCounter;
    } else if (done > kFramesBeforeRefining && seen->Stamp != 0) {
        const qint64 elapsed = secondsCounter - seen->Stamp;
        // Stamped at 100 s on frame 10, a scene on frame 16 at 160 s took 60 / 6 = 10 s per frame;
        // a previous average of 20 becomes 15. The floor of 1 matters because Known takes 0 as no
        // average.
        current.AverageFrame = static_cast<int>(std::max<qint64>(1, (elapsed / done + current.AverageFrame) / 2));
        *seen = current;
        seen->Stamp = secondsCounter;
    }
    return current.AverageFrame;
}

} // namespace

std::optional<qint64> QueueRow::SecondsLeft() const
{
    if (Held || !SecondsPerFrame)
        return std::nullopt;
    return (LastFrame - NextFrame) * *SecondsPerFrame;
}

QString FramesText(const QueueRow &row)
{
    return QString::number(row.NextFrame) + QStringLiteral(" of ") + QString::number(row.LastFrame);
}

void FirstFrames::Mark(QList<QueueRow> &rows)
{
    QHash<QString, qint64> seen;
    for (QueueRow &row : rows) {
        const QString key = QStringList{QueueName(row.In), row.Scene, QString::number(row.LastFrame)}.join(u'|');
        // The lowest next frame met stays the first: a row seen at 1 and now at 40 keeps 1.
        row.FirstFrame = std::min(Seen.value(key, row.NextFrame), row.NextFrame);
        seen.insert(key, row.FirstFrame);
    }
    // Holds the keys of these rows alone, so a scene missing from one call is forgotten; rows of
    // all queues belong in the same call.
    Seen = seen;
}

void MarkInHand(QList<QueueRow> &rows, const QList<NodeView> &nodes)
{
    for (QueueRow &row : rows) {
        // Reset before the held check, so marking rows again does not add up and a held row ends
        // at 0.
        row.InHand = 0;
        row.NodesOn = 0;
        if (row.Held)
            continue;
        for (const NodeView &node : nodes) {
            const NodeStatus &s = node.Status;
            if (node.Life != Liveness::Live)
                continue;
            // The batch held next counts where it is of, the next scene's row too.
            if (s.Next && s.SceneOfNext() == row.Scene)
                row.InHand += s.Next->Last - s.Next->First + 1;
            if (s.Scene != row.Scene || !s.Batch)
                continue;
            // The frame rendering now is not done yet; a node's numbers are bounded by its
            // batch.
            const qint64 from = std::clamp(s.RenderingFrame.value_or(s.Batch->First), s.Batch->First, s.Batch->Last);
            // Batch 11 to 20 with frame 14 rendering gives 20 - 14 + 1 = 7; with no rendering
            // frame the whole batch counts.
            row.InHand += s.Batch->Last - from + 1;
            ++row.NodesOn;
        }
    }
}

QString EstimateText(const QueueRow &row)
{
    if (row.Held)
        return QStringLiteral("Held");
    const std::optional<qint64> left = row.SecondsLeft();
    if (!left)
        return QStringLiteral("Unknown");
    // 3725 s shows as 01:02: 3725 / 3600 is 1, and the remaining 125 / 60 is 2. Leftover seconds
    // are dropped.
    return TwoDigits(*left / kSecondsPerHour) + u':' + TwoDigits(*left % kSecondsPerHour / kSecondsPerMinute)
           + QStringLiteral(" / ") + QString::number(*row.SecondsPerFrame) + QStringLiteral(" second per frame");
}

QStringList QueueCells(const QueueRow &row)
{
    return {row.Scene, row.Content, FramesText(row), EstimateText(row), row.Groups};
}

QList<QStringList> QueueGrid(const QList<QueueRow> &rows)
{
    QList<QStringList> lines;
    for (const Queue queue : kQueues) {
        // The heading is a line of one cell, present even when the queue has no rows.
        lines << QStringList{QueueHeading(queue)};
        for (const QueueRow &row : rows) {
            if (row.In == queue)
                lines << QueueCells(row);
        }
    }
    return lines;
}

bool ProcessQueue(Queue queue, const QString &queueFile, Snapshot &snapshot, qint64 secondsCounter, QList<QueueRow> &rows,
                  QStringList &passedOver)
{
    QueueFile file(queueFile);
    std::vector<std::pair<QString, SnapshotRecord>> current = ReadScenes(file, passedOver);
    // Also the case when every entry was passed over. The file is not rewritten then.
    if (current.empty()) {
        snapshot.clear();
        return true;
    }
    // Rebuilt on each pass because the erase below shifts positions; inside the loop Refine only
    // appends, so they hold.
    QHash<QString, size_t> index;
    for (size_t i = 0; i < snapshot.size(); ++i)
        index.insert(SceneKey(snapshot[i]), i);
    QSet<QString> keys;
    for (auto &[section, scene] : current) {
        const int average = Refine(scene, snapshot, index, secondsCounter);
        rows << QueueRow{queue, scene.SceneName, scene.SceneContentDir, scene.Groups, Frame(scene.StartFrame), Frame(scene.EndFrame),
                         Known(average), false};
        file.SetAverageFrame(section, average);
        keys.insert(SceneKey(scene));
    }
    // Drops scenes no longer in this queue, so each queue needs a snapshot of its own.
    std::erase_if(snapshot, [&](const SnapshotRecord &r) { return !keys.contains(SceneKey(r)); });
    return file.Save(queueFile);
}

QList<QueueRow> HeldRows(Queue queue, const QList<QueueEntry> &held)
{
    QList<QueueRow> rows;
    for (const QueueEntry &entry : held) {
        rows << QueueRow{queue, entry.Scene, entry.Content, entry.Groups, entry.Start().value_or(0), entry.End().value_or(0),
                         Known(entry.Average().value_or(0)), true};
    }
    return rows;
}

} // namespace starvane

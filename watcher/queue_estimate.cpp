/*
 * Estimates how long each queued scene still needs from how fast its StartFrame moves between
 * passes. ProcessQueue reads the queue, lets Refine compare each scene with the caller's snapshot,
 * adds one grid row per scene and writes the averages back to the file. The same snapshot must be
 * handed in at the next pass, since a rate comes from the difference between the two.
 */
#include "watcher/queue_estimate.h"

#include "core/ini_file.h"
#include "core/queue_file.h"
#include "core/naming.h"
#include "core/text.h"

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

int Frame(const QString &text)
{
    int value = 0;
    ParseInt(text, value);
    return value;
}

std::vector<SnapshotRecord> ReadScenes(const QueueFile &queue)
{
    std::vector<SnapshotRecord> scenes;
    for (const QueueEntry &entry : queue.Entries())
        scenes.push_back({entry.Scene, entry.Content, entry.StartFrame, entry.EndFrame, entry.Groups, entry.Average().value_or(0), 0});
    return scenes;
}

// The average after this pass: measured once more than four frames were claimed since the
// stamp, as the mean of the measured rate and the previous average, and never below 1.
int Refine(SnapshotRecord &current, Snapshot &snapshot, qint64 secondsCounter)
{
    const auto seen = std::find_if(snapshot.begin(), snapshot.end(),
                                   [&](const SnapshotRecord &r) { return r.SameScene(current); });
    if (seen == snapshot.end()) {
        snapshot.push_back(current);
        return current.AverageFrame;
    }
    const int done = Frame(current.StartFrame) - Frame(seen->StartFrame);
    // A scene first seen has Stamp 0 and is timed only from the pass that finds frames claimed, so
    // waiting in the queue does not count.
    if (done > 0 && seen->Stamp == 0) {
        *seen = current;
        // Set after the copy, which brings current's Stamp of 0.
        seen->Stamp = secondsCounter;
    } else if (done > kFramesBeforeRefining && seen->Stamp != 0) {
        const qint64 elapsed = secondsCounter - seen->Stamp;
        // Ten frames in 300 s with a previous average of 20 give (30 + 20) / 2 = 25. Stored in
        // current first, so the copy below keeps it.
        current.AverageFrame = static_cast<int>(std::max<qint64>(1, (elapsed / done + current.AverageFrame) / 2));
        *seen = current;
        seen->Stamp = secondsCounter;
    }
    return current.AverageFrame;
}

} // namespace

QString EstimateText(const QString &startFrame, const QString &endFrame, int average)
{
    if (average <= 0)
        return QStringLiteral("Unknown");
    // Widened to 64 bits before multiplying. Frames 20 to 120 at 45 s make 4500 s, shown as "01:15
    // / 45 second per frame".
    const qint64 remaining = (qint64(Frame(endFrame)) - Frame(startFrame)) * average;
    return TwoDigits(remaining / kSecondsPerHour) + u':' + TwoDigits(remaining % kSecondsPerHour / kSecondsPerMinute)
           + QStringLiteral(" / ") + QString::number(average) + QStringLiteral(" second per frame");
}

bool ProcessQueue(const QString &queueFile, Snapshot &snapshot, qint64 secondsCounter, QList<GridRow> &rows)
{
    QueueFile queue(queueFile);
    std::vector<SnapshotRecord> current = ReadScenes(queue);
    if (current.empty()) {
        snapshot.clear();
        return true;
    }
    for (size_t i = 0; i < current.size(); ++i) {
        SnapshotRecord &scene = current[i];
        const int average = Refine(scene, snapshot, secondsCounter);
        rows << GridRow{scene.SceneName, scene.SceneContentDir, scene.StartFrame + QStringLiteral(" of ") + scene.EndFrame,
                        EstimateText(scene.StartFrame, scene.EndFrame, average), scene.Groups,
                        scene.StartFrame.toLongLong(), scene.EndFrame.toLongLong()};
        queue.SetAverageFrame(QString::number(i + 1), average);
    }
    // Scenes gone from the queue are forgotten, so one queued again later is timed afresh.
    std::erase_if(snapshot, [&](const SnapshotRecord &r) {
        return std::none_of(current.begin(), current.end(), [&](const SnapshotRecord &c) { return c.SameScene(r); });
    });
    return queue.Save(queueFile);
}

} // namespace starvane

#pragma once
// The display step of the watcher's update pass: the rows of the queues and, for every
// scene, the remaining render time; and the one text of the grid that the window, the
// console and "--queue" show. The seconds per frame come from the queue file's
// AverageFrame and are refined from how far the nodes moved StartFrame between passes,
// timed by the watcher's own seconds counter; the refined value is written back.

#include "core/queue_file.h"
#include "core/queue_kind.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace starvane {

struct NodeView;

// One scene as the previous passes measured it.
struct SnapshotRecord {
    QString SceneName;
    QString SceneContentDir;
    QString StartFrame;
    QString EndFrame;
    QString Groups;
    int AverageFrame = 0;
    // SecondsCounter when StartFrame was last measured; 0: not measured yet.
    qint64 Stamp = 0;
};
using Snapshot = std::vector<SnapshotRecord>;

// A scene of a queue as a pass found it. Each face makes its own text of it.
struct QueueRow {
    Queue In = Queue::Onsite;
    QString Scene;
    QString Content;
    QString Groups;
    // The next frame to claim and the last.
    qint64 NextFrame = 0;
    qint64 LastFrame = 0;
    // The refined average; none while it is not known.
    std::optional<int> SecondsPerFrame;
    // A scene a farm manager held: out of the queue until released.
    bool Held = false;
    // The first frame the watcher saw queued for this entry: its progress counts from it.
    qint64 FirstFrame = 0;
    // Frames of it in live nodes' batches not yet rendered, and those nodes (a managing
    // watcher's).
    qint64 InHand = 0;
    int NodesOn = 0;

    qint64 FramesAll() const { return std::max<qint64>(0, LastFrame - FirstFrame + 1); }
    // Handed out and no longer in a node's hands.
    qint64 FramesDone() const { return std::clamp<qint64>(NextFrame - FirstFrame - InHand, 0, FramesAll()); }

    // The render time of the frames still to claim, in 64 bits: a long scene at a slow rate
    // overflows 32. None without an average, and for a held scene. Below 0 past its end.
    std::optional<qint64> SecondsLeft() const;
    bool operator==(const QueueRow &) const = default;
};

// The first frame seen queued for each entry, across passes: an entry that left the queue
// is forgotten, and one that comes back (requeued) counts from where it came back.
class FirstFrames {
public:
    void Mark(QList<QueueRow> &rows);

private:
    QHash<QString, qint64> Seen;
};

// The frames of each row's scene in the batches of live nodes, not yet rendered.
void MarkInHand(QList<QueueRow> &rows, const QList<NodeView> &nodes);

// "next of last".
QString FramesText(const QueueRow &row);
// "hh:mm / avg second per frame" for the frames still to claim; "Unknown" without an
// average; "Held" for a held scene.
QString EstimateText(const QueueRow &row);
// The cells of a scene in the grid: scene, content, frames, time left, groups.
QStringList QueueCells(const QueueRow &row);
// The grid as lines of cells: each queue's heading alone, then its rows, a queue without
// rows keeping its heading.
QList<QStringList> QueueGrid(const QList<QueueRow> &rows);

// Reads the scenes of one local queue file of queue, refines their averages against the
// snapshot (which it updates and prunes), writes the averages back into the file and appends
// one row per scene. An entry whose names cannot be records is passed over, with an error
// line in passedOver. Returns false when the file could not be written.
bool ProcessQueue(Queue queue, const QString &queueFile, Snapshot &snapshot, qint64 secondsCounter, QList<QueueRow> &rows,
                  QStringList &passedOver);
// The rows of a queue's held entries: their frames as queued.
QList<QueueRow> HeldRows(Queue queue, const QList<QueueEntry> &held);

} // namespace starvane

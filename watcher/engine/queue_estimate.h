#pragma once
// The display step of the watcher's update pass: the rows of the queue grid and, for every
// scene, the remaining render time. The seconds per frame come from the queue file's
// AverageFrame and are refined from how far the nodes moved StartFrame between passes,
// timed by the watcher's own seconds counter; the refined value is written back.

#include "core/queue_file.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace starvane {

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

// A row of the queue grid: a scene, or a heading ("Onsite:", "Offsite:") alone in the
// first cell.
struct GridRow {
    QString Scene;
    QString Content;
    QString Frames;
    QString Remaining;
    QString Groups;
    // The next frame to claim and the last, as numbers (0 in a heading).
    qint64 NextFrame = 0;
    qint64 LastFrame = 0;
    // A scene a farm manager held: out of the queue until released.
    bool Held = false;
    QStringList Cells() const { return {Scene, Content, Frames, Remaining, Groups}; }
    bool IsHeading() const { return Content.isEmpty() && Frames.isEmpty() && Remaining.isEmpty() && Groups.isEmpty(); }
    bool operator==(const GridRow &) const = default;
};

// "hh:mm / avg second per frame" for the frames still to claim; "Unknown" without an
// average. Computed in 64 bits: a long scene at a slow rate overflows 32.
QString EstimateText(const QString &startFrame, const QString &endFrame, int average);

// Reads the scenes of one local queue file, refines their averages against the snapshot
// (which it updates and prunes), writes the averages back into the file and appends one
// grid row per scene. An entry whose names cannot be records is passed over, with an error
// line in passedOver. Returns false when the file could not be written.
bool ProcessQueue(const QString &queueFile, Snapshot &snapshot, qint64 secondsCounter, QList<GridRow> &rows, QStringList &passedOver);
// The rows of held entries: their frames as queued, "Held" for the time left.
QList<GridRow> HeldRows(const QList<QueueEntry> &held);

} // namespace starvane

#pragma once
// The managing watcher's history of scenes: per scene, when it was queued, when its first
// frame was done and its last arrived, the frames requeued and given up, and the nodes that
// rendered it with their frame counts and mean frame times. Times are the watcher's, as it
// saw them at its passes: queued when a pass first saw the entry, the first frame done when a
// pass first saw a node past a frame of it (or a frame of it rendered), the last frame when
// the completion check found every frame on the server. A node's frames and times are the
// totals its status file gives for each run of it (its latest scenes), so a batch between two
// passes is counted all the same.
//
// Scenes under way are kept in "scene_history.ini" beside the watcher (so a restart loses
// nothing); a finished scene becomes a line of "scene_history.csv" there, appended once.
// Both are read and written here alone.

#include "watcher/engine/completion_check.h"
#include "watcher/engine/node_roster.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace starvane {

inline constexpr char kHistoryLedgerName[] = "scene_history.ini";
inline constexpr char kHistoryFileName[] = "scene_history.csv";

struct NodeShare {
    QString Node;
    qint64 Frames = 0;
    // The seconds its batches took, over its frames.
    double SecondsPerFrame = 0;
    bool operator==(const NodeShare &) const = default;
};

struct SceneRecord {
    QString Scene;
    Queue In = Queue::Offsite;
    QDateTime Queued;
    QDateTime FirstFrame;
    QDateTime LastFrame;
    qint64 Requeued = 0;
    qint64 GivenUp = 0;
    QList<NodeShare> Nodes;

    qint64 Frames() const;
    // From queued to the last frame.
    qint64 WallSeconds() const;
    // Frames over the time from the first frame to the last; none under a second.
    std::optional<double> FramesPerHour() const;
    bool operator==(const SceneRecord &) const = default;
};

// The heading of the CSV file, and a record as one of its lines (RFC 4180 quoting).
QString HistoryHeading();
QString HistoryLine(const SceneRecord &record);
// A line read back; none for the heading or a line that is no record.
std::optional<SceneRecord> ReadHistoryLine(const QString &line);
// The records of the file finished at or after since (all when invalid), the last keepLast
// of them at most, oldest first. A file that is not there holds none.
QList<SceneRecord> ReadHistory(const QString &file, const QDateTime &since, qsizetype keepLast);

class SceneHistory {
public:
    // Scenes and nodes kept at most: a bound on what a damaged ledger or a flood of scenes
    // can make the watcher hold.
    static constexpr qsizetype kScenesKept = 10000;

    explicit SceneHistory(const QString &folder);

    // The entries of a queue as a pass saw them: a scene not known yet is queued now.
    void SeeQueue(Queue queue, const QList<QueuedScene> &scenes, const QDateTime &now);
    // The nodes as a pass saw them: their runs' totals of the scenes known.
    void SeeNodes(const QList<NodeView> &nodes, const QDateTime &now);
    void CountRequeued(const QString &scene, qint64 frames);
    void CountGivenUp(const QString &scene, qint64 frames);
    // Every frame of the scene is on the server: its line is appended to the history file
    // and the scene forgotten. None for a scene never seen queued.
    std::optional<SceneRecord> Finish(const QString &scene, const QDateTime &now);
    // False when the ledger could not be written.
    bool Save() const;
    // Why the history file could not be appended to, at the last Finish ("" when it could).
    const QString &Problem() const { return WriteProblem; }

private:
    struct Tally {
        SceneRecord Record;
        // Per run of a node ("name/instance"): the frames and seconds it gave last.
        QHash<QString, std::pair<qint64, qint64>> Runs;
    };
    void Load();

    QString Folder;
    QHash<QString, Tally> Scenes;
    QString WriteProblem;
};

} // namespace starvane

#pragma once
// The nodes the managing watcher knows from their status files, and whether each lives. A
// node is judged by observation alone: its counter unchanged for three of its own check
// intervals, by the watcher's clock, makes it offline. The clocks of the nodes never count.
// Each run of a node (its instance) is a node of its own: two machines given one name are
// two nodes, and are shown with their name shared.

#include "core/node_status.h"
#include "core/queue_file.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace starvane {

enum class Liveness { Live, Offline, Stopped };

// A node as the grid and the headless lines show it.
struct NodeView {
    NodeStatus Status;
    Liveness Life = Liveness::Live;
    // Since the watcher last saw its counter change.
    qint64 SilentMs = 0;
    // Live, and another live run of its name writes beside it.
    bool NameShared = false;
    bool operator==(const NodeView &) const = default;
};

class NodeRoster {
public:
    // A node is offline after this many of its intervals without a write.
    static constexpr int kSilentIntervals = 3;
    // An interval a status file gives that is below this counts as this (seconds).
    static constexpr int kIntervalFloor = 1;

    // The status files read at a poll, at nowMs by the watcher's clock. A node whose file is
    // gone is forgotten.
    void Observe(const QList<NodeStatus> &statuses, qint64 nowMs);
    // The nodes by name and instance, as of nowMs.
    QList<NodeView> Nodes(qint64 nowMs) const;

private:
    struct Seen {
        NodeStatus Status;
        qint64 FirstSeenMs = 0;
        qint64 ChangedAtMs = 0;
        // Its counter moved while watched: a file left by a run that is gone never does.
        bool Wrote = false;
    };
    // Two runs of one name both wrote after the other was first seen: they run side by
    // side. A run that died and the run started after it never do.
    static bool Overlap(const Seen &a, const Seen &b);
    NodeView ViewOf(const Seen &seen, qint64 nowMs) const;

    QMap<std::pair<QString, QString>, Seen> ByRun;
};

// A live node that takes queue and one of groups, and does not keep off scene.
bool MayRender(const NodeView &node, const QString &scene, const QString &groups, Queue queue);
// The nodes among nodes that may render entry: the share of a claim is the frames left
// divided by them.
int Sharers(const QList<NodeView> &nodes, const QueueEntry &entry, Queue queue);

// The names that live nodes share, each once.
QStringList SharedNames(const QList<NodeView> &nodes);

// The state a node is shown in: "offline" for one judged so, else its own; with "(name
// shared)" after it while another live node has its name.
QString ShownState(const NodeView &node);
// A node's cells in the node grid: name, state, scene, frames, last seen, the scenes it
// keeps off.
inline constexpr int kKeptOffCell = 5;
QStringList NodeCells(const NodeView &node);
// A node's line in the headless output and of the nodes verb: its cells joined with " | ".
QString NodeLine(const NodeView &node);

// The nodes' lines as the managing watcher saw them at its last pass, published beside the
// queue files for the nodes verb.
inline constexpr char kNodesViewName[] = "0_oru_nodes.txt";
// "4 s ago", "6 min ago", "2 h ago".
QString AgoText(qint64 ms);

} // namespace starvane

#pragma once
// A node's status file on the server, "<repository>/0_oru_nodes/<name>.<instance>.ini": what
// the node is doing, written by that node alone (replaced whole, never appended to) and read
// by the managing watcher. Its counter goes up at every write, so a reader can tell a live
// node from a dead one by its own clock: clocks on different machines need not agree. The
// instance is made anew at each start of the node, so machines cloned with one name, and a
// machine and its own earlier run, each have a file of their own.

#include "core/queue_kind.h"

#include <QList>
#include <QStringList>
#include <QString>
#include <optional>

namespace starvane {

inline constexpr char kNodesFolder[] = "0_oru_nodes";

enum class NodeState { Idle, Fetching, Rendering, Uploading, Stopping, Stopped, Error };

// The state's name in the file and on screen: "idle", "fetching" and so on.
QString NodeStateName(NodeState state);
// Every state, in the order above.
QList<NodeState> NodeStates();

// The frames a node claimed: first to last.
struct FrameSpan {
    qint64 First = 0;
    qint64 Last = 0;
    bool operator==(const FrameSpan &) const = default;
};

// Frames a node gave up on (its renderer crashed on one twice, their images did not come
// out, its disk was full), for the managing watcher to requeue without waiting for the
// scene's end. Id tells one give-up from another: a reader takes each once.
struct GivenUpFrames {
    qint64 Id = 0;
    QString Scene;
    FrameSpan Frames;
    QString Reason;
    bool operator==(const GivenUpFrames &) const = default;
};

// What a run of a node rendered of a scene so far: frames, and the seconds its batches took.
struct RenderedTotal {
    QString Scene;
    qint64 Frames = 0;
    qint64 Seconds = 0;
    bool operator==(const RenderedTotal &) const = default;
};

struct NodeStatus {
    QString Name;
    QString Version;
    QString Groups;
    // The queues the node takes: either, both or neither.
    bool Onsite = false;
    bool Offsite = false;
    bool Takes(Queue queue) const { return queue == Queue::Onsite ? Onsite : Offsite; }
    NodeState State = NodeState::Idle;
    // The error's text, in the Error state.
    QString Error;
    // The scene the node works on and the batch it holds, if any.
    QString Scene;
    std::optional<FrameSpan> Batch;
    std::optional<qint64> RenderingFrame;
    // Free bytes in the working folder; none when unknown.
    std::optional<qint64> FreeBytes;
    int CheckInterval = 0;
    qint64 Counter = 0;
    // The latest give-ups, oldest first; at most kMaxGivenUp.
    QList<GivenUpFrames> GivenUp;
    static constexpr int kMaxGivenUp = 20;
    // This run of the node (kInstanceLength lower-case hex digits); "" in the files of
    // versions before it, named "<name>.ini".
    QString Instance;
    static constexpr int kInstanceLength = 16;
    // This run's totals of its latest scenes, oldest first; at most kMaxRendered. The
    // managing watcher's history reads them.
    QList<RenderedTotal> Rendered;
    static constexpr int kMaxRendered = 8;
    // The scenes this run of the node keeps off, having given up frames of each three
    // batches in a row (a broken install fails them on every try); at most kMaxKeptOff.
    QStringList KeptOff;
    static constexpr int kMaxKeptOff = 8;
    // The server's reply when it refused this run a second session ("421 …"): the node works
    // over one. "" when it never did (and then the key is not written).
    QString SessionRefused;
    // The next batch, given by the managing watcher while this one renders and held until it
    // starts: of the same scene, or of NextScene where that is another's ("" for Scene's).
    std::optional<FrameSpan> Next;
    QString NextScene;
    // The scene the next batch is of.
    const QString &SceneOfNext() const { return NextScene.isEmpty() ? Scene : NextScene; }

    bool operator==(const NodeStatus &) const = default;
};

// Writes the status file to path; false when it could not be written.
bool WriteNodeStatus(const QString &path, const NodeStatus &status);
// The status the file at path holds; none when it cannot be read or is no status file (no
// name, a state no program writes, a counter that is no number, an instance no node makes).
std::optional<NodeStatus> ReadNodeStatus(const QString &path);

// A new instance for a node's run: random, so no two runs share it.
QString NewNodeInstance();
// The name of the status file of a node's run: "<name>.<instance>.ini", or "<name>.ini"
// without an instance.
QString NodeStatusFileName(const QString &name, const QString &instance);
// The remote path of that file under remoteRoot.
QString NodeStatusPath(const QString &remoteRoot, const QString &name, const QString &instance);

// The managing watcher marks a name that two running nodes share with an empty file of this
// name beside the status files, which each node looks for: the node learns it is not alone.
QString SharedNameMarker(const QString &name);
inline constexpr char kSharedNameSuffix[] = ".shared";

} // namespace starvane

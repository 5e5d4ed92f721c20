#pragma once
// The watcher's server work for its dialogs and its verbs: listings, a scene's values, the
// frame gap check, the lines of a purge or a download, and which queues hold a scene. Each
// call queues its transfers and hands its result to done once, unless context is gone by
// then; the result is none when the transfer queue halted first (its status says why).

#include "core/node_status.h"
#include "core/scene_file.h"
#include "watcher/engine/node_status_cache.h"
#include "watcher/engine/server_actions.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace starvane {

class TOru_FM;

template <class T>
using WorkDone = std::function<void(std::optional<T>)>;

// What a segment scene says of its tile: its region line and the whole frame's size.
struct SegmentLayoutLines {
    QString RegionLine;
    std::optional<QSize> FrameSize;
};

// What the nodes folder holds.
struct NodeFiles {
    // The status files that read as one, each named for its node's name and instance.
    QList<NodeStatus> Statuses;
    // Status files whose name is not their node's: a node writes only its own.
    QStringList Misnamed;
    // Status files larger than any a node writes, left unread.
    QStringList TooLarge;
    // Status files past the most read at a poll, left unread.
    qsizetype PassedOver = 0;
    // The status files listed, and those read at this poll with their listing lines (the
    // others' statuses came from the cache, unchanged).
    QSet<QString> Listed;
    struct FreshRead {
        QString Name;
        QString Line;
        NodeStatus Status;
    };
    QList<FreshRead> Read;
    // The names the managing watcher marked as shared by running nodes.
    QStringList SharedMarks;
};

// The queues whose file on the server holds an entry of a scene.
struct QueuesWithScene {
    bool Onsite = false;
    bool Offsite = false;
};

class ServerWork {
public:
    // Files are fetched into localFolder; remote paths are under the repository remoteRoot.
    ServerWork(TOru_FM &fm, std::function<QString()> remoteRoot, std::function<QString()> localFolder);

    // The entries of a folder, or those of its entries a name pattern matches
    // ("/repo/*.lws"); none for nothing there.
    void List(const QString &pattern, QObject *context, WorkDone<QList<ListingEntry>> done) const;
    // The pattern that lists the scene files of the repository.
    QString ScenesPattern() const;
    // The values of a scene file of the repository.
    void SceneInfo(const QString &scene, QObject *context, WorkDone<SceneValues> done) const;
    // The "RegionLimits" line of a segment scene of the repository ("" when it has none) and
    // its frame's size.
    void SegmentLayout(const QString &scene, QObject *context, WorkDone<SegmentLayoutLines> done) const;
    // The kinds of image a scene of the repository saves ("rgb", "alpha"), in that order:
    // empty for a scene that saves none, none when the scene could not be read.
    void SavedKinds(const QString &scene, QObject *context, WorkDone<std::optional<QStringList>> done) const;
    // The folder of a scene's "rgb" images.
    QString ImagesFolder(const QString &scene) const;
    // The render log a node uploaded beside the scene: its last kMaxLogBytes; none when it is
    // not there.
    void RenderLog(const QString &scene, const QString &node, QObject *context, WorkDone<QByteArray> done) const;
    static constexpr qint64 kMaxLogBytes = 1024 * 1024;
    // The frames of a scene's "rgb" images (of a segment scene its tiles or the whole frames)
    // and the gaps among them.
    void CheckGaps(const QString &scene, GapImages images, QObject *context, WorkDone<GapCheck> done) const;
    // The action lines of a purge or a download: each step's listing through its rule, then
    // its lines after.
    void PlanActions(const QList<ListingStep> &steps, QObject *context, WorkDone<ActionPlan> done) const;
    // Which queue files on the server hold an entry of scene (letter case aside).
    void FindQueuesHolding(const QString &scene, QObject *context, WorkDone<QueuesWithScene> done) const;
    // The status files of the nodes and the marks beside them; none when the queue halted.
    // Reads only the files whose listing line changed since cache last had them, or whose
    // read there is too old at nowMs.
    void ReadNodes(const NodeStatusCache &cache, qint64 nowMs, QObject *context, WorkDone<NodeFiles> done) const;

    // The nodes' lines a managing watcher published at its last pass.
    void NodesView(QObject *context, WorkDone<QStringList> done) const;

    // At most this many status files are read at a poll.
    static constexpr int kMaxNodes = 1000;
    // A node's status file holds some hundred bytes, and at most 20 give-ups.
    static constexpr qint64 kMaxStatusBytes = 64 * 1024;

private:
    // Downloads a scene file of the repository and reads it: none inside when it cannot be
    // read.
    void ReadScene(const QString &scene, QObject *context, WorkDone<std::optional<SceneFile>> done) const;
    // Downloads the repository's file name into the local folder as localName, and hands on
    // its local path.
    void Fetch(const QString &name, const QString &localName, QObject *context, WorkDone<QString> done) const;
    void PlanFrom(QList<ListingStep> steps, ActionPlan plan, QObject *context, WorkDone<ActionPlan> done) const;

    TOru_FM &Fm;
    std::function<QString()> RemoteRoot;
    std::function<QString()> LocalFolder;
};

} // namespace starvane

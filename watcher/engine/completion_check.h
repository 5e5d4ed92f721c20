#pragma once
// The completion check of a managing watcher: a scene whose frames have all been claimed is
// not done until every frame's image is on the server. The watcher remembers each queued
// scene's range in a ledger; once the scene was seen with every frame claimed and no live
// node holds any of its frames, it lists the scene's "rgb" folder and requeues the frames
// without a whole image. The batch of a node gone offline is checked at once. A frame
// requeued twice without arriving is given up and reported, so a frame that always crashes
// its renderer cannot loop.

#include "core/edit_record.h"
#include "core/ini_file.h"
#include "core/listing_entry.h"
#include "core/queue_file.h"
#include "core/queue_kind.h"
#include "core/naming.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace starvane {

inline constexpr char kCompletionLedgerName[] = "completion_check.ini";

// One section of a queue file.
struct QueuedScene {
    QString Name;
    QString Content;
    QString Groups;
    qint64 Start = 0;
    qint64 End = 0;
};
// The entries of a queue file whose frame values are whole numbers, in order.
QList<QueuedScene> QueuedScenes(const QList<QueueEntry> &entries);

// The frames with a non-empty image in a listing of a scene's "rgb" folder, by the number
// at the end of each name. Only names holding tag count, when there is one: the segments
// of a scene share its folder.
QSet<qint64> ArrivedFrames(const QList<ListingEntry> &listing, const QString &tag);
// The images in the same listing still under their uploading name, left by a node that
// stopped mid-upload: of the frames in batch, or all when there is none. Only names
// holding tag, as above.
QStringList StaleUploads(const QList<ListingEntry> &listing, const QString &tag, const std::optional<FrameRange> &batch);

// The tag of a segment scene ("_a1_" of "shot_a1_seg.lws"), which its images' names hold
// whether they keep the scene's own names or not; none for a whole scene.
QString SegmentTag(const QString &sceneFile);

// One add record per run of frames, then a "top" record for the scene.
QList<EditRecord> RequeueRecords(const QString &scene, const QString &content, const QString &groups,
                                 const QList<FrameRange> &runs);

// The name of the report of frames given up, beside the scene's output folder.
QString MissingReportName(const QString &sceneFile);

// Frames given up for good, and the nodes that gave them up (none: they never arrived).
struct GivenUpRun {
    FrameRange Frames;
    QStringList Nodes;
    bool operator==(const GivenUpRun &) const = default;
};
// The report's lines, a frame or a long range each: "7", "9 given up by node1", "20 - 900 given up
// by node1, node2".
QStringList MissingReportLines(const QList<GivenUpRun> &runs);

// Runs of frames, ascending: a queued range of two billion frames is one run.
struct CompletionVerdict {
    QList<FrameRange> Requeue;
    // Given up at this check, and all of the scene given up so far.
    QList<FrameRange> GivenUp;
    QList<FrameRange> AllGivenUp;
    // What the report lists: all given up so far, with who gave each run up. The report
    // changes when frames are given up, and when a frame it listed arrived after all (an
    // empty report then goes).
    QList<GivenUpRun> Report;
    bool ReportChanged = false;
    QString Content;
    QString Groups;
};

// Frames that one node alone gave up while no other node could render them, given once more
// to another node that came live since: the node that failed them may be the farm's only
// broken one.
struct AnotherTry {
    Queue In = Queue::Offsite;
    QString Scene;
    QString Content;
    QString Groups;
    QList<FrameRange> Frames;
    QString GivenUpBy;
};

class CompletionLedger {
public:
    static constexpr int kRequeueLimit = 2;

    // A scene to check, or only one batch of it (a dead node's, or frames a node gave up).
    struct Due {
        Queue In = Queue::Offsite;
        QString Scene;
        std::optional<FrameRange> Batch;
        // The node that gave the batch up, if one did; whether it keeps off the scene, and
        // whether another node can render it.
        QString FailedBy;
        bool FailerKeptOff = false;
        bool OthersCanRender = false;
    };

    // What the nodes' status files say: when they were last read (the ledger's clock) and
    // the scenes whose frames a live node holds.
    struct Leases {
        qint64 ReadAt = 0;
        QSet<QString> Held;
    };
    // When a finished scene is checked: with the nodes' leases, once no live node holds any
    // of its frames; without (no node writes a status file), grace seconds after it was seen
    // finished, for its last batches to arrive.
    struct DueRule {
        qint64 GraceSeconds = 0;
        std::optional<Leases> Nodes;
    };

    // Reads the ledger (a missing file is an empty ledger).
    explicit CompletionLedger(const QString &file);
    bool Save() const;

    // Takes in the scenes of a queue file as the server held it, before a managing pass
    // edits it. A scene not seen before is remembered with its range; a known one widens its
    // range. A scene whose entries have no frame left to claim is finished at now, unless it
    // was already. A scene that left the queue with frames left to claim was removed by a
    // user and is forgotten: it is never put back.
    void Observe(Queue queue, const QList<QueuedScene> &scenes, qint64 now);
    // Takes in the scenes of a queue file as a managing pass wrote it: new scenes and wider
    // ranges (the pass's own adds are on the server only at the next fetch); a scene with
    // frames to claim again is open again.
    void Learn(Queue queue, const QList<QueuedScene> &scenes);
    // A finished scene due for its check.
    std::optional<Due> NextDue(qint64 now, const DueRule &rule) const;
    // The ledger remembers the scene in that queue.
    bool Knows(Queue queue, const QString &scene) const;
    // The groups of the scene's entries.
    QString GroupsOf(Queue queue, const QString &scene) const;
    // Every scene the ledger remembers, of both queues: their frames may still arrive.
    QSet<QString> Scenes() const;
    // The frames of the scene's range (of its batch, for one) not in arrived: requeued, or
    // given up after the limit. While other nodes can render them, a node's give-ups count
    // only once another node gave the frames up too, and not while the node keeps off the
    // scene: one bad machine would spend the limit alone. A scene with nothing
    // left to requeue leaves the ledger.
    CompletionVerdict Judge(const Due &scene, const QSet<qint64> &arrived);

    // A scene that saves no image the check could list: it leaves the ledger unjudged.
    void Forget(const Due &scene);
    // A scene a user removed or purged: none of its frames is ever requeued.
    void Forget(Queue queue, const QString &scene);

    // Who renders frames that failer alone gave up: the name of a live node other than it
    // that may render the scene, or "" for none.
    using OtherNode = std::function<QString(Queue queue, const QString &scene, const QString &groups, const QString &failer)>;
    // The next frames one node alone gave up that another node may render now, marked
    // requeued for that node: each run gets one such try, and once a second node had it the
    // frames stay given up whatever happens to them.
    std::optional<AnotherTry> TakeAnotherTry(const OtherNode &other);

private:
    static QString SectionOf(Queue queue, const QString &scene);
    QString StateOf(const QString &section) const;
    void SetState(const QString &section, const char *state, qint64 finishedAt);
    // After a requeue: the scene waits for its records to be applied.
    void MarkRequeued(const QString &section);

    QString File;
    IniFile Ini;
};

} // namespace starvane

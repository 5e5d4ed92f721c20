#pragma once
// The node's claims from the queue: the first entry it may take, and how many of its frames
// a batch takes. An entry refused is said once; a scene passed over waits for the next
// queue check. The scene job asks, and moves on from what it is told.

#include "core/naming.h"
#include "core/queue_file.h"
#include "core/queue_kind.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QString>
#include <functional>
#include <optional>

namespace starvane {

// The frames a claim takes, first to last.
struct ClaimedBatch {
    int First = 0;
    int Last = 0;
    qint64 Count() const { return qint64(Last) + 1 - First; }
};

class FrameClaims {
public:
    // refuse says why an entry is passed over; it is called once per refusal.
    explicit FrameClaims(std::function<void(const QString &refusal)> refuse);

    // The first entry of queue this node may take: of one of its groups, not passed over,
    // with names and frames a claim can count on. An entry of frames this node gave up is
    // passed over by kScansForOthers scans first, so that another node takes it if there is
    // one. Local files go under workDir.
    std::optional<QueueEntry> Scan(const QueueFile &file, Queue queue, const QString &groups, const QString &workDir);
    // The entries of queue a look for the next scene finds, in the order a claim takes them
    // and at most max: those Scan may take but for scene (the one rendering), entries of
    // frames this node gave up last. A look counts no scan: it claims nothing.
    QList<QueueEntry> Candidates(const QueueFile &file, Queue queue, const QString &groups, const QString &workDir, const QString &scene,
                                 qsizetype max);
    // The batch of a claim from entry: up to wanted frames after the first, at most its share
    // of the frames left. It is this node's last claim from then on.
    ClaimedBatch Take(const QueueEntry &entry, int wanted);
    // This node's last claim took the last frames of scene's entry.
    bool TookLastOf(const QString &scene) const { return Last.Scene == scene && Last.TookLast; }

    // Passes over scene's entry until the next queue check.
    void Skip(const QString &scene) { Skipped.insert(scene); }
    void ForgetSkipped() { Skipped.clear(); }

    // A batch of scene ended, with the frames of it given up (the renderer crashed on them,
    // their images did not come out), if any. A scene of which kGiveUpsToKeepOff batches in
    // a row gave up frames not given up before is kept off: a broken install (a missing
    // plugin, a bad licence) fails it on every try, and would spend the frames' requeues
    // alone. A frame that crashes every renderer fails on one frame only, and keeps no node
    // off. No claim of this run of the node takes a scene kept off again; a new version of
    // the scene goes up under a new name. True when this batch kept it off.
    bool NoteBatchEnd(const QString &scene, const QList<qint64> &gaveUp);
    // The scenes kept off, oldest first; at most NodeStatus::kMaxKeptOff, the oldest tried
    // again when more are.
    const QStringList &KeptOff() const { return KeptOffScenes; }
    static constexpr int kGiveUpsToKeepOff = 3;
    // A queue check scans once or twice (a look without the lock, then the claim under it):
    // four scans are at least two of this node's checks, time for another node's check.
    static constexpr int kScansForOthers = 4;

private:
    // Tests start a job mid-way through it.
    friend struct SceneJobTestAccess;

    // How many nodes share scene's entry a claim starting at first is made from, as far as
    // this node can tell when no managing watcher counted them; at least kMinSharers.
    qint64 Sharers(const QString &scene, int first) const;
    void Refuse(const QString &refusal);
    // Why a Windows node cannot hold the entry's files ("" when it can), after the entry's name.
    static QString LocalNameProblem(const QueueEntry &entry, Queue queue, const QString &workDir);

    std::function<void(const QString &)> SayRefusal;
    // Refusals said (unsafe names, frames a claim cannot count on), so each is said once.
    QSet<QString> Refused;
    QSet<QString> Skipped;
    // Entry is of one of groups, not passed over, with names and frames a claim can count
    // on; a refusal is said.
    bool Takeable(const QueueEntry &entry, Queue queue, const QString &groups, const QString &workDir);
    // An entry all of whose frames this node gave up.
    bool GaveUpAll(const QueueEntry &entry) const;

    // Per scene that gave frames up: the batches in a row that gave up new frames, the
    // frames given up, in disjoint runs (at most kMaxRuns, the oldest forgotten), and the
    // scans that passed over an entry of them since one was last taken.
    struct Failing {
        int InARow = 0;
        QList<FrameRange> Frames;
        int PassedOver = 0;
    };
    QHash<QString, Failing> GaveUp;
    QStringList KeptOffScenes;
    static constexpr qsizetype kMaxRuns = 64;
    // This node's last claim: its scene, the frame after it, its size, and whether it took
    // the last frames of its entry.
    struct Mark {
        QString Scene;
        qint64 Next = 0;
        qint64 Count = 0;
        bool TookLast = false;
    };
    Mark Last;
    // Scenes whose give-ups in a row are counted at once.
    static constexpr int kMaxCounted = 64;
};

} // namespace starvane

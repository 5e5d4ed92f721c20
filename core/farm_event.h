#pragma once
// A fact of the farm that a person or a program may act on, as the engines (the watcher's
// and the node's) report it: what happened, how grave it is, where (queue, scene, frames,
// node, file), and a text for people. The engine sends each one once, to its parts that keep count (the status board, the
// metrics, the history, the notifier) and to its faces (the memo, the console, the verbs),
// and each makes its own words of it. Nothing decides anything from the text.

#include "core/naming.h"
#include "core/queue_kind.h"

#include <QList>
#include <QString>
#include <optional>

namespace starvane {

enum class Severity { Note, Error };

enum class FarmEventKind {
    // A line of the engine's that means no more than its severity says.
    Said,
    FramesRequeued,
    FramesGivenUp,
    SceneFinished,
    NodeOffline,
    NodeBack,
    QueueDamaged,
    // A file dropped into the watch folder that the watcher refused.
    DropRefused,
    // A node's status file says it keeps off a scene (the node reports it as KeptOff).
    NodeKeepsOff,
    // The node's own: a batch claimed, rendered, its images that did not come out, the
    // renderer crashing on it, a scene kept off, a scene that saves no images, the queue's
    // lock given up.
    BatchClaimed,
    BatchRendered,
    ImagesMissing,
    RendererCrashed,
    KeptOff,
    SavesNoImages,
    LockGivenUp,
};

struct FarmEvent {
    FarmEventKind Kind = FarmEventKind::Said;
    QString Scene;
    std::optional<Queue> In;
    QList<FrameRange> Frames;
    QString Node;
    // The file it names: the report of frames given up, a damaged queue file.
    QString File;
    // For people, without its severity.
    QString Text;
    Severity Level = Severity::Note;
    // Why frames were requeued: "never arrived", "node1 gave up (…)".
    QString Cause;

    static FarmEvent Note(const QString &text) { return {FarmEventKind::Said, {}, {}, {}, {}, {}, text, Severity::Note, {}}; }
    static FarmEvent Error(const QString &text) { return {FarmEventKind::Said, {}, {}, {}, {}, {}, text, Severity::Error, {}}; }
    bool operator==(const FarmEvent &) const = default;
};

// The event as a line of the memo, the console and the logs: an error's text after
// "ERROR: ".
QString EventLine(const FarmEvent &event);
// The memo and the logs show an event as a line: what the engine says, and frames requeued
// and given up. A scene finished, a node offline or back and a damaged queue file are told
// to the notifier and the status page, and say their line through the pass that found them.
bool ShownAsLine(const FarmEvent &event);

} // namespace starvane

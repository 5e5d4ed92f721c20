#pragma once
// The node's two message lines under its log, as facts: the condition the node is in, when it
// began and the name it concerns. The faces make the words (the window, the headless console);
// the words are the node's own captions, kept as they have always read.

#include "core/farm_event.h"

#include <QString>

namespace starvane {

enum class NodeCondition {
    Operational,
    WorkingFolderUnset,
    FtpError,
    NameShared,
    ScreamerSettingsMissing,
    ScreamerTerminated,
    ScreamerOffline,
    ScreamerCrashed,
    JobFileUnwritable,
    SceneProblem,
    FramesNotRendered,
    NoFrames,
    QueueLocked,
    Closing,
};

struct NodeMessage {
    NodeMessage(NodeCondition condition = NodeCondition::Operational, const QString &when = {}, const QString &name = {})
        : Condition(condition), When(when), Name(name)
    {
    }
    NodeCondition Condition = NodeCondition::Operational;
    // When it began, as the log writes the time; empty where the lines show none.
    QString When;
    // The node's name, for a name shared with another running node.
    QString Name;
    bool operator==(const NodeMessage &) const = default;
};

Severity SeverityOf(NodeCondition condition);

struct MessageLines {
    QString Line1;
    QString Line2;
};
MessageLines LinesOf(const NodeMessage &message);

} // namespace starvane

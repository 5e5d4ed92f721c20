/*
 * Turns a node's condition into what is shown for it: a severity and two lines of text. Both
 * functions are plain switches over NodeCondition and keep no state, so equal messages give equal
 * results. RenderNode fills in the condition, time and name of a message; the caption is chosen
 * here.
 */
#include "cloud/engine/node_message.h"

namespace starvane {

Severity SeverityOf(NodeCondition condition)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a condition is added.
    switch (condition) {
    case NodeCondition::Operational:
    case NodeCondition::ScreamerTerminated:
    case NodeCondition::ScreamerOffline:
    case NodeCondition::NoFrames:
    case NodeCondition::QueueLocked: return Severity::Note;
    case NodeCondition::WorkingFolderUnset:
    case NodeCondition::FtpError:
    case NodeCondition::NameShared:
    case NodeCondition::ScreamerSettingsMissing:
    case NodeCondition::ScreamerCrashed:
    case NodeCondition::JobFileUnwritable:
    case NodeCondition::SceneProblem:
    case NodeCondition::FramesNotRendered:
    // Shown in red: a window closed now would cut work short.
    case NodeCondition::Closing: break;
    }
    // The cases that break end here, as would a value no case names: an unknown condition counts
    // as an error, not a note.
    return Severity::Error;
}

MessageLines LinesOf(const NodeMessage &message)
{
    // Used as given: ScreamerOffline with an empty time has an empty second line. NameShared shows
    // the name instead.
    const QString &when = message.When;
    switch (message.Condition) {
    case NodeCondition::Operational: return {QStringLiteral("Operational"), {}};
    case NodeCondition::WorkingFolderUnset: return {QStringLiteral("ERROR: Local working directory"), QStringLiteral("Not properly set")};
    case NodeCondition::FtpError: return {QStringLiteral("FTP ERROR: Please review FTP messages"), when};
    case NodeCondition::NameShared: return {QStringLiteral("ERROR: Another running node has this name"), message.Name};
    case NodeCondition::ScreamerSettingsMissing: return {QStringLiteral("Screamernet ERROR"), QStringLiteral("Settings no properly set.")};
    case NodeCondition::ScreamerTerminated: return {QStringLiteral("ScreamerNet Terminated"), when};
    case NodeCondition::ScreamerOffline: return {QStringLiteral("ScreamerNet Offline"), when};
    case NodeCondition::ScreamerCrashed: return {QStringLiteral("ERROR: ScreamerNet manually closed or crashed"), when};
    case NodeCondition::JobFileUnwritable: return {QStringLiteral("ERROR: ScreamerNet job file"), when};
    case NodeCondition::SceneProblem: return {QStringLiteral("There is a problem with the scene"), when};
    case NodeCondition::FramesNotRendered: return {QStringLiteral("ERROR: Frames did not render"), when};
    case NodeCondition::NoFrames: return {QStringLiteral("No frames as of last check:"), when};
    case NodeCondition::QueueLocked: return {QStringLiteral("Queue locked by another client:"), when};
    case NodeCondition::Closing:
        return {QStringLiteral("Starvane: Cloud will close as soon"), QStringLiteral("it is finished with current operations.")};
    }
    // Reached only by a value no case names, which gives two empty lines.
    return {};
}

} // namespace starvane

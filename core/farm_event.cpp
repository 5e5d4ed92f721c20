/*
 * Puts a farm event into words for line-based output and decides, by its kind alone and whatever
 * its severity, whether it is shown as a line at all.
 */
#include "core/farm_event.h"

namespace starvane {

QString EventLine(const FarmEvent &event)
{
    return event.Level == Severity::Error ? QStringLiteral("ERROR: ") + event.Text : event.Text;
}

bool ShownAsLine(const FarmEvent &event)
{
    // Each kind is listed and there is no default, so a compiler can warn of a new one; until it
    // is listed, it falls through to false.
    switch (event.Kind) {
    case FarmEventKind::Said:
    case FarmEventKind::FramesRequeued:
    case FarmEventKind::FramesGivenUp:
    case FarmEventKind::DropRefused:
    case FarmEventKind::BatchClaimed:
    case FarmEventKind::BatchRendered:
    case FarmEventKind::ImagesMissing:
    case FarmEventKind::RendererCrashed:
    case FarmEventKind::KeptOff:
    case FarmEventKind::SavesNoImages:
    case FarmEventKind::LockGivenUp: return true;
    case FarmEventKind::SceneFinished:
    case FarmEventKind::NodeOffline:
    case FarmEventKind::NodeBack:
    case FarmEventKind::QueueDamaged:
    case FarmEventKind::NodeKeepsOff: break;
    }
    return false;
}

} // namespace starvane

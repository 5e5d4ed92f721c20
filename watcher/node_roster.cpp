/*
 * Judges from successive status reports whether a node is live, stopped or offline, and turns the
 * verdict into text for display. Observe keeps one record per node name with the time its counter
 * last changed, and ViewOf measures the silence from that time whenever Nodes is asked. Both take
 * the time from the caller in milliseconds, so the two must be given the same clock.
 */
#include "watcher/node_roster.h"

#include "core/naming.h"

#include <algorithm>

namespace starvane {

namespace {

constexpr qint64 kSecondMs = 1000;
constexpr qint64 kMinuteMs = 60 * kSecondMs;
constexpr qint64 kHourMs = 60 * kMinuteMs;

} // namespace

void NodeRoster::Observe(const QList<NodeStatus> &statuses, qint64 nowMs)
{
    // Built afresh, so a node missing from statuses is forgotten, and one that returns later
    // counts as just changed.
    QMap<QString, Seen> next;
    for (const NodeStatus &status : statuses) {
        const auto known = ByName.constFind(status.Name);
        // A node started again counts from 1: any other counter is a write.
        const bool changed = known == ByName.cend() || known->Status.Counter != status.Counter;
        next.insert(status.Name, {status, changed ? nowMs : known->ChangedAtMs});
    }
    ByName = std::move(next);
}

NodeView NodeRoster::ViewOf(const Seen &seen, qint64 nowMs) const
{
    NodeView view{seen.Status, Liveness::Live, std::max<qint64>(0, nowMs - seen.ChangedAtMs)};
    const qint64 allowanceMs = qint64(kSilentIntervals) * std::max(kIntervalFloor, seen.Status.CheckInterval) * kSecondMs;
    // Stopped is tested first, so a node that said it stopped does not turn offline however long
    // it is silent.
    if (seen.Status.State == NodeState::Stopped)
        view.Life = Liveness::Stopped;
    else if (view.SilentMs > allowanceMs)
        view.Life = Liveness::Offline;
    return view;
}

QList<NodeView> NodeRoster::Nodes(qint64 nowMs) const
{
    QList<NodeView> nodes;
    for (const Seen &seen : ByName)
        nodes << ViewOf(seen, nowMs);
    return nodes;
}

int Sharers(const QList<NodeView> &nodes, const QueueEntry &entry, bool onsite)
{
    return int(std::count_if(nodes.begin(), nodes.end(), [&](const NodeView &node) {
        return node.Life == Liveness::Live && (onsite ? node.Status.Onsite : node.Status.Offsite)
               && GroupsMatch(entry.Groups, node.Status.Groups);
    }));
}

QString AgoText(qint64 ms)
{
    // Divisions round down: 59999 ms reads "59 s ago" and 7199999 ms "1 h ago".
    if (ms < kMinuteMs)
        return QString::number(ms / kSecondMs) + QStringLiteral(" s ago");
    if (ms < kHourMs)
        return QString::number(ms / kMinuteMs) + QStringLiteral(" min ago");
    return QString::number(ms / kHourMs) + QStringLiteral(" h ago");
}

QString ShownState(const NodeView &node)
{
    return node.Life == Liveness::Offline ? QStringLiteral("offline") : NodeStateName(node.Status.State);
}

QStringList NodeCells(const NodeView &node)
{
    const NodeStatus &s = node.Status;
    const QString frames = s.Batch ? QStringLiteral("%1 - %2").arg(s.Batch->First).arg(s.Batch->Last) : QString();
    return {s.Name, ShownState(node), s.Scene, frames, AgoText(node.SilentMs)};
}

QString NodeLine(const NodeView &node)
{
    return NodeCells(node).join(QStringLiteral(" | "));
}

} // namespace starvane

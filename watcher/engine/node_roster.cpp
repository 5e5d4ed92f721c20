/*
 * Judges from repeated reads of the nodes' statuses which runs are live, silent or stopped, and
 * which live runs share a name. Observe keeps for each name and instance when it was first seen
 * and when its counter last changed; Nodes turns that into views for a given time, and the free
 * functions work on those views. Both calls must use the same millisecond clock.
 */
#include "watcher/engine/node_roster.h"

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
    // Built anew from this read alone: a run missing from it loses its history and counts as new
    // if it returns.
    QMap<std::pair<QString, QString>, Seen> next;
    for (const NodeStatus &status : statuses) {
        const std::pair<QString, QString> run{status.Name, status.Instance};
        const auto known = ByRun.constFind(run);
        // A node of an older version started again counts from 1: any other counter is a write.
        if (known == ByRun.cend()) {
            // A first sighting proves no write, as the status may be a leftover, so Wrote stays
            // false until the counter changes.
            next.insert(run, {status, nowMs, nowMs, false});
            continue;
        }
        const bool changed = known->Status.Counter != status.Counter;
        next.insert(run, {status, known->FirstSeenMs, changed ? nowMs : known->ChangedAtMs, known->Wrote || changed});
    }
    ByRun = std::move(next);
}

NodeView NodeRoster::ViewOf(const Seen &seen, qint64 nowMs) const
{
    // A clock set back gives a silence of zero, not a negative one.
    NodeView view{seen.Status, Liveness::Live, std::max<qint64>(0, nowMs - seen.ChangedAtMs)};
    const qint64 allowanceMs = qint64(kSilentIntervals) * std::max(kIntervalFloor, seen.Status.CheckInterval) * kSecondMs;
    // Tested before the silence, so a node that reported its stop never turns offline.
    if (seen.Status.State == NodeState::Stopped)
        view.Life = Liveness::Stopped;
    else if (view.SilentMs > allowanceMs)
        view.Life = Liveness::Offline;
    return view;
}

QList<NodeView> NodeRoster::Nodes(qint64 nowMs) const
{
    QList<NodeView> nodes;
    QList<const Seen *> seen;
    for (const Seen &each : ByRun) {
        nodes << ViewOf(each, nowMs);
        seen << &each;
    }
    // The map is ordered by name: the runs of one name stand together.
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        for (qsizetype j = i + 1; j < nodes.size() && nodes[j].Status.Name == nodes[i].Status.Name; ++j) {
            if (nodes[i].Life == Liveness::Live && nodes[j].Life == Liveness::Live && Overlap(*seen[i], *seen[j]))
                nodes[i].NameShared = nodes[j].NameShared = true;
        }
    }
    return nodes;
}

bool NodeRoster::Overlap(const Seen &a, const Seen &b)
{
    // Each run must have written after the other was first seen. Seen from 0 and 30 and last
    // changed at 50 and 60, two runs overlap; had the first last changed at 20, it would be a
    // plain restart.
    return a.Wrote && b.Wrote && a.ChangedAtMs > b.FirstSeenMs && b.ChangedAtMs > a.FirstSeenMs;
}

QStringList SharedNames(const QList<NodeView> &nodes)
{
    QStringList names;
    for (const NodeView &node : nodes) {
        if (node.NameShared && !names.contains(node.Status.Name))
            names << node.Status.Name;
    }
    return names;
}

bool MayRender(const NodeView &node, const QString &scene, const QString &groups, Queue queue)
{
    return node.Life == Liveness::Live && node.Status.Takes(queue)
           && GroupsMatch(groups, node.Status.Groups) && !node.Status.KeptOff.contains(scene);
}

int Sharers(const QList<NodeView> &nodes, const QueueEntry &entry, Queue queue)
{
    return int(std::count_if(nodes.begin(), nodes.end(),
                             [&](const NodeView &node) { return MayRender(node, entry.Scene, entry.Groups, queue); }));
}

QString AgoText(qint64 ms)
{
    // Divisions round down: 119999 ms reads "1 min ago".
    if (ms < kMinuteMs)
        return QString::number(ms / kSecondMs) + QStringLiteral(" s ago");
    if (ms < kHourMs)
        return QString::number(ms / kMinuteMs) + QStringLiteral(" min ago");
    return QString::number(ms / kHourMs) + QStringLiteral(" h ago");
}

QString ShownState(const NodeView &node)
{
    // An offline node's last written state is out of date, so it is not shown.
    const QString state = node.Life == Liveness::Offline ? QStringLiteral("offline") : NodeStateName(node.Status.State);
    return node.NameShared ? state + QStringLiteral(" (name shared)") : state;
}

QStringList NodeCells(const NodeView &node)
{
    const NodeStatus &s = node.Status;
    const QString frames = s.Batch ? QStringLiteral("%1 - %2").arg(s.Batch->First).arg(s.Batch->Last) : QString();
    return {s.Name, ShownState(node), s.Scene, frames, AgoText(node.SilentMs), s.KeptOff.join(QStringLiteral(", "))};
}

QString NodeLine(const NodeView &node)
{
    const QStringList cells = NodeCells(node);
    // Relies on the kept-off scenes being the last cell NodeCells returns.
    const QString line = cells.mid(0, kKeptOffCell).join(QStringLiteral(" | "));
    return node.Status.KeptOff.isEmpty() ? line : line + QStringLiteral(" | keeps off ") + cells[kKeptOffCell];
}

} // namespace starvane

/*
 * Renders the farm's figures in the Prometheus text format. SeeNodes turns the running totals in
 * the nodes' status into one growing counter, SecondsHistogram collects durations, and
 * FarmMetrics::Text combines these with gauges counted afresh from the FarmStatus it is given.
 * Text changes no counter, so how often it is called does not affect the figures.
 */
#include "watcher/status/farm_metrics.h"

#include "core/node_status.h"
#include "watcher/status/farm_status.h"

#include <QMap>
#include <array>

namespace starvane {

namespace {

QByteArray Number(double value)
{
    // 17 significant digits let a double be read back exactly, at the cost of 0.1 showing as
    // 0.10000000000000001.
    return QByteArray::number(value, 'g', 17);
}

QByteArray Header(const char *name, const char *help, const char *type)
{
    return QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
}

QByteArray Single(const char *name, const char *help, const char *type, qint64 value)
{
    return Header(name, help, type) + name + ' ' + QByteArray::number(value) + '\n';
}

// Label values escaped as the text format asks: backslash, quote and line feed.
QByteArray LabelValue(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // The backslash goes first; done later, it would double the ones added before quotes and line
    // feeds.
    bytes.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return bytes;
}

// One sample with one label: name{label="value"} count.
QByteArray Sample(const QByteArray &name, const char *label, const QString &value, qint64 count)
{
    return name + '{' + label + "=\"" + LabelValue(value) + "\"} " + QByteArray::number(count) + '\n';
}

using QueueCounts = std::array<qint64, std::size(kQueues)>;

// A gauge with one sample per queue; counts by Queue.
QByteArray PerQueue(const char *name, const char *help, const QueueCounts &counts)
{
    QByteArray text = Header(name, help, "gauge");
    for (const Queue queue : kQueues)
        text += Sample(name, "queue", QueueName(queue), counts[static_cast<size_t>(queue)]);
    return text;
}

QByteArray NodesByState(const FarmStatus &status)
{
    // Every state, zeros included: a series that vanishes reads as no data, not as none.
    QMap<QString, qint64> counts;
    for (const NodeState state : NodeStates())
        counts[NodeStateName(state)] = 0;
    counts[QStringLiteral("offline")] = 0;
    // An offline node counts as offline only, not also under its last reported state, so the
    // samples add up to the number of nodes. Without a node list they are all 0.
    for (const NodeView &node : status.Nodes.value_or(QList<NodeView>{}))
        ++counts[node.Life == Liveness::Offline ? QStringLiteral("offline") : NodeStateName(node.Status.State)];
    const char *name = "starvane_nodes";
    QByteArray text = Header(name, "Nodes by state, as the managing watcher last saw them.", "gauge");
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        text += Sample(name, "state", it.key(), it.value());
    return text;
}

} // namespace

void SecondsHistogram::Observe(double seconds)
{
    // Buckets are cumulative, so there is no break: with bounds of 1, 5 and 10, a value of 3 would
    // raise those for 5 and 10. One beyond the last bound raises no bucket here and shows in
    // Count, which Text prints as the +Inf bucket.
    for (std::size_t i = 0; i < kBounds.size(); ++i) {
        if (seconds <= kBounds[i])
            ++Counts[i];
    }
    ++Count;
    Sum += seconds;
}

QByteArray SecondsHistogram::Text(const char *name, const char *help) const
{
    QByteArray text = Header(name, help, "histogram");
    for (std::size_t i = 0; i < kBounds.size(); ++i)
        text += Sample(name + QByteArray("_bucket"), "le", QString::fromLatin1(Number(kBounds[i])), Counts[i]);
    text += Sample(name + QByteArray("_bucket"), "le", QStringLiteral("+Inf"), Count);
    text += QByteArray(name) + "_sum " + Number(Sum) + '\n';
    text += QByteArray(name) + "_count " + QByteArray::number(Count) + '\n';
    return text;
}

// Adds only what each total grew by since the last look. A run first seen at 40 frames sets the
// starting point and adds nothing; 55 at the next look adds 15. The key holds the Instance, so
// totals of separate instances are not compared with each other.
void FarmMetrics::SeeNodes(const QList<NodeView> &nodes)
{
    // Bounded by the program: a farm that cycles through that many runs starts the record
    // afresh, and counts each run again from what it says next.
    if (RenderedSeen.size() > kRunsKept)
        RenderedSeen.clear();
    for (const NodeView &node : nodes) {
        for (const RenderedTotal &total : node.Status.Rendered) {
            const QString key = node.Status.Name + u'|' + node.Status.Instance + u'|' + total.Scene;
            const auto seen = RenderedSeen.constFind(key);
            if (seen != RenderedSeen.cend() && total.Frames > *seen)
                FramesRendered += total.Frames - *seen;
            // A total that falls leaves the higher mark in place, so after 55 and 50 a 57 adds 2.
            // The insert comes after both reads of seen, which it may invalidate.
            if (seen == RenderedSeen.cend() || total.Frames > *seen)
                RenderedSeen.insert(key, total.Frames);
        }
    }
}

QByteArray FarmMetrics::Text(const FarmStatus &status, const DataBytes &bytes) const
{
    QueueCounts queued{};
    QueueCounts held{};
    QueueCounts left{};
    for (const SceneStatus &scene : status.Scenes) {
        const auto queue = static_cast<size_t>(scene.Row.In);
        ++(scene.Row.Held ? held : queued)[queue];
        // Both ends count: NextFrame 11 and LastFrame 20 leave 10. With NextFrame past LastFrame
        // everything is claimed, and the test keeps a negative number out of the sum.
        if (scene.Row.LastFrame >= scene.Row.NextFrame)
            left[queue] += scene.Row.LastFrame - scene.Row.NextFrame + 1;
    }
    QByteArray text;
    text += Single("starvane_frames_rendered_total", "Frames the nodes rendered, as their status files say.", "counter", FramesRendered);
    text += Single("starvane_frames_requeued_total", "Frames requeued: never arrived, or given up by a node.", "counter", FramesRequeued);
    text += Single("starvane_frames_given_up_total", "Frames given up for good and listed in their scene's report.", "counter", FramesGivenUp);
    text += PerQueue("starvane_scenes_queued", "Scenes in the queue, held ones not counted.", queued);
    text += PerQueue("starvane_scenes_held", "Scenes a farm manager held.", held);
    text += PerQueue("starvane_frames_left", "Frames still to claim, held scenes included.", left);
    text += NodesByState(status);
    text += PassSeconds.Text("starvane_pass_duration_seconds", "How long a pass over the queue took.");
    text += LockWaitSeconds.Text("starvane_queue_lock_wait_seconds", "How long a managing pass waited for the queue lock.");
    // One header serves both directions, as the format allows a metric's HELP and TYPE only once.
    text += Header("starvane_transfer_bytes_total", "File and listing bytes the watcher moved over FTP.", "counter");
    text += Sample("starvane_transfer_bytes_total", "direction", QStringLiteral("received"), bytes.Received);
    text += Sample("starvane_transfer_bytes_total", "direction", QStringLiteral("sent"), bytes.Sent);
    return text;
}

} // namespace starvane

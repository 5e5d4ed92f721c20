#pragma once
// The farm's figures at "/metrics", in Prometheus' text format (version 0.0.4), for the
// monitoring a studio already runs. Counters count from the watcher's start; the gauges are
// the board's queue and nodes. Names and labels are in docs/status_page.md.

#include "core/ftp_client.h"
#include "watcher/engine/node_roster.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <array>

namespace starvane {

struct FarmStatus;

// Seconds observed into fixed buckets, written cumulative as Prometheus reads them.
class SecondsHistogram {
public:
    static constexpr std::array<double, 10> kBounds = {0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};

    void Observe(double seconds);
    // The lines of a histogram named name, with its HELP and TYPE.
    QByteArray Text(const char *name, const char *help) const;

private:
    std::array<qint64, kBounds.size()> Counts = {};
    qint64 Count = 0;
    double Sum = 0;
};

class FarmMetrics {
public:
    void Requeued(qint64 frames) { FramesRequeued += frames; }
    void GivenUp(qint64 frames) { FramesGivenUp += frames; }
    // The frames rendered are what the nodes' runs say they rendered, counted once: each run
    // counts from its start, and a run the watcher first sees counts from then on.
    void SeeNodes(const QList<NodeView> &nodes);
    void PassEnded(qint64 ms) { PassSeconds.Observe(double(ms) / 1000); }
    void LockAnswered(qint64 ms) { LockWaitSeconds.Observe(double(ms) / 1000); }

    // The text of "/metrics": the board's status, and the bytes the watcher's FTP client moved.
    QByteArray Text(const FarmStatus &status, const DataBytes &bytes) const;

private:
    qint64 FramesRendered = 0;
    qint64 FramesRequeued = 0;
    qint64 FramesGivenUp = 0;
    // The frames each node run said it rendered of each scene, last seen.
    QHash<QString, qint64> RenderedSeen;
    static constexpr qsizetype kRunsKept = 4096;
    SecondsHistogram PassSeconds;
    SecondsHistogram LockWaitSeconds;
};

} // namespace starvane

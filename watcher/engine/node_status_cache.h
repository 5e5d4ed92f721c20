#pragma once
// What the managing watcher last read of each node's status file, with the listing line the
// file had then. A pass reads a status file again only when its line in the listing changed
// (its size or time), or when its last read is older than half the node's check interval (at
// most a minute): a listing tells time to the minute at best, and a file rewritten within the
// minute at the same size looks the same; a node is offline after three intervals unchanged. A farm of a thousand nodes then costs a listing and the files that changed per
// pass, not a thousand downloads.

#include "core/listing_entry.h"
#include "core/node_status.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>

namespace starvane {

class NodeStatusCache {
public:
    static constexpr qint64 kMostRereadMs = 60000;
    // The status last read of entry's file, when its listing line is the same as then and the
    // read is younger than the node's re-read time at nowMs (a monotonic clock); none when it
    // must be read.
    std::optional<NodeStatus> Fresh(const ListingEntry &entry, qint64 nowMs) const;
    void Remember(const QString &name, const QString &line, const NodeStatus &status, qint64 nowMs);
    // Forgets the files no longer listed.
    void KeepOnly(const QSet<QString> &listed);

private:
    struct Read {
        QString Line;
        NodeStatus Status;
        qint64 AtMs = 0;
    };
    QHash<QString, Read> Known;
};

} // namespace starvane

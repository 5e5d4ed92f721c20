/*
 * Keeps status reads by file name so a pass can skip downloads: Fresh answers from what Remember
 * stored, and KeepOnly drops names gone from the listing.
 */
#include "watcher/engine/node_status_cache.h"

#include <algorithm>

namespace starvane {

std::optional<NodeStatus> NodeStatusCache::Fresh(const ListingEntry &entry, qint64 nowMs) const
{
    const auto known = Known.constFind(entry.Name);
    if (known == Known.cend() || known->Line != entry.Line)
        return std::nullopt;
    // An interval of 10 s gives 5000 ms; from 120 s up the cap of 60000 applies.
    const qint64 rereadMs = std::min(kMostRereadMs, qint64(known->Status.CheckInterval) * 1000 / 2);
    if (nowMs - known->AtMs >= rereadMs)
        return std::nullopt;
    return known->Status;
}

void NodeStatusCache::Remember(const QString &name, const QString &line, const NodeStatus &status, qint64 nowMs)
{
    Known.insert(name, {line, status, nowMs});
}

void NodeStatusCache::KeepOnly(const QSet<QString> &listed)
{
    Known.removeIf([&listed](const QHash<QString, Read>::iterator &known) { return !listed.contains(known.key()); });
}

} // namespace starvane

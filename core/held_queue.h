#pragma once
// The held entries of a queue ("0_oru_held_onsite.ini", "0_oru_held_offsite.ini", beside the
// queue files): scenes a farm manager held, out of the queue file so that no node claims
// from them, each with the values it had there and the scenes it stood between, to go back
// to its place on release. Only the managing watcher reads and writes it; nodes never ask for
// it. The format is the queue file's, with two keys more. Read and written here only.

#include "core/queue_file.h"
#include "core/queue_kind.h"

#include <QList>
#include <QString>

namespace starvane {

struct HeldEntry {
    QueueEntry Entry;
    // The scenes of the entries that stood before and after it in the queue; "" when it stood
    // first, or last.
    QString After;
    QString Before;
    // The batch of records that released it, while the queue file that took it back may not
    // be on the server yet (see ApplyQueueCommands); "" while it is held.
    QString ReleasedBy;

    bool Held() const { return ReleasedBy.isEmpty(); }
    // The same entry of the queue: its scene and its last frame.
    bool IsOf(const QueueEntry &entry) const { return Entry.Scene == entry.Scene && Entry.EndFrame == entry.EndFrame; }
    bool operator==(const HeldEntry &) const = default;
};

class HeldQueue {
public:
    // A file that is not there holds no entry. False when the file cannot be read, or is
    // damaged (no "[Oru]" header): its entries must never be taken for none.
    bool Load(const QString &path);
    // Writes the header and the entries, numbered from 1.
    bool Save(const QString &path, const QString &version) const;
    // "" when the file read can be built on; otherwise the error that names it.
    const QString &Problem() const { return Damage; }

    const QList<HeldEntry> &Entries() const { return Held; }
    QList<HeldEntry> &Entries() { return Held; }
    // The entries still held (not released).
    QList<QueueEntry> HeldEntries() const;

private:
    QList<HeldEntry> Held;
    QString Damage;
};

} // namespace starvane

#pragma once
// The queue lock. Every read-modify-write of the queue files (a node's claim, a managing
// watcher's pass) holds it, so two of them never interleave. An ordinary FTP server offers
// one operation only one client can win: MKD of a folder that is not there. The lock is
// such a folder beside the queue files; its holder stores a token file of its own in it and
// then lists the folder: it holds the lock only when its token is the only one there. A
// lock whose tokens stay the same for the stale time (by the waiter's own clock) is broken by
// deleting exactly those tokens, then the empty folder; a stale folder that holds anything
// else is moved aside whole. See docs/queue_lock.md.

#include "core/listing_entry.h"

#include <QDateTime>
#include <algorithm>
#include <QString>
#include <QStringList>

namespace starvane {

inline constexpr char kQueueLockName[] = "0_oru_queue_lock";

// The lock's waits. The defaults serve every farm; tests shorten them, so that the stale,
// hold and wait cases run in seconds.
struct QueueLockTiming {
    // A lock whose tokens have not changed for this long belongs to a client that died.
    qint64 StaleMs = 60000;
    // A holder writes nothing under a lock it has held this long: by then a waiter may be
    // about to break it. On a slow link the limit grows with the time the server takes to
    // answer one command (a claim or a managing pass takes about 40 exchanges under the
    // lock), never past the ceiling, which keeps it well below the stale time.
    qint64 HoldFloorMs = 20000;
    qint64 HoldRepliesAllowed = 60;
    qint64 HoldCeilingMs = 45000;
    // A client that waited this long says so and tries again at its next check; on a slow
    // link it waits for two holders' worth of exchanges.
    qint64 WaitFloorMs = 30000;
    // Between attempts, a random pause in this range, so waiters started together spread.
    int RetryMinMs = 50;
    int RetryMaxMs = 400;

    // The floor wins over the ceiling (std::clamp would not allow one above the other).
    qint64 HoldLimitMs(qint64 replyMs) const
    {
        return std::max(HoldFloorMs, std::min(HoldRepliesAllowed * replyMs, HoldCeilingMs));
    }
    qint64 WaitLimitMs(qint64 replyMs) const
    {
        return std::max(WaitFloorMs, std::min(2 * HoldRepliesAllowed * replyMs, 2 * HoldCeilingMs));
    }
};

// A fresh token for holder: "oru_lock_<holder>.<16 hex digits>". The holder's name keeps only
// letters, digits, "-" and "_", so the token is a plain file name without blanks.
QString NewLockToken(const QString &holder);
// The holder's name inside a token ("node1" of "oru_lock_node1.0123..."), for messages.
QString LockHolder(const QString &token);
// What a listing of the lock folder shows: the farm's tokens ("oru_lock_*" files)
// and anything else (a folder, a file an FTP program or a NAS left), each name read whole,
// blanks included; both sorted.
struct LockFolder {
    QStringList Tokens;
    QStringList Others;
    bool operator==(const LockFolder &) const = default;
};
LockFolder ReadLockFolder(const QList<ListingEntry> &listing);

// Where a lock folder holding more than the farm's tokens is moved once it is stale.
QString StaleLockFolderName(const QString &lockFolder, const QDateTime &when);

// A waiter's view of a lock held by others: how long it has seen the same folder.
class LockObserver {
public:
    // Notes what the folder held at nowMs (a monotonic clock); returns for how long exactly
    // this has been seen.
    qint64 See(const LockFolder &folder, qint64 nowMs);
    void Forget() { Valid = false; }

private:
    LockFolder Seen;
    qint64 Since = 0;
    bool Valid = false;
};

} // namespace starvane

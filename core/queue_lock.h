#pragma once
// The queue lock. Every read-modify-write of the queue files (a node's claim, a managing
// watcher's pass) holds it, so two of them never interleave. An ordinary FTP server offers
// one operation only one client can win: MKD of a folder that is not there. The lock is
// such a folder beside the queue files; its holder stores a token file of its own in it and
// then lists the folder: it holds the lock only when its token is the only one there. A
// lock whose tokens stay the same for the stale time (by the waiter's own clock) is broken by
// deleting exactly those tokens, then the empty folder; a stale folder that holds anything
// else is moved aside whole. See docs/queue_lock.md.

#include "core/farm_event.h"
#include "core/ftp_client.h"
#include "core/listing_entry.h"
#include "core/transfer_operation.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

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

// After a client gave up waiting for the lock: when it asks again. Not at its next check,
// which may be minutes away while the lock is free again in seconds: the pause doubles from
// a floor with each give-up in a row, bounded well below the check interval, with a random
// part so that clients that gave up together spread.
class LockBackOff {
public:
    static constexpr int kFloorMs = 2000;
    static constexpr int kCeilingMs = 30000;
    // The pause before the next try, for an owner that checks every checkMs.
    int Next(qint64 checkMs);
    // The lock was had, or not needed: the next give-up starts from the floor.
    void Reset() { GiveUps = 0; }

private:
    int GiveUps = 0;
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

// The queue lock's protocol as one operation of the transfer queue, over its FTP session:
// taking the lock (MKD of the folder, the token into it, the look that it is alone there),
// waiting for it and breaking a stale one, and giving it back. The queue hands it the replies
// of its steps; it answers through its owner (core/transfer_operation.h).
class QueueLockOperation : public QObject, public TransferOperation {
    Q_OBJECT
public:
    // Where a release before exit logs in.
    struct Session {
        FtpClient::TlsPolicy Tls;
        QString Host;
        quint16 Port = 0;
        QString User;
        QString Password;
    };

    // timing is read at each step: tests shorten it on a running queue.
    QueueLockOperation(FtpClient &client, const QueueLockTiming &timing, OperationOwner owner);

    // The name that goes into this client's tokens (the node's or the watcher's).
    void SetHolder(const QString &holder) { Holder = holder; }
    // A Lock command takes the lock of its folder (the token is written in its local folder
    // first); an Unlock command gives it back when this client holds it.
    void Start(const TransferCommand &command, int attempt) override;
    // The reply to a step's command: done, or refused (a refusal tells the lock's state).
    void OnSucceeded(FtpClient::OpKind kind) override;
    void OnRefused(const FtpReply &reply, FtpClient::OpKind kind) override;
    // A piece of the listing of the lock folder.
    void OnData() override;
    // The queue halted: no step follows. A token that may have reached the server is taken
    // as held, so that it is released.
    void Abandon() override;
    // Before the process exits: a token this client holds, or sent while taking the lock, is
    // deleted with its folder over a session of its own, waiting at most deadlineMs. What
    // came of it, for the log (none when no lock was held).
    std::optional<FarmEvent> ReleaseBeforeExit(const Session &session, int deadlineMs);

    // Held, and for less than the hold limit at this reply time.
    bool Holds(qint64 replyMs) const;
    // A token is held, within its hold limit or not.
    bool Taken() const { return !HeldLockToken.isEmpty(); }
    bool HoldsFolder(const QString &folder) const { return Taken() && HeldLockFolder == folder; }
    const QString &HeldToken() const { return HeldLockToken; }
    const QString &HeldFolder() const { return HeldLockFolder; }
    const QString &HeldLocal() const { return HeldLockLocal; }

private:
    enum class LockStep { Make, Store, Verify, BackOff, Look, Break, MoveAside, Pause, Release };
    void Take(const QString &local, const QString &folder);
    void Release(const QString &folder);

    void TryLock();
    void OnLockStep(bool ok, std::optional<FtpClient::OpKind> kind);
    void OnLockMade(bool ok);
    void OnLockLooked(bool ok);
    void OnTokenStored(bool ok);
    void OnLockVerified(bool ok);
    void OnLockEmptied();
    void JudgeLockListing();
    void PauseLock();
    void GiveUpLock();
    void BreakLock(const QStringList &tokens);
    // A stale lock folder that holds more than the farm's tokens goes aside whole.
    void MoveLockAside(const QStringList &others);
    // The token being taken was sent, so the server may hold it.
    bool TokenMayBeOnServer() const;
    // The token being taken becomes the token held, for the folders being taken.
    void TakeHeldLock();
    QString LockPath(const QString &token) const { return Folder + u'/' + token; }
    QString LocalToken() const;

    const QueueLockTiming &Timing;
    QString Holder;
    // The take or release under way: its local folder and its lock folder.
    QString Local;
    QString Folder;
    LockStep LockAt = LockStep::Make;
    QString LockToken;
    QString LockListing;
    LockFolder LockSeenFolder;
    int LockOpsPending = 0;
    QElapsedTimer LockWait;
    QElapsedTimer LockClock;
    LockObserver LockSeen;
    QTimer LockRetry;
    // Since when this client has been asking, across a give-up and the next take soon after:
    // the longer a client has waited, the shorter its pauses between attempts, so that the
    // lock goes to its waiters nearly in the order they asked for it.
    QElapsedTimer Asking;
    QElapsedTimer SinceGiveUp;
    int RetryPauseMs() const;
    // MKD refused while the folder was not there: after this many in a row, the server will
    // not let this client make it, and the queue halts saying so.
    static constexpr int kLockMissingLimit = 3;
    int LockMissing = 0;
    // Tokens the server refused in a row (a full disk): after kLockMissingLimit the take gives
    // up, and its owner asks again after its back-off instead of a few times a second.
    int TokenRefusals = 0;
    void GiveUpAfterRefusals();
    // The server's reply to the last refused step (MKD of the folder, STOR of the token).
    FtpReply LockRefusal;
    // The lock this client holds: its token ("" for none), its folder, its local folder,
    // and since when.
    QString HeldLockToken;
    QString HeldLockFolder;
    QString HeldLockLocal;
    QElapsedTimer LockHeldFor;
};

} // namespace starvane

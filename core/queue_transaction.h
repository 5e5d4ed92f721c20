#pragma once
// One read-modify-write of both queue files: the queue lock, the download of both files into
// a local folder, the owner's edit of the copies, the upload of those the edit changed (each
// replaced whole), the release of the lock on every way out, the update stamp once a publish
// is on the server (after the release; under the lock when it goes alone), and the deletion
// of the copies. Copies fetched without the lock (not asked for, given up, or held past its hold
// limit) are the owner's to read, never published: a publish from them could undo another
// client's claim.

#include "core/transfer_command.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace starvane {

class TOru_FM;

// The first command of a publish that did not reach the server, and its result: the server's
// refusal where there was one (a halt carries it), or the halt or the lapsed lock that dropped it.
struct PublishFailure {
    TransferCommand Command;
    TransferResult Result;
};

class QueueTransaction : public QObject {
    Q_OBJECT
public:
    enum class Step {
        Idle,
        // The lock and the downloads are queued or under way.
        Fetching,
        // Both copies are here.
        Fetched,
        // A download failed and halted the transfer queue.
        Failed,
    };
    struct Place {
        QString LocalFolder;
        QString RemoteRoot;
        // The name in the lock token and in the update stamp.
        QString Holder;
        // Files beside the queue files that this owner alone reads and writes (the held
        // entries), which a server may not have yet: fetched before the lock is asked for,
        // and published before the queue files when the edit changed them.
        QStringList Extra;
    };
    // What the owner's edit decided.
    enum class Edit { Keep, Publish };
    enum class Outcome {
        // Nothing published: the edit kept the copies as they were.
        Kept,
        Published,
        // The edit asked for a publish, but the lock is not held within its hold limit.
        NotHeld,
        // The local copies for the replacement could not be written.
        CouldNotWrite,
    };

    explicit QueueTransaction(TOru_FM &fm, QObject *parent = nullptr);

    // Queues the lock (when lock) and the downloads of both queue files.
    void Begin(const Place &place, bool lock);
    Step At() const { return Now; }
    // This round takes the lock (a look at the queue files without it does not).
    bool UnderLock() const { return Locking; }
    // The lock was asked for and given up after its wait limit.
    bool LockRefused() const { return Refused; }
    // The local copy of a queue file (kOnsiteQueueName, kOffsiteQueueName) or an extra file.
    QString Copy(const char *name) const;
    QString Copy(const QString &name) const;
    // The lock is held within its hold limit: an edit may be published now.
    bool MayPublish() const;
    // Hands the fetched copies to edit, publishes them and the stamp when it asks and the
    // lock allows, and ends the transaction, also when edit throws. afterPublish runs only
    // once the publish is on the server.
    Outcome Run(const std::function<Edit()> &edit, const QList<TransferCommand> &afterPublish = {});
    // Ends the transaction without an edit.
    void Abandon();
    // Publishes the copies the owner wrote in place's folder under the lock, without
    // reading the server's first (blank queue files for a new server), and ends.
    Outcome Replace(const Place &place);

signals:
    // Both copies are here.
    void Fetched();
    // A publish did not reach the server (a refused upload, a halt that dropped it): what
    // it published never happened.
    void PublishFailed(const starvane::PublishFailure &failure);
    // The queue lock was taken, or given up on, waitedMs after it was asked for.
    void LockAnswered(qint64 waitedMs, bool taken);

private:
    void OnFinished(TransferId id, const TransferResult &result);
    Outcome Publish(const QList<TransferCommand> &afterPublish);
    // Queues the uploads; each runs only while the lock is held within its hold limit.
    Outcome QueuePublish(const QList<TransferCommand> &afterPublish);
    void QueueLock(const Place &place);
    // The last command of the publish, and what may run once it is done.
    TransferId LastPublishId = 0;
    QList<TransferCommand> AfterPublish;
    // The publish's commands still under way, and the first of them that failed.
    QHash<TransferId, TransferCommand> Publishing;
    std::optional<PublishFailure> Failure;
    // The lock released (when this client holds or asked for it), the copies deleted.
    void End();

    TOru_FM &Fm;
    QElapsedTimer LockAsked;
    Place Where;
    Step Now = Step::Idle;
    bool Locking = false;
    bool Refused = false;
    TransferId LockId = 0;
    QSet<TransferId> Downloads;
    // What each copy held as fetched: a file the edit left as it was is not sent again, which
    // spares a claim two round trips and more under the lock.
    QHash<QString, QByteArray> FetchedDigests;
    // The files whose copies differ from what was fetched (all the queue files for a
    // Replace), the extra files first.
    QStringList Changed() const;
    // Every file fetched: the extra files, then the queue files.
    QStringList Files() const;
};

} // namespace starvane

/*
 * Runs one locked round on the queue files through the transfer queue, which reports each command
 * back by its id. Begin queues the fetches and the lock; OnFinished matches results to the ids
 * kept here and moves the step to Fetched or Failed. The owner then calls Run, which compares
 * digests taken at fetch time with the copies as edited and queues uploads for those that differ.
 * End queues the unlock and the deletions behind those uploads, so the publish is still under way
 * when Run returns. Its result arrives later in OnFinished, which either queues the follow-up
 * commands or emits PublishFailed.
 */
#include "core/queue_transaction.h"

#include "core/naming.h"
#include "core/transfer_queue.h"
#include "core/queue_file.h"
#include "core/queue_kind.h"
#include "core/text.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>

namespace starvane {

namespace {

// A file's digest; empty when it cannot be read.
QByteArray DigestOf(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // An empty file still hashes to a full digest, so an empty result means unreadable or absent
    // and nothing else. Changed relies on that difference.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

} // namespace

QueueTransaction::QueueTransaction(TOru_FM &fm, QObject *parent)
    : QObject(parent), Fm(fm)
{
    connect(&Fm, &TOru_FM::Finished, this, &QueueTransaction::OnFinished);
}

void QueueTransaction::Begin(const Place &place, bool lock)
{
    Where = place;
    Locking = lock;
    Refused = false;
    Now = Step::Fetching;
    Downloads.clear();
    FetchedDigests.clear();
    LockId = 0;
    // Before the lock: only this owner writes them, and always under the lock, so a read
    // outside it is as good and spares the lock their round trips.
    for (const QString &name : place.Extra) {
        // A copy left from an earlier round would otherwise pass for the server's file when the
        // server has none.
        QFile::remove(Copy(name));
        const TransferCommand get = TransferCommand::Get(Copy(name), place.RemoteRoot + u'/' + name).Routinely();
        Downloads.insert(Fm.AddCommand(get.ThatMayBeMissing()));
    }
    // Asked for ahead of the queue files' downloads, so that these copies are read under the lock.
    if (lock)
        QueueLock(place);
    for (const Queue queue : kQueues) {
        const QString name = QString::fromLatin1(NamesOf(queue).File);
        Downloads.insert(Fm.AddCommand(TransferCommand::Get(Copy(name), place.RemoteRoot + u'/' + name).Routinely().ThatMustExist()));
    }
}

QStringList QueueTransaction::Files() const
{
    QStringList files = Where.Extra;
    for (const Queue queue : kQueues)
        files << QString::fromLatin1(NamesOf(queue).File);
    return files;
}

void QueueTransaction::QueueLock(const Place &place)
{
    Fm.SetLockHolder(place.Holder);
    LockAsked.start();
    LockId = Fm.AddCommand(TransferCommand::Lock(place.LocalFolder, place.RemoteRoot));
}

QueueTransaction::Outcome QueueTransaction::Replace(const Place &place)
{
    Where = place;
    Locking = true;
    Refused = false;
    Downloads.clear();
    // With no fetched digests, Changed lists each queue file, so the replacement goes up whole.
    // MayPublish is not asked here, since the lock has only just been queued; each upload carries
    // its own lock condition instead.
    FetchedDigests.clear();
    QueueLock(place);
    const auto end = qScopeGuard([this] { End(); });
    return QueuePublish({});
}

QString QueueTransaction::Copy(const char *name) const
{
    return Copy(QString::fromLatin1(name));
}

QString QueueTransaction::Copy(const QString &name) const
{
    return JoinLocal(Where.LocalFolder, name);
}

bool QueueTransaction::MayPublish() const
{
    return Locking && !Refused && Fm.HoldsLock();
}

void QueueTransaction::OnFinished(TransferId id, const TransferResult &result)
{
    if (const auto published = Publishing.constFind(id); published != Publishing.cend()) {
        // The first failure is the one reported. It copies the command through the iterator, so
        // the erase has to come after it.
        if (!result.Ok() && !Failure)
            Failure = PublishFailure{*published, result};
        Publishing.erase(published);
    }
    // The last command's id is in Publishing too, so its own failure is already noted above. The
    // verdict on the whole publish waits for this id.
    if (id == LastPublishId) {
        LastPublishId = 0;
        // Both members are emptied before the signal goes out, so a slot that starts another
        // publish does not have its state overwritten. After a failure the follow-up commands are
        // dropped, the postponed stamp among them.
        const QList<TransferCommand> after = std::exchange(AfterPublish, {});
        if (const std::optional<PublishFailure> failure = std::exchange(Failure, std::nullopt)) {
            emit PublishFailed(*failure);
            return;
        }
        for (const TransferCommand &command : after)
            Fm.AddCommand(command);
        return;
    }
    if (id == LockId) {
        LockId = 0;
        // Another failure, such as a halt, leaves Refused false although LockAnswered still
        // reports the lock as not taken.
        Refused = result.Outcome == TransferOutcome::LockRefused;
        emit LockAnswered(LockAsked.elapsed(), result.Ok());
        return;
    }
    // Begin and End clear Downloads, so a late result of an abandoned round matches nothing and is
    // ignored.
    if (!Downloads.remove(id) || Now != Step::Fetching)
        return;
    // An extra file the server does not have yet: its copy is absent.
    const bool absent = result.Outcome == TransferOutcome::Missing && result.Reply.Code != 0;
    if (!result.Ok() && !absent) {
        Now = Step::Failed;
        Downloads.clear();
        return;
    }
    if (Downloads.isEmpty()) {
        // Taken before Fetched is emitted, because the owner may edit the copies from then on. An
        // absent extra file gets an empty digest.
        for (const QString &name : Files())
            FetchedDigests.insert(name, DigestOf(Copy(name)));
        Now = Step::Fetched;
        emit Fetched();
    }
}

QueueTransaction::Outcome QueueTransaction::Run(const std::function<Edit()> &edit, const QList<TransferCommand> &afterPublish)
{
    // Declared ahead of the edit so that End runs last: Publish still sees Locking set, and the
    // unlock is queued behind the uploads.
    const auto end = qScopeGuard([this] { End(); });
    if (edit() == Edit::Keep)
        return Outcome::Kept;
    return Publish(afterPublish);
}

QueueTransaction::Outcome QueueTransaction::Publish(const QList<TransferCommand> &afterPublish)
{
    if (!MayPublish())
        return Outcome::NotHeld;
    return QueuePublish(afterPublish);
}

QueueTransaction::Outcome QueueTransaction::QueuePublish(const QList<TransferCommand> &afterPublish)
{
    const QString stamp = WriteLastUpdate(Where.LocalFolder + kLocalSep, Where.Holder);
    std::optional<QList<TransferCommand>> publish = PublishCommands(Where.LocalFolder, Where.RemoteRoot, stamp, Changed());
    if (!publish)
        return Outcome::CouldNotWrite;
    AfterPublish = afterPublish;
    // The stamp is no part of the queue's state: once a queue file went up it follows the
    // release, which it would otherwise hold three exchanges longer. Alone, it goes as ever.
    if (publish->size() > 1)
        AfterPublish.prepend(publish->takeLast());
    Publishing.clear();
    Failure.reset();
    for (const TransferCommand &command : std::as_const(*publish)) {
        LastPublishId = Fm.AddCommand(command.UnderQueueLock());
        Publishing.insert(LastPublishId, command);
    }
    return Outcome::Published;
}

QStringList QueueTransaction::Changed() const
{
    QStringList changed;
    for (const QString &file : Files()) {
        const QByteArray fetched = FetchedDigests.value(file);
        // For an extra file, an empty digest now means there is nothing to send, even if one was
        // fetched. A queue file without a fetched digest counts as changed, whatever its copy
        // holds.
        const QByteArray now = DigestOf(Copy(file));
        // An extra file neither fetched nor written is not sent.
        if (Where.Extra.contains(file) ? now != fetched && !now.isEmpty() : fetched.isEmpty() || now != fetched)
            changed << file;
    }
    return changed;
}

void QueueTransaction::Abandon()
{
    End();
}

void QueueTransaction::End()
{
    // (Also when the owner stopped asking for the lock since this transaction took it.)
    if (Locking || Fm.LockTaken())
        Fm.AddCommand(TransferCommand::Unlock(Where.LocalFolder, Where.RemoteRoot));
    for (const QString &name : Files())
        Fm.AddCommand(TransferCommand::DeleteLocal(Copy(name)));
    // The publish members and Refused are left alone: uploads may still be under way, and the
    // owner may still ask LockRefused.
    Now = Step::Idle;
    Locking = false;
    Downloads.clear();
    LockId = 0;
}

} // namespace starvane

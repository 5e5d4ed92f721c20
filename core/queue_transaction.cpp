#include "core/queue_transaction.h"

#include "core/naming.h"
#include "core/transfer_queue.h"
#include "core/queue_file.h"
#include "core/text.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>

namespace starvane {

namespace {

constexpr const char *kQueueNames[] = {kOnsiteQueueName, kOffsiteQueueName};

// A file's digest; empty when it cannot be read.
QByteArray DigestOf(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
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
    if (lock)
        QueueLock(place);
    for (const char *name : kQueueNames)
        Downloads.insert(Fm.AddCommand(TransferCommand::Get(Copy(name), place.RemoteRoot + u'/' + QString::fromLatin1(name)).Routinely().ThatMustExist()));
}

void QueueTransaction::QueueLock(const Place &place)
{
    Fm.SetLockHolder(place.Holder);
    LockId = Fm.AddCommand(TransferCommand::Lock(place.LocalFolder, place.RemoteRoot));
}

QueueTransaction::Outcome QueueTransaction::Replace(const Place &place)
{
    Where = place;
    Locking = true;
    Refused = false;
    Downloads.clear();
    FetchedDigests.clear();
    QueueLock(place);
    const auto end = qScopeGuard([this] { End(); });
    return QueuePublish({});
}

QString QueueTransaction::Copy(const char *name) const
{
    return JoinLocal(Where.LocalFolder, QString::fromLatin1(name));
}

bool QueueTransaction::MayPublish() const
{
    return Locking && !Refused && Fm.HoldsLock();
}

void QueueTransaction::OnFinished(TransferId id, const TransferResult &result)
{
    if (id == LastPublishId) {
        LastPublishId = 0;
        const QList<TransferCommand> after = std::exchange(AfterPublish, {});
        if (!result.Ok())
            return;
        for (const TransferCommand &command : after)
            Fm.AddCommand(command);
        return;
    }
    if (id == LockId) {
        LockId = 0;
        Refused = result.Outcome == TransferOutcome::LockRefused;
        return;
    }
    if (!Downloads.remove(id) || Now != Step::Fetching)
        return;
    if (!result.Ok()) {
        Now = Step::Failed;
        Downloads.clear();
        return;
    }
    if (Downloads.isEmpty()) {
        for (const char *name : kQueueNames)
            FetchedDigests.insert(QString::fromLatin1(name), DigestOf(Copy(name)));
        Now = Step::Fetched;
        emit Fetched();
    }
}

QueueTransaction::Outcome QueueTransaction::Run(const std::function<Edit()> &edit, const QList<TransferCommand> &afterPublish)
{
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
    for (const TransferCommand &command : std::as_const(*publish))
        LastPublishId = Fm.AddCommand(command.UnderQueueLock());
    return Outcome::Published;
}

QStringList QueueTransaction::Changed() const
{
    QStringList changed;
    for (const char *name : kQueueNames) {
        const QString file = QString::fromLatin1(name);
        const QByteArray fetched = FetchedDigests.value(file);
        if (fetched.isEmpty() || DigestOf(Copy(name)) != fetched)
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
    for (const char *name : kQueueNames)
        Fm.AddCommand(TransferCommand::DeleteLocal(Copy(name)));
    Now = Step::Idle;
    Locking = false;
    Downloads.clear();
    LockId = 0;
}

} // namespace starvane

#include "core/queue_lock.h"

#include "core/listing_entry.h"
#include "core/naming.h"

#include <QRandomGenerator>

namespace starvane {

namespace {

constexpr char kTokenPrefix[] = "oru_lock_";

} // namespace

QString NewLockToken(const QString &holder)
{
    QString name;
    for (const QChar c : holder) {
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_')
            name += c;
    }
    if (name.isEmpty())
        name = QStringLiteral("client");
    const quint64 nonce = QRandomGenerator::system()->generate64();
    return QString::fromLatin1(kTokenPrefix) + name + u'.' + QStringLiteral("%1").arg(nonce, 16, 16, QChar(u'0'));
}

QString LockHolder(const QString &token)
{
    QString holder = token;
    if (holder.startsWith(QLatin1StringView(kTokenPrefix)))
        holder.remove(0, qsizetype(sizeof(kTokenPrefix) - 1));
    const qsizetype dot = holder.lastIndexOf(u'.');
    return dot > 0 ? holder.left(dot) : holder;
}

LockFolder ReadLockFolder(const QList<ListingEntry> &listing)
{
    LockFolder folder;
    for (const ListingEntry &entry : listing) {
        const bool token = !entry.IsFolder && entry.Name.startsWith(QLatin1StringView(kTokenPrefix))
                           && !entry.Name.contains(u' ');
        (token ? folder.Tokens : folder.Others) << entry.Name;
    }
    folder.Tokens.sort();
    folder.Others.sort();
    return folder;
}

QString StaleLockFolderName(const QString &lockFolder, const QDateTime &when)
{
    return lockFolder + QStringLiteral(".stale-") + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

qint64 LockObserver::See(const LockFolder &folder, qint64 nowMs)
{
    if (!Valid || folder != Seen) {
        Seen = folder;
        Since = nowMs;
        Valid = true;
    }
    return nowMs - Since;
}

} // namespace starvane

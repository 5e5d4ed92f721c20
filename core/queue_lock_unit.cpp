/*
 * Makes lock tokens, takes the names out of a lock folder listing and times how long they stay the
 * same. LockTokens returns a sorted list, which LockObserver::See compares with the one it saw
 * before; a difference restarts the clock.
 */
#include "core/queue_lock_unit.h"

#include "core/naming_unit.h"
#include "core/text_unit.h"

#include <QRandomGenerator>

namespace starvane {

namespace {

constexpr char kTokenPrefix[] = "oru_lock_";
// Unix long format: permissions, links, owner, group, size, three date fields, the name.
constexpr qsizetype kNameField = 8;

} // namespace

QString QueueLockFields(const QString &localFolder, const QString &remoteRoot)
{
    // Folder "q" and root "/farm" give "q|/farm/0_oru_queue_lock".
    return localFolder + u'|' + remoteRoot + u'/' + QString::fromLatin1(kQueueLockName);
}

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
    // Cleaned holder names contain no dot, so the last one marks where the random digits begin.
    const qsizetype dot = holder.lastIndexOf(u'.');
    return dot > 0 ? holder.left(dot) : holder;
}

QStringList LockTokens(const QString &listing)
{
    QStringList tokens;
    for (const QString &line : listing.split(u'\n')) {
        const QStringList fields = SplitFields(line);
        // A line needs at least nine fields to have a name at index 8; a summary line such as
        // "total 0" is passed over.
        if (fields.size() <= kNameField)
            continue;
        const QString name = NameOfRemote(fields[kNameField]);
        if (name != u"." && name != u"..")
            tokens << name;
    }
    tokens.sort();
    return tokens;
}

qint64 LockObserver::See(const QStringList &tokens, qint64 nowMs)
{
    // Until Valid is set the names count as new, so the first call returns 0 whatever nowMs is.
    if (!Valid || tokens != Seen) {
        Seen = tokens;
        Since = nowMs;
        Valid = true;
    }
    return nowMs - Since;
}

} // namespace starvane

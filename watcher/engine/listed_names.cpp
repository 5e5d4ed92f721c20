/*
 * Both other functions build on ListedSceneName, so a folder gives an empty name everywhere, and
 * SceneNames leaves it out while keeping the order of the listing.
 */
#include "watcher/engine/listed_names.h"

#include "core/text.h"

namespace starvane {

QString ListedSceneName(const ListingEntry &entry)
{
    return entry.IsFolder ? QString() : entry.Name;
}

QString ListedFileName(const ListingEntry &entry)
{
    return TrimLow(ListedSceneName(entry));
}

QStringList SceneNames(const QList<ListingEntry> &listing)
{
    QStringList names;
    for (const ListingEntry &entry : listing) {
        const QString name = ListedSceneName(entry);
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

} // namespace starvane

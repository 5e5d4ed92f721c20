#include "watcher/engine/listed_names.h"

#include "core/text.h"

namespace starvane {

QString ListedSceneName(const QString &line)
{
    const std::optional<ListingEntry> entry = ReadListingLine(line);
    return entry && !entry->IsFolder ? entry->Name : QString();
}

QString ListedFileName(const QString &line)
{
    return TrimLow(ListedSceneName(line));
}

QStringList SceneNames(const QString &listing)
{
    QStringList names;
    for (const QString &line : ListingLines(listing)) {
        const QString name = ListedSceneName(line);
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

} // namespace starvane

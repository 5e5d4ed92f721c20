/*
 * Cuts long-format listings into lines and fields by position and takes the names out. SceneNames
 * runs each line through ListedSceneName and leaves out those that give "".
 */
#include "watcher/listing_unit.h"

#include "core/naming_unit.h"
#include "core/text_unit.h"

#include <QRegularExpression>

namespace starvane {

namespace {

// Counted from 0, so a line needs at least nine fields to have a name.
constexpr qsizetype kNameField = 8;

} // namespace

QStringList ListingLines(const QString &listing)
{
    // A run of CR and LF is one break: "a\r\n\r\nb" gives two lines.
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]+"));
    QStringList lines = listing.split(lineBreak, Qt::SkipEmptyParts);
    lines.removeIf([](const QString &line) { return TrimLow(line).isEmpty(); });
    return lines;
}

QString ListedSceneName(const QString &line)
{
    const QStringList fields = SplitFields(line);
    return fields.size() > kNameField ? NameOfRemote(fields[kNameField]) : QString();
}

QString ListedFileName(const QString &line)
{
    const QStringList fields = SplitFields(line);
    // The permissions field of a folder begins with "d".
    if (fields.size() <= kNameField || fields[0].startsWith(u'd'))
        return {};
    return TrimLow(NameOfRemote(fields.mid(kNameField).join(u' ')));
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

#include "core/listing_entry.h"

#include <QRegularExpression>

namespace starvane {

namespace {

// A name some servers send with the path that was asked for ("dir/file.txt").
QString WithoutPath(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(u'/', name.size() - 2);
    return slash < 0 ? name : name.mid(slash + 1);
}

std::optional<ListingEntry> Named(const QString &name, qint64 size, bool folder)
{
    const QString bare = WithoutPath(name);
    if (bare.isEmpty() || bare == u"." || bare == u"..")
        return std::nullopt;
    return ListingEntry{bare, folder ? -1 : size, folder};
}

// "-rw-r--r--   1 owner group  4034 Sep 19 09:07 name": the size is the number before the
// date, so a missing group column or a blank owner (both seen on real servers) reads the
// same. One blank separates the date from the name, which keeps its own blanks.
std::optional<ListingEntry> ReadUnixLine(const QString &line)
{
    static const QRegularExpression kUnix(QStringLiteral(
        R"(^([-dlbcps])\S{9}\S*\s+\d+\s+(?:.*?\s)?(\d+)\s+[A-Za-z]{3}\s+\d{1,2}\s+(?:\d{1,2}:\d{2}|\d{4})\s(.+)$)"));
    const QRegularExpressionMatch match = kUnix.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    const QChar type = match.captured(1).front();
    QString name = match.captured(3);
    if (type == u'l') {
        const qsizetype arrow = name.indexOf(QStringLiteral(" -> "));
        if (arrow > 0)
            name.truncate(arrow);
    }
    return Named(name, match.captured(2).toLongLong(), type == u'd');
}

// "08-07-15  07:50PM     718 name" or "2002-09-02  18:48  <DIR>  name" (IIS).
std::optional<ListingEntry> ReadMsDosLine(const QString &line)
{
    static const QRegularExpression kMsDos(QStringLiteral(
        R"(^(?:\d{2}-\d{2}-\d{2,4}|\d{4}-\d{2}-\d{2})\s+\d{1,2}:\d{2}(?:\s?[AaPp][Mm])?\s+(<DIR>|[\d,.]+)\s+(.+)$)"));
    const QRegularExpressionMatch match = kMsDos.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    const bool folder = match.captured(1) == u"<DIR>";
    QString digits = match.captured(1);
    digits.remove(u',').remove(u'.');
    return Named(match.captured(2), folder ? -1 : digits.toLongLong(), folder);
}

// "type=file;size=3;modify=20261217065943; name" (MLSD): facts, one blank, the exact name.
std::optional<ListingEntry> ReadMlsdLine(const QString &line)
{
    const qsizetype blank = line.indexOf(u' ');
    if (blank <= 0 || line[blank - 1] != u';' || !line.left(blank).contains(u'='))
        return std::nullopt;
    QString type;
    qint64 size = -1;
    for (const QStringView fact : QStringView(line).left(blank).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype equals = fact.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QString key = fact.left(equals).toString().toLower();
        const QStringView value = fact.mid(equals + 1);
        if (key == u"type")
            type = value.toString().toLower();
        else if (key == u"size")
            size = value.toLongLong();
    }
    if (type == u"cdir" || type == u"pdir")
        return std::nullopt;
    return Named(line.mid(blank + 1), size, type == u"dir");
}

} // namespace

std::optional<ListingEntry> ReadListingLine(const QString &text)
{
    QString line = text;
    while (line.endsWith(u'\r') || line.endsWith(u'\n'))
        line.chop(1);
    if (line.trimmed().isEmpty())
        return std::nullopt;
    std::optional<ListingEntry> entry = ReadMlsdLine(line);
    if (!entry)
        entry = ReadUnixLine(line);
    if (!entry)
        entry = ReadMsDosLine(line);
    if (entry)
        entry->Line = line;
    return entry;
}

QStringList ListingLines(const QString &listing)
{
    static const QRegularExpression lineBreak(QStringLiteral("[\r\n]+"));
    QStringList lines = listing.split(lineBreak, Qt::SkipEmptyParts);
    lines.removeIf([](const QString &line) { return line.trimmed().isEmpty(); });
    return lines;
}

QList<ListingEntry> ReadListing(const QString &listing)
{
    QList<ListingEntry> entries;
    for (const QString &line : ListingLines(listing)) {
        if (std::optional<ListingEntry> entry = ReadListingLine(line))
            entries << *entry;
    }
    return entries;
}

bool IsNamePattern(QStringView text)
{
    return text.contains(u'*') || text.contains(u'?');
}

bool MatchesNamePattern(QStringView name, QStringView pattern)
{
    // Greedy with one backtrack point: the last "*" seen takes one more character each time
    // the rest fails to match.
    qsizetype n = 0;
    qsizetype p = 0;
    qsizetype star = -1;
    qsizetype starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            starName = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (star >= 0) {
            p = star + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

} // namespace starvane

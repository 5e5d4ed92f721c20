#pragma once
// One line of a server's folder listing, read in the three layouts servers send: the Unix
// long format (vsftpd, ProFTPD, Pure-FTPd, most NAS), the MS-DOS format (IIS's default) and
// the facts of an MLSD reply (RFC 3659). Every reader of a listing goes through here.

#include <QList>
#include <QString>
#include <optional>

namespace starvane {

struct ListingEntry {
    // The name alone: a path some servers put in front of it (a LIST of one file) is taken
    // off, blanks inside are kept.
    QString Name;
    // Bytes; -1 when the line gives none (folders, MLSD without a size fact).
    qint64 Size = -1;
    bool IsFolder = false;
    // The line as the server sent it, without its line end: it tells one state of a file
    // from another (size, date) where the name alone does not.
    QString Line = {};
    bool operator==(const ListingEntry &) const = default;
};

// The entry of one line; none for a line that names nothing ("total 12", a blank line, the
// "." and ".." of a folder, text in no known layout).
std::optional<ListingEntry> ReadListingLine(const QString &line);

// The entries of a whole listing, in its order. The transfer queue reads each listing it
// fetches here once; its owners get the entries.
QList<ListingEntry> ReadListing(const QString &listing);

// The non-blank lines of a listing, whatever its line ends.
QStringList ListingLines(const QString &listing);

// A name matches a pattern of "*" (any run of characters) and "?" (one character), letter
// case counting, as vsftpd matches the pattern of a LIST. Brackets and the rest are literal.
bool MatchesNamePattern(QStringView name, QStringView pattern);
// The pattern holds "*" or "?".
bool IsNamePattern(QStringView text);

} // namespace starvane

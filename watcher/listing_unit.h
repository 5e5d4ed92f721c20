#pragma once
// Reading the server's listings (Unix long format: permissions, links, owner, group, size,
// three date fields, then the name) for the watcher's dialogs.

#include <QString>
#include <QStringList>

namespace starvane {

// The non-blank lines of a listing.
QStringList ListingLines(const QString &listing);

// A scene list entry: the ninth field alone, after its last "/"; "" for a line of fewer
// than nine fields ("total 12", an MS-DOS line). A name with a blank is cut at the blank;
// names taken in by the intake have none.
QString ListedSceneName(const QString &line);

// A file's name for an action: the ninth and all later fields joined by single blanks,
// after the last "/", trimmed; "" for a folder line or a line without a name.
QString ListedFileName(const QString &line);

// The items of a dialog's scene list: one per listing line that names a file.
QStringList SceneNames(const QString &listing);

} // namespace starvane

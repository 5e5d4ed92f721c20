#pragma once
// Names from the server's listings for the watcher's dialogs (every layout a server sends is
// read by core/listing_entry.h).

#include "core/listing_entry.h"

#include <QString>
#include <QStringList>

namespace starvane {

// A scene list entry: the name of the file the line lists, whole; "" for a folder or a line
// that lists nothing.
QString ListedSceneName(const QString &line);

// A file's name for an action: the listed name without blanks or control characters at
// its ends; "" for a folder line
// or a line without a name.
QString ListedFileName(const QString &line);

// The items of a dialog's scene list: one per listing line that names a file.
QStringList SceneNames(const QString &listing);

} // namespace starvane

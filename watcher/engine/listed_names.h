#pragma once
// Names from the server's listings for the watcher's dialogs (every layout a server sends is
// read by core/listing_entry.h).

#include "core/listing_entry.h"

#include <QString>
#include <QStringList>

namespace starvane {

// A scene list entry: the name of the file listed, whole; "" for a folder.
QString ListedSceneName(const ListingEntry &entry);

// A file's name for an action: the listed name without blanks or control characters at
// its ends; "" for a folder.
QString ListedFileName(const ListingEntry &entry);

// The items of a dialog's scene list: one per file listed.
QStringList SceneNames(const QList<ListingEntry> &listing);

} // namespace starvane

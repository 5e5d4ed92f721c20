#pragma once
// A scene's content archive: unpacking it safely, and the lock of the shared content cache
// through which nodes of one studio fetch each archive once.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace starvane {

inline constexpr char kCacheLockName[] = "download.info";

// Whether a cache lock stamped at the long time lockTime is stale at the long time now.
bool IsLockStale(const QString &lockTime, const QString &now);

struct UnpackResult {
    bool Readable = false;      // the archive could be read to its end
    QStringList Refused;        // entries that would have landed outside the folder
    // The entries need more than the room given: by what they declare (nothing was
    // written), or by what they held as they were written (the unpacking stopped there).
    bool TooLarge = false;
    qint64 Declared = 0;        // the bytes the entries declare, all told
};
// Unpacks every entry of a ZIP archive into folder; never writes outside it, and never more
// than room bytes: an archive that declares more is not unpacked at all.
UnpackResult UnpackArchive(const QString &archive, const QString &folder, qint64 room);

} // namespace starvane

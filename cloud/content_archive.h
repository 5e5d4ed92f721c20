#pragma once
// A scene's content archive: unpacking it safely, and the lock of the shared content cache
// through which nodes of one studio fetch each archive once.

#include <QString>
#include <QStringList>

namespace starvane {

inline constexpr char kCacheLockName[] = "download.info";

// Whether a cache lock stamped at the long time lockTime is stale at the long time now.
bool IsLockStale(const QString &lockTime, const QString &now);

struct UnpackResult {
    bool Readable = false;      // the archive could be read to its end
    QStringList Refused;        // entries that would have landed outside the folder
};
// Unpacks every entry of a ZIP archive into folder; never writes outside it.
UnpackResult UnpackArchive(const QString &archive, const QString &folder);

} // namespace starvane

// Small disks for the tests of a full disk: a tmpfs of a given size, and a folder filled up.
#include "tests/support/test_support.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace starvane::test {

TmpfsMount::TmpfsMount(const QString &folder, qint64 bytes) : Folder(folder)
{
    QDir().mkpath(folder);
    const QByteArray options = "size=" + QByteArray::number(bytes);
    Mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
    if (!Mounted)
        Problem = QStringLiteral("mount tmpfs on %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
}

TmpfsMount::~TmpfsMount()
{
    if (Mounted)
        ::umount2(QFile::encodeName(Folder).constData(), MNT_DETACH);
}

bool FillDisk(const QString &folder, qint64 leave)
{
    QFile filler(QDir(folder).filePath(QStringLiteral("filler.bin")));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'x');
    for (;;) {
        struct statvfs disk {};
        if (::statvfs(QFile::encodeName(folder).constData(), &disk) != 0)
            return false;
        const qint64 free = qint64(disk.f_bavail) * qint64(disk.f_frsize);
        // Space comes in pages: stop within a page above leave.
        if (free - leave < block.size())
            return true;
        if (filler.write(block) != block.size())
            return false;
    }
}

} // namespace starvane::test

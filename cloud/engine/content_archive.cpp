/*
 * Unpacks a ZIP archive into a folder under a byte limit, and judges from two clock times whether
 * a cache lock is stale. Unpacking opens the archive twice: the first pass sums the sizes in the
 * headers and can end the job before the folder is made, the second checks each entry's name and
 * links and then writes it to disk. The room is one budget that the entries draw down together. An
 * entry that fails a check is listed and passed over, while a read or copy error ends the run.
 */
#include "cloud/engine/content_archive.h"

#include "core/text.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <optional>

namespace starvane {

namespace {

constexpr int kArchiveBlock = 64 * 1024;

// A ZIP entry name that would land outside the folder it is unpacked into. Backslashes
// count as separators: archives made by some Windows tools use them.
bool EscapesFolder(const QString &name)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    // Looks for forward slashes only, so the caller converts backslashes first. An entry without a
    // name arrives as an empty string and is refused here.
    if (name.isEmpty() || name.startsWith(u'/') || drive.match(name).hasMatch())
        return true;
    // Whole path components are compared: "a..b" passes, while "a/../b" is refused even though it
    // would stay inside.
    return name.split(u'/').contains(QStringLiteral(".."));
}

bool LinkEscapes(const QString &entryName, const QString &target)
{
    if (target.startsWith(u'/') || target.contains(u'\\'))
        return true;
    // A symlink's target counts from the link's own folder. For the entry "a/b/link", "../c"
    // resolves to "a/c" and stays inside; "../../../x" resolves to "../x" and is refused.
    const QString resolved = QDir::cleanPath(QFileInfo(entryName).path() + u'/' + target);
    return resolved == u".." || resolved.startsWith(QStringLiteral("../")) || resolved.startsWith(u'/');
}

using ArchivePtr = std::unique_ptr<archive, int (*)(archive *)>;

enum class Copied { Whole, Failed, OutOfRoom };

// Counts what it writes against room: an entry may hold more than it declares.
Copied CopyEntryData(archive *in, archive *out, qint64 &room)
{
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return Copied::Whole;
        // libarchive's codes fall as the trouble grows, so a warning passes and anything worse
        // stops the copy.
        if (r < ARCHIVE_WARN)
            return Copied::Failed;
        // Charged before the write, so the block that breaks the limit never reaches the disk.
        // With room for 100000 bytes and blocks of 65536, the first leaves 34464 and the second
        // ends the copy unwritten.
        room -= qint64(size);
        if (room < 0)
            return Copied::OutOfRoom;
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
            return Copied::Failed;
    }
}

// The bytes the archive's entries declare, read from its central directory; none when it
// cannot be read.
std::optional<qint64> DeclaredBytes(const QString &archivePath)
{
    ArchivePtr in(archive_read_new(), archive_read_free);
    archive_read_support_format_zip_seekable(in.get());
    if (archive_read_open_filename(in.get(), QFile::encodeName(archivePath).constData(), kArchiveBlock) != ARCHIVE_OK)
        return std::nullopt;
    qint64 total = 0;
    archive_entry *entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            return total;
        if (r < ARCHIVE_WARN)
            return std::nullopt;
        // A negative size counts as zero, so it cannot offset what other entries declare.
        total += std::max<qint64>(0, archive_entry_size(entry));
    }
}

} // namespace

bool IsLockStale(const QString &lockTime, const QString &now)
{
    const auto padded = [](QString t) { return t.size() > 1 && t[1] == u':' ? u'0' + t : t; };
    // A one-digit hour gets a leading zero, "9:50:00" becoming "09:50:00", so that hour and minute
    // sit at fixed positions.
    const QString stamp = padded(lockTime);
    const QString current = padded(now);
    const int stampHour = stamp.left(2).toInt();
    const int stampMinute = stamp.mid(3, 2).toInt();
    const int hour = current.left(2).toInt();
    const int minute = current.mid(3, 2).toInt();
    if (stampHour == hour)
        return false;
    // In the hour after the stamp the minutes decide: a lock stamped 9:50 still holds at 10:50 and
    // is stale at 10:51.
    return hour > stampHour + 1 || stampHour > hour || stampMinute < minute;
}

UnpackResult UnpackArchive(const QString &archivePath, const QString &folder, qint64 room)
{
    UnpackResult result;
    const std::optional<qint64> declared = DeclaredBytes(archivePath);
    if (!declared)
        return result;
    result.Declared = *declared;
    // An archive that declares exactly the room given still goes ahead.
    if (*declared > room) {
        result.TooLarge = true;
        return result;
    }
    ArchivePtr in(archive_read_new(), archive_read_free);
    ArchivePtr out(archive_write_disk_new(), archive_write_free);
    // The seekable reader works from the central directory, so a truncated archive fails
    // to open instead of unpacking half.
    archive_read_support_format_zip_seekable(in.get());
    // A second line of defence behind the name checks below. (Entries are written by the
    // absolute paths built from checked names, so absolute paths cannot be refused here.)
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                                  | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(in.get(), QFile::encodeName(archivePath).constData(), kArchiveBlock) != ARCHIVE_OK)
        return result;
    if (!QDir().mkpath(folder))
        return result;
    const QString root = QDir(folder).absolutePath();
    archive_entry *entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) {
            // Set only here, so any earlier return reports the archive as not readable to its end;
            // files already written by then stay in the folder.
            result.Readable = true;
            return result;
        }
        if (r < ARCHIVE_WARN)
            return result;
        const char *rawName = archive_entry_pathname(entry);
        const QString original = QString::fromUtf8(rawName ? rawName : "");
        QString name = original;
        name.replace(u'\\', u'/');
        const char *symlink = archive_entry_symlink(entry);
        const char *hardlink = archive_entry_hardlink(entry);
        if (EscapesFolder(name) || (symlink && LinkEscapes(name, QString::fromUtf8(symlink)))
            || (hardlink && EscapesFolder(QString::fromUtf8(hardlink).replace(u'\\', u'/')))) {
            // Listed under the name the archive gave, before its backslashes were converted.
            result.Refused << original;
            continue;
        }
        // The disk writer would resolve a relative name against the process's current directory,
        // not the target folder.
        archive_entry_set_pathname(entry, QFile::encodeName(root + u'/' + name).constData());
        if (hardlink)
            archive_entry_set_hardlink(entry, QFile::encodeName(root + u'/' + QString::fromUtf8(hardlink)).constData());
        // An entry whose header the disk writer rejects is listed as refused too, and the
        // remaining entries still go on.
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
            result.Refused << original;
            continue;
        }
        if (archive_entry_size(entry) > 0) {
            const Copied copied = CopyEntryData(in.get(), out.get(), room);
            // A failed copy leaves this false, so the caller can tell a read or write error from a
            // lack of room.
            result.TooLarge = copied == Copied::OutOfRoom;
            if (copied != Copied::Whole)
                return result;
        }
        archive_write_finish_entry(out.get());
    }
}

} // namespace starvane

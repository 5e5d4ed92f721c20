/*
 * Prepares test input and inspects results: settings for the loopback server, whole-file reads and
 * writes, ZIP archives, queue file text, node status lookups and a permission check. None of the
 * helpers makes a gtest assertion, so a failure shows only in the returned value and the caller
 * has to check it. Queue text is made in two layers, with QueueText numbering the entries and
 * QueueSection formatting them. ReadOnlyRunOf builds on NodeStatusFiles in the same way. No state
 * is kept between calls.
 */
#include "tests/support/test_support.h"

#include "core/transfer_queue.h"

#include <QFile>
#ifdef Q_OS_WIN
#include <aclapi.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif
#include <archive.h>
#include <archive_entry.h>

namespace starvane::test {

// Sets the five FTP fields and leaves the rest of settings as the caller filled them.
void UseServer(TOru_Settings &settings, const QString &port)
{
    settings.ftpServer = QStringLiteral("127.0.0.1");
    settings.ftpPort = port;
    settings.ftpUser = QString::fromLatin1(FtpServer::kUser);
    settings.ftpPassword = QString::fromLatin1(FtpServer::kPassword);
    settings.ftpSubDirectory = QStringLiteral("/repo");
}

// A file that cannot be opened gives the same empty array as an empty file, so a polling test may
// call this before the file exists.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList NamesOf(const QList<ListingEntry> &listing)
{
    QStringList names;
    for (const ListingEntry &entry : listing)
        names << entry.Name;
    return names;
}

QStringList NodeStatusFiles(const QString &folder, const QString &name)
{
    QStringList files;
    // The program's own naming function builds the pattern, with "*" standing where the run's part
    // goes.
    const QString pattern = NodeStatusFileName(name, QStringLiteral("*"));
    for (const QString &file : QDir(folder).entryList({pattern}, QDir::Files))
        files << QDir(folder).filePath(file);
    return files;
}

std::optional<NodeStatus> ReadOnlyRunOf(const QString &folder, const QString &name)
{
    const QStringList files = NodeStatusFiles(folder, name);
    return files.size() == 1 ? ReadNodeStatus(files[0]) : std::nullopt;
}

bool WriteAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // The counted bytes may still sit in QFile's buffer; its destructor flushes them before the
    // caller goes on.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

bool MakeZip(const QString &path, const QList<ZipEntry> &entries)
{
    archive *zip = archive_write_new();
    archive_write_set_format_zip(zip);
    bool ok = archive_write_open_filename(zip, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    // A failure ends the loop but not the function: the archive still has to be closed and freed
    // below.
    for (const ZipEntry &item : entries) {
        if (!ok)
            break;
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.Name.constData());
        // The symlink target is looked at first, then a trailing slash makes a folder, and the
        // rest are regular files.
        if (!item.SymlinkTarget.isEmpty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.SymlinkTarget.constData());
            archive_entry_set_perm(entry, 0777);
        } else if (item.Name.endsWith('/')) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // Set before archive_write_header, which takes the size from the entry.
            archive_entry_set_size(entry, item.Content.size());
        }
        ok = archive_write_header(zip, entry) == ARCHIVE_OK;
        if (ok && !item.Content.isEmpty())
            ok = archive_write_data(zip, item.Content.constData(), item.Content.size()) == item.Content.size();
        archive_entry_free(entry);
    }
    // The close stands on the left so that it runs even after a failure, while "&& ok" keeps that
    // earlier failure in the result.
    ok = archive_write_close(zip) == ARCHIVE_OK && ok;
    archive_write_free(zip);
    return ok;
}

} // namespace starvane::test

namespace starvane::test {

bool DropQueued(TOru_FM &fm)
{
    // Port 1: nothing listens there on a test machine.
    const bool halted = WaitFor([&] { return fm.HasError(); }, kDefaultDeadlineMs,
                                [&] { fm.Tick(QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("u"), QStringLiteral("p")); });
    fm.ClearError();
    return halted && !fm.HasQueued();
}

QByteArray QueueSection(int n, const QueueTextEntry &entry)
{
    // Chained arg calls fill the lowest marker left, so their order matters: n takes %1, the four
    // strings %2 to %5, Average %6 and Groups %7.
    return QStringLiteral("\r\n[%1]\r\nSceneName=%2\r\nSceneContentDir=%3\r\nStartFrame=%4\r\nEndFrame=%5\r\nAverageFrame=%6\r\n"
                          "Groups=%7\r\n")
        .arg(n)
        .arg(entry.Scene, entry.Content, entry.Start, entry.End)
        .arg(entry.Average)
        .arg(entry.Groups)
        .toLatin1();
}

QByteArray QueueText(const QList<QueueTextEntry> &entries)
{
    QByteArray text = kEmptyQueue;
    int n = 0;
    for (const QueueTextEntry &entry : entries)
        text += QueueSection(++n, entry);
    return text;
}

bool OwnerOnly(const QString &path)
{
#ifdef Q_OS_WIN
    // Every entry lets in the user or the system and no other: inherited entries of the folder
    // would show here as well. (Wine keeps no access lists of files: it makes one from the
    // Unix mode, with the system, the owner and, unless the mode forbids it, Everyone.)
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(reinterpret_cast<LPCWSTR>(path.utf16()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    HANDLE token = nullptr;
    QByteArray user(256, Qt::Uninitialized);
    DWORD size = 0;
    // A null access list would let everyone in and an empty one nobody; both fail here.
    bool only = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)
                && GetTokenInformation(token, TokenUser, user.data(), DWORD(user.size()), &size) && dacl != nullptr && dacl->AceCount > 0;
    if (token != nullptr)
        CloseHandle(token);
    for (DWORD i = 0; only && i < dacl->AceCount; ++i) {
        void *ace = nullptr;
        only = GetAce(dacl, i, &ace) && static_cast<ACE_HEADER *>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE;
        if (!only)
            break;
        // The SID lies inside the entry itself, starting at SidStart.
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart;
        only = EqualSid(sid, reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid) || IsWellKnownSid(sid, WinLocalSystemSid);
    }
    // The access list points into this block, so it is freed only after the loop.
    LocalFree(descriptor);
    return only;
#else
    struct stat info {};
    // The mask drops the file type bits; a file of mode 0644 fails.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & 0777) == 0600;
#endif
}

} // namespace starvane::test

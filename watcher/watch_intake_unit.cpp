/*
 * Takes files that have stopped changing out of the watch folder and turns them into queued
 * transfers. Settled and ScenesWithArchivesTaken pick what is ready, CollectIntoUpload moves it,
 * and IntakeUploadFolder works from whatever lies in the upload folder, so files left there by an
 * earlier pass are met again. Uploads, remote folders and deletions are queued on the TOru_FM as
 * text commands, while records and markers are written at once.
 */
#include "watcher/watch_intake_unit.h"

#include "core/naming_unit.h"
#include "core/oru_fm_unit.h"
#include "core/scene_file_unit.h"
#include "core/text_unit.h"
#include "watcher/queue_edit_unit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace starvane {

namespace {

// A change of letter case only; on a file system that ignores case it is a no-op.
QString LowerCaseName(const QString &folder, const QString &name)
{
    const QString lower = LowerAZ(name);
    if (lower != name)
        QFile::rename(JoinLocal(folder, name), JoinLocal(folder, lower));
    return lower;
}

// The remote file keeps the local file's name: with root "/farm", "/w/upload/a.zip" becomes
// "put|/w/upload/a.zip|/farm/a.zip". Fields are split by "|", so neither path may hold one.
void QueuePut(TOru_FM &fm, const QString &local, const QString &remoteRoot)
{
    fm.AddCommand(QStringLiteral("put|") + local + u'|' + remoteRoot + u'/' + NameOfLocal(local));
}

void QueueDelete(TOru_FM &fm, const QString &local)
{
    fm.AddCommand(QStringLiteral("del|") + local + QStringLiteral("|none"));
}

// The edit-request file of a scene's queue: offsite for an archive, onsite for a folder,
// none without a content line.
QString RequestFileFor(const QString &content)
{
    if (content.isEmpty())
        return {};
    return QString::fromLatin1(content.endsWith(QStringLiteral(".zip")) ? kOffsiteRequests : kOnsiteRequests);
}

// Markers whose scene has gone (uploaded and deleted) are no longer needed.
void RemoveStaleMarkers(const QString &folder)
{
    for (const QString &marker : FilesMatching(folder, QStringLiteral("*") + QString::fromLatin1(kRecordedSuffix))) {
        // sizeof counts the closing zero, so 10 - 1 = 9 characters come off: "a.lws.recorded"
        // leads back to "a.lws".
        if (!QFileInfo::exists(JoinLocal(folder, marker.chopped(qsizetype(sizeof(kRecordedSuffix) - 1)))))
            QFile::remove(JoinLocal(folder, marker));
    }
}

} // namespace

QStringList FilesMatching(const QString &folder, const QString &pattern)
{
    QDir dir(folder);
    dir.setNameFilters({pattern});
    return dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
}

// A file seen for the first time has no earlier look to match, so settling takes at least two
// calls. With QuietMs at 3000, a file written at 10:00:00 and found unchanged at 10:00:02 and
// 10:00:05 settles at the second look, 5000 ms after the write.
QStringList SettledFiles::Settled(const QString &folder, const QStringList &names)
{
    QStringList settled;
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString &name : names) {
        const QFileInfo file(JoinLocal(folder, name));
        const Look look{file.size(), file.lastModified()};
        const auto before = Seen.constFind(file.filePath());
        if (before != Seen.cend() && *before == look && look.Modified.msecsTo(now) >= QuietMs)
            settled << name;
        // Remembered whether settled or not, so a file that changed is compared with its newest
        // state next time.
        Seen.insert(file.filePath(), look);
    }
    // Files gone since (taken in, or removed) are forgotten; one of the same name dropped
    // later starts afresh.
    Seen.removeIf([](const auto &entry) { return !QFileInfo::exists(entry.key()); });
    return settled;
}

// A scene that does not load counts as naming no archive and passes, which leaves it to later
// steps to report. Every archive in the folder holds its scenes back, settled or not.
QStringList SettledFiles::ScenesWithArchivesTaken(const QString &folder, const QStringList &scenes)
{
    QStringList waiting;
    for (const QString &archive : FilesMatching(folder, QStringLiteral("*.zip")))
        waiting << UploadName(archive);
    QStringList ready;
    for (const QString &name : scenes) {
        SceneFile scene;
        const bool loaded = scene.Load(JoinLocal(folder, name));
        const QStringList archives = loaded ? scene.ArchiveNames() : QStringList();
        if (std::none_of(archives.cbegin(), archives.cend(), [&](const QString &a) { return waiting.contains(a); }))
            ready << name;
    }
    return ready;
}

void CollectIntoUpload(const QString &watchFolder, const QStringList &names)
{
    const QString upload = JoinLocal(watchFolder, QString::fromLatin1(kUploadFolderName));
    for (const QString &name : names) {
        QDir().mkdir(upload);
        // QFile::rename refuses an existing target, so nothing in the upload folder is
        // overwritten.
        QFile::rename(JoinLocal(watchFolder, name), JoinLocal(upload, UploadName(name)));
    }
}

bool AppendRecord(const QString &requestFile, const QStringList &lines, bool leadingEmptyLine)
{
    QStringList written;
    if (leadingEmptyLine && !QFileInfo::exists(requestFile))
        written << QString();
    written << lines;
    for (const QString &line : std::as_const(written)) {
        if (!AppendLine(requestFile, line))
            return false;
    }
    return true;
}

QStringList IntakeUploadFolder(const QString &uploadFolder, const QString &watchFolder, const QString &remoteRoot,
                               TOru_FM &fm)
{
    QStringList errors;
    fm.ClearError();
    // Done first, so a marker left by a scene already gone cannot keep a new scene of the same
    // name from being recorded.
    RemoveStaleMarkers(uploadFolder);
    // Archives are queued before scenes, so a scene's content is put ahead of the scene that names
    // it.
    for (const QString &name : FilesMatching(uploadFolder, QStringLiteral("*.zip"))) {
        const QString local = JoinLocal(uploadFolder, LowerCaseName(uploadFolder, name));
        QueuePut(fm, local, remoteRoot);
        QueueDelete(fm, local);
    }
    for (const QString &name : FilesMatching(uploadFolder, QStringLiteral("*.lws"))) {
        SceneFile scene;
        if (!scene.Load(JoinLocal(uploadFolder, name))) {
            errors << QStringLiteral("ERROR: Could not read the scene ") + JoinLocal(uploadFolder, name)
                          + QStringLiteral("; it waits in the upload folder");
            continue;
        }
        // Done before the values are read, so the record holds the archive's name as uploaded, and
        // saved before the upload is queued, so the server's copy does too.
        if (scene.NameArchivesAsUploaded() && !scene.Save(JoinLocal(uploadFolder, name))) {
            errors << QStringLiteral("ERROR: Could not write the scene ") + JoinLocal(uploadFolder, name);
            continue;
        }
        const QString sceneName = LowerCaseName(uploadFolder, name);
        const QString local = JoinLocal(uploadFolder, sceneName);
        const QString marker = local + QString::fromLatin1(kRecordedSuffix);
        const SceneValues values = scene.Values();
        const QString requests = RequestFileFor(values.Content);
        if (!requests.isEmpty() && !QFileInfo::exists(marker)) {
            const QStringList record = {QStringLiteral("add"), sceneName, values.Content, values.FirstFrame,
                                        values.LastFrame, values.Groups};
            // The marker is written only after the whole record was appended, so it never stands
            // for a record that failed.
            if (!AppendRecord(JoinLocal(watchFolder, requests), record, true) || !WriteLines(marker, {}))
                errors << QStringLiteral("ERROR: Could not record ") + sceneName + QStringLiteral(" in ") + requests;
        }
        QueuePut(fm, local, remoteRoot);
        for (const char *kind : {"root", "rgb", "alpha"}) {
            const QString folder = remoteRoot + u'/' + RemoteOutputFolder(sceneName, QString::fromLatin1(kind));
            fm.AddCommand(QStringLiteral("mkdir|") + folder + u'|' + folder);
        }
        QueueDelete(fm, local);
        QueueDelete(fm, marker);
    }
    return errors;
}

} // namespace starvane

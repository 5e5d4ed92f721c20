/*
 * Decides which dropped files are ready and acceptable, moves files into the upload folder, and
 * turns that folder's contents into transfer commands and queue edit records. SettledFiles and
 * DropRefusals remember what each file looked like on earlier passes, so growing files wait and a
 * refusal is not repeated for an unchanged file. IntakeUploadFolder works from what lies in the
 * upload folder, so a scene it had to skip is tried again on the next call. A marker file beside a
 * scene carries from pass to pass the fact that its add record was written.
 */
#include "watcher/intake/watch_intake.h"

#include "core/edit_record.h"
#include "core/naming.h"
#include "core/transfer_queue.h"
#include "core/scene_file.h"
#include "core/text.h"
#include "watcher/engine/queue_edit.h"
#include "watcher/intake/segmentation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <dirent.h>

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

void QueuePut(TOru_FM &fm, const QString &local, const QString &remoteRoot)
{
    // The remote name comes from the local one, so a file must already have its final lower-case
    // name when it is queued.
    fm.AddCommand(TransferCommand::Put(local, remoteRoot + u'/' + NameOfLocal(local)));
}

void QueueDelete(TOru_FM &fm, const QString &local)
{
    fm.AddCommand(TransferCommand::DeleteLocal(local));
}

// The edit-request file of a scene's queue: offsite for an archive, onsite for a folder,
// none without a content line.
QString RequestFileFor(const QString &content)
{
    // The empty result tells IntakeUploadFolder to write no add record; the scene is uploaded all
    // the same.
    if (content.isEmpty())
        return {};
    return QString::fromLatin1(NamesOf(content.endsWith(QStringLiteral(".zip")) ? Queue::Offsite : Queue::Onsite).Requests);
}

// Markers whose scene has gone (uploaded and deleted) are no longer needed.
void RemoveStaleMarkers(const QString &folder)
{
    for (const QString &marker : FilesMatching(folder, QStringLiteral("*") + QString::fromLatin1(kRecordedSuffix))) {
        // sizeof counts the terminating null, hence the minus 1: what is left after chopping is
        // the scene's own file name.
        if (!QFileInfo::exists(JoinLocal(folder, marker.chopped(qsizetype(sizeof(kRecordedSuffix) - 1)))))
            QFile::remove(JoinLocal(folder, marker));
    }
}

} // namespace

QStringList FilesMatching(const QString &folder, const QString &pattern)
{
    QDir dir(folder);
    dir.setNameFilters({pattern});
    // Without QDir::CaseSensitive the name filters ignore letter case, so "*.lws" also finds
    // "SHOT.LWS". The names come back without their folder.
    return dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
}

FileLook FileLook::Of(const QString &path)
{
    const QFileInfo file(path);
    return {file.size(), file.lastModified()};
}

// A file is settled when its size and modification time equal those of the previous call and it
// was last modified at least QuietMs ago. A file seen for the first time is therefore held back,
// however old it is.
QStringList SettledFiles::Settled(const QString &folder, const QStringList &names)
{
    QStringList settled;
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString &name : names) {
        const QString path = JoinLocal(folder, name);
        const FileLook look = FileLook::Of(path);
        const auto before = Seen.constFind(path);
        if (before != Seen.cend() && *before == look && look.Modified.msecsTo(now) >= QuietMs)
            settled << name;
        // Stored only after the comparison; storing first would make each file match itself and
        // pass on first sight.
        Seen.insert(path, look);
    }
    // Files gone since (taken in, or removed) are forgotten; one of the same name dropped
    // later starts afresh.
    Seen.removeIf([](const auto &entry) { return !QFileInfo::exists(entry.key()); });
    return settled;
}

QStringList SettledFiles::ScenesWithArchivesTaken(const QString &folder, const QStringList &scenes)
{
    QStringList waiting;
    // Archives still in the watch folder are listed under their upload names, the form in which
    // the scene's archive names are matched below.
    for (const QString &archive : FilesMatching(folder, QStringLiteral("*.zip")))
        waiting << UploadFileName(archive);
    QStringList ready;
    for (const QString &name : scenes) {
        SceneFile scene;
        const bool loaded = scene.Load(JoinLocal(folder, name));
        // A scene that cannot be loaded counts as naming no archives, so it passes on instead of
        // being held here.
        const QStringList archives = loaded ? scene.ArchiveNames() : QStringList();
        if (std::none_of(archives.cbegin(), archives.cend(), [&](const QString &a) { return waiting.contains(a); }))
            ready << name;
    }
    return ready;
}

QString DroppedNameProblem(const QString &name)
{
    const bool unusable = std::any_of(name.cbegin(), name.cend(), [](QChar c) { return IsControlCharacter(c) || c == u'|'; });
    return unusable ? QStringLiteral("its name holds \"|\" or a control character, which the farm cannot pass on") : QString();
}

namespace {

// Why a scene's frame value cannot be queued, or "".
QString FrameProblem(const char *key, const QString &value)
{
    const QString shown = QString::fromLatin1(key) + QStringLiteral(" \"") + ShownName(value) + u'"';
    switch (CheckFrameNumber(value)) {
    case FrameNumberProblem::None: return {};
    case FrameNumberProblem::NotWhole: return QStringLiteral("its ") + shown + QStringLiteral(" is not a whole number");
    case FrameNumberProblem::TooLarge: return QStringLiteral("its ") + shown + QStringLiteral(" is too large");
    }
    return {};
}

// Returns the first problem found, or "" when there is none. The order matters: the frame values
// are checked as text before they are parsed and compared.
QString SceneContentProblem(const SceneFile &scene)
{
    const auto first = std::find_if(scene.Lines.cbegin(), scene.Lines.cend(), [](const QString &line) {
        return !TrimLow(line).isEmpty();
    });
    // If all lines are blank the search ends at cend, so that test must come before the
    // dereference.
    if (first == scene.Lines.cend() || TrimLow(*first) != u"LWSC")
        return QStringLiteral("it is no LightWave scene (its first line is not \"LWSC\")");
    const SceneValues values = scene.Values();
    if (values.Content.isEmpty())
        return QStringLiteral("it names no content (an \"oru_content\" line)");
    for (const auto &[key, value] : {std::pair{"FirstFrame", values.FirstFrame}, std::pair{"LastFrame", values.LastFrame}}) {
        if (const QString problem = FrameProblem(key, value); !problem.isEmpty())
            return problem;
    }
    int firstFrame = 0;
    int lastFrame = 0;
    ParseInt(values.FirstFrame, firstFrame);
    ParseInt(values.LastFrame, lastFrame);
    // Equal frames pass, as a scene of one frame: 5 to 5 is accepted, while FirstFrame 10 with
    // LastFrame 5 is refused.
    if (lastFrame < firstFrame)
        return QStringLiteral("its LastFrame %1 is before its FirstFrame %2").arg(lastFrame).arg(firstFrame);
    // 1 is a whole scene, as without the line.
    if (values.Segment < 1 || values.Segment > 4)
        return QStringLiteral("its \"oru_segment\" value is not 2, 3 or 4");
    return {};
}

} // namespace

// Goes from the name to the size to the contents, so an oversized file is refused before it is
// loaded. An empty result means the scene can be taken in.
QString DroppedSceneProblem(const QString &folder, const QString &name)
{
    if (const QString problem = DroppedNameProblem(name); !problem.isEmpty())
        return problem;
    // The longest name it goes up under: stamped, as a segment.
    const QString longest = SegmentFileName(StampedName(name, QDateTime::currentDateTime()).chopped(4), SegmentsOf(2).first());
    // Any segment serves for measuring, since the tags run from "_a1_" to "_e5_" and all have four
    // characters. The stamped name loses its ".lws" first because SegmentFileName adds "seg.lws".
    if (const qsizetype bytes = UploadFileName(longest).size(); bytes > kNameByteLimit)
        return QStringLiteral("its name is too long: once stamped it takes %1 bytes, more than %2").arg(bytes).arg(kNameByteLimit);
    const QString path = JoinLocal(folder, name);
    const qint64 size = QFileInfo(path).size();
    if (size == 0)
        return QStringLiteral("the file is empty");
    if (size > kMaxSceneBytes)
        return QStringLiteral("the file is larger than %1 MiB, more than any scene holds").arg(kMaxSceneBytes / (1024 * 1024));
    SceneFile scene;
    if (!scene.Load(path))
        return QStringLiteral("the file cannot be read");
    return SceneContentProblem(scene);
}

// Reads the directory's raw bytes, because a name already decoded to a QString no longer shows
// what was lost.
QStringList UndecodableNames(const QString &folder)
{
    QStringList names;
    const QByteArray where = QFile::encodeName(folder);
    DIR *dir = ::opendir(where.constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        // A name that survives decoding and encoding unchanged can be reached through Qt. In UTF-8
        // a lone byte E9 is invalid, so it does not come back as itself and the name is listed.
        if (QFile::encodeName(QFile::decodeName(raw)) == raw)
            continue;
        QString shown;
        // The cast to uchar keeps bytes from 80 up from turning negative where char is signed.
        // Byte E9 is shown as "\xE9"; such bytes always take two hex digits, so no padding is
        // needed.
        for (const char c : raw)
            shown += uchar(c) < 0x80 ? QString(QChar(c)) : QStringLiteral("\\x") + QString::number(uchar(c), 16).toUpper();
        names << shown;
    }
    ::closedir(dir);
    // readdir gives no fixed order; sorting keeps the messages in a steady one.
    names.sort();
    return names;
}

QStringList DropRefusals::Screen(const QString &folder, const QStringList &names,
                                 const std::function<QString(const QString &)> &problem, QStringList &errors)
{
    QStringList passed;
    for (const QString &name : names) {
        const QString path = JoinLocal(folder, name);
        const QString reason = problem(name);
        if (reason.isEmpty()) {
            // Forgetting the refusal once a file passes means a later problem with it is reported
            // anew.
            Said.remove(path);
            passed << name;
            continue;
        }
        const FileLook look = FileLook::Of(path);
        // Unchanged since it was last refused: it is still kept out of the passed names, but
        // without a second message.
        if (Said.value(path) == look)
            continue;
        Said.insert(path, look);
        errors << QStringLiteral("Refused ") + JoinLocal(folder, ShownName(name)) + QStringLiteral(": ") + reason
                      + QStringLiteral("; it stays in the watch folder");
    }
    Said.removeIf([](const auto &entry) { return !QFileInfo::exists(entry.key()); });
    return passed;
}

void DropRefusals::ScreenUndecodable(const QString &folder, QStringList &errors)
{
    const QStringList names = UndecodableNames(folder);
    for (const QString &name : names) {
        if (!SaidUndecodable.contains(name))
            errors << QStringLiteral("Refused ") + JoinLocal(folder, name)
                          + QStringLiteral(": its name is not in this machine's encoding (UTF-8); rename it to take it in");
    }
    // Replacing the list, not adding to it, forgets names that have gone, so one that returns
    // later is reported again.
    SaidUndecodable = names;
}

QString UploadFileName(const QString &name)
{
    // The move into the upload folder, the length check and the search for waiting archives all
    // rely on this one form; if one of them used another, names would stop matching.
    return PathText(UploadName(name));
}

void CollectIntoUpload(const QString &watchFolder, const QStringList &names)
{
    const QString upload = JoinLocal(watchFolder, QString::fromLatin1(kUploadFolderName));
    for (const QString &name : names) {
        QDir().mkdir(upload);
        // QFile::rename does not overwrite, so when the upload folder already holds that name the
        // dropped file stays where it is.
        QFile::rename(JoinLocal(watchFolder, name), JoinLocal(upload, UploadFileName(name)));
    }
}

// Queues archives ahead of scenes, and for each file the upload ahead of its local deletion.
// Returns messages for the caller; a scene that cannot be loaded or saved is skipped and the rest
// go on.
QStringList IntakeUploadFolder(const QString &uploadFolder, const QString &watchFolder, const QString &remoteRoot,
                               TOru_FM &fm)
{
    QStringList errors;
    fm.ClearError();
    RemoveStaleMarkers(uploadFolder);
    for (const QString &name : FilesMatching(uploadFolder, QStringLiteral("*.zip"))) {
        const QString local = JoinLocal(uploadFolder, LowerCaseName(uploadFolder, name));
        QueuePut(fm, local, remoteRoot);
        QueueDelete(fm, local);
    }
    for (const QString &name : FilesMatching(uploadFolder, QStringLiteral("*.lws"))) {
        SceneFile scene;
        if (!scene.Load(JoinLocal(uploadFolder, name))) {
            errors << QStringLiteral("Could not read the scene ") + JoinLocal(uploadFolder, name)
                          + QStringLiteral("; it waits in the upload folder");
            continue;
        }
        // Saves only when archive names were changed, and under the name the file still has, so
        // this must come before the renaming to lower case.
        if (scene.NameArchivesAsUploaded() && !scene.Save(JoinLocal(uploadFolder, name))) {
            errors << QStringLiteral("Could not write the scene ") + JoinLocal(uploadFolder, name);
            continue;
        }
        const QString sceneName = LowerCaseName(uploadFolder, name);
        // Only a warning: the scene is still recorded and uploaded.
        if (!scene.SavesImages())
            errors << SavesNoImagesText(sceneName);
        const QString local = JoinLocal(uploadFolder, sceneName);
        const QString marker = local + QString::fromLatin1(kRecordedSuffix);
        const SceneValues values = scene.Values();
        const QString requests = RequestFileFor(values.Content);
        // The marker keeps a scene still waiting from an earlier pass from getting a second add
        // record; its transfer commands are queued again regardless.
        if (!requests.isEmpty() && !QFileInfo::exists(marker)) {
            const EditRecord record = EditRecord::Add(sceneName, values.Content, values.FirstFrame, values.LastFrame, values.Groups);
            // The marker is written only once the record is appended, so after a failed append no
            // marker claims the scene was recorded.
            if (!AppendRecords(JoinLocal(watchFolder, requests), {record}, true) || !WriteLines(marker, {}))
                errors << QStringLiteral("Could not record ") + sceneName + QStringLiteral(" in ") + requests;
        }
        QueuePut(fm, local, remoteRoot);
        for (const char *kind : {"root", "rgb", "alpha"}) {
            const QString folder = remoteRoot + u'/' + RemoteOutputFolder(sceneName, QString::fromLatin1(kind));
            fm.AddCommand(TransferCommand::MakeFolder(folder));
        }
        QueueDelete(fm, local);
        // The marker goes after its scene. Stopping between the two leaves a marker alone, which
        // RemoveStaleMarkers clears; the other order could leave a scene with no marker, to be
        // recorded twice.
        QueueDelete(fm, marker);
    }
    return errors;
}

} // namespace starvane

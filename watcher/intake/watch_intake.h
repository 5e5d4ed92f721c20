#pragma once
// The watch-folder intake: files dropped into the watch folder move into its "upload"
// folder under their upload names; archives, then scenes, are uploaded to the repository
// root; every scene gets its output folders on the server and one add record in the
// edit-request file of its queue; each local file goes once its upload has run.

#include <QDateTime>
#include <QHash>
#include <functional>
#include <QString>
#include <QStringList>

namespace starvane {

class TOru_FM;

inline constexpr char kUploadFolderName[] = "upload";
// Beside a scene in the upload folder: its add record is written. A scene taken in again
// (its upload failed, or still waited behind a large archive at the next poll) gets no
// second record, and so no second queue entry.
inline constexpr char kRecordedSuffix[] = ".recorded";

// The files of folder matching pattern ("*.lws"), letter case ignored, files only.
QStringList FilesMatching(const QString &folder, const QString &pattern);

// What a look at a file saw: its size and modification time.
struct FileLook {
    qint64 Size = -1;
    QDateTime Modified;
    static FileLook Of(const QString &path);
    bool operator==(const FileLook &) const = default;
};

// Files dropped into the watch folder may still be being copied in. A file is taken only
// when its size and modification time are what the previous look saw and it was last
// written a while ago; a scene also waits while an archive it names is still in the watch
// folder.
class SettledFiles {
public:
    static constexpr qint64 kQuietMs = 3000;
    // How long a file must have gone unwritten; tests that drive the polls set 0.
    qint64 QuietMs = kQuietMs;

    // Of names (files of folder), those that have settled since the last look; remembers
    // what it saw of each for the next.
    QStringList Settled(const QString &folder, const QStringList &names);
    // Of the settled scenes, those whose archives are all out of the watch folder.
    static QStringList ScenesWithArchivesTaken(const QString &folder, const QStringList &scenes);

private:
    QHash<QString, FileLook> Seen;
};

// Why a dropped file's name cannot be used ("" when it can): "|" and control characters
// cannot go through the transfer queue or onto a Windows node.
QString DroppedNameProblem(const QString &name);
// Why a dropped scene of folder cannot be taken in ("" when it can): its name, or a file that
// is empty, larger than kMaxSceneBytes, unreadable or no LightWave scene, names no content,
// has frames a claim cannot count on or LastFrame before FirstFrame, or asks for a
// segmentation there is none of.
QString DroppedSceneProblem(const QString &folder, const QString &name);
// A scene's text is read whole into memory, and again by every node: a production scene holds
// a few megabytes, and a file far past that is no scene a farm should take.
inline constexpr qint64 kMaxSceneBytes = 32 * 1024 * 1024;
// The names of folder's files that are not in this machine's encoding (UTF-8), each byte
// outside it shown as "\xNN". Qt does not list such files at all.
QStringList UndecodableNames(const QString &folder);

// Dropped files refused stay in the watch folder, where the artist put them; each is said
// once for as long as it stays as it is, and taken in once it is changed and passes.
class DropRefusals {
public:
    // Of names (files of folder), those problem finds nothing against; an error in
    // errors for each other, when it is new or changed since it was said.
    QStringList Screen(const QString &folder, const QStringList &names,
                       const std::function<QString(const QString &)> &problem, QStringList &errors);
    // An error for each file of folder whose name cannot be read, once per name.
    void ScreenUndecodable(const QString &folder, QStringList &errors);

private:
    QHash<QString, FileLook> Said;
    QStringList SaidUndecodable;
};

// The upload folder's name for a file dropped as name: its upload name as text of its bytes
// (PathText), the name the server and the queue files get byte for byte, whatever the letters
// ("ショット.lws" never becomes "????.lws").
QString UploadFileName(const QString &name);

// Moves the named files of the watch folder into the upload folder under UploadFileName. A file that cannot be moved (one of the same upload name is still there) stays and
// is tried again at the next poll.
void CollectIntoUpload(const QString &watchFolder, const QStringList &names);

// Takes in the archives and scenes of the upload folder: queues their uploads, the scenes'
// output folders and the local deletions, and writes the scenes' add records into the
// edit-request files of the watch folder. Returns errors for scenes it could not read.
QStringList IntakeUploadFolder(const QString &uploadFolder, const QString &watchFolder, const QString &remoteRoot,
                               TOru_FM &fm);

} // namespace starvane

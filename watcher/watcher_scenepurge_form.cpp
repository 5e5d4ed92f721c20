/*
 * Two dialogs that propose a list of FTP actions for one scene, to purge it or to download it.
 * Each Button_GoClick empties Memo_Listing and has ListingPhase list one remote folder or pattern
 * at a time, with a lambda that turns a file name into an action line. The download dialog needs
 * FormShow to succeed first, since its local paths are built on Destination.
 */
#include "watcher/watcher_scenepurge_form.h"

#include "core/naming_unit.h"
#include "core/text_unit.h"
#include "core/ui/message_seam.h"
#include "watcher/server_actions_unit.h"

#include <QDir>
#include <QPlainTextEdit>

namespace starvane {

namespace {

const QString kExplanation = QStringLiteral(
    "The following is a list of actions to be taken. Please do not alter it unless you know what you are doing.");
constexpr QSize kSize(640, 480);

// Drops the last four characters, such as ".lws" from "shot.lws" to give "shot"; the min keeps
// chopped() within its limits for shorter names.
QString SceneStem(const QString &scene)
{
    return scene.chopped(std::min<qsizetype>(4, scene.size()));
}

} // namespace

TWatchScenePurge::TWatchScenePurge(QueueWatcher &watcher, QWidget *parent)
    : TWatchActionList(QStringLiteral("Purge a Scene from the FTP Server"), kSize, kExplanation, watcher, parent)
{
    setObjectName(QStringLiteral("WatchScenePurge"));
    FormCreate();
}

void TWatchScenePurge::FormCreate()
{
    FillScenes();
}

void TWatchScenePurge::Button_GoClick()
{
    SetWorking(true);
    Memo_Listing->clear();
    const QString scene = SelectedScene();
    // The images of "rgb" and then "alpha" and each folder, the output folder's own files and
    // the folder, then every file whose name begins with the scene's: its segments too.
    for (const char *kind : {"rgb", "alpha", "root"}) {
        const QString folder = Root() + u'/' + RemoteOutputFolder(scene, QString::fromLatin1(kind));
        ListingPhase(folder, [&](const QString &name) { return QStringList{PurgeFileLine(folder, name)}; });
        // An FTP server commonly refuses to remove a folder that still holds files, so the
        // folder's line comes after theirs.
        Memo_Listing->appendPlainText(QStringLiteral("dir|") + folder);
    }
    ListingPhase(Root() + u'/' + SceneStem(scene) + u'*',
                 [&](const QString &name) { return QStringList{PurgeFileLine(Root(), name)}; });
    SetWorking(false);
}

TWatchSceneDownload::TWatchSceneDownload(QueueWatcher &watcher, QWidget *parent)
    : TWatchActionList(QStringLiteral("Download a Scene from the FTP Server"), kSize, kExplanation, watcher, parent)
{
    setObjectName(QStringLiteral("WatchSceneDownload"));
}

bool TWatchSceneDownload::FormShow()
{
    Destination = Prompt().ChooseFolder(this, QString());
    // An empty path means no folder was chosen; false is returned before FillScenes is called.
    if (Destination.isEmpty())
        return false;
    FillScenes();
    return true;
}

void TWatchSceneDownload::Button_GoClick()
{
    SetWorking(true);
    const QString scene = SelectedScene();
    // mkdir makes one level and needs the parent to exist, so "root" comes before the others; for
    // a folder that already exists it just returns false.
    for (const char *kind : {"root", "rgb", "alpha"})
        QDir().mkdir(JoinLocal(Destination, LocalOutputFolder(scene, QString::fromLatin1(kind))));
    Memo_Listing->clear();
    for (const char *kind : {"rgb", "alpha"}) {
        const QString remote = Root() + u'/' + RemoteOutputFolder(scene, QString::fromLatin1(kind));
        const QString local = JoinLocal(Destination, LocalOutputFolder(scene, QString::fromLatin1(kind)));
        ListingPhase(remote, [&](const QString &name) { return QStringList{DownloadLine(local, remote, name)}; });
    }
    ListingPhase(Root() + u'/' + SceneStem(scene) + u'*',
                 [&](const QString &name) { return QStringList{DownloadLine(Destination, Root(), name)}; });
    SetWorking(false);
}

} // namespace starvane

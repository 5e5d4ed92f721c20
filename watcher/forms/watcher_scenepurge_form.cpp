/*
 * Fills an action list with the steps for purging or downloading one scene. Both Go handlers enter
 * the working state, clear the old listing, run each listing step in turn, then write a summary
 * and leave the working state. The purge fills its scene list while being constructed, but the
 * download does so only in FormShow, so that must run before a scene can be picked.
 */
#include "watcher/forms/watcher_scenepurge_form.h"

#include "core/naming.h"
#include "core/text.h"
#include "core/ui/message_seam.h"
#include "watcher/engine/server_actions.h"

#include <QCheckBox>
#include <QDir>
#include <QPlainTextEdit>

namespace starvane {

namespace {

const QString kExplanation = QStringLiteral(
    "The following is a list of actions to be taken. Please do not alter it unless you know what you are doing.");
constexpr QSize kSize(640, 480);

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
    ClearListing();
    for (const ListingStep &step : PurgeSteps(Root(), SelectedScene()))
        ListingPhase(step);
    SaySummary(QStringLiteral("files to delete"));
    SetWorking(false);
}

TWatchSceneDownload::TWatchSceneDownload(QueueWatcher &watcher, QWidget *parent)
    : TWatchActionList(QStringLiteral("Download a Scene from the FTP Server"), kSize, kExplanation, watcher, parent)
{
    setObjectName(QStringLiteral("WatchSceneDownload"));
    CheckBox_Tiles = AddSegmentOption(QStringLiteral("Tiles Too"), "CheckBox_Tiles");
}

void TWatchSceneDownload::FormShow()
{
    FillScenes();
}

void TWatchSceneDownload::Button_GoClick()
{
    // The lines name local paths: without a destination there is nothing to list.
    if (Destination.isEmpty())
        Destination = Prompt().ChooseFolder(this, QStringLiteral("Select a destination for download"), QString());
    // Cancelling the prompt leaves Destination empty and ends here, before the working state is
    // set, so the earlier listing stays. A folder once chosen is kept and not asked for again.
    if (Destination.isEmpty())
        return;
    SetWorking(true);
    const QString scene = SelectedScene();
    // For a folder that already exists mkdir only returns false, so Go can be repeated.
    for (const char *kind : {"root", "rgb", "alpha"})
        QDir().mkdir(JoinLocal(Destination, LocalOutputFolder(scene, QString::fromLatin1(kind))));
    ClearListing();
    for (const ListingStep &step : DownloadSteps(Root(), scene, Destination, CheckBox_Tiles->isChecked()))
        ListingPhase(step);
    SaySummary(QStringLiteral("files to fetch"));
    SetWorking(false);
}

} // namespace starvane

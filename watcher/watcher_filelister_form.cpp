/*
 * Runs two modal waits that queue one transfer command and then poll for its outcome once a
 * second, so the dialog that opened them waits while the event loop goes on. The caller must start
 * the work first, since that call also starts the timer, then exec() the window and read the
 * public fields after OK. A listing is fetched back from the transfer object by its pattern, a
 * scene is recognised by its file appearing on disk.
 */
#include "watcher/watcher_filelister_form.h"

#include "core/oru_fm_unit.h"
#include "core/text_unit.h"
#include "core/ui/form_unit.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

namespace starvane {

TWatchWaitWindow::TWatchWaitWindow(const QString &caption, TOru_FM &fm, QWidget *parent) : QDialog(parent), Fm(fm)
{
    setWindowTitle(caption);
    setFixedSize(kWidth, kHeight);
    Label_SceneName = Named(new QLabel(QStringLiteral("Please Standby..."), this), "Label_SceneName");
    Label_SceneName->setAlignment(Qt::AlignCenter);
    (new QVBoxLayout(this))->addWidget(Label_SceneName);
}

TWatchFileLister::TWatchFileLister(TOru_FM &fm, QWidget *parent)
    : TWatchWaitWindow(QStringLiteral("Gathering File List"), fm, parent)
{
    setObjectName(QStringLiteral("WatchFileLister"));
    Timer_Listing.setObjectName(QStringLiteral("Timer_Listing"));
    Timer_Listing.setInterval(kTickMs);
    connect(&Timer_Listing, &QTimer::timeout, this, &TWatchFileLister::Timer_ListingTimer);
}

void TWatchFileLister::StartListing(const QString &pattern)
{
    Fm.ClearError();
    Pattern = pattern;
    Fm.AddCommand(QStringLiteral("list|") + pattern + u'|' + pattern);
    Timer_Listing.start();
}

void TWatchFileLister::Timer_ListingTimer()
{
    // Other transfers may run ahead of the listing: wait them out.
    const std::optional<QString> listing = Fm.TakeListing(Pattern);
    if (!listing)
        return;
    ListingText = *listing;
    Timer_Listing.stop();
    // An empty listing has arrived but matched nothing; it ends in Rejected, just as the close box
    // does.
    done(ListingText.isEmpty() ? QDialog::Rejected : QDialog::Accepted);
}

TWatchSceneInfo::TWatchSceneInfo(TOru_FM &fm, QWidget *parent)
    : TWatchWaitWindow(QStringLiteral("Gathering Scene Info"), fm, parent)
{
    setObjectName(QStringLiteral("WatchSceneInfo"));
    Timer_SceneInfo.setObjectName(QStringLiteral("Timer_SceneInfo"));
    Timer_SceneInfo.setInterval(kTickMs);
    connect(&Timer_SceneInfo, &QTimer::timeout, this, &TWatchSceneInfo::Timer_SceneInfoTimer);
}

void TWatchSceneInfo::FetchScene(const QString &localPath, const QString &remotePath)
{
    Fm.AddCommand(QStringLiteral("get|") + localPath + u'|' + remotePath);
    LocalSceneFile = localPath;
    Timer_SceneInfo.start();
}

void TWatchSceneInfo::Timer_SceneInfoTimer()
{
    SceneContent.clear();
    SceneFirstFrame.clear();
    SceneLastFrame.clear();
    SceneGroups.clear();
    SceneOffsite = false;
    // The download gives the file its name only once it is complete.
    SceneFile scene;
    // A file that doesn't load yet is not an error: the timer keeps running and the next tick
    // tries again.
    if (!QFileInfo::exists(LocalSceneFile) || !scene.Load(LocalSceneFile))
        return;
    const SceneValues values = scene.Values();
    SceneContent = values.Content;
    SceneFirstFrame = values.FirstFrame;
    SceneLastFrame = values.LastFrame;
    SceneGroups = values.Groups.isEmpty() ? QStringLiteral("default") : values.Groups;
    SceneOffsite = values.NamesArchive;
    Timer_SceneInfo.stop();
    // The file's existence is the completion signal, so one left behind would end a later wait for
    // the same path with old values.
    QFile::remove(LocalSceneFile);
    accept();
}

} // namespace starvane

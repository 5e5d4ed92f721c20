#include "watcher/forms/wait_windows.h"

#include "core/ui/form_helpers.h"
#include "watcher/engine/server_work.h"

#include <QLabel>
#include <QVBoxLayout>

namespace starvane {

TWatchWaitWindow::TWatchWaitWindow(const QString &caption, const ServerWork &work, QWidget *parent)
    : QDialog(parent), Work(work)
{
    setWindowTitle(caption);
    setFixedSize(kWidth, kHeight);
    Label_SceneName = Named(new QLabel(QStringLiteral("Please Standby..."), this), "Label_SceneName");
    Label_SceneName->setAlignment(Qt::AlignCenter);
    (new QVBoxLayout(this))->addWidget(Label_SceneName);
}

TWatchFileLister::TWatchFileLister(const ServerWork &work, QWidget *parent)
    : TWatchWaitWindow(QStringLiteral("Gathering File List"), work, parent)
{
    setObjectName(QStringLiteral("WatchFileLister"));
}

void TWatchFileLister::StartListing(const QString &pattern)
{
    Work.List(pattern, this, [this](std::optional<QList<ListingEntry>> listing) {
        Listed = listing.value_or(QList<ListingEntry>());
        done(Listed.isEmpty() ? QDialog::Rejected : QDialog::Accepted);
    });
}

TWatchSceneInfo::TWatchSceneInfo(const ServerWork &work, QWidget *parent)
    : TWatchWaitWindow(QStringLiteral("Gathering Scene Info"), work, parent)
{
    setObjectName(QStringLiteral("WatchSceneInfo"));
}

void TWatchSceneInfo::FetchScene(const QString &scene)
{
    Work.SceneInfo(scene, this, [this](std::optional<SceneValues> values) {
        if (!values) {
            reject();
            return;
        }
        SceneContent = values->Content;
        SceneFirstFrame = values->FirstFrame;
        SceneLastFrame = values->LastFrame;
        SceneGroups = values->Groups;
        SceneQueue = values->In();
        accept();
    });
}

} // namespace starvane

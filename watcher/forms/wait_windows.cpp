/*
 * Runs one request to the server behind a modal dialog and turns its answer into the dialog's
 * result. The caller starts the request, then enters exec; the callback stores what arrived in
 * public members and ends the dialog, after which the caller reads them. A missing answer and the
 * user's Cancel both come back as Rejected, so callers handle them in one branch.
 */
#include "watcher/forms/wait_windows.h"

#include "core/ui/form_helpers.h"
#include "watcher/engine/server_work.h"

#include "core/text.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace starvane {

TWatchWaitWindow::TWatchWaitWindow(const QString &caption, const ServerWork &work, QWidget *parent)
    : QDialog(parent), Work(work)
{
    setWindowTitle(caption);
    resize(kWidth, kHeight);
    setMinimumSize(kWidth, kHeight);
    Label_SceneName = Named(new QLabel(QStringLiteral("Please Standby..."), this), "Label_SceneName");
    Label_SceneName->setAlignment(Qt::AlignCenter);
    Label_Waiting = Named(new QLabel(this), "Label_Waiting");
    Label_Waiting->setAlignment(Qt::AlignCenter);
    Label_Waiting->setWordWrap(true);
    // No count is known while the server answers: the bar only shows that it works.
    Bar_Waiting = Named(new QProgressBar(this), "Bar_Waiting");
    Bar_Waiting->setRange(0, 0);
    Cancel = Named(new QPushButton(QStringLiteral("Cancel"), this), "Cancel");
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Label_SceneName);
    layout->addWidget(Label_Waiting);
    layout->addWidget(Bar_Waiting);
    layout->addWidget(Cancel, 0, Qt::AlignRight);
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TWatchWaitWindow::SayWaitingFor(const QString &what)
{
    Label_Waiting->setText(what);
}

// A dialog that lists the scenes before it is shown itself is no place to open over: the
// window opens over the first of its owners on screen.
void TWatchWaitWindow::showEvent(QShowEvent *event)
{
    // The base class places the dialog itself on first show, so it runs first and the move below
    // has the last word.
    QDialog::showEvent(event);
    for (const QWidget *owner = parentWidget(); owner; owner = owner->parentWidget()) {
        if (owner->isVisible()) {
            // Centre on centre: with the owner's centre at 800,500 and a window of 380 by 130,
            // whose own centre is 189,64, the top left corner goes to 611,436.
            move(owner->window()->frameGeometry().center() - rect().center());
            return;
        }
    }
}

TWatchFileLister::TWatchFileLister(const ServerWork &work, QWidget *parent)
    : TWatchWaitWindow(QStringLiteral("Gathering File List"), work, parent)
{
    setObjectName(QStringLiteral("WatchFileLister"));
}

void TWatchFileLister::StartListing(const QString &pattern)
{
    SayWaitingFor(QStringLiteral("Listing ") + ShownText(pattern) + QStringLiteral(" on the server"));
    // The answer must come once the caller is inside exec, because exec resets the result and then
    // waits for done.
    Work.List(pattern, this, [this](std::optional<QList<ListingEntry>> listing) {
        // No listing at all becomes an empty one, so both end as Rejected in the next line.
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
    SayWaitingFor(QStringLiteral("Reading ") + ShownText(scene) + QStringLiteral(" from the server"));
    Work.SceneInfo(scene, this, [this](std::optional<SceneValues> values) {
        // On failure the members keep their earlier values, so they are to be read after Accepted
        // alone.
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

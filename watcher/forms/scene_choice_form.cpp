/*
 * Fills a combo box with scenes and keeps each scene's real name as the item's data, so the shown
 * text may differ from the name the callers use. The names come from a modal listing of the server
 * or from the watcher's queued rows; in the second case switching the queue refills the box. When
 * there are no scenes, a single placeholder item without data stands in, and OK then rejects. The
 * constructor builds the widgets but leaves the list empty, so FormCreate has to follow it.
 */
#include "watcher/forms/scene_choice_form.h"

#include "core/text.h"
#include "core/ui/form_helpers.h"
#include "watcher/engine/listed_names.h"
#include "watcher/engine/queue_watcher.h"
#include "watcher/engine/server_work.h"
#include "watcher/forms/wait_windows.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace starvane {

bool FillSceneList(QComboBox *list, const ServerWork &work, QWidget *owner)
{
    TWatchFileLister lister(work, owner);
    lister.StartListing(work.ScenesPattern());
    list->clear();
    // A cancelled, failed or empty listing skips the loop and ends in the placeholder below.
    if (lister.exec() == QDialog::Accepted) {
        for (const QString &name : SceneNames(lister.Listed))
            list->addItem(ShownText(name), name);
    }
    // Counted before the placeholder goes in, since afterwards the list is never empty.
    const bool found = list->count() > 0;
    if (!found)
        list->addItem(QString::fromLatin1(kNoScenesFound));
    list->setCurrentIndex(0);
    return found;
}

QString ListedScene(const QComboBox *list)
{
    // The one item without a name is "No scenes found.".
    return list->currentData().toString();
}

bool ChooseListedScene(QComboBox *list, const QString &scene)
{
    const int at = list->findData(scene);
    if (at >= 0)
        list->setCurrentIndex(at);
    return at >= 0;
}

void TWatchSceneChoice::Choose(const QString &scene, Queue queue)
{
    // The queue first: choosing it fills the list of a dialog that offers the queue's scenes.
    (queue == Queue::Onsite ? RadioOnsite : RadioOffsite)->setChecked(true);
    // A scene that is not in the list leaves the current item as it was; the result is not used
    // here.
    ChooseListedScene(ComboBox_Scene, scene);
}

TWatchSceneChoice::TWatchSceneChoice(const QString &caption, int height, QueueWatcher &watcher, QWidget *parent)
    : QDialog(parent), Watcher(watcher)
{
    setWindowTitle(caption);
    setFixedSize(kWidth, height);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Named(new QLabel(QStringLiteral("Select A Scene"), this), "Label_SelectScene"));
    auto *sceneRow = new QHBoxLayout;
    ComboBox_Scene = Named(new QComboBox(this), "ComboBox_Scene");
    GetInfo = Named(new QPushButton(QStringLiteral("Get Info"), this), "GetInfo");
    GetInfo->setEnabled(false);
    sceneRow->addWidget(ComboBox_Scene, 1);
    sceneRow->addWidget(GetInfo);
    layout->addLayout(sceneRow);
    auto *queueRow = new QHBoxLayout;
    RadioOnsite = Named(new QRadioButton(QStringLiteral("Onsite"), this), "RadioOnsite");
    RadioOffsite = Named(new QRadioButton(QStringLiteral("Offsite"), this), "RadioOffsite");
    RadioOnsite->setChecked(true);
    queueRow->addWidget(RadioOnsite);
    queueRow->addWidget(RadioOffsite);
    layout->addLayout(queueRow);
    // An empty slot between the radio buttons and the OK row, where a derived dialog puts its own
    // fields, as TWatchAdd does.
    Fields = new QVBoxLayout;
    layout->addLayout(Fields);
    layout->addLayout(OkCancelRow(this, OK, Cancel));
    connect(GetInfo, &QPushButton::clicked, this, &TWatchSceneChoice::GetInfoClick);
    connect(OK, &QPushButton::clicked, this, &TWatchSceneChoice::OKClick);
}

void TWatchSceneChoice::FormCreate(Offer offer)
{
    Offered = offer;
    if (offer == Offer::OnTheServer) {
        GetInfo->setEnabled(FillSceneList(ComboBox_Scene, Watcher.Server(), this));
        return;
    }
    // Onsite was checked in the constructor, before any handler was connected, so the first fill
    // has to be made by hand.
    FillFromQueue();
    for (QRadioButton *radio : {RadioOnsite, RadioOffsite})
        connect(radio, &QRadioButton::toggled, this, [this](bool on) {
            // One switch toggles both buttons, one off and one on; reacting to the one turned on
            // fills the list once.
            if (on)
                FillFromQueue();
        });
}

void TWatchSceneChoice::FillFromQueue()
{
    ComboBox_Scene->clear();
    const Queue chosen = ChosenQueue();
    const bool held = Offered == Offer::Held;
    for (const QueueRow &row : Watcher.QueuedRows()) {
        // A scene can have several rows in one queue. The lookup by data offers it once: three
        // matching rows give one item.
        if (row.In == chosen && row.Held == held && ComboBox_Scene->findData(row.Scene) < 0)
            ComboBox_Scene->addItem(ShownText(row.Scene), row.Scene);
    }
    const bool found = ComboBox_Scene->count() > 0;
    if (!found)
        ComboBox_Scene->addItem(QString::fromLatin1(kNoScenesFound));
    ComboBox_Scene->setCurrentIndex(0);
    GetInfo->setEnabled(found);
}

bool TWatchSceneChoice::NothingFound() const
{
    return ComboBox_Scene->itemText(0) == QString::fromLatin1(kNoScenesFound);
}

QString TWatchSceneChoice::SelectedScene() const
{
    return ListedScene(ComboBox_Scene);
}

void TWatchSceneChoice::GetInfoClick()
{
    const QString scene = SelectedScene();
    TWatchSceneInfo info(Watcher.Server(), this);
    info.FetchScene(scene);
    // Cancel or a failed read leaves the fields and the queue choice as they were.
    if (info.exec() != QDialog::Accepted)
        return;
    ShowSceneValues(info);
    (info.SceneQueue == Queue::Offsite ? RadioOffsite : RadioOnsite)->setChecked(true);
}

Queue TWatchSceneChoice::ChosenQueue() const
{
    return RadioOnsite->isChecked() ? Queue::Onsite : Queue::Offsite;
}

void TWatchSceneChoice::OKClick()
{
    // The placeholder is not a scene, so OK on it counts as Cancel and callers need not test for
    // an empty name.
    done(NothingFound() ? QDialog::Rejected : QDialog::Accepted);
}

} // namespace starvane

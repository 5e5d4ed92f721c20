#pragma once
// What the watcher's queue dialogs share: a list of the scene files at the repository root,
// filled from a listing when the dialog is created, Get Info, and the onsite/offsite choice.

#include "core/queue_kind.h"

#include <QDialog>

class QComboBox;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace starvane {

class QueueWatcher;
class ServerWork;

inline constexpr char kNoScenesFound[] = "No scenes found.";

// Fills the list with the scene files of the repository, through a modal lister window; the
// single item "No scenes found." when there are none. Item 0 is selected. Returns whether
// scenes were found.
bool FillSceneList(QComboBox *list, const ServerWork &work, QWidget *owner);
// The scene of the list's current item as the server names it (the item shows it as the
// grid does); "" when none was found.
QString ListedScene(const QComboBox *list);
// Makes scene the current item, when the list holds it.
bool ChooseListedScene(QComboBox *list, const QString &scene);

class TWatchSceneChoice : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;

    TWatchSceneChoice(const QString &caption, int height, QueueWatcher &watcher, QWidget *parent);

    // Which scenes the list offers: the scene files on the server (to add one), or those
    // the last pass showed in the queue chosen, queued or held (to change one).
    enum class Offer { OnTheServer, Queued, Held };

    // The scene as listed; "" when none was found.
    QString SelectedScene() const;
    // Opened on a scene of the queue: it is chosen in the list, and its queue.
    void Choose(const QString &scene, Queue queue);
    // The queue chosen with the radio buttons.
    Queue ChosenQueue() const;

public slots:
    // Fills the list: from a listing of the server (a modal wait), or from the queue chosen,
    // again whenever another queue is chosen.
    void FormCreate(Offer offer = Offer::OnTheServer);
    void GetInfoClick();
    virtual void OKClick();

protected:
    // Get Info's values reached the dialog (TWatchAdd shows them).
    virtual void ShowSceneValues(const class TWatchSceneInfo &) {}
    bool NothingFound() const;
    void FillFromQueue();
    Offer Offered = Offer::OnTheServer;

    QueueWatcher &Watcher;
    QVBoxLayout *Fields;
    QComboBox *ComboBox_Scene;
    QPushButton *GetInfo;
    QRadioButton *RadioOnsite;
    QRadioButton *RadioOffsite;
    QPushButton *OK;
    QPushButton *Cancel;
};

} // namespace starvane

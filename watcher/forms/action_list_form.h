#pragma once
// What the purge, download and gap check dialogs share: a scene list, "Go" to build a list
// of actions from the server's listings, and the editable list for review.

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace starvane {

class QueueWatcher;
struct ListingStep;

class TWatchActionList : public QDialog {
    Q_OBJECT
public:
    TWatchActionList(const QString &caption, QSize size, const QString &explanation, QueueWatcher &watcher,
                     QWidget *parent);

    QStringList ActionLines() const;
    QString SelectedScene() const;
    // Opened on a scene of the queue: it is chosen in the list.
    void Choose(const QString &scene);

public slots:
    virtual void Button_GoClick() = 0;
    virtual void OKClick();

protected:
    // Fills the scene list; "Go" only when scenes were found.
    bool FillScenes();
    // Empties the list, and the notes of an earlier listing beside it.
    void ClearListing();
    // The listing of one step of a maintenance action, each file name turned into action
    // lines by its rule, appended to the list; its closing lines are appended in any case,
    // and the note of its fallback shown beside the list.
    void ListingPhase(const ListingStep &step);
    // A check box beside the scene list that only a segment scene can use: unchecked and
    // disabled while another scene is selected.
    QCheckBox *AddSegmentOption(const QString &caption, const char *name);
    // The remote root (ftpSubDirectory).
    QString Root() const;
    void SetWorking(bool working);
    // What the list holds, beside it: its lines, the files (what) and the folders.
    void SaySummary(const QString &what);

    QueueWatcher &Watcher;
    QComboBox *ComboBox_Scene;
    QPushButton *Button_Go;
    QLabel *Label1;
    QPlainTextEdit *Memo_Listing;
    QPushButton *OK;
    QPushButton *Cancel;

private:
    QHBoxLayout *SceneRow;
    QString Explanation;
};

} // namespace starvane

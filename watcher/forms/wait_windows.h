#pragma once
// The two modal wait windows through which the watcher's dialogs get something from the
// server: a listing (TWatchFileLister) or a scene's values (TWatchSceneInfo). The caller
// starts the engine's work, shows the window modally, and reads the result once the
// window has closed itself on the work's result; the main window's transfer tick runs the
// transfers meanwhile. Each names what it waits for, shows that it works, and opens over
// the window it waits for. Closing either window with its close box, or Cancel, gives
// Cancel.

#include "core/listing_entry.h"
#include "core/scene_file.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace starvane {

class ServerWork;

class TWatchWaitWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kHeight = 130;

    TWatchWaitWindow(const QString &caption, const ServerWork &work, QWidget *parent);

protected:
    void showEvent(QShowEvent *event) override;
    // What the window waits for, in words.
    void SayWaitingFor(const QString &what);

    const ServerWork &Work;

private:
    QLabel *Label_SceneName;
    QLabel *Label_Waiting;
    QProgressBar *Bar_Waiting;
    QPushButton *Cancel;
};

class TWatchFileLister : public TWatchWaitWindow {
    Q_OBJECT
public:
    explicit TWatchFileLister(const ServerWork &work, QWidget *parent = nullptr);

    // Starts the listing of a remote path pattern ("/repo/*.lws"). A listing with nothing
    // in it, or none because the transfer queue halted, gives Cancel.
    void StartListing(const QString &pattern);

    // The listing, after a run that ended with OK.
    QList<ListingEntry> Listed;
};

class TWatchSceneInfo : public TWatchWaitWindow {
    Q_OBJECT
public:
    explicit TWatchSceneInfo(const ServerWork &work, QWidget *parent = nullptr);

    // Starts reading the repository's scene file scene.
    void FetchScene(const QString &scene);

    QString SceneContent;
    QString SceneFirstFrame;
    QString SceneLastFrame;
    QString SceneGroups;
    // Offsite when some content line names a ".zip" archive.
    Queue SceneQueue = Queue::Onsite;
};

} // namespace starvane

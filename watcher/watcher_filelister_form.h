#pragma once
// The two modal wait windows through which the watcher's dialogs get something from the
// server: a listing (TWatchFileLister) or a scene's values (TWatchSceneInfo). The caller
// starts the work, shows the window modally, and reads the result once it has closed
// itself; the main window's transfer tick runs the transfers meanwhile. Closing either
// window with its close box gives Cancel.

#include "core/scene_file_unit.h"

#include <QDialog>
#include <QTimer>

class QLabel;

namespace starvane {

class TOru_FM;

class TWatchWaitWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kHeight = 130;
    static constexpr int kTickMs = 1000;

    TWatchWaitWindow(const QString &caption, TOru_FM &fm, QWidget *parent);

    QLabel *Label_SceneName;

protected:
    TOru_FM &Fm;
};

class TWatchFileLister : public TWatchWaitWindow {
    Q_OBJECT
public:
    explicit TWatchFileLister(TOru_FM &fm, QWidget *parent = nullptr);

    // Queues the listing of a remote path pattern ("/repo/*.lws").
    void StartListing(const QString &pattern);

    // The listing, after a run that ended with OK.
    QString ListingText;
    QString Pattern;
    QTimer Timer_Listing{this};

public slots:
    void Timer_ListingTimer();
};

class TWatchSceneInfo : public TWatchWaitWindow {
    Q_OBJECT
public:
    explicit TWatchSceneInfo(TOru_FM &fm, QWidget *parent = nullptr);

    // Queues the download of a scene file to a local path.
    void FetchScene(const QString &localPath, const QString &remotePath);

    QString LocalSceneFile;
    QString SceneContent;
    QString SceneFirstFrame;
    QString SceneLastFrame;
    QString SceneGroups;
    // Some content line names a ".zip" archive.
    bool SceneOffsite = false;
    QTimer Timer_SceneInfo{this};

public slots:
    void Timer_SceneInfoTimer();
};

} // namespace starvane

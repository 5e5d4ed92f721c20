#pragma once
// "Purge a Scene from the FTP Server": the deletions of a scene's images, output folders and
// scene files, built from listings, for review; the caller queues them.

#include "watcher/forms/action_list_form.h"

namespace starvane {

class TWatchScenePurge : public TWatchActionList {
    Q_OBJECT
public:
    // Lists the scenes on the server (a modal wait) before the dialog is shown.
    explicit TWatchScenePurge(QueueWatcher &watcher, QWidget *parent = nullptr);

public slots:
    void FormCreate();
    void Button_GoClick() override;
};

// "Download a Scene from the FTP Server": the downloads of a scene's images and scene files
// into a folder the user picks; of a segment scene the whole frames, its tiles too when
// asked.
class TWatchSceneDownload : public TWatchActionList {
    Q_OBJECT
public:
    explicit TWatchSceneDownload(QueueWatcher &watcher, QWidget *parent = nullptr);

    // Lists the scenes; the destination is asked for once a scene is chosen (Go).
    void FormShow();

    QString Destination;

public slots:
    void Button_GoClick() override;

private:
    QCheckBox *CheckBox_Tiles;
};

} // namespace starvane

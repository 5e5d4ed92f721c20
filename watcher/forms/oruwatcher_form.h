#pragma once
// The watcher's main window: owns the watcher's engine, shows the queue grid and the
// transfers, and turns menus and keys into the engine's operations.

#include "watcher/engine/queue_watcher.h"

#include "core/ui/engine_window.h"

class QAction;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QTableWidget;

namespace starvane {

class TOruWatch : public EngineWindow {
    Q_OBJECT
public:
    static constexpr int kWidth = 750;
    static constexpr QColor kIconGround = QColor(90, 40, 20);
    static constexpr int kHeight = 675;
    static constexpr int kGridHeight = 382;
    static constexpr int kMemoHeight = 136;
    static constexpr int kColumnWidth = 149;
    // Of the panel's height, the node grid's.
    static constexpr int kNodesGridHeight = 120;

    // programFolder holds the local copies of the queue files.
    explicit TOruWatch(const QString &programFolder, QWidget *parent = nullptr);
    ~TOruWatch() override;

    QueueWatcher *Watcher;

    QLabel *Label_LastCheck;
    QFrame *Panel1;
    QTableWidget *Grid_Scene;
    // The nodes a managing watcher knows; offline ones in red.
    QTableWidget *Grid_Nodes;
    QLabel *ftpLabel1;
    QProgressBar *ftpProgressBar;
    QLabel *ftpLabel2;
    QPlainTextEdit *Memo_FTPmsg;
    QLabel *Label_Version;
    QAction *SceneTop;
    QAction *SceneAdd;
    QAction *SceneRemove;
    QAction *SceneHold;
    QAction *SceneRelease;
    QAction *ScenePurge;
    QAction *OutputDownload;
    QAction *SceneGapCheck;
    QAction *ForceCheck;
    QAction *InitializeServer;
    QAction *ManageServer;
    QAction *Action_Settings;

public slots:
    // Without a watch folder: the error box, then the window closes.
    void FormShow();
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void SceneAddClick();
    void SceneTopClick();
    void SceneRemoveClick();
    void SceneHoldClick();
    void SceneReleaseClick();
    void SceneGapCheckClick();
    void ScenePurgeClick();
    void OutputDownloadClick();
    void InitializeServerClick();
    void ManageServerClick();
    // The watcher's settings dialog; what it changed the engine takes and writes.
    void SettingsClick();

protected:
    void showEvent(QShowEvent *event) override;
    bool EngineHasWork() const override;
    void EngineQuitWhenDone() override;
    void EngineStop() override;

private:
    void BuildWindow();
    void BuildMenus();
    void Subscribe();
    // True (after saying so) when transfers are queued and the command must wait.
    bool Busy();
    template <typename Dialog, typename... Args>
    void RunQueueDialog(Args... args);
    void ShowQueue(const QueueView &view);
    void ShowTransfer(const TransferView &view);
};

} // namespace starvane

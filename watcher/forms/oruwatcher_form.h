#pragma once
// The watcher's main window, over the watcher's engine that main() made: the queue as a
// sortable view with each scene's progress, a detail pane for the scene selected, the nodes,
// the farm's events (problems first) and the transfers apart; the menus, the keys and a
// context menu on the selected scene turn into the engine's operations. Nothing is deleted
// without a question that names what is lost.

#include "watcher/engine/queue_watcher.h"

#include "core/ui/engine_window.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QSplitter;
class QTabWidget;
class QTableView;
class QTextBrowser;
class QTreeWidget;

namespace starvane {

class NodeTableModel;
class QueueTableModel;

class TOruWatch : public EngineWindow {
    Q_OBJECT
public:
    // The first size and the smallest; the window may grow.
    static constexpr int kWidth = 750;
    static constexpr int kHeight = 675;
    static constexpr QColor kIconGround = QColor(90, 40, 20);
    // Beside the settings file, in the program's folder.
    static constexpr char kLayoutFileName[] = "starvane_watcher_window.ini";
    // The events pane keeps this many, newest first.
    static constexpr int kMaxEvents = 2000;
    // Of each scene, the requeues and give-ups the detail pane shows.
    static constexpr int kSceneEvents = 20;

    // programFolder is where the window keeps its layout.
    TOruWatch(QueueWatcher &watcher, const QString &programFolder, QWidget *parent = nullptr);
    ~TOruWatch() override;

    // The scene selected in the queue, and its row; none when no row is selected.
    std::optional<QueueRow> SelectedRow() const;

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
    QWidget *BuildQueueArea(QWidget *parent);
    QWidget *BuildLogTabs(QWidget *parent);
    void BuildMenus();
    void BuildRowActions();
    void Subscribe();
    // True (after saying so) when transfers are queued and the command must wait.
    bool Busy();
    template <typename Dialog, typename... Args>
    void RunQueueDialog(Args... args);
    void ShowQueue(const QueueView &view);
    void ShowTransfer(const TransferView &view);
    // How far a purge or a download has come, and its result once done.
    void ShowActions(const ActionsProgress &progress);
    void ShowEvent(const FarmEvent &event);
    void ShowManaging();
    void ShowDetail();
    void ShowRowMenu(const QPoint &at);
    // The nodes that rendered the selected scene, to pick whose log to fetch.
    void OfferRenderLogs();
    void ShowRenderLog(const QString &scene, const QString &node);
    // The selected scene's operations: records written at once, in the row's queue.
    void RecordOnSelected(EditRecord (*record)(const QString &), const QString &what);
    void RemoveSelected();
    void PurgeScene(const QString &preselected);
    // What a purge of scene loses while it is queued, held or rendered; "" when nothing.
    QString PurgeLoss(const QString &scene, qsizetype filesOnServer) const;

    QueueWatcher &Watcher;
    QueueView LastView;
    // The purge's or the download's name while its transfers run.
    QString ActionsRunning;
    bool ColumnsFitted = false;
    QHash<QString, QList<FarmEvent>> SceneEvents;

    QueueTableModel *QueueModel;
    QSortFilterProxyModel *QueueSorted;
    NodeTableModel *NodeModel;

    QLabel *Label_LastCheck;
    QSplitter *Splitter_Main;
    QSplitter *Splitter_Queue;
    QTableView *Grid_Scene;
    QTextBrowser *Text_SceneDetail;
    QLabel *Label_SceneImage;
    // A node's render log of the selected scene, fetched when asked.
    QPushButton *Button_RenderLog;
    QMenu *RenderLogMenu;
    QLabel *Label_NodesNote;
    // The nodes a managing watcher knows; offline ones in red.
    QTableView *Grid_Nodes;
    QTabWidget *Tabs_Log;
    QTreeWidget *Tree_Events;
    QPlainTextEdit *Memo_FTPmsg;
    QLabel *Label_Total;
    QLabel *ftpLabel1;
    QProgressBar *ftpProgressBar;
    QLabel *ftpLabel2;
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
    QMenu *RowMenu;
};

} // namespace starvane

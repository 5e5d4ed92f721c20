#pragma once
// The node's main window: over the node's engine that main() made, it shows what the engine
// reports (the log, the batch in hand, the transfers) and turns the user's clicks and keys
// into its operations.

#include "cloud/engine/render_node.h"

#include "core/ui/engine_window.h"

class QAction;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace starvane {

class TOru_MainForm : public EngineWindow {
    Q_OBJECT
public:
    // The first size and the smallest; the window may grow.
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 510;
    // Beside the settings file, in the program's folder.
    static constexpr char kLayoutFileName[] = "starvane_cloud_window.ini";
    static constexpr QColor kIconGround = QColor(20, 40, 90);

    // programFolder is the folder of the running program, where the window keeps its layout.
    TOru_MainForm(RenderNode &node, const QString &programFolder, QWidget *parent = nullptr);
    ~TOru_MainForm() override;

    // The start-up checks; returns false when the FTP or renderer settings are incomplete.
    bool FormShow();
    // Runs the engine's read-out pass at once (the interface timer does it every second).
    void UpdateInterface();

public slots:
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void Button_LaunchLWSNClick();
    void Button_StopLWSNClick();
    void Button_KillLWSNClick();
    void SettingsButtonClick();
    void LoadSettingsbuttonClick();
    void SaveSettingsbuttonClick();
    void DiagnosticsButtonClick();

protected:
    void showEvent(QShowEvent *event) override;
    bool EngineHasWork() const override;
    void EngineQuitWhenDone() override;
    void EngineStop() override;

private:
    void BuildWindow();
    void BuildMenus();
    void Subscribe();
    void ShowMessage(const NodeMessage &message);
    void ShowEvent(const FarmEvent &event);
    void ShowTransfer(const TransferView &view);
    void Redraw();
    void ShowBatch(const RenderNodeView &view);

    RenderNode &Node;

    QLabel *Label_ScreamerName;
    QListWidget *ListBox_Log;
    QPushButton *Button_LaunchLWSN;
    QPushButton *Button_StopLWSN;
    QPushButton *Button_KillLWSN;
    QLabel *Label_Batch;
    QProgressBar *batchProgressBar;
    QLabel *Label_Message1;
    QLabel *Label_Message2;
    QLabel *ftpLabel1;
    QLabel *ftpLabel2;
    QProgressBar *ftpProgressBar;
    QPlainTextEdit *ftpMemo;
    QLabel *Label_Version;
    QAction *ChangeSettingsItem;
    QAction *LoadSettingsItem;
    QAction *SaveSettingsItem;
    QAction *DiagnosticsItem;
};

} // namespace starvane

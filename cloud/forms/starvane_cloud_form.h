#pragma once
// The node's main window: owns the node's engine, shows what it reports, and turns the
// user's clicks and keys into its operations.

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
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 510;
    static constexpr QColor kIconGround = QColor(20, 40, 90);

    // programFolder is the folder of the running program; the working folder lives there.
    explicit TOru_MainForm(const QString &programFolder, QWidget *parent = nullptr);
    ~TOru_MainForm() override;

    // The start-up checks; returns false when the FTP or renderer settings are incomplete.
    bool FormShow();
    // Runs the engine's read-out pass at once (the interface timer does it every second).
    void UpdateInterface();

    RenderNode *Node;

    QLabel *Label_ScreamerName;
    QListWidget *ListBox_Log;
    QPushButton *Button_LaunchLWSN;
    QPushButton *Button_StopLWSN;
    QPushButton *Button_KillLWSN;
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
    void ShowTransfer(const TransferView &view);
    void Redraw();
};

} // namespace starvane

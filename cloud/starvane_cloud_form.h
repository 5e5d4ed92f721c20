#pragma once
// The node's main window: owns the settings, the ScreamerNet controller, the scene job and
// the transfer queue, runs the one-second status cycle that moves a scene from the queue
// through ScreamerNet to the server, and shows and logs what happens. Headless, the same
// window runs unseen and echoes every line it would show to standard output.

#include "cloud/lwscenes_unit.h"
#include "cloud/lwscreamer_unit.h"
#include "core/oru_fm_unit.h"
#include "core/settings_unit.h"

#include <QMainWindow>
#include <QTimer>
#include <memory>

class QAction;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;

namespace starvane {

// Frames for the next batch: as many as fit into one check interval at the speed just
// measured. A batch faster than one second per frame counts as one second per frame.
int NextBatchCount(int checkInterval, int batchSeconds, int framesPerBatch);

class TOru_MainForm : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 510;
    static constexpr int kCycleMs = 1000;
    static constexpr char kWorkingFolderName[] = "oru_localworkingdir";

    // programFolder is the folder of the running program; the working folder lives there.
    explicit TOru_MainForm(const QString &programFolder, bool headless = false, QWidget *parent = nullptr);
    ~TOru_MainForm() override;

    // The start-up checks; returns false when the FTP or renderer settings are incomplete.
    bool FormShow();
    void UpdateInterface();
    void UpdateStatus();
    void AddToSceneLog(const QString &sceneName, const QString &text);
    // The texts of the start-up checks: "" when all is well.
    QString SettingsProblems() const;

    std::unique_ptr<TOru_Settings> Settings;
    std::unique_ptr<TLWScreamer> Screamer;
    std::unique_ptr<TLWScene> Scene;
    std::unique_ptr<TOru_FM> Fm;

    int FramesPerBatch = 1;
    int BatchSeconds = 1;
    bool QuitWhenFinished = false;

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
    QSystemTrayIcon *TrayIcon1;
    QTimer Timer_StatusUpdate{this};
    QTimer Timer_Interface{this};
    QTimer Timer_NewScene{this};
    QTimer IdleTimer_AutoLaunch{this};

signals:
    // The window has closed (FormClose ran); headless runs end here.
    void Closed();

public slots:
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void Button_LaunchLWSNClick();
    void Button_StopLWSNClick();
    void Button_KillLWSNClick();
    void SettingsButtonClick();
    void LoadSettingsbuttonClick();
    void SaveSettingsbuttonClick();
    void DiagnosticsButtonClick();
    void TrayIcon1DblClick();
    void IdleTimer_AutoLaunchTimer();
    void Timer_InterfaceTimer();
    void Timer_StatusUpdateTimer();
    void Timer_NewSceneTimer();
    // Ctrl+Q: quit once the current work is done.
    void QuitWhenDone();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void BuildWindow();
    void BuildMenus();
    bool FormCloseQuery();
    void FormClose();
    void ShowMessage(const QString &line1, const QString &line2, bool error);
    void InsertLog(const QString &line);
    void AppendMemo(const QString &line);
    void Echo(const QString &line) const;
    void LogStatusText(const QString &text);
    void TakeTransferLog();
    void ShowTransferState();
    void SizeNextBatch();
    void FinishBatch();

    QString WorkingFolder;
    bool Headless;
    bool ClosedOnce = false;
    QString ShownFtpStatus;
};

} // namespace starvane

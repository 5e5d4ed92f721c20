#pragma once
// The node's settings dialog. It edits every stored setting, including the queue manager's
// (which has no dialog of its own and reads the same file).

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace starvane {

class TOru_Settings;

class TOru_SettingsForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 622;
    static constexpr int kHeight = 397;
    static constexpr int kFallbackInterval = 300;
    static constexpr char kProgramName[] = "lwsn.exe";

    // Fills the controls from the settings.
    TOru_SettingsForm(TOru_Settings &settings, QWidget *parent = nullptr);
    // Stores the controls into the settings and saves them (after OK).
    void Store();

    QTabWidget *Tabs;
    QPushButton *OkSettings;
    QPushButton *CancelSettings;
    QLineEdit *Edit_ScreamerName;
    QLabel *Label_LocalDir;
    QLineEdit *Edit_LocalCache;
    QPushButton *Button_LocalCache;
    QLineEdit *Edit_Groups;
    QCheckBox *Check_Onsite;
    QCheckBox *Check_Offsite;
    QCheckBox *Check_AdaptiveFrames;
    QCheckBox *Check_AutoStart;
    QLineEdit *Edit_AutostartInterval;
    QCheckBox *Check_ScreamerSilent;
    QLineEdit *Edit_ftpServer;
    QLineEdit *Edit_ftpPort;
    QLineEdit *Edit_ftpSubDir;
    QLineEdit *Edit_ftpUser;
    QLineEdit *Edit_ftpPassword;
    QCheckBox *Check_ftpTls;
    QLineEdit *Edit_ftpTlsFingerprint;
    QLineEdit *Edit_ftpCheckInterval;
    QLineEdit *Edit_LWScreamerFile;
    QPushButton *Button_LWSNFile;
    QLineEdit *Edit_LWConfigDir;
    QPushButton *Button_LWConfigDir;
    QLineEdit *Edit_LWConfigSuffix;
    QLineEdit *Edit_WatchFolder;
    QPushButton *Button_WatchFolder;
    QCheckBox *Check_WatchManageServer;
    QCheckBox *Check_WatchCompletionCheck;
    QCheckBox *Check_WatchAssembleTiles;
    QLineEdit *Edit_WatchHttpPort;
    QLineEdit *Edit_WatchHttpAddress;
    QLineEdit *Edit_watchInterval;
    QCheckBox *Check_WatchSilent;

public slots:
    void Button_LocalCacheClick();
    void Button_LWSNFileClick();
    void Button_LWConfigDirClick();
    void Button_WatchFolderClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Build();
    QWidget *BuildGeneralTab();
    QWidget *BuildFtpTab();
    QWidget *BuildScreamerTab();
    QWidget *BuildWatcherTab();
    void Fill();
    void ChooseFolder(QLineEdit *edit);

    TOru_Settings &Settings;
};

} // namespace starvane

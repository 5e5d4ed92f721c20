#pragma once
// The node's settings dialog. It edits every stored setting, including the watcher's. It
// writes nothing: OK gives the changed settings, which the node's engine takes and writes.

#include "core/settings.h"
#include "core/ui/settings_fields.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace starvane {

class TOru_SettingsForm : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 622;
    static constexpr int kHeight = 397;
    static constexpr char kProgramName[] = "lwsn.exe";

    // Fills the controls from the settings.
    TOru_SettingsForm(const TOru_Settings &settings, QWidget *parent = nullptr);
    // The settings as the controls say them, tidied; values that cannot be taken are named
    // in its Unreadable.
    TOru_Settings Changed() const;
    // OK: refused, the field named and focused, while a value cannot be taken.
    void accept() override;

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

    const TOru_Settings Settings;
    SettingsFields Fields;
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
};

} // namespace starvane

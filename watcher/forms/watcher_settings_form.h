#pragma once
// The watcher's settings dialog: the watcher's own keys of the settings file (the watch
// folder, the poll interval, managing, the completion check, the tiles, the status page and
// the notifications), each taken by the table the start check reads the file with. It
// writes nothing: OK gives the changed settings, which the watcher's engine takes and
// writes, every other key of the file left as it was.

#include "core/settings.h"
#include "core/ui/settings_fields.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace starvane {

class TWatchSettings : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 300;

    TWatchSettings(const TOru_Settings &settings, QWidget *parent = nullptr);
    // The settings as the controls say them, tidied; values that cannot be taken are named
    // in its Unreadable.
    TOru_Settings Changed() const;
    // OK: refused, the field named and focused, while a value cannot be taken.
    void accept() override;

private:
    void Build();
    void Fill();

    QLineEdit *Edit_WatchFolder;
    QPushButton *Button_WatchFolder;
    QLineEdit *Edit_watchInterval;
    QCheckBox *Check_WatchManageServer;
    QCheckBox *Check_WatchCompletionCheck;
    QCheckBox *Check_WatchAssembleTiles;
    QLineEdit *Edit_WatchHttpPort;
    QLineEdit *Edit_WatchHttpAddress;
    QLineEdit *Edit_WatchNotifyUrl;
    QPushButton *OK;
    QPushButton *Cancel;

    const TOru_Settings Settings;
    SettingsFields Fields;
};

} // namespace starvane

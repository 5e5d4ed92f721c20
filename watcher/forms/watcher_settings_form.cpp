/*
 * Edits a copy of the settings through controls that are each registered in Fields under a
 * settings key. Build creates and registers the controls, Fill loads them from the stored copy,
 * and Changed reads them back over another copy. OK closes the dialog only when Fields accepts
 * that result. A new setting therefore needs a control and a registration in Build and a line in
 * Fill.
 */
#include "watcher/forms/watcher_settings_form.h"

#include "core/ui/form_helpers.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace starvane {

TWatchSettings::TWatchSettings(const TOru_Settings &settings, QWidget *parent) : QDialog(parent), Settings(settings)
{
    setObjectName(QStringLiteral("WatchSettings"));
    // Build comes first because Fill writes into the controls it creates.
    Build();
    Fill();
}

void TWatchSettings::Build()
{
    setWindowTitle(QStringLiteral("Watcher Settings"));
    Edit_WatchFolder = FieldEdit("Edit_WatchFolder", 255, this);
    Button_WatchFolder = BrowseButton("Button_WatchFolder", this);
    Edit_watchInterval = FieldEdit("Edit_watchInterval", 3, this);
    Check_WatchManageServer = FieldCheck("Check_WatchManageServer", "Manage the server", this);
    Check_WatchCompletionCheck = FieldCheck("Check_WatchCompletionCheck", "Requeue frames missing from finished scenes", this);
    Check_WatchAssembleTiles = FieldCheck("Check_WatchAssembleTiles", "Assemble whole frames from the tiles of segmented scenes", this);
    Edit_WatchHttpPort = FieldEdit("Edit_WatchHttpPort", 5, this);
    Edit_WatchHttpPort->setPlaceholderText(QStringLiteral("off"));
    Edit_WatchHttpAddress = FieldEdit("Edit_WatchHttpAddress", 45, this);
    Edit_WatchNotifyUrl = FieldEdit("Edit_WatchNotifyUrl", 2048, this);
    Edit_WatchNotifyUrl->setPlaceholderText(QStringLiteral("none"));

    auto *form = new QFormLayout;
    Fields.AddRow(form, "WatchFolder", "Watch Folder:", Edit_WatchFolder, WithBrowse(Edit_WatchFolder, Button_WatchFolder));
    Fields.AddRow(form, "WatchInterval", "Check Interval (seconds)", Edit_watchInterval);
    // A check box carries its own label, so it takes a whole form row and is registered
    // separately; without the Add call its state would not reach Changed.
    for (const auto &[key, box] : {std::pair{"WatchManageServer", Check_WatchManageServer},
                                   std::pair{"WatchCompletionCheck", Check_WatchCompletionCheck},
                                   std::pair{"WatchAssembleTiles", Check_WatchAssembleTiles}}) {
        form->addRow(box);
        Fields.Add(key, box);
    }
    Fields.AddRow(form, "WatchHttpPort", "Status Page Port (empty: off)", Edit_WatchHttpPort, nullptr, PortOrOff);
    Fields.AddRow(form, "WatchHttpAddress", "Status Page Address", Edit_WatchHttpAddress, nullptr, TrimmedText);
    Fields.AddRow(form, "WatchNotifyUrl", "Notifications URL (empty: none)", Edit_WatchNotifyUrl, nullptr, TrimmedText);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch();
    layout->addLayout(OkCancelRow(this, OK, Cancel));
    // Connected to this class's accept, so a click goes through the field check instead of closing
    // the dialog directly.
    connect(OK, &QPushButton::clicked, this, &TWatchSettings::accept);
    connect(Button_WatchFolder, &QPushButton::clicked, this, [this] { ChooseFolderInto(this, Edit_WatchFolder); });
    FitContents(this, kWidth, kHeight);
}

void TWatchSettings::Fill()
{
    Edit_WatchFolder->setText(Settings.WatchFolder);
    Edit_watchInterval->setText(QString::number(Settings.WatchInterval));
    Check_WatchManageServer->setChecked(Settings.WatchManageServer);
    Check_WatchCompletionCheck->setChecked(Settings.WatchCompletionCheck);
    Check_WatchAssembleTiles->setChecked(Settings.WatchAssembleTiles);
    // A port of 0 or below is shown as an empty box, where the placeholder reads "off"; 8080 is
    // shown as "8080".
    Edit_WatchHttpPort->setText(Settings.WatchHttpPort > 0 ? QString::number(Settings.WatchHttpPort) : QString());
    Edit_WatchHttpAddress->setText(Settings.WatchHttpAddress);
    Edit_WatchNotifyUrl->setText(Settings.WatchNotifyUrl);
}

TOru_Settings TWatchSettings::Changed() const
{
    // Starting from the full stored copy keeps the values that have no control here. Settings is
    // const, so repeated calls begin from the same values and edits do not pile up.
    TOru_Settings changed = Settings;
    Fields.TakeInto(changed);
    return changed;
}

void TWatchSettings::accept()
{
    if (Fields.Accepts(this, Changed()))
        QDialog::accept();
}

} // namespace starvane

#include "watcher/forms/watcher_settings_form.h"

#include "core/ui/form_helpers.h"
#include "core/ui/message_seam.h"

#include <QCheckBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace starvane {

namespace {

QLineEdit *Edit(const char *name, int limit, QWidget *parent)
{
    auto *edit = Named(new QLineEdit(parent), name);
    edit->setMaxLength(limit);
    return edit;
}

QCheckBox *Check(const char *name, const char *caption, QWidget *parent)
{
    return Named(new QCheckBox(QString::fromLatin1(caption), parent), name);
}

} // namespace

TWatchSettings::TWatchSettings(const TOru_Settings &settings, QWidget *parent) : QDialog(parent), Settings(settings)
{
    setObjectName(QStringLiteral("WatchSettings"));
    Build();
    Fill();
}

void TWatchSettings::Build()
{
    setWindowTitle(QStringLiteral("Watcher Settings"));
    Edit_WatchFolder = Edit("Edit_WatchFolder", 255, this);
    Button_WatchFolder = BrowseButton("Button_WatchFolder", this);
    Edit_watchInterval = Edit("Edit_watchInterval", 3, this);
    Check_WatchManageServer = Check("Check_WatchManageServer", "Manage the server", this);
    Check_WatchCompletionCheck = Check("Check_WatchCompletionCheck", "Requeue frames missing from finished scenes", this);
    Check_WatchAssembleTiles = Check("Check_WatchAssembleTiles", "Assemble whole frames from the tiles of segmented scenes", this);
    Edit_WatchHttpPort = Edit("Edit_WatchHttpPort", 5, this);
    Edit_WatchHttpPort->setPlaceholderText(QStringLiteral("off"));
    Edit_WatchHttpAddress = Edit("Edit_WatchHttpAddress", 45, this);
    Edit_WatchNotifyUrl = Edit("Edit_WatchNotifyUrl", 2048, this);
    Edit_WatchNotifyUrl->setPlaceholderText(QStringLiteral("none"));

    auto *form = new QFormLayout;
    const auto row = [&](const char *key, const char *label, QLineEdit *edit, QWidget *shown, SettingsFields::Stored stored) {
        form->addRow(QString::fromLatin1(label), shown != nullptr ? shown : edit);
        Fields.Add(key, edit, QString::fromLatin1(label), std::move(stored));
    };
    row("WatchFolder", "Watch Folder:", Edit_WatchFolder, WithBrowse(Edit_WatchFolder, Button_WatchFolder), {});
    row("WatchInterval", "Check Interval (seconds)", Edit_watchInterval, nullptr, {});
    for (const auto &[key, box] : {std::pair{"WatchManageServer", Check_WatchManageServer},
                                   std::pair{"WatchCompletionCheck", Check_WatchCompletionCheck},
                                   std::pair{"WatchAssembleTiles", Check_WatchAssembleTiles}}) {
        form->addRow(box);
        Fields.Add(key, box);
    }
    row("WatchHttpPort", "Status Page Port (empty: off)", Edit_WatchHttpPort, nullptr, PortOrOff);
    row("WatchHttpAddress", "Status Page Address", Edit_WatchHttpAddress, nullptr, TrimmedText);
    row("WatchNotifyUrl", "Notifications URL (empty: none)", Edit_WatchNotifyUrl, nullptr, TrimmedText);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch();
    layout->addLayout(OkCancelRow(this, OK, Cancel));
    connect(OK, &QPushButton::clicked, this, &TWatchSettings::accept);
    connect(Button_WatchFolder, &QPushButton::clicked, this, [this] {
        const QString folder = Prompt().ChooseFolder(this, QString(), Edit_WatchFolder->text());
        if (!folder.isEmpty())
            Edit_WatchFolder->setText(QDir::toNativeSeparators(folder));
    });
    FitContents(this, kWidth, kHeight);
}

void TWatchSettings::Fill()
{
    Edit_WatchFolder->setText(Settings.WatchFolder);
    Edit_watchInterval->setText(QString::number(Settings.WatchInterval));
    Check_WatchManageServer->setChecked(Settings.WatchManageServer);
    Check_WatchCompletionCheck->setChecked(Settings.WatchCompletionCheck);
    Check_WatchAssembleTiles->setChecked(Settings.WatchAssembleTiles);
    Edit_WatchHttpPort->setText(Settings.WatchHttpPort > 0 ? QString::number(Settings.WatchHttpPort) : QString());
    Edit_WatchHttpAddress->setText(Settings.WatchHttpAddress);
    Edit_WatchNotifyUrl->setText(Settings.WatchNotifyUrl);
}

TOru_Settings TWatchSettings::Changed() const
{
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

#include "cloud/forms/settings_form.h"

#include "core/naming.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/ui/message_seam.h"

#include <QCheckBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace starvane {

namespace {

QLineEdit *Edit(const char *name, int limit, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(limit);
    return edit;
}

QCheckBox *Check(const char *name, const char *caption, QWidget *parent)
{
    auto *box = new QCheckBox(QString::fromLatin1(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QPushButton *Browse(const char *name, QWidget *parent)
{
    auto *button = new QPushButton(QStringLiteral("..."), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QWidget *WithButton(QLineEdit *edit, QPushButton *button)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit);
    layout->addWidget(button);
    return row;
}

int IntervalOf(const QLineEdit *edit)
{
    int value = TOru_SettingsForm::kFallbackInterval;
    ParseInt(edit->text(), value);
    return value;
}

// The status page's port; 0 (off) for an empty box or anything that is no port.
int PortOf(const QLineEdit *edit)
{
    constexpr int kHighestPort = 65535;
    int port = 0;
    return ParseInt(edit->text(), port) && port > 0 && port <= kHighestPort ? port : 0;
}

} // namespace


TOru_SettingsForm::TOru_SettingsForm(TOru_Settings &settings, QWidget *parent)
    : QDialog(parent), Settings(settings)
{
    setObjectName(QStringLiteral("Oru_SettingsForm"));
    Build();
    Fill();
}

QWidget *TOru_SettingsForm::BuildGeneralTab()
{
    auto *general = new QWidget;
    auto *g = new QFormLayout(general);
    Edit_ScreamerName = Edit("Edit_ScreamerName", 255, general);
    Label_LocalDir = new QLabel(general);
    Label_LocalDir->setObjectName(QStringLiteral("Label_LocalDir"));
    Label_LocalDir->setWordWrap(true);
    Edit_LocalCache = Edit("Edit_LocalCache", 255, general);
    Button_LocalCache = Browse("Button_LocalCache", general);
    Edit_Groups = Edit("Edit_Groups", 255, general);
    Check_Onsite = Check("Check_Onsite", "Render Onsite", general);
    Check_Offsite = Check("Check_Offsite", "Render Offsite", general);
    Check_AdaptiveFrames = Check("Check_AdaptiveFrames", "Adaptive Frame Loading", general);
    Check_AutoStart = Check("Check_AutoStart", "Autostart on idle", general);
    Edit_AutostartInterval = Edit("Edit_AutostartInterval", 4, general);
    Check_ScreamerSilent = Check("Check_ScreamerSilent", "Silent Mode", general);
    g->addRow(QStringLiteral("Screamer Name:"), Edit_ScreamerName);
    g->addRow(Label_LocalDir);
    g->addRow(QStringLiteral("Local Netwok Cache"), WithButton(Edit_LocalCache, Button_LocalCache));
    g->addRow(QStringLiteral("Groups (separated by spaces)"), Edit_Groups);
    g->addRow(Check_Onsite, Check_Offsite);
    g->addRow(Check_AdaptiveFrames, Check_ScreamerSilent);
    g->addRow(Check_AutoStart);
    g->addRow(QStringLiteral("Autostart Interval (seconds):"), Edit_AutostartInterval);
    return general;
}

QWidget *TOru_SettingsForm::BuildFtpTab()
{
    auto *ftp = new QWidget;
    auto *f = new QFormLayout(ftp);
    Edit_ftpServer = Edit("Edit_ftpServer", 255, ftp);
    Edit_ftpPort = Edit("Edit_ftpPort", 255, ftp);
    Edit_ftpSubDir = Edit("Edit_ftpSubDir", 255, ftp);
    Edit_ftpUser = Edit("Edit_ftpUser", 50, ftp);
    Edit_ftpPassword = Edit("Edit_ftpPassword", 50, ftp);
    Edit_ftpPassword->setEchoMode(QLineEdit::Password);
    Edit_ftpCheckInterval = Edit("Edit_ftpCheckInterval", 4, ftp);
    Check_ftpTls = Check("Check_ftpTls", "Require FTP over TLS (never clear text)", ftp);
    Edit_ftpTlsFingerprint = Edit("Edit_ftpTlsFingerprint", 110, ftp);
    Edit_ftpTlsFingerprint->setPlaceholderText(QStringLiteral("SHA-256 of a self-signed certificate; empty: trusted authorities"));
    f->addRow(QStringLiteral("Server:"), Edit_ftpServer);
    f->addRow(QStringLiteral("Port"), Edit_ftpPort);
    f->addRow(QStringLiteral("FTP Sub Directory (from root)"), Edit_ftpSubDir);
    f->addRow(QStringLiteral("Username:"), Edit_ftpUser);
    f->addRow(QStringLiteral("Password:"), Edit_ftpPassword);
    f->addRow(QStringLiteral("Check-in Interval (seconds):"), Edit_ftpCheckInterval);
    f->addRow(Check_ftpTls);
    f->addRow(QStringLiteral("Certificate Fingerprint:"), Edit_ftpTlsFingerprint);
    return ftp;
}

QWidget *TOru_SettingsForm::BuildScreamerTab()
{
    auto *lw = new QWidget;
    auto *l = new QFormLayout(lw);
    Edit_LWScreamerFile = Edit("Edit_LWScreamerFile", 255, lw);
    Button_LWSNFile = Browse("Button_LWSNFile", lw);
    Edit_LWConfigDir = Edit("Edit_LWConfigDir", 255, lw);
    Button_LWConfigDir = Browse("Button_LWConfigDir", lw);
    Edit_LWConfigSuffix = Edit("Edit_LWConfigSuffix", 50, lw);
    l->addRow(QStringLiteral("Lightwave Screamernet Program Directory:"), WithButton(Edit_LWScreamerFile, Button_LWSNFile));
    l->addRow(QStringLiteral("Lightwave Config Directory:"), WithButton(Edit_LWConfigDir, Button_LWConfigDir));
    l->addRow(QStringLiteral("Lightwave Config Suffix:"), Edit_LWConfigSuffix);
    return lw;
}

QWidget *TOru_SettingsForm::BuildWatcherTab()
{
    auto *watcher = new QWidget;
    auto *w = new QFormLayout(watcher);
    Edit_WatchFolder = Edit("Edit_WatchFolder", 255, watcher);
    Button_WatchFolder = Browse("Button_WatchFolder", watcher);
    Check_WatchManageServer = Check("Check_WatchManageServer", "Manage the server", watcher);
    Edit_watchInterval = Edit("Edit_watchInterval", 3, watcher);
    Check_WatchSilent = Check("Check_WatchSilent", "Silent Mode", watcher);
    Check_WatchCompletionCheck = Check("Check_WatchCompletionCheck", "Requeue frames missing from finished scenes", watcher);
    Check_WatchAssembleTiles = Check("Check_WatchAssembleTiles", "Assemble whole frames from the tiles of segmented scenes", watcher);
    Edit_WatchHttpPort = Edit("Edit_WatchHttpPort", 5, watcher);
    Edit_WatchHttpPort->setPlaceholderText(QStringLiteral("off"));
    Edit_WatchHttpAddress = Edit("Edit_WatchHttpAddress", 45, watcher);
    w->addRow(QStringLiteral("Watch Folder:"), WithButton(Edit_WatchFolder, Button_WatchFolder));
    w->addRow(Check_WatchManageServer);
    w->addRow(QStringLiteral("Check Interval (seconds)"), Edit_watchInterval);
    w->addRow(Check_WatchSilent);
    w->addRow(Check_WatchCompletionCheck);
    w->addRow(Check_WatchAssembleTiles);
    w->addRow(QStringLiteral("Status Page Port (empty: off)"), Edit_WatchHttpPort);
    w->addRow(QStringLiteral("Status Page Address"), Edit_WatchHttpAddress);
    return watcher;
}

void TOru_SettingsForm::Build()
{
    setWindowTitle(QStringLiteral("Settings"));
    setFixedSize(kWidth, kHeight);
    Tabs = new QTabWidget(this);
    Tabs->setObjectName(QStringLiteral("Tabs"));

    Tabs->addTab(BuildGeneralTab(), QStringLiteral("General"));
    Tabs->addTab(BuildFtpTab(), QStringLiteral("FTP Server"));
    Tabs->addTab(BuildScreamerTab(), QStringLiteral("LightWave3D Screamer"));
    Tabs->addTab(BuildWatcherTab(), QStringLiteral("Watcher"));
    Tabs->setCurrentIndex(0);

    OkSettings = new QPushButton(QStringLiteral("OK"), this);
    OkSettings->setObjectName(QStringLiteral("OkSettings"));
    CancelSettings = new QPushButton(QStringLiteral("Cancel"), this);
    CancelSettings->setObjectName(QStringLiteral("CancelSettings"));
    connect(OkSettings, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelSettings, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkSettings);
    buttons->addWidget(CancelSettings);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Tabs);
    layout->addLayout(buttons);

    connect(Button_LocalCache, &QPushButton::clicked, this, &TOru_SettingsForm::Button_LocalCacheClick);
    connect(Button_LWSNFile, &QPushButton::clicked, this, &TOru_SettingsForm::Button_LWSNFileClick);
    connect(Button_LWConfigDir, &QPushButton::clicked, this, &TOru_SettingsForm::Button_LWConfigDirClick);
    connect(Button_WatchFolder, &QPushButton::clicked, this, &TOru_SettingsForm::Button_WatchFolderClick);
    // The form sees Enter and Escape before any control, and a click into a folder box
    // opens its chooser.
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);
}

void TOru_SettingsForm::Fill()
{
    const TOru_Settings &s = Settings;
    Edit_ScreamerName->setText(s.ScreamerName);
    Label_LocalDir->setText(QStringLiteral("Local Working Directory: \r\n") + s.LocalWorkingDir);
    Edit_LocalCache->setText(s.LocalCache);
    Edit_Groups->setText(s.Groups);
    Check_Onsite->setChecked(s.Onsite);
    Check_Offsite->setChecked(s.Offsite);
    Check_AdaptiveFrames->setChecked(s.AdaptiveFrameLoading);
    Check_AutoStart->setChecked(s.AutoStart);
    Edit_AutostartInterval->setText(QString::number(s.AutoStartInterval));
    Check_ScreamerSilent->setChecked(s.ScreamerSilent);
    Edit_ftpServer->setText(s.ftpServer);
    Edit_ftpPort->setText(s.ftpPort);
    Edit_ftpSubDir->setText(s.ftpSubDirectory);
    Edit_ftpUser->setText(s.ftpUser);
    Edit_ftpPassword->setText(s.ftpPassword);
    Edit_ftpCheckInterval->setText(QString::number(s.ftpCheckInterval));
    Check_ftpTls->setChecked(s.ftpTls);
    Edit_ftpTlsFingerprint->setText(s.ftpTlsFingerprint);
    // The setting ends in a separator and "lwsn.exe"; the box shows the folder.
    const qsizetype suffix = 1 + qsizetype(std::char_traits<char>::length(kProgramName));
    Edit_LWScreamerFile->setText(s.LWScreamerFile.size() >= suffix ? s.LWScreamerFile.chopped(suffix) : s.LWScreamerFile);
    Edit_LWConfigDir->setText(s.LWScreamerConfigDir);
    Edit_LWConfigSuffix->setText(s.LWScreamerConfigSuffix);
    Edit_WatchFolder->setText(s.WatchFolder);
    Check_WatchManageServer->setChecked(s.WatchManageServer);
    Check_WatchCompletionCheck->setChecked(s.WatchCompletionCheck);
    Check_WatchAssembleTiles->setChecked(s.WatchAssembleTiles);
    Edit_WatchHttpPort->setText(s.WatchHttpPort > 0 ? QString::number(s.WatchHttpPort) : QString());
    Edit_WatchHttpAddress->setText(s.WatchHttpAddress);
    Edit_watchInterval->setText(QString::number(s.WatchInterval));
    Check_WatchSilent->setChecked(s.WatchSilent);
}

void TOru_SettingsForm::Store()
{
    TOru_Settings &s = Settings;
    s.ScreamerName = Edit_ScreamerName->text();
    s.LocalCache = Edit_LocalCache->text();
    s.Groups = Edit_Groups->text();
    s.Onsite = Check_Onsite->isChecked();
    s.Offsite = Check_Offsite->isChecked();
    s.AdaptiveFrameLoading = Check_AdaptiveFrames->isChecked();
    s.ScreamerSilent = Check_ScreamerSilent->isChecked();
    s.ftpServer = Edit_ftpServer->text();
    s.ftpPort = Edit_ftpPort->text();
    s.ftpSubDirectory = Edit_ftpSubDir->text();
    s.ftpUser = Edit_ftpUser->text();
    s.ftpPassword = Edit_ftpPassword->text();
    s.ftpCheckInterval = IntervalOf(Edit_ftpCheckInterval);
    s.ftpTls = Check_ftpTls->isChecked();
    s.ftpTlsFingerprint = Edit_ftpTlsFingerprint->text().trimmed();
    s.AutoStartInterval = IntervalOf(Edit_AutostartInterval);
    s.AutoStart = Check_AutoStart->isChecked();
    s.LWScreamerFile = Edit_LWScreamerFile->text() + kLocalSep + QString::fromLatin1(kProgramName);
    s.LWScreamerConfigDir = Edit_LWConfigDir->text();
    s.LWScreamerConfigSuffix = Edit_LWConfigSuffix->text();
    s.WatchManageServer = Check_WatchManageServer->isChecked();
    s.WatchCompletionCheck = Check_WatchCompletionCheck->isChecked();
    s.WatchAssembleTiles = Check_WatchAssembleTiles->isChecked();
    s.WatchHttpPort = PortOf(Edit_WatchHttpPort);
    s.WatchHttpAddress = Edit_WatchHttpAddress->text().trimmed();
    s.WatchSilent = Check_WatchSilent->isChecked();
    s.WatchFolder = Edit_WatchFolder->text();
    s.WatchInterval = IntervalOf(Edit_watchInterval);
    s.Tidy();
    if (!s.Save(s.SettingsFile))
        Prompt().Ask(this, MessageKind::Error, QStringLiteral("Error"),
                     QStringLiteral("Could not write ") + s.SettingsFile, MessageButtons::Ok);
}

bool TOru_SettingsForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            accept();
            return true;
        }
        if (key == Qt::Key_Escape) {
            reject();
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == Edit_LocalCache)
            Button_LocalCacheClick();
        else if (watched == Edit_LWScreamerFile)
            Button_LWSNFileClick();
        else if (watched == Edit_LWConfigDir)
            Button_LWConfigDirClick();
        else if (watched == Edit_WatchFolder)
            Button_WatchFolderClick();
    }
    return QDialog::eventFilter(watched, event);
}

void TOru_SettingsForm::ChooseFolder(QLineEdit *edit)
{
    const QString folder = Prompt().ChooseFolder(this, QString(), edit->text());
    if (!folder.isEmpty())
        edit->setText(QDir::toNativeSeparators(folder));
}

void TOru_SettingsForm::Button_LocalCacheClick() { ChooseFolder(Edit_LocalCache); }
void TOru_SettingsForm::Button_LWSNFileClick() { ChooseFolder(Edit_LWScreamerFile); }
void TOru_SettingsForm::Button_LWConfigDirClick() { ChooseFolder(Edit_LWConfigDir); }
void TOru_SettingsForm::Button_WatchFolderClick() { ChooseFolder(Edit_WatchFolder); }

} // namespace starvane

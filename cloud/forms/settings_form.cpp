/*
 * Shows the settings in four tabs and turns the edits into a new settings object, leaving the one
 * it was given as it was. Build creates the controls and registers them in Fields under their
 * setting's key, and Fill then loads the current values into them. On OK or Enter, accept has
 * Fields judge the copy that Changed puts together, and closes the dialog only if it passes. A new
 * setting therefore needs a control, a registration and a line in Fill.
 */
#include "cloud/forms/settings_form.h"

#include "core/naming.h"
#include "core/settings.h"
#include "core/text.h"

#include <QCheckBox>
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

// The setting ends in a separator and "lwsn.exe"; the box shows the folder.
QString ProgramFolder(const QString &program)
{
    // Comes to 9: one separator and the eight characters of "lwsn.exe". "C:\LW\bin\lwsn.exe" is
    // thus shown as "C:\LW\bin".
    constexpr qsizetype kSuffix = 1 + qsizetype(std::char_traits<char>::length(TOru_SettingsForm::kProgramName));
    // The length test keeps chopped within its valid range. A setting shorter than nine
    // characters, an empty one included, is shown whole.
    return program.size() >= kSuffix ? program.chopped(kSuffix) : program;
}

} // namespace

// Build must come first, because Fill writes through the control pointers that Build sets.
TOru_SettingsForm::TOru_SettingsForm(const TOru_Settings &settings, QWidget *parent)
    : QDialog(parent), Settings(settings)
{
    setObjectName(QStringLiteral("Oru_SettingsForm"));
    Build();
    Fill();
}

// The page is created without a parent; addTab in Build hands it to the tab widget, which then
// owns it. The same goes for the other three pages.
QWidget *TOru_SettingsForm::BuildGeneralTab()
{
    auto *general = new QWidget;
    auto *g = new QFormLayout(general);
    Edit_ScreamerName = FieldEdit("Edit_ScreamerName", 255, general);
    Label_LocalDir = new QLabel(general);
    Label_LocalDir->setObjectName(QStringLiteral("Label_LocalDir"));
    Label_LocalDir->setWordWrap(true);
    Edit_LocalCache = FieldEdit("Edit_LocalCache", 255, general);
    Button_LocalCache = BrowseButton("Button_LocalCache", general);
    Edit_Groups = FieldEdit("Edit_Groups", 255, general);
    Check_Onsite = FieldCheck("Check_Onsite", "Render Onsite", general);
    Check_Offsite = FieldCheck("Check_Offsite", "Render Offsite", general);
    Check_AdaptiveFrames = FieldCheck("Check_AdaptiveFrames", "Adaptive Frame Loading", general);
    Check_AutoStart = FieldCheck("Check_AutoStart", "Autostart on idle", general);
    Edit_AutostartInterval = FieldEdit("Edit_AutostartInterval", 4, general);
    Check_ScreamerSilent = FieldCheck("Check_ScreamerSilent", "Silent Mode", general);
    Fields.AddRow(g, "ScreamerName", "Screamer Name:", Edit_ScreamerName);
    g->addRow(Label_LocalDir);
    // The edit and its button go into the row as one widget, while the edit alone is named as the
    // field behind the key.
    Fields.AddRow(g, "LocalCache", "Local Netwok Cache", Edit_LocalCache, WithBrowse(Edit_LocalCache, Button_LocalCache));
    Fields.AddRow(g, "Groups", "Groups (separated by spaces)", Edit_Groups);
    // With two widgets, addRow puts the first in the label column and the second in the field
    // column, so the boxes stand side by side.
    g->addRow(Check_Onsite, Check_Offsite);
    g->addRow(Check_AdaptiveFrames, Check_ScreamerSilent);
    g->addRow(Check_AutoStart);
    Fields.AddRow(g, "AutoStartInterval", "Autostart Interval (seconds):", Edit_AutostartInterval);
    // The check boxes were only laid out above; this ties them to their keys. Changed collects
    // values through Fields alone, so a box left out of this list would still be shown, but a
    // change to it would be lost.
    for (const auto &[key, box] : {std::pair{"Onsite", Check_Onsite}, std::pair{"Offsite", Check_Offsite},
                                   std::pair{"AdaptiveFrameLoading", Check_AdaptiveFrames},
                                   std::pair{"ScreamerSilent", Check_ScreamerSilent}, std::pair{"AutoStart", Check_AutoStart}})
        Fields.Add(key, box);
    return general;
}

QWidget *TOru_SettingsForm::BuildFtpTab()
{
    auto *ftp = new QWidget;
    auto *f = new QFormLayout(ftp);
    Edit_ftpServer = FieldEdit("Edit_ftpServer", 255, ftp);
    Edit_ftpPort = FieldEdit("Edit_ftpPort", 255, ftp);
    Edit_ftpSubDir = FieldEdit("Edit_ftpSubDir", 255, ftp);
    Edit_ftpUser = FieldEdit("Edit_ftpUser", 50, ftp);
    Edit_ftpPassword = FieldEdit("Edit_ftpPassword", 50, ftp);
    // Only the display is masked; text() still returns the password as typed.
    Edit_ftpPassword->setEchoMode(QLineEdit::Password);
    Edit_ftpCheckInterval = FieldEdit("Edit_ftpCheckInterval", 4, ftp);
    Check_ftpTls = FieldCheck("Check_ftpTls", "Require FTP over TLS (never clear text)", ftp);
    Edit_ftpTlsFingerprint = FieldEdit("Edit_ftpTlsFingerprint", 110, ftp);
    // A placeholder is drawn only while the box is empty and is not part of its text, so an
    // untouched box still reads as empty.
    Edit_ftpTlsFingerprint->setPlaceholderText(QStringLiteral("SHA-256 of a self-signed certificate; empty: trusted authorities"));
    Fields.AddRow(f, "ftpServer", "Server:", Edit_ftpServer);
    Fields.AddRow(f, "ftpPort", "Port", Edit_ftpPort);
    Fields.AddRow(f, "ftpSubDirectory", "FTP Sub Directory (from root)", Edit_ftpSubDir);
    Fields.AddRow(f, "ftpUser", "Username:", Edit_ftpUser);
    Fields.AddRow(f, "ftpPassword", "Password:", Edit_ftpPassword);
    Fields.AddRow(f, "ftpCheckInterval", "Check-in Interval (seconds):", Edit_ftpCheckInterval);
    // The box carries its own caption and gets a row without a label, so it is laid out and
    // registered in two separate steps.
    f->addRow(Check_ftpTls);
    Fields.Add("ftpTls", Check_ftpTls);
    // The nullptr stands where other rows pass their edit-and-button widget. It is there to reach
    // the last argument, the function that turns the typed text into the setting.
    Fields.AddRow(f, "ftpTlsFingerprint", "Certificate Fingerprint:", Edit_ftpTlsFingerprint, nullptr, TrimmedText);
    return ftp;
}

QWidget *TOru_SettingsForm::BuildScreamerTab()
{
    auto *lw = new QWidget;
    auto *l = new QFormLayout(lw);
    Edit_LWScreamerFile = FieldEdit("Edit_LWScreamerFile", 255, lw);
    Button_LWSNFile = BrowseButton("Button_LWSNFile", lw);
    Edit_LWConfigDir = FieldEdit("Edit_LWConfigDir", 255, lw);
    Button_LWConfigDir = BrowseButton("Button_LWConfigDir", lw);
    Edit_LWConfigSuffix = FieldEdit("Edit_LWConfigSuffix", 50, lw);
    // The setting is the program in the folder the box shows; a box left as it was keeps the
    // setting as it was (one that names no program in a folder too).
    Fields.AddRow(l, "LWScreamerFile", "Lightwave Screamernet Program Directory:", Edit_LWScreamerFile,
           WithBrowse(Edit_LWScreamerFile, Button_LWSNFile), [this](const QString &typed) {
               // With the setting "D:\LW\lwsn.exe" the box shows "D:\LW": left alone, it gives
               // back the setting itself, while typing "E:\LW" gives that folder, the separator
               // and "lwsn.exe". An empty setting with its box untouched stays empty instead of
               // turning into a bare separator and program name. The comparison works only as long
               // as Fill shows the setting through the same ProgramFolder.
               return typed == ProgramFolder(Settings.LWScreamerFile) ? Settings.LWScreamerFile
                                                                      : typed + kLocalSep + QString::fromLatin1(kProgramName);
           });
    Fields.AddRow(l, "LWScreamerConfigDir", "Lightwave Config Directory:", Edit_LWConfigDir, WithBrowse(Edit_LWConfigDir, Button_LWConfigDir));
    Fields.AddRow(l, "LWScreamerConfigSuffix", "Lightwave Config Suffix:", Edit_LWConfigSuffix);
    return lw;
}

QWidget *TOru_SettingsForm::BuildWatcherTab()
{
    auto *watcher = new QWidget;
    auto *w = new QFormLayout(watcher);
    Edit_WatchFolder = FieldEdit("Edit_WatchFolder", 255, watcher);
    Button_WatchFolder = BrowseButton("Button_WatchFolder", watcher);
    Check_WatchManageServer = FieldCheck("Check_WatchManageServer", "Manage the server", watcher);
    Edit_watchInterval = FieldEdit("Edit_watchInterval", 3, watcher);
    Check_WatchSilent = FieldCheck("Check_WatchSilent", "Silent Mode", watcher);
    Check_WatchCompletionCheck = FieldCheck("Check_WatchCompletionCheck", "Requeue frames missing from finished scenes", watcher);
    Check_WatchAssembleTiles = FieldCheck("Check_WatchAssembleTiles", "Assemble whole frames from the tiles of segmented scenes", watcher);
    Edit_WatchHttpPort = FieldEdit("Edit_WatchHttpPort", 5, watcher);
    // Goes with Fill, which leaves the box empty when the port is not above zero, so that "off" is
    // what the user sees.
    Edit_WatchHttpPort->setPlaceholderText(QStringLiteral("off"));
    Edit_WatchHttpAddress = FieldEdit("Edit_WatchHttpAddress", 45, watcher);
    Fields.AddRow(w, "WatchFolder", "Watch Folder:", Edit_WatchFolder, WithBrowse(Edit_WatchFolder, Button_WatchFolder));
    w->addRow(Check_WatchManageServer);
    Fields.AddRow(w, "WatchInterval", "Check Interval (seconds)", Edit_watchInterval);
    w->addRow(Check_WatchSilent);
    w->addRow(Check_WatchCompletionCheck);
    w->addRow(Check_WatchAssembleTiles);
    Fields.AddRow(w, "WatchHttpPort", "Status Page Port (empty: off)", Edit_WatchHttpPort, nullptr, PortOrOff);
    Fields.AddRow(w, "WatchHttpAddress", "Status Page Address", Edit_WatchHttpAddress, nullptr, TrimmedText);
    // The order here does not matter to the layout; the addRow calls above fixed the order on the
    // page.
    for (const auto &[key, box] : {std::pair{"WatchManageServer", Check_WatchManageServer}, std::pair{"WatchSilent", Check_WatchSilent},
                                   std::pair{"WatchCompletionCheck", Check_WatchCompletionCheck},
                                   std::pair{"WatchAssembleTiles", Check_WatchAssembleTiles}})
        Fields.Add(key, box);
    return watcher;
}

// The tabs come first, because the connections further down use the browse buttons they create.
// The event filter goes in after all controls are built: findChildren returns only the widgets
// that exist at that moment, so a control added after the loop would handle Enter and Escape by
// itself.
void TOru_SettingsForm::Build()
{
    setWindowTitle(QStringLiteral("Settings"));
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
    // accept is virtual, so the click lands in this class's override and the values are checked
    // before the dialog closes.
    connect(OkSettings, &QPushButton::clicked, this, &QDialog::accept);
    // Cancelling has nothing to undo, since the edits live only in the controls until Changed is
    // called.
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
    // The form sees Enter and Escape before any control.
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);
    FitContents(this, kWidth, kHeight);
}

// Each value shown here should come back unchanged through the field's conversion, or pressing OK
// without an edit would alter the settings.
void TOru_SettingsForm::Fill()
{
    const TOru_Settings &s = Settings;
    Edit_ScreamerName->setText(s.ScreamerName);
    // Shown for information only: the working directory has no edit box and no key in Fields.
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
    // Shows the folder without the program name; the conversion given in BuildScreamerTab puts the
    // name back.
    Edit_LWScreamerFile->setText(ProgramFolder(s.LWScreamerFile));
    Edit_LWConfigDir->setText(s.LWScreamerConfigDir);
    Edit_LWConfigSuffix->setText(s.LWScreamerConfigSuffix);
    Edit_WatchFolder->setText(s.WatchFolder);
    Check_WatchManageServer->setChecked(s.WatchManageServer);
    Check_WatchCompletionCheck->setChecked(s.WatchCompletionCheck);
    Check_WatchAssembleTiles->setChecked(s.WatchAssembleTiles);
    // A port of 8080 is shown as "8080"; zero or less gives an empty box instead of a number.
    Edit_WatchHttpPort->setText(s.WatchHttpPort > 0 ? QString::number(s.WatchHttpPort) : QString());
    Edit_WatchHttpAddress->setText(s.WatchHttpAddress);
    Edit_watchInterval->setText(QString::number(s.WatchInterval));
    Check_WatchSilent->setChecked(s.WatchSilent);
}

// Starts from a full copy, so settings without a control here, such as LocalWorkingDir, keep their
// values. Each call builds a new object from what the controls hold at that moment.
TOru_Settings TOru_SettingsForm::Changed() const
{
    TOru_Settings changed = Settings;
    Fields.TakeInto(changed);
    return changed;
}

// When Fields refuses the values, the base class is not called: the dialog stays open and the
// controls keep what was typed.
void TOru_SettingsForm::accept()
{
    if (Fields.Accepts(this, Changed()))
        QDialog::accept();
}

// Runs for each child before the child handles the event itself. Returning true ends the event
// there, so Enter means OK even while Cancel or a browse button has the focus.
bool TOru_SettingsForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        // The cast is valid only because the event type was tested first.
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Qt reports the main Enter key as Key_Return and the one on the keypad as Key_Enter.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            accept();
            return true;
        }
        if (key == Qt::Key_Escape) {
            reject();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The browse buttons work on the edit box, not on the settings, so a chosen folder is handled like
// a typed one and takes effect only through Changed.
void TOru_SettingsForm::Button_LocalCacheClick() { ChooseFolderInto(this, Edit_LocalCache); }
// Picks a folder, not the program file, because that is what this box holds.
void TOru_SettingsForm::Button_LWSNFileClick() { ChooseFolderInto(this, Edit_LWScreamerFile); }
void TOru_SettingsForm::Button_LWConfigDirClick() { ChooseFolderInto(this, Edit_LWConfigDir); }
void TOru_SettingsForm::Button_WatchFolderClick() { ChooseFolderInto(this, Edit_WatchFolder); }

} // namespace starvane

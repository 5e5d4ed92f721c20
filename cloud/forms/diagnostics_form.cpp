/*
 * Checks two folders, the renderer's program and configuration files and an FTP login, and paints
 * each result green or red. The constructor creates the widgets, runs the local checks at once and
 * hands the FTP check a callback that only stores its verdict in FtpVerdict. A timer polls that
 * field and repaints the FTP labels, so an answer shows up on the next tick. LocalUsable, set by
 * the working folder's check, decides whether the FTP part runs at all.
 */
#include "cloud/forms/diagnostics_form.h"

#include "core/settings.h"
#include "core/text.h"
#include "core/ui/settings_fields.h"

#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace starvane {

namespace {

// Checking is for a result that is not in yet and is painted black.
enum class Verdict { Pass, Fail, Checking };

void Show(QLabel *label, const QString &text, Verdict verdict)
{
    label->setText(text);
    const char *colour = verdict == Verdict::Pass ? "green" : verdict == Verdict::Fail ? "red" : "black";
    // Replaces the label's whole style sheet, so the colour of an earlier verdict does not linger;
    // any other style set on the label would be lost too.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(colour)));
}

// A check's verdict: the pass text in green or the failure text in red.
void ShowCheck(QLabel *label, bool passed, const QString &passText, const QString &failText)
{
    Show(label, passed ? passText : failText, passed ? Verdict::Pass : Verdict::Fail);
}

QLabel *NamedLabel(const char *name, const char *text, QWidget *parent)
{
    auto *label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// The labels arrive as children of the dialog and leave as children of the box, which then deletes
// them with itself. Their order in the list is their order from top to bottom.
QGroupBox *Group(const char *name, const char *caption, const QList<QLabel *> &labels, QWidget *parent)
{
    auto *box = new QGroupBox(QString::fromLatin1(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    auto *layout = new QVBoxLayout(box);
    for (QLabel *label : labels) {
        label->setParent(box);
        layout->addWidget(label);
    }
    return box;
}

} // namespace

// False covers a missing folder as well as a write-protected one, because QFile creates the file
// but not the folder it lies in. The test file stays in the folder afterwards.
bool ReadWriteTest(const QString &folder)
{
    const QString path = JoinLocal(folder, QString::fromLatin1(kTestFileName));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QByteArray("test") + kCrLf);
    // Closing flushes what QFile still holds in its buffer and releases the file before the second
    // object opens it.
    file.close();
    QFile reader(path);
    return reader.open(QIODevice::ReadOnly);
}

// The dialog keeps a reference to settings, which must therefore outlive it. Build has to run
// before FormCreate, which writes into the labels Build creates. The timer's slot runs from the
// event loop, so the FTP labels are first repainted about 1000 ms (kFollowMs) after the start.
TOru_Diagnostics::TOru_Diagnostics(const TOru_Settings &settings, FtpChecker checkFtp, QWidget *parent)
    : QDialog(parent), Settings(settings), CheckFtpSettings(std::move(checkFtp))
{
    setObjectName(QStringLiteral("Oru_Diagnostics"));
    Build();
    FormCreate();
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(kFollowMs);
    connect(&Timer1, &QTimer::timeout, this, &TOru_Diagnostics::Timer1Timer);
    Timer1.start();
}

void TOru_Diagnostics::Build()
{
    setWindowTitle(QStringLiteral("Diagnostics"));
    Label_lwdString = NamedLabel("Label_lwdString", "", this);
    Label_lwdExists = NamedLabel("Label_lwdExists", "Exists...", this);
    Label_lwdReadWrite = NamedLabel("Label_lwdReadWrite", "Read/Write...", this);
    Label_ftpString = NamedLabel("Label_ftpString", "", this);
    Label_ftpLogin = NamedLabel("Label_ftpLogin", "...", this);
    Label_ftpReadWrite = NamedLabel("Label_ftpReadWrite", "...", this);
    Label_ftpTls = NamedLabel("Label_ftpTls", "", this);
    // The fingerprint is one unbroken word to copy: the line is not wrapped (a wrapped label
    // gets the height of its first, empty text), and the dialog grows to its width.
    Label_ftpTls->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label_lwProgramString = NamedLabel("Label_lwProgramString", "", this);
    Label_lwConfigString = NamedLabel("Label_lwConfigString", "", this);
    Label_lwExe = NamedLabel("Label_lwExe", "ScreamerNet...", this);
    Label_lwConfigs = NamedLabel("Label_lwConfigs", "Configs...", this);
    Label_wfString = NamedLabel("Label_wfString", "", this);
    Label_wfExists = NamedLabel("Label_wfExists", "Exists...", this);
    Label_wfReadWrite = NamedLabel("Label_wfReadWrite", "Read/Write...", this);
    // The labels must exist by now, since the lists copy the pointers as they stand.
    Group_WorkingDir = Group("Group_WorkingDir", "Local Working Directoy", {Label_lwdString, Label_lwdExists, Label_lwdReadWrite}, this);
    Group_Ftp = Group("Group_Ftp", "FTP Server", {Label_ftpString, Label_ftpLogin, Label_ftpReadWrite, Label_ftpTls}, this);
    GroupBox2 = Group("GroupBox2", "Lightwave 3D", {Label_lwProgramString, Label_lwConfigString, Label_lwExe, Label_lwConfigs}, this);
    GroupBox3 = Group("GroupBox3", "Watch Folder", {Label_wfString, Label_wfExists, Label_wfReadWrite}, this);
    Button1 = new QPushButton(QStringLiteral("Done"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    auto *layout = new QVBoxLayout(this);
    for (QWidget *widget : {static_cast<QWidget *>(Group_WorkingDir), static_cast<QWidget *>(Group_Ftp),
                            static_cast<QWidget *>(GroupBox2), static_cast<QWidget *>(GroupBox3),
                            static_cast<QWidget *>(Button1)})
        layout->addWidget(widget);
    // The stretch takes up spare height, so the boxes and the button stay together at the top.
    layout->addStretch();
    Fit();
}

void TOru_Diagnostics::Fit()
{
    FitContents(this, kWidth, kHeight);
}

// The two tests are independent, and usable receives only the result of the second. It may be null
// when the caller has no use for the answer, as for the watch folder.
void TOru_Diagnostics::CheckFolder(const QString &folder, QLabel *exists, QLabel *readWrite, bool *usable)
{
    ShowCheck(exists, QFileInfo(folder).isDir(), QStringLiteral("EXISTS"), QStringLiteral("NOT FOUND"));
    const bool ok = ReadWriteTest(folder);
    ShowCheck(readWrite, ok, QStringLiteral("Read/Write... OK"), QStringLiteral("Read/Write... FAIL"));
    if (usable)
        *usable = ok;
}

void TOru_Diagnostics::FormCreate()
{
    LocalUsable = false;
    Label_lwdString->setText(Settings.LocalWorkingDir);
    // The password is never shown.
    Label_ftpString->setText(Settings.ftpServer + u':' + Settings.ftpPort + QStringLiteral(" as ") + Settings.ftpUser);
    Label_lwProgramString->setText(Settings.LWScreamerFile);
    Label_lwConfigString->setText(Settings.LWScreamerConfigDir);
    Label_wfString->setText(Settings.WatchFolder);
    CheckFolder(Settings.LocalWorkingDir, Label_lwdExists, Label_lwdReadWrite, &LocalUsable);

    // isFile makes a path that names a folder count as not found.
    ShowCheck(Label_lwExe, QFileInfo(Settings.LWScreamerFile).isFile(), QStringLiteral("ScreamerNet... OK"),
              QStringLiteral("ScreamerNet... NOT FOUND"));
    // With a suffix of "11", the stems LW and LWEXT give LW11.CFG and LWEXT11.CFG in the
    // configuration folder. Both must exist for a pass.
    const auto config = [this](const char *stem) {
        return QFileInfo::exists(JoinLocal(Settings.LWScreamerConfigDir, QString::fromLatin1(stem)
                                                                           + Settings.LWScreamerConfigSuffix
                                                                           + QStringLiteral(".CFG")));
    };
    ShowCheck(Label_lwConfigs, config("LW") && config("LWEXT"), QStringLiteral("Config Files... OK"),
              QStringLiteral("Config Files... FAIL"));

    CheckFolder(Settings.WatchFolder, Label_wfExists, Label_wfReadWrite, nullptr);
    Fit();

    // The early return leaves FtpVerdict empty and the timer running. ShowFtpVerdict tests
    // LocalUsable first, so the ticks do not overwrite this message with "Checking....".
    if (!LocalUsable) {
        Show(Label_ftpLogin, QStringLiteral("Can not test without Local Working Directory"), Verdict::Fail);
        Label_ftpReadWrite->clear();
        return;
    }
    // Cleared before the call, not after it, so that a verdict delivered while the call is still
    // running is kept.
    FtpVerdict.reset();
    // The callback writes into this dialog, so it must not be run once the dialog is gone.
    CheckFtpSettings(this, [this](FtpCheck verdict) { FtpVerdict = verdict; });
}

// Keeps ticking after the verdict is in and then repaints the same result.
void TOru_Diagnostics::Timer1Timer()
{
    ShowFtpVerdict();
    // The verdicts are longer than the lines they replace: the dialog grows to show them.
    Fit();
}

void TOru_Diagnostics::ShowFtpVerdict()
{
    if (!LocalUsable)
        return;
    if (!FtpVerdict) {
        Show(Label_ftpLogin, QStringLiteral("Checking...."), Verdict::Checking);
        Show(Label_ftpReadWrite, QStringLiteral("Checking..."), Verdict::Checking);
        return;
    }
    // A completed round trip counts as a login too: with LoggedIn false and RoundTrip true, both
    // lines read OK.
    ShowCheck(Label_ftpLogin, FtpVerdict->LoggedIn || FtpVerdict->RoundTrip, QStringLiteral("Login... OK"),
              QStringLiteral("Login... FAIL"));
    ShowCheck(Label_ftpReadWrite, FtpVerdict->RoundTrip, QStringLiteral("Read/Write... OK"), QStringLiteral("Read/Write... FAIL"));
    // Without TLS in the settings, its label keeps the empty text it was built with.
    if (!Settings.ftpTls)
        return;
    // A failure wins over a fingerprint when both are present. With neither, the label is left as
    // it is.
    if (!FtpVerdict->TlsFailure.isEmpty())
        Show(Label_ftpTls, QStringLiteral("TLS... FAIL: ") + FtpVerdict->TlsFailure, Verdict::Fail);
    else if (!FtpVerdict->Fingerprint.isEmpty())
        Show(Label_ftpTls, QStringLiteral("TLS... OK, certificate SHA-256 ") + FtpVerdict->Fingerprint, Verdict::Pass);
}

void TOru_Diagnostics::keyPressEvent(QKeyEvent *event)
{
    // QDialog would reject on Escape; accepting instead gives the same result code as the Done
    // button.
    if (event->key() == Qt::Key_Escape) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace starvane

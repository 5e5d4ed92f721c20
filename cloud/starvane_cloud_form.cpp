/*
 * Drives a render node from two one-second timers. Timer_StatusUpdate ticks transfers and the
 * screamer, steps the scene and starts, sizes and finishes batches; Timer_Interface refreshes the
 * labels, rearms the wait for new frames and carries out a delayed quit. The other objects report
 * through text fields, which the form reads and then clears or replaces so that a message is taken
 * once. FramesPerBatch and BatchSeconds carry the measured speed of one batch into the size of the
 * next. Both closeEvent and the destructor end in FormClose, guarded by ClosedOnce.
 */
#include "cloud/starvane_cloud_form.h"

#include "cloud/diagnostics_form.h"
#include "cloud/settings_form.h"
#include "core/naming_unit.h"
#include "core/text_unit.h"
#include "core/ui/message_seam.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <cstdio>

namespace starvane {

namespace {

const QString kFileFilter = QStringLiteral("Starvane: Cloud Config (*.conf);;All Files (*.*)");

QIcon MainIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(20, 40, 90));
    QPainter painter(&pixmap);
    painter.setBrush(QColor(250, 200, 60));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(16, 16), 9, 9);
    return QIcon(pixmap);
}

template <typename Widget>
Widget *Named(Widget *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

void SetColour(QLabel *label, bool red)
{
    label->setStyleSheet(red ? QStringLiteral("color: red;") : QStringLiteral("color: black;"));
}

} // namespace

// Both divisions drop the remainder. With an interval of 300, 4 frames in 50 seconds give 50 / 4 =
// 12 seconds per frame and 300 / 12 = 25 frames. A frame slower than the interval gives 0: 300 /
// 400 = 0.
int NextBatchCount(int checkInterval, int batchSeconds, int framesPerBatch)
{
    // The inner max guards against a frame count of 0, the outer one against dividing by 0 in the
    // next line, as 10 frames in 5 seconds would.
    const int secondsPerFrame = std::max(1, batchSeconds / std::max(1, framesPerBatch));
    return checkInterval / secondsPerFrame;
}

TOru_MainForm::TOru_MainForm(const QString &programFolder, bool headless, QWidget *parent)
    : QMainWindow(parent), Headless(headless)
{
    setObjectName(QStringLiteral("Oru_MainForm"));
    // Scene comes last because it is given Settings and Fm. All four must exist before the window
    // and timers, whose handlers use them unchecked.
    Settings = std::make_unique<TOru_Settings>();
    Screamer = std::make_unique<TLWScreamer>();
    Fm = std::make_unique<TOru_FM>();
    Scene = std::make_unique<TLWScene>(*Settings, *Fm);
    BuildWindow();
    BuildMenus();

    WorkingFolder = JoinLocal(programFolder, QString::fromLatin1(kWorkingFolderName));
    QDir().mkpath(WorkingFolder);
    Settings->LocalWorkingDir = WorkingFolder;
    if (Settings->ftpPort.isEmpty())
        Settings->ftpPort = QStringLiteral("21");
    FramesPerBatch = 1;
    BatchSeconds = 1;
    QuitWhenFinished = false;
    InsertLog(QStringLiteral("Starvane: Cloud launched - ") + NowText());
    // The settings hold seconds, QTimer takes milliseconds. Timer_NewScene is not started here;
    // UpdateInterface does that when no FTP session is open.
    Timer_NewScene.setInterval(Settings->ftpCheckInterval * 1000);
    IdleTimer_AutoLaunch.setInterval(Settings->AutoStartInterval * 1000);
    Label_Version->setText(TOru_Settings::VersionCaption());
    CleanWorkingDir(WorkingFolder);
    UpdateInterface();

    Timer_StatusUpdate.start();
    Timer_Interface.start();
    IdleTimer_AutoLaunch.start();
}

TOru_MainForm::~TOru_MainForm()
{
    // A window destroyed without being closed still gets its settings saved and a running screamer
    // killed.
    if (!ClosedOnce)
        FormClose();
}

void TOru_MainForm::BuildWindow()
{
    setWindowTitle(QStringLiteral("Welcome To Starvane: Cloud"));
    setWindowIcon(MainIcon());
    setFixedSize(kWidth, kHeight);
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    Label_ScreamerName = Named(new QLabel(central), "Label_ScreamerName");
    Label_ScreamerName->setAlignment(Qt::AlignCenter);
    QFont big = Label_ScreamerName->font();
    big.setPointSize(18);
    big.setBold(true);
    Label_ScreamerName->setFont(big);
    ListBox_Log = Named(new QListWidget(central), "ListBox_Log");
    auto *buttons = new QHBoxLayout;
    Button_LaunchLWSN = Named(new QPushButton(QStringLiteral("Launch Screamer"), central), "Button_LaunchLWSN");
    Button_StopLWSN = Named(new QPushButton(QStringLiteral("Stop Screamer"), central), "Button_StopLWSN");
    Button_KillLWSN = Named(new QPushButton(QStringLiteral("Kill Screamer"), central), "Button_KillLWSN");
    for (QPushButton *button : {Button_LaunchLWSN, Button_StopLWSN, Button_KillLWSN}) {
        button->hide();
        buttons->addWidget(button);
    }
    Label_Message1 = Named(new QLabel(QStringLiteral("Starvane: Cloud"), central), "Label_Message1");
    Label_Message2 = Named(new QLabel(QStringLiteral("Ready"), central), "Label_Message2");
    ftpLabel1 = Named(new QLabel(QStringLiteral("Ready"), central), "ftpLabel1");
    ftpLabel2 = Named(new QLabel(central), "ftpLabel2");
    for (QLabel *label : {Label_Message1, Label_Message2, ftpLabel1, ftpLabel2})
        label->setAlignment(Qt::AlignCenter);
    ftpProgressBar = Named(new QProgressBar(central), "ftpProgressBar");
    ftpProgressBar->setRange(0, 100);
    ftpProgressBar->setValue(0);
    ftpMemo = Named(new QPlainTextEdit(central), "ftpMemo");
    ftpMemo->setReadOnly(true);
    ftpMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Label_Version = Named(new QLabel(central), "Label_Version");
    layout->addWidget(Label_ScreamerName);
    layout->addWidget(ListBox_Log, 3);
    layout->addLayout(buttons);
    layout->addWidget(Label_Message1);
    layout->addWidget(Label_Message2);
    layout->addWidget(ftpLabel1);
    layout->addWidget(ftpLabel2);
    layout->addWidget(ftpProgressBar);
    layout->addWidget(ftpMemo, 2);
    layout->addWidget(Label_Version);
    setCentralWidget(central);

    TrayIcon1 = Named(new QSystemTrayIcon(MainIcon(), this), "TrayIcon1");
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            TrayIcon1DblClick();
    });
    connect(Button_LaunchLWSN, &QPushButton::clicked, this, &TOru_MainForm::Button_LaunchLWSNClick);
    connect(Button_StopLWSN, &QPushButton::clicked, this, &TOru_MainForm::Button_StopLWSNClick);
    connect(Button_KillLWSN, &QPushButton::clicked, this, &TOru_MainForm::Button_KillLWSNClick);

    for (auto [timer, name] : {std::pair{&Timer_StatusUpdate, "Timer_StatusUpdate"},
                               std::pair{&Timer_Interface, "Timer_Interface"},
                               std::pair{&Timer_NewScene, "Timer_NewScene"},
                               std::pair{&IdleTimer_AutoLaunch, "IdleTimer_AutoLaunch"}})
        timer->setObjectName(QString::fromLatin1(name));
    Timer_StatusUpdate.setInterval(kCycleMs);
    Timer_Interface.setInterval(kCycleMs);
    connect(&Timer_StatusUpdate, &QTimer::timeout, this, &TOru_MainForm::Timer_StatusUpdateTimer);
    connect(&Timer_Interface, &QTimer::timeout, this, &TOru_MainForm::Timer_InterfaceTimer);
    connect(&Timer_NewScene, &QTimer::timeout, this, &TOru_MainForm::Timer_NewSceneTimer);
    connect(&IdleTimer_AutoLaunch, &QTimer::timeout, this, &TOru_MainForm::IdleTimer_AutoLaunchTimer);
}

void TOru_MainForm::BuildMenus()
{
    QMenu *settings = menuBar()->addMenu(QStringLiteral("S&ettings"));
    settings->setObjectName(QStringLiteral("MainMenu1"));
    ChangeSettingsItem = Named(settings->addAction(QStringLiteral("&Change Settings")), "ChangeSettingsItem");
    ChangeSettingsItem->setShortcut(QKeySequence(QStringLiteral("Alt+C")));
    LoadSettingsItem = Named(settings->addAction(QStringLiteral("&Load Settings")), "LoadSettingsItem");
    LoadSettingsItem->setShortcut(QKeySequence(QStringLiteral("Alt+L")));
    SaveSettingsItem = Named(settings->addAction(QStringLiteral("&Save Settings")), "SaveSettingsItem");
    SaveSettingsItem->setShortcut(QKeySequence(QStringLiteral("Alt+S")));
    DiagnosticsItem = Named(menuBar()->addAction(QStringLiteral("&Diagnostics")), "DiagnosticsItem");
    connect(ChangeSettingsItem, &QAction::triggered, this, &TOru_MainForm::SettingsButtonClick);
    connect(LoadSettingsItem, &QAction::triggered, this, &TOru_MainForm::LoadSettingsbuttonClick);
    connect(SaveSettingsItem, &QAction::triggered, this, &TOru_MainForm::SaveSettingsbuttonClick);
    connect(DiagnosticsItem, &QAction::triggered, this, &TOru_MainForm::DiagnosticsButtonClick);
    // The form sees these keys before any control does.
    for (const auto &[keys, key] : {std::pair{"Ctrl+S", Qt::Key_S}, std::pair{"Ctrl+Q", Qt::Key_Q},
                                    std::pair{"Ctrl+F", Qt::Key_F}}) {
        auto *shortcut = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        // The init capture copies the key, because the shortcut fires long after the loop variable
        // is gone.
        connect(shortcut, &QShortcut::activated, this, [this, key = key] { FormKeyDown(key, Qt::ControlModifier); });
    }
}

void TOru_MainForm::Echo(const QString &line) const
{
    if (!Headless)
        return;
    // Flushing sends each line out at once even when the output goes to a pipe or file, where
    // stdout is usually buffered in blocks.
    std::printf("%s %s\n", qPrintable(NowText()), qPrintable(line));
    std::fflush(stdout);
}

void TOru_MainForm::ShowMessage(const QString &line1, const QString &line2, bool error)
{
    // Compared before the labels change, so a message set again each second, such as the closing
    // notice from UpdateInterface, is not printed again while it stays the same.
    if (Label_Message1->text() != line1 || Label_Message2->text() != line2)
        Echo(line2.isEmpty() ? line1 : line1 + QStringLiteral(" ") + line2);
    Label_Message1->setText(line1);
    Label_Message2->setText(line2);
    SetColour(Label_Message1, error);
    SetColour(Label_Message2, error);
}

void TOru_MainForm::InsertLog(const QString &line)
{
    ListBox_Log->insertItem(0, line);
    Echo(line);
}

void TOru_MainForm::AppendMemo(const QString &line)
{
    ftpMemo->appendPlainText(line);
    Echo(line);
}

QString TOru_MainForm::SettingsProblems() const
{
    QString problems;
    if (Settings->ftpServer.isEmpty() || Settings->ftpPort.isEmpty() || Settings->ftpUser.isEmpty()
        || Settings->ftpPassword.isEmpty())
        problems += QStringLiteral("FTP is not properly set.\r\n");
    if (!QFileInfo(Settings->LWScreamerFile).isFile() || !QFileInfo(Settings->LWScreamerConfigDir).isDir())
        problems += QStringLiteral("LightWave not properly setup.\r\n");
    return problems;
}

// A missing watch folder is reported but does not make the result false. For the other problems an
// interactive run also opens the settings dialog, which a headless run skips. The result tells
// what was found before that dialog, not after it.
bool TOru_MainForm::FormShow()
{
    if (!QFileInfo(Settings->WatchFolder).isDir())
        Prompt().Ask(this, MessageKind::Information, QStringLiteral("There may be a problem."),
                     QStringLiteral("Watch Folder not found. Please check the setting."), MessageButtons::Ok);
    const QString problems = SettingsProblems();
    if (problems.isEmpty())
        return true;
    Prompt().Ask(this, MessageKind::Error, QStringLiteral("We have a problem."), problems, MessageButtons::Ok);
    if (!Headless)
        SettingsButtonClick();
    return false;
}

// Returns true when the window may close now. Yes keeps it open for the moment: QuitWhenDone sets
// the flag, and UpdateInterface later calls close() when nothing is running or queued, so this
// method then asks no question.
bool TOru_MainForm::FormCloseQuery()
{
    if (!Fm->HasQueued() && !Screamer->IsRunning())
        return true;
    const QString text = QStringLiteral(
        "Starvane: Cloud is still working. Do you want to wait for it to finish?\r\n\r\n"
        "Click Yes to quit when finished with current operations.\r\n"
        "Click No to quit immediately.\r\n"
        "Click Cancel to leave Starvane: Cloud open.");
    switch (Prompt().Ask(this, MessageKind::Confirmation, QStringLiteral("Are you sure?"), text,
                         MessageButtons::YesNoCancel)) {
    case Answer::Yes:
        QuitWhenDone();
        return false;
    case Answer::No:
        return true;
    case Answer::Cancel:
        return false;
    default:
        return true;
    }
}

// ClosedOnce lets a repeated close event through without a second question, save or Closed signal.
void TOru_MainForm::closeEvent(QCloseEvent *event)
{
    if (ClosedOnce || FormCloseQuery()) {
        if (!ClosedOnce)
            FormClose();
        event->accept();
    } else {
        event->ignore();
    }
}

// The flag is set first so that the shutdown is not entered twice, and the timers stop before the
// kill so that no further cycle works on the screamer. Closed is emitted last, after the save and
// the kill.
void TOru_MainForm::FormClose()
{
    ClosedOnce = true;
    for (QTimer *timer : {&Timer_StatusUpdate, &Timer_Interface, &Timer_NewScene, &IdleTimer_AutoLaunch})
        timer->stop();
    Settings->Save(Settings->SettingsFile);
    if (Screamer->IsRunning() || Screamer->Process->state() != QProcess::NotRunning)
        Screamer->Kill();
    TrayIcon1->hide();
    emit Closed();
}

// Spontaneous shows come from the window system and are skipped; a return from the tray goes
// through show() and is checked. The delay of 0 lets this event finish before FormShow opens a
// blocking dialog.
void TOru_MainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Every show checks the settings again, once the window is on screen.
    if (!event->spontaneous())
        QTimer::singleShot(0, this, &TOru_MainForm::FormShow);
}

void TOru_MainForm::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Without a system tray the window stays minimised in the usual way, since hiding it would
    // leave no icon to bring it back.
    if (event->type() == QEvent::WindowStateChange && isMinimized()
        && QSystemTrayIcon::isSystemTrayAvailable()) {
        TrayIcon1->show();
        hide();
    }
}

void TOru_MainForm::TrayIcon1DblClick()
{
    TrayIcon1->hide();
    // The window was hidden while minimised; clearing that state first makes show() bring it back
    // at normal size.
    setWindowState(Qt::WindowNoState);
    show();
}

// Ctrl+S launches the screamer without asking and does nothing while it runs. Ctrl+F runs the
// new-scene check now instead of waiting for its timer.
void TOru_MainForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (!(modifiers & Qt::ControlModifier))
        return;
    if (key == Qt::Key_S && !Screamer->IsRunning())
        Button_LaunchLWSNClick();
    else if (key == Qt::Key_Q)
        QuitWhenDone();
    else if (key == Qt::Key_F)
        Timer_NewSceneTimer();
}

// Closes nothing itself. The flag holds back automatic launches and new-scene checks, and
// UpdateInterface closes the window once the screamer has stopped, the queue is empty and the
// scene's state allows it.
void TOru_MainForm::QuitWhenDone()
{
    QuitWhenFinished = true;
    if (Screamer->IsRunning())
        Screamer->StopWhenFinished();
}

void TOru_MainForm::Button_LaunchLWSNClick()
{
    if (Fm->HasError())
        Fm->ClearError();
    // The constructor made this folder, but it can disappear while the program runs; nothing is
    // launched without it.
    if (!QFileInfo(WorkingFolder).isDir()) {
        ShowMessage(QStringLiteral("ERROR: Local working directory"), QStringLiteral("Not properly set"), true);
        return;
    }
    Screamer->Launch(Settings->LWScreamerFile, Settings->LWScreamerConfigDir, Settings->ScreamerSilent,
                     Settings->LocalWorkingDir);
}

void TOru_MainForm::Button_StopLWSNClick()
{
    if (Prompt().Ask(this, MessageKind::Confirmation, QStringLiteral("Are You sure?"),
                     QStringLiteral("This will wait for the screamer to finish and then close it."),
                     MessageButtons::YesCancel) == Answer::Yes)
        Screamer->StopWhenFinished();
}

void TOru_MainForm::Button_KillLWSNClick()
{
    if (Prompt().Ask(this, MessageKind::Confirmation, QStringLiteral("Are You sure?"),
                     QStringLiteral("This will terminate the screamer and the output will not be saved."),
                     MessageButtons::YesCancel) == Answer::Yes)
        Screamer->Kill();
}

void TOru_MainForm::SettingsButtonClick()
{
    TOru_SettingsForm dialog(*Settings, this);
    if (dialog.exec() == QDialog::Accepted) {
        InsertLog(QStringLiteral("Settings Changed - ") + NowText());
        dialog.Store();
        Timer_NewScene.setInterval(Settings->ftpCheckInterval * 1000);
    }
    // Runs after Cancel too. Setting the interval of an active QTimer restarts its countdown, so
    // using the dialog puts off the next automatic launch by a full interval.
    IdleTimer_AutoLaunch.setInterval(Settings->AutoStartInterval * 1000);
}

void TOru_MainForm::LoadSettingsbuttonClick()
{
    const QString file = Prompt().OpenFile(this, kFileFilter);
    if (!file.isEmpty())
        Settings->Load(file);
    Settings->Save(Settings->SettingsFile);
}

void TOru_MainForm::SaveSettingsbuttonClick()
{
    QString file = Prompt().SaveFile(this, kFileFilter);
    if (file.isEmpty())
        return;
    // The test is case-sensitive: "node" becomes "node.conf" and "node.CONF" becomes
    // "node.CONF.conf", while "node.conf" is kept.
    if (!file.endsWith(QStringLiteral(".conf")))
        file += QStringLiteral(".conf");
    if (!Settings->Save(file))
        Prompt().Ask(this, MessageKind::Error, QStringLiteral("Error"),
                     QStringLiteral("Could not write ") + file, MessageButtons::Ok);
}

void TOru_MainForm::DiagnosticsButtonClick()
{
    TOru_Diagnostics dialog(*Settings, *Fm, this);
    // exec() runs its own event loop, so the timers keep firing and work goes on while the dialog
    // is open.
    dialog.exec();
}

// Fires at a fixed interval, whether or not the machine is idle. With AutoStart set, a screamer
// that is no longer running is launched again, unless a quit is pending.
void TOru_MainForm::IdleTimer_AutoLaunchTimer()
{
    if (!QFileInfo(WorkingFolder).isDir()) {
        ShowMessage(QStringLiteral("ERROR: Local working directory"), QStringLiteral("Not properly set"), true);
        return;
    }
    if (!Screamer->IsRunning() && Settings->AutoStart && !QuitWhenFinished)
        Button_LaunchLWSNClick();
}

void TOru_MainForm::Timer_InterfaceTimer()
{
    UpdateInterface();
}

void TOru_MainForm::UpdateInterface()
{
    Label_ScreamerName->setText(Settings->ScreamerName);
    const bool running = Screamer->IsRunning();
    Button_LaunchLWSN->setVisible(!running);
    Button_StopLWSN->setVisible(running);
    Button_KillLWSN->setVisible(running);
    if (!running) {
        // With nothing running or queued, FormCloseQuery lets this close() through without a
        // question. A scene whose State is 10 or more must also have finished its upload.
        if (QuitWhenFinished && !Fm->HasQueued() && (Scene->State < 10 || Scene->IsUploadFinished()))
            close();
        if (QuitWhenFinished)
            Fm->ClearError();
    }
    if (Fm->StatusText == u"FTP ERROR!" || Fm->StatusText == u"FTP FAILURE!") {
        ShowMessage(QStringLiteral("FTP ERROR: Please review FTP messages"), NowText(), true);
        // Replacing the text marks the error as reported; otherwise the message would come back
        // every second with a new time.
        Fm->StatusText = QStringLiteral("Error");
        if (!Timer_NewScene.isActive())
            Timer_NewScene.start();
    }
    // start() on an active QTimer begins its countdown again. As this method runs every second, an
    // interval of 300 seconds would never run out without the isActive test.
    if (!Fm->SessionOpen && !Timer_NewScene.isActive())
        Timer_NewScene.start();
    if (QuitWhenFinished)
        ShowMessage(QStringLiteral("Starvane: Cloud will close as soon"),
                    QStringLiteral("it is finished with current operations."), true);
    TakeTransferLog();
    ShowTransferState();
}

void TOru_MainForm::TakeTransferLog()
{
    if (Fm->LogText.isEmpty() || Fm->LogText == QString::fromLatin1(kCrLf))
        return;
    const QStringList lines = Fm->LogText.split(QString::fromLatin1(kCrLf));
    // Cleared before the lines are shown, so each is taken once. Empty pieces are dropped below:
    // "a", a blank line and "b" add two lines to the memo.
    Fm->LogText.clear();
    for (const QString &line : lines) {
        if (!line.isEmpty())
            AppendMemo(line);
    }
}

void TOru_MainForm::ShowTransferState()
{
    ftpProgressBar->setValue(Fm->Progress);
    ftpLabel1->setText(Fm->StatusText);
    ftpLabel2->setText(Fm->DetailText);
    const QString shown = Fm->StatusText + u' ' + Fm->DetailText;
    // A status is echoed when it differs from the last one, except for running transfers, whose
    // progress would flood the output. ShownFtpStatus is updated for those too, so the status that
    // follows a transfer is printed.
    if (shown != ShownFtpStatus && !Fm->StatusText.startsWith(QStringLiteral("Downloading "))
        && !Fm->StatusText.startsWith(QStringLiteral("Uploading ")))
        Echo(QStringLiteral("FTP: ") + shown.trimmed());
    ShownFtpStatus = shown;
}

void TOru_MainForm::LogStatusText(const QString &text)
{
    const QString line = text + QStringLiteral(" - ") + NowText();
    ShowMessage(QStringLiteral("Operational"), QString(), false);
    InsertLog(line);
    // Without a local scene file the name is passed empty, so the line is not filed under
    // CurrentScene.
    AddToSceneLog(Scene->LocalSceneFile.isEmpty() ? QString() : Scene->CurrentScene, line);
}

// Turns the states it knows into window messages and clears them; what is left goes to
// LogStatusText at the end. Each status cycle calls it twice, the second time to pick up what the
// steps in between reported.
void TOru_MainForm::UpdateStatus()
{
    const QString now = NowText();
    if (Scene->Message == u"no frames") {
        ShowMessage(QStringLiteral("No frames as of last check:"), now, false);
        Scene->Message.clear();
        if (!Timer_NewScene.isActive())
            Timer_NewScene.start();
    }
    const QString status = Screamer->Status;
    if (status == u"ERROR: settings") {
        ShowMessage(QStringLiteral("Screamernet ERROR"), QStringLiteral("Settings no properly set."), true);
        Screamer->Status.clear();
    } else if (status == u"Terminated") {
        ShowMessage(QStringLiteral("ScreamerNet Terminated"), now, false);
        Screamer->Status.clear();
    } else if (status == u"Offline") {
        ShowMessage(QStringLiteral("ScreamerNet Offline"), now, false);
        Screamer->Status.clear();
    } else if (status == u"ERROR: crashed") {
        ShowMessage(QStringLiteral("ERROR: ScreamerNet manually closed or crashed"), now, true);
        Screamer->Status.clear();
    }
    // The text is not cleared here, so the last step of this method still writes it to the log.
    if (Scene->Message.startsWith(QStringLiteral("ERROR"))) {
        ShowMessage(QStringLiteral("There is a problem with the scene"), now, true);
        if (!Timer_NewScene.isActive())
            Timer_NewScene.start();
    }
    if (!Screamer->Status.isEmpty())
        LogStatusText(std::exchange(Screamer->Status, QString()));
    if (!Scene->Message.isEmpty())
        LogStatusText(std::exchange(Scene->Message, QString()));
}

// One second of work. The transfer queue ticks first because later steps depend on it: the scene
// is stepped and frames are gathered only when nothing is queued.
void TOru_MainForm::Timer_StatusUpdateTimer()
{
    UpdateStatus();
    Fm->Tick(Settings->ftpServer, Settings->ftpPort, Settings->ftpUser, Settings->ftpPassword);
    // A transfer error during a download drops the scene before the steps below could render it.
    if (Fm->HasError() && Scene->IsDownloading())
        Scene->Reset();
    if (Screamer->IsRunning())
        Screamer->Tick();
    if (!Fm->HasQueued() && Scene->IsActive())
        Scene->Step();
    if (Screamer->IsIdle() && Scene->IsReadyToRender()) {
        // Timing starts afresh with each job. BatchSeconds then goes up once per cycle while the
        // screamer works, and a cycle is one second.
        BatchSeconds = 1;
        Screamer->StartJob(Scene->ContentDir, Scene->LocalSceneFile, Scene->FirstFrame, Scene->LastFrame);
    }
    // One frame is asked for as a trial, whose time lets SizeNextBatch choose the next count. The
    // max keeps FramesPerBatch at 1 when nothing was gathered.
    if ((Screamer->IsJustReady() || Scene->IsWaitingForQueue()) && !Fm->HasQueued())
        FramesPerBatch = std::max(1, Scene->GatherFrames(1));
    UpdateStatus();
    SizeNextBatch();
    FinishBatch();
    if (Screamer->IsWorking())
        ++BatchSeconds;
}

// Runs while BatchSeconds and FramesPerBatch still describe the batch just uploaded. With an
// interval of 600, 10 frames in 120 seconds give 12 seconds per frame, so 50 frames are asked for.
// If none are gathered, the old count stays.
void TOru_MainForm::SizeNextBatch()
{
    if (!Screamer->IsIdle() || !Scene->IsUploadFinished() || Fm->HasQueued())
        return;
    const int gathered = Scene->GatherFrames(NextBatchCount(Settings->ftpCheckInterval, BatchSeconds, FramesPerBatch));
    if (gathered > 0)
        FramesPerBatch = gathered;
}

// The line is appended to the scene log before UploadLog is given that file, so the uploaded copy
// can include this batch. 10 frames in 125 seconds read "10 frames in 2 minutes 5 seconds".
void TOru_MainForm::FinishBatch()
{
    if (!Screamer->IsRenderDone())
        return;
    Scene->BeginUpload();
    const QString rest = QStringLiteral("%1 frames in %2 minutes %3 seconds - %4")
                             .arg(FramesPerBatch).arg(BatchSeconds / 60).arg(BatchSeconds % 60).arg(NowText());
    InsertLog(QStringLiteral("Rendered ") + rest);
    AddToSceneLog(Scene->CurrentScene, QStringLiteral("Renderd ") + rest);
    Fm->ClearError();
    Scene->UploadLog(SceneLogFileName(Scene->CurrentScene, Settings->ScreamerName));
}

// Stopping first makes the timer fire once per start; UpdateInterface and UpdateStatus start it
// again. A pending quit returns before new frames are taken. If stepping an active scene leaves it
// inactive and the screamer is idle, one frame is asked for in the same call.
void TOru_MainForm::Timer_NewSceneTimer()
{
    Timer_NewScene.stop();
    if (QuitWhenFinished)
        return;
    Fm->ClearError();
    if (Scene->IsActive())
        Scene->Step();
    if (Screamer->IsIdle() && !Scene->IsActive())
        FramesPerBatch = Scene->GatherFrames(1);
    FramesPerBatch = std::max(1, FramesPerBatch);
}

// FinishBatch names the file it uploads with the same SceneLogFileName call, so the two must stay
// alike.
void TOru_MainForm::AddToSceneLog(const QString &sceneName, const QString &text)
{
    AppendLine(JoinLocal(WorkingFolder, SceneLogFileName(sceneName, Settings->ScreamerName)), text);
}

} // namespace starvane

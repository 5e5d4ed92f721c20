/*
 * Puts a render node's state on screen and passes the user's orders to it. The node's signals
 * drive the display: log lines, messages and transfers come with their data, while Refreshed makes
 * the window fetch a view and redraw the name, buttons and batch. Clicks, menu items and Ctrl keys
 * go the other way as calls on the node. The widgets must exist before the signals are connected,
 * and the connections before the node starts. Showing the window checks the settings and opens the
 * settings dialog when the node cannot run with them.
 */
#include "cloud/forms/starvane_cloud_form.h"

#include "cloud/forms/diagnostics_form.h"
#include "cloud/forms/settings_form.h"
#include "cloud/forms/start_problems.h"
#include "core/text.h"
#include "core/ui/form_helpers.h"
#include "core/ui/message_seam.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace starvane {

namespace {

const QString kFileFilter = QStringLiteral("Starvane: Cloud Config (*.conf);;All Files (*.*)");

} // namespace

TOru_MainForm::TOru_MainForm(RenderNode &node, const QString &programFolder, QWidget *parent)
    : EngineWindow(QStringLiteral("Starvane: Cloud"), kIconGround, parent), Node(node)
{
    setObjectName(QStringLiteral("Oru_MainForm"));
    BuildWindow();
    BuildMenus();
    Subscribe();
    Label_Version->setText(TOru_Settings::VersionCaption());
    RememberLayoutIn(JoinLocal(programFolder, QString::fromLatin1(kLayoutFileName)));
    // Runs before the window is shown, so before FormShow has looked at the settings; the headless
    // face checks first and does not start a node whose settings fail.
    Node.Start();
}

TOru_MainForm::~TOru_MainForm()
{
    // Called in this destructor because virtual calls made from here still reach this class's
    // EngineStop and its fellows; from the base destructor they no longer would.
    CloseOnce();
}

void TOru_MainForm::Subscribe()
{
    connect(&Node, &RenderNode::Event, this, &TOru_MainForm::ShowEvent);
    connect(&Node, &RenderNode::TransferLine, ftpMemo, [this](const TransferLogLine &line) { ftpMemo->appendPlainText(ShownText(line.Text)); });
    connect(&Node, &RenderNode::MessageChanged, this, &TOru_MainForm::ShowMessage);
    connect(&Node, &RenderNode::TransferChanged, this, &TOru_MainForm::ShowTransfer);
    connect(&Node, &RenderNode::Refreshed, this, &TOru_MainForm::Redraw);
    connect(&Node, &RenderNode::QuitReady, this, &QWidget::close);
}

void TOru_MainForm::BuildWindow()
{
    setWindowTitle(QStringLiteral("Welcome To Starvane: Cloud"));
    resize(kWidth, kHeight);
    setMinimumSize(kWidth, kHeight);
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
        // All three start hidden; the first Redraw shows either Launch or the Stop and Kill pair.
        button->hide();
        buttons->addWidget(button);
    }
    // The batch in hand: its scene and frames, and the frame rendering now.
    Label_Batch = Named(new QLabel(central), "Label_Batch");
    Label_Batch->setAlignment(Qt::AlignCenter);
    batchProgressBar = Named(new QProgressBar(central), "batchProgressBar");
    // A range of 0 to 0 would make Qt show its moving busy bar, so an empty bar is value 0 in a
    // range of 0 to 1.
    batchProgressBar->setRange(0, 1);
    batchProgressBar->setValue(0);
    batchProgressBar->setFormat(QString());
    Label_Message1 = Named(new QLabel(QStringLiteral("Starvane: Cloud"), central), "Label_Message1");
    Label_Message2 = Named(new QLabel(QStringLiteral("Ready"), central), "Label_Message2");
    ftpLabel1 = Named(new QLabel(QStringLiteral("Ready"), central), "ftpLabel1");
    ftpLabel2 = Named(new QLabel(central), "ftpLabel2");
    for (QLabel *label : {Label_Message1, Label_Message2, ftpLabel1, ftpLabel2})
        label->setAlignment(Qt::AlignCenter);
    ftpProgressBar = Named(new QProgressBar(central), "ftpProgressBar");
    ftpProgressBar->setRange(0, 100);
    ftpProgressBar->setValue(0);
    // Shown while a transfer runs; its room stays, so the lines below do not jump.
    QSizePolicy kept = ftpProgressBar->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    ftpProgressBar->setSizePolicy(kept);
    ftpProgressBar->hide();
    ftpMemo = Named(new QPlainTextEdit(central), "ftpMemo");
    ftpMemo->setReadOnly(true);
    ftpMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Label_Version = Named(new QLabel(central), "Label_Version");
    layout->addWidget(Label_ScreamerName);
    layout->addWidget(ListBox_Log, 3);
    layout->addLayout(buttons);
    layout->addWidget(Label_Batch);
    layout->addWidget(batchProgressBar);
    layout->addWidget(Label_Message1);
    layout->addWidget(Label_Message2);
    layout->addWidget(ftpLabel1);
    layout->addWidget(ftpLabel2);
    layout->addWidget(ftpProgressBar);
    layout->addWidget(ftpMemo, 2);
    layout->addWidget(Label_Version);
    setCentralWidget(central);

    connect(Button_LaunchLWSN, &QPushButton::clicked, this, &TOru_MainForm::Button_LaunchLWSNClick);
    connect(Button_StopLWSN, &QPushButton::clicked, this, &TOru_MainForm::Button_StopLWSNClick);
    connect(Button_KillLWSN, &QPushButton::clicked, this, &TOru_MainForm::Button_KillLWSNClick);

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
        // The init-capture copies the key, as C++ before C++20 does not let a lambda capture a
        // structured binding by name. The Ctrl modifier is passed because FormKeyDown drops keys
        // without it.
        connect(shortcut, &QShortcut::activated, this, [this, key = key] { FormKeyDown(key, Qt::ControlModifier); });
    }
}

void TOru_MainForm::ShowMessage(const NodeMessage &message)
{
    const MessageLines lines = LinesOf(message);
    const bool error = SeverityOf(message.Condition) == Severity::Error;
    Label_Message1->setText(lines.Line1);
    Label_Message2->setText(lines.Line2);
    // Set for every message, not only for errors, so that an error's colour does not stay on the
    // next message.
    SetErrorColour(Label_Message1, error);
    SetErrorColour(Label_Message2, error);
}

void TOru_MainForm::ShowEvent(const FarmEvent &event)
{
    auto *item = new QListWidgetItem(ShownText(EventLine(event)));
    if (event.Level == Severity::Error)
        item->setForeground(Qt::red);
    ListBox_Log->insertItem(0, item);
}

void TOru_MainForm::ShowTransfer(const TransferView &view)
{
    // The value is set before the bar is shown, so a new transfer does not flash the last one's
    // progress.
    ftpProgressBar->setValue(view.Progress);
    ftpProgressBar->setVisible(view.InFlight());
    ftpLabel1->setText(view.Status);
    ftpLabel2->setText(view.Detail);
}

void TOru_MainForm::Redraw()
{
    const RenderNodeView view = Node.View();
    Label_ScreamerName->setText(view.ScreamerName);
    const bool running = view.ScreamerRunning;
    Button_LaunchLWSN->setVisible(!running);
    Button_StopLWSN->setVisible(running);
    Button_KillLWSN->setVisible(running);
    ShowBatch(view);
}

void TOru_MainForm::ShowBatch(const RenderNodeView &view)
{
    // For 12.34 s per frame this is ", 12.3 s per frame"; with no figure it is empty, so it can be
    // appended either way.
    const QString speed = view.SecondsPerFrame ? QStringLiteral(", %1 s per frame").arg(*view.SecondsPerFrame, 0, 'f', 1) : QString();
    if (!view.Batch) {
        Label_Batch->setText(view.SecondsPerFrame ? QStringLiteral("No batch in hand") + speed : QStringLiteral("No batch in hand"));
        // Puts back the empty bar of BuildWindow, or the last batch's count and text would stay on
        // it.
        batchProgressBar->setRange(0, 1);
        batchProgressBar->setValue(0);
        batchProgressBar->setFormat(QString());
        return;
    }
    const auto [first, last] = *view.Batch;
    Label_Batch->setText(ShownText(view.Scene) + QStringLiteral(": frames %1 - %2").arg(first).arg(last) + speed);
    // Bounded: a batch's count comes from the queue file.
    const int frames = int(std::clamp<qint64>(last - first + 1, 1, std::numeric_limits<int>::max()));
    // The frames before the one rendering: for a batch of 10 to 19 with frame 12 in work, 12 - 10
    // = 2 of 10. With no frame rendering, first takes its place and gives 0.
    const int done = int(std::clamp<qint64>(view.FrameRendering.value_or(first) - first, 0, frames));
    // The range goes first, because QProgressBar ignores a value outside its current range.
    batchProgressBar->setRange(0, frames);
    batchProgressBar->setValue(done);
    // The text counts from 1, so 2 done of 10 reads "frame 3 of 10"; with no frame rendering it
    // reads "10 frames".
    batchProgressBar->setFormat(view.FrameRendering ? QStringLiteral("frame %1 of %2").arg(done + 1).arg(frames)
                                                    : QStringLiteral("%1 frames").arg(frames));
}

void TOru_MainForm::UpdateInterface()
{
    Node.InterfaceCycle();
}

// False means the check failed, even if the user then puts the settings right in the dialog opened
// here; the check is not repeated before returning.
bool TOru_MainForm::FormShow()
{
    if (SayStartProblems(Node, this))
        return true;
    SettingsButtonClick();
    return false;
}

bool TOru_MainForm::EngineHasWork() const
{
    return Node.HasWork();
}

void TOru_MainForm::EngineQuitWhenDone()
{
    Node.QuitWhenDone();
}

void TOru_MainForm::EngineStop()
{
    Node.Stop();
}

// A spontaneous show comes from the window system, such as a restore from minimised, and starts no
// check. The zero timer lets the show event end first, since FormShow can open a dialog that runs
// its own event loop.
void TOru_MainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Every show checks the settings again, once the window is on screen.
    if (!event->spontaneous())
        QTimer::singleShot(0, this, &TOru_MainForm::FormShow);
}

void TOru_MainForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (!(modifiers & Qt::ControlModifier))
        return;
    // Launching is barred while the renderer runs, as Redraw does by hiding the button;
    // Button_LaunchLWSNClick has no check of its own.
    if (key == Qt::Key_S && !Node.View().ScreamerRunning)
        Button_LaunchLWSNClick();
    else if (key == Qt::Key_Q)
        Node.QuitWhenDone();
    else if (key == Qt::Key_F)
        Node.CheckQueue();
}

void TOru_MainForm::Button_LaunchLWSNClick()
{
    Node.LaunchScreamer();
}

void TOru_MainForm::Button_StopLWSNClick()
{
    // Only an explicit Yes goes on; any other answer leaves the renderer as it is.
    if (Prompt().Ask(this, MessageKind::Confirmation, QStringLiteral("Are You sure?"),
                     QStringLiteral("This will wait for the screamer to finish and then close it."),
                     MessageButtons::YesCancel) == Answer::Yes)
        Node.StopScreamer();
}

void TOru_MainForm::Button_KillLWSNClick()
{
    if (Prompt().Ask(this, MessageKind::Confirmation, QStringLiteral("Are You sure?"),
                     QStringLiteral("This will terminate the screamer and the output will not be saved."),
                     MessageButtons::YesCancel) == Answer::Yes)
        Node.KillScreamer();
}

void TOru_MainForm::SettingsButtonClick()
{
    // The dialog holds its own copy of the settings, so leaving it without OK changes nothing in
    // the node. Its accept() refuses while a value cannot be taken, so Changed() is read only
    // after that check.
    TOru_SettingsForm dialog(Node.CurrentSettings(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!Node.ChangeSettings(dialog.Changed()))
        Prompt().Ask(this, MessageKind::Error, QStringLiteral("Error"),
                     QStringLiteral("Could not write ") + Node.CurrentSettings().SettingsFile, MessageButtons::Ok);
}

void TOru_MainForm::LoadSettingsbuttonClick()
{
    const QString file = Prompt().OpenFile(this, kFileFilter);
    // An empty name means no file was chosen: nothing is loaded and no error is said.
    if (!file.isEmpty() && !Node.LoadSettings(file))
        Prompt().Ask(this, MessageKind::Error, QStringLiteral("Error"),
                     QStringLiteral("Could not load the settings of ") + file, MessageButtons::Ok);
}

void TOru_MainForm::SaveSettingsbuttonClick()
{
    QString file = Prompt().SaveFile(this, kFileFilter);
    if (file.isEmpty())
        return;
    // "node" becomes "node.conf" and "node.txt" becomes "node.txt.conf"; the error below names the
    // file with the suffix added.
    if (!file.endsWith(QStringLiteral(".conf")))
        file += QStringLiteral(".conf");
    if (!Node.SaveSettings(file))
        Prompt().Ask(this, MessageKind::Error, QStringLiteral("Error"),
                     QStringLiteral("Could not write ") + file, MessageButtons::Ok);
}

void TOru_MainForm::DiagnosticsButtonClick()
{
    // The dialog gets a function for the FTP check instead of the node itself, and the result
    // comes back through done. The settings it is given are those at the time of opening.
    TOru_Diagnostics dialog(Node.CurrentSettings(), [this](QObject *context, std::function<void(FtpCheck)> done) {
        Node.CheckFtpSettings(context, std::move(done));
    }, this);
    dialog.exec();
}

} // namespace starvane

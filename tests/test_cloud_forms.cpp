// The node's windows under Qt's offscreen platform: controls found by name, handlers driven
// directly, message boxes and file choosers answered through the seam.
#include "cloud/forms/diagnostics_form.h"
#include "cloud/forms/settings_form.h"
#include "cloud/forms/starvane_cloud_form.h"
#include "core/text.h"
#include "core/ui/message_seam.h"
#include "tests/support/controls.h"
#include "tests/support/screamer_access.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_certificate.h"
#include "tests/support/render_node_access.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

namespace starvane {
namespace {

using test::Asked;
using test::Control;
using test::ScriptedPrompter;

// Fixture for the window tests. A test gets its own sandbox folder, an engine made on demand and a
// prompter that answers message boxes and folder or file choosers, so nothing waits for a person.
// The form is a local of the test and holds a reference to Node, so it is destroyed before the
// fixture's members, as it must be.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session needs the sandbox path, so it is built here and not with the fixture.
        // Prompts is a plain pointer taken from it, not owned by the fixture, and may be used only
        // while Session holds a value.
        Session.emplace(Box.Path());
        Prompts = Session->Prompts;
    }
    // The engine first, as main() makes it, then the window over it.
    std::unique_ptr<TOru_MainForm> MakeForm()
    {
        // Call this once per test: a second call would replace Node and destroy the engine that
        // the first window still refers to. Engine and window get the same "bin" path, while the
        // tests find the settings file one level up, beside it.
        Node = std::make_unique<RenderNode>(Box.File("bin"));
        return std::make_unique<TOru_MainForm>(*Node, Box.File("bin"));
    }
    // Closes the next modal dialog (with OK or Cancel) once it is open, remembering its name.
    void CloseNextDialog(bool ok)
    {
        // A zero timer fires when an event loop next runs, which here is the loop of the modal
        // dialog itself. So this must be called before the code that opens the dialog; called
        // after, it would come too late, since that code does not return until the dialog is
        // closed.
        QTimer::singleShot(0, [this, ok] {
            QWidget *modal = QApplication::activeModalWidget();
            // A failed ASSERT returns from the lambda, not from the test, so the test goes on with
            // OpenedDialog still empty.
            ASSERT_NE(modal, nullptr);
            OpenedDialog = modal->objectName();
            ok ? static_cast<QDialog *>(modal)->accept() : static_cast<QDialog *>(modal)->reject();
        });
    }

    test::Sandbox Box;
    std::unique_ptr<RenderNode> Node;
    std::optional<test::ScriptedSession> Session;
    ScriptedPrompter *Prompts = nullptr;
    // Object name of the dialog that CloseNextDialog last closed; empty as long as none was.
    QString OpenedDialog;
};

// The log shows errors in red, as the node's words for them; the transfer bar shows only while
// bytes move; with no batch in hand the batch line says so.
TEST_F(FormTest, TheLogShowsErrorsInRedAndTheTransferBarOnlyWhileBytesMove)
{
    auto form = MakeForm();
    // The engine's signals are emitted by hand, so what the window does with an event is tested
    // without a render or a transfer behind it.
    emit Node->Event(FarmEvent::Error("Kept off shot.lws"));
    // New entries go in at row 0, so the latest event is read there. The oldest entry is the last
    // row, where the first-start test looks for the launch line.
    const QListWidgetItem *top = Control<QListWidget>(*form, "ListBox_Log")->item(0);
    EXPECT_EQ(top->text(), QStringLiteral("ERROR: Kept off shot.lws"));
    EXPECT_EQ(top->foreground().color(), QColor(Qt::red));
    emit Node->Event(FarmEvent::Note("Rendered 3 frames"));
    EXPECT_NE(Control<QListWidget>(*form, "ListBox_Log")->item(0)->foreground().color(), QColor(Qt::red));
    auto *bar = Control<QProgressBar>(*form, "ftpProgressBar");
    // The form is never shown in this test, and isVisible() is false for every child of a hidden
    // window. isVisibleTo() asks whether the bar would show if the form did, which is the thing
    // under test.
    EXPECT_FALSE(bar->isVisibleTo(form.get()));
    emit Node->TransferChanged(TransferView{"Transferring", "shot_0001.png", 40, FmHalt::None});
    EXPECT_TRUE(bar->isVisibleTo(form.get()));
    EXPECT_EQ(bar->value(), 40);
    emit Node->TransferChanged(TransferView{"Ready", {}, 100, FmHalt::None});
    EXPECT_FALSE(bar->isVisibleTo(form.get()));
    // Called directly instead of waiting for a timer, so the labels are up to date when the next
    // line reads them.
    form->UpdateInterface();
    EXPECT_EQ(Control<QLabel>(*form, "Label_Batch")->text(), QStringLiteral("No batch in hand"));
    EXPECT_EQ(form->minimumSize(), QSize(500, 510));
    EXPECT_NE(form->maximumSize(), form->minimumSize()) << "it grows";
}

TEST_F(FormTest, FirstStartInAnEmptyFolderComplainsThenOpensTheSettings)
{
    auto form = MakeForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Welcome To Starvane: Cloud"));
    EXPECT_EQ(form->size(), QSize(500, 510));
    // Checked before FormShow() runs: building engine and window is enough to create the working
    // folder and to enter it in the settings.
    EXPECT_TRUE(QFileInfo(Box.File("bin/oru_localworkingdir")).isDir());
    EXPECT_EQ(test::Inside(*Node).Settings.LocalWorkingDir, Box.File("bin/oru_localworkingdir"));
    auto *log = form->findChild<QListWidget *>("ListBox_Log");
    ASSERT_NE(log, nullptr);
    // The launch line was logged first, so later entries have pushed it down to the last row.
    EXPECT_TRUE(log->item(log->count() - 1)->text().startsWith("Starvane: Cloud launched - "));
    for (const char *name : {"Label_ScreamerName", "Label_Message1", "Label_Message2", "ftpLabel1", "ftpLabel2", "Label_Version"})
        EXPECT_NE(form->findChild<QLabel *>(name), nullptr) << name;
    // These timers are looked up under the engine, not the form: they are its children and do not
    // depend on the window. The lookup goes by object name, so renaming a timer breaks it.
    for (const char *name : {"Timer_StatusUpdate", "Timer_Interface", "Timer_NewScene", "IdleTimer_AutoLaunch"})
        EXPECT_NE(Node->findChild<QTimer *>(name), nullptr) << name;
    // Launch and Kill take turns: with no ScreamerNet running, Launch is offered and Kill hidden.
    // AutoLaunchAndKeys checks the reverse.
    EXPECT_TRUE(Control<QPushButton>(*form, "Button_LaunchLWSN")->isVisibleTo(form.get()));
    EXPECT_FALSE(Control<QPushButton>(*form, "Button_KillLWSN")->isVisibleTo(form.get()));

    // Armed before FormShow(), which blocks in the settings dialog until this closes it. The
    // dialog is cancelled, and FormShow() is expected to report false.
    CloseNextDialog(false);
    EXPECT_FALSE(form->FormShow());
    // The watch folder is the watcher's setting: the node says nothing of it.
    ASSERT_EQ(Prompts->Questions.size(), 1u);
    EXPECT_EQ(Prompts->Questions[0].Kind, MessageKind::Error);
    EXPECT_EQ(Prompts->Questions[0].Title, QStringLiteral("We have a problem."));
    // The two complaints come in one message box, a line for each and FTP first, which is why
    // exactly one question was recorded above.
    EXPECT_EQ(Prompts->Questions[0].Text, QStringLiteral("FTP is not properly set.\r\nLightWave not properly setup.\r\n"));
    EXPECT_EQ(OpenedDialog, QStringLiteral("Oru_SettingsForm"));
}

TEST_F(FormTest, CloseQuestionAnswers)
{
    auto form = MakeForm();
    bool closed = false;
    QObject::connect(form.get(), &TOru_MainForm::Closed, [&] { closed = true; });
    // The command is queued but nothing ticks the queue, so it stays there as unfinished work
    // until the test drops it. That is what makes close() ask.
    test::Inside(*Node).Fm.AddCommand(TransferCommand::DeleteLocal(Box.File("x"))); // work pending
    form->show();
    // Clears whatever was asked up to now, so the count of one below can only be the close
    // question.
    Prompts->Questions.clear();

    // Cancel leaves the window open and nothing changed, so the same question can be asked again
    // below.
    Prompts->Answers = {Answer::Cancel};
    form->close();
    EXPECT_FALSE(closed);
    ASSERT_EQ(Prompts->Questions.size(), 1u);
    EXPECT_EQ(Prompts->Questions[0].Title, QStringLiteral("Are you sure?"));
    EXPECT_TRUE(Prompts->Questions[0].Text.startsWith("Starvane: Cloud is still working. Do you want to wait for it to finish?\r\n\r\n"));

    // Yes means wait: close() is turned down, but the engine is now quitting. The window is closed
    // later by UpdateInterface(), once it finds no work left.
    Prompts->Answers = {Answer::Yes};
    form->close();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(test::Inside(*Node).Quitting());
    // With the command still queued, this call changes the labels and leaves the window open. The
    // same call after the queue is emptied is the one that closes it.
    form->UpdateInterface();
    EXPECT_FALSE(closed) << "a transfer is still queued";
    EXPECT_EQ(Control<QLabel>(*form, "Label_Message1")->text(), QStringLiteral("Starvane: Cloud will close as soon"));
    EXPECT_TRUE(Control<QLabel>(*form, "Label_Message1")->styleSheet().contains("red"));
    // The show event, handled while the work ends, opens the settings dialog of a node set
    // up no further: it is closed as it opens.
    QTimer closer;
    // A repeating timer, since the moment at which the dialog opens is not known beforehand. While
    // no modal dialog is up the cast gives null and the tick does nothing.
    closer.callOnTimeout([] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    // Must run before the queue is dropped: the dialog opens during that step, and without the
    // timer nothing would close it and the test would hang.
    closer.start(10);
    ASSERT_TRUE(test::DropQueued(test::Inside(*Node).Fm)); // the work ends
    form->UpdateInterface();
    EXPECT_TRUE(closed) << "quit when finished";
    EXPECT_TRUE(QFileInfo::exists(Box.File(kSettingsFileName))) << "settings saved on close";
}

TEST_F(FormTest, CloseQuestionNoClosesAtOnce)
{
    auto form = MakeForm();
    bool closed = false;
    QObject::connect(form.get(), &TOru_MainForm::Closed, [&] { closed = true; });
    test::Inside(*Node).Fm.AddCommand(TransferCommand::DeleteLocal(Box.File("x")));
    // No means do not wait: the window closes within close() itself, though the command is still
    // queued. After Yes it takes a later UpdateInterface().
    Prompts->Answers = {Answer::No};
    form->close();
    EXPECT_TRUE(closed);
}

TEST_F(FormTest, NothingPendingClosesWithoutAQuestion)
{
    auto form = MakeForm();
    bool closed = false;
    QObject::connect(form.get(), &TOru_MainForm::Closed, [&] { closed = true; });
    // Qt sends the close event to a hidden window too, so the form need not be shown first.
    form->close();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Prompts->Questions.empty());
}

TEST_F(FormTest, SettingsDialogStoringRules)
{
    // This test makes its own engine and no main window. The path under test is dialog to node:
    // Changed() gives the edited settings, and ChangeSettings() takes them over and writes the
    // file.
    RenderNode node(Box.File("bin"));
    test::Inside(node).Settings.LocalWorkingDir = Box.File("work");
    test::Inside(node).Settings.ftpPassword = "secret";
    TOru_SettingsForm dialog(node.CurrentSettings());
    auto *tabs = Control<QTabWidget>(dialog, "Tabs");
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("General"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    // Four characters let at most 9999 be typed, well inside the limit of 86400 that the refusal
    // message gives; the three of the watch interval stop at 999.
    EXPECT_EQ(Control<QLineEdit>(dialog, "Edit_ftpCheckInterval")->maxLength(), 4);
    EXPECT_EQ(Control<QLineEdit>(dialog, "Edit_watchInterval")->maxLength(), 3);
    EXPECT_EQ(Control<QLineEdit>(dialog, "Edit_ftpPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Control<QLabel>(dialog, "Label_LocalDir")->text(), "Local Working Directory: \r\n" + Box.File("work"));
    EXPECT_EQ(Control<QLineEdit>(dialog, "Edit_LWScreamerFile")->text(), QStringLiteral("(none)")) << "shorter than nine: shown whole";

    // An interval that is no number is refused, never taken for a default: the field is
    // named, on its page, with the focus.
    const std::tuple<QLineEdit *, const char *, int> refused[] = {
        {Control<QLineEdit>(dialog, "Edit_AutostartInterval"), "The value of \"Autostart Interval (seconds)\" must be a whole number from 1 to 86400.", 0},
        {Control<QLineEdit>(dialog, "Edit_ftpCheckInterval"), "The value of \"Check-in Interval (seconds)\" must be a whole number from 1 to 86400.", 1},
    };
    // A row holds the field, the message its refusal must give and the page it sits on. One field
    // gets letters and the other is left empty, so both kinds of non-number are covered.
    for (const auto &[edit, said, page] : refused) {
        // Starts from the last page, which holds neither field, so the check on the current page
        // below proves that the refusal itself turned to the right one.
        tabs->setCurrentIndex(3);
        edit->setText(edit == Control<QLineEdit>(dialog, "Edit_AutostartInterval") ? "ab" : "");
        Prompts->Questions.clear();
        dialog.accept();
        // The result of a dialog that was never closed is 0, the same as Rejected, so this shows
        // no more than that accept() did not go through. The recorded message is the proof of the
        // refusal.
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        ASSERT_EQ(Prompts->Questions.size(), 1u);
        EXPECT_EQ(Prompts->Questions[0].Kind, MessageKind::Error);
        EXPECT_EQ(Prompts->Questions[0].Text, QString::fromLatin1(said));
        EXPECT_EQ(tabs->currentIndex(), page);
        // focusWidget() names the child that was last given the focus even if the dialog is not on
        // screen, as here; hasFocus() would be false for the field.
        EXPECT_EQ(dialog.focusWidget(), edit);
        // Puts a valid number back, so that the next turn's accept() has only its own field to
        // complain of.
        edit->setText("120");
    }

    const QString sep = QString(kLocalSep);
    const std::vector<std::pair<QString, QString>> subDirs = {{"renders/", "/renders"}, {"/renders", "/renders"}, {"", ""}};
    // A leading slash is added and a trailing one dropped: "renders/" is stored as "/renders". The
    // second row shows that a path already in that form is left alone, and the third, run after
    // "/renders" was stored, that an emptied field clears the setting and does not become "/".
    for (const auto &[typed, stored] : subDirs) {
        Control<QLineEdit>(dialog, "Edit_ftpSubDir")->setText(typed);
        // An empty group is not stored as empty: the setting becomes "default".
        Control<QLineEdit>(dialog, "Edit_Groups")->setText("");
        Control<QLineEdit>(dialog, "Edit_AutostartInterval")->setText("90");
        Control<QLineEdit>(dialog, "Edit_ftpCheckInterval")->setText("600");
        Control<QLineEdit>(dialog, "Edit_watchInterval")->setText("45");
        // Blanks on both sides and the slash at the end must go, leaving "ftp.example.com" for the
        // connection.
        Control<QLineEdit>(dialog, "Edit_ftpServer")->setText("  ftp.example.com/ ");
        // The box takes the folder, but the setting holds the program: lwsn.exe is added after one
        // separator, not two, though the typed folder ends with one already.
        Control<QLineEdit>(dialog, "Edit_LWScreamerFile")->setText(sep + "opt" + sep + "LW" + sep + "Programs" + sep);
        // The "." step and the separator at the end are cleaned away, so /opt/LW/./config/ is
        // stored as /opt/LW/config.
        Control<QLineEdit>(dialog, "Edit_LWConfigDir")->setText(sep + "opt" + sep + "LW" + sep + "." + sep + "config" + sep);
        // Changed() is read without accept() having run in this loop, so the rewriting of the
        // typed values cannot depend on the dialog being accepted.
        ASSERT_TRUE(node.ChangeSettings(dialog.Changed()));
        const TOru_Settings &settings = node.CurrentSettings();
        EXPECT_EQ(settings.ftpSubDirectory, stored) << typed.toStdString();
        EXPECT_EQ(settings.Groups, QStringLiteral("default"));
        EXPECT_EQ(settings.AutoStartInterval, 90);
        EXPECT_EQ(settings.ftpCheckInterval, 600);
        EXPECT_EQ(settings.WatchInterval, 45);
        EXPECT_EQ(settings.ftpServer, QStringLiteral("ftp.example.com"));
        EXPECT_EQ(settings.LWScreamerFile, sep + "opt" + sep + "LW" + sep + "Programs" + sep + "lwsn.exe");
        EXPECT_EQ(settings.LWScreamerConfigDir, sep + "opt" + sep + "LW" + sep + "config");
    }
    // The watcher's completion check and tile assembly: on by default, on the Watcher page.
    for (QCheckBox *box : {Control<QCheckBox>(dialog, "Check_WatchCompletionCheck"), Control<QCheckBox>(dialog, "Check_WatchAssembleTiles")}) {
        EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
        // indexOf() finds a page only if given the page widget itself, so the box must be a direct
        // child of its page. With four tabs the index expected is 3.
        EXPECT_EQ(tabs->indexOf(box->parentWidget()), tabs->count() - 1);
        box->setChecked(false);
    }
    ASSERT_TRUE(node.ChangeSettings(dialog.Changed()));
    EXPECT_FALSE(node.CurrentSettings().WatchCompletionCheck);
    EXPECT_FALSE(node.CurrentSettings().WatchAssembleTiles);
    TOru_SettingsForm reopened(node.CurrentSettings());
    // The reverse of storing: the separator and "lwsn.exe" make nine characters, and they are left
    // off for display. That is why "(none)", with six, was shown whole above.
    EXPECT_EQ(Control<QLineEdit>(reopened, "Edit_LWScreamerFile")->text(), sep + "opt" + sep + "LW" + sep + "Programs");
    EXPECT_FALSE(Control<QCheckBox>(reopened, "Check_WatchCompletionCheck")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(reopened, "Check_WatchAssembleTiles")->isChecked());
    // Written by the node's engine.
    ASSERT_TRUE(QFileInfo::exists(Box.File(kSettingsFileName)));
    // Loaded afresh from disk, so these checks see what was written and not what the engine holds
    // in memory.
    TOru_Settings written;
    ASSERT_TRUE(written.Load(Box.File(kSettingsFileName)));
    EXPECT_FALSE(written.WatchCompletionCheck);
    EXPECT_EQ(written.WatchInterval, 45);
    EXPECT_EQ(written.ftpServer, QStringLiteral("ftp.example.com"));
}

// The status page's port: empty is off; anything that is no port is refused, naming the
// field, and the port stays as it was; the address is stored as typed, without blanks
// around it.
TEST_F(FormTest, SettingsDialogStatusPagePortAndAddress)
{
    RenderNode node(Box.File("bin"));
    test::Inside(node).Settings.ftpPassword = "secret";
    TOru_SettingsForm dialog(node.CurrentSettings());
    auto *tabs = Control<QTabWidget>(dialog, "Tabs");
    EXPECT_EQ(Control<QLineEdit>(dialog, "Edit_WatchHttpPort")->text(), QString()) << "off by default";
    EXPECT_EQ(Control<QLineEdit>(dialog, "Edit_WatchHttpAddress")->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(tabs->indexOf(Control<QLineEdit>(dialog, "Edit_WatchHttpPort")->parentWidget()), tabs->count() - 1);
    // The rows depend on their order. The number is the port the node must hold after the row: the
    // first four are taken, and the last three are refused and must leave the 8081 of the fourth
    // in place.
    const std::pair<const char *, int> cases[] = {{"8080", 8080}, {"", 0}, {"0", 0}, {"8081", 8081}, {"70000", 8081}, {"-5", 8081}, {"80a", 8081}};
    for (const auto &[typed, port] : cases) {
        Control<QLineEdit>(dialog, "Edit_WatchHttpPort")->setText(QString::fromLatin1(typed));
        Control<QLineEdit>(dialog, "Edit_WatchHttpAddress")->setText(QStringLiteral(" 0.0.0.0 "));
        Prompts->Questions.clear();
        dialog.accept();
        const bool taken = Prompts->Questions.empty();
        // A row counts as taken if its text read as a number is the port expected. "" reads as 0
        // and matches 0; 70000 differs from 8081; "80a" is no number, reads as 0 and differs too.
        // This works because the port kept is 8081: after a row that stored 0, "80a" would look
        // like one to be taken.
        EXPECT_EQ(taken, port == QByteArray(typed).toInt()) << typed;
        if (taken) {
            ASSERT_TRUE(node.ChangeSettings(dialog.Changed()));
        } else {
            EXPECT_EQ(Prompts->Questions[0].Text, QStringLiteral("The value of \"Status Page Port (empty: off)\" must be a whole number from 0 to 65535.")) << typed;
            EXPECT_EQ(dialog.focusWidget(), Control<QLineEdit>(dialog, "Edit_WatchHttpPort"));
        }
        EXPECT_EQ(node.CurrentSettings().WatchHttpPort, port) << typed;
        // Holds for the refused rows as well, since the first row already stored the trimmed
        // address.
        EXPECT_EQ(node.CurrentSettings().WatchHttpAddress, QStringLiteral("0.0.0.0"));
    }
    TOru_SettingsForm reopened(node.CurrentSettings());
    EXPECT_EQ(Control<QLineEdit>(reopened, "Edit_WatchHttpPort")->text(), QStringLiteral("8081"));
    // The last three rows were refused, so the file must still hold the port of the fourth.
    EXPECT_TRUE(test::ReadAll(Box.File(kSettingsFileName)).contains("WatchHttpPort=8081\r\n"));
}

// TLS is off for a farm that never set it; turned on, with the fingerprint as typed (without
// blanks around it), it is stored and shown again.
TEST_F(FormTest, SettingsDialogTlsAndFingerprint)
{
    RenderNode node(Box.File("bin"));
    test::Inside(node).Settings.ftpPassword = "secret";
    TOru_SettingsForm dialog(node.CurrentSettings());
    auto *tabs = Control<QTabWidget>(dialog, "Tabs");
    EXPECT_FALSE(Control<QCheckBox>(dialog, "Check_ftpTls")->isChecked());
    EXPECT_EQ(Control<QLineEdit>(dialog, "Edit_ftpTlsFingerprint")->text(), QString());
    // The two pages are compared with each other, not with a fixed number, so moving the FTP page
    // does not break the check.
    EXPECT_EQ(tabs->indexOf(Control<QCheckBox>(dialog, "Check_ftpTls")->parentWidget()), tabs->indexOf(Control<QLineEdit>(dialog, "Edit_ftpServer")->parentWidget()))
        << "on the FTP page";
    const QString fingerprint = QStringLiteral("2D:9E:30:A1:56:C1:F5:D7:32:42:09:CB:5C:CC:4A:D3:A2:4D:E4:86:3C:67:BC:19:89:92:B8:71:6C:6C:66:63");
    Control<QCheckBox>(dialog, "Check_ftpTls")->setChecked(true);
    // Two bytes, or four hex digits, where 64 are needed: a correct beginning is not enough, and
    // accept() must refuse it.
    Control<QLineEdit>(dialog, "Edit_ftpTlsFingerprint")->setText("2D:9E");
    dialog.accept();
    ASSERT_EQ(Prompts->Questions.size(), 1u);
    EXPECT_EQ(Prompts->Questions[0].Text, QStringLiteral("The value of \"Certificate Fingerprint\" is no SHA-256 fingerprint: 64 hex digits, as openssl x509 -fingerprint -sha256 prints them."));
    Control<QLineEdit>(dialog, "Edit_ftpTlsFingerprint")->setText(u' ' + fingerprint + u' ');
    ASSERT_TRUE(node.ChangeSettings(dialog.Changed()));
    const TOru_Settings &settings = node.CurrentSettings();
    EXPECT_TRUE(settings.ftpTls);
    EXPECT_EQ(settings.ftpTlsFingerprint, fingerprint);
    // The text is kept with its colons, while Tls() gives the raw bytes: 64 hex digits, two to a
    // byte, make 32.
    EXPECT_EQ(settings.Tls().Fingerprint.size(), 32);
    TOru_SettingsForm reopened(settings);
    EXPECT_TRUE(Control<QCheckBox>(reopened, "Check_ftpTls")->isChecked());
    EXPECT_EQ(Control<QLineEdit>(reopened, "Edit_ftpTlsFingerprint")->text(), fingerprint);
    const QByteArray stored = test::ReadAll(Box.File(kSettingsFileName));
    EXPECT_TRUE(stored.contains("ftpTls=1\r\n")) << stored.toStdString();
    EXPECT_TRUE(stored.contains(("ftpTlsFingerprint=" + fingerprint + "\r\n").toLatin1())) << stored.toStdString();
}

TEST_F(FormTest, SettingsDialogEnterAndEscape)
{
    TOru_Settings settings;
    settings.ftpPassword = "secret";
    for (const auto &[key, result] : {std::pair{Qt::Key_Return, QDialog::Accepted}, std::pair{Qt::Key_Escape, QDialog::Rejected}}) {
        // A new dialog for each key, as the first key closes its own. A fresh dialog's result
        // already equals Rejected, so for Escape it is the visibility check that proves the key
        // did something.
        TOru_SettingsForm dialog(settings);
        dialog.show();
        // The key goes to a text field, not to the dialog, which shows that the field lets Enter
        // and Escape through.
        QTest::keyClick(Control<QLineEdit>(dialog, "Edit_ftpUser"), key);
        EXPECT_EQ(dialog.result(), result);
        EXPECT_FALSE(dialog.isVisible());
    }
}

// A click into a path box opens no chooser: the box takes typing and pasting; its Browse
// button opens the chooser.
TEST_F(FormTest, PathBoxesTakeTypingAndBrowseOpensTheChooser)
{
    TOru_Settings settings;
    TOru_SettingsForm dialog(settings);
    dialog.show();
    // The chooser's answer is set before the click on the box: had the click opened a chooser, the
    // text would change to this folder and the next check would fail.
    Prompts->Folder = Box.File("cache");
    const QString before = Control<QLineEdit>(dialog, "Edit_LocalCache")->text();
    QTest::mouseClick(Control<QLineEdit>(dialog, "Edit_LocalCache"), Qt::LeftButton);
    EXPECT_EQ(Control<QLineEdit>(dialog, "Edit_LocalCache")->text(), before);
    EXPECT_TRUE(Prompts->FolderTitles.isEmpty());
    EXPECT_EQ(Control<QPushButton>(dialog, "Button_LocalCache")->text(), QStringLiteral("Browse\u2026"));
    Control<QPushButton>(dialog, "Button_LocalCache")->click();
    EXPECT_EQ(Control<QLineEdit>(dialog, "Edit_LocalCache")->text(), QDir::toNativeSeparators(Box.File("cache")));
    // A different answer for the second button, so a folder left from the first cannot pass for
    // its result.
    Prompts->Folder = Box.File("watch");
    Control<QPushButton>(dialog, "Button_WatchFolder")->click();
    EXPECT_EQ(Control<QLineEdit>(dialog, "Edit_WatchFolder")->text(), QDir::toNativeSeparators(Box.File("watch")));
}

// The node's settings as a farm that can connect has them, in the file the node reads.
void WriteConnectedSettings(const test::Sandbox &box)
{
    // Call this before MakeForm(), so that the engine finds the file when it starts. The defaults
    // go in first and the three connection values after them, or the defaults would overwrite
    // these.
    TOru_Settings settings;
    settings.SetDefaults();
    settings.ftpServer = "ftp.farm.example";
    settings.ftpUser = "render";
    settings.ftpPassword = "secret";
    ASSERT_TRUE(settings.Save(box.File(kSettingsFileName)));
}

// The node's settings dialog as the window opens it: edit runs in it while it is open, and
// then it is closed (Cancel) unless edit closed it.
void EditNextSettingsDialog(const std::function<void(TOru_SettingsForm &)> &edit)
{
    // The function is copied into the lambda: this call returns at once, and a reference to its
    // argument could be dead by the time the timer fires inside the dialog's own loop.
    QTimer::singleShot(0, [edit] {
        auto *dialog = qobject_cast<TOru_SettingsForm *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        edit(*dialog);
        // If edit closed the dialog with OK it is hidden by now, and reject() would replace its
        // accepted result. If it is still open it must be closed here, or SettingsButtonClick()
        // would not return.
        if (dialog->isVisible())
            dialog->reject();
    });
}

// A value that cannot be taken is refused where it is typed: the dialog stays open, names
// the field as it shows it and gives it the focus, and nothing is written.
TEST_F(FormTest, SettingsDialogRefusesWhatCannotBeTakenAndWritesNothing)
{
    WriteConnectedSettings(Box);
    auto form = MakeForm();
    // Read after MakeForm(), so anything written at start is already in the copy and a difference
    // can only come from the dialog.
    const QByteArray before = test::ReadAll(Box.File(kSettingsFileName));
    const std::tuple<const char *, const char *, const char *> cases[] = {
        {"Edit_ftpPort", "99999", "The value of \"Port\" must be a whole number from 1 to 65535."},
        {"Edit_ftpServer", "", "The value of \"Server\" must be set."},
    };
    for (const auto &[box, typed, said] : cases) {
        Prompts->Questions.clear();
        bool stayedOpen = false;
        QWidget *focused = nullptr;
        QLineEdit *edit = nullptr;
        // box and typed are copied by name because a lambda could not capture structured bindings
        // before C++20. The other captures are references to locals, which is sound since the
        // lambda runs inside SettingsButtonClick(), before the turn ends.
        EditNextSettingsDialog([&, box = box, typed = typed](TOru_SettingsForm &dialog) {
            edit = Control<QLineEdit>(dialog, box);
            edit->setText(QString::fromLatin1(typed));
            QTest::keyClick(edit, Qt::Key_Return);
            // Visibility and focus are noted while the dialog is open; after SettingsButtonClick()
            // it is closed. The edit pointer is later compared but not followed.
            stayedOpen = dialog.isVisible();
            focused = dialog.focusWidget();
        });
        form->SettingsButtonClick();
        EXPECT_TRUE(stayedOpen) << typed;
        EXPECT_EQ(focused, edit) << typed;
        ASSERT_EQ(Prompts->Questions.size(), 1u) << typed;
        EXPECT_EQ(Prompts->Questions[0].Text, QString::fromLatin1(said));
        EXPECT_EQ(test::ReadAll(Box.File(kSettingsFileName)), before) << typed;
        EXPECT_EQ(test::Inside(*Node).Settings.ftpServer, QStringLiteral("ftp.farm.example"));
    }
}

// The dialog writes nothing itself: the node's engine writes what changed, and every other
// line of the file stays as it was.
TEST_F(FormTest, AChangeInTheSettingsDialogIsWrittenByTheNode)
{
    WriteConnectedSettings(Box);
    // Adds a section of foreign content, which the engine's write must leave untouched.
    ASSERT_TRUE(test::WriteAll(Box.File(kSettingsFileName), test::ReadAll(Box.File(kSettingsFileName)) + "\r\n[Elsewhere]\r\nkeep=Me\r\n"));
    auto form = MakeForm();
    const QByteArray before = test::ReadAll(Box.File(kSettingsFileName));
    EditNextSettingsDialog([](TOru_SettingsForm &dialog) {
        Control<QLineEdit>(dialog, "Edit_ftpServer")->setText("other.farm.example");
        Control<QPushButton>(dialog, "OkSettings")->click();
    });
    form->SettingsButtonClick();
    EXPECT_EQ(test::Inside(*Node).Settings.ftpServer, QStringLiteral("other.farm.example"));
    QByteArray expected = before;
    expected.replace("ftpServer=ftp.farm.example\r\n", "ftpServer=other.farm.example\r\n");
    // replace() does nothing if the old line is not found, and the last check would then compare
    // with an unchanged file. This makes sure the expected text really differs.
    ASSERT_NE(expected, before);
    EXPECT_EQ(test::ReadAll(Box.File(kSettingsFileName)).toStdString(), expected.toStdString());
}

// A network path is typed (no chooser opens) and kept byte for byte.
TEST_F(FormTest, ANetworkPathIsTypedIntoAPathBoxAndStoredAsTyped)
{
    WriteConnectedSettings(Box);
    auto form = MakeForm();
    const QString unc = QStringLiteral("\\\\server\\share\\lw");
    // Starts as true so that the test fails if the lambda never runs.
    bool chooserOpened = true;
    EditNextSettingsDialog([&](TOru_SettingsForm &dialog) {
        for (QLineEdit *edit : {Control<QLineEdit>(dialog, "Edit_LocalCache"), Control<QLineEdit>(dialog, "Edit_WatchFolder")}) {
            QTest::mouseClick(edit, Qt::LeftButton);
            // The old text is cleared with keys and the path typed key by key, as a user would do
            // it, so anything that reacts to typing gets its chance to alter the path.
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, unc);
        }
        // Looks both ways: for a Qt chooser made as a child of the dialog, and for one asked for
        // through the prompter.
        chooserOpened = dialog.findChild<QFileDialog *>() != nullptr || !Prompts->FolderTitles.isEmpty();
        Control<QPushButton>(dialog, "OkSettings")->click();
    });
    form->SettingsButtonClick();
    EXPECT_FALSE(chooserOpened);
    const QByteArray stored = test::ReadAll(Box.File(kSettingsFileName));
    // The line break in front ties the key to the start of a line, so a longer key that ends in
    // the same letters does not match.
    EXPECT_TRUE(stored.contains("\r\nLocalCache=\\\\server\\share\\lw\r\n")) << stored.toStdString();
    EXPECT_TRUE(stored.contains("\r\nWatchFolder=\\\\server\\share\\lw\r\n")) << stored.toStdString();
}

TEST_F(FormTest, ChangeSettingsLogsAndSetsTheTimers)
{
    WriteConnectedSettings(Box);
    auto form = MakeForm();
    // OK is pressed with nothing edited: the change is logged and the timers are set all the same.
    CloseNextDialog(true);
    form->SettingsButtonClick();
    EXPECT_TRUE(Control<QListWidget>(*form, "ListBox_Log")->item(0)->text().startsWith("Settings Changed - "));
    // The settings are in seconds and Qt's timers in milliseconds, so an interval of 600 gives
    // 600000.
    EXPECT_EQ(test::Inside(*Node).Timer_NewScene.interval(), test::Inside(*Node).Settings.ftpCheckInterval * 1000);
    EXPECT_EQ(test::Inside(*Node).IdleTimer_AutoLaunch.interval(), test::Inside(*Node).Settings.AutoStartInterval * 1000);
}

TEST_F(FormTest, ExportAndImport)
{
    auto form = MakeForm();
    test::Inside(*Node).Settings.ScreamerName = "exported";
    // A name without an ending gets ".conf"; one that has it already is left as it is, so
    // "other.conf" does not become "other.conf.conf".
    Prompts->FileToSave = Box.File("mine");
    form->SaveSettingsbuttonClick();
    EXPECT_TRUE(QFileInfo::exists(Box.File("mine.conf")));
    Prompts->FileToSave = Box.File("other.conf");
    form->SaveSettingsbuttonClick();
    EXPECT_TRUE(QFileInfo::exists(Box.File("other.conf")));
    EXPECT_FALSE(QFileInfo::exists(Box.File("other.conf.conf")));

    // Changed in between, so that finding "exported" again can only come from the import.
    test::Inside(*Node).Settings.ScreamerName = "changed";
    Prompts->FileToOpen = Box.File("mine.conf");
    form->LoadSettingsbuttonClick();
    EXPECT_EQ(test::Inside(*Node).Settings.ScreamerName, QStringLiteral("exported"));
    // A newly made settings object shows the imported name, so an import reaches beyond this
    // engine: it changes the values with which later objects start.
    TOru_Settings standard; // the imported values became the standard ones
    EXPECT_EQ(standard.ScreamerName, QStringLiteral("exported"));

    // A file that holds no settings would have reset every one: it is refused, and said so.
    ASSERT_TRUE(test::WriteAll(Box.File("notes.conf"), "[Some other program]\nScreamerName=stranger\n"));
    Prompts->FileToOpen = Box.File("notes.conf");
    form->LoadSettingsbuttonClick();
    EXPECT_EQ(test::Inside(*Node).Settings.ScreamerName, QStringLiteral("exported"));
    // Must stop the test here if nothing was asked, since back() on an empty list is undefined.
    ASSERT_FALSE(Prompts->Questions.empty());
    EXPECT_EQ(Prompts->Questions.back().Text, "Could not load the settings of " + Box.File("notes.conf"));
}

TEST_F(FormTest, AutoLaunchAndKeys)
{
    auto form = MakeForm();
    QDir(Box.Path()).mkpath("config");
    test::Inside(*Node).Settings.LWScreamerFile = QStringLiteral(STARVANE_BIN_DIR "/lwsn.exe");
    test::Inside(*Node).Settings.LWScreamerConfigDir = Box.File("config");
    // AutoLaunch() is called by hand, not by its timer, and its conditions are lifted one at a
    // time: first AutoStart is off, then it is on but the node is quitting, and with both out of
    // the way it starts the program.
    Node->AutoLaunch();
    EXPECT_FALSE(test::Inside(*Node).Screamer.IsRunning()) << "AutoStart is off";
    test::Inside(*Node).Settings.AutoStart = true;
    test::Inside(*Node).SetQuitting(true);
    Node->AutoLaunch();
    EXPECT_FALSE(test::Inside(*Node).Screamer.IsRunning()) << "not while quitting";
    test::Inside(*Node).SetQuitting(false);
    Node->AutoLaunch();
    EXPECT_TRUE(test::Inside(*Node).Screamer.IsRunning());
    form->UpdateInterface();
    EXPECT_FALSE(Control<QPushButton>(*form, "Button_LaunchLWSN")->isVisibleTo(form.get()));
    EXPECT_TRUE(Control<QPushButton>(*form, "Button_KillLWSN")->isVisibleTo(form.get()));

    // Ctrl+Q does not kill the running ScreamerNet: it marks the node as quitting and asks the
    // program to stop. It is ended by the Kill button below, after the warning is answered with
    // Yes.
    form->FormKeyDown(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(test::Inside(*Node).Quitting());
    EXPECT_TRUE(test::Inside(test::Inside(*Node).Screamer).QuitRequested) << "ScreamerNet stops after its work";
    Prompts->Answers = {Answer::Yes};
    form->Button_KillLWSNClick();
    EXPECT_FALSE(test::Inside(*Node).Screamer.IsRunning());
    EXPECT_EQ(Prompts->Questions.back().Title, QStringLiteral("Are You sure?"));
    EXPECT_EQ(Prompts->Questions.back().Text, QStringLiteral("This will terminate the screamer and the output will not be saved."));
}

TEST_F(FormTest, CtrlFChecksTheQueueAtOnce)
{
    auto form = MakeForm();
    test::Inside(*Node).Settings.ftpSubDirectory = "/repo";
    // Started first, so that finding it stopped afterwards is the work of the key.
    test::Inside(*Node).Timer_NewScene.start();
    form->FormKeyDown(Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(test::Inside(*Node).Timer_NewScene.isActive());
    EXPECT_EQ(test::Inside(*Node).Scene.State(), JobState::NoScene) << "no frames are gathered without a ready renderer";
    // The state is set from outside to pose as a ready renderer; no process is started.
    test::Inside(test::Inside(*Node).Screamer).State = ScreamerState::Idle;
    form->FormKeyDown(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(test::Inside(*Node).Scene.State(), JobState::WaitingForQueue) << "waiting for the queue files";
    // Nothing ticks the queue, so the commands are still there to be read. The three are the total
    // after both presses: the first one, with no ready renderer, left none.
    const QList<TransferCommand> queued = test::Inside(*Node).Fm.Queued();
    // Without a scene, the node first looks what to fetch: without the lock, after the
    // managing watcher's beacon (whether it answers claims).
    ASSERT_EQ(queued.size(), 3);
    EXPECT_EQ(queued[0].Remote, "/repo/oru_claims/answering.txt");
    EXPECT_EQ(queued[1].Remote, "/repo/0_oru_scenes_onsite.ini");
    EXPECT_EQ(queued[2].Remote, "/repo/0_oru_scenes_offsite.ini");
}

TEST_F(FormTest, UnexpectedErrorInAHandlerIsReportedAndTheProgramGoesOn)
{
    bool later = false;
    // Thrown from a timer, so it passes through Qt's event loop and not through the test's own
    // code. Its text must come out as the message, word for word.
    QTimer::singleShot(0, [] { throw std::runtime_error("Could not write the ScreamerNet job file"); });
    // Due after the throwing timer; that it still fires shows the loop survived.
    QTimer::singleShot(5, [&] { later = true; });
    ASSERT_TRUE(test::WaitFor([&] { return later; }, 5000));
    ASSERT_EQ(Prompts->Questions.size(), 1u);
    EXPECT_EQ(Prompts->Questions[0].Kind, MessageKind::Error);
    EXPECT_EQ(Prompts->Questions[0].Text, QStringLiteral("Could not write the ScreamerNet job file"));
}

TEST(BatchSizing, NextBatchCountTable)
{
    const std::vector<std::tuple<int, int, int, int>> cases = {
        // check interval, batch seconds, frames in batch, next count
        {300, 60, 1, 5}, {300, 120, 4, 10}, {300, 3, 5, 300}, {300, 0, 1, 300}, {20, 6, 1, 3}};
    // The count is the number of frames that fit in one check interval at the pace of the last
    // batch, rounded down: 300 s at 4 frames in 120 s gives 10, and 20 s at 6 s a frame gives 3.
    // Five frames in 3 s would give 500, but 300 is expected, so there is a cap; zero seconds
    // gives 300 too instead of a division by zero.
    for (const auto &[interval, seconds, frames, expected] : cases)
        EXPECT_EQ(NextBatchCount(interval, seconds, frames), expected) << seconds << "s for " << frames;
}

// Fixture for the diagnostics dialog against a running FTP test server. Settings describes a setup
// in which all is well but for the watch folder, and a test spoils one part before making its
// dialog. The FTP check goes through a transfer queue that moves only when Follow() ticks it, so a
// test can look at the dialog before, during and after the round trip.
class DiagnosticsTest : public test::ServerTest {
protected:
    void SetUp() override
    {
        // The base comes first: the server's port is read on the next line.
        test::ServerTest::SetUp();
        test::UseServer(Settings, Server.PortText());
        Settings.LocalWorkingDir = Box.File("work");
        // Named but never created, so the dialog has a missing folder to report.
        Settings.WatchFolder = Box.File("watch");
        Settings.LWScreamerFile = Box.File("lw/lwsn.exe");
        Settings.LWScreamerConfigDir = Box.File("lw");
        Settings.LWScreamerConfigSuffix = "";
        QDir(Box.Path()).mkpath("work");
        QDir(Box.Path()).mkpath("lw");
        test::WriteAll(Box.File("lw/lwsn.exe"), "x");
        test::WriteAll(Box.File("lw/LW.CFG"), "x");
        test::WriteAll(Box.File("lw/LWEXT.CFG"), "x");
    }
    // The node's check, over a transfer queue of the test's own.
    FtpChecker CheckOver(TOru_FM &fm)
    {
        // The lambda keeps a reference to the queue and reads Settings when the check runs, not
        // when it is made. The queue must therefore outlive the dialog that holds the checker.
        return [this, &fm](QObject *context, std::function<void(FtpCheck)> done) {
            CheckFtp(fm, Settings.LocalWorkingDir, Settings.ftpSubDirectory, context, std::move(done));
        };
    }
    // Ticks the transfer queue (the main window does so while the dialog is open) and the
    // dialog's own timer until the verdict settles.
    void Follow(TOru_Diagnostics &dialog, TOru_FM &fm)
    {
        // Waits until the queue is empty or has an error. Without the second condition, a refused
        // login that leaves commands queued would keep this waiting until the deadline.
        test::WaitFor([&] { return !fm.HasQueued() || fm.HasError(); }, test::kDefaultDeadlineMs, [&] {
            // Set on each turn before Tick(), so the connection that Tick() opens already follows
            // the TLS settings of the test.
            fm.SetTls(Settings.Tls());
            fm.Tick(Settings.ftpServer, Settings.ftpPort, Settings.ftpUser, Settings.ftpPassword);
            dialog.Timer1Timer();
        });
        // Once more after the wait: if the queue was already settled at the first look, the step
        // above never ran and the dialog has not yet seen the outcome.
        dialog.Timer1Timer();
    }

    TOru_Settings Settings;
    TOru_FM Fm;
};

TEST_F(DiagnosticsTest, RightPasswordPassesTheRoundTrip)
{
    TOru_Diagnostics dialog(Settings, CheckOver(Fm));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Diagnostics"));
    EXPECT_EQ(Control<QLabel>(dialog, "Label_lwdExists")->text(), QStringLiteral("EXISTS"));
    EXPECT_EQ(Control<QLabel>(dialog, "Label_lwdReadWrite")->text(), QStringLiteral("Read/Write... OK"));
    EXPECT_EQ(Control<QLabel>(dialog, "Label_lwExe")->text(), QStringLiteral("ScreamerNet... OK"));
    EXPECT_EQ(Control<QLabel>(dialog, "Label_lwConfigs")->text(), QStringLiteral("Config Files... OK")) << "empty suffix: LW.CFG, LWEXT.CFG";
    EXPECT_EQ(Control<QLabel>(dialog, "Label_wfExists")->text(), QStringLiteral("NOT FOUND"));
    EXPECT_TRUE(Control<QLabel>(dialog, "Label_wfExists")->styleSheet().contains("red"));
    EXPECT_FALSE(Control<QLabel>(dialog, "Label_ftpString")->text().contains(test::FtpServer::kPassword));
    // Nothing has been transferred yet, so a tick of the dialog's timer must show the check as
    // pending, neither passed nor failed.
    dialog.Timer1Timer();
    EXPECT_EQ(Control<QLabel>(dialog, "Label_ftpLogin")->text(), QStringLiteral("Checking...."));
    EXPECT_EQ(Control<QLabel>(dialog, "Label_ftpReadWrite")->text(), QStringLiteral("Checking..."));
    Follow(dialog, Fm);
    EXPECT_EQ(Control<QLabel>(dialog, "Label_ftpLogin")->text(), QStringLiteral("Login... OK"));
    EXPECT_EQ(Control<QLabel>(dialog, "Label_ftpReadWrite")->text(), QStringLiteral("Read/Write... OK"));
    EXPECT_TRUE(Control<QLabel>(dialog, "Label_ftpReadWrite")->styleSheet().contains("green"));
    // The proof from the server's side: the file that the check sent is really in the folder, with
    // its line ending intact.
    EXPECT_EQ(test::ReadAll(Server.LocalPath("/repo/oru_test.txt")), QByteArray("test\r\n"));
    EXPECT_TRUE(Control<QLabel>(dialog, "Label_ftpTls")->text().isEmpty()) << "TLS is off";
}

// With TLS required, the FTP check shows the server's fingerprint to copy into the setting,
// or what refused the session.
TEST_F(DiagnosticsTest, TheTlsCheckShowsTheFingerprintOrWhyTheSessionWasRefused)
{
    enum class Pin { Own, Other };
    struct Case {
        const char *What;
        bool ServeTls;
        test::CertificateDates Dates;
        Pin Pinned;
        // Compared with the beginning of the label only, as the row for a server without TLS ends
        // where the server's own reply follows.
        QString Shows; // after the fingerprint is put in for "%1"
        bool Passes;
    };
    const QList<Case> cases = {
        {"pinned", true, test::CertificateDates::Current, Pin::Own, "TLS... OK, certificate SHA-256 %1", true},
        {"another certificate pinned", true, test::CertificateDates::Current, Pin::Other,
         "TLS... FAIL: the server's certificate does not match ftpTlsFingerprint; the server shows %1", false},
        {"expired", true, test::CertificateDates::Expired, Pin::Own,
         "TLS... FAIL: the server's certificate is refused: The certificate has expired (its SHA-256 fingerprint: %1)", false},
        {"a server without TLS", false, test::CertificateDates::Current, Pin::Own, "TLS... FAIL: the server offers no TLS (AUTH TLS: ",
         false},
    };
    for (const Case &c : cases) {
        test::Sandbox certificates;
        test::TestCertificate made;
        QString error;
        // Made even for the server without TLS, because the pin in that row needs a fingerprint as
        // well.
        ASSERT_TRUE(test::MakeCertificate(certificates.Path(), c.Dates, made, error)) << error.toStdString();
        // The server is stopped before its TLS setup is changed and then started again. The folder
        // and the connection settings are set up again after each start.
        Server.Stop();
        Server.ServeTls(c.ServeTls ? made.CertificateFile : QString(), made.KeyFile);
        ASSERT_TRUE(Server.Start(error)) << error.toStdString();
        ASSERT_TRUE(Server.MakeFolder("/repo"));
        test::UseServer(Settings, Server.PortText());
        Settings.ftpTls = true;
        // The other pin has the right length of 64 digits, so the refusal comes from the
        // comparison with the certificate and not from the form of the text.
        Settings.ftpTlsFingerprint = c.Pinned == Pin::Own ? made.Fingerprint : QString(64, u'0');
        // A new queue for each case, so the error that halted one is not carried into the next. It
        // is declared before the dialog and so destroyed after it.
        TOru_FM fm;
        TOru_Diagnostics dialog(Settings, CheckOver(fm));
        Follow(dialog, fm);
        // arg() on a text without a "%1" leaves it as it is but makes Qt print a warning, so that
        // row skips it.
        const QString shows = c.Shows.contains("%1") ? c.Shows.arg(made.Fingerprint) : c.Shows;
        EXPECT_TRUE(Control<QLabel>(dialog, "Label_ftpTls")->text().startsWith(shows)) << c.What << ": " << Control<QLabel>(dialog, "Label_ftpTls")->text().toStdString();
        EXPECT_TRUE(Control<QLabel>(dialog, "Label_ftpTls")->styleSheet().contains(c.Passes ? "green" : "red")) << c.What;
        EXPECT_EQ(Control<QLabel>(dialog, "Label_ftpReadWrite")->text(), c.Passes ? QStringLiteral("Read/Write... OK") : QStringLiteral("Read/Write... FAIL"))
            << c.What;
    }
}

TEST_F(DiagnosticsTest, AQueueEmptiedByOthersIsNoPass)
{
    TOru_Diagnostics dialog(Settings, CheckOver(Fm));
    // The assertion also shows that making the dialog had queued something. With the queue empty
    // and no error, the dialog must still not take this for success: it needs the result of the
    // round trip.
    ASSERT_TRUE(test::DropQueued(Fm)); // the queue halted and was cleared before the round trip ran
    dialog.Timer1Timer();
    EXPECT_EQ(Control<QLabel>(dialog, "Label_ftpReadWrite")->text(), QStringLiteral("Read/Write... FAIL"));
    EXPECT_TRUE(Control<QLabel>(dialog, "Label_ftpReadWrite")->styleSheet().contains("red"));
}

TEST_F(DiagnosticsTest, WrongPasswordFailsTheLogin)
{
    // Set before the dialog is made and used by Follow() for the login. Without a login nothing
    // can be read or written, so both labels must report failure.
    Settings.ftpPassword = "wrong";
    TOru_Diagnostics dialog(Settings, CheckOver(Fm));
    Follow(dialog, Fm);
    EXPECT_EQ(Control<QLabel>(dialog, "Label_ftpLogin")->text(), QStringLiteral("Login... FAIL"));
    EXPECT_EQ(Control<QLabel>(dialog, "Label_ftpReadWrite")->text(), QStringLiteral("Read/Write... FAIL"));
    EXPECT_TRUE(Control<QLabel>(dialog, "Label_ftpLogin")->styleSheet().contains("red"));
}

TEST_F(DiagnosticsTest, UnwritableWorkingFolderSkipsTheFtpTest)
{
    test::WriteAll(Box.File("afile"), "x");
    Settings.LocalWorkingDir = Box.File("afile"); // a file, not a folder: nothing can be written in it
    TOru_Diagnostics dialog(Settings, CheckOver(Fm));
    EXPECT_EQ(Control<QLabel>(dialog, "Label_lwdReadWrite")->text(), QStringLiteral("Read/Write... FAIL"));
    EXPECT_EQ(Control<QLabel>(dialog, "Label_ftpLogin")->text(), QStringLiteral("Can not test without Local Working Directory"));
    EXPECT_TRUE(Control<QLabel>(dialog, "Label_ftpReadWrite")->text().isEmpty());
    // The check was not even queued: it needs a local file to send, and the working folder cannot
    // hold one.
    EXPECT_FALSE(Fm.HasQueued());
    // A later timer tick must leave the explanation standing and not replace it with
    // "Checking...." or a verdict.
    dialog.Timer1Timer();
    EXPECT_EQ(Control<QLabel>(dialog, "Label_ftpLogin")->text(), QStringLiteral("Can not test without Local Working Directory"));
}

} // namespace
} // namespace starvane

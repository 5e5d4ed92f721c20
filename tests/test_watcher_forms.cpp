// The watcher's window under Qt's offscreen platform: controls found by name, handlers
// driven directly, message boxes answered through the seam.
#include "core/text.h"
#include "core/ui/message_seam.h"
#include "tests/support/queue_watcher_access.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_support.h"

#include <QShortcut>
#include "watcher/forms/oruwatcher_form.h"
#include "watcher/forms/watcher_settings_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTableWidget>

namespace starvane {
namespace {

using test::Asked;
using test::ScriptedPrompter;

class WatcherFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Session.emplace(Box.Path());
        Prompts = Session->Prompts;
        QDir(Box.Path()).mkpath("watch");
        QDir(Box.Path()).mkpath("bin");
        // The settings file in the current folder, as the node's settings dialog writes it;
        // nothing listens on port 1, so no transfer ever succeeds.
        TOru_Settings settings;
        settings.SetDefaults();
        settings.WatchFolder = Box.File("watch");
        settings.ftpServer = "127.0.0.1";
        settings.ftpPort = "1";
        settings.ftpSubDirectory = "/repo";
        ASSERT_TRUE(settings.Save(Box.File(kSettingsFileName)));
    }
    std::unique_ptr<TOruWatch> MakeForm()
    {
        auto form = std::make_unique<TOruWatch>(Box.File("bin"));
        QObject::connect(form.get(), &TOruWatch::Closed, [this] { Closed = true; });
        return form;
    }

    test::Sandbox Box;
    std::optional<test::ScriptedSession> Session;
    ScriptedPrompter *Prompts = nullptr;
    bool Closed = false;
};

TEST_F(WatcherFormTest, StartPollsAtOnce)
{
    auto form = MakeForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Starvane: Watcher"));
    EXPECT_EQ(form->size(), QSize(750, 675));
    EXPECT_EQ(form->Label_LastCheck->text(), QStringLiteral("Ready"));
    EXPECT_EQ(form->Grid_Scene->columnCount(), 5);
    EXPECT_EQ(form->Grid_Scene->horizontalHeaderItem(3)->text(), QStringLiteral("Render Time Remaining"));
    for (const char *name : {"INI_Timer", "FTP_Timer", "ETA_Timer"})
        EXPECT_TRUE(form->findChild<QTimer *>(name)->isActive()) << name;
    for (const char *name : {"SceneTop", "SceneAdd", "SceneRemove", "SceneHold", "SceneRelease", "ScenePurge", "OutputDownload", "SceneGapCheck",
                             "ForceCheck", "InitializeServer", "ManageServer", "Action_Settings"})
        EXPECT_NE(form->findChild<QAction *>(name), nullptr) << name;
    // The files of held scenes, then the queue files.
    EXPECT_EQ(test::Inside(*form->Watcher).Fm.Queued().size(), 4) << "the first poll ran before any timer period";
    EXPECT_EQ(test::Inside(*form->Watcher).Fm.Queued().value(0).Remote, "/repo/0_oru_held_onsite.ini");
    EXPECT_EQ(test::Inside(*form->Watcher).Fm.Queued().value(2).Remote, "/repo/0_oru_scenes_onsite.ini");
    form->FormKeyDown(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(test::Inside(*form->Watcher).Fm.Queued().size(), 4) << "a second poll queues no duplicate";
}

// Only Ctrl is asked for: with Shift or Alt held as well, the keys act the same.
TEST_F(WatcherFormTest, CtrlKeysWorkWithShiftOrAltHeld)
{
    auto form = MakeForm();
    const auto shortcut = [&](const char *keys) -> QShortcut * {
        for (QShortcut *candidate : form->findChildren<QShortcut *>()) {
            if (candidate->key() == QKeySequence(QString::fromLatin1(keys)))
                return candidate;
        }
        return nullptr;
    };
    for (const char *keys : {"Ctrl+F", "Ctrl+Shift+F", "Ctrl+Alt+F", "Ctrl+Q", "Ctrl+Shift+Q", "Ctrl+Alt+Q"})
        ASSERT_NE(shortcut(keys), nullptr) << keys;
    ASSERT_TRUE(test::DropQueued(test::Inside(*form->Watcher).Fm));
    emit shortcut("Ctrl+Alt+F")->activated();
    EXPECT_EQ(test::Inside(*form->Watcher).Fm.Queued().size(), 4) << "polled";
    EXPECT_FALSE(test::Inside(*form->Watcher).QuitWhenIdle);
    emit shortcut("Ctrl+Alt+Q")->activated();
    EXPECT_TRUE(test::Inside(*form->Watcher).QuitWhenIdle);
}

TEST_F(WatcherFormTest, MissingWatchFolderShowsTheErrorAndCloses)
{
    QDir(Box.File("watch")).removeRecursively();
    auto form = MakeForm();
    EXPECT_FALSE(test::Inside(*form->Watcher).INI_Timer.isActive());
    EXPECT_FALSE(test::Inside(*form->Watcher).FTP_Timer.isActive());
    EXPECT_TRUE(test::Inside(*form->Watcher).ETA_Timer.isActive());
    EXPECT_FALSE(test::Inside(*form->Watcher).Fm.HasQueued()) << "no network traffic";
    form->show();
    ASSERT_TRUE(test::WaitFor([&] { return Closed; }, 5000));
    ASSERT_EQ(Prompts->Questions.size(), 1u);
    EXPECT_EQ(Prompts->Questions[0].Kind, MessageKind::Error);
    EXPECT_EQ(Prompts->Questions[0].Title, QStringLiteral("We have a problem."));
    EXPECT_EQ(Prompts->Questions[0].Text, QStringLiteral("Watch Folder not found. Please check the setting in Starvane: Cloud"));
}

TEST_F(WatcherFormTest, BusyGuard)
{
    auto form = MakeForm();
    ASSERT_TRUE(test::Inside(*form->Watcher).Fm.HasQueued());
    const std::vector<void (TOruWatch::*)()> guarded = {&TOruWatch::SceneAddClick, &TOruWatch::SceneTopClick,
                                                        &TOruWatch::SceneRemoveClick, &TOruWatch::SceneHoldClick,
                                                        &TOruWatch::SceneReleaseClick, &TOruWatch::SceneGapCheckClick,
                                                        &TOruWatch::ScenePurgeClick, &TOruWatch::OutputDownloadClick};
    for (auto handler : guarded)
        (form.get()->*handler)();
    ASSERT_EQ(Prompts->Questions.size(), guarded.size());
    for (const Asked &asked : Prompts->Questions) {
        EXPECT_EQ(asked.Title, QStringLiteral("Please wait..."));
        EXPECT_EQ(asked.Text, QStringLiteral("Starvane: Watcher is currently working. Please try again in a moment."));
    }
    EXPECT_FALSE(QFileInfo::exists(Box.File("watch/_on_site.txt")));
    EXPECT_FALSE(QFileInfo::exists(Box.File("watch/_off_site.txt")));
}

TEST_F(WatcherFormTest, CloseQuestionAndCtrlQ)
{
    auto form = MakeForm();
    form->show();
    Prompts->Answers = {Answer::Cancel};
    form->close();
    EXPECT_FALSE(Closed);
    ASSERT_EQ(Prompts->Questions.size(), 1u);
    EXPECT_EQ(Prompts->Questions[0].Title, QStringLiteral("Are you sure?"));
    EXPECT_TRUE(Prompts->Questions[0].Text.startsWith(
        "Starvane: Watcher is still working. Do you want to wait for it to finish?\r\n\r\nClick Yes"));
    Prompts->Answers = {Answer::Yes};
    form->close();
    EXPECT_FALSE(Closed);
    EXPECT_TRUE(test::Inside(*form->Watcher).QuitWhenIdle);
    form->Watcher->TransferTick();
    EXPECT_FALSE(Closed) << "transfers still queued";
    ASSERT_TRUE(test::DropQueued(test::Inside(*form->Watcher).Fm));
    form->Watcher->TransferTick();
    EXPECT_TRUE(Closed) << "closes without asking again once the queue is empty";
    EXPECT_EQ(Prompts->Questions.size(), 2u);
}

TEST_F(WatcherFormTest, CtrlQWithNothingQueuedClosesWithoutAQuestion)
{
    auto form = MakeForm();
    form->show();
    ASSERT_TRUE(test::DropQueued(test::Inside(*form->Watcher).Fm));
    form->FormKeyDown(Qt::Key_Q, Qt::ControlModifier);
    form->Watcher->TransferTick();
    EXPECT_TRUE(Closed);
    EXPECT_TRUE(Prompts->Questions.empty());
}

TEST_F(WatcherFormTest, InitializeServerAsksAndRefusesWhenNotManaging)
{
    auto form = MakeForm();
    ASSERT_TRUE(test::DropQueued(test::Inside(*form->Watcher).Fm));
    form->ManageServer->setChecked(false);
    form->ManageServerClick();
    form->InitializeServerClick();
    ASSERT_EQ(Prompts->Questions.size(), 1u);
    EXPECT_EQ(Prompts->Questions[0].Text, QStringLiteral("This Watcher is not set to manage the server."));
    EXPECT_FALSE(test::Inside(*form->Watcher).Fm.HasQueued());

    form->ManageServer->setChecked(true);
    form->ManageServerClick();
    EXPECT_TRUE(form->Watcher->Managing());
    Prompts->Answers = {Answer::No};
    form->InitializeServerClick();
    EXPECT_EQ(Prompts->Questions.back().Title, QStringLiteral("Initialize Server"));
    EXPECT_FALSE(test::Inside(*form->Watcher).Fm.HasQueued()) << "No changes nothing";
    Prompts->Answers = {Answer::Yes};
    form->InitializeServerClick();
    const QList<TransferCommand> queued = test::Inside(*form->Watcher).Fm.Queued();
    ASSERT_EQ(queued.size(), 12) << "under the lock: both queue files up beside and renamed over, and their copies; "
                                    "then the lock released and the local copies deleted (the stamp follows once they are up)";
    EXPECT_EQ(queued[0].Verb, TransferVerb::Lock);
    EXPECT_EQ(queued[3], TransferCommand::Rename("/repo/0_oru_scenes_onsite.ini.new", "/repo/0_oru_scenes_onsite.ini").Routinely().UnderQueueLock());
    EXPECT_TRUE(queued[6].UnderLock);
    EXPECT_EQ(queued[7].Verb, TransferVerb::Unlock);
    EXPECT_TRUE(std::none_of(queued.begin(), queued.end(), [](const TransferCommand &c) { return c.Remote == "/repo/lastupdate.txt"; }));
}

TEST_F(WatcherFormTest, GridShowsAPass)
{
    auto form = MakeForm();
    QueueView view{"Last Checked: 12-16-2026 10:00:00",
                   {{"Onsite:", {}, {}, {}, {}}, {"shot.lws", "shot.zip", "100 of 351", "02:05 / 30 second per frame", "default"}},
                   std::nullopt};
    emit form->Watcher->Updated(view);
    EXPECT_EQ(form->Label_LastCheck->text(), view.LastChecked);
    ASSERT_EQ(form->Grid_Scene->rowCount(), 2);
    EXPECT_EQ(form->Grid_Scene->item(1, 3)->text(), QStringLiteral("02:05 / 30 second per frame"));
    emit form->Watcher->Event(FarmEvent::Error("something"));
    EXPECT_TRUE(form->Memo_FTPmsg->toPlainText().contains("ERROR: something"));
}

// The watcher's settings dialog as its menu item opens it: edit runs in it while it is open,
// and then it is closed (Cancel) unless edit closed it.
void EditNextWatcherSettings(const std::function<void(TWatchSettings &)> &edit)
{
    QTimer::singleShot(0, [edit] {
        auto *dialog = qobject_cast<TWatchSettings *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        edit(*dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
}

// The settings file as a farm holds it: the node's keys, one spelt otherwise than the
// programs spell it, and a key no program knows, in the middle; another program's section.
QByteArray FarmSettingsFile(const QString &watchFolder)
{
    TOru_Settings settings;
    settings.SetDefaults();
    settings.WatchFolder = watchFolder;
    settings.ftpServer = "127.0.0.1";
    settings.ftpPort = "1";
    settings.ftpUser = "render";
    settings.ftpPassword = "secret";
    settings.ftpSubDirectory = "/repo";
    settings.ScreamerName = "node7";
    test::Sandbox scratch;
    EXPECT_TRUE(settings.Save(scratch.File("settings.conf")));
    QByteArray bytes = test::ReadAll(scratch.File("settings.conf"));
    bytes.replace("ftpCheckInterval=", "FTPcheckinterval=");
    bytes.replace("AutoStart=0\r\n", "AutoStart=0\r\nFutureKey= kept  as it is \r\n");
    return bytes + "\r\n[Another Program]\r\nkeep=Me\r\n";
}

TEST_F(WatcherFormTest, TheSettingsDialogChangesTheWatchersKeysAloneAndTheEngineWritesThem)
{
    ASSERT_TRUE(test::WriteAll(Box.File(kSettingsFileName), FarmSettingsFile(Box.File("watch"))));
    const QByteArray before = test::ReadAll(Box.File(kSettingsFileName));
    ASSERT_TRUE(before.contains("\r\nWatchInterval=300\r\n"));
    auto form = MakeForm();
    EXPECT_EQ(form->Action_Settings->text(), QStringLiteral("&Settings\u2026"));
    ASSERT_TRUE(form->menuBar()->findChild<QMenu *>("Server")->actions().contains(form->Action_Settings));

    // A value that cannot be read is refused, naming the field; nothing is written.
    QString refusedFocus;
    bool stayedOpen = false;
    EditNextWatcherSettings([&](TWatchSettings &dialog) {
        EXPECT_EQ(dialog.Edit_watchInterval->text(), QStringLiteral("300"));
        EXPECT_TRUE(dialog.Check_WatchCompletionCheck->isChecked());
        dialog.Edit_watchInterval->setText("0");
        dialog.OK->click();
        stayedOpen = dialog.isVisible();
        refusedFocus = dialog.focusWidget() != nullptr ? dialog.focusWidget()->objectName() : QString();
    });
    form->Action_Settings->trigger();
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(refusedFocus, QStringLiteral("Edit_watchInterval"));
    ASSERT_FALSE(Prompts->Questions.empty());
    EXPECT_EQ(Prompts->Questions.back().Text, QStringLiteral("The value of \"Check Interval (seconds)\" must be a whole number from 1 to 86400."));
    EXPECT_EQ(test::ReadAll(Box.File(kSettingsFileName)), before);

    // A change of the interval: that line alone changes, and the engine polls at the new one.
    bool chooserOpened = true;
    EditNextWatcherSettings([&](TWatchSettings &dialog) {
        QTest::mouseClick(dialog.Edit_WatchFolder, Qt::LeftButton);
        chooserOpened = dialog.findChild<QFileDialog *>() != nullptr || !Prompts->FolderTitles.isEmpty();
        dialog.Edit_watchInterval->setText("60");
        dialog.OK->click();
    });
    form->Action_Settings->trigger();
    EXPECT_FALSE(chooserOpened) << "a path box takes typing";
    QByteArray expected = before;
    expected.replace("\r\nWatchInterval=300\r\n", "\r\nWatchInterval=60\r\n");
    EXPECT_EQ(test::ReadAll(Box.File(kSettingsFileName)).toStdString(), expected.toStdString());
    EXPECT_EQ(test::Inside(*form->Watcher).INI_Timer.interval(), 60 * 1000);
    EXPECT_TRUE(test::Inside(*form->Watcher).INI_Timer.isActive());
    EXPECT_EQ(form->Watcher->CurrentSettings().WatchInterval, 60);

    // Managing, turned on in the dialog, is the engine's at once and shown in the menu.
    EditNextWatcherSettings([](TWatchSettings &dialog) {
        dialog.Check_WatchManageServer->setChecked(true);
        dialog.OK->click();
    });
    form->Action_Settings->trigger();
    EXPECT_TRUE(form->Watcher->Managing());
    EXPECT_TRUE(form->ManageServer->isChecked());
    expected.replace("\r\nWatchManageServer=0\r\n", "\r\nWatchManageServer=1\r\n");
    EXPECT_EQ(test::ReadAll(Box.File(kSettingsFileName)).toStdString(), expected.toStdString());
}

} // namespace
} // namespace starvane

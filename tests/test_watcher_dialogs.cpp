// The watcher's queue dialogs under the offscreen platform against vsftpd: the modal wait
// windows run on the engine's own transfer tick, boxes are answered through the seam.
#include "core/ini_file.h"
#include "core/text.h"
#include "tests/support/controls.h"
#include "tests/support/queue_watcher_access.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_support.h"
#include "watcher/forms/oruwatcher_form.h"
#include "watcher/forms/watcher_add_form.h"
#include "watcher/forms/wait_windows.h"
#include "watcher/forms/watcher_gapcheck_form.h"
#include "watcher/forms/watcher_scenepurge_form.h"
#include "watcher/forms/watcher_remove_form.h"
#include "watcher/forms/watcher_top_form.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QTableView>
#include <QTreeWidget>
#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QRadioButton>

namespace starvane {
namespace {

using test::Asked;
using test::Control;
using test::ReadAll;
using test::ScriptedPrompter;

using test::kEmptyQueue;

// The dialogs work against a real server and a real engine, with a scripted prompter in place of
// the message boxes and folder pickers. It records the questions and gives the prepared answers,
// so a test can check both without anyone at the screen.
class WatcherDialogTest : public test::ServerTest {
protected:
    void SetUp() override
    {
        // The base class comes first: the lines below already need its sandbox and the port of its
        // server.
        test::ServerTest::SetUp();
        Session.emplace(Box.Path());
        // This pointer borrows from the session and is good for as long as the session lives.
        Prompts = Session->Prompts;
        QDir(Box.Path()).mkpath("watch");
        QDir(Box.Path()).mkpath("bin");
        TOru_Settings settings;
        settings.SetDefaults();
        settings.ScreamerName = "manager";
        settings.WatchFolder = Box.File("watch");
        settings.WatchInterval = 300;
        test::UseServer(settings, Server.PortText());
        // The tests hand the engine no settings, just a folder, so they have to be in the file
        // before a test makes its watcher. The same goes for the two queue files on the server,
        // which give each test empty queues to start from.
        ASSERT_TRUE(settings.Save(Box.File(kSettingsFileName)));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", kEmptyQueue));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", kEmptyQueue));
    }
    void AddScenes()
    {
        // The two scenes cover both kinds of content: an archive, which belongs to the offsite
        // queue, and a path, which belongs to the onsite one. The group is written "Hero" so that
        // a test can see it come back in small letters.
        ASSERT_TRUE(Server.WriteFile("/repo/shot.lws", "LWSC\r\n3\r\nFirstFrame 1\r\nLastFrame 40\r\noru_content shot.zip\r\noru_groups Hero\r\n"));
        ASSERT_TRUE(Server.WriteFile("/repo/onsite.lws", "LWSC\r\n3\r\noru_content /share/onsite\r\n"));
    }
    // The engine with its timers running, once its first poll has drained.
    std::unique_ptr<QueueWatcher> StartedWatcher()
    {
        auto watcher = std::make_unique<QueueWatcher>(Box.File("bin"));
        watcher->Start();
        // The dialogs put their own transfers into the engine's queue, so a test starts from an
        // empty one. An ASSERT cannot be used in a function that returns a value; after a timeout
        // the watcher is still handed out.
        EXPECT_TRUE(test::WaitFor([&] { return !test::Inside(*watcher).Fm.HasQueued(); }));
        return watcher;
    }

    std::optional<test::ScriptedSession> Session;
    ScriptedPrompter *Prompts = nullptr;
};

TEST_F(WatcherDialogTest, AddListsTheScenesAndGetInfoFillsTheFields)
{
    AddScenes();
    auto watcher = StartedWatcher();
    TWatchAdd add(*watcher);
    EXPECT_EQ(add.windowTitle(), QStringLiteral("Add Scene to Queue"));
    auto *scenes = Control<QComboBox>(add, "ComboBox_Scene");
    ASSERT_EQ(scenes->count(), 2);
    EXPECT_TRUE(Control<QPushButton>(add, "GetInfo")->isEnabled());
    scenes->setCurrentIndex(scenes->findText("shot.lws"));
    // The click returns once the scene has been fetched and read, because the wait window runs its
    // own event loop until then. The fields can therefore be checked on the next line.
    add.GetInfoClick();
    EXPECT_EQ(Control<QLineEdit>(add, "ContentDir")->text(), QStringLiteral("shot.zip"));
    EXPECT_EQ(Control<QLineEdit>(add, "FirstFrame")->text(), QStringLiteral("1"));
    EXPECT_EQ(Control<QLineEdit>(add, "LastFrame")->text(), QStringLiteral("40"));
    EXPECT_EQ(Control<QLineEdit>(add, "Groups")->text(), QStringLiteral("hero"));
    EXPECT_TRUE(Control<QRadioButton>(add, "RadioOffsite")->isChecked());
    EXPECT_FALSE(QFileInfo::exists(Box.File("bin/shot.lws"))) << "the local copy is gone";
    // The blanks around the number have to be gone in the record. The other values stay as
    // fetched, which shows that the record takes what the fields hold at OK and not what the scene
    // file said.
    Control<QLineEdit>(add, "FirstFrame")->setText(" 3 ");
    add.OKClick();
    EXPECT_EQ(add.result(), QDialog::Accepted);
    EXPECT_EQ(add.Record(), QList<EditRecord>{EditRecord::Add("shot.lws", "shot.zip", "3", "40", "hero")});
}

TEST_F(WatcherDialogTest, AddRefusesFramesThatAreNoNumbersOrTooLarge)
{
    AddScenes();
    auto watcher = StartedWatcher();
    TWatchAdd add(*watcher);
    // The signal is needed to see whether the dialog closed: a QDialog that has not finished
    // already reports a result of 0, which is the same as Rejected.
    bool finished = false;
    QObject::connect(&add, &QDialog::finished, [&] { finished = true; });
    Control<QLineEdit>(add, "FirstFrame")->setText("one");
    Control<QLineEdit>(add, "LastFrame")->setText("ten");
    // One click reports both fields, so the first bad value does not hide the second.
    add.OKClick();
    ASSERT_EQ(Prompts->Questions.size(), 2u);
    EXPECT_EQ(Prompts->Questions[0].Title, QStringLiteral("Error"));
    EXPECT_EQ(Prompts->Questions[0].Text, QStringLiteral("First Frame has to be a number."));
    EXPECT_EQ(Prompts->Questions[1].Text, QStringLiteral("Last Frame has to be a number."));
    EXPECT_FALSE(finished) << "the dialog stays open";
    // The value consists of digits alone but is beyond 2147483647, the largest 32-bit integer. It
    // gets a message of its own instead of being called no number.
    Control<QLineEdit>(add, "FirstFrame")->setText("9999999999");
    Control<QLineEdit>(add, "LastFrame")->setText("10");
    add.OKClick();
    ASSERT_EQ(Prompts->Questions.size(), 3u);
    EXPECT_EQ(Prompts->Questions[2].Text, QStringLiteral("First Frame is too large."));
    EXPECT_FALSE(finished);
    Control<QLineEdit>(add, "FirstFrame")->setText("100");
    Control<QLineEdit>(add, "LastFrame")->setText("10");
    add.OKClick();
    EXPECT_TRUE(finished) << "first past last is accepted as entered";
}

TEST_F(WatcherDialogTest, AnEmptyRepositoryListsNoScenes)
{
    auto watcher = StartedWatcher();
    TWatchTop top(*watcher);
    // The one entry is a notice and not a scene, so it must not reach a record. GetInfo is
    // disabled for the same reason, and OK closes both dialogs as Cancel would.
    ASSERT_EQ(Control<QComboBox>(top, "ComboBox_Scene")->count(), 1);
    EXPECT_EQ(Control<QComboBox>(top, "ComboBox_Scene")->itemText(0), QStringLiteral("No scenes found."));
    EXPECT_FALSE(Control<QPushButton>(top, "GetInfo")->isEnabled());
    top.OKClick();
    EXPECT_EQ(top.result(), QDialog::Rejected);
    TWatchAdd add(*watcher);
    // Valid frames are entered so that the number checks do not stop OK; what is left to decide
    // the result is the missing scene.
    Control<QLineEdit>(add, "FirstFrame")->setText("1");
    Control<QLineEdit>(add, "LastFrame")->setText("2");
    add.OKClick();
    EXPECT_EQ(add.result(), QDialog::Rejected) << "OK ends as Cancel";
}

// Answers the next dialog of the given name once it is shown modally.
void WhenShown(const QString &name, const std::function<void(QWidget *)> &act)
{
    // This has to be called before the dialog is opened, since exec does not return until the
    // dialog closes. The dialog's own event loop then runs the timer. The captures are copies
    // because this function has long returned by that time.
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [=] {
        // A different window may be the modal one at a given tick, a wait window for instance. The
        // timer then simply goes on until the named dialog is active.
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != name)
            return;
        // The timer is stopped before the action runs. GetInfo and Go open event loops of their
        // own, in which a running timer would fire again and run the action a second time inside
        // the first. It is deleted later because this is its own signal being handled.
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start(50);
}

TEST_F(WatcherDialogTest, MenuCommandsWriteRecordsAndAManagingPassApplies)
{
    AddScenes();
    QueueWatcher watcher(Box.File("bin"));
    TOruWatch form(watcher, Box.File("bin"));
    // Checking the action does not trigger it, so the handler is called by hand to make the change
    // take effect.
    Control<QAction>(form, "ManageServer")->setChecked(true);
    form.ManageServerClick();
    // The first managing pass leaves the file holding one empty line: no record pending.
    ASSERT_TRUE(test::WaitFor([&] {
        // No ".applying" file and an empty transfer queue mean that the pass is through. Without
        // this wait the pass could take the record away before its text is compared below.
        return ReadAll(Box.File("watch/_off_site.txt")) == "\r\n" && !QFileInfo::exists(Box.File("watch/_off_site.txt.applying"))
               && !test::Inside(watcher).Fm.HasQueued();
    }));

    WhenShown("WatchAdd", [](QWidget *widget) {
        // The cast holds because WhenShown passes on just the widget with the name asked for.
        auto *add = static_cast<TWatchAdd *>(widget);
        auto *scenes = Control<QComboBox>(*add, "ComboBox_Scene");
        scenes->setCurrentIndex(scenes->findText("shot.lws"));
        add->GetInfoClick();
        add->OKClick();
    });
    form.SceneAddClick();
    EXPECT_EQ(ReadAll(Box.File("watch/_off_site.txt")), QByteArray("\r\nadd\r\nshot.lws\r\nshot.zip\r\n1\r\n40\r\nhero\r\n"));
    const auto queued = [&] {
        // The queue file is read from the server's own folder on disk and not through the engine,
        // so this sees what was really uploaded. The transfer queue has to be empty too, so that
        // the next dialog does not start in the middle of a pass.
        return IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).ReadString("1", "SceneName", {}) == u"shot.lws"
               && !test::Inside(watcher).Fm.HasQueued();
    };
    ASSERT_TRUE(test::WaitFor(queued, 30000)) << "the poll's managing pass queues it";

    WhenShown("WatchRemove", [](QWidget *widget) {
        auto *remove = static_cast<TWatchRemove *>(widget);
        auto *scenes = Control<QComboBox>(*remove, "ComboBox_Scene");
        scenes->setCurrentIndex(scenes->findText("shot.lws"));
        // The record goes into the request file of the queue chosen here. With the wrong button it
        // would land in the onsite file and the scene would stay queued.
        Control<QRadioButton>(*remove, "RadioOffsite")->setChecked(true);
        remove->OKClick();
    });
    form.SceneRemoveClick();
    EXPECT_TRUE(ReadAll(Box.File("watch/_off_site.txt")).endsWith("remove\r\nshot.lws\r\n"));
    ASSERT_TRUE(test::WaitFor([&] { return !IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).SectionExists("1"); }, 30000));

    ASSERT_TRUE(test::WaitFor([&] { return !test::Inside(watcher).Fm.HasQueued(); }));
    // This dialog is left through its button and not through a call, so the connection of Cancel
    // is covered as well.
    WhenShown("WatchTop", [](QWidget *widget) { Control<QPushButton>(*widget, "Cancel")->click(); });
    form.SceneTopClick();
    // The one empty line is what the managing pass left there, as in the offsite file above.
    EXPECT_EQ(ReadAll(Box.File("watch/_on_site.txt")), QByteArray("\r\n")) << "Cancel writes nothing";
}

// A name that is not in the list gives -1, which would clear the selection and make a later line
// fail for no visible reason. The ASSERT leaves this function alone, not the test that called it.
void Select(QComboBox *list, const QString &item)
{
    const int index = list->findText(item);
    ASSERT_GE(index, 0) << item.toStdString();
    list->setCurrentIndex(index);
}

bool Drained(QueueWatcher &watcher)
{
    // An error ends the wait at once, because a halted queue might not empty before the limit. The
    // second check then turns that case into false, so true means empty and without error.
    return test::WaitFor([&] { return !test::Inside(watcher).Fm.HasQueued() || test::Inside(watcher).Fm.HasError(); }, 30000) && !test::Inside(watcher).Fm.HasError();
}

TEST(WaitWindows, TheCloseBoxGivesCancel)
{
    TOru_FM fm; // never ticked: nothing ever arrives
    // The two functions supply the folder on the server and the local one when they are needed.
    // The local folder does not have to exist, since no transfer is ever run.
    const ServerWork work(fm, [] { return QStringLiteral("/repo"); }, [] { return QStringLiteral("/nonexistent"); });
    TWatchFileLister lister(work);
    lister.StartListing("/repo/*.lws");
    // The close is scheduled before exec, which blocks. If the windows did not treat it as Cancel,
    // the test would hang, as nothing else can end them.
    QTimer::singleShot(50, &lister, &QWidget::close);
    EXPECT_EQ(lister.exec(), QDialog::Rejected);
    EXPECT_TRUE(lister.Listed.isEmpty());
    TWatchSceneInfo info(work);
    info.FetchScene("shot.lws");
    QTimer::singleShot(50, &info, &QWidget::close);
    EXPECT_EQ(info.exec(), QDialog::Rejected);
}

TEST_F(WatcherDialogTest, PurgeRemovesASegmentsFilesAndTheSharedOutput)
{
    for (const char *folder : {"/repo/tiles_output", "/repo/tiles_output/rgb", "/repo/tiles_output/alpha"})
        ASSERT_TRUE(Server.MakeFolder(folder));
    for (const char *file : {"/repo/tiles.lws", "/repo/tiles_a1_seg.lws", "/repo/tiles_a2_seg.lws",
                             "/repo/tiles_output/rgb/final__a1_0001.png", "/repo/tiles_output/rgb/final__a2_0001.png",
                             "/repo/tiles_output/notes.txt"})
        ASSERT_TRUE(Server.WriteFile(file, "x"));
    auto watcher = StartedWatcher();
    TWatchScenePurge purge(*watcher);
    Select(Control<QComboBox>(purge, "ComboBox_Scene"), "tiles_a1_seg.lws");
    purge.Button_GoClick();
    // The order follows from the rule that a folder can be removed once it is empty: the files of
    // a subfolder, the subfolder, the files beside it, and then the output folder. The segment's
    // own scene file comes last. The image of tile a2 is in the list too, because the tiles share
    // one output folder.
    EXPECT_EQ(purge.ActionLines(), QStringList({"file|/repo/tiles_output/rgb/final__a1_0001.png",
                                                "file|/repo/tiles_output/rgb/final__a2_0001.png",
                                                "dir|/repo/tiles_output/rgb",
                                                "dir|/repo/tiles_output/alpha",
                                                "file|/repo/tiles_output/notes.txt",
                                                "dir|/repo/tiles_output",
                                                "file|/repo/tiles_a1_seg.lws"}))
        << "the empty alpha folder still gets its line; of the scene files only the segment's own";
    EXPECT_TRUE(Control<QPushButton>(purge, "OK")->isEnabled());
    // The list goes to the engine as the dialog shows it, so what is deleted is what the user
    // could read.
    watcher->Purge(purge.ActionLines());
    ASSERT_TRUE(Drained(*watcher)) << test::Inside(*watcher).Fm.View().Detail.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/tiles_output")));
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/tiles_a1_seg.lws")));
    EXPECT_TRUE(QFileInfo::exists(Server.LocalPath("/repo/tiles_a2_seg.lws")));
    EXPECT_TRUE(QFileInfo::exists(Server.LocalPath("/repo/tiles.lws")));
    // The same list once more, as a second purge that ran late would: nothing is stranded.
    watcher->Purge(purge.ActionLines());
    // By now none of the named files and folders exist. Deleting something that is already gone
    // must not put the queue into its error state, which would hold up the transfers after it.
    EXPECT_TRUE(Drained(*watcher)) << test::Inside(*watcher).Fm.View().Detail.toStdString();
}

// Of a segment scene the download dialog fetches the whole frames, the tiles too when asked,
// and the gap check counts its own tiles or the whole frames; other scenes have no such choice.
// A scene still queued and rendered is not purged unasked: the question names what is lost
// and answers No on Enter; No deletes nothing, Yes takes it out of the queue and deletes.
TEST_F(WatcherDialogTest, PurgeOfAQueuedSceneAsksFirstAndNoDeletesNothing)
{
    AddScenes();
    for (const char *folder : {"/repo/shot_output", "/repo/shot_output/rgb"})
        ASSERT_TRUE(Server.MakeFolder(folder));
    ASSERT_TRUE(Server.WriteFile("/repo/shot_output/rgb/shot_rgb_0001.png", "png"));
    QueueWatcher watcher(Box.File("bin"));
    TOruWatch form(watcher, Box.File("bin"));
    ASSERT_TRUE(Drained(watcher));
    // The view is made up and sent through the signal, so the form shows a node at work without
    // one running. The row says that frames 25 to 40 are still to be handed out, which makes the
    // 16 in the question: 40 - 25 + 1.
    NodeView node;
    node.Status.Name = "node7";
    node.Status.Scene = "shot.lws";
    node.Status.Batch = FrameSpan{20, 24};
    emit watcher.Updated(QueueView{"x", {QueueRow{Queue::Offsite, "shot.lws", "shot.zip", "hero", 25, 40, 30, false, 1, 5}}, QList<NodeView>{node}});
    Control<QTableView>(form, "Grid_Scene")->selectRow(0);
    // WhenShown serves a single dialog, so this has to be called again before each opening.
    const auto purgeListed = [] {
        WhenShown("WatchScenePurge", [](QWidget *widget) {
            auto *purge = static_cast<TWatchScenePurge *>(widget);
            EXPECT_EQ(purge->SelectedScene(), QStringLiteral("shot.lws")) << "opened on the selected scene";
            purge->Button_GoClick();
            purge->OKClick();
        });
    };
    purgeListed();
    // The answer is prepared before the trigger, which returns only after the dialog and the
    // question are done with.
    Prompts->Answers = {Answer::No};
    Control<QAction>(form, "RowPurge")->trigger();
    ASSERT_EQ(Prompts->Questions.size(), 1u);
    const Asked &asked = Prompts->Questions[0];
    EXPECT_EQ(asked.Title, QStringLiteral("Purge a Scene"));
    EXPECT_EQ(asked.Buttons, MessageButtons::YesNoDefaultNo);
    for (const char *named : {"shot.lws", "offsite queue", "16 frames not yet handed out", "1 nodes render it now (node7)", "files and folders on the server"})
        EXPECT_TRUE(asked.Text.contains(QString::fromLatin1(named))) << named << ": " << asked.Text.toStdString();
    // The wait gives a deletion queued by mistake the time to run. Checked at once, the files
    // would still be there even if No had been ignored.
    ASSERT_TRUE(Drained(watcher));
    EXPECT_TRUE(QFileInfo::exists(Server.LocalPath("/repo/shot.lws"))) << "No deletes nothing";
    EXPECT_TRUE(QFileInfo::exists(Server.LocalPath("/repo/shot_output/rgb/shot_rgb_0001.png")));
    EXPECT_FALSE(ReadAll(Box.File("watch/_off_site.txt")).contains("remove"));

    purgeListed();
    Prompts->Answers = {Answer::Yes};
    Control<QAction>(form, "RowPurge")->trigger();
    // The record is written at once, while the files go through the transfer queue and need the
    // wait below.
    EXPECT_TRUE(ReadAll(Box.File("watch/_off_site.txt")).contains("remove\r\nshot.lws\r\n")) << "out of the queue too";
    ASSERT_TRUE(test::WaitFor([&] { return !QFileInfo::exists(Server.LocalPath("/repo/shot.lws")); }, 30000));
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/shot_output")));
    const QTreeWidget *events = Control<QTreeWidget>(form, "Tree_Events");
    // The result is looked for in the first row, so the newest event has to be at the top.
    ASSERT_TRUE(test::WaitFor([&] { return events->topLevelItemCount() > 0 && events->topLevelItem(0)->text(4).startsWith("Purge of shot.lws done"); }))
        << "the result among the events";
}

// A node's render log of the selected scene is fetched when asked, and shown line by line.
TEST_F(WatcherDialogTest, TheDetailPaneFetchesANodesRenderLogWhenAsked)
{
    ASSERT_TRUE(Server.WriteFile("/repo/" + SceneLogFileName("shot.lws", "node7"), "Rendered 10 frames\r\nScreamerNet crashed at frame 12\r\n"));
    QueueWatcher watcher(Box.File("bin"));
    TOruWatch form(watcher, Box.File("bin"));
    ASSERT_TRUE(Drained(watcher));
    NodeView node;
    node.Status.Name = "node7";
    // The node has to have rendered frames of the selected scene to be offered in the menu. The
    // queue row alone names no node.
    node.Status.Rendered = {RenderedTotal{"shot.lws", 10, 40}};
    emit watcher.Updated(QueueView{"x", {QueueRow{Queue::Offsite, "shot.lws", "shot.zip", "hero", 25, 40, 30, false, 1, 0}}, QList<NodeView>{node}});
    auto *button = Control<QPushButton>(form, "Button_RenderLog");
    EXPECT_FALSE(button->isEnabled()) << "no scene selected";
    Control<QTableView>(form, "Grid_Scene")->selectRow(0);
    EXPECT_TRUE(button->isEnabled());
    QMenu *menu = Control<QMenu>(form, "RenderLogMenu");
    // The signal is sent by hand because showing the menu would block the test. The node's action
    // is looked up after it, once the menu has had the chance to fill itself.
    emit menu->aboutToShow();
    QAction *log = menu->findChild<QAction *>("RenderLog_node7");
    ASSERT_NE(log, nullptr);
    log->trigger();
    // The text field is looked up anew at each check and may not exist yet, in which case the text
    // counts as empty.
    const auto shown = [&] {
        const auto *text = form.findChild<QPlainTextEdit *>("Text_RenderLog");
        return text ? text->toPlainText() : QString();
    };
    ASSERT_TRUE(test::WaitFor([&] { return shown().contains("crashed"); })) << shown().toStdString();
    // The log has "\r\n" on the server and "\n" here, as a plain text field gives its lines back.
    EXPECT_EQ(shown(), QStringLiteral("Rendered 10 frames\nScreamerNet crashed at frame 12\n"));
}

TEST_F(WatcherDialogTest, SegmentScenesOfferTilesAndWholeFramesOthersDoNot)
{
    AddScenes();
    ASSERT_TRUE(Server.WriteFile("/repo/tiles_a1_seg.lws", "LWSC\r\n3\r\nFirstFrame 1\r\nLastFrame 3\r\n"));
    for (const char *folder : {"/repo/tiles_output", "/repo/tiles_output/rgb"})
        ASSERT_TRUE(Server.MakeFolder(folder));
    // Tiles and whole frames lie in one folder and differ just by the "_a1_seg" in their names.
    // Tiles exist for frames 1 and 3, whole frames for 1 and 4, so each choice below gives
    // different numbers.
    for (const char *name : {"tiles_a1_seg_rgb_0001.png", "tiles_a1_seg_rgb_0003.png", "tiles_rgb_0001.png", "tiles_rgb_0004.png"})
        ASSERT_TRUE(Server.WriteFile(QStringLiteral("/repo/tiles_output/rgb/") + name, name));
    auto watcher = StartedWatcher();
    Prompts->Folder = Box.File("dest");
    QDir().mkpath(Prompts->Folder);
    TWatchSceneDownload download(*watcher);
    // The dialog is not shown in this test, so the step that belongs to showing it is called
    // directly.
    download.FormShow();
    Select(Control<QComboBox>(download, "ComboBox_Scene"), "shot.lws");
    EXPECT_FALSE(Control<QCheckBox>(download, "CheckBox_Tiles")->isEnabled());
    Select(Control<QComboBox>(download, "ComboBox_Scene"), "tiles_a1_seg.lws");
    ASSERT_TRUE(Control<QCheckBox>(download, "CheckBox_Tiles")->isEnabled());
    // Counting the lines below the rgb folder leaves the scene files out of the numbers.
    const auto downloaded = [&] {
        download.Button_GoClick();
        return download.ActionLines().filter("tiles_output/rgb/").size();
    };
    // Two whole frames without the tiles, then four files with them. After the whole frames are
    // removed it is two again, this time the tiles.
    EXPECT_EQ(downloaded(), 2) << download.ActionLines().join("\n").toStdString();
    Control<QCheckBox>(download, "CheckBox_Tiles")->setChecked(true);
    EXPECT_EQ(downloaded(), 4) << download.ActionLines().join("\n").toStdString();
    // No whole frame there: the tiles come, and the dialog says so once however often Go is pressed.
    Control<QCheckBox>(download, "CheckBox_Tiles")->setChecked(false);
    for (const char *name : {"tiles_rgb_0001.png", "tiles_rgb_0004.png"})
        ASSERT_TRUE(QFile::remove(Server.LocalPath(QStringLiteral("/repo/tiles_output/rgb/") + name)));
    EXPECT_EQ(downloaded(), 2) << download.ActionLines().join("\n").toStdString();
    EXPECT_EQ(downloaded(), 2);
    // The label keeps its text between presses, so a notice added at each Go would be counted
    // twice here.
    EXPECT_EQ(Control<QLabel>(download, "Label1")->text().count("No whole frames of tiles_a1_seg.lws in /repo/tiles_output/rgb"), 1)
        << Control<QLabel>(download, "Label1")->text().toStdString();
    // The whole frames are put back for the gap check further down, which needs both kinds.
    for (const char *name : {"tiles_rgb_0001.png", "tiles_rgb_0004.png"})
        ASSERT_TRUE(Server.WriteFile(QStringLiteral("/repo/tiles_output/rgb/") + name, name));
    Select(Control<QComboBox>(download, "ComboBox_Scene"), "shot.lws");
    EXPECT_FALSE(Control<QCheckBox>(download, "CheckBox_Tiles")->isEnabled());
    EXPECT_FALSE(Control<QCheckBox>(download, "CheckBox_Tiles")->isChecked()) << "another scene clears the choice";

    TWatchGapCheck check(*watcher);
    Select(Control<QComboBox>(check, "ComboBox_Scene"), "tiles_a1_seg.lws");
    check.Button_GoClick();
    EXPECT_TRUE(Prompts->Questions.empty()) << "what was found is shown in the dialog, without a chain of message boxes";
    // Tiles 1 and 3 are there and the scene runs from 1 to 3, which leaves frame 2 missing.
    EXPECT_EQ(check.ActionLines().value(0), QStringLiteral("Frame Range: 1 through 3"));
    EXPECT_EQ(check.ActionLines().value(1), QStringLiteral("1 frames were missing."));
    Prompts->Questions.clear();
    Control<QCheckBox>(check, "CheckBox_WholeFrames")->setChecked(true);
    check.Button_GoClick();
    EXPECT_TRUE(Prompts->Questions.empty());
    // The range now ends at 4 although the scene's last frame is 3: the highest whole frame found
    // widens it. With 1 and 4 there, 2 and 3 are missing, and they are listed from the highest
    // down.
    EXPECT_EQ(check.ActionLines().value(0), QStringLiteral("Frame Range: 1 through 4"));
    EXPECT_EQ(check.ActionLines().value(1), QStringLiteral("2 frames were missing."));
    EXPECT_EQ(check.ActionLines().mid(2, 2), QStringList({"3", "2"})) << "whole frames are shown, not proposed";
    EXPECT_FALSE(Control<QPushButton>(check, "OK")->isEnabled()) << "nothing to requeue";
    check.OKClick();
    EXPECT_EQ(check.result(), QDialog::Rejected) << "nothing for OK to queue";
}

TEST_F(WatcherDialogTest, DownloadFetchesImagesAndScenesAndRefusesHostileNames)
{
    AddScenes();
    for (const char *folder : {"/repo/shot_output", "/repo/shot_output/rgb", "/repo/shot_output/alpha"})
        ASSERT_TRUE(Server.MakeFolder(folder));
    ASSERT_TRUE(Server.WriteFile("/repo/shot_output/rgb/shot_rgb_0001.png", "rgb"));
    ASSERT_TRUE(Server.WriteFile("/repo/shot_output/alpha/shot_alpha_0001.png", "alpha"));
    // A name with backslashes: on Windows it would climb out of the destination. (A name
    // beginning with "." would not be listed at all.)
    ASSERT_TRUE(Server.WriteFile("/repo/shot_output/rgb/x\\..\\..\\evil.png", "evil"));
    auto watcher = StartedWatcher();
    QStringList memo;
    // Routine lines are left out, so the memo holds what a user should notice and the refused file
    // can be counted in it.
    ForEachMemoLine(*watcher, watcher.get(), [&](const QString &line, bool routine) {
        if (!routine)
            memo << line;
    });

    TWatchSceneDownload cancelled(*watcher);
    cancelled.FormShow();
    EXPECT_TRUE(Prompts->FolderTitles.isEmpty()) << "the scene first, then where it goes";
    Select(Control<QComboBox>(cancelled, "ComboBox_Scene"), "shot.lws");
    // An empty folder is how the prompter says that the picker was cancelled.
    Prompts->Folder.clear();
    cancelled.Button_GoClick();
    EXPECT_EQ(Prompts->FolderTitles.value(0), QStringLiteral("Select a destination for download"));
    EXPECT_TRUE(cancelled.ActionLines().isEmpty()) << "a cancelled picker lists nothing";

    const QString dest = Box.File("dest");
    QDir().mkpath(dest);
    Prompts->Folder = dest;
    TWatchSceneDownload download(*watcher);
    download.FormShow();
    Select(Control<QComboBox>(download, "ComboBox_Scene"), "shot.lws");
    download.Button_GoClick();
    const QStringList lines = download.ActionLines();
    // The refused file stays in the list as a line of its own, so the user sees that something was
    // left out.
    EXPECT_EQ(lines.filter("REFUSED: ").size(), 1) << lines.join("\n").toStdString();
    // The list is passed on with the refused line still in it. The engine has to leave that one
    // out, report it in the memo and fetch the rest.
    watcher->Download(lines, download.Destination);
    ASSERT_TRUE(Drained(*watcher)) << test::Inside(*watcher).Fm.View().Detail.toStdString();
    EXPECT_EQ(ReadAll(dest + "/shot_output/rgb/shot_rgb_0001.png"), QByteArray("rgb"));
    EXPECT_EQ(ReadAll(dest + "/shot_output/alpha/shot_alpha_0001.png"), QByteArray("alpha"));
    EXPECT_TRUE(ReadAll(dest + "/shot.lws").startsWith("LWSC"));
    EXPECT_FALSE(QFileInfo::exists(Box.File("evil.png")));
    EXPECT_EQ(memo.filter("ERROR: Not queued").size(), 1) << memo.join("\n").toStdString();
}

TEST_F(WatcherDialogTest, GapCheckProposesTheMissingFramesAndOkQueuesThemFirst)
{
    ASSERT_TRUE(Server.WriteFile("/repo/gap.lws", "LWSC\r\n3\r\nFirstFrame 1\r\nLastFrame 6\r\noru_content gap.zip\r\noru_groups night\r\n"));
    // Another scene is already queued, so that moving to the front can be told from merely being
    // added.
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", kEmptyQueue + "\r\n[1]\r\nSceneName=other.lws\r\nSceneContentDir=o.zip\r\n"
                                                                   "StartFrame=1\r\nEndFrame=9\r\nAverageFrame=0\r\nGroups=default\r\n"));
    for (const char *folder : {"/repo/gap_output", "/repo/gap_output/rgb"})
        ASSERT_TRUE(Server.MakeFolder(folder));
    for (const char *frame : {"0001", "0002", "0005", "0006"})
        ASSERT_TRUE(Server.WriteFile(QStringLiteral("/repo/gap_output/rgb/gap_rgb_%1.png").arg(frame), "png"));

    QueueWatcher watcher(Box.File("bin"));
    TOruWatch form(watcher, Box.File("bin"));
    // Without managing, the records would be written but not applied to the queue on the server.
    Control<QAction>(form, "ManageServer")->setChecked(true);
    form.ManageServerClick();
    ASSERT_TRUE(Drained(watcher));
    {
        TWatchGapCheck check(watcher);
        Select(Control<QComboBox>(check, "ComboBox_Scene"), "gap.lws");
        check.Button_GoClick();
        EXPECT_TRUE(Prompts->Questions.empty());
        EXPECT_EQ(check.ActionLines().value(0), QStringLiteral("Frame Range: 1 through 6"));
        EXPECT_EQ(check.ActionLines().value(1), QStringLiteral("2 frames were missing."));
        EXPECT_EQ(Control<QPushButton>(check, "OK")->text(), QStringLiteral("Requeue"));
        EXPECT_TRUE(Control<QPushButton>(check, "OK")->isEnabled());
        // Frames 3 and 4 are missing, and each gets a record of its own with its number as first
        // and last frame. They are added from the highest down, and the "top" record comes after
        // them because it can move just what is already queued.
        EXPECT_EQ(RecordLines(check.Records()), QStringList({"add", "gap.lws", "gap.zip", "4", "4", "night", "add", "gap.lws", "gap.zip", "3", "3", "night", "top", "gap.lws"}));
        EXPECT_EQ(check.SceneQueue, Queue::Offsite);
    }
    // Frame 6 empty, listed last: it is rendered again too.
    ASSERT_TRUE(Server.WriteFile("/repo/gap_output/rgb/gap_rgb_0006.png", ""));
    Prompts->Questions.clear();
    QStringList gapLines;
    // The dialog is gone when the click returns, so its lines are copied out before OK.
    WhenShown("WatchGapCheck", [&gapLines](QWidget *widget) {
        auto *check = static_cast<TWatchGapCheck *>(widget);
        Select(Control<QComboBox>(*check, "ComboBox_Scene"), "gap.lws");
        check->Button_GoClick();
        gapLines = check->ActionLines();
        check->OKClick();
    });
    form.SceneGapCheckClick();
    // Frames 3 and 4 have no file, and the file of frame 6 holds nothing, so it counts as missing.
    EXPECT_EQ(gapLines.value(1), QStringLiteral("3 frames were missing."));
    // The queue is other, 6, 4, 3 once the frames are added. Moving each of the three to the front
    // in turn gives 6 first, then 4, 6, then 3, 4, 6, which leaves the other scene in section 4.
    const auto queuedFirst = [&] {
        const IniFile queue(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
        return queue.ReadString("1", "SceneName", {}) == u"gap.lws" && queue.ReadString("4", "SceneName", {}) == u"other.lws";
    };
    ASSERT_TRUE(test::WaitFor(queuedFirst, 30000)) << ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).toStdString();
    const IniFile queue(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
    EXPECT_EQ(queue.ReadString("1", "StartFrame", {}) + queue.ReadString("2", "StartFrame", {}) + queue.ReadString("3", "StartFrame", {}),
              QStringLiteral("346")) << "top moves each to the front in turn: the lowest frame ends first";
}

} // namespace
} // namespace starvane

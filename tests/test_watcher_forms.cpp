// The watcher's window under Qt's offscreen platform: controls found by name, handlers
// driven directly, message boxes answered through the seam.
#include "core/text.h"
#include "core/ui/message_seam.h"
#include "tests/support/controls.h"
#include "tests/support/queue_watcher_access.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_support.h"

#include <QShortcut>
#include "watcher/forms/oruwatcher_form.h"
#include "watcher/forms/watcher_hold_form.h"
#include "watcher/forms/watcher_top_form.h"
#include "watcher/forms/watcher_settings_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSplitter>
#include <QHeaderView>
#include <QTableView>
#include <QTreeWidget>
#include "watcher/forms/farm_tables.h"

namespace starvane {
namespace {

using test::Asked;
using test::Control;
using test::ReadAll;
using test::ScriptedPrompter;

// Drives the watcher window over a real engine in a sandbox folder. Each test calls MakeForm(),
// then acts on named controls, calls handlers directly or emits the engine's signals, and reads
// the result from the widgets, the engine's transfer queue, the scripted prompts or files in the
// folder. The first poll queues transfers and none can succeed, so a fresh window counts as busy
// until a test empties the queue with DropQueued(). Answers have to be set in Prompts before the
// step that raises the question.
class WatcherFormTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test starts without its
    // settings file.
    void SetUp() override
    {
        Session.emplace(Box.Path());
        Prompts = Session->Prompts;
        // The folder has to exist before MakeForm(); without it the window reports an error and
        // closes, as MissingWatchFolderShowsTheErrorAndCloses checks.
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
    // The engine first, as main() makes it, then the window over it.
    std::unique_ptr<TOruWatch> MakeForm()
    {
        // A second call destroys the engine of the first, so the earlier window, which was built
        // over that engine, must be gone by then.
        Watcher = std::make_unique<QueueWatcher>(Box.File("bin"));
        auto form = std::make_unique<TOruWatch>(*Watcher, Box.File("bin"));
        // Connected before the window is shown, so even a close during start-up is recorded. The
        // flag is not reset when a test makes a second window.
        QObject::connect(form.get(), &TOruWatch::Closed, [this] { Closed = true; });
        return form;
    }
    // Declared first and so destroyed last: the session and the engine both work in this folder
    // and go before it does.
    test::Sandbox Box;
    std::unique_ptr<QueueWatcher> Watcher;
    std::optional<test::ScriptedSession> Session;
    // Points into Session and owns nothing; it is valid only while Session holds its value.
    ScriptedPrompter *Prompts = nullptr;
    bool Closed = false;
};

// A queue row with only the fields the tests vary. With perFrame left empty the grid has no time
// to reckon with and shows "Unknown".
QueueRow Row(Queue queue, const QString &scene, qint64 next, qint64 last, std::optional<int> perFrame = std::nullopt, bool held = false)
{
    return {queue, scene, "c.zip", "default", next, last, perFrame, held, 1, 0};
}

// One finished pass as the engine reports it, with no nodes. Emitting it through Updated fills the
// window without any transfer.
QueueView Pass(const QList<QueueRow> &rows)
{
    return {"Last Checked: 12-16-2026 10:00:00", rows, QList<NodeView>{}};
}

// The text of a cell of the view's row r, in the order the view shows them.
QString Cell(const QTableView *view, int r, int column)
{
    // Asks the view's own model, so after a sort r counts rows in the sorted order, not in the
    // order of the pass.
    return view->model()->index(r, column).data().toString();
}

TEST_F(WatcherFormTest, StartPollsAtOnce)
{
    // No event loop runs between this call and the checks, so whatever is queued below was queued
    // while the engine and the window were being made.
    auto form = MakeForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Starvane: Watcher (watching only)")) << "the settings do not have it manage";
    EXPECT_EQ(form->size(), QSize(750, 675)) << "its first size";
    EXPECT_EQ(form->minimumSize(), QSize(750, 675));
    EXPECT_NE(form->maximumSize(), form->minimumSize()) << "it grows";
    EXPECT_EQ(Control<QLabel>(*form, "Label_LastCheck")->text(), QStringLiteral("Ready"));
    const QAbstractItemModel *grid = Control<QTableView>(*form, "Grid_Scene")->model();
    EXPECT_EQ(grid->columnCount(), QueueTableModel::ColumnCount);
    EXPECT_EQ(grid->headerData(QueueTableModel::TimeLeft, Qt::Horizontal).toString(), QStringLiteral("Time Left"));
    for (const char *name : {"INI_Timer", "FTP_Timer", "ETA_Timer"})
        EXPECT_TRUE(Control<QTimer>(*Watcher, name)->isActive()) << name;
    // Looked up with findChild and EXPECT, so one missing action is named and the rest are still
    // checked.
    for (const char *name : {"SceneTop", "SceneAdd", "SceneRemove", "SceneHold", "SceneRelease", "ScenePurge", "OutputDownload", "SceneGapCheck",
                             "ForceCheck", "InitializeServer", "ManageServer", "Action_Settings"})
        EXPECT_NE(form->findChild<QAction *>(name), nullptr) << name;
    // The files of held scenes, then the queue files.
    EXPECT_EQ(test::Inside(*Watcher).Fm.Queued().size(), 4) << "the first poll ran before any timer period";
    EXPECT_EQ(test::Inside(*Watcher).Fm.Queued().value(0).Remote, "/repo/0_oru_held_onsite.ini");
    EXPECT_EQ(test::Inside(*Watcher).Fm.Queued().value(2).Remote, "/repo/0_oru_scenes_onsite.ini");
    // Ctrl+Shift+F forces a poll at once. The first four files are still waiting, so the count
    // would be 8 if the queue took the same file twice.
    form->FormKeyDown(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(test::Inside(*Watcher).Fm.Queued().size(), 4) << "a second poll queues no duplicate";
}

// Only Ctrl is asked for: with Shift or Alt held as well, the keys act the same.
TEST_F(WatcherFormTest, CtrlKeysWorkWithShiftOrAltHeld)
{
    auto form = MakeForm();
    // Gives null when no shortcut has exactly this key sequence. The loop below asserts that all
    // six exist, which is what lets the later lines use the result unchecked.
    const auto shortcut = [&](const char *keys) -> QShortcut * {
        for (QShortcut *candidate : form->findChildren<QShortcut *>()) {
            if (candidate->key() == QKeySequence(QString::fromLatin1(keys)))
                return candidate;
        }
        return nullptr;
    };
    for (const char *keys : {"Ctrl+F", "Ctrl+Shift+F", "Ctrl+Alt+F", "Ctrl+Q", "Ctrl+Shift+Q", "Ctrl+Alt+Q"})
        ASSERT_NE(shortcut(keys), nullptr) << keys;
    // The first poll already left four transfers. Without emptying the queue, the count of 4 below
    // would hold even if the shortcut did nothing.
    ASSERT_TRUE(test::DropQueued(test::Inside(*Watcher).Fm));
    // The signal is emitted directly, so the test does not depend on the offscreen window being
    // active or having the focus, which a real key press would need.
    emit shortcut("Ctrl+Alt+F")->activated();
    EXPECT_EQ(test::Inside(*Watcher).Fm.Queued().size(), 4) << "polled";
    EXPECT_FALSE(test::Inside(*Watcher).QuitWhenIdle);
    emit shortcut("Ctrl+Alt+Q")->activated();
    EXPECT_TRUE(test::Inside(*Watcher).QuitWhenIdle);
}

TEST_F(WatcherFormTest, MissingWatchFolderShowsTheErrorAndCloses)
{
    // Removed before MakeForm(), because the engine's timers are already expected to be stopped
    // when that returns.
    QDir(Box.File("watch")).removeRecursively();
    auto form = MakeForm();
    EXPECT_FALSE(test::Inside(*Watcher).INI_Timer.isActive());
    EXPECT_FALSE(test::Inside(*Watcher).FTP_Timer.isActive());
    EXPECT_TRUE(test::Inside(*Watcher).ETA_Timer.isActive());
    EXPECT_FALSE(test::Inside(*Watcher).Fm.HasQueued()) << "no network traffic";
    form->show();
    // Runs until Closed is set or 5000 ms have passed. The ASSERT on the count of questions then
    // guards the reads of Questions[0].
    ASSERT_TRUE(test::WaitFor([&] { return Closed; }, 5000));
    ASSERT_EQ(Prompts->Questions.size(), 1u);
    EXPECT_EQ(Prompts->Questions[0].Kind, MessageKind::Error);
    EXPECT_EQ(Prompts->Questions[0].Title, QStringLiteral("We have a problem."));
    EXPECT_EQ(Prompts->Questions[0].Text, QStringLiteral("Watch Folder not found. Please check the setting in Starvane: Cloud"));
}

TEST_F(WatcherFormTest, BusyGuard)
{
    auto form = MakeForm();
    // The precondition of the whole test: the handlers refuse because the first poll's transfers
    // are still queued.
    ASSERT_TRUE(test::Inside(*Watcher).Fm.HasQueued());
    const std::vector<void (TOruWatch::*)()> guarded = {&TOruWatch::SceneAddClick, &TOruWatch::SceneTopClick,
                                                        &TOruWatch::SceneRemoveClick, &TOruWatch::SceneHoldClick,
                                                        &TOruWatch::SceneReleaseClick, &TOruWatch::SceneGapCheckClick,
                                                        &TOruWatch::ScenePurgeClick, &TOruWatch::OutputDownloadClick};
    // Each handler must raise exactly one message, so the count of questions has to equal the
    // length of the list. A handler that opened its dialog instead of refusing would break that
    // count.
    for (auto handler : guarded)
        (form.get()->*handler)();
    ASSERT_EQ(Prompts->Questions.size(), guarded.size());
    for (const Asked &asked : Prompts->Questions) {
        EXPECT_EQ(asked.Title, QStringLiteral("Please wait..."));
        EXPECT_EQ(asked.Text, QStringLiteral("Starvane: Watcher is currently working. Please try again in a moment."));
    }
    // The handlers leave their edits as records in these two files, so their absence shows that
    // nothing was written on the way to the refusal.
    EXPECT_FALSE(QFileInfo::exists(Box.File("watch/_on_site.txt")));
    EXPECT_FALSE(QFileInfo::exists(Box.File("watch/_off_site.txt")));
}

TEST_F(WatcherFormTest, CloseQuestionAndCtrlQ)
{
    auto form = MakeForm();
    form->show();
    // The first poll is still queued, so closing asks. Cancel leaves the window open and leads to
    // no later close.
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
    EXPECT_TRUE(test::Inside(*Watcher).QuitWhenIdle);
    // The tick is called by hand in place of waiting for the timer. With QuitWhenIdle set, each
    // tick decides whether the window may close: not while transfers are queued, and at once when
    // none are.
    Watcher->TransferTick();
    EXPECT_FALSE(Closed) << "transfers still queued";
    ASSERT_TRUE(test::DropQueued(test::Inside(*Watcher).Fm));
    Watcher->TransferTick();
    EXPECT_TRUE(Closed) << "closes without asking again once the queue is empty";
    // Still the two questions from the two close() calls; the close made by the tick added none.
    EXPECT_EQ(Prompts->Questions.size(), 2u);
}

TEST_F(WatcherFormTest, CtrlQWithNothingQueuedClosesWithoutAQuestion)
{
    auto form = MakeForm();
    form->show();
    ASSERT_TRUE(test::DropQueued(test::Inside(*Watcher).Fm));
    // Ctrl+Q only marks the engine to quit when idle. The tick after it finds the queue empty and
    // closes the window, so no question is due.
    form->FormKeyDown(Qt::Key_Q, Qt::ControlModifier);
    Watcher->TransferTick();
    EXPECT_TRUE(Closed);
    EXPECT_TRUE(Prompts->Questions.empty());
}

TEST_F(WatcherFormTest, InitializeServerAsksAndRefusesWhenNotManaging)
{
    auto form = MakeForm();
    // Emptied so that the HasQueued() checks below speak only of what InitializeServerClick()
    // queues.
    ASSERT_TRUE(test::DropQueued(test::Inside(*Watcher).Fm));
    Control<QAction>(*form, "ManageServer")->setChecked(false);
    // setChecked() does not emit triggered(), as a user's click would, so the handler is called by
    // hand after it.
    form->ManageServerClick();
    form->InitializeServerClick();
    ASSERT_EQ(Prompts->Questions.size(), 1u);
    EXPECT_EQ(Prompts->Questions[0].Text, QStringLiteral("This Watcher is not set to manage the server."));
    EXPECT_FALSE(test::Inside(*Watcher).Fm.HasQueued());

    Control<QAction>(*form, "ManageServer")->setChecked(true);
    form->ManageServerClick();
    EXPECT_TRUE(Watcher->Managing());
    // One queued scene and one held one, in different queues: the question has to count both to
    // arrive at "2 scenes".
    emit Watcher->Updated(Pass({Row(Queue::Onsite, "a.lws", 1, 100), Row(Queue::Offsite, "b.lws", 1, 100, {}, true)}));
    Prompts->Answers = {Answer::No};
    form->InitializeServerClick();
    EXPECT_EQ(Prompts->Questions.back().Title, QStringLiteral("Initialize Server"));
    EXPECT_EQ(Prompts->Questions.back().Buttons, MessageButtons::YesNoDefaultNo) << "Enter answers No";
    EXPECT_TRUE(Prompts->Questions.back().Text.contains("its 2 scenes, queued and held")) << Prompts->Questions.back().Text.toStdString();
    EXPECT_FALSE(test::Inside(*Watcher).Fm.HasQueued()) << "No changes nothing";
    Prompts->Answers = {Answer::Yes};
    form->InitializeServerClick();
    const QList<TransferCommand> queued = test::Inside(*Watcher).Fm.Queued();
    // The twelve are the lock at 0, six steps at 1 to 6 while it is held, the unlock at 7 and four
    // deletions at 8 to 11. The ASSERT also guards the fixed indexes used below.
    ASSERT_EQ(queued.size(), 12) << "under the lock: both queue files up beside and renamed over, and their copies; "
                                    "then the lock released and the local copies deleted (the stamp follows once they are up)";
    EXPECT_EQ(queued[0].Verb, TransferVerb::Lock);
    // The new queue file goes up under a ".new" name and is renamed over the real one, and the
    // rename is marked as needing the lock. A step moved outside the lock would fail here or at
    // index 6.
    EXPECT_EQ(queued[3], TransferCommand::Rename("/repo/0_oru_scenes_onsite.ini.new", "/repo/0_oru_scenes_onsite.ini").Routinely().UnderQueueLock());
    EXPECT_TRUE(queued[6].UnderLock);
    EXPECT_EQ(queued[7].Verb, TransferVerb::Unlock);
    // The stamp must not be queued along with the rest: it may only follow once the queue files
    // are really up.
    EXPECT_TRUE(std::none_of(queued.begin(), queued.end(), [](const TransferCommand &c) { return c.Remote == "/repo/lastupdate.txt"; }));
}

TEST_F(WatcherFormTest, TheQueueShowsEachScenesProgressAndTimeLeftReadOnly)
{
    auto form = MakeForm();
    // The literal is split after \x9c because a hex escape takes in every hex digit that follows,
    // and the "be" of "bergang" would become part of it. fromLatin1 keeps the two UTF-8 bytes as
    // two characters, which is the form the grid has to decode.
    QueueView view = Pass({Row(Queue::Onsite, "shot.lws", 101, 350, 30), Row(Queue::Offsite, QString::fromLatin1("szene_\xc3\x9c" "bergang.lws"), 1, 10),
                           Row(Queue::Offsite, "held.lws", 5, 9, 12, true)});
    // The next frame is 101, so 100 frames were handed out; less the 10 still in hand, 90 are
    // done.
    view.Rows[0].InHand = 10;
    emit Watcher->Updated(view);
    EXPECT_EQ(Control<QLabel>(*form, "Label_LastCheck")->text(), view.LastChecked);
    const QTableView *grid = Control<QTableView>(*form, "Grid_Scene");
    ASSERT_EQ(grid->model()->rowCount(), 3) << "no heading rows: the queue is a column";
    EXPECT_EQ(Cell(grid, 0, QueueTableModel::InQueue), QStringLiteral("Onsite"));
    EXPECT_EQ(Cell(grid, 0, QueueTableModel::Progress), QStringLiteral("90 of 350")) << "handed out, less the frames nodes still hold";
    // 350 - 101 = 249 frames at 30 s make 7470 s, which is 124.5 minutes and is cut to 2 h 04 min.
    // The 10 frames in hand do not enter into it.
    EXPECT_EQ(Cell(grid, 0, QueueTableModel::TimeLeft), QStringLiteral("2 h 04 min"));
    EXPECT_EQ(Cell(grid, 0, QueueTableModel::PerFrame), QStringLiteral("30 s"));
    EXPECT_EQ(Cell(grid, 1, QueueTableModel::Scene), QString::fromUtf8("szene_\u00dcbergang.lws")) << "UTF-8 names shown decoded";
    EXPECT_EQ(Cell(grid, 1, QueueTableModel::TimeLeft), QStringLiteral("Unknown"));
    // This row has a time per frame of 12 s, but being held comes before any reckoning of time.
    EXPECT_EQ(Cell(grid, 2, QueueTableModel::TimeLeft), QStringLiteral("Held"));
    EXPECT_TRUE(grid->model()->index(2, 0).data(Qt::ForegroundRole).isValid()) << "held rows grey";
    for (int c = 0; c < QueueTableModel::ColumnCount; ++c)
        EXPECT_FALSE(grid->model()->flags(grid->model()->index(0, c)) & Qt::ItemIsEditable) << "no cell can be typed over";
    // Done is 90 + 0 + 4 and the total 350 + 10 + 9. The held scene counts too: its next frame is
    // 5, so 4 of its 9 are done.
    EXPECT_TRUE(Control<QLabel>(*form, "Label_Total")->text().startsWith("Farm: 3 scenes, 94 of 369 frames done")) << Control<QLabel>(*form, "Label_Total")->text().toStdString();
    // One event has to reach both the message log, with its "ERROR: " prefix, and the event tree,
    // where the bare text stands in column 4.
    emit Watcher->Event(FarmEvent::Error("something"));
    EXPECT_TRUE(Control<QPlainTextEdit>(*form, "Memo_FTPmsg")->toPlainText().contains("ERROR: something"));
    const QTreeWidget *events = Control<QTreeWidget>(*form, "Tree_Events");
    ASSERT_EQ(events->topLevelItemCount(), 1) << "an error is a farm event";
    EXPECT_EQ(events->topLevelItem(0)->text(4), QStringLiteral("something"));
}

TEST(DurationText, ReadsAsHoursAndMinutes)
{
    // Seconds are cut, not rounded: 3599 gives 59 min. Minutes after hours have two digits, and
    // hours run on past a day, so 360000 gives 100 h.
    const std::pair<qint64, const char *> cases[] = {
        {0, "under 1 min"}, {59, "under 1 min"}, {60, "1 min"}, {3599, "59 min"}, {3600, "1 h 00 min"}, {7500, "2 h 05 min"}, {360000, "100 h 00 min"}};
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(DurationText(seconds), QString::fromLatin1(text)) << seconds;
}

TEST_F(WatcherFormTest, TheSelectionFollowsItsSceneAcrossPassesAndSorting)
{
    auto form = MakeForm();
    QTableView *grid = Control<QTableView>(*form, "Grid_Scene");
    emit Watcher->Updated(Pass({Row(Queue::Onsite, "a.lws", 1, 100, 10), Row(Queue::Offsite, "b.lws", 1, 100, 20),
                                Row(Queue::Offsite, "c.lws", 1, 100, 5)}));
    grid->selectRow(1);
    ASSERT_EQ(form->SelectedRow()->Scene, QStringLiteral("b.lws"));
    // The next pass: a.lws finished, d.lws came, b.lws moved on and to the top.
    emit Watcher->Updated(Pass({Row(Queue::Offsite, "b.lws", 40, 100, 20), Row(Queue::Offsite, "c.lws", 1, 100, 5),
                                Row(Queue::Offsite, "d.lws", 1, 10, 1)}));
    // The new pass replaces the rows, so this fails if the selection is lost. In the old pass
    // b.lws was row 1; a selection kept by row number would now be on c.lws.
    ASSERT_TRUE(form->SelectedRow());
    EXPECT_EQ(form->SelectedRow()->Scene, QStringLiteral("b.lws"));
    EXPECT_EQ(form->SelectedRow()->NextFrame, 40) << "the row holds the new pass's values";
    EXPECT_EQ(grid->selectionModel()->selectedRows().value(0).row(), 0);

    // The times left are about 10 s, 8 min and 20 min. Sorted as text, "20 min" comes before "8
    // min" and "under 1 min" last, which is exactly the reverse of the order expected below.
    grid->sortByColumn(QueueTableModel::TimeLeft, Qt::AscendingOrder);
    EXPECT_EQ(Cell(grid, 0, QueueTableModel::Scene), QStringLiteral("d.lws"));
    EXPECT_EQ(Cell(grid, 1, QueueTableModel::Scene), QStringLiteral("c.lws")) << "by seconds, not by the text";
    EXPECT_EQ(Cell(grid, 2, QueueTableModel::Scene), QStringLiteral("b.lws"));
    EXPECT_EQ(form->SelectedRow()->Scene, QStringLiteral("b.lws"));
    // The sort moved b.lws from the first row to the last, and the highlighted row has to move
    // with it.
    EXPECT_EQ(grid->selectionModel()->selectedRows().value(0).row(), 2);
}

TEST_F(WatcherFormTest, TheRowMenuWritesItsRecordInTheRowsQueue)
{
    auto form = MakeForm();
    QTableView *grid = Control<QTableView>(*form, "Grid_Scene");
    emit Watcher->Updated(Pass({Row(Queue::Onsite, "a.lws", 1, 100), Row(Queue::Offsite, "b.lws", 1, 100)}));
    grid->selectRow(1);
    // The first poll's transfers are still queued, yet the row's action writes its record, unlike
    // the handlers in BusyGuard. A record is two lines, the verb and then the scene.
    Control<QAction>(*form, "RowTop")->trigger();
    EXPECT_TRUE(ReadAll(Box.File("watch/_off_site.txt")).endsWith("top\r\nb.lws\r\n")) << ReadAll(Box.File("watch/_off_site.txt")).toStdString();
    EXPECT_FALSE(ReadAll(Box.File("watch/_on_site.txt")).contains("b.lws"));
    Prompts->Answers = {Answer::No};
    Control<QAction>(*form, "RowRemove")->trigger();
    // One question so far, and it comes from RowRemove: RowTop acted without asking.
    ASSERT_EQ(Prompts->Questions.size(), 1u);
    EXPECT_EQ(Prompts->Questions[0].Buttons, MessageButtons::YesNoDefaultNo);
    EXPECT_TRUE(Prompts->Questions[0].Text.contains("b.lws"));
    EXPECT_FALSE(ReadAll(Box.File("watch/_off_site.txt")).contains("remove")) << "No writes nothing";
    EXPECT_EQ(Control<QAction>(*form, "RowRemove")->shortcut(), QKeySequence(QKeySequence::Delete));
    Prompts->Answers = {Answer::Yes};
    Control<QAction>(*form, "RowRemove")->trigger();
    EXPECT_TRUE(ReadAll(Box.File("watch/_off_site.txt")).endsWith("remove\r\nb.lws\r\n"));
}

// The queue dialogs offer what they can change: the scenes queued, or held, in the queue
// chosen, and again when another queue is chosen; opened on a row, its scene and its queue.
TEST_F(WatcherFormTest, TheQueueDialogsOfferTheScenesOfTheQueueChosen)
{
    auto form = MakeForm();
    // The rows are put straight into the engine, because the dialogs are made from the engine
    // alone and not from the window's grid.
    test::Inside(*Watcher).LastRows = {Row(Queue::Onsite, "a.lws", 1, 10), Row(Queue::Offsite, "b.lws", 1, 10),
                                       Row(Queue::Offsite, "c.lws", 1, 10, {}, true)};
    const auto offered = [](const QComboBox *list) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        return items;
    };
    TWatchHold hold(*Watcher, EditRecord::Kind::Hold);
    EXPECT_EQ(offered(Control<QComboBox>(hold, "ComboBox_Scene")), QStringList{"a.lws"});
    // The dialog opens on the onsite queue. Switching the radio button has to refill the list, and
    // c.lws stays out since it is already held.
    Control<QRadioButton>(hold, "RadioOffsite")->setChecked(true);
    EXPECT_EQ(offered(Control<QComboBox>(hold, "ComboBox_Scene")), QStringList{"b.lws"}) << "held scenes are not held again";
    TWatchHold release(*Watcher, EditRecord::Kind::Release);
    // The only held scene is offsite, so the onsite list holds just the placeholder.
    EXPECT_EQ(offered(Control<QComboBox>(release, "ComboBox_Scene")), QStringList{QString::fromLatin1(kNoScenesFound)});
    // Choose() has to switch the queue as well as the scene, because c.lws is not in the list the
    // dialog opened with.
    release.Choose("c.lws", Queue::Offsite);
    EXPECT_EQ(release.SelectedScene(), QStringLiteral("c.lws"));
    EXPECT_EQ(release.Record(), QList<EditRecord>{EditRecord::Release("c.lws")});
    TWatchTop top(*Watcher);
    top.Choose("b.lws", Queue::Offsite);
    EXPECT_EQ(top.ChosenQueue(), Queue::Offsite);
    EXPECT_EQ(top.SelectedScene(), QStringLiteral("b.lws"));
}

// The window keeps its layout between runs: its size, its panes and its columns go into a
// file of its own as it closes, and the next window over the same folder opens so.
TEST_F(WatcherFormTest, TheSizeThePanesAndTheColumnsAreThereAtTheNextStart)
{
    const QString file = Box.File(QStringLiteral("bin/") + QString::fromLatin1(TOruWatch::kLayoutFileName));
    QList<int> panes;
    auto form = MakeForm();
    form->show();
    form->resize(1100, 820);
    auto *splitter = Control<QSplitter>(*form, "Splitter_Main");
    splitter->setSizes({300, 300, 100});
    // Read back after setting, because the splitter fits the sizes asked for to the room it has;
    // the next window is compared with what it really used.
    panes = splitter->sizes();
    Control<QTableView>(*form, "Grid_Scene")->horizontalHeader()->resizeSection(0, 333);
    Prompts->Answers = {Answer::No}; // the close question while the first poll is queued: close now
    form->close();
    // The window has to go before MakeForm() is called again, since that call destroys the engine
    // this window was built over.
    form.reset();
    ASSERT_TRUE(QFileInfo::exists(file)) << "written as the window closed";
    form = MakeForm();
    form->show();
    EXPECT_EQ(form->size(), QSize(1100, 820));
    EXPECT_EQ(Control<QSplitter>(*form, "Splitter_Main")->sizes(), panes);
    EXPECT_EQ(Control<QTableView>(*form, "Grid_Scene")->horizontalHeader()->sectionSize(0), 333);
    // The second window made its own first poll, so closing it asks again and needs its own
    // answer.
    Prompts->Answers = {Answer::No};
    form->close();
}

TEST_F(WatcherFormTest, AWatcherThatDoesNotManageSaysSo)
{
    auto form = MakeForm();
    Control<QAction>(*form, "ManageServer")->setChecked(false);
    form->ManageServerClick();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Starvane: Watcher (watching only)"));
    // isVisibleTo() tells whether the note would show if the window did. The window is never shown
    // in this test, so isVisible() would be false in both states.
    EXPECT_TRUE(Control<QLabel>(*form, "Label_NodesNote")->isVisibleTo(form.get()));
    Control<QAction>(*form, "ManageServer")->setChecked(true);
    form->ManageServerClick();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Starvane: Watcher"));
    EXPECT_FALSE(Control<QLabel>(*form, "Label_NodesNote")->isVisibleTo(form.get()));
}

// The watcher's settings dialog as its menu item opens it: edit runs in it while it is open,
// and then it is closed (Cancel) unless edit closed it.
void EditNextWatcherSettings(const std::function<void(TWatchSettings &)> &edit)
{
    // Has to be called before the action is triggered: the dialog runs its own event loop inside
    // trigger(), and the timer fires in that loop. edit is captured by value because this function
    // has returned by then.
    QTimer::singleShot(0, [edit] {
        auto *dialog = qobject_cast<TWatchSettings *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        edit(*dialog);
        // Without this, a dialog that edit left open would keep its loop running and trigger()
        // would never return.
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
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(settings.Save(scratch.File("settings.conf")));
    QByteArray bytes = test::ReadAll(scratch.File("settings.conf"));
    // replace() changes nothing when the text is not found, so these two lines depend on how
    // Save() spells its keys and on its CRLF line ends.
    bytes.replace("ftpCheckInterval=", "FTPcheckinterval=");
    bytes.replace("AutoStart=0\r\n", "AutoStart=0\r\nFutureKey= kept  as it is \r\n");
    return bytes + "\r\n[Another Program]\r\nkeep=Me\r\n";
}

TEST_F(WatcherFormTest, TheSettingsDialogChangesTheWatchersKeysAloneAndTheEngineWritesThem)
{
    // Replaces the file from SetUp() before the engine is made, so that the engine starts from
    // this one.
    ASSERT_TRUE(test::WriteAll(Box.File(kSettingsFileName), FarmSettingsFile(Box.File("watch"))));
    const QByteArray before = test::ReadAll(Box.File(kSettingsFileName));
    // Makes sure the line to be replaced later is there. The line ends on both sides tie the match
    // to the whole line, so a longer key ending in the same letters cannot match.
    ASSERT_TRUE(before.contains("\r\nWatchInterval=300\r\n"));
    auto form = MakeForm();
    EXPECT_EQ(Control<QAction>(*form, "Action_Settings")->text(), QStringLiteral("&Settings\u2026"));
    ASSERT_TRUE(Control<QMenu>(*form->menuBar(), "Server")->actions().contains(Control<QAction>(*form, "Action_Settings")));

    // A value that cannot be read is refused, naming the field; nothing is written.
    QString refusedFocus;
    // Starts as the failing value, as chooserOpened does below, so the test also fails if the edit
    // never ran.
    bool stayedOpen = false;
    EditNextWatcherSettings([&](TWatchSettings &dialog) {
        EXPECT_EQ(Control<QLineEdit>(dialog, "Edit_watchInterval")->text(), QStringLiteral("300"));
        EXPECT_TRUE(Control<QCheckBox>(dialog, "Check_WatchCompletionCheck")->isChecked());
        Control<QLineEdit>(dialog, "Edit_watchInterval")->setText("0");
        Control<QPushButton>(dialog, "OK")->click();
        // Read right after the click, while the dialog is still up; EditNextWatcherSettings()
        // cancels it once the edit returns.
        stayedOpen = dialog.isVisible();
        refusedFocus = dialog.focusWidget() != nullptr ? dialog.focusWidget()->objectName() : QString();
    });
    Control<QAction>(*form, "Action_Settings")->trigger();
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(refusedFocus, QStringLiteral("Edit_watchInterval"));
    ASSERT_FALSE(Prompts->Questions.empty());
    EXPECT_EQ(Prompts->Questions.back().Text, QStringLiteral("The value of \"Check Interval (seconds)\" must be a whole number from 1 to 86400."));
    EXPECT_EQ(test::ReadAll(Box.File(kSettingsFileName)), before);

    // A change of the interval: that line alone changes, and the engine polls at the new one.
    bool chooserOpened = true;
    EditNextWatcherSettings([&](TWatchSettings &dialog) {
        QTest::mouseClick(Control<QLineEdit>(dialog, "Edit_WatchFolder"), Qt::LeftButton);
        // A chooser could show up in two ways, as a file dialog under this one or as a folder
        // question to the prompter, so both are checked.
        chooserOpened = dialog.findChild<QFileDialog *>() != nullptr || !Prompts->FolderTitles.isEmpty();
        Control<QLineEdit>(dialog, "Edit_watchInterval")->setText("60");
        Control<QPushButton>(dialog, "OK")->click();
    });
    Control<QAction>(*form, "Action_Settings")->trigger();
    EXPECT_FALSE(chooserOpened) << "a path box takes typing";
    QByteArray expected = before;
    expected.replace("\r\nWatchInterval=300\r\n", "\r\nWatchInterval=60\r\n");
    // The whole file is compared, so the odd spelling, the unknown key with its spaces and the
    // other program's section must all come through byte for byte.
    EXPECT_EQ(test::ReadAll(Box.File(kSettingsFileName)).toStdString(), expected.toStdString());
    // The setting is in seconds and the timer in milliseconds, so 60 becomes 60000. The running
    // timer takes it over without a restart of the watcher.
    EXPECT_EQ(test::Inside(*Watcher).INI_Timer.interval(), 60 * 1000);
    EXPECT_TRUE(test::Inside(*Watcher).INI_Timer.isActive());
    EXPECT_EQ(Watcher->CurrentSettings().WatchInterval, 60);

    // Managing, turned on in the dialog, is the engine's at once and shown in the menu.
    EditNextWatcherSettings([](TWatchSettings &dialog) {
        Control<QCheckBox>(dialog, "Check_WatchManageServer")->setChecked(true);
        Control<QPushButton>(dialog, "OK")->click();
    });
    Control<QAction>(*form, "Action_Settings")->trigger();
    EXPECT_TRUE(Watcher->Managing());
    EXPECT_TRUE(Control<QAction>(*form, "ManageServer")->isChecked());
    // Applied on top of the earlier change, so the second save must also keep the interval of 60.
    expected.replace("\r\nWatchManageServer=0\r\n", "\r\nWatchManageServer=1\r\n");
    EXPECT_EQ(test::ReadAll(Box.File(kSettingsFileName)).toStdString(), expected.toStdString());
}

} // namespace
} // namespace starvane

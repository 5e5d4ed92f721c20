// The queue grid's estimates: texts, and averages refined over several passes.
#include "core/ini_file.h"
#include "core/text.h"
#include "tests/support/test_support.h"
#include "watcher/engine/node_roster.h"
#include "watcher/engine/queue_estimate.h"

namespace starvane {
namespace {

QueueRow Row(qint64 next, qint64 last, std::optional<int> average, bool held = false)
{
    return QueueRow{Queue::Offsite, "shot.lws", "shot.zip", "default", next, last, average, held};
}

TEST(QueueEstimate, Texts)
{
    const std::vector<std::tuple<QueueRow, std::optional<qint64>, QString>> cases = {
        {Row(100, 351, 30), 7530, "02:05 / 30 second per frame"},
        {Row(0, 366, 1000), 366000, "101:40 / 1000 second per frame"},
        {Row(100, 351, std::nullopt), std::nullopt, "Unknown"},
        {Row(7, 7, 20), 0, "00:00 / 20 second per frame"},
        {Row(110, 210, 3), 300, "00:05 / 3 second per frame"},
        // 2,000,000,000 frames at an hour each: far past 32 bits of seconds.
        {Row(0, 2000000000, 3600), qint64(2000000000) * 3600, "2000000000:00 / 3600 second per frame"},
        {Row(100, 351, 30, true), std::nullopt, "Held"},
    };
    for (const auto &[row, left, text] : cases) {
        EXPECT_EQ(row.SecondsLeft(), left) << FramesText(row).toStdString();
        EXPECT_EQ(EstimateText(row), text) << FramesText(row).toStdString();
        EXPECT_EQ(QueueCells(row), QStringList({"shot.lws", "shot.zip", FramesText(row), text, "default"}));
    }
    EXPECT_EQ(FramesText(Row(100, 351, 30)), "100 of 351");
}

// Each queue's heading alone on its line, the queue's rows under it; a queue without rows
// keeps its heading.
TEST(QueueEstimate, TheGridHeadsEachQueue)
{
    const QueueRow onsite{Queue::Onsite, "a.lws", "a", "default", 1, 9, std::nullopt, false};
    const QList<QStringList> grid = QueueGrid({onsite});
    ASSERT_EQ(grid.size(), 3);
    EXPECT_EQ(grid[0], QStringList{"Onsite:"});
    EXPECT_EQ(grid[1], QueueCells(onsite));
    EXPECT_EQ(grid[2], QStringList{"Offsite:"});
    EXPECT_EQ(QueueGrid({}), (QList<QStringList>{{"Onsite:"}, {"Offsite:"}}));
}

QByteArray QueueText(const std::vector<std::tuple<QString, int, int, int>> &scenes)
{
    QList<test::QueueTextEntry> entries;
    for (const auto &[name, start, end, average] : scenes)
        entries << test::QueueTextEntry{name, "c.zip", QString::number(start), QString::number(end), "default", average};
    return test::QueueText(entries);
}

struct Pass {
    qint64 Seconds;
    int Start;
    int AverageInFile;
    QString Expected;
    int AverageWritten;
};

// One scene, end frame 210, over passes at moving seconds counters: the first pass only
// remembers it, the first move takes a stamp, a move of more than four frames refines.
TEST(QueueEstimate, AveragesRefinedOverPasses)
{
    const std::vector<Pass> passes = {
        {5, 95, 0, "Unknown", 0},
        {40, 100, 0, "Unknown", 0},                        // first move: stamp at 40
        {70, 103, 0, "Unknown", 0},                        // three frames: no refinement yet
        {100, 110, 0, "00:05 / 3 second per frame", 3},    // (60 div 10 + 0) div 2
        {130, 113, 3, "00:04 / 3 second per frame", 3},
        {160, 116, 3, "00:09 / 6 second per frame", 6},    // (60 div 6 + 3) div 2
        {161, 200, 6, "00:00 / 3 second per frame", 3},    // faster than a second a frame...
        {162, 290, 3, "00:-1 / 1 second per frame", 1},    // ...never below 1 (shown past its end)
    };
    test::Sandbox box;
    Snapshot snapshot;
    for (const Pass &pass : passes) {
        ASSERT_TRUE(test::WriteAll(box.File("q.ini"), QueueText({{"shot.lws", pass.Start, 210, pass.AverageInFile}})));
        QList<QueueRow> rows;
        QStringList passedOver;
        ASSERT_TRUE(ProcessQueue(Queue::Onsite, box.File("q.ini"), snapshot, pass.Seconds, rows, passedOver));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].In, Queue::Onsite);
        EXPECT_EQ(EstimateText(rows[0]), pass.Expected) << "at " << pass.Seconds;
        EXPECT_EQ(FramesText(rows[0]), QString::number(pass.Start) + " of 210");
        EXPECT_EQ(rows[0].SecondsPerFrame.value_or(0), pass.AverageWritten) << "at " << pass.Seconds;
        EXPECT_EQ(IniFile(box.File("q.ini")).ReadInteger("1", "AverageFrame", -1), pass.AverageWritten) << "at " << pass.Seconds;
        ASSERT_EQ(snapshot.size(), 1u);
    }
}

// An average the file gives as 0 or below is no average: the time left is not known.
TEST(QueueEstimate, AnAverageNotAboveZeroIsUnknown)
{
    test::Sandbox box;
    ASSERT_TRUE(test::WriteAll(box.File("q.ini"), QueueText({{"a.lws", 100, 351, 0}, {"b.lws", 100, 351, -3}, {"c.lws", 100, 351, 30}})));
    Snapshot snapshot;
    QList<QueueRow> rows;
    QStringList passedOver;
    ASSERT_TRUE(ProcessQueue(Queue::Offsite, box.File("q.ini"), snapshot, 10, rows, passedOver));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].SecondsPerFrame, std::nullopt);
    EXPECT_EQ(EstimateText(rows[0]), "Unknown");
    EXPECT_EQ(rows[1].SecondsPerFrame, std::nullopt);
    EXPECT_EQ(EstimateText(rows[1]), "Unknown");
    EXPECT_EQ(rows[2].SecondsLeft(), 7530);
    EXPECT_EQ(EstimateText(rows[2]), "02:05 / 30 second per frame");
}

TEST(QueueEstimate, SnapshotsMatchedByNameContentAndEndAndPruned)
{
    test::Sandbox box;
    Snapshot snapshot;
    QList<QueueRow> rows;
    QStringList passedOver;
    ASSERT_TRUE(test::WriteAll(box.File("q.ini"), QueueText({{"a.lws", 1, 100, 0}, {"a.lws", 1, 100, 0}, {"b.lws", 1, 50, 0}})));
    ASSERT_TRUE(ProcessQueue(Queue::Offsite, box.File("q.ini"), snapshot, 10, rows, passedOver));
    EXPECT_EQ(snapshot.size(), 2u) << "two sections of one scene share a record";
    EXPECT_EQ(rows.size(), 3);
    ASSERT_TRUE(test::WriteAll(box.File("q.ini"), QueueText({{"b.lws", 1, 60, 0}})));
    ASSERT_TRUE(ProcessQueue(Queue::Offsite, box.File("q.ini"), snapshot, 20, rows, passedOver));
    ASSERT_EQ(snapshot.size(), 1u) << "a.lws left, b.lws changed its end: a new scene";
    EXPECT_EQ(snapshot[0].EndFrame, QStringLiteral("60"));
    ASSERT_TRUE(test::WriteAll(box.File("q.ini"), test::kEmptyQueue));
    rows.clear();
    ASSERT_TRUE(ProcessQueue(Queue::Offsite, box.File("q.ini"), snapshot, 30, rows, passedOver));
    EXPECT_TRUE(snapshot.empty());
    EXPECT_TRUE(rows.isEmpty());
}

// Entries on the server meet the bounds a verb's records meet: one that does not is passed
// over and said, and the rest keep their places and averages.
TEST(QueueEstimate, AnEntryWhoseNamesCannotBeRecordsIsPassedOver)
{
    test::Sandbox box;
    const QString huge(10 * 1024 * 1024, u'x');
    ASSERT_TRUE(test::WriteAll(box.File("q.ini"), QueueText({{"a.lws", 1, 100, 7}, {huge, 1, 100, 0}, {"b\x1b[31m.lws", 1, 9, 0}, {"c.lws", 1, 50, 5}})));
    Snapshot snapshot;
    QList<QueueRow> rows;
    QStringList passedOver;
    ASSERT_TRUE(ProcessQueue(Queue::Offsite, box.File("q.ini"), snapshot, 10, rows, passedOver));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].Scene, "a.lws");
    EXPECT_EQ(rows[1].Scene, "c.lws");
    EXPECT_EQ(IniFile(box.File("q.ini")).ReadInteger("4", "AverageFrame", -1), 5) << "each average goes back to its own section";
    ASSERT_EQ(passedOver.size(), 2);
    EXPECT_TRUE(passedOver[0].startsWith("Passed over queue entry [2]: its scene name \"xxxx")) << passedOver[0].toStdString();
    EXPECT_TRUE(passedOver[0].endsWith("...\" is longer than 255 bytes")) << "shown cut short";
    EXPECT_TRUE(passedOver[1].endsWith("holds a control character")) << passedOver[1].toStdString();
    EXPECT_TRUE(test::ReadAll(box.File("q.ini")).contains("SceneName=b\x1b[31m.lws")) << "the entry stays in the file";
}

// Frames done are those handed out that no live node still holds: the frame a node renders
// now and the rest of its batch are not done yet.
TEST(QueueRowProgress, FramesInLiveNodesHandsAreNotDone)
{
    const auto node = [](const QString &scene, qint64 first, qint64 last, std::optional<qint64> rendering, Liveness life) {
        NodeView view;
        view.Status.Name = "n";
        view.Status.Scene = scene;
        view.Status.Batch = FrameSpan{first, last};
        view.Status.RenderingFrame = rendering;
        view.Life = life;
        return view;
    };
    // Holding its next batch, of the same scene or of the next.
    const auto holding = [&](const QString &scene, FrameSpan next, const QString &nextScene) {
        NodeView view = node(scene, 41, 50, 45, Liveness::Live);
        view.Status.Next = next;
        view.Status.NextScene = nextScene;
        return view;
    };
    struct Case {
        const char *What;
        QList<NodeView> Nodes;
        qint64 InHand;
    };
    const Case cases[] = {
        {"no node", {}, 0},
        {"a batch not started", {node("a.lws", 41, 50, std::nullopt, Liveness::Live)}, 10},
        {"rendering its 45th", {node("a.lws", 41, 50, 45, Liveness::Live)}, 6},
        {"two nodes", {node("a.lws", 41, 50, 45, Liveness::Live), node("a.lws", 31, 40, 40, Liveness::Live)}, 7},
        {"an offline node's batch is the completion check's", {node("a.lws", 41, 50, 45, Liveness::Offline)}, 0},
        {"another scene", {node("b.lws", 41, 50, 45, Liveness::Live)}, 0},
        {"a frame outside its batch is bounded by it", {node("a.lws", 41, 50, 9000, Liveness::Live)}, 1},
        {"its next batch held too", {holding("a.lws", FrameSpan{51, 53}, {})}, 9},
        {"rendering another scene, holding the first of this one next", {holding("b.lws", FrameSpan{51, 51}, "a.lws")}, 1},
        {"holding the first of another scene next", {holding("a.lws", FrameSpan{1, 1}, "b.lws")}, 6},
    };
    for (const Case &c : cases) {
        QList<QueueRow> rows{QueueRow{Queue::Offsite, "a.lws", "a.zip", "default", 51, 100, 10, false, 1, 0}};
        MarkInHand(rows, c.Nodes);
        EXPECT_EQ(rows[0].InHand, c.InHand) << c.What;
        EXPECT_EQ(rows[0].FramesDone(), 50 - c.InHand) << c.What;
        EXPECT_EQ(rows[0].FramesAll(), 100);
    }
}

} // namespace
} // namespace starvane

// The scenes' history: batches timed as the passes see them, a line per finished scene,
// read back whole whatever the names hold.
#include "core/text.h"
#include "tests/support/test_support.h"
#include "watcher/engine/scene_history.h"

namespace starvane {
namespace {

// A node's run as its status file shows it: rendering a frame of a batch, with its totals.
NodeView NodeRun(const QString &node, const QString &instance, const QList<RenderedTotal> &totals, qint64 first = 0, qint64 at = 0)
{
    NodeView view;
    view.Status.Name = node;
    view.Status.Instance = instance;
    view.Status.Rendered = totals;
    // With first left at 0 the view names no scene, batch or frame, as for a node that only
    // reports its totals. Otherwise the batch is ten frames long: first 11 gives frames 11 to 20.
    if (first > 0) {
        view.Status.Scene = "shot.lws";
        view.Status.Batch = FrameSpan{first, first + 9};
        view.Status.RenderingFrame = at;
    }
    return view;
}

TEST(SceneHistory, AFinishedSceneIsOneLineWithItsNodesFramesAndTimes)
{
    test::Sandbox box;
    const QDateTime t0 = QDateTime::fromString("2027-01-02T10:00:00Z", Qt::ISODate);
    const QString run1 = "0123456789abcdef";
    const QString run2 = "fedcba9876543210";
    {
        // The inner block ends this history's life, so the one made after it can know only what
        // Save put in the sandbox folder.
        SceneHistory history(box.Path());
        history.SeeQueue(Queue::Offsite, {{"shot.lws", "shot.zip", "default", 1, 30}}, t0);
        // Node1 is still on frame 1, the first of its batch, so no frame is done yet and this pass
        // must not set FirstFrame.
        history.SeeNodes({NodeRun("node1", run1, {}, 1, 1)}, t0.addSecs(10));
        EXPECT_TRUE(history.Save());
        // Node1 has moved from frame 1 to 2, which makes this pass the scene's first frame time.
        // Its total for old.lws must stay out of the share of shot.lws.
        history.SeeNodes({NodeRun("node1", run1, {{"old.lws", 5, 50}}, 1, 2), NodeRun("node2", run1, {}, 11, 11)}, t0.addSecs(20));
        history.SeeNodes({NodeRun("node1", run1, {{"shot.lws", 10, 30}}), NodeRun("node2", run1, {{"shot.lws", 4, 40}})}, t0.addSecs(40));
        ASSERT_TRUE(history.Save());
    }
    // A watcher started again finds what it had; node2 started again too, counting anew.
    SceneHistory restarted(box.Path());
    // Totals grow within one run, so node1's 20 frames replace its earlier 10. Node2 comes with a
    // new instance and counts from zero, so its 6 frames are added to the 4 of its former run.
    restarted.SeeNodes({NodeRun("node1", run1, {{"shot.lws", 20, 70}, {"next.lws", 1, 3}}), NodeRun("node2", run2, {{"shot.lws", 6, 30}})},
                       t0.addSecs(50));
    restarted.CountRequeued("shot.lws", 2);
    // Counted against another scene, so GivenUp of shot.lws has to stay 0.
    restarted.CountGivenUp("other.lws", 5);
    const std::optional<SceneRecord> record = restarted.Finish("shot.lws", t0.addSecs(70));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(restarted.Problem(), "");
    EXPECT_EQ(record->Queued, t0);
    EXPECT_EQ(record->FirstFrame, t0.addSecs(20)) << "the first pass that saw a node past a frame";
    EXPECT_EQ(record->LastFrame, t0.addSecs(70));
    EXPECT_EQ(record->WallSeconds(), 70);
    EXPECT_EQ(record->Requeued, 2);
    EXPECT_EQ(record->GivenUp, 0);
    ASSERT_EQ(record->Nodes.size(), 2);
    // 70 seconds over 20 frames is 3.5 a frame; adding the earlier total of 10 frames would give
    // 30.
    EXPECT_EQ(record->Nodes[0], (NodeShare{"node1", 20, 3.5})) << "its run's latest total";
    // 4 frames in 40 seconds and 6 in 30 make 10 frames in 70 seconds, 7.0 each.
    EXPECT_EQ(record->Nodes[1], (NodeShare{"node2", 10, 7.0})) << "both runs";
    EXPECT_EQ(record->Frames(), 30);
    // The rate runs from the first frame to the last, 70 - 20 = 50 seconds, and leaves out the
    // wait in the queue that WallSeconds includes.
    EXPECT_DOUBLE_EQ(*record->FramesPerHour(), 30 * 3600.0 / 50);
    EXPECT_FALSE(restarted.Finish("shot.lws", t0.addSecs(80))) << "finished once";

    const QList<SceneRecord> read = ReadHistory(box.File(kHistoryFileName), {}, 10);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].Scene, "shot.lws");
    EXPECT_EQ(read[0].Frames(), 30);
    EXPECT_EQ(test::ReadAll(box.File(kHistoryFileName)).split('\n').value(0).trimmed(), HistoryHeading().toUtf8());
}

TEST(SceneHistory, LinesReadBackWhateverTheNamesHold)
{
    const QDateTime at = QDateTime::fromString("2027-01-02T10:00:00Z", Qt::ISODate);
    // Commas, quotes, a colon, a bar and a space could each be mistaken for a separator when the
    // line is read back.
    const SceneRecord record{"a, \"b\".lws", Queue::Onsite, at, at.addSecs(5), at.addSecs(65), 3, 1,
                             {{"node:1|x", 7, 12.5}, {"node 2", 3, 4.0}}};
    const std::optional<SceneRecord> read = ReadHistoryLine(HistoryLine(record));
    ASSERT_TRUE(read.has_value()) << HistoryLine(record).toStdString();
    EXPECT_EQ(*read, record);
    // In turn: the heading, an empty line, a quote left open, an unknown queue name and too few
    // fields. Each gives no record.
    for (const char *line : {"scene,queue,queued,first_frame,last_frame,frames,requeued,given_up,nodes", "", "\"open,offsite",
                             "a.lws,sideways,,,,1,0,0,", "a.lws,offsite,,"})
        EXPECT_FALSE(ReadHistoryLine(line).has_value()) << line;
}

TEST(SceneHistory, AReadingKeepsTheLastRecordsSinceADate)
{
    test::Sandbox box;
    const QString file = box.File(kHistoryFileName);
    const QDateTime day = QDateTime::fromString("2027-01-10T00:00:00Z", Qt::ISODate);
    // Neither the heading nor the garbage line may show up as a record or end the reading early.
    QStringList lines = {HistoryHeading(), "garbage"};
    for (int d = 0; d < 5; ++d)
        lines << HistoryLine({QStringLiteral("s%1.lws").arg(d), Queue::Offsite, day.addDays(d), {}, day.addDays(d).addSecs(60), 0, 0, {}});
    ASSERT_TRUE(WriteLines(file, lines));
    const auto names = [](const QList<SceneRecord> &records) {
        QStringList out;
        for (const SceneRecord &r : records)
            out << r.Scene;
        return out;
    };
    EXPECT_EQ(names(ReadHistory(file, {}, 100)), QStringList({"s0.lws", "s1.lws", "s2.lws", "s3.lws", "s4.lws"}));
    EXPECT_EQ(names(ReadHistory(file, day.addDays(3), 100)), QStringList({"s3.lws", "s4.lws"}));
    // The limit keeps the newest records, yet they still come out in file order.
    EXPECT_EQ(names(ReadHistory(file, {}, 2)), QStringList({"s3.lws", "s4.lws"}));
    EXPECT_TRUE(ReadHistory(box.File("none.csv"), {}, 100).isEmpty());
}

} // namespace
} // namespace starvane

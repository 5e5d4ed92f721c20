// The status page's board: what it keeps of the watcher's reports, and the JSON it makes.
#include "watcher/status/farm_status.h"
#include "watcher/engine/queue_watcher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace starvane {
namespace {

// Each call renders the board afresh, so a status held in a variable is a snapshot: after further
// reports the tests must parse again to see them. Text that does not parse gives an empty object,
// not a failure here.
QJsonObject Parsed(const StatusBoard &board)
{
    return QJsonDocument::fromJson(board.Json()).object();
}

// The final false makes an ordinary, unheld row. next is the first frame not yet claimed, so next
// = last + 1 stands for a scene whose frames are all claimed.
QueueRow Row(Queue queue, const QString &scene, qint64 next, qint64 last)
{
    return QueueRow{queue, scene, "s.zip", "default", next, last, std::nullopt, false};
}

TEST(StatusBoard, AHeldSceneIsShownHeldWithTheFramesItKeeps)
{
    StatusBoard board([](const QString &) { return QString(); });
    // The entry holds its numbers as text; "7" and "20" must come out of HeldRows as the row's
    // next and last frame, read back below as "7 of 20" and 7.
    const QList<QueueRow> held = HeldRows(Queue::Offsite, {QueueEntry{"1", "h.lws", "h.zip", "7", "20", "0", "default", {}}});
    // Held rows are appended after the ordinary one, and the board keeps the order it is given, so
    // index 1 below is the held scene.
    board.Show(QueueView{"x", QList<QueueRow>{Row(Queue::Offsite, "a.lws", 1, 4)} + held, std::nullopt}, true);
    const QJsonArray scenes = Parsed(board)["scenes"].toArray();
    ASSERT_EQ(scenes.size(), 2);
    EXPECT_FALSE(scenes[0].toObject()["held"].toBool());
    EXPECT_TRUE(scenes[1].toObject()["held"].toBool());
    EXPECT_EQ(scenes[1].toObject()["remaining"].toString(), "Held");
    EXPECT_EQ(scenes[1].toObject()["frames"].toString(), "7 of 20");
    EXPECT_EQ(scenes[1].toObject()["next"].toInt(), 7);
}

// The queue is the row's own: a scene whose name reads like a heading stays where it is.
TEST(StatusBoard, ASceneIsShownInTheQueueItsRowNames)
{
    StatusBoard board([](const QString &) { return QString(); });
    board.Show(QueueView{"x", {Row(Queue::Offsite, "Onsite:", 1, 4), Row(Queue::Offsite, "Onsite.lws", 2, 4)}, std::nullopt}, true);
    const QJsonArray scenes = Parsed(board)["scenes"].toArray();
    // ASSERT rather than EXPECT, because the lines below index into the array.
    ASSERT_EQ(scenes.size(), 2) << "no row is taken for a heading";
    EXPECT_EQ(scenes[0].toObject()["queue"].toString(), "offsite");
    EXPECT_EQ(scenes[1].toObject()["queue"].toString(), "offsite");
    EXPECT_EQ(scenes[1].toObject()["frames"].toString(), "2 of 4");
    // With no estimate in the row an unheld scene reads "Unknown"; a held one reads "Held" in the
    // same field.
    EXPECT_EQ(scenes[1].toObject()["remaining"].toString(), "Unknown");
}

TEST(StatusBoard, ProgressCountsFromTheFirstFrameSeenAndForgetsEntriesThatLeft)
{
    // Only b.lws has a thumbnail; the empty string returned for any other scene becomes a JSON
    // null, not an empty path.
    StatusBoard board([](const QString &scene) { return scene == u"b.lws" ? QStringLiteral("/thumbnails/1.png") : QString(); });
    // As the watcher's pass hands the rows over: marked with where they count from.
    FirstFrames first;
    // The view is taken by value because Mark writes into its rows, and it must run before Show.
    // first is captured by reference, so what it remembers lasts from one pass to the next.
    const auto show = [&](QueueView view, bool managing) {
        first.Mark(view.Rows);
        board.Show(view, managing);
    };
    EXPECT_TRUE(Parsed(board)["lastChecked"].isNull()) << "before the first pass";
    show(QueueView{"Last Checked: x", {Row(Queue::Onsite, "a.lws", 5, 14), Row(Queue::Offsite, "b.lws", 1, 4)}, std::nullopt}, false);
    QJsonObject status = Parsed(board);
    EXPECT_FALSE(status["managing"].toBool());
    EXPECT_TRUE(status["nodes"].isNull()) << "only a managing watcher knows the nodes";
    QJsonArray scenes = status["scenes"].toArray();
    ASSERT_EQ(scenes.size(), 2);
    EXPECT_EQ(scenes[0].toObject()["queue"].toString(), "onsite");
    EXPECT_EQ(scenes[0].toObject()["first"].toInt(), 5);
    // Frame 5 is both first seen and next, so none of 5 to 14 is done, although the scene is not
    // at frame 1.
    EXPECT_EQ(scenes[0].toObject()["progress"].toDouble(), 0.0);
    EXPECT_TRUE(scenes[0].toObject()["thumbnail"].isNull());
    EXPECT_EQ(scenes[1].toObject()["queue"].toString(), "offsite");
    EXPECT_EQ(scenes[1].toObject()["thumbnail"].toString(), "/thumbnails/1.png");

    show(QueueView{"Last Checked: y", {Row(Queue::Onsite, "a.lws", 10, 14), Row(Queue::Offsite, "b.lws", 5, 4)}, QList<NodeView>{}}, true);
    scenes = Parsed(board)["scenes"].toArray();
    // Counted from 5: (10 - 5) of the 10 frames 5 to 14 gives 0.5. Counting from frame 1 would
    // give 9 of 14.
    EXPECT_DOUBLE_EQ(scenes[0].toObject()["progress"].toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(scenes[1].toObject()["progress"].toDouble(), 1.0) << "every frame claimed";
    // An empty node list is still an array, distinct from the null shown before.
    EXPECT_TRUE(Parsed(board)["nodes"].isArray());

    // The entry left and came back (requeued from 12): it counts from 12 again.
    show(QueueView{"z", {}, std::nullopt}, true);
    // The pass without rows is what drops the remembered 5; had it been kept, first would read 5
    // here.
    show(QueueView{"z", {Row(Queue::Onsite, "a.lws", 12, 14)}, std::nullopt}, true);
    EXPECT_EQ(Parsed(board)["scenes"].toArray()[0].toObject()["first"].toInt(), 12);
}

TEST(StatusBoard, RequeuesReportsAndErrorsAreKeptUpToTheirLimits)
{
    StatusBoard board([](const QString &) { return QString(); });
    board.Take({FarmEventKind::FramesRequeued, "a.lws", Queue::Offsite, {{3, 3}, {7, 9}}, {}, {},
                "Requeued frames of a.lws that never arrived: 3, 7 - 9", Severity::Note, "never arrived"});
    board.Take({FarmEventKind::FramesGivenUp, "a.lws", Queue::Offsite, {{3, 3}}, {}, "a_missing.txt", "given up", Severity::Note, {}});
    board.Take(FarmEvent::Note("Oru: Deleted: x"));
    board.Take(FarmEvent::Error("Could not write x"));
    board.Logged({"226 Transfer complete.", true, Severity::Note});
    // The same halt is reported twice in a row and must add one error; the Idle report that
    // follows must not remove it.
    board.Transfer(TransferView{"FTP ERROR!", "530 Login incorrect.", 0, FmHalt::Error});
    board.Transfer(TransferView{"FTP ERROR!", "530 Login incorrect.", 0, FmHalt::Error});
    board.Transfer(TransferView{"Idle", "", 0, FmHalt::None});
    QJsonObject status = Parsed(board);
    const QJsonObject requeued = status["requeued"].toArray()[0].toObject();
    EXPECT_EQ(requeued["scene"].toString(), "a.lws");
    // Ranges are spread into single frames, as strings: {3, 3} and {7, 9} give four entries.
    EXPECT_EQ(requeued["frames"].toArray(), QJsonArray({"3", "7", "8", "9"})) << "as the memo lists them";
    EXPECT_EQ(requeued["why"].toString(), "never arrived");
    // Only the presence of a time is checked, since its value differs with each run.
    EXPECT_FALSE(requeued["at"].toString().isEmpty());
    EXPECT_EQ(status["missingReports"].toArray()[0].toObject()["report"].toString(), "a_missing.txt");
    const QJsonArray errors = status["errors"].toArray();
    ASSERT_EQ(errors.size(), 2) << "a halt once, and only the ERROR line of the memo";
    EXPECT_EQ(errors[0].toObject()["text"].toString(), "ERROR: Could not write x");
    EXPECT_EQ(errors[1].toObject()["text"].toString(), "FTP ERROR! 530 Login incorrect.");

    // The rounds must overrun both limits: with what is already kept, 102 errors and 101 requeues
    // are offered. A limit raised beyond those counts would fail the size checks below.
    for (int i = 0; i < 100; ++i) {
        board.Take(FarmEvent::Error(QString::number(i)));
        board.Take({FarmEventKind::FramesRequeued, "b.lws", Queue::Offsite, {{i + 1, i + 1}}, {}, {}, "requeued", Severity::Note, "x"});
    }
    status = Parsed(board);
    EXPECT_EQ(status["errors"].toArray().size(), StatusBoard::kErrorsKept);
    // Errors run from oldest to newest and the oldest are dropped, so the last round, i = 99,
    // stands at the end.
    EXPECT_EQ(status["errors"].toArray().last().toObject()["text"].toString(), "ERROR: 99") << "the latest are kept";
    EXPECT_EQ(status["requeued"].toArray().size(), StatusBoard::kEventsKept);
}

} // namespace
} // namespace starvane

// The node's claims: which entry of a queue it takes, and when it keeps off a scene it keeps
// failing.
#include "cloud/engine/frame_claims.h"
#include "tests/support/test_support.h"

namespace starvane {
namespace {

QueueFile QueueOfEntries(const test::Sandbox &box, const QList<test::QueueTextEntry> &entries)
{
    EXPECT_TRUE(test::WriteAll(box.File("queue.ini"), test::QueueText(entries)));
    return QueueFile(box.File("queue.ini"));
}

// A broken install fails every frame it is given: three batches in a row of frames not given
// up before keep the node off. A frame that crashes every renderer fails alone, again and
// again, and keeps no node off the rest of its scene.
TEST(FrameClaimsTest, ThreeBatchesInARowOfNewFramesGivenUpKeepTheNodeOff)
{
    struct Case {
        const char *What;
        QList<QList<qint64>> Batches; // the frames each gave up
        int KeptOffAt;                // the batch that keeps the node off; 0: none
    };
    const std::vector<Case> cases = {
        {"three batches of new frames", {{1}, {2, 3}, {4}}, 3},
        {"one frame given up again and again", {{5}, {5}, {5}, {5}, {5}}, 0},
        {"a batch that gave nothing up starts the count again", {{1}, {2}, {}, {3}, {4}}, 0},
        {"a frame given up before neither counts nor starts again", {{1}, {1}, {2}, {3}}, 4},
    };
    for (const Case &c : cases) {
        FrameClaims claims([](const QString &) {});
        int keptOffAt = 0;
        for (int n = 0; n < c.Batches.size(); ++n) {
            if (claims.NoteBatchEnd("shot.lws", c.Batches[n]) && keptOffAt == 0)
                keptOffAt = n + 1;
        }
        EXPECT_EQ(keptOffAt, c.KeptOffAt) << c.What;
        EXPECT_EQ(claims.KeptOff(), keptOffAt ? QStringList{"shot.lws"} : QStringList{}) << c.What;
    }
}

// Frames a node gave up, requeued at the top, go to other nodes first: the node passes them
// over for a few scans, taking what else the queue holds, or nothing; then, on a farm of one
// or when every node failed them, it takes them again. A scene kept off is never taken.
TEST(FrameClaimsTest, FramesTheNodeGaveUpWaitAFewScansForOtherNodes)
{
    test::Sandbox box;
    const test::QueueTextEntry requeued{"shot.lws", "c.zip", "5", "5"};
    const test::QueueTextEntry rest{"shot.lws", "c.zip", "6", "20"};
    const test::QueueTextEntry other{"other.lws", "c.zip", "1", "3"};
    FrameClaims claims([](const QString &) {});
    ASSERT_FALSE(claims.NoteBatchEnd("shot.lws", {5}));
    const auto scan = [&](const QList<test::QueueTextEntry> &entries) {
        const std::optional<QueueEntry> taken = claims.Scan(QueueOfEntries(box, entries), Queue::Offsite, "default", box.File("work"));
        return taken ? taken->Scene + u' ' + taken->StartFrame : QStringLiteral("nothing");
    };
    EXPECT_EQ(scan({rest, requeued}), "shot.lws 6") << "frames it never gave up, first in the queue";
    EXPECT_EQ(scan({requeued, rest, other}), "shot.lws 6") << "the scene's other frames";
    EXPECT_EQ(scan({requeued, other}), "other.lws 1") << "another scene";
    EXPECT_EQ(scan({requeued}), "nothing") << "nothing: another node may take it";
    EXPECT_EQ(scan({requeued}), "nothing");
    EXPECT_EQ(scan({requeued}), "shot.lws 5") << "after " << FrameClaims::kScansForOthers << " scans passing it over, taken";
    EXPECT_EQ(scan({requeued}), "shot.lws 5") << "the claim under the lock scans again, and finds it too";
    const std::optional<QueueEntry> claimed = claims.Scan(QueueOfEntries(box, {requeued}), Queue::Offsite, "default", box.File("work"));
    ASSERT_TRUE(claimed);
    claims.Take(*claimed, 1);
    EXPECT_EQ(scan({requeued, rest}), "shot.lws 6") << "once claimed, passed over afresh";

    ASSERT_FALSE(claims.NoteBatchEnd("shot.lws", {6}));
    ASSERT_TRUE(claims.NoteBatchEnd("shot.lws", {7, 8}));
    EXPECT_EQ(scan({rest, other}), "other.lws 1") << "a scene kept off is passed over";
}

} // namespace
} // namespace starvane

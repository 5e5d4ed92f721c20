// The managing watcher's answer to one request, from the queue files as they stand: the entry
// asked for, or else the first of those the request named instead that has frames left.
#include "core/queue_file.h"
#include "tests/support/test_support.h"
#include "watcher/engine/claim_answerer.h"

namespace starvane {
namespace {

// Writes one queue section by filling the markers in turn. A start past the end makes a finished
// entry: 11 to 10 has no frames left, while 7 to 7 has one.
QByteArray Entry(int section, const char *scene, int start, int end)
{
    return QByteArray("\r\n[%1]\r\nSceneName=%2\r\nSceneContentDir=c.zip\r\nStartFrame=%3\r\nEndFrame=%4\r\nAverageFrame=0\r\nGroups=default\r\n")
        .replace("%1", QByteArray::number(section))
        .replace("%2", scene)
        .replace("%3", QByteArray::number(start))
        .replace("%4", QByteArray::number(end));
}

TEST(ClaimAnswer, TheEntryAskedForOrElseTheFirstNamedInsteadWithFramesLeft)
{
    const ClaimEntry a{Queue::Offsite, "1", "a.lws"};
    const ClaimEntry b{Queue::Offsite, "2", "b.lws"};
    const ClaimEntry c{Queue::Offsite, "3", "c.lws"};
    const ClaimEntry onsite{Queue::Onsite, "1", "d.lws"};
    // Turns an entry into a request for it. The id is fixed at 5, which the loop below expects
    // back in the answer.
    const auto ask = [](const ClaimEntry &entry, qint64 count, QList<ClaimEntry> instead) {
        return ClaimRequest{5, entry.In, entry.Section, entry.Scene, count, std::move(instead)};
    };
    // Of is the entry the frames must come from. Where it is empty, StartAfter is not looked at.
    // An entry given instead yields one frame whatever count was asked: c.lws has ten left, yet
    // the batch is 1 to 1 for a count of 3.
    struct Case {
        const char *What;
        ClaimRequest Request;
        std::optional<FrameSpan> Batch;
        std::optional<ClaimEntry> Of;
        // The frame the entry given starts from after the answer.
        int StartAfter;
    };
    // a.lws is done, b.lws has one frame left, c.lws ten, d.lws (onsite) five.
    const Case cases[] = {
        {"the entry asked for, its count", ask(c, 3, {}), FrameSpan{1, 3}, c, 4},
        {"done, and nothing instead", ask(a, 3, {}), std::nullopt, std::nullopt, 0},
        {"done: the first named instead, one frame", ask(a, 3, {b, c}), FrameSpan{7, 7}, b, 8},
        {"done, the first instead done too: the next", ask(a, 3, {a, c}), FrameSpan{1, 1}, c, 2},
        {"instead, in the other queue", ask(a, 3, {onsite}), FrameSpan{1, 1}, onsite, 2},
        {"an entry of another section is not it", ask(ClaimEntry{Queue::Offsite, "9", "c.lws"}, 3, {}), std::nullopt, std::nullopt, 0},
    };
    // The queues are built anew for each case, because an answer moves the start frame of the
    // entry it takes from.
    for (const Case &c : cases) {
        test::Sandbox box;
        ASSERT_TRUE(test::WriteAll(box.File("off.ini"), "[Oru]\r\nVersion=v1.8.0\r\n" + Entry(1, "a.lws", 11, 10) + Entry(2, "b.lws", 7, 7)
                                                           + Entry(3, "c.lws", 1, 10)));
        ASSERT_TRUE(test::WriteAll(box.File("on.ini"), "[Oru]\r\nVersion=v1.8.0\r\n" + Entry(1, "d.lws", 1, 5)));
        // Indexed by the value of Queue, as AnswerOf is handed both queues in one array.
        QueueFile queues[2];
        ASSERT_TRUE(queues[static_cast<size_t>(Queue::Onsite)].Load(box.File("on.ini")));
        ASSERT_TRUE(queues[static_cast<size_t>(Queue::Offsite)].Load(box.File("off.ini")));
        const ClaimAnswer answer = ClaimAnswerer::AnswerOf(c.Request, queues);
        EXPECT_EQ(answer.Id, 5) << c.What;
        EXPECT_EQ(answer.Batch, c.Batch) << c.What;
        EXPECT_EQ(answer.Of, c.Of) << c.What;
        // Without a giving entry there is no start frame to compare.
        if (!c.Of)
            continue;
        // The answer must also have advanced the loaded queue: after frames 1 to 3 of c.lws its
        // entry starts at 4.
        for (const QueueEntry &entry : queues[static_cast<size_t>(c.Of->In)].Entries()) {
            if (entry.Scene == c.Of->Scene) {
                EXPECT_EQ(entry.Start(), c.StartAfter) << c.What;
            }
        }
    }
}

} // namespace
} // namespace starvane

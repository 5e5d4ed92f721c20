// The managing watcher's completion check without a server: the ledger of queued ranges,
// the frames a listing shows, and the records that requeue what never arrived.
#include "core/ini_file.h"
#include "core/text.h"
#include "tests/support/test_support.h"
#include "watcher/engine/completion_check.h"

namespace starvane {
namespace {

constexpr qint64 kGrace = 60;
// The rule of a farm whose nodes write no status file: the grace alone.
const CompletionLedger::DueRule kGraceOnly{kGrace, std::nullopt};

QueuedScene Scene(const QString &name, qint64 start, qint64 end)
{
    return {name, QStringLiteral("shot.zip"), QStringLiteral("default"), start, end};
}

QSet<qint64> FramesBut(qint64 first, qint64 last, const QSet<qint64> &missing)
{
    QSet<qint64> frames;
    for (qint64 f = first; f <= last; ++f) {
        if (!missing.contains(f))
            frames.insert(f);
    }
    return frames;
}

QList<ListingEntry> Listing(const QStringList &namesAndSizes)
{
    QString text;
    for (qsizetype i = 0; i + 1 < namesAndSizes.size(); i += 2)
        text += QStringLiteral("-rw-r--r--    1 ftp      ftp   %1 Dec 16 10:00 %2\r\n").arg(namesAndSizes[i + 1], namesAndSizes[i]);
    return ReadListing(text);
}

class CompletionTest : public ::testing::Test {
protected:
    QString LedgerFile() const { return Box.File(kCompletionLedgerName); }
    test::Sandbox Box;
};

// A range added to a scene that was seen finished, by the pass that saw it: the scene is
// open again until the new frames are claimed. (Checked at once, the new frames were taken
// for missing and queued a second time: each rendered twice.)
TEST_F(CompletionTest, FramesAddedToAFinishedSceneAreNotTakenForMissing)
{
    CompletionLedger ledger(LedgerFile());
    ledger.Observe(Queue::Offsite, {Scene("target.lws", 1, 12)}, 1000);
    ledger.Observe(Queue::Offsite, {Scene("target.lws", 13, 12)}, 2000); // every frame claimed
    ledger.Learn(Queue::Offsite, {Scene("target.lws", 13, 12), Scene("target.lws", 13, 15)}); // this pass's add
    EXPECT_FALSE(ledger.NextDue(2000 + kGrace, kGraceOnly)) << "13 to 15 are still to claim";
    ledger.Observe(Queue::Offsite, {Scene("target.lws", 16, 15)}, 3000);
    const auto due = ledger.NextDue(3000 + kGrace, kGraceOnly);
    ASSERT_TRUE(due);
    EXPECT_EQ(ledger.Judge(*due, FramesBut(1, 15, {14})).Requeue, (QList<FrameRange>{{14, 14}})) << "the whole range is checked";
}

TEST_F(CompletionTest, AFinishedSceneIsDueAfterItsGraceAndReturnsAfterARequeue)
{
    CompletionLedger ledger(LedgerFile());
    ledger.Observe(Queue::Offsite, {Scene("shot.lws", 1, 20)}, 1000);
    EXPECT_FALSE(ledger.NextDue(5000, kGraceOnly)) << "still being claimed";

    ledger.Observe(Queue::Offsite, {Scene("shot.lws", 21, 20)}, 2000); // claimed to the end
    EXPECT_FALSE(ledger.NextDue(2000 + kGrace - 1, kGraceOnly)) << "its last batches may still be rendering";
    ledger.Observe(Queue::Offsite, {}, 2030); // compacted away: still finished at 2000
    const auto due = ledger.NextDue(2000 + kGrace, kGraceOnly);
    ASSERT_TRUE(due);
    EXPECT_EQ(due->In, Queue::Offsite);
    EXPECT_EQ(due->Scene, "shot.lws");
    EXPECT_FALSE(due->Batch) << "the whole scene";

    // The check covers the whole range, not just between the images found.
    const CompletionVerdict verdict = ledger.Judge(*due, FramesBut(2, 19, {5}));
    EXPECT_EQ(verdict.Requeue, (QList<FrameRange>{{1, 1}, {5, 5}, {20, 20}}));
    EXPECT_TRUE(verdict.GivenUp.isEmpty());
    EXPECT_EQ(verdict.Content, "shot.zip");
    EXPECT_FALSE(ledger.NextDue(99999, kGraceOnly)) << "waits for the requeued frames";
    ledger.Observe(Queue::Offsite, {}, 2100);
    EXPECT_TRUE(ledger.Knows(Queue::Offsite, "shot.lws")) << "its records are not applied yet: not taken for a removal";

    ASSERT_TRUE(ledger.Save());
    CompletionLedger reread(LedgerFile());
    reread.Observe(Queue::Offsite, {Scene("shot.lws", 1, 1), Scene("shot.lws", 5, 5), Scene("shot.lws", 20, 20)}, 3000);
    EXPECT_FALSE(reread.NextDue(99999, kGraceOnly));
    reread.Observe(Queue::Offsite, {Scene("shot.lws", 2, 1), Scene("shot.lws", 6, 5), Scene("shot.lws", 21, 20)}, 4000);
    ASSERT_TRUE(reread.NextDue(4000 + kGrace, kGraceOnly));
    EXPECT_TRUE(reread.Judge(*reread.NextDue(4000 + kGrace, kGraceOnly), FramesBut(1, 20, {})).Requeue.isEmpty());
    // Everything arrived: the scene leaves the ledger.
    reread.Observe(Queue::Offsite, {}, 5000);
    EXPECT_FALSE(reread.NextDue(99999, kGraceOnly));
    EXPECT_FALSE(reread.Knows(Queue::Offsite, "shot.lws"));
}

// A scene that leaves the queue with frames left to claim was taken out by a user (a removal,
// a blanked queue, a purge): it is forgotten, never put back.
TEST_F(CompletionTest, ASceneRemovedWithFramesLeftIsNeverPutBack)
{
    CompletionLedger ledger(LedgerFile());
    ledger.Observe(Queue::Onsite, {Scene("a.lws", 1, 20), Scene("b.lws", 3, 9)}, 0);
    ledger.Observe(Queue::Onsite, {Scene("a.lws", 8, 20), Scene("b.lws", 10, 9)}, 100);
    ledger.Observe(Queue::Onsite, {}, 200); // the queue blanked: a.lws had frames left, b.lws none
    EXPECT_FALSE(ledger.Knows(Queue::Onsite, "a.lws"));
    const auto due = ledger.NextDue(99999, kGraceOnly);
    ASSERT_TRUE(due);
    EXPECT_EQ(due->Scene, "b.lws") << "a scene seen finished is still checked";
    ledger.Observe(Queue::Onsite, {Scene("a.lws", 1, 5)}, 300);
    EXPECT_EQ(ledger.Judge(*due, {3, 4, 5, 6, 7, 8, 9}).Requeue, QList<FrameRange>()) << "b.lws complete";
    EXPECT_FALSE(ledger.NextDue(99999, kGraceOnly)) << "a.lws queued anew is a new scene, claimed from the start";
}

// A scene the pass itself queued is learnt from the queue it wrote: by the next fetch its
// nodes may have claimed every frame, and a scene first seen finished has no known range.
TEST_F(CompletionTest, AScenePublishedByThePassIsLearntBeforeItIsFetched)
{
    CompletionLedger ledger(LedgerFile());
    ledger.Observe(Queue::Offsite, {}, 0);                        // fetched before the pass added it
    ledger.Learn(Queue::Offsite, {Scene("new.lws", 1, 20)});      // as the pass wrote it
    ledger.Observe(Queue::Offsite, {Scene("new.lws", 21, 20)}, 10); // claimed to the end by the next fetch
    const auto due = ledger.NextDue(10 + kGrace, kGraceOnly);
    ASSERT_TRUE(due);
    EXPECT_EQ(ledger.Judge(*due, FramesBut(1, 20, {4})).Requeue, (QList<FrameRange>{{4, 4}}));
    ledger.Learn(Queue::Offsite, {});
    EXPECT_TRUE(ledger.Knows(Queue::Offsite, "new.lws")) << "what a pass wrote without it is no removal";
}

// With the nodes' leases: a scene waits while a live node holds any of its frames, however
// long they take, and until the nodes' files were read after it was seen finished.
TEST_F(CompletionTest, AFinishedSceneWaitsForEveryLiveNodeThatHoldsItsFrames)
{
    CompletionLedger ledger(LedgerFile());
    ledger.Observe(Queue::Offsite, {Scene("shot.lws", 1, 20)}, 1000);
    ledger.Observe(Queue::Offsite, {Scene("shot.lws", 21, 20)}, 2000);
    const struct {
        const char *What;
        qint64 ReadAt;
        QSet<QString> Held;
        bool Due;
    } cases[] = {
        {"a live node holds frames", 5000, {"shot.lws"}, false},
        {"files read before it was seen finished", 2000, {}, false},
        {"nobody holds any, read since", 2001, {}, true},
        {"another scene is held", 9000, {"other.lws"}, true},
    };
    for (const auto &c : cases) {
        const CompletionLedger::DueRule rule{kGrace, CompletionLedger::Leases{c.ReadAt, c.Held}};
        EXPECT_EQ(ledger.NextDue(999999, rule).has_value(), c.Due) << c.What;
    }
    EXPECT_FALSE(ledger.NextDue(2000 + kGrace - 1, CompletionLedger::DueRule{kGrace, CompletionLedger::Leases{9000, {}}}))
        << "the grace stays for nodes that write no status file";
}

// The batch of a node gone offline is judged at once, within the batch; the counts of the
// scene's other frames stay, and the scene goes on being claimed.
TEST_F(CompletionTest, AnOfflineNodesBatchIsJudgedAlone)
{
    CompletionLedger ledger(LedgerFile());
    ledger.Observe(Queue::Offsite, {Scene("shot.lws", 1, 40)}, 1000);
    ledger.Observe(Queue::Offsite, {Scene("shot.lws", 17, 40)}, 2000);
    const CompletionLedger::Due batch{Queue::Offsite, "shot.lws", FrameRange{9, 12}, {}, false, false};
    CompletionVerdict verdict = ledger.Judge(batch, {1, 2, 9, 10});
    EXPECT_EQ(verdict.Requeue, (QList<FrameRange>{{11, 12}})) << "only the batch's frames";
    verdict = ledger.Judge(batch, {1, 2, 9, 10});
    EXPECT_EQ(verdict.Requeue, (QList<FrameRange>{{11, 12}}));
    verdict = ledger.Judge(batch, {1, 2, 9, 10});
    EXPECT_EQ(verdict.GivenUp, (QList<FrameRange>{{11, 12}})) << "bounded as for a whole scene";
    EXPECT_TRUE(ledger.Knows(Queue::Offsite, "shot.lws"));
    EXPECT_FALSE(ledger.NextDue(99999, kGraceOnly)) << "still open";

    ledger.Observe(Queue::Offsite, {Scene("shot.lws", 41, 40)}, 3000);
    const auto due = ledger.NextDue(3000 + kGrace, kGraceOnly);
    ASSERT_TRUE(due);
    verdict = ledger.Judge(*due, FramesBut(1, 40, {11, 12, 30}));
    EXPECT_EQ(verdict.Requeue, (QList<FrameRange>{{30, 30}}));
    EXPECT_EQ(verdict.AllGivenUp, (QList<FrameRange>{{11, 12}})) << "the batch's counts were kept";
}

// A status file may name any frames: only those the queue shows claimed (below an entry's
// StartFrame, and outside the runs that requeued entries hold) are ever requeued for a node.
TEST_F(CompletionTest, ANodesBatchIsJudgedOnlyWhereTheQueueShowsItsFramesClaimed)
{
    struct Case {
        const char *What;
        QList<QueuedScene> Queue;
        FrameRange Batch;
        QList<FrameRange> Requeue;
    };
    const std::vector<Case> cases = {
        {"a forged batch of two billion frames at StartFrame 2", {Scene("shot.lws", 2, 100)}, {1, 2000000000}, {{1, 1}}},
        {"a batch past the frames claimed", {Scene("shot.lws", 11, 100)}, {9, 12}, {{9, 10}}},
        {"nothing claimed yet", {Scene("shot.lws", 1, 100)}, {1, 5}, {}},
        {"a requeued run is claimed again only by a node", {Scene("shot.lws", 51, 100), Scene("shot.lws", 20, 22)}, {18, 24}, {{18, 19}, {23, 24}}},
        {"all claimed", {Scene("shot.lws", 101, 100)}, {98, 99}, {{98, 99}}},
    };
    for (const Case &c : cases) {
        QFile::remove(LedgerFile());
        CompletionLedger ledger(LedgerFile());
        ledger.Observe(Queue::Offsite, {Scene("shot.lws", 1, 100)}, 1000);
        ledger.Observe(Queue::Offsite, c.Queue, 2000);
        EXPECT_EQ(ledger.Judge({Queue::Offsite, "shot.lws", c.Batch, {}, false, false}, {}).Requeue, c.Requeue) << c.What;
    }
}

TEST_F(CompletionTest, AFrameRequeuedTwiceIsGivenUpAndReportedOnce)
{
    CompletionLedger ledger(LedgerFile());
    ledger.Observe(Queue::Onsite, {Scene("shot.lws", 1, 4)}, 0);
    const QSet<qint64> allButThree = {1, 2, 4};
    std::vector<CompletionVerdict> verdicts;
    for (qint64 round = 1; round <= 3; ++round) {
        ledger.Observe(Queue::Onsite, {Scene("shot.lws", 5, 4)}, round * 1000); // claimed to the end again
        const auto due = ledger.NextDue(round * 1000 + kGrace, kGraceOnly);
        ASSERT_TRUE(due) << round;
        EXPECT_EQ(due->In, Queue::Onsite);
        verdicts.push_back(ledger.Judge(*due, allButThree));
    }
    EXPECT_EQ(verdicts[0].Requeue, (QList<FrameRange>{{3, 3}}));
    EXPECT_EQ(verdicts[1].Requeue, (QList<FrameRange>{{3, 3}}));
    EXPECT_TRUE(verdicts[2].Requeue.isEmpty()) << "a deterministic crash cannot loop";
    EXPECT_EQ(verdicts[2].GivenUp, (QList<FrameRange>{{3, 3}}));
    EXPECT_EQ(verdicts[2].AllGivenUp, (QList<FrameRange>{{3, 3}}));
    ledger.Observe(Queue::Onsite, {}, 9000);
    EXPECT_FALSE(ledger.NextDue(99999, kGraceOnly)) << "nothing left to requeue: done";
}

// Frames one bad machine keeps giving up are not given up for good while other nodes can
// render them: only once two nodes failed them does a give-up count against their limit, and
// not while the node that gave them up keeps off the scene. With no other node, and for
// frames that never arrived, they count as ever.
TEST_F(CompletionTest, GiveUpsCountAgainstTheLimitOnlyOnceTwoNodesFailedTheFrames)
{
    struct GiveUp {
        QString Node; // none: the frame never arrived
        bool KeptOff = false;
        bool OthersCanRender = true;
    };
    struct Case {
        const char *What;
        QList<GiveUp> GiveUps;
        int GivenUpAt; // the give-up that gives the frame up; 0: never
    };
    const GiveUp a{"render 01:a,b", false, true};
    const GiveUp b{"node2", false, true};
    const GiveUp aKeptOff{"render 01:a,b", true, true};
    const GiveUp aOnly{"render 01:a,b", false, false};
    const GiveUp never{{}, false, false};
    const std::vector<Case> cases = {
        {"one node alone, five times", {a, a, a, a, a}, 0},
        {"one node alone is bounded: past eight give-ups they count", {a, a, a, a, a, a, a, a, a, a, a}, 11},
        {"a second node: its give-ups count", {a, b, b, b}, 4},
        {"the first node again, not kept off: counts", {a, b, a, a}, 4},
        {"the first node again, kept off while others render: excused", {a, b, aKeptOff, aKeptOff, b}, 0},
        {"a farm of one: counts as ever", {aOnly, aOnly, aOnly}, 3},
        {"never arrived, as before", {never, never, never}, 3},
    };
    for (const Case &c : cases) {
        QFile::remove(LedgerFile());
        {
            CompletionLedger ledger(LedgerFile());
            ledger.Observe(Queue::Offsite, {Scene("shot.lws", 1, 20)}, 1000);
            ledger.Observe(Queue::Offsite, {Scene("shot.lws", 21, 20)}, 2000);
            ASSERT_TRUE(ledger.Save());
        }
        int givenUpAt = 0;
        for (int n = 0; n < c.GiveUps.size(); ++n) {
            // Read back each time: the names that gave the frames up live in the ledger's file.
            CompletionLedger ledger(LedgerFile());
            const CompletionVerdict verdict =
                ledger.Judge({Queue::Offsite, "shot.lws", FrameRange{5, 6}, c.GiveUps[n].Node, c.GiveUps[n].KeptOff, c.GiveUps[n].OthersCanRender},
                             FramesBut(1, 20, {5, 6}));
            ASSERT_TRUE(ledger.Save());
            if (!verdict.GivenUp.isEmpty() && givenUpAt == 0)
                givenUpAt = n + 1;
            if (givenUpAt == 0) {
                EXPECT_EQ(verdict.Requeue, (QList<FrameRange>{{5, 6}})) << c.What << ", give-up " << n + 1;
            }
        }
        EXPECT_EQ(givenUpAt, c.GivenUpAt) << c.What;
    }
}

// A frame given up while its node was alone on the farm gets one try on a node that comes
// live later; once its image arrives the report lists nothing. Two nodes failing it, or a
// user removing the scene, leave it given up.
TEST_F(CompletionTest, AFrameOneNodeAloneGaveUpIsTriedOnceOnANodeThatCameLiveLater)
{
    const auto nobody = [](Queue, const QString &, const QString &, const QString &) { return QString(); };
    const auto anyButFailer = [](Queue, const QString &, const QString &, const QString &failer) {
        return failer == "lone" ? QStringLiteral("fresh") : QString();
    };
    // "lone" renders shot.lws alone and gives frame 7 up three times; the rest arrives.
    const auto givenUpAlone = [&](CompletionLedger &ledger) {
        ledger.Observe(Queue::Offsite, {Scene("shot.lws", 1, 12)}, 1000);
        ledger.Observe(Queue::Offsite, {Scene("shot.lws", 13, 12)}, 2000); // every frame claimed
        CompletionVerdict verdict;
        for (int n = 0; n < 3; ++n)
            verdict = ledger.Judge({Queue::Offsite, "shot.lws", FrameRange{7, 7}, "lone", false, false}, FramesBut(1, 12, {7}));
        EXPECT_EQ(verdict.GivenUp, (QList<FrameRange>{{7, 7}}));
        EXPECT_EQ(verdict.Report, (QList<GivenUpRun>{{{7, 7}, {"lone"}}}));
        EXPECT_TRUE(verdict.ReportChanged);
        EXPECT_EQ(MissingReportLines(verdict.Report), QStringList{"7 given up by lone"});
        // The two requeues were applied and claimed: the scene is finished again.
        ledger.Observe(Queue::Offsite, {Scene("shot.lws", 7, 7)}, 2500);
        ledger.Observe(Queue::Offsite, {Scene("shot.lws", 8, 7)}, 3000);
        const auto due = ledger.NextDue(3000 + kGrace, kGraceOnly);
        EXPECT_TRUE(due);
        if (due)
            verdict = ledger.Judge(*due, FramesBut(1, 12, {7}));
        EXPECT_TRUE(verdict.Requeue.isEmpty());
        EXPECT_FALSE(verdict.ReportChanged) << "the report already lists it";
    };

    {
        CompletionLedger ledger(LedgerFile());
        givenUpAlone(ledger);
        EXPECT_FALSE(ledger.TakeAnotherTry(nobody)) << "nobody else yet";
        ASSERT_TRUE(ledger.Save());
    }
    CompletionLedger ledger(LedgerFile()); // the wait survives a restart
    EXPECT_FALSE(ledger.NextDue(99999, kGraceOnly));
    const std::optional<AnotherTry> chance = ledger.TakeAnotherTry(anyButFailer);
    ASSERT_TRUE(chance);
    EXPECT_EQ(chance->Scene, "shot.lws");
    EXPECT_EQ(chance->In, Queue::Offsite);
    EXPECT_EQ(chance->Frames, (QList<FrameRange>{{7, 7}}));
    EXPECT_EQ(chance->GivenUpBy, "lone");
    EXPECT_EQ(chance->Content, "shot.zip");
    EXPECT_FALSE(ledger.TakeAnotherTry(anyButFailer)) << "one try";
    // The records are applied, the frame claimed and rendered: the report goes.
    ledger.Observe(Queue::Offsite, {Scene("shot.lws", 7, 7)}, 5000);
    ledger.Observe(Queue::Offsite, {Scene("shot.lws", 8, 7)}, 6000);
    const auto due = ledger.NextDue(6000 + kGrace, kGraceOnly);
    ASSERT_TRUE(due);
    const CompletionVerdict arrived = ledger.Judge(*due, FramesBut(1, 12, {}));
    EXPECT_TRUE(arrived.Report.isEmpty());
    EXPECT_TRUE(arrived.AllGivenUp.isEmpty());
    EXPECT_TRUE(arrived.ReportChanged);
    EXPECT_FALSE(ledger.Knows(Queue::Offsite, "shot.lws")) << "done";

    // The node given the try fails it too: it stays given up, named, and is not tried again.
    QFile::remove(LedgerFile());
    CompletionLedger twice(LedgerFile());
    givenUpAlone(twice);
    ASSERT_TRUE(twice.TakeAnotherTry(anyButFailer));
    const CompletionVerdict failedAgain = twice.Judge({Queue::Offsite, "shot.lws", FrameRange{7, 7}, "fresh", false, true}, FramesBut(1, 12, {7}));
    EXPECT_TRUE(failedAgain.Requeue.isEmpty());
    EXPECT_TRUE(failedAgain.GivenUp.isEmpty()) << "already reported";
    EXPECT_EQ(MissingReportLines(failedAgain.Report), QStringList{"7 given up by lone, fresh"});
    EXPECT_TRUE(failedAgain.ReportChanged);
    const auto anyone = [](Queue, const QString &, const QString &, const QString &) { return QStringLiteral("third"); };
    EXPECT_FALSE(twice.TakeAnotherTry(anyone));

    // A scene the user removed is never requeued.
    QFile::remove(LedgerFile());
    CompletionLedger removed(LedgerFile());
    givenUpAlone(removed);
    removed.Forget(Queue::Offsite, "shot.lws");
    EXPECT_FALSE(removed.TakeAnotherTry(anyone));
}

// Frames that never arrived name no node; long runs are one line.
TEST(CompletionReport, EachLineIsAFrameOrALongRunWithTheNodesThatGaveItUp)
{
    EXPECT_EQ(MissingReportLines({{{2, 3}, {}}, {{5, 5}, {"a", "b"}}, {{100, 90000}, {"c"}}}),
              (QStringList{"2", "3", "5 given up by a, b", "100 - 90000 given up by c"}));
}

TEST_F(CompletionTest, ScenesAreKeptApartByNameAndQueue)
{
    CompletionLedger ledger(LedgerFile());
    ledger.Observe(Queue::Onsite, {Scene("a.lws", 1, 2)}, 0);
    ledger.Observe(Queue::Offsite, {Scene("a.lws", 1, 2), Scene("b.lws", 3, 2)}, 0);
    ledger.Observe(Queue::Onsite, {Scene("a.lws", 3, 2)}, 100); // the onsite a.lws finished; the offsite one goes on
    const auto due = ledger.NextDue(100 + kGrace, kGraceOnly);
    ASSERT_TRUE(due);
    EXPECT_EQ(due->In, Queue::Onsite);
    EXPECT_EQ(ledger.Judge(*due, {}).Requeue, (QList<FrameRange>{{1, 2}}));
    EXPECT_FALSE(ledger.NextDue(99999, kGraceOnly)) << "b.lws was first seen finished: its range is unknown";
}

TEST_F(CompletionTest, ArrivedFramesCountWholeImagesOfTheirOwnTag)
{
    const QList<ListingEntry> listing = Listing({"shot_rgb_0001.png", "2048", "shot_rgb_0002.png", "0", "shot_rgb_0003.png", "17",
                                                 "notes.txt", "10"})
                                        + ReadListing("drwxr-xr-x    2 ftp      ftp   4096 Dec 16 10:00 sub\r\n");
    EXPECT_EQ(ArrivedFrames(listing, {}), (QSet<qint64>{1, 3})) << "an empty image is no image";

    // Segments share a folder; their images hold their tag, named by the farm or by the scene.
    const QList<ListingEntry> tiles = Listing({"shot_a1_seg_rgb_0001.png", "99", "shot_a2_seg_rgb_0002.png", "99",
                                   "final__b1_0003.png", "99"});
    EXPECT_EQ(SegmentTag("shot_a1_seg.lws"), "_a1_");
    EXPECT_EQ(SegmentTag("shot(2)_b1_seg.lws"), "_b1_");
    EXPECT_EQ(ArrivedFrames(tiles, SegmentTag("shot_a1_seg.lws")), QSet<qint64>{1});
    EXPECT_EQ(ArrivedFrames(tiles, SegmentTag("shot_a2_seg.lws")), QSet<qint64>{2});
    EXPECT_EQ(ArrivedFrames(tiles, SegmentTag("shot_b1_seg.lws")), QSet<qint64>{3});
    EXPECT_EQ(SegmentTag("shot.lws"), QString()) << "a whole scene's images are all its own";
}

// An image a node stopped sending stays under its uploading name: never a frame, and swept
// once its frames are judged.
TEST_F(CompletionTest, ImagesLeftUploadingAreNoFramesAndAreSweptWhereJudged)
{
    const QList<ListingEntry> listing = Listing({"shot_rgb_0001.png", "99", "shot_rgb_0002.png.uploading", "99", "shot_rgb_0007.png.uploading", "5",
                                     "shot_a1_seg_rgb_0003.png.uploading", "9", "notes.uploading", "4"});
    EXPECT_EQ(ArrivedFrames(listing, {}), QSet<qint64>{1});
    struct Case {
        const char *What;
        QString Tag;
        std::optional<FrameRange> Batch;
        QStringList Stale;
    };
    const std::vector<Case> cases = {
        {"a whole scene: every one", {}, std::nullopt,
         {"shot_rgb_0002.png.uploading", "shot_rgb_0007.png.uploading", "shot_a1_seg_rgb_0003.png.uploading", "notes.uploading"}},
        {"a batch: its frames only", {}, FrameRange{2, 3}, {"shot_rgb_0002.png.uploading", "shot_a1_seg_rgb_0003.png.uploading"}},
        {"a segment: its own tiles only", "_a1_", std::nullopt, {"shot_a1_seg_rgb_0003.png.uploading"}},
        {"a batch of none of them", {}, FrameRange{4, 6}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StaleUploads(listing, c.Tag, c.Batch), c.Stale) << c.What;
}

// A queued range of two billion frames (a typing slip the user then removed) is judged in
// runs, with counts kept per run: no step per frame, no memory per frame.
TEST_F(CompletionTest, AHugeRangeIsJudgedInRuns)
{
    CompletionLedger ledger(LedgerFile());
    ledger.Observe(Queue::Onsite, {Scene("a.lws", 1, 2000000000)}, 0);
    QList<CompletionVerdict> verdicts;
    for (int check = 0; check < 3; ++check) {
        ledger.Observe(Queue::Onsite, {Scene("a.lws", 2000000001, 2000000000)}, 100); // claimed to the end
        const auto due = ledger.NextDue(100 + kGrace, kGraceOnly);
        ASSERT_TRUE(due) << check;
        verdicts << ledger.Judge(*due, {1, 2, 7});
    }
    const QList<FrameRange> missing = {{3, 6}, {8, 2000000000}};
    EXPECT_EQ(verdicts[0].Requeue, missing);
    EXPECT_EQ(verdicts[1].Requeue, missing);
    EXPECT_EQ(verdicts[2].GivenUp, missing);
    EXPECT_EQ(RangeTexts(missing), (QStringList{"3", "4", "5", "6", "8 - 2000000000"}));
    EXPECT_EQ(RecordLines(RequeueRecords("a.lws", "a.zip", "default", missing)).size(), 14);
}

TEST(CompletionRecords, RunsOfFramesBecomeAddRecordsThenTop)
{
    EXPECT_EQ(RecordLines(RequeueRecords("shot.lws", "shot.zip", "default", {{1, 3}, {7, 7}})),
              (QStringList{"add", "shot.lws", "shot.zip", "1", "3", "default", "add", "shot.lws", "shot.zip", "7", "7",
                           "default", "top", "shot.lws"}));
    EXPECT_TRUE(RequeueRecords("shot.lws", "shot.zip", "default", {}).isEmpty());
    EXPECT_EQ(MissingReportName("shot.lws"), "shot_missing.txt");
    EXPECT_EQ(MissingReportName("shot_a1_seg.lws"), "shot_a1_seg_missing.txt");
}

} // namespace
} // namespace starvane

// One read-modify-write of the queue files against vsftpd: the lock, both downloads, the edit,
// the publish under the lock, and the release on every way out.
#include "core/naming.h"
#include "core/transfer_queue.h"
#include "core/queue_transaction.h"
#include "core/text.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

namespace starvane {
namespace {

using test::FtpServer;
using test::ReadAll;

// The edits in these tests leave this file alone, so after a publish it has to come back from the
// server byte for byte.
const QByteArray kOnsite = test::kEmptyQueue;
// One entry, frames 1 to 9. Claim() relies on the StartFrame=1 it gives.
const QByteArray kOffsite = test::QueueText({{"a.lws", "a.zip", "1", "9"}});

class TransactionTest : public test::ServerTest {
protected:
    void SetUp() override
    {
        test::ServerTest::SetUp();
        ASSERT_TRUE(Server.WriteFile(Remote(kOnsiteQueueName), kOnsite));
        ASSERT_TRUE(Server.WriteFile(Remote(kOffsiteQueueName), kOffsite));
        QDir().mkpath(Box.File("work"));
    }
    static QString Remote(const char *name) { return QStringLiteral("/repo/") + QString::fromLatin1(name); }
    QueueTransaction::Place Place(const QStringList &extra = {}) const { return {Box.File("work"), "/repo", "node1", extra}; }
    void Tick(TOru_FM &fm) { fm.Tick("127.0.0.1", Server.PortText(), FtpServer::kUser, FtpServer::kPassword); }
    bool RunQueue(TOru_FM &fm)
    {
        return test::WaitFor([&] { return (!fm.HasQueued() && !fm.IsBusy()) || fm.HasError(); }, test::kDefaultDeadlineMs,
                             [&] { Tick(fm); })
               && !fm.HasError();
    }
    // Begins a round and runs it until both copies are here.
    void Fetch(bool lock)
    {
        Round.Begin(Place(), lock);
        EXPECT_EQ(Round.At(), QueueTransaction::Step::Fetching);
        ASSERT_TRUE(RunQueue(Fm)) << Fm.View().Detail.toStdString();
        ASSERT_EQ(Round.At(), QueueTransaction::Step::Fetched);
    }
    // The edit a claim makes: the first entry's next frame.
    QueueTransaction::Edit Claim()
    {
        QByteArray offsite = ReadAll(Round.Copy(kOffsiteQueueName));
        offsite.replace("StartFrame=1", "StartFrame=5");
        EXPECT_TRUE(test::WriteAll(Round.Copy(kOffsiteQueueName), offsite));
        return QueueTransaction::Edit::Publish;
    }
    bool LockFolderGone() const { return !QFileInfo::exists(Server.LocalPath("/repo/0_oru_queue_lock")); }
    bool CopiesGone() const
    {
        return !QFileInfo::exists(Round.Copy(kOnsiteQueueName)) && !QFileInfo::exists(Round.Copy(kOffsiteQueueName));
    }

    TOru_FM Fm;
    // Round works through Fm by reference, so Fm is declared first: it is built before Round and
    // destroyed after it.
    QueueTransaction Round{Fm};
};

TEST_F(TransactionTest, AnEditIsPublishedUnderTheLockAndWhatFollowsItRunsAfter)
{
    Fetch(true);
    EXPECT_TRUE(Round.MayPublish());
    EXPECT_FALSE(LockFolderGone()) << "held while the copies are edited";
    EXPECT_EQ(ReadAll(Round.Copy(kOffsiteQueueName)), kOffsite);
    ASSERT_TRUE(test::WriteAll(Box.File("applied.txt"), "records"));
    EXPECT_EQ(Round.Run([this] { return Claim(); }, {TransferCommand::DeleteLocal(Box.File("applied.txt"))}),
              QueueTransaction::Outcome::Published);
    EXPECT_EQ(Round.At(), QueueTransaction::Step::Idle);
    ASSERT_TRUE(RunQueue(Fm)) << Fm.View().Detail.toStdString();
    EXPECT_TRUE(ReadAll(Server.LocalPath(Remote(kOffsiteQueueName))).contains("StartFrame=5"));
    EXPECT_EQ(ReadAll(Server.LocalPath(Remote(kOnsiteQueueName))), kOnsite);
    EXPECT_TRUE(ReadAll(Server.LocalPath("/repo/lastupdate.txt")).contains("node1"));
    EXPECT_TRUE(LockFolderGone());
    EXPECT_TRUE(CopiesGone());
    EXPECT_FALSE(QFileInfo::exists(Box.File("applied.txt"))) << "what follows the publish ran once it was on the server";
}

// A file beside the queue files that only a newer watcher writes (the held scenes): a
// server without it is no error, its copy is absent, and nothing of it goes up unless the
// edit wrote it. Written, it goes up; unchanged at the next round, it is not sent again.
TEST_F(TransactionTest, AnExtraFileTheServerLacksIsAbsentUntilTheEditWritesIt)
{
    const QString held = "0_oru_held_offsite.ini";
    for (const bool write : {false, true, false}) {
        Round.Begin(Place({held}), true);
        ASSERT_TRUE(RunQueue(Fm)) << Fm.View().Detail.toStdString() << Fm.LogText().toStdString();
        ASSERT_EQ(Round.At(), QueueTransaction::Step::Fetched);
        EXPECT_EQ(QFileInfo::exists(Round.Copy(held)), QFileInfo::exists(Server.LocalPath(Remote("0_oru_held_offsite.ini"))));
        EXPECT_EQ(Round.Run([&] {
            if (write) {
                EXPECT_TRUE(test::WriteAll(Round.Copy(held), "[Oru]\r\nVersion=1\r\n"));
            }
            return Claim();
        }), QueueTransaction::Outcome::Published);
        ASSERT_TRUE(RunQueue(Fm)) << Fm.View().Detail.toStdString();
        EXPECT_TRUE(CopiesGone());
        EXPECT_FALSE(QFileInfo::exists(Round.Copy(held)));
    }
    EXPECT_EQ(ReadAll(Server.LocalPath(Remote("0_oru_held_offsite.ini"))), "[Oru]\r\nVersion=1\r\n");
    EXPECT_EQ(Server.Uploads("/repo").value("0_oru_held_offsite.ini.new"), 1) << "sent once, when it was written";
}

// Whatever way the edit ends, the lock goes and so do the copies; nothing is published unless
// the edit asked for it while the lock was held.
TEST_F(TransactionTest, EveryWayOutReleasesTheLockAndPublishesOnlyWhatMay)
{
    struct Case {
        const char *What;
        std::function<QueueTransaction::Edit()> Edit;
        bool Throws;
        QueueTransaction::Outcome Outcome;
    };
    const std::vector<Case> cases = {
        {"kept", [] { return QueueTransaction::Edit::Keep; }, false, QueueTransaction::Outcome::Kept},
        {"throws", [this]() -> QueueTransaction::Edit { Claim(); throw std::runtime_error("disk gone"); }, true, {}},
        {"held past its limit",
         [this] {
             Fm.SetLockTiming(test::Retimed(Fm.LockTiming(), [](QueueLockTiming &t) { t.HoldFloorMs = t.HoldCeilingMs = 0; }));
             return Claim();
         },
         false, QueueTransaction::Outcome::NotHeld},
    };
    for (const Case &c : cases) {
        Fm.SetLockTiming(QueueLockTiming());
        Fetch(true);
        std::optional<QueueTransaction::Outcome> outcome;
        try {
            outcome = Round.Run(c.Edit);
        } catch (const std::runtime_error &) {
        }
        EXPECT_EQ(!outcome.has_value(), c.Throws) << c.What;
        if (outcome) {
            EXPECT_EQ(*outcome, c.Outcome) << c.What;
        }
        Fm.SetLockTiming(QueueLockTiming());
        ASSERT_TRUE(RunQueue(Fm)) << c.What << ": " << Fm.View().Detail.toStdString();
        EXPECT_EQ(ReadAll(Server.LocalPath(Remote(kOffsiteQueueName))), kOffsite) << c.What;
        EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/lastupdate.txt"))) << c.What;
        EXPECT_TRUE(LockFolderGone()) << c.What;
        EXPECT_TRUE(CopiesGone()) << c.What;
    }
}

// A publish queued in time whose lock lapses before it runs is dropped whole, and what was to
// follow it never runs: the next round applies the same records to fresh copies.
TEST_F(TransactionTest, APublishThatWouldRunPastTheHoldLimitIsDropped)
{
    Fetch(true);
    ASSERT_TRUE(test::WriteAll(Box.File("applied.txt"), "records"));
    ASSERT_EQ(Round.Run([this] { return Claim(); }, {TransferCommand::DeleteLocal(Box.File("applied.txt"))}),
              QueueTransaction::Outcome::Published);
    Fm.SetLockTiming(test::Retimed(Fm.LockTiming(), [](QueueLockTiming &t) { t.HoldFloorMs = t.HoldCeilingMs = 0; })); // the session stalled meanwhile
    ASSERT_TRUE(RunQueue(Fm)) << Fm.View().Detail.toStdString();
    EXPECT_EQ(ReadAll(Server.LocalPath(Remote(kOffsiteQueueName))), kOffsite);
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/lastupdate.txt")));
    EXPECT_TRUE(QFileInfo::exists(Box.File("applied.txt"))) << "kept for the next round";
    EXPECT_EQ(Fm.TakeLogLines().count({"ERROR: Not published, the queue lock is not held (given up, or held past its limit): "
                                       "rename \"/repo/0_oru_scenes_offsite.ini.new\" \"/repo/0_oru_scenes_offsite.ini\"",
                                       false, Severity::Error}),
              1);
    EXPECT_TRUE(LockFolderGone()) << "released all the same";
}

// Another client holds the lock past the wait limit: the copies still come, to be read, and
// an edit asking to publish them is refused.
TEST_F(TransactionTest, CopiesFetchedWithoutTheLockAreNeverPublished)
{
    TOru_FM holder;
    holder.SetLockHolder("manager");
    holder.AddCommand(TransferCommand::Lock(Box.File("work"), "/repo"));
    ASSERT_TRUE(RunQueue(holder));
    ASSERT_TRUE(holder.HoldsLock());
    Fm.SetLockTiming(test::Retimed(Fm.LockTiming(), [](QueueLockTiming &t) {
        t.WaitFloorMs = 1000;
        t.StaleMs = 60000;
    }));
    Fetch(true);
    EXPECT_TRUE(Round.LockRefused());
    EXPECT_FALSE(Round.MayPublish());
    EXPECT_EQ(ReadAll(Round.Copy(kOffsiteQueueName)), kOffsite) << "there to be shown";
    EXPECT_EQ(Round.Run([this] { return Claim(); }), QueueTransaction::Outcome::NotHeld);
    ASSERT_TRUE(RunQueue(Fm));
    EXPECT_EQ(ReadAll(Server.LocalPath(Remote(kOffsiteQueueName))), kOffsite);
    EXPECT_FALSE(LockFolderGone()) << "the holder's lock is not touched";
    EXPECT_TRUE(CopiesGone());
}

TEST_F(TransactionTest, ADownloadThatHaltsTheQueueFailsTheRound)
{
    ASSERT_TRUE(QFile::remove(Server.LocalPath(Remote(kOnsiteQueueName))));
    Fm.SetLockTiming(QueueLockTiming());
    Round.Begin(Place(), false);
    ASSERT_TRUE(test::WaitFor([&] { return Fm.HasError(); }, 60000, [&] { Tick(Fm); }));
    EXPECT_EQ(Round.At(), QueueTransaction::Step::Failed);
}

} // namespace
} // namespace starvane

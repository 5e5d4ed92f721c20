// The scene job on local copies: queue scans, claims, scene edits, the upload passes.
#include "cloud/engine/scene_job.h"
#include "core/ini_file.h"
#include "core/naming.h"
#include "core/transfer_queue.h"
#include "core/settings.h"
#include "core/text.h"
#include "tests/support/control_proxy.h"
#include "tests/support/test_support.h"

#include <QFileInfo>
#include <QImage>

namespace starvane {
namespace {

using test::ReadAll;

const QString kTestData = QStringLiteral(STARVANE_TESTDATA);
using test::kEmptyQueue;

// The groups default to "default", the group Parts gives its node, so a section is open to the
// node unless a test names other groups.
QByteArray QueueSection(int n, const QString &scene, const QString &content, int start, int end,
                        const QString &groups = "default")
{
    return test::QueueSection(n, {scene, content, QString::number(start), QString::number(end), groups});
}

QStringList SceneLines(const QString &rgbPrefix = "C:\\art\\out\\final_")
{
    return {"LWSC", "3", "FirstFrame 1", "LastFrame 3", "FrameSize 64 48", "SaveRGB 1",
            "SaveRGBImagesPrefix " + rgbPrefix, "SaveAlpha 1", "SaveAlphaImagesPrefix C:\\art\\out\\mask_"};
}

} // namespace

struct SceneJobTestAccess {
    explicit SceneJobTestAccess(TLWScene &job)
        : Section(job.Section), ContentDir(job.ContentDir), LocalSceneFile(job.LocalSceneFile), CurrentScene(job.CurrentScene),
          FirstFrame(job.FirstFrame), LastFrame(job.LastFrame), ContentSuffix(job.ContentSuffix), SceneReady(job.SceneReady),
          RemoteRoot(job.RemoteRoot), WorkDir(job.WorkDir)
    {
    }
    QString &Section;
    QString &ContentDir;
    QString &LocalSceneFile;
    QString &CurrentScene;
    QString &FirstFrame;
    QString &LastFrame;
    QString &ContentSuffix;
    bool &SceneReady;
    QString &RemoteRoot;
    QString &WorkDir;

    static void MoveTo(TLWScene &job, JobState state) { job.MoveTo(state); }
    // The scene and its content are here, and its entry still has frames: the job's next
    // queue check claims from it.
    static void Ready(TLWScene &job, const QString &scene)
    {
        job.CurrentScene = scene;
        job.ContentSuffix = "-ready";
        job.SceneReady = true;
        job.Claims.Last.TookLast = false;
    }
};

namespace {

SceneJobTestAccess Inside(TLWScene &job)
{
    return SceneJobTestAccess(job);
}

// The settings, transfer queue and scene job of one node, with its own working folder.
struct Parts {
    explicit Parts(const QString &workDir) : Job(Settings, Fm)
    {
        Settings.ftpSubDirectory = "/repo";
        Settings.LocalWorkingDir = workDir;
        Settings.ScreamerName = "node1";
        Settings.Groups = "default";
        Settings.Offsite = true;
        Settings.Onsite = false;
        Settings.LocalCache = "[none]";
        QDir().mkpath(workDir);
        // As the node's log writes them.
        QObject::connect(&Job, &TLWScene::Said, [this](const FarmEvent &event) {
            Said << EventLine(event);
            SaidError = SaidError || event.Level == Severity::Error;
        });
        QObject::connect(&Job, &TLWScene::QueueChecked, [this](QueueCheck check) { Checks << check; });
    }
    QString Local(const QString &name) const { return JoinLocal(Settings.LocalWorkingDir, name); }
    // What the job said since the last Forget, in order.
    QString Text() const { return Said.join(" | "); }
    void Forget()
    {
        Said.clear();
        SaidError = false;
        Checks.clear();
    }

    // Members are built in the order declared, so Settings and Fm must stay above Job, whose
    // constructor receives both.
    TOru_Settings Settings;
    TOru_FM Fm;
    TLWScene Job;
    QStringList Said;
    bool SaidError = false;
    QList<QueueCheck> Checks;
};

TEST(SceneHelpers, LockStalenessTable)
{
    // Both times are times of day without a date. A lock is stale once more than 60 minutes have
    // passed: 10:15 to 11:15 is still fresh, 11:16 is not. A clock reading before the stamp is
    // stale too, so 23:50 to 00:10 counts as stale though it may be 20 minutes. An hour of one
    // digit is read as well.
    const std::vector<std::tuple<QString, QString, bool>> cases = {
        {"10:15:00", "10:59:00", false}, {"10:15:00", "11:14:00", false},
        {"10:15:00", "11:15:00", false}, {"10:15:00", "11:16:00", true},
        {"10:15:00", "12:00:00", true},  {"10:15:00", "09:59:00", true},
        {"9:15:00", "09:40:00", false},  {"23:50:00", "00:10:00", true},
    };
    for (const auto &[stamp, now, stale] : cases)
        EXPECT_EQ(IsLockStale(stamp, now), stale) << stamp.toStdString() << " at " << now.toStdString();
}

TEST(SceneHelpers, LeftoverImagesAreSetAsideWholeOnly)
{
    test::Sandbox box;
    const QString work = box.File("work");
    const QString rgb = JoinLocal(work, LocalOutputFolder("shot.lws", "rgb"));
    const QString alpha = JoinLocal(work, LocalOutputFolder("shot.lws", "alpha"));
    QDir().mkpath(rgb);
    QDir().mkpath(alpha);
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(JoinLocal(rgb, "shot_rgb_0003.png")));
    ASSERT_TRUE(image.save(JoinLocal(alpha, "shot_alpha_0003.png")));
    const QByteArray whole = test::ReadAll(JoinLocal(rgb, "shot_rgb_0003.png"));
    // Half of the file still begins like a PNG, so neither its name nor its first bytes can tell
    // it from a whole one.
    ASSERT_TRUE(test::WriteAll(JoinLocal(rgb, "shot_rgb_0004.png"), whole.left(whole.size() / 2))); // cut short
    ASSERT_TRUE(test::WriteAll(JoinLocal(rgb, "shot_rgb_0005.png"), {}));                          // never written
    ASSERT_TRUE(test::WriteAll(JoinLocal(work, "shot.lws"), "LWSC"));                               // not an image

    const QString recovery = box.File("recovered");
    QStringList moved = SetAsideLeftovers(work, recovery);
    // Sorting makes the comparison independent of the order in which folders are walked. It also
    // puts the colour image last, which the byte comparison below relies on.
    moved.sort();
    EXPECT_EQ(moved, (QStringList{JoinLocal(recovery, LocalOutputFolder("shot.lws", "alpha") + kLocalSep + "shot_alpha_0003.png"),
                                  JoinLocal(recovery, LocalOutputFolder("shot.lws", "rgb") + kLocalSep + "shot_rgb_0003.png")}));
    EXPECT_EQ(test::ReadAll(moved.last()), whole);
    EXPECT_FALSE(QFileInfo::exists(JoinLocal(rgb, "shot_rgb_0003.png")));
    EXPECT_TRUE(SetAsideLeftovers(work, recovery).isEmpty()) << "the broken ones are left for the cleaning";
}

TEST(SceneHelpers, MissingImagesAreNamedByKindAndRun)
{
    // Alpha is given first, yet the text leads with rgb. Neighbouring frames join into a run, 3,
    // 4, 5 becoming "3 - 5", while 7 stands alone. FramesOf merges the kinds, so frame 3, missing
    // in both, is listed once.
    const MissingImages missing = {{"alpha", {3}}, {"rgb", {3, 4, 5, 7}}};
    EXPECT_EQ(MissingImagesText(missing), "rgb 3 - 5, 7; alpha 3");
    EXPECT_EQ(FramesOf(missing), (QList<qint64>{3, 4, 5, 7}));
    EXPECT_TRUE(FramesOf({}).isEmpty());
}

// The cast comes before the shift: 1 shifted by 40 does not fit a 32-bit int.
constexpr qint64 kPlentyOfRoom = qint64(1) << 40;

// A small archive that unpacks to more than the room given is not unpacked at all.
TEST(SceneHelpers, AnArchiveDeclaringMoreThanTheRoomIsNotUnpacked)
{
    test::Sandbox box;
    // Zeros shrink to almost nothing, so the archive's own size says little about the room it
    // needs. The sizes add up to 67108864 + 1 bytes against 10485760 allowed, then against
    // 104857600, where the same archive unpacks.
    const QByteArray zeros(64 * 1024 * 1024, '\0');
    ASSERT_TRUE(test::MakeZip(box.File("bomb.zip"), {{"big.bin", zeros, {}}, {"small.txt", "x", {}}}));
    ASSERT_LT(QFileInfo(box.File("bomb.zip")).size(), 1024 * 1024) << "a small archive";
    const UnpackResult refused = UnpackArchive(box.File("bomb.zip"), box.File("out"), 10 * 1024 * 1024);
    EXPECT_TRUE(refused.TooLarge);
    // The extra byte is small.txt: the room is measured against the sum of the entries and not
    // against the largest one.
    EXPECT_EQ(refused.Declared, zeros.size() + 1);
    EXPECT_FALSE(QFileInfo::exists(box.File("out"))) << "nothing written";
    const UnpackResult unpacked = UnpackArchive(box.File("bomb.zip"), box.File("out"), 100 * 1024 * 1024);
    EXPECT_FALSE(unpacked.TooLarge);
    EXPECT_TRUE(unpacked.Readable);
    EXPECT_EQ(QFileInfo(box.File("out/big.bin")).size(), zeros.size());
}

TEST(SceneHelpers, HostileArchivesNeverWriteOutside)
{
    for (const char *name : {"zip-slip.zip", "zip-slip-win.zip"}) {
        test::Sandbox box;
        // The target lies two folders deep, so an entry that climbs two levels would land in the
        // sandbox's own folder and show up beside "deep" in the last listing.
        const QString target = box.File("deep/content");
        const UnpackResult result = UnpackArchive(kTestData + "/archives/" + name, target, kPlentyOfRoom);
        EXPECT_TRUE(result.Readable) << name;
        // A refused entry does not fail the archive: it stays readable, the name is reported and
        // good.txt is still unpacked.
        ASSERT_EQ(result.Refused.size(), 1) << name;
        EXPECT_TRUE(result.Refused.first().contains("evil.txt"));
        EXPECT_TRUE(QFileInfo::exists(target + "/good.txt")) << name;
        EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"good.txt"});
        EXPECT_EQ(QDir(box.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"deep"});
    }
}

TEST(SceneHelpers, LinksLeadingOutAreRefusedAndSubFoldersCreated)
{
    test::Sandbox box;
    // The third value of an entry is its link target. A link may point inside the content folder,
    // as "inside" does, while one that climbs out or is absolute is refused, and so is an entry
    // whose own name is absolute. Refused keeps the archive's order.
    ASSERT_TRUE(test::MakeZip(box.File("a.zip"), {{"maps/", {}, {}},
                                                  {"maps/wood.png", "png", {}},
                                                  {"up", {}, "../../etc"},
                                                  {"abs", {}, "/etc/passwd"},
                                                  {"inside", {}, "maps/wood.png"},
                                                  {"/abs.txt", "x", {}}}));
    const UnpackResult result = UnpackArchive(box.File("a.zip"), box.File("c"), kPlentyOfRoom);
    EXPECT_TRUE(result.Readable);
    EXPECT_EQ(result.Refused, QStringList({"up", "abs", "/abs.txt"}));
    EXPECT_EQ(ReadAll(box.File("c/maps/wood.png")), QByteArray("png"));
    EXPECT_TRUE(QFileInfo(box.File("c/inside")).isSymLink());
}

TEST(SceneHelpers, UnreadableArchives)
{
    test::Sandbox box;
    const QByteArray zip = ReadAll(kTestData + "/archives/zip-slip.zip");
    // A zip keeps its directory at the end, so the first half has lost it even where the leading
    // entries are intact.
    ASSERT_TRUE(test::WriteAll(box.File("truncated.zip"), zip.left(zip.size() / 2)));
    ASSERT_TRUE(test::WriteAll(box.File("text.zip"), "this is not an archive"));
    for (const char *name : {"truncated.zip", "text.zip"})
        EXPECT_FALSE(UnpackArchive(box.File(name), box.File("out"), kPlentyOfRoom).Readable) << name;
}

// The scene job's claims from queue files on vsftpd.
class SceneScanTest : public test::ServerTest {
protected:
    void Tick() { N.Fm.Tick("127.0.0.1", Port.isEmpty() ? Server.PortText() : Port, test::FtpServer::kUser, test::FtpServer::kPassword); }
    // Runs everything queued to its end.
    bool RunQueue()
    {
        return test::WaitFor([&] { return (!N.Fm.HasQueued() && !N.Fm.IsBusy()) || N.Fm.HasError(); }, test::kDefaultDeadlineMs,
                             [&] { Tick(); })
               && !N.Fm.HasError();
    }
    // Both queue files on the server, and their copies fetched as a node's queue check
    // fetches them: under the lock for a job made ready for readyScene (its next scan claims
    // from them), else without (its next scan looks what to fetch).
    void WriteCopies(const QByteArray &onsite, const QByteArray &offsite, const QString &readyScene = {})
    {
        // What an earlier scan queued goes first, and a round it left open ends.
        ASSERT_TRUE(RunQueue()) << N.Fm.View().Detail.toStdString();
        N.Job.AbandonClaim();
        ASSERT_TRUE(RunQueue()) << N.Fm.View().Detail.toStdString();
        ASSERT_TRUE(Server.WriteFile(QStringLiteral("/repo/") + kOnsiteQueueName, onsite));
        ASSERT_TRUE(Server.WriteFile(QStringLiteral("/repo/") + kOffsiteQueueName, offsite));
        if (!readyScene.isEmpty())
            SceneJobTestAccess::Ready(N.Job, readyScene);
        EXPECT_EQ(N.Job.GatherFrames(1), 0);
        ASSERT_TRUE(RunQueue()) << N.Fm.View().Detail.toStdString();
        ASSERT_EQ(N.Fm.HoldsLock(), !readyScene.isEmpty());
    }
    // The port the job's queue talks to ("" for the server's own).
    QString Port;
    QList<TransferCommand> Published(const char *name) const
    {
        const QString remote = QStringLiteral("/repo/") + QString::fromLatin1(name);
        return {TransferCommand::Put(N.Local(name) + ".new", remote + ".new").Routinely().UnderQueueLock(),
                TransferCommand::Rename(remote + ".new", remote).Routinely().UnderQueueLock()};
    }
    // The end of a round: the lock released (when it was held) and the copies deleted.
    QList<TransferCommand> Released(bool locked = true) const
    {
        QList<TransferCommand> commands = {TransferCommand::DeleteLocal(N.Local(kOnsiteQueueName)),
                                           TransferCommand::DeleteLocal(N.Local(kOffsiteQueueName))};
        if (locked)
            commands.prepend(TransferCommand::Unlock(N.Settings.LocalWorkingDir, "/repo"));
        return commands;
    }

    // Box belongs to the base class, so it exists before this member asks it for a path.
    Parts N{Box.File("work")};
};

// Commands a scene job queues while no session runs: each pass's share, in order.
class QueuedSince {
public:
    // Works by count alone, so it holds just as long as commands are added and none leave. Running
    // the queue between two calls to New would shift the cut.
    explicit QueuedSince(const TOru_FM &fm) : Fm(fm), Seen(fm.Queued().size()) {}
    // The exchange hands back the old count as the start of the cut and stores the new one. With 0
    // seen and 4 queued it returns all 4, and the next call starts after them.
    QList<TransferCommand> New() { const QList<TransferCommand> all = Fm.Queued(); return all.mid(std::exchange(Seen, all.size())); }

private:
    const TOru_FM &Fm;
    qsizetype Seen;
};

// A job without its scene reads the queue files without the lock, to see what to fetch; the
// claim alone holds it. A node with nothing to render never takes it.
TEST_F(SceneScanTest, AJobLooksWithoutTheLockAndClaimsOnlyWhileItHoldsIt)
{
    const QList<TransferCommand> copies = {
        TransferCommand::Get(N.Local(kOnsiteQueueName), "/repo/0_oru_scenes_onsite.ini").Routinely().ThatMustExist(),
        TransferCommand::Get(N.Local(kOffsiteQueueName), "/repo/0_oru_scenes_offsite.ini").Routinely().ThatMustExist()};
    const QList<TransferCommand> locked = QList<TransferCommand>{TransferCommand::Lock(N.Settings.LocalWorkingDir, "/repo")} + copies;
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", kEmptyQueue));
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", kEmptyQueue + QueueSection(1, "a.lws", "a.zip", 1, 1)));
    EXPECT_EQ(N.Job.GatherFrames(1), 0);
    EXPECT_EQ(N.Job.State(), JobState::WaitingForQueue);
    EXPECT_EQ(N.Fm.Queued(), copies);
    ASSERT_TRUE(RunQueue());
    EXPECT_EQ(N.Job.GatherFrames(1), 0);
    EXPECT_EQ(N.Job.State(), JobState::FetchingContent);
    EXPECT_EQ(N.Fm.Queued(), Released(false));
    ASSERT_TRUE(RunQueue());

    // The scene and its content here: the check holds the lock.
    QDir().mkpath(N.Local("a-ready"));
    SceneJobTestAccess::Ready(N.Job, "a.lws");
    SceneJobTestAccess::MoveTo(N.Job, JobState::WaitingForQueue);
    EXPECT_EQ(N.Job.GatherFrames(1), 0);
    EXPECT_EQ(N.Fm.Queued(), locked);
    EXPECT_EQ(N.Fm.LockHolder(), QStringLiteral("node1"));
    ASSERT_TRUE(RunQueue());

    // Copies whose lock was held past its limit may be stale: never claimed from; the lock
    // goes, the copies go, and the lock is asked for anew.
    N.Fm.SetLockTiming(test::Retimed(N.Fm.LockTiming(), [](QueueLockTiming &t) { t.HoldFloorMs = t.HoldCeilingMs = 0; }));
    EXPECT_EQ(N.Job.GatherFrames(1), 0);
    EXPECT_EQ(N.Fm.Queued(), Released() + locked);
    EXPECT_EQ(N.Job.State(), JobState::WaitingForQueue);
    N.Fm.SetLockTiming(QueueLockTiming());
    ASSERT_TRUE(RunQueue());
    EXPECT_EQ(N.Job.GatherFrames(1), 1);
    EXPECT_EQ(N.Job.State(), JobState::Claimed);
    ASSERT_TRUE(RunQueue());

    // That claim took the entry's last frame: the next check looks first, and a look that
    // finds the scene again (requeued) asks for the lock at once.
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", kEmptyQueue + QueueSection(1, "a.lws", "a.zip", 5, 5)));
    SceneJobTestAccess::MoveTo(N.Job, JobState::WaitingForQueue);
    EXPECT_EQ(N.Job.GatherFrames(1), 0);
    EXPECT_EQ(N.Fm.Queued(), copies);
    ASSERT_TRUE(RunQueue());
    EXPECT_EQ(N.Job.GatherFrames(1), 0);
    EXPECT_EQ(N.Fm.Queued(), Released(false) + locked);
    ASSERT_TRUE(RunQueue());
    EXPECT_EQ(N.Job.GatherFrames(1), 1);
    EXPECT_EQ(Inside(N.Job).FirstFrame, QStringLiteral("5"));
    ASSERT_TRUE(RunQueue());

    // Nothing to render: the look ends, and no lock was taken.
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", kEmptyQueue));
    N.Job.Reset();
    EXPECT_EQ(N.Job.GatherFrames(1), 0);
    EXPECT_EQ(N.Fm.Queued(), copies);
    ASSERT_TRUE(RunQueue());
    EXPECT_EQ(N.Job.GatherFrames(1), 0);
    EXPECT_EQ(N.Job.State(), JobState::NothingToRender);
    EXPECT_EQ(N.Fm.Queued(), Released(false));
    EXPECT_EQ(N.Checks, QList<QueueCheck>{QueueCheck::NothingToRender});
}

TEST_F(SceneScanTest, TakesTheFirstEligibleSection)
{
    const std::vector<std::tuple<QByteArray, QString, QString>> cases = {
        // queue, node groups, expected section ("" for none)
        {QueueSection(1, "a.lws", "a.zip", 5, 4) + QueueSection(2, "b.lws", "b.zip", 1, 9), "default", "2"},
        {QueueSection(1, "a.lws", "a.zip", 1, 9, "lighting, hero"), "hero", "1"},
        {QueueSection(1, "a.lws", "a.zip", 1, 9, "lighting, hero"), "Hero", ""},
        {QueueSection(1, "a.lws", "a.zip", 1, 9, "\"night shift\",x"), "fast \"night shift\"", "1"},
        {QueueSection(1, "a.lws", "a.zip", 1, 9) + "\r\n[3]\r\nSceneName=c.lws\r\nStartFrame=1\r\nEndFrame=9\r\n", "x", ""},
        {kEmptyQueue, "default", ""},
    };
    for (const auto &[queue, groups, section] : cases) {
        N.Job.Reset();
        N.Settings.Groups = groups;
        WriteCopies(kEmptyQueue, kEmptyQueue + queue);
        N.Job.GatherFrames(1);
        if (section.isEmpty()) {
            EXPECT_EQ(N.Job.State(), JobState::NothingToRender) << queue.toStdString();
            EXPECT_EQ(N.Checks, QList<QueueCheck>{QueueCheck::NothingToRender});
            EXPECT_TRUE(N.Text().isEmpty());
        } else {
            EXPECT_EQ(N.Job.State(), JobState::FetchingContent) << queue.toStdString();
            EXPECT_EQ(Inside(N.Job).Section, section) << queue.toStdString();
        }
        N.Forget();
        EXPECT_EQ(N.Fm.Queued().mid(N.Fm.Queued().size() - 2), Released(false)) << "the copies are deleted";
        EXPECT_FALSE(N.Fm.HoldsLock()) << "a look takes no lock";
    }
}

TEST_F(SceneScanTest, OnsiteBeforeOffsite)
{
    QDir().mkpath(Box.File("shared content"));
    N.Settings.Onsite = true;
    WriteCopies(kEmptyQueue + QueueSection(1, "on.lws", Box.File("shared content"), 1, 9),
                kEmptyQueue + QueueSection(1, "off.lws", "off.zip", 1, 9));
    N.Job.GatherFrames(1);
    EXPECT_EQ(N.Job.State(), JobState::FetchingScene);
    EXPECT_EQ(Inside(N.Job).CurrentScene, QStringLiteral("on.lws"));
    EXPECT_EQ(Inside(N.Job).ContentDir, Box.File("shared content"));
    EXPECT_EQ(N.Text(), QStringLiteral("Downloading scene: on.lws"));
}

TEST_F(SceneScanTest, MissingOnsiteContentFolder)
{
    // An onsite folder that cannot be read ends the check in a state of its own, with the path in
    // the message, and not as a queue with nothing to render.
    N.Settings.Onsite = true;
    N.Settings.Offsite = false;
    WriteCopies(kEmptyQueue + QueueSection(1, "on.lws", Box.File("nowhere"), 1, 9), kEmptyQueue);
    N.Job.GatherFrames(1);
    EXPECT_EQ(N.Job.State(), JobState::ContentMissing);
    EXPECT_EQ(N.Text(), "ERROR: Can not read content directory " + Box.File("nowhere"));
}

TEST_F(SceneScanTest, UnsafeNamesArePassedOverAndReportedOnce)
{
    // A name of a megabyte, as a forged queue file may hold: refused, and said cut short.
    const QByteArray huge(1024 * 1024, 'x');
    const QByteArray queue = kEmptyQueue + QueueSection(1, "../evil.lws", "a.zip", 1, 9)
                             + QueueSection(2, "b.lws", "..\\b.zip", 1, 9)
                             + QueueSection(3, huge + ".lws", "h.zip", 1, 9)
                             + QueueSection(4, "c.lws", "c.zip", 1, 9);
    WriteCopies(kEmptyQueue, queue);
    N.Job.GatherFrames(1);
    EXPECT_EQ(Inside(N.Job).Section, QStringLiteral("4"));
    EXPECT_TRUE(N.Text().contains("xxx...\": its name is longer than 255 bytes")) << N.Text().left(500).toStdString();
    EXPECT_LT(N.Text().size(), 10000) << "never the whole name";
    EXPECT_TRUE(N.Text().contains("ERROR: Refused queue entry \"../evil.lws\"")) << N.Text().toStdString();
    EXPECT_TRUE(N.Text().contains("\"..\\b.zip\""));
    EXPECT_TRUE(N.Text().startsWith("ERROR: ")) << "the refusal leads";
    EXPECT_TRUE(N.SaidError) << "shown as an error";
    EXPECT_TRUE(N.Text().endsWith("Downloading content: c.zip"));
    for (const TransferCommand &command : N.Fm.Queued())
        EXPECT_FALSE(DescribeCommand(command).contains("evil") || DescribeCommand(command).contains("b.zip")) << DescribeCommand(command).toStdString();
    N.Forget();
    N.Job.Reset();
    WriteCopies(kEmptyQueue, queue);
    N.Job.GatherFrames(1);
    EXPECT_FALSE(N.Text().contains("Refused")) << "said once";
}

// A claim holds the queue lock for as few exchanges with the server as it can: on a link
// where each reply is tens of milliseconds late, the lock's hold grows with them, and with it
// the farm's ceiling. Counted on the wire, from the MKD that takes the lock to the RMD that
// gives it back: the token, the look that it is alone, both queue files fetched, the one the
// claim changed sent and renamed over the old, the release; the stamp follows the release.
TEST_F(SceneScanTest, AClaimHoldsTheLockForAFewExchangesOnly)
{
    test::ControlProxy proxy(Server.Port());
    ASSERT_TRUE(proxy.Start());
    Port = proxy.PortText();
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", kEmptyQueue));
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", kEmptyQueue + QueueSection(1, "a.lws", "a.zip", 1, 9)));
    QDir().mkpath(N.Local("a-ready"));
    SceneJobTestAccess::Ready(N.Job, "a.lws");
    SceneJobTestAccess::MoveTo(N.Job, JobState::WaitingForQueue);
    EXPECT_EQ(N.Job.GatherFrames(1), 0);
    ASSERT_TRUE(RunQueue()) << N.Fm.View().Detail.toStdString();
    EXPECT_EQ(N.Job.GatherFrames(5), 5);
    ASSERT_TRUE(RunQueue()) << N.Fm.View().Detail.toStdString();

    const QList<QByteArray> commands = test::CommandsBetween(proxy.Traffic(), "MKD /repo/0_oru_queue_lock", "RMD /repo/0_oru_queue_lock");
    ASSERT_FALSE(commands.isEmpty()) << proxy.Traffic().toStdString();
    EXPECT_LE(commands.size(), 17) << commands.join("\n").toStdString(); // 28 when both files and the stamp went up, each after a CWD, each fetch after a SIZE
    EXPECT_EQ(proxy.Traffic().count("STOR /repo/0_oru_scenes_onsite.ini"), 0) << "the queue file the claim left as it was is not sent";
    EXPECT_EQ(proxy.Traffic().count("SIZE /repo/0_oru_scenes_"), 0) << "the queue files are fetched without asking their size";
    EXPECT_GT(proxy.Traffic().indexOf("STOR /repo/lastupdate.txt"), proxy.Traffic().indexOf("RMD /repo/0_oru_queue_lock"))
        << "the stamp goes up once the lock is given back";
}

// A claim that cannot be written (the working folder's disk filled up) is said and given up:
// nothing is published, the lock and the copies go, and the next check starts over.
TEST_F(SceneScanTest, AClaimThatCannotBeWrittenIsSaidAndNothingIsPublished)
{
    const QString disk = Box.File("disk");
    test::TmpfsMount mount(disk, 4 * 1024 * 1024);
    ASSERT_TRUE(mount.IsMounted()) << mount.Error().toStdString();
    N.Settings.LocalWorkingDir = disk;
    QDir().mkpath(N.Local("shot_content-ready"));
    WriteCopies(kEmptyQueue, kEmptyQueue + QueueSection(1, "shot.lws", "shot_content.zip", 1, 9), "shot.lws");
    N.Forget();
    ASSERT_TRUE(test::FillDisk(disk, 0));
    EXPECT_EQ(N.Job.GatherFrames(5), 0);
    EXPECT_EQ(N.Job.State(), JobState::NothingToRender);
    EXPECT_FALSE(N.Job.HoldsBatch());
    EXPECT_TRUE(N.SaidError);
    // The claimed copy, or the copies the publish replaces the server's files with: whichever the
    // full disk refuses first.
    EXPECT_TRUE(N.Text().contains("ERROR: Could not write the queue cop")) << N.Text().toStdString();
    EXPECT_EQ(N.Fm.Queued(), Released()) << "nothing published, the lock released, the copies deleted";
}

#ifndef Q_OS_WIN
// A server of a configuration of its own: on Linux only.
class SceneScanRefusedPublishTest : public SceneScanTest {
protected:
    void SetUp() override
    {
        // The server takes the lock and the reads, and refuses the claim's upload for good
        // (550), as it does to an account that may not write the queue files.
        Server.SetExtraConfig(QStringLiteral("deny_file={*.ini.new}\n"));
        SceneScanTest::SetUp();
    }
};

// A claim whose publish the server refused never happened: the job drops it instead of
// rendering frames another node may claim as well. (It used to render them: the transfer
// queue's halt emptied the queue, and the job went on to render.) A refusal for good (550)
// tells that this account may not write the queue files: the lock goes back at once, and
// the job never takes it again; with no watcher to answer it, it says once that it waits.
TEST_F(SceneScanRefusedPublishTest, AClaimTheServerRefusedIsNotRendered)
{
    QDir().mkpath(N.Local("shot_content-ready"));
    const QByteArray offsite = kEmptyQueue + QueueSection(1, "shot.lws", "shot_content.zip", 1, 9);
    WriteCopies(kEmptyQueue, offsite, "shot.lws");
    N.Forget();
    EXPECT_EQ(N.Job.GatherFrames(3), 3);
    EXPECT_EQ(N.Job.State(), JobState::Claimed);
    EXPECT_TRUE(test::WaitFor([&] { return N.Fm.HasError() || !N.Fm.HasQueued(); }, test::kDefaultDeadlineMs, [&] { Tick(); }));
    EXPECT_EQ(N.Job.State(), JobState::NothingToRender);
    EXPECT_FALSE(N.Job.HoldsBatch());
    EXPECT_TRUE(N.Text().contains("ERROR: The claim of frames 1 - 3 of shot.lws did not reach the server")) << N.Text().toStdString();
    EXPECT_TRUE(N.Text().contains("it refused this node's write of the queue file 0_oru_scenes_offsite.ini.new (550 ")) << N.Text().toStdString();
    EXPECT_TRUE(N.Text().contains("it claims through the managing watcher's answers from now on")) << N.Text().toStdString();
    N.Job.Step();
    EXPECT_FALSE(N.Job.IsRendering());
    // The halt is cleared without waiting for a queue check, and the lock given back.
    EXPECT_TRUE(test::WaitFor([&] { return !N.Fm.HasError() && !N.Fm.HasQueued() && !N.Fm.LockTaken(); }, test::kDefaultDeadlineMs,
                              [&] { Tick(); }));
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/0_oru_queue_lock")));

    N.Forget();
    for (int check = 1; check <= 3; ++check) {
        EXPECT_EQ(N.Job.GatherFrames(3), 0);
        const QList<TransferCommand> queued = N.Fm.Queued();
        EXPECT_TRUE(std::none_of(queued.begin(), queued.end(), [](const TransferCommand &c) { return c.Verb == TransferVerb::Lock; }))
            << "check " << check << " looks without the lock";
        ASSERT_TRUE(RunQueue()) << N.Fm.View().Detail.toStdString();
        EXPECT_EQ(N.Job.GatherFrames(3), 0);
        EXPECT_EQ(N.Job.State(), JobState::NothingToRender) << check;
        EXPECT_FALSE(N.Fm.LockTaken());
        N.Job.Step();
    }
    EXPECT_EQ(N.Text().count("ERROR: No managing watcher answers claims"), 1) << N.Text().toStdString();
    EXPECT_FALSE(N.Text().contains("did not reach the server")) << N.Text().toStdString();
    EXPECT_EQ(test::ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")), offsite) << "the server's queue as it was";
}
#endif

TEST_F(SceneScanTest, ClaimsNeverRunPastEndFrame)
{
    const std::vector<std::tuple<int, int, int, int>> cases = {
        // start, end, frames asked for, expected last frame (at most half of what is left)
        {10, 12, 5, 11}, {10, 100, 5, 14}, {7, 7, 3, 7}, {1, 9, 1, 1}, {1, 10, 30, 5}, {1, 11, 30, 6}, {4, 5, 2, 4}};
    QDir().mkpath(N.Local("shot_content-ready"));
    for (const auto &[start, end, count, last] : cases) {
        // The scene and its content are here already: the scan claims at once.
        WriteCopies(kEmptyQueue, kEmptyQueue + QueueSection(1, "shot.lws", "shot_content.zip", start, end), "shot.lws");
        EXPECT_EQ(N.Job.GatherFrames(count), last + 1 - start) << start << "-" << end << " x" << count;
        EXPECT_EQ(N.Job.State(), JobState::Claimed);
        EXPECT_EQ(Inside(N.Job).FirstFrame, QString::number(start));
        EXPECT_EQ(Inside(N.Job).LastFrame, QString::number(last));
        EXPECT_EQ(IniFile(N.Local(kOffsiteQueueName)).ReadInteger("1", "StartFrame", -1), last + 1);
        for (const TransferCommand &publish : Published(kOffsiteQueueName))
            EXPECT_TRUE(N.Fm.Queued().contains(publish)) << DescribeCommand(publish).toStdString();
        N.Forget();
    }
}

TEST_F(SceneScanTest, TheTailIsSharedByTheNodesSeenAtWork)
{
    QDir().mkpath(N.Local("shot_content-ready"));
    // The same job makes all the claims, so a step is judged against the one before it and the
    // steps cannot be reordered.
    const auto claim = [this](int start, int end, int count) {
        WriteCopies(kEmptyQueue, kEmptyQueue + QueueSection(1, "shot.lws", "shot_content.zip", start, end), "shot.lws");
        return N.Job.GatherFrames(count);
    };
    struct Step {
        int Start, End, Asked, Expected;
        const char *Why;
    };
    // The first claim ends at 10, so 11 was next; a start of 41 means 30 frames went to others,
    // three batches of 10, and 60 shared by four is 15. That ends at 55, so 56 shows no one else
    // and half of 45 rounds up to 23. The next start would be 79; at 80 one frame has gone, and 3
    // shared by two rounds up to 2.
    const Step steps[] = {
        {1, 100, 10, 10, "plenty left"},
        {41, 100, 30, 15, "30 claimed by others since, in batches of 10: four nodes share the 60 left"},
        {56, 100, 30, 23, "no one else claimed: at most half of the 45 left"},
        {80, 82, 30, 2, "another node took one frame: two share the 3 left"},
        {5, 9, 30, 3, "a start before the last claim (frames requeued): at most half"},
    };
    for (const Step &step : steps)
        EXPECT_EQ(claim(step.Start, step.End, step.Asked), step.Expected) << step.Why;
}

TEST_F(SceneScanTest, FrameValuesAClaimCannotCountOnAreRefused)
{
    struct Case {
        const char *What;
        QByteArray Queue;
        int Count;
        QString Scene; // the scene claimed from
        QString First;
        QString Last;
        int NextStart;
        QString Refused; // the scene refused, if any
    };
    const QByteArray good = QueueSection(2, "good.lws", "g.zip", 3, 9);
    const std::vector<Case> cases = {
        {"letters", QueueSection(1, "a.lws", "a.zip", 1, 9).replace("StartFrame=1", "StartFrame=abc") + good, 1,
         "good.lws", "3", "3", 4, "a.lws"},
        {"an end at the top of the range", QueueSection(1, "b.lws", "a.zip", 2147483640, 2147483647) + good, 1,
         "good.lws", "3", "3", 4, "b.lws"},
        {"near the top, a large batch", QueueSection(1, "a.lws", "a.zip", 2147483640, 2147483646), 100, "a.lws",
         "2147483640", "2147483643", 2147483644, ""},
        {"negative frames are allowed", QueueSection(1, "a.lws", "a.zip", -5, -3), 1, "a.lws", "-5", "-5", -4, ""},
    };
    for (const Case &c : cases) {
        WriteCopies(kEmptyQueue, kEmptyQueue + c.Queue, c.Scene);
        N.Job.Reset();
        N.Forget();
        // The scene and its content are here already: the scan claims at once.
        QDir().mkpath(N.Local("a-ready"));
        QDir().mkpath(N.Local("g-ready"));
        Inside(N.Job).ContentSuffix = "-ready";
        Inside(N.Job).SceneReady = true;
        Inside(N.Job).CurrentScene = c.Scene;
        N.Job.GatherFrames(c.Count);
        EXPECT_EQ(Inside(N.Job).CurrentScene, c.Scene) << c.What;
        EXPECT_EQ(Inside(N.Job).FirstFrame, c.First) << c.What;
        EXPECT_EQ(Inside(N.Job).LastFrame, c.Last) << c.What;
        const IniFile claimed(N.Local(kOffsiteQueueName));
        EXPECT_EQ(claimed.ReadInteger(c.Scene == u"good.lws" ? "2" : "1", "StartFrame", 0), c.NextStart) << c.What;
        EXPECT_EQ(N.SaidError, !c.Refused.isEmpty()) << c.What;
        if (!c.Refused.isEmpty()) {
            EXPECT_TRUE(N.Text().startsWith("ERROR: Refused queue entry \"" + c.Refused + "\": its frames"))
                << N.Text().toStdString();
        }
    }
}

// A copy without its header (emptied or cut short on the server) is never claimed from: both
// files go back up on a claim.
TEST_F(SceneScanTest, ADamagedQueueCopyIsAnErrorAndNothingIsClaimed)
{
    // One copy is empty, the other has a usable section but no header. The damage is in the onsite
    // file, which this node does not even render from, and still the eligible offsite entry is not
    // claimed.
    for (const QByteArray &damaged : {QByteArray(), QByteArray("[1]\r\nSceneName=a.lws\r\nStartFrame=1\r\nEndFrame=9\r\n")}) {
        N.Job.Reset();
        WriteCopies(damaged, kEmptyQueue + QueueSection(1, "b.lws", "b.zip", 1, 9));
        EXPECT_EQ(N.Job.GatherFrames(1), 0);
        EXPECT_EQ(N.Job.State(), JobState::NothingToRender);
        EXPECT_TRUE(N.SaidError);
        EXPECT_TRUE(N.Text().contains("ERROR: The queue file 0_oru_scenes_onsite.ini is empty or damaged"))
            << N.Text().toStdString();
        EXPECT_EQ(N.Fm.Queued(), Released(false)) << "nothing published";
        N.Forget();
    }
}

TEST_F(SceneScanTest, QueueFilesWithCarriageReturnsOnly)
{
    QByteArray queue = kEmptyQueue + QueueSection(1, "a.lws", "a.zip", 1, 9);
    queue.replace("\r\n", "\r");
    WriteCopies(kEmptyQueue, queue);
    N.Job.GatherFrames(1);
    EXPECT_EQ(N.Job.State(), JobState::FetchingContent) << "the section is read";
    EXPECT_EQ(Inside(N.Job).CurrentScene, QStringLiteral("a.lws"));
}

TEST_F(SceneScanTest, SceneEditKeepsEveryOtherLineByteForByte)
{
    // A scene saved on a Windows machine in code page 1252: "Caf\xE9" is "Café".
    const QByteArray scene = "LWSC\r\n3\r\nLoadObjectLayer 1 1 Objects\\Caf\xE9.lwo\r\nSaveRGB 1\r\n"
                             "SaveRGBImagesPrefix C:\\out\\x_\r\nComment \xFC\xDF\x80\r\n";
    Inside(N.Job).WorkDir = N.Settings.LocalWorkingDir;
    Inside(N.Job).CurrentScene = "shot.lws";
    Inside(N.Job).LocalSceneFile = N.Local("shot.lws");
    ASSERT_TRUE(test::WriteAll(Inside(N.Job).LocalSceneFile, scene));
    SceneJobTestAccess::MoveTo(N.Job, JobState::FetchingScene);
    N.Job.Step();
    const QList<QByteArray> lines = ReadAll(Inside(N.Job).LocalSceneFile).split('\n');
    EXPECT_EQ(lines[2], QByteArray("LoadObjectLayer 1 1 Objects\\Caf\xE9.lwo\r"));
    EXPECT_EQ(lines[4], "SaveRGBImagesPrefix " + QFile::encodeName(JoinLocal(N.Local(LocalOutputFolder("shot.lws", "rgb")), "shot_rgb_")) + "\r");
    EXPECT_EQ(lines[5], QByteArray("Comment \xFC\xDF\x80\r"));
}

TEST_F(SceneScanTest, SceneEditsOnRealScenes)
{
    const QString rgbFolder = N.Local(LocalOutputFolder("scene.lws", "rgb"));
    const QString alphaFolder = N.Local(LocalOutputFolder("scene.lws", "alpha"));
    const std::vector<std::tuple<QString, bool, QString>> cases = {
        // file, preserve, the colour line expected after "SaveRGB 1" ("" when none)
        {"ground_two_cameras_lwsc3.lws", false, "SaveRGBImagesPrefix " + JoinLocal(rgbFolder, "scene_rgb_")},
        {"ground_two_cameras_lwsc3.lws", true, "SaveRGBImagesPrefix " + JoinLocal(rgbFolder, "ground_base_")},
        {"move_x_lwsc5.lws", false, ""},
        {"move_x_lwsc3.lws", false, ""},
        {"pipeline_lwsc3_lf.lws", false, ""},
        {"titles_lwsc1.lws", false, ""},
    };
    for (const auto &[file, preserve, colourLine] : cases) {
        QStringList original;
        ASSERT_TRUE(ReadLines(kTestData + "/scenes/" + file, original));
        if (preserve)
            original << "oru_preserveOutput 2";
        N.Job.Reset();
        Inside(N.Job).WorkDir = N.Settings.LocalWorkingDir;
        Inside(N.Job).CurrentScene = "scene.lws";
        Inside(N.Job).LocalSceneFile = N.Local("scene.lws");
        ASSERT_TRUE(WriteLines(Inside(N.Job).LocalSceneFile, original));
        SceneJobTestAccess::MoveTo(N.Job, JobState::FetchingScene);
        N.Job.Step();
        EXPECT_EQ(N.Job.State(), JobState::WaitingForQueue);
        EXPECT_TRUE(Inside(N.Job).SceneReady);
        EXPECT_TRUE(QFileInfo(alphaFolder).isDir());
        QStringList edited;
        ASSERT_TRUE(ReadLines(Inside(N.Job).LocalSceneFile, edited));
        ASSERT_EQ(edited.size(), original.size()) << file.toStdString();
        const qsizetype rgbLine = original.indexOf("SaveRGB 1");
        for (qsizetype i = 0; i < original.size(); ++i) {
            if (i == rgbLine + 1 && rgbLine >= 0)
                EXPECT_EQ(edited[i], colourLine) << file.toStdString();
            else
                EXPECT_EQ(edited[i], original[i]) << file.toStdString() << " line " << i;
        }
    }
}

TEST_F(SceneScanTest, SceneEditWithBothPrefixesAndParentheses)
{
    Inside(N.Job).WorkDir = N.Settings.LocalWorkingDir;
    Inside(N.Job).CurrentScene = "shot (take 2).lws";
    Inside(N.Job).LocalSceneFile = N.Local(Inside(N.Job).CurrentScene);
    ASSERT_TRUE(WriteLines(Inside(N.Job).LocalSceneFile, SceneLines()));
    SceneJobTestAccess::MoveTo(N.Job, JobState::FetchingScene);
    N.Job.Step();
    QStringList edited;
    ASSERT_TRUE(ReadLines(Inside(N.Job).LocalSceneFile, edited));
    EXPECT_EQ(edited[6], "SaveRGBImagesPrefix " + JoinLocal(N.Local(LocalOutputFolder(Inside(N.Job).CurrentScene, "rgb")), "shot _rgb_"));
    EXPECT_EQ(edited[8], "SaveAlphaImagesPrefix " + JoinLocal(N.Local(LocalOutputFolder(Inside(N.Job).CurrentScene, "alpha")), "shot _alpha_"));
    EXPECT_EQ(ReadAll(Inside(N.Job).LocalSceneFile).count("\r\n"), edited.size()) << "CR LF line ends";
}

TEST_F(SceneScanTest, ImagesStillBeingWrittenWaitWhileRendering)
{
    Inside(N.Job).WorkDir = N.Settings.LocalWorkingDir;
    Inside(N.Job).RemoteRoot = "/repo";
    Inside(N.Job).CurrentScene = "shot.lws";
    const QString rgb = N.Local(LocalOutputFolder("shot.lws", "rgb"));
    QDir().mkpath(rgb);
    const QString image = JoinLocal(rgb, "shot_rgb_0001.png");
    ASSERT_TRUE(test::WriteAll(image, "half"));
    SceneJobTestAccess::MoveTo(N.Job, JobState::Claimed);
    QueuedSince queued(N.Fm);
    N.Job.Step(); // claimed -> rendering
    N.Job.Step(); // first look: remembered, not sent
    EXPECT_TRUE(queued.New().isEmpty());
    ASSERT_TRUE(test::WriteAll(image, "half and the rest")); // the renderer is still writing
    N.Job.Step();
    EXPECT_TRUE(queued.New().isEmpty()) << "changed since the last pass";
    N.Job.Step();
    EXPECT_TRUE(queued.New().isEmpty()) << "unchanged, but written less than a second ago";
    QFile written(image);
    ASSERT_TRUE(written.open(QIODevice::ReadWrite));
    ASSERT_TRUE(written.setFileTime(QDateTime::currentDateTime().addSecs(-2), QFileDevice::FileModificationTime));
    written.close();
    N.Job.Step();
    EXPECT_TRUE(queued.New().isEmpty()) << "its time changed since the last pass";
    N.Job.Step();
    EXPECT_EQ(queued.New(), QList<TransferCommand>({TransferCommand::MakeFolder("/repo/shot_output"),
                                                    TransferCommand::MakeFolder("/repo/shot_output/rgb"),
                                                    TransferCommand::MakeFolder("/repo/shot_output/alpha"),
                                                    TransferCommand::Deliver(image, "/repo/shot_output/rgb/shot_rgb_0001.png")}))
        << "the output folders are made before the batch's first image";
    EXPECT_EQ(N.Job.State(), JobState::Rendering);
    // Once the batch is rendered, everything left goes at once.
    ASSERT_TRUE(test::WriteAll(JoinLocal(rgb, "shot_rgb_0002.png"), "new"));
    N.Job.BeginUpload();
    N.Job.Step(); // rendered -> uploading all
    N.Job.Step();
    EXPECT_EQ(queued.New(), QList<TransferCommand>{TransferCommand::Deliver(JoinLocal(rgb, "shot_rgb_0002.png"),
                                                                            "/repo/shot_output/rgb/shot_rgb_0002.png")})
        << "the new image; the first still waits in the queue once, the folders were asked for once per batch";
    EXPECT_EQ(N.Job.State(), JobState::UploadingAll);
}

} // namespace
} // namespace starvane

// The built starvane-cloud, headless, as a child process against vsftpd (or each server a
// studio runs) and the stand-in
// renderer, with queue files prepared on the server.
#include "cloud/engine/render_node.h"
#include "core/ini_file.h"
#include "core/naming.h"
#include "core/node_status.h"
#include "core/settings.h"
#include "core/text.h"
#include "tests/support/child_program.h"
#include "tests/support/farm_programs.h"

#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QProcess>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QTcpServer>
#include <csignal>

namespace starvane {
namespace {

using test::FtpServer;
using test::ReadAll;

// An upper bound for a single wait. WaitFor returns as soon as its condition holds, so a passing
// test does not spend this time.
constexpr int kRunDeadlineMs = 120000;

// Sets up a server holding one queued scene, "shot" with frames 1 to 4, and runs the node on it as
// a child process. SetUp starts the server and writes the files but not the node, so a test can
// replace the scene, the archive, the queue or the settings before it calls Start. Progress is
// then judged from the server's files on disk and from the node's output.
class CloudEndToEnd : public test::ServerTest {
protected:
    void SetUp() override
    {
        test::ServerTest::SetUp();
        // The program's own folder holds its working folder: each test gets its own copy.
        QDir(Box.Path()).mkpath("config");
        // The renderer is installed inside the sandbox too, so its path belongs to this test alone
        // and counting processes by that path finds no other test's renderer.
        ASSERT_TRUE(test::InstallPrograms(Box.File("bin"), {"starvane-cloud", "lwsn.exe"}));
        for (const char *folder : {"/repo/shot_output", "/repo/shot_output/rgb", "/repo/shot_output/alpha"})
            ASSERT_TRUE(Server.MakeFolder(folder));
        // The save prefixes name a Windows folder and "final_" or "mask_", but the tests look for
        // shot_rgb_0001.png and shot_alpha_0001.png: the names in the scene must not decide what
        // reaches the server.
        const QStringList scene = {"LWSC", "3", "FirstFrame 1", "LastFrame 4", "FrameSize 96 54",
                                   "SaveRGB 1", "SaveRGBImagesPrefix C:\\out\\final_",
                                   "SaveAlpha 1", "SaveAlphaImagesPrefix C:\\out\\mask_"};
        ASSERT_TRUE(Server.WriteFile("/repo/shot.lws", (scene.join("\r\n") + "\r\n").toUtf8()));
        ASSERT_TRUE(test::MakeZip(Box.File("shot.zip"), {{"objects/box.lwo", "LWOB", {}}}));
        ASSERT_TRUE(Server.WriteFile("/repo/shot.zip", ReadAll(Box.File("shot.zip"))));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", test::kEmptyQueue));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::QueueText({{"shot.lws", "shot.zip", "1", "4"}})));
        WriteSettings(true);
    }
    // Replaces the settings file in folder, or in the sandbox when none is given, so a test calls
    // it again before Start to change the check interval. With complete false the password is left
    // empty, which the node must refuse.
    void WriteSettings(bool complete, int checkInterval = 60, const QString &folder = {}, const QString &name = "e2e node")
    {
        const QString where = folder.isEmpty() ? Box.Path() : folder;
        QDir::setCurrent(where); // the settings store writes into the current folder
        TOru_Settings settings = test::NodeSettings(name, Server.PortText(), Box.File("bin/lwsn.exe"), Box.File("config"), checkInterval);
        if (!complete)
            settings.ftpPassword.clear();
        settings.WatchFolder = Box.Path();
        ASSERT_TRUE(settings.Save(JoinLocal(where, kSettingsFileName)));
    }
    void Start(const QByteArray &crashAtFrame = {}, const QString &frameMs = "150")
    {
        QList<std::pair<QString, QString>> env = {{"LWSN_STANDIN_FRAME_MS", frameMs}};
        if (!crashAtFrame.isEmpty())
            env.push_back({"LWSN_STANDIN_CRASH_AT_FRAME", QString::fromLatin1(crashAtFrame)});
        ASSERT_TRUE(Node.Start(Box.File("bin/starvane-cloud"), {"--headless"}, Box.Path(), env));
    }
    // A frame counts when both its colour and its alpha image exist, with the number padded to
    // four places. An empty range is true: ServerHasFrames(5, 4) checks nothing.
    bool ServerHasFrames(int first, int last) const
    {
        for (int f = first; f <= last; ++f) {
            const QString frame = QStringLiteral("%1.png").arg(f, 4, 10, QChar(u'0'));
            if (!QFileInfo::exists(Server.LocalPath("/repo/shot_output/rgb/shot_rgb_" + frame))
                || !QFileInfo::exists(Server.LocalPath("/repo/shot_output/alpha/shot_alpha_" + frame)))
                return false;
        }
        return true;
    }
    // Reads section 1 of the offsite queue straight from the server's disk. Claims move this
    // value, so 5 means that frames 1 to 4 are claimed, not that they have arrived. A missing
    // value gives -1.
    int ServerStartFrame() const
    {
        return IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).ReadInteger("1", "StartFrame", -1);
    }
    QString WorkDir() const { return Box.File("bin/oru_localworkingdir"); }
    QString Output() { return Node.Output(); }
    QString Errors() { return Node.Errors(); }
    bool StopAndWait() { return Node.StopAndWait(); }

    test::ChildProgram Node;
};

// The node's work against each server a studio runs.
using CloudOnEachServer = test::OnEachServer<CloudEndToEnd>;

TEST_P(CloudOnEachServer, OffsiteSceneRendersEveryFrameToTheServer)
{
    Start();
    // Both conditions are needed: the images show that the frames were rendered and uploaded, and
    // a start of 5, one past the last frame, that the queue was claimed to its end.
    ASSERT_TRUE(test::WaitFor([&] { return ServerHasFrames(1, 4) && ServerStartFrame() == 5; }, kRunDeadlineMs))
        << Output().toStdString() << Errors().toStdString();
    const QString log = SceneLogFileName("shot.lws", "e2e node");
    // The word is matched as the node spells it in its log. Two of them are awaited because the
    // first batch holds one frame, so four frames take at least two batches.
    ASSERT_TRUE(test::WaitFor([&] { return ReadAll(Server.LocalPath("/repo/" + log)).count("Renderd") >= 2; }, kRunDeadlineMs))
        << Output().toStdString();
    EXPECT_TRUE(ReadAll(Server.LocalPath("/repo/lastupdate.txt")).contains("Last updated by e2e node"));
    ASSERT_TRUE(StopAndWait());
    // Checked along with the exit code, which means nothing after a crash.
    EXPECT_EQ(Node.Process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Node.Process.exitCode(), 0) << Errors().toStdString();
    const QString out = Output();
    EXPECT_TRUE(out.contains("Starvane: Cloud launched - "));
    EXPECT_TRUE(out.contains("Frames gathered for shot.lws"));
    EXPECT_TRUE(out.contains("Rendered 1 frames in")) << "a new scene starts with one frame";
    // After the first frame three are left, so a later batch of this scene holds three at most.
    EXPECT_TRUE(out.contains(QRegularExpression("Rendered [2-9] frames in"))) << "then the batch follows the measured speed";
    EXPECT_FALSE(out.contains(FtpServer::kPassword)) << "the password never reaches the output";
    const QString work = Box.File("bin/oru_localworkingdir");
    EXPECT_TRUE(QDir(JoinLocal(work, LocalOutputFolder("shot.lws", "rgb"))).isEmpty()) << "no image left behind";
    EXPECT_TRUE(QDir(JoinLocal(work, LocalOutputFolder("shot.lws", "alpha"))).isEmpty());
}

// Windows editors save "UTF-8 with BOM": the mark is read past in the settings, the queue file
// and the scene, and kept where the node writes a file back.
TEST_F(CloudEndToEnd, FilesSavedWithAByteOrderMarkAreReadAndKeepTheirMark)
{
    const QByteArray mark = "\xEF\xBB\xBF";
    const QString settings = Box.File(kSettingsFileName);
    // ReadAll runs as an argument, before WriteAll opens and truncates the same file.
    ASSERT_TRUE(test::WriteAll(settings, mark + ReadAll(settings)));
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", mark + test::QueueText({{"shot.lws", "shot.zip", "1", "4"}})));
    ASSERT_TRUE(Server.WriteFile("/repo/shot.lws", mark + ReadAll(Server.LocalPath("/repo/shot.lws"))));
    Start();
    ASSERT_TRUE(test::WaitFor([&] { return ServerHasFrames(1, 4) && ServerStartFrame() == 5; }, kRunDeadlineMs))
        << Output().toStdString() << Errors().toStdString();
    // The claim has moved the start frame by now, so this is the file as the node wrote it back,
    // not the one the test put there.
    EXPECT_TRUE(ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).startsWith(mark + "[Oru]"));
    ASSERT_TRUE(StopAndWait());
    EXPECT_FALSE(Output().contains("damaged")) << Output().toStdString();
    // The bracket right after the mark also shows that the mark was not written twice.
    EXPECT_TRUE(ReadAll(settings).startsWith(mark + "[")) << ReadAll(settings).left(40).toStdString();
}

TEST_F(CloudEndToEnd, AFrameThatCrashesTheRendererTwiceIsReportedAndTheRestArrives)
{
    WriteSettings(true, 4); // batches of a few frames
    // The renderer crashes whenever it comes to frame 2, so the relaunch for that frame crashes as
    // well and the node has to go on without it.
    Start("2");
    // Frames 3 and 4 lie behind the crashing one: their arrival shows that the node went past it.
    ASSERT_TRUE(test::WaitFor([&] { return ServerHasFrames(3, 4) && ServerHasFrames(1, 1); }, kRunDeadlineMs))
        << Output().toStdString();
    const QString missingLine = "ERROR: Images of shot.lws that did not come out, not uploaded: rgb 2; alpha 2";
    const QString log = "/repo/" + SceneLogFileName("shot.lws", "e2e node");
    ASSERT_TRUE(test::WaitFor([&] { return ReadAll(Server.LocalPath(log)).contains(missingLine.toUtf8()); }, kRunDeadlineMs))
        << Output().toStdString();
    const QString out = Output();
    // The end of the range is left open, since it depends on how many frames the batch held.
    EXPECT_TRUE(out.contains("ScreamerNet crashed at frame 2: relaunching it for frames 2 - ")) << out.toStdString();
    EXPECT_TRUE(out.contains("ScreamerNet crashed at frame 2 again, giving that frame up")
                || out.contains(missingLine)) << out.toStdString();
    EXPECT_EQ(out.count(missingLine), 1) << "reported once";
    EXPECT_FALSE(ServerHasFrames(2, 2)) << "no image stands in for the frame that never rendered";
    // The lost frame stays claimed: the node reports it but does not move the start back to 2.
    EXPECT_EQ(ServerStartFrame(), 5);
    ASSERT_TRUE(StopAndWait());
    EXPECT_EQ(Node.Process.exitCode(), 0);
    EXPECT_EQ(test::ChildProgram::RunningCopies(Box.File("bin/lwsn.exe")), 0);
}

TEST_F(CloudEndToEnd, AWorkingFolderRemovedMidBatchIsMadeAgainAndTheBatchGivenUp)
{
    // At 1500 ms a frame the batch is still rendering when the test sees it in the status file and
    // removes the folder.
    Start({}, "1500");
    std::optional<NodeStatus> status;
    ASSERT_TRUE(test::WaitFor([&] {
        status = test::ReadOnlyRunOf(Server.LocalPath("/repo/0_oru_nodes"), "e2e node");
        return status && status->State == NodeState::Rendering && status->Batch;
    }, kRunDeadlineMs)) << Output().toStdString();
    // Copied now, because the next wait reads status anew and the batch in it will have changed.
    const FrameSpan batch = *status->Batch;
    // The renderer may write a file into a folder being removed: then the removal goes on.
    ASSERT_TRUE(test::WaitFor([&] { return QDir(WorkDir()).removeRecursively(); }, 10000));
    // Given up in the status file, for the managing watcher to requeue, and the node goes on.
    ASSERT_TRUE(test::WaitFor([&] {
        // The frames after the batch must still arrive from this node. With a batch of 1 to 1
        // these are 2 to 4; had the batch reached frame 4, the range would be empty and the
        // given-up entry alone would decide.
        status = test::ReadOnlyRunOf(Server.LocalPath("/repo/0_oru_nodes"), "e2e node");
        return status && !status->GivenUp.isEmpty() && ServerHasFrames(batch.Last + 1, 4);
    }, kRunDeadlineMs)) << Output().toStdString();
    EXPECT_EQ(status->GivenUp.first().Frames, batch);
    EXPECT_TRUE(QFileInfo(WorkDir()).isDir());
    EXPECT_TRUE(Output().contains("ERROR: The working folder " + WorkDir() + " was removed; made again, frames "))
        << Output().toStdString();
    Node.Signal(SIGTERM);
    ASSERT_TRUE(Node.WaitForExit(30000)) << "a signal ends the node";
    EXPECT_EQ(Node.Process.exitCode(), 0);
    EXPECT_EQ(test::ChildProgram::RunningCopies(Box.File("bin/lwsn.exe")), 0);
}

// A small archive that unpacks to more than the working disk holds is never unpacked: the
// node names it, passes its scene over and renders the scene behind it.
TEST_F(CloudEndToEnd, AnArchiveLargerThanTheWorkingDiskIsRefusedAndTheNextSceneRenders)
{
    // 64 MB of zeros compress to a small archive, so the download fits the 16 MB disk mounted
    // below and only the unpacked size does not.
    ASSERT_TRUE(test::MakeZip(Box.File("bomb.zip"), {{"objects/huge.bin", QByteArray(64 * 1024 * 1024, '\0'), {}}}));
    ASSERT_TRUE(Server.WriteFile("/repo/bomb.zip", ReadAll(Box.File("bomb.zip"))));
    ASSERT_TRUE(Server.WriteFile("/repo/bomb.lws", ReadAll(Server.LocalPath("/repo/shot.lws"))));
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::QueueText({{"bomb.lws", "bomb.zip", "1", "4"},
                                                                                       {"shot.lws", "shot.zip", "1", "4"}})));
    test::TmpfsMount disk(WorkDir(), 16 * 1024 * 1024);
    ASSERT_TRUE(disk.IsMounted()) << disk.Error().toStdString();
    // A short check interval, so that the node soon comes back to the queue after passing an entry
    // over.
    WriteSettings(true, 5);
    Start();
    ASSERT_TRUE(test::WaitFor([&] { return ServerHasFrames(1, 4); }, kRunDeadlineMs)) << Output().toStdString();
    // The archive's size is fixed, but the free space is matched as any number, since it depends
    // on what else lies in the working folder.
    EXPECT_TRUE(Output().contains(QRegularExpression(R"(ERROR: Refused queue entry "bomb\.lws": its archive bomb\.zip unpacks to 64 MB, )"
                                                    R"(more than the \d+ MB free in the working folder)")))
        << Output().toStdString();
    const QStringList left = QDir(WorkDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter("bomb");
    EXPECT_TRUE(left.isEmpty()) << "nothing of the archive is left: " << left.join(", ").toStdString();
    // Section 1 is bomb.lws in this queue, so a start of 1 means that its entry was not touched.
    EXPECT_EQ(ServerStartFrame(), 1) << "no frame of it was claimed";
    // The node has to be gone before disk goes out of scope, as that ends the mount under its
    // working folder.
    ASSERT_TRUE(StopAndWait());
}

TEST_F(CloudEndToEnd, AFullDiskFailsTheFramesItCutShortAndStopsTheClaims)
{
    // Large images, so that the colour image cannot fit in the few kilobytes left once the disk is
    // filled.
    const QStringList scene = {"LWSC", "3", "FirstFrame 1", "LastFrame 4", "FrameSize 2000 1500", "SaveRGB 1",
                               "SaveAlpha 1"};
    ASSERT_TRUE(Server.WriteFile("/repo/shot.lws", (scene.join("\r\n") + "\r\n").toUtf8()));
    test::TmpfsMount disk(WorkDir(), 2 * 1024 * 1024);
    ASSERT_TRUE(disk.IsMounted()) << disk.Error().toStdString();
    // 2500 ms a frame leaves time to fill the disk between the renderer's start message and its
    // first write.
    Start("", "2500");
    // The claim found room; then the disk fills while frame 1 renders.
    ASSERT_TRUE(test::WaitFor([&] { return Output().contains("ScreamerNet rendering frame(s) 1 - 1"); }, kRunDeadlineMs))
        << Output().toStdString();
    // Leaves at most 6 KB. The disk is filled only now because a claim needs free room: filled
    // earlier, no frame would have been claimed and none could fail.
    ASSERT_TRUE(test::FillDisk(WorkDir(), 6 * 1024));
    // The colour image is written first and cannot be; the small alpha image may still fit.
    const QString failed = "ERROR: Images of shot.lws that did not come out, not uploaded: rgb 1";
    ASSERT_TRUE(test::WaitFor([&] { return Output().contains(failed); }, kRunDeadlineMs)) << Output().toStdString();
    EXPECT_TRUE(Output().contains("Write Error: ")) << "the renderer's own words are passed on";
    ASSERT_TRUE(test::WaitFor([&] { return Output().contains("ERROR: Working folder disk full: "); }, kRunDeadlineMs))
        << Output().toStdString();
    const QString log = "/repo/" + SceneLogFileName("shot.lws", "e2e node");
    ASSERT_TRUE(test::WaitFor([&] { return ReadAll(Server.LocalPath(log)).contains(failed.toUtf8()); }, kRunDeadlineMs))
        << Output().toStdString();
    EXPECT_TRUE(QDir(Server.LocalPath("/repo/shot_output/rgb")).isEmpty()) << "nothing cut short reaches the server";
    // The alpha image may or may not have fitted, so none is demanded; one that did arrive must
    // decode.
    for (const QFileInfo &image : QDir(Server.LocalPath("/repo/shot_output/alpha")).entryInfoList(QDir::Files))
        EXPECT_FALSE(QImage(image.filePath()).isNull()) << image.fileName().toStdString() << " arrived whole";
    // Frame 1 was claimed before the disk filled, which put the start at 2. A higher value would
    // mean a claim made without room for its images.
    EXPECT_EQ(ServerStartFrame(), 2) << "no claim while the disk is full";
    ASSERT_TRUE(StopAndWait());
    EXPECT_EQ(Node.Process.exitCode(), 0);
}

TEST_F(CloudEndToEnd, AnArchiveLargerThanTheDiskFailsNamingTheCause)
{
    QByteArray noise(3 * 1024 * 1024, Qt::Uninitialized);
    // A fixed formula gives the same bytes in each run: index 0 gives 0, and index 1 gives 7919 &
    // 0xFF = 239.
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + (i >> 9) * 104729) & 0xFF);
    ASSERT_TRUE(test::WriteAll(Box.File("shot.zip"), noise)); // not even a ZIP: it never gets that far
    ASSERT_TRUE(Server.WriteFile("/repo/shot.zip", noise));
    // The disk holds 2 MB and the archive has 3 MB, so the download itself runs out of space,
    // before any unpacking.
    test::TmpfsMount disk(WorkDir(), 2 * 1024 * 1024);
    ASSERT_TRUE(disk.IsMounted()) << disk.Error().toStdString();
    Start();
    ASSERT_TRUE(test::WaitFor([&] { return Output().contains("Can not download shot.zip: No space left on device"); },
                              kRunDeadlineMs))
        << Output().toStdString();
    EXPECT_FALSE(QFileInfo::exists(JoinLocal(WorkDir(), "shot.zip.part"))) << "the .part file does not keep the disk full";
    // The content is fetched before frames are claimed, so a failed download leaves the start
    // frame alone.
    EXPECT_EQ(ServerStartFrame(), 1);
    ASSERT_TRUE(StopAndWait()) << Output().toStdString();
}

// Kills the node while images wait in its working folder, notes what was left there, and expects a
// second start to deliver those same bytes.
TEST_P(CloudOnEachServer, ImagesOfAKilledNodeAreUploadedByTheNextStartAndItsRendererDiesWithIt)
{
    WriteSettings(true, 6);
    Start("", "600");
    const QString rgb = JoinLocal(WorkDir(), LocalOutputFolder("shot.lws", "rgb"));
    // Frame 1 on the server shows that uploads work, and an image in the local folder that there
    // is something left to recover. The kill has to come while both hold.
    const auto waiting = [&] { return QDir(rgb).entryList({"*.png"}, QDir::Files).size() >= 1 && ServerHasFrames(1, 1); };
    ASSERT_TRUE(test::WaitFor(waiting, kRunDeadlineMs)) << Output().toStdString();
    // A kill cannot be caught, so the node gets no chance to upload or tidy up.
    Node.Process.kill();
    ASSERT_TRUE(Node.Process.waitForFinished());
    // Waited for before the folder is read: a renderer still alive could go on writing images
    // while the test collects them.
    ASSERT_TRUE(test::WaitFor([&] { return test::ChildProgram::RunningCopies(Box.File("bin/lwsn.exe")) == 0; }, 10000))
        << "the renderer dies with its node";
    // What the killed node left: every whole image must reach the server.
    QMap<QString, QByteArray> left;
    for (const char *kind : {"rgb", "alpha"}) {
        const QString folder = JoinLocal(WorkDir(), LocalOutputFolder("shot.lws", kind));
        for (const QFileInfo &image : QDir(folder).entryInfoList({"*.png"}, QDir::Files)) {
            // An image cut short by the kill does not decode. It is left out, since the next start
            // owes the server whole images only.
            if (!QImage(image.filePath()).isNull())
                left.insert(QStringLiteral("/repo/shot_output/") + kind + "/" + image.fileName(), ReadAll(image.filePath()));
        }
    }
    // With nothing noted the comparison below would hold at once and prove nothing.
    ASSERT_FALSE(left.isEmpty());

    test::ChildProgram restarted;
    ASSERT_TRUE(restarted.Start(Box.File("bin/starvane-cloud"), {"--headless"}, Box.Path(), {{"LWSN_STANDIN_FRAME_MS", "600"}}));
    ASSERT_TRUE(test::WaitFor([&] { return restarted.Output().contains("Recovered "); }, kRunDeadlineMs)) << restarted.Output().toStdString();
    // Compares contents, not just names, so a partly uploaded image keeps the wait going.
    ASSERT_TRUE(test::WaitFor([&] {
        return std::all_of(left.keyValueBegin(), left.keyValueEnd(), [&](const auto &image) {
            return ReadAll(Server.LocalPath(image.first)) == image.second;
        });
    }, kRunDeadlineMs)) << restarted.Output().toStdString();
    EXPECT_TRUE(QDir(Box.File("bin/oru_recovered")).entryList(QDir::Files, QDir::NoSort).isEmpty());
    ASSERT_TRUE(restarted.StopAndWait());
    EXPECT_EQ(restarted.Process.exitCode(), 0);
}

// Queues two entries with unusable frame values ahead of a good one that runs from -1 to 1. The
// node must refuse the first two once, leave them unchanged and render the third. The end of
// huge.lws is the largest 32-bit signed integer, so one past it no longer fits.
TEST_F(CloudEndToEnd, BadFrameValuesAreRefusedAndNegativeFramesRender)
{
    // CR-only line ends, as some editors save them.
    const QByteArray queue = "[Oru]\rVersion=v1.8.0\r\r"
                             "[1]\rSceneName=bad.lws\rSceneContentDir=shot.zip\rStartFrame=abc\rEndFrame=4\rAverageFrame=0\rGroups=default\r\r"
                             "[2]\rSceneName=huge.lws\rSceneContentDir=shot.zip\rStartFrame=2147483640\rEndFrame=2147483647\rAverageFrame=0\rGroups=default\r\r"
                             "[3]\rSceneName=shot.lws\rSceneContentDir=shot.zip\rStartFrame=-1\rEndFrame=1\rAverageFrame=0\rGroups=default\r";
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", queue));
    WriteSettings(true, 4);
    Start();
    // Takes the number as text because the sign counts towards the four places: frame -1 is
    // "-001".
    const auto arrived = [&](const QString &frame) {
        return QFileInfo::exists(Server.LocalPath("/repo/shot_output/rgb/shot_rgb_" + frame + ".png"))
               && QFileInfo::exists(Server.LocalPath("/repo/shot_output/alpha/shot_alpha_" + frame + ".png"));
    };
    ASSERT_TRUE(test::WaitFor([&] {
        // The good entry is section 3, and a start of 2 is one past its last frame 1.
        return arrived("-001") && arrived("0000") && arrived("0001")
               && IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).ReadString("3", "StartFrame", {}) == "2";
    }, kRunDeadlineMs)) << Output().toStdString();
    const QString out = Output();
    EXPECT_EQ(out.count("ERROR: Refused queue entry \"bad.lws\""), 1) << out.toStdString();
    EXPECT_EQ(out.count("ERROR: Refused queue entry \"huge.lws\""), 1) << "each refusal is said once";
    const IniFile server(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
    EXPECT_EQ(server.ReadString("1", "StartFrame", {}), "abc") << "a refused entry is left as it is";
    EXPECT_EQ(server.ReadString("2", "StartFrame", {}), "2147483640");
    EXPECT_FALSE(out.contains("ERROR: Images of")) << out.toStdString();
    ASSERT_TRUE(StopAndWait());
}

// Entries ahead of a good scene that a node cannot fetch: a name no transfer can carry, and a
// scene file that is gone (what a purge of a queued scene would leave). Each is passed over
// with one line per check, never in a loop, and the scene behind them renders.
TEST_P(CloudOnEachServer, EntriesThatCannotBeFetchedArePassedOverAndTheSceneBehindThemRenders)
{
    // The two unusable entries stand in front, so shot.lws renders only if the node gets past
    // both. They fail differently: the first by its name alone, the second because its scene file
    // is not on the server.
    const QByteArray queue = test::QueueText({{"pipe|name.lws", "shot.zip", "1", "4"}, {"gone.lws", "shot.zip", "1", "4"},
                                              {"shot.lws", "shot.zip", "1", "4"}});
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", queue));
    // Short, because the test has to see the missing scene refused at two separate checks.
    constexpr int kCheckSeconds = 5;
    WriteSettings(true, kCheckSeconds);
    QElapsedTimer running;
    running.start();
    Start();
    ASSERT_TRUE(test::WaitFor([&] { return ServerHasFrames(1, 4); }, kRunDeadlineMs)) << Output().toStdString();
    // The node is idle now: its checks try the gone scene again.
    ASSERT_TRUE(test::WaitFor([&] { return Output().count("ERROR: Refused queue entry \"gone.lws\"") >= 2; }, kRunDeadlineMs))
        << Output().toStdString();
    const QString out = Output();
    // The first check comes at the start and one more may follow per full interval: after 12
    // seconds, 12000 / 5000 + 1 = 3. The output was copied before the clock is read, so the bound
    // covers the time in which its lines were written.
    const int checks = int(running.elapsed() / (kCheckSeconds * 1000)) + 1;
    // A name that can never be fetched is reported once, while the missing scene may come back and
    // is tried again.
    EXPECT_EQ(out.count("ERROR: Refused queue entry \"pipe|name.lws\": not a plain file name"), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("ERROR: Refused queue entry \"gone.lws\": gone.lws is not on the server; trying again at a later check"))
        << out.toStdString();
    EXPECT_LE(out.count("ERROR: Refused queue entry \"gone.lws\""), checks) << "at most once per check";
    EXPECT_FALSE(out.contains("Dropped transfer command")) << out.toStdString();
    EXPECT_LT(out.size(), 100000) << "nothing logged in a loop";
    const IniFile server(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
    EXPECT_EQ(server.ReadString("2", "StartFrame", {}), "1") << "an entry passed over is left as it is";
    ASSERT_TRUE(StopAndWait());
}

// Limits vsftpd to 400000 bytes a second. The limit is set before the base SetUp, which starts the
// server, so that it is in the configuration by then.
class CloudEndToEndSlowServer : public CloudEndToEnd {
protected:
    void SetUp() override
    {
        // Slow enough that a signal lands in the middle of the content download.
        Server.SetExtraConfig(QStringLiteral("local_max_rate=400000\n"));
        CloudEndToEnd::SetUp();
    }
};

TEST_F(CloudEndToEndSlowServer, ASignalDuringTheFetchClaimsNothingAndExitsOnItsOwn)
{
    // Random bytes do not compress, so the archive stays near 2000000 bytes and takes about 5
    // seconds at this server's rate. The fixed seed gives the same archive each run.
    QByteArray noise(2 * 1000 * 1000, Qt::Uninitialized);
    QRandomGenerator random(12345);
    // fillRange counts 32-bit words, hence the division by 4.
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    ASSERT_TRUE(test::MakeZip(Box.File("shot.zip"), {{"objects/box.lwo", "LWOB", {}}, {"textures/noise.raw", noise, {}}}));
    ASSERT_TRUE(Server.WriteFile("/repo/shot.zip", ReadAll(Box.File("shot.zip"))));
    Start();
    ASSERT_TRUE(test::WaitFor([&] { return Output().contains("Downloading content: shot.zip"); }, kRunDeadlineMs))
        << Output().toStdString();
    Node.Signal(SIGTERM);
    ASSERT_TRUE(Node.WaitForExit(kRunDeadlineMs)) << "the first signal is enough" << Output().toStdString();
    EXPECT_EQ(Node.Process.exitCode(), 0) << Errors().toStdString();
    // This line is printed when frames are claimed, so its absence shows that the node stopped
    // between the download and the claim.
    EXPECT_FALSE(Output().contains("Frames gathered")) << Output().toStdString();
    EXPECT_EQ(ServerStartFrame(), 1) << "nothing claimed after the signal";
    EXPECT_EQ(test::ChildProgram::RunningCopies(Box.File("bin/lwsn.exe")), 0);
}

// Limits vsftpd to 2000 bytes a second, again before the base SetUp starts it. At that rate an
// image of 10000 bytes takes about 5 seconds.
class CloudEndToEndCrawlingServer : public CloudEndToEnd {
protected:
    void SetUp() override
    {
        // An image takes seconds to go up: a kill lands in the middle of it.
        Server.SetExtraConfig(QStringLiteral("local_max_rate=2000\n"));
        CloudEndToEnd::SetUp();
    }
};

// A node killed while an image goes up leaves no part of it under the image's own name, where
// every check would count it; started again, it sends the image whole.
TEST_F(CloudEndToEndCrawlingServer, ANodeKilledMidUploadLeavesNoPartImageUnderAnImageName)
{
    // Large enough that the image file cannot pass in one moment at this server's rate; the size
    // is compared again at the end.
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    const QStringList scene = {"LWSC", "3", "FirstFrame 1", "LastFrame 1", QStringLiteral("FrameSize %1 %2").arg(kWidth).arg(kHeight),
                               "SaveRGB 1"};
    // One frame and no alpha, so that exactly one upload can be under way when the node is killed.
    ASSERT_TRUE(Server.WriteFile("/repo/shot.lws", (scene.join("\r\n") + "\r\n").toUtf8()));
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::QueueText({{"shot.lws", "shot.zip", "1", "1"}})));
    const QDir rgb(Server.LocalPath("/repo/shot_output/rgb"));
    Start();
    // The server makes the file as the upload starts, and holds its bytes back while it keeps
    // to its rate.
    ASSERT_TRUE(test::WaitFor([&] { return !rgb.isEmpty(QDir::Files); }, kRunDeadlineMs)) << Output().toStdString();
    Node.Process.kill();
    ASSERT_TRUE(Node.WaitForExit(kRunDeadlineMs));
    const QStringList left = rgb.entryList(QDir::Files);
    // The upload runs under a name with its own ending, which a search for .png files does not
    // match.
    ASSERT_EQ(left, QStringList{"shot_rgb_0001.png.uploading"}) << "the image was cut short: " << Output().toStdString();

    test::ChildProgram again;
    ASSERT_TRUE(again.Start(Box.File("bin/starvane-cloud"), {"--headless"}, Box.Path(), {{"LWSN_STANDIN_FRAME_MS", "150"}}));
    // Comparing the whole list demands two things at once: the image is there under its own name,
    // and the ".uploading" file is gone.
    ASSERT_TRUE(test::WaitFor([&] { return rgb.entryList(QDir::Files) == QStringList{"shot_rgb_0001.png"}; }, kRunDeadlineMs))
        << again.Output().toStdString();
    EXPECT_EQ(QImage(rgb.filePath("shot_rgb_0001.png")).size(), QSize(kWidth, kHeight)) << "the image is whole";
    EXPECT_TRUE(again.StopAndWait());
}

// A stop that lands while the node holds the queue lock (here while a long queue file comes
// down a slow link under it), at a different moment each run, first or second signal: the
// lock folder does not outlive the node.
TEST_F(CloudEndToEndSlowServer, ASignalledNodeNeverLeavesTheQueueLockBehind)
{
    QByteArray queue = test::QueueText({{"shot.lws", "shot.zip", "1", "4"}});
    // The added entries start at 2 and end at 1, so they have no frames and serve as weight only.
    // A million bytes at 400000 a second take 2.5 seconds.
    for (int n = 2; queue.size() < 1000 * 1000; ++n) // finished entries: a second and more to fetch
        queue += test::QueueSection(n, {QStringLiteral("done%1.lws").arg(n), "d.zip", "2", "1"});
    const QString lock = Server.LocalPath("/repo/0_oru_queue_lock");
    for (int run = 0; run < 6; ++run) {
        // Written again for each run, as an earlier run may have claimed frames before it stopped.
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", queue));
        test::ChildProgram node;
        ASSERT_TRUE(node.Start(Box.File("bin/starvane-cloud"), {"--headless"}, Box.Path(), {{"LWSN_STANDIN_FRAME_MS", "150"}}));
        ASSERT_TRUE(test::WaitFor([&] { return QFileInfo::exists(lock); }, kRunDeadlineMs)) << node.Output().toStdString();
        // The waits go from 0 to 1500 ms, within the 2.5 seconds that the queue file takes to come
        // down.
        QTest::qWait(run * 300); // a different moment of the hold each run
        node.Signal(SIGTERM);
        // Runs 1, 3 and 5 send a second signal, so the quick way out is tested as well as the
        // orderly one.
        if (run % 2 == 1)
            node.Signal(SIGTERM); // a second signal: at once
        ASSERT_TRUE(node.WaitForExit(kRunDeadlineMs)) << "run " << run << node.Output().toStdString();
        EXPECT_EQ(node.Process.exitCode(), 0) << "run " << run;
        EXPECT_FALSE(QFileInfo::exists(lock)) << "run " << run << ": " << node.Output().toStdString();
        // A failed expectation does not end the loop, so a lock left behind is removed here and
        // cannot spoil the next run.
        QDir(lock).removeRecursively();
    }
}

TEST_F(CloudEndToEnd, SecondSignalQuitsAtOnceAndEndsTheRenderer)
{
    Start();
    ASSERT_TRUE(test::WaitFor([&] { return Output().contains("ScreamerNet initialized"); }, kRunDeadlineMs))
        << Output().toStdString();
    Node.Signal(SIGTERM);
    // The second signal waits until the first has been noticed. Two of the same kind sent close
    // together can merge into one while the first is pending.
    ASSERT_TRUE(test::WaitFor([&] { return Errors().contains("Signal: "); }, 10000));
    EXPECT_EQ(Node.Process.state(), QProcess::Running) << "the first signal waits for the work";
    Node.Signal(SIGTERM);
    ASSERT_TRUE(test::WaitFor([this] { return Node.Process.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(Node.Process.exitCode(), 0);
    QProcess pgrep;
    // With -f the whole command line is searched; the sandbox path in it keeps other renderers out
    // of the result.
    pgrep.start("pgrep", {"-f", Box.File("bin/lwsn.exe")});
    ASSERT_TRUE(pgrep.waitForFinished());
    EXPECT_TRUE(pgrep.readAllStandardOutput().trimmed().isEmpty()) << "no renderer left behind";
    EXPECT_TRUE(QFileInfo::exists(Box.File(kSettingsFileName)));
}

// A scene queued by hand has no output folders on the server: the nodes make them, and the
// scene behind it is rendered as well.
TEST_P(CloudOnEachServer, TwoNodesRenderASceneWithoutOutputFoldersAndTheSceneBehindIt)
{
    // Only colour images are saved, and no output folder for "hand" is made on the server.
    const QStringList scene = {"LWSC", "3", "FirstFrame 1", "LastFrame 3", "FrameSize 64 36", "SaveRGB 1",
                               "SaveRGBImagesPrefix C:\\out\\hand_"};
    ASSERT_TRUE(Server.WriteFile("/repo/hand.lws", (scene.join("\r\n") + "\r\n").toUtf8()));
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini",
                                 test::QueueText({{"hand.lws", "shot.zip", "1", "3"}, {"shot.lws", "shot.zip", "1", "4"}})));
    const QString second = Box.File("second");
    // The second node gets a program folder of its own, since its working folder lies beside the
    // program. The renderer is not copied: WriteSettings points both nodes at the one in the first
    // folder.
    ASSERT_TRUE(test::InstallPrograms(JoinLocal(second, "bin"), {"starvane-cloud"}));
    // A different name keeps the two nodes' logs and status files apart on the server.
    WriteSettings(true, 60, second, "second node");
    test::ChildProgram other;
    Start();
    ASSERT_TRUE(other.Start(JoinLocal(second, "bin/starvane-cloud"), {"--headless"}, second, {{"LWSN_STANDIN_FRAME_MS", "150"}}));
    // ServerHasFrames knows the scene "shot" only, so the images of "hand" need a check of their
    // own.
    const auto handArrived = [&] {
        for (int f = 1; f <= 3; ++f) {
            if (!QFileInfo::exists(Server.LocalPath(QStringLiteral("/repo/hand_output/rgb/hand_rgb_%1.png").arg(f, 4, 10, QChar(u'0')))))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(test::WaitFor([&] { return handArrived() && ServerHasFrames(1, 4); }, kRunDeadlineMs))
        << Output().toStdString() << other.Output().toStdString();
    // The alpha folder is made as well, although this scene saves no alpha images.
    EXPECT_TRUE(QFileInfo(Server.LocalPath("/repo/hand_output/alpha")).isDir());
    EXPECT_TRUE(StopAndWait());
    EXPECT_TRUE(other.StopAndWait());
}

// A service's log says what a person reading it needs; the server's replies and the queue
// files every check moves only with --verbose.
TEST_F(CloudEndToEnd, AServiceLogIsQuietUnlessVerbose)
{
    for (const bool verbose : {false, true}) {
        // Removes the images of the quiet run. Left in place, they would end the verbose run's
        // wait before its node had rendered anything.
        for (const char *kind : {"rgb", "alpha"}) {
            QDir images(Server.LocalPath(QStringLiteral("/repo/shot_output/") + kind));
            for (const QString &image : images.entryList(QDir::Files))
                ASSERT_TRUE(images.remove(image));
        }
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::QueueText({{"shot.lws", "shot.zip", "1", "2"}})));
        test::ChildProgram node;
        const QStringList arguments = verbose ? QStringList{"--headless", "--verbose"} : QStringList{"--headless"};
        ASSERT_TRUE(node.Start(Box.File("bin/starvane-cloud"), arguments, Box.Path(), {{"LWSN_STANDIN_FRAME_MS", "150"}}));
        ASSERT_TRUE(test::WaitFor([&] { return ServerHasFrames(1, 2); }, kRunDeadlineMs)) << node.Output().toStdString();
        ASSERT_TRUE(node.StopAndWait());
        const QString out = node.Output();
        EXPECT_TRUE(out.contains("Frames gathered for shot.lws")) << verbose;
        EXPECT_TRUE(out.contains("Oru: Uploading: shot_rgb_0001.png")) << verbose << out.toStdString();
        // Compared with verbose instead of asserted true, so both directions are tested: the line
        // must be there with the option and missing without it.
        EXPECT_EQ(out.contains("227 Entering Passive Mode"), verbose) << out.toStdString();
        EXPECT_EQ(out.contains("Oru: Downloading: 0_oru_scenes_onsite.ini"), verbose) << out.toStdString();
    }
}

// A server that takes the connection and never says a word (a dead host behind a firewall
// answers no better): one SIGTERM still ends the node, within a bound. A connection that timed
// out leaves nothing queued for a moment, which is no answer: counted as one, it started the
// wait anew after every time-out, and the stop took one time-out or more beyond it.
TEST_F(CloudEndToEnd, AStopNeverWaitsOnAServerThatDoesNotAnswer)
{
    // The system completes connections to a listening socket by itself, and the test neither
    // accepts them nor sends a greeting. To the node this is a server that connects and then stays
    // silent. Port 0 lets the system pick a free one.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    WriteSettings(true, 1);
    IniFile ini(Box.File(kSettingsFileName));
    // The settings were written with the real server's port; replacing this one value sends the
    // node to the silent socket.
    ini.WriteString(QString::fromLatin1(kSettingsSection), "ftpPort", QString::number(silent.serverPort()));
    ASSERT_TRUE(ini.Save(Box.File(kSettingsFileName)));
    Start();
    ASSERT_TRUE(test::WaitFor([&] { return Output().contains("ScreamerNet initialized"); }, kRunDeadlineMs)) << Output().toStdString();
    QElapsedTimer stopping;
    stopping.start();
    Node.Signal(SIGTERM);
    // Waits 10 seconds longer than the limit checked below, so a stop that is a little late still
    // ends and fails on its measured time.
    ASSERT_TRUE(Node.WaitForExit(RenderNode::kQuitServerWaitMs + 20000)) << Output().toStdString();
    EXPECT_EQ(Node.Process.exitCode(), 0);
    EXPECT_LE(stopping.elapsed(), RenderNode::kQuitServerWaitMs + 10000);
    EXPECT_EQ(test::ChildProgram::RunningCopies(Box.File("bin/lwsn.exe")), 0);
}

// The node must refuse to run without a password: it ends by itself, gives the reason on its error
// output, and returns 2 so that a caller can tell this from an ordinary stop, which returns 0.
TEST_F(CloudEndToEnd, IncompleteSettingsExitWithStatusTwo)
{
    WriteSettings(false);
    Start();
    ASSERT_TRUE(Node.WaitForExit(30000));
    EXPECT_EQ(Node.Process.exitCode(), 2);
    EXPECT_TRUE(Errors().contains("FTP is not properly set.")) << Errors().toStdString();
}

// Runs the TEST_P tests above once for each entry of kEveryServer, with the server's name in the
// test's name. The TEST_F tests are not repeated.
INSTANTIATE_TEST_SUITE_P(Servers, CloudOnEachServer, ::testing::ValuesIn(test::kEveryServer), test::ServerParamName);

} // namespace
} // namespace starvane

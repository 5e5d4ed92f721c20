// The scene job: queue scans and claims on local copies, and whole batches against vsftpd.
#include "cloud/lwscenes_unit.h"
#include "core/ini_unit.h"
#include "core/naming_unit.h"
#include "core/oru_fm_unit.h"
#include "core/settings_unit.h"
#include "core/text_unit.h"
#include "tests/support/test_support.h"

#include <QFileInfo>

namespace starvane {
namespace {

using test::FtpServer;
using test::ReadAll;

const QString kTestData = QStringLiteral(STARVANE_TESTDATA);
// The header without any section: a queue that can be read but offers no work. Sections are
// appended to it.
const QByteArray kEmptyQueue = "[Oru]\r\nVersion=v1.8.0\r\n";

// Starts with a blank line so that sections can be joined to the header and to each other. The
// caller picks a different n for each section of one queue.
QByteArray QueueSection(int n, const QString &scene, const QString &content, int start, int end,
                        const QString &groups = "default")
{
    // The call with two strings fills %2 and %3 in one pass, so a percent sign and digit in the
    // scene name are not taken for the content's place.
    return QStringLiteral("\r\n[%1]\r\nSceneName=%2\r\nSceneContentDir=%3\r\nStartFrame=%4\r\n"
                          "EndFrame=%5\r\nAverageFrame=0\r\nGroups=%6\r\n")
        .arg(n).arg(scene, content).arg(start).arg(end).arg(groups).toUtf8();
}

// Tests look up the two prefix lines by position, 6 for colour and 8 for alpha, so a line added
// before them shifts those checks. Each prefix directly follows the line that turns its output on.
QStringList SceneLines(const QString &rgbPrefix = "C:\\art\\out\\final_")
{
    return {"LWSC", "3", "FirstFrame 1", "LastFrame 3", "FrameSize 64 48", "SaveRGB 1",
            "SaveRGBImagesPrefix " + rgbPrefix, "SaveAlpha 1", "SaveAlphaImagesPrefix C:\\art\\out\\mask_"};
}

// The settings, transfer queue and scene job of one node, with its own working folder.
struct Node {
    // The scan tests leave the port at 0, as they call the job directly and do not tick the
    // transfer queue.
    explicit Node(const QString &workDir, quint16 port = 0) : Job(Settings, Fm)
    {
        Settings.ftpServer = "127.0.0.1";
        Settings.ftpPort = QString::number(port);
        Settings.ftpUser = FtpServer::kUser;
        Settings.ftpPassword = FtpServer::kPassword;
        Settings.ftpSubDirectory = "/repo";
        Settings.LocalWorkingDir = workDir;
        Settings.ScreamerName = "node1";
        Settings.Groups = "default";
        // By default a node takes work from the offsite queue alone and uses no shared cache
        // folder; tests that need either change the settings after construction.
        Settings.Offsite = true;
        Settings.Onsite = false;
        Settings.LocalCache = "[none]";
        QDir().mkpath(workDir);
    }
    // One status-cycle round as the node's window runs it, without the renderer.
    void Cycle(int count)
    {
        // The order matters: transfers move on first, then a failed download resets the job, then
        // the job acts on what has arrived, and last it may gather new frames.
        Fm.Tick(Settings.ftpServer, Settings.ftpPort, Settings.ftpUser, Settings.ftpPassword);
        if (Fm.HasError() && Job.IsDownloading())
            Job.Reset();
        // The job waits until no command is queued, because a step relies on files that earlier
        // commands were to bring.
        if (!Fm.HasQueued() && Job.IsActive())
            Job.Step();
        // The queue is asked again, since the step above may just have added commands.
        if (!Fm.HasQueued() && (Job.IsWaitingForQueue() || Job.IsUploadFinished()))
            LastGathered = Job.GatherFrames(count);
        // Moving the message into the list after every round keeps a later one from replacing it
        // before a test can look.
        Messages << Job.Message;
        Job.Message.clear();
    }
    // A transfer error ends the wait early and makes the result false even if the condition holds,
    // so a test fails at once rather than at the deadline.
    bool CycleUntil(const std::function<bool()> &condition, int count = 1)
    {
        return test::WaitFor([&] { return condition() || Fm.HasError(); }, test::kDefaultDeadlineMs,
                             [&, count] { Cycle(count); })
               && !Fm.HasError();
    }
    QString Local(const QString &name) const { return JoinLocal(Settings.LocalWorkingDir, name); }

    TOru_Settings Settings;
    TOru_FM Fm;
    // Must stay below Settings and Fm: members are built in the order of declaration, and Job's
    // constructor is given both.
    TLWScene Job;
    // What the last GatherFrames call in Cycle returned. Calls a test makes on the job itself do
    // not change it.
    int LastGathered = 0;
    QStringList Messages;
};

TEST(SceneHelpers, LockStalenessTable)
{
    // A lock is stale once it is more than 60 minutes old: 10:15 is still fresh at 11:15 and stale
    // at 11:16. The stamp has no date, so a present time before the stamp also counts as stale, as
    // at 00:10 for a lock of 23:50, though only 20 minutes have passed. An hour of one digit is
    // read too.
    const std::vector<std::tuple<QString, QString, bool>> cases = {
        {"10:15:00", "10:59:00", false}, {"10:15:00", "11:14:00", false},
        {"10:15:00", "11:15:00", false}, {"10:15:00", "11:16:00", true},
        {"10:15:00", "12:00:00", true},  {"10:15:00", "09:59:00", true},
        {"9:15:00", "09:40:00", false},  {"23:50:00", "00:10:00", true},
    };
    for (const auto &[stamp, now, stale] : cases)
        EXPECT_EQ(IsLockStale(stamp, now), stale) << stamp.toStdString() << " at " << now.toStdString();
}

TEST(SceneHelpers, ParenthesesTable)
{
    // The parentheses go together with what they enclose, but a blank before them stays, so "shot
    // (take 2)" ends in a blank. A name that would become empty is left whole, and so is one whose
    // parentheses do not pair up.
    const std::vector<std::pair<QString, QString>> cases = {
        {"shot(1)", "shot"}, {"a(1)b", "ab"}, {"plain", "plain"}, {"shot (take 2)", "shot "},
        {"(x)", "(x)"}, {"a(b", "a(b"}, {"a)b(c", "a)b(c"}};
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(WithoutParentheses(name), expected) << name.toStdString();
}

TEST(SceneHelpers, HostileArchivesNeverWriteOutside)
{
    for (const char *name : {"zip-slip.zip", "zip-slip-win.zip"}) {
        test::Sandbox box;
        // The target lies two folders deep, so a file written two levels up would land at the top
        // of the sandbox, where the last check would find it.
        const QString target = box.File("deep/content");
        const UnpackResult result = UnpackArchive(kTestData + "/archives/" + name, target);
        EXPECT_TRUE(result.Readable) << name;
        // Stops the test here when the list is empty, because first() below needs an element.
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
    // The third field is a link's target. Two links lead out, one by climbing and one by an
    // absolute path, and the last entry has an absolute name of its own. The link "inside" stays
    // within the content folder and must be created.
    ASSERT_TRUE(test::MakeZip(box.File("a.zip"), {{"maps/", {}, {}},
                                                  {"maps/wood.png", "png", {}},
                                                  {"up", {}, "../../etc"},
                                                  {"abs", {}, "/etc/passwd"},
                                                  {"inside", {}, "maps/wood.png"},
                                                  {"/abs.txt", "x", {}}}));
    const UnpackResult result = UnpackArchive(box.File("a.zip"), box.File("c"));
    EXPECT_TRUE(result.Readable);
    // Refused entries are named in the order of the archive, and they do not make the whole
    // archive unreadable.
    EXPECT_EQ(result.Refused, QStringList({"up", "abs", "/abs.txt"}));
    EXPECT_EQ(ReadAll(box.File("c/maps/wood.png")), QByteArray("png"));
    EXPECT_TRUE(QFileInfo(box.File("c/inside")).isSymLink());
}

TEST(SceneHelpers, UnreadableArchives)
{
    test::Sandbox box;
    const QByteArray zip = ReadAll(kTestData + "/archives/zip-slip.zip");
    // A zip keeps its directory at the end, so the first half has lost it although its opening
    // bytes are right.
    ASSERT_TRUE(test::WriteAll(box.File("truncated.zip"), zip.left(zip.size() / 2)));
    ASSERT_TRUE(test::WriteAll(box.File("text.zip"), "this is not an archive"));
    for (const char *name : {"truncated.zip", "text.zip"})
        EXPECT_FALSE(UnpackArchive(box.File(name), box.File("out")).Readable) << name;
}

// Runs the job on local copies without a server. Nothing ticks the transfer queue here, so the
// commands stay in Fm.Commands as "verb|local|remote" text for the tests to compare.
class SceneScanTest : public ::testing::Test {
protected:
    // Writes both copies even when a test needs one queue, because a missing copy makes the job
    // fetch instead of scan.
    void WriteCopies(const QByteArray &onsite, const QByteArray &offsite)
    {
        ASSERT_TRUE(test::WriteAll(N.Local(kOnsiteQueueName), onsite));
        ASSERT_TRUE(test::WriteAll(N.Local(kOffsiteQueueName), offsite));
    }

    test::Sandbox Box;
    // Declared after Box, whose path it uses, and destroyed before the sandbox goes.
    Node N{Box.File("work")};
};

TEST_F(SceneScanTest, MissingCopiesAreFetchedFirst)
{
    ASSERT_TRUE(test::WriteAll(N.Local(kOnsiteQueueName), kEmptyQueue));
    EXPECT_EQ(N.Job.GatherFrames(1), 0);
    EXPECT_EQ(N.Job.State, 10);
    // Although the onsite copy is there, both are fetched again, so the scan works on a pair of
    // the same moment.
    EXPECT_EQ(N.Fm.Commands, QStringList({"get|" + N.Local(kOnsiteQueueName) + "|/repo/0_oru_scenes_onsite.ini",
                                          "get|" + N.Local(kOffsiteQueueName) + "|/repo/0_oru_scenes_offsite.ini"}));
}

TEST_F(SceneScanTest, TakesTheFirstEligibleSection)
{
    // Section 1 of the first case runs from 5 to 4, has no frames left and is passed over. The
    // queue separates groups by commas and the node by blanks, so a group with a blank in its name
    // stands in quotes on both sides. Group names are compared with letter case: Hero does not
    // match hero.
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
        // Emptied for each case, so that the last command checked below comes from this scan.
        N.Fm.Commands.clear();
        N.Settings.Groups = groups;
        WriteCopies(kEmptyQueue, queue);
        N.Job.GatherFrames(1);
        if (section.isEmpty()) {
            EXPECT_EQ(N.Job.State, 50) << queue.toStdString();
            EXPECT_EQ(N.Job.Message, QStringLiteral("no frames"));
        } else {
            EXPECT_EQ(N.Job.State, 21) << queue.toStdString();
            EXPECT_EQ(N.Job.Section, section) << queue.toStdString();
        }
        N.Job.Message.clear();
        // The copies are deleted whether or not a section was taken, which makes the next scan
        // start from fresh ones.
        EXPECT_TRUE(N.Fm.Commands.last().startsWith("del|")) << "the copies are released";
    }
}

TEST_F(SceneScanTest, OnsiteBeforeOffsite)
{
    // The folder must exist, because the job checks that it can read onsite content before it goes
    // on.
    QDir().mkpath(Box.File("shared content"));
    N.Settings.Onsite = true;
    // Both queues offer an eligible section 1, so only the order in which they are read decides.
    WriteCopies(kEmptyQueue + QueueSection(1, "on.lws", Box.File("shared content"), 1, 9),
                kEmptyQueue + QueueSection(1, "off.lws", "off.zip", 1, 9));
    N.Job.GatherFrames(1);
    // Onsite content is used where it lies, so the job goes straight to fetching the scene; an
    // entry with an archive gives 21 instead.
    EXPECT_EQ(N.Job.State, 20);
    EXPECT_EQ(N.Job.CurrentScene, QStringLiteral("on.lws"));
    EXPECT_EQ(N.Job.ContentDir, Box.File("shared content"));
    EXPECT_EQ(N.Job.Message, QStringLiteral("Downloading scene: on.lws"));
}

TEST_F(SceneScanTest, MissingOnsiteContentFolder)
{
    N.Settings.Onsite = true;
    N.Settings.Offsite = false;
    WriteCopies(kEmptyQueue + QueueSection(1, "on.lws", Box.File("nowhere"), 1, 9), kEmptyQueue);
    N.Job.GatherFrames(1);
    // An unreadable folder ends the attempt with a state of its own and a message naming the path,
    // instead of claiming frames that could not be rendered.
    EXPECT_EQ(N.Job.State, 3);
    EXPECT_EQ(N.Job.Message, "ERROR: Can not read content directory " + Box.File("nowhere"));
}

TEST_F(SceneScanTest, UnsafeNamesArePassedOverAndReportedOnce)
{
    // The first entry climbs out by its scene name and the second by its content name, with a
    // backslash. Both are skipped and the third is taken in the same scan.
    const QByteArray queue = kEmptyQueue + QueueSection(1, "../evil.lws", "a.zip", 1, 9)
                             + QueueSection(2, "b.lws", "..\\b.zip", 1, 9)
                             + QueueSection(3, "c.lws", "c.zip", 1, 9);
    WriteCopies(kEmptyQueue, queue);
    N.Job.GatherFrames(1);
    EXPECT_EQ(N.Job.Section, QStringLiteral("3"));
    EXPECT_TRUE(N.Job.Message.contains("ERROR: Refused queue entry \"../evil.lws\"")) << N.Job.Message.toStdString();
    EXPECT_TRUE(N.Job.Message.contains("\"..\\b.zip\""));
    // The refusals and the normal progress text share one message, so the error must come first
    // and the download last.
    EXPECT_TRUE(N.Job.Message.startsWith("ERROR: ")) << "shown as an error";
    EXPECT_TRUE(N.Job.Message.endsWith("Downloading content: c.zip"));
    for (const QString &command : N.Fm.Commands)
        EXPECT_FALSE(command.contains("evil") || command.contains("b.zip")) << command.toStdString();
    N.Job.Message.clear();
    N.Job.Reset();
    // The same two bad entries are scanned again after a Reset. The job still knows it has
    // reported them, which keeps repeated scans from filling the log.
    WriteCopies(kEmptyQueue, queue);
    N.Job.GatherFrames(1);
    EXPECT_FALSE(N.Job.Message.contains("Refused")) << "said once";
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
        // With this line in the scene, the file's own base name ground_base_ is kept and just the
        // folder changes; without it the name becomes scene_rgb_.
        if (preserve)
            original << "oru_preserveOutput 2";
        N.Job.Reset();
        // These fields are normally filled on the way through gathering and download. Setting them
        // by hand and entering state 20 lets one Step do the scene edit alone.
        N.Job.WorkDir = N.Settings.LocalWorkingDir;
        N.Job.CurrentScene = "scene.lws";
        N.Job.LocalSceneFile = N.Local("scene.lws");
        ASSERT_TRUE(WriteLines(N.Job.LocalSceneFile, original));
        N.Job.State = 20;
        N.Job.Step();
        EXPECT_EQ(N.Job.State, 10);
        EXPECT_TRUE(N.Job.SceneReady);
        EXPECT_TRUE(QFileInfo(alphaFolder).isDir());
        QStringList edited;
        ASSERT_TRUE(ReadLines(N.Job.LocalSceneFile, edited));
        // Sizes must agree before the loop, which uses one index for both lists.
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
    N.Job.WorkDir = N.Settings.LocalWorkingDir;
    N.Job.CurrentScene = "shot (take 2).lws";
    N.Job.LocalSceneFile = N.Local(N.Job.CurrentScene);
    ASSERT_TRUE(WriteLines(N.Job.LocalSceneFile, SceneLines()));
    N.Job.State = 20;
    N.Job.Step();
    QStringList edited;
    ASSERT_TRUE(ReadLines(N.Job.LocalSceneFile, edited));
    // Removing "(take 2)" leaves the blank before it, hence "shot _rgb_". The folder still comes
    // from the full scene name.
    EXPECT_EQ(edited[6], "SaveRGBImagesPrefix " + JoinLocal(N.Local(LocalOutputFolder(N.Job.CurrentScene, "rgb")), "shot _rgb_"));
    EXPECT_EQ(edited[8], "SaveAlphaImagesPrefix " + JoinLocal(N.Local(LocalOutputFolder(N.Job.CurrentScene, "alpha")), "shot _alpha_"));
    // As many CR LF pairs as lines means that the last line is ended as well.
    EXPECT_EQ(ReadAll(N.Job.LocalSceneFile).count("\r\n"), edited.size()) << "CR LF line ends";
}

TEST_F(SceneScanTest, ImagesStillBeingWrittenWaitWhileRendering)
{
    N.Job.WorkDir = N.Settings.LocalWorkingDir;
    N.Job.RemoteRoot = "/repo";
    N.Job.CurrentScene = "shot.lws";
    const QString rgb = N.Local(LocalOutputFolder("shot.lws", "rgb"));
    QDir().mkpath(rgb);
    const QString image = JoinLocal(rgb, "shot_rgb_0001.png");
    ASSERT_TRUE(test::WriteAll(image, "half"));
    N.Job.State = 30;
    N.Job.Step(); // 30 -> 31
    N.Job.Step(); // first look: remembered, not sent
    EXPECT_TRUE(N.Fm.Commands.isEmpty());
    ASSERT_TRUE(test::WriteAll(image, "half and the rest")); // the renderer is still writing
    N.Job.Step();
    EXPECT_TRUE(N.Fm.Commands.isEmpty()) << "changed since the last pass";
    N.Job.Step();
    // An image is sent after two looks in a row find it unchanged. The deletion is queued behind
    // the upload, so the local file is still there when it is sent.
    EXPECT_EQ(N.Fm.Commands, QStringList({"put|" + image + "|/repo/shot_output/rgb/shot_rgb_0001.png",
                                          "del|" + image + "|none"}));
    EXPECT_EQ(N.Job.State, 31);
    // Once the batch is rendered, everything left goes at once.
    N.Fm.Commands.clear();
    // This image has not been looked at before, so while rendering it would have had to wait for
    // another pass.
    ASSERT_TRUE(test::WriteAll(JoinLocal(rgb, "shot_rgb_0002.png"), "new"));
    N.Job.BeginUpload();
    N.Job.Step(); // 40 -> 41
    N.Job.Step();
    // Two images with a put and a del each make four. The first image is sent again because its
    // earlier commands were cleared and not carried out.
    EXPECT_EQ(N.Fm.Commands.size(), 4) << "both images, each with its deletion";
    EXPECT_EQ(N.Job.State, 41);
}

// Whole batches against the server.
class SceneServerTest : public test::ServerTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, since the node is given the server's port and the files
        // below go into the server's folders.
        test::ServerTest::SetUp();
        N = std::make_unique<Node>(Box.File("work"), Server.Port());
        for (const char *folder : {"/repo/shot_output", "/repo/shot_output/rgb", "/repo/shot_output/alpha"})
            ASSERT_TRUE(Server.MakeFolder(folder));
        ASSERT_TRUE(Server.WriteFile("/repo/shot.lws", (SceneLines().join("\r\n") + "\r\n").toUtf8()));
        const QString zip = Box.File("shot_content.zip");
        ASSERT_TRUE(test::MakeZip(zip, {{"objects/", {}, {}}, {"objects/box.lwo", "LWOB", {}}}));
        ASSERT_TRUE(Server.WriteFile("/repo/shot_content.zip", ReadAll(zip)));
        // The job fetches both queue files even with Onsite off, so this one has to exist too.
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", kEmptyQueue));
    }
    // Replaces the whole offsite queue, so calling it again within a test puts StartFrame back to
    // a chosen value.
    void Queue(const QByteArray &offsite) { ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", kEmptyQueue + offsite)); }
    // Reads the file in the server's own folder, not a node's copy, so it shows what was really
    // uploaded. It gives -1 if the file or key is missing.
    int ServerStartFrame(int section = 1) const
    {
        return IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).ReadInteger(QString::number(section), "StartFrame", -1);
    }
    // Writes what a renderer would for the claimed frames.
    void Render(Node &node)
    {
        for (int f = node.Job.FirstFrame.toInt(); f <= node.Job.LastFrame.toInt(); ++f) {
            // Pads the number to four digits: frame 1 becomes 0001.png, which follows the prefix
            // the scene edit wrote.
            const QString frame = QStringLiteral("%1.png").arg(f, 4, 10, QChar(u'0'));
            test::WriteAll(node.Local(LocalOutputFolder("shot.lws", "rgb")) + kLocalSep + "shot_rgb_" + frame, "rgb");
            test::WriteAll(node.Local(LocalOutputFolder("shot.lws", "alpha")) + kLocalSep + "shot_alpha_" + frame, "a");
        }
    }

    // Built in SetUp, once the server's port can be asked for.
    std::unique_ptr<Node> N;
};

TEST_F(SceneServerTest, OffsiteSceneFromArchiveToUploadedImages)
{
    Queue(QueueSection(1, "shot.lws", "shot_content.zip", 1, 3));
    // No copies exist yet, so this call just queues their download; the cycles below do the scan
    // and the claim.
    N->Job.GatherFrames(1);
    ASSERT_TRUE(N->CycleUntil([&] { return N->Job.IsReadyToRender(); })) << N->Fm.DetailText.toStdString();
    EXPECT_EQ(N->Job.FirstFrame, QStringLiteral("1"));
    EXPECT_EQ(N->Job.LastFrame, QStringLiteral("1")) << "a new scene starts with one frame";
    EXPECT_TRUE(N->Job.ContentDir.startsWith(N->Local("shot_content-")));
    EXPECT_EQ(ReadAll(N->Job.ContentDir + "/objects/box.lwo"), QByteArray("LWOB"));
    EXPECT_TRUE(N->Messages.contains("Downloading content: shot_content.zip"));
    EXPECT_TRUE(N->Messages.contains("Frames gathered for shot.lws"));
    // The job can be ready to render while the claim is still queued for upload, so the server's
    // file is read after the queue has run empty.
    ASSERT_TRUE(N->CycleUntil([&] { return !N->Fm.HasQueued(); }));
    EXPECT_EQ(ServerStartFrame(), 2) << "the claim is on the server";
    EXPECT_TRUE(ReadAll(Server.LocalPath("/repo/lastupdate.txt")).contains("Last updated by node1"));

    N->Job.Step(); // 30 -> 31: rendering
    Render(*N);
    ASSERT_TRUE(N->CycleUntil([&] { return QFileInfo::exists(Server.LocalPath("/repo/shot_output/rgb/shot_rgb_0001.png")); }));
    N->Job.BeginUpload();
    // Five frames are asked for, but after frame 1 only 2 and 3 remain: two are gathered and
    // StartFrame becomes 4, past EndFrame.
    ASSERT_TRUE(N->CycleUntil([&] { return N->Job.State == 30; }, 5));
    EXPECT_TRUE(N->Messages.contains("Finished uploading scene output to /repo/shot_output/"));
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/shot_output/alpha/shot_alpha_0001.png")), QByteArray("a"));
    // The folder is empty because each upload is followed by its deletion.
    EXPECT_TRUE(QDir(N->Local(LocalOutputFolder("shot.lws", "rgb"))).isEmpty());
    EXPECT_EQ(N->Job.FirstFrame, QStringLiteral("2"));
    EXPECT_EQ(N->Job.LastFrame, QStringLiteral("3")) << "never past EndFrame";
    EXPECT_EQ(N->LastGathered, 2);
    ASSERT_TRUE(N->CycleUntil([&] { return !N->Fm.HasQueued(); }));
    EXPECT_EQ(ServerStartFrame(), 4);
    EXPECT_EQ(N->Fm.LogText.count("Oru: Downloading: shot_content.zip"), 1) << "the content is fetched once";
}

TEST_F(SceneServerTest, BatchSizes)
{
    // The last frame is the smaller of end and start + count - 1: from 10 with a count of 5 that
    // is 14, or 12 if the scene ends there. The new StartFrame is one more, so 13 with an end of
    // 12 marks the scene as used up.
    const std::vector<std::tuple<int, int, int, int, int>> cases = {
        // start, end, count, expected last, expected new StartFrame
        {10, 12, 5, 12, 13}, {10, 100, 5, 14, 15}, {7, 7, 3, 7, 8}};
    for (const auto &[start, end, count, last, next] : cases) {
        Queue(QueueSection(1, "shot.lws", "shot_content.zip", start, end));
        // Without the reset the job would still hold the scene and frames of the case before.
        N->Job.Reset();
        N->Job.GatherFrames(count);
        ASSERT_TRUE(N->CycleUntil([&] { return N->Job.IsReadyToRender(); }, count));
        EXPECT_EQ(N->Job.FirstFrame, QString::number(start));
        EXPECT_EQ(N->Job.LastFrame, QString::number(last)) << start << "-" << end << " x" << count;
        EXPECT_EQ(N->LastGathered, last + 1 - start);
        ASSERT_TRUE(N->CycleUntil([&] { return !N->Fm.HasQueued(); }));
        EXPECT_EQ(ServerStartFrame(), next);
    }
}

TEST_F(SceneServerTest, OnsiteSceneWithBlanksInItsContentPath)
{
    const QString content = Box.File("studio share/project one");
    QDir().mkpath(content);
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", kEmptyQueue + QueueSection(1, "shot.lws", content, 1, 2)));
    // The offsite queue has no sections, but the file must be there to be fetched.
    Queue({});
    N->Settings.Onsite = true;
    N->Job.GatherFrames(1);
    ASSERT_TRUE(N->CycleUntil([&] { return N->Job.IsReadyToRender(); }));
    EXPECT_EQ(N->Job.ContentDir, content);
    QStringList scene;
    ASSERT_TRUE(ReadLines(N->Job.LocalSceneFile, scene));
    EXPECT_EQ(scene[6], "SaveRGBImagesPrefix " + JoinLocal(N->Local(LocalOutputFolder("shot.lws", "rgb")), "shot_rgb_"));
    ASSERT_TRUE(N->CycleUntil([&] { return !N->Fm.HasQueued(); }));
    // The claim goes back into the queue the scene came from: frame 1 is taken, so StartFrame is
    // 2.
    EXPECT_EQ(IniFile(Server.LocalPath("/repo/0_oru_scenes_onsite.ini")).ReadInteger("1", "StartFrame", 0), 2);
}

TEST_F(SceneServerTest, TwoNodesShareOneCacheAndFetchTheArchiveOnce)
{
    Queue(QueueSection(1, "shot.lws", "shot_content.zip", 1, 50));
    const QString cache = Box.File("cache");
    QDir().mkpath(cache);
    Node other(Box.File("work2"), Server.Port());
    other.Settings.ScreamerName = "node2";
    for (Node *node : {N.get(), &other}) {
        node->Settings.LocalCache = cache;
        node->Job.GatherFrames(1);
    }
    // The nodes take turns within one thread, so each can meet the lock or the finished copy the
    // other left between its own steps.
    ASSERT_TRUE(test::WaitFor([&] { return (N->Job.IsReadyToRender() && other.Job.IsReadyToRender()) || N->Fm.HasError() || other.Fm.HasError(); },
                              test::kDefaultDeadlineMs, [&] { N->Cycle(1); other.Cycle(1); }));
    // Adding up both logs leaves open which node did the fetching; it may have happened once in
    // all.
    EXPECT_EQ(N->Fm.LogText.count("Oru: Downloading: shot_content.zip") + other.Fm.LogText.count("Oru: Downloading: shot_content.zip"), 1);
    EXPECT_TRUE(QFileInfo::exists(cache + "/shot.lws/shot_content.zip"));
    EXPECT_FALSE(QFileInfo::exists(cache + "/shot.lws/download.info")) << "the lock goes with the copy";
    EXPECT_FALSE(QFileInfo::exists(cache + "/shot.lws/shot_content.zip.part"));
    EXPECT_EQ(ReadAll(other.Job.ContentDir + "/objects/box.lwo"), QByteArray("LWOB"));
}

TEST_F(SceneServerTest, FreshLockMakesANodeWaitAndAStaleOneIsRemoved)
{
    Queue(QueueSection(1, "shot.lws", "shot_content.zip", 1, 5));
    const QString cache = Box.File("cache");
    QDir().mkpath(cache + "/shot.lws");
    N->Settings.LocalCache = cache;
    const QString lock = cache + "/shot.lws/download.info";
    // A lock holds a time, a dash and the node's name. The present time makes it fresh, and no
    // node9 is running to take it away.
    ASSERT_TRUE(WriteLines(lock, {TimeText(QTime::currentTime()) + " - node9"}));
    N->Job.GatherFrames(1);
    ASSERT_TRUE(N->CycleUntil([&] { return N->Job.State == 21; }));
    // Five more rounds show that the job stays in its state and queues nothing, rather than just
    // being slow.
    for (int i = 0; i < 5; ++i)
        N->Cycle(1);
    EXPECT_EQ(N->Job.State, 21) << "waits for node9";
    EXPECT_FALSE(N->Fm.HasQueued());
    EXPECT_FALSE(N->Fm.LogText.contains("shot_content.zip"));
    // Three hours is well past the limit of one. Shortly after midnight the time wraps to the
    // evening before, which is later than the present time and so counts as stale too.
    ASSERT_TRUE(WriteLines(lock, {TimeText(QTime::currentTime().addSecs(-3 * 3600)) + " - node9"}));
    ASSERT_TRUE(N->CycleUntil([&] { return N->Job.IsReadyToRender(); }));
    EXPECT_TRUE(N->Fm.LogText.contains("Oru: Downloading: shot_content.zip"));
}

TEST_F(SceneServerTest, BrokenArchiveGivesStateTwoAndNoPartialContent)
{
    // Takes the place of the good archive from SetUp. The download itself succeeds, so the failure
    // comes from unpacking.
    ASSERT_TRUE(Server.WriteFile("/repo/shot_content.zip", "not a zip at all"));
    Queue(QueueSection(1, "shot.lws", "shot_content.zip", 1, 5));
    N->Job.GatherFrames(1);
    ASSERT_TRUE(N->CycleUntil([&] { return N->Job.State == 2; }));
    EXPECT_TRUE(N->Messages.contains("ERROR: There was a problem localizing the content"));
    // No folder with the archive's name may remain, as a later batch could take it for complete
    // content.
    EXPECT_TRUE(QDir(N->Settings.LocalWorkingDir).entryList({"shot_content-*"}, QDir::Dirs).isEmpty());
}

TEST_F(SceneServerTest, HostileArchiveSkipsEntriesAndStillRenders)
{
    ASSERT_TRUE(Server.WriteFile("/repo/shot_content.zip", ReadAll(kTestData + "/archives/zip-slip.zip")));
    Queue(QueueSection(1, "shot.lws", "shot_content.zip", 1, 5));
    N->Job.GatherFrames(1);
    ASSERT_TRUE(N->CycleUntil([&] { return N->Job.IsReadyToRender(); }));
    // Refused entries are reported as an error but do not stop the batch, unlike an archive that
    // cannot be read, which ends in state 2.
    EXPECT_TRUE(N->Messages.join("\n").contains("ERROR: Archive entries outside the content folder were skipped"));
    EXPECT_TRUE(QFileInfo::exists(N->Job.ContentDir + "/good.txt"));
    EXPECT_FALSE(QFileInfo::exists("/tmp/evil.txt"));
}

} // namespace
} // namespace starvane

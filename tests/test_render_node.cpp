// The node's engine without a window: whole batches against vsftpd and the stand-in
// renderer, driven tick by tick, and what it reports through its signals.
#include "cloud/engine/render_node.h"
#include "core/claim_exchange.h"
#include "core/ini_file.h"
#include "core/naming.h"
#include "core/node_status.h"
#include "core/text.h"
#include "tests/support/control_proxy.h"
#include "tests/support/render_node_access.h"
#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <cstdio>
#include <unistd.h>

namespace starvane {
namespace {

using test::FtpServer;
using test::ReadAll;

// STARVANE_BIN_DIR has to be a macro that expands to a string literal, because the path is joined
// to it by literal concatenation at compile time.
const QString kStandIn = QStringLiteral(STARVANE_BIN_DIR "/lwsn.exe");
using test::kEmptyQueue;
// Faster than the program's second, and still slow enough that a download's twenty
// attempts outlast any reply from a server on loopback.
constexpr int kTickMs = 100;
// At one tick per kTickMs this allows about 600 ticks. The status file test, which drains slow
// frames, passes twice this value.
constexpr int kRunDeadlineMs = 60000;

// Turns the frame numbers into text and passes the four values in the order scene, content, start,
// end. The tests here give n as 1, since ServerStartFrame reads only section "1".
QByteArray QueueSection(int n, const QString &scene, const QString &content, int start, int end)
{
    return test::QueueSection(n, {scene, content, QString::number(start), QString::number(end)});
}

// extraLine is pasted in between two lines as it stands, so it must bring its own CRLF. LastFrame
// is 3 here, yet the tests expect frames up to 5: the range to render comes from the queue section
// and not from the scene file.
QByteArray SceneText(const QByteArray &extraLine = {})
{
    return "LWSC\r\n3\r\nFirstFrame 1\r\nLastFrame 3\r\nFrameSize 64 48\r\n" + extraLine
           + "SaveRGB 1\r\nSaveRGBImagesPrefix C:\\art\\out\\final_\r\nSaveAlpha 1\r\n"
             "SaveAlphaImagesPrefix C:\\art\\out\\mask_\r\n";
}

// One node in its own program folder, with what it reported.
class NodeUnderTest {
public:
    NodeUnderTest(const test::Sandbox &box, const QString &name, quint16 port) : Node(box.File(name + "/bin"))
    {
        TOru_Settings &s = test::Inside(Node).Settings;
        s.SetDefaults();
        s.SettingsFile = box.File(name + "/" + kSettingsFileName);
        s.LocalWorkingDir = test::Inside(Node).WorkingFolder;
        s.ScreamerName = name;
        test::UseServer(s, QString::number(port));
        s.ftpCheckInterval = 300;
        s.LocalCache = "[none]";
        s.LWScreamerFile = kStandIn;
        s.LWScreamerConfigDir = box.File(name + "/config");
        QDir().mkpath(s.LWScreamerConfigDir);
        QObject::connect(&Node, &RenderNode::Event, [this](const FarmEvent &event) {
            Events << event;
            const QString line = EventLine(event);
            Log << line;
            // The scene job forgets its scene as soon as it finds the queue empty.
            if (event.Kind == FarmEventKind::BatchClaimed)
                GatheredContentDir = test::Inside(Node).Scene.View().ContentDir;
        });
        QObject::connect(&Node, &RenderNode::TransferLine, [this](const TransferLogLine &line) { Transfers << line.Text; });
        QObject::connect(&Node, &RenderNode::MessageChanged, [this](const NodeMessage &m) { Messages << m; });
        QObject::connect(&Node, &RenderNode::TransferChanged, [this](const TransferView &view) { Shown = view; });
    }
    ~NodeUnderTest() { Node.KillScreamer(); }
    void Tick()
    {
        Node.StatusCycle();
        Node.InterfaceCycle();
    }
    // Transfer lines reach the window at its once-a-second cycle: the count includes those
    // still waiting for it.
    qsizetype TransfersMatching(const QString &text)
    {
        Node.InterfaceCycle();
        return Transfers.filter(text).size();
    }
    qsizetype Saw(FarmEventKind kind) const
    {
        return std::count_if(Events.begin(), Events.end(), [kind](const FarmEvent &e) { return e.Kind == kind; });
    }
    bool Logged(const QString &text) const
    {
        return std::any_of(Log.begin(), Log.end(), [&](const QString &line) { return line.contains(text); });
    }
    QString Local(const QString &name) const { return JoinLocal(Node.CurrentSettings().LocalWorkingDir, name); }

    RenderNode Node;
    QStringList Log;
    QList<FarmEvent> Events;
    QString GatheredContentDir; // of the last batch claimed
    QStringList Transfers;
    QList<NodeMessage> Messages;
    TransferView Shown;
};

class RenderNodeTest : public test::ServerTest {
protected:
    void SetUp() override
    {
        test::ServerTest::SetUp();
        qputenv("LWSN_STANDIN_FRAME_MS", "30");
        qunsetenv("LWSN_STANDIN_CRASH_AT_FRAME");
        qunsetenv("LWSN_STANDIN_CRASH_ON_SCENE");
        for (const char *folder : {"/repo/shot_output", "/repo/shot_output/rgb", "/repo/shot_output/alpha"})
            ASSERT_TRUE(Server.MakeFolder(folder));
        ASSERT_TRUE(Server.WriteFile("/repo/shot.lws", SceneText()));
        ASSERT_TRUE(test::MakeZip(Box.File("shot_content.zip"), {{"objects/", {}, {}}, {"objects/box.lwo", "LWOB", {}}}));
        ASSERT_TRUE(Server.WriteFile("/repo/shot_content.zip", ReadAll(Box.File("shot_content.zip"))));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", kEmptyQueue));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", kEmptyQueue));
    }
    void QueueOffsite(const QByteArray &sections)
    {
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", kEmptyQueue + sections));
    }
    NodeUnderTest &AddNode(const QString &name = "node1")
    {
        Nodes.push_back(std::make_unique<NodeUnderTest>(Box, name, Server.Port()));
        return *Nodes.back();
    }
    // A node whose renderer is started again by itself after each crash.
    NodeUnderTest &AddCrashingNode()
    {
        NodeUnderTest &n = AddNode();
        test::Inside(n.Node).Settings.AutoStart = true;
        test::Inside(n.Node).Settings.AutoStartInterval = 1;
        n.Node.ApplyIntervals();
        n.Node.LaunchScreamer();
        return n;
    }
    QString StatusPath(NodeUnderTest &n) const
    {
        return Server.LocalPath("/repo/0_oru_nodes/" + n.Node.CurrentSettings().ScreamerName + "." + n.Node.PresenceInstance() + ".ini");
    }
    // Ticks every node (as their timers would, only faster) until the condition holds; a
    // transfer error ends the run as a failure.
    bool Run(const std::function<bool()> &done, int deadlineMs = kRunDeadlineMs)
    {
        QElapsedTimer sinceTick;
        sinceTick.start();
        const auto halted = [this] {
            return std::any_of(Nodes.begin(), Nodes.end(), [](const auto &n) { return test::Inside(n->Node).Fm.HasError(); });
        };
        return test::WaitFor([&] { return done() || halted(); }, deadlineMs, [&] {
                   if (sinceTick.elapsed() < kTickMs)
                       return;
                   sinceTick.restart();
                   for (const auto &n : Nodes)
                       n->Tick();
               })
               && !halted();
    }
    bool ServerHasImages(const QString &scene, int first, int last) const
    {
        const QString base = scene.chopped(4);
        for (int f = first; f <= last; ++f) {
            const QString frame = QStringLiteral("%1.png").arg(f, 4, 10, QChar(u'0'));
            const QString folder = "/repo/" + RemoteOutputFolder(scene, "root");
            if (!QFileInfo::exists(Server.LocalPath(folder + "/rgb/" + base + "_rgb_" + frame))
                || !QFileInfo::exists(Server.LocalPath(folder + "/alpha/" + base + "_alpha_" + frame)))
                return false;
        }
        return true;
    }
    int ServerStartFrame(const char *queue = kOffsiteQueueName) const
    {
        return IniFile(Server.LocalPath(QStringLiteral("/repo/") + queue)).ReadInteger("1", "StartFrame", -1);
    }

    std::vector<std::unique_ptr<NodeUnderTest>> Nodes;
};

TEST_F(RenderNodeTest, OffsiteSceneFromArchiveToUploadedImages)
{
    QueueOffsite(QueueSection(1, "shot.lws", "shot_content.zip", 1, 5));
    NodeUnderTest &n = AddNode();
    n.Node.LaunchScreamer();
    ASSERT_TRUE(Run([&] { return ServerHasImages("shot.lws", 1, 5) && n.Log.filter("Finished uploading").size() == 4; }))
        << n.Log.join("\n").toStdString();
    EXPECT_EQ(ServerStartFrame(), 6);
    EXPECT_TRUE(n.Logged("Downloading content: shot_content.zip"));
    EXPECT_TRUE(n.Logged("Frames gathered for shot.lws"));
    EXPECT_TRUE(n.Logged("Rendered 1 frames in")) << "a new scene starts with one frame";
    // Then the batch follows the measured speed, but takes at most half the frames left:
    // 1, then 2 - 3, 4 and 5.
    EXPECT_EQ(n.Log.filter("Rendered 2 frames in").size(), 1);
    EXPECT_EQ(n.Log.filter("Rendered 1 frames in").size(), 3);
    EXPECT_TRUE(n.Logged("Finished uploading scene output to /repo/shot_output/"));
    EXPECT_EQ(n.TransfersMatching("Oru: Downloading: shot_content.zip"), 1) << "the content is fetched once";
    EXPECT_TRUE(ReadAll(Server.LocalPath("/repo/lastupdate.txt")).contains("Last updated by node1"));
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/" + SceneLogFileName("shot.lws", "node1"))).count("Renderd "), 4);
    EXPECT_TRUE(QDir(n.Local(LocalOutputFolder("shot.lws", "rgb"))).isEmpty()) << "no image left behind";
    EXPECT_EQ(ReadAll(n.GatheredContentDir + "/objects/box.lwo"), QByteArray("LWOB"));
    EXPECT_FALSE(std::any_of(n.Messages.begin(), n.Messages.end(), [](const NodeMessage &m) { return SeverityOf(m.Condition) == Severity::Error; }));
}

// A login the server refuses halts the node's transfers: the window's status line says
// "Error", the message says where to look, and the detail keeps the server's words.
TEST_F(RenderNodeTest, ARefusedLoginShowsAnErrorUntilTheQueueIsCleared)
{
    NodeUnderTest &n = AddNode();
    test::Inside(n.Node).Settings.ftpPassword = "wrong";
    n.Node.LaunchScreamer();
    ASSERT_TRUE(test::WaitFor([&] { return test::Inside(n.Node).Fm.HasError(); }, test::kDefaultDeadlineMs, [&] { n.Tick(); }))
        << n.Transfers.join("\n").toStdString() << n.Log.join("\n").toStdString();
    n.Tick();
    EXPECT_EQ(n.Shown.Status, QStringLiteral("Error"));
    EXPECT_TRUE(n.Shown.Detail.startsWith("Username or password incorrect")) << n.Shown.Detail.toStdString();
    ASSERT_FALSE(n.Messages.isEmpty());
    EXPECT_EQ(n.Messages.back().Condition, NodeCondition::FtpError);
    EXPECT_EQ(LinesOf(n.Messages.back()).Line1, QStringLiteral("FTP ERROR: Please review FTP messages"));
    EXPECT_EQ(SeverityOf(n.Messages.back().Condition), Severity::Error);
}

// A node that waited for the lock in vain asks again within seconds, not at its next check
// (five minutes here): once the holder lets go, it claims.
TEST_F(RenderNodeTest, ANodeThatGaveUpOnTheLockAsksAgainBeforeItsNextCheck)
{
    QueueOffsite(QueueSection(1, "shot.lws", "shot_content.zip", 1, 2));
    const QString lock = "/repo/0_oru_queue_lock";
    ASSERT_TRUE(Server.MakeFolder(lock));
    ASSERT_TRUE(Server.WriteFile(lock + "/oru_lock_manager.00000000deadbeef", "manager"));
    NodeUnderTest &n = AddNode();
    test::Inside(n.Node).Fm.SetLockTiming(test::Retimed(QueueLockTiming(), [](QueueLockTiming &t) {
        t.WaitFloorMs = 1000;
        t.StaleMs = 600000; // the holder is alive: never broken here
    }));
    n.Node.LaunchScreamer();
    ASSERT_TRUE(Run([&] { return n.Logged("Asking for the queue again in "); })) << n.Log.join("\n").toStdString();
    EXPECT_EQ(n.TransfersMatching("Oru: The queue is locked by manager; gave up after 1 seconds"), 1);
    ASSERT_TRUE(QDir(Server.LocalPath(lock)).removeRecursively());
    QElapsedTimer sinceFree;
    sinceFree.start();
    ASSERT_TRUE(Run([&] { return n.Logged("Frames gathered for shot.lws"); })) << n.Log.join("\n").toStdString();
    EXPECT_LT(sinceFree.elapsed(), 30000) << "well before the check interval of 300 s";
}

TEST_F(RenderNodeTest, OnsiteSceneWithBlanksInItsContentPath)
{
    const QString content = Box.File("studio share/project one");
    QDir().mkpath(content);
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", kEmptyQueue + QueueSection(1, "shot.lws", content, 1, 2)));
    NodeUnderTest &n = AddNode();
    test::Inside(n.Node).Settings.Onsite = true;
    n.Node.LaunchScreamer();
    ASSERT_TRUE(Run([&] { return ServerHasImages("shot.lws", 1, 2) && ServerStartFrame(kOnsiteQueueName) == 3; }))
        << n.Log.join("\n").toStdString();
    EXPECT_EQ(n.GatheredContentDir, content);
}

TEST_F(RenderNodeTest, TwoNodesShareOneCacheAndFetchTheArchiveOnce)
{
    QueueOffsite(QueueSection(1, "shot.lws", "shot_content.zip", 1, 50));
    const QString cache = Box.File("cache");
    QDir().mkpath(cache);
    NodeUnderTest &first = AddNode("node1");
    NodeUnderTest &second = AddNode("node2");
    for (NodeUnderTest *n : {&first, &second}) {
        test::Inside(n->Node).Settings.LocalCache = cache;
        n->Node.LaunchScreamer();
    }
    ASSERT_TRUE(Run([&] { return first.Saw(FarmEventKind::BatchClaimed) && second.Saw(FarmEventKind::BatchClaimed); }));
    EXPECT_EQ(first.TransfersMatching("Oru: Downloading: shot_content.zip") + second.TransfersMatching("Oru: Downloading: shot_content.zip"), 1);
    EXPECT_TRUE(QFileInfo::exists(cache + "/shot.lws/shot_content.zip"));
    EXPECT_FALSE(QFileInfo::exists(cache + "/shot.lws/download.info")) << "the lock goes with the copy";
    EXPECT_FALSE(QFileInfo::exists(cache + "/shot.lws/shot_content.zip.part"));
    EXPECT_EQ(ReadAll(second.GatheredContentDir + "/objects/box.lwo"), QByteArray("LWOB"));
}

TEST_F(RenderNodeTest, FreshLockMakesANodeWaitAndAStaleOneIsRemoved)
{
    QueueOffsite(QueueSection(1, "shot.lws", "shot_content.zip", 1, 5));
    const QString cache = Box.File("cache");
    QDir().mkpath(cache + "/shot.lws");
    const QString lock = cache + "/shot.lws/download.info";
    ASSERT_TRUE(WriteLines(lock, {TimeText(QTime::currentTime()) + " - node9"}));
    NodeUnderTest &n = AddNode();
    test::Inside(n.Node).Settings.LocalCache = cache;
    n.Node.LaunchScreamer();
    ASSERT_TRUE(Run([&] { return test::Inside(n.Node).Scene.State() == JobState::FetchingContent && !test::Inside(n.Node).Fm.HasQueued(); }));
    for (int i = 0; i < 5; ++i)
        n.Tick();
    EXPECT_EQ(test::Inside(n.Node).Scene.State(), JobState::FetchingContent) << "waits for node9";
    EXPECT_FALSE(test::Inside(n.Node).Fm.HasQueued());
    EXPECT_EQ(n.TransfersMatching("shot_content.zip"), 0);
    ASSERT_TRUE(WriteLines(lock, {TimeText(QTime::currentTime().addSecs(-3 * 3600)) + " - node9"}));
    ASSERT_TRUE(Run([&] { return n.Saw(FarmEventKind::BatchClaimed) > 0; }));
    EXPECT_EQ(n.TransfersMatching("Oru: Downloading: shot_content.zip"), 1);
}

// Content that cannot be used: the node says so in red and never renders with it.
TEST_F(RenderNodeTest, UnusableArchivesGiveStateTwoAndStayOutOfTheCache)
{
    test::Sandbox zips;
    ASSERT_TRUE(test::MakeZip(zips.File("escapes.zip"), {{"../evil.txt", "x", {}}}));
    const std::vector<std::pair<QString, QByteArray>> cases = {
        {"not a zip", "not a zip at all"},
        {"every entry refused", ReadAll(zips.File("escapes.zip"))},
    };
    for (const auto &[what, archive] : cases) {
        ASSERT_TRUE(Server.WriteFile("/repo/shot_content.zip", archive));
        QueueOffsite(QueueSection(1, "shot.lws", "shot_content.zip", 1, 5));
        const QString cache = Box.File("cache " + what);
        QDir().mkpath(cache);
        NodeUnderTest &n = AddNode(what);
        test::Inside(n.Node).Settings.LocalCache = cache;
        n.Node.LaunchScreamer();
        ASSERT_TRUE(Run([&] { return test::Inside(n.Node).Scene.State() == JobState::ContentBroken; })) << what.toStdString();
        EXPECT_TRUE(n.Logged("ERROR: There was a problem localizing the content")) << what.toStdString();
        EXPECT_TRUE(std::any_of(n.Messages.begin(), n.Messages.end(), [](const NodeMessage &m) {
            return m.Condition == NodeCondition::SceneProblem && LinesOf(m).Line1 == u"There is a problem with the scene";
        }));
        EXPECT_TRUE(QDir(test::Inside(n.Node).WorkingFolder).entryList({"shot_content-*"}, QDir::Dirs).isEmpty()) << what.toStdString();
        EXPECT_FALSE(QFileInfo::exists(cache + "/shot.lws/shot_content.zip")) << what.toStdString();
        EXPECT_EQ(ServerStartFrame(), 1) << "nothing claimed";
        Nodes.clear();
    }
}

// One usable entry is enough to go on: the refused ones are reported, good.txt is unpacked and the
// frame is rendered.
TEST_F(RenderNodeTest, HostileArchiveSkipsEntriesAndStillRenders)
{
    ASSERT_TRUE(Server.WriteFile("/repo/shot_content.zip", ReadAll(QStringLiteral(STARVANE_TESTDATA "/archives/zip-slip.zip"))));
    QueueOffsite(QueueSection(1, "shot.lws", "shot_content.zip", 1, 1));
    NodeUnderTest &n = AddNode();
    n.Node.LaunchScreamer();
    ASSERT_TRUE(Run([&] { return ServerHasImages("shot.lws", 1, 1); }));
    EXPECT_TRUE(n.Logged("ERROR: Archive entries outside the content folder were skipped"));
    EXPECT_TRUE(QFileInfo::exists(n.GatheredContentDir + "/good.txt"));
    EXPECT_FALSE(QFileInfo::exists("/tmp/evil.txt"));
}

// Names and lines in a Windows code page travel as the same bytes end to end.
TEST_F(RenderNodeTest, Latin1NamesAreAskedForUnderTheirOwnBytes)
{
    const QString scene = QString::fromLatin1("Caf\xE9.lws");
    const QByteArray root = QFile::encodeName(Server.Root()) + "/repo/";
    const QByteArray objectLine = "LoadObjectLayer 1 1 Objects\\Caf\xE9.lwo\r\n";
    // These names are no UTF-8, so the sandbox could not remove them by itself.
    const auto cleanup = qScopeGuard([&root] {
        for (const char *name : {"Caf\xE9_output/rgb/Caf\xE9_rgb_0001.png", "Caf\xE9_output/alpha/Caf\xE9_alpha_0001.png",
                                 "Caf\xE9_output/rgb", "Caf\xE9_output/alpha", "Caf\xE9_output", "Caf\xE9.lws"})
            std::remove((root + name).constData());
    });
    std::FILE *file = std::fopen((root + "Caf\xE9.lws").constData(), "wb");
    ASSERT_NE(file, nullptr);
    const QByteArray text = SceneText(objectLine);
    std::fwrite(text.constData(), 1, text.size(), file);
    std::fclose(file);
    QueueOffsite(QueueSection(1, scene, "shot_content.zip", 1, 1));
    // The output folders are made as the manager makes them: over FTP, by the same bytes.
    TOru_FM fm;
    for (const char *folder : {"root", "rgb", "alpha"}) {
        const QString remote = "/repo/" + RemoteOutputFolder(scene, folder);
        fm.AddCommand(TransferCommand::MakeFolder(remote));
    }
    ASSERT_TRUE(test::WaitFor([&] { return !fm.HasQueued() || fm.HasError(); }, test::kDefaultDeadlineMs, [&] {
        fm.Tick("127.0.0.1", Server.PortText(), FtpServer::kUser, FtpServer::kPassword);
    }));
    ASSERT_FALSE(fm.HasError()) << fm.View().Detail.toStdString();
    NodeUnderTest &n = AddNode();
    n.Node.LaunchScreamer();
    ASSERT_TRUE(Run([&] { return n.Logged("Finished uploading"); })) << n.Log.join("\n").toStdString();
    // The scene job may have moved on already: the local copy stays in the working folder.
    EXPECT_TRUE(ReadAll(n.Local(scene)).contains(objectLine)) << "the object line is untouched";
    EXPECT_EQ(::access((root + "Caf\xE9_output/rgb/Caf\xE9_rgb_0001.png").constData(), F_OK), 0);
    EXPECT_EQ(::access((root + "Caf\xE9_output/alpha/Caf\xE9_alpha_0001.png").constData(), F_OK), 0);
    EXPECT_EQ(ServerStartFrame(), 2);
}

TEST_F(RenderNodeTest, AnUnwritableJobFileIsReportedOnce)
{
    NodeUnderTest &n = AddNode();
    QDir().mkpath(n.Local("job")); // a folder where the job file belongs: no write can succeed
    test::Inside(n.Node).Settings.AutoStart = true;
    for (int i = 0; i < 5; ++i) {
        n.Node.AutoLaunch();
        n.Tick();
    }
    EXPECT_FALSE(test::Inside(n.Node).Screamer.IsRunning());
    EXPECT_EQ(n.Log.filter("ERROR: Could not write the ScreamerNet job file").size(), 1) << n.Log.join("\n").toStdString();
    ASSERT_FALSE(n.Messages.isEmpty());
    EXPECT_EQ(SeverityOf(n.Messages.last().Condition), Severity::Error);
}

// The node's status file: what it holds while it renders, a counter that goes up while one
// frame outlasts the check interval, and "stopped" once a quit has drained.
TEST_F(RenderNodeTest, TheStatusFileSaysWhatTheNodeHoldsAndThatItStopped)
{
    qputenv("LWSN_STANDIN_FRAME_MS", "2500");
    QueueOffsite(QueueSection(1, "shot.lws", "shot_content.zip", 1, 40));
    NodeUnderTest &n = AddNode("render 01");
    test::Inside(n.Node).Settings.ftpCheckInterval = 1;
    test::Inside(n.Node).Settings.Groups = "default, night";
    n.Node.LaunchScreamer();
    const QString path = Server.LocalPath("/repo/0_oru_nodes/render 01." + n.Node.PresenceInstance() + ".ini");
    std::optional<NodeStatus> rendering;
    ASSERT_TRUE(Run([&] {
        rendering = ReadNodeStatus(path);
        return rendering && rendering->State == NodeState::Rendering;
    })) << n.Log.join("\n").toStdString() << n.Transfers.join("\n").toStdString();
    EXPECT_EQ(rendering->Name, "render 01");
    EXPECT_EQ(rendering->Version, TOru_Settings::VersionNumber());
    EXPECT_EQ(rendering->Groups, "default, night");
    EXPECT_TRUE(rendering->Offsite);
    EXPECT_EQ(rendering->Scene, "shot.lws");
    EXPECT_EQ(rendering->Batch, (FrameSpan{1, 1})) << "a new scene starts with one frame";
    EXPECT_EQ(rendering->CheckInterval, 1);
    EXPECT_TRUE(rendering->FreeBytes && *rendering->FreeBytes > 0);
    ASSERT_TRUE(Run([&] {
        const std::optional<NodeStatus> later = ReadNodeStatus(path);
        return later && later->Counter >= rendering->Counter + 2 && later->Batch == rendering->Batch;
    })) << "a frame longer than the interval: the node still says it lives";

    n.Node.QuitWhenDone();
    bool quit = false;
    QObject::connect(&n.Node, &RenderNode::QuitReady, [&quit] { quit = true; });
    ASSERT_TRUE(Run([&] { return quit; }, 2 * kRunDeadlineMs)) << n.Log.join("\n").toStdString();
    const std::optional<NodeStatus> stopped = ReadNodeStatus(path);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->State, NodeState::Stopped);
    EXPECT_EQ(stopped->Batch, std::nullopt);
    EXPECT_GT(stopped->Counter, rendering->Counter);
    EXPECT_TRUE(QDir(Server.LocalPath("/repo/0_oru_nodes")).entryList(QDir::Files) == QStringList{NodeStatusFileName("render 01", n.Node.PresenceInstance())})
        << "no temporary file is left beside it";
}

// A frame that crashes the renderer twice is given up: the status file lists it, so the
// managing watcher can requeue it without waiting for the scene's end.
TEST_F(RenderNodeTest, FramesGivenUpAreListedInTheStatusFile)
{
    qputenv("LWSN_STANDIN_CRASH_AT_FRAME", "2");
    QueueOffsite(QueueSection(1, "shot.lws", "shot_content.zip", 1, 3));
    NodeUnderTest &n = AddCrashingNode();
    const QString path = StatusPath(n);
    std::optional<NodeStatus> status;
    ASSERT_TRUE(Run([&] {
        status = ReadNodeStatus(path);
        return status && !status->GivenUp.isEmpty() && ServerHasImages("shot.lws", 3, 3);
    })) << n.Log.join("\n").toStdString();
    ASSERT_EQ(status->GivenUp.size(), 1);
    EXPECT_EQ(status->GivenUp[0].Scene, "shot.lws");
    EXPECT_EQ(status->GivenUp[0].Frames, (FrameSpan{2, 2}));
    EXPECT_FALSE(status->GivenUp[0].Reason.isEmpty());
}

// A node whose renderer crashes on every frame of one scene (a plugin missing on that
// machine) gives it up three batches in a row, then keeps off it and renders the next scene:
// it never spends the whole scene, and says so in its log and its status file.
// A node far from its server (its replies 20 ms late) asks the managing watcher, whose part
// the test plays. Its working folder goes while the request waits: the frames answered are not
// rendered without the scene, which the renderer would load from nowhere; they are left for
// the watcher to requeue, and the node renders the rest once it has the scene again.
TEST_F(RenderNodeTest, FramesAnsweredAfterTheWorkingFolderWentAreNotRenderedWithoutTheScene)
{
    QueueOffsite(QueueSection(1, "shot.lws", "shot_content.zip", 1, 5));
    ASSERT_TRUE(Server.MakeFolder("/repo/oru_claims"));
    const QString beacon = "/repo/oru_claims/answering.txt";
    ASSERT_TRUE(Server.WriteFile(beacon, AnsweringBeacon{1, 15000}.Bytes()));
    test::ControlProxy proxy(Server.Port());
    ASSERT_TRUE(proxy.Start());
    proxy.SetReplyDelay(20);
    Nodes.push_back(std::make_unique<NodeUnderTest>(Box, "node1", proxy.Port()));
    NodeUnderTest &n = *Nodes.back();
    n.Node.LaunchScreamer();
    const QString request = Server.LocalPath("/repo/oru_claims/" + RequestFileName("node1", n.Node.PresenceInstance()));
    std::optional<ClaimRequest> asked;
    ASSERT_TRUE(Run([&] { return (asked = ClaimRequest::Read(ReadAll(request))).has_value(); })) << n.Log.join("\n").toStdString();
    ASSERT_TRUE(QDir(test::Inside(n.Node).WorkingFolder).removeRecursively());
    ASSERT_TRUE(Run([&] { return n.Logged("was removed; made again"); })) << n.Log.join("\n").toStdString();
    // The watcher's answer: frame 1, taken out of the queue first.
    QueueOffsite(QueueSection(1, "shot.lws", "shot_content.zip", 2, 5));
    ASSERT_TRUE(Server.WriteFile("/repo/oru_claims/" + AnswerFileName("node1", n.Node.PresenceInstance()),
                                 ClaimAnswer{asked->Id, FrameSpan{1, 1}, {}}.Bytes()));
    ASSERT_TRUE(QFile::remove(request));
    ASSERT_TRUE(Run([&] { return n.Logged("The scene was lost while the claim waited for its answer; frames 1 - 1 given up to be requeued"); }))
        << n.Log.join("\n").toStdString();
    EXPECT_FALSE(n.Logged("Frames gathered for shot.lws")) << n.Log.join("\n").toStdString();
    // The watcher stops answering: the node claims the rest through the lock.
    ASSERT_TRUE(QFile::remove(Server.LocalPath(beacon)));
    ASSERT_TRUE(Run([&] { return ServerHasImages("shot.lws", 2, 5); })) << n.Log.join("\n").toStdString();
    EXPECT_FALSE(ServerHasImages("shot.lws", 1, 1)) << "frame 1 is the watcher's to requeue";
    EXPECT_FALSE(n.Logged("did not come out")) << n.Log.join("\n").toStdString();
}

// Three one-frame scenes. While the first renders, the node looks at the queue for the next
// ones and fetches the first it found (b.lws). It asks the managing watcher (whose part the
// test plays) for a frame of it, or else of c.lws. The watcher answers c.lws, as it would when
// another node took b.lws first. The node fetches c.lws while it still renders, says in its
// status file that it holds c.lws's frame next, and brings the next scene up when its batch
// ends, without waiting on the server. A stop while it holds that frame gives the frame up.
// The node is far from its server (its replies 20 ms late), so it asks for its first frame too.
class NextSceneTest : public RenderNodeTest {
protected:
    void SetUp() override
    {
        RenderNodeTest::SetUp();
        // Long enough for the look, the fetch and the test's answer while a.lws renders, on a
        // loaded machine too.
        qputenv("LWSN_STANDIN_FRAME_MS", "4000");
        for (const char *scene : {"a", "b", "c"}) {
            ASSERT_TRUE(Server.WriteFile(QStringLiteral("/repo/%1.lws").arg(scene), SceneText()));
            for (const char *folder : {"", "/rgb", "/alpha"})
                ASSERT_TRUE(Server.MakeFolder(QStringLiteral("/repo/%1_output%2").arg(scene, folder)));
        }
        QueueOffsite(QueueSection(1, "a.lws", "shot_content.zip", 1, 1) + QueueSection(2, "b.lws", "shot_content.zip", 1, 1)
                     + QueueSection(3, "c.lws", CContent, 1, 1));
        ASSERT_TRUE(Server.MakeFolder("/repo/oru_claims"));
        ASSERT_TRUE(Server.WriteFile("/repo/oru_claims/answering.txt", AnsweringBeacon{1, 15000}.Bytes()));
    }
    // The queue with a.lws's frame given, and c.lws's at cStart: 2 once the watcher gave it.
    QByteArray Queue(int cStart) const
    {
        return QueueSection(1, "a.lws", "shot_content.zip", 2, 1) + QueueSection(2, "b.lws", "shot_content.zip", 1, 1)
               + QueueSection(3, "c.lws", CContent, cStart, 1);
    }
    // c.lws's archive.
    QString CContent = "shot_content.zip";
    NodeUnderTest &AddFarNode()
    {
        Proxy = std::make_unique<test::ControlProxy>(Server.Port());
        EXPECT_TRUE(Proxy->Start());
        Proxy->SetReplyDelay(20);
        Nodes.push_back(std::make_unique<NodeUnderTest>(Box, "node1", Proxy->Port()));
        return *Nodes.back();
    }
    std::unique_ptr<test::ControlProxy> Proxy;
    // Runs the node up to the moment it holds c.lws's frame next, a.lws still rendering.
    void HoldTheNextScenesFrame(NodeUnderTest &n)
    {
        n.Node.LaunchScreamer();
        const QString request = Server.LocalPath("/repo/oru_claims/" + RequestFileName("node1", n.Node.PresenceInstance()));
        const QString answer = "/repo/oru_claims/" + AnswerFileName("node1", n.Node.PresenceInstance());
        std::optional<ClaimRequest> asked;
        // The node is far from its server: it asks for a.lws's frame too.
        ASSERT_TRUE(Run([&] { return (asked = ClaimRequest::Read(ReadAll(request))).has_value(); })) << n.Log.join("\n").toStdString();
        ASSERT_EQ(asked->Scene, "a.lws");
        EXPECT_EQ(asked->Or, (QList<ClaimEntry>{{Queue::Offsite, "2", "b.lws"}, {Queue::Offsite, "3", "c.lws"}}))
            << "a first claim names the next entries too";
        QueueOffsite(QueueSection(1, "a.lws", "shot_content.zip", 2, 1) + QueueSection(2, "b.lws", "shot_content.zip", 1, 1)
                     + QueueSection(3, "c.lws", CContent, 1, 1));
        ASSERT_TRUE(Server.WriteFile(answer, ClaimAnswer{asked->Id, FrameSpan{1, 1}, ClaimEntry{Queue::Offsite, "1", "a.lws"}}.Bytes()));
        ASSERT_TRUE(QFile::remove(request));
        ASSERT_TRUE(Run([&] { return (asked = ClaimRequest::Read(ReadAll(request))).has_value(); })) << n.Log.join("\n").toStdString();
        EXPECT_EQ(asked->Scene, "b.lws");
        EXPECT_EQ(asked->Count, 1) << "a next scene's first batch is one frame";
        EXPECT_EQ(asked->Or, (QList<ClaimEntry>{{Queue::Offsite, "3", "c.lws"}}));
        EXPECT_EQ(test::Inside(n.Node).Scene.View().Scene, "a.lws");
        QueueOffsite(Queue(2));
        ASSERT_TRUE(Server.WriteFile(answer, ClaimAnswer{asked->Id, FrameSpan{1, 1}, ClaimEntry{Queue::Offsite, "3", "c.lws"}}.Bytes()));
        ASSERT_TRUE(QFile::remove(request));
        std::optional<NodeStatus> status;
        ASSERT_TRUE(Run([&] {
            status = ReadNodeStatus(StatusPath(n));
            return status && status->Next && status->NextScene == "c.lws";
        })) << n.Log.join("\n").toStdString();
        EXPECT_EQ(status->Scene, "a.lws");
        EXPECT_EQ(status->Next, (FrameSpan{1, 1}));
        EXPECT_TRUE(status->Batch) << "a.lws still renders";
    }
};

TEST_F(NextSceneTest, TheNextSceneIsFetchedWhileTheLastBatchRendersAndItsFrameRenderedFromTheAnswer)
{
    NodeUnderTest &n = AddFarNode();
    HoldTheNextScenesFrame(n);
    // While c.lws renders, the node asks for its next scene, b.lws, which the watcher gives.
    const QString request = Server.LocalPath("/repo/oru_claims/" + RequestFileName("node1", n.Node.PresenceInstance()));
    std::optional<ClaimRequest> asked;
    ASSERT_TRUE(Run([&] { return (asked = ClaimRequest::Read(ReadAll(request))).has_value() && asked->Scene == "b.lws"; }))
        << n.Log.join("\n").toStdString();
    EXPECT_TRUE(asked->Or.isEmpty()) << "no other scene is left";
    EXPECT_EQ(test::Inside(n.Node).Scene.View().Scene, "c.lws");
    QueueOffsite(QueueSection(1, "a.lws", "shot_content.zip", 2, 1) + QueueSection(2, "b.lws", "shot_content.zip", 2, 1)
                 + QueueSection(3, "c.lws", "shot_content.zip", 2, 1));
    ASSERT_TRUE(Server.WriteFile("/repo/oru_claims/" + AnswerFileName("node1", n.Node.PresenceInstance()),
                                 ClaimAnswer{asked->Id, FrameSpan{1, 1}, ClaimEntry{Queue::Offsite, "2", "b.lws"}}.Bytes()));
    ASSERT_TRUE(QFile::remove(request));
    ASSERT_TRUE(Run([&] { return ServerHasImages("a.lws", 1, 1) && ServerHasImages("c.lws", 1, 1) && ServerHasImages("b.lws", 1, 1); },
                    3 * kRunDeadlineMs))
        << n.Log.join("\n").toStdString();
    for (const char *scene : {"c.lws", "b.lws"})
        EXPECT_TRUE(n.Logged(QStringLiteral("Fetched while the last batch rendered: ") + scene)) << n.Log.join("\n").toStdString();
    // Each scene once, each from the watcher's answer: the node never took the lock.
    EXPECT_EQ(n.Saw(FarmEventKind::BatchClaimed), 3) << n.Log.join("\n").toStdString();
    EXPECT_EQ(n.TransfersMatching("0_oru_scenes_offsite.ini.new"), 0) << n.Transfers.join("\n").toStdString();
    EXPECT_FALSE(n.Logged("Downloading scene: b.lws")) << n.Log.join("\n").toStdString();
    EXPECT_FALSE(n.Logged("did not come out")) << n.Log.join("\n").toStdString();
    EXPECT_FALSE(QFileInfo::exists(n.Local(TLWScene::kNextFolderName) + "/files/c.lws")) << "the next scene's files were moved into place";
}

TEST_F(NextSceneTest, ANodeThatStopsHoldingTheNextScenesFrameGivesItUp)
{
    NodeUnderTest &n = AddFarNode();
    HoldTheNextScenesFrame(n);
    n.Node.QuitWhenDone();
    std::optional<NodeStatus> status;
    ASSERT_TRUE(Run([&] {
        status = ReadNodeStatus(StatusPath(n));
        return status && !status->GivenUp.isEmpty();
    })) << n.Log.join("\n").toStdString();
    EXPECT_EQ(status->GivenUp[0].Scene, "c.lws");
    EXPECT_EQ(status->GivenUp[0].Frames, (FrameSpan{1, 1}));
    EXPECT_EQ(status->Next, std::nullopt);
    bool quit = false;
    QObject::connect(&n.Node, &RenderNode::QuitReady, [&quit] { quit = true; });
    ASSERT_TRUE(Run([&] { return quit; }, 2 * kRunDeadlineMs)) << n.Log.join("\n").toStdString();
    EXPECT_TRUE(ServerHasImages("a.lws", 1, 1)) << "the batch in hand is finished";
    EXPECT_FALSE(ServerHasImages("c.lws", 1, 1));
}

// The next scene's archive is broken: the node does not render its frame without the content,
// and gives the frame up for the watcher to requeue, naming its scene.
class BrokenNextSceneTest : public NextSceneTest {
protected:
    void SetUp() override
    {
        CContent = "broken.zip";
        NextSceneTest::SetUp();
        ASSERT_TRUE(Server.WriteFile("/repo/broken.zip", "PK this is no archive"));
    }
};

TEST_F(BrokenNextSceneTest, ANextSceneThatCannotBeSetUpGivesItsFrameUp)
{
    NodeUnderTest &n = AddFarNode();
    HoldTheNextScenesFrame(n);
    std::optional<NodeStatus> status;
    ASSERT_TRUE(Run([&] {
        status = ReadNodeStatus(StatusPath(n));
        return status && !status->GivenUp.isEmpty() && ServerHasImages("a.lws", 1, 1);
    })) << n.Log.join("\n").toStdString();
    EXPECT_EQ(status->GivenUp[0].Scene, "c.lws");
    EXPECT_EQ(status->GivenUp[0].Frames, (FrameSpan{1, 1}));
    EXPECT_TRUE(n.Logged("There was a problem localizing the content")) << n.Log.join("\n").toStdString();
    EXPECT_FALSE(ServerHasImages("c.lws", 1, 1));
}

TEST_F(RenderNodeTest, ANodeKeepsOffASceneItGaveUpThreeBatchesInARow)
{
    qputenv("LWSN_STANDIN_CRASH_ON_SCENE", "broken.lws");
    for (const char *folder : {"/repo/broken_output", "/repo/broken_output/rgb", "/repo/broken_output/alpha"})
        ASSERT_TRUE(Server.MakeFolder(folder));
    ASSERT_TRUE(Server.WriteFile("/repo/broken.lws", SceneText()));
    QueueOffsite(QueueSection(1, "broken.lws", "shot_content.zip", 1, 40) + QueueSection(2, "shot.lws", "shot_content.zip", 1, 3));
    NodeUnderTest &n = AddCrashingNode();
    const QString path = StatusPath(n);
    std::optional<NodeStatus> status;
    ASSERT_TRUE(Run([&] {
        status = ReadNodeStatus(path);
        return status && status->KeptOff == QStringList{"broken.lws"} && ServerHasImages("shot.lws", 1, 3);
    })) << n.Log.join("\n").toStdString();
    EXPECT_EQ(n.Log.filter("ERROR: Kept off broken.lws: 3 batches in a row gave up frames of it").size(), 1)
        << n.Log.join("\n").toStdString();
    ASSERT_EQ(n.Saw(FarmEventKind::KeptOff), 1);
    const FarmEvent keptOff = *std::find_if(n.Events.begin(), n.Events.end(), [](const FarmEvent &e) { return e.Kind == FarmEventKind::KeptOff; });
    EXPECT_EQ(keptOff.Scene, QStringLiteral("broken.lws"));
    EXPECT_EQ(keptOff.Node, QStringLiteral("node1"));
    EXPECT_EQ(keptOff.Level, Severity::Error);
    const qsizetype givenUp = std::count_if(status->GivenUp.begin(), status->GivenUp.end(),
                                            [](const GivenUpFrames &g) { return g.Scene == "broken.lws"; });
    EXPECT_EQ(givenUp, 3) << "three batches given up, and no claim of it after";
    EXPECT_LT(ServerStartFrame(), 41) << "frames of the broken scene are left for other nodes";
    EXPECT_TRUE(ReadAll(Server.LocalPath("/repo/" + SceneLogFileName("broken.lws", "node1"))).contains("Kept off broken.lws"));
}

TEST(RenderNodeSettings, ANodeNameThatIsNoPlainFileNameIsRefusedAtStart)
{
    test::Sandbox box;
    RenderNode node(box.File("bin"));
    const std::vector<std::pair<QString, bool>> cases = {
        {"node1", true}, {"render 01", true}, {"../node1", false}, {"a/b", false}, {"a\\b", false}, {"", false}, {"c:x", false}};
    for (const auto &[name, plain] : cases) {
        test::Inside(node).Settings.ScreamerName = name;
        EXPECT_EQ(!node.SettingsProblems().contains("is not a plain file name"), plain) << name.toStdString();
    }
}

TEST(RenderNodeTimers, AnIntervalOfZeroNeverFires)
{
    test::Sandbox box;
    const std::vector<std::tuple<int, bool>> cases = {{0, false}, {-5, false}, {300, true}};
    for (const auto &[seconds, active] : cases) {
        RenderNode node(box.File("bin"));
        test::Inside(node).Settings.ftpCheckInterval = seconds;
        test::Inside(node).Settings.AutoStartInterval = seconds;
        node.ApplyIntervals();
        node.Start();
        node.InterfaceCycle(); // no session: the queue check is due
        EXPECT_EQ(test::Inside(node).Timer_NewScene.isActive(), active) << seconds;
        EXPECT_EQ(test::Inside(node).IdleTimer_AutoLaunch.isActive(), active) << seconds;
        if (active) {
            EXPECT_EQ(test::Inside(node).Timer_NewScene.interval(), seconds * 1000);
        }
    }
}

} // namespace
} // namespace starvane

// A whole farm of built programs as child processes: a headless managing watcher takes in
// what an artist drops into its watch folder, headless nodes with the stand-in renderer
// render it, all against one server (vsftpd, or each server a test names).
#include "core/claim_exchange.h"
#include "core/held_queue.h"
#include "core/ini_file.h"
#include "core/naming.h"
#include "core/node_status.h"
#include "core/queue_file.h"
#include "core/settings.h"
#include "core/text.h"
#include "tests/support/child_program.h"
#include "tests/support/farm_programs.h"
#include "tests/support/control_proxy.h"
#include "tests/support/http_receiver.h"
#include "tests/support/test_certificate.h"

#include <QImage>
#include <QRegularExpression>

namespace starvane {
namespace {

using test::ReadAll;

constexpr int kRunDeadlineMs = 240000;

const QStringList kScene = {"LWSC", "3", "FirstFrame 1", "LastFrame 3", "FrameSize 64 48", "GlobalPixelAspect 1.0",
                            "SaveRGB 1", "SaveRGBImagesPrefix C:\\out\\final_", "SaveAlpha 1",
                            "SaveAlphaImagesPrefix C:\\out\\mask_"};

class FarmEndToEnd : public test::ServerTest {
protected:
    void SetUp() override
    {
        test::ServerTest::SetUp();
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", test::kEmptyQueue));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::kEmptyQueue));
        QDir(Box.Path()).mkpath("watch");
    }
    // Through the proxy when there is one, over TLS when a certificate is pinned.
    QString ServerPort() const { return Proxy ? Proxy->PortText() : Server.PortText(); }
    void UseTls(TOru_Settings &settings) const
    {
        settings.ftpTls = !TlsPin.isEmpty();
        settings.ftpTlsFingerprint = TlsPin;
    }
    // Each program runs from its own folder, holding its settings and a copy of the program.
    // The watcher talks through a proxy of its own when it has one.
    void StartWatcher(int nodesCheckInterval = 60, int watchInterval = 10, const QString &notifyUrl = {})
    {
        const QString folder = Box.File("manager");
        ASSERT_TRUE(test::InstallPrograms(folder, {"starvane-watcher"}));
        const QString port = WatcherProxy ? WatcherProxy->PortText() : ServerPort();
        TOru_Settings settings = test::ManagerSettings(port, Box.File("watch"), watchInterval);
        UseTls(settings);
        // The nodes' interval: how long a finished scene's last batches may take.
        settings.ftpCheckInterval = nodesCheckInterval;
        settings.WatchNotifyUrl = notifyUrl;
        ASSERT_TRUE(settings.Save(folder + "/" + kSettingsFileName));
        ASSERT_TRUE(Watcher.Start(folder + "/starvane-watcher", WatcherArguments(), folder));
    }
    QStringList WatcherArguments() const
    {
        return WatcherVerbose ? QStringList{"--headless", "--verbose"} : QStringList{"--headless"};
    }
    // The watcher that died started again from its folder, with its settings and its ledger,
    // as its service would start it; what it printed before stays in Watcher's output.
    void RestartWatcher()
    {
        ASSERT_FALSE(Watcher.Running());
        Watcher.Output();
        Watcher.Errors();
        const QString folder = Box.File("manager");
        ASSERT_TRUE(Watcher.Start(folder + "/starvane-watcher", WatcherArguments(), folder));
    }
    // The node runs in a folder of its name unless given one (machines cloned with one name).
    void StartNode(const QString &name, int checkInterval = 60, const QList<std::pair<QString, QString>> &environment = {},
                   const QString &folderName = {})
    {
        const QString folder = Box.File(folderName.isEmpty() ? name : folderName);
        QDir().mkpath(folder + "/config");
        ASSERT_TRUE(test::InstallPrograms(folder, {"starvane-cloud", "lwsn.exe"}));
        TOru_Settings settings = test::NodeSettings(name, ServerPort(), folder + "/lwsn.exe", folder + "/config", checkInterval);
        settings.WatchFolder = Box.File("watch");
        UseTls(settings);
        ASSERT_TRUE(settings.Save(folder + "/" + kSettingsFileName));
        Nodes.push_back(std::make_unique<test::ChildProgram>());
        QList<std::pair<QString, QString>> env = {{"LWSN_STANDIN_FRAME_MS", "50"}};
        env << environment;
        ASSERT_TRUE(Nodes.back()->Start(folder + "/starvane-cloud", {"--headless"}, folder, env));
    }
    // The watcher has taken the scene in: its queue entries are on the server.
    bool Queued(const QString &stem, int entries) const
    {
        return ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).count(ToBytes("SceneName=" + stem)) == entries;
    }
    // As a careful artist does it: each file written beside the watch folder and moved in
    // whole, the archive before the scene that names it.
    void Drop(const QString &scene, const QStringList &lines, const QString &archive)
    {
        ASSERT_TRUE(test::MakeZip(Box.File(archive), {{"objects/box.lwo", "LWOB", {}}}));
        ASSERT_TRUE(QFile::rename(Box.File(archive), Box.File("watch/" + archive)));
        ASSERT_TRUE(WriteLines(Box.File(scene), lines));
        ASSERT_TRUE(QFile::rename(Box.File(scene), Box.File("watch/" + scene)));
    }
    // The one output folder the intake made on the server for a scene stem.
    QString OutputFolder(const QString &stem) const
    {
        const QStringList found = QDir(Server.LocalPath("/repo")).entryList({stem + "(*)_output"}, QDir::Dirs);
        return found.size() == 1 ? Server.LocalPath("/repo/" + found[0]) : QString();
    }
    bool HasImages(const QString &folder, const QString &rgbPrefix, const QString &alphaPrefix, int last) const
    {
        for (int f = 1; f <= last; ++f) {
            const QString frame = QStringLiteral("%1.png").arg(f, 4, 10, QChar(u'0'));
            if (!QFileInfo::exists(folder + "/rgb/" + rgbPrefix + frame) || !QFileInfo::exists(folder + "/alpha/" + alphaPrefix + frame))
                return false;
        }
        return true;
    }
    // The scene "shot" queued behind a lock folder holding the given folders and files, and
    // one node started.
    void QueueShotBehindALock(int frames, const QStringList &folders, const QStringList &files)
    {
        QueueOnServer("shot", frames);
        ASSERT_TRUE(Server.MakeFolder("/repo/0_oru_queue_lock"));
        for (const QString &folder : folders)
            ASSERT_TRUE(Server.MakeFolder("/repo/0_oru_queue_lock/" + folder));
        for (const QString &file : files)
            ASSERT_TRUE(Server.WriteFile("/repo/0_oru_queue_lock/" + file, file.toUtf8()));
        StartNode("node1", 10);
    }
    // Waits until every image of a scene queued with QueueOnServer is on the server.
    bool ShotLikeArrives(const QString &stem, int frames)
    {
        return test::WaitFor([&] {
            return HasImages(Server.LocalPath("/repo/" + stem + "_output"), stem + "_rgb_", stem + "_alpha_", frames);
        }, kRunDeadlineMs);
    }
    bool ShotArrives(int frames) { return ShotLikeArrives("shot", frames); }
    // Every frame's colour image of a scene queued with QueueOnServer is on the server.
    bool ColourImagesArrived(const QString &stem, int frames) const
    {
        for (int f = 1; f <= frames; ++f) {
            const QString image = QStringLiteral("/repo/%1_output/rgb/%1_rgb_%2.png").arg(stem).arg(f, 4, 10, QChar(u'0'));
            if (!QFileInfo::exists(Server.LocalPath(image)))
                return false;
        }
        return true;
    }
    QString Outputs()
    {
        QString all = "watcher:\n" + Watcher.Output() + Watcher.Errors();
        for (const auto &node : Nodes)
            all += "\nnode:\n" + node->Output() + node->Errors();
        return all;
    }
    // Scenes queued on the server as a managing watcher would have them: each scene, its
    // archive, its output folders and its queue entry.
    struct QueuedScene {
        QString Stem;
        QString Archive;
        int Frames = 0;
        // Which images the scene saves.
        QStringList Saves = {"SaveRGB 1", "SaveAlpha 1"};
    };
    void QueueOnServer(const QList<QueuedScene> &scenes)
    {
        QList<test::QueueTextEntry> entries;
        for (const auto &[stem, archive, frames, saves] : scenes) {
            QStringList scene = kScene;
            scene.replaceInStrings("LastFrame 3", QStringLiteral("LastFrame %1").arg(frames));
            scene.replaceInStrings("SaveRGB 1", saves[0]);
            scene.replaceInStrings("SaveAlpha 1", saves[1]);
            ASSERT_TRUE(Server.WriteFile("/repo/" + stem + ".lws", ToBytes(scene.join("\r\n") + "\r\n")));
            ASSERT_TRUE(test::MakeZip(Box.File(archive), {{"objects/box.lwo", "LWOB", {}}}));
            ASSERT_TRUE(Server.WriteFile("/repo/" + archive, ReadAll(Box.File(archive))));
            for (const char *folder : {"_output", "_output/rgb", "_output/alpha"})
                ASSERT_TRUE(Server.MakeFolder("/repo/" + stem + QString::fromLatin1(folder)));
            entries << test::QueueTextEntry{stem + ".lws", archive, "1", QString::number(frames)};
        }
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::QueueText(entries)));
    }
    void QueueOnServer(const QString &stem, int frames) { QueueOnServer({{stem, stem + ".zip", frames}}); }
    // Every frame of "shot" arrives while every node runs, each once, and the queue has
    // handed out all of them.
    void ExpectShotRenderedOnceWhileEveryNodeRuns(int frames)
    {
        ASSERT_TRUE(test::WaitFor([&] {
            return HasImages(Server.LocalPath("/repo/shot_output"), "shot_rgb_", "shot_alpha_", frames) || !AllNodesRunning();
        }, kRunDeadlineMs)) << Outputs().toStdString();
        ASSERT_TRUE(AllNodesRunning()) << Outputs().toStdString();
        ExpectEachFrameUploadedOnce("/repo/shot_output", "shot_rgb_", frames);
        EXPECT_EQ(IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).ReadInteger("1", "StartFrame", 0), frames + 1);
    }
    // Every frame's colour image was uploaded into folder exactly once, by the server's log.
    // A node killed mid-batch may have sent an image whole and died before naming it: a
    // frame of its batch is then rendered again, and sent twice.
    void ExpectEachFrameUploadedOnce(const QString &remoteFolder, const QString &prefix, int frames,
                                     std::optional<FrameSpan> killedBatch = std::nullopt)
    {
        const QHash<QString, int> uploads = Server.Uploads(remoteFolder + "/rgb");
        EXPECT_EQ(uploads.size(), frames) << remoteFolder.toStdString();
        for (int f = 1; f <= frames; ++f) {
            const QString name = prefix + QStringLiteral("%1.png").arg(f, 4, 10, QChar(u'0'));
            const bool killed = killedBatch && f >= killedBatch->First && f <= killedBatch->Last;
            EXPECT_GE(uploads.value(name), 1) << remoteFolder.toStdString() << " " << name.toStdString();
            EXPECT_LE(uploads.value(name), killed ? 2 : 1) << remoteFolder.toStdString() << " " << name.toStdString();
        }
    }
    bool AllNodesRunning() const
    {
        return std::all_of(Nodes.begin(), Nodes.end(), [](const auto &node) { return node->Running(); });
    }
    // The renderers (lwsn.exe) a running node started, by process id.
    static QList<pid_t> RenderersOf(const test::ChildProgram &node)
    {
        QList<pid_t> renderers;
        const qint64 parent = node.Process.processId();
        for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            const pid_t pid = name.toInt(&numeric);
            // "pid (program) state ppid ...": the program's name may hold blanks and brackets.
            const QByteArray stat = ReadAll("/proc/" + name + "/stat");
            const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (numeric && parent > 0 && fields.size() > 1 && fields[1].toLongLong() == parent
                && QFileInfo("/proc/" + name + "/exe").symLinkTarget().endsWith("/lwsn.exe"))
                renderers << pid;
        }
        return renderers;
    }
    // The process is there and no zombie.
    static bool Alive(pid_t pid)
    {
        const QByteArray stat = ReadAll(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype end = stat.lastIndexOf(')');
        return end > 0 && stat.size() > end + 2 && stat[end + 2] != 'Z';
    }
    // A machine dying at once: the node stopped where it is, then killed with its renderers
    // (a dead machine's renderer writes no more images). Returns the renderers killed.
    static QList<pid_t> KillWithItsRenderers(test::ChildProgram &node)
    {
        node.Signal(SIGSTOP);
        const QList<pid_t> renderers = RenderersOf(node);
        node.Signal(SIGKILL);
        for (const pid_t pid : renderers)
            ::kill(pid, SIGKILL);
        return renderers;
    }
    void TearDown() override
    {
        for (const auto &node : Nodes)
            node->Signal(SIGKILL);
    }

    // Every program started after UseProxy talks to the server through it.
    // The managing watcher with its beacon up, and the nodes started next behind a link whose
    // replies come 20 ms late: far enough from the server that they ask the watcher.
    void StartWatcherForFarNodes(int nodesCheckInterval, int watchInterval)
    {
        StartWatcher(nodesCheckInterval, watchInterval);
        ASSERT_TRUE(test::WaitFor([&] { return QFileInfo::exists(Server.LocalPath("/repo/oru_claims/answering.txt")); }))
            << Outputs().toStdString();
        UseProxy();
        Proxy->SetReplyDelay(20);
    }
    void UseProxy()
    {
        Proxy = std::make_unique<test::ControlProxy>(Server.Port());
        ASSERT_TRUE(Proxy->Start());
    }

    std::unique_ptr<test::ControlProxy> Proxy;
    // The managing watcher's own, when set before StartWatcher.
    std::unique_ptr<test::ControlProxy> WatcherProxy;
    // The watcher prints its grid after every pass, changed or not.
    bool WatcherVerbose = false;
    // When set, every program started after requires TLS and trusts this certificate.
    QString TlsPin;
    test::ChildProgram Watcher;
    std::vector<std::unique_ptr<test::ChildProgram>> Nodes;
};

// The whole farm against vsftpd and one other server (the long runs), or each of the three.
using FarmOnTwoServers = test::OnEachServer<FarmEndToEnd>;
using FarmOnEachServer = test::OnEachServer<FarmEndToEnd>;

TEST_P(FarmOnTwoServers, ADroppedSceneIsRenderedAndLeavesTheQueue)
{
    Drop("Shot 01.lws", kScene + QStringList{"ORU_Content Shot 01 Content.zip"}, "Shot 01 Content.zip");
    StartWatcher();
    ASSERT_TRUE(test::WaitFor([&] { return Queued("shot_01(", 1); }, kRunDeadlineMs)) << Outputs().toStdString();
    StartNode("node1");
    QString output;
    ASSERT_TRUE(test::WaitFor([&] {
        output = OutputFolder("shot_01");
        return !output.isEmpty() && HasImages(output, "shot_01_rgb_", "shot_01_alpha_", 3);
    }, kRunDeadlineMs)) << Outputs().toStdString();
    EXPECT_TRUE(QFileInfo::exists(Server.LocalPath("/repo/shot_01_content.zip")));
    // Every frame claimed: the watcher's next pass drops the scene.
    ASSERT_TRUE(test::WaitFor([&] {
        const QByteArray queue = ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
        return queue.startsWith("[Oru]") && !queue.contains("shot_01");
    }, kRunDeadlineMs)) << Outputs().toStdString();
    EXPECT_TRUE(QDir(Box.File("watch/upload")).isEmpty());
}

TEST_P(FarmOnTwoServers, ASegmentedSceneIsRenderedByTwoNodesIntoOneFolder)
{
    Drop("Tiles.lws", kScene + QStringList{"oru_content tiles.zip", "oru_segment 2", "oru_preserveOutput 2"}, "tiles.zip");
    StartWatcher();
    ASSERT_TRUE(test::WaitFor([&] { return Queued("tiles(", 4); }, kRunDeadlineMs)) << Outputs().toStdString();
    StartNode("node1");
    StartNode("node2");
    QString output;
    const QStringList tags = {"_a1_", "_a2_", "_b1_", "_b2_"};
    ASSERT_TRUE(test::WaitFor([&] {
        output = OutputFolder("tiles");
        return !output.isEmpty() && std::all_of(tags.begin(), tags.end(), [&](const QString &tag) {
            return HasImages(output, "final_" + tag, "mask_" + tag, 3);
        });
    }, kRunDeadlineMs)) << Outputs().toStdString();
    for (const char *node : {"node1", "node2"})
        EXPECT_FALSE(QDir(Server.LocalPath("/repo")).entryList({QStringLiteral("*_") + node + ".log"}, QDir::Files).isEmpty())
            << node << " rendered a part";
    // The managing watcher assembles the whole frames beside the tiles, under the names the
    // whole scene keeps.
    ASSERT_TRUE(test::WaitFor([&] { return HasImages(output, "final_", "mask_", 3); }, kRunDeadlineMs)) << Outputs().toStdString();
    EXPECT_EQ(QImage(output + "/rgb/final_0002.png").size(), QSize(64, 48));

    // Both nodes, as the managing watcher's headless lines and the nodes verb show them.
    const auto listsBoth = [](const QString &text) {
        const qsizetype nodes = text.lastIndexOf("Nodes:\n");
        return nodes >= 0 && text.indexOf("\nnode1 | ", nodes) > 0 && text.indexOf("\nnode2 | ", nodes) > 0;
    };
    ASSERT_TRUE(test::WaitFor([&] { return listsBoth(Watcher.Output()); }, kRunDeadlineMs)) << Outputs().toStdString();
    test::ChildProgram verb;
    ASSERT_TRUE(verb.Start(Box.File("manager/starvane-watcher"), {"--nodes"}, Box.File("manager")));
    ASSERT_TRUE(verb.WaitForExit(kRunDeadlineMs));
    EXPECT_EQ(verb.Process.exitCode(), 0) << verb.Errors().toStdString();
    EXPECT_TRUE(listsBoth(verb.Output())) << verb.Output().toStdString();
}

// A frame that crashes every renderer is given up once two nodes failed it, and reported;
// the rest of the scene arrives, and neither node is kept off it.
TEST_F(FarmEndToEnd, AFrameThatAlwaysCrashesIsGivenUpOnceTwoNodesFailedItAndTheRestArrives)
{
    // Each give-up waits for its node's next check: four of them.
    constexpr int kNodeInterval = 5;
    constexpr int kFrames = 20;
    constexpr int kCrashFrame = 7;
    QStringList scene = kScene;
    scene.replaceInStrings("LastFrame 3", QStringLiteral("LastFrame %1").arg(kFrames));
    Drop("Crash.lws", scene + QStringList{"oru_content crash.zip"}, "crash.zip");
    StartWatcher(1);
    ASSERT_TRUE(test::WaitFor([&] { return Queued("crash(", 1); }, kRunDeadlineMs)) << Outputs().toStdString();
    const QList<std::pair<QString, QString>> crashing = {{"LWSN_STANDIN_FRAME_MS", "200"},
                                                         {"LWSN_STANDIN_CRASH_AT_FRAME", QString::number(kCrashFrame)}};
    StartNode("node1", kNodeInterval, crashing);
    StartNode("node2", kNodeInterval, crashing);

    const auto missingReport = [&] {
        const QStringList found = QDir(Server.LocalPath("/repo")).entryList({"crash(*)_missing.txt"}, QDir::Files);
        return found.size() == 1 ? ReadAll(Server.LocalPath("/repo/" + found[0])) : QByteArray();
    };
    // Each node gave it up: the report names both.
    const QRegularExpression reported(QStringLiteral("^%1 given up by node[12], node[12]\r\n$").arg(kCrashFrame));
    ASSERT_TRUE(test::WaitFor([&] { return QString::fromUtf8(missingReport()).contains(reported); }, 2 * kRunDeadlineMs))
        << missingReport().toStdString() << Outputs().toStdString();
    const QString output = OutputFolder("crash");
    ASSERT_FALSE(output.isEmpty());
    for (int f = 1; f <= kFrames; ++f) {
        const QString frame = QStringLiteral("%1.png").arg(f, 4, 10, QChar(u'0'));
        EXPECT_EQ(QFileInfo::exists(output + "/rgb/crash_rgb_" + frame), f != kCrashFrame) << f;
        EXPECT_EQ(QFileInfo::exists(output + "/alpha/crash_alpha_" + frame), f != kCrashFrame) << f;
    }
    ASSERT_TRUE(test::WaitFor([&] { return Watcher.Output().contains(QStringLiteral("never arrived: %1").arg(kCrashFrame)); }, kRunDeadlineMs))
        << Outputs().toStdString();
    // Requeued as each node gave it up (its status file lists it), not at the scene's end.
    for (const char *node : {"node1", "node2"}) {
        const QRegularExpression requeued(QStringLiteral("Requeued frames of crash\\(.* that %1 gave up \\(.*\\): %2\n").arg(node).arg(kCrashFrame));
        EXPECT_GE(Watcher.Output().count(requeued), 1) << node << "\n" << Outputs().toStdString();
    }
    for (const auto &node : Nodes)
        EXPECT_FALSE(node->Output().contains("Kept off")) << "one frame crashing keeps no node off its scene\n" << Outputs().toStdString();
    // The queue drains.
    ASSERT_TRUE(test::WaitFor([&] {
        const QByteArray queue = ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
        return queue.startsWith("[Oru]") && !queue.contains("SceneName=");
    }, kRunDeadlineMs)) << Outputs().toStdString();
}

// At night one node renders alone and gives up a frame its install cannot render; in the
// morning a second node starts. The frame was given up while no other node could render it:
// it is requeued for the newcomer, arrives, and the report goes.
TEST_F(FarmEndToEnd, AFrameGivenUpByANodeAloneIsRenderedByANodeThatStartsLater)
{
    constexpr int kFrames = 12;
    constexpr int kCrashFrame = 7;
    QueueOnServer("shot", kFrames);
    StartWatcher(1, 2);
    StartNode("night", 5, {{"LWSN_STANDIN_CRASH_AT_FRAME", QString::number(kCrashFrame)}});
    const QString report = Server.LocalPath("/repo/shot_missing.txt");
    ASSERT_TRUE(test::WaitFor([&] { return ReadAll(report) == QByteArray::number(kCrashFrame) + " given up by night\r\n"; },
                              kRunDeadlineMs)) << ReadAll(report).toStdString() << Outputs().toStdString();
    for (int f = 1; f <= kFrames; ++f)
        EXPECT_EQ(ColourImagesArrived("shot", f), f < kCrashFrame) << f;

    StartNode("morning", 5);
    ASSERT_TRUE(ShotArrives(kFrames)) << Outputs().toStdString();
    ASSERT_TRUE(test::WaitFor([&] { return !QFileInfo::exists(report); }, kRunDeadlineMs)) << Outputs().toStdString();
    EXPECT_TRUE(Watcher.Output().contains(QStringLiteral("that only night gave up, now that another node can render them: %1\n").arg(kCrashFrame)))
        << Outputs().toStdString();
    EXPECT_TRUE(Nodes[1]->Output().contains(QStringLiteral("Rendered "))) << Outputs().toStdString();
    ExpectEachFrameUploadedOnce("/repo/shot_output", "shot_rgb_", kFrames);
}

// A node whose renderer crashes on every frame of one scene (a plugin missing on that machine)
// keeps off it after three batches, and the other nodes render the scene to the end: its
// give-ups spend none of the frames' requeues, and no frame is reported missing. The watcher
// shows what the node keeps off, and leaves it out of the scene's share.
TEST_F(FarmEndToEnd, ANodeThatKeepsFailingASceneIsKeptOffItWhileTheOthersRenderItToTheEnd)
{
    constexpr int kFrames = 40;
    QueueOnServer({{"shot", "shot.zip", kFrames}, {"other", "other.zip", 3}});
    StartWatcher(1, 2);
    StartNode("broken", 10, {{"LWSN_STANDIN_CRASH_ON_SCENE", "shot.lws"}});
    StartNode("good", 10, {{"LWSN_STANDIN_FRAME_MS", "100"}});
    ASSERT_TRUE(test::WaitFor([&] { return Nodes[0]->Output().contains("ERROR: Kept off shot.lws: 3 batches in a row gave up frames of it"); },
                              kRunDeadlineMs)) << Outputs().toStdString();
    EXPECT_TRUE(ShotArrives(kFrames)) << Outputs().toStdString();
    EXPECT_TRUE(ShotLikeArrives("other", 3)) << Outputs().toStdString();
    ExpectEachFrameUploadedOnce("/repo/shot_output", "shot_rgb_", kFrames);
    EXPECT_TRUE(Watcher.Output().contains("that broken gave up")) << Outputs().toStdString();
    EXPECT_FALSE(Watcher.Output().contains("never arrived: ")) << Outputs().toStdString();
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/shot_missing.txt")));
    EXPECT_EQ(Nodes[0]->Output().count("Kept off shot.lws"), 1) << Outputs().toStdString();

    test::ChildProgram verb;
    ASSERT_TRUE(verb.Start(Box.File("manager/starvane-watcher"), {"--nodes"}, Box.File("manager")));
    ASSERT_TRUE(verb.WaitForExit(kRunDeadlineMs));
    EXPECT_EQ(verb.Process.exitCode(), 0) << verb.Errors().toStdString();
    EXPECT_TRUE(verb.Output().contains(QRegularExpression("\nbroken \\| [^\n]* \\| keeps off shot\\.lws\n"))) << verb.Output().toStdString();
}

// The completion check used to wait a fixed grace after a scene finished and then requeue
// every frame without an image: a frame longer than that was rendered twice. A frame a live
// node holds is now never requeued, however long it takes.
TEST_F(FarmEndToEnd, AFrameLongerThanEveryIntervalIsRenderedOnceWithoutAMissingReport)
{
    // The watcher's grace for nodes without a status file: 2 x 1 s + 30 s. The frame is longer.
    constexpr int kFrameMs = 40000;
    QueueOnServer("long", 1);
    StartWatcher(1, 2);
    // The watcher learns a scene's range from the queue: a node that claimed the only frame
    // before the watcher's first pass would leave it nothing to learn.
    const QString ledger = Box.File("manager/completion_check.ini");
    ASSERT_TRUE(test::WaitFor([&] { return ReadAll(ledger).contains("long.lws"); }, kRunDeadlineMs)) << Outputs().toStdString();
    StartNode("node1", 2, {{"LWSN_STANDIN_FRAME_MS", QString::number(kFrameMs)}});
    ASSERT_TRUE(ShotLikeArrives("long", 1)) << Outputs().toStdString();
    // Checked once the node holds no frame of it: every frame there, the scene leaves the ledger.
    ASSERT_TRUE(test::WaitFor([&] { return !ReadAll(ledger).contains("long.lws"); }, kRunDeadlineMs)) << Outputs().toStdString();
    ExpectEachFrameUploadedOnce("/repo/long_output", "long_rgb_", 1);
    EXPECT_FALSE(Watcher.Output().contains("Requeued frames")) << Outputs().toStdString();
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/long_missing.txt")));
}

// A scene that saves only alpha images used to be judged by its (empty) "rgb" folder: every
// frame was requeued twice and reported missing. One that saves none was requeued silently.
TEST_F(FarmEndToEnd, TheCompletionCheckJudgesTheImagesASceneSavesAndNamesOneThatSavesNone)
{
    QueueOnServer({{"mask", "mask.zip", 6, {"SaveRGB 0", "SaveAlpha 1"}}, {"blind", "blind.zip", 3, {"SaveRGB 0", "SaveAlpha 0"}}});
    StartWatcher(1, 2);
    const QString ledger = Box.File("manager/completion_check.ini");
    ASSERT_TRUE(test::WaitFor([&] { return ReadAll(ledger).contains("mask.lws") && ReadAll(ledger).contains("blind.lws"); },
                              kRunDeadlineMs)) << Outputs().toStdString();
    StartNode("node1", 2);
    // Checked once no node holds a frame of them: both leave the ledger.
    ASSERT_TRUE(test::WaitFor([&] { return !ReadAll(ledger).contains("mask.lws") && !ReadAll(ledger).contains("blind.lws"); },
                              kRunDeadlineMs)) << Outputs().toStdString();
    const QHash<QString, int> uploads = Server.Uploads("/repo/mask_output/alpha");
    EXPECT_EQ(uploads.size(), 6);
    for (int f = 1; f <= 6; ++f)
        EXPECT_EQ(uploads.value(QStringLiteral("mask_alpha_%1.png").arg(f, 4, 10, QChar(u'0'))), 1) << f;
    EXPECT_FALSE(Watcher.Output().contains("Requeued frames")) << Outputs().toStdString();
    for (const char *report : {"/repo/mask_missing.txt", "/repo/blind_missing.txt"})
        EXPECT_FALSE(QFileInfo::exists(Server.LocalPath(report))) << report;
    const QString none = "ERROR: blind.lws saves no images (no \"SaveRGB 1\" or \"SaveAlpha 1\" line): nothing it renders reaches the server";
    EXPECT_TRUE(test::WaitFor([&] { return Watcher.Output().contains(none); }, kRunDeadlineMs)) << Outputs().toStdString();
    EXPECT_TRUE(Nodes[0]->Output().contains(none)) << Outputs().toStdString();
    EXPECT_FALSE(Watcher.Output().contains("mask.lws saves no images"));
}

// A scene a user removed, and a queue blanked (as Initialize Server does), used to come back
// with "top" records once the grace had passed.
TEST_F(FarmEndToEnd, ARemovedSceneAndABlankedQueueStayAsTheUserLeftThem)
{
    QueueOnServer({{"keep", "keep.zip", 400}, {"gone", "gone.zip", 400}});
    StartWatcher(1, 2);
    StartNode("node1", 2, {{"LWSN_STANDIN_FRAME_MS", "500"}});
    const QString ledger = Box.File("manager/completion_check.ini");
    ASSERT_TRUE(test::WaitFor([&] { return ReadAll(ledger).contains("keep.lws") && ReadAll(ledger).contains("gone.lws"); },
                              kRunDeadlineMs)) << Outputs().toStdString();
    ASSERT_TRUE(test::WaitFor([&] { return QFileInfo::exists(Server.LocalPath("/repo/keep_output/rgb/keep_rgb_0001.png")); },
                              kRunDeadlineMs)) << Outputs().toStdString();

    test::ChildProgram remove;
    ASSERT_TRUE(remove.Start(Box.File("manager/starvane-watcher"), {"--remove", "gone.lws", "--offsite"}, Box.File("manager")));
    ASSERT_TRUE(remove.WaitForExit(kRunDeadlineMs));
    EXPECT_EQ(remove.Process.exitCode(), 0) << remove.Output().toStdString() << remove.Errors().toStdString();
    const QString queue = Server.LocalPath("/repo/0_oru_scenes_offsite.ini");
    ASSERT_TRUE(test::WaitFor([&] { return ReadAll(queue).startsWith("[Oru]") && !ReadAll(queue).contains("gone.lws"); },
                              kRunDeadlineMs)) << Outputs().toStdString();
    // The queue blanked under the node's feet, as Initialize Server writes it.
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::kEmptyQueue));

    // Past the grace and a dozen passes, nothing came back.
    EXPECT_FALSE(test::WaitFor([&] { return ReadAll(queue).contains("SceneName="); }, 45000)) << Outputs().toStdString();
    EXPECT_FALSE(Watcher.Output().contains("Requeued frames")) << Outputs().toStdString();
    EXPECT_FALSE(ReadAll(ledger).contains(".lws")) << ReadAll(ledger).toStdString();
    for (const char *report : {"/repo/keep_missing.txt", "/repo/gone_missing.txt"})
        EXPECT_FALSE(QFileInfo::exists(Server.LocalPath(report))) << report;
}

// A scene held mid-render keeps the frames done and its place: the frames already claimed
// finish, nothing more of it is claimed while the rest of the queue renders, the completion
// check leaves it alone, and released it goes back where it stood and ends.
TEST_F(FarmEndToEnd, AHeldSceneKeepsItsFramesAndItsPlaceUntilReleased)
{
    constexpr int kFrames = 200;
    QueueOnServer({{"first", "first.zip", 3}, {"shot", "shot.zip", kFrames}, {"other", "other.zip", 400}});
    StartWatcher(1, 2);
    const auto verb = [&](const QStringList &arguments) {
        test::ChildProgram program;
        EXPECT_TRUE(program.Start(Box.File("manager/starvane-watcher"), arguments, Box.File("manager")));
        EXPECT_TRUE(program.WaitForExit(kRunDeadlineMs));
        EXPECT_EQ(program.Process.exitCode(), 0) << program.Output().toStdString() << program.Errors().toStdString();
        return program.Output();
    };
    const QString queue = Server.LocalPath("/repo/0_oru_scenes_offsite.ini");
    const QString held = Server.LocalPath("/repo/0_oru_held_offsite.ini");
    // An interval that a loaded machine cannot make the node miss three times over: taken for
    // offline, its batch would be requeued and rendered twice.
    StartNode("node1", 10, {{"LWSN_STANDIN_FRAME_MS", "100"}});
    ASSERT_TRUE(test::WaitFor([&] { return ColourImagesArrived("shot", 5); }, kRunDeadlineMs)) << Outputs().toStdString();

    verb({"--hold", "shot.lws", "--offsite"});
    // The held file goes up before the queue file, so that the entry is never in neither:
    // between the two the scene is in both.
    ASSERT_TRUE(test::WaitFor([&] { return ReadAll(held).contains("SceneName=shot.lws") && !ReadAll(queue).contains("shot.lws"); },
                              kRunDeadlineMs)) << Outputs().toStdString();
    HeldQueue kept;
    ASSERT_TRUE(kept.Load(held));
    ASSERT_EQ(kept.HeldEntries().size(), 1);
    const int next = kept.HeldEntries()[0].Start().value_or(0);
    EXPECT_GT(next, 5) << "the frames claimed before the hold stay claimed";
    EXPECT_LE(next, kFrames);
    EXPECT_EQ(kept.Entries()[0].Before, "other.lws");

    // The rest of the queue renders meanwhile; nothing of shot past what was claimed.
    const auto otherFrames = [&] { return QDir(Server.LocalPath("/repo/other_output/rgb")).entryList(QDir::Files).size(); };
    ASSERT_TRUE(test::WaitFor([&] { return otherFrames() >= 20; }, kRunDeadlineMs)) << Outputs().toStdString();
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath(QStringLiteral("/repo/shot_output/rgb/shot_rgb_%1.png").arg(next, 4, 10, QChar(u'0')))));
    EXPECT_TRUE(verb({"--queue"}).contains(QRegularExpression("shot\\.lws \\| shot\\.zip \\| \\d+ of 200 \\| Held"))) << Outputs().toStdString();
    EXPECT_FALSE(Watcher.Output().contains("Requeued frames of shot.lws")) << Outputs().toStdString();

    // first is done by now: shot goes back before other, where it stood.
    verb({"--release", "shot.lws", "--offsite"});
    ASSERT_TRUE(test::WaitFor([&] { return ReadAll(queue).contains("shot.lws"); }, kRunDeadlineMs)) << Outputs().toStdString();
    QStringList order;
    for (const QueueEntry &entry : QueueFile(queue).Entries())
        order << entry.Scene;
    order.removeAll("first.lws");
    EXPECT_EQ(order, QStringList({"shot.lws", "other.lws"}));
    EXPECT_TRUE(ShotArrives(kFrames)) << Outputs().toStdString();
    ExpectEachFrameUploadedOnce("/repo/shot_output", "shot_rgb_", kFrames);
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/shot_missing.txt")));
}

// The managing watcher tells a receiver that a scene finished, once. A receiver that never
// answers holds up no pass: the scene is rendered and checked while it stalls, and the notice
// goes once it answers again.
TEST_F(FarmEndToEnd, AFinishedSceneIsNotifiedOnceAndAStalledReceiverDelaysNoPass)
{
    test::HttpReceiver receiver;
    ASSERT_TRUE(receiver.Start());
    receiver.SetAnswer(test::HttpReceiver::Answer::Stall);
    QueueOnServer("shot", 6);
    WatcherVerbose = true;
    StartWatcher(1, 2, receiver.Url());
    StartNode("node1", 2);
    const auto passes = [&] { return Watcher.Output().count("Onsite:\n"); };
    ASSERT_TRUE(ShotArrives(6)) << Outputs().toStdString();
    // The scene is checked (its notice sent into the stall) and the passes go on meanwhile.
    ASSERT_TRUE(test::WaitFor([&] { return receiver.Requests() >= 1; }, kRunDeadlineMs)) << Outputs().toStdString();
    const int stalledAt = passes();
    ASSERT_TRUE(test::WaitFor([&] { return passes() >= stalledAt + 3; }, 20000)) << "passes while the receiver stalls";
    EXPECT_TRUE(receiver.Taken().isEmpty());

    receiver.SetAnswer(test::HttpReceiver::Answer::Take);
    const auto finished = [&] {
        return std::count_if(receiver.Taken().cbegin(), receiver.Taken().cend(),
                             [](const QByteArray &body) { return body.contains("\"event\":\"sceneFinished\""); });
    };
    ASSERT_TRUE(test::WaitFor([&] { return finished() == 1; }, kRunDeadlineMs)) << Outputs().toStdString();
    const int deliveredAt = passes();
    ASSERT_TRUE(test::WaitFor([&] { return passes() >= deliveredAt + 3; }, 20000));
    EXPECT_EQ(finished(), 1) << "once";
    const QByteArray &body = *std::find_if(receiver.Taken().cbegin(), receiver.Taken().cend(),
                                           [](const QByteArray &b) { return b.contains("sceneFinished"); });
    EXPECT_TRUE(body.contains("\"scene\":\"shot.lws\"")) << body.toStdString();
    EXPECT_TRUE(body.contains("\"queue\":\"offsite\"")) << body.toStdString();
    EXPECT_TRUE(Watcher.Output().contains("ERROR: Notification to " + receiver.Url() + " failed")) << Outputs().toStdString();
}

// Two scenes finish: each is a line of the managing watcher's history, and --history prints
// them with their frames and the node that rendered them; --since leaves out what is older.
TEST_F(FarmEndToEnd, TheHistoryListsTheScenesThatFinished)
{
    QueueOnServer({{"shot", "shot.zip", 8}, {"night", "night.zip", 5}});
    StartWatcher(1, 2);
    StartNode("node1", 2);
    const QString history = Box.File("manager/scene_history.csv");
    ASSERT_TRUE(test::WaitFor([&] { return ReadAll(history).contains("shot.lws") && ReadAll(history).contains("night.lws"); },
                              kRunDeadlineMs)) << Outputs().toStdString();
    const auto run = [&](const QStringList &arguments) {
        test::ChildProgram verb;
        EXPECT_TRUE(verb.Start(Box.File("manager/starvane-watcher"), arguments, Box.File("manager")));
        EXPECT_TRUE(verb.WaitForExit(kRunDeadlineMs));
        return std::make_pair(verb.Process.exitCode(), verb.Output() + verb.Errors());
    };
    const auto [status, printed] = run({"--history"});
    EXPECT_EQ(status, 0) << printed.toStdString();
    for (const QString &scene : {QStringLiteral("shot.lws | offsite | "), QStringLiteral("night.lws | offsite | ")})
        EXPECT_TRUE(printed.contains(scene)) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QRegularExpression(R"(shot\.lws \| offsite( \| [^|]+){4} \| 8 \| [-0-9]+ \| 0 \| 0 \| node1 8 frames )")))
        << printed.toStdString();
    const auto [later, none] = run({"--history", "--since", QDate::currentDate().addDays(1).toString(Qt::ISODate)});
    EXPECT_EQ(later, 0);
    EXPECT_TRUE(none.contains("No scene finished in that time.")) << none.toStdString();
    const auto [refused, why] = run({"--history", "--since", "last tuesday"});
    EXPECT_EQ(refused, 2) << why.toStdString();
    EXPECT_TRUE(why.contains("--since takes a date as 2027-01-31")) << why.toStdString();
}

// A node that dies holds its batch no longer than three of its intervals: the managing
// watcher shows it offline and requeues the frames without images at once, so another node
// renders them while the scene is still in the queue.
TEST_F(FarmEndToEnd, AKilledNodeIsShownOfflineAndItsFramesAreRenderedByAnotherBeforeTheSceneEnds)
{
    constexpr int kFrames = 80;
    QueueOnServer("shot", kFrames);
    StartWatcher(2, 2);
    StartNode("victim", 2, {{"LWSN_STANDIN_FRAME_MS", "700"}});
    std::optional<NodeStatus> held;
    ASSERT_TRUE(test::WaitFor([&] {
        held = test::ReadOnlyRunOf(Server.LocalPath("/repo/0_oru_nodes"), "victim");
        return held && held->State == NodeState::Rendering && held->Batch && held->Batch->Last > held->Batch->First;
    }, kRunDeadlineMs)) << Outputs().toStdString();
    Nodes[0]->Signal(SIGKILL);
    ASSERT_TRUE(Nodes[0]->WaitForExit(kRunDeadlineMs));
    // Its renderer would go on writing into its folder: a dead machine's does not.
    QProcess::execute("pkill", {"-KILL", "-f", Box.File("victim/lwsn.exe")});
    const FrameSpan batch = *held->Batch;
    StartNode("rescuer", 2, {{"LWSN_STANDIN_FRAME_MS", "700"}});

    ASSERT_TRUE(test::WaitFor([&] { return Watcher.Output().contains("\nvictim | offline | shot.lws | "); }, kRunDeadlineMs))
        << Outputs().toStdString();
    const auto batchArrived = [&] {
        for (qint64 f = batch.First; f <= batch.Last; ++f) {
            if (!QFileInfo::exists(Server.LocalPath(QStringLiteral("/repo/shot_output/rgb/shot_rgb_%1.png").arg(f, 4, 10, QChar(u'0')))))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(test::WaitFor(batchArrived, kRunDeadlineMs)) << Outputs().toStdString();
    // The scene is still being rendered: its frames were not left for its end.
    const QList<QueueEntry> entries = QueueFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).Entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const QueueEntry &entry) {
        return entry.Scene == u"shot.lws" && entry.Start() <= entry.End();
    })) << ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).toStdString();
    EXPECT_TRUE(Watcher.Output().contains(QRegularExpression("Requeued frames of shot\\.lws that victim held when it went offline: ")))
        << Outputs().toStdString();
    ASSERT_TRUE(ShotLikeArrives("shot", kFrames)) << Outputs().toStdString();
    ExpectEachFrameUploadedOnce("/repo/shot_output", "shot_rgb_", kFrames, batch);
}

// A node whose watcher answers holds its next batch while the current one renders, and its
// status file says so. Stopped while it holds one, it gives that batch up instead of leaving
// it claimed in nobody's hands: the watcher requeues it at its next pass, and another node
// renders it, each frame once.
TEST_F(FarmEndToEnd, ANodeStoppedHoldingItsNextBatchGivesItUpAndAnotherRendersIt)
{
    constexpr int kFrames = 30;
    QueueOnServer("shot", kFrames);
    StartWatcherForFarNodes(5, 2);
    StartNode("leaver", 5, {{"LWSN_STANDIN_FRAME_MS", "700"}});
    const QString nodes = Server.LocalPath("/repo/0_oru_nodes");
    std::optional<NodeStatus> holding;
    ASSERT_TRUE(test::WaitFor([&] {
        holding = test::ReadOnlyRunOf(nodes, "leaver");
        return holding && holding->Batch && holding->Next;
    }, kRunDeadlineMs)) << Outputs().toStdString();
    EXPECT_GT(holding->Next->First, holding->Batch->Last) << "the next batch follows the one in hand";
    Nodes[0]->Signal(SIGTERM);
    ASSERT_TRUE(Nodes[0]->WaitForExit(kRunDeadlineMs)) << Outputs().toStdString();

    const std::optional<NodeStatus> stopped = test::ReadOnlyRunOf(nodes, "leaver");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->State, NodeState::Stopped);
    EXPECT_FALSE(stopped->Next) << "a stopped node holds no next batch";
    QList<FrameSpan> given;
    for (const GivenUpFrames &frames : stopped->GivenUp)
        given << frames.Frames;
    // The batch it held next when it stopped; a later one, if the first had started by then.
    EXPECT_TRUE(std::any_of(given.begin(), given.end(), [&](const FrameSpan &span) { return span.First >= holding->Next->First; }))
        << Outputs().toStdString();
    StartNode("rescuer", 5);
    ASSERT_TRUE(ShotLikeArrives("shot", kFrames)) << Outputs().toStdString();
    ExpectEachFrameUploadedOnce("/repo/shot_output", "shot_rgb_", kFrames);
}

// Many one-frame scenes, nodes far from the server. A node is killed, with its renderer, at
// the worst moment for the next scene: its status file says it holds the next scene's frame,
// which no other node may take, and it has not rendered it. The watcher requeues that frame
// once the node is offline, and every scene's frame arrives once.
TEST_F(FarmEndToEnd, ANodeKilledHoldingTheNextScenesFrameHasItRequeued)
{
    constexpr int kScenes = 8;
    QList<QueuedScene> scenes;
    for (int n = 1; n <= kScenes; ++n)
        scenes << QueuedScene{QStringLiteral("shot%1").arg(n), "shot.zip", 1};
    QueueOnServer(scenes);
    StartWatcherForFarNodes(3, 2);
    StartNode("victim", 3, {{"LWSN_STANDIN_FRAME_MS", "3000"}});
    const QString nodes = Server.LocalPath("/repo/0_oru_nodes");
    std::optional<NodeStatus> holding;
    ASSERT_TRUE(test::WaitFor([&] {
        holding = test::ReadOnlyRunOf(nodes, "victim");
        return holding && holding->Batch && holding->Next && !holding->NextScene.isEmpty();
    }, kRunDeadlineMs)) << Outputs().toStdString();
    const QList<pid_t> renderers = KillWithItsRenderers(*Nodes[0]);
    ASSERT_TRUE(Nodes[0]->WaitForExit(kRunDeadlineMs));
    for (const pid_t renderer : renderers)
        EXPECT_TRUE(test::WaitFor([&] { return !Alive(renderer); })) << "renderer " << renderer;
    EXPECT_NE(holding->NextScene, holding->Scene);
    EXPECT_EQ(holding->Next, (FrameSpan{1, 1}));

    StartNode("node1", 3);
    StartNode("node2", 3);
    for (int n = 1; n <= kScenes; ++n) {
        const QString stem = QStringLiteral("shot%1").arg(n);
        ASSERT_TRUE(ShotLikeArrives(stem, 1)) << stem.toStdString() << "\n" << Outputs().toStdString();
    }
    // The frame it held next, and the one it rendered, are rendered by the others once.
    for (int n = 1; n <= kScenes; ++n) {
        const QString stem = QStringLiteral("shot%1").arg(n);
        ExpectEachFrameUploadedOnce("/repo/" + stem + "_output", stem + "_rgb_", 1);
    }
    EXPECT_TRUE(Watcher.Output().contains("Requeued frames of " + holding->NextScene + " that victim held when it went offline"))
        << Outputs().toStdString();
}

// Two machines cloned with one name are two nodes: each has a status file of its own, the
// name is shown shared on the watcher and on both nodes, and the frames of the one killed are
// requeued as soon as it is offline, not at the scene's end. Once it is looked after, its
// file and the mark go.
TEST_P(FarmOnTwoServers, TwoRunningNodesWithOneNameAreTwoNodesAndTheNameIsShownShared)
{
    constexpr int kFrames = 60;
    QueueOnServer("shot", kFrames);
    StartWatcher(2, 2);
    StartNode("twin", 2, {{"LWSN_STANDIN_FRAME_MS", "700"}}, "machine1");
    StartNode("twin", 2, {{"LWSN_STANDIN_FRAME_MS", "700"}}, "machine2");
    const QString nodes = Server.LocalPath("/repo/0_oru_nodes");
    const auto said = [&](const char *text) {
        return std::all_of(Nodes.begin(), Nodes.end(), [&](const auto &node) { return node->Output().contains(text); });
    };
    ASSERT_TRUE(test::WaitFor([&] {
        return Watcher.Output().contains("ERROR: Two or more running nodes are named twin")
               && said("ERROR: Another running node is also named twin");
    }, kRunDeadlineMs)) << Outputs().toStdString();
    EXPECT_TRUE(Watcher.Output().contains(QRegularExpression(R"(\ntwin \| \w+ \(name shared\) \| )"))) << Outputs().toStdString();
    EXPECT_TRUE(QFileInfo::exists(nodes + "/twin.shared"));

    // Both hold a batch; the first machine dies.
    QMap<QString, NodeStatus> runs;
    ASSERT_TRUE(test::WaitFor([&] {
        runs.clear();
        for (const QString &file : test::NodeStatusFiles(nodes, "twin")) {
            if (const std::optional<NodeStatus> status = ReadNodeStatus(file); status && status->Batch)
                runs.insert(file, *status);
        }
        return runs.size() == 2;
    }, kRunDeadlineMs)) << Outputs().toStdString();
    Nodes[0]->Signal(SIGKILL);
    ASSERT_TRUE(Nodes[0]->WaitForExit(kRunDeadlineMs));
    QProcess::execute("pkill", {"-KILL", "-f", Box.File("machine1/lwsn.exe")});

    ASSERT_TRUE(test::WaitFor([&] { return test::NodeStatusFiles(nodes, "twin").size() == 1; }, kRunDeadlineMs))
        << Outputs().toStdString();
    const QString dead = runs.firstKey() == test::NodeStatusFiles(nodes, "twin")[0] ? runs.lastKey() : runs.firstKey();
    const FrameSpan batch = *runs[dead].Batch;
    ASSERT_TRUE(test::WaitFor([&] { return Watcher.Output().contains("Requeued frames of shot.lws that twin held when it went offline: "); },
                              kRunDeadlineMs)) << Outputs().toStdString();
    // The output is read from the pipes as it comes: waited for like the server's files.
    ASSERT_TRUE(test::WaitFor([&] {
        return !QFileInfo::exists(nodes + "/twin.shared") && Watcher.Output().contains("No two running nodes are named twin now");
    }, kRunDeadlineMs)) << Outputs().toStdString();
    ASSERT_TRUE(test::WaitFor([&] { return Nodes[1]->Output().contains("No other running node is named twin now"); }, kRunDeadlineMs))
        << Outputs().toStdString();
    // The colour images, which the completion check judges: the twin may die between a
    // frame's colour and alpha images, and only the colour ones bring a frame back.
    ASSERT_TRUE(test::WaitFor([&] { return ColourImagesArrived("shot", kFrames); }, kRunDeadlineMs)) << Outputs().toStdString();
    ExpectEachFrameUploadedOnce("/repo/shot_output", "shot_rgb_", kFrames, batch);
}

// A server that takes uploads slowly (about 500 bytes a second): a batch's images take far
// longer to go up than three of a node's intervals.
class FarmOnASlowLink : public FarmEndToEnd {
protected:
    void SetUp() override
    {
        Server.SetExtraConfig(Server.Program() == test::ServerProgram::Proftpd ? QStringLiteral("TransferRate STOR 0.5\n")
                                                                               : QStringLiteral("local_max_rate=500\n"));
        FarmEndToEnd::SetUp();
    }
};
using FarmOnASlowLinkOnTwoServers = test::OnEachServer<FarmOnASlowLink>;

// A node that is moving bytes is live: its presence goes up beside its own images, never
// behind them, so the managing watcher never takes it for offline and requeues nothing.
TEST_P(FarmOnASlowLinkOnTwoServers, ANodeWhoseUploadsOutlastItsIntervalsStaysLive)
{
    constexpr int kFrames = 4;
    QueueOnServer({{"shot", "shot.zip", kFrames, {"SaveRGB 1", "SaveAlpha 0"}}});
    // Images of some kilobytes: each takes seconds to go up, a batch's more than three of the
    // node's intervals.
    QByteArray scene = ReadAll(Server.LocalPath("/repo/shot.lws"));
    scene.replace("FrameSize 64 48", "FrameSize 800 600");
    ASSERT_TRUE(Server.WriteFile("/repo/shot.lws", scene));
    StartWatcher(2, 2);
    StartNode("slow", 2);
    ASSERT_TRUE(test::WaitFor([&] { return ColourImagesArrived("shot", kFrames); }, kRunDeadlineMs)) << Outputs().toStdString();
    const QString watcher = Watcher.Output();
    EXPECT_FALSE(watcher.contains("\nslow | offline | ")) << Outputs().toStdString();
    EXPECT_FALSE(watcher.contains("went offline")) << Outputs().toStdString();
    ExpectEachFrameUploadedOnce("/repo/shot_output", "shot_rgb_", kFrames);
}

// A hosted account or a NAS that allows few sessions: one for each node and one for the
// managing watcher. Each node wants two (its work and its status file); refused the second,
// it works over the one it has and lets no session sit idle while it waits for another.
class FarmOnFewSessions : public FarmEndToEnd {
protected:
    static constexpr int kNodes = 3;
    void SetUp() override
    {
        const int sessions = kNodes + 1;
        switch (Server.Program()) {
        case test::ServerProgram::PureFtpd: Server.SetExtraConfig(QStringLiteral("-c %1 -C %1").arg(sessions)); break;
        case test::ServerProgram::Proftpd: Server.SetExtraConfig(QStringLiteral("MaxInstances %1\n").arg(sessions)); break;
        default: Server.SetExtraConfig(QStringLiteral("max_clients=%1\nmax_per_ip=%1\n").arg(sessions)); break;
        }
        FarmEndToEnd::SetUp();
    }
};
using FarmOnFewSessionsOnTwoServers = test::OnEachServer<FarmOnFewSessions>;

TEST_P(FarmOnFewSessionsOnTwoServers, ThreeNodesAndAWatcherOnFourSessionsRenderEveryFrameOnce)
{
    constexpr int kFrames = 30;
    QueueOnServer("shot", kFrames);
    StartWatcher(5, 2);
    for (int n = 1; n <= kNodes; ++n)
        StartNode(QStringLiteral("node%1").arg(n), 5);
    ASSERT_TRUE(ShotArrives(kFrames)) << Outputs().toStdString();
    ExpectEachFrameUploadedOnce("/repo/shot_output", "shot_rgb_", kFrames);
    // Said once by each node that was refused a session, and in its status file: a node may
    // say it before its next status file goes up, and one refused at every try until the
    // frames were done writes its first once another lets its idle session go.
    const auto statusOf = [&](int n) {
        return test::ReadOnlyRunOf(Server.LocalPath("/repo/0_oru_nodes"), QStringLiteral("node%1").arg(n));
    };
    const auto saidRefused = [&](int n) { return Nodes[n - 1]->Output().count("working over one session"); };
    ASSERT_TRUE(test::WaitFor([&] {
        for (int n = 1; n <= kNodes; ++n) {
            const std::optional<NodeStatus> status = statusOf(n);
            if (!status || status->SessionRefused.isEmpty() != (saidRefused(n) == 0))
                return false;
        }
        return true;
    }, kRunDeadlineMs)) << Outputs().toStdString();
    int refused = 0;
    for (int n = 1; n <= kNodes; ++n) {
        EXPECT_LE(saidRefused(n), 1) << Outputs().toStdString();
        refused += int(saidRefused(n));
        EXPECT_TRUE(statusOf(n)->SessionRefused.isEmpty() || statusOf(n)->SessionRefused.startsWith("421 ")) << n;
    }
    EXPECT_GE(refused, kNodes - 1) << "four sessions for seven wanted\n" << Outputs().toStdString();
}

// Nodes started together, as after a power cut, used to claim in lockstep: each read the
// same queue file in the same second and claimed the same batch.
TEST_P(FarmOnTwoServers, EightNodesStartedTogetherRenderEveryFrameOnce)
{
    constexpr int kNodes = 8;
    constexpr int kFrames = 48;
    QueueOnServer("shot", kFrames);
    for (int n = 1; n <= kNodes; ++n)
        StartNode(QStringLiteral("node%1").arg(n), 10);
    ASSERT_NO_FATAL_FAILURE(ExpectShotRenderedOnceWhileEveryNodeRuns(kFrames));
    int rendering = 0;
    for (int n = 1; n <= kNodes; ++n)
        rendering += QFileInfo::exists(Server.LocalPath(QStringLiteral("/repo/shot_lws_node%1.log").arg(n)));
    EXPECT_GE(rendering, kNodes / 2) << "the frames were shared";
}

// With a managing watcher answering, the nodes ask it for frames instead of taking the lock
// each: every frame is rendered once, the watcher answers many claims in one hold of the
// lock, and no node waits for the lock to claim.
TEST_P(FarmOnTwoServers, NodesClaimThroughTheWatchersAnswersAndRenderEveryFrameOnce)
{
    constexpr int kNodes = 6;
    constexpr int kFrames = 36;
    QueueOnServer("shot", kFrames);
    WatcherVerbose = true;
    StartWatcher(5, 3600);
    // The watcher's beacon is up before the nodes start: each node asks from its first claim
    // of a scene it has. The nodes are far from the server (its replies come 20 ms late), as
    // only such a node asks; the watcher is beside it.
    ASSERT_TRUE(test::WaitFor([&] { return QFileInfo::exists(Server.LocalPath("/repo/oru_claims/answering.txt")); })) << Outputs().toStdString();
    UseProxy();
    Proxy->SetReplyDelay(20);
    for (int n = 1; n <= kNodes; ++n)
        StartNode(QStringLiteral("node%1").arg(n), 5);
    ASSERT_NO_FATAL_FAILURE(ExpectShotRenderedOnceWhileEveryNodeRuns(kFrames));
    EXPECT_TRUE(Watcher.Output().contains("Answered ")) << "the watcher answered claims: " << Outputs().toStdString();
    QStringList unanswered;
    for (const auto &node : Nodes) {
        if (node->Output().contains("did not answer the claim"))
            unanswered << node->Output();
    }
    EXPECT_TRUE(unanswered.isEmpty()) << unanswered.join("\n").toStdString();
}

// The worst moments to die in a claim the managing watcher answers, each frame rendered once
// all the same: the watcher killed once its publish is on the server and before any answer
// went up (started again, it answers anew or its nodes claim through the lock), a node killed
// once its request is on the server (the watcher answers a dead node), and a node killed once
// its answer came. Each time frames the watcher gave are held by no live node: the
// completion check requeues them.
enum class ClaimDeath { WatcherAfterItsPublish, NodeOnceItsRequestIsUp, NodeOnceItReadItsAnswer };
const char *ClaimDeathText(ClaimDeath death)
{
    switch (death) {
    case ClaimDeath::WatcherAfterItsPublish: return "WatcherAfterItsPublish";
    case ClaimDeath::NodeOnceItsRequestIsUp: return "NodeOnceItsRequestIsUp";
    case ClaimDeath::NodeOnceItReadItsAnswer: return "NodeOnceItReadItsAnswer";
    }
    return "";
}
// How a test's parameter is printed.
void PrintTo(ClaimDeath death, std::ostream *out)
{
    *out << ClaimDeathText(death);
}

class FarmWithADeathMidClaim : public FarmEndToEnd,
                               public ::testing::WithParamInterface<std::tuple<test::ServerProgram, ClaimDeath>> {
protected:
    void SetUp() override
    {
        Server.Use(std::get<0>(GetParam()));
        FarmEndToEnd::SetUp();
    }
    // What the proxy saw at the moment of the death, read from the server's disk then.
    struct Moment {
        bool Came = false;
        QByteArray Command;
        qint64 QueueStart = 0;
        QStringList Claims;
        std::optional<ClaimAnswer> Answer;
        QList<pid_t> Renderers;
    } Death;
    // The file a STOR or RETR names, on the server's disk.
    QString FileOf(const QByteArray &command) const { return Server.LocalPath(QString::fromLatin1(command.mid(5))); }
    void NoteMoment(const QByteArray &command)
    {
        Death.Came = true;
        Death.Command = command;
        Death.QueueStart = IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).ReadInteger("1", "StartFrame", 0);
        Death.Claims = QDir(Server.LocalPath("/repo/oru_claims")).entryList(QDir::Files);
    }
    static bool Names(const QByteArray &command, const char *verb, const QByteArray &who, const char *suffix)
    {
        return command.startsWith(verb) && command.contains("/oru_claims/" + who) && command.endsWith(suffix);
    }
    static std::optional<ClaimAnswer> AnswerIn(const QString &file) { return ClaimAnswer::Read(ReadAll(file)); }
};

std::string ClaimDeathName(const ::testing::TestParamInfo<std::tuple<test::ServerProgram, ClaimDeath>> &info)
{
    return std::string(test::ServerName(std::get<0>(info.param))) + "_" + ClaimDeathText(std::get<1>(info.param));
}

TEST_P(FarmWithADeathMidClaim, EveryFrameIsRenderedOnce)
{
    const ClaimDeath death = std::get<1>(GetParam());
    const bool watcherDies = death == ClaimDeath::WatcherAfterItsPublish;
    constexpr int kFrames = 12;
    QueueOnServer("shot", kFrames);
    // The watcher beside the server, behind a proxy of its own that delays nothing. A pass
    // every 2 s, and the shortest grace after a scene's last claim (30 s and two of the
    // interval it is given): the completion check comes soon after the last frame.
    WatcherProxy = std::make_unique<test::ControlProxy>(Server.Port());
    ASSERT_TRUE(WatcherProxy->Start());
    WatcherVerbose = true;
    StartWatcher(1, 2);
    // The range is in the ledger and the beacon up before a node claims.
    const QString ledger = Box.File("manager/completion_check.ini");
    ASSERT_TRUE(test::WaitFor([&] {
        return ReadAll(ledger).contains("shot.lws") && QFileInfo::exists(Server.LocalPath("/repo/oru_claims/answering.txt"));
    }, kRunDeadlineMs)) << Outputs().toStdString();
    UseProxy();
    Proxy->SetReplyDelay(20);

    // The victim is the first node.
    const QByteArray victim = watcherDies ? QByteArray() : QByteArray("victim.");
    switch (death) {
    case ClaimDeath::WatcherAfterItsPublish:
        // Its first answer's upload is kept from the server, and the watcher dies there.
        WatcherProxy->FilterCommands([this](const QByteArray &command) {
            if (Death.Came || !Names(command, "STOR ", {}, ".answer"))
                return true;
            Watcher.Signal(SIGKILL);
            NoteMoment(command);
            return false;
        });
        break;
    case ClaimDeath::NodeOnceItsRequestIsUp:
        Proxy->WatchReplies([this, victim](const QByteArray &command, const QByteArray &reply) {
            if (Death.Came || !reply.startsWith('2') || !Names(command, "STOR ", victim, ".request"))
                return;
            Death.Renderers = KillWithItsRenderers(*Nodes[0]);
            NoteMoment(command);
        });
        break;
    case ClaimDeath::NodeOnceItReadItsAnswer:
        Proxy->WatchReplies([this, victim](const QByteArray &command, const QByteArray &reply) {
            if (Death.Came || !reply.startsWith("226") || !Names(command, "RETR ", victim, ".answer"))
                return;
            Death.Renderers = KillWithItsRenderers(*Nodes[0]);
            NoteMoment(command);
            Death.Answer = AnswerIn(FileOf(command));
        });
        break;
    }
    StartNode(watcherDies ? "node3" : "victim", 3);
    StartNode("node1", 3);
    StartNode("node2", 3);
    ASSERT_TRUE(test::WaitFor([&] { return Death.Came; }, kRunDeadlineMs)) << Outputs().toStdString();
    test::ChildProgram &dead = watcherDies ? Watcher : *Nodes[0];
    ASSERT_TRUE(dead.WaitForExit(kRunDeadlineMs));
    EXPECT_EQ(dead.Process.exitStatus(), QProcess::CrashExit);
    for (const pid_t renderer : std::as_const(Death.Renderers))
        EXPECT_TRUE(test::WaitFor([&] { return !Alive(renderer); })) << "renderer " << renderer;
    std::optional<FrameSpan> orphaned;
    if (watcherDies) {
        // Its publish is on the server, the requests still wait beside it, and no answer.
        EXPECT_GT(Death.QueueStart, 1) << Death.Command.toStdString();
        EXPECT_FALSE(Death.Claims.filter(QRegularExpression("\\.request$")).isEmpty()) << Death.Claims.join(" ").toStdString();
        EXPECT_TRUE(Death.Claims.filter(QRegularExpression("\\.answer$")).isEmpty()) << Death.Claims.join(" ").toStdString();
        RestartWatcher();
    } else if (death == ClaimDeath::NodeOnceItsRequestIsUp) {
        // The request was on the server's disk; the watcher answers it for a node now dead.
        EXPECT_TRUE(Death.Claims.contains(QFileInfo(FileOf(Death.Command)).fileName())) << Death.Claims.join(" ").toStdString();
        const QString answer = FileOf(Death.Command).replace(QRegularExpression("\\.request$"), ".answer");
        ASSERT_TRUE(test::WaitFor([&] { return AnswerIn(answer).has_value(); }, kRunDeadlineMs)) << Outputs().toStdString();
        orphaned = AnswerIn(answer)->Batch;
        ASSERT_TRUE(orphaned) << ReadAll(answer).toStdString();
    } else {
        // The answer it read gave it frames.
        ASSERT_TRUE(Death.Answer) << Death.Command.toStdString();
        orphaned = Death.Answer->Batch;
        ASSERT_TRUE(orphaned) << Death.Command.toStdString();
    }

    const auto othersRunning = [&] {
        return std::all_of(Nodes.begin() + (watcherDies ? 0 : 1), Nodes.end(), [](const auto &node) { return node->Running(); });
    };
    ASSERT_TRUE(test::WaitFor([&] { return ColourImagesArrived("shot", kFrames) || !othersRunning() || !Watcher.Running(); },
                              kRunDeadlineMs)) << Outputs().toStdString();
    ASSERT_TRUE(othersRunning()) << Outputs().toStdString();
    ASSERT_TRUE(Watcher.Running()) << Outputs().toStdString();
    // The colour images are what the completion check judges; the alpha ones of the last
    // frames may still be on their way.
    ASSERT_TRUE(ShotArrives(kFrames)) << Outputs().toStdString();
    ExpectEachFrameUploadedOnce("/repo/shot_output", "shot_rgb_", kFrames);
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/shot_missing.txt"))) << Outputs().toStdString();
    if (orphaned) {
        // The dead node's frames came back by the completion check, and it rendered nothing.
        const QString frames = RangeTexts({{orphaned->First, orphaned->Last}}).join(", ");
        EXPECT_TRUE(Watcher.Output().contains(QRegularExpression(
            "Requeued frames of shot\\.lws that (never arrived|victim held when it went offline): [0-9, -]*"
            + QRegularExpression::escape(frames)))) << frames.toStdString() << "\n" << Outputs().toStdString();
        EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/shot_lws_victim.log"))) << Outputs().toStdString();
    } else {
        // The frames of the round whose answers never went up came back the same way.
        EXPECT_TRUE(Watcher.Output().contains("Requeued frames of shot.lws that never arrived: ")) << Outputs().toStdString();
    }
}

// A managing pass and a claim used to race: a claim uploaded after the pass's publish, from
// a copy read before it, took the new scene out of the queue again.
TEST_P(FarmOnTwoServers, TwentyScenesTakenInOneByOneWhileEightNodesClaim)
{
    constexpr int kNodes = 8;
    constexpr int kScenes = 20;
    StartWatcher(5, 1);
    for (int n = 1; n <= kNodes; ++n)
        StartNode(QStringLiteral("node%1").arg(n), 5);
    for (int i = 1; i <= kScenes; ++i) {
        const QString name = QStringLiteral("Shot %1").arg(i, 2, 10, QChar(u'0'));
        Drop(name + ".lws", kScene + QStringList{"ORU_Content " + name + " Content.zip"}, name + " Content.zip");
        // One by one: the next once the watcher has taken this one in.
        ASSERT_TRUE(test::WaitFor([&] { return !QFileInfo::exists(Box.File("watch/" + name + ".lws")); }, kRunDeadlineMs))
            << Outputs().toStdString();
    }
    for (int i = 1; i <= kScenes; ++i) {
        const QString stem = QStringLiteral("shot_%1").arg(i, 2, 10, QChar(u'0'));
        QString output;
        ASSERT_TRUE(test::WaitFor([&] {
            output = OutputFolder(stem);
            return !output.isEmpty() && HasImages(output, stem + "_rgb_", stem + "_alpha_", 3);
        }, kRunDeadlineMs)) << stem.toStdString() << "\n" << Outputs().toStdString();
        ExpectEachFrameUploadedOnce("/repo/" + QDir(output).dirName(), stem + "_rgb_", 3);
    }
    EXPECT_FALSE(Watcher.Output().contains("ERROR")) << Outputs().toStdString();
}

// Names in any script keep their bytes from the watch folder to the images: two scenes named
// in Japanese, dropped together, stay two scenes with two output folders.
TEST_P(FarmOnTwoServers, ScenesNamedOutsideLatin1AreRenderedEachIntoItsOwnFolder)
{
    const QStringList stems = {QStringLiteral("ショット"), QStringLiteral("カメラ一")};
    Drop(stems[0] + ".lws", kScene + QStringList{"oru_content kit1.zip"}, "kit1.zip");
    Drop(stems[1] + ".lws", kScene + QStringList{"oru_content kit2.zip"}, "kit2.zip");
    StartWatcher();
    StartNode("node1");
    for (const QString &stem : stems) {
        QString output;
        ASSERT_TRUE(test::WaitFor([&] {
            output = OutputFolder(stem);
            return !output.isEmpty() && HasImages(output, stem + "_rgb_", stem + "_alpha_", 3);
        }, kRunDeadlineMs)) << stem.toStdString() << "\n" << Outputs().toStdString();
        // (vsftpd's log shows such names as "?": the folder itself is the record here.)
        EXPECT_EQ(QDir(output + "/rgb").entryList(QDir::Files).size(), 3) << stem.toStdString();
    }
    EXPECT_EQ(QDir(Server.LocalPath("/repo")).entryList({"*.lws"}, QDir::Files).size(), 2);
    EXPECT_FALSE(Outputs().contains("????")) << Outputs().toStdString();
}

// What a node killed while it held the queue lock leaves: the folder and its token.
TEST_P(FarmOnTwoServers, AStaleLockIsBrokenAndTheFarmGoesOn)
{
    constexpr int kFrames = 3;
    QueueShotBehindALock(kFrames, {}, {"oru_lock_node9.00000000deadbeef"});
    // A lock held is waited for: no claim in the first half of its staleness.
    EXPECT_FALSE(test::WaitFor([&] { return Nodes[0]->Output().contains("Frames gathered"); }, 20000)) << Outputs().toStdString();
    ASSERT_TRUE(ShotArrives(kFrames)) << Outputs().toStdString();
    // The transfer lines are printed at the node's next display cycle, which may come after
    // three short frames.
    ASSERT_TRUE(test::WaitFor([&] { return Nodes[0]->Output().contains("Oru: Breaking the queue lock of node9, unchanged for 60 seconds"); },
                              kRunDeadlineMs)) << Outputs().toStdString();
    const QString output = Nodes[0]->Output();
    EXPECT_TRUE(output.contains("Oru: The queue is locked by node9; gave up after 30 seconds")) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/0_oru_queue_lock/oru_lock_node9.00000000deadbeef")));
    ExpectEachFrameUploadedOnce("/repo/shot_output", "shot_rgb_", kFrames);
}

// A lock folder that holds what is not the farm's (a folder an FTP program made, a file with
// blanks): once stale it is moved aside whole, said once, and the farm renders.
TEST_P(FarmOnTwoServers, ALockFolderHoldingOtherFilesIsMovedAsideAndTheFarmGoesOn)
{
    constexpr int kFrames = 3;
    QueueShotBehindALock(kFrames, {"New folder"}, {"my notes.txt"});
    ASSERT_TRUE(ShotArrives(kFrames)) << Outputs().toStdString();
    const QString said = "ERROR: The queue lock folder held what is not the farm's (New folder, my notes.txt)";
    ASSERT_TRUE(test::WaitFor([&] { return Nodes[0]->Output().contains(said); }, kRunDeadlineMs)) << Outputs().toStdString();
    const QString output = Nodes[0]->Output();
    EXPECT_EQ(output.count(said), 1) << output.toStdString();
    const QStringList aside = QDir(Server.LocalPath("/repo")).entryList({"0_oru_queue_lock.stale-*"}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(Server.LocalPath("/repo/" + aside[0] + "/my notes.txt"))) << "nothing of the user's deleted";
    ExpectEachFrameUploadedOnce("/repo/shot_output", "shot_rgb_", kFrames);
}

// A server that stops answering on the sessions already open (a wedged session, a firewall
// that forgot the connection) while new ones are served, at the moment the node holds the
// queue lock and asks for the queue: the node gives the silent session up, releases the lock
// over a new one and renders the scene to the end.
TEST_F(FarmEndToEnd, ASilentSessionWhileTheLockIsHeldIsDroppedAndEveryFrameArrives)
{
    constexpr int kFrames = 3;
    UseProxy();
    Proxy->SilenceWhenSent("RETR /repo/0_oru_scenes_offsite.ini");
    QueueOnServer("shot", kFrames);
    StartNode("node1", 10);
    ASSERT_TRUE(ShotArrives(kFrames)) << Outputs().toStdString();
    EXPECT_GE(Proxy->Silenced(), 1);
    const QString output = Nodes[0]->Output();
    EXPECT_TRUE(output.contains("Oru: The server did not answer for 30 s; the connection was dropped")) << output.toStdString();
    EXPECT_FALSE(output.contains("Breaking the queue lock")) << "the node released its own lock: " << output.toStdString();
    EXPECT_TRUE(test::WaitFor([&] { return !QFileInfo::exists(Server.LocalPath("/repo/0_oru_queue_lock")); }));
    ExpectEachFrameUploadedOnce("/repo/shot_output", "shot_rgb_", kFrames);
}

// A slow link: every reply of the server half a second late, for the managing watcher and the
// node alike. The lock's limits follow the replies, the intake and the completion check stay
// outside it, and a dropped scene renders to the end.
TEST_F(FarmEndToEnd, EveryReplyHalfASecondLateStillRendersADroppedScene)
{
    UseProxy();
    Proxy->SetReplyDelay(500);
    Drop("Slow.lws", kScene + QStringList{"oru_content slow.zip"}, "slow.zip");
    StartWatcher(30);
    StartNode("node1", 30);
    QString output;
    ASSERT_TRUE(test::WaitFor([&] {
        output = OutputFolder("slow");
        return !output.isEmpty() && HasImages(output, "slow_rgb_", "slow_alpha_", 3);
    }, kRunDeadlineMs * 2)) << Outputs().toStdString();
    ExpectEachFrameUploadedOnce("/repo/" + QDir(output).dirName(), "slow_rgb_", 3);
    EXPECT_FALSE(Outputs().contains("held too long")) << Outputs().toStdString();
}

// Queued by hand, as a studio's own tools may do it: a scene and its archive with blanks in
// their names, beside a plain scene. Four nodes started together render both to the end, each
// frame once, on every server.
TEST_P(FarmOnEachServer, ASceneAndArchiveWithBlanksRenderBesideAPlainSceneOnFourNodes)
{
    constexpr int kNodes = 4;
    constexpr int kFrames = 30;
    QueueOnServer({{"night shot", "night kit.zip", kFrames}, {"shot", "shot.zip", kFrames}});
    for (int n = 1; n <= kNodes; ++n)
        StartNode(QStringLiteral("node%1").arg(n), 10);
    ASSERT_TRUE(test::WaitFor([&] {
        return (HasImages(Server.LocalPath("/repo/night shot_output"), "night shot_rgb_", "night shot_alpha_", kFrames)
                && HasImages(Server.LocalPath("/repo/shot_output"), "shot_rgb_", "shot_alpha_", kFrames))
               || !AllNodesRunning();
    }, kRunDeadlineMs)) << Outputs().toStdString();
    ASSERT_TRUE(AllNodesRunning()) << Outputs().toStdString();
    ExpectEachFrameUploadedOnce("/repo/night shot_output", "night shot_rgb_", kFrames);
    ExpectEachFrameUploadedOnce("/repo/shot_output", "shot_rgb_", kFrames);
    EXPECT_FALSE(Outputs().contains("not found")) << Outputs().toStdString();
}

// The farm against a server that takes nothing but TLS, with a certificate of its own.
class FarmOverTls : public FarmEndToEnd {
protected:
    void SetUp() override
    {
        test::TestCertificate made;
        QString error;
        ASSERT_TRUE(test::MakeCertificate(Certificates.Path(), test::CertificateDates::Current, made, error)) << error.toStdString();
        Server.ServeTls(made.CertificateFile, made.KeyFile);
        TlsPin = made.Fingerprint;
        FarmEndToEnd::SetUp();
    }
    test::Sandbox Certificates;
};
using FarmOverTlsOnTwoServers = test::OnEachServer<FarmOverTls>;

// Offsite nodes across the internet: the managing watcher takes a dropped scene in, a node
// renders it and the scene leaves the queue, all over TLS. A node that trusts another
// certificate names the refusal and renders nothing. No log-in crossed in clear.
TEST_P(FarmOverTlsOnTwoServers, ADroppedSceneIsTakenInAndRenderedOverTls)
{
    UseProxy();
    Drop("Night.lws", kScene + QStringList{"oru_content night.zip"}, "night.zip");
    StartWatcher();
    ASSERT_TRUE(test::WaitFor([&] { return Queued("night(", 1); }, kRunDeadlineMs)) << Outputs().toStdString();
    StartNode("node1");
    const QString trusted = TlsPin;
    TlsPin = QString(64, u'0');
    StartNode("stranger");
    TlsPin = trusted;
    QString output;
    ASSERT_TRUE(test::WaitFor([&] {
        output = OutputFolder("night");
        return !output.isEmpty() && HasImages(output, "night_rgb_", "night_alpha_", 3);
    }, kRunDeadlineMs)) << Outputs().toStdString();
    ExpectEachFrameUploadedOnce("/repo/" + QDir(output).dirName(), "night_rgb_", 3);
    ASSERT_TRUE(test::WaitFor([&] {
        const QByteArray queue = ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
        return queue.startsWith("[Oru]") && !queue.contains("night");
    }, kRunDeadlineMs)) << Outputs().toStdString();

    const QString refused = Nodes[1]->Output() + Nodes[1]->Errors();
    EXPECT_TRUE(refused.contains("does not match ftpTlsFingerprint; the server shows " + trusted)) << refused.toStdString();
    EXPECT_TRUE(QDir(Server.LocalPath("/repo")).entryList({"*_stranger.log"}, QDir::Files).isEmpty()) << "the refused node rendered nothing";
    const QByteArray wire = Proxy->Traffic();
    EXPECT_FALSE(wire.contains(test::FtpServer::kPassword));
    EXPECT_FALSE(wire.contains("PASS "));
    EXPECT_FALSE(wire.contains("RETR ")) << "no command crossed in clear";
}

INSTANTIATE_TEST_SUITE_P(Servers, FarmOverTlsOnTwoServers, ::testing::ValuesIn(test::kFarmServers), test::ServerParamName);
INSTANTIATE_TEST_SUITE_P(Servers, FarmOnTwoServers, ::testing::ValuesIn(test::kFarmServers), test::ServerParamName);
INSTANTIATE_TEST_SUITE_P(Servers, FarmOnFewSessionsOnTwoServers, ::testing::ValuesIn(test::kFarmServers), test::ServerParamName);
// Pure-FTPd's throttle (-T) failed transfers here ("Check settings and network connection"):
// ProFTPD's is used.
INSTANTIATE_TEST_SUITE_P(Servers, FarmOnASlowLinkOnTwoServers, ::testing::Values(test::ServerProgram::Vsftpd, test::ServerProgram::Proftpd),
                         test::ServerParamName);
INSTANTIATE_TEST_SUITE_P(Servers, FarmOnEachServer, ::testing::ValuesIn(test::kEveryServer), test::ServerParamName);
INSTANTIATE_TEST_SUITE_P(Servers, FarmWithADeathMidClaim,
                         ::testing::Combine(::testing::ValuesIn(test::kFarmServers),
                                            ::testing::Values(ClaimDeath::WatcherAfterItsPublish, ClaimDeath::NodeOnceItsRequestIsUp,
                                                              ClaimDeath::NodeOnceItReadItsAnswer)),
                         ClaimDeathName);

} // namespace
} // namespace starvane

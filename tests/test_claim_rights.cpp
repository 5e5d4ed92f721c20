// A farm whose nodes' FTP account may not write the queue files, as a studio sets one up for
// rented nodes: ProFTPD serves the managing watcher's account with every right and the nodes'
// account without the right to upload, rename onto or delete 0_oru_scenes_*. The built
// programs run as child processes on loopback, the stand-in renderer renders.
#include "core/ini_file.h"
#include "core/node_status.h"
#include "core/settings.h"
#include "core/text.h"
#include "tests/support/child_program.h"
#include "tests/support/farm_programs.h"

#include <QDir>
#include <QRegularExpression>

namespace starvane {
namespace {

using test::FtpServer;
using test::ReadAll;

constexpr int kRunDeadlineMs = 240000;
// What each node says once, when the server refuses its claim's write of a queue file, and
// once each time it finds no watcher answering.
const QString kRefusalSaid = QStringLiteral("may not write the queue files: it claims through the managing watcher's answers from now on");
const QString kWaitSaid = QStringLiteral("No managing watcher answers claims");

class ClaimRights : public test::ServerTest {
protected:
    void SetUp() override
    {
        Server.Use(test::ServerProgram::Proftpd);
        Server.DenyToNodesAccount(QStringLiteral("/repo/0_oru_scenes_*"));
        test::ServerTest::SetUp();
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", test::kEmptyQueue));
        QDir(Box.Path()).mkpath("watch");
    }
    void TearDown() override
    {
        for (const auto &node : Nodes)
            node->Signal(SIGKILL);
    }
    // The scene "shot" of frames frames queued on the server as the managing watcher left it:
    // the scene, its archive, its output folders and its entry.
    void QueueShot(int frames)
    {
        const QStringList scene = {"LWSC", "3", "FirstFrame 1", QStringLiteral("LastFrame %1").arg(frames), "FrameSize 64 48",
                                   "GlobalPixelAspect 1.0", "SaveRGB 1", "SaveRGBImagesPrefix C:\\out\\final_"};
        ASSERT_TRUE(Server.WriteFile("/repo/shot.lws", ToBytes(scene.join("\r\n") + "\r\n")));
        ASSERT_TRUE(test::MakeZip(Box.File("shot.zip"), {{"objects/box.lwo", "LWOB", {}}}));
        ASSERT_TRUE(Server.WriteFile("/repo/shot.zip", ReadAll(Box.File("shot.zip"))));
        for (const char *folder : {"_output", "_output/rgb", "_output/alpha"})
            ASSERT_TRUE(Server.MakeFolder("/repo/shot" + QString::fromLatin1(folder)));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::QueueText({{"shot.lws", "shot.zip", "1", QString::number(frames)}})));
    }
    void StartWatcher()
    {
        const QString folder = Box.File("manager");
        ASSERT_TRUE(test::InstallPrograms(folder, {"starvane-watcher"}));
        TOru_Settings settings = test::ManagerSettings(Server.PortText(), Box.File("watch"), 3600);
        settings.ftpCheckInterval = 5;
        ASSERT_TRUE(settings.Save(folder + "/" + kSettingsFileName));
        ASSERT_TRUE(Watcher.Start(folder + "/starvane-watcher", {"--headless", "--verbose"}, folder));
        // Its beacon is up: the nodes learn that it answers.
        ASSERT_TRUE(test::WaitFor([&] { return QFileInfo::exists(Server.LocalPath("/repo/oru_claims/answering.txt")); }, kRunDeadlineMs))
            << Outputs().toStdString();
    }
    // A node on the nodes' account, near the server: its replies come at once, so that only
    // the refusal sends it to the watcher's answers.
    void StartNode(const QString &name, int checkInterval)
    {
        const QString folder = Box.File(name);
        QDir().mkpath(folder + "/config");
        ASSERT_TRUE(test::InstallPrograms(folder, {"starvane-cloud", "lwsn.exe"}));
        TOru_Settings settings = test::NodeSettings(name, Server.PortText(), folder + "/lwsn.exe", folder + "/config", checkInterval);
        settings.ftpUser = QString::fromLatin1(FtpServer::kNodesUser);
        settings.ftpPassword = QString::fromLatin1(FtpServer::kNodesPassword);
        ASSERT_TRUE(settings.Save(folder + "/" + kSettingsFileName));
        Nodes.push_back(std::make_unique<test::ChildProgram>());
        ASSERT_TRUE(Nodes.back()->Start(folder + "/starvane-cloud", {"--headless"}, folder, {{"LWSN_STANDIN_FRAME_MS", "50"}}));
    }
    QString Outputs()
    {
        QString all = "watcher:\n" + Watcher.Output() + Watcher.Errors();
        for (const auto &node : Nodes)
            all += "\nnode:\n" + node->Output() + node->Errors();
        return all;
    }
    bool ShotArrived(int frames) const
    {
        for (int f = 1; f <= frames; ++f) {
            if (!QFileInfo::exists(Server.LocalPath(QStringLiteral("/repo/shot_output/rgb/shot_rgb_%1.png").arg(f, 4, 10, QChar(u'0')))))
                return false;
        }
        return true;
    }
    void ExpectEachFrameUploadedOnce(int frames) const
    {
        const QHash<QString, int> uploads = Server.Uploads("/repo/shot_output/rgb");
        EXPECT_EQ(uploads.size(), frames);
        for (int f = 1; f <= frames; ++f)
            EXPECT_EQ(uploads.value(QStringLiteral("shot_rgb_%1.png").arg(f, 4, 10, QChar(u'0'))), 1) << f;
    }
    // The nodes' account's writes of the queue files the server logged: those it carried out
    // and those it refused.
    struct QueueWrites {
        QStringList Done;
        QStringList Refused;
    };
    QueueWrites NodesQueueWrites() const
    {
        static const QRegularExpression write(QStringLiteral("^(\\d{3}) (STOR|APPE|STOU|RNFR|RNTO|DELE) \\S*0_oru_scenes_"));
        QueueWrites writes;
        for (const QString &line : Server.AccountCommands(QString::fromLatin1(FtpServer::kNodesUser))) {
            if (const QRegularExpressionMatch match = write.match(line); match.hasMatch())
                (match.captured(1).startsWith(u'5') ? writes.Refused : writes.Done) << line;
        }
        return writes;
    }

    test::ChildProgram Watcher;
    std::vector<std::unique_ptr<test::ChildProgram>> Nodes;
};

// Four nodes near the server, whose account may not write the queue files: each is refused
// once at its first claim through the lock, says so once, and then claims through the
// managing watcher's answers. Every frame renders once, and only the watcher's account ever
// wrote the queue files.
TEST_F(ClaimRights, NodesThatMayNotWriteTheQueueClaimThroughTheWatchersAnswers)
{
    constexpr int kNodes = 4;
    constexpr int kFrames = 40;
    QueueShot(kFrames);
    StartWatcher();
    for (int n = 1; n <= kNodes; ++n)
        StartNode(QStringLiteral("node%1").arg(n), 5);
    ASSERT_TRUE(test::WaitFor([&] {
        return ShotArrived(kFrames) || std::any_of(Nodes.begin(), Nodes.end(), [](const auto &node) { return !node->Running(); });
    }, kRunDeadlineMs)) << Outputs().toStdString();
    ASSERT_TRUE(ShotArrived(kFrames)) << Outputs().toStdString();
    ExpectEachFrameUploadedOnce(kFrames);
    EXPECT_EQ(IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).ReadInteger("1", "StartFrame", 0), kFrames + 1);
    EXPECT_TRUE(Watcher.Output().contains("Answered ")) << Outputs().toStdString();

    const QueueWrites writes = NodesQueueWrites();
    EXPECT_TRUE(writes.Done.isEmpty()) << writes.Done.join("\n").toStdString();
    EXPECT_FALSE(writes.Refused.isEmpty()) << "the nodes tried the lock first, and were refused";
    int said = 0;
    for (const auto &node : Nodes) {
        const qsizetype count = node->Output().count(kRefusalSaid);
        EXPECT_LE(count, 1) << node->Output().toStdString();
        said += int(count);
        EXPECT_FALSE(node->Output().contains(kWaitSaid)) << node->Output().toStdString();
    }
    EXPECT_GE(said, 1) << Outputs().toStdString();
    // Each refusal is one write refused: the node never tried again.
    EXPECT_EQ(writes.Refused.size(), said) << writes.Refused.join("\n").toStdString();
}

// Without a managing watcher such a node cannot claim: it says the refusal once and that it
// waits once, over several checks, leaves the queue as it was and the lock free, and tells
// the watchers why in its status file. Once a watcher manages, it renders the scene.
TEST_F(ClaimRights, ANodeThatMayNotWriteTheQueueWaitsForAWatcherSayingSoOnce)
{
    constexpr int kFrames = 6;
    constexpr int kCheckSeconds = 2;
    QueueShot(kFrames);
    const QByteArray queued = ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
    StartNode("node1", kCheckSeconds);
    ASSERT_TRUE(test::WaitFor([&] { return Nodes[0]->Output().contains(kWaitSaid); }, kRunDeadlineMs)) << Outputs().toStdString();
    // Several checks later (each reads the queue): nothing more said, nothing claimed,
    // nothing written.
    const auto checks = [&] { return Server.AccountCommands(QString::fromLatin1(FtpServer::kNodesUser)).filter("RETR /repo/0_oru_scenes_offsite.ini").size(); };
    const qsizetype before = checks();
    ASSERT_TRUE(test::WaitFor([&] { return checks() >= before + 3; }, kRunDeadlineMs)) << Outputs().toStdString();
    EXPECT_EQ(Nodes[0]->Output().count(kRefusalSaid), 1) << Outputs().toStdString();
    EXPECT_EQ(Nodes[0]->Output().count(kWaitSaid), 1) << Outputs().toStdString();
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/shot_output/rgb/shot_rgb_0001.png")));
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")), queued);
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/0_oru_queue_lock"))) << "the lock was given back";
    // What a watcher reads of the node, and shows.
    std::optional<NodeStatus> status;
    EXPECT_TRUE(test::WaitFor([&] {
        status = test::ReadOnlyRunOf(Server.LocalPath("/repo/0_oru_nodes"), "node1");
        return status && status->Error.contains(kWaitSaid);
    })) << (status ? status->Error.toStdString() : "no status file");

    StartWatcher();
    ASSERT_TRUE(test::WaitFor([&] { return ShotArrived(kFrames) || !Nodes[0]->Running(); }, kRunDeadlineMs)) << Outputs().toStdString();
    ASSERT_TRUE(ShotArrived(kFrames)) << Outputs().toStdString();
    ExpectEachFrameUploadedOnce(kFrames);
    EXPECT_TRUE(NodesQueueWrites().Done.isEmpty());
    EXPECT_EQ(Nodes[0]->Output().count(kRefusalSaid), 1) << Outputs().toStdString();
}

} // namespace
} // namespace starvane

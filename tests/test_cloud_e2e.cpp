// The built starvane-cloud, headless, as a child process against vsftpd and the stand-in
// renderer, with queue files prepared on the server.
#include "core/ini_unit.h"
#include "core/naming_unit.h"
#include "core/settings_unit.h"
#include "core/text_unit.h"
#include "tests/support/child_program.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>

namespace starvane {
namespace {

using test::FtpServer;
using test::ReadAll;

constexpr int kRunDeadlineMs = 120000;
const QString kBin = QStringLiteral(STARVANE_BIN_DIR);

class CloudEndToEnd : public test::ServerTest {
protected:
    void SetUp() override
    {
        test::ServerTest::SetUp();
        // The program's own folder holds its working folder: each test gets its own copy.
        QDir(Box.Path()).mkpath("bin");
        QDir(Box.Path()).mkpath("config");
        for (const char *name : {"starvane-cloud", "lwsn.exe"})
            ASSERT_TRUE(QFile::copy(kBin + "/" + name, Box.File(QStringLiteral("bin/") + name)));
        for (const char *folder : {"/repo/shot_output", "/repo/shot_output/rgb", "/repo/shot_output/alpha"})
            ASSERT_TRUE(Server.MakeFolder(folder));
        const QStringList scene = {"LWSC", "3", "FirstFrame 1", "LastFrame 4", "FrameSize 96 54",
                                   "SaveRGB 1", "SaveRGBImagesPrefix C:\\out\\final_",
                                   "SaveAlpha 1", "SaveAlphaImagesPrefix C:\\out\\mask_"};
        ASSERT_TRUE(Server.WriteFile("/repo/shot.lws", (scene.join("\r\n") + "\r\n").toUtf8()));
        ASSERT_TRUE(test::MakeZip(Box.File("shot.zip"), {{"objects/box.lwo", "LWOB", {}}}));
        ASSERT_TRUE(Server.WriteFile("/repo/shot.zip", ReadAll(Box.File("shot.zip"))));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", "[Oru]\r\nVersion=v1.8.0\r\n"));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini",
                                     "[Oru]\r\nVersion=v1.8.0\r\n\r\n[1]\r\nSceneName=shot.lws\r\n"
                                     "SceneContentDir=shot.zip\r\nStartFrame=1\r\nEndFrame=4\r\n"
                                     "AverageFrame=0\r\nGroups=default\r\n"));
        WriteSettings(true);
    }
    void WriteSettings(bool complete, int checkInterval = 60)
    {
        QDir::setCurrent(Box.Path()); // the settings store writes into the current folder
        TOru_Settings settings;
        settings.SetDefaults();
        settings.ScreamerName = "e2e node";
        settings.ftpServer = "127.0.0.1";
        settings.ftpPort = Server.PortText();
        settings.ftpSubDirectory = "/repo";
        settings.ftpUser = FtpServer::kUser;
        settings.ftpPassword = complete ? FtpServer::kPassword : "";
        settings.ftpCheckInterval = checkInterval;
        settings.AutoStart = true;
        settings.AutoStartInterval = 1;
        settings.LWScreamerFile = Box.File("bin/lwsn.exe");
        settings.LWScreamerConfigDir = Box.File("config");
        settings.WatchFolder = Box.Path();
        ASSERT_TRUE(settings.Save(Box.File(kSettingsFileName)));
    }
    void Start(const QByteArray &crashAtFrame = {})
    {
        QList<std::pair<QString, QString>> env = {{"LWSN_STANDIN_FRAME_MS", "150"}};
        if (!crashAtFrame.isEmpty())
            env.push_back({"LWSN_STANDIN_CRASH_AT_FRAME", QString::fromLatin1(crashAtFrame)});
        ASSERT_TRUE(Node.Start(Box.File("bin/starvane-cloud"), {"--headless"}, Box.Path(), env));
    }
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
    int ServerStartFrame() const
    {
        return IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).ReadInteger("1", "StartFrame", -1);
    }
    QString Output() { return Node.Output(); }
    QString Errors() { return Node.Errors(); }
    bool StopAndWait() { return Node.StopAndWait(); }

    test::ChildProgram Node;
};

TEST_F(CloudEndToEnd, OffsiteSceneRendersEveryFrameToTheServer)
{
    Start();
    ASSERT_TRUE(test::WaitFor([&] { return ServerHasFrames(1, 4) && ServerStartFrame() == 5; }, kRunDeadlineMs))
        << Output().toStdString() << Errors().toStdString();
    const QString log = SceneLogFileName("shot.lws", "e2e node");
    ASSERT_TRUE(test::WaitFor([&] { return ReadAll(Server.LocalPath("/repo/" + log)).count("Renderd") >= 2; }, kRunDeadlineMs))
        << Output().toStdString();
    EXPECT_TRUE(ReadAll(Server.LocalPath("/repo/lastupdate.txt")).contains("Last updated by e2e node"));
    ASSERT_TRUE(StopAndWait());
    EXPECT_EQ(Node.Process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Node.Process.exitCode(), 0) << Errors().toStdString();
    const QString out = Output();
    EXPECT_TRUE(out.contains("Starvane: Cloud launched - "));
    EXPECT_TRUE(out.contains("Frames gathered for shot.lws"));
    EXPECT_TRUE(out.contains("Rendered 1 frames in")) << "a new scene starts with one frame";
    EXPECT_TRUE(out.contains(QRegularExpression("Rendered [2-9] frames in"))) << "then the batch follows the measured speed";
    EXPECT_FALSE(out.contains(FtpServer::kPassword)) << "the password never reaches the output";
    const QString work = Box.File("bin/oru_localworkingdir");
    EXPECT_TRUE(QDir(JoinLocal(work, LocalOutputFolder("shot.lws", "rgb"))).isEmpty()) << "no image left behind";
    EXPECT_TRUE(QDir(JoinLocal(work, LocalOutputFolder("shot.lws", "alpha"))).isEmpty());
}

TEST_F(CloudEndToEnd, CrashedRendererIsReportedRelaunchedAndTheNodeGoesOn)
{
    WriteSettings(true, 4); // one-frame batches: the crash costs frame 2 alone
    Start("2");
    ASSERT_TRUE(test::WaitFor([&] { return Output().contains("ERROR: ScreamerNet manually closed or crashed"); }, kRunDeadlineMs))
        << Output().toStdString();
    ASSERT_TRUE(test::WaitFor([&] { return ServerHasFrames(3, 4); }, kRunDeadlineMs)) << Output().toStdString();
    EXPECT_TRUE(ServerHasFrames(1, 1));
    // The interrupted batch stays in hand and is handed to the relaunched renderer once more;
    // after that the node claims the next batch.
    EXPECT_GE(Output().count("ScreamerNet initialized"), 2) << "launched again by autostart";
    EXPECT_TRUE(Output().contains("ScreamerNet rendering frame(s) 3 - "));
    ASSERT_TRUE(StopAndWait());
    EXPECT_EQ(Node.Process.exitCode(), 0);
}

TEST_F(CloudEndToEnd, SecondSignalQuitsAtOnceAndEndsTheRenderer)
{
    Start();
    ASSERT_TRUE(test::WaitFor([&] { return Output().contains("ScreamerNet initialized"); }, kRunDeadlineMs))
        << Output().toStdString();
    Node.Signal(SIGTERM);
    ASSERT_TRUE(test::WaitFor([&] { return Errors().contains("Signal: "); }, 10000));
    EXPECT_EQ(Node.Process.state(), QProcess::Running) << "the first signal waits for the work";
    Node.Signal(SIGTERM);
    ASSERT_TRUE(test::WaitFor([this] { return Node.Process.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(Node.Process.exitCode(), 0);
    QProcess pgrep;
    pgrep.start("pgrep", {"-f", Box.File("bin/lwsn.exe")});
    ASSERT_TRUE(pgrep.waitForFinished());
    EXPECT_TRUE(pgrep.readAllStandardOutput().trimmed().isEmpty()) << "no renderer left behind";
    EXPECT_TRUE(QFileInfo::exists(Box.File(kSettingsFileName)));
}

TEST_F(CloudEndToEnd, IncompleteSettingsExitWithStatusTwo)
{
    WriteSettings(false);
    Start();
    ASSERT_TRUE(Node.WaitForExit(30000));
    EXPECT_EQ(Node.Process.exitCode(), 2);
    EXPECT_TRUE(Errors().contains("FTP is not properly set.")) << Errors().toStdString();
}

} // namespace
} // namespace starvane

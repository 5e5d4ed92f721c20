// The built starvane-watcher, headless, as a child process against vsftpd.
#include "core/ini_unit.h"
#include "core/settings_unit.h"
#include "tests/support/child_program.h"

#include <QTcpServer>

namespace starvane {
namespace {

using test::FtpServer;
using test::ReadAll;

constexpr int kRunDeadlineMs = 60000;
const QString kBin = QStringLiteral(STARVANE_BIN_DIR);

class WatcherEndToEnd : public test::ServerTest {
protected:
    void SetUp() override
    {
        test::ServerTest::SetUp();
        // The program's own folder holds the local queue copies: each test gets its own.
        QDir(Box.Path()).mkpath("bin");
        QDir(Box.Path()).mkpath("watch");
        ASSERT_TRUE(QFile::copy(kBin + "/starvane-watcher", Box.File("bin/starvane-watcher")));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", "[Oru]\r\nVersion=v1.8.0\r\n"));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini",
                                     "[Oru]\r\nVersion=v1.8.0\r\n\r\n[1]\r\nSceneName=b.lws\r\nSceneContentDir=b.zip\r\n"
                                     "StartFrame=5\r\nEndFrame=20\r\nAverageFrame=0\r\nGroups=default\r\n"));
    }
    void WriteSettings(const QString &watchFolder, quint16 port, const QString &password = FtpServer::kPassword)
    {
        TOru_Settings settings;
        settings.SetDefaults();
        settings.ScreamerName = "manager";
        settings.ftpServer = "127.0.0.1";
        settings.ftpPort = QString::number(port);
        settings.ftpSubDirectory = "/repo";
        settings.ftpUser = FtpServer::kUser;
        settings.ftpPassword = password;
        settings.WatchFolder = watchFolder;
        settings.WatchManageServer = true;
        settings.WatchInterval = 2;
        ASSERT_TRUE(settings.Save(Box.File(kSettingsFileName)));
    }
    void Start() { ASSERT_TRUE(Watcher.Start(Box.File("bin/starvane-watcher"), {"--headless"}, Box.Path())); }

    test::ChildProgram Watcher;
};

TEST_F(WatcherEndToEnd, ManagingWatcherAppliesRecordsPublishesAndPrintsTheGrid)
{
    WriteSettings(Box.File("watch"), Server.Port());
    ASSERT_TRUE(test::WriteAll(Box.File("watch/_off_site.txt"), "\r\nadd\r\nshot.lws\r\nshot.zip\r\n1\r\n40\r\nhero\r\n"));
    Start();
    const auto published = [&] {
        return IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).ReadString("2", "SceneName", {}) == u"shot.lws"
               && ReadAll(Server.LocalPath("/repo/lastupdate.txt")).contains("Last updated by manager")
               && IniFile(Server.LocalPath("/repo/0_oru_scenes_onsite.ini")).ReadString("Oru", "Version", {})
                      == TOru_Settings::VersionCaption(); // both files rewritten
    };
    ASSERT_TRUE(test::WaitFor(published, kRunDeadlineMs)) << Watcher.Output().toStdString() << Watcher.Errors().toStdString();
    ASSERT_TRUE(test::WaitFor([&] { return Watcher.Output().contains("shot.lws | shot.zip | 1 of 40 | Unknown | hero"); },
                              kRunDeadlineMs))
        << Watcher.Output().toStdString();
    const QString out = Watcher.Output();
    EXPECT_TRUE(out.contains("Last Checked: "));
    EXPECT_TRUE(out.contains("\nOnsite:\nOffsite:\nb.lws | b.zip | 5 of 20 | Unknown | default\n")) << out.toStdString();
    EXPECT_FALSE(out.contains(FtpServer::kPassword));
    ASSERT_TRUE(Watcher.StopAndWait());
    EXPECT_EQ(Watcher.Process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Watcher.Process.exitCode(), 0);
}

TEST_F(WatcherEndToEnd, MissingWatchFolderEndsWithoutNetworkTraffic)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    WriteSettings(Box.File("nowhere"), listener.serverPort());
    Start();
    ASSERT_TRUE(Watcher.WaitForExit(30000));
    EXPECT_EQ(Watcher.Process.exitCode(), 2);
    EXPECT_TRUE(Watcher.Errors().contains("Watch Folder not found. Please check the setting in Starvane: Cloud"));
    EXPECT_FALSE(listener.waitForNewConnection(0)) << "nobody connected";
}

TEST_F(WatcherEndToEnd, IncompleteFtpSettingsExitWithStatusTwo)
{
    WriteSettings(Box.File("watch"), Server.Port(), "");
    Start();
    ASSERT_TRUE(Watcher.WaitForExit(30000));
    EXPECT_EQ(Watcher.Process.exitCode(), 2);
    EXPECT_TRUE(Watcher.Errors().contains("FTP is not properly set.")) << Watcher.Errors().toStdString();
}

TEST_F(WatcherEndToEnd, FirstSignalWaitsForTransfersSecondQuitsAtOnce)
{
    // A server that accepts and never greets: the poll's downloads stay queued.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    WriteSettings(Box.File("watch"), silent.serverPort());
    Start();
    ASSERT_TRUE(test::WaitFor([&] { return silent.hasPendingConnections(); }, 30000));
    Watcher.Signal(SIGTERM);
    ASSERT_TRUE(test::WaitFor([&] { return Watcher.Errors().contains("Signal: "); }, 10000));
    EXPECT_EQ(Watcher.Process.state(), QProcess::Running) << "the first signal waits for the queue";
    Watcher.Signal(SIGTERM);
    ASSERT_TRUE(Watcher.WaitForExit(10000));
    EXPECT_EQ(Watcher.Process.exitCode(), 0);
}

} // namespace
} // namespace starvane

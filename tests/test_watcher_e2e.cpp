// The built starvane-watcher, headless, as a child process against vsftpd; its verbs on each
// server a studio runs.
#include "core/edit_record.h"
#include "core/ini_file.h"
#include "core/queue_file.h"
#include "core/settings.h"
#include "tests/support/child_program.h"
#include "tests/support/farm_programs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <iostream>

namespace starvane {
namespace {

using test::FtpServer;
using test::ReadAll;

// Upper bound in milliseconds for the waits on a published result and for one whole verb run. The
// loops that use it stop as soon as their condition holds, so a generous value costs time only
// when a test fails.
constexpr int kRunDeadlineMs = 60000;

// Box is laid out as one install: the settings file at its root, the program in bin and the record
// files in watch. Server holds the shared queue files under /repo, which tests read straight from
// disk through LocalPath rather than over FTP. SetUp neither writes settings nor starts the
// program, so a test calls WriteSettings first and Start second, and can choose a folder, port or
// password that makes the start fail.
class WatcherEndToEnd : public test::ServerTest {
protected:
    void SetUp() override
    {
        test::ServerTest::SetUp();
        // The program's own folder holds the local queue copies: each test gets its own.
        QDir(Box.Path()).mkpath("watch");
        ASSERT_TRUE(test::InstallPrograms(Box.File("bin"), {"starvane-watcher"}));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", test::kEmptyQueue));
        // One entry is already queued offsite, at frame 5 of 20. The next scene added there
        // therefore becomes section "2" of the file, which is where the tests look for it, and
        // b.lws is the first row under Offsite in the printed grid.
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::QueueText({{"b.lws", "b.zip", "5", "20"}})));
    }
    // The watch folder is only named here, not created, so a test can point at one that does not
    // exist. The default password is the one the test server expects; passing an empty one makes
    // the FTP settings incomplete. A failed ASSERT leaves this helper only, and the calling test
    // goes on.
    void WriteSettings(const QString &watchFolder, quint16 port, const QString &password = FtpServer::kPassword)
    {
        TOru_Settings settings = test::ManagerSettings(QString::number(port), watchFolder, 2);
        settings.ftpPassword = password;
        ASSERT_TRUE(settings.Save(Box.File(kSettingsFileName)));
    }
    // Can be called again once the previous child has ended: the kill test restarts the same
    // Watcher member in every round.
    void Start() { ASSERT_TRUE(Watcher.Start(Box.File("bin/starvane-watcher"), {"--headless"}, Box.Path())); }

    test::ChildProgram Watcher;
};

using WatcherOnEachServer = test::OnEachServer<WatcherEndToEnd>;

TEST_P(WatcherOnEachServer, ManagingWatcherAppliesRecordsPublishesAndPrintsTheGrid)
{
    WriteSettings(Box.File("watch"), Server.Port());
    // One record, a field to a line after a leading blank line: verb, scene, archive, first frame,
    // last frame, group. Frames 1 and 40 come back in the grid as "1 of 40", and hero as its last
    // column.
    ASSERT_TRUE(test::WriteAll(Box.File("watch/_off_site.txt"), "\r\nadd\r\nshot.lws\r\nshot.zip\r\n1\r\n40\r\nhero\r\n"));
    Start();
    // True only when all three server files show the finished pass: the new scene in the offsite
    // queue, the manager's stamp in lastupdate.txt and the version in the onsite queue. The files
    // are separate, so seeing one of them does not prove that the others have arrived.
    const auto published = [&] {
        return IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).ReadString("2", "SceneName", {}) == u"shot.lws"
               && ReadAll(Server.LocalPath("/repo/lastupdate.txt")).contains("Last updated by manager")
               && IniFile(Server.LocalPath("/repo/0_oru_scenes_onsite.ini")).ReadString("Oru", "Version", {})
                      == TOru_Settings::VersionCaption(); // both files rewritten
    };
    ASSERT_TRUE(test::WaitFor(published, kRunDeadlineMs)) << Watcher.Output().toStdString() << Watcher.Errors().toStdString();
    // The server files and the child's standard output are separate channels, so the printed row
    // gets a wait of its own before the output is examined.
    ASSERT_TRUE(test::WaitFor([&] { return Watcher.Output().contains("shot.lws | shot.zip | 1 of 40 | Unknown | hero"); },
                              kRunDeadlineMs))
        << Watcher.Output().toStdString();
    const QString out = Watcher.Output();
    EXPECT_TRUE(out.contains("Last Checked: "));
    // The onsite queue is empty, so its heading is followed directly by the offsite one. Matching
    // the block as one string checks the order of the headings and that b.lws stays the first
    // offsite row.
    EXPECT_TRUE(out.contains("\nOnsite:\nOffsite:\nb.lws | b.zip | 5 of 20 | Unknown | default\n")) << out.toStdString();
    EXPECT_FALSE(out.contains(FtpServer::kPassword));
    ASSERT_TRUE(Watcher.StopAndWait());
    // QProcess gives a meaningful exit code only after a normal exit, so the exit status is
    // checked as well as the code.
    EXPECT_EQ(Watcher.Process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Watcher.Process.exitCode(), 0);
}

TEST_F(WatcherEndToEnd, MissingWatchFolderEndsWithoutNetworkTraffic)
{
    QTcpServer listener;
    // Port 0 lets the system pick a free port. The listener stands in for the FTP server, so an
    // attempt to connect would have somewhere to arrive.
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    WriteSettings(Box.File("nowhere"), listener.serverPort());
    Start();
    ASSERT_TRUE(Watcher.WaitForExit(30000));
    EXPECT_EQ(Watcher.Process.exitCode(), 2);
    EXPECT_TRUE(Watcher.Errors().contains("Watch Folder not found. Please check the setting in Starvane: Cloud"));
    // Looked at after the child has ended, when it can open no further connection; the zero
    // timeout polls without waiting.
    EXPECT_FALSE(listener.waitForNewConnection(0)) << "nobody connected";
}

TEST_F(WatcherEndToEnd, IncompleteFtpSettingsExitWithStatusTwo)
{
    // The folder and the port are both valid here, which leaves the empty password as the one
    // thing that can cause the refusal.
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
    // The first signal must find transfers under way. Signalling before the child has connected
    // could meet an idle watcher, which would have nothing to wait for.
    ASSERT_TRUE(test::WaitFor([&] { return silent.hasPendingConnections(); }, 30000));
    Watcher.Signal(SIGTERM);
    // Waits for the child to report the first signal before sending the second. Two SIGTERMs sent
    // back to back can merge into one while the first is still pending, and the child would then
    // see a single request.
    ASSERT_TRUE(test::WaitFor([&] { return Watcher.Errors().contains("Signal: "); }, 10000));
    EXPECT_EQ(Watcher.Process.state(), QProcess::Running) << "the first signal waits for the queue";
    Watcher.Signal(SIGTERM);
    ASSERT_TRUE(Watcher.WaitForExit(10000));
    EXPECT_EQ(Watcher.Process.exitCode(), 0);
}

// The kill lands as soon as the server holds the published queue: before the watcher could
// upload its stamp or delete the records it took. The wait spins on the server's own file,
// since a poll every few milliseconds would let the watcher finish its pass first.
bool KillOnceTrue(test::ChildProgram &program, const std::function<bool()> &condition, int deadlineMs)
{
    // Returns true only if the condition came true and the child then ended within ten seconds of
    // the kill. If the deadline passes or the child ends by itself first, it returns false without
    // sending a signal.
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.hasExpired(deadlineMs) || !program.Running())
            return false;
        QCoreApplication::processEvents(); // the child's output
    }
    // SIGKILL cannot be caught, so the child runs no cleanup: its lock on the server and the
    // records it has taken stay exactly as they were at that moment.
    program.Signal(SIGKILL);
    return program.WaitForExit(10000);
}

// Each round queues one new scene, starts the watcher and kills it once the server's queue shows
// that scene. The next start meets both a fresh record and whatever the last kill left behind.
// After the final undisturbed run, each scene must be queued exactly once: a lost record would
// give 0 and one applied twice would give 2.
TEST_F(WatcherEndToEnd, KilledRightAfterEachPublishTheWatcherAppliesEveryRecordOnce)
{
    constexpr int kRounds = 20;
    WriteSettings(Box.File("watch"), Server.Port());
    const QString queue = Server.LocalPath("/repo/0_oru_scenes_offsite.ini");
    // Taken records sit in this file until they are deleted. Finding it after a kill means the
    // watcher died between publishing and deleting.
    const QString applying = Box.File("watch/_off_site.txt.applying");
    int leftBehind = 0;
    // The expected final content of the queue. It starts with the entry SetUp planted and grows by
    // one name a round, so 20 rounds end with 21 scenes.
    QStringList scenes = {"b.lws"};
    for (int round = 1; round <= kRounds; ++round) {
        // The round number is padded to two digits: round 3 gives r03.lws and round 20 gives
        // r20.lws. Each name is used once, so a count above 1 can only mean a repeated apply.
        const QString scene = QStringLiteral("r%1.lws").arg(round, 2, 10, QChar(u'0'));
        scenes << scene;
        ASSERT_TRUE(AppendRecords(Box.File("watch/_off_site.txt"), {EditRecord::Add(scene, "r.zip", "1", "5", "")}, true));
        Start();
        // The whole line is matched, key and line end included, against the raw bytes of the
        // server's file.
        const QByteArray line = "SceneName=" + scene.toLatin1() + "\r\n";
        ASSERT_TRUE(KillOnceTrue(Watcher, [&] { return ReadAll(queue).contains(line); }, kRunDeadlineMs))
            << "round " << round << "\n" << Watcher.Output().toStdString();
        // Must be read after the kill and before the next start, because the next watcher may
        // finish those records and remove the file.
        leftBehind += QFileInfo::exists(applying) ? 1 : 0;
        // The killed watcher's lock: broken here as the next client would break it a minute on.
        QDir(Server.LocalPath("/repo/0_oru_queue_lock")).removeRecursively();
    }
    // No kill this time: this run has to finish whatever the last round left.
    Start();
    // Both conditions are needed. The taken records must be gone, and the record file must be back
    // to the lone line end that a managing pass leaves, so nothing is still waiting to be applied.
    ASSERT_TRUE(test::WaitFor([&] { return !QFileInfo::exists(applying) && ReadAll(Box.File("watch/_off_site.txt")) == "\r\n"; },
                              kRunDeadlineMs));
    ASSERT_TRUE(Watcher.StopAndWait());
    // Counts entries by scene name. A plain set of names would hide a scene that was queued twice.
    QMap<QString, int> entries;
    for (const QueueEntry &entry : QueueFile(queue).Entries())
        ++entries[entry.Scene];
    for (const QString &scene : std::as_const(scenes))
        EXPECT_EQ(entries.value(scene), 1) << scene.toStdString() << "\n" << ReadAll(queue).toStdString();
    // The loop above checks the expected names only; comparing the sizes also catches a scene
    // nobody added.
    EXPECT_EQ(entries.size(), scenes.size());
    // The kills must have met the window this guards: records taken, published, not yet deleted.
    EXPECT_GT(leftBehind, 0);
    std::cout << "kills that left the taken records behind: " << leftBehind << " of " << kRounds << std::endl;
}

// The command-line verbs: the built program, run once per verb, as a script would.
class WatcherCommands : public WatcherEndToEnd {
protected:
    // Code stays -1 when the verb could not be started or did not end in time, which keeps that
    // case apart from the 0, 1 and 2 the tests expect.
    struct Result {
        int Code = -1;
        QString Out;
        QString Err;
    };
    // Each call uses a ChildProgram of its own, so Watcher stays free for a managing run. The call
    // blocks until the verb ends, and the output and exit code are collected only after that.
    Result Run(const QStringList &arguments)
    {
        test::ChildProgram verb;
        Result result;
        if (!verb.Start(Box.File("bin/starvane-watcher"), arguments, Box.Path()) || !verb.WaitForExit(kRunDeadlineMs))
            return result;
        result.Code = verb.Process.exitCode();
        result.Out = verb.Output();
        result.Err = verb.Errors();
        return result;
    }
    // Joins both output streams for failure messages, since a verb's explanation may be on either
    // one.
    static std::string Show(const Result &r) { return (r.Out + "\n" + r.Err).toStdString(); }
    // Adds what the verbs work on: settings, a scene for frames 1 to 5 that names its archive, and
    // its rendered images in two folders. Settings are written here, so these tests can call Run
    // at once.
    void SetUp() override
    {
        WatcherEndToEnd::SetUp();
        WriteSettings(Box.File("watch"), Server.Port());
        // The range and the oru_content line are what verbs fall back on: --gap-check reports 1
        // through 5, and records written without --content carry shot.zip.
        ASSERT_TRUE(Server.WriteFile("/repo/shot.lws", "LWSC\r\n3\r\nFirstFrame 1\r\nLastFrame 5\r\noru_content shot.zip\r\n"));
        // The parent folder comes before its subfolders, so each one is created inside a folder
        // that already exists.
        for (const char *folder : {"/repo/shot_output", "/repo/shot_output/rgb", "/repo/shot_output/alpha"})
            ASSERT_TRUE(Server.MakeFolder(folder));
        for (int f : {1, 2, 4, 5}) { // frame 3 never arrived
            const QString frame = QStringLiteral("%1.png").arg(f, 4, 10, QChar(u'0'));
            // Every file holds its folder's name and its frame, for example "rgb 0004.png", so a
            // download that mixed up folders or frames would show in the contents.
            ASSERT_TRUE(Server.WriteFile("/repo/shot_output/rgb/shot_rgb_" + frame, "rgb " + frame.toUtf8()));
            ASSERT_TRUE(Server.WriteFile("/repo/shot_output/alpha/shot_alpha_" + frame, "alpha " + frame.toUtf8()));
        }
    }
};

// The verbs against each server.
using VerbsOnEachServer = test::OnEachServer<WatcherCommands>;

TEST_P(VerbsOnEachServer, AddQueuesThroughAManagingPassAndQueuePrintsIt)
{
    // Content and groups are both spelled out because new.lws has no file on the server from which
    // defaults could be read.
    const Result added = Run({"--add", "new.lws", "--offsite", "--first", "1", "--last", "40", "--content", "new.zip", "--groups", "hero"});
    ASSERT_EQ(added.Code, 0) << Show(added);
    // The record file did not exist yet, so the text starts with the verb. Further down, the same
    // file begins with the line end left by the managing pass, and new records follow it.
    EXPECT_EQ(ReadAll(Box.File("watch/_off_site.txt")), "add\r\nnew.lws\r\nnew.zip\r\n1\r\n40\r\nhero\r\n");
    Start(); // a managing watcher applies it
    ASSERT_TRUE(test::WaitFor([&] {
        return IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).ReadString("2", "SceneName", {}) == u"new.lws";
    }, kRunDeadlineMs)) << Watcher.Output().toStdString();
    // Stopped before the queue file is captured; a running watcher could rewrite it and upset the
    // comparison of bytes around --queue.
    ASSERT_TRUE(Watcher.StopAndWait());

    const QByteArray before = ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
    const Result queue = Run({"--queue"});
    ASSERT_EQ(queue.Code, 0) << Show(queue);
    EXPECT_TRUE(queue.Out.contains("Onsite:\nOffsite:\nb.lws | b.zip | 5 of 20 | Unknown | default\nnew.lws | new.zip | 1 of 40 | Unknown | hero\n"))
        << Show(queue);
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")), before) << "--queue never uploads";

    // Content and groups default to the scene's own, read from the server.
    const Result top = Run({"--top", "shot.lws", "--offsite"});
    ASSERT_EQ(top.Code, 0) << Show(top);
    const Result own = Run({"--add", "shot.lws", "--offsite", "--first", "1", "--last", "5"});
    ASSERT_EQ(own.Code, 0) << Show(own);
    // Records are appended in the order the verbs ran. A top record is just the verb and the
    // scene. The add took shot.zip from the scene's oru_content line, and its groups became
    // default because the scene names none.
    EXPECT_EQ(ReadAll(Box.File("watch/_off_site.txt")), "\r\ntop\r\nshot.lws\r\nadd\r\nshot.lws\r\nshot.zip\r\n1\r\n5\r\ndefault\r\n");
}

TEST_F(WatcherCommands, BadInputWritesNoRecordAndExitsTwo)
{
    // Each case pairs a command line with text its error must contain. They cover frames that are
    // not numbers or are too large, a missing site, a path in place of a name, a missing value and
    // an unknown verb. The long name is 300 letters plus ".lws", 304 bytes against the limit of
    // 255.
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"--add", "x.lws", "--offsite", "--first", "abc", "--last", "4", "--content", "x.zip", "--groups", "g"}, "First Frame has to be a number."},
        {{"--add", "x.lws", "--offsite", "--first", "1", "--last", "", "--content", "x.zip", "--groups", "g"}, "Last Frame has to be a number."},
        {{"--add", "x.lws", "--first", "1", "--last", "4", "--content", "x.zip", "--groups", "g"}, "--onsite or --offsite"},
        {{"--top", "../x.lws", "--onsite"}, "not a plain scene file name"},
        {{"--add", "x.lws", "--offsite", "--first", "1", "--last", "9999999999", "--content", "x.zip", "--groups", "g"}, "Last Frame is too large."},
        {{"--top", QString(300, u'x') + ".lws", "--onsite"}, "ERROR: The scene's name is longer than 255 bytes"},
        {{"--download", "shot.lws"}, "--download needs 2 value(s)"},
        {{"--frobnicate"}, "Unknown argument: --frobnicate"},
    };
    for (const auto &[arguments, message] : cases) {
        const Result r = Run(arguments);
        EXPECT_EQ(r.Code, 2) << arguments.join(' ').toStdString() << Show(r);
        EXPECT_TRUE(r.Err.contains(message)) << Show(r);
    }
    // Checked once after all the cases. SetUp creates the watch folder but no record files, so a
    // single record written by any case would leave one of these behind.
    EXPECT_FALSE(QFileInfo::exists(Box.File("watch/_off_site.txt")));
    EXPECT_FALSE(QFileInfo::exists(Box.File("watch/_on_site.txt")));
    const Result help = Run({"--help"});
    EXPECT_EQ(help.Code, 0);
    for (const char *verb : {"--add", "--top", "--remove", "--queue", "--gap-check", "--download", "--purge"})
        EXPECT_TRUE(help.Out.contains(verb)) << verb;
}

TEST_P(VerbsOnEachServer, GapCheckFindsThePlantedGapAndRequeuesIt)
{
    const Result check = Run({"--gap-check", "shot.lws"});
    ASSERT_EQ(check.Code, 0) << Show(check);
    // Frames 1, 2, 4 and 5 are on the server and the scene's range is 1 to 5, which leaves frame 3
    // as the only gap.
    EXPECT_TRUE(check.Out.contains("Frame Range: 1 through 5")) << Show(check);
    EXPECT_TRUE(check.Out.contains("1 frames were missing: 3")) << Show(check);
    EXPECT_FALSE(QFileInfo::exists(Box.File("watch/_off_site.txt"))) << "only --requeue records";

    const Result requeue = Run({"--gap-check", "shot.lws", "--requeue"});
    ASSERT_EQ(requeue.Code, 0) << Show(requeue);
    // The gap goes back as an add whose first and last frame are both 3, followed by a top for the
    // same scene.
    EXPECT_EQ(ReadAll(Box.File("watch/_off_site.txt")), "add\r\nshot.lws\r\nshot.zip\r\n3\r\n3\r\ndefault\r\ntop\r\nshot.lws\r\n");
}

TEST_P(VerbsOnEachServer, DownloadFetchesTheImagesAndRefusesAHostileName)
{
    // On Linux a backslash is an ordinary character, so this is a single file name on the server.
    // Read as a path with Windows separators, it would climb out of its folder.
    ASSERT_TRUE(Server.WriteFile("/repo/shot_output/rgb/evil\\..\\..\\x.png", "hostile"));
    const QString destination = Box.File("out");
    const Result r = Run({"--download", "shot.lws", destination});
    EXPECT_NE(r.Code, 0) << "a refused file is a failure" << Show(r);
    EXPECT_TRUE(r.Err.contains("evil")) << Show(r);
    EXPECT_TRUE(r.Out.contains(QRegularExpression("\nDownloaded \\d+ of \\d+ files, [^\n]* MB"))) << "its progress, with bytes" << Show(r);
    EXPECT_FALSE(r.Out.contains('\r')) << "no terminal: plain lines" << Show(r);
    // One refused file does not stop the rest: the four planted frames of both folders and the
    // scene file must still arrive although the exit code reports a failure.
    for (int f : {1, 2, 4, 5}) {
        const QString frame = QStringLiteral("%1.png").arg(f, 4, 10, QChar(u'0'));
        EXPECT_EQ(ReadAll(destination + "/shot_output/rgb/shot_rgb_" + frame), "rgb " + frame.toUtf8());
        EXPECT_EQ(ReadAll(destination + "/shot_output/alpha/shot_alpha_" + frame), "alpha " + frame.toUtf8());
    }
    EXPECT_EQ(ReadAll(destination + "/shot.lws").left(4), "LWSC");
    EXPECT_FALSE(QFileInfo::exists(Box.File("x.png")));
    EXPECT_FALSE(QFileInfo::exists(destination + "/x.png"));

    const Result clean = Run({"--download", "shot.lws", Box.File("again")});
    EXPECT_NE(clean.Code, 0) << "the hostile name is still there";
    ASSERT_TRUE(QFile::remove(Server.LocalPath("/repo/shot_output/rgb/evil\\..\\..\\x.png")));
    // Same destination as the failed run just before, so this also shows that files already
    // present there do not make a download fail.
    const Result ok = Run({"--download", "shot.lws", Box.File("again")});
    EXPECT_EQ(ok.Code, 0) << Show(ok);
}

// A segmented scene's download: the whole frames the watcher assembled, and the tiles only
// when asked for, or when no whole frame is there.
TEST_P(VerbsOnEachServer, DownloadOfASegmentedSceneFetchesTheWholeFramesAndTheTilesWhenAsked)
{
    // The output folder belongs to the scene's base name: tiles_a1_seg.lws goes with tiles_output,
    // without the _a1_seg part.
    ASSERT_TRUE(Server.WriteFile("/repo/tiles_a1_seg.lws", "LWSC\r\n3\r\n"));
    for (const char *folder : {"/repo/tiles_output", "/repo/tiles_output/rgb", "/repo/tiles_output/alpha"})
        ASSERT_TRUE(Server.MakeFolder(folder));
    // One assembled frame and two tiles of the same frame. Only the _seg part of the name tells
    // them apart.
    for (const char *name : {"tiles_rgb_0001.png", "tiles_a1_seg_rgb_0001.png", "tiles_b2_seg_rgb_0001.png"})
        ASSERT_TRUE(Server.WriteFile(QStringLiteral("/repo/tiles_output/rgb/") + name, name));
    const Result whole = Run({"--download", "tiles_a1_seg.lws", Box.File("whole")});
    ASSERT_EQ(whole.Code, 0) << Show(whole);
    EXPECT_EQ(QDir(Box.File("whole/tiles_output/rgb")).entryList(QDir::Files), QStringList{"tiles_rgb_0001.png"});
    const Result tiles = Run({"--download", "tiles_a1_seg.lws", Box.File("tiles"), "--tiles"});
    ASSERT_EQ(tiles.Code, 0) << Show(tiles);
    // QDir lists files by name unless told otherwise, so the expected lists here are in
    // alphabetical order.
    EXPECT_EQ(QDir(Box.File("tiles/tiles_output/rgb")).entryList(QDir::Files),
              (QStringList{"tiles_a1_seg_rgb_0001.png", "tiles_b2_seg_rgb_0001.png", "tiles_rgb_0001.png"}));

    // Never assembled (assembly off, or tiles in a format it cannot join): the tiles come.
    ASSERT_TRUE(QFile::remove(Server.LocalPath("/repo/tiles_output/rgb/tiles_rgb_0001.png")));
    // A fresh destination, so files from the two earlier downloads cannot be mistaken for results
    // of this one.
    const Result unassembled = Run({"--download", "tiles_a1_seg.lws", Box.File("unassembled")});
    ASSERT_EQ(unassembled.Code, 0) << Show(unassembled);
    EXPECT_EQ(QDir(Box.File("unassembled/tiles_output/rgb")).entryList(QDir::Files),
              (QStringList{"tiles_a1_seg_rgb_0001.png", "tiles_b2_seg_rgb_0001.png"}));
    EXPECT_TRUE(unassembled.Out.contains("No whole frames of tiles_a1_seg.lws in /repo/tiles_output/rgb (never assembled, or in a "
                                         "format that is not): its tiles are downloaded instead"))
        << Show(unassembled);
    // The alpha folder exists on the server but holds neither whole frames nor tiles, so the
    // fallback message must not name it.
    EXPECT_FALSE(unassembled.Out.contains("tiles_output/alpha (never")) << "an empty folder falls back to nothing";
}

TEST_P(VerbsOnEachServer, GapCheckOfASegmentSceneCountsItsTilesOrTheWholeFrames)
{
    ASSERT_TRUE(Server.WriteFile("/repo/tiles_a1_seg.lws", "LWSC\r\n3\r\nFirstFrame 1\r\nLastFrame 3\r\noru_content tiles.zip\r\n"));
    for (const char *folder : {"/repo/tiles_output", "/repo/tiles_output/rgb"})
        ASSERT_TRUE(Server.MakeFolder(folder));
    // Segment a1 has frames 1 and 3. The b2 tile for frame 2 must not fill a1's gap, so frame 2 is
    // reported missing. The whole frames are 1 and 4, which gives --whole a different answer from
    // the same folder.
    for (const char *name : {"tiles_a1_seg_rgb_0001.png", "tiles_a1_seg_rgb_0003.png", "tiles_b2_seg_rgb_0002.png",
                             "tiles_rgb_0001.png", "tiles_rgb_0004.png"})
        ASSERT_TRUE(Server.WriteFile(QStringLiteral("/repo/tiles_output/rgb/") + name, name));
    const Result tiles = Run({"--gap-check", "tiles_a1_seg.lws", "--requeue"});
    ASSERT_EQ(tiles.Code, 0) << Show(tiles);
    EXPECT_TRUE(tiles.Out.contains("Frame Range: 1 through 3")) << Show(tiles);
    EXPECT_TRUE(tiles.Out.contains("1 frames were missing: 2")) << Show(tiles);
    EXPECT_EQ(ReadAll(Box.File("watch/_off_site.txt")),
              "add\r\ntiles_a1_seg.lws\r\ntiles.zip\r\n2\r\n2\r\ndefault\r\ntop\r\ntiles_a1_seg.lws\r\n");
    const Result whole = Run({"--gap-check", "tiles_a1_seg.lws", "--whole"});
    ASSERT_EQ(whole.Code, 0) << Show(whole);
    // The range ends at 4, the highest whole frame present, although the scene file says 3. With 1
    // and 4 there, the gaps are 2 and 3, and the larger is printed first.
    EXPECT_TRUE(whole.Out.contains("Frame Range: 1 through 4")) << Show(whole);
    EXPECT_TRUE(whole.Out.contains("2 frames were missing: 3, 2")) << Show(whole);
    const Result both = Run({"--gap-check", "tiles_a1_seg.lws", "--whole", "--requeue"});
    // The combination is refused with status 1, unlike the malformed command lines, which end with
    // 2.
    EXPECT_EQ(both.Code, 1) << Show(both);
    EXPECT_TRUE(both.Err.contains("without --whole")) << Show(both);
}

TEST_P(VerbsOnEachServer, PurgeListsAndOnlyDeletesWhenToldYes)
{
    const Result listed = Run({"--purge", "shot.lws"});
    ASSERT_EQ(listed.Code, 0) << Show(listed);
    // Without --yes the verb prints one line per item, marked file or dir, and the check below
    // confirms the listed image is still on disk.
    EXPECT_TRUE(listed.Out.contains("file|/repo/shot_output/rgb/shot_rgb_0001.png")) << Show(listed);
    EXPECT_TRUE(listed.Out.contains("dir|/repo/shot_output/rgb"));
    EXPECT_TRUE(QFileInfo::exists(Server.LocalPath("/repo/shot_output/rgb/shot_rgb_0001.png")));
    const Result purged = Run({"--purge", "shot.lws", "--yes"});
    ASSERT_EQ(purged.Code, 0) << Show(purged);
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/shot_output")));
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/shot.lws")));
    // The purge takes the scene file and its whole output folder, but the shared queue file beside
    // them must survive.
    EXPECT_TRUE(QFileInfo::exists(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")));
}

// Nodes would go on asking for the files of a scene still queued: its purge waits for its removal.
TEST_P(VerbsOnEachServer, PurgeOfAQueuedSceneDeletesNothingAndSaysHowToRemoveIt)
{
    // SetUp queued b.lws offsite without a scene file. Creating one gives the purge something it
    // could delete, so its survival shows that the refusal took effect.
    ASSERT_TRUE(Server.WriteFile("/repo/b.lws", "LWSC\r\n"));
    const Result purged = Run({"--purge", "b.lws", "--yes"});
    EXPECT_EQ(purged.Code, 1) << Show(purged);
    // The suggested command carries --offsite because that is the queue holding the scene.
    EXPECT_TRUE(purged.Err.contains("ERROR: b.lws is still queued; nothing deleted. Remove it first:\n"
                                    "  starvane-watcher --remove b.lws --offsite\n")) << Show(purged);
    EXPECT_FALSE(purged.Out.contains("Purged")) << Show(purged);
    EXPECT_TRUE(QFileInfo::exists(Server.LocalPath("/repo/b.lws")));
}

// A scene, its archive and its output folder with blanks in their names, as queued by hand:
// each verb finds what is there on every server.
TEST_P(VerbsOnEachServer, VerbsOnASceneWithBlanksDoWhatTheySay)
{
    ASSERT_TRUE(Server.WriteFile("/repo/night shot.lws", "LWSC\r\n3\r\nFirstFrame 1\r\nLastFrame 4\r\noru_content night kit.zip\r\n"));
    ASSERT_TRUE(Server.WriteFile("/repo/night kit.zip", "PK"));
    for (const char *folder : {"/repo/night shot_output", "/repo/night shot_output/rgb", "/repo/night shot_output/alpha"})
        ASSERT_TRUE(Server.MakeFolder(folder));
    // The alpha folder is left empty on purpose: the download below must still end with 0.
    for (int f : {1, 3, 4}) { // frame 2 never arrived
        const QString frame = QStringLiteral("%1.png").arg(f, 4, 10, QChar(u'0'));
        ASSERT_TRUE(Server.WriteFile("/repo/night shot_output/rgb/night shot_rgb_" + frame, "rgb " + frame.toUtf8()));
    }

    const Result check = Run({"--gap-check", "night shot.lws"});
    ASSERT_EQ(check.Code, 0) << Show(check);
    EXPECT_TRUE(check.Out.contains("Frame Range: 1 through 4")) << Show(check);
    EXPECT_TRUE(check.Out.contains("1 frames were missing: 2")) << Show(check);

    const QString destination = Box.File("out");
    const Result download = Run({"--download", "night shot.lws", destination});
    ASSERT_EQ(download.Code, 0) << Show(download);
    for (int f : {1, 3, 4}) {
        const QString frame = QStringLiteral("%1.png").arg(f, 4, 10, QChar(u'0'));
        EXPECT_EQ(ReadAll(destination + "/night shot_output/rgb/night shot_rgb_" + frame), "rgb " + frame.toUtf8()) << Show(download);
    }
    EXPECT_EQ(ReadAll(destination + "/night shot.lws").left(4), "LWSC") << Show(download);

    const Result purged = Run({"--purge", "night shot.lws", "--yes"});
    ASSERT_EQ(purged.Code, 0) << Show(purged);
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/night shot_output"))) << Show(purged);
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/night shot.lws"))) << Show(purged);
    // The name shot.lws is also the tail of "night shot.lws", so a purge that split the name at
    // the blank would have deleted this file.
    EXPECT_TRUE(QFileInfo::exists(Server.LocalPath("/repo/shot.lws"))) << "another scene's files stay";
}

// A TEST_P body runs only through an instantiation, once for each entry of kEveryServer. New tests
// on these two aliases are picked up here, while a new alias needs a line of its own. The TEST_F
// cases run once, outside this list.
INSTANTIATE_TEST_SUITE_P(Servers, WatcherOnEachServer, ::testing::ValuesIn(test::kEveryServer), test::ServerParamName);
INSTANTIATE_TEST_SUITE_P(Servers, VerbsOnEachServer, ::testing::ValuesIn(test::kEveryServer), test::ServerParamName);

} // namespace
} // namespace starvane

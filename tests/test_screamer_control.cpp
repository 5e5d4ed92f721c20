// The ScreamerNet controller driving the stand-in renderer as a real child process.
#include "cloud/engine/screamer_control.h"
#include "core/text.h"
#include "tests/support/screamer_access.h"
#include "tests/support/test_support.h"

#include <QFileInfo>
#include <array>

namespace starvane {
namespace {

const QString kStandIn = QStringLiteral(STARVANE_BIN_DIR "/lwsn.exe");
// The sequences of states below read as the renderer goes through them.
using enum ScreamerState;

// Each test gets its own sandbox with config, work and content folders and a small scene. Box is
// declared before Screamer, so it is destroyed after it and the folder outlives the controller
// working in it.
class ScreamerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("LWSN_STANDIN_FRAME_MS", "30");
        // Cleared so that a value left in the surrounding environment cannot crash the other
        // tests; the crash test sets it again itself.
        qunsetenv("LWSN_STANDIN_CRASH_AT_FRAME");
        QDir(Box.Path()).mkpath("config");
        QDir(Box.Path()).mkpath("work");
        QDir(Box.Path()).mkpath("content");
        Work = Box.File("work");
        // The image prefix points into the sandbox, so frame 1 is looked for as out_0001.png
        // there.
        ASSERT_TRUE(WriteLines(Box.File("content/scene.lws"),
                               {"LWSC", "3", "FrameSize 64 48", "SaveRGB 1",
                                "SaveRGBImagesPrefix " + Box.File("out_"), "SaveAlpha 0"}));
    }
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT, so a renderer left in the middle of a batch is
        // ended here before its sandbox goes away.
        Screamer.Kill();
        qunsetenv("LWSN_STANDIN_CRASH_AT_FRAME");
    }
    // The fields are program, runner, config folder, silent flag and work folder. An empty runner
    // means the renderer is started directly.
    void Launch(bool silent = false) { Screamer.Launch({kStandIn, {}, Box.File("config"), silent, Work}); }
    // Nothing else in these tests moves the controller along, so the wait itself has to call Tick.
    // Ticking stops once the process is gone, which leaves the final status and event as they were
    // for the checks that follow.
    bool TickUntil(const std::function<bool()> &condition)
    {
        return test::WaitFor(condition, test::kDefaultDeadlineMs, [this] {
            if (Screamer.IsRunning())
                Screamer.Tick();
        });
    }
    // Ticks until idle, remembering every state passed through.
    std::vector<ScreamerState> RunToIdle()
    {
        std::vector<ScreamerState> states;
        EXPECT_TRUE(TickUntil([&] {
            // A state is added only when it differs from the last one, so many polls in Rendering
            // give one entry. The exact lists in the tests rely on each state still being there at
            // some poll.
            if (states.empty() || states.back() != test::Inside(Screamer).State)
                states.push_back(test::Inside(Screamer).State);
            // The state is recorded before this check, so Idle itself ends the list. A renderer
            // that has ended also stops the loop, which spares a crashed run the full deadline.
            return Screamer.IsIdle() || !Screamer.IsRunning();
        }));
        return states;
    }
    QString Job() const
    {
        QStringList lines;
        ReadLines(JoinLocal(Work, "job"), lines);
        // value(0) gives an empty string when nothing was read, so a missing job file shows up as
        // a failed comparison and not as an index error.
        return lines.value(0);
    }

    test::Sandbox Box;
    QString Work;
    TLWScreamer Screamer;
};

TEST_F(ScreamerTest, FirstBatchLoadsThenSecondBatchOfTheSameSceneOnlyRenders)
{
    Launch();
    // Launch has written the first command by itself: no Tick has run yet.
    EXPECT_EQ(Job(), QStringLiteral("init"));
    EXPECT_EQ(test::Inside(Screamer).State, ScreamerState::Started);
    std::vector<ScreamerState> states = RunToIdle();
    EXPECT_EQ(states, (std::vector<ScreamerState>{Started, Initialized, JustReady, Idle}));

    const QString scene = Box.File("content/scene.lws");
    // StartJob must leave Idle at once. Otherwise RunToIdle would see Idle at its first poll and
    // return before anything was rendered.
    Screamer.StartJob(Box.File("content"), scene, "1", "3");
    EXPECT_EQ(Job(), QStringLiteral("content ") + Box.File("content"));
    states = RunToIdle();
    EXPECT_EQ(states, (std::vector<ScreamerState>{SettingContent, ContentSet, Loading, Loaded, RenderAsked, Rendering, RenderDone, Idle}));
    for (const char *frame : {"0001", "0002", "0003"})
        EXPECT_TRUE(QFileInfo::exists(Box.File(QStringLiteral("out_%1.png").arg(frame)))) << frame;

    // Content folder and scene are the same as in the first batch, so the path goes from
    // SceneStillLoaded straight to RenderAsked. First and last frame are both 4, a batch of one.
    Screamer.StartJob(Box.File("content"), scene, "4", "4");
    states = RunToIdle();
    EXPECT_EQ(states, (std::vector<ScreamerState>{SceneStillLoaded, RenderAsked, Rendering, RenderDone, Idle})) << "no content, no load";
    EXPECT_TRUE(QFileInfo::exists(Box.File("out_0004.png")));
}

TEST_F(ScreamerTest, StopWhenFinishedWhileIdleQuitsAtTheNextTick)
{
    Launch();
    RunToIdle();
    // The request changes only the status text here; the quit command goes out with the Tick
    // below.
    Screamer.StopWhenFinished();
    EXPECT_EQ(test::Inside(Screamer).Status, QStringLiteral("ScreamerNet shutting down when finished..."));
    Screamer.Tick();
    EXPECT_EQ(test::Inside(Screamer).State, ScreamerState::Quitting);
    EXPECT_EQ(Job(), QStringLiteral("quit"));
    ASSERT_TRUE(TickUntil([this] { return !Screamer.IsRunning(); }));
    EXPECT_EQ(test::Inside(Screamer).Status, QStringLiteral("Offline"));
    // A quit that was carried out uses up the request, unlike Kill, which keeps it.
    EXPECT_FALSE(test::Inside(Screamer).QuitRequested);
}

TEST_F(ScreamerTest, StopWhenFinishedWhileRenderingQuitsAfterTheBatch)
{
    Launch();
    RunToIdle();
    Screamer.StartJob(Box.File("content"), Box.File("content/scene.lws"), "1", "5");
    // Waiting for Rendering makes sure the request arrives in the middle of the batch and not
    // before its first frame.
    ASSERT_TRUE(TickUntil([this] { return test::Inside(Screamer).State == ScreamerState::Rendering; }));
    Screamer.StopWhenFinished();
    bool sawDone = false;
    ASSERT_TRUE(TickUntil([&] {
        // RenderDone passes before the process ends, so the flag keeps what an earlier poll saw.
        sawDone = sawDone || Screamer.IsRenderDone();
        return !Screamer.IsRunning();
    }));
    EXPECT_TRUE(sawDone) << "the batch finished before the quit";
    // Frame 5 is the last of the batch 1 to 5, so its image shows that the stop request cut
    // nothing short.
    EXPECT_TRUE(QFileInfo::exists(Box.File("out_0005.png")));
    EXPECT_EQ(test::Inside(Screamer).Status, QStringLiteral("Offline"));
}

TEST_F(ScreamerTest, KillEndsTheProcessAndKeepsAStopRequest)
{
    Launch();
    RunToIdle();
    Screamer.StopWhenFinished();
    // Kill settles state, status and event before it returns; the checks below run without a Tick.
    Screamer.Kill();
    EXPECT_EQ(test::Inside(Screamer).State, ScreamerState::NotRunning);
    EXPECT_EQ(test::Inside(Screamer).Status, QStringLiteral("Terminated"));
    EXPECT_EQ(test::Inside(Screamer).Event, ScreamerEvent::Terminated);
    EXPECT_EQ(test::Inside(Screamer).Process.state(), QProcess::NotRunning);
    EXPECT_TRUE(test::Inside(Screamer).QuitRequested);
    // The next launch quits as soon as ScreamerNet reports ready.
    Launch();
    ASSERT_TRUE(TickUntil([this] { return !Screamer.IsRunning(); }));
    EXPECT_EQ(test::Inside(Screamer).Status, QStringLiteral("Offline"));
}

TEST_F(ScreamerTest, CrashMidBatchIsReported)
{
    qputenv("LWSN_STANDIN_CRASH_AT_FRAME", "3");
    Launch();
    RunToIdle();
    Screamer.StartJob(Box.File("content"), Box.File("content/scene.lws"), "1", "5");
    ASSERT_TRUE(TickUntil([this] { return !Screamer.IsRunning(); }));
    EXPECT_TRUE(test::Inside(Screamer).Status.isEmpty()); // the event says it
    EXPECT_EQ(test::Inside(Screamer).Event, ScreamerEvent::Crashed);
    // A new process has no scene loaded. If the name were kept, the next batch of that scene could
    // take the short way without a load.
    EXPECT_TRUE(test::Inside(Screamer).LoadedScene.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(Box.File("out_0002.png")));
    EXPECT_FALSE(QFileInfo::exists(Box.File("out_0003.png")));
}

// A Linux node driving the Windows renderer starts it through Wine: the runner gets the
// renderer and then exactly the renderer's own arguments.
TEST_F(ScreamerTest, ARunnerStartsTheRendererWithItsOwnArguments)
{
    const QString runner = Box.File("runner.sh");
    // The script writes one argument per line and then uses exec, so the renderer replaces the
    // shell and keeps its process id. The controller's process is then the renderer itself.
    ASSERT_TRUE(test::WriteAll(runner, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + Box.File("runner_args").toUtf8() + "\"\nexec \"$@\"\n"));
    QFile::setPermissions(runner, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Screamer.Launch({kStandIn, runner, Box.File("config"), false, Work});
    RunToIdle();
    Screamer.StartJob(Box.File("content"), Box.File("content/scene.lws"), "1", "1");
    RunToIdle();
    EXPECT_TRUE(QFileInfo::exists(Box.File("out_0001.png")));
    QStringList args;
    ASSERT_TRUE(ReadLines(Box.File("runner_args"), args));
    // The list starts with the renderer and not with the runner. The config folder is joined to -c
    // in one argument, and no quotes appear because each argument is passed on separately.
    EXPECT_EQ(args, (QStringList{kStandIn, "-2", "-c" + Box.File("config"), JoinLocal(Work, "job"), JoinLocal(Work, "ack")}));
}

// What a Windows renderer is handed: the pieces in their quotes, two blanks before the ack
// file, the program quoted only when it holds a blank, and no backslash left to escape a
// closing quote.
TEST(ScreamerCommandLine, QuotesEachPieceAsTheRendererReadsIt)
{
    const std::vector<std::pair<std::array<QString, 4>, QString>> cases = {
        {{R"(C:\LW\Programs\lwsn.exe)", R"(C:\LW\Config)", R"(C:\Oru\job)", R"(C:\Oru\ack)"},
         R"(C:\LW\Programs\lwsn.exe -2 -c"C:\LW\Config" "C:\Oru\job"  "C:\Oru\ack")"},
        {{R"(C:\Program Files\LW\lwsn.exe)", R"(C:\My Config)", R"(C:\Render Work\job)", R"(C:\Render Work\ack)"},
         R"("C:\Program Files\LW\lwsn.exe" -2 -c"C:\My Config" "C:\Render Work\job"  "C:\Render Work\ack")"},
        {{R"(\\farm\lw\lwsn.exe)", R"(C:\LW\Config\)", R"(C:\w\job)", R"(C:\w\ack)"},
         R"(\\farm\lw\lwsn.exe -2 -c"C:\LW\Config\\" "C:\w\job"  "C:\w\ack")"},
        {{R"(C:\lwsn.exe)", R"(D:\)", R"(C:\w\job)", R"(C:\w\ack)"}, R"(C:\lwsn.exe -2 -c"D:\\" "C:\w\job"  "C:\w\ack")"},
    };
    for (const auto &[pieces, expected] : cases)
        EXPECT_EQ(ScreamerCommandLine(pieces[0], pieces[1], pieces[2], pieces[3]), expected) << expected.toStdString();
}

TEST_F(ScreamerTest, BadSettingsStartNothing)
{
    // Each case has one wrong path and two good ones, so each of the three is shown to stop the
    // launch by itself.
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        {Box.File("missing.exe"), Box.File("config"), Work},
        {kStandIn, Box.File("noconfig"), Work},
        {kStandIn, Box.File("config"), Box.File("nowork")},
    };
    for (const auto &[program, config, work] : cases) {
        test::Inside(Screamer).Status.clear();
        Screamer.Launch({program, {}, config, false, work});
        EXPECT_TRUE(test::Inside(Screamer).Status.isEmpty()) << program.toStdString();
        EXPECT_EQ(test::Inside(Screamer).Event, ScreamerEvent::SettingsMissing);
        EXPECT_EQ(test::Inside(Screamer).State, ScreamerState::NotRunning);
        EXPECT_EQ(test::Inside(Screamer).Process.state(), QProcess::NotRunning);
    }
}

TEST_F(ScreamerTest, LaunchWhileRunningChangesNothing)
{
    Launch(true);
    RunToIdle();
    const qint64 pid = test::Inside(Screamer).Process.processId();
    // Emptied so that any text written by the second Launch would show.
    test::Inside(Screamer).Status.clear();
    Launch();
    // The second call asks for a different silent flag, yet the same process id and the Idle state
    // show that nothing was restarted.
    EXPECT_EQ(test::Inside(Screamer).Process.processId(), pid);
    EXPECT_EQ(test::Inside(Screamer).State, ScreamerState::Idle);
    EXPECT_TRUE(test::Inside(Screamer).Status.isEmpty());
}

TEST_F(ScreamerTest, WaitsForTheAcknowledgementOfItsOwnFirstFrame)
{
    // A renderer that never answers here: the stand-in watching other files.
    test::Inside(Screamer).WorkDir = Work;
    // The process is started without Launch, so the work folder, state and first frame have to be
    // set by hand to look like a batch just asked for.
    test::Inside(Screamer).Process.start(kStandIn, {"-2", "-c" + Box.File("config"), Box.File("other_job"), Box.File("other_ack")});
    ASSERT_TRUE(test::Inside(Screamer).Process.waitForStarted());
    test::Inside(Screamer).State = ScreamerState::RenderAsked;
    test::Inside(Screamer).FirstFrame = "8";
    // An acknowledgement of frame 7 is not an answer to a batch starting at 8, so the state must
    // stay. Taking it would count another batch's answer as this one's.
    ASSERT_TRUE(WriteLines(JoinLocal(Work, "ack"), {"Rendering frame 7"}));
    Screamer.Tick();
    EXPECT_EQ(test::Inside(Screamer).State, ScreamerState::RenderAsked);
    ASSERT_TRUE(WriteLines(JoinLocal(Work, "ack"), {"Rendering frame 8"}));
    Screamer.Tick();
    EXPECT_EQ(test::Inside(Screamer).State, ScreamerState::Rendering);
    // The same Tick that accepts the answer also puts "wait" in the job file.
    EXPECT_EQ(Job(), QStringLiteral("wait"));
}

} // namespace
} // namespace starvane

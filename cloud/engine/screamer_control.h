#pragma once
// The ScreamerNet controller: starts LightWave's network renderer in batch mode, feeds it
// commands through the "job" file, reads its condition from the first line of the "ack"
// file once per status tick, and turns that into a state code and a status text.

#include <QProcess>
#include <QString>
#include <memory>
#include <utility>

namespace starvane {

// What happened to the renderer, for the owner to show.
enum class ScreamerEvent { None, SettingsMissing, Terminated, Offline, Crashed, JobFileUnwritable };

// What the renderer did since the owner last asked: an event, and a status text to log (the
// event's, or a step's such as "ScreamerNet initialized"); either may be none.
struct ScreamerNews {
    ScreamerEvent Event = ScreamerEvent::None;
    QString Status;
    bool operator==(const ScreamerNews &) const = default;
};

// The renderer's command line as Windows hands it over: the program file, then -2, then -c
// with the configuration folder in double quotes, then the job and the acknowledgement file
// each in double quotes, two blanks between them. The program file is quoted only when it
// holds a blank (unquoted, "C:\Program Files\..." would start C:\Program); backslashes
// that end a quoted piece are doubled, so that none of them escapes its closing quote.
QString ScreamerCommandLine(const QString &programFile, const QString &configDir, const QString &jobFile,
                            const QString &ackFile);

// Where the renderer is in its batch mode. The numbers are the renderer's state codes as the
// farm has always counted them (tens for the step, units within it).
enum class ScreamerState : int {
    NotRunning = 0,
    Started = 10,
    Initialized = 20,
    Idle = 21,
    JustReady = 22,
    SettingContent = 30,
    ContentSet = 31,
    Loading = 40,
    Loaded = 41,
    SceneStillLoaded = 42,
    RenderAsked = 50,
    Rendering = 51,
    RenderDone = 52,
    Quitting = 60,
    QuitAcked = 61,
};

class TLWScreamer {
public:
    TLWScreamer();
    ~TLWScreamer();

    struct LaunchPlan {
        QString ProgramFile;
        // "" to start the renderer itself; otherwise the program it is started through.
        QString Runner;
        QString ConfigDir;
        bool Silent = false;
        QString WorkDir;
    };
    void Launch(const LaunchPlan &plan);
    void Tick();
    void StartJob(const QString &contentDir, const QString &sceneFile, const QString &firstFrame,
                  const QString &lastFrame);
    void StopWhenFinished();
    void Kill();

    bool IsRunning() const { return State != ScreamerState::NotRunning; }
    // From the content set up to the quit acknowledged: what the node must not interrupt.
    bool IsWorking() const;
    bool IsQuitting() const { return State == ScreamerState::Quitting || State == ScreamerState::QuitAcked; }
    bool IsRenderDone() const { return State == ScreamerState::RenderDone; }
    bool IsIdle() const { return State == ScreamerState::Idle; }
    bool IsJustReady() const { return State == ScreamerState::JustReady; }

    // The lines of the renderer's output that reported an image it could not write, since
    // the last call.
    QStringList TakeWriteFailures();

    QString JobFile() const;
    QString AckFile() const;

    // What happened since the last call; the next call has only what came after.
    ScreamerNews TakeNews();
    // The renderer died without being asked to, since the last call.
    bool TakeCrash() { return std::exchange(Crashed, false); }
    // The frame of the last "Rendering frame" ack: the one a crash interrupted.
    const QString &FrameRendering() const { return RenderingFrame; }
    // The renderer's process is there, whatever its batch mode says.
    bool ProcessAlive() const { return Process->state() != QProcess::NotRunning; }
    // Asked to stop once its work is done, and not stopped yet.
    bool QuitAsked() const { return QuitRequested; }

private:
    friend struct ScreamerTestAccess;

    QString Status;
    ScreamerEvent Event = ScreamerEvent::None;
    ScreamerState State = ScreamerState::NotRunning;
    std::unique_ptr<QProcess> Process;
    bool QuitRequested = false;
    QString WorkDir;
    QString LoadedScene;
    QString FirstFrame;
    QString LastFrame;
    QString RenderingFrame;
    bool Crashed = false;

    static constexpr char kRenderingFramePrefix[] = "Rendering frame ";
    void ReadOutput();

    // Replaces the job file with one command. A file that cannot be written is reported
    // once (until a write succeeds again) and the state is not advanced, so the next tick
    // tries again.
    bool WriteJob(const QString &command);
    void Report(ScreamerEvent event, const QString &status);
    QString ReadReply() const;
    void ClearBatch();
    void ForgetBatch();
    ScreamerState NextState(const QString &reply);
    // The state after a job command: next when it was written, the current one otherwise.
    ScreamerState Advance(const QString &command, ScreamerState next);

    bool JobWriteReported = false;
    QByteArray Output;
    QStringList WriteFailures;
};

} // namespace starvane

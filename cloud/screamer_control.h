#pragma once
// The ScreamerNet controller: starts LightWave's network renderer in batch mode, feeds it
// commands through the "job" file, reads its condition from the first line of the "ack"
// file once per status tick, and turns that into a state code and a status text.

#include <QProcess>
#include <QString>
#include <memory>

namespace starvane {

// What happened to the renderer, for the owner to show; Status carries the text to log.
enum class ScreamerEvent { None, SettingsMissing, Terminated, Offline, Crashed, JobFileUnwritable };

// The renderer's command line as Windows hands it over: the program file, then -2, then -c
// with the configuration folder in double quotes, then the job and the acknowledgement file
// each in double quotes, two blanks between them. The program file is quoted only when it
// holds a blank (unquoted, "C:\Program Files\..." would start C:\Program); backslashes
// that end a quoted piece are doubled, so that none of them escapes its closing quote.
QString ScreamerCommandLine(const QString &programFile, const QString &configDir, const QString &jobFile,
                            const QString &ackFile);

class TLWScreamer {
public:
    // State codes; callers test ranges of them.
    static constexpr int kNotRunning = 0;
    static constexpr int kStarted = 10;
    static constexpr int kInitialized = 20;
    static constexpr int kIdle = 21;
    static constexpr int kJustReady = 22;
    static constexpr int kSettingContent = 30;
    static constexpr int kContentSet = 31;
    static constexpr int kLoading = 40;
    static constexpr int kLoaded = 41;
    static constexpr int kSceneStillLoaded = 42;
    static constexpr int kRenderAsked = 50;
    static constexpr int kRendering = 51;
    static constexpr int kRenderDone = 52;
    static constexpr int kQuitting = 60;
    static constexpr int kQuitAcked = 61;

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

    bool IsRunning() const { return State >= kStarted; }
    bool IsWorking() const { return State > 30 && State < 70; }
    bool IsRenderDone() const { return State == kRenderDone; }
    bool IsIdle() const { return State == kIdle; }
    bool IsJustReady() const { return State == kJustReady; }

    // The lines of the renderer's output that reported an image it could not write, since
    // the last call.
    QStringList TakeWriteFailures();

    QString JobFile() const;
    QString AckFile() const;

    QString Status;
    ScreamerEvent Event = ScreamerEvent::None;
    int State = kNotRunning;
    std::unique_ptr<QProcess> Process;
    bool QuitRequested = false;
    QString WorkDir;
    QString LoadedScene;
    QString FirstFrame;
    QString LastFrame;
    // The frame of the last "Rendering frame" ack: the one a crash interrupted.
    QString RenderingFrame;
    // The renderer died without being asked to; the owner clears this.
    bool Crashed = false;

private:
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
    int NextState(const QString &reply);
    // The state after a job command: next when it was written, the current one otherwise.
    int Advance(const QString &command, int next);

    bool JobWriteReported = false;
    QByteArray Output;
    QStringList WriteFailures;
};

} // namespace starvane

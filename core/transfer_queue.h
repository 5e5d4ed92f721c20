#pragma once
// The transfer queue: every server action of both programs is a typed command
// (transfer_command.h) run one at a time, in order, over one FTP session. Queuing a command
// gives its id, and Finished reports its result under that id. A command added to an idle
// queue starts at once, and each command starts as soon as the one before it is done; the
// owner's once-a-second Tick opens sessions and counts idle time, and Drained says when the
// last command is done. Any error halts the queue (every command still queued is reported
// dropped) until the owner calls ClearError.

#include "core/download_operation.h"
#include "core/ftp_client.h"
#include "core/list_operation.h"
#include "core/queue_lock.h"
#include "core/remote_edit_operations.h"
#include "core/transfer_command.h"
#include "core/transfer_view.h"
#include "core/upload_operation.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace starvane {

class TOru_FM : public QObject {
    Q_OBJECT
public:
    static constexpr int kIdleTickLimit = 600;

    explicit TOru_FM(QObject *parent = nullptr);
    ~TOru_FM() override;

    // Queues command, or gives the id of the same command still waiting: its askers share
    // its result.
    TransferId AddCommand(const TransferCommand &command);
    // Queues command and hands its result to done once, unless context is gone by then.
    TransferId Ask(const TransferCommand &command, QObject *context, std::function<void(const TransferResult &)> done);
    // The command under way and those waiting, in order.
    QList<TransferCommand> Queued() const;
    void Tick(const QString &server, const QString &port, const QString &user,
              const QString &password);
    // How the next sessions are protected; a change ends the session.
    void SetTls(const FtpClient::TlsPolicy &policy);
    void ClearError();
    bool HasError() const { return Halted; }
    // A command is under way (one waiting for its next try is not).
    bool IsBusy() const { return Halted || At == HeadAt::Running; }
    bool HasQueued() const { return HeadId != 0 || !Commands.isEmpty(); }
    TransferView View() const { return Shown; }
    FtpClient *Client() const { return Ftp; }
    // A session is open (or being opened), and logged in.
    bool SessionOpen() const { return Session; }
    bool LoggedIn() const { return LoggedOn; }
    // Counts the halts, so an owner sees each one even when it was cleared in between.
    quint64 Halts() const { return HaltCount; }
    // What the client said when it ended the session for the last halt ("" for a halt of the
    // queue's own, such as a refused command).
    const QString &HaltCause() const { return ClientCause; }
    // Sessions the server refused (421: it allows only so many), since the queue was made, and
    // its words the last time ("421 There are too many connected users, please try later.").
    // After a refusal the next session is opened only after a wait that doubles with each
    // refusal in a row and is drawn at random, so that refused clients spread out.
    quint64 SessionRefusals() const { return Refusals; }
    const QString &RefusalText() const { return LastRefusal; }
    static constexpr qint64 kRefusedWaitMs = 2000;
    static constexpr qint64 kRefusedWaitCeilingMs = 60000;
    // A session idle for this many ticks is let go, where sessions are scarce: after a
    // refusal, or when the owner says so. A server that allows a few sessions for many
    // clients then serves them in turn.
    static constexpr int kScarceIdleTicks = 3;
    void HoldNoIdleSession() { ScarceSessions = true; }
    // Ends the session and drops every queued command (reported dropped): the owner no longer
    // works over this queue.
    void EndSession();
    // The starts of the command at the head so far, and the ticks since the last activity.
    int Attempts() const { return HeadAttempts; }
    int IdleTicks() const { return Idle; }
    // Bytes received of the download under way.
    qint64 Received() const { return Download.Received(); }

    // The name that goes into this client's lock tokens (the node's or the watcher's).
    void SetLockHolder(const QString &name);
    const QString &LockHolder() const { return LockHolderName; }
    // The lock's waits (the farm's defaults unless a test shortens them); the lock reads
    // them at each step.
    void SetLockTiming(const QueueLockTiming &timing) { Timing = timing; }
    const QueueLockTiming &LockTiming() const { return Timing; }
    // The queue lock is held, and for less than its hold limit: a read-modify-write of the
    // queue files may write now.
    bool HoldsLock() const;
    // This client holds a queue lock token, within its hold limit or not.
    bool LockTaken() const { return Lock.Taken(); }
    // The token of the queue lock held ("" for none).
    const QString &HeldLockToken() const { return Lock.HeldToken(); }
    // Before the process exits: a lock token this client holds, or sent while taking the
    // lock, is deleted with its folder over a session of its own, waiting at most
    // deadlineMs. Returns what came of it, for the log (none when no lock was held).
    std::optional<FarmEvent> ReleaseLockBeforeExit(int deadlineMs = kExitReleaseMs);
    static constexpr int kExitReleaseMs = 5000;
    // The log's text since the owner last took its lines, each line ended by CR LF.
    const QString &LogText() const { return Text; }
    // Empties LogText and returns its lines, each with its weight.
    QList<TransferLogLine> TakeLogLines();

signals:
    // The command queued under id is done, refused, or dropped.
    void Finished(starvane::TransferId id, const starvane::TransferResult &result);
    // The last queued command is done (or dropped); the owner may go on at once.
    void Drained();

private:
    // The head command: none, its operation under way, or its operation waiting for the
    // next tick to start again.
    enum class HeadAt { None, Running, Waiting };

    // Starts the queue at once when it is idle and its session is open; otherwise the
    // next Tick opens the session.
    void Kick();
    void StartQueued();
    // Starts the head command's operation (taking the next command as the head when there
    // is none); local deletions, which need no server, are done on the way.
    void ProcessNext();
    // The head command is done: the next one starts.
    void FinishHead(const TransferResult &result = {});
    void DeleteLocalHead();

    struct QueuedCommand {
        TransferId Id = 0;
        TransferCommand Command;
    };
    // Takes the next command that can run as the head, reporting those that cannot.
    bool TakeNextHead();
    // Reports the head's result; the head is done.
    void Complete(const TransferResult &result);
    // Reports every waiting command dropped.
    void DropAll(const QString &reason);
    void RaiseError(FmHalt reason, const QString &detail, TransferOutcome headOutcome = TransferOutcome::Halted, const FtpReply &reply = {});
    void Log(const QString &line, bool routine = false, Severity level = Severity::Note);
    // A line of the server's that no command of ours asked for, or a listing line.
    void LogRoutineText(const QString &text);
    void Show(const QString &status, const QString &detail, int progress);

    // How the operations answer: with a line, a read-out, a halt, a wait or their end.
    OperationOwner Operations();
    TransferOperation &OperationFor(TransferVerb verb);
    QList<TransferOperation *> AllOperations();

    void OnSucceeded(FtpClient::OpKind kind);
    void OnConnected();
    void OnClientError(const QString &text);
    void OnClientClosed();
    void OnClientFailure(const FtpReply &reply, FtpClient::OpKind kind);
    void OnSessionRefused(const FtpReply &reply);
    // Opening a session waits for the refusal's wait to pass.
    bool MayConnect() const;

    FtpClient *Ftp;
    QueueLockTiming Timing;
    QString LockHolderName;
    // The queue lock's protocol, run as the Lock and Unlock commands, and the other
    // operations, one for each kind of command.
    QueueLockOperation Lock;
    ListOperation Listing;
    DownloadOperation Download;
    UploadOperation Upload;
    RenameOperation Renaming;
    DeleteOperation Deletion;
    MakeFolderOperation FolderMaking;

    QList<QueuedCommand> Commands;
    TransferId LastId = 0;
    // The command under way (0 for none): it stays the head through its retries until its
    // result is reported.
    TransferId HeadId = 0;
    TransferCommand Head;
    HeadAt At = HeadAt::None;
    TransferOperation *Running = nullptr;
    int HeadAttempts = 0;
    bool KickScheduled = false;

    TransferView Shown{QStringLiteral("Ready"), {}, 0, FmHalt::None};
    QString ClientCause;
    quint64 HaltCount = 0;
    FtpClient::TlsPolicy Tls;
    bool Session = false;
    bool LoggedOn = false;
    int Idle = 0;
    bool Halted = false;
    QString Text;
    // The lines of LogText with their weights, until the owner takes them.
    QList<TransferLogLine> PendingLines;
    QString Host;
    // The server of the last Tick, kept through halts for the release before exit.
    QString ServerHost;
    QString User;
    QString Password;
    quint16 Port = 0;
    quint64 Refusals = 0;
    int RefusalsInARow = 0;
    QString LastRefusal;
    QElapsedTimer SinceRefusal;
    qint64 RefusedWaitMs = 0;
    bool ScarceSessions = false;
};

// The commands that replace each remote file with its local one whole: every upload beside
// its file under a temporary name first, then the renames over them, so the server never
// holds one cut short, and an upload that fails replaces nothing. Nothing when a local copy
// under the temporary name could not be written.
std::optional<QList<TransferCommand>> ReplaceCommands(const QList<std::pair<QString, QString>> &localAndRemote);

} // namespace starvane

#pragma once
// The transfer queue: every server action of both programs is a typed command
// (transfer_command.h) run one at a time, in order, over one FTP session. Queuing a command
// gives its id, and Finished reports its result under that id. A command added to an idle
// queue starts at once, and each command starts as soon as the one before it is done; the
// owner's once-a-second Tick opens sessions and counts idle time, and Drained says when the
// last command is done. Any error halts the queue (every command still queued is reported
// dropped) until the owner calls ClearError.

#include "core/ftp_client.h"
#include "core/list_operation.h"
#include "core/queue_lock.h"
#include "core/transfer_command.h"
#include "core/transfer_view.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace starvane {

enum class FmState : int {
    Idle = 0,
    GetSizing = 1,
    Downloading = 2,
    PutChangingDir = 4,
    UploadSent = 5,
    MakingDir = 6,
    ListingRunning = 7,
    ServerDeleting = 9,
    LocalDeleted = 10,
    Locking = 11,
    Unlocking = 12,
    Renaming = 13,
    // A delivery is on the server under its uploading name, being renamed to its own.
    DeliveryRenaming = 14,
};

// A line of the transfer log. Routine lines (the server's replies, the queue files and the
// stamp that every check moves, local deletions, retries) are what a service's log leaves
// out unless asked to be verbose.
struct TransferLogLine {
    QString Text;
    bool Routine = false;
    bool operator==(const TransferLogLine &) const = default;
};

class TOru_FM : public QObject {
    Q_OBJECT
public:
    static constexpr int kIdleTickLimit = 600;
    static constexpr int kAttemptLimit = 20;
    static constexpr qint64 kReadBlock = 65535;
    static constexpr qint64 kUploadHeadStart = 16384;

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
    bool IsBusy() const { return Halted || State != FmState::Idle; }
    bool HasQueued() const { return HeadId != 0 || !Commands.isEmpty(); }
    TransferView View() const { return {StatusText, DetailText, Progress, HaltReason}; }
    // The queue lock is held, and for less than its hold limit: a read-modify-write of the
    // queue files may write now.
    bool HoldsLock() const;
    // This client holds a queue lock token, within its hold limit or not.
    bool LockTaken() const { return Lock.Taken(); }
    // The token of the queue lock held ("" for none).
    const QString &HeldLockToken() const { return Lock.HeldToken(); }
    // Before the process exits: a lock token this client holds, or sent while taking the
    // lock, is deleted with its folder over a session of its own, waiting at most
    // deadlineMs. Returns the line for the log ("" when no lock was held).
    QString ReleaseLockBeforeExit(int deadlineMs = kExitReleaseMs);
    static constexpr int kExitReleaseMs = 5000;
    // Empties LogText and returns its lines, each with its weight.
    QList<TransferLogLine> TakeLogLines();

    // Fields the owner reads (and, for LogText, empties).
    FtpClient *Client;
    FmHalt HaltReason = FmHalt::None;
    // What the client said when it ended the session for the last halt ("" for a halt of the
    // queue's own, such as a refused command).
    QString HaltCause;
    // Counts the halts, so an owner sees each one even when it was cleared in between.
    quint64 Halts = 0;
    FtpClient::TlsPolicy Tls;
    FmState State = FmState::Idle;
    // Byte counts are 64-bit so that files of 2 GiB and more transfer too.
    qint64 Received = 0;
    bool SessionOpen = false;
    int Attempts = 0;
    int IdleTicks = 0;
    QString LogText;
    int Progress = 0;
    QString StatusText = QStringLiteral("Ready");
    QString DetailText;
    bool LoggedIn = false;
    // The name that goes into this client's lock tokens (the node's or the watcher's).
    QString LockHolderName;
    // The lock's waits (the farm's defaults unless a test shortens them).
    QueueLockTiming LockTiming;
signals:
    // The command queued under id is done, refused, or dropped.
    void Finished(starvane::TransferId id, const starvane::TransferResult &result);
    // The last queued command is done (or dropped); the owner may go on at once.
    void Drained();

private:
    // Starts the queue at once when it is idle and its session is open; otherwise the
    // next Tick opens the session.
    void Kick();
    void StartQueued();
    void StartLock();
    void StartUnlock();
    // The head command is done: the next one starts.
    void FinishHead(const TransferResult &result = {});

    struct QueuedCommand {
        TransferId Id = 0;
        TransferCommand Command;
    };
    QList<QueuedCommand> Commands;
    TransferId LastId = 0;
    // The command under way (0 for none): it stays the head through its retries until its
    // result is reported.
    TransferId HeadId = 0;
    TransferCommand Head;
    // The head's fields as its steps use them: the local file or folder and the remote
    // path; a rename's source and target.
    QString Arg1;
    QString Arg2;
    // Takes the next command that can run as the head, reporting those that cannot.
    bool TakeNextHead();
    // Reports the head's result; the head is done.
    void Complete(const TransferResult &result);
    // Reports every waiting command dropped.
    void DropAll(const QString &reason);

    // How the operations below answer: with a line, a halt or their end.
    OperationOwner Operations();
    // The queue lock's protocol, run as the Lock and Unlock commands.
    QueueLockOperation Lock;
    ListOperation Listing;
    bool KickScheduled = false;

    // A download first asks for its file's size: the answer says the file is there. Until
    // the answer has come, the download is not started, so no reply of the query is ever
    // taken for one of the download itself.
    enum class SizeQuery { NotAsked, Asking, NotThere, Known };
    SizeQuery SizeAsk = SizeQuery::NotAsked;
    qint64 QueriedSize = -1;
    // The listing of the file's folder, where the server knows no SIZE.
    QString SizeListing;
    void AskSize();
    void OnSizeKnown(qint64 size);
    void OnSizeListed();
    // The head command is a "deliver".
    bool Delivering = false;
    // The rename was refused once and the file in the way deleted.
    bool RenameRetried = false;

    void ProcessNext();
    void ParseHead();
    void RaiseError(FmHalt reason, const QString &detail, TransferOutcome headOutcome = TransferOutcome::Halted);
    void Log(const QString &line, bool routine = false);
    // A line of the server's that no command of ours asked for, or a listing line.
    void LogRoutineText(const QString &text);
    // The lines of LogText with their weights, until the owner takes them.
    QList<TransferLogLine> PendingLines;

    void StartDownload();
    void FinishDownload();
    // Ends a download that failed: its ".part" file goes, and the error names the cause.
    void FailDownload(const QString &cause);
    void DropPartialDownload();
    void StartUpload();
    void FinishUpload();
    void StartListing();
    void MakeDirectory();
    void OnRenameRefused(FtpClient::OpKind kind);
    void RefuseDelivery(const FtpReply &reply);
    void RenameDelivery();
    void OnDeliveryRenameRefused(const FtpReply &reply, FtpClient::OpKind kind);
    void FinishDelivery();
    void DeleteOnServer();

    void OnConnected();
    void OnDataReceived();
    void OnDataSent(qint64 count);
    void OnControlText();
    void OnClientError(const QString &text);
    void OnClientClosed();
    void OnClientFailure(const FtpReply &reply, FtpClient::OpKind kind);

    std::unique_ptr<QFile> DownloadStream;
    bool Halted = false;
    QString Host;
    // The server of the last Tick, kept through halts for the release before exit.
    QString ServerHost;
    QString User;
    QString Password;
    quint16 Port = 0;
    qint64 DownloadSize = 0;
    qint64 Sent = 0;
    qint64 UploadSize = 0;
};

// The commands that replace each remote file with its local one whole: every upload beside
// its file under a temporary name first, then the renames over them, so the server never
// holds one cut short, and an upload that fails replaces nothing. Nothing when a local copy
// under the temporary name could not be written.
std::optional<QList<TransferCommand>> ReplaceCommands(const QList<std::pair<QString, QString>> &localAndRemote);

// Sizes in units of 1,000,000 bytes with one decimal and digit grouping: "12.5 MB".
QString MegaBytes(qint64 bytes);
// The percentage of part in whole, rounded half to even.
int Percentage(qint64 part, qint64 whole);

} // namespace starvane

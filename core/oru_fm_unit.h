#pragma once
// The transfer queue: every server action of both programs is a one-line command
// ("verb|arg1|arg2") run one at a time, in order, over one FTP session. The owner drives it
// with Tick once a second and reads its texts; any error halts it (all commands dropped)
// until the owner calls ClearError.

#include "core/ftp_client.h"

#include <QFile>
#include <QObject>
#include <QStringList>
#include <memory>

namespace starvane {

enum class FmState : int {
    Idle = 0,
    GetSizing = 1,
    Downloading = 2,
    DownloadReplied = 3,
    PutChangingDir = 4,
    UploadSent = 5,
    MakingDir = 6,
    ListingRunning = 7,
    ListingReplied = 8,
    ServerDeleting = 9,
    LocalDeleted = 10,
};

// The queue's read-out for a window or a console.
struct TransferView {
    QString Status;
    QString Detail;
    int Progress = 0;
    // Bytes are moving: the read-out changes every second.
    bool InFlight() const { return Progress > 0 && Progress < 100; }
    bool operator==(const TransferView &) const = default;
};

// Why the queue halted; each has its own status line.
enum class FmHalt { None, Error, Failure, Disconnected };

class TOru_FM : public QObject {
    Q_OBJECT
public:
    static constexpr int kIdleTickLimit = 600;
    static constexpr int kAttemptLimit = 20;
    static constexpr qint64 kReadBlock = 65535;
    static constexpr qint64 kUploadHeadStart = 16384;

    explicit TOru_FM(QObject *parent = nullptr);
    ~TOru_FM() override;

    void AddCommand(const QString &command);
    void Tick(const QString &server, const QString &port, const QString &user,
              const QString &password);
    void ClearError();
    bool HasError() const { return Halted; }
    bool IsBusy() const { return Halted || State != FmState::Idle; }
    bool HasQueued() const { return !Commands.isEmpty(); }
    TransferView View() const { return {StatusText, DetailText, Progress}; }
    // Empties LogText and returns its non-empty lines.
    QStringList TakeLogLines();

    // Fields the owner reads (and, for LogText and Listing, empties).
    FtpClient *Client;
    std::unique_ptr<QFile> DownloadStream;
    bool Halted = false;
    FmHalt HaltReason = FmHalt::None;
    // Counts the halts, so an owner sees each one even when it was cleared in between.
    quint64 Halts = 0;
    QString Host;
    QString User;
    QString Password;
    quint16 Port = 0;
    QStringList Commands;
    FmState State = FmState::Idle;
    QString Arg1;
    QString Arg2;
    // Byte counts are 64-bit so that files of 2 GiB and more transfer too.
    qint64 Received = 0;
    qint64 DownloadSize = 0;
    qint64 Sent = 0;
    qint64 UploadSize = 0;
    bool SessionOpen = false;
    int Attempts = 0;
    int IdleTicks = 0;
    QString PendingListingLine;
    QString Listing;
    // The path the last listing was asked for, so each asker takes only its own.
    QString ListedPath;
    QString PreviousListing = QStringLiteral("*");
    QString LogText;
    int Progress = 0;
    QString StatusText = QStringLiteral("Ready");
    QString DetailText;
    bool LoggedIn = false;

private:
    // The size query's listing is still running on the client. Until its completion reply
    // has come, the download is not started, so that reply is never taken for the end of
    // the download itself.
    bool SizeQueryOpen = false;

    void ProcessNext();
    void ParseHead();
    // Drops head commands that cannot run (an unknown verb, a missing field, an "ftpdel"
    // kind other than "file" or "dir"), each with an "ERROR" line in LogText.
    void DropMalformedHeads();
    void RemoveHead();
    void RaiseError(FmHalt reason, const QString &detail);
    void Log(const QString &line);

    void StartDownload();
    void FinishDownload();
    // Ends a download that failed: its ".part" file goes, and the error names the cause.
    void FailDownload(const QString &cause);
    void DropPartialDownload();
    void StartUpload();
    void StartListing();
    void MakeDirectory();
    void DeleteOnServer();

    void OnConnected();
    void OnDataReceived();
    void OnDataSent(qint64 count);
    void OnControlText();
    void OnClientError(const QString &text);
    void OnClientClosed();
    void OnClientFailure();
};

// Sizes in units of 1,000,000 bytes with one decimal and digit grouping: "12.5 MB".
QString MegaBytes(qint64 bytes);
// The percentage of part in whole, rounded half to even.
int Percentage(qint64 part, qint64 whole);

} // namespace starvane

#pragma once
// An asynchronous RFC 959 client on one control connection with passive data connections.
// Operations are queued inside the client and run in order; nothing blocks. Events arrive
// as signals on the thread that owns the client (the GUI thread).
//
// The completion reply of a transfer ("226") is held back until the data connection has
// closed and every received byte has been handed out, so a reader that sees "226" knows
// that the data is complete.
//
// Servers answer a LIST with an argument in their own ways (a path with a blank lists
// nothing on Pure-FTPd, a missing folder is 450 on ProFTPD and an empty listing on vsftpd,
// some glob and some do not), so the client never sends one: a folder is listed by MLSD or
// from inside it, and a file's size is asked with SIZE where the server offers it.
//
// With TLS required, the session is explicit FTPS (RFC 4217): AUTH TLS after the greeting,
// then PBSZ 0 and PROT P before the log-in, so that neither the password nor any data
// crosses in clear. A server that refuses AUTH TLS ends the session; there is no fall-back.
// Each data connection resumes the control connection's TLS session, as servers that
// require the reuse (vsftpd's default) ask.

#include "core/ftp_reply.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QSslSocket>
#include <QTimer>
#include <deque>

namespace starvane {

// The file and listing bytes a client moved over its data connections, since it was made.
struct DataBytes {
    qint64 Received = 0;
    qint64 Sent = 0;
};

class FtpClient : public QObject {
    Q_OBJECT
public:
    // A rename is two operations: RenameFrom (RNFR, answered 350) and RenameTo (RNTO); when
    // RNFR is refused, its RenameTo is dropped.
    enum class OpKind { Connect, Login, Type, Cwd, Mkd, MkdNew, Rmd, Dele, ListFolder, Size, Retr, Stor, RenameFrom, RenameTo };

    // What the server offers beyond RFC 959, read from its FEAT reply at log-in. MLST in
    // FEAT stands for MLSD as well (RFC 3659).
    struct ServerFeatures {
        bool Size = false;
        bool Mlsd = false;
    };

    static constexpr int kConnectTimeoutMs = 15000;
    // How long the server may stay silent before the session is taken for dead (a wedged
    // server, a firewall that forgot the connection, a frozen machine): a reply to a
    // command, and any byte on a data connection while a transfer runs. Generous: a busy
    // server under load answers within seconds, and FileZilla's default is 20 s.
    static constexpr int kReplyDeadlineMs = 30000;
    static constexpr int kDataIdleDeadlineMs = 60000;
    // After a transfer's last byte, a server may still write, check or scan a large file
    // before it sends "226": one more second per this many bytes, up to kFinalReplyMaxMs.
    static constexpr qint64 kFinalReplyBytesPerSecond = 8 * 1024 * 1024;
    static constexpr int kFinalReplyMaxMs = 600000;
    // "Requested action not taken: file unavailable".
    static constexpr int kUnavailable = 550;
    // "Closing data connection; transfer complete".
    static constexpr int kTransferComplete = 226;
    // "Security data exchange complete": the server takes AUTH TLS.
    static constexpr int kAuthAccepted = 234;
    // "Service not available, closing control connection": what servers that allow only so
    // many sessions (in all, per address or per account) answer the one past the limit,
    // as their greeting (vsftpd, Pure-FTPd) or to the log-in.
    static constexpr int kServiceNotAvailable = 421;
    // An upload keeps at most kUploadBacklog bytes waiting in the socket. Over TLS a larger
    // backlog slowed uploads to vsftpd (1 MiB: about 90 MB/s on loopback; 512 KiB: about 145).
    static constexpr qint64 kUploadChunk = 128 * 1024;
    static constexpr qint64 kUploadBacklog = 512 * 1024;
    // Received data waits in the socket at most this much: a slow disk slows the sender
    // instead of filling memory. Over TLS Qt decrypts into that buffer in bursts, and a large
    // one stalls the download (1 MiB: about 100 MB/s on loopback; 64 KiB: about 380), while in
    // clear a large one is the faster.
    static constexpr qint64 kReadBufferLimit = 1024 * 1024;
    static constexpr qint64 kTlsReadBufferLimit = 64 * 1024;

    // How a session is protected; the next Connect takes it.
    struct TlsPolicy {
        bool Required = false;
        // The SHA-256 digest of the server's certificate (32 bytes): that certificate is
        // trusted, whoever signed it. Empty: the system's authorities decide.
        QByteArray Fingerprint;
        bool operator==(const TlsPolicy &) const = default;
    };

    explicit FtpClient(QObject *parent = nullptr);
    ~FtpClient() override;

    void ConnectToHost(const QString &host, quint16 port);
    void Login(const QString &user, const QString &password);
    void BinaryMode();
    void ChangeDir(const QString &path);
    void MakeDir(const QString &path);
    // MKD that must create the folder: a folder already there is a refusal (a lock taken).
    void MakeNewDir(const QString &path);
    void RemoveDir(const QString &path);
    void DeleteFile(const QString &path);
    // RNFR from, then RNTO to.
    void Rename(const QString &from, const QString &to);
    // The content of a folder: MLSD of its path where the server offers it (exact names,
    // sizes and types), else CWD into it, LIST without argument and CWD back to the log-in
    // folder. A folder that is not there fails (550), whatever the server.
    void ListFolder(const QString &path);
    // SIZE of a file (only where Features().Size): SizeKnown carries the answer; a file that
    // is not there fails the command.
    void AskSize(const QString &path);
    void Retrieve(const QString &path);
    // Stores the local file under its own name (no folder) in the current remote folder, or
    // at remotePath when one is given.
    void Put(const QString &localFile, const QString &remotePath = {});

    // How long the server takes to answer a command, smoothed over the last replies (transfers
    // left out: their replies wait for the data); 0 before the first.
    qint64 ReplyTimeMs() const { return qint64(ReplyEstimateMs); }
    // What the server of this session offers (nothing before the log-in).
    const ServerFeatures &Features() const { return Offers; }
    void SetTls(const TlsPolicy &policy) { Tls = policy; }
    // The SHA-256 fingerprint of the certificate the server showed in this session, as
    // "AB:CD:…" (what openssl x509 -fingerprint -sha256 prints); "" before or without TLS.
    QString PeerFingerprint() const { return ShownFingerprint; }
    // Why the last session could not be protected; "" when it was (or TLS is off).
    QString TlsFailure() const { return TlsProblem; }

    const DataBytes &Moved() const { return MovedBytes; }
    // Reads received file data from the data connection.
    qint64 ReadData(char *buffer, qint64 maxSize);
    // Reads received data as text (listings).
    QString ReadText();
    // The server's reply lines received since the last read, each ended by CR LF.
    QString ReadControlText();
    // Drops the connection and every queued operation; no further event of theirs arrives.
    void Abort();

signals:
    void Connected();
    void DataReceived();
    void DataSent(qint64 count);
    void ControlTextAvailable();
    // A reply that no operation was waiting for (a second "226", a server notice): text for
    // the log only, never credited to whatever runs next.
    void StrayReply(const QString &text);
    void Error(const QString &text);
    // The server would not open a session now (kServiceNotAvailable): said just before the
    // Error that ends the session.
    void SessionRefused(const starvane::FtpReply &reply);
    // The server closed the connection while nothing was asked of it (an idle timeout).
    void Closed();
    void CommandSucceeded(FtpClient::OpKind kind);
    // The answer to AskSize, just before its CommandSucceeded.
    void SizeKnown(qint64 size);
    void CommandFailed(const FtpReply &reply, FtpClient::OpKind kind);

private:
    enum class Step {
        Idle,
        AwaitGreeting,
        AwaitAuthTls,
        AwaitHandshake,
        AwaitPbsz,
        AwaitProt,
        AwaitUser,
        AwaitPass,
        AwaitFeatures,
        AwaitHome,
        AwaitReply,
        AwaitFolder,
        AwaitReturn,
        AwaitPassive,
        AwaitDataConnect,
        AwaitTransferStart,
        AwaitTransferEnd,
        AwaitTargetCheck
    };
    struct Operation {
        OpKind Kind;
        QString Arg;
        QString Arg2; // the password of a log-in (never shown), the remote path of a store, a new name
        quint16 Port = 0;
    };

    void Enqueue(OpKind kind, const QString &arg, const QString &arg2 = {}, quint16 port = 0);
    void ScheduleNext();
    void StartNext();
    void StartTransfer();
    void SendCommand(const QByteArray &verb, const QString &argument = {});
    void OnControlReadyRead();
    void OnControlError();
    // The greeting is in: TLS first when it is required, else the session is open.
    void OnGreeting();
    void StartTls(const FtpReply &reply);
    void OnControlEncrypted();
    void OnProtection(const FtpReply &reply);
    void OpenSession();
    // Of a handshake's errors, those the pinned fingerprint makes good are ignored; the rest
    // are kept for the message.
    void OnSslErrors(QSslSocket *socket, const QList<QSslError> &errors);
    bool FingerprintMatches(const QSslCertificate &certificate) const;
    // The refusal of a certificate other than the pinned one, naming the one shown.
    QString MismatchProblem() const;
    // Ends the session for a TLS problem, kept for TlsFailure().
    void FailTls(const QString &problem);
    // The server must answer, or move data, within ms; past it the session is dropped.
    void ArmDeadline(int ms);
    void OnDeadline();
    void HandleReply(const FtpReply &reply);
    void HandleLoginReply(const FtpReply &reply);
    void OnCommandReply(const FtpReply &reply);
    void OnTargetCheck(const FtpReply &reply);
    // A reply that answers no command: logged only.
    void Stray(const FtpReply &reply);
    // After the password: FEAT, then PWD for the folder listings return to.
    void FinishLogin(const FtpReply &reply);
    void OnFeatures(const FtpReply &reply);
    void OnHome(const FtpReply &reply);
    void OnSize(const FtpReply &reply);
    // A folder listing is done (well or not): back to the log-in folder, then its result.
    void ReturnFromFolder(bool success, const FtpReply &failure = {});
    void EndTransfer(bool success, const FtpReply &failure = {});
    // After a refused MKD, DELE or RMD: asks whether its target is as the owner wanted.
    bool CheckTarget(const FtpReply &refusal);
    void HandleTransferReply(const FtpReply &reply);
    void OnPassiveReply(const FtpReply &reply);
    void OpenDataConnection(quint16 port);
    void OnDataConnected();
    void OnDataReadyRead();
    void OnDataDisconnected();
    void OnDataBytesWritten(qint64 count);
    void FeedUpload();
    void MaybeFinishTransfer();
    // Hands reply lines to the owner; false when the owner aborted meanwhile.
    bool PublishText(const QStringList &lines);
    void FinishOperation(bool success, const FtpReply &failure = {});
    void Fail(const QString &text);
    QByteArray TransferCommand() const;
    void CloseData();

    QSslSocket *Control;
    QPointer<QSslSocket> Data;
    TlsPolicy Tls;
    // The session is encrypted: every data connection is too.
    bool Protected = false;
    QString ShownFingerprint;
    // Why the last handshake failed, in words a user can act on.
    QString TlsProblem;
    QTimer Deadline;
    // Since the last command that waits for a plain reply was sent.
    QElapsedTimer Asked;
    double ReplyEstimateMs = 0;
    // Each new reply time weighs this much in the estimate.
    static constexpr double kReplyWeight = 0.25;
    void NoteReplyTime();
    // Every byte of data moved since the client was made, for the status page's figures.
    DataBytes MovedBytes;
    // Bytes moved by the transfer under way, for the deadline of its final reply.
    qint64 TransferBytes = 0;
    ReplyAssembler Replies;
    std::deque<Operation> Queue;
    std::optional<Operation> Current;
    Step CurrentStep = Step::Idle;
    bool NextScheduled = false;
    bool UseEpsv = false;
    ServerFeatures Offers;
    // The log-in folder, as PWD named it.
    QString Home = QStringLiteral("/");
    // The result of the operation that went into a folder (a listing, a check that the folder
    // is there), given once its CWD back is answered.
    bool ResultAfterReturn = false;
    FtpReply FailureAfterReturn;
    QString ControlText;
    QStringList HeldReply;
    FtpReply Refusal;
    bool TransferReplied = false;
    bool DataDone = false;
    QFile Upload;
    quint64 Generation = 0;
};

} // namespace starvane

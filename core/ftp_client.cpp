#include "core/ftp_client.h"

#include "core/text.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHostAddress>
#include <QSslConfiguration>


namespace starvane {

FtpClient::FtpClient(QObject *parent)
    : QObject(parent), Control(new QSslSocket(this))
{
    Deadline.setSingleShot(true);
    connect(&Deadline, &QTimer::timeout, this, &FtpClient::OnDeadline);
    connect(Control, &QSslSocket::readyRead, this, &FtpClient::OnControlReadyRead);
    connect(Control, &QSslSocket::errorOccurred, this, &FtpClient::OnControlError);
    connect(Control, &QSslSocket::encrypted, this, &FtpClient::OnControlEncrypted);
    connect(Control, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) { OnSslErrors(Control, errors); });
}

namespace {

QString FingerprintText(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

// What a pinned certificate makes good: who signed it and which names it carries. Its dates
// still count: an expired certificate is refused, pinned or not.
bool PinCovers(QSslError::SslError error)
{
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::HostNameMismatch:
        return true;
    default:
        return false;
    }
}

} // namespace

FtpClient::~FtpClient()
{
    Abort();
}

void FtpClient::ConnectToHost(const QString &host, quint16 port)
{
    Enqueue(OpKind::Connect, host, {}, port);
}

void FtpClient::Login(const QString &user, const QString &password)
{
    Enqueue(OpKind::Login, user, password);
}

void FtpClient::BinaryMode() { Enqueue(OpKind::Type, QStringLiteral("I")); }
void FtpClient::ChangeDir(const QString &path) { Enqueue(OpKind::Cwd, path); }
void FtpClient::MakeDir(const QString &path) { Enqueue(OpKind::Mkd, path); }
void FtpClient::MakeNewDir(const QString &path) { Enqueue(OpKind::MkdNew, path); }
void FtpClient::RemoveDir(const QString &path) { Enqueue(OpKind::Rmd, path); }
void FtpClient::DeleteFile(const QString &path) { Enqueue(OpKind::Dele, path); }
void FtpClient::Rename(const QString &from, const QString &to)
{
    Enqueue(OpKind::RenameFrom, from);
    Enqueue(OpKind::RenameTo, to);
}
void FtpClient::ListFolder(const QString &path) { Enqueue(OpKind::ListFolder, path); }
void FtpClient::AskSize(const QString &path) { Enqueue(OpKind::Size, path); }
void FtpClient::Retrieve(const QString &path) { Enqueue(OpKind::Retr, path); }
void FtpClient::Put(const QString &localFile, const QString &remotePath) { Enqueue(OpKind::Stor, localFile, remotePath); }

qint64 FtpClient::ReadData(char *buffer, qint64 maxSize)
{
    const qint64 read = Data ? std::max<qint64>(0, Data->read(buffer, maxSize)) : 0;
    MovedBytes.Received += read;
    return read;
}

QString FtpClient::ReadText()
{
    if (!Data)
        return {};
    const QByteArray bytes = Data->readAll();
    MovedBytes.Received += bytes.size();
    return FromBytes(bytes);
}

QString FtpClient::ReadControlText()
{
    return std::exchange(ControlText, QString());
}

void FtpClient::Abort()
{
    ++Generation;
    Deadline.stop();
    CloseData();
    Control->abort();
    Replies.Clear();
    Queue.clear();
    Current.reset();
    CurrentStep = Step::Idle;
    NextScheduled = false;
    ControlText.clear();
    HeldReply.clear();
    Protected = false;
}

void FtpClient::Enqueue(OpKind kind, const QString &arg, const QString &arg2, quint16 port)
{
    Operation op{kind, arg, arg2, port};
    // A CR or LF inside an argument would let it smuggle a second command onto the wire.
    if (HasLineBreak(op.Arg) || HasLineBreak(op.Arg2)) {
        const quint64 generation = Generation;
        QMetaObject::invokeMethod(this, [this, generation, kind] {
            if (generation == Generation)
                emit CommandFailed(FtpReply::OfClient(QStringLiteral("Refused: an argument holds a line break")), kind);
        }, Qt::QueuedConnection);
        return;
    }
    Queue.push_back(std::move(op));
    ScheduleNext();
}

void FtpClient::ScheduleNext()
{
    if (NextScheduled || Current)
        return;
    NextScheduled = true;
    const quint64 generation = Generation;
    QMetaObject::invokeMethod(this, [this, generation] {
        if (generation != Generation)
            return;
        NextScheduled = false;
        StartNext();
    }, Qt::QueuedConnection);
}

void FtpClient::StartNext()
{
    if (Current || Queue.empty())
        return;
    Current = Queue.front();
    Queue.pop_front();
    switch (Current->Kind) {
    case OpKind::Connect:
        CloseData();
        Control->abort();
        Replies.Clear();
        if (Current->Port == 0) {
            Fail(QStringLiteral("Invalid port"));
            return;
        }
        Offers = {};
        Home = QStringLiteral("/");
        ShownFingerprint.clear();
        TlsProblem.clear();
        CurrentStep = Step::AwaitGreeting;
        ArmDeadline(kConnectTimeoutMs);
        Control->connectToHost(Current->Arg, Current->Port);
        return;
    case OpKind::Login:
        CurrentStep = Step::AwaitUser;
        SendCommand("USER", Current->Arg);
        return;
    case OpKind::Type: CurrentStep = Step::AwaitReply; SendCommand("TYPE", Current->Arg); return;
    case OpKind::Cwd: CurrentStep = Step::AwaitReply; SendCommand("CWD", Current->Arg); return;
    case OpKind::Mkd:
    case OpKind::MkdNew: CurrentStep = Step::AwaitReply; SendCommand("MKD", Current->Arg); return;
    case OpKind::Rmd: CurrentStep = Step::AwaitReply; SendCommand("RMD", Current->Arg); return;
    case OpKind::Dele: CurrentStep = Step::AwaitReply; SendCommand("DELE", Current->Arg); return;
    case OpKind::RenameFrom: CurrentStep = Step::AwaitReply; SendCommand("RNFR", Current->Arg); return;
    case OpKind::RenameTo: CurrentStep = Step::AwaitReply; SendCommand("RNTO", Current->Arg); return;
    case OpKind::Size: CurrentStep = Step::AwaitReply; SendCommand("SIZE", Current->Arg); return;
    case OpKind::ListFolder:
        ResultAfterReturn = false;
        FailureAfterReturn = {};
        // MLSD takes its argument as a path, never as options or a pattern. It also spares the
        // session a stay inside the folder: Pure-FTPd drops a session (421) whose folder
        // another client removed, which is what happens to the queue lock's folder.
        if (Offers.Mlsd) {
            StartTransfer();
            return;
        }
        CurrentStep = Step::AwaitFolder;
        SendCommand("CWD", Current->Arg);
        return;
    case OpKind::Retr:
    case OpKind::Stor:
        StartTransfer();
        return;
    }
}

void FtpClient::StartTransfer()
{
    TransferReplied = false;
    DataDone = false;
    TransferBytes = 0;
    HeldReply.clear();
    if (Current->Kind == OpKind::Stor) {
        Upload.setFileName(Current->Arg);
        if (!Upload.open(QIODevice::ReadOnly)) {
            FinishOperation(false, FtpReply::OfClient(QStringLiteral("Can not read ") + Current->Arg));
            return;
        }
    }
    CurrentStep = Step::AwaitPassive;
    SendCommand(UseEpsv ? "EPSV" : "PASV");
}

void FtpClient::SendCommand(const QByteArray &verb, const QString &argument)
{
    QByteArray line = verb;
    if (!argument.isEmpty())
        line += ' ' + ToBytes(argument);
    Control->write(line + "\r\n");
    ArmDeadline(kReplyDeadlineMs);
    Asked.start();
}

void FtpClient::NoteReplyTime()
{
    if (!Asked.isValid())
        return;
    const double ms = double(Asked.elapsed());
    Asked.invalidate();
    ReplyEstimateMs = ReplyEstimateMs <= 0 ? ms : ReplyEstimateMs + kReplyWeight * (ms - ReplyEstimateMs);
}

void FtpClient::OnControlReadyRead()
{
    const quint64 generation = Generation;
    Replies.Feed(Control->readAll());
    while (const std::optional<FtpReply> reply = Replies.Next()) {
        HandleReply(*reply);
        if (generation != Generation)
            return;
    }
    if (Replies.IsBroken())
        Fail(QStringLiteral("The server's reply is not FTP"));
}

void FtpClient::OnControlError()
{
    // Servers drop idle sessions after their own timeout; that is no failure of a command.
    if (Control->error() == QAbstractSocket::RemoteHostClosedError && !Current && Queue.empty()) {
        Abort();
        emit Closed();
        return;
    }
    if (Current && Current->Kind == OpKind::Connect && Control->error() == QAbstractSocket::HostNotFoundError)
        Fail(QStringLiteral("Host not found"));
    else if (!TlsProblem.isEmpty())
        FailTls(TlsProblem);
    else
        Fail(Control->errorString());
}

void FtpClient::ArmDeadline(int ms)
{
    Deadline.start(ms);
}

void FtpClient::OnDeadline()
{
    const int seconds = Deadline.interval() / 1000;
    switch (CurrentStep) {
    case Step::AwaitGreeting:
    case Step::AwaitDataConnect:
        Fail(QStringLiteral("Connection timed out"));
        return;
    case Step::AwaitHandshake:
        Fail(QStringLiteral("TLS: the server did not finish the handshake in %1 s").arg(seconds));
        return;
    case Step::AwaitTransferEnd:
        Fail(QStringLiteral("The server stopped sending or taking data for %1 s; the connection was dropped").arg(seconds));
        return;
    default:
        Fail(QStringLiteral("The server did not answer for %1 s; the connection was dropped").arg(seconds));
        return;
    }
}

void FtpClient::Stray(const FtpReply &reply)
{
    emit StrayReply(reply.Lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

// The reply to a command of the owner's that has no data connection.
void FtpClient::OnCommandReply(const FtpReply &reply)
{
    if (Current->Kind == OpKind::Size) {
        OnSize(reply);
        return;
    }
    if (Current->Kind == OpKind::RenameFrom) {
        // Nothing to rename: its RNTO would only be refused as out of sequence.
        if (!reply.IsIntermediate() && !Queue.empty() && Queue.front().Kind == OpKind::RenameTo)
            Queue.pop_front();
        FinishOperation(reply.IsIntermediate(), reply);
        return;
    }
    if (!reply.IsPositive() && CheckTarget(reply))
        return;
    FinishOperation(reply.IsPositive(), reply);
}

// The reply to the look at a refused command's target.
void FtpClient::OnTargetCheck(const FtpReply &reply)
{
    // Log only: this reply answers no command of the owner's.
    const quint64 generation = Generation;
    Stray(reply);
    if (generation != Generation || reply.IsPreliminary())
        return;
    // MKD asked for a folder that is there; DELE and RMD for what is gone ("550"; a server
    // that knows no MDTM leaves the refusal standing).
    const bool asked = Current->Kind == OpKind::Mkd ? reply.IsPositive() : reply.Code == kUnavailable;
    // A CWD that got in leaves again: Pure-FTPd drops a session (421) whose folder another
    // client removes, and the folders checked here are the queue lock's.
    if (Current->Kind != OpKind::Dele && reply.IsPositive())
        ReturnFromFolder(asked, Refusal);
    else
        FinishOperation(asked, Refusal);
}

// The replies of the log-in: the greeting, TLS, the account, then what the server offers.
void FtpClient::HandleLoginReply(const FtpReply &reply)
{
    switch (CurrentStep) {
    case Step::AwaitGreeting:
        if (!PublishText(reply.Lines) || reply.IsPreliminary())
            return;
        // Said before the error that ends the session, which every owner already handles.
        if (reply.Code == kServiceNotAvailable)
            emit SessionRefused(reply);
        if (reply.Code != 220) {
            Fail(QStringLiteral("The server refused the connection: ") + reply.Lines.join(u' '));
            return;
        }
        OnGreeting();
        return;
    case Step::AwaitAuthTls:
        if (PublishText(reply.Lines) && !reply.IsPreliminary())
            StartTls(reply);
        return;
    case Step::AwaitHandshake:
        Stray(reply);
        return;
    case Step::AwaitPbsz:
    case Step::AwaitProt:
        if (PublishText(reply.Lines) && !reply.IsPreliminary())
            OnProtection(reply);
        return;
    case Step::AwaitUser:
        if (!PublishText(reply.Lines))
            return;
        if (reply.Code == 331) {
            CurrentStep = Step::AwaitPass;
            SendCommand("PASS", Current->Arg2);
            return;
        }
        FinishLogin(reply);
        return;
    case Step::AwaitPass:
        if (PublishText(reply.Lines) && !reply.IsPreliminary())
            FinishLogin(reply);
        return;
    case Step::AwaitFeatures:
        if (PublishText(reply.Lines) && !reply.IsPreliminary())
            OnFeatures(reply);
        return;
    case Step::AwaitHome:
        if (PublishText(reply.Lines) && !reply.IsPreliminary())
            OnHome(reply);
        return;
    default:
        return;
    }
}

void FtpClient::HandleReply(const FtpReply &reply)
{
    if (CurrentStep != Step::Idle && CurrentStep != Step::AwaitGreeting && CurrentStep != Step::AwaitDataConnect
        && CurrentStep != Step::AwaitTransferStart && CurrentStep != Step::AwaitTransferEnd)
        NoteReplyTime();
    // A second "226" of a transfer (some servers send one) may come after the data
    // connection closed and the next command went out: it answers no command.
    const bool transferStep = CurrentStep == Step::AwaitTransferStart || CurrentStep == Step::AwaitTransferEnd;
    if (reply.Code == kTransferComplete && !transferStep) {
        Stray(reply);
        return;
    }
    switch (CurrentStep) {
    case Step::Idle:
    case Step::AwaitDataConnect:
        Stray(reply);
        return;
    case Step::AwaitGreeting:
    case Step::AwaitAuthTls:
    case Step::AwaitHandshake:
    case Step::AwaitPbsz:
    case Step::AwaitProt:
    case Step::AwaitUser:
    case Step::AwaitPass:
    case Step::AwaitFeatures:
    case Step::AwaitHome:
        HandleLoginReply(reply);
        return;
    case Step::AwaitFolder:
        if (!PublishText(reply.Lines) || reply.IsPreliminary())
            return;
        if (reply.IsPositive())
            StartTransfer();
        else
            FinishOperation(false, reply);
        return;
    case Step::AwaitReturn:
        // Whether or not the way back was granted, the listing's own result counts: every
        // path the client sends is absolute.
        if (PublishText(reply.Lines) && !reply.IsPreliminary())
            FinishOperation(ResultAfterReturn, FailureAfterReturn);
        return;
    case Step::AwaitReply:
        if (PublishText(reply.Lines) && !reply.IsPreliminary())
            OnCommandReply(reply);
        return;
    case Step::AwaitTargetCheck:
        OnTargetCheck(reply);
        return;
    case Step::AwaitPassive:
        OnPassiveReply(reply);
        return;
    case Step::AwaitTransferStart:
    case Step::AwaitTransferEnd:
        HandleTransferReply(reply);
        return;
    }
}

void FtpClient::OnGreeting()
{
    if (!Tls.Required) {
        OpenSession();
        return;
    }
    CurrentStep = Step::AwaitAuthTls;
    SendCommand("AUTH", QStringLiteral("TLS"));
}

void FtpClient::StartTls(const FtpReply &reply)
{
    if (reply.Code != kAuthAccepted) {
        FailTls(QStringLiteral("the server offers no TLS (AUTH TLS: ") + reply.Lines.join(u' ')
                + QStringLiteral("); ftpTls requires it, so nothing is sent in clear"));
        return;
    }
    QSslConfiguration config = Control->sslConfiguration();
    // The session is kept so that each data connection can resume it.
    config.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    // TLS 1.2: over TLS 1.3 with a resumed session, vsftpd 3.0.3 stops reading an upload
    // after about 112 KB ("426 Failure reading network stream"), seen in testing.
    config.setProtocol(QSsl::TlsV1_2);
    Control->setSslConfiguration(config);
    CurrentStep = Step::AwaitHandshake;
    ArmDeadline(kConnectTimeoutMs);
    Control->startClientEncryption();
}

void FtpClient::OnSslErrors(QSslSocket *socket, const QList<QSslError> &errors)
{
    const QSslCertificate certificate = socket->peerCertificate();
    ShownFingerprint = FingerprintText(certificate);
    QList<QSslError> left;
    for (const QSslError &error : errors) {
        if (!(FingerprintMatches(certificate) && PinCovers(error.error())))
            left << error;
    }
    if (left.isEmpty()) {
        socket->ignoreSslErrors(errors);
        return;
    }
    const bool pinned = !Tls.Fingerprint.isEmpty();
    if (pinned && !FingerprintMatches(certificate))
        TlsProblem = MismatchProblem();
    else
        TlsProblem = QStringLiteral("the server's certificate is refused: ") + left.first().errorString()
                     + QStringLiteral(" (its SHA-256 fingerprint: ") + ShownFingerprint + u')';
}

bool FtpClient::FingerprintMatches(const QSslCertificate &certificate) const
{
    return !Tls.Fingerprint.isEmpty() && certificate.digest(QCryptographicHash::Sha256) == Tls.Fingerprint;
}

QString FtpClient::MismatchProblem() const
{
    return QStringLiteral("the server's certificate does not match ftpTlsFingerprint; the server shows ") + ShownFingerprint;
}

void FtpClient::FailTls(const QString &problem)
{
    TlsProblem = problem;
    Fail(QStringLiteral("TLS: ") + problem);
}

void FtpClient::OnControlEncrypted()
{
    const QSslCertificate certificate = Control->peerCertificate();
    ShownFingerprint = FingerprintText(certificate);
    // A certificate the authorities vouch for still has to be the pinned one.
    if (!Tls.Fingerprint.isEmpty() && !FingerprintMatches(certificate)) {
        FailTls(MismatchProblem());
        return;
    }
    Protected = true;
    CurrentStep = Step::AwaitPbsz;
    SendCommand("PBSZ", QStringLiteral("0"));
}

void FtpClient::OnProtection(const FtpReply &reply)
{
    if (!reply.IsPositive()) {
        Fail(QStringLiteral("The server refused to protect the data connections: ") + reply.Lines.join(u' '));
        return;
    }
    if (CurrentStep == Step::AwaitPbsz) {
        CurrentStep = Step::AwaitProt;
        SendCommand("PROT", QStringLiteral("P"));
        return;
    }
    OpenSession();
}

void FtpClient::OpenSession()
{
    const quint64 generation = Generation;
    FinishOperation(true);
    if (generation == Generation)
        emit Connected();
}

void FtpClient::FinishLogin(const FtpReply &reply)
{
    if (!reply.IsPositive()) {
        FinishOperation(false, reply);
        return;
    }
    CurrentStep = Step::AwaitFeatures;
    SendCommand("FEAT");
}

void FtpClient::OnFeatures(const FtpReply &reply)
{
    // A server that knows no FEAT (500) offers nothing beyond RFC 959: no failure.
    if (reply.IsPositive()) {
        for (const QString &line : reply.Lines) {
            const QString feature = line.trimmed().section(u' ', 0, 0).toUpper();
            Offers.Size = Offers.Size || feature == u"SIZE";
            Offers.Mlsd = Offers.Mlsd || feature == u"MLST" || feature == u"MLSD";
        }
    }
    CurrentStep = Step::AwaitHome;
    SendCommand("PWD");
}

void FtpClient::OnHome(const FtpReply &reply)
{
    if (const std::optional<QString> home = reply.Code == 257 ? ParsePwdReply(reply.Lines.first()) : std::nullopt)
        Home = *home;
    FinishOperation(true);
}

void FtpClient::OnSize(const FtpReply &reply)
{
    bool ok = false;
    const qint64 size = reply.Lines.first().mid(4).trimmed().toLongLong(&ok);
    if (reply.Code != 213 || !ok || size < 0) {
        FinishOperation(false, reply);
        return;
    }
    const quint64 generation = Generation;
    emit SizeKnown(size);
    if (generation == Generation)
        FinishOperation(true);
}

void FtpClient::ReturnFromFolder(bool success, const FtpReply &failure)
{
    ResultAfterReturn = success;
    FailureAfterReturn = failure;
    CurrentStep = Step::AwaitReturn;
    SendCommand("CWD", Home);
}

// Ends a transfer; a folder listing first goes back where it came from.
void FtpClient::EndTransfer(bool success, const FtpReply &failure)
{
    if (Current->Kind == OpKind::ListFolder && !Offers.Mlsd)
        ReturnFromFolder(success, failure);
    else
        FinishOperation(success, failure);
}

// Servers refuse MKD of an existing folder, and DELE or RMD of what is already gone (another
// client deleted it), with the same 550 as any other refusal. A second command tells them
// apart: CWD into the folder, or MDTM of the file. Only what the owner asked for counts.
bool FtpClient::CheckTarget(const FtpReply &refusal)
{
    QByteArray check;
    switch (Current->Kind) {
    case OpKind::Mkd:
    case OpKind::Rmd: check = "CWD"; break;
    case OpKind::Dele: check = "MDTM"; break;
    default: return false;
    }
    Refusal = refusal;
    CurrentStep = Step::AwaitTargetCheck;
    SendCommand(check, Current->Arg);
    return true;
}

void FtpClient::OnPassiveReply(const FtpReply &reply)
{
    if (!PublishText(reply.Lines))
        return;
    const QString text = reply.Lines.join(u' ');
    if (reply.Code == 227) {
        const std::optional<PassiveTarget> target = ParsePasvReply(reply.Lines.first());
        if (!target) {
            Fail(QStringLiteral("Bad passive mode reply: ") + text);
            return;
        }
        // Only the port is taken: the data connection goes to the server we logged in to,
        // whatever address the reply names (a hostile reply could aim it anywhere).
        OpenDataConnection(target->Port);
        return;
    }
    if (reply.Code == 229) {
        const std::optional<quint16> port = ParseEpsvReply(reply.Lines.first());
        if (!port) {
            Fail(QStringLiteral("Bad passive mode reply: ") + text);
            return;
        }
        OpenDataConnection(*port);
        return;
    }
    if (!UseEpsv && reply.Code >= 500) {
        UseEpsv = true;
        SendCommand("EPSV");
        return;
    }
    Upload.close();
    EndTransfer(false, reply);
}

void FtpClient::OpenDataConnection(quint16 port)
{
    Data = new QSslSocket(this);
    Data->setReadBufferSize(Protected ? kTlsReadBufferLimit : kReadBufferLimit);
    if (Protected) {
        // The control connection's configuration carries its session, which the data
        // connection resumes.
        Data->setSslConfiguration(Control->sslConfiguration());
        // The data connection goes to the control connection's address: its certificate is
        // checked against the host name the session was opened with.
        Data->setPeerVerifyName(Control->peerName());
        connect(Data, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) { OnSslErrors(Data, errors); });
        const auto feed = [this] {
            if (CurrentStep == Step::AwaitTransferEnd)
                FeedUpload();
        };
        connect(Data, &QSslSocket::encrypted, this, feed);
        connect(Data, &QSslSocket::encryptedBytesWritten, this, feed);
    }
    connect(Data, &QSslSocket::connected, this, &FtpClient::OnDataConnected);
    connect(Data, &QSslSocket::readyRead, this, &FtpClient::OnDataReadyRead);
    connect(Data, &QSslSocket::disconnected, this, &FtpClient::OnDataDisconnected);
    connect(Data, &QSslSocket::bytesWritten, this, &FtpClient::OnDataBytesWritten);
    connect(Data, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The server closing the data connection is how a download ends. Over TLS it says so
        // with its close alert and waits for the client to close before it sends "226" (vsftpd):
        // the data is complete at the alert, and the client closes its side.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            if (Protected) {
                QMetaObject::invokeMethod(this, [this] {
                    OnDataDisconnected();
                    if (Data)
                        Data->disconnectFromHost();
                }, Qt::QueuedConnection);
            }
            return;
        }
        if (!TlsProblem.isEmpty())
            Fail(QStringLiteral("Data connection: TLS: ") + TlsProblem);
        else
            Fail(QStringLiteral("Data connection: ") + (Data ? Data->errorString() : QString()));
    });
    CurrentStep = Step::AwaitDataConnect;
    ArmDeadline(kConnectTimeoutMs);
    Data->connectToHost(Control->peerAddress(), port);
}

void FtpClient::OnDataConnected()
{
    // The server answers the handshake only once it has the command: both go out now, and
    // what is written before the handshake ends waits in the socket.
    if (Protected)
        Data->startClientEncryption();
    CurrentStep = Step::AwaitTransferStart;
    Control->write(TransferCommand() + "\r\n");
    ArmDeadline(kReplyDeadlineMs);
    Asked.invalidate();
}

QByteArray FtpClient::TransferCommand() const
{
    switch (Current->Kind) {
    case OpKind::ListFolder:
        return Offers.Mlsd ? "MLSD " + ToBytes(Current->Arg) : QByteArray("LIST");
    case OpKind::Retr:
        return "RETR " + ToBytes(Current->Arg);
    default:
        return "STOR " + ToBytes(Current->Arg2.isEmpty() ? QFileInfo(Current->Arg).fileName() : Current->Arg2);
    }
}

void FtpClient::HandleTransferReply(const FtpReply &reply)
{
    if (reply.IsPreliminary()) {
        if (!PublishText(reply.Lines))
            return;
        const quint64 generation = Generation;
        CurrentStep = Step::AwaitTransferEnd;
        ArmDeadline(kDataIdleDeadlineMs);
        if (Current->Kind == OpKind::Stor) {
            if (Upload.size() == 0) {
                emit DataSent(0);
                if (generation != Generation)
                    return;
            }
            FeedUpload();
        }
        return;
    }
    if (reply.IsPositive() && TransferReplied) {
        Stray(reply);
        return;
    }
    if (reply.IsPositive()) {
        HeldReply = reply.Lines;
        TransferReplied = true;
        MaybeFinishTransfer();
        return;
    }
    CloseData();
    if (PublishText(reply.Lines))
        EndTransfer(false, reply);
}

void FtpClient::OnDataReadyRead()
{
    if (!Current || Current->Kind == OpKind::Stor)
        return;
    const quint64 generation = Generation;
    while (Data && Data->bytesAvailable() > 0) {
        const qint64 before = Data->bytesAvailable();
        if (CurrentStep == Step::AwaitTransferEnd)
            ArmDeadline(kDataIdleDeadlineMs);
        emit DataReceived();
        if (generation != Generation || !Data || Data->bytesAvailable() >= before)
            return;
        TransferBytes += before - Data->bytesAvailable();
    }
}

void FtpClient::OnDataDisconnected()
{
    if (!Data || DataDone)
        return;
    const quint64 generation = Generation;
    OnDataReadyRead();
    if (generation != Generation)
        return;
    DataDone = true;
    MaybeFinishTransfer();
}

void FtpClient::OnDataBytesWritten(qint64 count)
{
    TransferBytes += count;
    MovedBytes.Sent += count;
    ArmDeadline(kDataIdleDeadlineMs);
    const quint64 generation = Generation;
    emit DataSent(count);
    if (generation == Generation)
        FeedUpload();
}

void FtpClient::FeedUpload()
{
    // Over TLS the file goes once the handshake is done: closing a connection whose
    // handshake is under way (an empty file) would end it unencrypted.
    if (!Data || !Upload.isOpen() || (Protected && !Data->isEncrypted()))
        return;
    // Over TLS what is written is encrypted at once and waits as encrypted bytes: the backlog
    // counts both, or the whole file would pile up in memory.
    while (Data->bytesToWrite() + Data->encryptedBytesToWrite() < kUploadBacklog && !Upload.atEnd()) {
        const QByteArray chunk = Upload.read(kUploadChunk);
        if (chunk.isEmpty()) {
            Fail(QStringLiteral("Could not read ") + Upload.fileName());
            return;
        }
        Data->write(chunk);
    }
    // Over TLS the encrypted bytes wait in the socket below: the end of the session goes once
    // they are out, or the server reads a close before the last of the file.
    if (Upload.atEnd() && Data->bytesToWrite() == 0 && Data->encryptedBytesToWrite() == 0) {
        Upload.close();
        Data->disconnectFromHost();
    }
}

void FtpClient::MaybeFinishTransfer()
{
    if (DataDone && !TransferReplied) {
        const qint64 extra = 1000 * (TransferBytes / kFinalReplyBytesPerSecond);
        ArmDeadline(static_cast<int>(std::min<qint64>(kReplyDeadlineMs + extra, kFinalReplyMaxMs)));
    }
    if (!TransferReplied || !DataDone)
        return;
    CloseData();
    if (PublishText(std::exchange(HeldReply, {})))
        EndTransfer(true);
}

bool FtpClient::PublishText(const QStringList &lines)
{
    if (lines.isEmpty())
        return true;
    for (const QString &line : lines)
        ControlText += line + QStringLiteral("\r\n");
    const quint64 generation = Generation;
    emit ControlTextAvailable();
    return generation == Generation;
}

void FtpClient::FinishOperation(bool success, const FtpReply &failure)
{
    const OpKind kind = Current->Kind;
    Current.reset();
    CurrentStep = Step::Idle;
    Deadline.stop();
    const quint64 generation = Generation;
    if (success)
        emit CommandSucceeded(kind);
    else
        emit CommandFailed(failure, kind);
    if (generation == Generation)
        ScheduleNext();
}

void FtpClient::Fail(const QString &text)
{
    Abort();
    emit Error(text);
}

void FtpClient::CloseData()
{
    if (Data) {
        Data->disconnect(this);
        Data->abort();
        Data->deleteLater();
        Data = nullptr;
    }
    Upload.close();
}

} // namespace starvane

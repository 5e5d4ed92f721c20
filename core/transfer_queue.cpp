#include "core/transfer_queue.h"

#include "core/listing_entry.h"
#include "core/naming.h"
#include "core/text.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace starvane {

namespace {

QString HaltTitle(FmHalt reason)
{
    switch (reason) {
    case FmHalt::Error: return QStringLiteral("FTP ERROR!");
    case FmHalt::Failure: return QStringLiteral("FTP FAILURE!");
    case FmHalt::Disconnected: return QStringLiteral("Disconnected");
    case FmHalt::None: break;
    }
    return {};
}

} // namespace

std::optional<QList<TransferCommand>> ReplaceCommands(const QList<std::pair<QString, QString>> &localAndRemote)
{
    // An upload stores under the local file's name: the copy carries the temporary one.
    constexpr char kSuffix[] = ".new";
    QList<TransferCommand> puts;
    QList<TransferCommand> renames;
    QList<TransferCommand> deletions;
    for (const auto &[local, remote] : localAndRemote) {
        const QString copy = local + QString::fromLatin1(kSuffix);
        QFile::remove(copy);
        // A copy on a full disk can come out short and still be reported made.
        if (!QFile::copy(local, copy) || QFileInfo(copy).size() != QFileInfo(local).size()) {
            QFile::remove(copy);
            return std::nullopt;
        }
        const QString temporary = DirOfRemote(remote) + NameOfLocal(copy);
        puts << TransferCommand::Put(copy, temporary);
        renames << TransferCommand::Rename(temporary, remote);
        deletions << TransferCommand::DeleteLocal(copy);
    }
    return puts + renames + deletions;
}

TOru_FM::TOru_FM(QObject *parent)
    : QObject(parent), Ftp(new FtpClient(this)), Lock(*Ftp, Timing, Operations()), Listing(*Ftp, Operations()),
      Download(*Ftp, Operations()), Upload(*Ftp, Operations()), Renaming(*Ftp, Operations()),
      Deletion(*Ftp, Operations()), FolderMaking(*Ftp, Operations())
{
    connect(Ftp, &FtpClient::Connected, this, &TOru_FM::OnConnected);
    connect(Ftp, &FtpClient::DataReceived, this, [this] {
        Idle = 0;
        if (Running)
            Running->OnData();
        else
            Ftp->ReadText();
    });
    connect(Ftp, &FtpClient::DataSent, this, [this](qint64 count) {
        Idle = 0;
        if (Running)
            Running->OnSent(count);
    });
    connect(Ftp, &FtpClient::SizeKnown, this, [this](qint64 size) {
        if (Running)
            Running->OnSizeKnown(size);
    });
    connect(Ftp, &FtpClient::ControlTextAvailable, this, [this] { LogRoutineText(Ftp->ReadControlText()); });
    connect(Ftp, &FtpClient::StrayReply, this, &TOru_FM::LogRoutineText);
    connect(Ftp, &FtpClient::Error, this, &TOru_FM::OnClientError);
    connect(Ftp, &FtpClient::SessionRefused, this, &TOru_FM::OnSessionRefused);
    connect(Ftp, &FtpClient::Closed, this, &TOru_FM::OnClientClosed);
    connect(Ftp, &FtpClient::CommandFailed, this, &TOru_FM::OnClientFailure);
    connect(Ftp, &FtpClient::CommandSucceeded, this, &TOru_FM::OnSucceeded);
}

TOru_FM::~TOru_FM() = default;

OperationOwner TOru_FM::Operations()
{
    return {[this](const QString &line, bool routine) { Log(line, routine); },
            [this](const QString &line) { Log(line, false, Severity::Error); },
            [this](const QString &status, const QString &detail, int progress) { Show(status, detail, progress); },
            [this](const OperationHalt &halt) { RaiseError(halt.Reason, halt.Why, halt.Outcome, halt.Reply); },
            [this] { At = HeadAt::Waiting; },
            [this] {
                if (At == HeadAt::Waiting)
                    ProcessNext();
            },
            [this](const TransferResult &result) { FinishHead(result); }};
}

TransferOperation &TOru_FM::OperationFor(TransferVerb verb)
{
    switch (verb) {
    case TransferVerb::Get: return Download;
    case TransferVerb::Put:
    case TransferVerb::Deliver: return Upload;
    case TransferVerb::List: return Listing;
    case TransferVerb::MakeFolder: return FolderMaking;
    case TransferVerb::DeleteRemoteFile:
    case TransferVerb::DeleteRemoteFolder: return Deletion;
    case TransferVerb::Rename: return Renaming;
    case TransferVerb::Lock:
    case TransferVerb::Unlock:
    case TransferVerb::DeleteLocal: break;
    }
    return Lock;
}

QList<TransferOperation *> TOru_FM::AllOperations()
{
    return {&Lock, &Listing, &Download, &Upload, &Renaming, &Deletion, &FolderMaking};
}

void TOru_FM::SetLockHolder(const QString &name)
{
    LockHolderName = name;
    Lock.SetHolder(name);
}

void TOru_FM::Show(const QString &status, const QString &detail, int progress)
{
    Shown.Status = status;
    Shown.Detail = detail;
    Shown.Progress = progress;
}

void TOru_FM::Log(const QString &line, bool routine, Severity level)
{
    if (!line.isEmpty())
        PendingLines.append({line, routine, level});
    Text += line + QString::fromLatin1(kCrLf);
}

void TOru_FM::LogRoutineText(const QString &text)
{
    for (const QString &line : text.split(QString::fromLatin1(kCrLf), Qt::SkipEmptyParts))
        Log(line, true);
}

QList<TransferLogLine> TOru_FM::TakeLogLines()
{
    Text.clear();
    return std::exchange(PendingLines, {});
}

TransferId TOru_FM::AddCommand(const TransferCommand &command)
{
    // The same command twice would do the same work twice: its askers share one result. A
    // listing already under way may be older than what its new asker wants to see.
    if (HeadId != 0 && Head == command && command.Verb != TransferVerb::List)
        return HeadId;
    for (const QueuedCommand &queued : std::as_const(Commands)) {
        if (queued.Command == command)
            return queued.Id;
    }
    const TransferId id = ++LastId;
    Commands.append({id, command});
    Kick();
    return id;
}

TransferId TOru_FM::Ask(const TransferCommand &command, QObject *context, std::function<void(const TransferResult &)> done)
{
    const TransferId id = AddCommand(command);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(this, &TOru_FM::Finished, context,
                          [id, connection, done = std::move(done)](TransferId finished, const TransferResult &result) {
                              if (finished != id)
                                  return;
                              QObject::disconnect(*connection);
                              done(result);
                          });
    return id;
}

QList<TransferCommand> TOru_FM::Queued() const
{
    QList<TransferCommand> commands;
    if (HeadId != 0)
        commands << Head;
    for (const QueuedCommand &queued : Commands)
        commands << queued.Command;
    return commands;
}

void TOru_FM::Complete(const TransferResult &result)
{
    HeadAttempts = 0;
    At = HeadAt::None;
    Running = nullptr;
    if (HeadId == 0)
        return;
    emit Finished(std::exchange(HeadId, 0), result);
}

void TOru_FM::DropAll(const QString &reason)
{
    for (const QueuedCommand &queued : std::exchange(Commands, {}))
        emit Finished(queued.Id, {TransferOutcome::Dropped, {}, reason});
}

void TOru_FM::Kick()
{
    if (KickScheduled)
        return;
    KickScheduled = true;
    // Queued, so that an owner adding several commands adds them all before the first runs.
    QMetaObject::invokeMethod(this, [this] {
        KickScheduled = false;
        if (!IsBusy() && HasQueued() && !Host.isEmpty())
            StartQueued();
    }, Qt::QueuedConnection);
}

void TOru_FM::Tick(const QString &server, const QString &port, const QString &user,
                   const QString &password)
{
    if (Session && ++Idle > kIdleTickLimit)
        RaiseError(FmHalt::Disconnected, QStringLiteral("Lack of activity"));
    if (IsBusy())
        return;
    if (ScarceSessions && Session && LoggedOn && !HasQueued() && Idle >= kScarceIdleTicks) {
        Ftp->Abort();
        Session = false;
        LoggedOn = false;
        Log(QStringLiteral("Oru: Let the idle session go: the server allows few"), true);
    }

    const quint16 portNumber = static_cast<quint16>(port.toInt());
    if (server != Host || portNumber != Port || user != User || password != Password) {
        LoggedOn = false;
        Session = false;
    }
    Host = server;
    ServerHost = server;
    Port = portNumber;
    User = user;
    Password = password;
    StartQueued();
}

void TOru_FM::SetTls(const FtpClient::TlsPolicy &policy)
{
    // A transfer under way ends on its session; the first call after it takes the new
    // policy and drops that session, so that a session opened in clear is never used on once
    // TLS is required.
    if (policy == Tls || IsBusy())
        return;
    Tls = policy;
    Ftp->SetTls(policy);
    LoggedOn = false;
    Session = false;
}

void TOru_FM::StartQueued()
{
    if (HasQueued()) {
        if (LoggedOn) {
            ProcessNext();
        } else if (!Session && MayConnect()) {
            // A new session: whatever the old one still had under way is dropped, and a
            // download's size query is asked again.
            Ftp->Abort();
            Download.Abandon();
            Ftp->ConnectToHost(Host, Port);
            Show(QStringLiteral("Connecting to FTP Server"), {}, Shown.Progress);
            Session = true;
        }
    } else if (Session) {
        Show(QStringLiteral("Connected to FTP Server"), {}, 0);
    }
}

bool TOru_FM::MayConnect() const
{
    return RefusalsInARow == 0 || SinceRefusal.hasExpired(RefusedWaitMs);
}

void TOru_FM::OnSessionRefused(const FtpReply &reply)
{
    if (Halted)
        return;
    LastRefusal = reply.Text().simplified();
    ++Refusals;
    ScarceSessions = true;
    // Doubling, at most the ceiling, and drawn from its upper half: clients refused together
    // come back apart.
    const int doublings = std::min(RefusalsInARow++, 5);
    const qint64 ceiling = std::min(kRefusedWaitCeilingMs, kRefusedWaitMs << doublings);
    RefusedWaitMs = ceiling / 2 + QRandomGenerator::global()->bounded(ceiling / 2 + 1);
    SinceRefusal.start();
    OnClientError(QStringLiteral("The server refused the connection: ") + LastRefusal);
}

void TOru_FM::EndSession()
{
    if (Halted)
        ClearError();
    for (TransferOperation *operation : AllOperations())
        operation->Abandon();
    Ftp->Abort();
    Session = false;
    LoggedOn = false;
    if (HeadId != 0)
        Complete({TransferOutcome::Dropped, {}, QStringLiteral("the session was ended")});
    DropAll(QStringLiteral("the session was ended"));
}

void TOru_FM::ClearError()
{
    if (!Halted)
        return;
    DropAll(QStringLiteral("queued while the transfer queue was halted"));
    Halted = false;
    Shown = {QStringLiteral("Ready"), {}, Shown.Progress, FmHalt::None};
    Session = false;
    // A lock held when the queue halted is released at the next session.
    if (Lock.Taken())
        Commands.append({++LastId, {TransferVerb::Unlock, Lock.HeldLocal(), Lock.HeldFolder(), {}}});
}

void TOru_FM::ProcessNext()
{
    Idle = 0;
    if (At == HeadAt::Running)
        return;
    // A local deletion needs no server: the next command follows at once.
    while (!Halted && (HeadId != 0 || TakeNextHead()) && Head.Verb == TransferVerb::DeleteLocal)
        DeleteLocalHead();
    if (HeadId == 0) {
        if (!HasQueued())
            emit Drained();
        return;
    }
    if (!Session)
        return;
    Running = &OperationFor(Head.Verb);
    At = HeadAt::Running;
    Running->Start(Head, ++HeadAttempts);
}

void TOru_FM::DeleteLocalHead()
{
    QFile::remove(Head.Local);
    const QString name = NameOfLocal(Head.Local);
    Complete({});
    Log(QStringLiteral("Oru: Deleted: ") + name, true);
    Show(QStringLiteral("Finished"), {}, 0);
}

bool TOru_FM::TakeNextHead()
{
    while (!Commands.isEmpty()) {
        const QueuedCommand next = Commands.takeFirst();
        if (const QString problem = CommandProblem(next.Command); !problem.isEmpty()) {
            Log(QStringLiteral("ERROR: Dropped transfer command ") + DescribeCommand(next.Command) + QStringLiteral(": ") + problem, false,
                Severity::Error);
            emit Finished(next.Id, {TransferOutcome::Dropped, {}, problem});
            continue;
        }
        if (next.Command.UnderLock && !HoldsLock()) {
            const QString reason = QStringLiteral("the queue lock is not held (given up, or held past its limit)");
            Log(QStringLiteral("ERROR: Not published, ") + reason + QStringLiteral(": ") + DescribeCommand(next.Command), false,
                Severity::Error);
            emit Finished(next.Id, {TransferOutcome::Dropped, {}, reason});
            continue;
        }
        HeadId = next.Id;
        Head = next.Command;
        return true;
    }
    return false;
}

void TOru_FM::RaiseError(FmHalt reason, const QString &detail, TransferOutcome headOutcome, const FtpReply &reply)
{
    Halted = true;
    ClientCause.clear();
    ++HaltCount;
    Shown = {HaltTitle(reason), detail, 0, reason};
    Session = false;
    Idle = 0;
    Host.clear();
    // A half-downloaded file goes; a token that reached the server may hold the lock:
    // ClearError has it released.
    for (TransferOperation *operation : AllOperations())
        operation->Abandon();
    // Replies still under way belong to the dropped commands; closing the session keeps them
    // from being credited to whatever is queued next.
    Ftp->Abort();
    // Reported once the queue is halted, so an owner that reacts at once sees it halted.
    Complete({headOutcome, {}, detail, reply});
    DropAll(detail);
}

void TOru_FM::OnSucceeded(FtpClient::OpKind kind)
{
    // After the log-in, queued commands start at once.
    if (kind == FtpClient::OpKind::Login) {
        LoggedOn = true;
        RefusalsInARow = 0;
        return;
    }
    if (kind == FtpClient::OpKind::Type) {
        if (LoggedOn && At != HeadAt::Running)
            ProcessNext();
        return;
    }
    Idle = 0;
    if (Running)
        Running->OnSucceeded(kind);
}

void TOru_FM::OnConnected()
{
    Ftp->Login(User, Password);
    Ftp->BinaryMode();
}

void TOru_FM::OnClientError(const QString &text)
{
    // A queue already halted keeps the first reason it was given.
    if (Halted)
        return;
    Log(QStringLiteral("Oru: ") + text);
    RaiseError(FmHalt::Error, QStringLiteral("Check settings and network connection. Error."));
    ClientCause = text;
}

void TOru_FM::OnClientClosed()
{
    // An idle session the server ended: the next command simply logs in again.
    if (Halted || At == HeadAt::Running || (Running && Running->AwaitsReply())) {
        OnClientError(QStringLiteral("The server closed the connection"));
        return;
    }
    LoggedOn = false;
    Session = false;
    Log(QStringLiteral("Oru: The server closed the idle connection"), true);
}

void TOru_FM::OnClientFailure(const FtpReply &reply, FtpClient::OpKind kind)
{
    if (Halted)
        return;
    if (kind == FtpClient::OpKind::Login && reply.Code == FtpClient::kServiceNotAvailable) {
        OnSessionRefused(reply);
        return;
    }
    if (kind == FtpClient::OpKind::Login) {
        LoggedOn = false;
        // A 530 is not always the password: a server that wants TLS, or that allows no more
        // sessions, says so in its own words.
        constexpr qsizetype kServerWordsLimit = 200;
        const QString ours = reply.Code == 530 ? QStringLiteral("Username or password incorrect")
                                               : QString::fromLatin1(kServerFailure);
        RaiseError(FmHalt::Error, ours + QStringLiteral(" (the server said: ") + ShownName(reply.Text().simplified(), kServerWordsLimit) + u')');
        return;
    }
    Idle = 0;
    if (Running) {
        Running->OnRefused(reply, kind);
        return;
    }
    RaiseError(FmHalt::Failure, QString::fromLatin1(kServerFailure));
}

void TOru_FM::FinishHead(const TransferResult &result)
{
    Complete(result);
    ProcessNext();
}

bool TOru_FM::HoldsLock() const
{
    return Lock.Holds(Ftp->ReplyTimeMs());
}

std::optional<FarmEvent> TOru_FM::ReleaseLockBeforeExit(int deadlineMs)
{
    if (ServerHost.isEmpty())
        return std::nullopt;
    return Lock.ReleaseBeforeExit({Tls, ServerHost, Port, User, Password}, deadlineMs);
}

} // namespace starvane

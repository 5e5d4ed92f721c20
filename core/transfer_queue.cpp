#include "core/transfer_queue.h"

#include "core/listing_entry.h"
#include "core/naming.h"
#include "core/text.h"

#include <QFileInfo>
#include <QLocale>
#include <cmath>

namespace starvane {

// A short write (the disk filled up part-way) carries no error; the write of the rest
// fails and says why.
bool WriteWhole(QFile &file, const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 written = file.write(data + done, size - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

QString MegaBytes(qint64 bytes)
{
    static const QLocale locale = QLocale::system();
    return locale.toString(static_cast<double>(bytes) / 1000000.0, 'f', 1)
           + QStringLiteral(" MB");
}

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
        if (!QFile::copy(local, copy))
            return std::nullopt;
        const QString temporary = DirOfRemote(remote) + NameOfLocal(copy);
        puts << TransferCommand::Put(copy, temporary);
        renames << TransferCommand::Rename(temporary, remote);
        deletions << TransferCommand::DeleteLocal(copy);
    }
    return puts + renames + deletions;
}

int Percentage(qint64 part, qint64 whole)
{
    if (whole <= 0)
        return 0;
    const double value = std::nearbyint(static_cast<double>(part) * 100.0 / static_cast<double>(whole));
    return static_cast<int>(std::min(100.0, value));
}

TOru_FM::TOru_FM(QObject *parent)
    : QObject(parent), Client(new FtpClient(this)),
      Lock(*Client, LockTiming, Operations()), Listing(*Client, Operations())
{
    connect(Client, &FtpClient::Connected, this, &TOru_FM::OnConnected);
    connect(Client, &FtpClient::DataReceived, this, &TOru_FM::OnDataReceived);
    connect(Client, &FtpClient::DataSent, this, &TOru_FM::OnDataSent);
    connect(Client, &FtpClient::ControlTextAvailable, this, &TOru_FM::OnControlText);
    connect(Client, &FtpClient::StrayReply, this, &TOru_FM::LogRoutineText);
    connect(Client, &FtpClient::Error, this, &TOru_FM::OnClientError);
    connect(Client, &FtpClient::Closed, this, &TOru_FM::OnClientClosed);
    connect(Client, &FtpClient::CommandFailed, this, &TOru_FM::OnClientFailure);
    connect(Client, &FtpClient::SizeKnown, this, &TOru_FM::OnSizeKnown);
    // A deletion is done when its command succeeded: by its own reply, or because what it
    // was to delete is already gone. The lock's steps go on from their own replies. After
    // the log-in, queued commands start at once. Other successes need no action: their
    // replies move the queue on.
    connect(Client, &FtpClient::CommandSucceeded, this, [this](FtpClient::OpKind kind) {
        using Op = FtpClient::OpKind;
        if (kind == Op::Login)
            LoggedIn = true;
        // A transfer succeeds only after its data connection has closed and every byte was
        // read: the file is complete now, whatever size was listed.
        if (kind == Op::Retr && State == FmState::Downloading)
            FinishDownload();
        else if (kind == Op::Cwd && State == FmState::PutChangingDir)
            StartUpload();
        else if (kind == Op::Stor && (State == FmState::PutChangingDir || State == FmState::UploadSent))
            FinishUpload();
        else if ((kind == FtpClient::OpKind::Dele || kind == FtpClient::OpKind::Rmd) && State == FmState::ServerDeleting) {
            Complete({});
            ProcessNext();
        }
        else if (kind == FtpClient::OpKind::Mkd && State == FmState::MakingDir)
            FinishHead();
        else if (kind == FtpClient::OpKind::RenameTo && State == FmState::Renaming)
            FinishHead();
        else if (kind == FtpClient::OpKind::RenameTo && State == FmState::DeliveryRenaming)
            FinishDelivery();
        else if (kind == FtpClient::OpKind::ListFolder && State == FmState::ListingRunning)
            Listing.OnListed();
        else if (kind == FtpClient::OpKind::ListFolder && SizeAsk == SizeQuery::Asking)
            OnSizeListed();
        else if (State == FmState::Locking || State == FmState::Unlocking) {
            IdleTicks = 0;
            Lock.OnSucceeded(kind);
        }
        else if (kind == FtpClient::OpKind::Type && LoggedIn && State == FmState::Idle)
            ProcessNext();
    });
}

TOru_FM::~TOru_FM() = default;

void TOru_FM::Log(const QString &line, bool routine)
{
    if (!line.isEmpty())
        PendingLines.append({line, routine});
    LogText += line + QString::fromLatin1(kCrLf);
}

void TOru_FM::LogRoutineText(const QString &text)
{
    for (const QString &line : text.split(QString::fromLatin1(kCrLf), Qt::SkipEmptyParts))
        Log(line, true);
}

QList<TransferLogLine> TOru_FM::TakeLogLines()
{
    LogText.clear();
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
    Attempts = 0;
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
    if (SessionOpen && ++IdleTicks > kIdleTickLimit)
        RaiseError(FmHalt::Disconnected, QStringLiteral("Lack of activity"));
    if (IsBusy())
        return;

    const quint16 portNumber = static_cast<quint16>(port.toInt());
    if (server != Host || portNumber != Port || user != User || password != Password) {
        LoggedIn = false;
        SessionOpen = false;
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
    Client->SetTls(policy);
    LoggedIn = false;
    SessionOpen = false;
}

void TOru_FM::StartQueued()
{
    if (HasQueued()) {
        if (LoggedIn) {
            ProcessNext();
        } else if (!SessionOpen) {
            // A new session: whatever the old one still had under way is dropped, and a
            // download's size query is asked again.
            Client->Abort();
            SizeAsk = SizeQuery::NotAsked;
            Client->ConnectToHost(Host, Port);
            StatusText = QStringLiteral("Connecting to FTP Server");
            DetailText.clear();
            SessionOpen = true;
        }
    } else if (SessionOpen) {
        StatusText = QStringLiteral("Connected to FTP Server");
        DetailText.clear();
        Progress = 0;
    }
}

void TOru_FM::ClearError()
{
    if (!Halted)
        return;
    DropAll(QStringLiteral("queued while the transfer queue was halted"));
    Halted = false;
    HaltReason = FmHalt::None;
    SessionOpen = false;
    StatusText = QStringLiteral("Ready");
    DetailText.clear();
    // A lock held when the queue halted is released at the next session.
    if (Lock.Taken())
        Commands.append({++LastId, {TransferVerb::Unlock, Lock.HeldLocal(), Lock.HeldFolder(), {}}});
}

void TOru_FM::ProcessNext()
{
    IdleTicks = 0;
    if (State == FmState::ServerDeleting && !HasQueued()) {
        State = FmState::Idle;
        StatusText = QStringLiteral("Finished");
        DetailText.clear();
        Progress = 0;
    }
    if (!Halted && HasQueued()) {
        // A local deletion needs no server: the next command follows at once.
        do
            ParseHead();
        while (State == FmState::LocalDeleted && HasQueued());
        if (State == FmState::LocalDeleted)
            State = FmState::Idle;
    }
    if (State == FmState::Idle && !HasQueued()) {
        emit Drained();
        return;
    }
    if (Arg2.isEmpty() || State == FmState::Idle)
        return;
    switch (State) {
    case FmState::GetSizing: StartDownload(); break;
    case FmState::PutChangingDir: Client->ChangeDir(DirOfRemote(Arg2)); break;
    case FmState::MakingDir: MakeDirectory(); break;
    case FmState::ListingRunning:
        if (SessionOpen)
            StartListing();
        break;
    case FmState::ServerDeleting: DeleteOnServer(); break;
    case FmState::Renaming:
        IdleTicks = 0;
        Client->Rename(Arg1, Arg2);
        break;
    case FmState::DeliveryRenaming: RenameDelivery(); break;
    case FmState::Locking: StartLock(); break;
    case FmState::Unlocking: StartUnlock(); break;
    default: break;
    }
}

bool TOru_FM::TakeNextHead()
{
    while (!Commands.isEmpty()) {
        const QueuedCommand next = Commands.takeFirst();
        if (const QString problem = CommandProblem(next.Command); !problem.isEmpty()) {
            Log(QStringLiteral("ERROR: Dropped transfer command ") + DescribeCommand(next.Command) + QStringLiteral(": ") + problem);
            emit Finished(next.Id, {TransferOutcome::Dropped, {}, problem});
            continue;
        }
        if (next.Command.UnderLock && !HoldsLock()) {
            const QString reason = QStringLiteral("the queue lock is not held (given up, or held past its limit)");
            Log(QStringLiteral("ERROR: Not published, ") + reason + QStringLiteral(": ") + DescribeCommand(next.Command));
            emit Finished(next.Id, {TransferOutcome::Dropped, {}, reason});
            continue;
        }
        HeadId = next.Id;
        Head = next.Command;
        return true;
    }
    return false;
}

void TOru_FM::ParseHead()
{
    State = FmState::Idle;
    // A command tried again (a file not there yet, one that could not be read) stays the
    // head until it is done.
    if (HeadId == 0 && !TakeNextHead())
        return;
    const bool renaming = Head.Verb == TransferVerb::Rename;
    Arg1 = renaming ? Head.Remote : Head.Local;
    Arg2 = renaming ? Head.NewRemote : Head.Remote;
    Delivering = Head.Verb == TransferVerb::Deliver;
    switch (Head.Verb) {
    case TransferVerb::Get: State = FmState::GetSizing; break;
    case TransferVerb::List: State = FmState::ListingRunning; break;
    case TransferVerb::Put:
    case TransferVerb::Deliver: State = FmState::PutChangingDir; break;
    case TransferVerb::MakeFolder: State = FmState::MakingDir; break;
    case TransferVerb::DeleteRemoteFile:
    case TransferVerb::DeleteRemoteFolder: State = FmState::ServerDeleting; break;
    case TransferVerb::Rename:
        State = FmState::Renaming;
        RenameRetried = false;
        break;
    case TransferVerb::Lock: State = FmState::Locking; break;
    case TransferVerb::Unlock: State = FmState::Unlocking; break;
    case TransferVerb::DeleteLocal:
        State = FmState::LocalDeleted;
        QFile::remove(Arg1);
        Complete({});
        Log(QStringLiteral("Oru: Deleted: ") + NameOfLocal(Arg1), true);
        StatusText = QStringLiteral("Finished");
        DetailText.clear();
        Progress = 0;
        break;
    }
}

void TOru_FM::RaiseError(FmHalt reason, const QString &detail, TransferOutcome headOutcome)
{
    Halted = true;
    HaltReason = reason;
    HaltCause.clear();
    ++Halts;
    State = FmState::Idle;
    DropPartialDownload();
    StatusText = HaltTitle(reason);
    DetailText = detail;
    SessionOpen = false;
    Progress = 0;
    IdleTicks = 0;
    SizeAsk = SizeQuery::NotAsked;
    Host.clear();
    // A token that reached the server may hold the lock: ClearError has it released.
    Lock.Halt();
    // Replies still under way belong to the dropped commands; closing the session keeps them
    // from being credited to whatever is queued next.
    Client->Abort();
    // Reported once the queue is halted, so an owner that reacts at once sees it halted.
    Complete({headOutcome, {}, detail});
    DropAll(detail);
}

void TOru_FM::StartDownload()
{
    const QString name = NameOfRemote(Arg2);
    ++Attempts;
    // Each attempt asks the server again: a file that is not there yet may appear later.
    if (SizeAsk == SizeQuery::NotAsked || SizeAsk == SizeQuery::NotThere)
        AskSize();
    if (SizeAsk != SizeQuery::Known) {
        State = FmState::Idle;
        Log(QStringLiteral("Oru: Waiting on file data on ") + name, true);
        if (Attempts > kAttemptLimit) {
            RaiseError(FmHalt::Error, QStringLiteral("File ") + name + QStringLiteral(" not found"), TransferOutcome::Missing);
        }
        return;
    }
    // The size only drives the progress read-out; the download ends with the server's
    // completion reply after the data connection has closed.
    DownloadSize = QueriedSize;
    SizeAsk = SizeQuery::NotAsked;
    Received = 0;
    QFile::remove(Arg1 + QStringLiteral(".part"));
    QFile::remove(Arg1);
    auto stream = std::make_unique<QFile>(Arg1 + QStringLiteral(".part"));
    // Unbuffered: a write that fails (a full disk) says why at once.
    if (!stream->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        Log(QStringLiteral("Oru: Problem downloading file ") + Arg2 + QStringLiteral(": ") + stream->errorString()
            + QStringLiteral(". Will retry."));
        State = FmState::Idle;
        if (Attempts > kAttemptLimit)
            RaiseError(FmHalt::Error, QStringLiteral("Can not download ") + name + QStringLiteral(": ") + stream->errorString());
        return;
    }
    DownloadStream = std::move(stream);
    Client->Retrieve(Arg2);
    State = FmState::Downloading;
    Log(QStringLiteral("Oru: Downloading: ") + name, Head.Routine);
}

void TOru_FM::DropPartialDownload()
{
    if (!DownloadStream)
        return;
    // Half a file is of no use to anyone, and on a full disk it keeps the disk full. (Removed
    // by name: a file whose last write failed refuses to remove itself.)
    const QString path = DownloadStream->fileName();
    DownloadStream.reset();
    QFile::remove(path);
}

void TOru_FM::FailDownload(const QString &cause)
{
    RaiseError(FmHalt::Error, QStringLiteral("Can not download ") + NameOfRemote(Arg2) + QStringLiteral(": ") + cause);
}

void TOru_FM::FinishDownload()
{
    DownloadStream->close();
    if (DownloadStream->error() != QFileDevice::NoError) {
        FailDownload(DownloadStream->errorString());
        return;
    }
    DownloadStream.reset();
    QFile::remove(Arg1);
    QFile partial(Arg1 + QStringLiteral(".part"));
    if (!partial.rename(Arg1)) {
        const QString cause = partial.errorString();
        partial.remove();
        FailDownload(cause);
        return;
    }
    State = FmState::Idle;
    Complete({});
    ProcessNext();
}

void TOru_FM::StartUpload()
{
    ++Attempts;
    if (!QFileInfo::exists(Arg1)) {
        Log(QStringLiteral("Oru: File not found ") + Arg2);
        State = FmState::Idle;
        Complete({TransferOutcome::Missing, {}, QStringLiteral("File not found ") + Arg1});
        ProcessNext();
        return;
    }
    QFile file(Arg1);
    if (!file.open(QIODevice::ReadOnly)) {
        UploadSize = -1;
        Log(QStringLiteral("Oru: Problem uploading file ") + Arg2 + QStringLiteral(". Will retry."));
        State = FmState::Idle;
        if (Attempts > kAttemptLimit)
            RaiseError(FmHalt::Error, QStringLiteral("Can not upload ") + NameOfRemote(Arg2));
        return;
    }
    UploadSize = file.size();
    file.close();
    Sent = kUploadHeadStart;
    Client->Put(Arg1, Delivering ? UploadingName(NameOfRemote(Arg2)) : QString());
    Log(QStringLiteral("Oru: Uploading: ") + NameOfLocal(Arg1), Head.Routine);
}

void TOru_FM::AskSize()
{
    SizeAsk = SizeQuery::Asking;
    if (Client->Features().Size) {
        Client->AskSize(Arg2);
        return;
    }
    SizeListing.clear();
    Client->ListFolder(DirOfRemote(Arg2));
}

void TOru_FM::OnSizeKnown(qint64 size)
{
    if (SizeAsk != SizeQuery::Asking)
        return;
    SizeAsk = SizeQuery::Known;
    QueriedSize = size;
    if (State == FmState::Idle)
        ProcessNext();
}

void TOru_FM::OnSizeListed()
{
    const QString name = NameOfRemote(Arg2);
    for (const QString &line : ListingLines(std::exchange(SizeListing, QString()))) {
        const std::optional<ListingEntry> entry = ReadListingLine(line);
        if (entry && !entry->IsFolder && entry->Name == name) {
            OnSizeKnown(entry->Size);
            return;
        }
        // A layout no reader knows still names the file last; its size stays unknown.
        if (!entry && line.endsWith(u' ' + name)) {
            OnSizeKnown(-1);
            return;
        }
    }
    // Not there yet: the next tick asks again.
    SizeAsk = SizeQuery::NotThere;
}

OperationOwner TOru_FM::Operations()
{
    return {[this](const QString &line, bool routine) { Log(line, routine); },
            [this](const QString &why) { RaiseError(FmHalt::Failure, why); },
            [this](const TransferResult &result) { FinishHead(result); }};
}

void TOru_FM::StartListing()
{
    StatusText = QStringLiteral("Retrieving Directory Listing");
    DetailText = Arg2;
    Progress = 100;
    Listing.Start(Arg2);
}

void TOru_FM::MakeDirectory()
{
    IdleTicks = 0;
    Client->MakeDir(Arg2);
    StatusText = QStringLiteral("Creating Directory:");
    DetailText = Arg2;
    Progress = 100;
}

// Some servers (Windows ones among them) will not rename over an existing file: it goes
// first. The owner holds the queue lock, so nobody writes it meanwhile.
void TOru_FM::OnRenameRefused(FtpClient::OpKind kind)
{
    // Without its source (RNFR refused) the file in the way is not touched.
    if (kind != FtpClient::OpKind::RenameTo || std::exchange(RenameRetried, true)) {
        RaiseError(FmHalt::Failure, QStringLiteral("Can not rename ") + NameOfRemote(Arg1) + QStringLiteral(" to ")
                                        + NameOfRemote(Arg2));
        return;
    }
    Log(QStringLiteral("Oru: The server will not rename over ") + NameOfRemote(Arg2) + QStringLiteral("; deleting it first"));
    Client->DeleteFile(Arg2);
    Client->Rename(Arg1, Arg2);
}

void TOru_FM::RefuseDelivery(const FtpReply &reply)
{
    Log(QStringLiteral("ERROR: The server refused ") + Arg2 + QStringLiteral(": ") + reply.Text()
        + QStringLiteral("; the file is kept"));
    FinishHead({TransferOutcome::Refused, {}, reply.Text(), reply});
}

void TOru_FM::DeleteOnServer()
{
    IdleTicks = 0;
    if (Head.Verb == TransferVerb::DeleteRemoteFile)
        Client->DeleteFile(Arg2);
    else
        Client->RemoveDir(Arg2);
    StatusText = QStringLiteral("Deleteing:");
    DetailText = Arg2;
    Progress = 100;
}

void TOru_FM::OnConnected()
{
    Client->Login(User, Password);
    Client->BinaryMode();
}

void TOru_FM::OnDataReceived()
{
    IdleTicks = 0;
    if (State == FmState::Locking || State == FmState::Unlocking) {
        Lock.OnListingText(Client->ReadText());
        return;
    }
    if (State == FmState::Downloading) {
        char buffer[kReadBlock];
        const qint64 n = Client->ReadData(buffer, kReadBlock);
        Received += n;
        if (n <= 0 || !DownloadStream)
            return;
        if (!WriteWhole(*DownloadStream, buffer, n)) {
            FailDownload(DownloadStream->errorString());
            return;
        }
        if (DownloadSize > 0)
            Progress = Percentage(Received, DownloadSize);
        StatusText = QStringLiteral("Downloading ") + Arg2;
        if (DownloadSize > 0)
            DetailText = QStringLiteral("Downloading %1% | %2 of %3")
                             .arg(Progress).arg(MegaBytes(Received), MegaBytes(DownloadSize));
        return;
    }
    const QString text = Client->ReadText();
    if (text.isEmpty())
        return;
    if (State == FmState::ListingRunning)
        Listing.OnText(text);
    else if (SizeAsk == SizeQuery::Asking)
        SizeListing += text;
}

void TOru_FM::OnDataSent(qint64 count)
{
    IdleTicks = 0;
    if (State == FmState::Locking)
        return;
    if (count > 0) {
        Sent += count;
        if (UploadSize > 0)
            Progress = Percentage(Sent, UploadSize);
        StatusText = QStringLiteral("Uploading ") + NameOfLocal(Arg1);
        if (UploadSize > 0)
            DetailText = QStringLiteral("Uploading %1% | %2 of %3")
                             .arg(Progress).arg(MegaBytes(Sent), MegaBytes(UploadSize));
    }
    if (UploadSize <= kUploadHeadStart || Sent >= UploadSize) {
        StatusText = QStringLiteral("Finished upload of ") + NameOfLocal(Arg1);
        DetailText.clear();
        Progress = 100;
        State = FmState::UploadSent;
    }
}

void TOru_FM::OnControlText()
{
    LogRoutineText(Client->ReadControlText());
}

void TOru_FM::FinishUpload()
{
    if (Delivering) {
        State = FmState::DeliveryRenaming;
        RenameRetried = false;
        RenameDelivery();
        return;
    }
    State = FmState::Idle;
    Complete({});
    ProcessNext();
}

void TOru_FM::RenameDelivery()
{
    IdleTicks = 0;
    // Full paths: after a reconnect the session no longer stands in the image's folder.
    Client->Rename(UploadingName(Arg2), Arg2);
}

// A server that will not rename over a file (an image rendered again) gets it deleted
// first, once; any other refusal keeps the image here for a later try.
void TOru_FM::OnDeliveryRenameRefused(const FtpReply &reply, FtpClient::OpKind kind)
{
    // The rename queued behind the deletion answers for both.
    if (kind == FtpClient::OpKind::Dele)
        return;
    if (kind != FtpClient::OpKind::RenameTo || std::exchange(RenameRetried, true)) {
        RefuseDelivery(reply);
        return;
    }
    Client->DeleteFile(Arg2);
    RenameDelivery();
}

void TOru_FM::FinishDelivery()
{
    State = FmState::Idle;
    QFile::remove(Arg1);
    Log(QStringLiteral("Oru: Deleted: ") + NameOfLocal(Arg1), true);
    Complete({});
    ProcessNext();
}

void TOru_FM::OnClientError(const QString &text)
{
    // A queue already halted keeps the first reason it was given.
    if (Halted)
        return;
    Log(QStringLiteral("Oru: ") + text);
    RaiseError(FmHalt::Error, QStringLiteral("Check settings and network connection. Error."));
    HaltCause = text;
}

void TOru_FM::OnClientClosed()
{
    // An idle session the server ended: the next command simply logs in again.
    if (Halted || State != FmState::Idle || SizeAsk == SizeQuery::Asking) {
        OnClientError(QStringLiteral("The server closed the connection"));
        return;
    }
    LoggedIn = false;
    SessionOpen = false;
    Log(QStringLiteral("Oru: The server closed the idle connection"), true);
}

void TOru_FM::OnClientFailure(const FtpReply &reply, FtpClient::OpKind kind)
{
    if (kind == FtpClient::OpKind::Login && !Halted) {
        LoggedIn = false;
        // A 530 is not always the password: a server that wants TLS, or that allows no more
        // sessions, says so in its own words.
        constexpr qsizetype kServerWordsLimit = 200;
        const QString ours = reply.Code == 530 ? QStringLiteral("Username or password incorrect")
                                               : QStringLiteral("Check settings and network connection. Failure.");
        RaiseError(FmHalt::Error, ours + QStringLiteral(" (the server said: ") + ShownName(reply.Text().simplified(), kServerWordsLimit) + u')');
        return;
    }
    if (State == FmState::Locking || State == FmState::Unlocking) {
        IdleTicks = 0;
        Lock.OnRefused(reply);
        return;
    }
    // A folder the server will not make is no halt: what goes into it says whether it
    // matters.
    if (State == FmState::MakingDir) {
        Log(QStringLiteral("ERROR: Could not create the folder ") + Arg2 + QStringLiteral(": ") + reply.Text());
        FinishHead({TransferOutcome::Refused, {}, reply.Text(), reply});
        return;
    }
    // A rendered image the server refuses stays on the node for a later try; the images
    // behind it still go.
    if (Delivering && (State == FmState::PutChangingDir || State == FmState::UploadSent)) {
        RefuseDelivery(reply);
        return;
    }
    if (State == FmState::DeliveryRenaming) {
        OnDeliveryRenameRefused(reply, kind);
        return;
    }
    if (State == FmState::Renaming) {
        OnRenameRefused(kind);
        return;
    }
    if (State == FmState::ListingRunning) {
        Listing.OnRefused(reply);
        return;
    }
    if (SizeAsk == SizeQuery::Asking) {
        // No such file (or folder): the download is tried again until its attempts run out.
        SizeAsk = SizeQuery::NotThere;
        return;
    }
    if (Halted)
        return;
    RaiseError(FmHalt::Failure, QStringLiteral("Check settings and network connection. Failure."));
}

void TOru_FM::StartLock()
{
    IdleTicks = 0;
    // Taken already (a second pass asked before the first released): nothing to wait for.
    if (Lock.HoldsFolder(Arg2)) {
        FinishHead();
        return;
    }
    StatusText = QStringLiteral("Locking the queue");
    DetailText = Arg2;
    Progress = 100;
    Lock.Take(Arg1, Arg2, LockHolderName);
}

void TOru_FM::StartUnlock()
{
    IdleTicks = 0;
    Lock.Release(Arg2);
}

void TOru_FM::FinishHead(const TransferResult &result)
{
    State = FmState::Idle;
    Complete(result);
    ProcessNext();
}

bool TOru_FM::HoldsLock() const
{
    return Lock.Holds(Client->ReplyTimeMs());
}

QString TOru_FM::ReleaseLockBeforeExit(int deadlineMs)
{
    if (ServerHost.isEmpty())
        return {};
    return Lock.ReleaseBeforeExit({Tls, ServerHost, Port, User, Password}, deadlineMs);
}

} // namespace starvane

/*
 * Runs queued file commands over one FTP session as a state machine, pushed on from two sides: the
 * owner's Tick and the client's signals. ProcessNext parses the command at the head into State,
 * Arg1 and Arg2 and starts it; the handlers then match each reply against State to tell what has
 * finished. A get or put stays at the head until it is done, so going back to Idle without
 * removing it means a retry, counted in Attempts. The other commands leave the queue as they
 * start. RaiseError empties the queue and blocks it until ClearError.
 */
#include "core/oru_fm_unit.h"

#include "core/naming_unit.h"
#include "core/text_unit.h"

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
        // Zero counts as failure too; otherwise a device that takes nothing would keep this loop
        // running for good.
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

// Why a command cannot run, or "" when it can. Every command has three fields; the
// fields a verb uses may not be empty.
QString CommandProblem(const QStringList &fields)
{
    if (fields.size() != 3)
        return QStringLiteral("not three fields");
    const QString &verb = fields[0];
    // An unused field must still be there, only empty: "list||/a" and "del|x|" pass, "list|/a"
    // does not. For "ftpdel" the middle field is a kind, not a path, and has its own check below.
    const bool localUsed = verb == u"get" || verb == u"put" || verb == u"del";
    const bool remoteUsed = verb != u"del";
    if (verb != u"get" && verb != u"put" && verb != u"list" && verb != u"mkdir" && verb != u"ftpdel"
        && verb != u"del")
        return QStringLiteral("unknown verb");
    if ((localUsed && fields[1].isEmpty()) || (remoteUsed && fields[2].isEmpty()))
        return QStringLiteral("missing argument");
    if (verb == u"ftpdel" && fields[1] != u"file" && fields[1] != u"dir")
        return QStringLiteral("\"ftpdel\" takes \"file\" or \"dir\"");
    return {};
}

} // namespace

int Percentage(qint64 part, qint64 whole)
{
    if (whole <= 0)
        return 0;
    // In the default rounding mode 1 of 8 (12.5) gives 12 and 3 of 8 (37.5) gives 38. The cap
    // matters when more bytes arrive than the server listed.
    const double value = std::nearbyint(static_cast<double>(part) * 100.0 / static_cast<double>(whole));
    return static_cast<int>(std::min(100.0, value));
}

// Client is a child of this object, so Qt deletes it together with the queue and the raw pointer
// needs no delete.
TOru_FM::TOru_FM(QObject *parent)
    : QObject(parent), Client(new FtpClient(this))
{
    connect(Client, &FtpClient::Connected, this, &TOru_FM::OnConnected);
    connect(Client, &FtpClient::DataReceived, this, &TOru_FM::OnDataReceived);
    connect(Client, &FtpClient::DataSent, this, &TOru_FM::OnDataSent);
    connect(Client, &FtpClient::ControlTextAvailable, this, &TOru_FM::OnControlText);
    connect(Client, &FtpClient::StrayReply, this, [this](const QString &text) { LogText += text; });
    connect(Client, &FtpClient::Error, this, &TOru_FM::OnClientError);
    connect(Client, &FtpClient::Closed, this, &TOru_FM::OnClientClosed);
    connect(Client, &FtpClient::CommandFailed, this, &TOru_FM::OnClientFailure);
    // A deletion is done when its command succeeded: by its own reply, or because what it
    // was to delete is already gone. Other successes need no action: their replies move
    // the queue on.
    connect(Client, &FtpClient::CommandSucceeded, this, [this](FtpClient::OpKind kind) {
        if ((kind == FtpClient::OpKind::Dele || kind == FtpClient::OpKind::Rmd) && State == FmState::ServerDeleting)
            ProcessNext();
    });
}

TOru_FM::~TOru_FM() = default;

void TOru_FM::Log(const QString &line)
{
    LogText += line + QString::fromLatin1(kCrLf);
}

QStringList TOru_FM::TakeLogLines()
{
    // The exchange empties the log as it is read, so each line is handed out once.
    QStringList lines = std::exchange(LogText, QString()).split(QString::fromLatin1(kCrLf));
    lines.removeAll(QString());
    return lines;
}

void TOru_FM::AddCommand(const QString &command)
{
    const QString lowered = LowerAZ(command);
    // The first spelling queued wins. A running get or put is still in Commands, so asking for it
    // again adds nothing; a list, mkdir or ftpdel has left the queue when it starts and can be
    // queued anew.
    for (const QString &queued : std::as_const(Commands)) {
        if (LowerAZ(queued) == lowered)
            return;
    }
    Commands << command;
}

void TOru_FM::Tick(const QString &server, const QString &port, const QString &user,
                   const QString &password)
{
    if (State == FmState::LocalDeleted)
        ProcessNext();
    if (State == FmState::ListingReplied) {
        // A listing counts as complete only when two ticks in a row see the same text.
        // PreviousListing starts as "*", so the first tick after the reply normally just takes a
        // copy and the second one finishes.
        if (Listing != PreviousListing) {
            PreviousListing = Listing;
        } else {
            // Lets the owner tell an empty directory from a listing that has not arrived.
            if (Listing.isEmpty())
                Listing = QStringLiteral("empty");
            ProcessNext();
        }
    }
    // At one tick a second this halts after about ten minutes without progress, on the 601st tick.
    // An open session with nothing queued counts as well.
    if (SessionOpen && ++IdleTicks > kIdleTickLimit)
        RaiseError(FmHalt::Disconnected, QStringLiteral("Lack of activity"));
    if (IsBusy())
        return;

    const quint16 portNumber = static_cast<quint16>(port.toInt());
    // Reached only when nothing runs, so changed settings never cut off a transfer; they take
    // effect with the next command, through a new login.
    if (server != Host || portNumber != Port || user != User || password != Password) {
        LoggedIn = false;
        SessionOpen = false;
    }
    Host = server;
    Port = portNumber;
    User = user;
    Password = password;

    if (!Commands.isEmpty()) {
        // This is also how retries happen: a get or put that went back to Idle is still at the
        // head and is started again on each tick. While a session is open but reply 230 has not
        // come, neither branch applies and the queue waits.
        if (LoggedIn) {
            ProcessNext();
        } else if (!SessionOpen) {
            // A new session: whatever the old one still had under way is dropped, and a
            // download's size query is asked again.
            Client->Abort();
            SizeQueryOpen = false;
            PendingListingLine.clear();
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
    // Commands can still be added during a halt; they are dropped here as well, so the owner must
    // queue its work after this call.
    Commands.clear();
    Halted = false;
    HaltReason = FmHalt::None;
    SessionOpen = false;
    StatusText = QStringLiteral("Ready");
    DetailText.clear();
}

void TOru_FM::ProcessNext()
{
    IdleTicks = 0;
    // Deletions have already left the queue, so an empty queue means the last one is done.
    // Otherwise ParseHead below replaces State with that of the next command.
    if ((State == FmState::ServerDeleting || State == FmState::LocalDeleted) && Commands.isEmpty()) {
        State = FmState::Idle;
        StatusText = QStringLiteral("Finished");
        DetailText.clear();
        Progress = 0;
    }
    // Stops before the next command. The Tick that called this goes on and can start it in the
    // same pass, as State is Idle by then.
    if (State == FmState::ListingReplied) {
        State = FmState::Idle;
        return;
    }
    if (Halted || Commands.isEmpty())
        return;
    ParseHead();
    // Idle here means that every command left was malformed and dropped. A "del" has already run
    // inside ParseHead, usually has no Arg2, and waits in LocalDeleted for the next Tick.
    if (Arg2.isEmpty() || State == FmState::Idle)
        return;
    switch (State) {
    case FmState::GetSizing: StartDownload(); break;
    // An upload takes two steps: the server's directory is changed first, and StartUpload follows
    // when reply 250 arrives in this state.
    case FmState::PutChangingDir: Client->ChangeDir(DirOfRemote(Arg2)); break;
    case FmState::MakingDir: MakeDirectory(); break;
    case FmState::ListingRunning:
        if (SessionOpen)
            StartListing();
        break;
    case FmState::ServerDeleting: DeleteOnServer(); break;
    default: break;
    }
}

void TOru_FM::DropMalformedHeads()
{
    while (!Commands.isEmpty()) {
        const QString problem = CommandProblem(Commands.first().split(u'|'));
        if (problem.isEmpty())
            return;
        Log(QStringLiteral("ERROR: Dropped transfer command \"") + Commands.first() + QStringLiteral("\": ") + problem);
        RemoveHead();
    }
}

void TOru_FM::ParseHead()
{
    State = FmState::Idle;
    DropMalformedHeads();
    if (Commands.isEmpty())
        return;
    const QStringList fields = Commands.first().split(u'|');
    const QString verb = fields.value(0);
    Arg1 = fields.value(1);
    Arg2 = fields.value(2);
    if (verb == u"get")
        State = FmState::GetSizing;
    else if (verb == u"list")
        State = FmState::ListingRunning;
    else if (verb == u"put")
        State = FmState::PutChangingDir;
    else if (verb == u"mkdir")
        State = FmState::MakingDir;
    else if (verb == u"ftpdel")
        State = FmState::ServerDeleting;
    else if (verb == u"del") {
        State = FmState::LocalDeleted;
        QFile::remove(Arg1);
        RemoveHead();
        Log(QStringLiteral("Oru: Deleted: ") + NameOfLocal(Arg1));
        StatusText = QStringLiteral("Finished");
        DetailText.clear();
        Progress = 0;
    }
}

void TOru_FM::RemoveHead()
{
    if (!Commands.isEmpty())
        Commands.removeFirst();
    // Attempts counts tries of the head command alone, so the next one starts from zero.
    Attempts = 0;
}

void TOru_FM::RaiseError(FmHalt reason, const QString &detail)
{
    // Set before anything else, because OnClientError and OnClientFailure ignore whatever the
    // client reports once the queue is halted; the first reason stays.
    Halted = true;
    HaltReason = reason;
    ++Halts;
    Commands.clear();
    Attempts = 0;
    State = FmState::Idle;
    DropPartialDownload();
    StatusText = HaltTitle(reason);
    DetailText = detail;
    SessionOpen = false;
    Progress = 0;
    IdleTicks = 0;
    PendingListingLine.clear();
    SizeQueryOpen = false;
    Listing.clear();
    PreviousListing = QStringLiteral("*");
    // With Host empty, the next Tick that gets past the busy check sees changed settings and
    // resets LoggedIn. Without that, a command queued after ClearError would be started as if the
    // aborted session were still logged in.
    Host.clear();
    // Replies still under way belong to the dropped commands; closing the session keeps them
    // from being credited to whatever is queued next.
    Client->Abort();
}

void TOru_FM::StartDownload()
{
    const QString name = NameOfRemote(Arg2);
    ++Attempts;
    // PendingListingLine has three meanings: "" when nothing was asked, "*" when a query went out
    // and no text has come, and otherwise the server's answer. While a query is open no second one
    // is sent, though each tick that comes by still counts as an attempt.
    if (PendingListingLine.isEmpty() || (PendingListingLine == u"*" && !SizeQueryOpen)) {
        // Each attempt asks the server again: a file that is not there yet may appear later.
        PendingListingLine = QStringLiteral("*");
        SizeQueryOpen = true;
        Client->List(Arg2);
    }
    if (PendingListingLine == u"*" || SizeQueryOpen) {
        // The get stays at the head, so the next tick or the query's completion reply comes back
        // here. With a limit of 20, the 21st attempt gives up.
        State = FmState::Idle;
        Log(QStringLiteral("Oru: Waiting on file data on ") + name);
        if (Attempts > kAttemptLimit)
            RaiseError(FmHalt::Error, QStringLiteral("File ") + name + QStringLiteral(" not found"));
        return;
    }
    // The listed size only drives the progress read-out; the download ends with the
    // server's completion reply after the data connection has closed.
    DownloadSize = ListingSizeField(PendingListingLine).value_or(-1);
    Received = 0;
    // The answer is used up: should the file fail to open below, the next attempt starts with a
    // fresh size query.
    PendingListingLine.clear();
    // The old target goes before the first byte arrives, so a failed download does not leave an
    // earlier copy that could pass for the new one.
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
    Log(QStringLiteral("Oru: Downloading: ") + name);
}

void TOru_FM::DropPartialDownload()
{
    if (!DownloadStream)
        return;
    // Half a file is of no use to anyone, and on a full disk it keeps the disk full. (Removed
    // by name: a file whose last write failed refuses to remove itself.)
    const QString path = DownloadStream->fileName();
    // Closes the file before it is removed, since Windows does not normally delete a file that is
    // open. The path had to be copied first because it lives in the stream.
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
    // Checked after closing, since closing can fail too. The stream is still held at this point,
    // so FailDownload also gets rid of the ".part" file.
    if (DownloadStream->error() != QFileDevice::NoError) {
        FailDownload(DownloadStream->errorString());
        return;
    }
    DownloadStream.reset();
    // QFile::rename does not overwrite, so a file that has turned up under the final name in the
    // meantime must go first.
    QFile::remove(Arg1);
    QFile partial(Arg1 + QStringLiteral(".part"));
    if (!partial.rename(Arg1)) {
        // Saved before remove, which can change the error text. The stream is already gone, so
        // DropPartialDownload would find nothing and the ".part" file has to be removed here.
        const QString cause = partial.errorString();
        partial.remove();
        FailDownload(cause);
        return;
    }
    // State and queue are settled before ProcessNext; with the head still in place the same file
    // would be downloaded again.
    State = FmState::Idle;
    RemoveHead();
    ProcessNext();
}

void TOru_FM::StartUpload()
{
    ++Attempts;
    // A local file that is gone will not come back by waiting, so the command is skipped with a
    // log line. A file that exists but cannot be opened is retried instead.
    if (!QFileInfo::exists(Arg1)) {
        Log(QStringLiteral("Oru: File not found ") + Arg2);
        State = FmState::Idle;
        RemoveHead();
        ProcessNext();
        return;
    }
    // Opened only to test access and learn the size; the client is given the path, not this
    // handle.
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
    // The count starts 16384 bytes ahead, so the upload is taken as sent that much before the
    // reported bytes reach the size: for 100,000 bytes, once 83,616 have been reported.
    Sent = kUploadHeadStart;
    Client->Put(Arg1);
    Log(QStringLiteral("Oru: Uploading: ") + NameOfLocal(Arg1));
}

void TOru_FM::StartListing()
{
    Listing.clear();
    // No real listing is expected to equal "*", so text left from the previous listing cannot make
    // Tick finish this one early.
    PreviousListing = QStringLiteral("*");
    ListedPath = Arg2;
    Client->List(Arg2);
    StatusText = QStringLiteral("Retrieving Directory Listing");
    DetailText = Arg2;
    Progress = 100;
    // The command goes now, but ListingRunning keeps the queue busy until the reply has come and
    // Tick has seen the text settle.
    RemoveHead();
}

void TOru_FM::MakeDirectory()
{
    IdleTicks = 0;
    Client->MakeDir(Arg2);
    StatusText = QStringLiteral("Creating Directory:");
    DetailText = Arg2;
    Progress = 100;
    // Does not wait for the server's reply: the queue moves on at once, so several mkdir commands
    // in a row go to the client one after another. The head must be gone before ProcessNext, or
    // the two would call each other without end.
    RemoveHead();
    State = FmState::Idle;
    ProcessNext();
}

void TOru_FM::DeleteOnServer()
{
    IdleTicks = 0;
    if (Arg1 == u"file")
        Client->DeleteFile(Arg2);
    else if (Arg1 == u"dir")
        Client->RemoveDir(Arg2);
    StatusText = QStringLiteral("Deleteing:");
    DetailText = Arg2;
    Progress = 100;
    // The command is gone, but State stays ServerDeleting, which holds the queue until the client
    // reports that the deletion succeeded.
    RemoveHead();
}

void TOru_FM::OnConnected()
{
    // LoggedIn is not set here but when reply 230 is read; until then Tick starts no command.
    Client->Login(User, Password);
    Client->BinaryMode();
}

void TOru_FM::OnDataReceived()
{
    IdleTicks = 0;
    if (State == FmState::Downloading || State == FmState::DownloadReplied) {
        char buffer[kReadBlock];
        // Takes at most one block per signal and writes it straight to the ".part" file, so memory
        // use does not grow with the file.
        const qint64 n = Client->ReadData(buffer, kReadBlock);
        Received += n;
        if (n <= 0 || !DownloadStream)
            return;
        if (!WriteWhole(*DownloadStream, buffer, n)) {
            FailDownload(DownloadStream->errorString());
            return;
        }
        // Without a listed size, DownloadSize is -1 and both Progress and the detail text keep
        // their last values.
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
    // Listing text can arrive in pieces, even after the completion reply, so it is appended in
    // both states; Tick decides when it is whole.
    if (State == FmState::ListingRunning || State == FmState::ListingReplied) {
        Listing += text;
        return;
    }
    // Any other text is taken as the answer to a get's size query. It replaces the "*", which lets
    // StartDownload go ahead once the query has closed.
    PendingListingLine = text;
    LogText += text;
}

void TOru_FM::OnDataSent(qint64 count)
{
    IdleTicks = 0;
    if (count > 0) {
        Sent += count;
        if (UploadSize > 0)
            Progress = Percentage(Sent, UploadSize);
        StatusText = QStringLiteral("Uploading ") + NameOfLocal(Arg1);
        if (UploadSize > 0)
            DetailText = QStringLiteral("Uploading %1% | %2 of %3")
                             .arg(Progress).arg(MegaBytes(Sent), MegaBytes(UploadSize));
    }
    // Only marks the data as sent; the command leaves the queue when reply 226 arrives in
    // UploadSent. A file of up to 16384 bytes gets there on the first signal, whatever its count.
    if (UploadSize <= kUploadHeadStart || Sent >= UploadSize) {
        StatusText = QStringLiteral("Finished upload of ") + NameOfLocal(Arg1);
        DetailText.clear();
        Progress = 100;
        State = FmState::UploadSent;
    }
}

void TOru_FM::OnControlText()
{
    const QStringList lines = Client->ReadControlText().split(QString::fromLatin1(kCrLf));
    // Set once a 226 has been used up. ProcessNext may have started another command by then, and a
    // second 226 in the same text must not be credited to it.
    bool completed = false;
    for (const QString &line : lines) {
        if (!line.isEmpty())
            Log(line);
        const QStringView code = QStringView(line).left(3);
        if (code == u"230")
            LoggedIn = true;
        // Servers also answer 250 to deletions, so the code alone is not enough; State shows that
        // a put is waiting for its directory.
        if (code == u"250" && State == FmState::PutChangingDir)
            StartUpload();
        if (code == u"530") {
            RaiseError(FmHalt::Error, QStringLiteral("Username or password incorrect"));
            LoggedIn = false;
        }
        if (code != u"226" || completed)
            continue;
        // Comes before the checks on State: this 226 ends the size query's listing, not a
        // transfer.
        if (SizeQueryOpen) {
            SizeQueryOpen = false;
            // An empty answer waits for the next tick, which asks again.
            if (State == FmState::Idle && PendingListingLine != u"*")
                ProcessNext();
            completed = true;
            continue;
        }
        // The text may still be arriving, so the listing is not finished here; Tick does that once
        // it has settled.
        if (State == FmState::ListingRunning)
            State = FmState::ListingReplied;
        if (State == FmState::Downloading) {
            // The client hands out "226" only after the data connection has closed and
            // every byte was read, so the file is complete now, whatever size was listed.
            State = FmState::DownloadReplied;
            completed = true;
            FinishDownload();
            continue;
        }
        if (State == FmState::UploadSent) {
            State = FmState::Idle;
            RemoveHead();
            ProcessNext();
            completed = true;
        }
        if (State == FmState::Idle) {
            ProcessNext();
            completed = true;
        }
    }
}

void TOru_FM::OnClientError(const QString &text)
{
    // A queue already halted keeps the first reason it was given.
    if (Halted)
        return;
    Log(QStringLiteral("Oru: ") + text);
    RaiseError(FmHalt::Error, QStringLiteral("Check settings and network connection. Error."));
}

void TOru_FM::OnClientClosed()
{
    // An idle session the server ended: the next command simply logs in again.
    if (Halted || State != FmState::Idle || SizeQueryOpen) {
        OnClientError(QStringLiteral("The server closed the connection"));
        return;
    }
    // With both flags cleared, the next Tick that finds a command opens a new session instead of
    // using the dead one.
    LoggedIn = false;
    SessionOpen = false;
    Log(QStringLiteral("Oru: The server closed the idle connection"));
}

void TOru_FM::OnClientFailure()
{
    if (SizeQueryOpen) {
        // The server refused the size query (some answer 550 for a missing file); the
        // download is tried again until its attempts run out.
        SizeQueryOpen = false;
        return;
    }
    // After a refused or empty size query PendingListingLine still holds "*" until the next
    // attempt. A failure reported in that gap does not halt the queue; the attempt limit decides.
    if (PendingListingLine == u"*" || Halted)
        return;
    RaiseError(FmHalt::Failure, QStringLiteral("Check settings and network connection. Failure."));
}

} // namespace starvane

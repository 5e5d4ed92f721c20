#include "core/download_operation.h"

#include "core/listing_entry.h"
#include "core/naming.h"

namespace starvane {

namespace {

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

QString PartName(const QString &local)
{
    return local + QStringLiteral(".part");
}

} // namespace

void DownloadOperation::Start(const TransferCommand &command, int attempt)
{
    Command = command;
    const QString name = NameOfRemote(Command.Remote);
    if (Command.Expects != TransferCommand::Existence::Awaited) {
        QueriedSize = -1;
        SizeAsk = SizeQuery::Known;
    }
    // Each attempt asks the server again: a file that is not there yet may appear later.
    if (SizeAsk == SizeQuery::NotAsked || SizeAsk == SizeQuery::NotThere)
        AskSize();
    if (SizeAsk != SizeQuery::Known) {
        ToOwner.Log(QStringLiteral("Oru: Waiting on file data on ") + name, true);
        if (attempt > kAttemptLimit)
            ToOwner.Fail({FmHalt::Error, QStringLiteral("File ") + name + QStringLiteral(" not found"), TransferOutcome::Missing});
        else
            ToOwner.Wait();
        return;
    }
    // The size only drives the progress read-out; the download ends with the server's
    // completion reply after the data connection has closed.
    Size = QueriedSize;
    SizeAsk = SizeQuery::NotAsked;
    ReceivedBytes = 0;
    QFile::remove(PartName(Command.Local));
    QFile::remove(Command.Local);
    auto stream = std::make_unique<QFile>(PartName(Command.Local));
    // Unbuffered: a write that fails (a full disk) says why at once.
    if (!stream->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        ToOwner.Log(QStringLiteral("Oru: Problem downloading file ") + Command.Remote + QStringLiteral(": ") + stream->errorString()
                        + QStringLiteral(". Will retry."), false);
        if (attempt > kAttemptLimit)
            ToOwner.Fail({FmHalt::Error, QStringLiteral("Can not download ") + name + QStringLiteral(": ") + stream->errorString()});
        else
            ToOwner.Wait();
        return;
    }
    Stream = std::move(stream);
    Client.Retrieve(Command.Remote);
    ToOwner.Log(QStringLiteral("Oru: Downloading: ") + name, Command.Routine);
}

void DownloadOperation::AskSize()
{
    SizeAsk = SizeQuery::Asking;
    if (Client.Features().Size) {
        Client.AskSize(Command.Remote);
        return;
    }
    SizeListing.clear();
    Client.ListFolder(DirOfRemote(Command.Remote));
}

void DownloadOperation::OnSizeKnown(qint64 size)
{
    if (SizeAsk != SizeQuery::Asking)
        return;
    SizeAsk = SizeQuery::Known;
    QueriedSize = size;
    ToOwner.Ready();
}

void DownloadOperation::OnSizeListed()
{
    const QString name = NameOfRemote(Command.Remote);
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

void DownloadOperation::OnSucceeded(FtpClient::OpKind kind)
{
    // A transfer succeeds only after its data connection has closed and every byte was
    // read: the file is complete now, whatever size was listed.
    if (kind == FtpClient::OpKind::Retr && Stream)
        Finish();
    else if (kind == FtpClient::OpKind::ListFolder && SizeAsk == SizeQuery::Asking)
        OnSizeListed();
}

void DownloadOperation::OnRefused(const FtpReply &reply, FtpClient::OpKind kind)
{
    if (SizeAsk == SizeQuery::Asking) {
        // No such file (or folder): the download is tried again until its attempts run out.
        SizeAsk = SizeQuery::NotThere;
        return;
    }
    if (Command.Expects == TransferCommand::Existence::Optional && kind == FtpClient::OpKind::Retr && reply.Code == FtpClient::kUnavailable) {
        DropPartial();
        QFile::remove(Command.Local);
        ToOwner.Finish({TransferOutcome::Missing, {}, reply.Text(), reply});
        return;
    }
    if (Command.Expects != TransferCommand::Existence::Awaited && kind == FtpClient::OpKind::Retr) {
        ToOwner.Fail({FmHalt::Error, QStringLiteral("File ") + NameOfRemote(Command.Remote) + QStringLiteral(" not found"), TransferOutcome::Missing});
        return;
    }
    TransferOperation::OnRefused(reply, kind);
}

void DownloadOperation::OnData()
{
    if (!Stream) {
        const QString text = Client.ReadText();
        if (SizeAsk == SizeQuery::Asking)
            SizeListing += text;
        return;
    }
    char buffer[kReadBlock];
    const qint64 n = Client.ReadData(buffer, kReadBlock);
    if (n <= 0)
        return;
    ReceivedBytes += n;
    if (!WriteWhole(*Stream, buffer, n)) {
        Fail(Stream->errorString());
        return;
    }
    if (Size <= 0) {
        ToOwner.Show(QStringLiteral("Downloading ") + Command.Remote, {}, 0);
        return;
    }
    const int progress = Percentage(ReceivedBytes, Size);
    ToOwner.Show(QStringLiteral("Downloading ") + Command.Remote,
                 QStringLiteral("Downloading %1% | %2 of %3").arg(progress).arg(MegaBytes(ReceivedBytes), MegaBytes(Size)), progress);
}

void DownloadOperation::Finish()
{
    Stream->close();
    if (Stream->error() != QFileDevice::NoError) {
        Fail(Stream->errorString());
        return;
    }
    Stream.reset();
    QFile::remove(Command.Local);
    QFile partial(PartName(Command.Local));
    if (!partial.rename(Command.Local)) {
        const QString cause = partial.errorString();
        partial.remove();
        Fail(cause);
        return;
    }
    ToOwner.Finish({});
}

void DownloadOperation::Fail(const QString &cause)
{
    ToOwner.Fail({FmHalt::Error, QStringLiteral("Can not download ") + NameOfRemote(Command.Remote) + QStringLiteral(": ") + cause});
}

void DownloadOperation::Abandon()
{
    SizeAsk = SizeQuery::NotAsked;
    DropPartial();
}

void DownloadOperation::DropPartial()
{
    if (!Stream)
        return;
    // Half a file is of no use to anyone, and on a full disk it keeps the disk full. (Removed
    // by name: a file whose last write failed refuses to remove itself.)
    const QString path = Stream->fileName();
    Stream.reset();
    QFile::remove(path);
}

} // namespace starvane

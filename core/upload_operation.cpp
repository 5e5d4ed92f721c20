#include "core/upload_operation.h"

#include "core/naming.h"
#include "core/text.h"

#include <QFile>
#include <QFileInfo>

namespace starvane {

void UploadOperation::Start(const TransferCommand &command, int attempt)
{
    Command = command;
    Attempt = attempt;
    At = Step::Sending;
    RenameRetried = false;
    Send();
}

void UploadOperation::Send()
{
    if (!QFileInfo::exists(Command.Local)) {
        ToOwner.Log(QStringLiteral("Oru: File not found ") + Command.Remote, false);
        ToOwner.Finish({TransferOutcome::Missing, {}, QStringLiteral("File not found ") + Command.Local});
        return;
    }
    QFile file(Command.Local);
    if (!file.open(QIODevice::ReadOnly)) {
        ToOwner.Log(QStringLiteral("Oru: Problem uploading file ") + Command.Remote + QStringLiteral(". Will retry."), false);
        if (Attempt > kAttemptLimit)
            ToOwner.Fail({FmHalt::Error, QStringLiteral("Can not upload ") + NameOfRemote(Command.Remote)});
        else
            ToOwner.Wait();
        return;
    }
    Size = file.size();
    file.close();
    SentBytes = kHeadStart;
    At = Step::Sending;
    // Under the local file's name, as ever (a delivery under its uploading name), in the
    // remote file's folder.
    Client.Put(Command.Local, DirOfRemote(Command.Remote) + (Delivering() ? UploadingName(NameOfRemote(Command.Remote)) : NameOfLocal(Command.Local)));
    ToOwner.Log(QStringLiteral("Oru: Uploading: ") + NameOfLocal(Command.Local), Command.Routine);
}

void UploadOperation::OnSent(qint64 count)
{
    const QString name = NameOfLocal(Command.Local);
    if (count > 0) {
        SentBytes += count;
        const int progress = Percentage(SentBytes, Size);
        ToOwner.Show(QStringLiteral("Uploading ") + name,
                     Size > 0 ? QStringLiteral("Uploading %1% | %2 of %3").arg(progress).arg(MegaBytes(SentBytes), MegaBytes(Size)) : QString(),
                     progress);
    }
    if (Size <= kHeadStart || SentBytes >= Size) {
        ToOwner.Show(QStringLiteral("Finished upload of ") + name, {}, 100);
        At = Step::Sent;
    }
}

void UploadOperation::OnSucceeded(FtpClient::OpKind kind)
{
    using Op = FtpClient::OpKind;
    if (kind == Op::Stor && (At == Step::Sending || At == Step::Sent)) {
        if (!Delivering()) {
            ToOwner.Finish({});
            return;
        }
        At = Step::Renaming;
        Rename();
    } else if (kind == Op::RenameTo && At == Step::Renaming) {
        Delivered();
    }
}

void UploadOperation::OnRefused(const FtpReply &reply, FtpClient::OpKind kind)
{
    if (!Delivering()) {
        TransferOperation::OnRefused(reply, kind);
        return;
    }
    if (At == Step::Renaming)
        OnRenameRefused(reply, kind);
    else
        Refuse(reply);
}

void UploadOperation::Rename()
{
    // Full paths: after a reconnect the session no longer stands in the image's folder.
    Client.Rename(UploadingName(Command.Remote), Command.Remote);
}

// A server that will not rename over a file (an image rendered again) gets it deleted
// first, once; any other refusal keeps the image here for a later try.
void UploadOperation::OnRenameRefused(const FtpReply &reply, FtpClient::OpKind kind)
{
    // The rename queued behind the deletion answers for both.
    if (kind == FtpClient::OpKind::Dele)
        return;
    if (kind != FtpClient::OpKind::RenameTo || std::exchange(RenameRetried, true)) {
        Refuse(reply);
        return;
    }
    Client.DeleteFile(Command.Remote);
    Rename();
}

void UploadOperation::Refuse(const FtpReply &reply)
{
    ToOwner.Fault(QStringLiteral("ERROR: The server refused ") + Command.Remote + QStringLiteral(": ") + reply.Text()
                  + QStringLiteral("; the file is kept"));
    ToOwner.Finish({TransferOutcome::Refused, {}, reply.Text(), reply});
}

void UploadOperation::Delivered()
{
    QFile::remove(Command.Local);
    ToOwner.Log(QStringLiteral("Oru: Deleted: ") + NameOfLocal(Command.Local), true);
    ToOwner.Finish({});
}

} // namespace starvane

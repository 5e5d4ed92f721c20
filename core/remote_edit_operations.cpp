/*
 * Carries out renames, deletions and folder creation as operations of the transfer queue. Start
 * hands the commands to the FTP client, whose replies come back by kind to OnSucceeded or
 * OnRefused. Each operation ends through its owner, with Finish or Fail, once the reply that
 * settles it has arrived.
 */
#include "core/remote_edit_operations.h"

#include "core/naming.h"

namespace starvane {

void RenameOperation::Start(const TransferCommand &command, int attempt)
{
    Q_UNUSED(attempt);
    Command = command;
    // Reset at each start, so every rename has its one retry.
    Retried = false;
    Client.Rename(Command.Remote, Command.NewRemote);
}

void RenameOperation::OnSucceeded(FtpClient::OpKind kind)
{
    // RNFR, and the DELE of a retry, succeed on the way here too; only RNTO completes the rename.
    if (kind == FtpClient::OpKind::RenameTo)
        ToOwner.Finish({});
}

void RenameOperation::OnRefused(const FtpReply &reply, FtpClient::OpKind kind)
{
    // Without its source (RNFR refused) the file in the way is not touched.
    if (kind != FtpClient::OpKind::RenameTo || std::exchange(Retried, true)) {
        ToOwner.Fail({FmHalt::Failure,
                      QStringLiteral("Can not rename ") + NameOfRemote(Command.Remote) + QStringLiteral(" to ") + NameOfRemote(Command.NewRemote),
                      TransferOutcome::Halted, reply});
        return;
    }
    ToOwner.Log(QStringLiteral("Oru: The server will not rename over ") + NameOfRemote(Command.NewRemote)
                    + QStringLiteral("; deleting it first"), false);
    Client.DeleteFile(Command.NewRemote);
    // The whole pair is sent again, because RNTO is valid only directly after an accepted RNFR.
    Client.Rename(Command.Remote, Command.NewRemote);
}

void DeleteOperation::Start(const TransferCommand &command, int attempt)
{
    Q_UNUSED(attempt);
    if (command.Verb == TransferVerb::DeleteRemoteFile)
        Client.DeleteFile(command.Remote);
    else
        Client.RemoveDir(command.Remote);
    ToOwner.Show(QStringLiteral("Deleteing:"), command.Remote, 100);
}

void DeleteOperation::OnSucceeded(FtpClient::OpKind kind)
{
    // Replies of other kinds do not end the deletion.
    if (kind != FtpClient::OpKind::Dele && kind != FtpClient::OpKind::Rmd)
        return;
    ToOwner.Show(QStringLiteral("Finished"), {}, 0);
    ToOwner.Finish({});
}

void MakeFolderOperation::Start(const TransferCommand &command, int attempt)
{
    Q_UNUSED(attempt);
    // Kept for the message in OnRefused, which is not given the command.
    Folder = command.Remote;
    Client.MakeDir(Folder);
    ToOwner.Show(QStringLiteral("Creating Directory:"), Folder, 100);
}

void MakeFolderOperation::OnSucceeded(FtpClient::OpKind kind)
{
    if (kind == FtpClient::OpKind::Mkd)
        ToOwner.Finish({});
}

void MakeFolderOperation::OnRefused(const FtpReply &reply, FtpClient::OpKind kind)
{
    Q_UNUSED(kind);
    ToOwner.Fault(QStringLiteral("ERROR: Could not create the folder ") + Folder + QStringLiteral(": ") + reply.Text());
    // Ends through Finish with a Refused outcome, where a refused rename ends through Fail with a
    // halt.
    ToOwner.Finish({TransferOutcome::Refused, {}, reply.Text(), reply});
}

} // namespace starvane

#include "core/list_operation.h"

#include "core/naming.h"

namespace starvane {

namespace {

// A folder that is not there: ProFTPD answers 450, others 550, whatever was asked; 501 where
// MLSD is asked for what is no folder (RFC 3659; pyftpdlib).
bool IsMissingFolderReply(const FtpReply &reply)
{
    return reply.Code == 450 || reply.Code == 550 || reply.Code == 501;
}

} // namespace

void ListOperation::Start(const TransferCommand &command, int attempt)
{
    Q_UNUSED(attempt);
    Text.clear();
    Path = command.Remote;
    ToOwner.Show(QStringLiteral("Retrieving Directory Listing"), Path, 100);
    const QString name = NameOfRemote(Path);
    Listed = IsNamePattern(name) ? Target{DirOfRemote(Path), name} : Target{Path, {}};
    Client.ListFolder(Listed.Folder);
}

void ListOperation::OnData()
{
    Text += Client.ReadText();
}

void ListOperation::OnSucceeded(FtpClient::OpKind kind)
{
    if (kind != FtpClient::OpKind::ListFolder)
        return;
    QList<ListingEntry> entries = ReadListing(Text);
    if (!Listed.Pattern.isEmpty())
        entries.removeIf([this](const ListingEntry &entry) { return !MatchesNamePattern(entry.Name, Listed.Pattern); });
    Finish(std::move(entries));
}

void ListOperation::Finish(QList<ListingEntry> entries)
{
    Text.clear();
    ToOwner.Finish({TransferOutcome::Done, std::move(entries), {}});
}

// A path that is no folder may be a file: its parent folder lists it.
void ListOperation::OnRefused(const FtpReply &reply, FtpClient::OpKind kind)
{
    if (!IsMissingFolderReply(reply)) {
        TransferOperation::OnRefused(reply, kind);
        return;
    }
    const QString name = NameOfRemote(Path);
    if (Listed.Pattern.isEmpty() && Listed.Folder == Path && !name.isEmpty() && name != Path) {
        Listed = {DirOfRemote(Path), name};
        Text.clear();
        Client.ListFolder(Listed.Folder);
        return;
    }
    ToOwner.Log(QStringLiteral("Oru: No such folder: ") + (IsNamePattern(name) ? Listed.Folder : Path), true);
    Finish({});
}

} // namespace starvane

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

ListOperation::ListOperation(FtpClient &client, OperationOwner owner) : Client(client), ToOwner(std::move(owner))
{
}

void ListOperation::Start(const QString &path)
{
    Text.clear();
    Path = path;
    const QString name = NameOfRemote(path);
    Listed = IsNamePattern(name) ? Target{DirOfRemote(path), name} : Target{path, {}};
    Client.ListFolder(Listed.Folder);
}

void ListOperation::OnText(const QString &text)
{
    Text += text;
}

void ListOperation::OnListed()
{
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
void ListOperation::OnRefused(const FtpReply &reply)
{
    if (!IsMissingFolderReply(reply)) {
        ToOwner.Fail(QStringLiteral("Check settings and network connection. Failure."));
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

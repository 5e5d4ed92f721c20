#include "cloud/engine/node_presence.h"

#include "core/listing_entry.h"
#include "core/text.h"
#include "core/transfer_queue.h"

#include <QDir>

#include <algorithm>

namespace starvane {

NodePresence::NodePresence(TOru_FM &fm, QString localFolder)
    : Fm(&fm), LocalFolder(std::move(localFolder)), OwnInstance(NewNodeInstance())
{
}

void NodePresence::UseSession(TOru_FM &fm)
{
    Fm = &fm;
    Writing = false;
}

// The copy a replacement sends is made when it is queued and deleted when it is done: a
// second one queued meanwhile would have its copy deleted under it.
bool NodePresence::Publish(NodeStatus status, const QString &remoteRoot)
{
    if (!Writing) {
        Waiting.reset();
        return Write(std::move(status), remoteRoot);
    }
    SinceWrite.start();
    Last = status;
    Waiting = {std::move(status), remoteRoot};
    return true;
}

// A write dropped by a halt leaves the waiting status to the next publish; a write done
// sends the one that waited for it.
void NodePresence::OnWritten(const TransferResult &result)
{
    Writing = false;
    if (result.Outcome != TransferOutcome::Done || !Waiting)
        return;
    auto [status, remoteRoot] = *std::exchange(Waiting, std::nullopt);
    Write(std::move(status), remoteRoot);
}

bool NodePresence::Write(NodeStatus status, const QString &remoteRoot)
{
    status.Counter = ++Counter;
    status.Instance = OwnInstance;
    // Named as on the server: the upload's temporary name beside the others' is its own.
    const QString local = JoinLocal(LocalFolder, NodeStatusFileName(status.Name, OwnInstance));
    if (!QDir().mkpath(LocalFolder) || !WriteNodeStatus(local, status))
        return false;
    const QString remote = NodeStatusPath(remoteRoot, status.Name, OwnInstance);
    std::optional<QList<TransferCommand>> replace = ReplaceCommands({{local, remote}});
    if (!replace)
        return false;
    // Asked for until it is there: a make dropped by a halt is asked for again.
    if (FolderMadeIn != remoteRoot) {
        Fm->Ask(TransferCommand::MakeFolder(remoteRoot + u'/' + QString::fromLatin1(kNodesFolder)), Fm,
                [this, remoteRoot](const TransferResult &result) {
                    if (result.Outcome == TransferOutcome::Done)
                        FolderMadeIn = remoteRoot;
                });
    }
    const TransferCommand last = replace->takeLast();
    for (const TransferCommand &command : *replace)
        Fm->AddCommand(command);
    Writing = true;
    Fm->Ask(last, Fm, [this](const TransferResult &result) { OnWritten(result); });
    if (status.Counter % kSharedLookWrites == 2)
        LookForSharedName(status.Name, remoteRoot);
    SinceWrite.start();
    Last = std::move(status);
    return true;
}

// A listing of the mark's own path: nothing there is an empty listing, never a halt.
void NodePresence::LookForSharedName(const QString &name, const QString &remoteRoot)
{
    const QString marker = SharedNameMarker(name);
    const QString path = remoteRoot + u'/' + QString::fromLatin1(kNodesFolder) + u'/' + marker;
    Fm->Ask(TransferCommand::List(path), Fm, [this, marker](const TransferResult &result) {
        if (!result.Ok())
            return;
        const QList<ListingEntry> &entries = result.Entries;
        Shared = std::any_of(entries.begin(), entries.end(), [&](const ListingEntry &entry) { return entry.Name == marker; });
    });
}

bool NodePresence::IsDue(int seconds) const
{
    return !SinceWrite.isValid() || SinceWrite.hasExpired(qint64(seconds) * 1000);
}

} // namespace starvane

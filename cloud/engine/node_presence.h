#pragma once
// The node's presence on the server: its status file, replaced whole at each queue check, at
// each change of batch, at least once a check interval whatever the node does (a frame may
// render for an hour), and marked stopped on a clean quit. The managing watcher judges a node
// whose counter stands still for three of its intervals offline. Each run of the node has a
// file of its own (its instance), and looks now and then for the managing watcher's mark that
// another running node bears its name.

#include "core/node_status.h"
#include "core/transfer_command.h"

#include <QElapsedTimer>
#include <QString>

namespace starvane {

class TOru_FM;

class NodePresence {
public:
    // fm is the presence's own session, never behind the node's uploads; localFolder holds
    // the file between writes, and is the node's own.
    NodePresence(TOru_FM &fm, QString localFolder);
    // From now on the status file goes over fm (the node's one session, where the server
    // gives no second). The owner ends the old session, and the next publish goes anew.
    void UseSession(TOru_FM &fm);

    // Queues the replacement of the status file under remoteRoot; the counter goes up.
    // While the last replacement is still under way, the status waits and goes once it is
    // done. False when the local file could not be written (said by the caller).
    bool Publish(NodeStatus status, const QString &remoteRoot);
    // The last write is older than seconds, or there was none.
    bool IsDue(int seconds) const;
    const QString &Folder() const { return LocalFolder; }
    // What the last write said, if any.
    const std::optional<NodeStatus> &Published() const { return Last; }
    const QString &Instance() const { return OwnInstance; }
    // The last look found the managing watcher's mark: another running node has this name.
    bool NameShared() const { return Shared; }
    // The mark is looked for at the second write and then at every this many: it costs a
    // listing, and a shared name is a set-up fault, not an emergency.
    static constexpr qint64 kSharedLookWrites = 5;

private:
    bool Write(NodeStatus status, const QString &remoteRoot);
    void LookForSharedName(const QString &name, const QString &remoteRoot);

    TOru_FM *Fm;
    // A replacement is under way: its last command has not finished.
    bool Writing = false;
    void OnWritten(const TransferResult &result);
    // The status that waits for the write under way, and its repository.
    std::optional<std::pair<NodeStatus, QString>> Waiting;
    QString LocalFolder;
    const QString OwnInstance;
    bool Shared = false;
    qint64 Counter = 0;
    // The repository whose nodes folder is known to be there.
    QString FolderMadeIn;
    QElapsedTimer SinceWrite;
    std::optional<NodeStatus> Last;
};

} // namespace starvane

#pragma once
// The node's presence on the server: its status file, replaced whole at each queue check, at
// each change of batch, at least once a check interval whatever the node does (a frame may
// render for an hour), and marked stopped on a clean quit. The managing watcher judges a node
// whose counter stands still for three of its intervals offline.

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

    // Queues the replacement of the status file under remoteRoot; the counter goes up.
    // While the last replacement is still under way, the status waits and goes once it is
    // done. False when the local file could not be written (said by the caller).
    bool Publish(NodeStatus status, const QString &remoteRoot);
    // The last write is older than seconds, or there was none.
    bool IsDue(int seconds) const;
    const QString &Folder() const { return LocalFolder; }
    // What the last write said, if any.
    const std::optional<NodeStatus> &Published() const { return Last; }

private:
    bool Write(NodeStatus status, const QString &remoteRoot);

    TOru_FM &Fm;
    // The status that waits for the write under way, and its repository.
    std::optional<std::pair<NodeStatus, QString>> Waiting;
    QString LocalFolder;
    qint64 Counter = 0;
    // The repository whose nodes folder is known to be there.
    QString FolderMadeIn;
    QElapsedTimer SinceWrite;
    std::optional<NodeStatus> Last;
};

} // namespace starvane

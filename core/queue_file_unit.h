#pragma once
// What every reader of a queue file checks before building on it. A queue file always
// starts with its "[Oru]" header: one that is empty, or was cut short before the header,
// is a damaged file (an upload that died, a full disk on the server), never an empty queue.

#include <QString>
#include "core/transfer_command.h"

#include <QList>
#include <optional>

namespace starvane {

class IniFile;

inline constexpr char kQueueHeader[] = "Oru";

// "" when queue (read from the file named name) can be built on; otherwise an "ERROR" line
// that names the file.
QString QueueFileProblem(const IniFile &queue, const QString &name);

// The transfer commands that publish both queue files of localFolder (each replaced whole)
// and then the update stamp, into remoteRoot; nothing when the local copies for the
// replacement could not be written.
std::optional<QList<TransferCommand>> PublishCommands(const QString &localFolder, const QString &remoteRoot, const QString &stamp);

} // namespace starvane

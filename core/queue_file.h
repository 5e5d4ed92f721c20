#pragma once
// What every reader of a queue file checks before building on it. A queue file always
// starts with its "[Oru]" header: one that is empty, or was cut short before the header,
// is a damaged file (an upload that died, a full disk on the server), never an empty queue.

#include "core/transfer_command.h"

#include <QList>
#include <QString>
#include <optional>

namespace starvane {

class IniFile;

inline constexpr char kQueueHeader[] = "Oru";

// One entry of a queue file: the values of its "[n]" section as text, "" for a line it lacks,
// and its groups under the default-group rule.
struct QueueEntry {
    QString Section;
    QString Scene;
    QString Content;
    QString StartFrame;
    QString EndFrame;
    QString AverageFrame;
    QString Groups;

    // The frames and the average as whole numbers; none when the text is no whole number.
    std::optional<int> Start() const;
    std::optional<int> End() const;
    std::optional<int> Average() const;
};

// The entries of a queue file in file order: "[1]", "[2]" and so on, up to the first
// section without a StartFrame line, where a queue ends.
QList<QueueEntry> QueueEntries(const IniFile &queue);

// "" when queue (read from the file named name) can be built on; otherwise an "ERROR" line
// that names the file.
QString QueueFileProblem(const IniFile &queue, const QString &name);

// The transfer commands that publish both queue files of localFolder (each replaced whole)
// and then the update stamp, into remoteRoot; nothing when the local copies for the
// replacement could not be written.
std::optional<QList<TransferCommand>> PublishCommands(const QString &localFolder, const QString &remoteRoot, const QString &stamp);

} // namespace starvane

#pragma once
// The queue file: the "[Oru]" header and the scenes' entries. A queue file always starts
// with its header: one that is empty, or was cut short before the header, is a damaged file
// (an upload that died, a full disk on the server), never an empty queue.

#include "core/ini_file.h"
#include "core/transfer_command.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <optional>

namespace starvane {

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
    // The live nodes that may take the entry, as the managing watcher last counted them;
    // "" when no watcher counted.
    QString LiveNodes;

    // The frames and the average as whole numbers; none when the text is no whole number.
    std::optional<int> Start() const;
    std::optional<int> End() const;
    std::optional<int> Average() const;
    // The live nodes counted, when at least one was.
    std::optional<int> Sharers() const;
    bool operator==(const QueueEntry &) const = default;
};

// A batch takes at most half the frames left even when no other node is seen.
inline constexpr qint64 kMinSharers = 2;
// The most frames one claim takes of the frames left among sharers nodes (at least one): the
// tail of a scene goes out in ever smaller batches to whichever nodes are free, instead of
// one node rendering a whole batch while the others wait.
constexpr qint64 ShareOfFramesLeft(qint64 left, qint64 sharers)
{
    return std::max<qint64>(1, (left + sharers - 1) / std::max<qint64>(1, sharers));
}

// The records of one managing pass that a published queue holds: the first Count records
// stamped Token (see BatchToken).
struct AppliedEdits {
    QString Token;
    int Count = 0;
    bool operator==(const AppliedEdits &) const = default;
};

// A queue file, read and written here alone. Values are bytes: what an edit does not
// touch is written back as it was read, whatever code page it is in.
class QueueFile {
public:
    QueueFile() = default;
    explicit QueueFile(const QString &path) { Load(path); }
    // A queue of entries under a header naming version: numbered from 1 in their order, each
    // with its lines (an empty value leaves its line out).
    QueueFile(const QList<QueueEntry> &entries, const QString &version);

    // False when the file cannot be read.
    bool Load(const QString &path);
    bool Save(const QString &path) const;
    // "" when the queue (read from the file named name) can be built on; otherwise an
    // error that names the file.
    QString Problem(const QString &name) const;
    // The entries in file order: "[1]", "[2]" and so on, up to the first section without a
    // StartFrame line, where a queue ends.
    QList<QueueEntry> Entries() const;
    // The records the pass that wrote the file applied; none when no pass recorded them or the
    // value is unreadable. Kept in the header, where nodes pass over a key they do not know.
    std::optional<AppliedEdits> Applied() const;
    void SetApplied(const AppliedEdits &applied);
    // A claim: the entry's next frame to render.
    void SetStartFrame(const QString &section, int frame);
    // The estimate: the entry's seconds per frame.
    void SetAverageFrame(const QString &section, int seconds);
    // The managing watcher's count of the live nodes that may take the entry.
    void SetLiveNodes(const QString &section, int nodes);

private:
    IniFile Ini;
};

// The transfer commands that publish the queue files names of localFolder (each replaced
// whole) and then the update stamp, into remoteRoot; nothing when the local copies for the
// replacement could not be written.
std::optional<QList<TransferCommand>> PublishCommands(const QString &localFolder, const QString &remoteRoot, const QString &stamp,
                                                      const QStringList &names);

} // namespace starvane

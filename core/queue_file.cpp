/*
 * Builds, reads, edits and publishes the numbered scene queues kept as ini text. A QueueFile wraps
 * one in-memory ini: it is filled by Load or from a list of entries, changed in place by the
 * setters, and reaches the disk only through Save. Problem tests for the header alone, so a caller
 * asks it after loading and before trusting Entries, which returns an empty list for a damaged
 * file just as for an empty queue. PublishCommands works on file names, not on a QueueFile, so
 * edits must be saved before the commands it returns are run.
 */
#include "core/queue_file.h"

#include "core/naming.h"
#include "core/transfer_queue.h"
#include "core/text.h"

namespace starvane {

namespace {

// None keeps text that is no number apart from a real 0.
std::optional<int> Whole(const QString &text)
{
    int value = 0;
    return ParseInt(text, value) ? std::optional<int>(value) : std::nullopt;
}

constexpr char kAppliedKey[] = "AppliedEdits";

} // namespace

std::optional<int> QueueEntry::Start() const
{
    return Whole(StartFrame);
}

std::optional<int> QueueEntry::End() const
{
    return Whole(EndFrame);
}

std::optional<int> QueueEntry::Average() const
{
    return Whole(AverageFrame);
}

std::optional<int> QueueEntry::Sharers() const
{
    // A count of "0" or "-2" reads as none, the same as a blank one; "3" gives 3.
    const std::optional<int> nodes = Whole(LiveNodes);
    return nodes && *nodes > 0 ? nodes : std::nullopt;
}

QueueFile::QueueFile(const QList<QueueEntry> &entries, const QString &version)
{
    // Written even when entries is empty, so that Problem can tell an empty queue from a damaged
    // file.
    Ini.WriteString(QString::fromLatin1(kQueueHeader), "Version", version);
    int n = 0;
    for (const QueueEntry &entry : entries) {
        // The entry's own Section is ignored: entries read from "[2]" and "[3]" become "[1]" and
        // "[2]". An entry with an empty StartFrame gets no such line, so Entries would stop before
        // it and lose those after it too.
        Ini.WriteSection(QString::number(++n), {{"SceneName", entry.Scene},
                                                {"SceneContentDir", entry.Content},
                                                {"StartFrame", entry.StartFrame},
                                                {"EndFrame", entry.EndFrame},
                                                {"AverageFrame", entry.AverageFrame},
                                                {"Groups", entry.Groups},
                                                {"LiveNodes", entry.LiveNodes}});
    }
}

bool QueueFile::Load(const QString &path)
{
    return Ini.Load(path);
}

bool QueueFile::Save(const QString &path) const
{
    return Ini.Save(path);
}

QString QueueFile::Problem(const QString &name) const
{
    if (Ini.SectionExists(QString::fromLatin1(kQueueHeader)))
        return {};
    const QByteArray opening = Ini.Opening();
    const QString begins = opening.isEmpty() ? QStringLiteral("it holds nothing")
                                             : QStringLiteral("it begins \"") + EscapedBytes(opening) + u'"';
    return QStringLiteral("The queue file ") + name + QStringLiteral(" is empty or damaged (no [Oru] header; ") + begins
           + QStringLiteral("); nothing is read from it until it is mended");
}

QList<QueueEntry> QueueFile::Entries() const
{
    // The indexes below follow this order, and StartFrame must stay first because values[0]
    // decides where the queue ends.
    static const QList<QByteArrayView> keys = {"StartFrame", "SceneName", "SceneContentDir", "EndFrame", "AverageFrame", "Groups", "LiveNodes"};
    QList<QueueEntry> entries;
    // Sections are numbered: the count is bounded by the file, never by a value in it.
    for (int n = 1;; ++n) {
        const QString s = QString::number(n);
        const std::vector<std::optional<QString>> values = Ini.ReadSection(s, keys);
        // A gap ends the queue as well: with "[1]", "[2]" and "[4]", the last is not returned.
        if (!values[0])
            break;
        const auto text = [&](size_t i) { return values[i].value_or(QString()); };
        entries << QueueEntry{s, text(1), text(2), text(0), text(3), text(4), GroupsOrDefault(text(5)), text(6)};
    }
    return entries;
}

std::optional<AppliedEdits> QueueFile::Applied() const
{
    // "abc 3" gives token "abc" and count 3; "abc", "abc -1" and "abc 3 4" give none.
    const QStringList fields = Ini.ReadString(QString::fromLatin1(kQueueHeader), kAppliedKey, {}).split(u' ');
    int count = 0;
    if (fields.size() != 2 || fields[0].isEmpty() || !ParseInt(fields[1], count) || count < 0)
        return std::nullopt;
    return AppliedEdits{fields[0], count};
}

void QueueFile::SetApplied(const AppliedEdits &applied)
{
    // The token must be non-empty and hold no space, or Applied reads the value back as none.
    Ini.WriteString(QString::fromLatin1(kQueueHeader), kAppliedKey, applied.Token + u' ' + QString::number(applied.Count));
}

void QueueFile::SetStartFrame(const QString &section, int frame)
{
    Ini.WriteInteger(section, "StartFrame", frame);
}

void QueueFile::SetAverageFrame(const QString &section, int seconds)
{
    Ini.WriteInteger(section, "AverageFrame", seconds);
}

void QueueFile::SetLiveNodes(const QString &section, int nodes)
{
    Ini.WriteInteger(section, "LiveNodes", nodes);
}

std::optional<QList<TransferCommand>> PublishCommands(const QString &localFolder, const QString &remoteRoot, const QString &stamp,
                                                      const QStringList &names)
{
    QList<std::pair<QString, QString>> queues;
    for (const QString &name : names)
        queues.push_back({JoinLocal(localFolder, name), remoteRoot + u'/' + name});
    std::optional<QList<TransferCommand>> commands = ReplaceCommands(queues);
    // Without the queues' commands the stamp is not sent either; otherwise it comes after them in
    // the list.
    if (!commands)
        return std::nullopt;
    *commands << TransferCommand::Put(stamp, remoteRoot + u'/' + QString::fromLatin1(kLastUpdateName));
    // Every check moves them: a service's log leaves them out.
    for (TransferCommand &command : *commands)
        command = command.Routinely();
    return commands;
}

} // namespace starvane

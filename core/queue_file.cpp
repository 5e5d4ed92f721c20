#include "core/queue_file.h"

#include "core/ini_file.h"
#include "core/naming.h"
#include "core/transfer_queue.h"
#include "core/text.h"

namespace starvane {

namespace {

std::optional<int> Whole(const QString &text)
{
    int value = 0;
    return ParseInt(text, value) ? std::optional<int>(value) : std::nullopt;
}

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

QList<QueueEntry> QueueEntries(const IniFile &queue)
{
    QList<QueueEntry> entries;
    // Sections are numbered: the count is bounded by the file, never by a value in it.
    for (int n = 1; queue.KeyExists(QString::number(n), QStringLiteral("StartFrame")); ++n) {
        const QString s = QString::number(n);
        entries << QueueEntry{s,
                              queue.ReadString(s, "SceneName", {}),
                              queue.ReadString(s, "SceneContentDir", {}),
                              queue.ReadString(s, "StartFrame", {}),
                              queue.ReadString(s, "EndFrame", {}),
                              queue.ReadString(s, "AverageFrame", {}),
                              GroupsOrDefault(queue.ReadString(s, "Groups", {}))};
    }
    return entries;
}

QString QueueFileProblem(const IniFile &queue, const QString &name)
{
    if (queue.SectionExists(QString::fromLatin1(kQueueHeader)))
        return {};
    return QStringLiteral("ERROR: The queue file ") + name
           + QStringLiteral(" is empty or damaged (no [Oru] header); nothing is read from it until it is mended");
}

std::optional<QList<TransferCommand>> PublishCommands(const QString &localFolder, const QString &remoteRoot, const QString &stamp)
{
    QList<std::pair<QString, QString>> queues;
    for (const char *name : {kOnsiteQueueName, kOffsiteQueueName})
        queues.push_back({JoinLocal(localFolder, QString::fromLatin1(name)), remoteRoot + u'/' + QString::fromLatin1(name)});
    std::optional<QList<TransferCommand>> commands = ReplaceCommands(queues);
    if (commands)
        *commands << TransferCommand::Put(stamp, remoteRoot + u'/' + QString::fromLatin1(kLastUpdateName));
    return commands;
}

} // namespace starvane

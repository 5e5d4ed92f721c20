/*
 * Checks a loaded queue file for its header and builds the commands that upload both queue files
 * and the stamp. The check belongs before any reading of entries, since a file cut short would
 * otherwise pass for an empty queue.
 */
#include "core/queue_file_unit.h"

#include "core/ini_unit.h"
#include "core/naming_unit.h"
#include "core/oru_fm_unit.h"
#include "core/text_unit.h"

namespace starvane {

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
    // Without the replacement commands no stamp is added either, so no update is announced that
    // was never uploaded.
    if (commands)
        *commands << TransferCommand::Put(stamp, remoteRoot + u'/' + QString::fromLatin1(kLastUpdateName));
    return commands;
}

} // namespace starvane

#include "core/queue_file_unit.h"

#include "core/ini_unit.h"

namespace starvane {

QString QueueFileProblem(const IniFile &queue, const QString &name)
{
    if (queue.SectionExists(QString::fromLatin1(kQueueHeader)))
        return {};
    return QStringLiteral("ERROR: The queue file ") + name
           + QStringLiteral(" is empty or damaged (no [Oru] header); nothing is read from it until it is mended");
}

} // namespace starvane

#include "core/ui/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace starvane {

ProgramFolderChoice ProgramFolder()
{
    const QString named = qEnvironmentVariable(kFolderVariable);
    if (named.isEmpty())
        return {QCoreApplication::applicationDirPath(), {}};
    // A folder that is not there is refused, never made: a typo would start a farm afresh.
    if (!QFileInfo(named).isDir())
        return {{}, QString::fromLatin1(kFolderVariable) + QStringLiteral(" names no folder: ") + QDir::toNativeSeparators(named)};
    return {QDir(named).absolutePath(), {}};
}

} // namespace starvane

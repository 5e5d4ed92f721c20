/*
 * Prepares what the end-to-end tests need to run the farm's programs: copies of the binaries in a
 * folder, and settings for a node or a manager. Both settings functions begin from SetDefaults and
 * then override fields, so a field they don't set keeps its default; UseServer points the settings
 * at the test server on the given port.
 */
#include "tests/support/farm_programs.h"

#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>

namespace starvane::test {

bool InstallPrograms(const QString &folder, const QStringList &programs)
{
    if (!QDir().mkpath(folder))
        return false;
    const QString built = QStringLiteral(STARVANE_BIN_DIR);
    // QFile::copy does not overwrite, so a program already in the folder makes this false, and the
    // programs after it are not copied.
    return std::all_of(programs.begin(), programs.end(),
                       [&](const QString &program) { return QFile::copy(built + u'/' + program, folder + u'/' + program); });
}

TOru_Settings NodeSettings(const QString &name, const QString &port, const QString &renderer, const QString &configFolder,
                           int checkInterval)
{
    TOru_Settings settings;
    settings.SetDefaults();
    settings.ScreamerName = name;
    UseServer(settings, port);
    settings.ftpCheckInterval = checkInterval;
    settings.AutoStart = true;
    settings.AutoStartInterval = 1;
    settings.LWScreamerFile = renderer;
    settings.LWScreamerConfigDir = configFolder;
    return settings;
}

TOru_Settings ManagerSettings(const QString &port, const QString &watchFolder, int watchInterval)
{
    TOru_Settings settings;
    settings.SetDefaults();
    settings.ScreamerName = QStringLiteral("manager");
    UseServer(settings, port);
    settings.WatchFolder = watchFolder;
    settings.WatchManageServer = true;
    settings.WatchInterval = watchInterval;
    return settings;
}

} // namespace starvane::test

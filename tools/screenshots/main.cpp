// Takes the README's pictures of the node's main window and settings dialog: run it under
// a real X server (scripts/take_screenshots.sh uses Xvfb). Writes PNG files into the folder
// given as its argument.

#include "cloud/settings_form.h"
#include "cloud/starvane_cloud_form.h"
#include "core/ui/application.h"
#include "core/ui/message_seam.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

using namespace starvane;

int main(int argc, char **argv)
{
    StarvaneApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: cloud_screenshots <output folder>\n");
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    InstallPrompter(std::make_unique<ConsolePrompter>());
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QDir(dir.path()).mkpath(QStringLiteral("lw"));
    QFile(dir.filePath(QStringLiteral("lw/lwsn.exe"))).open(QIODevice::WriteOnly);
    {
        TOru_Settings settings;
        settings.ScreamerName = QStringLiteral("render-07");
        settings.ftpServer = QStringLiteral("ftp.studio.example");
        settings.ftpPort = QStringLiteral("21");
        settings.ftpSubDirectory = QStringLiteral("/farm");
        settings.ftpUser = QStringLiteral("render");
        settings.ftpPassword = QStringLiteral("secret");
        settings.LWScreamerFile = dir.filePath(QStringLiteral("lw/lwsn.exe"));
        settings.LWScreamerConfigDir = dir.filePath(QStringLiteral("lw"));
        settings.WatchFolder = dir.path();
        settings.Save(settings.SettingsFile);
    }
    TOru_MainForm form(dir.path());
    form.show();
    QTest::qWait(500);
    form.UpdateInterface();
    QTest::qWait(200);
    const bool mainSaved = form.grab().save(out + QStringLiteral("/main_window.png"));
    TOru_SettingsForm settingsForm(*form.Node->Settings, &form);
    settingsForm.show();
    QTest::qWait(300);
    const bool settingsSaved = settingsForm.grab().save(out + QStringLiteral("/settings_dialog.png"));
    return mainSaved && settingsSaved ? 0 : 1;
}

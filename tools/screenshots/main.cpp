// Takes the README's pictures of the node's settings dialog and of the watcher's Add and Gap
// Check dialogs: run it under a real X server (scripts/take_screenshots.sh uses Xvfb, and
// pictures the main windows with a farm running behind them).
// Writes PNG files into the folder given as its argument.

#include "cloud/forms/settings_form.h"
#include "cloud/engine/render_node.h"
#include "core/ui/application.h"
#include "core/ui/message_seam.h"
#include "watcher/engine/queue_watcher.h"
#include "watcher/forms/watcher_add_form.h"
#include "watcher/forms/watcher_gapcheck_form.h"

#include <QDir>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

using namespace starvane;

namespace {

// No server here: the dialogs' scene listing is closed at once, and the pictures get their
// contents by hand.
void CloseListersAsTheyOpen(QObject *owner)
{
    // A modal dialog's exec() holds up its caller but runs an event loop, in which this timer
    // still fires. It keeps running as long as its owner lives, and closes only the dialog with
    // this object name.
    auto *timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->objectName() == u"WatchFileLister")
            modal->close();
    });
    timer->start(20);
}

// Replaces whatever the dialog listed itself, so it has to be called after the dialog is
// constructed.
void Scenes(QComboBox *list)
{
    list->clear();
    list->addItems({QStringLiteral("shot_010(12-16-2026_09_12_40).lws"), QStringLiteral("lobby_walkthrough.lws")});
}

} // namespace

int main(int argc, char **argv)
{
    StarvaneApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: starvane_screenshots <output folder>\n");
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
    // The node's settings as its engine takes them from the file.
    RenderNode node(dir.path());
    TOru_SettingsForm settingsForm(node.CurrentSettings());
    settingsForm.show();
    QTest::qWait(300);
    const bool settingsSaved = settingsForm.grab().save(out + QStringLiteral("/settings_dialog.png"));
    settingsForm.hide();

    // The dialogs over a watcher's engine that does not run: the main windows are pictured
    // with a farm behind them (scripts/take_screenshots.sh).
    QueueWatcher engine(dir.path());
    engine.Stop();

    CloseListersAsTheyOpen(&app);
    TWatchAdd add(engine);
    Scenes(add.findChild<QComboBox *>(QStringLiteral("ComboBox_Scene")));
    add.findChild<QRadioButton *>(QStringLiteral("RadioOffsite"))->setChecked(true);
    add.findChild<QPushButton *>(QStringLiteral("GetInfo"))->setEnabled(true);
    add.findChild<QLineEdit *>(QStringLiteral("ContentDir"))->setText(QStringLiteral("shot_010_content.zip"));
    add.findChild<QLineEdit *>(QStringLiteral("Groups"))->setText(QStringLiteral("default"));
    add.findChild<QLineEdit *>(QStringLiteral("FirstFrame"))->setText(QStringLiteral("1"));
    add.findChild<QLineEdit *>(QStringLiteral("LastFrame"))->setText(QStringLiteral("351"));
    add.show();
    QTest::qWait(300);
    const bool addSaved = add.grab().save(out + QStringLiteral("/add_dialog.png"));
    add.hide();
    TWatchGapCheck gaps(engine);
    Scenes(gaps.findChild<QComboBox *>(QStringLiteral("ComboBox_Scene")));
    auto *listing = gaps.findChild<QPlainTextEdit *>(QStringLiteral("Memo_Listing"));
    listing->setReadOnly(false);
    listing->setPlainText(QStringLiteral("add\nshot_010(12-16-2026_09_12_40).lws\nshot_010_content.zip\n214\n214\ndefault\n"
                                         "add\nshot_010(12-16-2026_09_12_40).lws\nshot_010_content.zip\n97\n97\ndefault"));
    gaps.findChild<QPushButton *>(QStringLiteral("OK"))->setEnabled(true);
    gaps.findChild<QPushButton *>(QStringLiteral("Button_Go"))->setEnabled(true);
    gaps.show();
    QTest::qWait(300);
    const bool gapsSaved = gaps.grab().save(out + QStringLiteral("/gap_check.png"));
    return settingsSaved && addSaved && gapsSaved ? 0 : 1;
}

// starvane-watcher: the queue manager. "--headless" runs the same engine without a window,
// for a managing watcher run as a service beside the FTP server: lines go to standard
// output, questions to standard error.

#include "core/ui/application.h"
#include "core/ui/console_unit.h"
#include "core/ui/message_seam.h"
#include "watcher/oruwatcher_form.h"
#include "watcher/watcher_commands.h"

#include <cstdio>

namespace {

constexpr int kSettingsIncomplete = 2;

// The headless face: the memo and the transfer state as time-stamped lines, and after each
// update pass the grid, one row a line.
void Subscribe(starvane::QueueWatcher &watcher)
{
    using starvane::EchoLine;
    using starvane::QueueWatcher;
    QObject::connect(&watcher, &QueueWatcher::MemoLine, &watcher, EchoLine);
    QObject::connect(&watcher, &QueueWatcher::TransferChanged, &watcher, starvane::EchoTransfer);
    QObject::connect(&watcher, &QueueWatcher::Updated, &watcher, [](const starvane::QueueView &view) {
        EchoLine(view.LastChecked);
        for (const starvane::GridRow &row : view.Rows) {
            const QString line = row.IsHeading() ? row.Scene : row.Cells().join(QStringLiteral(" | "));
            std::printf("%s\n", qPrintable(line));
        }
        std::fflush(stdout);
    });
}

int RunHeadless(QApplication &app)
{
    starvane::InstallPrompter(std::make_unique<starvane::ConsolePrompter>());
    starvane::QueueWatcher watcher(QCoreApplication::applicationDirPath());
    if (!watcher.WatchFolderFound()) {
        std::fprintf(stderr, "Watch Folder not found. Please check the setting in Starvane: Cloud\n");
        return kSettingsIncomplete;
    }
    const QString problem = watcher.Settings->FtpProblem();
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%sFix it in starvane_cloud_1_options.conf or with the node's settings dialog\n",
                     qPrintable(problem));
        return kSettingsIncomplete;
    }
    Subscribe(watcher);
    QObject::connect(&watcher, &starvane::QueueWatcher::QuitReady, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // The first signal: quit once no transfer is queued; a second: at once.
    starvane::WatchQuitSignals(app, QStringLiteral("Starvane: Watcher"), [&watcher] { watcher.QuitWhenDone(); });
    watcher.Start();
    const int status = app.exec();
    watcher.Stop();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool command = starvane::IsCommand(arguments);
    const bool headless = starvane::WantsHeadless(argc, argv);
    // A verb shows no window either.
    if ((headless || command) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    starvane::StarvaneApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Starvane: Watcher"));
    if (command) {
        starvane::InstallPrompter(std::make_unique<starvane::ConsolePrompter>());
        return static_cast<int>(starvane::RunCommand(arguments));
    }
    if (headless)
        return RunHeadless(app);

    starvane::TOruWatch form(QCoreApplication::applicationDirPath());
    QObject::connect(&form, &starvane::TOruWatch::Closed, &app, &QApplication::quit, Qt::QueuedConnection);
    form.show();
    return app.exec();
}

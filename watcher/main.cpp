// starvane-watcher: the queue manager. "--headless" runs the same engine without a window,
// for a managing watcher run as a service beside the FTP server: lines go to standard
// output, questions to standard error.

#include "core/ui/application.h"
#include "core/ui/console.h"
#include "core/ui/message_seam.h"
#include "core/ui/program_folder.h"
#include "watcher/forms/oruwatcher_form.h"
#include "watcher/cli/watcher_commands.h"

#include <cstdio>

namespace {

constexpr int kSettingsIncomplete = 2;

// The grid without its estimates, which move at every pass: what a service's log shows
// again only when it changed.
QStringList GridWithoutEstimates(const starvane::QueueView &view)
{
    QStringList rows;
    for (const starvane::QueueRow &row : view.Rows)
        rows << QStringList{starvane::QueueName(row.In), row.Scene, row.Content, starvane::FramesText(row), row.Groups}.join(u'|');
    // A node's state, scene and batch count as a change; the time since it was seen does not.
    for (const starvane::NodeView &node : view.Nodes.value_or(QList<starvane::NodeView>())) {
        rows << QStringList{node.Status.Name, starvane::ShownState(node), node.Status.Scene,
                            node.Status.Batch ? QString::number(node.Status.Batch->First) : QString()}.join(u'|');
    }
    return rows;
}

// The headless face: the memo and the transfer state as time-stamped lines, and after an
// update pass the grid, one row a line. Quiet (a service's default), routine lines are left
// out and the grid shows only when its scenes or frames changed.
void Subscribe(starvane::QueueWatcher &watcher, bool verbose)
{
    using starvane::EchoLine;
    using starvane::QueueWatcher;
    starvane::ForEachMemoLine(watcher, &watcher, [verbose](const QString &line, bool routine) {
        if (verbose || !routine)
            EchoLine(line);
    });
    QObject::connect(&watcher, &QueueWatcher::TransferChanged, &watcher,
                     [echo = starvane::TransferEcho(verbose)](const starvane::TransferView &view) mutable { echo.Show(view); });
    QObject::connect(&watcher, &QueueWatcher::Updated, &watcher, [verbose, shown = QStringList()](const starvane::QueueView &view) mutable {
        const QStringList grid = GridWithoutEstimates(view);
        if (!verbose && grid == shown)
            return;
        shown = grid;
        EchoLine(view.LastChecked);
        starvane::PrintGrid(view);
    });
}

int RunHeadless(QCoreApplication &app, bool verbose, const QString &folder)
{
    starvane::QueueWatcher watcher(folder);
    if (!watcher.WatchFolderFound()) {
        std::fprintf(stderr, "Watch Folder not found. Please check the setting in Starvane: Cloud\n");
        return kSettingsIncomplete;
    }
    const QString problem = watcher.StartProblems();
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%sFix it in starvane_cloud_1_options.conf or with the node's settings dialog\n",
                     qPrintable(problem));
        return kSettingsIncomplete;
    }
    Subscribe(watcher, verbose);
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
    const std::unique_ptr<QCoreApplication> app = starvane::MakeApplication(
        argc, argv, headless || command ? starvane::Face::Console : starvane::Face::Window, QStringLiteral("Starvane: Watcher"));
    if (command)
        return static_cast<int>(starvane::RunCommand(arguments));
    const starvane::ProgramFolderChoice folder = starvane::ProgramFolder();
    if (!folder.Problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(folder.Problem));
        return kSettingsIncomplete;
    }
    if (headless)
        return RunHeadless(*app, starvane::WantsVerbose(argc, argv), folder.Path);

    // One engine, made here, for the window.
    starvane::QueueWatcher watcher(folder.Path);
    starvane::TOruWatch form(watcher, folder.Path);
    QObject::connect(&form, &starvane::TOruWatch::Closed, app.get(), &QCoreApplication::quit, Qt::QueuedConnection);
    form.show();
    return app->exec();
}

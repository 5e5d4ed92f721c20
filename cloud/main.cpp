// starvane-cloud: the render node. "--headless" runs the same engine without a window, for
// render machines run as services: lines go to standard output, questions to standard error.

#include "cloud/forms/start_problems.h"
#include "cloud/forms/starvane_cloud_form.h"
#include "core/text.h"
#include "core/ui/application.h"
#include "core/ui/console.h"
#include "core/ui/program_folder.h"

#include <cstdio>

namespace {

// The same number as kBadArguments, which main() also returns for a program folder it cannot use;
// the usage text below names these cases and has to change with them.
constexpr int kSettingsIncomplete = 2;
constexpr int kBadArguments = 2;

constexpr char kUsage[] =
    "Usage: starvane-cloud [--headless [--verbose]]\n"
    "  (no option)  the render node's window\n"
    "  --headless   no window, for a render machine run as a service: the log, transfers\n"
    "               and errors go to standard output, questions to standard error\n"
    "  --verbose    with --headless, the server's replies and routine transfers as well\n"
    "  --help       this text\n"
    "The node reads starvane_cloud_1_options.conf from the current folder, and keeps its\n"
    "working folder in the folder STARVANE_FOLDER names (an installed node's service sets\n"
    "it), else in the program's own folder. SIGINT or SIGTERM quits once the current batch\n"
    "is done; a second one quits at once.\n"
    "Exit status: 0 when it quit, 2 for settings it cannot use, a STARVANE_FOLDER that is\n"
    "no folder, or arguments it does not know.\n";
#ifdef Q_OS_WIN
constexpr char kStopUsage[] =
    "On Windows, where a task or a service is ended without a signal:\n"
    "  --stop       asks the headless node started from this program's folder to quit once\n"
    "               its current batch is done, as Ctrl+C does; a second --stop quits it at\n"
    "               once. Exit status 1 when no headless node runs from that folder.\n";
#endif

// Goes to stdout when help was asked for and to stderr after an unknown argument, so that standard
// output carries the text only on request.
void PrintUsage(std::FILE *out)
{
    std::fputs(kUsage, out);
#ifdef Q_OS_WIN
    std::fputs(kStopUsage, out);
#endif
}

// The headless face: the lines the window shows go to standard output; the routine ones
// (the server's replies, the queue files every check moves) only when verbose.
void Subscribe(starvane::RenderNode &node, bool verbose)
{
    using starvane::EchoLine;
    using starvane::RenderNode;
    QObject::connect(&node, &RenderNode::Event, &node, [](const starvane::FarmEvent &event) { EchoLine(starvane::EventLine(event)); });
    QObject::connect(&node, &RenderNode::TransferLine, &node, [verbose](const starvane::TransferLogLine &line) {
        if (verbose || !line.Routine)
            EchoLine(line.Text);
    });
    QObject::connect(&node, &RenderNode::MessageChanged, &node, [](const starvane::NodeMessage &message) {
        const starvane::MessageLines lines = starvane::LinesOf(message);
        // A message with one line is echoed without the joining blank at its end.
        EchoLine(lines.Line2.isEmpty() ? lines.Line1 : lines.Line1 + u' ' + lines.Line2);
    });
    // The lambda owns this TransferEcho for as long as the connection lasts, so one object sees
    // the views in turn; mutable lets Show change it.
    QObject::connect(&node, &RenderNode::TransferChanged, &node,
                     [echo = starvane::TransferEcho(verbose)](const starvane::TransferView &view) mutable { echo.Show(view); });
}

int RunHeadless(QCoreApplication &app, starvane::RenderNode &node, bool verbose)
{
    // Comes before Subscribe and Start: with bad settings the problem is said, the node is not
    // started, and the exit status is 2.
    if (!starvane::SayStartProblems(node)) {
        std::fprintf(stderr, "Settings incomplete: fix them in starvane_cloud_1_options.conf or with the settings dialog\n");
        return kSettingsIncomplete;
    }
    Subscribe(node, verbose);
    // Queued, because quit() has no effect before exec() runs: a QuitReady sent during Start below
    // waits for the event loop instead of being lost.
    QObject::connect(&node, &starvane::RenderNode::QuitReady, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // The first signal: quit once the current work is done; a second: at once.
    starvane::WatchQuitSignals(app, QStringLiteral("Starvane: Cloud"), [&node] { node.QuitWhenDone(); });
    node.Start();
    const int status = app.exec();
    // Runs once the loop has ended, while the node and the application still exist.
    node.Stop();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // Read before an application object exists, so help and argument errors need none.
    const starvane::Switches switches = starvane::ReadSwitches(argc, argv);
    if (switches.Help) {
        PrintUsage(stdout);
        return 0;
    }
    if (!switches.Unknown.isEmpty()) {
        std::fprintf(stderr, "Unknown argument: %s\n", qPrintable(starvane::ShownText(switches.Unknown)));
        PrintUsage(stderr);
        return kBadArguments;
    }
    const bool headless = switches.Headless;
#ifdef Q_OS_WIN
    if (switches.Stop) {
        // Sending the request needs neither window nor node, so a bare QCoreApplication is enough,
        // whatever the headless switch says.
        QCoreApplication app(argc, argv);
        return starvane::SendStopRequest(QStringLiteral("Starvane: Cloud"));
    }
#endif
    // Declared before the node and the form, so it is destroyed after both; widgets must be gone
    // before their QApplication.
    const std::unique_ptr<QCoreApplication> app = starvane::MakeApplication(
        argc, argv, headless ? starvane::Face::Console : starvane::Face::Window, QStringLiteral("Starvane: Cloud"));
    const starvane::ProgramFolderChoice folder = starvane::ProgramFolder();
    if (!folder.Problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(folder.Problem));
        return kBadArguments;
    }
    // One engine, made here, for the face that runs.
    starvane::RenderNode node(folder.Path);
    // Leaves before any widget is made: the application was asked for with the Console face, and a
    // QWidget needs a QApplication.
    if (headless)
        return RunHeadless(*app, node, switches.Verbose);

    // Declared after the node, so it is destroyed first: the form keeps a reference to the node
    // and its destructor still closes down through it.
    starvane::TOru_MainForm form(node, folder.Path);
    // Queued, so the loop ends after the window's closing code has returned rather than in the
    // middle of it.
    QObject::connect(&form, &starvane::TOru_MainForm::Closed, app.get(), &QCoreApplication::quit, Qt::QueuedConnection);
    form.show();
    return app->exec();
}

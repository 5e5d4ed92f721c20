// starvane-cloud: the render node. "--headless" runs the same engine without a window, for
// render machines run as services: lines go to standard output, questions to standard error.

#include "cloud/starvane_cloud_form.h"
#include "core/ui/application.h"
#include "core/ui/console.h"
#include "core/ui/message_seam.h"

#include <cstdio>

namespace {

constexpr int kSettingsIncomplete = 2;

// The headless face: the lines the window shows go to standard output; the routine ones
// (the server's replies, the queue files every check moves) only when verbose.
void Subscribe(starvane::RenderNode &node, bool verbose)
{
    using starvane::EchoLine;
    using starvane::RenderNode;
    QObject::connect(&node, &RenderNode::LogLine, &node, EchoLine);
    QObject::connect(&node, &RenderNode::TransferLine, &node, [verbose](const QString &line, bool routine) {
        if (verbose || !routine)
            EchoLine(line);
    });
    QObject::connect(&node, &RenderNode::MessageChanged, &node, [](const starvane::NodeMessage &message) {
        EchoLine(message.Line2.isEmpty() ? message.Line1 : message.Line1 + u' ' + message.Line2);
    });
    QObject::connect(&node, &RenderNode::TransferChanged, &node,
                     [echo = starvane::TransferEcho(verbose)](const starvane::TransferView &view) mutable { echo.Show(view); });
}

int RunHeadless(QApplication &app, bool verbose)
{
    starvane::InstallPrompter(std::make_unique<starvane::ConsolePrompter>());
    starvane::RenderNode node(QCoreApplication::applicationDirPath());
    if (!node.WatchFolderFound())
        starvane::Prompt().Ask(nullptr, starvane::MessageKind::Information, QStringLiteral("There may be a problem."),
                               QStringLiteral("Watch Folder not found. Please check the setting."),
                               starvane::MessageButtons::Ok);
    const QString problems = node.SettingsProblems();
    if (!problems.isEmpty()) {
        starvane::Prompt().Ask(nullptr, starvane::MessageKind::Error, QStringLiteral("We have a problem."), problems,
                               starvane::MessageButtons::Ok);
        std::fprintf(stderr, "Settings incomplete: fix them in starvane_cloud_1_options.conf or with the settings dialog\n");
        return kSettingsIncomplete;
    }
    Subscribe(node, verbose);
    QObject::connect(&node, &starvane::RenderNode::QuitReady, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // The first signal: quit once the current work is done; a second: at once.
    starvane::WatchQuitSignals(app, QStringLiteral("Starvane: Cloud"), [&node] { node.QuitWhenDone(); });
    node.Start();
    const int status = app.exec();
    node.Stop();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    const bool headless = starvane::WantsHeadless(argc, argv);
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    starvane::StarvaneApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Starvane: Cloud"));
    if (headless)
        return RunHeadless(app, starvane::WantsVerbose(argc, argv));

    starvane::TOru_MainForm form(QCoreApplication::applicationDirPath());
    QObject::connect(&form, &starvane::TOru_MainForm::Closed, &app, &QApplication::quit, Qt::QueuedConnection);
    form.show();
    return app.exec();
}

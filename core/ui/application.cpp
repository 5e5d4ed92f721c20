/*
 * Builds a run's application object, with or without windows, and routes every event the windowed
 * one delivers through the shared error reporting.
 */
#include "core/ui/application.h"

#include "core/ui/widget_prompter.h"

namespace starvane {

StarvaneApplication::StarvaneApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    // The QApplication base is complete by now, and Qt lets no widget be made before that.
    InstallPrompter(std::make_unique<WidgetPrompter>());
}

bool StarvaneApplication::notify(QObject *receiver, QEvent *event)
{
    return DeliverReportingErrors([&] { return QApplication::notify(receiver, event); });
}

std::unique_ptr<QCoreApplication> MakeApplication(int &argc, char **argv, Face face, const QString &name)
{
    std::unique_ptr<QCoreApplication> app;
    if (face == Face::Window)
        app = std::make_unique<StarvaneApplication>(argc, argv);
    else
        app = std::make_unique<HeadlessApplication>(argc, argv);
    app->setApplicationName(name);
    return app;
}

} // namespace starvane

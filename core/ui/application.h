#pragma once
// The application object of a program's window. An unexpected error inside any event handler
// (timer, menu, button, socket) is caught here, reported in a message box, and the program
// goes on. Made, it puts the message seam's real dialogs in place.

#include "core/ui/headless_application.h"

#include <QApplication>
#include <memory>

namespace starvane {

class StarvaneApplication : public QApplication {
public:
    StarvaneApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The application of a run: a StarvaneApplication for the window, a HeadlessApplication
// (no platform plugin, no widget) for a headless run or a verb; named name.
enum class Face { Window, Console };
std::unique_ptr<QCoreApplication> MakeApplication(int &argc, char **argv, Face face, const QString &name);

} // namespace starvane

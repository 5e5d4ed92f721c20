#pragma once
// The application object of both programs. An unexpected error inside any event handler
// (timer, menu, button, socket) is caught here, reported in a message box (on standard error
// when headless) and the program goes on.

#include <QApplication>

namespace starvane {

class StarvaneApplication : public QApplication {
public:
    StarvaneApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The standard error report.
void ReportUnexpectedError(const QString &text);

} // namespace starvane

#pragma once
// The application object of a run without a window (a headless program, a verb): a
// QCoreApplication, so that such a run loads no platform plugin and makes no widget. An
// unexpected error inside any event handler is caught, reported on standard error, and the
// program goes on; the windows' application does the same with a message box.

#include <QCoreApplication>
#include <functional>

namespace starvane {

class HeadlessApplication : public QCoreApplication {
public:
    HeadlessApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Runs deliver (an application's own notify), reporting what it throws: false then.
bool DeliverReportingErrors(const std::function<bool()> &deliver);
// The standard error report, through the message seam.
void ReportUnexpectedError(const QString &text);

} // namespace starvane

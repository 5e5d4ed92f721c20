/*
 * Runs each event's delivery inside a try block, so that an exception from a handler becomes one
 * error message through the prompter in use and a false result, instead of unwinding into Qt's
 * event loop.
 */
#include "core/ui/headless_application.h"

#include "core/ui/message_seam.h"

#include <exception>

namespace starvane {

HeadlessApplication::HeadlessApplication(int &argc, char **argv)
    : QCoreApplication(argc, argv)
{
}

bool HeadlessApplication::notify(QObject *receiver, QEvent *event)
{
    return DeliverReportingErrors([&] { return QCoreApplication::notify(receiver, event); });
}

bool DeliverReportingErrors(const std::function<bool()> &deliver)
{
    try {
        return deliver();
    } catch (const std::exception &error) {
        ReportUnexpectedError(QString::fromUtf8(error.what()));
    } catch (...) {
        ReportUnexpectedError(QStringLiteral("Unknown error"));
    }
    // Reached only after a catch: the event counts as not handled.
    return false;
}

void ReportUnexpectedError(const QString &text)
{
    Prompt().Ask(nullptr, MessageKind::Error, QStringLiteral("Error"), text, MessageButtons::Ok);
}

} // namespace starvane

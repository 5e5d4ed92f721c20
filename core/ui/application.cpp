#include "core/ui/application.h"

#include "core/ui/message_seam.h"

#include <exception>

namespace starvane {

StarvaneApplication::StarvaneApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool StarvaneApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        ReportUnexpectedError(QString::fromUtf8(error.what()));
    } catch (...) {
        ReportUnexpectedError(QStringLiteral("Unknown error"));
    }
    return false;
}

void ReportUnexpectedError(const QString &text)
{
    Prompt().Ask(nullptr, MessageKind::Error, QStringLiteral("Error"), text, MessageButtons::Ok);
}

} // namespace starvane

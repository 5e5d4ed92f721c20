/*
 * Formats byte counts and percentages, and supplies the fallback that halts the queue when an
 * operation does not handle a refusal itself.
 */
#include "core/transfer_operation.h"

#include <QLocale>
#include <cmath>

namespace starvane {

QString MegaBytes(qint64 bytes)
{
    static const QLocale locale = QLocale::system();
    return locale.toString(static_cast<double>(bytes) / 1000000.0, 'f', 1) + QStringLiteral(" MB");
}

int Percentage(qint64 part, qint64 whole)
{
    if (whole <= 0)
        return 0;
    // Ties go to the even number: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38.
    const double value = std::nearbyint(static_cast<double>(part) * 100.0 / static_cast<double>(whole));
    return static_cast<int>(std::min(100.0, value));
}

void TransferOperation::OnRefused(const FtpReply &reply, FtpClient::OpKind kind)
{
    Q_UNUSED(kind);
    // The reply goes along so that the command's result carries the server's code besides the
    // fixed text.
    ToOwner.Fail({FmHalt::Failure, QString::fromLatin1(kServerFailure), TransferOutcome::Halted, reply});
}

} // namespace starvane

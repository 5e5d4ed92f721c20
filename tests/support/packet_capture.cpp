#include "tests/support/packet_capture.h"

#include "tests/support/test_support.h"

#include <QStandardPaths>

namespace starvane::test {

namespace {
constexpr int kTcpdumpDeadlineMs = 10000;
}

bool PacketCapture::Available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("tcpdump")).isEmpty();
}

bool PacketCapture::Start(const QString &filter, QString &error)
{
    // -U writes each packet at once; -B gives the kernel room (in KiB) to keep every packet of
    // a busy machine until tcpdump reads it; -Z root keeps the right to write into the test's
    // private folder, which tcpdump's own account lacks.
    Tcpdump.start(QStringLiteral("tcpdump"), {"-i", "lo", "-n", "-U", "-B", "16384", "-s", "0", "-Z", "root", "-w", File, filter});
    QByteArray said;
    const bool listening = WaitFor([&] {
        said += Tcpdump.readAllStandardError();
        return said.contains("listening on") || Tcpdump.state() == QProcess::NotRunning;
    }, kTcpdumpDeadlineMs) && said.contains("listening on");
    if (!listening)
        error = QStringLiteral("tcpdump did not start: ") + Tcpdump.errorString() + u' ' + QString::fromLocal8Bit(said);
    return listening;
}

bool PacketCapture::WaitUntilCaptured(const QByteArray &bytes)
{
    return WaitFor([&] { return ReadAll(File).contains(bytes); }, kTcpdumpDeadlineMs);
}

QByteArray PacketCapture::Stop()
{
    if (Tcpdump.state() != QProcess::NotRunning) {
        Tcpdump.terminate();
        if (!Tcpdump.waitForFinished(kTcpdumpDeadlineMs))
            Tcpdump.kill();
        Tcpdump.waitForFinished();
    }
    return ReadAll(File);
}

} // namespace starvane::test

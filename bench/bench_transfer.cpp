// Uploads and downloads one file through the transfer queue, driven the way both programs
// drive it (a one-second Tick timer and the event loop), and prints the throughput of each
// transfer and the peak memory of the process:
//   download_MBps=X upload_MBps=Y peak_rss_MB=Z
// The password comes from the environment variable STARVANE_FTP_PASSWORD. With --tls the
// session is FTP over TLS, as ftpTls=1 makes it (--tls-fingerprint as ftpTlsFingerprint).

#include "core/settings.h"
#include "core/text.h"
#include "core/transfer_queue.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace starvane;

namespace {

constexpr int kTickMs = 1000;
constexpr qint64 kMegaByte = 1000 * 1000;

double PeakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

bool WriteTestFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7);
    for (qint64 written = 0; written < size; written += block.size()) {
        const qint64 n = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

// Runs one command through the queue; returns the seconds its data phase took (from the
// moment the command was dispatched until it left the queue), or a negative value on error.
double RunCommand(TOru_FM &fm, const TransferCommand &command, const QStringList &login, const FtpClient::TlsPolicy &tls)
{
    fm.AddCommand(command);
    QElapsedTimer clock;
    double seconds = -1;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        fm.SetTls(tls);
        fm.Tick(login[0], login[1], login[2], login[3]);
    });
    // Watch the queue closely so that the time measured is the transfer's, not the ticks'.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!clock.isValid() && fm.IsBusy())
            clock.start();
        if (fm.HasError()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(fm.View().Status), qPrintable(fm.View().Detail));
            loop.quit();
        } else if (!fm.HasQueued() && clock.isValid()) {
            seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            loop.quit();
        }
    });
    tick.start(kTickMs);
    watch.start(1);
    loop.exec();
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions({{"host", "FTP server", "host", "127.0.0.1"},
                       {"port", "FTP port", "port", "21"},
                       {"user", "FTP user", "user"},
                       {"remote-dir", "remote folder to write into", "dir", "/"},
                       {"size-mb", "file size in MB (1,000,000 bytes)", "mb", "100"},
                       {"tls", "FTP over TLS"},
                       {"tls-fingerprint", "SHA-256 fingerprint of the server's certificate", "fingerprint"}});
    parser.process(app);
    const QString password = qEnvironmentVariable("STARVANE_FTP_PASSWORD");
    const qint64 size = parser.value("size-mb").toLongLong() * kMegaByte;
    QString remoteDir = parser.value("remote-dir");
    if (!remoteDir.endsWith(u'/'))
        remoteDir += u'/';
    const QStringList login = {parser.value("host"), parser.value("port"), parser.value("user"), password};
    TOru_Settings settings;
    settings.ftpTls = parser.isSet("tls");
    settings.ftpTlsFingerprint = parser.value("tls-fingerprint");
    const FtpClient::TlsPolicy tls = settings.Tls();

    QTemporaryDir dir;
    const QString upload = dir.filePath("bench_transfer.bin");
    if (!dir.isValid() || !WriteTestFile(upload, size)) {
        std::fprintf(stderr, "cannot write the test file\n");
        return 1;
    }
    ::sync(); // the upload should not pay for writing back the test file

    TOru_FM fm;
    const double up = RunCommand(fm, TransferCommand::Put(upload, remoteDir + "bench_transfer.bin"), login, tls);
    const double down = RunCommand(fm, TransferCommand::Get(dir.filePath("down.bin"), remoteDir + "bench_transfer.bin"), login, tls);
    if (up <= 0 || down <= 0 || QFile(dir.filePath("down.bin")).size() != size) {
        std::fprintf(stderr, "transfer failed\n");
        return 1;
    }
    const double mb = static_cast<double>(size) / kMegaByte;
    std::printf("download_MBps=%.1f upload_MBps=%.1f peak_rss_MB=%.1f\n", mb / down, mb / up, PeakRssMb());
    return 0;
}

// Under Wine (make windows-test) a Windows test cannot start a Linux server and manage it as
// its child: scripts/windows_test.sh starts one server per run of the tests and names it in
// the environment. The test runs as the server's FTP account, so what it writes below the
// root is the account's already. The tests run one after another on that one server: each
// Start empties the repository, and uploads are counted from the server's log as it was then.
// A folder "/readonly" that the account may not write into is the script's.
//   STARVANE_TEST_SERVER       vsftpd, ProFTPD or PureFTPd (as ServerName gives them)
//   STARVANE_TEST_SERVER_PORT  its port on 127.0.0.1
//   STARVANE_TEST_SERVER_ROOT  its "/", as a Windows path (Z:\tmp\...)
//   STARVANE_TEST_SERVER_UNIX_ROOT  the same as the server names it (/tmp/...)
//   STARVANE_TEST_SERVER_LOG   its log of uploads, as a Windows path
#include "tests/support/ftp_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace starvane::test {

FtpServer::~FtpServer() = default;

bool FtpServer::Start(QString &error)
{
    const QString given = qEnvironmentVariable("STARVANE_TEST_SERVER");
    if (given != QString::fromLatin1(ServerName(Chosen))) {
        error = QStringLiteral("scripts/windows_test.sh serves \"%1\" for this run, not %2").arg(given, QString::fromLatin1(ServerName(Chosen)));
        return false;
    }
    if (!ExtraConfig.isEmpty() || !TlsCertificate.isEmpty()) {
        error = QStringLiteral("a server with a configuration of its own runs on Linux only");
        return false;
    }
    PortNumber = qEnvironmentVariable("STARVANE_TEST_SERVER_PORT").toUShort();
    GivenRoot = QDir::fromNativeSeparators(qEnvironmentVariable("STARVANE_TEST_SERVER_ROOT"));
    GivenUnixRoot = qEnvironmentVariable("STARVANE_TEST_SERVER_UNIX_ROOT").toUtf8();
    GivenLog = qEnvironmentVariable("STARVANE_TEST_SERVER_LOG");
    if (PortNumber == 0 || !QFileInfo(GivenRoot).isDir() || GivenUnixRoot.isEmpty()) {
        error = QStringLiteral("STARVANE_TEST_SERVER_PORT, _ROOT and _UNIX_ROOT must name the server scripts/windows_test.sh runs");
        return false;
    }
    if (!QDir(LocalPath(QStringLiteral("/repo"))).removeRecursively()) {
        error = QStringLiteral("cannot empty the repository the last test left");
        return false;
    }
    LogStart = QFileInfo(GivenLog).size();
    return true;
}

QString FtpServer::Root() const
{
    return GivenRoot;
}

bool FtpServer::GiveToAccount(const QString &) const
{
    return true;
}

QByteArray FtpServer::UploadLog() const
{
    QFile log(GivenLog);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(LogStart))
        return {};
    return log.readAll();
}

QByteArray FtpServer::ServerRootPath() const
{
    return GivenUnixRoot;
}

} // namespace starvane::test

// The test servers as child processes of the test, on Linux.
#include "tests/support/ftp_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

namespace starvane::test {

namespace {

constexpr int kStartDeadlineMs = 10000;
// A server that ended at its start may have lost its port to a process outside the tests.
constexpr int kStartAttempts = 3;
// Each try asks the kernel for a port again, so a port that another test holds costs one try and
// not the whole claim.
constexpr int kPortClaimAttempts = 50;
// Shared by the test processes of the machine, with one file for each port number. The files stay
// behind after use: the lock on a file is the claim, not its existence.
constexpr char kPortClaims[] = "/tmp/starvane-test-ports";
// Where scripts/deps.sh unpacked ProFTPD and Pure-FTPd.
const QString kUnpacked = QStringLiteral(STARVANE_FTP_SERVERS);

// Runs a helper program to its end, and is true only when it started, ended normally and returned
// 0. The write channel is closed even without input, so a program that reads its standard input,
// as chpasswd does, sees the end of it and does not wait for more.
bool Run(const QString &program, const QStringList &args, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted())
        return false;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// A SHA-512 crypt(3) hash of password, as the servers' own account files hold it: quick to
// check at each log-in.
bool HashPassword(const char *password, QString &hash)
{
    QProcess hasher;
    hasher.start(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-6"), QStringLiteral("-stdin")});
    // Through standard input, so the password does not show among the arguments of a process.
    // openssl reads it up to the line end, and prints the hash with a line end that is trimmed
    // below.
    hasher.write(QByteArray(password) + '\n');
    hasher.closeWriteChannel();
    if (!hasher.waitForFinished() || hasher.exitStatus() != QProcess::NormalExit || hasher.exitCode() != 0)
        return false;
    hash = QString::fromLatin1(hasher.readAllStandardOutput().trimmed());
    return !hash.isEmpty();
}

// Port 0 lets the kernel choose. The probe closes on return, which frees the port for the server
// but for other processes as well; ClaimPort therefore locks the number before it is used.
quint16 FreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

// Stops the server while Dir still exists, since the server's configuration, logs and root are in
// it, and gives up the claim on its port.
FtpServer::~FtpServer()
{
    Stop();
}

// Makes sure the system account kUser exists with "/" as its home, and stores its uid and gid for
// GiveToAccount and the virtual accounts. The account is left in place afterwards, so later runs
// find it and skip useradd.
bool FtpServer::EnsureAccount(QString &error)
{
    if (geteuid() != 0) {
        error = QStringLiteral("the test FTP server needs root to set up its account");
        return false;
    }
    // Test processes run in parallel: one of them at a time creates the account.
    const int lock = ::open("/tmp/starvane_test_account.lock", O_CREAT | O_RDWR, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        error = QStringLiteral("cannot lock the account set-up");
        return false;
    }
    bool ok = true;
    // Asked only once the lock is held: a process that waited for the lock finds the account the
    // other one made, and does not run useradd a second time.
    if (getpwnam(kUser) == nullptr) {
        ok = Run(QStringLiteral("useradd"),
                 {QStringLiteral("-M"), QStringLiteral("-d"), QStringLiteral("/"),
                  QStringLiteral("-s"), QStringLiteral("/bin/bash"), QString::fromLatin1(kUser)})
             && Run(QStringLiteral("chpasswd"), {},
                    QByteArray(kUser) + ':' + QByteArray(kPassword) + '\n');
    }
    // vsftpd changes into the account's home before its local_root: it must exist.
    if (ok && QFile::decodeName(getpwnam(kUser)->pw_dir) != QStringLiteral("/"))
        ok = Run(QStringLiteral("usermod"), {QStringLiteral("-d"), QStringLiteral("/"), QString::fromLatin1(kUser)});
    ::flock(lock, LOCK_UN);
    ::close(lock);
    // Looked up again because a new account has its uid and gid only after useradd, and an earlier
    // result of getpwnam may be overwritten by a later call.
    const passwd *account = getpwnam(kUser);
    if (!ok || account == nullptr) {
        error = QStringLiteral("cannot create the test account");
        return false;
    }
    AccountUid = account->pw_uid;
    AccountGid = account->pw_gid;
    return true;
}

// Needs the uid and gid that EnsureAccount stored. The test process runs as root, so without this
// a file or folder it makes would be root's, and the account could not write to it.
bool FtpServer::GiveToAccount(const QString &localPath) const
{
    return ::chown(QFile::encodeName(localPath).constData(), AccountUid, AccountGid) == 0;
}

// Sets up the account and a fresh root, then claims a port and starts the chosen server on it. The
// root is made once and kept across the attempts, while each attempt claims a port anew. On
// failure, error holds the reason of the last attempt.
bool FtpServer::Start(QString &error)
{
    if (!EnsureAccount(error))
        return false;
    // Under /tmp whatever TMPDIR says: the server's account must pass through every parent,
    // and a private temporary folder (mode 0700, as under /root) would shut it out.
    Dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/starvane-ftp-XXXXXX"));
    // Root() is a path inside Dir, so Dir has to be set before this.
    if (!Dir->isValid() || !QDir().mkpath(Root())) {
        error = QStringLiteral("cannot create the server's folder");
        return false;
    }
    GiveToAccount(Root());
    ::chmod(QFile::encodeName(Dir->path()).constData(), 0755);
    // Another attempt is made only when Process is no longer running; a server that runs but gives
    // no greeting fails at once. With kStartAttempts at 3, attempts 1 and 2 may be followed by
    // another, and the third returns false.
    for (int attempt = 1;; ++attempt) {
        if (!ClaimPort(error))
            return false;
        if (StartChosen(error))
            return true;
        // Read before Stop, which ends the process itself and would make this true in every case.
        const bool ended = Process.state() == QProcess::NotRunning;
        Stop();
        if (!ended || attempt == kStartAttempts)
            return false;
    }
}

// Finds a free port whose claim file no other process has locked, and keeps the lock's descriptor
// in PortLock until ReleasePort. The configuration written afterwards takes its port from
// PortNumber, so the claim comes before StartChosen.
bool FtpServer::ClaimPort(QString &error)
{
    // Overwriting PortLock while it still held a descriptor would leave that port locked until the
    // process ends.
    ReleasePort();
    QDir().mkpath(QString::fromLatin1(kPortClaims));
    for (int attempt = 0; attempt < kPortClaimAttempts; ++attempt) {
        const quint16 port = FreePort();
        const QByteArray path = QByteArray(kPortClaims) + '/' + QByteArray::number(port);
        // O_CLOEXEC keeps the descriptor out of the server and the helper programs. A flock lasts
        // until every copy of its descriptor is closed, so a child that inherited one would keep
        // the port claimed after ReleasePort.
        const int lock = ::open(path.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        // LOCK_NB makes a port held elsewhere fail at once, so the loop goes on to another port
        // instead of waiting for that test to end.
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            PortLock = lock;
            PortNumber = port;
            return true;
        }
        if (lock >= 0)
            ::close(lock);
    }
    error = QStringLiteral("no free port that no other test server holds");
    return false;
}

// Closing the descriptor drops the lock. Setting PortLock to -1 makes a second call do nothing,
// which matters because Stop runs after a failed attempt and again in the destructor.
void FtpServer::ReleasePort()
{
    if (PortLock < 0)
        return;
    ::close(PortLock);
    PortLock = -1;
}

bool FtpServer::StartChosen(QString &error)
{
    switch (Chosen) {
    case ServerProgram::Vsftpd: return StartVsftpd(error);
    case ServerProgram::Proftpd: return StartProftpd(error);
    case ServerProgram::PureFtpd: return StartPureFtpd(error);
    case ServerProgram::Pyftpdlib: return StartPyftpdlib(error);
    }
    return false;
}

// What it returns depends on the server: lines for the end of a configuration file, or
// command-line options for Pure-FTPd. Those options are split at blanks in StartPureFtpd, so the
// paths of the certificate and the key must hold no blank there.
QString FtpServer::TlsConfig() const
{
    if (TlsCertificate.isEmpty())
        return {};
    switch (Chosen) {
    case ServerProgram::Vsftpd:
        return QStringLiteral("ssl_enable=YES\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\n"
                              "rsa_cert_file=%1\nrsa_private_key_file=%2\n")
            .arg(TlsCertificate, TlsKey);
    case ServerProgram::Proftpd:
        // mod_tls comes unpacked from proftpd-mod-crypto (scripts/deps.sh).
        return QStringLiteral("ModulePath %1/usr/lib/proftpd\nLoadModule mod_tls.c\nTLSEngine on\nTLSRequired on\n"
                              "TLSRSACertificateFile %2\nTLSRSACertificateKeyFile %3\nTLSProtocol TLSv1.2 TLSv1.3\n"
                              "TLSLog %4\n")
            .arg(kUnpacked, TlsCertificate, TlsKey, Dir->filePath(QStringLiteral("tls.log")));
    case ServerProgram::PureFtpd:
        // 3: TLS on the control and the data connections.
        return QStringLiteral(" -Y 3 -2 %1,%2 ").arg(TlsCertificate, TlsKey);
    case ServerProgram::Pyftpdlib: break;
    }
    return {};
}

// The file is closed, and so written out, when this returns: a server started after it reads the
// whole text.
bool FtpServer::WriteConfig(const QString &name, const QString &text, QString &error) const
{
    QFile file(Dir->filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0) {
        error = QStringLiteral("cannot write ") + name;
        return false;
    }
    return true;
}

// vsftpd writes a log of its own, while ProFTPD and Pure-FTPd are told to log to LogPath(). A log
// that cannot be opened reads as empty, so Uploads then counts nothing.
QByteArray FtpServer::UploadLog() const
{
    QFile log(Chosen == ServerProgram::Vsftpd ? Dir->filePath(QStringLiteral("vsftpd.log")) : LogPath());
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

QByteArray FtpServer::ServerRootPath() const
{
    return QFile::encodeName(Root());
}

// Valid only once Start has made Dir. Stop keeps Dir, so files and logs can still be read after
// the server ended, until the next Start replaces the folder.
QString FtpServer::Root() const
{
    return Dir->filePath(QStringLiteral("root"));
}

QString FtpServer::LogPath() const
{
    return Dir->filePath(QStringLiteral("transfers.log"));
}

QString FtpServer::AccountLogPath() const
{
    return Dir->filePath(QStringLiteral("accounts.log"));
}

// The blank at the end of prefix keeps out an account whose name merely begins with this one. For
// "starvane_nodes", the line "starvane_nodes 550 STOR /repo/a" gives "550 STOR /repo/a".
QStringList FtpServer::AccountCommands(const QString &account) const
{
    // Each line as configured below: "<account> <code> <command line>".
    QFile log(AccountLogPath());
    QStringList commands;
    if (!log.open(QIODevice::ReadOnly))
        return commands;
    const QString prefix = account + u' ';
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (const QString text = QString::fromUtf8(line); text.startsWith(prefix))
            commands << text.mid(prefix.size());
    }
    return commands;
}

bool FtpServer::NodesAccountConfig(QString &lines, QString &error) const
{
    if (NodesDenied.isEmpty()) {
        lines = QStringLiteral("AuthOrder mod_auth_unix.c\n");
        return true;
    }
    // A virtual account of ProFTPD's own file with the test account's uid, so that both
    // accounts own what either writes. The <Directory> section names the real path, and a
    // file's path for the uploads and renames onto it; WRITE covers STOR, APPE, STOU, DELE,
    // RNTO (and RNFR is refused as well). Refusals are logged with the rest, by account.
    QString hash;
    // The file has the fields of a passwd line: name, hash, uid, gid, an empty comment, home and
    // shell. Only its owner may read or write it, as it holds a password hash.
    const QString accounts = Dir->filePath(QStringLiteral("proftpd.passwd"));
    if (!HashPassword(FtpServer::kNodesPassword, hash)
        || !WriteConfig(QStringLiteral("proftpd.passwd"),
                        QStringLiteral("%1:%2:%3:%4::%5:/bin/false\n").arg(QString::fromLatin1(kNodesUser), hash).arg(AccountUid).arg(AccountGid).arg(Root()),
                        error)
        || !QFile::setPermissions(accounts, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        error = QStringLiteral("cannot write ProFTPD's account file for ") + QString::fromLatin1(kNodesUser) + QStringLiteral(" (openssl hashes it)");
        return false;
    }
    // The account file is asked first; kUser is not in it and is found by mod_auth_unix.
    // NodesDenied begins with a slash and is joined to the real root, so "/repo/x*" becomes
    // "<root>/repo/x*". The log format writes the account, the reply code and the command line, in
    // the order AccountCommands reads them.
    lines = QStringLiteral("AuthOrder mod_auth_file.c mod_auth_unix.c\nAuthUserFile %1\n"
                           "<Directory %2>\n  <Limit WRITE>\n    DenyUser %3\n  </Limit>\n</Directory>\n"
                           "LogFormat account \"%u %s %r\"\nExtendedLog %4 ALL account\n")
                .arg(accounts, Root() + NodesDenied, QString::fromLatin1(kNodesUser), AccountLogPath());
    return true;
}

bool FtpServer::StartProftpd(QString &error)
{
    const QString program = kUnpacked + QStringLiteral("/usr/sbin/proftpd");
    QString accounts;
    if (!NodesAccountConfig(accounts, error))
        return false;
    // Logins without the delay engine's pause and without PAM (its configuration comes with
    // the installed package only); uploads logged one line each, as the client named them.
    const QString config = QStringLiteral(
        "ServerName \"Starvane test server\"\nServerType standalone\nDefaultServer on\n"
        "Port %1\nDefaultAddress 127.0.0.1\nUseIPv6 off\nUser nobody\nGroup nogroup\nUmask 022\n"
        "MaxInstances 60\nDefaultRoot %2\nRequireValidShell off\n"
        "UseReverseDNS off\nWtmpLog off\nDelayEngine off\nTimeoutIdle 1800\nAllowOverwrite on\n"
        "PidFile %3/proftpd.pid\nScoreboardFile %3/proftpd.scoreboard\nSystemLog %3/proftpd.log\n"
        "LogFormat transfer \"%m %s \\\"%F\\\"\"\nExtendedLog %4 WRITE transfer\n")
                               .arg(PortNumber)
                               .arg(Root(), Dir->path(), LogPath())
                           + accounts + TlsConfig() + ExtraConfig;
    if (!WriteConfig(QStringLiteral("proftpd.conf"), config, error))
        return false;
    Process.setProcessChannelMode(QProcess::MergedChannels);
    // With -n the server stays in the foreground, so Process is the listener itself: Stop ends it
    // by that process, and KillSessions finds the sessions by its pid.
    Process.start(program, {QStringLiteral("-n"), QStringLiteral("-q"), QStringLiteral("-c"), Dir->filePath(QStringLiteral("proftpd.conf"))});
    if (!Process.waitForStarted()) {
        error = QStringLiteral("cannot start %1 (make deps unpacks it): %2").arg(program, Process.errorString());
        return false;
    }
    return WaitForGreeting(error);
}

bool FtpServer::StartPureFtpd(QString &error)
{
    // A virtual account of its own database, chrooted into the root ("/./" ends the chroot
    // part of its home), with the test account's uid: the system account's home is "/", which
    // the other servers need. The password is hashed with SHA-512 crypt: pure-pw's own argon2
    // settings make each log-in take seconds.
    QString hash;
    const QString passwd = Dir->filePath(QStringLiteral("pureftpd.passwd"));
    const QString database = Dir->filePath(QStringLiteral("pureftpd.pdb"));
    // The account is first written as text, and pure-pw then turns it into the database that the
    // server reads, so the order of these calls matters.
    if (!HashPassword(kPassword, hash)
        || !WriteConfig(QStringLiteral("pureftpd.passwd"),
                        QStringLiteral("%1:%2:%3:%4::%5/./::::::::::::\n")
                            .arg(QString::fromLatin1(kUser), hash)
                            .arg(AccountUid).arg(AccountGid).arg(Root()),
                        error)
        || !Run(kUnpacked + QStringLiteral("/usr/bin/pure-pw"), {QStringLiteral("mkdb"), database, QStringLiteral("-f"), passwd})) {
        error = QStringLiteral("cannot make the Pure-FTPd account (openssl, and %1/usr/bin/pure-pw that make deps unpacks)").arg(kUnpacked);
        return false;
    }
    const QString program = kUnpacked + QStringLiteral("/usr/sbin/pure-ftpd");
    QStringList args = {QStringLiteral("-S"), QStringLiteral("127.0.0.1,%1").arg(PortNumber),
                        QStringLiteral("-l"), QStringLiteral("puredb:") + database,
                        QStringLiteral("-E"), QStringLiteral("-A"), QStringLiteral("-H"), QStringLiteral("-4"),
                        QStringLiteral("-c"), QStringLiteral("60"), QStringLiteral("-C"), QStringLiteral("60"),
                        QStringLiteral("-U"), QStringLiteral("133:022"), QStringLiteral("-O"), QStringLiteral("clf:") + LogPath()};
    // Here the extra configuration is options and not lines of a file. " -Y 3 -2 a,b " becomes
    // "-Y", "3", "-2" and "a,b"; the blanks at both ends leave no empty argument, and quotes would
    // not hold a value together.
    args += (TlsConfig() + ExtraConfig).split(u' ', Qt::SkipEmptyParts);
    Process.setProcessChannelMode(QProcess::MergedChannels);
    Process.start(program, args);
    if (!Process.waitForStarted()) {
        error = QStringLiteral("cannot start %1 (make deps unpacks it): %2").arg(program, Process.errorString());
        return false;
    }
    return WaitForGreeting(error);
}

bool FtpServer::StartPyftpdlib(QString &error)
{
    // After -c, Python puts "-c" itself in sys.argv[0], so the port, root, user and password
    // passed below are arguments 1 to 4, in that order.
    static const char kScript[] = R"py(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
port, root, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
FTPHandler.authorizer = authorizer
FTPHandler.banner = "Starvane test server (pyftpdlib)"
FTPServer(("127.0.0.1", port), FTPHandler).serve_forever()
)py";
    Process.setProcessChannelMode(QProcess::MergedChannels);
    Process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kScript), PortText(), Root(),
                                              QString::fromLatin1(kUser), QString::fromLatin1(kPassword)});
    // This shows only that the interpreter runs. The script imports its modules and binds the port
    // later, so it takes the greeting to know that the server answers.
    if (!Process.waitForStarted()) {
        error = QStringLiteral("cannot start /usr/bin/python3 with pyftpdlib: ") + Process.errorString();
        return false;
    }
    return WaitForGreeting(error);
}

bool FtpServer::StartVsftpd(QString &error)
{
    // vsftpd needs an empty folder of root's for its sandbox; the one its package makes under
    // /run does not survive every reboot, so each server brings its own.
    const QString empty = Dir->filePath(QStringLiteral("empty"));
    if (!QDir().mkpath(empty)) {
        error = QStringLiteral("cannot create the server's empty folder");
        return false;
    }
    const QString config = Dir->filePath(QStringLiteral("vsftpd.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write vsftpd.conf");
        return false;
    }
    // The root belongs to the account and is writable to it, and vsftpd refuses a log-in to such a
    // chroot unless allow_writeable_chroot is set. With background=NO it stays the child that
    // Process stands for.
    file.write(QStringLiteral(
        "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\n"
        "background=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\n"
        "local_umask=022\nchroot_local_user=YES\nallow_writeable_chroot=YES\n"
        "local_root=%2\npasv_enable=YES\nseccomp_sandbox=NO\nisolate=NO\n"
        "isolate_network=NO\nxferlog_enable=YES\nidle_session_timeout=1800\n"
        "data_connection_timeout=600\nuse_localtime=YES\nmax_clients=50\n"
        "vsftpd_log_file=%3\nftpd_banner=Starvane test server\nsecure_chroot_dir=%4\n")
                   .arg(PortNumber)
                   .arg(Root(), Dir->filePath(QStringLiteral("vsftpd.log")), empty)
                   .toUtf8());
    // Written last, so a line of ExtraConfig that names a setting from above replaces its value.
    file.write((TlsConfig() + ExtraConfig).toUtf8());
    // Without closing first, the text could still be in the buffer of file when vsftpd reads its
    // configuration.
    file.close();
    Process.setProcessChannelMode(QProcess::MergedChannels);
    Process.start(QStringLiteral("/usr/sbin/vsftpd"), {config});
    if (!Process.waitForStarted()) {
        error = QStringLiteral("cannot start /usr/sbin/vsftpd: ") + Process.errorString();
        return false;
    }
    return WaitForGreeting(error);
}

// Connects again and again until the server sends its 220 greeting, as a started process may not
// listen yet. The deadline is checked between tries, and one try may wait 500 ms to connect and
// 1000 ms to read, so the whole can last somewhat longer than kStartDeadlineMs.
bool FtpServer::WaitForGreeting(QString &error)
{
    QDeadlineTimer deadline(kStartDeadlineMs);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, PortNumber);
        if (probe.waitForConnected(500) && probe.waitForReadyRead(1000)
            && probe.readAll().startsWith("220"))
            return true;
        if (Process.state() != QProcess::Running) {
            error = QStringLiteral("the FTP server ended: ") + QString::fromUtf8(Process.readAll());
            return false;
        }
        QThread::msleep(20);
    }
    error = QStringLiteral("the FTP server did not answer on port %1").arg(PortNumber);
    return false;
}

// Asks the server to end, and kills it if it has not done so within 3 seconds. The port is
// released only after that, so that no other test claims it while this server may still be bound
// to it. Calling it with no server running is harmless.
void FtpServer::Stop()
{
    if (Process.state() != QProcess::NotRunning) {
        Process.terminate();
        if (!Process.waitForFinished(3000)) {
            Process.kill();
            Process.waitForFinished(3000);
        }
    }
    ReleasePort();
}

void FtpServer::KillSessions() const
{
    // Each session is a child of the listener (with a helper child of its own).
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-P"), QString::number(Process.processId())});
    pgrep.waitForFinished();
    for (const QByteArray &line : pgrep.readAllStandardOutput().split('\n')) {
        const QByteArray pid = line.trimmed();
        if (pid.isEmpty())
            continue;
        // The helper children go first: once their session is dead they get another parent, and a
        // search by the session's pid would miss them. The result is ignored because pkill also
        // reports failure when a session has no child.
        Run(QStringLiteral("pkill"), {QStringLiteral("-KILL"), QStringLiteral("-P"), QString::fromLatin1(pid)});
        ::kill(pid.toInt(), SIGKILL);
    }
}

} // namespace starvane::test

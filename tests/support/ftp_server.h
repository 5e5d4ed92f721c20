#pragma once
// The test FTP server: vsftpd, ProFTPD or Pure-FTPd (or pyftpdlib) on 127.0.0.1, on a free
// port, in the foreground with a configuration of its own, with a fresh temporary root (the
// FTP "/", the account chrooted into it) and a test account that the fixture sets up. Every
// test that needs a server uses this one fixture; a server that cannot start fails the test.
// Under Wine a Windows test cannot start a Linux server: it uses the one scripts/windows_test.sh
// runs for it (see ftp_server_wine.cpp), and tests that need a server of their own are Linux's.

#include <QHash>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <ostream>

namespace starvane::test {

// The server programs the fixture runs. vsftpd is the package installed; ProFTPD and
// Pure-FTPd are unpacked under the build folder (scripts/deps.sh). pyftpdlib does not glob
// in LIST.
enum class ServerProgram { Vsftpd, Proftpd, PureFtpd, Pyftpdlib };

// The servers a studio runs, for tests that run on each: all three, or vsftpd and one other
// for the long farm runs.
inline const QList<ServerProgram> kEveryServer = {ServerProgram::Vsftpd, ServerProgram::Proftpd, ServerProgram::PureFtpd};
inline const QList<ServerProgram> kFarmServers = {ServerProgram::Vsftpd, ServerProgram::PureFtpd};
// The server's name, for test names and messages: "vsftpd", "ProFTPD", "PureFTPd", "pyftpdlib".
const char *ServerName(ServerProgram program);
// How a test's parameter is printed.
void PrintTo(ServerProgram program, std::ostream *out);

class FtpServer {
public:
    static constexpr char kUser[] = "starvane_test";
    static constexpr char kPassword[] = "Svt-Pass-42";
    // The account of a farm's rented nodes beside kUser, on the same tree (ProFTPD only: see
    // DenyToNodesAccount).
    static constexpr char kNodesUser[] = "starvane_nodes";
    static constexpr char kNodesPassword[] = "Svn-Nodes-17";

    FtpServer() = default;
    ~FtpServer();

    // The program the next Start runs.
    void Use(ServerProgram program) { Chosen = program; }
    ServerProgram Program() const { return Chosen; }
    // Lines added to the server's configuration by the next Start (for example a rate limit).
    void SetExtraConfig(const QString &lines) { ExtraConfig = lines; }
    // From the next Start on (ProFTPD only), kNodesUser logs in too, with kUser's files and
    // rights but for the files whose remote path matches pattern ("/repo/0_oru_scenes_*"),
    // which it may not upload, append to, rename or delete; every command of each account is
    // logged, for AccountCommands.
    void DenyToNodesAccount(const QString &pattern) { NodesDenied = pattern; }
    // The commands the server logged for account since Start, each as its reply code and the
    // command line ("550 STOR /repo/0_oru_scenes_onsite.ini.new"); only with DenyToNodesAccount.
    QStringList AccountCommands(const QString &account) const;
    // From the next Start on, explicit FTPS only, with this certificate and key (PEM files):
    // no log-in and no data connection without TLS, and each server's default on reusing the
    // control connection's TLS session for data (vsftpd and ProFTPD require it). An empty
    // certificate file serves without TLS again.
    void ServeTls(const QString &certificateFile, const QString &keyFile)
    {
        TlsCertificate = certificateFile;
        TlsKey = keyFile;
    }
    // Ends every client session at once, as a crashed server or a cut cable would.
    void KillSessions() const;

    // Starts the server; on failure returns false and says why in error.
    bool Start(QString &error);
    void Stop();

    quint16 Port() const { return PortNumber; }
    QString PortText() const { return QString::number(PortNumber); }
    // The local folder that is "/" on the server.
    QString Root() const;
    // A local path for a remote path such as "/repo/a.lws".
    QString LocalPath(const QString &remotePath) const;
    // Makes a folder below the root that the FTP account may write into.
    bool MakeFolder(const QString &remotePath) const;
    // Writes a file below the root (owned by the FTP account).
    bool WriteFile(const QString &remotePath, const QByteArray &content) const;
    // How many uploads the server's transfer log names for each file below remoteFolder
    // ("/repo/shot_output/rgb"), by file name (an image sent under its uploading name counts
    // for its own).
    QHash<QString, int> Uploads(const QString &remoteFolder) const;

private:
    // The server's log lines of uploads (since this Start, under Wine), and its root as the
    // server itself names it in them.
    QByteArray UploadLog() const;
    QByteArray ServerRootPath() const;
    bool GiveToAccount(const QString &localPath) const;

    QString ExtraConfig;
    QString NodesDenied;
    QString TlsCertificate;
    QString TlsKey;
    ServerProgram Chosen = ServerProgram::Vsftpd;
    quint16 PortNumber = 0;
#ifdef Q_OS_WIN
    QString GivenRoot;
    QByteArray GivenUnixRoot;
    QString GivenLog;
    qint64 LogStart = 0;
#else
    bool StartVsftpd(QString &error);
    bool StartPyftpdlib(QString &error);
    bool StartProftpd(QString &error);
    bool StartPureFtpd(QString &error);
    // The server's own configuration for ServeTls: lines of its file, or Pure-FTPd's options.
    QString TlsConfig() const;
    bool WriteConfig(const QString &name, const QString &text, QString &error) const;
    // ProFTPD's lines for DenyToNodesAccount, the nodes' account file written.
    bool NodesAccountConfig(QString &lines, QString &error) const;
    QString LogPath() const;
    QString AccountLogPath() const;
    bool WaitForGreeting(QString &error);
    bool EnsureAccount(QString &error);
    bool StartChosen(QString &error);
    // A free port no other test server of this machine holds until this one stops: the
    // kernel may hand the same free port to two test processes starting side by side, and
    // the one that binds second would take the other's greeting for its own.
    bool ClaimPort(QString &error);
    void ReleasePort();
    int PortLock = -1;

    std::unique_ptr<QTemporaryDir> Dir;
    QProcess Process;
    uint AccountUid = 0;
    uint AccountGid = 0;
#endif
};

} // namespace starvane::test

#pragma once
// The test FTP server: vsftpd on 127.0.0.1, on a free port, with a fresh temporary root
// (the FTP "/") and a test account that the fixture sets up. Every test that needs a server
// uses this one fixture; a server that cannot start fails the test.

#include <QHash>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace starvane::test {

// The server programs the fixture runs. pyftpdlib answers a LIST of a missing folder with
// 550, where vsftpd sends an empty listing.
enum class ServerProgram { Vsftpd, Pyftpdlib };

class FtpServer {
public:
    static constexpr char kUser[] = "starvane_test";
    static constexpr char kPassword[] = "Svt-Pass-42";

    FtpServer() = default;
    ~FtpServer();

    // The program the next Start runs.
    void Use(ServerProgram program) { Program = program; }
    // Lines added to the server's configuration by the next Start (for example a rate limit).
    void SetExtraConfig(const QString &lines) { ExtraConfig = lines; }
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
    // ("/repo/shot_output/rgb"), by file name.
    QHash<QString, int> Uploads(const QString &remoteFolder) const;

private:
    bool StartVsftpd(QString &error);
    bool StartPyftpdlib(QString &error);
    bool WaitForGreeting(QString &error);
    bool EnsureAccount(QString &error);
    bool GiveToAccount(const QString &localPath) const;

    std::unique_ptr<QTemporaryDir> Dir;
    QProcess Process;
    quint16 PortNumber = 0;
    QString ExtraConfig;
    ServerProgram Program = ServerProgram::Vsftpd;
    uint AccountUid = 0;
    uint AccountGid = 0;
};

} // namespace starvane::test

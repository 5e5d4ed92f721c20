#include "tests/support/ftp_server.h"
#include "tests/support/test_support.h"

#include "core/naming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace starvane::test {

const char *ServerName(ServerProgram program)
{
    switch (program) {
    case ServerProgram::Vsftpd: return "vsftpd";
    case ServerProgram::Proftpd: return "ProFTPD";
    case ServerProgram::PureFtpd: return "PureFTPd";
    case ServerProgram::Pyftpdlib: return "pyftpdlib";
    }
    return "";
}

// GoogleTest finds this function by its name and argument type, and so prints the server's name
// for a parameter instead of its raw value.
void PrintTo(ServerProgram program, std::ostream *out)
{
    *out << ServerName(program);
}

QHash<QString, int> FtpServer::Uploads(const QString &remoteFolder) const
{
    // Each server's own log line of an upload: vsftpd's '... OK UPLOAD: Client "127.0.0.1",
    // "/repo/x.png", 8 bytes', ProFTPD's 'STOR 226 "/repo/x.png"' (configured above),
    // Pure-FTPd's '... "PUT /tmp/.../root/repo/x%20y.png" 200 8' (its real path, escaped).
    QHash<QString, int> uploads;
    QByteArray marker = "OK UPLOAD: Client \"";
    if (Chosen == ServerProgram::Proftpd)
        marker = "STOR 226 \"";
    else if (Chosen == ServerProgram::PureFtpd)
        marker = "\"PUT ";
    const QByteArray folder = remoteFolder.toUtf8() + "/";
    const QByteArray serverRoot = ServerRootPath();
    for (const QByteArray &line : UploadLog().split('\n')) {
        qsizetype start = line.indexOf(marker);
        if (start < 0)
            continue;
        start += marker.size();
        // vsftpd names the client first: 'Client "127.0.0.1", "/repo/x.png", 8 bytes'.
        if (Chosen == ServerProgram::Vsftpd)
            start = line.indexOf("\", \"", start) + 4;
        const qsizetype end = Chosen == ServerProgram::PureFtpd ? line.indexOf("\" 2", start) : line.indexOf('"', start);
        QByteArray path = line.mid(start, end - start);
        if (Chosen == ServerProgram::PureFtpd)
            path = QByteArray::fromPercentEncoding(path).mid(serverRoot.size());
        if (!path.startsWith(folder))
            continue;
        // An image goes up under its uploading name and is renamed once whole.
        QString name = QString::fromUtf8(path.mid(folder.size()));
        if (IsUploadingName(name))
            name.chop(qstrlen(kUploadingSuffix));
        uploads[name]++;
    }
    return uploads;
}

QString FtpServer::LocalPath(const QString &remotePath) const
{
    // The remote path must begin with a slash, as none is added: "/repo" gives ".../root/repo".
    return Root() + remotePath;
}

bool FtpServer::MakeFolder(const QString &remotePath) const
{
    // For "/a/b" the loop below hands over b, then a, and stops at the root, which Start has
    // already given away.
    const QString path = LocalPath(remotePath);
    if (!QDir().mkpath(path))
        return false;
    // Every folder from the root down to the new one belongs to the account.
    for (QString p = path; p.size() > Root().size(); p = QFileInfo(p).path())
        GiveToAccount(p);
    return true;
}

bool FtpServer::WriteFile(const QString &remotePath, const QByteArray &content) const
{
    const QString path = LocalPath(remotePath);
    QFile file(path);
    // Opening empties a file that exists but makes no folder, so MakeFolder comes first for a new
    // one. The size check catches a short write.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    // The file was created by root; the account needs to own it to overwrite it through the
    // server.
    return GiveToAccount(path);
}

// GoogleTest adds this to the test's name and accepts only letters, digits and underscores there,
// so what ServerName returns must keep to them: "PureFTPd" has no hyphen.
std::string ServerParamName(const ::testing::TestParamInfo<ServerProgram> &info)
{
    return ServerName(info.param);
}

} // namespace starvane::test

// The test servers themselves: a real client (curl) logs in, uploads, lists and downloads on
// each, and the server's log names every upload once.
#include "tests/support/test_support.h"

#include <QProcess>

namespace starvane::test {
namespace {

class FtpServerFixture : public ServerMatrix {
protected:
    // Blocks for up to 20 seconds and returns only standard output; curl's error messages go to
    // standard error, so they can't mix with a listing or a downloaded file.
    QByteArray Curl(const QStringList &args, int *exitCode = nullptr)
    {
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   QStringList{QStringLiteral("-sS"), QStringLiteral("--user"),
                               QStringLiteral("%1:%2").arg(FtpServer::kUser, FtpServer::kPassword)}
                       + args);
        EXPECT_TRUE(curl.waitForFinished(20000));
        if (exitCode)
            *exitCode = curl.exitCode();
        return curl.readAllStandardOutput();
    }
    // The path must start with a slash, as it directly follows the port, and must already be
    // percent-encoded.
    QString Url(const QString &path) const
    {
        return QStringLiteral("ftp://127.0.0.1:%1%2").arg(Server.Port()).arg(path);
    }
};

TEST_P(FtpServerFixture, LoginUploadListAndDownloadWithCurl)
{
    ASSERT_TRUE(WriteAll(Box.File("shot.lws"), "LWSC\r\n3\r\n"));
    ASSERT_TRUE(WriteAll(Box.File("night kit.zip"), "x"));
    int code = -1;
    // With a URL ending in a slash, curl adds the local file's name itself. The next upload names
    // its target in full, with the space as %20.
    Curl({"-T", Box.File("shot.lws"), Url("/repo/")}, &code);
    ASSERT_EQ(code, 0);
    Curl({"-T", Box.File("night kit.zip"), Url("/repo/night%20kit.zip")}, &code);
    ASSERT_EQ(code, 0);
    // Compares the bytes on the server's disk, so a transfer that changed the CR LF line ends
    // would show.
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/shot.lws")), QByteArray("LWSC\r\n3\r\n"));

    const QByteArray listing = Curl({Url("/repo/")}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(listing.contains("shot.lws")) << listing.toStdString();
    EXPECT_TRUE(listing.contains("night kit.zip")) << listing.toStdString();
    EXPECT_EQ(Server.Uploads("/repo"), (QHash<QString, int>{{"shot.lws", 1}, {"night kit.zip", 1}}));

    EXPECT_EQ(Curl({Url("/repo/shot.lws")}, &code), QByteArray("LWSC\r\n3\r\n"));
    EXPECT_EQ(code, 0);
}

TEST_P(FtpServerFixture, WrongPasswordIsRefused)
{
    // Starts curl directly because the Curl helper passes the right password on every call.
    QProcess curl;
    curl.start(QStringLiteral("curl"), {"-sS", "--user", QStringLiteral("%1:wrong").arg(FtpServer::kUser),
                                        Url("/repo/")});
    ASSERT_TRUE(curl.waitForFinished(20000));
    EXPECT_NE(curl.exitCode(), 0);
}

// Runs both tests once for each entry of kEveryServer, so a server added there is covered without
// further changes here.
INSTANTIATE_TEST_SUITE_P(Servers, FtpServerFixture, ::testing::ValuesIn(kEveryServer), ServerParamName);

} // namespace
} // namespace starvane::test

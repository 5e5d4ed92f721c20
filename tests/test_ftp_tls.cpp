// FTP over TLS against each server a studio runs, with TLS forced on logins and data, a
// certificate made for the test, and each server's default on reusing the control connection's
// session for data (vsftpd and ProFTPD require it): transfers, the lock, the refusals a user
// must be able to act on, and what a capture shows: of the control connection on every server,
// and with tcpdump of every connection on loopback.
#include "core/settings.h"
#include "core/transfer_queue.h"
#include "tests/support/child_program.h"
#include "tests/support/control_proxy.h"
#include "tests/support/packet_capture.h"
#include "tests/support/test_certificate.h"
#include "tests/support/test_support.h"

#include <QTcpSocket>

namespace starvane {
namespace {

using test::FtpServer;
using test::ReadAll;

class TlsTest : public test::ServerTest {
protected:
    void SetUp() override
    {
        test::TestCertificate made;
        QString error;
        ASSERT_TRUE(test::MakeCertificate(Certificates.Path(), Dates, made, error)) << error.toStdString();
        Fingerprint = made.Fingerprint;
        if (ServeTls)
            Server.ServeTls(made.CertificateFile, made.KeyFile);
        test::ServerTest::SetUp();
        QObject::connect(&Fm, &TOru_FM::Finished, [this](TransferId, const TransferResult &result) { Results << result; });
    }
    // Ticks the queue as an engine does, with settings saying how to protect the session.
    bool RunAll(const TOru_Settings &settings, const QString &port)
    {
        return test::WaitFor([&] { return (!Fm.HasQueued() && !Fm.IsBusy()) || Fm.HasError(); }, test::kDefaultDeadlineMs, [&] {
                   Fm.SetTls(settings.Tls());
                   Fm.Tick(QStringLiteral("127.0.0.1"), port, FtpServer::kUser, FtpServer::kPassword);
               })
               && !Fm.HasError();
    }
    TOru_Settings Tls(const QString &fingerprint) const
    {
        TOru_Settings settings;
        settings.ftpTls = true;
        settings.ftpTlsFingerprint = fingerprint;
        return settings;
    }
    // The test file goes up, is listed and comes back.
    void QueueRoundTrip()
    {
        ASSERT_TRUE(test::WriteAll(Box.File("up.png"), QByteArray(300 * 1000, 'x') + "end"));
        ASSERT_TRUE(test::WriteAll(Box.File("empty.txt"), {}));
        Fm.AddCommand(TransferCommand::Put(Box.File("up.png"), "/repo/up.png"));
        Fm.AddCommand(TransferCommand::Put(Box.File("empty.txt"), "/repo/empty.txt"));
        Fm.AddCommand(TransferCommand::List("/repo"));
        Fm.AddCommand(TransferCommand::Get(Box.File("down.png"), "/repo/up.png"));
    }
    QString Errors() const { return Fm.View().Status + u' ' + Fm.View().Detail + u'\n' + Fm.LogText(); }
    // The watcher's queue verb run with settings pointed at the server: its exit status and
    // all it said.
    std::pair<int, QString> RunQueueVerb(TOru_Settings settings)
    {
        QDir(Box.Path()).mkpath("watch");
        test::UseServer(settings, Server.PortText());
        settings.WatchFolder = Box.File("watch");
        EXPECT_TRUE(settings.Save(Box.File(kSettingsFileName)));
        test::ChildProgram verb;
        EXPECT_TRUE(verb.Start(QStringLiteral(STARVANE_BIN_DIR "/starvane-watcher"), {"--queue"}, Box.Path()));
        EXPECT_TRUE(verb.WaitForExit(60000));
        return {verb.Process.exitCode(), verb.Output() + verb.Errors()};
    }

    bool ServeTls = true;
    test::CertificateDates Dates = test::CertificateDates::Current;
    test::Sandbox Certificates;
    QString Fingerprint;
    TOru_FM Fm;
    QList<TransferResult> Results;
};

using TlsOnEachServer = test::OnEachServer<TlsTest>;

TEST_P(TlsOnEachServer, APinnedSelfSignedServerCarriesEveryTransferAndNoPasswordInClear)
{
    test::ControlProxy proxy(Server.Port());
    ASSERT_TRUE(proxy.Start());
    QueueRoundTrip();
    // Colons and letter case do not count.
    ASSERT_TRUE(RunAll(Tls(Fingerprint.toLower().remove(u':')), proxy.PortText())) << Errors().toStdString();
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/up.png")), ReadAll(Box.File("up.png")));
    EXPECT_EQ(ReadAll(Box.File("down.png")), ReadAll(Box.File("up.png")));
    EXPECT_TRUE(QFileInfo::exists(Server.LocalPath("/repo/empty.txt")));
    ASSERT_EQ(Results.size(), 4);
    EXPECT_TRUE(test::NamesOf(Results[2].Entries).contains("up.png")) << test::NamesOf(Results[2].Entries).join(u'|').toStdString();
    EXPECT_EQ(Fm.Client()->PeerFingerprint(), Fingerprint) << "shown as openssl prints it";
    EXPECT_EQ(Fm.Client()->TlsFailure(), QString());
    // What crossed the control connection: the greeting and AUTH TLS in clear, then nothing
    // readable.
    const QByteArray wire = proxy.Traffic();
    EXPECT_TRUE(wire.contains("AUTH TLS\r\n"));
    EXPECT_FALSE(wire.contains(FtpServer::kPassword));
    EXPECT_FALSE(wire.contains(QByteArray("USER ") + FtpServer::kUser)) << "the log-in goes over TLS";
    EXPECT_FALSE(wire.contains("PASS "));
    EXPECT_FALSE(wire.contains("STOR "));
}

TEST_P(TlsOnEachServer, TheQueueLockIsTakenAndGivenBackOverTls)
{
    ASSERT_TRUE(QDir().mkpath(Box.File("token")));
    Fm.AddCommand({TransferVerb::Lock, Box.File("token"), "/repo/0_oru_queue_lock", {}});
    Fm.AddCommand({TransferVerb::Unlock, Box.File("token"), "/repo/0_oru_queue_lock", {}});
    ASSERT_TRUE(RunAll(Tls(Fingerprint), Server.PortText())) << Errors().toStdString();
    ASSERT_EQ(Results.size(), 2);
    EXPECT_TRUE(Results[0].Ok() && Results[1].Ok());
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/0_oru_queue_lock")));
}

// Each refusal is named, and nothing of the log-in crossed before it.
TEST_P(TlsOnEachServer, ACertificateThatIsNotTheOneTrustedIsRefusedWithItsFingerprint)
{
    struct Case {
        const char *What;
        QString Fingerprint;
        QString Says;
    };
    const QString other = QString(64, u'0');
    const QList<Case> cases = {
        {"another fingerprint", other, "TLS: the server's certificate does not match ftpTlsFingerprint; the server shows " + Fingerprint},
        {"no fingerprint: the system's authorities do not know a self-signed one", {},
         "TLS: the server's certificate is refused: "},
        {"no fingerprint, and the one it shows is named", {}, "(its SHA-256 fingerprint: " + Fingerprint + ")"},
        {"a fingerprint that cannot be read trusts nothing", "not a fingerprint", "does not match ftpTlsFingerprint"},
    };
    for (const Case &c : cases) {
        test::ControlProxy proxy(Server.Port());
        ASSERT_TRUE(proxy.Start());
        Fm.ClearError();
        Fm.AddCommand(TransferCommand::List("/repo"));
        EXPECT_FALSE(RunAll(Tls(c.Fingerprint), proxy.PortText())) << c.What;
        EXPECT_TRUE(Errors().contains(c.Says)) << c.What << "\n" << Errors().toStdString();
        EXPECT_TRUE(("TLS: " + Fm.Client()->TlsFailure()).contains(c.Says) || c.Says.startsWith(u'(')) << c.What;
        EXPECT_FALSE(proxy.Traffic().contains(QByteArray("USER ") + FtpServer::kUser)) << c.What;
        EXPECT_FALSE(proxy.Traffic().contains(FtpServer::kPassword)) << c.What;
    }
}

// The watcher's verbs go through the same transfer queue: the queue is read over TLS, and a
// certificate that is not the trusted one ends the verb with its error.
TEST_F(TlsTest, TheWatcherVerbsWorkOverTlsAndRefuseAnotherCertificate)
{
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", test::kEmptyQueue));
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::QueueText({{"night.lws", "night.zip", "1", "9"}})));
    const auto run = [&](const QString &fingerprint) { return RunQueueVerb(Tls(fingerprint)); };
    const auto [code, output] = run(Fingerprint);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("night.lws | night.zip | 1 of 9")) << output.toStdString();
    const auto [refused, said] = run(QString(64, u'a'));
    EXPECT_NE(refused, 0) << said.toStdString();
    EXPECT_TRUE(said.contains("does not match ftpTlsFingerprint; the server shows " + Fingerprint)) << said.toStdString();
}

// A server that wants TLS refuses a log-in in clear with a 530 of its own: the program's
// message stands beside the server's words, not for them.
TEST_F(TlsTest, ALogInRefusedForWantOfTlsShowsTheServersWords)
{
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::kEmptyQueue));
    const auto [code, said] = RunQueueVerb(TOru_Settings());
    EXPECT_NE(code, 0);
    EXPECT_TRUE(said.contains("Username or password incorrect (the server said: 530 Non-anonymous sessions must use encryption.)"))
        << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, TlsOnEachServer, ::testing::ValuesIn(test::kEveryServer), test::ServerParamName);

// The server's passive ports lie in a range of this test's own, below the system's ephemeral
// ports, so that a capture on lo holds this test's connections and no other test's.
class TlsCaptureTest : public TlsTest {
protected:
    static constexpr int kFirstPassivePort = 10000;
    static constexpr int kLastPassivePort = 10099;
    TlsCaptureTest()
    {
        Server.SetExtraConfig(QStringLiteral("pasv_min_port=%1\npasv_max_port=%2\n").arg(kFirstPassivePort).arg(kLastPassivePort));
    }
};

// What tcpdump sees on loopback while the round trip runs: the greeting and AUTH TLS, then
// nothing readable on the control connection or on any data connection.
TEST_F(TlsCaptureTest, ACaptureOnLoopbackShowsNeitherTheLogInNorTheFiles)
{
    if (!test::PacketCapture::Available())
        GTEST_SKIP() << "tcpdump is not installed (scripts/deps.sh installs it)";
    test::PacketCapture capture(Box.File("loopback.pcap"));
    QString error;
    ASSERT_TRUE(capture.Start(QStringLiteral("tcp port %1 or tcp portrange %2-%3").arg(Server.Port()).arg(kFirstPassivePort).arg(kLastPassivePort),
                              error))
        << error.toStdString();
    QueueRoundTrip();
    ASSERT_TRUE(RunAll(Tls(Fingerprint), Server.PortText())) << Errors().toStdString();
    ASSERT_EQ(ReadAll(Box.File("down.png")), ReadAll(Box.File("up.png")));
    // A last command in clear on a session of its own, once captured, vouches for every packet
    // before it.
    QTcpSocket last;
    last.connectToHost(QHostAddress::LocalHost, Server.Port());
    ASSERT_TRUE(last.waitForConnected(test::kDefaultDeadlineMs));
    last.write("NOOP end-of-capture\r\n");
    ASSERT_TRUE(last.waitForBytesWritten(test::kDefaultDeadlineMs));
    ASSERT_TRUE(capture.WaitUntilCaptured("NOOP end-of-capture"));
    const QByteArray wire = capture.Stop();
    ASSERT_TRUE(wire.contains("AUTH TLS\r\n")) << "the capture saw the session";
    EXPECT_GT(wire.size(), 2 * ReadAll(Box.File("up.png")).size()) << "the capture saw the file go up and come back";
    EXPECT_FALSE(wire.contains(FtpServer::kPassword));
    EXPECT_FALSE(wire.contains(FtpServer::kUser)) << "the log-in goes over TLS";
    EXPECT_FALSE(wire.contains("up.png")) << "no command and no listing in clear";
    EXPECT_FALSE(wire.contains(QByteArray(64, 'x') + "end")) << "the file's content goes over TLS";
}

class ExpiredCertificateTest : public TlsTest {
protected:
    ExpiredCertificateTest() { Dates = test::CertificateDates::Expired; }
};

// A pinned certificate is trusted whoever signed it, never after its end date.
TEST_F(ExpiredCertificateTest, AnExpiredCertificateIsRefusedPinnedOrNot)
{
    for (const QString &pin : {Fingerprint, QString()}) {
        test::ControlProxy proxy(Server.Port());
        ASSERT_TRUE(proxy.Start());
        Fm.ClearError();
        Fm.AddCommand(TransferCommand::List("/repo"));
        EXPECT_FALSE(RunAll(Tls(pin), proxy.PortText())) << pin.toStdString();
        EXPECT_TRUE(Errors().contains("TLS: the server's certificate is refused: The certificate has expired (its SHA-256 fingerprint: "
                                      + Fingerprint + ")"))
            << Errors().toStdString();
        EXPECT_FALSE(proxy.Traffic().contains(FtpServer::kPassword));
    }
}

class PlainServerTest : public TlsTest {
protected:
    PlainServerTest() { ServeTls = false; }
};
using PlainOnEachServer = test::OnEachServer<PlainServerTest>;

TEST_P(PlainOnEachServer, AServerWithoutTlsIsRefusedWhenTlsIsRequired)
{
    test::ControlProxy proxy(Server.Port());
    ASSERT_TRUE(proxy.Start());
    Fm.AddCommand(TransferCommand::List("/repo"));
    EXPECT_FALSE(RunAll(Tls({}), proxy.PortText()));
    EXPECT_TRUE(Errors().contains("TLS: the server offers no TLS (AUTH TLS: ")) << Errors().toStdString();
    EXPECT_FALSE(proxy.Traffic().contains(QByteArray("USER ") + FtpServer::kUser)) << "never a fall-back to clear text\n" << proxy.Traffic().toStdString();
    // The same server with TLS off, as existing farms run.
    Fm.ClearError();
    Fm.AddCommand(TransferCommand::List("/repo"));
    EXPECT_TRUE(RunAll(TOru_Settings(), Server.PortText())) << Errors().toStdString();
}

// TLS turned on while a transfer runs in clear: the transfer ends, and the next command opens
// a new session under the new setting instead of going on in clear.
TEST_F(PlainServerTest, TlsTurnedOnDuringATransferIsNeverSkippedByTheOpenSession)
{
    ASSERT_TRUE(test::WriteAll(Box.File("big.bin"), QByteArray(8 * 1000 * 1000, 'x')));
    Fm.AddCommand(TransferCommand::Put(Box.File("big.bin"), "/repo/big.bin"));
    ASSERT_TRUE(test::WaitFor([&] { return Fm.IsBusy(); }, test::kDefaultDeadlineMs, [&] {
        Fm.SetTls(TOru_Settings().Tls());
        Fm.Tick(QStringLiteral("127.0.0.1"), Server.PortText(), FtpServer::kUser, FtpServer::kPassword);
    }));
    // The settings change now; the engine passes them on at every tick.
    ASSERT_TRUE(RunAll(Tls({}), Server.PortText())) << Errors().toStdString();
    ASSERT_EQ(Results.size(), 1);
    EXPECT_TRUE(Results[0].Ok()) << "the transfer under way ended on its session";
    Fm.AddCommand(TransferCommand::List("/repo"));
    EXPECT_FALSE(RunAll(Tls({}), Server.PortText()));
    EXPECT_TRUE(Errors().contains("TLS: the server offers no TLS (AUTH TLS: ")) << Errors().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, PlainOnEachServer, ::testing::ValuesIn(test::kEveryServer), test::ServerParamName);

} // namespace
} // namespace starvane

// The transfer queue against a scripted server, for replies a real server rarely sends:
// doubled completion replies, listings in pieces, bad passive replies, replies cut mid-line.
#include "core/transfer_queue.h"
#include "tests/support/test_support.h"

#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>

namespace starvane {
namespace {

// Answers each command line with the text its script gives; "{PASV}" stands for a passive
// reply naming the data listener, and LIST/RETR run the data script given for them.
class ScriptedServer : public QObject {
public:
    // Both listeners take port 0, so the system picks a free port for each and several servers can
    // run one after another in a test. Everything the server does hangs on Qt signals, so it only
    // answers while the test lets the event loop run.
    ScriptedServer()
    {
        Control.listen(QHostAddress::LocalHost, 0);
        DataListener.listen(QHostAddress::LocalHost, 0);
        connect(&Control, &QTcpServer::newConnection, this, [this] {
            // One session is kept at a time: a new control connection replaces the pointer, and
            // OnCommand reads from whichever session is current.
            Session = Control.nextPendingConnection();
            Session->write(Greeting);
            connect(Session, &QTcpSocket::readyRead, this, [this] { OnCommand(); });
        });
        connect(&DataListener, &QTcpServer::newConnection, this, [this] {
            // The client's data connection may come before or after its transfer verb. This only
            // stores the socket; RunTransfer and RunUpload wait until it is there.
            Data = DataListener.nextPendingConnection();
        });
    }
    quint16 Port() const { return Control.serverPort(); }

    // Sent as soon as the client connects, so a test has to change it before its first tick.
    QByteArray Greeting = "220 scripted\r\n";
    // Reply per verb; missing verbs get "200 ok".
    std::map<QByteArray, QByteArray> Replies = {
        {"USER", "331 pass\r\n"}, {"PASS", "230 in\r\n"}, {"PASV", "{PASV}"}};
    // For a transfer verb: pieces of data sent one by one, then the closing replies.
    std::map<QByteArray, QList<QByteArray>> DataPieces;
    // Written in one go and unparsed, so one entry can hold several replies. It goes out after the
    // data connection has been told to close.
    std::map<QByteArray, QByteArray> TransferEnd;
    // The connection is cut when this verb arrives.
    QByteArray CloseOn;
    // Trimmed command lines in order of arrival, including the one on which the connection is cut.
    QList<QByteArray> Received;

private:
    // The checks run from most to least specific: CloseOn wins over DataPieces, DataPieces over
    // the upload, and Replies comes last. A verb with an entry in DataPieces therefore never uses
    // its entry in Replies.
    void OnCommand()
    {
        // One readyRead can bring several commands or only part of one, so whole lines are taken
        // until none is left. Qt does not emit readyRead again while this slot is still running,
        // so the loop also picks up commands that came in while a transfer was waiting.
        while (Session->canReadLine()) {
            const QByteArray line = Session->readLine().trimmed();
            Received << line;
            const QByteArray verb = line.split(' ').first();
            if (CloseOn == verb) {
                Session->abort();
                return;
            }
            // The test is for the key, not for its content: an empty list of pieces still runs a
            // transfer, one that sends no bytes.
            if (DataPieces.count(verb)) {
                RunTransfer(verb);
                continue;
            }
            if (verb == "STOR") {
                RunUpload();
                continue;
            }
            QByteArray reply = Replies.count(verb) ? Replies[verb] : QByteArray("200 ok\r\n");
            if (reply == "{PASV}") {
                const quint16 port = DataListener.serverPort();
                // The reply carries the port as two bytes, high one first: port 50000 becomes
                // 195,80, since 195 * 256 + 80 = 50000.
                reply = QStringLiteral("227 Entering Passive Mode (127,0,0,1,%1,%2)\r\n")
                            .arg(port / 256).arg(port % 256).toLatin1();
            } else if (reply == "{EPSV}") {
                // Here the port is given whole and without an address; the client is to use the
                // host it is already connected to.
                reply = QStringLiteral("229 Entering Extended Passive Mode (|||%1|)\r\n")
                            .arg(DataListener.serverPort()).toLatin1();
            }
            Session->write(reply);
        }
    }
    void RunTransfer(const QByteArray &verb)
    {
        // The wait has to let events through, since Data is only set by the newConnection handler.
        test::WaitFor([this] { return Data != nullptr; }, 5000);
        Session->write("150 here it comes\r\n");
        Session->flush();
        // Each piece is flushed and followed by a pause, so that the client tends to see it as a
        // read of its own and not joined to the next.
        for (const QByteArray &piece : DataPieces[verb]) {
            Data->write(piece);
            Data->flush();
            QTest::qWait(30);
        }
        // The socket still sends what is buffered before it closes. Data is cleared so that the
        // next transfer waits for its own connection and does not write into this one.
        Data->disconnectFromHost();
        Data = nullptr;
        Session->write(TransferEnd[verb]);
    }

    // Takes whatever the client sends until it closes the data connection.
    void RunUpload()
    {
        test::WaitFor([this] { return Data != nullptr; }, 5000);
        Session->write("150 send it\r\n");
        // The uploaded bytes are read and dropped; the client closing the connection is the only
        // sign that the upload is over, and the 226 must not go out before that.
        test::WaitFor([this] {
            Data->readAll();
            return Data->state() != QAbstractSocket::ConnectedState;
        }, 5000);
        Data = nullptr;
        Session->write("226 stored\r\n");
    }

    QTcpServer Control;
    QTcpServer DataListener;
    QTcpSocket *Session = nullptr;
    QPointer<QTcpSocket> Data;
};

class FmRepliesTest : public ::testing::Test {
protected:
    // Host, port and log-in go in with each tick.
    void TickOnce() { Fm.Tick(QStringLiteral("127.0.0.1"), QString::number(Server.Port()), "u", "p"); }
    bool TickUntil(const std::function<bool()> &condition)
    {
        // The queue moves on by ticks, so the wait is handed TickOnce to run as it goes. The
        // result is false if the condition never came true, which is why callers assert on it.
        return test::WaitFor(condition, 10000, [this] { TickOnce(); });
    }
    // Queues command and ticks until its result is in.
    std::optional<TransferResult> Run(const TransferCommand &command)
    {
        // A wait that runs out is not reported here: the optional just stays empty, so callers
        // check it before they look inside.
        std::optional<TransferResult> result;
        Fm.Ask(command, &Fm, [&result](const TransferResult &finished) { result = finished; });
        TickUntil([&] { return result.has_value(); });
        return result;
    }

    // Members are destroyed in reverse order, so the server outlives the queue that talks to it.
    ScriptedServer Server;
    TOru_FM Fm;
    test::Sandbox Box;
};

TEST_F(FmRepliesTest, ListingInThreePiecesIsJoined)
{
    Server.DataPieces["LIST"] = {"-rw-r--r-- 1 u g 1 Jan 1 00:00 a.lws\r\n",
                                 "-rw-r--r-- 1 u g 2 Jan 1 00:00 b.lws\r\n",
                                 "-rw-r--r-- 1 u g 3 Jan 1 00:00 c.lws\r\n"};
    Server.TransferEnd["LIST"] = "226 done\r\n";
    const std::optional<TransferResult> result = Run(TransferCommand::List("/r/*.lws"));
    ASSERT_TRUE(result && result->Ok());
    EXPECT_EQ(test::NamesOf(result->Entries), QStringList({"a.lws", "b.lws", "c.lws"}));
    EXPECT_EQ(result->Entries.first().Line, QStringLiteral("-rw-r--r-- 1 u g 1 Jan 1 00:00 a.lws"));
    // The three sizes differ, so a 3 here can only come from the last piece.
    EXPECT_EQ(result->Entries.last().Size, 3);
}

// The server is asked in ways every server answers alike: never a LIST with an argument. A
// file's size by SIZE where FEAT offers it, else from its folder's listing; a folder by MLSD
// of its path where offered, else listed from inside it and the session back in its log-in
// folder after.
TEST(FmRepliesAsking, CommandsOnTheWireByServerFeaturesTable)
{
    struct Case {
        QByteArray Feat;
        QList<QByteArray> Wire;
    };
    const QByteArray mlsdLine = "type=file;size=10;modify=20260101000000; f.bin\r\n";
    const QByteArray unixLine = "-rw-r--r-- 1 u g 10 Jan 1 00:00 f.bin\r\n";
    const std::vector<Case> cases = {
        {"211-Features:\r\n SIZE\r\n MLST type*;size*;\r\n211 End\r\n",
         {"SIZE /r/f.bin", "RETR /r/f.bin", "MLSD /r"}},
        {"500 FEAT not understood\r\n",
         {"CWD /r/", "LIST", "CWD /home/u", "RETR /r/f.bin", "CWD /r", "LIST", "CWD /home/u"}},
    };
    // Both kinds of listing are scripted in both cases and only the FEAT reply differs, so the
    // commands on the wire show the client's own choice. In the second case the first three find
    // the size, RETR fetches the file, and the last three list the folder.
    for (const Case &c : cases) {
        ScriptedServer server;
        server.Replies["FEAT"] = c.Feat;
        // This is the log-in folder, to which the second case returns by "CWD /home/u" after each
        // listing.
        server.Replies["PWD"] = "257 \"/home/u\" is the current directory\r\n";
        server.Replies["SIZE"] = "213 10\r\n";
        server.DataPieces["MLSD"] = {mlsdLine};
        server.TransferEnd["MLSD"] = "226 done\r\n";
        server.DataPieces["LIST"] = {unixLine};
        server.TransferEnd["LIST"] = "226 done\r\n";
        server.DataPieces["RETR"] = {"0123456789"};
        server.TransferEnd["RETR"] = "226 sent\r\n";
        // Server, sandbox and queue are new for each case, so Received starts empty and no file of
        // the first case can pass for the second's.
        test::Sandbox box;
        TOru_FM fm;
        fm.AddCommand(TransferCommand::Get(box.File("f.bin"), "/r/f.bin"));
        std::optional<QString> listing;
        // Anything but exactly one entry gives an empty string, which ends the wait but fails the
        // comparison below.
        fm.Ask(TransferCommand::List("/r"), &fm, [&listing](const TransferResult &result) {
            listing = result.Entries.size() == 1 ? result.Entries.first().Line : QString();
        });
        ASSERT_TRUE(test::WaitFor([&] { return listing.has_value() || fm.HasError(); }, 10000,
                                  [&] { fm.Tick("127.0.0.1", QString::number(server.Port()), "u", "p"); }));
        ASSERT_FALSE(fm.HasError()) << fm.View().Detail.toStdString();
        EXPECT_EQ(test::ReadAll(box.File("f.bin")), QByteArray("0123456789"));
        EXPECT_EQ(listing, QString::fromLatin1((c.Feat.startsWith("211") ? mlsdLine : unixLine).chopped(2))) << "the line, without its end";
        QList<QByteArray> wire = server.Received;
        // Log-in and transfer set-up are taken out; what is left must match in number and order.
        wire.removeIf([](const QByteArray &line) {
            return line.startsWith("USER") || line.startsWith("PASS") || line.startsWith("FEAT") || line.startsWith("PWD")
                   || line.startsWith("TYPE") || line.startsWith("PASV");
        });
        EXPECT_EQ(wire, c.Wire) << c.Feat.toStdString();
    }
}

TEST_F(FmRepliesTest, EmptyListingReadsEmpty)
{
    // The entry must exist although it is empty. Without it LIST would get a plain "200 ok" and no
    // data connection would be served.
    Server.DataPieces["LIST"] = {};
    Server.TransferEnd["LIST"] = "226 done\r\n";
    const std::optional<TransferResult> result = Run(TransferCommand::List("/r/none"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Outcome, TransferOutcome::Done);
    EXPECT_TRUE(result->Entries.isEmpty());
}

TEST_F(FmRepliesTest, TwoCompletionRepliesCompleteOneStep)
{
    // The listing ends with "226" twice in one packet; the download queued behind it must not
    // take the second one for its own end.
    Server.DataPieces["LIST"] = {"-rw-r--r-- 1 u g 10 Jan 1 00:00 f.bin\r\n"};
    Server.TransferEnd["LIST"] = "226 done\r\n226 done\r\n";
    Server.DataPieces["RETR"] = {"01234", "56789"};
    Server.TransferEnd["RETR"] = "226 sent\r\n";
    const QString local = Box.File("f.bin");
    Fm.AddCommand(TransferCommand::Get(local, "/r/f.bin"));
    // An error ends the wait too, so a failure shows its detail at once and not after the full ten
    // seconds.
    ASSERT_TRUE(TickUntil([this] { return !Fm.HasQueued() || Fm.HasError(); }));
    ASSERT_FALSE(Fm.HasError()) << Fm.View().Detail.toStdString();
    EXPECT_EQ(test::ReadAll(local), QByteArray("0123456789"));
    // The download closes with "226 sent", so the two counted here both come from the listing.
    EXPECT_EQ(Fm.LogText().count("226 done"), 2) << "both lines are logged";
}

TEST_F(FmRepliesTest, DownloadEndsWithTheServerNotWithTheListedSize)
{
    // The size column may be missing, of another layout, or stale (the file changed between
    // the listing and the download): the whole file arrives all the same.
    const std::vector<QByteArray> sizeLines = {
        "08-07-15  07:50PM                  718 f.bin\r\n",
        "-rw-r--r-- 1 u g 5 Jan 1 00:00 f.bin\r\n",
        "-rw-r--r-- 1 u g 99999 Jan 1 00:00 f.bin\r\n",
        "an unknown layout f.bin\r\n"};
    // The file sent is ten bytes each time, against listed sizes of 718, 5, 99999 and none.
    // Trusting the 5 would cut the file short, and trusting 99999 would leave the client waiting
    // for bytes that never come.
    for (const QByteArray &line : sizeLines) {
        ScriptedServer server;
        server.DataPieces["LIST"] = {line};
        server.TransferEnd["LIST"] = "226 done\r\n";
        server.DataPieces["RETR"] = {"01234", "56789"};
        server.TransferEnd["RETR"] = "226 sent\r\n";
        TOru_FM fm;
        const QString local = Box.File("f.bin");
        fm.AddCommand(TransferCommand::Get(local, "/r/f.bin"));
        ASSERT_TRUE(test::WaitFor([&] { return !fm.HasQueued() || fm.HasError(); }, 10000,
                                  [&] { fm.Tick("127.0.0.1", QString::number(server.Port()), "u", "p"); }));
        EXPECT_FALSE(fm.HasError()) << line.toStdString();
        EXPECT_EQ(test::ReadAll(local), QByteArray("0123456789")) << line.toStdString();
        EXPECT_FALSE(QFileInfo::exists(local + ".part"));
    }
}

TEST_F(FmRepliesTest, MultiLineRepliesSplitAcrossReads)
{
    Server.Greeting = "220-Welcome\r\n220-to the\r\n220 farm\r\n";
    Server.Replies["PASS"] = "230-Hello\r\n230-you\r\n230 ok\r\n";
    Server.Replies["MKD"] = "257 \"/r/x\" created\r\n";
    Fm.AddCommand(TransferCommand::MakeFolder("/r/x"));
    // An empty queue alone is not enough: the log-in, with its own reply of three lines, must have
    // gone through as well.
    ASSERT_TRUE(TickUntil([this] { return !Fm.HasQueued() && Fm.LoggedIn(); }));
    EXPECT_TRUE(Fm.LogText().contains("220-to the\r\n220 farm\r\n"));
    EXPECT_FALSE(Fm.HasError());
}

TEST_F(FmRepliesTest, MalformedPassiveRepliesHalt)
{
    // The first reply has the right form, but 300 does not fit in a byte, and 300 * 256 + 1 =
    // 76801 is beyond the highest port, 65535. The second has no numbers to read at all.
    for (const QByteArray &reply : {QByteArray("227 Entering Passive Mode (127,0,0,1,300,1)\r\n"),
                                   QByteArray("227 nothing here\r\n")}) {
        Server.Replies["PASV"] = reply;
        Server.DataPieces["LIST"] = {"x"};
        // Without this the second round would find the first one's error still set and pass before
        // its own reply was tried.
        Fm.ClearError();
        Fm.AddCommand(TransferCommand::List("/r"));
        ASSERT_TRUE(TickUntil([this] { return Fm.HasError(); })) << reply.toStdString();
        EXPECT_EQ(Fm.View().Status, QStringLiteral("FTP ERROR!")) << reply.toStdString();
        EXPECT_FALSE(Fm.HasQueued());
    }
}

TEST_F(FmRepliesTest, RefusedPasvFallsBackToEpsv)
{
    Server.Replies["PASV"] = "502 not here\r\n";
    // The marker is swapped for a 229 reply naming the same data listener that PASV would have
    // named.
    Server.Replies["EPSV"] = "{EPSV}";
    Server.DataPieces["LIST"] = {"-rw-r--r-- 1 u g 10 Jan 1 00:00 f.bin\r\n"};
    Server.TransferEnd["LIST"] = "226 done\r\n";
    const std::optional<TransferResult> result = Run(TransferCommand::List("/r"));
    ASSERT_TRUE(result);
    EXPECT_EQ(test::NamesOf(result->Entries), QStringList{"f.bin"});
    EXPECT_TRUE(Server.Received.contains("EPSV"));
}

TEST_F(FmRepliesTest, GarbageFromTheServerHalts)
{
    // The line does not start with a reply code of three digits, so it cannot be read as an FTP
    // greeting.
    Server.Greeting = "HTTP/1.1 200 OK\r\n";
    Fm.AddCommand(TransferCommand::MakeFolder("/r/x"));
    ASSERT_TRUE(TickUntil([this] { return Fm.HasError(); }));
    EXPECT_EQ(Fm.View().Status, QStringLiteral("FTP ERROR!"));
}

TEST_F(FmRepliesTest, ConnectionLostDuringASizeQueryHaltsAtOnce)
{
    // FEAT gets the default "200 ok", which offers no SIZE, so the size has to come from a
    // listing. That listing needs a data connection, and the session is cut on the PASV asking for
    // it.
    Server.CloseOn = "PASV";
    Fm.AddCommand(TransferCommand::Get(Box.File("f.bin"), "/r/f.bin"));
    ASSERT_TRUE(TickUntil([this] { return Fm.HasError(); }));
    EXPECT_EQ(Fm.View().Status, QStringLiteral("FTP ERROR!"));
    EXPECT_EQ(Fm.View().Detail, QStringLiteral("Check settings and network connection. Error."));
    EXPECT_LE(Fm.Attempts(), 1) << "not twenty ticks of waiting for a file";
}

// Once the owner aborts, nothing of the aborted work reaches it, whichever reply it
// aborted on.
TEST(FtpClientAbort, NoEventAfterAbort)
{
    // One round for each stage: greeting, user name, password, folder made and folder refused.
    for (const QByteArray &abortOn : {QByteArray("220"), QByteArray("331"), QByteArray("230"), QByteArray("257"),
                                      QByteArray("550")}) {
        ScriptedServer server;
        server.Replies["MKD"] = abortOn == "550" ? "550 no\r\n" : "257 made\r\n";
        FtpClient client;
        bool aborted = false;
        int eventsAfter = 0;
        const auto count = [&] { eventsAfter += aborted ? 1 : 0; };
        QObject::connect(&client, &FtpClient::Connected, count);
        QObject::connect(&client, &FtpClient::CommandSucceeded, count);
        QObject::connect(&client, &FtpClient::CommandFailed, count);
        QObject::connect(&client, &FtpClient::Error, count);
        QObject::connect(&client, &FtpClient::StrayReply, count);
        QObject::connect(&client, &FtpClient::Closed, count);
        QObject::connect(&client, &FtpClient::ControlTextAvailable, [&] {
            // Counting comes before the abort check, so the text that triggers the abort is not
            // counted, while any text after it is.
            count();
            if (!aborted && client.ReadControlText().startsWith(abortOn)) {
                // Set before Abort() is called, so that a signal sent from inside that call counts
                // as an event after the abort.
                aborted = true;
                client.Abort();
            }
        });
        client.ConnectToHost("127.0.0.1", server.Port());
        client.Login("u", "p");
        client.MakeDir("/r/x");
        // The second folder leaves work outstanding when the abort comes on the reply to the
        // first, 257 or 550.
        client.MakeDir("/r/y");
        ASSERT_TRUE(test::WaitFor([&] { return aborted; }, 5000)) << abortOn.toStdString();
        QTest::qWait(200); // anything still under way would arrive in this time
        EXPECT_EQ(eventsAfter, 0) << abortOn.toStdString();
    }
}

// A holder that lists more tokens than its own (a breaker removed the folder and someone made
// it again while its token was on its way) never holds the lock: it deletes its own token, backs
// off, and after its wait limit gives up.
TEST_F(FmRepliesTest, ListingMoreThanItsOwnTokenBacksOffAndNeverHolds)
{
    Server.Replies["MKD"] = "257 made\r\n";
    Server.Replies["CWD"] = "250 here\r\n";
    // Both names form a single piece, as there is no comma between them, and neither belongs to
    // node1, the holder under test.
    Server.DataPieces["LIST"] = {"-rw-r--r-- 1 u g 9 Jan 1 00:00 oru_lock_node2.0123456789abcdef\r\n"
                                 "-rw-r--r-- 1 u g 9 Jan 1 00:00 oru_lock_node3.0123456789abcdef\r\n"};
    Server.TransferEnd["LIST"] = "226 done\r\n";
    Fm.SetLockHolder("node1");
    // Only this one value is changed, the rest of the timing stays as the queue has it. Giving up
    // has to fit into the ten seconds of TickUntil.
    Fm.SetLockTiming(test::Retimed(Fm.LockTiming(), [](QueueLockTiming &t) { t.WaitFloorMs = 1000; }));
    std::optional<TransferOutcome> lock;
    Fm.Ask({TransferVerb::Lock, Box.Path(), "/r/0_oru_queue_lock", {}}, &Fm, [&lock](const TransferResult &result) { lock = result.Outcome; });
    bool held = false;
    ASSERT_TRUE(TickUntil([&] {
        // Looked at on every check of the condition, because a lock held only for a moment would
        // no longer show at the end.
        held = held || Fm.HoldsLock();
        return !Fm.HasQueued() || Fm.HasError();
    }));
    // Not getting the lock is an ordinary outcome, LockRefused, and must not halt the queue as an
    // error.
    ASSERT_FALSE(Fm.HasError()) << Fm.View().Detail.toStdString();
    EXPECT_FALSE(held);
    EXPECT_EQ(lock, TransferOutcome::LockRefused);
    // Only the start of the name is compared, since the test does not set what follows the
    // holder's name in its token.
    const auto deletedOwn = [](const QByteArray &line) { return line.startsWith("DELE /r/0_oru_queue_lock/oru_lock_node1."); };
    EXPECT_TRUE(std::any_of(Server.Received.begin(), Server.Received.end(), deletedOwn)) << "its own token goes";
    EXPECT_FALSE(Server.Received.contains("DELE /r/0_oru_queue_lock/oru_lock_node2.0123456789abcdef")) << "never another's";
}

} // namespace
} // namespace starvane

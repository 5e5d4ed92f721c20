// The transfer queue against real servers: vsftpd, and ProFTPD and Pure-FTPd where a test runs on each.
#include "core/listing_entry.h"
#include "core/transfer_queue.h"
#include "core/queue_lock.h"
#include "core/text.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

namespace starvane {
namespace {

using test::FtpServer;
using test::ReadAll;
using test::WriteAll;

class FmTest : public test::ServerTest {
protected:
    // The handler is connected before a test body can queue anything, so Results has an entry for
    // whatever Fm reports from the first command on.
    FmTest()
    {
        QObject::connect(&Fm, &TOru_FM::Finished, [this](TransferId id, const TransferResult &result) { Results.insert(id, result); });
    }
    // An id without a result gives -1 cast to the enum. Results.value(id) alone would give a
    // default-constructed result, whose outcome could pass for a real one.
    TransferOutcome OutcomeOf(TransferId id) const
    {
        return Results.contains(id) ? Results.value(id).Outcome : static_cast<TransferOutcome>(-1);
    }

    // Host, port, user and password go in anew with each tick. A test can therefore change
    // Password before its first tick, and a tick with another host text counts as changed settings
    // and ends the session.
    void TickOnce() { Fm.Tick(QStringLiteral("127.0.0.1"), Server.PortText(), FtpServer::kUser, Password); }
    // Ticks (as the owner's one-second timer would, only faster) until the condition holds.
    bool TickUntil(const std::function<bool()> &condition, int deadlineMs = test::kDefaultDeadlineMs)
    {
        // WaitFor gets the tick as its step, so the queue moves on while the condition is being
        // polled. Calls to test::WaitFor without a step leave the queue unticked, which some tests
        // below rely on.
        return test::WaitFor(condition, deadlineMs, [this] { TickOnce(); });
    }
    // Both questions are needed: an empty queue says nothing by itself about work still under way.
    bool Drained() const { return !Fm.HasQueued() && !Fm.IsBusy(); }
    // An error ends the wait early, so a halted queue fails at once and not at the deadline.
    // HasError() is asked again afterwards because a halt empties the queue too, and Drained()
    // alone would then look like success.
    bool RunAll() { return TickUntil([this] { return Drained() || Fm.HasError(); }) && !Fm.HasError(); }
    QString Local(const QString &name) const { return Box.File(name); }
    // The lock of the folder lock, its token written in local.
    static TransferCommand LockCommand(const QString &local, const QString &lock) { return {TransferVerb::Lock, local, lock, {}}; }
    // Takes the same pair of paths as LockCommand. The local folder is part of the command's
    // identity: the check after a halt compares it along with the lock's path.
    static TransferCommand UnlockCommand(const QString &local, const QString &lock) { return {TransferVerb::Unlock, local, lock, {}}; }

    // Queues command and ticks until its result is in; none when it did not come in time.
    std::optional<TransferResult> Run(TOru_FM &fm, const TransferCommand &command)
    {
        std::optional<TransferResult> result;
        fm.Ask(command, &fm, [&result](const TransferResult &finished) { result = finished; });
        TickUntil([&] { return result.has_value(); });
        return result;
    }
    std::optional<TransferResult> Run(const TransferCommand &command) { return Run(Fm, command); }
    // The names path lists; none when the queue halted first.
    std::optional<QStringList> List(const QString &path)
    {
        const std::optional<TransferResult> result = Run(TransferCommand::List(path));
        return result && result->Ok() ? std::optional<QStringList>(test::NamesOf(result->Entries)) : std::nullopt;
    }

    TOru_FM Fm;
    // Every result the queue reported, by id.
    QHash<TransferId, TransferResult> Results;
    // The right password unless a test overwrites it before ticking.
    QString Password = QString::fromLatin1(FtpServer::kPassword);
};

// The queue's work against each server a studio runs.
using FmOnEachServer = test::OnEachServer<FmTest>;

// Fills a buffer with bytes that show up lost, repeated or shifted blocks. The term i * 31 alone
// would repeat every 256 bytes; i / 251 moves it on by one every 251 bytes. Byte 0 is 0 and byte
// 256 is (7936 + 1) & 0xFF = 1, and the whole pattern comes round only after 251 * 128 = 32128
// bytes, which is no power of two.
QByteArray Pattern(qint64 size)
{
    // Left uninitialized because the loop writes each byte from 0 to size - 1.
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
    return data;
}

// The same command asked twice is one, its askers sharing its id; paths that differ in
// letter case are different files on a Linux server.
TEST_F(FmTest, AddCommandSharesDuplicatesAndKeepsLetterCase)
{
    const TransferId first = Fm.AddCommand(TransferCommand::Get("/tmp/a", "/r/a"));
    EXPECT_EQ(Fm.AddCommand(TransferCommand::Get("/tmp/a", "/r/a")), first);
    EXPECT_NE(Fm.AddCommand(TransferCommand::Get("/tmp/A", "/r/A")), first);
    Fm.AddCommand(TransferCommand::Get("/tmp/b", "/r/b"));
    // Four calls leave three entries, in the order of asking: the repeated one joined the first
    // and did not move it. No tick has run, so nothing has left the queue yet.
    EXPECT_EQ(Fm.Queued(), (QList<TransferCommand>{TransferCommand::Get("/tmp/a", "/r/a"), TransferCommand::Get("/tmp/A", "/r/A"),
                                                   TransferCommand::Get("/tmp/b", "/r/b")}));
}

TEST_F(FmTest, NothingConnectsUntilACommandIsQueued)
{
    for (int i = 0; i < 5; ++i)
        TickOnce();
    EXPECT_FALSE(Fm.SessionOpen());
    EXPECT_EQ(Fm.View().Status, QStringLiteral("Ready"));
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/a"));
    TickOnce();
    EXPECT_TRUE(Fm.SessionOpen());
    EXPECT_EQ(Fm.View().Status, QStringLiteral("Connecting to FTP Server"));
    EXPECT_TRUE(Fm.HasQueued()) << "dispatched only after the login";
    ASSERT_TRUE(RunAll()) << Fm.View().Detail.toStdString();
    EXPECT_TRUE(QFileInfo(Server.LocalPath("/repo/a")).isDir());
    EXPECT_TRUE(Fm.LogText().contains("230")) << Fm.LogText().toStdString();
    EXPECT_FALSE(Fm.LogText().contains(Password)) << "the password never reaches the log";
}

TEST_P(FmOnEachServer, PutListMkdirFtpdelAndDelInQueueOrder)
{
    ASSERT_TRUE(WriteAll(Local("a.lws"), "scene a"));
    ASSERT_TRUE(WriteAll(Local("my shot.lws"), "scene with blanks"));
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/out"));
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/out/rgb"));
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/out/alpha"));
    Fm.AddCommand(TransferCommand::Put(Local("a.lws"), "/repo/b.lws"));
    Fm.AddCommand(TransferCommand::DeleteLocal(Local("a.lws")));
    Fm.AddCommand(TransferCommand::Put(Local("my shot.lws"), "/repo/out/rgb/my shot.lws"));
    ASSERT_TRUE(RunAll()) << Fm.View().Detail.toStdString() << Fm.LogText().toStdString();
    // "put" stores under the local file's own name, in the remote path's folder.
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/a.lws")), QByteArray("scene a"));
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/b.lws")));
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/out/rgb/my shot.lws")), QByteArray("scene with blanks"));
    EXPECT_TRUE(QFileInfo(Server.LocalPath("/repo/out/alpha")).isDir());
    EXPECT_FALSE(QFileInfo::exists(Local("a.lws"))) << "deleted after its upload";
    EXPECT_TRUE(Fm.LogText().contains("Oru: Deleted: a.lws\r\n"));

    const std::optional<QStringList> listing = List("/repo/*.lws");
    ASSERT_TRUE(listing);
    EXPECT_EQ(*listing, QStringList{"a.lws"}) << "the pattern's files only, not the folder \"out\"";

    Fm.AddCommand(TransferCommand::DeleteRemoteFile("/repo/out/rgb/my shot.lws"));
    Fm.AddCommand(TransferCommand::DeleteRemoteFolder("/repo/out/rgb"));
    ASSERT_TRUE(RunAll()) << Fm.View().Detail.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/out/rgb")));
    EXPECT_EQ(Fm.View().Status, QStringLiteral("Finished"));
}

// A folder, a file, a pattern, something missing: every server gives the same answer, blanks
// in names and folders included, and a file in a folder with a blank downloads.
TEST_P(FmOnEachServer, ListingsReadAlikeOnEveryServerTable)
{
    ASSERT_TRUE(Server.WriteFile("/repo/a.lws", "a"));
    ASSERT_TRUE(Server.WriteFile("/repo/Night Shot.lws", "night"));
    ASSERT_TRUE(Server.WriteFile("/repo/C.LWS", "upper case"));
    ASSERT_TRUE(Server.WriteFile("/repo/b.txt", "b"));
    ASSERT_TRUE(Server.MakeFolder("/repo/My Folder"));
    ASSERT_TRUE(Server.WriteFile("/repo/My Folder/x 1.png", "12345"));
    ASSERT_TRUE(Server.MakeFolder("/repo/shot_output"));
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"/repo/*.lws", {"Night Shot.lws", "a.lws"}},
        {"/repo/Night*", {"Night Shot.lws"}},
        {"/repo/My Folder", {"x 1.png"}},
        {"/repo/Night Shot.lws", {"Night Shot.lws"}},
        {"/repo/shot_output", {}},
        {"/repo/missing", {}},
        {"/repo/missing/rgb", {}},
        {"/repo/nothing*", {}},
    };
    for (const auto &[path, names] : cases) {
        const std::optional<QStringList> listing = List(path);
        ASSERT_TRUE(listing) << path.toStdString() << ": " << Fm.View().Detail.toStdString();
        QStringList listed = *listing;
        listed.sort();
        EXPECT_EQ(listed, names) << path.toStdString() << ": " << listing->join(u'|').toStdString();
    }
    Fm.AddCommand(TransferCommand::Get(Local("x 1.png"), "/repo/My Folder/x 1.png"));
    ASSERT_TRUE(RunAll()) << Fm.View().Detail.toStdString();
    EXPECT_EQ(ReadAll(Local("x 1.png")), QByteArray("12345"));
    EXPECT_FALSE(Fm.LogText().contains("LIST /")) << "no LIST with an argument goes to the server";
}

// Two askers whose listings are queued back to back each get their own, whenever they look:
// the second listing never takes the place of the first.
TEST_F(FmTest, ListingsQueuedBackToBackGoEachToItsOwnAsker)
{
    ASSERT_TRUE(Server.MakeFolder("/repo/a_output/rgb"));
    ASSERT_TRUE(Server.WriteFile("/repo/a_output/rgb/a_0001.png", "a"));
    ASSERT_TRUE(Server.WriteFile("/repo/shot.lws", "scene"));
    QHash<TransferId, TransferResult> results;
    QObject::connect(&Fm, &TOru_FM::Finished, [&](TransferId id, const TransferResult &result) { results.insert(id, result); });
    const TransferId images = Fm.AddCommand(TransferCommand::List("/repo/a_output/rgb"));
    const TransferId scenes = Fm.AddCommand(TransferCommand::List("/repo/*.lws"));
    ASSERT_NE(images, scenes);
    ASSERT_TRUE(RunAll()) << Fm.View().Detail.toStdString();
    ASSERT_TRUE(results.contains(scenes) && results.contains(images));
    EXPECT_EQ(test::NamesOf(results[scenes].Entries), QStringList{"shot.lws"});
    EXPECT_EQ(test::NamesOf(results[images].Entries), QStringList{"a_0001.png"});

    // A listing asked for again is listed again, never handed an earlier result.
    ASSERT_TRUE(Server.WriteFile("/repo/a_output/rgb/a_0002.png", "a"));
    const std::optional<QStringList> again = List("/repo/a_output/rgb");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->contains("a_0002.png")) << again->join(u'|').toStdString();
}

TEST_P(FmOnEachServer, GetOverwritesThroughPartFileAndHandlesEmptyAndUnsizedFiles)
{
    const QByteArray big = Pattern(3 * 1000 * 1000 + 17);
    ASSERT_TRUE(Server.WriteFile("/repo/big.zip", big));
    ASSERT_TRUE(Server.WriteFile("/repo/empty file.txt", {}));
    ASSERT_TRUE(WriteAll(Local("big.zip"), "old content that must go"));
    Fm.AddCommand(TransferCommand::Get(Local("big.zip"), "/repo/big.zip"));
    Fm.AddCommand(TransferCommand::Get(Local("empty file.txt"), "/repo/empty file.txt"));
    // Looked at every time data arrives: only the ".part" file exists until the end.
    bool sawPartOnly = false;
    bool sawFinalEarly = false;
    QObject::connect(Fm.Client(), &FtpClient::DataReceived, [&] {
        if (Fm.Received() == 0 || Fm.Queued().value(0).Local != Local("big.zip"))
            return;
        sawPartOnly = QFileInfo::exists(Local("big.zip.part"));
        sawFinalEarly = sawFinalEarly || QFileInfo::exists(Local("big.zip"));
    });
    ASSERT_TRUE(TickUntil([&] { return Drained() || Fm.HasError(); }));
    ASSERT_FALSE(Fm.HasError()) << Fm.View().Detail.toStdString();
    EXPECT_TRUE(sawPartOnly);
    EXPECT_FALSE(sawFinalEarly) << "the old file is gone and the new one appears only when complete";
    EXPECT_EQ(ReadAll(Local("big.zip")), big);
    EXPECT_FALSE(QFileInfo::exists(Local("big.zip.part")));
    EXPECT_TRUE(QFileInfo::exists(Local("empty file.txt")));
    EXPECT_EQ(QFileInfo(Local("empty file.txt")).size(), 0);
    EXPECT_TRUE(Fm.LogText().contains("Oru: Downloading: big.zip"));
}

TEST_P(FmOnEachServer, EmptyUploadCompletes)
{
    ASSERT_TRUE(WriteAll(Local("empty.png"), {}));
    Fm.AddCommand(TransferCommand::Put(Local("empty.png"), "/repo/empty.png"));
    ASSERT_TRUE(RunAll()) << Fm.View().Detail.toStdString();
    EXPECT_TRUE(QFileInfo::exists(Server.LocalPath("/repo/empty.png")));
}

TEST_F(FmTest, UploadOfAVanishedFileIsSkipped)
{
    ASSERT_TRUE(WriteAll(Local("b.png"), "b"));
    Fm.AddCommand(TransferCommand::Put(Local("gone.png"), "/repo/gone.png"));
    Fm.AddCommand(TransferCommand::Put(Local("b.png"), "/repo/b.png"));
    ASSERT_TRUE(RunAll());
    EXPECT_TRUE(Fm.LogText().contains("Oru: File not found /repo/gone.png\r\n"));
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/b.png")), QByteArray("b"));
}

TEST_P(FmOnEachServer, WrongPasswordHalts)
{
    Password = QStringLiteral("wrong");
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/x"));
    ASSERT_TRUE(TickUntil([this] { return Fm.HasError(); }));
    EXPECT_EQ(Fm.View().Status, QStringLiteral("FTP ERROR!"));
    // Beside the program's words, the server's own: a 530 is not always the password.
    EXPECT_TRUE(Fm.View().Detail.startsWith("Username or password incorrect (the server said: 530 ")) << Fm.View().Detail.toStdString();
    EXPECT_TRUE(Fm.View().Detail.endsWith(")"));
    EXPECT_FALSE(Fm.View().Detail.contains(u'\r') || Fm.View().Detail.contains(u'\n'));
    EXPECT_FALSE(Fm.HasQueued());
    EXPECT_FALSE(Fm.LoggedIn());
    for (int i = 0; i < 3; ++i)
        TickOnce();
    EXPECT_TRUE(Fm.HasError()) << "halted until the owner clears it";
    Fm.ClearError();
    EXPECT_EQ(Fm.View().Status, QStringLiteral("Ready"));
}

TEST_P(FmOnEachServer, MissingFileIsRetriedUntilNotFound)
{
    const TransferId id = Fm.AddCommand(TransferCommand::Get(Local("nothere.lws"), "/repo/nothere.lws"));
    int attemptsSeenBeforeHalt = 0;
    ASSERT_TRUE(TickUntil([&] {
        if (!Fm.HasError())
            attemptsSeenBeforeHalt = std::max(attemptsSeenBeforeHalt, Fm.Attempts());
        return Fm.HasError();
    }));
    EXPECT_EQ(attemptsSeenBeforeHalt, 20) << "no halt before the 21st try";
    EXPECT_EQ(Fm.View().Status, QStringLiteral("FTP ERROR!"));
    EXPECT_EQ(Fm.View().Detail, QStringLiteral("File nothere.lws not found"));
    EXPECT_TRUE(Fm.LogText().contains("Oru: Waiting on file data on nothere.lws"));
    EXPECT_FALSE(QFileInfo::exists(Local("nothere.lws")));
    EXPECT_EQ(OutcomeOf(id), TransferOutcome::Missing);
}

#ifndef Q_OS_WIN
// Under Wine the test does not own its server, which it would stop.
TEST_F(FmTest, NoServerListening)
{
    Server.Stop();
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/x"));
    ASSERT_TRUE(TickUntil([this] { return Fm.HasError(); }));
    EXPECT_EQ(Fm.View().Status, QStringLiteral("FTP ERROR!"));
    EXPECT_EQ(Fm.View().Detail, QStringLiteral("Check settings and network connection. Error."));
}
#endif

TEST_P(FmOnEachServer, RejectedCommandHaltsWithFailure)
{
    ASSERT_TRUE(WriteAll(Local("a.ini"), "a"));
    const TransferId put = Fm.AddCommand(TransferCommand::Put(Local("a.ini"), "/repo/missing/a.ini"));
    const TransferId after = Fm.AddCommand(TransferCommand::MakeFolder("/repo/after"));
    ASSERT_TRUE(TickUntil([this] { return Fm.HasError(); }));
    EXPECT_EQ(Fm.View().Status, QStringLiteral("FTP FAILURE!"));
    EXPECT_EQ(Fm.View().Detail, QStringLiteral("Check settings and network connection. Failure."));
    EXPECT_EQ(OutcomeOf(put), TransferOutcome::Halted);
    EXPECT_EQ(Results.value(put).Text, Fm.View().Detail);
    // The refusal the halt stands on, for the command's owner to judge: a folder that is not
    // there is refused for good on every server.
    EXPECT_TRUE(Results.value(put).Reply.IsPermanentNegative()) << Results.value(put).Reply.Code;
    EXPECT_EQ(OutcomeOf(after), TransferOutcome::Dropped) << "what was queued behind it is reported dropped";
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/after")));
}

// A folder the server will not make, and images it will not take, are reported; the
// images stay on disk and everything queued behind them still runs.
TEST_P(FmOnEachServer, RefusedFoldersAndDeliveriesAreReportedAndTheQueueGoesOn)
{
    ASSERT_TRUE(WriteAll(Local("a.png"), "a"));
    ASSERT_TRUE(WriteAll(Local("b.png"), "b"));
    const TransferId folder = Fm.AddCommand(TransferCommand::MakeFolder("/repo/missing/child"));
    const TransferId refused = Fm.AddCommand(TransferCommand::Deliver(Local("a.png"), "/repo/missing/child/a.png"));
    const TransferId delivered = Fm.AddCommand(TransferCommand::Deliver(Local("b.png"), "/repo/b.png"));
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/after"));
    ASSERT_TRUE(RunAll()) << Fm.View().Detail.toStdString();
    EXPECT_FALSE(Fm.HasError());
    EXPECT_TRUE(Fm.LogText().contains("ERROR: Could not create the folder /repo/missing/child: "));
    EXPECT_TRUE(Fm.LogText().contains("ERROR: The server refused /repo/missing/child/a.png: "));
    EXPECT_EQ(OutcomeOf(folder), TransferOutcome::Refused);
    EXPECT_EQ(OutcomeOf(refused), TransferOutcome::Refused);
    EXPECT_EQ(Results.value(folder).Reply.Code, 550) << Results.value(folder).Text.toStdString();
    // The image goes up under its full path: the refusal is STOR's, which servers word as 550
    // or as 553 ("file name not allowed").
    EXPECT_TRUE(Results.value(refused).Reply.Code == 550 || Results.value(refused).Reply.Code == 553)
        << Results.value(refused).Reply.Code << " " << Results.value(refused).Text.toStdString();
    EXPECT_EQ(Results.value(refused).Text, Results.value(refused).Reply.Text()) << "the message names the server's words";
    EXPECT_EQ(OutcomeOf(delivered), TransferOutcome::Done);
    EXPECT_TRUE(QFileInfo::exists(Local("a.png"))) << "a refused image is kept";
    EXPECT_FALSE(QFileInfo::exists(Local("b.png"))) << "a delivered one goes";
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/b.png")), QByteArray("b"));
    EXPECT_TRUE(QFileInfo(Server.LocalPath("/repo/after")).isDir());
}

TEST_P(FmOnEachServer, MakingAFolderThatExistsCountsAsDone)
{
    ASSERT_TRUE(Server.MakeFolder("/repo/out"));
    ASSERT_TRUE(WriteAll(Local("a.png"), "image"));
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/out"));
    Fm.AddCommand(TransferCommand::Put(Local("a.png"), "/repo/out/a.png"));
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/out/new"));
    ASSERT_TRUE(RunAll()) << Fm.View().Detail.toStdString();
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/out/a.png")), QByteArray("image")) << "the upload behind it still runs";
    EXPECT_TRUE(QFileInfo(Server.LocalPath("/repo/out/new")).isDir());
}

TEST_P(FmOnEachServer, DeletingWhatIsAlreadyGoneCountsAsDone)
{
    // Another purge ran first: its deletions must not strand the rest of this list.
    ASSERT_TRUE(Server.WriteFile("/repo/there.png", "x"));
    ASSERT_TRUE(Server.MakeFolder("/repo/empty"));
    for (const TransferCommand &command : {TransferCommand::DeleteRemoteFile("/repo/gone.png"), TransferCommand::DeleteRemoteFolder("/repo/gone"),
                                   TransferCommand::DeleteRemoteFile("/repo/there.png"), TransferCommand::DeleteRemoteFolder("/repo/empty")})
        Fm.AddCommand(command);
    ASSERT_TRUE(RunAll()) << Fm.View().Detail.toStdString() << Fm.LogText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/there.png")));
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/empty")));
    // A folder that is there and cannot be removed is still a refusal.
    ASSERT_TRUE(Server.MakeFolder("/repo/full"));
    ASSERT_TRUE(Server.WriteFile("/repo/full/a.png", "x"));
    Fm.AddCommand(TransferCommand::DeleteRemoteFolder("/repo/full"));
    ASSERT_TRUE(TickUntil([this] { return Fm.HasError(); }));
    EXPECT_EQ(Fm.View().Status, QStringLiteral("FTP FAILURE!"));
}

TEST_F(FmTest, MalformedCommandsAreDroppedWithAnError)
{
    ASSERT_TRUE(WriteAll(Local("a.png"), "image"));
    const QList<TransferCommand> malformed = {TransferCommand::Get(Local("x"), {}), TransferCommand::Get({}, "/repo/x"),
                                              TransferCommand::Put(Local("a.png"), {}), TransferCommand::MakeFolder({}),
                                              TransferCommand::DeleteRemoteFile({}), TransferCommand::DeleteRemoteFolder({}),
                                              TransferCommand::DeleteLocal({}), TransferCommand::List({}),
                                              TransferCommand::Rename("/repo/a.png", {}), TransferCommand{TransferVerb::Lock, {}, "/repo/lock", {}}};
    QList<TransferId> ids;
    for (const TransferCommand &command : malformed)
        ids << Fm.AddCommand(command);
    Fm.AddCommand(TransferCommand::Put(Local("a.png"), "/repo/a.png"));
    ASSERT_TRUE(RunAll()) << Fm.View().Detail.toStdString();
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/a.png")), QByteArray("image")) << "the good command behind them runs";
    EXPECT_EQ(Fm.LogText().count("ERROR: Dropped transfer command"), malformed.size()) << Fm.LogText().toStdString();
    for (const TransferId id : ids)
        EXPECT_EQ(OutcomeOf(id), TransferOutcome::Dropped);
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/x")));
}

TEST_P(FmOnEachServer, AFileThatAppearsLaterIsFetched)
{
    Fm.AddCommand(TransferCommand::Get(Local("late.lws"), "/repo/late.lws"));
    ASSERT_TRUE(TickUntil([this] { return Fm.Attempts() >= 3 || Fm.HasError(); }));
    ASSERT_FALSE(Fm.HasError());
    ASSERT_TRUE(Server.WriteFile("/repo/late.lws", "arrived"));
    ASSERT_TRUE(RunAll()) << Fm.View().Detail.toStdString();
    EXPECT_EQ(ReadAll(Local("late.lws")), QByteArray("arrived"));
}

TEST_F(FmTest, LineBreakInAnArgumentIsRefusedNotSent)
{
    ASSERT_TRUE(Server.WriteFile("/repo/victim.txt", "v"));
    Fm.AddCommand(TransferCommand::DeleteRemoteFile("/repo/x\r\nDELE /repo/victim.txt"));
    ASSERT_TRUE(TickUntil([this] { return Fm.HasError(); }));
    EXPECT_EQ(Fm.View().Status, QStringLiteral("FTP FAILURE!"));
    EXPECT_TRUE(QFileInfo::exists(Server.LocalPath("/repo/victim.txt")));
}

TEST_F(FmTest, SettingsChangeBetweenTicksForcesANewLogin)
{
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/a"));
    ASSERT_TRUE(RunAll());
    ASSERT_TRUE(Fm.LoggedIn());
    Fm.TakeLogLines();
    Fm.Tick(QStringLiteral("localhost"), Server.PortText(), FtpServer::kUser, Password);
    EXPECT_FALSE(Fm.LoggedIn());
    EXPECT_FALSE(Fm.SessionOpen());
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/b"));
    ASSERT_TRUE(RunAll());
    EXPECT_TRUE(Fm.LogText().contains("230")) << "logged in again";
    EXPECT_TRUE(QFileInfo(Server.LocalPath("/repo/b")).isDir());
}

TEST_F(FmTest, IdleConnectionIsDroppedAndTheNextCommandLogsInAgain)
{
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/a"));
    ASSERT_TRUE(RunAll());
    ASSERT_TRUE(Fm.SessionOpen());
    ASSERT_EQ(Fm.IdleTicks(), 0);
    for (int i = 0; i < 600; ++i)
        TickOnce();
    EXPECT_FALSE(Fm.HasError());
    EXPECT_EQ(Fm.View().Status, QStringLiteral("Connected to FTP Server"));
    TickOnce();
    ASSERT_TRUE(Fm.HasError());
    EXPECT_EQ(Fm.View().Status, QStringLiteral("Disconnected"));
    EXPECT_EQ(Fm.View().Detail, QStringLiteral("Lack of activity"));
    Fm.ClearError();
    Fm.TakeLogLines();
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/b"));
    ASSERT_TRUE(RunAll());
    EXPECT_TRUE(Fm.LogText().contains("230"));
    EXPECT_TRUE(QFileInfo(Server.LocalPath("/repo/b")).isDir());
}

#ifndef Q_OS_WIN
// Servers of a configuration of their own, killed sessions and a full disk: on Linux only.
class FmShortTimeoutServerTest : public FmTest {
protected:
    void SetUp() override
    {
        Server.SetExtraConfig(QStringLiteral("idle_session_timeout=1\n"));
        FmTest::SetUp();
    }
};

TEST_F(FmShortTimeoutServerTest, ServerEndingAnIdleSessionIsNoError)
{
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/a"));
    ASSERT_TRUE(RunAll());
    ASSERT_TRUE(test::WaitFor([this] { return !Fm.SessionOpen(); }, 10000)) << Fm.LogText().toStdString();
    EXPECT_FALSE(Fm.HasError());
    EXPECT_FALSE(Fm.LoggedIn());
    EXPECT_TRUE(Fm.LogText().contains("Oru: The server closed the idle connection"));
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/b"));
    ASSERT_TRUE(RunAll()) << Fm.View().Detail.toStdString();
    EXPECT_TRUE(QFileInfo(Server.LocalPath("/repo/b")).isDir());
}

// A server that allows one session: a second is refused with 421.
class FmOneSessionServerTest : public FmTest {
protected:
    void SetUp() override
    {
        Server.SetExtraConfig(QStringLiteral("max_clients=1\nmax_per_ip=1\n"));
        FmTest::SetUp();
    }
};

// Refused, the queue waits before it asks again, and once it has the session it lets it go
// when idle, so that the other clients of such a server get their turn.
TEST_F(FmOneSessionServerTest, ARefusedSessionWaitsBeforeItsNextTryAndIsNotHeldIdleOnceItGetsOne)
{
    TOru_FM holder;
    const auto tickHolder = [&] { holder.Tick(QStringLiteral("127.0.0.1"), Server.PortText(), FtpServer::kUser, Password); };
    // The server may still count the session of the fixture's own look at its greeting: the
    // holder asks again until it gets in.
    const auto runOnHolder = [&](const TransferCommand &command) {
        std::optional<TransferResult> result;
        return test::WaitFor([&] {
            if (result && !result->Ok() && holder.HasError())
                result.reset();
            if (!result && !holder.HasQueued()) {
                holder.ClearError();
                holder.Ask(command, &holder, [&result](const TransferResult &finished) { result = finished; });
            }
            return result && result->Ok();
        }, 3 * TOru_FM::kRefusedWaitCeilingMs, tickHolder);
    };
    ASSERT_TRUE(runOnHolder(TransferCommand::MakeFolder("/repo/a"))) << holder.LogText().toStdString();

    Fm.AddCommand(TransferCommand::MakeFolder("/repo/b"));
    ASSERT_TRUE(TickUntil([&] { return Fm.SessionRefusals() == 1; })) << Fm.LogText().toStdString();
    QElapsedTimer sinceRefusal;
    sinceRefusal.start();
    EXPECT_TRUE(Fm.RefusalText().startsWith("421 ")) << Fm.RefusalText().toStdString();
    EXPECT_TRUE(Fm.HasError());
    EXPECT_TRUE(Fm.LogText().contains("Oru: The server refused the connection: 421 ")) << Fm.LogText().toStdString();
    // Cleared and ticked at once, as an owner may: no new session before the wait.
    Fm.ClearError();
    Fm.AddCommand(TransferCommand::MakeFolder("/repo/b"));
    for (int tick = 0; tick < 5; ++tick) {
        TickOnce();
        QCoreApplication::processEvents();
    }
    if (sinceRefusal.elapsed() < TOru_FM::kRefusedWaitMs / 2) {
        EXPECT_FALSE(Fm.SessionOpen());
        EXPECT_EQ(Fm.SessionRefusals(), 1u);
    }

    holder.EndSession();
    ASSERT_TRUE(TickUntil([&] { return QFileInfo(Server.LocalPath("/repo/b")).isDir(); }, 3 * TOru_FM::kRefusedWaitMs + test::kDefaultDeadlineMs))
        << Fm.LogText().toStdString();
    EXPECT_TRUE(Fm.LoggedIn());
    ASSERT_TRUE(TickUntil([&] { return !Fm.SessionOpen(); })) << "let go once idle";
    EXPECT_FALSE(Fm.HasError());
    EXPECT_TRUE(runOnHolder(TransferCommand::MakeFolder("/repo/c"))) << "the one session is free: " << holder.LogText().toStdString();
}

class FmSlowServerTest : public FmTest {
protected:
    void SetUp() override
    {
        // Slow enough that the session can be cut in the middle of a download.
        Server.SetExtraConfig(QStringLiteral("local_max_rate=2000000\n"));
        FmTest::SetUp();
    }
};

TEST_F(FmSlowServerTest, SessionKilledMidDownloadDropsPartAndRetriesWhole)
{
    const QByteArray big = Pattern(4 * 1000 * 1000);
    ASSERT_TRUE(Server.WriteFile("/repo/big.zip", big));
    const TransferCommand command = TransferCommand::Get(Local("big.zip"), "/repo/big.zip");
    Fm.AddCommand(command);
    ASSERT_TRUE(TickUntil([this] { return Fm.Received() > 500 * 1000; }))
        << Fm.LogText().toStdString() << Fm.Received();
    Server.KillSessions();
    ASSERT_TRUE(TickUntil([this] { return Fm.HasError(); }));
    EXPECT_FALSE(Fm.HasQueued());
    EXPECT_FALSE(QFileInfo::exists(Local("big.zip.part"))) << "half a file would only fill the disk";
    EXPECT_FALSE(QFileInfo::exists(Local("big.zip"))) << "a broken download is never reported done";

    Fm.ClearError();
    Fm.AddCommand(command);
    ASSERT_TRUE(RunAll()) << Fm.View().Detail.toStdString();
    EXPECT_EQ(ReadAll(Local("big.zip")), big);
    EXPECT_FALSE(QFileInfo::exists(Local("big.zip.part")));
}

TEST_F(FmTest, DownloadsOntoAFullDiskFailNamingTheCauseAndLeaveNothing)
{
    const QString disk = Local("disk");
    test::TmpfsMount mount(disk, 256 * 1024);
    ASSERT_TRUE(mount.IsMounted()) << mount.Error().toStdString();
    ASSERT_TRUE(Server.WriteFile("/repo/big.zip", Pattern(1000 * 1000)));
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", "[Oru]\r\nVersion=v1.8.0\r\n\r\n[1]\r\nStartFrame=1\r\n"));

    // Larger than the free space: fails as it writes.
    Fm.AddCommand(TransferCommand::Get(disk + "/big.zip", "/repo/big.zip"));
    ASSERT_TRUE(TickUntil([this] { return Fm.HasError(); })) << Fm.LogText().toStdString();
    EXPECT_TRUE(Fm.View().Detail.startsWith("Can not download big.zip: ")) << Fm.View().Detail.toStdString();
    EXPECT_TRUE(Fm.View().Detail.contains("space", Qt::CaseInsensitive)) << Fm.View().Detail.toStdString();
    EXPECT_TRUE(QDir(disk).isEmpty()) << "the .part file goes";

    // A small queue file onto a disk with no room left: an error, never an empty queue.
    ASSERT_TRUE(test::FillDisk(disk, 0));
    Fm.ClearError();
    Fm.AddCommand(TransferCommand::Get(disk + "/0_oru_scenes_offsite.ini", "/repo/0_oru_scenes_offsite.ini"));
    ASSERT_TRUE(TickUntil([this] { return Fm.HasError(); })) << Fm.LogText().toStdString();
    EXPECT_TRUE(Fm.View().Detail.contains("space", Qt::CaseInsensitive)) << Fm.View().Detail.toStdString();
    EXPECT_FALSE(QFileInfo::exists(disk + "/0_oru_scenes_offsite.ini"));
    EXPECT_FALSE(QFileInfo::exists(disk + "/0_oru_scenes_offsite.ini.part"));
}

TEST_F(FmSlowServerTest, SessionKilledMidUploadIsNeverReportedDone)
{
    const QByteArray big = Pattern(4 * 1000 * 1000);
    ASSERT_TRUE(WriteAll(Local("big.png"), big));
    Fm.AddCommand(TransferCommand::Put(Local("big.png"), "/repo/big.png"));
    Fm.AddCommand(TransferCommand::DeleteLocal(Local("big.png")));
    ASSERT_TRUE(TickUntil([this] { return QFileInfo(Server.LocalPath("/repo/big.png")).size() > 500 * 1000; }));
    Server.KillSessions();
    ASSERT_TRUE(TickUntil([this] { return Fm.HasError(); }));
    EXPECT_FALSE(Fm.HasQueued());
    EXPECT_TRUE(QFileInfo::exists(Local("big.png"))) << "the local image stays for the next pass";
}
#endif

// Two clients of one farm: while one holds the queue lock, the other's lock command waits,
// and the commands behind it wait with it.
TEST_P(FmOnEachServer, TheQueueLockIsHeldByOneClientAtATime)
{
    ASSERT_TRUE(Server.MakeFolder("/repo"));
    ASSERT_TRUE(Server.WriteFile("/repo/q.ini", "queue"));
    const QString lock = "/repo/0_oru_queue_lock";
    TOru_FM other;
    Fm.SetLockHolder("node 1");
    other.SetLockHolder("manager");
    Fm.AddCommand(LockCommand(Box.Path(), lock));
    ASSERT_TRUE(RunAll()) << Fm.LogText().toStdString();
    ASSERT_TRUE(Fm.HoldsLock());
    EXPECT_TRUE(Fm.HeldLockToken().startsWith("oru_lock_node1.")) << "a plain name without blanks";
    EXPECT_EQ(QDir(Server.LocalPath(lock)).entryList(QDir::Files), QStringList{Fm.HeldLockToken()});
    EXPECT_TRUE(QDir(Box.Path()).entryList(QDir::Files).isEmpty()) << "the local token file goes once sent";

    QDir().mkpath(Box.File("other"));
    std::optional<TransferOutcome> otherLock;
    other.Ask(LockCommand(Box.File("other"), lock), &other, [&](const TransferResult &result) { otherLock = result.Outcome; });
    other.AddCommand(TransferCommand::Get(Box.File("other/q.ini"), "/repo/q.ini"));
    const auto tickOther = [&] { other.Tick("127.0.0.1", Server.PortText(), FtpServer::kUser, Password); };
    EXPECT_FALSE(test::WaitFor([&] { return !other.HasQueued(); }, 2000, tickOther)) << "waits for the holder";
    EXPECT_FALSE(QFileInfo::exists(Box.File("other/q.ini")));
    EXPECT_FALSE(other.HoldsLock());

    Fm.AddCommand(UnlockCommand(Box.Path(), lock));
    ASSERT_TRUE(RunAll());
    EXPECT_FALSE(Fm.HoldsLock());
    ASSERT_TRUE(test::WaitFor([&] { return !other.HasQueued() || other.HasError(); }, test::kDefaultDeadlineMs, tickOther));
    ASSERT_TRUE(other.HoldsLock()) << other.View().Detail.toStdString() << "\n" << other.LogText().toStdString();
    EXPECT_EQ(ReadAll(Box.File("other/q.ini")), QByteArray("queue"));
    EXPECT_EQ(otherLock, TransferOutcome::Done);

    // A halt while holding it (a folder that is not there): clearing the halt releases it.
    other.AddCommand(TransferCommand::Put(Box.File("other/q.ini"), "/nowhere/q.ini"));
    ASSERT_TRUE(test::WaitFor([&] { return other.HasError(); }, test::kDefaultDeadlineMs, tickOther));
    other.ClearError();
    EXPECT_EQ(other.Queued(), QList<TransferCommand>{UnlockCommand(Box.File("other"), lock)});
    ASSERT_TRUE(test::WaitFor([&] { return !other.HasQueued() && !other.IsBusy(); }, test::kDefaultDeadlineMs, tickOther));
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath(lock)));
    EXPECT_TRUE(other.HeldLockToken().isEmpty());
}

// A server that will not let the client make the lock folder: a clear halt, never a wait for
// a holder that does not exist.
TEST_P(FmOnEachServer, ALockFolderTheServerWillNotMakeHaltsNamingIt)
{
    // The test's own, not the account's; under Wine, where the test runs as the account, the
    // script that runs it made this folder.
    ASSERT_TRUE(QDir().mkpath(Server.LocalPath("/readonly")));
    Fm.AddCommand(LockCommand(Box.Path(), "/readonly/0_oru_queue_lock"));
    Fm.AddCommand(TransferCommand::MakeFolder("/repo"));
    ASSERT_TRUE(TickUntil([this] { return Fm.HasError(); }));
    EXPECT_EQ(Fm.View().Halt, FmHalt::Failure);
    EXPECT_TRUE(Fm.View().Detail.startsWith("Can not create the queue lock /readonly/0_oru_queue_lock: 550")) << Fm.View().Detail.toStdString();
    EXPECT_FALSE(Fm.HasQueued()) << "nothing behind the lock runs";
    EXPECT_TRUE(Fm.HeldLockToken().isEmpty());
}

// The lock's waits cut to fractions of a second, so its stale, hold and wait cases run in
// seconds; their proportions stay the farm's (the hold limit well below the stale time).
QueueLockTiming ShortLockTiming()
{
    QueueLockTiming timing;
    timing.StaleMs = 1000;
    timing.HoldFloorMs = 400;
    // Even the longest hold, 900 ms, ends before the 1000 ms after which a waiter may break the
    // lock, so a live holder stops writing before that.
    timing.HoldCeilingMs = 900;
    // Longer than the stale time: a waiter that sees the same token for 1000 ms still has 800 ms
    // to break the lock and take it before it would give up.
    timing.WaitFloorMs = 1800;
    return timing;
}

// What a holder that died leaves: its token, unchanged. A waiter breaks exactly that token and
// the folder once the stale time has passed, and takes the lock; a folder holding what is not
// the farm's goes aside whole, nothing in it deleted.
TEST_P(FmOnEachServer, AStaleLockIsBrokenAndAForeignFolderMovedAside)
{
    const QString lock = "/repo/0_oru_queue_lock";
    Fm.SetLockHolder("node1");
    Fm.SetLockTiming(ShortLockTiming());
    ASSERT_TRUE(Server.MakeFolder(lock));
    ASSERT_TRUE(Server.WriteFile(lock + "/oru_lock_node9.00000000deadbeef", "node9"));
    Fm.AddCommand(LockCommand(Box.Path(), lock));
    ASSERT_TRUE(RunAll()) << Fm.LogText().toStdString();
    ASSERT_TRUE(Fm.HoldsLock()) << Fm.LogText().toStdString();
    EXPECT_TRUE(Fm.LogText().contains("Oru: Breaking the queue lock of node9, unchanged for 1 seconds")) << Fm.LogText().toStdString();
    EXPECT_EQ(QDir(Server.LocalPath(lock)).entryList(QDir::Files), QStringList{Fm.HeldLockToken()});
    Fm.AddCommand(UnlockCommand(Box.Path(), lock));
    ASSERT_TRUE(RunAll());

    // A holder (or a breaker) that died between its MKD and its STOR leaves an empty folder.
    ASSERT_TRUE(Server.MakeFolder(lock));
    Fm.TakeLogLines();
    Fm.AddCommand(LockCommand(Box.Path(), lock));
    ASSERT_TRUE(RunAll()) << Fm.LogText().toStdString();
    ASSERT_TRUE(Fm.HoldsLock()) << Fm.LogText().toStdString();
    EXPECT_TRUE(Fm.LogText().contains("Oru: Breaking the queue lock of a client that has not finished taking it")) << Fm.LogText().toStdString();
    Fm.AddCommand(UnlockCommand(Box.Path(), lock));
    ASSERT_TRUE(RunAll());

    ASSERT_TRUE(Server.MakeFolder(lock + "/New folder"));
    ASSERT_TRUE(Server.WriteFile(lock + "/my notes.txt", "mine"));
    Fm.TakeLogLines();
    Fm.AddCommand(LockCommand(Box.Path(), lock));
    ASSERT_TRUE(RunAll()) << Fm.LogText().toStdString();
    ASSERT_TRUE(Fm.HoldsLock()) << Fm.LogText().toStdString();
    EXPECT_EQ(Fm.LogText().count("ERROR: The queue lock folder held what is not the farm's (New folder, my notes.txt)"), 1)
        << Fm.LogText().toStdString();
    const QStringList aside = QDir(Server.LocalPath("/repo")).entryList({"0_oru_queue_lock.stale-*"}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/" + aside[0] + "/my notes.txt")), QByteArray("mine"));
}

#ifndef Q_OS_WIN
// A server of a configuration of its own: on Linux only.
class FmTokenRefusedTest : public FmTest {
protected:
    void SetUp() override
    {
        // The server takes the lock folder and refuses the token in it, as a full disk does.
        Server.SetExtraConfig(QStringLiteral("deny_file={*oru_lock_*}\n"));
        FmTest::SetUp();
    }
};

// A client that cannot store its token takes the folder it made away at once, naming the
// server's reply: left empty, every client would wait until it is broken as stale. After a
// few refusals in a row it gives up, long before its wait limit: a full disk is no busy lock,
// and a client asking a few times a second would fill its log.
TEST_F(FmTokenRefusedTest, ALockFolderWhoseTokenTheServerRefusesGoesAtOnce)
{
    const QString lock = "/repo/0_oru_queue_lock";
    QueueLockTiming timing = ShortLockTiming();
    timing.StaleMs = 600000; // only the client's own removal can empty the place in time
    timing.WaitFloorMs = 600000;
    timing.RetryMinMs = timing.RetryMaxMs = 1500; // a window between attempts to look in
    Fm.SetLockTiming(timing);
    std::optional<TransferResult> outcome;
    Fm.Ask(LockCommand(Box.Path(), lock), &Fm, [&](const TransferResult &result) { outcome = result; });
    ASSERT_TRUE(TickUntil([&] { return Fm.LogText().contains("ERROR: The server refused the queue lock token: "); }))
        << Fm.LogText().toStdString();
    EXPECT_TRUE(TickUntil([&] { return !QFileInfo::exists(Server.LocalPath(lock)); }, 2000)) << "removed before the next attempt";
    ASSERT_TRUE(TickUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->Outcome, TransferOutcome::LockRefused);
    EXPECT_EQ(outcome->Reply.Code, 550) << "the token's refusal, as the server gave it";
    EXPECT_FALSE(Fm.HoldsLock());
    EXPECT_FALSE(Fm.HasError());
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath(lock))) << Fm.LogText().toStdString();
    EXPECT_EQ(Fm.LogText().count("ERROR: The server refused the queue lock token: "), 3);
    EXPECT_TRUE(Fm.LogText().contains("Oru: The server refused the queue lock token 3 times in a row; gave up for now"))
        << Fm.LogText().toStdString();
}
#endif

// Two waiters that find the same dead holder break it at once: each deletes the same token,
// one RMD and one MKD win, and the two hold the lock one after the other, never together.
TEST_P(FmOnEachServer, TwoWaitersBreakingAStaleLockAtOnceHoldItInTurn)
{
    const QString lock = "/repo/0_oru_queue_lock";
    ASSERT_TRUE(Server.MakeFolder(lock));
    ASSERT_TRUE(Server.WriteFile(lock + "/oru_lock_node9.00000000deadbeef", "node9"));
    TOru_FM other;
    QDir().mkpath(Box.File("other"));
    for (TOru_FM *fm : {&Fm, &other}) {
        QueueLockTiming timing = ShortLockTiming();
        timing.HoldFloorMs = timing.HoldCeilingMs = 60000; // each keeps it until it unlocks
        timing.WaitFloorMs = 60000; // and the other waits for it
        fm->SetLockTiming(timing);
    }
    Fm.SetLockHolder("node1");
    other.SetLockHolder("node2");
    Fm.AddCommand(LockCommand(Box.Path(), lock));
    other.AddCommand(LockCommand(Box.File("other"), lock));
    const auto tickBoth = [&] {
        TickOnce();
        other.Tick("127.0.0.1", Server.PortText(), FtpServer::kUser, Password);
    };
    bool together = false;
    const auto oneHolds = [&] {
        together = together || (Fm.HoldsLock() && other.HoldsLock());
        return Fm.HoldsLock() || other.HoldsLock() || Fm.HasError() || other.HasError();
    };
    ASSERT_TRUE(test::WaitFor(oneHolds, test::kDefaultDeadlineMs, tickBoth));
    ASSERT_FALSE(Fm.HasError() || other.HasError()) << Fm.View().Detail.toStdString() << other.View().Detail.toStdString() << "\n"
                                                   << Fm.LogText().toStdString() << "\n----\n" << other.LogText().toStdString();
    TOru_FM &first = Fm.HoldsLock() ? Fm : other;
    TOru_FM &second = Fm.HoldsLock() ? other : Fm;
    EXPECT_FALSE(test::WaitFor([&] { return second.HoldsLock(); }, 1000, tickBoth)) << "the other waits while it is held";
    first.AddCommand(UnlockCommand(&first == &Fm ? Box.Path() : Box.File("other"), lock));
    ASSERT_TRUE(test::WaitFor([&] { oneHolds(); return second.HoldsLock() || second.HasError(); }, test::kDefaultDeadlineMs, tickBoth));
    ASSERT_TRUE(second.HoldsLock()) << second.View().Detail.toStdString() << "\n" << second.LogText().toStdString();
    EXPECT_FALSE(together);
    EXPECT_EQ(QDir(Server.LocalPath(lock)).entryList(QDir::Files), QStringList{second.HeldLockToken()});
}

// A holder past its hold limit writes nothing more; a waiter past its wait limit gives up,
// says who holds the lock, and lets the commands behind the lock run.
TEST_P(FmOnEachServer, TheHoldAndWaitLimitsEnd)
{
    const QString lock = "/repo/0_oru_queue_lock";
    Fm.SetLockHolder("node1");
    Fm.SetLockTiming(ShortLockTiming());
    Fm.AddCommand(LockCommand(Box.Path(), lock));
    ASSERT_TRUE(RunAll());
    ASSERT_TRUE(Fm.HoldsLock());
    EXPECT_TRUE(test::WaitFor([&] { return !Fm.HoldsLock(); }, 3000)) << "the hold limit ends the hold";
    EXPECT_FALSE(Fm.HeldLockToken().isEmpty()) << "the lock itself stays until released";

    TOru_FM other;
    QDir().mkpath(Box.File("other"));
    other.SetLockHolder("manager");
    QueueLockTiming timing = ShortLockTiming();
    timing.StaleMs = 60000; // the holder is alive: never broken here
    timing.WaitFloorMs = 1000;
    other.SetLockTiming(timing);
    std::optional<TransferOutcome> otherLock;
    other.Ask(LockCommand(Box.File("other"), lock), &other, [&](const TransferResult &result) { otherLock = result.Outcome; });
    other.AddCommand(TransferCommand::MakeFolder("/repo/after"));
    ASSERT_TRUE(test::WaitFor([&] { return (!other.HasQueued() && !other.IsBusy()) || other.HasError(); }, test::kDefaultDeadlineMs,
                              [&] { other.Tick("127.0.0.1", Server.PortText(), FtpServer::kUser, Password); }));
    EXPECT_EQ(otherLock, TransferOutcome::LockRefused);
    EXPECT_FALSE(other.HoldsLock());
    EXPECT_TRUE(other.LogText().contains("Oru: The queue is locked by node1; gave up after 1 seconds")) << other.LogText().toStdString();
    EXPECT_TRUE(QFileInfo(Server.LocalPath("/repo/after")).isDir()) << "what follows the lock runs";
}

// The TEST_P cases above run only through this line, once for each server in kEveryServer. Cases
// written with TEST_F run once, against the fixture's own server.
INSTANTIATE_TEST_SUITE_P(Servers, FmOnEachServer, ::testing::ValuesIn(test::kEveryServer), test::ServerParamName);

TEST(QueueLock, TokensHoldersAndListings)
{
    const QString token = NewLockToken("Render Node #7 (café)");
    EXPECT_TRUE(QRegularExpression("^oru_lock_RenderNode7caf\\.[0-9a-f]{16}$").match(token).hasMatch()) << token.toStdString();
    EXPECT_NE(NewLockToken("n"), NewLockToken("n")) << "each taking has its own token";
    EXPECT_EQ(NewLockToken("").section('.', 0, 0), QStringLiteral("oru_lock_client"));
    EXPECT_EQ(LockHolder("oru_lock_node9.00000000deadbeef"), QStringLiteral("node9"));
    EXPECT_EQ(LockHolder("someone.txt"), QStringLiteral("someone"));

    const std::vector<std::pair<QString, LockFolder>> listings = {
        {"", {}},
        {"total 0\r\n", {}},
        {"-rw-r--r--    1 1001     1001            6 Dec 16 19:20 oru_lock_b.01\r\n"
         "-rw-r--r--    1 1001     1001            6 Dec 16 19:20 oru_lock_a.02\r\n",
         {{"oru_lock_a.02", "oru_lock_b.01"}, {}}},
        {"drwxr-xr-x    2 1001     1001         4096 Dec 16 19:20 .\r\n"
         "-rw-r--r--    1 1001     1001            6 Dec 16 19:20 /repo/0_oru_queue_lock/oru_lock_c.03\r\n",
         {{"oru_lock_c.03"}, {}}},
        // What an FTP program or a NAS leaves: read whole, and never taken for a token.
        {"drwxr-xr-x    2 1001     1001         4096 Dec 16 19:20 New folder\r\n"
         "-rw-r--r--    1 1001     1001            6 Dec 16 19:20 my  notes.txt\r\n"
         "-rw-r--r--    1 1001     1001            6 Dec 16 19:20 oru_lock_d.04\r\n"
         "drwxr-xr-x    2 1001     1001         4096 Dec 16 19:20 oru_lock_folder\r\n",
         {{"oru_lock_d.04"}, {"New folder", "my  notes.txt", "oru_lock_folder"}}},
    };
    for (const auto &[listing, folder] : listings) {
        EXPECT_EQ(ReadLockFolder(ReadListing(listing)).Tokens, folder.Tokens) << listing.toStdString();
        EXPECT_EQ(ReadLockFolder(ReadListing(listing)).Others, folder.Others) << listing.toStdString();
    }
    EXPECT_EQ(StaleLockFolderName("/repo/0_oru_queue_lock", QDateTime(QDate(2026, 12, 17), QTime(3, 4, 5))),
              QStringLiteral("/repo/0_oru_queue_lock.stale-20261217-030405"));
}

TEST(QueueLock, TheObserverTimesOnlyAnUnchangedLock)
{
    // See() gets the time as an argument, so no real waiting is needed. It returns how long the
    // folder has looked the same: 61000 - 1000 = 60000 for the unchanged token, and 0 whenever a
    // token or another entry differs from the last look. After Forget() the same empty folder
    // starts again at 0, where it would otherwise have reached 2000.
    LockObserver seen;
    EXPECT_EQ(seen.See({{"a"}, {}}, 1000), 0);
    EXPECT_EQ(seen.See({{"a"}, {}}, 61000), 60000);
    EXPECT_EQ(seen.See({{"a", "b"}, {}}, 62000), 0) << "another token: another lock";
    EXPECT_EQ(seen.See({{"a", "b"}, {"New folder"}}, 62500), 0) << "something else arrived";
    EXPECT_EQ(seen.See({}, 63000), 0);
    EXPECT_EQ(seen.See({}, 64000), 1000) << "an empty folder ages too";
    seen.Forget();
    EXPECT_EQ(seen.See({}, 65000), 0);
}

// The lock's limits follow the server's reply time, with floors, and never let a live holder
// write past the time a waiter takes its lock for stale.
TEST(QueueLock, LimitsFollowTheReplyTime)
{
    // A server reply time and the hold and wait limits expected for it, all in milliseconds.
    struct Case {
        qint64 ReplyMs;
        qint64 Hold;
        qint64 Wait;
    };
    // The values fit a hold of 60 and a wait of 120 reply times, kept within bounds. At 250 ms the
    // hold would be 15000 and is raised to 20000; at 500 ms it is 30000 with a wait of 60000; at
    // 750 ms both reach their upper bounds, 45000 and 90000, and 5000 ms changes nothing more.
    const std::vector<Case> cases = {
        {0, 20000, 30000},    {1, 20000, 30000},      {250, 20000, 30000},
        {500, 30000, 60000},  {750, 45000, 90000},    {5000, 45000, 90000},
    };
    const QueueLockTiming timing;
    for (const Case &c : cases) {
        EXPECT_EQ(timing.HoldLimitMs(c.ReplyMs), c.Hold) << c.ReplyMs;
        EXPECT_EQ(timing.WaitLimitMs(c.ReplyMs), c.Wait) << c.ReplyMs;
        // Holds even for the slowest server in the table. If the hold could outlast the stale
        // time, a waiter would break the lock while its holder was still writing.
        EXPECT_LT(timing.HoldLimitMs(c.ReplyMs), timing.StaleMs) << c.ReplyMs;
    }
}

// After each give-up in a row the pause doubles from the floor, never past a quarter of the
// check interval nor the ceiling, and is at least half of its step: clients spread, none
// idles a whole check. A lock had starts over from the floor.
TEST(QueueLock, TheBackOffAfterAGiveUpStaysWellBelowTheCheckInterval)
{
    struct Case {
        const char *What;
        qint64 CheckMs;
        QList<qint64> Steps; // the full pause of each give-up in a row
    };
    const std::vector<Case> cases = {
        {"a five-minute check", 300000, {2000, 4000, 8000, 16000, 30000, 30000}},
        {"a thirty-second check", 30000, {2000, 4000, 7500, 7500}},
        {"a check every eight seconds", 8000, {2000, 2000, 2000}},
        {"a check every second", 1000, {250, 250}},
    };
    for (const Case &c : cases) {
        LockBackOff backOff;
        for (int round = 0; round < 2; ++round) {
            for (const qint64 step : c.Steps) {
                const int pause = backOff.Next(c.CheckMs);
                EXPECT_GE(pause, step / 2) << c.What;
                EXPECT_LE(pause, step) << c.What;
            }
            backOff.Reset();
        }
    }
}

} // namespace
} // namespace starvane

#pragma once
// What every test file shares: a sandbox folder, the server fixture, bounded waits.

#include "core/node_status.h"
#include "core/queue_lock.h"
#include "core/settings.h"
#include "core/transfer_command.h"
#include "tests/support/ftp_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

// Readable QStrings in test failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace starvane {
class TOru_FM;
}

namespace starvane::test {

inline constexpr int kDefaultDeadlineMs = 20000;
// How often a waiting test looks again (and ticks what it drives).
inline constexpr int kPollMs = 10;

// A fresh temporary folder per test.
class Sandbox {
public:
    Sandbox() { EXPECT_TRUE(Dir.isValid()); }
    QString Path() const { return Dir.path(); }
    QString File(const QString &name) const { return Dir.filePath(name); }

private:
    QTemporaryDir Dir;
};

// timing with edit applied: a test shortens or lengthens the lock's waits, on a running
// queue too.
inline QueueLockTiming Retimed(QueueLockTiming timing, const std::function<void(QueueLockTiming &)> &edit)
{
    edit(timing);
    return timing;
}

// Processes events until the condition holds or the deadline passes; calls step (if given)
// between rounds, for example to tick a state machine.
inline bool WaitFor(const std::function<bool()> &condition, int deadlineMs = kDefaultDeadlineMs,
                    const std::function<void()> &step = {})
{
    QDeadlineTimer deadline(deadlineMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        if (step)
            step();
        QTest::qWait(kPollMs);
    }
    return true;
}

// A test with its own running FTP server and a sandbox.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(Server.Start(error)) << ServerName(Server.Program()) << ": " << error.toStdString();
        ASSERT_TRUE(Server.MakeFolder(QStringLiteral("/repo")));
    }

    FtpServer Server;
    Sandbox Box;
};

// A fixture whose tests run on each server its suite is instantiated with:
//   using FmOnEachServer = OnEachServer<FmTest>;
//   TEST_P(FmOnEachServer, ...)
//   INSTANTIATE_TEST_SUITE_P(Servers, FmOnEachServer, ::testing::ValuesIn(kEveryServer), ServerParamName);
template <class Fixture>
class OnEachServer : public Fixture, public ::testing::WithParamInterface<ServerProgram> {
protected:
    void SetUp() override
    {
        this->Server.Use(this->GetParam());
        Fixture::SetUp();
    }
};
using ServerMatrix = OnEachServer<ServerTest>;
std::string ServerParamName(const ::testing::TestParamInfo<ServerProgram> &info);

QByteArray ReadAll(const QString &path);
// The names of a listing's entries, in its order.
QStringList NamesOf(const QList<ListingEntry> &listing);

// The status files of a node's runs in a folder of the server's files ("<name>.<run>.ini").
QStringList NodeStatusFiles(const QString &folder, const QString &name);
// The status of a node that has run once: none while it has no file, or more than one.
std::optional<NodeStatus> ReadOnlyRunOf(const QString &folder, const QString &name);

// Points settings at the test server's account on loopback at port, its repository "/repo".
void UseServer(TOru_Settings &settings, const QString &port);

struct ZipEntry {
    QByteArray Name;
    QByteArray Content;
    QByteArray SymlinkTarget; // when set, the entry is a symbolic link
};
// Writes a ZIP archive with the given entries.
bool MakeZip(const QString &path, const QList<ZipEntry> &entries);
bool WriteAll(const QString &path, const QByteArray &data);

// A small tmpfs mounted over a folder for the life of the object (tests run as root), for
// what a full disk does.
class TmpfsMount {
public:
    TmpfsMount(const QString &folder, qint64 bytes);
    ~TmpfsMount();
    bool IsMounted() const { return Mounted; }
    QString Error() const { return Problem; }

private:
    QString Folder;
    bool Mounted = false;
    QString Problem;
};
// Fills the file system of folder with a file of its own until at most leave bytes are
// free; returns whether it got there.
bool FillDisk(const QString &folder, qint64 leave);
// Only the file's owner may read or write it: mode 0600, or on Windows an access list of its
// own with one entry, for the owner.
bool OwnerOnly(const QString &path);

// Ends whatever a transfer queue holds as a lost server would: the queue halts on a port
// nothing listens on, every command is reported dropped, and the halt is cleared. False
// when the queue did not halt in time.
bool DropQueued(TOru_FM &fm);

// A queue file's header, as the watcher writes it: a queue with no entry.
inline const QByteArray kEmptyQueue = "[Oru]\r\nVersion=v1.8.0\r\n";
// One entry of a queue file's text. The frames are text, so a test can write what is no
// number.
struct QueueTextEntry {
    QString Scene;
    QString Content;
    QString Start;
    QString End;
    QString Groups = QStringLiteral("default");
    int Average = 0;
};
// The section "[n]" of an entry, as the watcher writes it.
QByteArray QueueSection(int n, const QueueTextEntry &entry);
// A queue file: the header, then the entries as the sections "[1]", "[2]" and so on.
QByteArray QueueText(const QList<QueueTextEntry> &entries);

// How many of commands have verb.
inline qsizetype CountOf(const QList<TransferCommand> &commands, TransferVerb verb)
{
    return std::count_if(commands.cbegin(), commands.cend(), [verb](const TransferCommand &command) { return command.Verb == verb; });
}

} // namespace starvane::test

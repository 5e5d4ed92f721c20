#pragma once
// What an owner asks of the transfer queue, and what it gets back. A command is a typed
// value; queuing one gives its id, and the queue reports the command's result under that id
// once it is done, failed, or dropped by a halt.

#include "core/ftp_reply.h"
#include "core/listing_entry.h"
#include <QString>
#include <QtGlobal>
#include <iosfwd>

namespace starvane {

enum class TransferVerb {
    // Downloads Remote into Local (through Local + ".part").
    Get,
    // Uploads Local to Remote.
    Put,
    // Uploads Local to Remote and deletes Local once the server has it; a refusal of the
    // server keeps the file and the queue goes on.
    Deliver,
    // The entries of the folder Remote, or of its folder that match its last step when that
    // is a pattern ("*" and "?"), or the entry Remote names when it is a file.
    List,
    // Makes the folder Remote; a refusal is logged and the queue goes on: the uploads into
    // the folder tell whether it mattered.
    MakeFolder,
    DeleteRemoteFile,
    DeleteRemoteFolder,
    // Deletes Local; needs no server.
    DeleteLocal,
    // Renames Remote to NewRemote, over whatever has that name; a server that will not
    // rename over a file gets it deleted first (so only under the queue lock).
    Rename,
    // Takes the queue lock Remote, its token file written in the folder Local; a lock that
    // cannot be had within its wait limit is given up.
    Lock,
    // Releases the queue lock Remote.
    Unlock,
};

struct TransferCommand {
    TransferVerb Verb = TransferVerb::Get;
    QString Local;
    QString Remote;
    QString NewRemote;
    // Runs only while the queue lock is held within its hold limit; otherwise it is
    // dropped: a publish past the limit could undo what another client wrote meanwhile.
    bool UnderLock = false;
    // Its transfer is a routine line of the log: the queue files and the stamp every check
    // moves, which a service's log leaves out unless asked to be verbose.
    bool Routine = false;
    // What a download expects of its file.
    enum class Existence {
        // It may not be there yet (an image being rendered): its size is asked first, and
        // the download waits for it, a few tries.
        Awaited,
        // It is always there (a queue file): no size query first, and a file that is not
        // there is missing at once. Spares a round trip, under the lock too.
        Certain,
        // A server may not have it yet (a file only a newer watcher writes): no size query
        // first, and "550" (no such file) ends it as missing without a halt, leaving no local
        // copy. Any other refusal halts as ever.
        Optional,
    };
    Existence Expects = Existence::Awaited;

    static TransferCommand Get(const QString &local, const QString &remote) { return {TransferVerb::Get, local, remote, {}}; }
    static TransferCommand Put(const QString &local, const QString &remote) { return {TransferVerb::Put, local, remote, {}}; }
    static TransferCommand Deliver(const QString &local, const QString &remote) { return {TransferVerb::Deliver, local, remote, {}}; }
    static TransferCommand List(const QString &remote) { return {TransferVerb::List, {}, remote, {}}; }
    static TransferCommand MakeFolder(const QString &remote) { return {TransferVerb::MakeFolder, {}, remote, {}}; }
    static TransferCommand DeleteRemoteFile(const QString &remote) { return {TransferVerb::DeleteRemoteFile, {}, remote, {}}; }
    static TransferCommand DeleteRemoteFolder(const QString &remote) { return {TransferVerb::DeleteRemoteFolder, {}, remote, {}}; }
    static TransferCommand DeleteLocal(const QString &local) { return {TransferVerb::DeleteLocal, local, {}, {}}; }
    static TransferCommand Rename(const QString &from, const QString &to) { return {TransferVerb::Rename, {}, from, to}; }
    // The farm's queue lock in the repository remoteRoot, its token written in localFolder.
    static TransferCommand Lock(const QString &localFolder, const QString &remoteRoot);
    static TransferCommand Unlock(const QString &localFolder, const QString &remoteRoot);
    TransferCommand UnderQueueLock() const
    {
        TransferCommand command = *this;
        command.UnderLock = true;
        return command;
    }
    TransferCommand Routinely() const
    {
        TransferCommand command = *this;
        command.Routine = true;
        return command;
    }
    TransferCommand ThatMustExist() const
    {
        TransferCommand command = *this;
        command.Expects = Existence::Certain;
        return command;
    }
    TransferCommand ThatMayBeMissing() const
    {
        TransferCommand command = *this;
        command.Expects = Existence::Optional;
        return command;
    }

    bool operator==(const TransferCommand &) const = default;
};

// Why a command cannot run ("" when it can): a field its verb uses is empty.
QString CommandProblem(const TransferCommand &command);
// The command as one line, for the log and for test output.
QString DescribeCommand(const TransferCommand &command);

using TransferId = quint64;

enum class TransferOutcome {
    Done,
    // What was to be read is not there: the remote file of a Get (the queue halts), the
    // local file of an upload (the queue goes on).
    Missing,
    // The server refused a Deliver or a MakeFolder; the queue went on.
    Refused,
    // The lock was given up after its wait limit; the queue went on.
    LockRefused,
    // The command halted the queue (Text says why).
    Halted,
    // A halt before the command ran dropped it.
    Dropped,
};

struct TransferResult {
    TransferOutcome Outcome = TransferOutcome::Done;
    // A List's entries in the server's order; none for nothing there.
    QList<ListingEntry> Entries;
    // The server's reply to a refusal, or the halt's detail.
    QString Text;
    // The refusal itself, as a value: its code (0 for none: a halt, or the client's own).
    FtpReply Reply = {};
    bool Ok() const { return Outcome == TransferOutcome::Done; }
    bool operator==(const TransferResult &) const = default;
};

// For test output.
void PrintTo(const TransferCommand &command, std::ostream *out);
void PrintTo(TransferOutcome outcome, std::ostream *out);

} // namespace starvane

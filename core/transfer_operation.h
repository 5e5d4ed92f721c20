#pragma once
// An FTP operation of the transfer queue is an object of its own, with its steps and the
// handling of their replies: a download, an upload or delivery, a listing, a rename, a
// deletion, a folder made, the queue lock. The queue orders the commands, runs one at a time
// over its session and hands the running operation the replies of its steps; an operation
// answers through its owner.

#include "core/ftp_client.h"
#include "core/transfer_command.h"
#include "core/transfer_view.h"

#include <QString>
#include <functional>

namespace starvane {

// Why the queue must halt for an operation, and what its command's result says.
struct OperationHalt {
    FmHalt Reason = FmHalt::Failure;
    QString Why;
    TransferOutcome Outcome = TransferOutcome::Halted;
    // The server's refusal the halt stands on (code 0 for none): its command's owner may
    // judge it (a refusal for good tells what the account may not do).
    FtpReply Reply = {};
};

// What the queue says of a refusal no operation explains.
inline constexpr char kServerFailure[] = "Check settings and network connection. Failure.";

struct OperationOwner {
    // A line for the transfer log; a routine one is left out of a service's log.
    std::function<void(const QString &line, bool routine)> Log;
    // An error line for the transfer log ("ERROR: …"), never routine.
    std::function<void(const QString &line)> Fault;
    // The queue's read-out while the operation runs.
    std::function<void(const QString &status, const QString &detail, int progress)> Show;
    // The server will not do what the operation needs: the queue halts, saying why.
    std::function<void(const OperationHalt &halt)> Fail;
    // The operation cannot go on yet (a file not there, one that cannot be read): its command
    // stays at the head and starts again at the next tick.
    std::function<void()> Wait;
    // A waiting operation can go on now: its command starts again at once.
    std::function<void()> Ready;
    // The operation is done, with its result; the queue goes on with the next command.
    std::function<void(const TransferResult &result)> Finish;
};

// Sizes in units of 1,000,000 bytes with one decimal and digit grouping: "12.5 MB".
QString MegaBytes(qint64 bytes);
// The percentage of part in whole, rounded half to even.
int Percentage(qint64 part, qint64 whole);

class TransferOperation {
public:
    // A command that must wait (a file not there yet, one that cannot be read) is tried this
    // many times, a tick apart, before the queue halts on it.
    static constexpr int kAttemptLimit = 20;

    explicit TransferOperation(FtpClient &client, OperationOwner owner) : Client(client), ToOwner(std::move(owner)) {}
    virtual ~TransferOperation() = default;
    TransferOperation(const TransferOperation &) = delete;
    TransferOperation &operator=(const TransferOperation &) = delete;

    // The command starts; attempt counts its starts (a waiting command starts again).
    virtual void Start(const TransferCommand &command, int attempt) = 0;
    // A command of a step succeeded.
    virtual void OnSucceeded(FtpClient::OpKind kind) = 0;
    // The server refused a command of a step. Unless an operation knows better, a refusal
    // halts the queue.
    virtual void OnRefused(const FtpReply &reply, FtpClient::OpKind kind);
    // Data arrived on the data connection (the operation reads it), or some was sent.
    virtual void OnData() { Client.ReadText(); }
    virtual void OnSent(qint64 count) { Q_UNUSED(count); }
    // The server told a file's size.
    virtual void OnSizeKnown(qint64 size) { Q_UNUSED(size); }
    // A reply is still owed to this operation while its command waits.
    virtual bool AwaitsReply() const { return false; }
    // The queue halted or opens a new session: nothing under way goes on.
    virtual void Abandon() {}

protected:
    FtpClient &Client;
    OperationOwner ToOwner;
};

} // namespace starvane

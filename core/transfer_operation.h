#pragma once
// An FTP operation of the transfer queue (the queue lock, a listing) is an object of its own,
// with its steps and the handling of their replies. The queue orders the operations, runs one
// at a time over its session and hands each the replies of its steps; an operation answers
// through its owner.

#include "core/transfer_command.h"

#include <QString>
#include <functional>

namespace starvane {

struct OperationOwner {
    // A line for the transfer log; a routine one is left out of a service's log.
    std::function<void(const QString &line, bool routine)> Log;
    // The server will not do what the operation needs: the queue halts, saying why.
    std::function<void(const QString &why)> Fail;
    // The operation is done, with its result; the queue goes on with the next command.
    std::function<void(const TransferResult &result)> Finish;
};

} // namespace starvane

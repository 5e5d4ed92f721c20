/*
 * Builds the lock commands, checks that a command has the fields its verb uses, and turns commands
 * and outcomes into text. The queue calls CommandProblem as it takes a command off its list; one
 * with a problem is logged through DescribeCommand and dropped before it runs.
 */
#include "core/transfer_command.h"

#include "core/queue_lock.h"

#include <ostream>

namespace starvane {

namespace {

const char *VerbName(TransferVerb verb)
{
    switch (verb) {
    case TransferVerb::Get: return "get";
    case TransferVerb::Put: return "put";
    case TransferVerb::Deliver: return "deliver";
    case TransferVerb::List: return "list";
    case TransferVerb::MakeFolder: return "mkdir";
    case TransferVerb::DeleteRemoteFile: return "delete file";
    case TransferVerb::DeleteRemoteFolder: return "delete folder";
    case TransferVerb::DeleteLocal: return "delete local";
    case TransferVerb::Rename: return "rename";
    case TransferVerb::Lock: return "lock";
    case TransferVerb::Unlock: return "unlock";
    }
    // Reached only by a value outside the enum; without a default case, compilers can warn of an
    // unhandled verb.
    return "?";
}

// Lock and Unlock share this path because the queue compares the two as strings: an Unlock whose
// path differs from the held one releases nothing.
QString LockFolderPath(const QString &remoteRoot)
{
    return remoteRoot + u'/' + QString::fromLatin1(kQueueLockName);
}

// The upload verbs (Put, Deliver).
bool IsUpload(TransferVerb verb)
{
    return verb == TransferVerb::Put || verb == TransferVerb::Deliver;
}

bool UsesLocal(TransferVerb verb)
{
    return verb == TransferVerb::Get || IsUpload(verb) || verb == TransferVerb::DeleteLocal || verb == TransferVerb::Lock
           || verb == TransferVerb::Unlock;
}

} // namespace

TransferCommand TransferCommand::Lock(const QString &localFolder, const QString &remoteRoot)
{
    return {TransferVerb::Lock, localFolder, LockFolderPath(remoteRoot), {}};
}

TransferCommand TransferCommand::Unlock(const QString &localFolder, const QString &remoteRoot)
{
    return {TransferVerb::Unlock, localFolder, LockFolderPath(remoteRoot), {}};
}

QString CommandProblem(const TransferCommand &command)
{
    const bool remoteUsed = command.Verb != TransferVerb::DeleteLocal;
    // A Rename needs both remote fields: Remote is its source, NewRemote its target.
    if ((UsesLocal(command.Verb) && command.Local.isEmpty()) || (remoteUsed && command.Remote.isEmpty())
        || (command.Verb == TransferVerb::Rename && command.NewRemote.isEmpty()))
        return QStringLiteral("missing argument");
    return {};
}

// UnderLock is not shown, so commands differing only in it read alike.
QString DescribeCommand(const TransferCommand &command)
{
    QString text = QString::fromLatin1(VerbName(command.Verb));
    // Empty fields are skipped, so a Rename from a to b, with no Local, gives: rename "a" "b".
    for (const QString *field : {&command.Local, &command.Remote, &command.NewRemote}) {
        if (!field->isEmpty())
            text += QStringLiteral(" \"") + *field + u'"';
    }
    return text;
}

void PrintTo(const TransferCommand &command, std::ostream *out)
{
    *out << DescribeCommand(command).toStdString();
}

void PrintTo(TransferOutcome outcome, std::ostream *out)
{
    // Indexed by the enum's value, so the names must keep the order of TransferOutcome: Halted is
    // 4, the fifth name.
    constexpr const char *kNames[] = {"Done", "Missing", "Refused", "LockRefused", "Halted", "Dropped"};
    *out << kNames[static_cast<int>(outcome)];
}

} // namespace starvane

#include "cloud/engine/claim_asker.h"

#include "core/ftp_client.h"
#include "core/naming.h"
#include "core/text.h"
#include "core/transfer_queue.h"

#include <QFile>

namespace starvane {

ClaimAsker::ClaimAsker(TOru_FM &fm, QObject *parent) : QObject(parent), Fm(fm) {}

void ClaimAsker::SetPlace(const QString &remoteRoot, const QString &workDir, const QString &node)
{
    RemoteRoot = remoteRoot;
    WorkDir = workDir;
    Node = node;
}

QString ClaimAsker::Remote(const QString &name) const
{
    return RemoteRoot + u'/' + QString::fromLatin1(kClaimsFolderName) + u'/' + name;
}

void ClaimAsker::Read(const QString &remote, const QString &local, std::function<void(const std::optional<QByteArray> &)> done)
{
    QFile::remove(local);
    Fm.Ask(TransferCommand::Get(local, remote).Routinely().ThatMayBeMissing(), this,
           [local, done = std::move(done)](const TransferResult &result) {
               QFile file(local);
               std::optional<QByteArray> bytes;
               if (result.Ok() && file.open(QIODevice::ReadOnly))
                   bytes = file.read(kMaxExchangeBytes + 1);
               file.close();
               QFile::remove(local);
               done(bytes);
           });
}

void ClaimAsker::ReadBeacon()
{
    if (Run.isEmpty())
        return;
    const QString name = QString::fromLatin1(kAnsweringFileName);
    Read(Remote(name), JoinLocal(WorkDir, name), [this](const std::optional<QByteArray> &bytes) {
        // No beacon: no watcher answers (none ran, or the farm's files were blanked).
        if (!bytes) {
            BeaconMoved.invalidate();
            return;
        }
        // A beacon caught while the watcher writes it is passed over: only a counter that
        // stopped moving says the watcher stopped.
        const std::optional<AnsweringBeacon> beacon = AnsweringBeacon::Read(*bytes);
        if (!beacon)
            return;
        if (beacon->Counter != BeaconCounter) {
            BeaconCounter = beacon->Counter;
            BeaconMoved.start();
            StillForMs = 0;
        } else {
            StillForMs = BeaconMoved.elapsed();
        }
        WithinMs = beacon->AnswerWithinMs;
    });
}

bool ClaimAsker::Answers() const
{
    // Near the server the lock is quicker than an answer: a node asks where the server's
    // replies are slow, as across the internet, and holding the lock would hold up the farm.
    const bool farFromServer = Fm.Client() && Fm.Client()->ReplyTimeMs() >= kAskFromReplyMs;
    return farFromServer && Answering();
}

bool ClaimAsker::Answering() const
{
    return !Run.isEmpty() && BeaconMoved.isValid() && StillForMs < kBeaconStaleMs && BeaconCounter != GaveUpAtCounter;
}

bool ClaimAsker::Ask(const ClaimEntry &entry, qint64 count, const QList<ClaimEntry> &instead)
{
    const ClaimRequest request{++LastRequestId, entry.In, entry.Section, entry.Scene, count,
                               instead.mid(0, ClaimRequest::kMaxAlternatives)};
    const QString name = RequestFileName(Node, Run);
    const QString local = JoinLocal(WorkDir, name);
    if (!SaveBytes(local, request.Bytes()))
        return false;
    Fm.AddCommand(TransferCommand::Put(local, Remote(name)).Routinely());
    Asked = request;
    Received.reset();
    AskedAt.start();
    LastRead.invalidate();
    return true;
}

ClaimAsker::Wait ClaimAsker::Poll()
{
    if (!Asked)
        return Wait::TimedOut;
    if (Received && Received->Id == Asked->Id) {
        LastAnswerMs = AskedAt.elapsed();
        return Wait::Answered;
    }
    if (AskedAt.hasExpired(WithinMs + kAnswerReadMs * 4)) {
        // Not asked again until the beacon moves on: a watcher that stopped answering is not
        // waited for at every claim.
        GaveUpAtCounter = BeaconCounter;
        Withdraw();
        return Wait::TimedOut;
    }
    if (LastRead.isValid() && !LastRead.hasExpired(kAnswerReadMs))
        return Wait::Asking;
    LastRead.start();
    const QString name = AnswerFileName(Node, Run);
    Read(Remote(name), JoinLocal(WorkDir, name), [this](const std::optional<QByteArray> &bytes) {
        if (std::optional<ClaimAnswer> answer = ClaimAnswer::Read(bytes.value_or(QByteArray())))
            Received = answer;
    });
    return Wait::Asking;
}

ClaimAnswer ClaimAsker::TakeAnswer()
{
    const ClaimAnswer answer = Received.value_or(ClaimAnswer{});
    Asked.reset();
    Received.reset();
    return answer;
}

void ClaimAsker::Withdraw()
{
    if (!Asked)
        return;
    Asked.reset();
    Received.reset();
    Fm.AddCommand(TransferCommand::DeleteRemoteFile(Remote(RequestFileName(Node, Run))).Routinely().ThatMayBeMissing());
}

} // namespace starvane

#include "watcher/engine/claim_answerer.h"

#include "core/queue_file.h"
#include "core/text.h"
#include "core/transfer_queue.h"

#include <QDir>
#include <QFile>

namespace starvane {

ClaimAnswerer::ClaimAnswerer(TOru_FM &fm, const QString &localFolder, QObject *parent)
    : QObject(parent), Fm(fm), LocalFolder(JoinLocal(localFolder, QString::fromLatin1(kClaimsFolderName))), Round(fm)
{
    QDir().mkpath(LocalFolder);
    connect(&Round, &QueueTransaction::Fetched, this, &ClaimAnswerer::Claim);
    connect(&Round, &QueueTransaction::PublishFailed, this, [this] {
        for (const QString &run : std::as_const(LastGiven))
            Answered.remove(run);
        LastGiven.clear();
    });
}

QString ClaimAnswerer::Local(const QString &name) const
{
    return JoinLocal(LocalFolder, name);
}

QString ClaimAnswerer::Remote(const QString &name) const
{
    return Where.RemoteRoot + u'/' + QString::fromLatin1(kClaimsFolderName) + u'/' + name;
}

void ClaimAnswerer::SayAnswering(const QString &remoteRoot)
{
    Where.RemoteRoot = remoteRoot;
    const QString local = Local(QString::fromLatin1(kAnsweringFileName));
    if (!SaveBytes(local, AnsweringBeacon{++BeaconCounter, kAnswerWithinMs}.Bytes()))
        return;
    // The folder first, once a run: a server that has it refuses the MKD, which changes
    // nothing.
    if (BeaconCounter == 1)
        Fm.AddCommand(TransferCommand::MakeFolder(remoteRoot + u'/' + QString::fromLatin1(kClaimsFolderName)).Routinely().ThatMayBeMissing());
    Fm.AddCommand(TransferCommand::Put(local, Remote(QString::fromLatin1(kAnsweringFileName))).Routinely());
}

void ClaimAnswerer::Look(const QueueTransaction::Place &place)
{
    if (IsBusy())
        return;
    Where = place;
    Now = Step::Listing;
    Since.start();
    Fm.Ask(TransferCommand::List(Remote(QStringLiteral("*.request"))).Routinely().ThatMayBeMissing(), this,
           [this](const TransferResult &result) {
               if (Now != Step::Listing)
                   return; // abandoned meanwhile
               QList<QString> runs;
               for (const ListingEntry &entry : result.Entries) {
                   if (const std::optional<QString> run = RunOfRequest(entry.Name); run && runs.size() < kMaxRequests)
                       runs << *run;
               }
               Listed(runs);
           });
}

void ClaimAnswerer::Listed(const QList<QString> &runs)
{
    // Only the runs still listed are remembered as unreadable: the table stays bounded.
    for (auto it = Unreadable.begin(); it != Unreadable.end();)
        it = runs.contains(it.key()) ? std::next(it) : Unreadable.erase(it);
    ToFetch = runs;
    Pending.clear();
    if (ToFetch.isEmpty()) {
        Finish(0, 0);
        return;
    }
    Now = Step::Fetching;
    FetchNext();
}

void ClaimAnswerer::FetchNext()
{
    if (ToFetch.isEmpty()) {
        if (Pending.isEmpty()) {
            Finish(0, 0);
            return;
        }
        Now = Step::Claiming;
        Round.Begin(Where, true);
        return;
    }
    const QString run = ToFetch.takeFirst();
    const QString local = Local(run + QStringLiteral(".request"));
    QFile::remove(local);
    Fm.Ask(TransferCommand::Get(local, Remote(run + QStringLiteral(".request"))).Routinely().ThatMayBeMissing(), this,
           [this, run, local](const TransferResult &result) {
               if (Now != Step::Fetching)
                   return; // abandoned meanwhile
               QFile file(local);
               std::optional<ClaimRequest> request;
               if (result.Ok() && file.open(QIODevice::ReadOnly))
                   request = ClaimRequest::Read(file.read(kMaxExchangeBytes + 1));
               file.close();
               QFile::remove(local);
               if (!request && result.Ok())
                   PassOverUnreadable(run);
               if (request) {
                   Unreadable.remove(run);
                   const auto answered = Answered.constFind(run);
                   // Read again before its deletion reached the server: the same answer again.
                   if (answered != Answered.cend() && answered->Id == request->Id) {
                       const QString answer = Local(AnswerFileNameOfRun(run));
                       if (SaveBytes(answer, answered->Bytes()))
                           Fm.AddCommand(TransferCommand::Put(answer, Remote(AnswerFileNameOfRun(run))).Routinely());
                   } else {
                       Pending << Waiting{run, *request};
                   }
               }
               FetchNext();
           });
}

void ClaimAnswerer::PassOverUnreadable(const QString &run)
{
    // Caught while its node writes it, it is read whole at a later look. One that stays
    // unreadable is a node's whose upload was cut short and that did not withdraw it (it died,
    // or its server went): its node has given up waiting for it long since.
    auto seen = Unreadable.find(run);
    if (seen == Unreadable.end()) {
        seen = Unreadable.insert(run, QElapsedTimer());
        seen->start();
    }
    if (!seen->hasExpired(kUnreadableForgottenMs))
        return;
    Unreadable.erase(seen);
    Fm.AddCommand(TransferCommand::DeleteRemoteFile(Remote(run + QStringLiteral(".request"))).Routinely().ThatMayBeMissing());
}

ClaimAnswer ClaimAnswerer::AnswerOf(const ClaimRequest &request, QueueFile (&queues)[2])
{
    if (const std::optional<FrameSpan> batch = Take(queues[static_cast<size_t>(request.In)], request.Entry(), request.Count))
        return {request.Id, batch, request.Entry()};
    // The entries named instead, in the node's order: a first batch of one, one frame.
    for (const ClaimEntry &instead : request.Or) {
        if (const std::optional<FrameSpan> batch = Take(queues[static_cast<size_t>(instead.In)], instead, 1))
            return {request.Id, batch, instead};
    }
    return {request.Id, std::nullopt, std::nullopt};
}

std::optional<FrameSpan> ClaimAnswerer::Take(QueueFile &queue, const ClaimEntry &wanted, qint64 count)
{
    for (const QueueEntry &entry : queue.Entries()) {
        if (entry.Section != wanted.Section || entry.Scene != wanted.Scene)
            continue;
        const std::optional<int> start = entry.Start();
        const std::optional<int> end = entry.End();
        if (!start || !end || *start > *end)
            return std::nullopt;
        // The share a node's own claim would take of the frames left now, not of those its
        // look saw: the tail of the scene stays shared.
        const qint64 share = ShareOfFramesLeft(qint64(*end) - *start + 1, entry.Sharers().value_or(kMinSharers));
        const qint64 last = std::min<qint64>(*end, qint64(*start) + std::min(count, share) - 1);
        queue.SetStartFrame(entry.Section, last + 1);
        return FrameSpan{*start, last};
    }
    return std::nullopt;
}

void ClaimAnswerer::Claim()
{
    if (Now != Step::Claiming)
        return;
    // The lock given up, or held too long to publish: the requests wait for the next look,
    // or their nodes claim through the lock.
    if (Round.LockRefused() || !Round.MayPublish()) {
        Round.Abandon();
        Finish(0, 0);
        return;
    }
    QList<TransferCommand> answers;
    QHash<QString, ClaimAnswer> given;
    int batches = 0;
    const QueueTransaction::Outcome outcome = Round.Run([&] {
        QueueFile queues[2];
        for (const Queue queue : kQueues)
            queues[static_cast<size_t>(queue)].Load(Round.Copy(NamesOf(queue).File));
        for (const Waiting &waiting : std::as_const(Pending)) {
            const ClaimAnswer answer = AnswerOf(waiting.Request, queues);
            batches += answer.Batch.has_value();
            const QString local = Local(AnswerFileNameOfRun(waiting.Run));
            if (!SaveBytes(local, answer.Bytes()))
                continue;
            given.insert(waiting.Run, answer);
            answers << TransferCommand::Put(local, Remote(AnswerFileNameOfRun(waiting.Run))).Routinely()
                    << TransferCommand::DeleteRemoteFile(Remote(waiting.Run + QStringLiteral(".request"))).Routinely().ThatMayBeMissing();
        }
        for (const Queue queue : kQueues)
            queues[static_cast<size_t>(queue)].Save(Round.Copy(NamesOf(queue).File));
        return batches > 0 ? QueueTransaction::Edit::Publish : QueueTransaction::Edit::Keep;
    }, answers);
    // Nothing to publish: the answers (all "none") go at once.
    if (outcome == QueueTransaction::Outcome::Kept) {
        for (const TransferCommand &command : std::as_const(answers))
            Fm.AddCommand(command);
    }
    // Only a batch that is in the queue file is ever told again: a publish that did not
    // happen gave none, and its requests are answered anew.
    const bool published = outcome == QueueTransaction::Outcome::Published || outcome == QueueTransaction::Outcome::Kept;
    if (published) {
        for (auto it = given.cbegin(); it != given.cend(); ++it)
            Answered.insert(it.key(), it.value());
        LastGiven = given.keys();
    }
    Finish(published ? int(Pending.size()) : 0, published ? batches : 0);
}

void ClaimAnswerer::Abandon()
{
    if (!IsBusy())
        return;
    // Callbacks of the dropped transfers that come after all find the look over.
    const Step was = std::exchange(Now, Step::Idle);
    if (was == Step::Claiming && Round.At() != QueueTransaction::Step::Idle)
        Round.Abandon();
    ToFetch.clear();
    Finish(0, 0);
}

void ClaimAnswerer::Finish(int answered, int batches)
{
    Now = Step::Idle;
    Pending.clear();
    emit Finished(answered, batches);
}

} // namespace starvane

#pragma once
// The managing watcher's answers to the nodes' claim requests (core/claim_exchange.h). A look
// lists the requests waiting, fetches the new ones and, when there are any, answers all of
// them in one hold of the queue lock: one read of both queue files, each request given up to
// its count of its entry's frames from where the entry stands now, one publish, and only then
// the answers. A batch is in the queue file before its node can read its answer; an answer
// its node never takes holds frames no live node holds, which the completion check requeues.

#include "core/claim_exchange.h"
#include "core/queue_transaction.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

namespace starvane {

class TOru_FM;
class QueueFile;

class ClaimAnswerer : public QObject {
    Q_OBJECT
public:
    // What the beacon tells the nodes: a request waits this long for its answer.
    static constexpr int kAnswerWithinMs = 15000;
    // At most this many requests are answered in one look; the rest wait for the next.
    static constexpr int kMaxRequests = 500;

    ClaimAnswerer(TOru_FM &fm, const QString &localFolder, QObject *parent = nullptr);

    // Starts a look, unless one is under way.
    void Look(const QueueTransaction::Place &place);
    // Ends a look whose transfers a halt dropped: no answer is given, the lock's round ends.
    void Abandon();
    bool IsBusy() const { return Now != Step::Idle; }
    // A look this long under way waits for transfers that will not come.
    static constexpr qint64 kStuckMs = 120000;
    bool IsStuck() const { return IsBusy() && Since.hasExpired(kStuckMs); }
    // The beacon's upload, its counter moved: the nodes learn that a watcher answers.
    void SayAnswering(const QString &remoteRoot);

    // The answer of one request from the fetched copies of both queues (by Queue), the copies
    // edited: the entry asked for, or else the first of those it named instead with frames left.
    static ClaimAnswer AnswerOf(const ClaimRequest &request, QueueFile (&queues)[2]);

signals:
    // A look ended, with the requests it answered and the batches it gave.
    void Finished(int answered, int batches);

private:
    enum class Step { Idle, Listing, Fetching, Claiming };
    struct Waiting {
        QString Run;
        ClaimRequest Request;
    };

    void Listed(const QList<QString> &runs);
    void FetchNext();
    void Claim();
    // Up to count frames of the entry, at most its fair share, taken in queue; none when it
    // has no frames left or is not there.
    static std::optional<FrameSpan> Take(QueueFile &queue, const ClaimEntry &wanted, qint64 count);
    void Finish(int answered, int batches);
    QString Local(const QString &name) const;
    QString Remote(const QString &name) const;

    TOru_FM &Fm;
    QString LocalFolder;
    QueueTransaction Round;
    QueueTransaction::Place Where;
    Step Now = Step::Idle;
    QElapsedTimer Since;
    QList<QString> ToFetch;
    QList<Waiting> Pending;
    // Each run's last request answered: a request read again gets the same answer.
    QHash<QString, ClaimAnswer> Answered;
    // Requests listed but not readable, since when: one unreadable this long is deleted.
    void PassOverUnreadable(const QString &run);
    QHash<QString, QElapsedTimer> Unreadable;
    static constexpr qint64 kUnreadableForgottenMs = 2 * kAnswerWithinMs;
    // The runs the last round answered, forgotten again if its publish fails after all.
    QList<QString> LastGiven;
    qint64 BeaconCounter = 0;
};

} // namespace starvane

#pragma once
// The node's side of claims answered by the managing watcher (core/claim_exchange.h): the
// watcher's beacon read before each look at the queue, one request at a time put on the
// server, its answer read until it comes or the watcher's bound has passed, and the request
// withdrawn when the node no longer waits for it. What the frames are for is the scene job's.

#include "core/claim_exchange.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace starvane {

class TOru_FM;

class ClaimAsker : public QObject {
    Q_OBJECT
public:
    explicit ClaimAsker(TOru_FM &fm, QObject *parent = nullptr);

    // Where the exchange's files are, and who asks: the node's name, and its run (its status
    // file's instance). Without a run the node never asks.
    void SetPlace(const QString &remoteRoot, const QString &workDir, const QString &node);
    void SetRun(const QString &run) { Run = run; }
    void ReadBeacon();
    // A managing watcher answers, and this node is one that should ask it: one far from the
    // server (near it the lock is quicker than an answer).
    bool Answers() const;
    // A managing watcher answers: a next batch asked for while one renders is asked of it
    // wherever the node is, as its answer's wait is hidden behind the rendering.
    bool Answering() const;

    // Puts a request for up to count frames of the entry (or else one frame of the first of
    // instead with frames left) on the server; false when its local copy could not be written.
    bool Ask(const ClaimEntry &entry, qint64 count, const QList<ClaimEntry> &instead = {});
    bool IsAsking() const { return Asked.has_value(); }
    const std::optional<ClaimRequest> &Asking() const { return Asked; }
    enum class Wait { Asking, Answered, TimedOut };
    // Reads the answer now and then; Answered once it came (TakeAnswer gives it), TimedOut
    // once the watcher's bound has passed (the request is withdrawn, and the node does not ask
    // again until the beacon moves on).
    Wait Poll();
    ClaimAnswer TakeAnswer();
    // The request goes, unanswered. Frames the watcher may have given it are in the queue
    // file as claimed and held by no live node: the completion check requeues them.
    void Withdraw();
    // How long an answer takes: the last one's wait, or a first guess before any.
    qint64 AnswerTimeMs() const { return LastAnswerMs; }
    int AnswerWithinMs() const { return WithinMs; }

    // A beacon read unmoved for this long is a watcher's that stopped. Between two reads the
    // node does not know: a node rendering batch after batch reads it seldom, and a watcher
    // that stopped meanwhile is found by its request's bound.
    static constexpr qint64 kBeaconStaleMs = 30000;
    // An answer is read at most this often.
    static constexpr qint64 kAnswerReadMs = 250;
    // A node whose server answers a command more slowly than this asks the watcher.
    static constexpr qint64 kAskFromReplyMs = 10;
    // The first guess of an answer's time: a watcher looks once a second, and the request's
    // upload and the answer's download each take a few round trips.
    static constexpr qint64 kFirstAnswerGuessMs = 3000;

private:
    QString Remote(const QString &name) const;
    // Reads remote into a bounded byte array, then hands it to done (none when it could not
    // be had).
    void Read(const QString &remote, const QString &local, std::function<void(const std::optional<QByteArray> &)> done);

    TOru_FM &Fm;
    QString RemoteRoot;
    QString WorkDir;
    QString Node;
    QString Run;
    std::optional<ClaimRequest> Asked;
    std::optional<ClaimAnswer> Received;
    QElapsedTimer AskedAt;
    QElapsedTimer LastRead;
    qint64 LastRequestId = 0;
    qint64 BeaconCounter = 0;
    qint64 GaveUpAtCounter = -1;
    QElapsedTimer BeaconMoved;
    // How long the counter had not moved at the last read.
    qint64 StillForMs = 0;
    int WithinMs = 0;
    qint64 LastAnswerMs = kFirstAnswerGuessMs;
};

} // namespace starvane

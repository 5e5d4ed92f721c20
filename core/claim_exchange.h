#pragma once
// A node's claim answered by the managing watcher, as files beside the queue files: the
// node puts a request for frames of one entry (the entry and the count its own claim rules
// chose from a look at the queue files), and the watcher, beside the server, answers every
// waiting request in one hold of the queue lock. One model per file, read and written here.
//
//   oru_claims/answering.txt          the watcher's beacon: a counter it moves while it
//                                     answers, and the bound it answers within
//   oru_claims/<node>.<run>.request   Id, Queue, Section, Scene, Count
//   oru_claims/<node>.<run>.answer    Id and First, Last; or Id and None
//
// Each file is "key=value" lines ending with "End=1": a file caught half-written is not read.

#include "core/node_status.h"
#include "core/queue_kind.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace starvane {

inline constexpr char kClaimsFolderName[] = "oru_claims";
inline constexpr char kAnsweringFileName[] = "answering.txt";
// A file of the exchange is never larger: what is read from outside has a bound.
inline constexpr qint64 kMaxExchangeBytes = 4096;

struct ClaimRequest {
    // Rising in each run of the node: an answer names the request it answers.
    qint64 Id = 0;
    Queue In = Queue::Offsite;
    QString Section;
    QString Scene;
    // At most this many frames.
    qint64 Count = 0;

    QByteArray Bytes() const;
    static std::optional<ClaimRequest> Read(const QByteArray &bytes);
    bool operator==(const ClaimRequest &) const = default;
};

struct ClaimAnswer {
    qint64 Id = 0;
    // None: the entry has no frames left (it finished, or it left the queue).
    std::optional<FrameSpan> Batch;

    QByteArray Bytes() const;
    static std::optional<ClaimAnswer> Read(const QByteArray &bytes);
    bool operator==(const ClaimAnswer &) const = default;
};

struct AnsweringBeacon {
    qint64 Counter = 0;
    // A request waits this long for its answer before its node claims through the lock.
    int AnswerWithinMs = 0;

    QByteArray Bytes() const;
    static std::optional<AnsweringBeacon> Read(const QByteArray &bytes);
    bool operator==(const AnsweringBeacon &) const = default;
};

// The request's and the answer's file names of one run of a node.
QString RequestFileName(const QString &node, const QString &instance);
QString AnswerFileName(const QString &node, const QString &instance);
// The run a request's file name names; none for a name that is no request's.
std::optional<QString> RunOfRequest(const QString &fileName);
QString AnswerFileNameOfRun(const QString &run);

} // namespace starvane

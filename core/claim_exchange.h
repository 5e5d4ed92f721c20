#pragma once
// A node's claim answered by the managing watcher, as files beside the queue files: the
// node puts a request for frames of one entry (the entry and the count its own claim rules
// chose from a look at the queue files), and the watcher, beside the server, answers every
// waiting request in one hold of the queue lock. One model per file, read and written here.
//
//   oru_claims/answering.txt          the watcher's beacon: a counter it moves while it
//                                     answers, and the bound it answers within
//   oru_claims/<node>.<run>.request   Id, Queue, Section, Scene, Count; and entries any of
//                                     which will do instead (Or1Queue, Or1Section, Or1Scene, …)
//   oru_claims/<node>.<run>.answer    Id and First, Last (and the entry: Queue, Section,
//                                     Scene); or Id and None
//
// Each file is "key=value" lines ending with "End=1": a file caught half-written is not read.

#include "core/node_status.h"
#include "core/queue_kind.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace starvane {

inline constexpr char kClaimsFolderName[] = "oru_claims";
inline constexpr char kAnsweringFileName[] = "answering.txt";
// A file of the exchange is never larger: what is read from outside has a bound.
inline constexpr qint64 kMaxExchangeBytes = 4096;

// A queue entry as the exchange names it.
struct ClaimEntry {
    Queue In = Queue::Offsite;
    QString Section;
    QString Scene;
    bool operator==(const ClaimEntry &) const = default;
};

struct ClaimRequest {
    // Rising in each run of the node: an answer names the request it answers.
    qint64 Id = 0;
    Queue In = Queue::Offsite;
    QString Section;
    QString Scene;
    // At most this many frames.
    qint64 Count = 0;
    // Entries of other scenes, in the node's order, any of which will do when the entry has
    // no frames left: a first batch of one, one frame. A node that asks for its next scene
    // while it renders names several, so that nodes looking at the same moment do not all
    // wait on the one entry, and get their "none" in turn. At most kMaxAlternatives.
    QList<ClaimEntry> Or;
    // Eight of the longest names still fit the file's bound.
    static constexpr qsizetype kMaxAlternatives = 8;

    ClaimEntry Entry() const { return {In, Section, Scene}; }

    QByteArray Bytes() const;
    static std::optional<ClaimRequest> Read(const QByteArray &bytes);
    bool operator==(const ClaimRequest &) const = default;
};

struct ClaimAnswer {
    qint64 Id = 0;
    // None: the entry has no frames left (it finished, or it left the queue), nor any of
    // the others the request named.
    std::optional<FrameSpan> Batch;
    // The entry the batch is of: the request's, or one of those it named instead. An answer
    // of an older watcher names none: the request's.
    std::optional<ClaimEntry> Of;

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

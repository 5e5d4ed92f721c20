#pragma once
// The farm's two queues and every name a queue goes by, in one table: its files, its word in
// the notices, the status page and the completion ledger, and its heading in the grid. Code
// that acts on a queue takes a Queue and looks its names up here, so that no name is spelled
// out per queue anywhere else.

#include "core/naming.h"

#include <QString>
#include <optional>

namespace starvane {

enum class Queue { Onsite, Offsite };

// The queues in the order the grid, the passes and the files take them: onsite first.
inline constexpr Queue kQueues[] = {Queue::Onsite, Queue::Offsite};

inline constexpr char kOnsiteHeldName[] = "0_oru_held_onsite.ini";
inline constexpr char kOffsiteHeldName[] = "0_oru_held_offsite.ini";
inline constexpr char kOnsiteRequests[] = "_on_site.txt";
inline constexpr char kOffsiteRequests[] = "_off_site.txt";
inline constexpr char kOnsiteBackup[] = "old_oru_scenes_onsite.ini";
inline constexpr char kOffsiteBackup[] = "old_oru_scenes_offsite.ini";

struct QueueNames {
    // The queue file on the server, and the file of its held entries beside it.
    const char *File;
    const char *Held;
    // The managing watcher's copy of the queue file as it was downloaded, before its edits.
    const char *Backup;
    // The file of edit requests in the watch folder.
    const char *Requests;
    // "onsite", "offsite": as the notices, the status page and the stored files spell it.
    const char *Word;
    // The grid's heading above the queue's rows.
    const char *Heading;
};

inline constexpr QueueNames kQueueNames[] = {
    {kOnsiteQueueName, kOnsiteHeldName, kOnsiteBackup, kOnsiteRequests, "onsite", "Onsite:"},
    {kOffsiteQueueName, kOffsiteHeldName, kOffsiteBackup, kOffsiteRequests, "offsite", "Offsite:"},
};

constexpr const QueueNames &NamesOf(Queue queue)
{
    return kQueueNames[static_cast<int>(queue)];
}

// The queue's word: "onsite", "offsite".
inline QString QueueName(Queue queue)
{
    return QString::fromLatin1(NamesOf(queue).Word);
}

// The queue a stored file spells with its word; none for another word.
inline std::optional<Queue> QueueNamed(QStringView word)
{
    for (const Queue queue : kQueues) {
        if (word == QLatin1String(NamesOf(queue).Word))
            return queue;
    }
    return std::nullopt;
}

// "Onsite:", "Offsite:".
inline QString QueueHeading(Queue queue)
{
    return QString::fromLatin1(NamesOf(queue).Heading);
}

} // namespace starvane

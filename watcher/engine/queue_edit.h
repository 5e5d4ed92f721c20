#pragma once
// How the managing watcher rewrites a queue file: the downloaded copy becomes the backup,
// finished scenes are compacted away, the pending records of the edit-request file are
// applied (add, then remove, then top, whatever their order in the file), and the sections are
// numbered from 1 under the "[Oru]" header. The records a pass applies are taken out of the
// edit-request file into a file of their own, which goes only once the pass has published.
// That file is stamped with a token, and the queue file written remembers the token and how
// many records it took in: a watcher that died between the publish and the deletion finds its
// records in the queue it fetches next, and applies only those that came after.
// Hold and release records move entries between the queue file and its file of held entries,
// after the other records. The held file goes up before the queue file, and a re-applied
// record finds what it needs in either: a hold replaces the held copy of an entry that is
// still queued, and a released entry stays in the held file, marked with the records' token,
// until a pass with other records finds it (its queue file on the server by then).

#include "core/queue_file.h"
#include "core/queue_kind.h"

#include <QString>
#include <QStringList>

namespace starvane {

// What a pass over local files came to: records that were refused (each an error),
// and whether every file could be read and written. A pass that failed publishes nothing.
struct EditResult {
    bool Ok = true;
    QStringList Errors;
    // The queue files (and files of held entries) read damaged: refused, never rewritten.
    QStringList Damaged;
    // The scenes the remove records applied named, as the queue names them.
    QStringList Removed;
    void Fail(const QString &error)
    {
        Ok = false;
        Errors << error;
    }
};

// Moves the downloaded queue file to its backup name, replacing a backup that an
// interrupted pass left behind.
EditResult BackupQueue(const QString &queueFile, const QString &backupFile);

// Rewrites queueFile from backupFile and the records in requestFile, and deletes the
// backup. A backup without its header is a damaged download, never an empty queue: refused.
// An add record whose first or last frame is not a whole number is refused: it would write
// a section without StartFrame, which ends every queue at that section. heldFile, the queue's
// file of held entries, is rewritten when a record changed it ("" for none: holds wait).
EditResult ApplyQueueCommands(const QString &backupFile, const QString &queueFile, const QString &requestFile,
                              const QString &heldFile = {});
// Where a pass keeps the records it applies: beside the edit-request file.
QString AppliedRequests(const QString &requestFile);
// Moves the records of requestFile behind those that a pass which failed left in
// AppliedRequests, so records written meanwhile wait in a new request file for the next pass.
EditResult TakeRequests(const QString &requestFile);

// A queue file holding only its header: what Initialize Server uploads.
QueueFile BlankQueue();

} // namespace starvane

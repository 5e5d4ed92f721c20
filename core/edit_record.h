#pragma once
// The records of an edit-request file ("_on_site.txt", "_off_site.txt"): what the dialogs, the
// verbs, the intake and the completion check ask of the managing watcher's next pass. Each
// record is a keyword line and its values, one per line: "add" and the scene, content, first
// frame, last frame and groups; "remove", "top", "hold" or "release" and the scene. Read and
// written here only. A watcher that knows no "hold" passes over its two lines.

#include "core/naming.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace starvane {

struct EditRecord {
    enum class Kind { Add, Remove, Top, Hold, Release };
    Kind What = Kind::Add;
    QString Scene;
    // An add's values, as text: the pass checks them.
    QString Content;
    QString FirstFrame;
    QString LastFrame;
    QString Groups;

    static EditRecord Add(const QString &scene, const QString &content, const QString &first, const QString &last,
                          const QString &groups)
    {
        return {Kind::Add, scene, content, first, last, groups};
    }
    static EditRecord Remove(const QString &scene) { return {Kind::Remove, scene, {}, {}, {}, {}}; }
    static EditRecord Top(const QString &scene) { return {Kind::Top, scene, {}, {}, {}, {}}; }
    static EditRecord Hold(const QString &scene) { return {Kind::Hold, scene, {}, {}, {}, {}}; }
    static EditRecord Release(const QString &scene) { return {Kind::Release, scene, {}, {}, {}, {}}; }

    bool operator==(const EditRecord &) const = default;
};

// An add record for each range of frames.
QList<EditRecord> AddRecords(const QString &scene, const QString &content, const QString &groups, const QList<FrameRange> &ranges);

// The lines of records, as an edit-request file holds them.
QStringList RecordLines(const QList<EditRecord> &records);
// The records in the lines of an edit-request file. A keyword line is its lower-case form,
// untrimmed ("Add" is one, " add" is not); the values of a record are never read as keywords;
// a record cut short at the end reads its missing lines as empty; other lines are skipped.
QList<EditRecord> ReadRecords(const QStringList &lines);
// The managing pass stamps the records it takes with a token of their own, on a first line that
// no reader takes for a keyword. The queue file it publishes remembers the token and how many
// of the records it applied, so that a pass after a crash never applies one of them again.
QString BatchTokenLine(const QString &token);
// The token of the lines' stamp, if they carry one.
std::optional<QString> BatchToken(const QStringList &lines);
// A new token, unguessable enough never to meet another pass's.
QString NewBatchToken();

// Appends records to an edit-request file; a new file gets an empty first line when asked
// (as a request file the watcher started holds one).
bool AppendRecords(const QString &requestFile, const QList<EditRecord> &records, bool leadingEmptyLine);

} // namespace starvane

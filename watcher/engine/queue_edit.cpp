#include "watcher/engine/queue_edit.h"

#include "core/edit_record.h"
#include "core/held_queue.h"
#include "core/naming.h"
#include "core/queue_file.h"
#include "core/settings.h"
#include "core/text.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace starvane {

namespace {

QString Num(int n)
{
    return QString::number(n);
}

// Finished scenes (StartFrame past EndFrame) are dropped; the others keep their order, their
// numbers written as whole numbers.
QList<QueueEntry> Compact(const QueueFile &backup)
{
    QList<QueueEntry> kept;
    for (QueueEntry entry : backup.Entries()) {
        const int start = entry.Start().value_or(1);
        const int end = entry.End().value_or(0);
        if (start > end)
            continue;
        entry.StartFrame = Num(start);
        entry.EndFrame = Num(end);
        entry.AverageFrame = Num(entry.Average().value_or(0));
        kept << entry;
    }
    return kept;
}

// Why an add record's values (scene, content, first, last, groups) cannot be queued, or "".
QString AddRecordProblem(const QStringList &values)
{
    for (const QString &name : {values[0], values[1]}) {
        if (const QString problem = RecordNameProblem(name); !problem.isEmpty())
            return (name == values[0] ? QStringLiteral("the scene's name ") : QStringLiteral("the content's name ")) + problem;
    }
    const FrameNumberProblem first = CheckFrameNumber(values[2]);
    const FrameNumberProblem last = CheckFrameNumber(values[3]);
    if (first == FrameNumberProblem::NotWhole || last == FrameNumberProblem::NotWhole)
        return QStringLiteral("first and last frame must be whole numbers (\"") + ShownName(values[2]) + QStringLiteral("\", \"")
               + ShownName(values[3]) + QStringLiteral("\")");
    if (first == FrameNumberProblem::TooLarge || last == FrameNumberProblem::TooLarge)
        return QStringLiteral("a frame number is too large (\"") + ShownName(values[2]) + QStringLiteral("\", \"")
               + ShownName(values[3]) + QStringLiteral("\")");
    return {};
}

void AddScenes(const QList<EditRecord> &records, QList<QueueEntry> &queue, EditResult &result)
{
    for (const EditRecord &record : records) {
        if (record.What != EditRecord::Kind::Add)
            continue;
        const QStringList values = {record.Scene, record.Content, record.FirstFrame, record.LastFrame, record.Groups};
        if (const QString problem = AddRecordProblem(values); !problem.isEmpty()) {
            result.Errors << QStringLiteral("Add record for \"") + ShownName(record.Scene) + QStringLiteral("\" refused: ") + problem;
            continue;
        }
        queue << QueueEntry{{}, LowerAZ(record.Scene), LowerAZ(record.Content), record.FirstFrame, record.LastFrame,
                            QStringLiteral("0"), record.Groups, {}};
    }
}

void RemoveScenes(const QList<EditRecord> &records, QList<QueueEntry> &queue, QList<HeldEntry> &held, QStringList &removed)
{
    for (const EditRecord &record : records) {
        if (record.What != EditRecord::Kind::Remove)
            continue;
        const QString name = LowerAZ(record.Scene);
        removed << name;
        queue.removeIf([&](const QueueEntry &entry) { return LowerAZ(entry.Scene) == name; });
        // A held scene removed is gone as well: nothing puts it back.
        held.removeIf([&](const HeldEntry &entry) { return LowerAZ(entry.Entry.Scene) == name; });
    }
}

// The entries of the scene leave the queue for the held file, each with the scenes it stood
// between. A held copy of the same entry (a record applied again) is replaced: the queue's
// values are the newer.
void HoldScene(const QString &name, QList<QueueEntry> &queue, QList<HeldEntry> &held)
{
    QString after;
    QList<QueueEntry> kept;
    for (qsizetype i = 0; i < queue.size(); ++i) {
        const QueueEntry &entry = queue[i];
        if (entry.Scene != name) {
            kept << entry;
            after = entry.Scene;
            continue;
        }
        const auto next = std::find_if(queue.cbegin() + i, queue.cend(), [&](const QueueEntry &e) { return e.Scene != name; });
        held.removeIf([&](const HeldEntry &h) { return h.IsOf(entry); });
        QueueEntry taken = entry;
        taken.LiveNodes.clear();
        held << HeldEntry{taken, after, next == queue.cend() ? QString() : next->Scene, {}};
    }
    queue = kept;
}

// Where a released entry goes: after the scene it stood after; before the one it stood
// before when the first is gone (finished, or removed); at the top when it stood first; at
// the end when neither is there.
qsizetype ReleasePlace(const HeldEntry &entry, const QList<QueueEntry> &queue)
{
    const auto is = [](const QString &scene) { return [&scene](const QueueEntry &e) { return e.Scene == scene; }; };
    if (!entry.After.isEmpty()) {
        const auto last = std::find_if(queue.crbegin(), queue.crend(), is(entry.After));
        if (last != queue.crend())
            return queue.crend() - last;
    }
    if (!entry.Before.isEmpty()) {
        const auto first = std::find_if(queue.cbegin(), queue.cend(), is(entry.Before));
        if (first != queue.cend())
            return first - queue.cbegin();
    }
    return entry.After.isEmpty() ? 0 : queue.size();
}

// The held entries of the scene go back to their place. They stay in the held file marked
// with token until the queue that took them back is surely on the server.
void ReleaseScene(const QString &name, const QString &token, QList<QueueEntry> &queue, QList<HeldEntry> &held)
{
    for (HeldEntry &entry : held) {
        if (entry.Entry.Scene != name || (!entry.Held() && entry.ReleasedBy != token))
            continue;
        entry.ReleasedBy = token.isEmpty() ? QStringLiteral("-") : token;
        if (std::any_of(queue.cbegin(), queue.cend(), [&](const QueueEntry &q) { return entry.IsOf(q); }))
            continue;
        queue.insert(ReleasePlace(entry, queue), entry.Entry);
    }
    // Without a token the records are never applied again: nothing to keep.
    if (token.isEmpty())
        held.removeIf([](const HeldEntry &h) { return h.ReleasedBy == u"-"; });
}

// Holds and releases, in the order of their records. A scene is matched by its name exactly,
// as a top record matches it.
void HoldAndRelease(const QList<EditRecord> &records, const QString &token, QList<QueueEntry> &queue, QList<HeldEntry> &held)
{
    for (const EditRecord &record : records) {
        if (record.What == EditRecord::Kind::Hold)
            HoldScene(LowerAZ(record.Scene), queue, held);
        else if (record.What == EditRecord::Kind::Release)
            ReleaseScene(LowerAZ(record.Scene), token, queue, held);
    }
}

// Each top record moves the entries of its scene to the front one at a time, in file order,
// so they end up in reverse, in front of the rest. An entry is matched by its name exactly
// (so only a name stored in lower case, as every add stores it).
void SendScenesToTop(const QList<EditRecord> &records, QList<QueueEntry> &queue)
{
    for (const EditRecord &record : records) {
        if (record.What != EditRecord::Kind::Top)
            continue;
        const QString name = LowerAZ(record.Scene);
        QList<QueueEntry> moved;
        QList<QueueEntry> rest;
        for (const QueueEntry &entry : std::as_const(queue))
            (entry.Scene == name ? moved : rest) << entry;
        std::reverse(moved.begin(), moved.end());
        queue = moved + rest;
    }
}

} // namespace

QueueFile BlankQueue()
{
    return QueueFile({}, TOru_Settings::VersionCaption());
}

EditResult BackupQueue(const QString &queueFile, const QString &backupFile)
{
    EditResult result;
    // A backup left by an interrupted pass is stale: the fresh download is what counts.
    if (QFileInfo::exists(backupFile) && !QFile::remove(backupFile))
        result.Fail(QStringLiteral("Could not replace the old backup ") + backupFile);
    else if (!QFile::rename(queueFile, backupFile))
        result.Fail(QStringLiteral("Could not move ") + queueFile + QStringLiteral(" to ") + backupFile);
    return result;
}

EditResult ApplyQueueCommands(const QString &backupFile, const QString &queueFile, const QString &requestFile,
                              const QString &heldFile)
{
    EditResult result;
    QueueFile backup;
    if (!backup.Load(backupFile)) {
        result.Fail(QStringLiteral("Could not read ") + backupFile);
        return result;
    }
    if (const QString problem = backup.Problem(NameOfLocal(queueFile)); !problem.isEmpty()) {
        QFile::remove(backupFile);
        result.Damaged << NameOfLocal(queueFile);
        result.Fail(problem);
        return result;
    }
    HeldQueue held;
    if (!heldFile.isEmpty() && !held.Load(heldFile)) {
        QFile::remove(backupFile);
        if (QFileInfo::exists(heldFile))
            result.Damaged << NameOfLocal(heldFile);
        result.Fail(held.Problem());
        return result;
    }
    const QList<HeldEntry> heldBefore = held.Entries();
    QList<QueueEntry> queue = Compact(backup);
    QFile::remove(backupFile);

    QStringList requestLines;
    QList<EditRecord> requests;
    if (ReadLines(requestFile, requestLines))
        requests = ReadRecords(requestLines);
    const int taken = static_cast<int>(requests.size());
    const std::optional<QString> token = BatchToken(requestLines);
    // A pass that published these records and died before it could delete them: the queue it
    // fetched holds them already.
    const std::optional<AppliedEdits> applied = backup.Applied();
    if (token && applied && applied->Token == *token)
        requests.remove(0, std::min<qsizetype>(applied->Count, requests.size()));
    // Released entries whose records are not being applied again are in the queue on the
    // server by now.
    const QString batch = token.value_or(QString());
    held.Entries().removeIf([&](const HeldEntry &h) { return !h.Held() && h.ReleasedBy != batch; });
    AddScenes(requests, queue, result);
    RemoveScenes(requests, queue, held.Entries(), result.Removed);
    SendScenesToTop(requests, queue);
    if (!heldFile.isEmpty())
        HoldAndRelease(requests, batch, queue, held.Entries());

    QueueFile edited(queue, TOru_Settings::VersionCaption());
    if (token)
        edited.SetApplied({*token, taken});
    if (!edited.Save(queueFile))
        result.Fail(QStringLiteral("Could not write ") + queueFile);
    if (held.Entries() != heldBefore && !held.Save(heldFile, TOru_Settings::VersionCaption()))
        result.Fail(QStringLiteral("Could not write ") + heldFile);
    return result;
}

namespace {

// An edit-request file with no record holds one empty line. Made only where none is: one a
// writer made meanwhile keeps its record.
void StartRequestFile(const QString &requestFile)
{
    QFile file(requestFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.write(kCrLf);
}

// The taken records get their token before any pass applies them; rewritten whole, so that a
// crash leaves the file either without a token (never applied yet) or with it.
bool StampRequests(const QString &applying)
{
    QStringList lines;
    if (!ReadLines(applying, lines))
        return false;
    if (BatchToken(lines))
        return true;
    QByteArray data = ToBytes(BatchTokenLine(NewBatchToken())) + kCrLf;
    for (const QString &line : std::as_const(lines))
        data += ToBytes(line) + kCrLf;
    return SaveBytes(applying, data);
}

void Stamp(const QString &applying, EditResult &result)
{
    if (result.Ok && !StampRequests(applying))
        result.Fail(QStringLiteral("Could not write ") + applying);
}

} // namespace

QString AppliedRequests(const QString &requestFile)
{
    return requestFile + QStringLiteral(".applying");
}

EditResult TakeRequests(const QString &requestFile)
{
    EditResult result;
    const QString applying = AppliedRequests(requestFile);
    if (!QFileInfo::exists(requestFile)) {
        StartRequestFile(requestFile);
        return result;
    }
    // A rename is whole: a record a verb appends in another process lands before or after.
    if (!QFileInfo::exists(applying)) {
        if (!QFile::rename(requestFile, applying))
            result.Fail(QStringLiteral("Could not take the records out of ") + requestFile);
        StartRequestFile(requestFile);
        Stamp(applying, result);
        return result;
    }
    QStringList lines;
    if (!ReadLines(requestFile, lines)) {
        result.Fail(QStringLiteral("Could not read ") + requestFile);
        return result;
    }
    for (const QString &line : std::as_const(lines)) {
        if (!AppendLine(applying, line)) {
            result.Fail(QStringLiteral("Could not write ") + applying);
            return result;
        }
    }
    if (!QFile::remove(requestFile))
        result.Fail(QStringLiteral("Could not remove ") + requestFile);
    StartRequestFile(requestFile);
    Stamp(applying, result);
    return result;
}

} // namespace starvane

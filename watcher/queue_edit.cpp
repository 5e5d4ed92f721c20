/*
 * Rewrites a queue file with the edit requests applied. BackupQueue renames the queue to a backup;
 * ApplyQueueCommands reads that backup, drops finished scenes, adds and removes scenes as INI
 * sections, then moves scenes to the front as plain text lines and renumbers the headers before
 * writing the queue file. TakeRequests gathers waiting records in the file AppliedRequests names.
 * Section numbers run from 1 without gaps up to the removals, and Renumber closes the gaps those
 * leave.
 */
#include "watcher/queue_edit.h"

#include "core/edit_record.h"
#include "core/ini_file.h"
#include "core/naming.h"
#include "core/queue_file.h"
#include "core/settings.h"
#include "core/text.h"

#include <QFile>
#include <QFileInfo>

namespace starvane {

namespace {

QString Num(int n)
{
    return QString::number(n);
}

// Finished scenes (StartFrame past EndFrame) are dropped; the others keep their order.
// Returns the number of sections written.
int Compact(const IniFile &backup, IniFile &out)
{
    int c = 0;
    for (const QueueEntry &entry : QueueEntries(backup)) {
        // An entry without a start counts from 1 and one without an end has end 0, so an entry
        // lacking both is dropped as finished. At start 10 and end 10 one frame is left and the
        // entry stays.
        const int start = entry.Start().value_or(1);
        const int end = entry.End().value_or(0);
        if (start > end)
            continue;
        const QString section = Num(++c);
        out.WriteString(section, "SceneName", entry.Scene);
        out.WriteString(section, "SceneContentDir", entry.Content);
        out.WriteInteger(section, "StartFrame", start);
        out.WriteInteger(section, "EndFrame", end);
        out.WriteInteger(section, "AverageFrame", entry.Average().value_or(0));
        out.WriteString(section, "Groups", entry.Groups);
    }
    return c;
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

// Numbers the new sections on from c, the count Compact returned: with c at 3 the first accepted
// record becomes section 4. A refused record is reported and uses up no number, because
// RemoveScenes takes the first missing section for the end of the list.
void AddScenes(const QList<EditRecord> &records, IniFile &out, int c, EditResult &result)
{
    for (const EditRecord &record : records) {
        if (record.What != EditRecord::Kind::Add)
            continue;
        const QStringList values = {record.Scene, record.Content, record.FirstFrame, record.LastFrame, record.Groups};
        if (const QString problem = AddRecordProblem(values); !problem.isEmpty()) {
            result.Errors << QStringLiteral("ERROR: Add record for \"") + ShownName(record.Scene) + QStringLiteral("\" refused: ") + problem;
            continue;
        }
        const QString section = Num(++c);
        // Stored in lower case because SendToTop compares the whole SceneName line exactly with a
        // lowered name.
        out.WriteString(section, "SceneName", LowerAZ(record.Scene));
        out.WriteString(section, "SceneContentDir", LowerAZ(record.Content));
        out.WriteString(section, "StartFrame", record.FirstFrame);
        out.WriteString(section, "EndFrame", record.LastFrame);
        out.WriteInteger(section, "AverageFrame", 0);
        out.WriteString(section, "Groups", record.Groups);
    }
}

void RemoveScenes(const QList<EditRecord> &records, IniFile &out)
{
    // m ends one past the last section and is fixed before anything is erased. With three scenes,
    // erasing section 2 leaves 1 and 3, and a later record still reaches 3; counting again would
    // stop at the gap.
    int m = 1;
    while (out.KeyExists(Num(m), QStringLiteral("SceneName")))
        ++m;
    for (const EditRecord &record : records) {
        if (record.What != EditRecord::Kind::Remove)
            continue;
        const QString name = LowerAZ(record.Scene);
        for (int n = 1; n <= m; ++n) {
            if (LowerAZ(out.ReadString(Num(n), "SceneName", "[none]")) == name)
                out.EraseSection(Num(n));
        }
    }
}

// Moves every section whose SceneName line is exactly the name (so only a name stored in
// lower case) to the front: the whole section, from its header to the next, whatever keys
// it has. An empty line follows it.
void SendToTop(QStringList &lines, const QString &name)
{
    const QString wanted = QStringLiteral("SceneName=") + name;
    // Each move adds one empty line, so the bound is taken beforehand to keep the number of steps
    // fixed.
    const qsizetype scanned = lines.size();
    for (qsizetype j = 0; j < scanned && j < lines.size(); ++j) {
        if (lines[j] != wanted)
            continue;
        qsizetype head = j;
        while (head >= 0 && !lines[head].startsWith(u'['))
            --head;
        if (head < 0)
            continue;
        qsizetype end = j + 1;
        while (end < lines.size() && !lines[end].startsWith(u'['))
            ++end;
        // Empty lines at the section's end stay behind, since the block gets one of its own below.
        while (end > j + 1 && lines[end - 1].isEmpty())
            --end;
        QStringList block = lines.mid(head, end - head);
        lines.remove(head, end - head);
        block << QString();
        for (qsizetype k = 0; k < block.size(); ++k)
            lines.insert(k, block[k]);
    }
}

void SendScenesToTop(const QList<EditRecord> &records, QStringList &lines)
{
    // Records run in file order and each puts its scene at the very front, so the last one wins:
    // Top for a, then for b, leaves b before a.
    for (const EditRecord &record : records) {
        if (record.What == EditRecord::Kind::Top)
            SendToTop(lines, LowerAZ(record.Scene));
    }
}

void Renumber(QStringList &lines)
{
    // Headers get their final numbers by position, so [3], [1] become [1], [2]. The [Oru] block is
    // put in front afterwards, or it would be numbered as a scene.
    int n = 0;
    for (QString &line : lines) {
        if (line.startsWith(u'['))
            line = u'[' + Num(++n) + u']';
    }
    lines = BlankQueueLines() + QStringList{QString()} + lines;
}

} // namespace

QStringList BlankQueueLines()
{
    return {QStringLiteral("[Oru]"), QStringLiteral("Version=") + TOru_Settings::VersionCaption()};
}

EditResult BackupQueue(const QString &queueFile, const QString &backupFile)
{
    // QFile::rename does not overwrite, so an old backup has to go first; if it cannot be removed,
    // the queue file is not touched.
    EditResult result;
    // A backup left by an interrupted pass is stale: the fresh download is what counts.
    if (QFileInfo::exists(backupFile) && !QFile::remove(backupFile))
        result.Fail(QStringLiteral("ERROR: Could not replace the old backup ") + backupFile);
    else if (!QFile::rename(queueFile, backupFile))
        result.Fail(QStringLiteral("ERROR: Could not move ") + queueFile + QStringLiteral(" to ") + backupFile);
    return result;
}

EditResult ApplyQueueCommands(const QString &backupFile, const QString &queueFile, const QString &requestFile)
{
    EditResult result;
    IniFile backup;
    if (!backup.Load(backupFile)) {
        result.Fail(QStringLiteral("ERROR: Could not read ") + backupFile);
        return result;
    }
    if (const QString problem = QueueFileProblem(backup, NameOfLocal(queueFile)); !problem.isEmpty()) {
        QFile::remove(backupFile);
        result.Fail(problem);
        return result;
    }
    IniFile out;
    const int c = Compact(backup, out);
    QFile::remove(backupFile);

    QStringList requestLines;
    const bool pending = ReadLines(requestFile, requestLines);
    const QList<EditRecord> requests = ReadRecords(requestLines);
    if (pending) {
        // Adds come before removals whatever their order in the file, so a Remove record also
        // erases a scene added in the same pass.
        AddScenes(requests, out, c, result);
        RemoveScenes(requests, out);
    }
    // Moving to the top is done on text lines, where a whole section can change places with all
    // its keys.
    QStringList lines = FromBytes(out.Contents()).split(QString::fromLatin1(kCrLf));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (pending)
        SendScenesToTop(requests, lines);
    Renumber(lines);
    if (!WriteLines(queueFile, lines))
        result.Fail(QStringLiteral("ERROR: Could not write ") + queueFile);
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

} // namespace

QString AppliedRequests(const QString &requestFile)
{
    return requestFile + QStringLiteral(".applying");
}

// Moves waiting records into the applying file. With none there the whole request file is renamed;
// if one is still there, the new lines are appended after its own, so older records stay ahead of
// newer ones.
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
            result.Fail(QStringLiteral("ERROR: Could not take the records out of ") + requestFile);
        // After a failed rename the request file still exists, and StartRequestFile then leaves it
        // and its records alone.
        StartRequestFile(requestFile);
        return result;
    }
    QStringList lines;
    if (!ReadLines(requestFile, lines)) {
        result.Fail(QStringLiteral("ERROR: Could not read ") + requestFile);
        return result;
    }
    for (const QString &line : std::as_const(lines)) {
        if (!AppendLine(applying, line)) {
            result.Fail(QStringLiteral("ERROR: Could not write ") + applying);
            return result;
        }
    }
    if (!QFile::remove(requestFile))
        result.Fail(QStringLiteral("ERROR: Could not remove ") + requestFile);
    StartRequestFile(requestFile);
    return result;
}

} // namespace starvane

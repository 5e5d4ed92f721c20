/*
 * Turns edit records into the lines of a request file and back. Writer and reader share one
 * positional layout, a keyword followed by a fixed number of value lines, so a change to either
 * side needs the same change in the other. Appending goes through the same writer, one line at a
 * time. The batch stamp is a prefixed first line, which the record reader skips because it equals
 * no keyword.
 */
#include "core/edit_record.h"

#include "core/text.h"

#include <QFileInfo>
#include <QRandomGenerator>

namespace starvane {

namespace {

constexpr int kAddValueLines = 5;
constexpr QStringView kBatchPrefix = u"batch:";

} // namespace

QList<EditRecord> AddRecords(const QString &scene, const QString &content, const QString &groups, const QList<FrameRange> &ranges)
{
    QList<EditRecord> records;
    for (const auto &[first, last] : ranges)
        records << EditRecord::Add(scene, content, QString::number(first), QString::number(last), groups);
    return records;
}

QStringList RecordLines(const QList<EditRecord> &records)
{
    QStringList lines;
    for (const EditRecord &record : records) {
        switch (record.What) {
        case EditRecord::Kind::Add:
            // The order is the format: the values carry no names, and ReadRecords takes them back
            // by position.
            lines << QStringLiteral("add") << record.Scene << record.Content << record.FirstFrame << record.LastFrame << record.Groups;
            break;
        case EditRecord::Kind::Remove: lines << QStringLiteral("remove") << record.Scene; break;
        case EditRecord::Kind::Top: lines << QStringLiteral("top") << record.Scene; break;
        case EditRecord::Kind::Hold: lines << QStringLiteral("hold") << record.Scene; break;
        case EditRecord::Kind::Release: lines << QStringLiteral("release") << record.Scene; break;
        }
    }
    return lines;
}

QList<EditRecord> ReadRecords(const QStringList &lines)
{
    QList<EditRecord> records;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString keyword = LowerAZ(lines[i]);
        if (keyword == u"add") {
            // value() gives an empty string past the end of the list, where lines[i] would be out
            // of bounds.
            records << EditRecord::Add(lines.value(i + 1), lines.value(i + 2), lines.value(i + 3), lines.value(i + 4),
                                       lines.value(i + 5));
            i += kAddValueLines;
        } else if (keyword == u"remove") {
            records << EditRecord::Remove(lines.value(++i));
        } else if (keyword == u"top") {
            records << EditRecord::Top(lines.value(++i));
        } else if (keyword == u"hold") {
            records << EditRecord::Hold(lines.value(++i));
        } else if (keyword == u"release") {
            records << EditRecord::Release(lines.value(++i));
        }
    }
    return records;
}

QString BatchTokenLine(const QString &token)
{
    return kBatchPrefix.toString() + token;
}

std::optional<QString> BatchToken(const QStringList &lines)
{
    // "batch:1f" gives "1f"; a bare "batch:" gives an empty token, which is not the same as none.
    if (lines.isEmpty() || !lines.first().startsWith(kBatchPrefix))
        return std::nullopt;
    return lines.first().mid(kBatchPrefix.size());
}

QString NewBatchToken()
{
    return QString::number(QRandomGenerator::system()->generate64(), 16);
}

bool AppendRecords(const QString &requestFile, const QList<EditRecord> &records, bool leadingEmptyLine)
{
    QStringList written;
    // Asked before the first append, while the file's absence can still be seen.
    if (leadingEmptyLine && !QFileInfo::exists(requestFile))
        written << QString();
    written << RecordLines(records);
    for (const QString &line : std::as_const(written)) {
        // Stops at the first failure: a line written after a lost one would be read as the wrong
        // value.
        if (!AppendLine(requestFile, line))
            return false;
    }
    return true;
}

} // namespace starvane

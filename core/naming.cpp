/*
 * Builds and checks the names that scenes, nodes and the server share, for the most part as plain
 * text work that touches no disk. Remote paths are split at one cut point, output folders come
 * from one builder that varies only in its separator, and frame numbers are read from image names,
 * joined into runs and written out as text. The checks on queue record fields answer with a
 * problem or a message. Two functions do act on the disk: one empties a working folder, the other
 * replaces the update stamp.
 */
#include "core/naming.h"

#include "core/text.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTime>
#include <stdexcept>

namespace starvane {

namespace {

// The index of the "/" before the last name, or -1. The search starts one character before the
// end, which passes over a closing slash: "/a/b/" gives 2, so the folder is "/a/" and the name
// "b/".
qsizetype RemoteCut(const QString &path)
{
    // For a single character the start would be -1, which Qt reads as the last character, and "/"
    // would get an empty name.
    if (path.size() < 2)
        return -1;
    return path.lastIndexOf(u'/', path.size() - 2);
}

// "shot.lws" of kind "rgb" with "/" gives "shot_output/rgb".
QString OutputFolder(const QString &sceneFile, const QString &kind, QChar separator)
{
    const QString base = sceneFile.endsWith(u"_seg.lws") ? sceneFile.chopped(11)
                                                          : sceneFile.chopped(std::min<qsizetype>(4, sceneFile.size()));
    const QString root = base + QStringLiteral("_output");
    if (kind == u"root")
        return root;
    if (kind == u"rgb" || kind == u"alpha")
        return root + separator + kind;
    return {};
}

} // namespace

QString NameOfRemote(const QString &path)
{
    const qsizetype cut = RemoteCut(path);
    return cut < 0 ? path : path.mid(cut + 1);
}

QString DirOfRemote(const QString &path)
{
    const qsizetype cut = RemoteCut(path);
    return cut < 0 ? QStringLiteral("/") : path.left(cut + 1);
}

QString RemoteOutputFolder(const QString &sceneFile, const QString &kind)
{
    return OutputFolder(sceneFile, kind, u'/');
}

QString LocalOutputFolder(const QString &sceneFile, const QString &kind)
{
    return OutputFolder(sceneFile, kind, kLocalSep);
}

QString WithoutParentheses(const QString &name)
{
    const qsizetype close = name.lastIndexOf(u')');
    if (close < 1)
        return name;
    // Searching back from the ")" ignores a "(" that comes after it: "a(1)b(2" gives "ab(2".
    const qsizetype open = name.lastIndexOf(u'(', close);
    // A "(" at the very start counts as none, so "(1)" does not become an empty name.
    if (open < 1)
        return name;
    return name.left(open) + name.mid(close + 1);
}

QString UploadingName(const QString &name)
{
    return name + QString::fromLatin1(kUploadingSuffix);
}

bool IsUploadingName(const QString &name)
{
    return name.endsWith(QString::fromLatin1(kUploadingSuffix));
}

std::optional<qint64> FrameOfImage(const QString &fileName, const QString &prefix)
{
    // Without a prefix, a "-" is a sign only after a separator ("shot_rgb_-005"); otherwise
    // it may be part of the name ("final-0042").
    static const QRegularExpression afterPrefix(QStringLiteral("^[._]?(-?[0-9]+)(\\.[^.]*)?$"));
    static const QRegularExpression atEnd(QStringLiteral("(?:(?<=[._])-)?[0-9]+(?=(\\.[^.]*)?$)"));
    if (!fileName.startsWith(prefix))
        return std::nullopt;
    const QRegularExpressionMatch match = (prefix.isEmpty() ? atEnd : afterPrefix).match(QStringView(fileName).mid(prefix.size()));
    bool ok = false;
    // The number is group 1 after a prefix, but the whole match without one. No match gives an
    // empty text and too many digits overflow, so both fail to convert and give no frame.
    const qint64 frame = match.captured(prefix.isEmpty() ? 0 : 1).toLongLong(&ok);
    return match.hasMatch() && ok ? std::optional<qint64>(frame) : std::nullopt;
}

QList<FrameRange> FrameRuns(const QList<qint64> &frames)
{
    QList<FrameRange> runs;
    for (const qint64 frame : frames) {
        // A repeated frame opens a run of its own: {3, 3, 4} gives {3, 3}, {3, 4}.
        if (!runs.isEmpty() && frame == runs.last().second + 1)
            runs.last().second = frame;
        else
            runs.append({frame, frame});
    }
    return runs;
}

QStringList RangeTexts(const QList<FrameRange> &ranges)
{
    QStringList texts;
    for (const auto &[first, last] : ranges) {
        // The difference is one less than the number of frames: 1 to 1000 is listed in full, 1 to
        // 1001 becomes "1 - 1001".
        if (last - first >= kRangeListLimit) {
            texts << QString::number(first) + QStringLiteral(" - ") + QString::number(last);
            continue;
        }
        for (qint64 frame = first; frame <= last; ++frame)
            texts << QString::number(frame);
    }
    return texts;
}

qint64 FrameCount(const QList<FrameRange> &ranges)
{
    qint64 count = 0;
    for (const auto &[first, last] : ranges)
        count += last - first + 1;
    return count;
}

QString DefaultImagePrefix(const QString &sceneFile, const QString &kind)
{
    return WithoutParentheses(sceneFile.chopped(std::min<qsizetype>(4, sceneFile.size()))) + u'_' + kind + u'_';
}

QString UploadName(const QString &name)
{
    QString upload = LowerAZ(name);
    upload.replace(u' ', u'_');
    return upload;
}

FrameNumberProblem CheckFrameNumber(const QString &text)
{
    int value = 0;
    // The highest int parses, but the frame after it would not fit.
    if (ParseInt(text, value))
        return value == std::numeric_limits<int>::max() ? FrameNumberProblem::TooLarge : FrameNumberProblem::None;
    // Text that ParseInt refuses is sorted by its look: digits with at most a sign are a number
    // out of range, the rest is no whole number.
    static const QRegularExpression digits(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    return digits.match(text).hasMatch() ? FrameNumberProblem::TooLarge : FrameNumberProblem::NotWhole;
}

QString FrameNumberMessage(const QString &field, const QString &text)
{
    switch (CheckFrameNumber(text)) {
    case FrameNumberProblem::None: return {};
    case FrameNumberProblem::NotWhole: return field + QStringLiteral(" has to be a number.");
    case FrameNumberProblem::TooLarge: return field + QStringLiteral(" is too large.");
    }
    return {};
}

QString RecordNameProblem(const QString &name)
{
    // The limit counts encoded bytes, not characters, and exactly 255 pass.
    if (ToBytes(name).size() > kNameByteLimit)
        return QStringLiteral("is longer than %1 bytes").arg(kNameByteLimit);
    if (std::any_of(name.cbegin(), name.cend(), IsControlCharacter))
        return QStringLiteral("holds a control character");
    return {};
}

QString ShownName(const QString &name, qsizetype limit)
{
    // Cutting comes first, so only the shown part is cleaned. The dots are added on top: a limit
    // of 60 can give 63 characters.
    QString shown = name.left(limit);
    for (QChar &c : shown) {
        if (IsControlCharacter(c))
            c = u'?';
    }
    return name.size() > limit ? shown + QStringLiteral("...") : shown;
}

QString SceneLogFileName(const QString &sceneName, const QString &nodeName)
{
    QString name = sceneName + u'_' + nodeName;
    for (QChar &c : name) {
        // Dots go too, which leaves only the one of ".log": "Shot.v2" on "Node 1" gives
        // "shot_v2_node_1.log". Names that differ only in these characters share a log name.
        if (c == u'\\' || c == u'/' || c == u':' || c == u' ' || c == u'.')
            c = u'_';
    }
    return LowerAZ(name) + QStringLiteral(".log");
}

void CleanWorkingDir(const QString &folder, const QString &keep)
{
    QDir dir(folder);
    if (!dir.exists())
        return;
    for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (sub != keep || keep.isEmpty())
            QDir(dir.filePath(sub)).removeRecursively();
    }
    // A plain file listing leaves out hidden and system files, which would then stay behind.
    const auto files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &file : files) {
        // This spares files only; a subfolder called "job" goes in the loop above unless it is the
        // one to keep.
        if (file != u"job" && file != u"ack")
            dir.remove(file);
    }
}

QString GroupsOrDefault(const QString &groups)
{
    return groups.trimmed().isEmpty() ? QString::fromLatin1(kDefaultGroup) : groups;
}

bool GroupsMatch(const QString &sceneGroups, const QString &nodeGroups)
{
    // A side that splits into no fields matches nothing, so empty groups have to pass through
    // GroupsOrDefault first.
    const QStringList scene = SplitFields(sceneGroups);
    const QStringList node = SplitFields(nodeGroups);
    return std::any_of(scene.begin(), scene.end(), [&](const QString &g) { return node.contains(g); });
}

QString WriteLastUpdate(const QString &folder, const QString &writer)
{
    // No separator is added here: "/work" without its slash would give "/worklastupdate.txt".
    const QString path = folder + QString::fromLatin1(kLastUpdateName);
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return path;
    const QByteArray line =
        ToBytes(TimeText(QTime::currentTime()) + QStringLiteral(" - Last updated by ") + writer) + kCrLf;
    if (!WriteFlushed(file, line))
        throw std::runtime_error("Could not write " + path.toStdString());
    return path;
}

} // namespace starvane

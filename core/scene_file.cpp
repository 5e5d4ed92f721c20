/*
 * Reads and edits a scene file held as a list of text lines. Load fills the lines and the byte
 * order mark, the queries and setters work on the lines in memory, and nothing reaches the disk
 * until Save. Keywords are matched without regard to case. An image prefix belongs to the line
 * directly after its Save line, so both prefix methods first look up that line.
 */
#include "core/scene_file.h"

#include "core/naming.h"
#include "core/text.h"

namespace starvane {

QString SavesNoImagesText(const QString &scene)
{
    return ShownName(scene) + QStringLiteral(" saves no images (no \"SaveRGB 1\" or \"SaveAlpha 1\" line): nothing it renders reaches the server");
}

namespace {

QString SaveKeyword(ImageKind kind)
{
    return kind == ImageKind::Rgb ? QStringLiteral("SaveRGB 1") : QStringLiteral("SaveAlpha 1");
}

QString PrefixKeyword(ImageKind kind)
{
    // The closing blank is part of the keyword: it separates the prefix when a line is written and
    // is required when one is read.
    return kind == ImageKind::Rgb ? QStringLiteral("SaveRGBImagesPrefix ") : QStringLiteral("SaveAlphaImagesPrefix ");
}

// The value of a lower-cased, trimmed line that begins with keyword, read from one
// character past the keyword; none when the line does not begin with it.
std::optional<QString> ValueAfter(const QString &line, QLatin1StringView keyword)
{
    if (!line.startsWith(keyword))
        return std::nullopt;
    // For "firstframe 10" the keyword has 10 characters, so the value starts at index 11 and is
    // "10". A line with the keyword alone gives an empty value, not none.
    return line.mid(keyword.size() + 1);
}

} // namespace

bool SceneFile::Load(const QString &path)
{
    return ReadLines(path, Lines, &ByteOrderMark);
}

bool SceneFile::Save(const QString &path) const
{
    return WriteLines(path, Lines, ByteOrderMark);
}

qsizetype SceneFile::Find(const QString &text, qsizetype from) const
{
    // The whole trimmed line has to equal the text, so "savergb 1" finds "SaveRGB 1" but "SaveRGB
    // 10" is no match. A negative from starts at the first line; one past the end gives -1.
    const QString wanted = LowerAZ(text);
    for (qsizetype i = std::max<qsizetype>(0, from); i < Lines.size(); ++i) {
        if (LowerAZ(TrimLow(Lines[i])) == wanted)
            return i;
    }
    return -1;
}

qsizetype SceneFile::SaveLine(ImageKind kind) const
{
    return Find(SaveKeyword(kind));
}

std::optional<QString> SceneFile::ImagePrefix(ImageKind kind) const
{
    const qsizetype save = SaveLine(kind);
    // A Save line that is the last line has no prefix line after it.
    if (save < 0 || save + 1 >= Lines.size())
        return std::nullopt;
    const QString &line = Lines[save + 1];
    const QString keyword = PrefixKeyword(kind);
    if (!LowerAZ(line).startsWith(LowerAZ(keyword)))
        return std::nullopt;
    // Cut from the line as written, so the prefix keeps its case; only the keyword was compared in
    // lower case.
    return TrimLow(line.mid(keyword.size()));
}

void SceneFile::SetImagePrefix(ImageKind kind, const QString &prefix)
{
    const qsizetype save = SaveLine(kind);
    if (save < 0)
        return;
    const QString line = PrefixKeyword(kind) + prefix;
    // Takes the place of the line after the Save line, or is appended when the Save line ends the
    // file. Without a Save line nothing changes.
    if (save + 1 < Lines.size())
        Lines[save + 1] = line;
    else
        Lines << line;
}

bool SceneFile::PreservesOutput() const
{
    // The search starts at index 1, so this text on the first line does not count.
    return Find(QStringLiteral("oru_preserveOutput 2"), 1) >= 0;
}

namespace {

// The archive a content line names, as it is uploaded; none for other lines.
std::optional<QString> UploadedArchiveOf(const QString &line)
{
    // The line is lower-cased first, so "oru_content Scene.ZIP" passes the ending test and
    // UploadName receives "scene.zip".
    const std::optional<QString> content = ValueAfter(LowerAZ(TrimLow(line)), QLatin1StringView("oru_content"));
    if (!content || !TrimLow(*content).endsWith(QStringLiteral(".zip")))
        return std::nullopt;
    return UploadName(TrimLow(*content));
}

} // namespace

bool SceneFile::NameArchivesAsUploaded()
{
    bool any = false;
    for (QString &line : Lines) {
        if (const std::optional<QString> archive = UploadedArchiveOf(line)) {
            line = QStringLiteral("oru_content ") + *archive;
            any = true;
        }
    }
    // True means that an archive line was found, even if it already had its uploaded name.
    return any;
}

QStringList SceneFile::ArchiveNames() const
{
    QStringList names;
    for (const QString &line : Lines) {
        // Names come in line order, and an archive named twice is listed twice.
        if (const std::optional<QString> archive = UploadedArchiveOf(line))
            names << *archive;
    }
    return names;
}

std::optional<QSize> SceneFile::FrameSize() const
{
    // No image is wider or taller than this: a value past it is no size a tile can have.
    constexpr int kLargestSide = 65535;
    for (const QString &raw : Lines) {
        const QStringList words = LowerAZ(TrimLow(raw)).split(u' ', Qt::SkipEmptyParts);
        // A framesize line with more or fewer than two values is passed over and the search goes
        // on.
        if (words.size() != 3 || words[0] != u"framesize")
            continue;
        bool wideOk = false;
        bool highOk = false;
        const int wide = words[1].toInt(&wideOk);
        const int high = words[2].toInt(&highOk);
        // The first line with two values decides: "FrameSize 1920 1080" gives 1920 by 1080, while
        // "FrameSize 0 1080" gives none without trying later lines.
        if (!wideOk || !highOk || wide < 1 || high < 1 || wide > kLargestSide || high > kLargestSide)
            return std::nullopt;
        return QSize(wide, high);
    }
    return std::nullopt;
}

SceneValues SceneFile::Values() const
{
    SceneValues values;
    for (const QString &raw : Lines) {
        // The values are read from the lower-cased line, so they come out in lower case. When a
        // keyword occurs again, the later line wins.
        const QString line = LowerAZ(TrimLow(raw));
        if (line.isEmpty())
            continue;
        if (const auto first = ValueAfter(line, QLatin1StringView("firstframe")))
            values.FirstFrame = *first;
        if (const auto last = ValueAfter(line, QLatin1StringView("lastframe")))
            values.LastFrame = *last;
        if (const auto content = ValueAfter(line, QLatin1StringView("oru_content"))) {
            values.Content = TrimLow(*content);
            // Once set it stays set: "oru_content a.zip" followed by "oru_content b" leaves
            // Content as "b" and NamesArchive true.
            values.NamesArchive = values.NamesArchive || values.Content.endsWith(QStringLiteral(".zip"));
        }
        if (const auto groups = ValueAfter(line, QLatin1StringView("oru_groups")))
            values.Groups = GroupsOrDefault(TrimLow(*groups));
        if (const auto segment = ValueAfter(line, QLatin1StringView("oru_segment"))) {
            int mode = 0;
            // A segment that does not parse as a number counts as 0, also when an earlier line
            // gave a valid one.
            values.Segment = ParseInt(*segment, mode) ? mode : 0;
        }
    }
    return values;
}

} // namespace starvane

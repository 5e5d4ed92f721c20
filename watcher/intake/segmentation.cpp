#include "watcher/intake/segmentation.h"

#include "core/naming.h"
#include "core/scene_file.h"
#include "core/text.h"
#include "watcher/intake/watch_intake.h"

#include <QFile>
#include <QSet>

namespace starvane {

namespace {

// The scene header: "LWSC" and its version number. Nothing may come before it.
constexpr qsizetype kHeaderLines = 2;

// The ranges of one grid, as fractions of the frame; the 5 x 5 columns write ".8" without
// its leading zero where the rows write "0.8".
QStringList Ranges(int mode, bool columns)
{
    switch (mode) {
    case 2: return {"0 0.5", "0.5 1"};
    case 3: return {"0 0.25", "0.25 0.5", "0.5 0.75", "0.75 1"};
    case 4:
        if (columns)
            return {"0 0.2", "0.2 0.4", "0.4 0.6", "0.6 .8", "0.8 1"};
        return {"0 0.2", "0.2 0.4", "0.4 0.6", "0.6 0.8", "0.8 1"};
    default: return {};
    }
}

qsizetype LastLineStarting(const QStringList &lines, const QString &start)
{
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].startsWith(start))
            return i;
    }
    return -1;
}

// Scenes whose upload names would be one are told apart by a suffix; past this many, the
// scene waits for the next poll.
constexpr int kSuffixLimit = 99;

// The output folders of the scenes waiting in the upload folder: a scene is known by its
// folder, which its segments share.
QSet<QString> OutputFoldersWaiting(const QString &uploadFolder)
{
    QSet<QString> folders;
    for (const QString &name : FilesMatching(uploadFolder, QStringLiteral("*.lws")))
        folders.insert(RemoteOutputFolder(name, QStringLiteral("root")));
    return folders;
}

// The stamped name of a dropped scene, with "-2", "-3" … after its own name when another
// scene would go up under the same name (the upload name folds letter case and blanks);
// "" when no suffix is free.
QString DistinctStampedName(const QString &dropped, const QDateTime &when, QSet<QString> &taken)
{
    const QString stem = dropped.chopped(std::min<qsizetype>(4, dropped.size()));
    for (int n = 1; n <= kSuffixLimit; ++n) {
        const QString name = StampedName(n == 1 ? dropped : stem + u'-' + QString::number(n) + QStringLiteral(".lws"), when);
        const QString folder = RemoteOutputFolder(UploadFileName(name), QStringLiteral("root"));
        if (!taken.contains(folder)) {
            taken.insert(folder);
            return name;
        }
    }
    return {};
}

// With preserved output names, each segment's images get its tag, so the segments do not
// overwrite each other in the shared output folder.
void TagImagePrefixes(SceneFile &scene, const QString &tag)
{
    for (const ImageKind kind : {ImageKind::Rgb, ImageKind::Alpha}) {
        const qsizetype save = scene.SaveLine(kind);
        if (save > 0 && save + 1 < scene.Lines.size())
            scene.Lines[save + 1] += tag;
    }
}

// The files a stamped scene became: itself when it asks for no segments, else its segments,
// and itself as well when they could not all be written.
QStringList SegmentScene(const QString &watchFolder, const QString &name, QStringList &errors)
{
    const QString path = JoinLocal(watchFolder, name);
    SceneFile scene;
    if (!scene.Load(path))
        return {name}; // the intake reports it
    const QList<Segment> segments = SegmentsOf(scene.Values().Segment);
    if (segments.isEmpty())
        return {name};
    const qsizetype position = RegionInsertPosition(scene.Lines);
    RemoveLimitedRegion(scene.Lines);
    QStringList files;
    bool written = true;
    for (const Segment &segment : segments) {
        written = WriteSegmentScene(scene.Lines, position, segment, path.chopped(4)) && written;
        files << SegmentFileName(name.chopped(4), segment);
    }
    if (written) {
        QFile::remove(path);
        return files;
    }
    errors << QStringLiteral("Could not write the segments of ") + path;
    return files << name;
}

} // namespace

QList<Segment> SegmentsOf(int mode)
{
    QList<Segment> segments;
    const QStringList rows = Ranges(mode, false);
    const QStringList columns = Ranges(mode, true);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        for (qsizetype c = 0; c < columns.size(); ++c)
            segments.push_back({QStringLiteral("_%1%2_").arg(QChar(char16_t(u'a' + r))).arg(c + 1),
                                QStringLiteral("RegionLimits ") + columns[c] + u' ' + rows[r]});
    }
    return segments;
}

QString SegmentFileName(const QString &stem, const Segment &segment)
{
    return stem + segment.Tag + QStringLiteral("seg.lws");
}

QString StampedName(const QString &name, const QDateTime &when)
{
    return name.chopped(std::min<qsizetype>(4, name.size())) + u'(' + DateTimeText(when, u'-', u'_') + QStringLiteral(").lws");
}

qsizetype RegionInsertPosition(const QStringList &lines)
{
    const qsizetype aspect = LastLineStarting(lines, QStringLiteral("GlobalPixelAspect"));
    return aspect >= 0 ? aspect + 1 : std::min(kHeaderLines, lines.size());
}

void RemoveLimitedRegion(QStringList &lines)
{
    const qsizetype region = LastLineStarting(lines, QStringLiteral("LimitedRegion"));
    if (region <= 0)
        return;
    lines.removeAt(region);
    if (region < lines.size() && lines[region].startsWith(QStringLiteral("RegionLimits")))
        lines.removeAt(region);
}

bool WriteSegmentScene(const QStringList &lines, qsizetype position, const Segment &segment, const QString &pathPrefix)
{
    SceneFile scene;
    scene.Lines = lines;
    const bool preserve = scene.PreservesOutput();
    const qsizetype at = std::min(position, scene.Lines.size());
    scene.Lines.insert(at, segment.RegionLine);
    scene.Lines.insert(at, QStringLiteral("LimitedRegion 2"));
    if (preserve)
        TagImagePrefixes(scene, segment.Tag);
    const QString path = SegmentFileName(pathPrefix, segment);
    QFile::remove(path);
    return scene.Save(path);
}

QStringList SegmentScenes(const QString &watchFolder, const QStringList &scenes, const QDateTime &now)
{
    QStringList errors;
    QStringList taken;
    QSet<QString> folders = OutputFoldersWaiting(JoinLocal(watchFolder, QString::fromLatin1(kUploadFolderName)));
    // Only the scenes listed: one that arrives meanwhile waits for the next poll, instead of
    // going up without its stamp.
    for (const QString &dropped : scenes) {
        const QString name = DistinctStampedName(dropped, now, folders);
        if (name.isEmpty() || !QFile::rename(JoinLocal(watchFolder, dropped), JoinLocal(watchFolder, name)))
            continue;
        if (name != StampedName(dropped, now))
            errors << dropped + QStringLiteral(" goes up as ") + UploadName(name)
                          + QStringLiteral(": another scene would have gone up under the same name");
        taken << SegmentScene(watchFolder, name, errors);
    }
    CollectIntoUpload(watchFolder, taken);
    return errors;
}

} // namespace starvane

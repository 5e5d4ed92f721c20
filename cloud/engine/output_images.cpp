/*
 * Handles a batch's images as files on disk and as lists of missing frames. SetAsideLeftovers
 * moves the images that pass its checks, and RenderNode::Start calls it before cleaning the
 * working folder. FramesOf and MissingImagesText read the same map by kind, one for frame numbers,
 * the other for text.
 */
#include "cloud/engine/output_images.h"

#include "core/naming.h"
#include "core/text.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <algorithm>

namespace starvane {

namespace {

constexpr char kOutputSuffix[] = "_output";

QString Num(qint64 value)
{
    return QString::number(value);
}

// "3 - 5, 7" for 3, 4, 5, 7.
QString RangesText(const QList<qint64> &frames)
{
    QStringList parts;
    for (const auto &[first, last] : FrameRuns(frames))
        parts << (first == last ? Num(first) : Num(first) + QStringLiteral(" - ") + Num(last));
    return parts.join(QStringLiteral(", "));
}

} // namespace

QFileInfoList ImagesIn(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
}

bool LooksWhole(const QString &path)
{
    QImageReader reader(path);
    // canRead does not decode the whole image, so a cut one is found only when read fails.
    return !reader.canRead() || !reader.read().isNull();
}

QStringList SetAsideLeftovers(const QString &workDir, const QString &recoveryFolder)
{
    QStringList moved;
    const QDir work(workDir);
    for (const QString &output : work.entryList({u'*' + QString::fromLatin1(kOutputSuffix)}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const char *kind : kImageKinds) {
            const QString relative = output + kLocalSep + QString::fromLatin1(kind);
            for (const QFileInfo &image : ImagesIn(work.filePath(relative))) {
                // LooksWhole accepts what it cannot read, an empty file too, so the size is tested
                // first.
                if (image.size() == 0 || !LooksWhole(image.filePath()))
                    continue;
                const QString folder = JoinLocal(recoveryFolder, relative);
                const QString target = JoinLocal(folder, image.fileName());
                QDir().mkpath(folder);
                // QFile::rename does not overwrite, so an older file of that name must go first.
                QFile::remove(target);
                if (QFile::rename(image.filePath(), target))
                    moved << target;
            }
        }
    }
    return moved;
}

QList<qint64> FramesOf(const MissingImages &missing)
{
    QList<qint64> frames;
    for (const QList<qint64> &kindFrames : missing)
        frames << kindFrames;
    // unique drops only equal neighbours: 3, 4 of rgb and 3, 4 of alpha sort to 3, 3, 4, 4 and end
    // as 3, 4.
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

QString MissingImagesText(const MissingImages &missing)
{
    QStringList parts;
    // Follows the array, as the map's key order would put alpha before rgb.
    for (const char *kind : kImageKinds) {
        const QString name = QString::fromLatin1(kind);
        if (missing.contains(name))
            parts << name + u' ' + RangesText(missing[name]);
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace starvane

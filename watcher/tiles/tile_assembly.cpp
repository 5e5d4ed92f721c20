/*
 * Joins the tiles of one frame into a single image and writes it in the tiles' own format.
 * AssembleFrame reads the files, ComposeTiles settles the frame's size and pixel format and copies
 * each region into place, and the result is written only if that worked. A tile may be a whole
 * frame with only its region rendered, or just the region cropped out; the size checks decide
 * which and refuse a mixture that fits neither. Problems travel back as text, and an empty text
 * means success.
 */
#include "watcher/tiles/tile_assembly.h"

#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <optional>
#include <cmath>
#include <cstring>

namespace starvane {

namespace {

QString SizeText(const QSize &size)
{
    return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
}

// Formats whose pixels are numbers into a colour table. Tiles may have different tables, so their
// pixel values cannot be copied as they are, and the two Mono formats also pack several pixels
// into a byte.
bool IsIndexed(QImage::Format format)
{
    return format == QImage::Format_Indexed8 || format == QImage::Format_Mono || format == QImage::Format_MonoLSB;
}

// The frame a set of cropped tiles makes: the widths of the tiles along its top edge and
// the heights of those along its left edge add up to it.
QSize CroppedFrameSize(const QList<TileImage> &tiles)
{
    QSize size(0, 0);
    // Four tiles of 960 x 540 in a 2 by 2 grid give 960 + 960 across the top and 540 + 540 down
    // the left, so 1920 x 1080.
    for (const TileImage &tile : tiles) {
        if (tile.Region.Top == 0)
            size.rwidth() += tile.Image.width();
        if (tile.Region.Left == 0)
            size.rheight() += tile.Image.height();
    }
    return size;
}

// Tiles against the frame's own size: all whole frames of it, or all their regions of it.
std::optional<QSize> KnownFrameSize(const QList<TileImage> &tiles, const QSize &frame, QString &problem)
{
    if (std::all_of(tiles.begin(), tiles.end(), [&](const TileImage &tile) { return tile.Image.size() == frame; }))
        return frame;
    // Not all tiles are whole frames, so each must now match its region exactly; the first that
    // does not is named in the problem.
    const auto odd = std::find_if(tiles.begin(), tiles.end(), [&](const TileImage &tile) {
        return tile.Image.size() != RegionRect(tile.Region, frame).size();
    });
    if (odd == tiles.end())
        return frame;
    problem = QStringLiteral("the tile ") + odd->Name + QStringLiteral(" is ") + SizeText(odd->Image.size())
              + QStringLiteral(", which is neither the scene's frame (") + SizeText(frame) + QStringLiteral(") nor its region of it (")
              + SizeText(RegionRect(odd->Region, frame).size()) + u')';
    return std::nullopt;
}

// Whole-frame tiles all have the first one's size; cropped ones each the size of their
// region in the frame they add up to. Anything else is no frame.
std::optional<QSize> FrameSize(const QList<TileImage> &tiles, const std::optional<QSize> &known, QString &problem)
{
    if (known)
        return KnownFrameSize(tiles, *known, problem);
    // Needs at least one tile, which ComposeTiles has made sure of.
    const QSize first = tiles.first().Image.size();
    const auto odd = std::find_if(tiles.begin(), tiles.end(), [&](const TileImage &tile) { return tile.Image.size() != first; });
    // Equal sizes are read as whole frames. Cropped tiles that all have one size can be told apart
    // from these only when the frame's size is known.
    if (odd == tiles.end())
        return first;
    const QSize cropped = CroppedFrameSize(tiles);
    // The sum looks only at the top and left edges, so each tile is checked against it before it
    // is believed.
    if (std::all_of(tiles.begin(), tiles.end(), [&](const TileImage &tile) { return tile.Image.size() == RegionRect(tile.Region, cropped).size(); }))
        return cropped;
    problem = QStringLiteral("tiles of different sizes: ") + odd->Name + QStringLiteral(" is ") + SizeText(odd->Image.size()) + QStringLiteral(", ")
              + tiles.first().Name + QStringLiteral(" is ") + SizeText(first);
    return std::nullopt;
}

// Both images must have the same format with whole bytes per pixel, and both areas must lie inside
// their images, as nothing is checked here. Rows are copied one by one because scan lines may be
// padded. At 32 bits a pixel takes 4 bytes, so a target x of 960 starts 3840 bytes into the row.
void CopyRegion(const QImage &tile, const QRect &from, QImage &frame, const QPoint &to)
{
    const qsizetype pixelBytes = frame.depth() / 8;
    for (int row = 0; row < from.height(); ++row)
        std::memcpy(frame.scanLine(to.y() + row) + to.x() * pixelBytes, tile.constScanLine(from.y() + row) + from.x() * pixelBytes,
                    size_t(from.width() * pixelBytes));
}

} // namespace

ComposedFrame ComposeTiles(const QList<TileImage> &tiles, const std::optional<QSize> &frameSize)
{
    if (tiles.isEmpty())
        return {{}, QStringLiteral("no tiles")};
    QString problem;
    const std::optional<QSize> size = FrameSize(tiles, frameSize, problem);
    if (!size)
        return {{}, problem};
    // The first tile's format becomes the frame's, and tiles in another format are converted to it
    // before copying.
    QImage::Format format = tiles.first().Image.format();
    if (IsIndexed(format))
        format = tiles.first().Image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    QImage frame(*size, format);
    // A null image means that the size is empty or the memory could not be had.
    if (frame.isNull())
        return {{}, QStringLiteral("a frame of ") + SizeText(*size) + QStringLiteral(" cannot be made")};
    // A new QImage holds undefined pixels; zero gives a fixed value to those that no region
    // covers.
    frame.fill(0);
    frame.setDotsPerMeterX(tiles.first().Image.dotsPerMeterX());
    frame.setDotsPerMeterY(tiles.first().Image.dotsPerMeterY());
    for (const TileImage &tile : tiles) {
        const QRect region = RegionRect(tile.Region, *size);
        const QImage pixels = tile.Image.format() == format ? tile.Image : tile.Image.convertToFormat(format);
        // A whole-frame tile is read at its region's place, a cropped one from its own corner. For
        // the right half of a 1920 x 1080 frame that is x 960 or x 0, and both land at x 960 of
        // the frame.
        CopyRegion(pixels, tile.Image.size() == *size ? region : QRect(QPoint(0, 0), region.size()), frame, region.topLeft());
    }
    return {frame, {}};
}

QString AssembleFrame(const QList<TileFile> &tiles, const QString &outputPath, const std::optional<QSize> &frameSize)
{
    QList<TileImage> images;
    QByteArray format;
    for (const TileFile &tile : tiles) {
        QImageReader reader(tile.Path);
        // Told from the first tile's contents, not from its name, and then used to write the whole
        // frame.
        if (format.isEmpty())
            format = QImageReader::imageFormat(tile.Path);
        const QImage image = reader.read();
        if (image.isNull())
            return QStringLiteral("the tile ") + QFileInfo(tile.Path).fileName() + QStringLiteral(" cannot be read: ") + reader.errorString();
        images << TileImage{QFileInfo(tile.Path).fileName(), image, tile.Region};
    }
    const ComposedFrame composed = ComposeTiles(images, frameSize);
    if (!composed.Problem.isEmpty())
        return composed.Problem;
    // Qt can read more formats than it can write, so this is asked before the output file is
    // opened.
    if (!QImageWriter::supportedImageFormats().contains(format))
        return QStringLiteral("Qt cannot write ") + QString::fromLatin1(format) + QStringLiteral(" images");
    // The format is given outright, so the ending of outputPath does not decide it.
    QImageWriter writer(outputPath, format);
    if (!writer.write(composed.Frame))
        return QStringLiteral("could not write ") + outputPath + QStringLiteral(": ") + writer.errorString();
    return {};
}

} // namespace starvane

#pragma once
// Whole frames from the region tiles of a segmented scene. Each tile is an image of the
// whole frame with only its region rendered, or (with some renderer settings) an image of
// its region alone: either way the whole frame takes from each tile the pixels of its
// region. Tiles that do not fit one frame are reported, never assembled wrong.

#include "core/tile_region.h"

#include <QImage>
#include <QList>
#include <QString>
#include <optional>

namespace starvane {

// One tile: its image (read or to read) and its region.
struct TileImage {
    QString Name;
    QImage Image;
    RegionLimits Region;
};

// The whole frame, or the problem that keeps it from being assembled.
struct ComposedFrame {
    QImage Frame;
    QString Problem;
};

// The frame of the tiles' format and depth (an indexed format, whose tiles may each have a
// palette of their own, becomes 32-bit colour). With the frame's size known (the segment
// scene's FrameSize), each tile must be a whole frame of that size or its region of it:
// cropped tiles of one size are never taken for whole frames.
ComposedFrame ComposeTiles(const QList<TileImage> &tiles, const std::optional<QSize> &frameSize = std::nullopt);

// A tile file and its region.
struct TileFile {
    QString Path;
    RegionLimits Region;
};

// Reads the tile files, composes the frame and writes it to outputPath in the format of the
// first tile's file; "" when done, else what went wrong (a tile that cannot be read, tiles of
// different sizes, a format Qt cannot write).
QString AssembleFrame(const QList<TileFile> &tiles, const QString &outputPath, const std::optional<QSize> &frameSize = std::nullopt);

} // namespace starvane

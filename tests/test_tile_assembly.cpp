// Whole frames from the region tiles of the segmentation's grids: every pixel comes from the
// tile that owns it, for whole-frame and cropped tiles, colour and alpha, 8 and 16 bits.
#include "core/scene_file.h"
#include "tests/support/test_support.h"
#include "watcher/intake/segmentation.h"
#include "watcher/tiles/tile_assembly.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace starvane {
namespace {

// A frame size that no grid divides evenly: the region edges fall between pixels.
const QSize kFrame(103, 61);

// A colour no other tile and no other pixel of this tile has.
QRgba64 PixelOf(int tile, int x, int y)
{
    // The factors keep each channel inside 16 bits on the 103 x 61 frame: x ends at 102, so red
    // stays near 61200, and y at 60, so green stays near 60000. Blue steps by 2000 a tile, about
    // 7.8 of 255 levels, so neighbouring tiles stay distinct after rounding to 8 bits.
    return qRgba64(quint16(x * 600 + tile), quint16(y * 1000 + tile), quint16(tile * 2000), quint16(65535 - tile));
}

// Both lists run in the segments' order: Regions[i] is the rectangle of Tiles[i] in whole-frame
// pixels, even when the tile's image is cropped.
struct GridTiles {
    QList<TileImage> Tiles;
    QList<QRect> Regions;
};

// The tiles of a grid: each a whole frame with only its region rendered (the rest a colour
// the frame must never show), or its region alone.
GridTiles MakeTiles(int mode, QImage::Format format, bool cropped)
{
    GridTiles grid;
    int index = 0;
    for (const Segment &segment : SegmentsOf(mode)) {
        const std::optional<RegionLimits> limits = ParseRegionLimits(segment.RegionLine);
        EXPECT_TRUE(limits) << segment.RegionLine.toStdString();
        const QRect region = RegionRect(*limits, kFrame);
        QImage image(cropped ? region.size() : kFrame, format);
        // Magenta cannot be mistaken for a rendered pixel: PixelOf's red reaches only about 238 of
        // 255, so one leaked pixel counts as wrong.
        image.fill(QColor(255, 0, 255));
        // The loops below run in frame coordinates; subtracting the origin moves a cropped tile's
        // pixels to start at 0,0.
        const QPoint origin = cropped ? region.topLeft() : QPoint(0, 0);
        // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=
        // and not <.
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x)
                image.setPixelColor(QPoint(x, y) - origin, QColor::fromRgba64(PixelOf(index, x, y)));
        grid.Tiles << TileImage{segment.Tag, image, *limits};
        grid.Regions << region;
        ++index;
    }
    return grid;
}

TEST(TileAssembly, EveryPixelOfTheWholeFrameComesFromTheTileThatOwnsIt)
{
    for (const int mode : {2, 3, 4}) {
        for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGBA64}) {
            for (const bool cropped : {false, true}) {
                const std::string what = "grid " + std::to_string(mode) + ", format " + std::to_string(format) + (cropped ? ", cropped" : ", whole");
                const GridTiles grid = MakeTiles(mode, format, cropped);
                // No frame size is given, so for cropped tiles the 103 x 61 has to come from the
                // tiles and their limits.
                const ComposedFrame composed = ComposeTiles(grid.Tiles);
                ASSERT_TRUE(composed.Problem.isEmpty()) << what << composed.Problem.toStdString();
                ASSERT_EQ(composed.Frame.size(), kFrame) << what;
                EXPECT_EQ(composed.Frame.format(), format) << what << ": format and depth kept";
                // Wrong pixels are counted and reported once for each combination, not as
                // thousands of separate failures.
                int wrong = 0;
                for (int y = 0; y < kFrame.height(); ++y) {
                    for (int x = 0; x < kFrame.width(); ++x) {
                        QList<int> owners;
                        for (int t = 0; t < grid.Regions.size(); ++t) {
                            if (grid.Regions[t].contains(x, y))
                                owners << t;
                        }
                        // No owner would mean a gap and two an overlap. The assertion also guards
                        // owners[0] below.
                        ASSERT_EQ(owners.size(), 1) << what << " at " << x << "," << y << ": the regions cover the frame once";
                        // The expected colour is read back from the tile's image, not from
                        // PixelOf, so rounding to 8 bits, or the alpha that RGB32 drops, is the
                        // same on both sides.
                        const QColor expected = grid.Tiles[owners[0]].Image.pixelColor(cropped ? QPoint(x, y) - grid.Regions[owners[0]].topLeft() : QPoint(x, y));
                        wrong += composed.Frame.pixelColor(x, y) != expected;
                    }
                }
                EXPECT_EQ(wrong, 0) << what;
            }
        }
    }
}

TEST(TileAssembly, RegionLinesAreReadAsTheSegmentationWritesThem)
{
    // The limits are left, right, top, bottom as fractions of the frame. Indentation, a trailing
    // carriage return and a missing leading zero are accepted; an empty range, a limit above 1, a
    // word, a missing number or another keyword gives no limits.
    const std::vector<std::pair<QString, std::optional<RegionLimits>>> cases = {
        {"RegionLimits 0.6 .8 0 0.2", RegionLimits{0.6, 0.8, 0, 0.2}},
        {"RegionLimits 0 0.5 0.5 1", RegionLimits{0, 0.5, 0.5, 1}},
        {"  RegionLimits 0.75 1 0.25 0.5\r", RegionLimits{0.75, 1, 0.25, 0.5}},
        {"RegionLimits 0.5 0.5 0 1", std::nullopt},
        {"RegionLimits 0 1.5 0 1", std::nullopt},
        {"RegionLimits 0 x 0 1", std::nullopt},
        {"RegionLimits 0 1 0", std::nullopt},
        {"LimitedRegion 2", std::nullopt},
    };
    for (const auto &[line, limits] : cases)
        EXPECT_EQ(ParseRegionLimits(line), limits) << line.toStdString();
    // The right edge is 0.8 x 320 = 256, so the width is 256 - 192 = 64; the height is 0.2 x 240 =
    // 48.
    EXPECT_EQ(RegionRect(RegionLimits{0.6, 0.8, 0, 0.2}, QSize(320, 240)), QRect(192, 0, 64, 48)) << "0.6 x 320 is 192, not 191";
}

TEST(TileAssembly, TilesThatDoNotMakeOneFrameAreReportedNotAssembled)
{
    GridTiles grid = MakeTiles(2, QImage::Format_RGB32, false);
    // QSize division rounds, so half of 103 x 61 is the 52 x 31 that the message names.
    grid.Tiles[3].Image = grid.Tiles[3].Image.scaled(kFrame / 2);
    const ComposedFrame mixed = ComposeTiles(grid.Tiles);
    EXPECT_TRUE(mixed.Frame.isNull());
    EXPECT_TRUE(mixed.Problem.startsWith("tiles of different sizes: _b2_ is 52 x 31, _a1_ is 103 x 61")) << mixed.Problem.toStdString();
    EXPECT_EQ(ComposeTiles({}).Problem, QStringLiteral("no tiles"));
}

// A 640 x 360 frame in four tiles of its quarters, each cropped to 320 x 180: all of one size,
// so only the scene's FrameSize tells them from whole frames.
TEST(TileAssembly, CroppedTilesOfOneSizeMakeTheScenesFrameAndTilesThatFitNeitherAreRefused)
{
    QList<TileImage> tiles;
    const QList<QColor> colours = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    int index = 0;
    for (const Segment &segment : SegmentsOf(2)) {
        QImage quarter(320, 180, QImage::Format_RGB32);
        // The colours follow the order of the segments, so colours[i] belongs to tiles[i] in the
        // check below.
        quarter.fill(colours[index++]);
        tiles << TileImage{segment.Tag, quarter, *ParseRegionLimits(segment.RegionLine)};
    }
    const ComposedFrame whole = ComposeTiles(tiles, QSize(640, 360));
    ASSERT_TRUE(whole.Problem.isEmpty()) << whole.Problem.toStdString();
    ASSERT_EQ(whole.Frame.size(), QSize(640, 360));
    for (int i = 0; i < 4; ++i) {
        const QRect region = RegionRect(tiles[i].Region, QSize(640, 360));
        // The centre lies well inside the quarter, so this checks where each tile was placed, not
        // how its edges were rounded.
        EXPECT_EQ(whole.Frame.pixelColor(region.center()), colours[i]) << "tile " << i;
    }
    // Without a frame size, four tiles of equal size pass for whole frames, so the result is only
    // as large as one tile.
    EXPECT_EQ(ComposeTiles(tiles).Frame.size(), QSize(320, 180)) << "without the scene's size, as before";

    // One tile that is neither 640 x 360 nor 320 x 180 is enough to refuse the whole frame.
    tiles[2].Image = QImage(300, 200, QImage::Format_RGB32);
    const ComposedFrame odd = ComposeTiles(tiles, QSize(640, 360));
    EXPECT_TRUE(odd.Frame.isNull());
    EXPECT_EQ(odd.Problem, "the tile " + tiles[2].Name + " is 300 x 200, which is neither the scene's frame (640 x 360) nor its region of it (320 x 180)");
}

TEST(TileAssembly, TheScenesFrameSizeIsReadFromItsFrameSizeLine)
{
    // The keyword is matched in any case and with spaces around the line. A missing line, a zero,
    // a word or a huge width gives no size, so callers must handle nullopt.
    const std::vector<std::pair<QStringList, std::optional<QSize>>> cases = {
        {{"LWSC", "FrameSize 640 360"}, QSize(640, 360)},
        {{"LWSC", "  framesize 1920 1080  "}, QSize(1920, 1080)},
        {{"LWSC"}, std::nullopt},
        {{"LWSC", "FrameSize 0 360"}, std::nullopt},
        {{"LWSC", "FrameSize 2000000000 2"}, std::nullopt},
        {{"LWSC", "FrameSize wide 360"}, std::nullopt},
    };
    for (const auto &[lines, size] : cases) {
        SceneFile scene;
        scene.Lines = lines;
        EXPECT_EQ(scene.FrameSize(), size) << lines.join('|').toStdString();
    }
}

TEST(TileAssembly, FilesAreWrittenInTheTilesFormatOrTheProblemIsSaid)
{
    test::Sandbox box;
    const GridTiles grid = MakeTiles(2, QImage::Format_RGBA64, false);
    QList<TileFile> files;
    for (const TileImage &tile : grid.Tiles) {
        // The tag becomes part of the file name, as in t_b1_0001.png, which is how the error
        // further down names the tile.
        const QString path = box.File("t" + tile.Name + "0001.png");
        ASSERT_TRUE(tile.Image.save(path, "PNG"));
        files << TileFile{path, tile.Region};
    }
    // An empty string means success; otherwise AssembleFrame returns the problem as text.
    ASSERT_EQ(AssembleFrame(files, box.File("whole_0001.png")), QString());
    const QImage whole(box.File("whole_0001.png"));
    EXPECT_EQ(whole.size(), kFrame);
    // Four channels of 16 bits make 64 bits a pixel; a detour through an 8-bit format would show
    // here as 32.
    EXPECT_EQ(whole.depth(), 64) << "16 bits a channel stay 16";
    EXPECT_EQ(whole.pixelColor(0, 0), grid.Tiles[0].Image.pixelColor(0, 0));

    // The path stays in the list and only the content is spoilt, so the failure comes from
    // decoding and not from a missing file.
    QFile broken(files[2].Path);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not an image");
    broken.close();
    EXPECT_TRUE(AssembleFrame(files, box.File("broken.png")).startsWith("the tile t_b1_0001.png cannot be read"));
    // A failed assembly must leave no output that could be taken for a finished frame.
    EXPECT_FALSE(QFileInfo::exists(box.File("broken.png")));

    // Qt reads GIF but does not write it.
    if (QImageReader::supportedImageFormats().contains("gif")) {
        QFile gif(box.File("t.gif"));
        ASSERT_TRUE(gif.open(QIODevice::WriteOnly));
        // A 1 x 1 GIF.
        gif.write(QByteArray::fromBase64("R0lGODdhAQABAIAAAP///////ywAAAAAAQABAAACAkQBADs="));
        gif.close();
        // The tile itself can be read, so the refusal comes from the output format.
        EXPECT_EQ(AssembleFrame({{box.File("t.gif"), RegionLimits{}}}, box.File("whole.gif")), QStringLiteral("Qt cannot write gif images"));
    }
}

} // namespace
} // namespace starvane

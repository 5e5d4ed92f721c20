// Reading listing lines into scene names and file names, over real listings.
#include "core/edit_record.h"
#include "core/text.h"
#include "tests/support/test_support.h"
#include "watcher/engine/listed_names.h"
#include "watcher/engine/server_actions.h"

namespace starvane {
namespace {

QList<ListingEntry> Listing(const char *name)
{
    // A listing file that cannot be read fails the test here, but the function still goes on with
    // whatever lines it has.
    QStringList lines;
    EXPECT_TRUE(ReadLines(QStringLiteral(STARVANE_TESTDATA "/listings/") + name, lines)) << name;
    // Lines starting with # are notes in the test data and not part of a listing. The rest is
    // joined with CRLF again, so it takes the same way through ReadListing as a whole listing
    // text.
    lines.removeIf([](const QString &line) { return line.startsWith(u'#'); });
    return ReadListing(lines.join(QStringLiteral("\r\n")));
}

TEST(ListingUnit, NamesOfLinesTable)
{
    // A name may hold blanks, even two in a row, so it cannot be found by splitting the line at
    // blanks and joining it again. A path is cut to its last part: dir/file.txt gives file.txt.
    // The .Xauthority line has one column fewer before the size and a year in place of the time.
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        // line, scene-list name, action name
        {"-rw-r--r--    1 1001     1001         1234 Dec 16 14:08 shot.lws", "shot.lws", "shot.lws"},
        {"-rwxr-xr-x    1 1001       www            692079 Jul 12 14:12 /pm/nmon16g_x86.tar.gz", "nmon16g_x86.tar.gz", "nmon16g_x86.tar.gz"},
        {"-rw-r--r--   1 nicola   nicola       4034 Sep 19 09:07 dir/file.txt", "file.txt", "file.txt"},
        {"-rw-r--r--   1 u g 9 Dec 16 14:08 Final  Frame 0001.png", "Final  Frame 0001.png", "Final  Frame 0001.png"},
        {"drwxr-xr-x   8 foo      bar          4096 Oct  4 09:05 test", "", ""},
        {"total 871", "", ""},
        {"08-07-15  07:50PM                  718 Post_PRR_0001.dat", "Post_PRR_0001.dat", "Post_PRR_0001.dat"},
        {"08-10-15  02:04PM       <DIR>          Billing", "", ""},
        {"type=file;size=3; Night Shot.lws", "Night Shot.lws", "Night Shot.lws"},
        {"-rw-------+   1 9469            0 May  6  2011 .Xauthority", ".Xauthority", ".Xauthority"},
        {"", "", ""},
    };
    for (const auto &[line, scene, file] : cases) {
        const std::optional<ListingEntry> entry = ReadListingLine(line);
        // A line that gives no entry counts as an empty name, so the table treats "total 871" and
        // a folder alike.
        EXPECT_EQ(entry ? ListedSceneName(*entry) : QString(), scene) << line.toStdString();
        EXPECT_EQ(entry ? ListedFileName(*entry) : QString(), file) << line.toStdString();
    }
}

TEST(ListingUnit, RealListings)
{
    EXPECT_EQ(SceneNames(Listing("unix_default.txt")), QStringList({"README", "bin"}))
        << "files only: neither folders nor the total";
    EXPECT_EQ(SceneNames(Listing("msdos_iis.txt")).size(), 4) << "the MS-DOS layout's files";
    for (const char *name : {"unix_default.txt", "unix_simulated.txt", "msdos_iis.txt", "real_server_list_snippets.txt"}) {
        // This checks a rule instead of single names: an entry has no file name exactly when it is
        // a folder or its name is blank once trimmed. It holds for each entry of the four
        // listings, so new test lines need no new expectations.
        for (const ListingEntry &entry : Listing(name))
            EXPECT_EQ(ListedFileName(entry).isEmpty(), entry.IsFolder || TrimLow(entry.Name).isEmpty()) << entry.Line.toStdString();
    }
    // Lines may end in CRLF or in LF alone, and blank ones are dropped, so five pieces of text
    // give three lines.
    EXPECT_EQ(ListingLines("a\r\n\r\n  \r\nb\nc"), QStringList({"a", "b", "c"}));
}

TEST(GapCheck, FrameNumbersTable)
{
    // The last run of digits counts, without its leading zeros: a1b2 gives 2, and
    // Post_PRR_20150901_1166_265118_13049.dat gives 13049. That is also why the size and date in a
    // full listing line do no harm. A number made of zeros alone gives no frame number, just like
    // a name without digits.
    const std::vector<std::pair<QString, QString>> cases = {
        {"shot_0042.png", "42"}, {"shot_7.png", "7"}, {"shot_0000.png", ""}, {"shot.png", ""}, {"a1b2", "2"},
        {"-rw-r--r-- 1 u g 99 Dec 16 14:08 final__a1_0010.png", "10"}, {"v2.shot_0003.tif", "3"}, {"no digits", ""},
        {"08-07-15  07:50PM   718 Post_PRR_20150901_1166_265118_13049.dat", "13049"}};
    for (const auto &[text, number] : cases)
        EXPECT_EQ(FrameNumberOf(text), number) << text.toStdString();
}

// Builds Unix listing lines from names and sizes and has them parsed, so FindGaps gets entries
// made the usual way. The order of the images is kept, which matters for an empty image listed
// last.
QList<ListingEntry> ImageListing(const std::vector<std::pair<QString, int>> &images)
{
    QString text;
    // The name is filled in last, so a percent sign in it would not be taken for another place
    // marker.
    for (const auto &[name, size] : images)
        text += QStringLiteral("-rw-r--r--    1 1001     1001  %1 Dec 16 14:08 %2\r\n").arg(size).arg(name);
    return ReadListing(text);
}

TEST(GapCheck, MissingFramesTable)
{
    // Found is in ascending order and keeps duplicates; Missing is text with the highest frame
    // first.
    struct Case {
        const char *What;
        std::vector<std::pair<QString, int>> Images;
        QList<qint64> Found;
        QStringList Missing;
    };
    // Only frames between the lowest and highest found can be missing. An empty image counts as
    // found only when it is listed last, and then it stands twice in Found and once in Missing: an
    // empty frame 6 at the end gives 5, 6, 6 and reports 6. Without this, an unfinished last frame
    // would go unnoticed, as no higher frame shows the gap.
    const std::vector<Case> cases = {
        {"images 1, 2, 5, 6", {{"s_0001.png", 9}, {"s_0002.png", 9}, {"s_0005.png", 9}, {"s_0006.png", 9}}, {1, 2, 5, 6}, {"4", "3"}},
        {"frame 6 empty and listed last", {{"s_0001.png", 9}, {"s_0002.png", 9}, {"s_0005.png", 9}, {"s_0006.png", 0}},
         {1, 2, 5, 6, 6}, {"6", "4", "3"}},
        {"one empty image alone", {{"s_0004.png", 0}}, {4, 4}, {"4"}},
        {"an empty image not listed last is just missing", {{"s_0001.png", 9}, {"s_0002.png", 0}, {"s_0003.png", 9}}, {1, 3}, {"2"}},
        {"an image still uploading is missing", {{"s_0001.png", 9}, {"s_0002.png.uploading", 9}, {"s_0003.png", 9}}, {1, 3}, {"2"}},
        {"an empty lowest image is not reported", {{"s_0001.png", 0}, {"s_0002.png", 9}, {"s_0004.png", 9}}, {2, 4}, {"3"}},
        {"frame 0 has no number", {{"s_0000.png", 9}, {"s_0002.png", 9}, {"s_0003.png", 9}}, {2, 3}, {}},
        {"padding differs, values sort", {{"shot_7.png", 9}, {"shot_0010.png", 9}}, {7, 10}, {"9", "8"}},
        {"two extensions of one frame", {{"s_0001.png", 9}, {"s_0001.exr", 9}, {"s_0003.png", 9}}, {1, 1, 3}, {"2"}},
        {"one image", {{"s_0009.png", 9}}, {9}, {}},
        {"no images", {}, {}, {}},
        {"a stray number far above the rest is one range", {{"x_rgb_0001.png", 9}, {"x_rgb_0003.png", 9}, {"x_rgb_20240101123000.png", 9}},
         {1, 3, 20240101123000}, {"4 - 20240101122999", "2"}},
    };
    for (const Case &c : cases) {
        const GapCheck gaps = FindGaps(ImageListing(c.Images));
        EXPECT_EQ(gaps.Found, c.Found) << c.What;
        EXPECT_EQ(RangeTexts(gaps.Missing), c.Missing) << c.What;
    }
    // A gap of the limit is still listed frame by frame; one frame more is a range.
    EXPECT_EQ(FindGaps(ImageListing({{"s_0001.png", 9}, {"s_1002.png", 9}})).Missing.size(), kRangeListLimit);
    // Frames 1 and 1002 leave out 2 to 1001, which is 1000 frames and so 1000 entries. Frames 1
    // and 1003 leave out 1001 frames, which come back as the single range 2 to 1002. This keeps a
    // stray number such as a time stamp from filling the list with a huge number of entries.
    EXPECT_EQ(FindGaps(ImageListing({{"s_0001.png", 9}, {"s_1003.png", 9}})).Missing, (QList<FrameRange>{{2, 1002}}));
    // Each record is six lines: the action, scene, archive, first frame, last frame and group. The
    // ranges keep their order and are not merged: 4 and 3 are neighbours but stay two records,
    // each with the same first and last frame.
    EXPECT_EQ(RecordLines(AddRecords("s.lws", "s.zip", "hero", {{4, 4}, {3, 3}, {9, 5000}})),
              QStringList({"add", "s.lws", "s.zip", "4", "4", "hero", "add", "s.lws", "s.zip", "3", "3", "hero",
                           "add", "s.lws", "s.zip", "9", "5000", "hero"}));
}

// A segment scene shares its folder with the other segments' tiles and the whole frames.
TEST(GapCheck, ASegmentSceneCountsItsOwnTilesOrTheWholeFrames)
{
    // Three sets of images share one folder: the tiles of a1, the tiles of b2 and the whole
    // frames, which carry no segment in their name. Each set has different gaps, so a mix-up
    // between them changes the result.
    const QList<ListingEntry> listing = ImageListing({{"tiles_a1_seg_rgb_0001.png", 9}, {"tiles_a1_seg_rgb_0002.png", 9}, {"tiles_a1_seg_rgb_0004.png", 9},
                                          {"tiles_b2_seg_rgb_0001.png", 9}, {"tiles_b2_seg_rgb_0003.png", 9}, {"tiles_b2_seg_rgb_0006.png", 9},
                                          {"tiles_rgb_0001.png", 9}, {"tiles_rgb_0004.png", 9}});
    struct Case {
        const char *Scene;
        GapImages Images;
        QList<qint64> Found;
        QStringList Missing;
    };
    // For a1 its own tiles 1, 2, 4 lack 3, while the whole frames 1 and 4 lack 3 and 2. The plain
    // scene tiles.lws matches all eight images with either choice, so frame 1 is found three
    // times, frame 4 twice, and only 5 is missing.
    const std::vector<Case> cases = {
        {"tiles_a1_seg.lws", GapImages::OfTheScene, {1, 2, 4}, {"3"}},
        {"tiles_b2_seg.lws", GapImages::OfTheScene, {1, 3, 6}, {"5", "4", "2"}},
        {"tiles_a1_seg.lws", GapImages::WholeFrames, {1, 4}, {"3", "2"}},
        {"tiles.lws", GapImages::OfTheScene, {1, 1, 1, 2, 3, 4, 4, 6}, {"5"}},
        {"tiles.lws", GapImages::WholeFrames, {1, 1, 1, 2, 3, 4, 4, 6}, {"5"}},
    };
    for (const Case &c : cases) {
        const GapCheck gaps = FindGaps(listing, c.Scene, c.Images);
        EXPECT_EQ(gaps.Found, c.Found) << c.Scene << int(c.Images);
        EXPECT_EQ(RangeTexts(gaps.Missing), c.Missing) << c.Scene << int(c.Images);
    }
}

TEST(ServerActions, OnlyWellFormedLinesAreQueued)
{
    // A line is a kind and a path with one bar between them. The path must lie below the
    // repository: the repository itself, a path with .. and one with a second bar are all refused.
    const QueuedActions purge = PurgeCommands(
        {"file|/repo/s_output/rgb/a.png", "dir|/repo/s_output", "", "  ", "rm -rf /", "file|/etc/passwd",
         "dir|/repo/../etc", "file|/repo", "folder|/repo/x", "file|/repo/a|b"},
        "/repo");
    EXPECT_EQ(purge.Commands, QList<TransferCommand>({TransferCommand::DeleteRemoteFile("/repo/s_output/rgb/a.png"),
                                                      TransferCommand::DeleteRemoteFolder("/repo/s_output")}));
    // Ten lines go in, two become commands and the two blank ones are skipped without a word,
    // which leaves six errors.
    EXPECT_EQ(purge.Errors.size(), 6) << purge.Errors.join("\n").toStdString();
    for (const QString &error : purge.Errors)
        EXPECT_TRUE(error.startsWith("Not queued")) << error.toStdString();

    const QString dest = "/home/me/out";
    // A download line is the local path, a bar and the remote path, and both sides are checked
    // against their own root. The last line is the text DownloadAction gives for a refused name;
    // sent back as it is, it must be refused again.
    const QueuedActions download = DownloadCommands(
        {dest + "/s_output/rgb/a.png|/repo/s_output/rgb/a.png", dest + "/s.lws|/repo/s.lws",
         dest + "/../../.bashrc|/repo/x", "/tmp/x|/repo/x", dest + "/a.png|/etc/passwd",
         DownloadAction(dest, "/repo/s_output/rgb", "../../evil.png").Line},
        dest, "/repo");
    EXPECT_EQ(download.Commands, QList<TransferCommand>({TransferCommand::Get(dest + "/s_output/rgb/a.png", "/repo/s_output/rgb/a.png"),
                                                         TransferCommand::Get(dest + "/s.lws", "/repo/s.lws")}));
    // Two of the six lines are queued. The others leave the local folder by way of .., lie outside
    // it, read from outside the repository, or are the refusal text.
    EXPECT_EQ(download.Errors.size(), 4);
    EXPECT_TRUE(DownloadAction(dest, "/repo/r", "../../evil.png").Line.startsWith("REFUSED: ")) << "said in the list's place";
    EXPECT_EQ(DownloadAction(dest, "/repo/r", "../../evil.png").Command, std::nullopt) << "and never queued";
    // The bar is the only separator, so a blank in a name needs no quotes and reaches both paths
    // unchanged.
    EXPECT_EQ(DownloadAction(dest, "/repo/r", "a b.png"),
              (PlannedAction{dest + "/a b.png|/repo/r/a b.png", TransferCommand::Get(dest + "/a b.png", "/repo/r/a b.png")}));
    // The name comes from a listing, so it is held to the folder it was listed in: with .. in it
    // no command is made, while a plain name with a blank gives one.
    EXPECT_EQ(PurgeFileAction("/repo/r", "../../etc").Command, std::nullopt) << "a hostile name is never deleted";
    EXPECT_EQ(PurgeFileAction("/repo/r", "a b.png").Command, TransferCommand::DeleteRemoteFile("/repo/r/a b.png"));
}

} // namespace
} // namespace starvane

// The watch-folder intake and the segmentation pass on real files in a sandbox.
#include "core/naming.h"
#include "core/transfer_queue.h"
#include "core/scene_file.h"
#include "core/text.h"
#include "tests/support/test_support.h"
#include "watcher/intake/segmentation.h"
#include "watcher/intake/watch_intake.h"

#include <QSet>
#include <atomic>
#include <unistd.h>
#include <thread>

namespace starvane {
namespace {

using test::ReadAll;
using test::WriteAll;

// The build has to define STARVANE_TESTDATA as a string literal, because QStringLiteral takes no
// run-time value. The real scenes are read from the "scenes" folder below it.
const QString kTestData = QStringLiteral(STARVANE_TESTDATA);

// Each test gets its own sandbox and its own transfer queue. No test in this file runs that queue
// against a server: they compare the commands it holds, so a local file with a deletion queued is
// still on disk when the test reads it.
class IntakeTest : public ::testing::Test {
protected:
    // The upload folder is left out on purpose. AnEmptyWatchFolderQueuesAndWritesNothing expects
    // the watch folder to stay without entries, so a test that needs the upload folder before the
    // intake runs has to make it itself.
    void SetUp() override { QDir(Box.Path()).mkpath("watch"); }
    QString Watch(const QString &name = {}) const { return Box.File("watch/" + name); }
    // The upload folder lies inside the watch folder, so a file on its way to the server is no
    // longer directly in the folder that is searched for new drops.
    QString Upload(const QString &name = {}) const { return Box.File("watch/upload/" + name); }
    // The intake of one managing poll without the segmentation pass (no time stamps).
    QStringList TakeIn()
    {
        // Both patterns are in small letters, yet a drop named "Shot 01 Content.ZIP" is expected
        // to be taken, so the match has to ignore case. Scenes are collected before archives here,
        // but that does not set the order of the uploads: IntakeUploadFolder queues the archive
        // first.
        for (const char *pattern : {"*.lws", "*.zip"})
            CollectIntoUpload(Watch(), FilesMatching(Watch(), pattern));
        // The returned lines are the errors, so an empty list means that everything was taken in.
        // The watch folder is passed as well because the request files are written there, not in
        // the upload folder.
        return IntakeUploadFolder(Upload(), Watch(), "/repo", Fm);
    }

    test::Sandbox Box;
    TOru_FM Fm;
};

TEST_F(IntakeTest, CapitalsAndBlanksFromDropToCommands)
{
    // The drop mixes what the intake has to even out: capitals and blanks in the file name, in the
    // key ORU_Content and in the archive name. The archive on disk has its ending in capitals too,
    // so scene and archive match only once both names have their upload form.
    ASSERT_TRUE(WriteAll(Watch("Shot 01.lws"), "LWSC\r\n3\r\nFirstFrame 1\r\nLastFrame 24\r\nSaveRGB 1\r\nORU_Content Shot 01 Content.zip\r\n"));
    ASSERT_TRUE(WriteAll(Watch("Shot 01 Content.ZIP"), "zip"));
    ASSERT_TRUE(WriteAll(Watch("notes.txt"), "keep"));
    // A folder whose name ends in ".lws" matches the scene pattern, so this shows that the intake
    // looks at files and not merely at names.
    QDir().mkpath(Watch("sub.lws"));
    ASSERT_TRUE(WriteAll(Watch("sub.lws/inner.lws"), "keep"));
    EXPECT_TRUE(TakeIn().isEmpty());

    // The order is part of the contract. The archive goes up before the scene that names it, and
    // each local file is deleted after its own put, so a failed upload that halts the queue leaves
    // the file for a retry. The ".recorded" marker goes last: were it deleted before the scene and
    // the program ended in between, the next intake would record the same scene twice.
    EXPECT_EQ(Fm.Queued(), QList<TransferCommand>({
        TransferCommand::Put(Upload("shot_01_content.zip"), "/repo/shot_01_content.zip"),
        TransferCommand::DeleteLocal(Upload("shot_01_content.zip")),
        TransferCommand::Put(Upload("shot_01.lws"), "/repo/shot_01.lws"),
        TransferCommand::MakeFolder("/repo/shot_01_output"),
        TransferCommand::MakeFolder("/repo/shot_01_output/rgb"),
        TransferCommand::MakeFolder("/repo/shot_01_output/alpha"),
        TransferCommand::DeleteLocal(Upload("shot_01.lws")),
        TransferCommand::DeleteLocal(Upload("shot_01.lws.recorded"))}));
    EXPECT_EQ(ReadAll(Upload("shot_01.lws")), "LWSC\r\n3\r\nFirstFrame 1\r\nLastFrame 24\r\nSaveRGB 1\r\noru_content shot_01_content.zip\r\n")
        << "the scene names its archive as it is on the server";
    // A record starts with an empty line, then come the verb, the scene, its content, the first
    // and last frame and the groups. Content ending in ".zip" chooses the offsite file, and a
    // scene without an oru_groups line gets "default".
    EXPECT_EQ(ReadAll(Watch("_off_site.txt")), "\r\nadd\r\nshot_01.lws\r\nshot_01_content.zip\r\n1\r\n24\r\ndefault\r\n");
    EXPECT_FALSE(QFileInfo::exists(Watch("_on_site.txt")));
    EXPECT_EQ(ReadAll(Watch("notes.txt")), QByteArray("keep"));
    EXPECT_EQ(ReadAll(Watch("sub.lws/inner.lws")), QByteArray("keep")) << "folders are never entered or moved";
}

TEST_F(IntakeTest, SceneValuesAndTheQueueTheyChoose)
{
    // A null RequestFile means that neither request file may be written. Record leaves out the
    // empty line that starts a record, which is added where it is compared.
    struct Case {
        const char *What;
        QByteArray Scene;
        const char *RequestFile;
        QByteArray Record; // "" for none
        QByteArray SceneAfter; // "" when unchanged
    };
    // In the first case the path is put in small letters and loses its trailing blank but keeps
    // the one inside, and the scene file stays as it was. In the second, "/share/x" comes last and
    // so chooses the onsite file, while "Old Stuff.zip" is still rewritten; with no frame lines
    // the record holds two empty ones in their place.
    const std::vector<Case> cases = {
        {"onsite path with blanks", "LWSC\r\nFirstFrame 5\r\nLastFrame 9\r\nSaveRGB 1\r\noru_content \\\\Server\\Share\\My Project \r\noru_groups  Hero, Lighting \r\n",
         "_on_site.txt", "add\r\na.lws\r\n\\\\server\\share\\my project\r\n5\r\n9\r\nhero, lighting\r\n", ""},
        {"two content lines: the later decides, each archive rewritten",
         "LWSC\r\nSaveRGB 1\r\noru_content Old Stuff.zip\r\noru_content /share/x\r\n", "_on_site.txt",
         "add\r\na.lws\r\n/share/x\r\n\r\n\r\ndefault\r\n", "LWSC\r\nSaveRGB 1\r\noru_content old_stuff.zip\r\noru_content /share/x\r\n"},
        {"no content line: uploaded but not queued", "LWSC\r\nFirstFrame 1\r\nLastFrame 2\r\nSaveRGB 1\r\n", nullptr, "", ""},
    };
    for (const Case &c : cases) {
        // Records are appended to the request files, so the cases cannot share a folder: the
        // record of one would show up in the comparison of the next.
        test::Sandbox box;
        QDir(box.Path()).mkpath("upload");
        // The scene is put straight into the upload folder under a name already in upload form,
        // which keeps collecting and renaming out of these cases.
        ASSERT_TRUE(WriteAll(box.File("upload/a.lws"), c.Scene));
        TOru_FM fm;
        EXPECT_TRUE(IntakeUploadFolder(box.File("upload"), box.Path(), "/repo", fm).isEmpty()) << c.What;
        for (const char *file : {"_on_site.txt", "_off_site.txt"}) {
            const bool chosen = c.RequestFile && QByteArray(file) == c.RequestFile;
            // Both files are compared in every case, so a record written to the wrong one fails as
            // surely as a missing one. A file that was not written has to read as empty.
            EXPECT_EQ(ReadAll(box.File(file)), chosen ? "\r\n" + c.Record : QByteArray()) << c.What << " " << file;
        }
        EXPECT_EQ(ReadAll(box.File("upload/a.lws")), c.SceneAfter.isEmpty() ? c.Scene : c.SceneAfter) << c.What;
        // The three folders are the scene's output folder and its rgb and alpha folders. They are
        // queued even for the scene that gets no record.
        EXPECT_EQ(test::CountOf(fm.Queued(), TransferVerb::MakeFolder), 3) << c.What;
    }
}

TEST_F(IntakeTest, RealScenesGiveTheirFrameRange)
{
    // The frame numbers are texts because the record passes them on as text.
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        {"ground_two_cameras_lwsc3.lws", "0", "3"}, {"titles_lwsc1.lws", "1", "77"}, {"pipeline_lwsc3_lf.lws", "1", "60"}};
    for (const auto &[file, first, last] : cases) {
        test::Sandbox box;
        QDir(box.Path()).mkpath("upload");
        // The real scenes get a content line appended, since without one no record would be
        // written. It stands on a line of its own only if the scene file ends with a line break.
        ASSERT_TRUE(WriteAll(box.File("upload/s.lws"), ReadAll(kTestData + "/scenes/" + file) + "oru_content S.zip\r\n"));
        TOru_FM fm;
        IntakeUploadFolder(box.File("upload"), box.Path(), "/repo", fm);
        QStringList record;
        ASSERT_TRUE(ReadLines(box.File("_off_site.txt"), record));
        EXPECT_EQ(record, QStringList({"", "add", "s.lws", "s.zip", first, last, "default"})) << file.toStdString();
    }
}

TEST_F(IntakeTest, AnEmptyWatchFolderQueuesAndWritesNothing)
{
    EXPECT_TRUE(TakeIn().isEmpty());
    EXPECT_FALSE(Fm.HasQueued());
    EXPECT_EQ(QDir(Watch()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(IntakeTest, ASceneTakenInAgainGetsNoSecondRecord)
{
    ASSERT_TRUE(WriteAll(Watch("shot.lws"), "LWSC\r\nFirstFrame 1\r\nLastFrame 9\r\noru_content shot.zip\r\n"));
    TakeIn();
    // Dropping the commands leaves both the scene and its ".recorded" marker on disk, because
    // their deletions were among the dropped commands. The marker is what tells the next intake
    // that the record was already written.
    ASSERT_TRUE(test::DropQueued(Fm)); // the upload failed: the halted queue dropped its commands
    TakeIn();
    EXPECT_EQ(ReadAll(Watch("_off_site.txt")).count("add\r\n"), 1);
    EXPECT_TRUE(Fm.Queued().contains(TransferCommand::Put(Upload("shot.lws"), "/repo/shot.lws"))) << "the upload is retried";
    EXPECT_EQ(test::CountOf(Fm.Queued(), TransferVerb::MakeFolder), 3) << "and so are the folders";
    // Once the scene has gone up and was deleted, a new drop of that name is a new
    // submission, even when the program ended before the marker's own deletion ran.
    QFile::remove(Upload("shot.lws"));
    // This pass runs with the scene gone and the marker left behind, and has to clear the marker.
    // Otherwise the drop that follows would be taken for the old submission and get no record.
    TakeIn();
    EXPECT_FALSE(QFileInfo::exists(Upload("shot.lws.recorded"))) << "a marker without its scene goes";
    ASSERT_TRUE(WriteAll(Watch("shot.lws"), "LWSC\r\noru_content shot.zip\r\n"));
    TakeIn();
    EXPECT_EQ(ReadAll(Watch("_off_site.txt")).count("add\r\n"), 2);
}

TEST_F(IntakeTest, AnUnreadableSceneStaysAndTheOthersGoOn)
{
    QDir().mkpath(Upload());
    // A link to a file that does not exist cannot be opened whatever rights the tests run with,
    // while removed read permission would not stop root.
    ASSERT_TRUE(QFile::link(Box.File("nowhere.lws"), Upload("broken.lws")));
    ASSERT_TRUE(WriteAll(Watch("good.lws"), "LWSC\r\nSaveRGB 1\r\noru_content good.zip\r\n"));
    const QStringList errors = TakeIn();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Could not read the scene ")) << errors[0].toStdString();
    EXPECT_TRUE(QFileInfo(Upload("broken.lws")).isSymLink()) << "it stays where it is";
    // No command may touch the scene that could not be read. A put would fail and halt the queue
    // for the good scene, and a local deletion would remove the artist's file without an upload.
    for (const TransferCommand &command : Fm.Queued())
        EXPECT_FALSE(DescribeCommand(command).contains("broken")) << DescribeCommand(command).toStdString();
    EXPECT_TRUE(Fm.Queued().contains(TransferCommand::Put(Upload("good.lws"), "/repo/good.lws")));
}

// Segmentation.

QStringList SceneLines(const QString &segmentLine, const QStringList &more = {})
{
    return QStringList{"LWSC", "3", "FirstFrame 1", "LastFrame 4", "FrameSize 64 48", "GlobalPixelAspect 1.0",
                       "SaveRGB 1", "SaveRGBImagesPrefix C:\\out\\final_", "SaveAlpha 1", "SaveAlphaImagesPrefix C:\\out\\mask_",
                       segmentLine}
           + more;
}

class SegmentTest : public IntakeTest {
protected:
    // Sorting by name gives a1, a2 and so on, then b1, which is the row order of SegmentsOf. This
    // lets the tests use one index for both lists.
    QStringList Segments() const { return QDir(Upload()).entryList({"*_seg.lws"}, QDir::Files, QDir::Name); }
    QStringList Lines(const QString &uploadName) const
    {
        QStringList lines;
        // An ASSERT would not compile here, since it returns without a value. After a failure the
        // test goes on with whatever lines were read.
        EXPECT_TRUE(ReadLines(Upload(uploadName), lines)) << uploadName.toStdString();
        return lines;
    }
};

TEST_F(SegmentTest, FourByFourInRowOrder)
{
    // The capitals and the blanks around the line check that the key and its value are read
    // loosely. The second scene has no segment line and has to pass through in one piece.
    ASSERT_TRUE(WriteLines(Watch("Shot.lws"), SceneLines("  ORU_Segment 3 ")));
    ASSERT_TRUE(WriteLines(Watch("whole.lws"), SceneLines("oru_groups x")));
    EXPECT_TRUE(SegmentScenes(Watch(), FilesMatching(Watch(), "*.lws"), QDateTime::currentDateTime()).isEmpty());
    const QStringList segments = Segments();
    ASSERT_EQ(segments.size(), 16);
    // Cutting the ending off the first name leaves the scene's name with its time stamp. The stamp
    // comes from the clock, so the test takes it from the result and checks just its shape.
    const QString stem = segments[0].chopped(QStringLiteral("_a1_seg.lws").size());
    EXPECT_TRUE(QRegularExpression("^shot\\([0-9-]+_[0-9]{2}_[0-9]{2}_[0-9]{2}\\)$").match(stem).hasMatch()) << stem.toStdString();
    const QList<Segment> expected = SegmentsOf(3);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // A tag carries an underscore at both ends, so the stem, "_b3_" and "seg.lws" join without
        // a further separator.
        EXPECT_EQ(segments[i], stem + expected[i].Tag + "seg.lws");
        const QStringList lines = Lines(segments[i]);
        EXPECT_EQ(lines[6], QStringLiteral("LimitedRegion 2")) << "right after GlobalPixelAspect";
        EXPECT_EQ(lines[7], expected[i].RegionLine);
        EXPECT_EQ(lines[9], QStringLiteral("SaveRGBImagesPrefix C:\\out\\final_")) << "no preserve line: unchanged";
    }
    EXPECT_EQ(expected[0].RegionLine, QStringLiteral("RegionLimits 0 0.25 0 0.25"));
    // Index 6 in a grid of four columns is row 1, column 2 counted from zero. That gives 0.5 to
    // 0.75 across and 0.25 to 0.5 down: the region line has the two column limits first, then the
    // two row limits.
    EXPECT_EQ(expected[6].RegionLine, QStringLiteral("RegionLimits 0.5 0.75 0.25 0.5")) << "_b3_: column 3, row b";
    // The pattern wants ".lws" right after the closing bracket, so it finds a whole stamped scene
    // but none of its segments, which have their tag in between.
    EXPECT_EQ(QDir(Upload()).entryList({"shot(*).lws"}, QDir::Files).size(), 0) << "the whole scene is gone";
    EXPECT_EQ(QDir(Upload()).entryList({"whole(*).lws"}, QDir::Files).size(), 1) << "the other scene stays whole";
    EXPECT_TRUE(QDir(Watch()).entryList({"*.lws"}, QDir::Files).isEmpty()) << "everything collected";
}

TEST_F(SegmentTest, RegionTextsOfEveryGrid)
{
    // The mode is not the number of tiles along a side: 2 gives 2 x 2, 3 gives 4 x 4 and 4 gives 5
    // x 5. Any other value tried below gives an empty list.
    EXPECT_EQ(SegmentsOf(2).size(), 4);
    EXPECT_EQ(SegmentsOf(2)[2].Tag, QStringLiteral("_b1_"));
    EXPECT_EQ(SegmentsOf(2)[2].RegionLine, QStringLiteral("RegionLimits 0 0.5 0.5 1"));
    ASSERT_EQ(SegmentsOf(4).size(), 25);
    EXPECT_EQ(SegmentsOf(4)[3].Tag, QStringLiteral("_a4_"));
    // The limits are compared as text, not as numbers, so ".8" and "0.8" are different results
    // here. In the 5 x 5 grid the fourth column ends in ".8" while the fourth row ends in "0.8".
    EXPECT_EQ(SegmentsOf(4)[3].RegionLine, QStringLiteral("RegionLimits 0.6 .8 0 0.2"));
    EXPECT_EQ(SegmentsOf(4)[18].Tag, QStringLiteral("_d4_"));
    EXPECT_EQ(SegmentsOf(4)[18].RegionLine, QStringLiteral("RegionLimits 0.6 .8 0.6 0.8"));
    EXPECT_EQ(SegmentsOf(4)[24].Tag, QStringLiteral("_e5_"));
    for (int mode : {0, 1, 5, -2})
        EXPECT_TRUE(SegmentsOf(mode).isEmpty()) << mode;
}

TEST_F(SegmentTest, TheLaterSegmentLineWinsAndPreserveTagsThePrefixes)
{
    ASSERT_TRUE(WriteLines(Watch("s.lws"), SceneLines("oru_segment 2", {"oru_preserveOutput 2", "oru_segment 4"})));
    SegmentScenes(Watch(), FilesMatching(Watch(), "*.lws"), QDateTime::currentDateTime());
    const QStringList segments = Segments();
    ASSERT_EQ(segments.size(), 25);
    // Index 6 in a grid of five columns is row 1, column 1 counted from zero, which is "_b2_". Had
    // the first segment line won, there would be four files and no such index.
    const QStringList b2 = Lines(segments[6]);
    ASSERT_TRUE(segments[6].endsWith("_b2_seg.lws"));
    // The doubled underscore is right: the prefix ends with one and the tag begins with one.
    EXPECT_EQ(b2[9], QStringLiteral("SaveRGBImagesPrefix C:\\out\\final__b2_"));
    EXPECT_EQ(b2[11], QStringLiteral("SaveAlphaImagesPrefix C:\\out\\mask__b2_"));
    EXPECT_TRUE(b2.contains("oru_segment 4")) << "copied unchanged";
}

TEST_F(SegmentTest, OldLimitedRegionAndInsertPositions)
{
    struct Case {
        const char *What;
        QStringList Scene;
        QStringList Expected; // the segment "_a1_" of a 2 x 2 grid
    };
    const QString region = "RegionLimits 0 0.5 0 0.5";
    const std::vector<Case> cases = {
        {"LimitedRegion before GlobalPixelAspect: inserted where found before the deletion",
         {"LWSC", "3", "LimitedRegion 1", "RegionLimits 0 1 0 1", "GlobalPixelAspect 1.0", "A", "B", "C", "oru_segment 2"},
         {"LWSC", "3", "GlobalPixelAspect 1.0", "A", "B", "LimitedRegion 2", region, "C", "oru_segment 2"}},
        {"a bare LimitedRegion line takes no other line with it",
         {"LWSC", "3", "GlobalPixelAspect 1.0", "LimitedRegion 1", "Comment keep me", "oru_segment 2"},
         {"LWSC", "3", "GlobalPixelAspect 1.0", "LimitedRegion 2", region, "Comment keep me", "oru_segment 2"}},
        {"no GlobalPixelAspect: after the header",
         {"LWSC", "3", "FirstFrame 1", "oru_segment 2"},
         {"LWSC", "3", "LimitedRegion 2", region, "FirstFrame 1", "oru_segment 2"}},
    };
    for (const Case &c : cases) {
        QStringList lines = c.Scene;
        // The position has to be taken before the old region is removed. The other way round, the
        // first case would give 3 and put the new lines right after GlobalPixelAspect.
        const qsizetype position = RegionInsertPosition(lines);
        RemoveLimitedRegion(lines);
        test::Sandbox box;
        // The target is a path without an ending; the tag and "seg.lws" are added to it, which
        // makes "s_a1_seg.lws".
        ASSERT_TRUE(WriteSegmentScene(lines, position, SegmentsOf(2)[0], box.File("s")));
        QStringList written;
        ASSERT_TRUE(ReadLines(box.File("s_a1_seg.lws"), written));
        EXPECT_EQ(written, c.Expected) << c.What;
    }
}

TEST_F(SegmentTest, OlderRealScenesKeepTheirHeaderFirst)
{
    for (const char *file : {"titles_lwsc1.lws", "ground_two_cameras_lwsc3.lws", "move_x_lwsc3.lws"}) {
        test::Sandbox box;
        QDir(box.Path()).mkpath("watch");
        ASSERT_TRUE(WriteAll(box.File("watch/s.lws"), ReadAll(kTestData + "/scenes/" + file) + "oru_segment 2\r\n"));
        SegmentScenes(box.File("watch"), FilesMatching(box.File("watch"), "*.lws"), QDateTime::currentDateTime());
        const QStringList segments = QDir(box.File("watch/upload")).entryList({"*_seg.lws"}, QDir::Files, QDir::Name);
        ASSERT_EQ(segments.size(), 4) << file;
        SceneFile scene;
        // The last of the four segments is "_b2_", the second column and second row, hence 0.5 to
        // 1 both ways.
        ASSERT_TRUE(scene.Load(box.File("watch/upload/" + segments[3])));
        EXPECT_EQ(scene.Lines.value(0), QStringLiteral("LWSC")) << file;
        const qsizetype limited = scene.Lines.indexOf("LimitedRegion 2");
        EXPECT_GE(limited, 2) << file << ": the header comes first";
        EXPECT_EQ(scene.Lines.value(limited + 1), QStringLiteral("RegionLimits 0.5 1 0.5 1")) << file;
    }
}

// An artist's copy lands in the watch folder while a pass runs: it goes up with its stamp,
// in this pass or the next, never without it.
TEST_F(SegmentTest, ScenesArrivingDuringThePassAreAllStamped)
{
    constexpr int kScenes = 300;
    // The flag is read by this thread while the other one sets it, so it has to be atomic.
    std::atomic<bool> done = false;
    std::thread artist([&] {
        for (int i = 0; i < kScenes; ++i)
            WriteAll(Watch(QStringLiteral("s%1.lws").arg(i)), "LWSC\r\n3\r\n");
        done = true;
    });
    // The list of scenes is made before a pass starts, so files keep landing between the listing
    // and the collecting. That gap is what the loop tries to hit.
    while (!done)
        SegmentScenes(Watch(), FilesMatching(Watch(), "*.lws"), QDateTime::currentDateTime());
    artist.join();
    // One more pass after the join takes the scenes that landed after the last listing. Without it
    // the count below would depend on timing.
    SegmentScenes(Watch(), FilesMatching(Watch(), "*.lws"), QDateTime::currentDateTime());
    const QStringList taken = QDir(Upload()).entryList({"*.lws"}, QDir::Files);
    EXPECT_EQ(taken.size(), kScenes);
    for (const QString &name : taken)
        ASSERT_TRUE(name.contains(u'(')) << name.toStdString() << " went up without its stamp";
}

// A file is taken once two looks find it the same and it has not been written for a while.
TEST_F(IntakeTest, OnlyFilesThatStoppedChangingAreTaken)
{
    // The object remembers what it saw at the previous look, so the looks have to go to the same
    // one. A quiet time of 0 switches off the wait after the last write and leaves just the
    // comparison of two looks.
    SettledFiles intake;
    intake.QuietMs = 0;
    ASSERT_TRUE(WriteAll(Watch("kit.zip"), QByteArray(1000, 'a')));
    EXPECT_TRUE(intake.Settled(Watch(), {"kit.zip"}).isEmpty()) << "first seen";
    ASSERT_TRUE(WriteAll(Watch("kit.zip"), QByteArray(2000, 'a')));
    EXPECT_TRUE(intake.Settled(Watch(), {"kit.zip"}).isEmpty()) << "still growing";
    EXPECT_EQ(intake.Settled(Watch(), {"kit.zip"}), QStringList{"kit.zip"}) << "unchanged since the last look";

    // Unchanged, but written a moment ago: a copy may only have paused.
    SettledFiles careful;
    ASSERT_TRUE(WriteAll(Watch("shot.lws"), "LWSC"));
    careful.Settled(Watch(), {"shot.lws"});
    EXPECT_TRUE(careful.Settled(Watch(), {"shot.lws"}).isEmpty());
    QFile file(Watch("shot.lws"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Moving the time back ten seconds stands in for waiting, which holds as long as the default
    // quiet time is shorter than that. The change of time itself counts as a change, so one more
    // look is needed before the file is taken.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-10), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_TRUE(careful.Settled(Watch(), {"shot.lws"}).isEmpty()) << "its time changed since the last look";
    EXPECT_EQ(careful.Settled(Watch(), {"shot.lws"}), QStringList{"shot.lws"});
}

TEST_F(IntakeTest, AScenesWaitsWhileItsArchiveIsStillInTheWatchFolder)
{
    // The scene writes "Night Kit.zip" and the file is "night kit.zip", so the two have to be
    // compared without regard to case. The other scene names a folder instead of an archive and
    // has nothing to wait for.
    ASSERT_TRUE(WriteAll(Watch("shot.lws"), "LWSC\r\n3\r\noru_content Night Kit.zip\r\n"));
    ASSERT_TRUE(WriteAll(Watch("plain.lws"), "LWSC\r\n3\r\noru_content \\\\share\\plain\r\n"));
    ASSERT_TRUE(WriteAll(Watch("night kit.zip"), "PK"));
    const QStringList scenes = {"plain.lws", "shot.lws"};
    EXPECT_EQ(SettledFiles::ScenesWithArchivesTaken(Watch(), scenes), QStringList{"plain.lws"});
    // Removing the archive stands for its being collected: what holds the scene back is the
    // archive's presence in the watch folder.
    ASSERT_TRUE(QFile::remove(Watch("night kit.zip")));
    EXPECT_EQ(SettledFiles::ScenesWithArchivesTaken(Watch(), scenes), scenes);
}

TEST_F(SegmentTest, StampedNames)
{
    // A single-digit second shows that the parts of the time are padded to two digits. The stamp
    // goes in before the ending and keeps the capitals; UploadName then makes them small and turns
    // the blank into an underscore.
    const QDateTime when(QDate(2026, 12, 14), QTime(10, 45, 3));
    const QString stamped = StampedName("Shot.lws", when);
    EXPECT_EQ(stamped, "Shot(" + DateText(when.date(), u'-') + " 10_45_03).lws");
    EXPECT_FALSE(stamped.contains(u'/') || stamped.contains(u':'));
    EXPECT_EQ(UploadName(stamped), "shot(" + DateText(when.date(), u'-') + "_10_45_03).lws");
}

// Names are bytes: a name in any script goes to the server and into the record as the
// bytes it has on disk, never as "?".
TEST_F(IntakeTest, NamesOutsideLatin1GoUpUnderTheirOwnBytes)
{
    const QString scene = QStringLiteral("ショット.lws");
    const QString archive = QStringLiteral("カメラ一.zip");
    ASSERT_TRUE(WriteAll(Watch(scene), "LWSC\r\n3\r\nFirstFrame 1\r\nLastFrame 2\r\nSaveRGB 1\r\noru_content " + archive.toUtf8() + "\r\n"));
    ASSERT_TRUE(WriteAll(Watch(archive), "PK"));
    EXPECT_TRUE(TakeIn().isEmpty());
    // The expected names are built from the UTF-8 bytes and not from the readable text, since the
    // commands carry the former. Request file and scene hold the original bytes, so those are
    // compared with toUtf8 directly.
    const QString sceneBytes = FromBytes(scene.toUtf8());
    const QString archiveBytes = FromBytes(archive.toUtf8());
    // The upload folder names each file by the text of its bytes, the name a "put" sends.
    const QList<TransferCommand> queued = Fm.Queued();
    EXPECT_TRUE(queued.contains(TransferCommand::Put(Upload(archiveBytes), "/repo/" + archiveBytes)));
    EXPECT_TRUE(queued.contains(TransferCommand::Put(Upload(sceneBytes), "/repo/" + sceneBytes)));
    EXPECT_TRUE(queued.contains(TransferCommand::MakeFolder("/repo/" + sceneBytes.chopped(4) + "_output/rgb")));
    EXPECT_EQ(ReadAll(Watch("_off_site.txt")), "\r\nadd\r\n" + scene.toUtf8() + "\r\n" + archive.toUtf8() + "\r\n1\r\n2\r\ndefault\r\n");
    // A question mark is what a lossy conversion puts in place of a character it cannot hold, so
    // one in a command means that a name was damaged on its way.
    for (const TransferCommand &command : queued)
        EXPECT_FALSE(DescribeCommand(command).contains(u'?')) << DescribeCommand(command).toStdString();
}

// Two scenes whose upload names would be one ("Shot 1" and "shot_1", dropped in one second)
// go up under two: the later gets a suffix, and a line says so.
TEST_F(SegmentTest, ScenesThatWouldGoUpUnderOneNameGetDistinctNames)
{
    ASSERT_TRUE(WriteAll(Watch("Shot 1.lws"), "LWSC\r\n3\r\n"));
    ASSERT_TRUE(WriteAll(Watch("shot_1.lws"), "LWSC\r\n3\r\noru_segment 2\r\n"));
    // One moment for both: names that differ only by their stamps' seconds are distinct anyway.
    const QDateTime when(QDate(2026, 12, 14), QTime(10, 45, 3));
    // The order of the list decides which scene keeps its name: the first stays shot_1 and the
    // second becomes shot_1-2.
    const QStringList lines = SegmentScenes(Watch(), {"Shot 1.lws", "shot_1.lws"}, when);
    QStringList taken = QDir(Upload()).entryList({"*.lws"}, QDir::Files);
    QSet<QString> folders;
    for (const QString &name : taken)
        folders.insert(RemoteOutputFolder(name, "root"));
    // One whole scene and the four tiles of the 2 x 2 grid make five files. The tiles share one
    // output folder, so the five names lead to two folders.
    EXPECT_EQ(taken.size(), 5) << taken.join(", ").toStdString();
    EXPECT_EQ(folders.size(), 2) << "two scenes, two output folders: " << taken.join(", ").toStdString();
    ASSERT_EQ(lines.size(), 1) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines[0].startsWith("shot_1.lws goes up as shot_1-2(")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(": another scene would have gone up under the same name"));

    // A scene waiting in the upload folder counts too.
    ASSERT_TRUE(WriteAll(Watch("SHOT 1.lws"), "LWSC\r\n3\r\n"));
    // The same moment is used again, so the clash is with the files left in the upload folder by
    // the first call and not with another name in the list.
    const QStringList later = SegmentScenes(Watch(), {"SHOT 1.lws"}, when);
    EXPECT_EQ(QDir(Upload()).entryList({"*.lws"}, QDir::Files).size(), 6);
    EXPECT_TRUE(later.value(0).startsWith("SHOT 1.lws goes up as shot_1")) << later.join("\n").toStdString();
}

// A name not in the machine's encoding (a Latin-1 "é" on a UTF-8 system) is invisible to the
// file functions: it is named once, with its odd bytes shown, and left alone.
TEST_F(IntakeTest, ANameNotInTheMachinesEncodingIsRefusedOnce)
{
    // The file is made with fopen because a QString cannot carry the lone byte E9, which is not
    // valid UTF-8. The same holds for the check at the end, which asks the system with the raw
    // bytes.
    const QByteArray raw = QFile::encodeName(Watch()) + "/caf\xe9.lws";
    FILE *file = std::fopen(raw.constData(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("LWSC\r\n", file);
    std::fclose(file);
    EXPECT_EQ(UndecodableNames(Watch()), QStringList{"caf\\xE9.lws"});
    DropRefusals refusals;
    QStringList errors;
    // The object keeps the names it has refused. The second call stands for the next poll, which
    // finds the file still there and must not report it again.
    refusals.ScreenUndecodable(Watch(), errors);
    refusals.ScreenUndecodable(Watch(), errors);
    ASSERT_EQ(errors.size(), 1) << errors.join("\n").toStdString();
    EXPECT_EQ(errors[0], "Refused " + JoinLocal(Watch(), "caf\\xE9.lws")
                             + ": its name is not in this machine's encoding (UTF-8); rename it to take it in");
    EXPECT_EQ(::access(raw.constData(), F_OK), 0) << "left where it was dropped";
}

} // namespace
} // namespace starvane

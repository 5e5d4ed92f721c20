// The scene-file reader: the values intake takes, the image output lines, byte-exact lines.
#include "core/scene_file.h"
#include "core/text.h"
#include "tests/support/test_support.h"

namespace starvane {
namespace {

// The macro must expand to a string literal at compile time, as QStringLiteral takes nothing else.
const QString kTestData = QStringLiteral(STARVANE_TESTDATA);

// Puts the lines straight into the scene, so no file is read and a first line other than LWSC goes
// unquestioned.
SceneFile Scene(const QStringList &lines)
{
    SceneFile scene;
    scene.Lines = lines;
    return scene;
}

TEST(SceneFile, ValuesTakenByPosition)
{
    struct Case {
        QStringList Lines;
        SceneValues Expected;
    };
    // Keys match in any letter case and with blanks around them, and PreviewFirstFrame does not
    // pass for FirstFrame. Content and groups come out in lower case with inner spaces kept. Of
    // two segment lines the later wins, 4 then 16 giving 16; the value is 1 without a line and 0
    // for "four". NamesArchive is still true after a.zip is followed by /share/b.
    const std::vector<Case> cases = {
        {{"LWSC", "3"}, {"", "", "", "default", false, 1}},
        {{"FirstFrame 12", "LastFrame 240", "PreviewFirstFrame 5", "PreviewLastFrame 9"}, {"12", "240", "", "default", false, 1}},
        {{"  firstframe 3 \t", "LASTFRAME 4"}, {"3", "4", "", "default", false, 1}},
        {{"ORU_Content Shot 01 Content.zip", "oru_groups  Hero, Lighting "}, {"", "", "shot 01 content.zip", "hero, lighting", true, 1}},
        {{"oru_content a.zip", "oru_content /share/b"}, {"", "", "/share/b", "default", true, 1}},
        {{"oru_segment 4", "oru_segment 16"}, {"", "", "", "default", false, 16}},
        {{"oru_segment four"}, {"", "", "", "default", false, 0}},
    };
    for (const Case &c : cases) {
        const SceneValues values = Scene(c.Lines).Values();
        const std::string at = c.Lines.join(" / ").toStdString();
        EXPECT_EQ(values.FirstFrame, c.Expected.FirstFrame) << at;
        EXPECT_EQ(values.LastFrame, c.Expected.LastFrame) << at;
        EXPECT_EQ(values.Content, c.Expected.Content) << at;
        EXPECT_EQ(values.Groups, c.Expected.Groups) << at;
        EXPECT_EQ(values.Segment, c.Expected.Segment) << at;
        EXPECT_EQ(values.NamesArchive, c.Expected.NamesArchive) << at;
    }
}

TEST(SceneFile, ImagePrefixesOfRealScenes)
{
    // An absent prefix is std::nullopt, which differs from an empty string, so a scene without the
    // line must not yield "".
    const std::vector<std::tuple<QString, std::optional<QString>, std::optional<QString>, QString>> cases = {
        // file, colour prefix, alpha prefix, first frame
        {"ground_two_cameras_lwsc3.lws", "I:\\fra\\DEMOS\\MB\\assets\\renders\\ground_base_", std::nullopt, "0"},
        {"move_x_lwsc5.lws", std::nullopt, std::nullopt, "1"},
        {"titles_lwsc1.lws", std::nullopt, std::nullopt, "1"},
    };
    for (const auto &[file, rgb, alpha, first] : cases) {
        SceneFile scene;
        ASSERT_TRUE(scene.Load(kTestData + "/scenes/" + file));
        EXPECT_EQ(scene.ImagePrefix(ImageKind::Rgb), rgb) << file.toStdString();
        EXPECT_EQ(scene.ImagePrefix(ImageKind::Alpha), alpha) << file.toStdString();
        EXPECT_EQ(scene.Values().FirstFrame, first) << file.toStdString();
    }
}

TEST(SceneFile, PrefixLinesReplacedOrAppended)
{
    // The colour prefix line exists and is replaced where it stands. Alpha has just its switch, in
    // lower case, so its prefix line is added below that.
    SceneFile scene = Scene({"LWSC", "SaveRGB 1 ", "SaveRGBImagesPrefix C:\\old_", "savealpha 1"});
    EXPECT_FALSE(scene.PreservesOutput());
    scene.SetImagePrefix(ImageKind::Rgb, "/work/rgb/shot_rgb_");
    scene.SetImagePrefix(ImageKind::Alpha, "/work/alpha/shot_alpha_");
    EXPECT_EQ(scene.Lines, QStringList({"LWSC", "SaveRGB 1 ", "SaveRGBImagesPrefix /work/rgb/shot_rgb_", "savealpha 1",
                                        "SaveAlphaImagesPrefix /work/alpha/shot_alpha_"}));
    EXPECT_TRUE(Scene({"LWSC", "ORU_PRESERVEOUTPUT 2"}).PreservesOutput());
    EXPECT_FALSE(Scene({"oru_preserveOutput 2"}).PreservesOutput()) << "only below the first line";
    // A switch set to 0 gets no prefix line: the scene keeps its two lines.
    SceneFile none = Scene({"LWSC", "SaveRGB 0"});
    none.SetImagePrefix(ImageKind::Rgb, "x");
    EXPECT_EQ(none.Lines, QStringList({"LWSC", "SaveRGB 0"}));
}

TEST(SceneFile, LinesRoundTripByteForByte)
{
    test::Sandbox box;
    // A lone E9 is not valid UTF-8, and 81, 8D, 8F, 90 and 9D have no character in code page 1252,
    // so decoding by either would lose bytes on the way back.
    const QByteArray bytes = "LWSC\r\nLoadObjectLayer 1 1 Objects\\Caf\xE9.lwo\r\n\x81\x8D\x8F\x90\x9D\xFF\r\n";
    ASSERT_TRUE(test::WriteAll(box.File("a.lws"), bytes));
    SceneFile scene;
    ASSERT_TRUE(scene.Load(box.File("a.lws")));
    ASSERT_TRUE(scene.Save(box.File("b.lws")));
    EXPECT_EQ(test::ReadAll(box.File("b.lws")), bytes);
    EXPECT_FALSE(scene.Load(box.File("missing.lws")));

    // A byte-order mark in front is no part of the header line, and stays in front.
    ASSERT_TRUE(test::WriteAll(box.File("marked.lws"), "\xEF\xBB\xBF" + bytes));
    // The same object held the unmarked file before, so Load has to replace its lines and note the
    // mark for Save, since Lines does not show it.
    ASSERT_TRUE(scene.Load(box.File("marked.lws")));
    EXPECT_EQ(scene.Lines.value(0), "LWSC");
    ASSERT_TRUE(scene.Save(box.File("marked again.lws")));
    EXPECT_EQ(test::ReadAll(box.File("marked again.lws")), "\xEF\xBB\xBF" + bytes);
}

} // namespace
} // namespace starvane

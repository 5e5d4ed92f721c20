/*
 * Checks the rules that turn scene names, kinds and remote paths into file names, folders and
 * frame numbers, mostly as tables of inputs with the results expected. Remote paths are joined
 * with "/" and local ones with kLocalSep, so the two are compared apart. The last two tests work
 * on real folders in a sandbox: one empties a working folder around the entries to be kept, the
 * other replaces a time stamp file.
 */
#include "core/naming.h"
#include "core/text.h"
#include "tests/support/test_support.h"

#include <QFileInfo>

namespace starvane {
namespace {

TEST(NamingUnit, RemotePathPartsTable)
{
    // A slash at the very end stays with the name, so "/r/out/" splits into "/r/" and "out/". The
    // folder begins and ends with "/" in each row, even for a bare or empty name, so folder and
    // name can be joined as they are.
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        {"/r/out/b.png", "b.png", "/r/out/"},
        {"a.png", "a.png", "/"},
        {"/r/out/", "out/", "/r/"},
        {"/a.lws", "a.lws", "/"},
        {"", "", "/"},
    };
    for (const auto &[path, name, dir] : cases) {
        EXPECT_EQ(NameOfRemote(path), name) << path.toStdString();
        EXPECT_EQ(DirOfRemote(path), dir) << path.toStdString();
    }
}

TEST(NamingUnit, FrameOfImageTable)
{
    // After a prefix may come one dot, a sign and digits, then at most one extension;
    // "0003.png.part" has two and gives no frame. Without a prefix a "-" counts as a sign after
    // "_" or ".", as in "shot.-005.png", but not after a letter, as in "final-0042.png".
    const std::vector<std::tuple<QString, QString, std::optional<qint64>>> cases = {
        {"shot_rgb_0003.png", "shot_rgb_", 3},
        {"shot_rgb_-005.png", "shot_rgb_", -5},
        {"shot_rgb_.0012.tga", "shot_rgb_", 12},
        {"shot_rgb_0000", "shot_rgb_", 0},
        {"shot_rgb_0003.png.part", "shot_rgb_", std::nullopt},
        {"shot_alpha_0003.png", "shot_rgb_", std::nullopt},
        {"shot_rgb_a3.png", "shot_rgb_", std::nullopt},
        {"shot_a1_seg_rgb_0007.png", "shot_a2_seg_rgb_", std::nullopt},
        // Without a prefix: the digits at the end, and a "-" is part of the name.
        {"final-0042.png", "", 42},
        {"shot_rgb_-005.png", "", -5},
        {"shot.-005.png", "", -5},
        {"final_0042.exr", "", 42},
        {"readme.txt", "", std::nullopt},
    };
    // Frame 0 and no frame are different results: "shot_rgb_0000" gives 0, "readme.txt" gives
    // nullopt.
    for (const auto &[name, prefix, frame] : cases)
        EXPECT_EQ(FrameOfImage(name, prefix), frame) << name.toStdString() << " at " << prefix.toStdString();
}

TEST(NamingUnit, ParenthesesTable)
{
    // The brackets go with what they enclose, but the blank before them stays, as in "shot ". A
    // name that would end up empty, or whose brackets do not pair in order, is left whole.
    const std::vector<std::pair<QString, QString>> cases = {
        {"shot(1)", "shot"}, {"a(1)b", "ab"}, {"plain", "plain"}, {"shot (take 2)", "shot "},
        {"(x)", "(x)"}, {"a(b", "a(b"}, {"a)b(c", "a)b(c"}};
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(WithoutParentheses(name), expected) << name.toStdString();
}

TEST(NamingUnit, DefaultImagePrefixTable)
{
    // The extension and the parentheses go before the kind is added, so shot.lws and shot(2).lws
    // share their prefixes. The "_a1_seg" part stays, which keeps the images of different segments
    // apart.
    EXPECT_EQ(DefaultImagePrefix("shot.lws", "rgb"), "shot_rgb_");
    EXPECT_EQ(DefaultImagePrefix("shot(2).lws", "alpha"), "shot_alpha_");
    EXPECT_EQ(DefaultImagePrefix("shot_a1_seg.lws", "rgb"), "shot_a1_seg_rgb_");
}

TEST(NamingUnit, OutputFoldersTable)
{
    const QString sep = QString(kLocalSep);
    // Here "_a1_seg" is dropped, unlike in the image prefix: shot_a1_seg.lws shares shot_output
    // with shot.lws. Kinds are matched with regard to letter case, and an unknown one gives an
    // empty folder name.
    const std::vector<std::tuple<QString, QString, QString, QString>> cases = {
        {"shot.lws", "root", "shot_output", "shot_output"},
        {"shot.lws", "rgb", "shot_output/rgb", "shot_output" + sep + "rgb"},
        {"shot.lws", "alpha", "shot_output/alpha", "shot_output" + sep + "alpha"},
        {"shot_a1_seg.lws", "rgb", "shot_output/rgb", "shot_output" + sep + "rgb"},
        {"shot01_a1_seg.lws", "root", "shot01_output", "shot01_output"},
        {"shot.lws", "RGB", "", ""},
        {"shot.lws", "other", "", ""},
    };
    for (const auto &[scene, kind, remote, local] : cases) {
        EXPECT_EQ(RemoteOutputFolder(scene, kind), remote) << scene.toStdString() << " " << kind.toStdString();
        EXPECT_EQ(LocalOutputFolder(scene, kind), local) << scene.toStdString() << " " << kind.toStdString();
    }
}

TEST(NamingUnit, SceneLogFileNames)
{
    // Letters are lowered, and colon, blank, dot and both slashes each become "_". The scene's
    // extension stays as "_lws", and the node's name follows.
    EXPECT_EQ(SceneLogFileName("C:My Shot.v2.lws", "Node A"), QStringLiteral("c_my_shot_v2_lws_node_a.log"));
    EXPECT_EQ(SceneLogFileName("a/b\\c.lws", "N"), QStringLiteral("a_b_c_lws_n.log"));
    EXPECT_EQ(SceneLogFileName("", "Node1"), QStringLiteral("_node1.log"));
    EXPECT_NE(SceneLogFileName("shot.lws", "n1"), SceneLogFileName("shot.lws", "n2"));
}

TEST(NamingUnit, CleanWorkingDirKeepsJobAndAck)
{
    test::Sandbox box;
    QDir dir(box.Path());
    ASSERT_TRUE(dir.mkpath("shot_output/rgb"));
    // Job.txt is there because only the exact name "job" is kept, and .hidden because hidden
    // entries must go too.
    for (const char *name : {"job", "ack", "Job.txt", ".hidden", "scene.lws", "shot_output/rgb/a.png"})
        ASSERT_TRUE(test::WriteAll(box.File(name), "x"));
    CleanWorkingDir(box.Path());
    // QDir sorts by name unless told otherwise, so the list can be compared in a fixed order.
    EXPECT_EQ(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"ack", "job"}));
    CleanWorkingDir(box.File("missing")); // nothing to do, nothing thrown
    // The next scene's folder, fetched while this one renders, stays when it is named.
    ASSERT_TRUE(dir.mkpath("next/content"));
    // Made again because the first cleaning removed it: this call needs something to delete beside
    // the folder it is told to keep.
    ASSERT_TRUE(dir.mkpath("shot_output/rgb"));
    CleanWorkingDir(box.Path(), "next");
    EXPECT_EQ(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"ack", "job", "next"}));
}

TEST(NamingUnit, WriteLastUpdateReplacesTheStamp)
{
    test::Sandbox box;
    // The separator at the end is needed: the file name is appended to the folder as it stands.
    const QString folder = box.Path() + kLocalSep;
    ASSERT_TRUE(test::WriteAll(folder + "lastupdate.txt", "old line\r\nold line\r\n"));
    const QString path = WriteLastUpdate(folder, "node7");
    EXPECT_EQ(path, folder + "lastupdate.txt");
    const QByteArray text = test::ReadAll(path);
    EXPECT_TRUE(text.endsWith(" - Last updated by node7\r\n")) << text.toStdString();
    // Two lines were there before, so a single line end shows the file was replaced and not added
    // to.
    EXPECT_EQ(text.count("\r\n"), 1);
    // An hour without its leading zero, as in 9:05:00, would put the first colon at 1.
    EXPECT_EQ(text.indexOf(':'), 2) << "hh:mm:ss first";
    // An unwritable folder still gives the path, and nothing is written.
    EXPECT_EQ(WriteLastUpdate(box.File("missing") + kLocalSep, "n"), box.File("missing") + kLocalSep + "lastupdate.txt");
}

} // namespace
} // namespace starvane

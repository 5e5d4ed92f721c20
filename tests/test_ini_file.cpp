/*
 * Runs IniFile against real files in a sandbox: each test writes text, loads it, reads or changes
 * values, and compares the result with exact bytes where the layout matters. Together the tests
 * fix how lookups, defaults, empty values, foreign bytes and long series of rewrites behave
 * between Load and Save. The last test, built only off Windows, also takes in the other file
 * writers and runs them on a full disk. Each test has its own sandbox, so their order does not
 * matter.
 */
#include "core/ini_file.h"
#include "core/text.h"
#include "core/transfer_queue.h"
#include "tests/support/test_support.h"

#include <QFileInfo>

namespace starvane {
namespace {

TEST(IniUnit, ReadsWithoutRegardToLetterCaseAndGivesDefaults)
{
    test::Sandbox box;
    // LF and CRLF line ends are mixed here: SceneName compares equal to "shot.lws" only if no
    // carriage return is left on the value.
    ASSERT_TRUE(test::WriteAll(box.File("a.ini"), "[Oru]\nVersion=1\n[1]\r\nSceneName=shot.lws\r\n"
                                                  "StartFrame=12\r\nEndFrame=x12\r\n"));
    IniFile ini(box.File("a.ini"));
    EXPECT_EQ(ini.ReadString("oru", "VERSION", "?"), QStringLiteral("1"));
    EXPECT_EQ(ini.ReadString("1", "scenename", "?"), QStringLiteral("shot.lws"));
    EXPECT_EQ(ini.ReadInteger("1", "StartFrame", 0), 12);
    EXPECT_EQ(ini.ReadInteger("1", "EndFrame", 7), 7) << "unparsable integer gives the default";
    EXPECT_EQ(ini.ReadString("2", "StartFrame", "[none]"), QStringLiteral("[none]"));
    EXPECT_FALSE(ini.SectionExists("2"));
    // Load reports a missing file by returning false; the constructor that takes a path has no
    // result to check.
    EXPECT_FALSE(IniFile().Load(box.File("missing.ini")));
}

TEST(IniUnit, WritingKeepsOtherSectionsAndKeysAndRemovesEmptyValues)
{
    test::Sandbox box;
    const QString path = box.File("q.ini");
    ASSERT_TRUE(test::WriteAll(path, "[Oru]\nVersion=v1\n\n[1]\nSceneName=a.lws\nStartFrame=1\n"
                                     "Groups=default\n"));
    IniFile ini(path);
    ini.WriteInteger("1", "startframe", 5);
    ini.WriteString("1", "Groups", "");
    ini.WriteString("2", "SceneName", "b.lws");
    ASSERT_TRUE(ini.Save(path));
    // "startframe" matched the existing StartFrame, and the file's own spelling of the key stays.
    // Groups is gone because it was written empty, the new section 2 comes last, and the LF line
    // ends that were read are saved as CRLF with one blank line between sections.
    EXPECT_EQ(test::ReadAll(path), QByteArray("[Oru]\r\nVersion=v1\r\n\r\n[1]\r\nSceneName=a.lws\r\n"
                                              "StartFrame=5\r\n\r\n[2]\r\nSceneName=b.lws\r\n"));
}

TEST(IniUnit, BooleansReadTrueExactlyWhenTheFirstCharacterIsOne)
{
    // The last case shows that the blank after "=" belongs to the value: the first character of "
    // 1" is a blank, so it reads as false.
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {"1", true}, {"1yes", true}, {"yes", false}, {"0", false}, {"true", false}, {" 1", false}};
    test::Sandbox box;
    for (const auto &[value, expected] : cases) {
        ASSERT_TRUE(test::WriteAll(box.File("b.ini"), "[s]\nflag=" + value + "\n"));
        // The default is the opposite of what is expected, so a value that was not found, and fell
        // back to the default, fails the test.
        EXPECT_EQ(IniFile(box.File("b.ini")).ReadBool("s", "flag", !expected), expected)
            << value.toStdString();
    }
}

TEST(IniUnit, ValuesKeepTheirBytes)
{
    test::Sandbox box;
    IniFile ini;
    // Blanks at both ends and control bytes in between: trimming on either the save or the load
    // would show.
    ini.WriteRaw("s", "k", QByteArray(" \x1b\x7f value "));
    ASSERT_TRUE(ini.Save(box.File("c.ini")));
    EXPECT_EQ(IniFile(box.File("c.ini")).ReadRaw("s", "k", {}), QByteArray(" \x1b\x7f value "));
}

TEST(IniUnit, QueueFilesRoundTripByteForByte)
{
    // A queue file written on a Windows machine in code page 1252, edited by a node.
    test::Sandbox box;
    // None of the bytes above 0x7F forms valid UTF-8 here, so a load or save that decoded the file
    // as UTF-8 could not give them back.
    const QByteArray original = "[Oru]\r\nVersion=v1.8.0\r\n\r\n[1]\r\nSceneName=Caf\xE9.lws\r\n"
                                "SceneContentDir=\\\\srv\\\xC4rger \x80\r\nStartFrame=1\r\nGroups=s\xFC\xDF\r\n";
    ASSERT_TRUE(test::WriteAll(box.File("q.ini"), original));
    IniFile ini(box.File("q.ini"));
    EXPECT_EQ(ini.ReadString("1", "SceneName", {}), QString::fromLatin1("Caf\xE9.lws"));
    ASSERT_TRUE(ini.Save(box.File("same.ini")));
    EXPECT_EQ(test::ReadAll(box.File("same.ini")), original);
    ini.WriteInteger("1", "StartFrame", 5);
    // The value goes out to a QString and back in, and its two high bytes must come back as the
    // same single bytes; only StartFrame may differ in the saved file.
    ini.WriteString("1", "Groups", ini.ReadString("1", "Groups", {}));
    ASSERT_TRUE(ini.Save(box.File("claimed.ini")));
    QByteArray claimed = original;
    claimed.replace("StartFrame=1", "StartFrame=5");
    EXPECT_EQ(test::ReadAll(box.File("claimed.ini")), claimed);

    // Saved by Notepad as "UTF-8 with BOM": the header is found, and the mark kept.
    ASSERT_TRUE(test::WriteAll(box.File("marked.ini"), "\xEF\xBB\xBF" + original));
    IniFile marked(box.File("marked.ini"));
    EXPECT_TRUE(marked.SectionExists("Oru"));
    // Sixteen bytes reach as far as "[Oru]", its line end and "Version=v", so Opening starts at
    // the header and not at the mark.
    EXPECT_EQ(marked.Opening(), original.left(16));
    ASSERT_TRUE(marked.Save(box.File("marked again.ini")));
    EXPECT_EQ(test::ReadAll(box.File("marked again.ini")), "\xEF\xBB\xBF" + original);
}

// A ledger lives as long as the watcher and is written at every pass: the bytes its old
// values leave behind are given back, and what it holds is never disturbed by that.
TEST(IniUnit, ManyRewritesKeepEveryValueThroughTheStoresCompaction)
{
    test::Sandbox box;
    const QString path = box.File("ledger.ini");
    ASSERT_TRUE(test::WriteAll(path, "[kept]\r\nName=as read\r\n\r\n[Gone]\r\nx=1\r\n"));
    IniFile ini(path);
    for (int i = 0; i < 5000; ++i) {
        // Fifty scenes are written a hundred times each: about 1,000,000 bytes of values pass
        // through, of which 10,000 are still in use at the end.
        ini.WriteString(QStringLiteral("scene%1").arg(i % 50), "Signature", QString(200, QChar(u'a' + i % 26)));
        if (i == 2500)
            ini.EraseSection("gone");
    }
    EXPECT_EQ(ini.ReadString("KEPT", "name", {}), QStringLiteral("as read"));
    EXPECT_FALSE(ini.SectionExists("Gone"));
    for (int s = 0; s < 50; ++s) {
        // The last pass to write scene s is 4950 + s, as 4950 is 99 times 50. Scene 0 was last
        // written at 4950, and 4950 % 26 is 10, so it holds 200 times "k".
        const int last = 4950 + s;
        EXPECT_EQ(ini.ReadString(QStringLiteral("scene%1").arg(s), "Signature", {}), QString(200, QChar(u'a' + last % 26)));
    }
    // A scene takes about 225 bytes with its header, key and line ends, so the bound leaves room
    // for one value per scene and none for replaced ones.
    EXPECT_LT(ini.Contents().size(), 50 * 240 + 64);
    ASSERT_TRUE(ini.Save(path));
    EXPECT_EQ(IniFile(path).Contents(), ini.Contents());
}

#ifndef Q_OS_WIN
// On a full disk every writer of the farm's files says it failed, and none leaves an empty or
// short file where the old one was: a buffered write and a save's commit both report success
// there, and an empty queue file on the server would lose every scene in it.
TEST(IniUnit, AFullDiskFailsEveryWriteAndKeepsTheOldFile)
{
    // Locals are destroyed in reverse order, so box comes first: the mount, whose folder lies
    // inside the sandbox, goes before box does.
    test::Sandbox box;
    const QString disk = box.File("disk");
    test::TmpfsMount mount(disk, 1024 * 1024);
    ASSERT_TRUE(mount.IsMounted()) << mount.Error().toStdString();
    const QString file = disk + "/0_oru_scenes_offsite.ini";
    const QByteArray old = "[Oru]\r\nVersion=1\r\n[1]\r\nSceneName=shot.lws\r\nStartFrame=1\r\n";
    struct Case {
        const char *What;
        std::function<bool()> Write;
    };
    // The writers are only stored here and run in the loop below, once the old file is written and
    // the disk is full.
    const std::vector<Case> cases = {
        {"a settings or queue file saved", [&] {
             IniFile ini(file);
             ini.WriteString("1", "StartFrame", "6");
             return ini.Save(file);
         }},
        {"bytes saved whole", [&] { return SaveBytes(file, old + "EndFrame=9\r\n"); }},
        {"lines written", [&] { return WriteLines(disk + "/lines.txt", {"a", "b"}); }},
        {"a line appended", [&] { return AppendLine(disk + "/log.txt", "a line"); }},
        {"a queue file copied for its replacement", [&] { return ReplaceCommands({{file, "/repo/0_oru_scenes_offsite.ini"}}).has_value(); }},
    };
    ASSERT_TRUE(test::WriteAll(file, old));
    ASSERT_TRUE(test::FillDisk(disk, 0));
    for (const Case &c : cases) {
        EXPECT_FALSE(c.Write()) << c.What;
        // Checked after every writer, also those that write to another file on the same disk.
        EXPECT_EQ(test::ReadAll(file), old) << c.What;
    }
    EXPECT_FALSE(QFileInfo::exists(file + ".new")) << "no short copy left to be sent";
}
#endif

} // namespace
} // namespace starvane

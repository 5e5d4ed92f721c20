/*
 * Checks the text helpers that the rest of the program uses for names, lines, paths, dates and
 * display, mostly through tables of input and expected result. A failing row reports its input or
 * label, and the rows after it still run. Two tests go through real files in a sandbox, because
 * line ends and raw bytes show only on disk. Several rest on text from outside being held as one
 * character per byte: FromBytes makes such text, ToBytes turns it back, and ShownText decodes it
 * for people.
 */
#include "core/text.h"
#include "tests/support/test_support.h"

namespace starvane {
namespace {

TEST(TextUnit, LowerAZChangesOnlyAsciiCapitals)
{
    // QString::toLower would change the umlauts as well; here they must stay.
    EXPECT_EQ(LowerAZ(QStringLiteral("Shot_01.LWS ÄÖ")), QStringLiteral("shot_01.lws ÄÖ"));
}

TEST(TextUnit, TrimLowRemovesControlCodesAndBlanks)
{
    // The blank between a and b stays, as only the ends are trimmed; the code 1 goes together with
    // the line end before it.
    EXPECT_EQ(TrimLow(QStringLiteral("\t  a b \r\n\x01")), QStringLiteral("a b"));
    EXPECT_EQ(TrimLow(QStringLiteral("   ")), QString());
}

TEST(TextUnit, SplitFieldsTable)
{
    // Commas and blanks both separate and a run of them counts once, so "a,,b   c" gives no empty
    // field. Quotes keep a blank inside a field. In the directory listing the file name "a b.lws"
    // falls into two fields, so a caller cannot take the last one as the name.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"lighting, hero", {"lighting", "hero"}},
        {"a,,b   c", {"a", "b", "c"}},
        {"\"my group\",fast", {"my group", "fast"}},
        {"", {}},
        {"-rw-r--r--    1 1000     1000         4096 Jan 01 12:00 a b.lws",
         {"-rw-r--r--", "1", "1000", "1000", "4096", "Jan", "01", "12:00", "a", "b.lws"}},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(SplitFields(input), expected) << input.toStdString();
}

TEST(TextUnit, PlainFileNames)
{
    // Both kinds of slash, the colon and the pipe are refused on whatever system the test runs, as
    // are control codes and the empty name.
    const std::vector<std::pair<QString, bool>> cases = {
        {"shot.lws", true},     {"my shot (2).zip", true}, {"../evil.lws", false},
        {"..", false},          {"a/b.lws", false},        {"a\\b.lws", false},
        {"C:evil.zip", false},  {"tab\there", false},      {"", false},
        {"pipe|name.lws", false},
    };
    for (const auto &[name, plain] : cases)
        EXPECT_EQ(IsPlainFileName(name), plain) << name.toStdString();
}

// What a Windows node refuses, whatever machine the test runs on.
TEST(TextUnit, NamesWindowsCannotHold)
{
    // An empty text means no problem. The device name is what stands before the first dot, in any
    // letter case, so "Com3.scene.lws" is COM3, while "console" and "com10" only begin like one.
    const std::vector<std::pair<QString, QString>> cases = {
        {"shot.lws", ""},
        {"console.lws", ""},
        {"com10.lws", ""},
        {"CON", "is the name of a Windows device (CON)"},
        {"nul.lws", "is the name of a Windows device (NUL)"},
        {"Com3.scene.lws", "is the name of a Windows device (COM3)"},
        {"lpt1", "is the name of a Windows device (LPT1)"},
        {"shot?.lws", "holds \"?\", which Windows does not allow in a file name"},
        {"a*b.zip", "holds \"*\", which Windows does not allow in a file name"},
        {"say \"hi\".lws", "holds \"\"\", which Windows does not allow in a file name"},
        {"a<b>.lws", "holds \"<\", which Windows does not allow in a file name"},
        {"shot.lws.", "ends with a dot or a blank, which Windows drops from a file name"},
        {"shot.lws ", "ends with a dot or a blank, which Windows drops from a file name"},
    };
    for (const auto &[name, problem] : cases)
        EXPECT_EQ(WindowsNameProblem(name), problem) << name.toStdString();
    // "C:\farm\" has 8 characters: with 251 more the path has 259 and just fits, with 252 it has
    // 260.
    EXPECT_TRUE(WindowsPathProblem("C:\\farm\\" + QString(251, u'a')).isEmpty());
    EXPECT_EQ(WindowsPathProblem("C:\\farm\\" + QString(252, u'a')),
              "makes a local path of 260 characters, more than Windows programs take (259)");
}

TEST(TextUnit, LineFilesWriteCrLfAndReadBoth)
{
    test::Sandbox box;
    const QString path = box.File("lines.txt");
    ASSERT_TRUE(WriteLines(path, {"one", "two"}));
    EXPECT_EQ(test::ReadAll(path), QByteArray("one\r\ntwo\r\n"));
    ASSERT_TRUE(AppendLine(path, "three"));
    // Bare line feeds, an empty line in the middle and a last line without an end: all four must
    // come back as entries.
    ASSERT_TRUE(test::WriteAll(box.File("lf.txt"), "a\nb\n\nc"));
    QStringList lines;
    ASSERT_TRUE(ReadLines(path, lines));
    EXPECT_EQ(lines, QStringList({"one", "two", "three"}));
    // The same list is passed again and must be replaced, not added to.
    ASSERT_TRUE(ReadLines(box.File("lf.txt"), lines));
    EXPECT_EQ(lines, QStringList({"a", "b", "", "c"}));
    EXPECT_FALSE(ReadLines(box.File("missing.txt"), lines));
}

TEST(TextUnit, LinesKeepTheirBytes)
{
    test::Sandbox box;
    // None of these high bytes is valid UTF-8 here, so decoding and encoding the text as UTF-8
    // would not give the same file back.
    const QByteArray bytes = "Caf\xE9\r\n\x80\x81\xFF end\r\n";
    ASSERT_TRUE(test::WriteAll(box.File("in.txt"), bytes));
    QStringList lines;
    ASSERT_TRUE(ReadLines(box.File("in.txt"), lines));
    EXPECT_EQ(ToBytes(lines[0]), QByteArray("Caf\xE9"));
    EXPECT_EQ(LowerAZ(lines[0]), QString::fromLatin1("caf\xE9")) << "only A-Z change";
    ASSERT_TRUE(WriteLines(box.File("out.txt"), lines));
    EXPECT_EQ(test::ReadAll(box.File("out.txt")), bytes);
    // A local path carried in a line is the file system's bytes, and comes back the same.
    const QString path = QStringLiteral("/work/Café renders/shot_");
    EXPECT_EQ(ToBytes(PathText(path)), QFile::encodeName(path));
    EXPECT_EQ(PathFromText(PathText(path)), path);
}

TEST(TextUnit, DateAndTimeTextsUseTheGivenSeparators)
{
    // One-digit hour, minute, second and day show whether zeros are put in front.
    const QDateTime when(QDate(2026, 12, 6), QTime(9, 5, 7));
    EXPECT_EQ(TimeText(when.time()), QStringLiteral("09:05:07"));
    EXPECT_EQ(TimeText(when.time(), u'_'), QStringLiteral("09_05_07"));
    const QString date = DateText(when.date(), u'-');
    // The order of the parts and the width of the year are left open; only the separator and the
    // year are checked.
    EXPECT_FALSE(date.contains(u'/'));
    EXPECT_TRUE(date.contains(u"2026") || date.contains(u"26"));
    EXPECT_EQ(DateTimeText(when, u'-', u'_'), date + QStringLiteral(" 09_05_07"));
}

// Names travel as bytes, a character each; every face shows them through here.
TEST(TextUnit, TextFromOutsideIsShownDecodedWithItsControlsEscaped)
{
    // Each row holds a label, the text and what is shown. The NUL row gives its length, 7, because
    // a plain C string would end at the NUL. In the last but one row the bytes C2 9B decode to the
    // single control 9B, which is then escaped as one code.
    const std::vector<std::tuple<const char *, QString, QString>> cases = {
        {"plain", "shot 01.lws", "shot 01.lws"},
        {"UTF-8 bytes are shown decoded", FromBytes("caf\xc3\xa9_\xc3\xbcn\xc3\xaf.lws"), QString::fromUtf8("café_ünï.lws")},
        {"bytes that are no UTF-8 stay as they are", FromBytes("caf\xe9.lws"), QString::fromUtf8("café.lws")},
        {"an escape sequence", FromBytes("\x1b[31mred.lws"), "\\x1b[31mred.lws"},
        {"a NUL never cuts the line", QString::fromLatin1("a\0b.lws", 7), "a\\x00b.lws"},
        {"a line end", "a\r\nb", "a\\x0d\\x0ab"},
        {"DEL and a C1 control", FromBytes("a\x7f\xc2\x9b"), "a\\x7f\\x9b"},
        {"text already decoded", QString::fromUtf8("…ok"), QString::fromUtf8("…ok")},
    };
    for (const auto &[what, text, shown] : cases)
        EXPECT_EQ(ShownText(text), shown) << what;
}

} // namespace
} // namespace starvane

// Reading listing lines into scene names and file names, over real listings.
#include "core/text_unit.h"
#include "tests/support/test_support.h"
#include "watcher/listing_unit.h"

namespace starvane {
namespace {

// Joins the lines with CR LF, as they come from a server. Unlike a list of entries, the text keeps
// its total line, which the functions under test must pass over themselves.
QString Listing(const char *name)
{
    QStringList lines;
    EXPECT_TRUE(ReadLines(QStringLiteral(STARVANE_TESTDATA "/listings/") + name, lines)) << name;
    lines.removeIf([](const QString &line) { return line.startsWith(u'#'); });
    return lines.join(QStringLiteral("\r\n"));
}

TEST(ListingUnit, NamesOfLinesTable)
{
    // The two readers differ on blanks and folders. For "final  frame   0001.png" the scene name
    // stops at the first blank, while the file name keeps every word with one blank between them.
    // A folder gives a scene name but no file name. The .Xauthority line has one column fewer than
    // the usual nine, so both give an empty string.
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        // line, scene-list name, action name
        {"-rw-r--r--    1 1001     1001         1234 Dec 16 14:08 shot.lws", "shot.lws", "shot.lws"},
        {"-rwxr-xr-x    1 1001       www            692079 Jul 12 14:12 /pm/nmon16g_x86.tar.gz", "nmon16g_x86.tar.gz", "nmon16g_x86.tar.gz"},
        {"-rw-r--r--   1 nicola   nicola       4034 Sep 19 09:07 dir/file.txt", "file.txt", "file.txt"},
        {"-rw-r--r--   1 u g 9 Dec 16 14:08 final  frame   0001.png", "final", "final frame 0001.png"},
        {"-rw-r--r--   1 u g 9 Dec 16 14:08 \"quoted name.png\"", "quoted name.png", "quoted name.png"},
        {"drwxr-xr-x   8 foo      bar          4096 Oct  4 09:05 test", "test", ""},
        {"total 871", "", ""},
        {"08-07-15  07:50PM                  718 Post_PRR_20150901_1166_265118_13049.dat", "", ""},
        {"08-10-15  02:04PM       <DIR>          Billing", "", ""},
        {"-rw-------+   1 9469            0 May  6  2011 .Xauthority", "", ""},
        {"", "", ""},
    };
    for (const auto &[line, scene, file] : cases) {
        EXPECT_EQ(ListedSceneName(line), scene) << line.toStdString();
        EXPECT_EQ(ListedFileName(line), file) << line.toStdString();
    }
}

TEST(ListingUnit, RealListings)
{
    EXPECT_EQ(SceneNames(Listing("unix_default.txt")).size(), 10) << "every line but the total";
    EXPECT_TRUE(SceneNames(Listing("unix_default.txt")).contains("README"));
    EXPECT_TRUE(SceneNames(Listing("msdos_iis.txt")).isEmpty()) << "the MS-DOS layout is not read";
    for (const char *name : {"unix_default.txt", "unix_simulated.txt", "msdos_iis.txt", "real_server_list_snippets.txt"}) {
        // The returned name is dropped, since these lines have no expected values here; the loop
        // only has to get through them.
        for (const QString &line : ListingLines(Listing(name)))
            ListedFileName(line); // nothing crashes on any of them
    }
    // Both kinds of line end split the text, and lines that are empty or hold only blanks are left
    // out.
    EXPECT_EQ(ListingLines("a\r\n\r\n  \r\nb\nc"), QStringList({"a", "b", "c"}));
}

} // namespace
} // namespace starvane

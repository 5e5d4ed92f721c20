// Reading listing lines in every layout servers send, over lines of real servers.
#include "core/listing_entry.h"
#include "core/text.h"
#include "tests/support/test_support.h"

namespace starvane {
namespace {

// Gives the lines of a listing under the test data without its # lines and blank lines. A file
// that cannot be read fails the calling test but does not stop it.
QStringList DataLines(const char *name)
{
    QStringList lines;
    EXPECT_TRUE(ReadLines(QStringLiteral(STARVANE_TESTDATA "/listings/") + name, lines)) << name;
    lines.removeIf([](const QString &line) { return line.startsWith(u'#') || line.trimmed().isEmpty(); });
    return lines;
}

using Entry = std::optional<ListingEntry>;

TEST(ListingEntry, LinesOfEveryLayoutTable)
{
    // A folder has size -1 whatever number its line shows, and so has a file whose facts give no
    // size. Blanks inside a name and quotes around it are kept, while a closing CR, a leading path
    // and a link's target are dropped. One blank ends the MLSD facts, so a second one belongs to
    // the name. The size 3000000000 does not fit a signed 32-bit integer, and 9,730 is read as
    // 9730.
    const std::vector<std::pair<QString, Entry>> cases = {
        // Unix long format: vsftpd, ProFTPD, Pure-FTPd.
        {"-rw-r--r--    1 1001     1001         1234 Dec 16 14:08 shot.lws", ListingEntry{"shot.lws", 1234, false}},
        {"-rw-r--r--    1 1001     1001            6 Dec 16 19:20 my  notes.txt\r", ListingEntry{"my  notes.txt", 6, false}},
        {"drwxr-xr-x    2 1001     1001         4096 Dec 16 19:20 New folder", ListingEntry{"New folder", -1, true}},
        {"-rwxr-xr-x    1 1001       www            692079 Jul 12 14:12 /pm/nmon16g_x86.tar.gz", ListingEntry{"nmon16g_x86.tar.gz", 692079, false}},
        {"-rw-r--r--   1 nicola   nicola       4034 Sep 19 09:07 dir/file.txt", ListingEntry{"file.txt", 4034, false}},
        {"-rw-------+   1 9469            0 May  6  2011 .Xauthority", ListingEntry{".Xauthority", 0, false}},
        {"-rw-rw-rw-  1              generic          44385 Feb 27 10:51 outbox/AM170224.943", ListingEntry{"AM170224.943", 44385, false}},
        {"lrwxrwxrwx    1 0              12 Oct 20  2010 DATASETS -> pub/DATASETS", ListingEntry{"DATASETS", 12, false}},
        {"-rw-r--r-- 1 u g 3000000000 Jan 1  2026 big frame.exr", ListingEntry{"big frame.exr", 3000000000, false}},
        {"-rw-r--r--   1 u g 9 Dec 16 14:08 \"quoted name.png\"", ListingEntry{"\"quoted name.png\"", 9, false}},
        {"drwxr-xr-x   8 98       98           512 Oct 22 13:06 .", std::nullopt},
        {"drwxr-xr-x   8 98       98           512 Oct 22 13:06 ..", std::nullopt},
        {"total 871", std::nullopt},
        // MS-DOS format: IIS's default.
        {"08-07-15  07:50PM                  718 Post_PRR_20150901_1166_265118_13049.dat", ListingEntry{"Post_PRR_20150901_1166_265118_13049.dat", 718, false}},
        {"08-10-15  02:04PM       <DIR>          Billing", ListingEntry{"Billing", -1, true}},
        {"2002-09-02  19:06                9,730 19-dos-longyear file", ListingEntry{"19-dos-longyear file", 9730, false}},
        {"04-27-00  12:09PM       <DIR>          16-dos-dateambiguous dir", ListingEntry{"16-dos-dateambiguous dir", -1, true}},
        // MLSD facts: Pure-FTPd, ProFTPD.
        {"type=file;size=3;modify=20261217065943;unix.mode=0644; a b.txt", ListingEntry{"a b.txt", 3, false}},
        {"Type=dir;Modify=20261217065954; shot_output", ListingEntry{"shot_output", -1, true}},
        {"type=file;modify=20261217065943;  leading blank.png", ListingEntry{" leading blank.png", -1, false}},
        {"type=cdir;sizd=4096;modify=20261217065954; .", std::nullopt},
        {"type=pdir;sizd=4096; ..", std::nullopt},
        // Nothing in a known layout.
        {"", std::nullopt},
        {"   \r", std::nullopt},
        {"hello world", std::nullopt},
        {"-rw-r--r-- 1 ftp ftp 0 Apr 27 11:01", std::nullopt},
    };
    for (const auto &[line, entry] : cases) {
        const Entry read = ReadListingLine(line);
        EXPECT_EQ(read.has_value(), entry.has_value()) << line.toStdString();
        // Both sides are checked before they are dereferenced; a mismatch between them has already
        // been reported above.
        if (read && entry) {
            EXPECT_EQ(read->Name, entry->Name) << line.toStdString();
            EXPECT_EQ(read->Size, entry->Size) << line.toStdString();
            EXPECT_EQ(read->IsFolder, entry->IsFolder) << line.toStdString();
        }
    }
}

// Every line of the real listings names its entry, with the size the line shows.
TEST(ListingEntry, RealListingsAreReadWhole)
{
    for (const char *name : {"unix_default.txt", "unix_simulated.txt", "msdos_iis.txt", "real_server_list_snippets.txt"}) {
        for (const QString &line : DataLines(name)) {
            const Entry entry = ReadListingLine(line);
            // The blank before the dots matters: a file whose name merely ends in a dot must still
            // give an entry.
            const bool dots = line.endsWith(QStringLiteral(" .")) || line.endsWith(QStringLiteral(" .."));
            if (line.startsWith(QStringLiteral("total")) || dots) {
                EXPECT_FALSE(entry) << line.toStdString();
                continue;
            }
            // This has to be an ASSERT, since the lines below dereference the entry.
            ASSERT_TRUE(entry) << name << ": " << line.toStdString();
            EXPECT_TRUE(line.contains(entry->Name)) << line.toStdString();
            if (!entry->IsFolder) {
                // Commas are taken out of a copy of the line because a size may be shown as 9,730
                // while the entry holds 9730.
                EXPECT_TRUE(QString(line).remove(u',').contains(QString::number(entry->Size))) << line.toStdString();
            }
        }
    }
    // The single lines are joined again to go through ReadListing, which splits the text itself
    // and must find the same entries.
    EXPECT_EQ(ReadListing(DataLines("msdos_iis.txt").join(QStringLiteral("\r\n"))).size(), 8);
}

TEST(ListingEntry, NamePatternsTable)
{
    // A pattern must cover the whole name, and letter case counts. A star also matches nothing, a
    // question mark needs exactly one character, and brackets stand for themselves. For "abcabd"
    // and "*abd" the matcher first meets "ab" followed by c, and has to go back and let the star
    // take more. The name "aa" fails on "*a*a*a*" because three letters are required. An empty
    // pattern matches the empty name and not "x".
    const std::vector<std::tuple<QString, QString, bool>> cases = {
        {"shot.lws", "*.lws", true},
        {"Shot.LWS", "*.lws", false},
        {"shot.lws.bak", "*.lws", false},
        {".lws", "*.lws", true},
        {"shot_s01_seg.lws", "shot*", true},
        {"shot", "shot*", true},
        {"shots", "shot?", true},
        {"shot", "shot?", false},
        {"night kit.zip", "night kit.zip", true},
        {"night kit.zip", "night*zip", true},
        {"a[1].png", "a[1].png", true},
        {"a1.png", "a[1].png", false},
        {"abcabd", "*abd", true},
        {"aaa", "*a*a*a*", true},
        {"aa", "*a*a*a*", false},
        {"", "*", true},
        {"", "", true},
        {"x", "", false},
    };
    for (const auto &[name, pattern, matches] : cases)
        EXPECT_EQ(MatchesNamePattern(name, pattern), matches) << name.toStdString() << " ~ " << pattern.toStdString();
    // A star or a question mark makes a name a pattern; a blank does not.
    EXPECT_TRUE(IsNamePattern(u"*.lws"));
    EXPECT_TRUE(IsNamePattern(u"shot?"));
    EXPECT_FALSE(IsNamePattern(u"night kit.zip"));
}

} // namespace
} // namespace starvane

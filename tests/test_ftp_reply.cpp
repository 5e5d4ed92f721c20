#include "core/ftp_reply.h"
#include "core/text_unit.h"
#include "tests/support/test_support.h"

namespace starvane {
namespace {

QStringList ListingLines(const char *name)
{
    QStringList lines;
    EXPECT_TRUE(ReadLines(QStringLiteral(STARVANE_TESTDATA "/listings/") + name, lines)) << name;
    lines.removeIf([](const QString &line) { return line.startsWith(u'#') || line.isEmpty(); });
    return lines;
}

TEST(FtpReply, MultiLineReplySplitAcrossReads)
{
    ReplyAssembler assembler;
    assembler.Feed("230-Welcome\r\n23");
    EXPECT_FALSE(assembler.Next());
    assembler.Feed("0-more\r\n  230 not the end\r\n230 Logged in\r\n331 ");
    const auto reply = assembler.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Code, 230);
    EXPECT_EQ(reply->Lines.size(), 4);
    EXPECT_EQ(reply->Lines.last(), QStringLiteral("230 Logged in"));
    EXPECT_FALSE(assembler.Next()) << "the half line waits for its end";
    assembler.Feed("Password\n");
    EXPECT_EQ(assembler.Next()->Code, 331);
}

TEST(FtpReply, TwoRepliesInOneReadComeOutOneByOne)
{
    ReplyAssembler assembler;
    assembler.Feed("226 Done\r\n226 Done again\r\n");
    EXPECT_EQ(assembler.Next()->Lines, QStringList{"226 Done"});
    EXPECT_EQ(assembler.Next()->Lines, QStringList{"226 Done again"});
    EXPECT_FALSE(assembler.Next());
}

TEST(FtpReply, GarbageBreaksTheStream)
{
    ReplyAssembler assembler;
    assembler.Feed("HTTP/1.1 400 Bad Request\r\n");
    EXPECT_FALSE(assembler.Next());
    EXPECT_TRUE(assembler.IsBroken());
}

TEST(FtpReply, PasvRepliesTable)
{
    const std::vector<std::pair<QString, std::optional<quint16>>> cases = {
        {"227 Entering Passive Mode (127,0,0,1,195,80).", 50000},
        {"227 Entering Passive Mode 127,0,0,1,4,1", 1025},
        {"227 Entering Passive Mode (127,0,0,1,256,80).", std::nullopt},
        {"227 Entering Passive Mode (127,0,0,1,195).", std::nullopt},
        {"227 Entering Passive Mode (a,b,c,d,e,f).", std::nullopt},
        {"227 Entering Passive Mode (127,0,0,1,0,0).", std::nullopt},
        {"500 PASV not understood", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, port] : cases) {
        const auto target = ParsePasvReply(text);
        EXPECT_EQ(target.has_value(), port.has_value()) << text.toStdString();
        if (target && port) {
            EXPECT_EQ(target->Port, *port) << text.toStdString();
        }
    }
    EXPECT_EQ(ParsePasvReply("227 ok (10,1,2,3,0,21)")->Host, QStringLiteral("10.1.2.3"));
}

TEST(FtpReply, EpsvRepliesTable)
{
    const std::vector<std::pair<QString, std::optional<quint16>>> cases = {
        {"229 Entering Extended Passive Mode (|||50001|)", 50001},
        {"229 Extended (!!!21!)", 21},
        {"229 Entering Extended Passive Mode (|||70000|)", std::nullopt},
        {"229 Entering Extended Passive Mode (|1|127.0.0.1|5000|)", std::nullopt},
        {"229 Entering Extended Passive Mode (|||x|)", std::nullopt},
        {"229 Entering Extended Passive Mode", std::nullopt},
        {"227 (|||5000|)", std::nullopt},
    };
    for (const auto &[text, port] : cases)
        EXPECT_EQ(ParseEpsvReply(text), port) << text.toStdString();
}

TEST(FtpReply, SizeFieldOfRealUnixListings)
{
    const QStringList lines = ListingLines("unix_simulated.txt") + ListingLines("unix_default.txt")
                              + ListingLines("real_server_list_snippets.txt");
    ASSERT_GT(lines.size(), 20);
    for (const QString &line : lines) {
        if (line.startsWith(u"total"))
            continue;
        // Some servers leave out the group column; then the fifth field is the month and
        // the size stays unknown rather than wrong.
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        bool numeric = false;
        const qint64 fifth = fields[4].toLongLong(&numeric);
        EXPECT_EQ(ListingSizeField(line), numeric ? std::optional<qint64>(fifth) : std::nullopt)
            << line.toStdString();
    }
    EXPECT_EQ(ListingSizeField("-rw-r--r-- 1 ftp ftp 0 Apr 27 11:01 empty_file.dat"), 0);
}

TEST(FtpReply, MsDosListingsGiveNoSize)
{
    for (const QString &line : ListingLines("msdos_iis.txt"))
        EXPECT_FALSE(ListingSizeField(line)) << line.toStdString();
    EXPECT_FALSE(ListingSizeField("total 20"));
}

// The name is read whole: blanks inside it are part of it, the line's end is not.
TEST(FtpReply, ListingNamesKeepTheirBlanks)
{
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"-rw-r--r--    1 1001     1001            6 Dec 16 19:20 my  notes.txt\r", "my  notes.txt"},
        {"drwxr-xr-x    2 1001     1001         4096 Dec 16 19:20 New folder", "New folder"},
        {"-rw-r--r-- 1 ftp ftp 0 Apr 27 11:01 /repo/a.lws", "/repo/a.lws"},
        {"total 20", std::nullopt},
        {"-rw-r--r-- 1 ftp ftp 0 Apr 27 11:01   ", std::nullopt},
    };
    for (const auto &[line, name] : cases)
        EXPECT_EQ(ListingNameField(line), name) << line.toStdString();
}

TEST(FtpReply, LineBreaksInArguments)
{
    EXPECT_TRUE(HasLineBreak("a\r\nDELE b"));
    EXPECT_TRUE(HasLineBreak("a\nb"));
    EXPECT_FALSE(HasLineBreak("a b.lws"));
}

} // namespace
} // namespace starvane

/*
 * Feeds raw control-connection bytes to a ReplyAssembler and takes whole replies out with Next,
 * then gives single reply lines to the PASV, EPSV and PWD parsers. An empty result from Next can
 * mean that more bytes are needed or that the stream is broken, and IsBroken tells these apart.
 * The parsers answer with an empty optional when they refuse a line. The last test checks which
 * command arguments contain a line break.
 */
#include "core/ftp_reply.h"
#include "core/text.h"
#include "tests/support/test_support.h"

namespace starvane {
namespace {

TEST(FtpReply, MultiLineReplySplitAcrossReads)
{
    ReplyAssembler assembler;
    assembler.Feed("230-Welcome\r\n23");
    EXPECT_FALSE(assembler.Next());
    // Completes the code cut in half by the first read. The indented 230 line is still body text,
    // as only the code at the very start of a line, followed by a space, ends the reply; hence
    // four lines. The 331 stays buffered.
    assembler.Feed("0-more\r\n  230 not the end\r\n230 Logged in\r\n331 ");
    const auto reply = assembler.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Code, 230);
    EXPECT_EQ(reply->Lines.size(), 4);
    EXPECT_EQ(reply->Lines.last(), QStringLiteral("230 Logged in"));
    EXPECT_FALSE(assembler.Next()) << "the half line waits for its end";
    // A bare line feed ends a line as well as CR LF does.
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

// The port is the fifth number times 256 plus the sixth: 195 * 256 + 80 = 50000. The parentheses
// may be absent, but a number above 255, a missing number or port 0 is refused.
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
        // EXPECT_EQ doesn't stop the test, so both optionals are checked before they are
        // dereferenced.
        if (target && port) {
            EXPECT_EQ(target->Port, *port) << text.toStdString();
        }
    }
    EXPECT_EQ(ParsePasvReply("227 ok (10,1,2,3,0,21)")->Host, QStringLiteral("10.1.2.3"));
}

// The delimiter needn't be a bar, as 21 between exclamation marks shows. Ports above 65535, filled
// protocol and address fields, and any code but 229 in these cases are refused.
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

// A doubled quote inside the path stands for one quote, so it doesn't end the path. An empty path
// or a missing closing quote gives no folder.
TEST(FtpReply, PwdRepliesTable)
{
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {"257 \"/\" is the current directory", "/"},
        {"257 \"/home/studio farm\" is current directory.", "/home/studio farm"},
        {"257 \"/a \"\"quoted\"\" b\" created", "/a \"quoted\" b"},
        {"257 \"\"", std::nullopt},
        {"257 /no/quotes", std::nullopt},
        {"257 \"/unterminated", std::nullopt},
    };
    for (const auto &[reply, folder] : cases)
        EXPECT_EQ(ParsePwdReply(reply), folder) << reply.toStdString();
}

// A line break ends an FTP command, so the first argument here would send DELE b as a command of
// its own. A lone line feed counts too, while a space is fine.
TEST(FtpReply, LineBreaksInArguments)
{
    EXPECT_TRUE(HasLineBreak("a\r\nDELE b"));
    EXPECT_TRUE(HasLineBreak("a\nb"));
    EXPECT_FALSE(HasLineBreak("a b.lws"));
}

} // namespace
} // namespace starvane

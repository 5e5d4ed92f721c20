// Progress of long work in a terminal, and as plain lines where the output is no terminal.
#include "core/transfer_operation.h"
#include "core/ui/progress_line.h"
#include "tests/support/test_support.h"

namespace starvane {
namespace {

TEST(ProgressLineTest, TheTextSaysCountBytesRateAndTimeLeft)
{
    struct Case {
        const char *What;
        qint64 Done, Total, Bytes, ElapsedMs;
        QString Text;
    };
    const std::vector<Case> cases = {
        {"nothing done yet", 0, 300, 0, 0, "Downloaded 0 of 300 files"},
        {"a third, in a minute", 100, 300, 50000000, 60000,
         "Downloaded 100 of 300 files, " + MegaBytes(50000000) + ", " + MegaBytes(833333) + "/s, about 2:00 left"},
        {"no bytes (deletions): no rate", 1, 4, 0, 1500, "Downloaded 1 of 4 files, about 0:05 left"},
        {"done: no time left", 300, 300, 150000000, 180000, "Downloaded 300 of 300 files, " + MegaBytes(150000000) + ", " + MegaBytes(833333) + "/s"},
        {"hours left", 1, 100001, 0, 1000, "Downloaded 1 of 100001 files, about 27:46:40 left"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProgressText("Downloaded", c.Done, c.Total, c.Bytes, c.ElapsedMs), c.Text) << c.What;
}

// A log gets a line at each tenth, and none holds a carriage return; a terminal gets one line
// redrawn in place.
TEST(ProgressLineTest, PlainLinesAtEachTenthWhereTheOutputIsNoTerminal)
{
    test::Sandbox box;
    for (const bool terminal : {false, true}) {
        std::FILE *out = std::fopen(box.File("out.txt").toLocal8Bit().constData(), "wb");
        ASSERT_NE(out, nullptr);
        ProgressLine line("Deleted", out, terminal);
        for (qint64 done = 0; done <= 500; ++done)
            line.Show(done, 500, 0);
        line.Finish();
        std::fclose(out);
        const QByteArray text = test::ReadAll(box.File("out.txt"));
        if (terminal) {
            EXPECT_EQ(text.count('\r'), 501);
            EXPECT_EQ(text.count('\n'), 1);
        } else {
            EXPECT_FALSE(text.contains('\r'));
            EXPECT_EQ(text.count('\n'), 11) << text.toStdString();
            EXPECT_TRUE(text.endsWith("Deleted 500 of 500 files\n")) << text.toStdString();
        }
    }
}

} // namespace
} // namespace starvane

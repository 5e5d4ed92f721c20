// The node status file: written and read in one place, and what a reader refuses.
#include "core/node_status.h"
#include "tests/support/test_support.h"

namespace starvane {
namespace {

TEST(NodeStatusFile, WhatIsWrittenIsReadBack)
{
    test::Sandbox box;
    NodeStatus busy{"render 01", "v1.8.0", "default, night", true, false, NodeState::Rendering, {}, "shot.lws",
                    FrameSpan{41, 48}, 43, qint64(5) << 40, 300, 17};
    NodeStatus failed{"node7", "v1.8.0", "default", false, true, NodeState::Error, "ERROR: Working folder disk full", {}, {}, {}, {}, 30, 1};
    for (const NodeStatus &status : {busy, failed}) {
        ASSERT_TRUE(WriteNodeStatus(box.File("s.ini"), status));
        EXPECT_EQ(ReadNodeStatus(box.File("s.ini")), status) << status.Name.toStdString();
    }
    EXPECT_TRUE(test::ReadAll(box.File("s.ini")).contains("State=error\r\n"));
}

TEST(NodeStatusFile, AFileThatIsNoStatusIsRefused)
{
    test::Sandbox box;
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"empty", ""},
        {"no name", "[Node]\r\nState=idle\r\nCounter=3\r\n"},
        {"a state no program writes", "[Node]\r\nName=n\r\nState=sleeping\r\nCounter=3\r\n"},
        {"a counter that is no number", "[Node]\r\nName=n\r\nState=idle\r\nCounter=many\r\n"},
    };
    for (const auto &[what, text] : cases) {
        ASSERT_TRUE(test::WriteAll(box.File("s.ini"), text));
        EXPECT_EQ(ReadNodeStatus(box.File("s.ini")), std::nullopt) << what;
    }
    EXPECT_EQ(ReadNodeStatus(box.File("missing.ini")), std::nullopt);
    ASSERT_TRUE(test::WriteAll(box.File("s.ini"), "[Node]\r\nName=n\r\nState=idle\r\nCounter=3\r\nBatchFirst=9\r\nBatchLast=2\r\n"));
    EXPECT_EQ(ReadNodeStatus(box.File("s.ini"))->Batch, std::nullopt) << "a batch that ends before it starts is none";
}

} // namespace
} // namespace starvane

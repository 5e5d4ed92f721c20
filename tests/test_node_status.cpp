// The node status file: written and read in one place, and what a reader refuses.
#include "core/node_status.h"
#include "tests/support/test_support.h"

namespace starvane {
namespace {

TEST(NodeStatusFile, WhatIsWrittenIsReadBack)
{
    test::Sandbox box;
    NodeStatus busy{"render 01", "v1.8.0", "default, night", true, false, NodeState::Rendering, {}, "shot.lws",
                    FrameSpan{41, 48}, 43, qint64(5) << 40, 300, 17, {}, {}, {{"a.lws", 12, 340}, {"shot.lws", 3, 61}},
                    {"broken plugin.lws", "b.lws"}, {}, FrameSpan{49, 56}, {}};
    // The next batch is of the entry that follows, another scene's.
    NodeStatus onToTheNext = busy;
    onToTheNext.Name = "render 02";
    onToTheNext.Next = FrameSpan{1, 1};
    onToTheNext.NextScene = "next shot.lws";
    NodeStatus failed{"node7", "v1.8.0", "default", false, true, NodeState::Error, "ERROR: Working folder disk full", {}, {}, {}, {}, 30, 1,
                      {{1765970000000, "shot 01.lws", FrameSpan{3, 4}, "images did not come out"}, {1765970000001, "b.lws", FrameSpan{9, 9}, {}}},
                      NewNodeInstance(), {}, {}, "421 There are too many connected users, please try later.", {}, {}};
    for (const NodeStatus &status : {busy, onToTheNext, failed}) {
        ASSERT_TRUE(WriteNodeStatus(box.File("s.ini"), status));
        EXPECT_EQ(ReadNodeStatus(box.File("s.ini")), status) << status.Name.toStdString();
        // Written only by a node that was refused a session: the others' files stay as they were.
        EXPECT_EQ(test::ReadAll(box.File("s.ini")).contains("SessionRefused="), !status.SessionRefused.isEmpty()) << status.Name.toStdString();
        // Written only by a node holding its next batch: the others' files stay as they were.
        EXPECT_EQ(test::ReadAll(box.File("s.ini")).contains("NextFirst="), status.Next.has_value()) << status.Name.toStdString();
        EXPECT_EQ(test::ReadAll(box.File("s.ini")).contains("NextScene="), !status.NextScene.isEmpty()) << status.Name.toStdString();
    }
    EXPECT_EQ(onToTheNext.SceneOfNext(), "next shot.lws");
    EXPECT_EQ(busy.SceneOfNext(), "shot.lws");
    EXPECT_TRUE(test::ReadAll(box.File("s.ini")).contains("State=error\r\n"));
}

TEST(NodeStatusFile, AFileThatIsNoStatusIsRefused)
{
    test::Sandbox box;
    // Any one of these faults refuses the whole file. The instance is checked because it becomes
    // part of a file name, as NodeStatusFileName shows.
    const std::vector<std::pair<const char *, QByteArray>> cases = {
        {"empty", ""},
        {"no name", "[Node]\r\nState=idle\r\nCounter=3\r\n"},
        {"a state no program writes", "[Node]\r\nName=n\r\nState=sleeping\r\nCounter=3\r\n"},
        {"a counter that is no number", "[Node]\r\nName=n\r\nState=idle\r\nCounter=many\r\n"},
        {"an instance no node makes", "[Node]\r\nName=n\r\nInstance=../../x\r\nState=idle\r\nCounter=3\r\n"},
        {"an instance too long", "[Node]\r\nName=n\r\nInstance=0123456789abcdef0\r\nState=idle\r\nCounter=3\r\n"},
    };
    for (const auto &[what, text] : cases) {
        ASSERT_TRUE(test::WriteAll(box.File("s.ini"), text));
        EXPECT_EQ(ReadNodeStatus(box.File("s.ini")), std::nullopt) << what;
    }
    EXPECT_EQ(ReadNodeStatus(box.File("missing.ini")), std::nullopt);
    // Faults in the optional parts cost only that part: the batch 9 to 2 is dropped, and so is
    // GivenUp1 for its "x", yet GivenUp2 is still read. Its missing reason comes back empty.
    ASSERT_TRUE(test::WriteAll(box.File("s.ini"), "[Node]\r\nName=n\r\nState=idle\r\nCounter=3\r\nBatchFirst=9\r\nBatchLast=2\r\n"
                                                  "[GivenUp1]\r\nId=5\r\nScene=a.lws\r\nFirst=7\r\nLast=x\r\n"
                                                  "[GivenUp2]\r\nId=6\r\nScene=a.lws\r\nFirst=7\r\nLast=8\r\n"));
    const std::optional<NodeStatus> odd = ReadNodeStatus(box.File("s.ini"));
    // Stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->Batch, std::nullopt) << "a batch that ends before it starts is none";
    EXPECT_EQ(odd->GivenUp, (QList<GivenUpFrames>{{6, "a.lws", FrameSpan{7, 8}, {}}})) << "a give-up without whole frames is passed over";
}

// Each run of a node writes a file of its own: two machines with one name never share one.
TEST(NodeStatusFile, EachRunHasAFileOfItsOwn)
{
    const QString first = NewNodeInstance();
    const QString second = NewNodeInstance();
    EXPECT_EQ(first.size(), NodeStatus::kInstanceLength);
    EXPECT_NE(first, second);
    // The instance stands between the name and the extension. With no instance there is no extra
    // dot, and dots or parentheses in the name are kept as they are.
    EXPECT_EQ(NodeStatusFileName("render 01", "00ff00ff00ff00ff"), "render 01.00ff00ff00ff00ff.ini");
    EXPECT_EQ(NodeStatusFileName("render.01", {}), "render.01.ini") << "an older node's file";
    EXPECT_EQ(NodeStatusPath("/repo", "(none)", first), "/repo/0_oru_nodes/(none)." + first + ".ini");
    EXPECT_EQ(SharedNameMarker("(none)"), "(none).shared");
}

} // namespace
} // namespace starvane

// Which nodes live, judged by the watcher's own clock from the counters of their status files.
#include "tests/support/test_support.h"
#include "watcher/engine/node_roster.h"

namespace starvane {
namespace {

// Builds the status a node would have written. The defaults describe a node that is rendering and
// checks in every 10 s; without an instance, the name alone tells nodes apart.
NodeStatus Node(const QString &name, qint64 counter, int interval = 10, NodeState state = NodeState::Rendering,
               const QString &instance = {})
{
    NodeStatus status;
    status.Name = name;
    status.Instance = instance;
    status.Counter = counter;
    status.CheckInterval = interval;
    status.State = state;
    return status;
}

// Gives the state of the first node with this name, so it suits only tests where names do not
// repeat. A missing node is recorded as a failure, so the Stopped returned after it cannot let a
// test pass that expects Stopped.
Liveness LifeOf(const NodeRoster &roster, const QString &name, qint64 nowMs)
{
    for (const NodeView &node : roster.Nodes(nowMs)) {
        if (node.Status.Name == name)
            return node.Life;
    }
    ADD_FAILURE() << "no node " << name.toStdString();
    return Liveness::Stopped;
}

// Interval 10 s: offline once the counter has stood still for more than 30 s.
TEST(NodeRoster, ACounterThatStandsStillForThreeIntervalsIsOffline)
{
    struct Case {
        const char *What;
        QList<std::pair<qint64, qint64>> Observations; // (watcher ms, counter)
        qint64 NowMs;
        Liveness Expected;
    };
    // Time runs from the last change of the counter, not from the last observation: 4 seen at 0
    // and again at 30000 is 30 s old at 30000 and still live, and 1 ms later it is offline. A
    // change in either direction counts, so a fall from 90 to 1 at 25000 leaves the node only 25 s
    // old at 50000.
    const std::vector<Case> cases = {
        {"just seen", {{0, 4}}, 0, Liveness::Live},
        {"silent for exactly three intervals", {{0, 4}, {30000, 4}}, 30000, Liveness::Live},
        {"silent past three intervals", {{0, 4}, {30000, 4}}, 30001, Liveness::Offline},
        {"a write keeps it live", {{0, 4}, {25000, 5}, {50000, 5}}, 50000, Liveness::Live},
        {"a node started again counts from 1", {{0, 90}, {25000, 1}}, 50000, Liveness::Live},
        {"a write after silence brings it back", {{0, 4}, {40000, 4}, {41000, 5}}, 41000, Liveness::Live},
    };
    for (const Case &c : cases) {
        // A new roster for each case, since it remembers the counters seen before.
        NodeRoster roster;
        for (const auto &[atMs, counter] : c.Observations)
            roster.Observe({Node("node3", counter)}, atMs);
        EXPECT_EQ(LifeOf(roster, "node3", c.NowMs), c.Expected) << c.What;
    }
}

TEST(NodeRoster, StoppedAndVanishedNodesHoldNothing)
{
    NodeRoster roster;
    // Node b says itself that it has stopped, which counts at once and without any silence. Node c
    // has an interval of 0, so its limit is three times 1 s, and 3001 ms is just past it.
    roster.Observe({Node("a", 1), Node("b", 7, 10, NodeState::Stopped), Node("c", 1, 0)}, 0);
    EXPECT_EQ(LifeOf(roster, "b", 0), Liveness::Stopped);
    EXPECT_EQ(LifeOf(roster, "c", 3001), Liveness::Offline) << "an interval below 1 s counts as 1 s";
    // Each observation is the whole set of status files: a and c are not in this one and so drop
    // out, while b stays although it has stopped.
    roster.Observe({Node("b", 7, 10, NodeState::Stopped)}, 1000);
    const QList<NodeView> left = roster.Nodes(1000);
    ASSERT_EQ(left.size(), 1) << "a node whose file is gone is forgotten";
    EXPECT_EQ(left[0].Status.Name, "b");
}

// Runs of one name are nodes of their own. They are shown sharing the name only while both
// write side by side: a run that died and the run started after it never are.
TEST(NodeRoster, TwoRunsOfOneNameAreTwoNodesAndSharedOnlyWhileBothWrite)
{
    const QString a = "aaaaaaaaaaaaaaaa";
    const QString b = "bbbbbbbbbbbbbbbb";
    struct Case {
        const char *What;
        // Per observation: the watcher's ms and each run's counter (0: no file).
        QList<std::tuple<qint64, qint64, qint64>> Observations;
        qint64 NowMs;
        bool Shared;
    };
    // A first sight is no write, so two runs seen once are not yet shared. In the fourth case the
    // first run last wrote at 10000 and the second appeared at 20000; at 30000 both still count as
    // live, yet they never wrote side by side. In the last case the first run has been silent for
    // 40 s, past its limit of 30 s, which ends the sharing.
    const std::vector<Case> cases = {
        {"both seen once", {{0, 4, 9}}, 0, false},
        {"both write", {{0, 4, 9}, {10000, 5, 10}}, 10000, true},
        {"only one writes: the other is a run that died", {{0, 4, 9}, {10000, 4, 10}, {20000, 4, 11}}, 20000, false},
        {"a run started after the other's last write", {{0, 4, 0}, {10000, 5, 0}, {20000, 5, 1}, {30000, 5, 2}}, 30000, false},
        {"started while the other writes", {{0, 4, 0}, {10000, 5, 1}, {20000, 6, 2}}, 20000, true},
        {"one went offline", {{0, 4, 9}, {10000, 5, 10}, {20000, 5, 11}, {50000, 5, 14}}, 50000, false},
    };
    for (const Case &c : cases) {
        NodeRoster roster;
        for (const auto &[atMs, first, second] : c.Observations) {
            // A run whose counter is 0 is left out of the list, just as a missing file would be.
            QList<NodeStatus> statuses;
            if (first)
                statuses << Node("render01", first, 10, NodeState::Rendering, a);
            if (second)
                statuses << Node("render01", second, 10, NodeState::Rendering, b);
            roster.Observe(statuses, atMs);
        }
        const QList<NodeView> nodes = roster.Nodes(c.NowMs);
        ASSERT_EQ(nodes.size(), 2) << c.What;
        // The shared name is listed once, though two nodes carry it.
        EXPECT_EQ(SharedNames(nodes), c.Shared ? QStringList{"render01"} : QStringList{}) << c.What;
        for (const NodeView &node : nodes)
            EXPECT_EQ(node.NameShared, c.Shared && node.Life == Liveness::Live) << c.What;
    }
    NodeStatus twin = Node("render01", 2, 10, NodeState::Rendering, a);
    // Scene and frames are empty but keep their places between the bars, so the age is the fifth
    // cell in every line.
    EXPECT_EQ(NodeLine({twin, Liveness::Live, 4000, true}), "render01 | rendering (name shared) |  |  | 4 s ago");
}

TEST(NodeRoster, LinesSayNameStateSceneFramesAndLastSeen)
{
    NodeStatus busy = Node("node3", 2);
    busy.Scene = "shot.lws";
    busy.Batch = FrameSpan{41, 48};
    EXPECT_EQ(NodeLine({busy, Liveness::Live, 4000}), "node3 | rendering | shot.lws | 41 - 48 | 4 s ago");
    // An offline node shows that word in place of its last state. The age is cut to its largest
    // unit: 365000 ms is 6 min and 5 s, and reads as "6 min ago".
    EXPECT_EQ(NodeLine({busy, Liveness::Offline, 6 * 60000 + 5000}), "node3 | offline | shot.lws | 41 - 48 | 6 min ago");
    EXPECT_EQ(NodeLine({Node("node9", 1, 10, NodeState::Idle), Liveness::Live, 3 * 3600000}), "node9 | idle |  |  | 3 h ago");
    busy.KeptOff = {"broken.lws", "b.lws"};
    // The sixth cell appears only when the node keeps off some scene; the lines above end with the
    // age.
    EXPECT_EQ(NodeLine({busy, Liveness::Live, 4000}), "node3 | rendering | shot.lws | 41 - 48 | 4 s ago | keeps off broken.lws, b.lws");
    EXPECT_EQ(NodeCells({busy, Liveness::Live, 4000}).value(kKeptOffCell), "broken.lws, b.lws");
}

} // namespace
} // namespace starvane

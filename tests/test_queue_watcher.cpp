// The watcher's engine against vsftpd: polls, update passes, publishing, driven tick by tick.
#include "core/ini_file.h"
#include "core/naming.h"
#include "core/node_status.h"
#include "core/queue_file.h"
#include "core/text.h"
#include "tests/support/control_proxy.h"
#include "tests/support/queue_watcher_access.h"
#include "tests/support/test_support.h"
#include "watcher/engine/queue_watcher.h"
#include "watcher/intake/segmentation.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>

namespace starvane {
namespace {

using test::ReadAll;

// Faster than the program's second; a download's twenty attempts still outlast any reply
// from a server on loopback.
constexpr int kTickMs = 100;

// Entries as "scene content start end".
QByteArray QueueText(const QStringList &scenes)
{
    // Fields are split at single spaces, so none may hold a space and each entry needs all four.
    // No group is given; such entries show up as "default" in the view.
    QList<test::QueueTextEntry> entries;
    for (const QString &scene : scenes) {
        const QStringList f = scene.split(u' ');
        entries << test::QueueTextEntry{f[0], f[1], f[2], f[3]};
    }
    return test::QueueText(entries);
}

class QueueWatcherTest : public test::ServerTest {
protected:
    void SetUp() override
    {
        test::ServerTest::SetUp();
        QDir(Box.Path()).mkpath("watch");
        QDir(Box.Path()).mkpath("bin");
        Watcher = std::make_unique<QueueWatcher>(Box.File("bin"));
        TOru_Settings &s = test::Inside(*Watcher).Settings;
        s.ScreamerName = "watcher";
        test::UseServer(s, Server.PortText());
        s.WatchFolder = Box.File("watch");
        QObject::connect(Watcher.get(), &QueueWatcher::Updated, [this](const QueueView &view) { Views << view; });
        ForEachMemoLine(*Watcher, Watcher.get(), [this](const QString &line, bool) { Memo << line; });
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", QueueText({"a.lws /share/a 1 9", "done.lws /share/d 10 9"})));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", QueueText({"b.lws b.zip 5 20"})));
    }
    // One poll, then transfer ticks until the queue has drained after an update pass (or
    // the transfer queue halted).
    bool PollAndRun(const std::function<bool()> &done)
    {
        Watcher->Poll();
        QElapsedTimer sinceTick;
        sinceTick.start();
        return test::WaitFor([&] { return done() || test::Inside(*Watcher).Fm.HasError(); }, test::kDefaultDeadlineMs, [&] {
            if (sinceTick.elapsed() >= kTickMs) {
                sinceTick.restart();
                Watcher->TransferTick();
            }
        });
    }
    bool PassDone() const { return !Views.isEmpty() && !test::Inside(*Watcher).Fm.HasQueued(); }
    QString Watch(const char *name) const { return Box.File(QStringLiteral("watch/") + name); }
    // The cells of a line of the grid the last pass showed, headings counted.
    QStringList Cells(int line) const { return QueueGrid(Views.last().Rows).value(line); }

    std::unique_ptr<QueueWatcher> Watcher;
    QList<QueueView> Views;
    QStringList Memo;
};

// An error reaches the faces as an event of its own severity, its text without the mark,
// and its memo line says "ERROR: " once.
TEST_F(QueueWatcherTest, AnErrorIsAnEventOfItsSeverityAndItsLineSaysSoOnce)
{
    QList<FarmEvent> events;
    QObject::connect(Watcher.get(), &QueueWatcher::Event, [&](const FarmEvent &event) { events << event; });
    ActionPlan plan;
    plan.Actions << PlannedAction{"\"bad|name\" is not a plain file name", std::nullopt};
    Watcher->Perform(plan);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].Kind, FarmEventKind::Said);
    EXPECT_EQ(events[0].Level, Severity::Error);
    EXPECT_EQ(events[0].Text, "Not queued: \"bad|name\" is not a plain file name");
    EXPECT_EQ(Memo, QStringList{"ERROR: Not queued: \"bad|name\" is not a plain file name"});
}

TEST_F(QueueWatcherTest, ManagingWatcherAppliesRecordsAndPublishes)
{
    ASSERT_TRUE(test::WriteAll(Watch("_off_site.txt"), "\r\nadd\r\nNew.lws\r\nnew.zip\r\n1\r\n40\r\nhero\r\n"));
    Watcher->SetManaging(true);
    ASSERT_TRUE(PollAndRun([this] { return PassDone(); })) << Memo.join("\n").toStdString();
    ASSERT_FALSE(test::Inside(*Watcher).Fm.HasError()) << test::Inside(*Watcher).Fm.View().Detail.toStdString() << Memo.join("\n").toStdString();
    EXPECT_NE(test::Inside(*Watcher).PassAt, PassState::Updating);

    const IniFile offsite(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
    EXPECT_EQ(offsite.ReadString("1", "SceneName", {}), QStringLiteral("b.lws"));
    EXPECT_EQ(offsite.ReadString("2", "SceneName", {}), QStringLiteral("new.lws"));
    EXPECT_EQ(offsite.ReadString("Oru", "Version", {}), TOru_Settings::VersionCaption());
    const IniFile onsite(Server.LocalPath("/repo/0_oru_scenes_onsite.ini"));
    EXPECT_EQ(onsite.ReadString("1", "SceneName", {}), QStringLiteral("a.lws"));
    EXPECT_FALSE(onsite.SectionExists("2")) << "the finished scene is compacted away";
    EXPECT_TRUE(ReadAll(Server.LocalPath("/repo/lastupdate.txt")).contains("Last updated by watcher"));
    EXPECT_EQ(ReadAll(Watch("_off_site.txt")), QByteArray("\r\n")) << "the records are consumed";
    EXPECT_FALSE(QFileInfo::exists(Watch("_off_site.txt.applying"))) << "and gone once published";
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/0_oru_scenes_offsite.ini.new")));
    EXPECT_FALSE(QFileInfo::exists(Box.File("bin/0_oru_scenes_onsite.ini"))) << "local copies deleted";
    EXPECT_FALSE(QFileInfo::exists(Box.File("bin/old_oru_scenes_offsite.ini")));

    ASSERT_EQ(Views.size(), 1);
    EXPECT_TRUE(Views.last().LastChecked.startsWith("Last Checked: "));
    ASSERT_EQ(Views.last().Rows.size(), 3);
    EXPECT_EQ(Views.last().Rows[0].In, Queue::Onsite);
    EXPECT_EQ(Views.last().Rows[2].In, Queue::Offsite);
    EXPECT_EQ(Views.last().Rows[2].NextFrame, 1);
    EXPECT_EQ(Views.last().Rows[2].LastFrame, 40);
    ASSERT_EQ(QueueGrid(Views.last().Rows).size(), 5);
    EXPECT_EQ(Cells(0), QStringList({"Onsite:"}));
    EXPECT_EQ(Cells(1), QStringList({"a.lws", "/share/a", "1 of 9", "Unknown", "default"}));
    EXPECT_EQ(Cells(2)[0], QStringLiteral("Offsite:"));
    EXPECT_EQ(Cells(4), QStringList({"new.lws", "new.zip", "1 of 40", "Unknown", "hero"}));
}

// A managing pass reads the nodes' status files; what is no status file is passed over, and
// a node whose counter stands still for three of its intervals is shown offline.
// A claim takes at most its share: the managing pass counts, for each entry, the live nodes
// that may take it (a group in common, work from that queue).
// A segmented scene's whole frames: assembled by the managing watcher once every tile of a
// frame is on the server, beside the tiles under the whole scene's name, again only when a
// tile changes, and not at all with the setting off.
TEST_F(QueueWatcherTest, WholeFramesAreAssembledFromTheirTilesAsTheLastTileArrives)
{
    const QSize frame(64, 48);
    const QList<Segment> segments = SegmentsOf(2);
    QList<test::QueueTextEntry> entries;
    QList<QRect> regions;
    for (const Segment &segment : segments) {
        const QString scene = "tiles" + segment.Tag + "seg.lws";
        ASSERT_TRUE(Server.WriteFile("/repo/" + scene, ToBytes("LWSC\r\n3\r\nLimitedRegion 2\r\n" + segment.RegionLine + "\r\nFirstFrame 1\r\n")));
        entries << test::QueueTextEntry{scene, "tiles.zip", "1", "2"};
        regions << RegionRect(*ParseRegionLimits(segment.RegionLine), frame);
    }
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::QueueText(entries)));
    // Each tile a whole frame, its region in a colour of its own and the rest black.
    const auto tile = [&](int index, int shade) {
        QImage image(frame, QImage::Format_ARGB32);
        image.fill(Qt::black);
        for (int y = regions[index].top(); y <= regions[index].bottom(); ++y)
            for (int x = regions[index].left(); x <= regions[index].right(); ++x)
                image.setPixel(x, y, qRgba(40 * index + shade, (x * 3 + shade * y) & 0xFF, y * 5, 200));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    const auto put = [&](const QString &kind, int index, int frameNumber, int shade) {
        const QString name = QStringLiteral("tiles%1seg_%2_%3.png").arg(segments[index].Tag, kind).arg(frameNumber, 4, 10, QChar(u'0'));
        return Server.WriteFile("/repo/tiles_output/" + kind + "/" + name, tile(index, shade));
    };
    ASSERT_TRUE(Server.MakeFolder("/repo/tiles_output"));
    for (const char *kind : {"rgb", "alpha"})
        ASSERT_TRUE(Server.MakeFolder(QStringLiteral("/repo/tiles_output/") + kind));
    for (int t = 0; t < 4; ++t) {
        ASSERT_TRUE(put("rgb", t, 1, 0));
        ASSERT_TRUE(put("alpha", t, 1, 0));
    }
    for (int t = 0; t < 3; ++t)
        ASSERT_TRUE(put("rgb", t, 2, 0)); // frame 2 waits for its last tile
    const QString whole = Server.LocalPath("/repo/tiles_output/rgb/tiles_rgb_0001.png");
    Watcher->SetManaging(true);
    const auto passes = [&](int count) {
        for (int n = 0; n < count; ++n) {
            Views.clear();
            if (!PollAndRun([this] { return PassDone() && !test::Inside(*Watcher).Assembler.IsRunning(); }))
                return false;
        }
        return true;
    };

    test::Inside(*Watcher).Settings.WatchAssembleTiles = false;
    ASSERT_TRUE(passes(3)) << Memo.join("\n").toStdString();
    EXPECT_FALSE(QFileInfo::exists(whole)) << "off: no frame assembled";

    test::Inside(*Watcher).Settings.WatchAssembleTiles = true;
    ASSERT_TRUE(test::WaitFor([&] { return passes(1) && QFileInfo::exists(whole); }, test::kDefaultDeadlineMs)) << Memo.join("\n").toStdString();
    ASSERT_TRUE(passes(1));
    const QImage assembled(whole);
    ASSERT_EQ(assembled.size(), frame);
    int wrong = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const int owner = int(std::find_if(regions.begin(), regions.end(), [&](const QRect &r) { return r.contains(x, y); }) - regions.begin());
            wrong += assembled.pixel(x, y) != qRgba(40 * owner, x * 3, y * 5, 200);
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(QFileInfo::exists(Server.LocalPath("/repo/tiles_output/alpha/tiles_alpha_0001.png")));
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/tiles_output/rgb/tiles_rgb_0002.png"))) << "a tile is missing";

    // Passes that find nothing new upload nothing; a tile written again is assembled again.
    ASSERT_TRUE(passes(2));
    EXPECT_EQ(Server.Uploads("/repo/tiles_output/rgb").value("tiles_rgb_0001.png.new"), 1);
    ASSERT_TRUE(put("rgb", 2, 1, 7));
    ASSERT_TRUE(put("rgb", 3, 2, 0));
    ASSERT_TRUE(test::WaitFor([&] { return passes(1) && QFileInfo::exists(Server.LocalPath("/repo/tiles_output/rgb/tiles_rgb_0002.png")); },
                              test::kDefaultDeadlineMs)) << Memo.join("\n").toStdString();
    ASSERT_TRUE(test::WaitFor([&] { return passes(1) && Server.Uploads("/repo/tiles_output/rgb").value("tiles_rgb_0001.png.new") == 2; },
                              test::kDefaultDeadlineMs)) << Memo.join("\n").toStdString();
    const QPoint c = regions[2].center();
    EXPECT_EQ(QImage(whole).pixel(c), qRgba(40 * 2 + 7, (c.x() * 3 + 7 * c.y()) & 0xFF, c.y() * 5, 200));

    // The scene left the queue and nothing is left to do: it is forgotten.
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::kEmptyQueue));
    const QString ledger = Box.File(QStringLiteral("bin/") + kAssemblyLedgerName);
    EXPECT_TRUE(ReadAll(ledger).contains("tiles_output"));
    ASSERT_TRUE(test::WaitFor([&] { return passes(1) && !ReadAll(ledger).contains("tiles_output"); }, test::kDefaultDeadlineMs));
}

// A segment's last frames leave the queue once they are claimed, and its node may render
// them for an hour after. The assembler keeps the scene while a live node holds a batch of
// it, and assembles the frame when its last tile arrives. (It used to forget the scene at the
// first round with nothing to do once the queue no longer named it: the last whole frames
// never came.)
TEST_F(QueueWatcherTest, AWholeFrameWhoseLastTileArrivesAfterTheSceneLeftTheQueueIsAssembled)
{
    const QSize frame(64, 48);
    const QList<Segment> segments = SegmentsOf(2);
    QList<test::QueueTextEntry> entries;
    for (const Segment &segment : segments) {
        const QString scene = "tiles" + segment.Tag + "seg.lws";
        ASSERT_TRUE(Server.WriteFile("/repo/" + scene, ToBytes("LWSC\r\n3\r\nLimitedRegion 2\r\n" + segment.RegionLine + "\r\nFirstFrame 1\r\n")));
        entries << test::QueueTextEntry{scene, "tiles.zip", "3", "2"}; // every frame claimed
    }
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::QueueText(entries)));
    for (const char *folder : {"/repo/tiles_output", "/repo/tiles_output/rgb", "/repo/tiles_output/alpha", "/repo/0_oru_nodes"})
        ASSERT_TRUE(Server.MakeFolder(folder));
    QImage tile(frame, QImage::Format_ARGB32);
    tile.fill(Qt::gray);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    const auto put = [&](int index, int frameNumber) {
        return Server.WriteFile(QStringLiteral("/repo/tiles_output/rgb/tiles%1seg_rgb_%2.png").arg(segments[index].Tag).arg(frameNumber, 4, 10, QChar(u'0')), png);
    };
    for (int t = 0; t < 4; ++t)
        ASSERT_TRUE(put(t, 1));
    for (int t = 0; t < 3; ++t)
        ASSERT_TRUE(put(t, 2));
    // node1 renders the last tile of frame 2.
    const auto node = [&](qint64 counter, bool busy) {
        NodeStatus status;
        status.Name = "node1";
        status.CheckInterval = 60;
        status.Counter = counter;
        status.State = busy ? NodeState::Rendering : NodeState::Idle;
        if (busy) {
            status.Scene = "tiles" + segments[3].Tag + "seg.lws";
            status.Batch = FrameSpan{2, 2};
        }
        return WriteNodeStatus(Box.File("status.ini"), status)
               && Server.WriteFile("/repo/0_oru_nodes/node1.ini", ReadAll(Box.File("status.ini")));
    };
    ASSERT_TRUE(node(1, true));
    Watcher->SetManaging(true);
    const auto passes = [&](int count) {
        for (int n = 0; n < count; ++n) {
            if (!PollAndRun([this] { return PassDone() && !test::Inside(*Watcher).Assembler.IsRunning(); }))
                return false;
        }
        return true;
    };
    const QString first = Server.LocalPath("/repo/tiles_output/rgb/tiles_rgb_0001.png");
    ASSERT_TRUE(test::WaitFor([&] { return passes(1) && QFileInfo::exists(first); }, test::kDefaultDeadlineMs)) << Memo.join("\n").toStdString();
    // Passes that did run (a poll within the lock's break runs none), each with a round.
    const qsizetype seen = Views.size();
    ASSERT_TRUE(test::WaitFor([&] { return passes(1) && Views.size() >= seen + 4; }, test::kDefaultDeadlineMs)) << Memo.join("\n").toStdString();
    ASSERT_FALSE(ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).contains("tiles")) << "compacted away";

    ASSERT_TRUE(put(3, 2));
    ASSERT_TRUE(node(2, false));
    EXPECT_TRUE(test::WaitFor([&] { return passes(1) && QFileInfo::exists(Server.LocalPath("/repo/tiles_output/rgb/tiles_rgb_0002.png")); },
                              test::kDefaultDeadlineMs)) << Memo.join("\n").toStdString();
}

TEST_F(QueueWatcherTest, AManagingPassWritesIntoEachEntryTheLiveNodesThatMayTakeIt)
{
    ASSERT_TRUE(Server.MakeFolder("/repo/0_oru_nodes"));
    struct Node {
        const char *Name;
        const char *Groups;
        bool Onsite, Offsite;
        NodeState State;
        QStringList KeptOff;
    };
    const Node nodes[] = {{"plain", "default", false, true, NodeState::Idle, {"a.lws"}},
                          {"both", "default hero", true, true, NodeState::Rendering, {}},
                          {"inhouse", "default", true, false, NodeState::Idle, {}},
                          {"gone home", "default hero", true, true, NodeState::Stopped, {}}};
    for (const Node &node : nodes) {
        NodeStatus status;
        status.Name = node.Name;
        status.Groups = node.Groups;
        status.Onsite = node.Onsite;
        status.Offsite = node.Offsite;
        status.State = node.State;
        status.KeptOff = node.KeptOff;
        status.CheckInterval = 60;
        status.Counter = 1;
        ASSERT_TRUE(WriteNodeStatus(Box.File("status.ini"), status));
        ASSERT_TRUE(Server.WriteFile(QStringLiteral("/repo/0_oru_nodes/") + node.Name + ".ini", ReadAll(Box.File("status.ini"))));
    }
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", test::QueueText({{"on.lws", "/content", "1", "9"}})));
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini",
                                 test::QueueText({{"a.lws", "a.zip", "1", "9"}, {"b.lws", "b.zip", "1", "9", "hero"},
                                                  {"c.lws", "c.zip", "1", "9", "night"}})));
    Watcher->SetManaging(true);
    ASSERT_TRUE(PollAndRun([this] { return PassDone(); })) << Memo.join("\n").toStdString();
    const auto sharers = [this](const char *queue) {
        QList<std::optional<int>> counts;
        for (const QueueEntry &entry : QueueFile(Server.LocalPath(QStringLiteral("/repo/") + queue)).Entries())
            counts << entry.Sharers();
        return counts;
    };
    EXPECT_EQ(sharers(kOnsiteQueueName), (QList<std::optional<int>>{2}));
    EXPECT_EQ(sharers(kOffsiteQueueName), (QList<std::optional<int>>{1, 1, std::nullopt}))
        << "\"plain\" keeps off a.lws, and no node takes \"night\"";
    EXPECT_TRUE(ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).contains("LiveNodes=0\r\n"));
}

// A managing watcher that waited for the lock in vain asks again within seconds, not at its
// next poll (five minutes here), and applies the waiting records once the holder lets go.
TEST_F(QueueWatcherTest, AManagingPassThatGaveUpOnTheLockAsksAgainSoon)
{
    const QString lock = "/repo/0_oru_queue_lock";
    ASSERT_TRUE(Server.MakeFolder(lock));
    ASSERT_TRUE(Server.WriteFile(lock + "/oru_lock_node9.00000000deadbeef", "node9"));
    test::Inside(*Watcher).Settings.WatchInterval = 300;
    test::Inside(*Watcher).Fm.SetLockTiming(test::Retimed(QueueLockTiming(), [](QueueLockTiming &t) {
        t.WaitFloorMs = 1000;
        t.StaleMs = 600000; // the holder is alive: never broken here
    }));
    ASSERT_TRUE(test::WriteAll(Watch("_off_site.txt"), "\r\nremove\r\nb.lws\r\n"));
    Watcher->SetManaging(true);
    ASSERT_TRUE(PollAndRun([this] { return !Memo.filter("asking for the lock again in").isEmpty(); })) << Memo.join("\n").toStdString();
    EXPECT_EQ(Memo.filter("The queue was not edited; asking for the lock again in ").size(), 1);
    EXPECT_TRUE(ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).contains("b.lws")) << "not edited without the lock";
    ASSERT_TRUE(QDir(Server.LocalPath(lock)).removeRecursively());
    QElapsedTimer sinceFree;
    sinceFree.start();
    ASSERT_TRUE(test::WaitFor([&] { return !ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).contains("b.lws"); },
                              test::kDefaultDeadlineMs, [this] { Watcher->TransferTick(); }))
        << Memo.join("\n").toStdString();
    EXPECT_LT(sinceFree.elapsed(), 30000) << "well before the poll interval of 300 s";
}

// A managing pass holds the lock for its queue files alone: the nodes' status files are read
// (and the marks and the nodes' view written) before it asks for the lock, so a farm of many
// nodes does not lengthen the hold.
TEST_F(QueueWatcherTest, AManagingPassHoldsTheLockForItsQueueFilesAlone)
{
    test::ControlProxy proxy(Server.Port());
    ASSERT_TRUE(proxy.Start());
    test::Inside(*Watcher).Settings.ftpPort = proxy.PortText();
    ASSERT_TRUE(Server.MakeFolder("/repo/0_oru_nodes"));
    for (const char *name : {"node1", "node2", "node3"}) {
        NodeStatus status;
        status.Name = name;
        status.CheckInterval = 60;
        status.Counter = 1;
        ASSERT_TRUE(WriteNodeStatus(Box.File("status.ini"), status));
        ASSERT_TRUE(Server.WriteFile(QStringLiteral("/repo/0_oru_nodes/") + name + ".ini", ReadAll(Box.File("status.ini"))));
    }
    ASSERT_TRUE(test::WriteAll(Watch("_off_site.txt"), "\r\nremove\r\nb.lws\r\n"));
    Watcher->SetManaging(true);
    ASSERT_TRUE(PollAndRun([this] { return PassDone(); })) << Memo.join("\n").toStdString();
    ASSERT_FALSE(ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).contains("b.lws")) << "the record applied";
    ASSERT_TRUE(Views.last().Nodes);
    EXPECT_EQ(Views.last().Nodes->size(), 3);
    const QList<QByteArray> commands = test::CommandsBetween(proxy.Traffic(), "MKD /repo/0_oru_queue_lock", "RMD /repo/0_oru_queue_lock");
    ASSERT_FALSE(commands.isEmpty()) << proxy.Traffic().toStdString();
    for (const QByteArray &command : commands)
        EXPECT_FALSE(command.contains("0_oru_nodes")) << command.toStdString();
    // The lock, its token and look, both queue files fetched, both changed (the watcher writes
    // the nodes' counts into them) and renamed over the old, the release.
    EXPECT_LE(commands.size(), 21) << commands.join("\n").toStdString();
}

// A pass does not grow with the farm: a status file is read again only when its line in the
// listing changed (or its read is half its node's interval old); the grid still shows every
// node, each as it last wrote.
TEST_F(QueueWatcherTest, APassReadsOnlyTheStatusFilesThatChanged)
{
    ASSERT_TRUE(Server.MakeFolder("/repo/0_oru_nodes"));
    const auto write = [this](const QString &name, NodeState state, const QString &scene) {
        NodeStatus status;
        status.Name = name;
        status.State = state;
        status.Scene = scene;
        status.CheckInterval = 600; // read again after a minute at the latest
        status.Counter = 1;
        ASSERT_TRUE(WriteNodeStatus(Box.File("status.ini"), status));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_nodes/" + name + ".ini", ReadAll(Box.File("status.ini"))));
    };
    write("steady", NodeState::Idle, "");
    write("busy", NodeState::Idle, "");
    Watcher->SetManaging(true);
    const auto reads = [this](const char *file) { return Memo.filter(QStringLiteral("Oru: Downloading: ") + file).size(); };
    const auto pass = [this] {
        Views.clear();
        return PollAndRun([this] { return PassDone(); }) && !Views.isEmpty() && Views.last().Nodes;
    };
    ASSERT_TRUE(pass()) << Memo.join("\n").toStdString();
    EXPECT_EQ(reads("steady.ini"), 1);
    EXPECT_EQ(reads("busy.ini"), 1);

    write("busy", NodeState::Rendering, "a much longer scene name.lws");
    ASSERT_TRUE(pass()) << Memo.join("\n").toStdString();
    EXPECT_EQ(reads("steady.ini"), 1) << "unchanged in the listing: not fetched again";
    EXPECT_EQ(reads("busy.ini"), 2);
    const QList<NodeView> nodes = *Views.last().Nodes;
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(nodes[0].Status.Name, "busy");
    EXPECT_EQ(nodes[0].Status.State, NodeState::Rendering);
    EXPECT_EQ(nodes[1].Status.Name, "steady") << "shown from its last read";

    ASSERT_TRUE(QFile::remove(Server.LocalPath("/repo/0_oru_nodes/busy.ini")));
    ASSERT_TRUE(pass());
    ASSERT_EQ(Views.last().Nodes->size(), 1) << "a file gone is forgotten";
}

TEST_F(QueueWatcherTest, AManagingPassKnowsTheNodesFromTheirStatusFiles)
{
    ASSERT_TRUE(Server.MakeFolder("/repo/0_oru_nodes"));
    const auto write = [this](const QString &name, NodeState state, qint64 counter) {
        NodeStatus status;
        status.Name = name;
        status.State = state;
        status.Scene = "b.lws";
        status.Batch = FrameSpan{5, 8};
        status.CheckInterval = 1;
        status.Counter = counter;
        ASSERT_TRUE(WriteNodeStatus(Box.File("status.ini"), status));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_nodes/" + name + ".ini", ReadAll(Box.File("status.ini"))));
    };
    write("node 1", NodeState::Rendering, 3);
    write("node2", NodeState::Idle, 8);
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_nodes/notes.txt", "mine"));
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_nodes/broken.ini", "[Node]\r\nName=x\r\n"));
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_nodes/node3.ini.new", "half"));
    // Forged: a file named for another node than it says, and one far larger than any node
    // writes.
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_nodes/impostor.ini", ReadAll(Server.LocalPath("/repo/0_oru_nodes/node2.ini"))));
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_nodes/huge.ini", "[Node]\r\nName=huge\r\nState=idle\r\nCounter=1\r\nError=" + QByteArray(10 * 1024 * 1024, 'e') + "\r\n"));
    Watcher->SetManaging(true);
    ASSERT_TRUE(PollAndRun([this] { return PassDone(); })) << Memo.join("\n").toStdString();
    ASSERT_TRUE(Views.last().Nodes);
    const QList<NodeView> nodes = *Views.last().Nodes;
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(Memo.filter("ERROR: The status file 0_oru_nodes/impostor.ini names another node than its file name").size(), 1);
    EXPECT_EQ(Memo.filter("ERROR: The status file 0_oru_nodes/huge.ini is larger than 65536 bytes").size(), 1);
    EXPECT_FALSE(QFileInfo::exists(Box.File("bin/0_oru_nodes/huge.ini"))) << "never fetched";
    EXPECT_EQ(nodes[0].Status.Name, "node 1");
    EXPECT_EQ(nodes[0].Status.Batch, (FrameSpan{5, 8}));
    EXPECT_EQ(nodes[0].Life, Liveness::Live);
    EXPECT_EQ(nodes[1].Status.Name, "node2");
    EXPECT_TRUE(QDir(Box.File("bin/0_oru_nodes")).isEmpty()) << "the local copies go";

    // node 1 keeps writing, node2 falls silent: after three of its 1 s intervals it is offline.
    qint64 counter = 3;
    const auto offline = [&] {
        write("node 1", NodeState::Rendering, ++counter);
        Views.clear();
        if (!PollAndRun([this] { return PassDone(); }) || !Views.last().Nodes)
            return false;
        const QList<NodeView> seen = *Views.last().Nodes;
        return seen.size() == 2 && seen[0].Life == Liveness::Live && seen[1].Life == Liveness::Offline;
    };
    ASSERT_TRUE(test::WaitFor(offline, test::kDefaultDeadlineMs)) << Memo.join("\n").toStdString();
    EXPECT_EQ(Memo.filter("ERROR: The status file 0_oru_nodes/impostor.ini").size(), 1) << "named once, whatever the passes";

    Watcher->SetManaging(false);
    Views.clear();
    ASSERT_TRUE(PollAndRun([this] { return PassDone(); }));
    EXPECT_FALSE(Views.last().Nodes) << "a watcher that does not manage knows no nodes";
}

// The server refuses the onsite queue file: nothing is replaced, the record is kept, and
// once uploads work again the scene is queued exactly once.
TEST_F(QueueWatcherTest, AFailedPublishKeepsThePendingRecords)
{
    const QByteArray offsite = ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
    ASSERT_TRUE(test::WriteAll(Watch("_off_site.txt"), "\r\nadd\r\nnew.lws\r\nnew.zip\r\n1\r\n40\r\nhero\r\n"));
    ASSERT_TRUE(Server.MakeFolder("/repo/0_oru_scenes_onsite.ini.new")); // where the upload must go: refused
    Watcher->SetManaging(true);
    ASSERT_TRUE(PollAndRun([this] { return test::Inside(*Watcher).Fm.HasError(); }));
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")), offsite) << "neither queue file replaced";
    EXPECT_TRUE(ReadAll(Watch("_off_site.txt.applying")).contains("new.lws")) << "the record waits for the next pass";

    ASSERT_TRUE(QDir(Server.LocalPath("/repo/0_oru_scenes_onsite.ini.new")).removeRecursively());
    Views.clear();
    ASSERT_TRUE(PollAndRun([this] { return PassDone() && !QFileInfo::exists(Watch("_off_site.txt.applying")); }))
        << Memo.join("\n").toStdString();
    ASSERT_FALSE(test::Inside(*Watcher).Fm.HasError()) << test::Inside(*Watcher).Fm.View().Detail.toStdString();
    const IniFile queue(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
    EXPECT_EQ(queue.ReadString("2", "SceneName", {}), QStringLiteral("new.lws"));
    EXPECT_FALSE(queue.SectionExists("3")) << "queued once";
}

// A queue file emptied on the server is an error, never an empty queue to publish.
TEST_F(QueueWatcherTest, AnEmptiedQueueFileIsNotBuiltOn)
{
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", ""));
    ASSERT_TRUE(test::WriteAll(Watch("_off_site.txt"), "\r\nadd\r\nnew.lws\r\nnew.zip\r\n1\r\n40\r\nhero\r\n"));
    Watcher->SetManaging(true);
    ASSERT_TRUE(PollAndRun([this] { return Memo.join("\n").contains("ERROR: The queue file") && !test::Inside(*Watcher).Fm.HasQueued(); }));
    EXPECT_TRUE(ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).isEmpty()) << "nothing published";
    EXPECT_FALSE(ReadAll(Server.LocalPath("/repo/lastupdate.txt")).contains("watcher"));
    EXPECT_TRUE(ReadAll(Watch("_off_site.txt.applying")).contains("new.lws"));
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/0_oru_queue_lock"))) << "the lock is released";
}

TEST_F(QueueWatcherTest, WatcherThatDoesNotManageLeavesTheServerUntouched)
{
    const QByteArray onsite = ReadAll(Server.LocalPath("/repo/0_oru_scenes_onsite.ini"));
    const QByteArray offsite = ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
    const QByteArray record = "\r\nremove\r\nb.lws\r\n";
    ASSERT_TRUE(test::WriteAll(Watch("_off_site.txt"), record));
    ASSERT_TRUE(PollAndRun([this] { return PassDone(); }));
    ASSERT_EQ(Views.size(), 1);
    EXPECT_EQ(Views.last().Rows.size(), 3) << "finished scenes are shown until a managing pass drops them";
    EXPECT_EQ(Cells(4), QStringList({"b.lws", "b.zip", "5 of 20", "Unknown", "default"}));
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/0_oru_scenes_onsite.ini")), onsite);
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")), offsite);
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/lastupdate.txt")));
    EXPECT_EQ(ReadAll(Watch("_off_site.txt")), record) << "the record waits for a managing pass";
    EXPECT_FALSE(QFileInfo::exists(Box.File("bin/0_oru_scenes_offsite.ini")));
}

TEST_F(QueueWatcherTest, OnlyOneQueueFileGivesNoUpdatePass)
{
    QFile::remove(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
    Watcher->SetManaging(true);
    ASSERT_TRUE(PollAndRun([] { return false; })) << "ends when the queue halts";
    EXPECT_TRUE(test::Inside(*Watcher).Fm.HasError());
    EXPECT_EQ(test::Inside(*Watcher).Fm.View().Detail, QStringLiteral("File 0_oru_scenes_offsite.ini not found"));
    EXPECT_TRUE(Views.isEmpty());
    Watcher->TransferTick();
    EXPECT_TRUE(Views.isEmpty()) << "a halted queue starts no pass";
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/lastupdate.txt")));
}

TEST_F(QueueWatcherTest, LeftoverBackupIsReplacedNotPublished)
{
    ASSERT_TRUE(test::WriteAll(Box.File("bin/old_oru_scenes_offsite.ini"), QueueText({"stale.lws s.zip 1 99"})));
    Watcher->SetManaging(true);
    ASSERT_TRUE(PollAndRun([this] { return PassDone(); }));
    const IniFile offsite(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
    EXPECT_EQ(offsite.ReadString("1", "SceneName", {}), QStringLiteral("b.lws")) << "the fresh download is published";
    EXPECT_FALSE(offsite.SectionExists("2"));
}

TEST_F(QueueWatcherTest, FailedPassPublishesNothingAndTheNextOneRuns)
{
    // A folder that cannot be removed where the backup belongs.
    QDir(Box.Path()).mkpath("bin/old_oru_scenes_onsite.ini/inside");
    ASSERT_TRUE(test::WriteAll(Watch("_on_site.txt"), "\r\nremove\r\na.lws\r\n"));
    const QByteArray onsite = ReadAll(Server.LocalPath("/repo/0_oru_scenes_onsite.ini"));
    Watcher->SetManaging(true);
    ASSERT_TRUE(PollAndRun([this] { return !Memo.filter("ERROR").isEmpty() && !test::Inside(*Watcher).Fm.HasQueued(); }));
    EXPECT_NE(test::Inside(*Watcher).PassAt, PassState::Updating);
    EXPECT_TRUE(Views.isEmpty());
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/0_oru_scenes_onsite.ini")), onsite);
    EXPECT_FALSE(QFileInfo::exists(Server.LocalPath("/repo/lastupdate.txt")));
    EXPECT_EQ(ReadAll(Watch("_on_site.txt")), QByteArray("\r\nremove\r\na.lws\r\n")) << "no record lost";

    QDir(Box.File("bin/old_oru_scenes_onsite.ini")).removeRecursively();
    ASSERT_TRUE(PollAndRun([this] { return PassDone(); }));
    EXPECT_FALSE(IniFile(Server.LocalPath("/repo/0_oru_scenes_onsite.ini")).SectionExists("1")) << "applied now";
}

TEST_F(QueueWatcherTest, RefinedAveragesArePublished)
{
    Watcher->SetManaging(true);
    const auto claimTo = [this](int start) {
        IniFile offsite(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
        offsite.WriteInteger("1", "StartFrame", start);
        return Server.WriteFile("/repo/0_oru_scenes_offsite.ini", offsite.Contents());
    };
    const std::vector<std::pair<qint64, int>> passes = {{0, 5}, {100, 10}, {200, 20}}; // seconds, StartFrame
    for (const auto &[seconds, start] : passes) {
        ASSERT_TRUE(claimTo(start));
        test::Inside(*Watcher).SecondsCounter = seconds;
        Views.clear();
        ASSERT_TRUE(PollAndRun([this] { return PassDone(); }));
    }
    // Stamped at frame 10 and second 100; ten frames in 100 s: (10 + 0) div 2.
    EXPECT_EQ(IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).ReadInteger("1", "AverageFrame", -1), 5);
    EXPECT_EQ(Cells(3)[3], QStringLiteral("00:00 / 5 second per frame"));
}

TEST_F(QueueWatcherTest, AFinishedSceneIsCheckedAndItsMissingFramesRequeuedTwiceThenReported)
{
    Watcher->SetManaging(true);
    test::Inside(*Watcher).Settings.ftpCheckInterval = 0;
    test::Inside(*Watcher).CompletionMarginSeconds = 0; // checked as soon as it finishes
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", QueueText({"a.lws /share/a 1 4"})));
    for (const char *folder : {"/repo/a_output", "/repo/a_output/rgb"})
        ASSERT_TRUE(Server.MakeFolder(folder));
    ASSERT_TRUE(Server.WriteFile("/repo/a_output/rgb/a_rgb_0001.png", "png"));
    ASSERT_TRUE(Server.WriteFile("/repo/a_output/rgb/a_rgb_0002.png", "")); // empty: no image
    ASSERT_TRUE(Server.WriteFile("/repo/a_output/rgb/a_rgb_0004.png", "png"));
    ASSERT_TRUE(PollAndRun([this] { return PassDone(); }));

    const QString requeued = "Requeued frames of a.lws that never arrived: 2, 3";
    const auto onsiteSection = [this] {
        const IniFile onsite(Server.LocalPath("/repo/0_oru_scenes_onsite.ini"));
        return onsite.ReadString("1", "SceneName", {}) + u' ' + onsite.ReadString("1", "StartFrame", {}) + u'-'
               + onsite.ReadString("1", "EndFrame", {});
    };
    for (int round = 1; round <= 2; ++round) {
        // The nodes claimed every frame, and frames 2 and 3 never came.
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", QueueText({round == 1 ? "a.lws /share/a 5 4" : "a.lws /share/a 4 3"})));
        ASSERT_TRUE(PollAndRun([&] { return Memo.count(requeued) == round && onsiteSection() == "a.lws 2-3" && !test::Inside(*Watcher).Fm.HasQueued(); }))
            << Memo.join("\n").toStdString() << onsiteSection().toStdString();
    }
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", QueueText({"a.lws /share/a 4 3"})));
    const QString givenUp = "ERROR: Frames of a.lws requeued twice never arrived: 2, 3 (listed in a_missing.txt)";
    ASSERT_TRUE(PollAndRun([&] { return Memo.contains(givenUp) && ReadAll(Server.LocalPath("/repo/a_missing.txt")) == "2\r\n3\r\n"; }))
        << Memo.join("\n").toStdString();
    EXPECT_EQ(Memo.count(requeued), 2) << "never a third time";
    ASSERT_TRUE(PollAndRun([&] { return onsiteSection() == " -" && !test::Inside(*Watcher).Fm.HasQueued(); })) << onsiteSection().toStdString();
    EXPECT_EQ(Memo.count(givenUp), 1) << "reported once";
}

// The nodes' leases: the frames a live node holds are never requeued however long they take,
// the batch of a node gone offline is requeued at once, and a scene a user took out of the
// queue is never put back.
TEST_F(QueueWatcherTest, LeasesDecideWhatIsRequeued)
{
    Watcher->SetManaging(true);
    test::Inside(*Watcher).Settings.ftpCheckInterval = 0;
    test::Inside(*Watcher).CompletionMarginSeconds = 0; // no grace: only the leases hold a check back
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", QueueText({"a.lws /share/a 1 8"})));
    for (const char *folder : {"/repo/0_oru_nodes", "/repo/a_output", "/repo/a_output/rgb", "/repo/b_output", "/repo/b_output/rgb"})
        ASSERT_TRUE(Server.MakeFolder(folder));
    const auto node = [this](const QString &name, const QString &scene, std::optional<FrameSpan> batch, qint64 counter) {
        NodeStatus status;
        status.Name = name;
        status.State = batch ? NodeState::Rendering : NodeState::Idle;
        status.Scene = scene;
        status.Batch = batch;
        status.CheckInterval = 1;
        status.Counter = counter;
        ASSERT_TRUE(WriteNodeStatus(Box.File("status.ini"), status));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_nodes/" + name + ".ini", ReadAll(Box.File("status.ini"))));
    };
    node("node1", "a.lws", FrameSpan{5, 8}, 1);
    node("node2", "b.lws", FrameSpan{9, 12}, 1);
    ASSERT_TRUE(PollAndRun([this] { return PassDone(); }));
    for (int f : {1, 2, 3, 4})
        ASSERT_TRUE(Server.WriteFile(QStringLiteral("/repo/a_output/rgb/a_rgb_%1.png").arg(f, 4, 10, QChar(u'0')), "png"));
    ASSERT_TRUE(Server.WriteFile("/repo/b_output/rgb/b_rgb_0009.png", "png"));
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", QueueText({"a.lws /share/a 9 8"}))); // claimed to the end
    // node2's claim shows in the queue: only claimed frames are ever requeued for a node.
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", QueueText({"b.lws b.zip 13 20"})));

    // node1 renders on (its counter goes up), node2 fell silent: after three of its 1 s
    // intervals its batch's missing frames are requeued, while b.lws is still being claimed.
    qint64 counter = 1;
    const QString offline = "Requeued frames of b.lws that node2 held when it went offline: 10, 11, 12";
    ASSERT_TRUE(test::WaitFor([&] {
        node("node1", "a.lws", FrameSpan{5, 8}, ++counter);
        Views.clear();
        return PollAndRun([this] { return PassDone(); }) && Memo.contains(offline);
    }, test::kDefaultDeadlineMs)) << Memo.join("\n").toStdString();
    EXPECT_FALSE(Memo.join("\n").contains("Requeued frames of a.lws")) << "node1 still holds frames 5 - 8";

    // node1 is done: frames 5 - 7 arrived, 8 did not.
    for (int f : {5, 6, 7})
        ASSERT_TRUE(Server.WriteFile(QStringLiteral("/repo/a_output/rgb/a_rgb_%1.png").arg(f, 4, 10, QChar(u'0')), "png"));
    node("node1", {}, std::nullopt, ++counter);
    ASSERT_TRUE(test::WaitFor([&] {
        Views.clear();
        return PollAndRun([this] { return PassDone(); }) && Memo.contains("Requeued frames of a.lws that never arrived: 8");
    }, test::kDefaultDeadlineMs)) << Memo.join("\n").toStdString();

    // The queue blanked by a user: b.lws, with frames left, is never put back.
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::kEmptyQueue));
    for (int poll = 0; poll < 3; ++poll) {
        Views.clear();
        ASSERT_TRUE(PollAndRun([this] { return PassDone(); }));
    }
    EXPECT_FALSE(ReadAll(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).contains("b.lws"));
    EXPECT_FALSE(Memo.join("\n").contains("never arrived: 5")) << "no check of a removed scene";
}

// Frames a node gave up are requeued at the next pass, those without an image only, and once.
TEST_F(QueueWatcherTest, FramesANodeGaveUpAreRequeuedAtTheNextPass)
{
    Watcher->SetManaging(true);
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", QueueText({"a.lws /share/a 1 8"})));
    for (const char *folder : {"/repo/0_oru_nodes", "/repo/a_output", "/repo/a_output/rgb"})
        ASSERT_TRUE(Server.MakeFolder(folder));
    ASSERT_TRUE(PollAndRun([this] { return PassDone(); }));
    // Frames 1 - 3 claimed since: only claimed frames are ever requeued for a node.
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", QueueText({"a.lws /share/a 4 8"})));
    ASSERT_TRUE(Server.WriteFile("/repo/a_output/rgb/a_rgb_0003.png", "png"));
    NodeStatus status;
    status.Name = "node3";
    status.CheckInterval = 300;
    status.Counter = 4;
    status.GivenUp = {{77, "a.lws", FrameSpan{2, 3}, "images did not come out"}};
    ASSERT_TRUE(WriteNodeStatus(Box.File("status.ini"), status));
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_nodes/node3.ini", ReadAll(Box.File("status.ini"))));
    const QString requeued = "Requeued frames of a.lws that node3 gave up (images did not come out): 2";
    for (int poll = 0; poll < 3; ++poll) {
        Views.clear();
        ASSERT_TRUE(PollAndRun([this] { return PassDone(); }));
    }
    EXPECT_EQ(Memo.count(requeued), 1) << Memo.join("\n").toStdString();
    const QByteArray onsite = ReadAll(Server.LocalPath("/repo/0_oru_scenes_onsite.ini"));
    EXPECT_TRUE(onsite.startsWith("[Oru]") && onsite.indexOf("StartFrame=2\r\nEndFrame=2") > 0) << onsite.toStdString();
}

// An artist copies a scene and its 2 MB archive into the watch folder in pieces, across
// several polls: nothing goes up until both are whole, and then they arrive byte for byte,
// queued once.
TEST_F(QueueWatcherTest, FilesCopiedInOverSeveralPollsGoUpWhole)
{
    Watcher->SetManaging(true);
    test::Inside(*Watcher).Intake.QuietMs = 0; // the test drives the polls; unchanged between two is enough
    QByteArray archive(2 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < archive.size(); ++i)
        archive[i] = char((i * 7919) % 251);
    const QByteArray scene = "LWSC\r\n3\r\nFirstFrame 1\r\nLastFrame 8\r\noru_content kit.zip\r\n";
    ASSERT_TRUE(test::WriteAll(Watch("shot.lws"), scene));
    constexpr int kPieces = 4;
    const qsizetype piece = archive.size() / kPieces;
    QFile copy(Watch("kit.zip"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    const auto uploaded = [this] { return QDir(Server.LocalPath("/repo")).entryList({"*.zip", "*.lws"}, QDir::Files); };
    for (int p = 0; p < kPieces; ++p) {
        ASSERT_EQ(copy.write(archive.mid(p * piece, piece)), piece);
        ASSERT_TRUE(copy.flush());
        Views.clear();
        ASSERT_TRUE(PollAndRun([this] { return PassDone(); })) << Memo.join("\n").toStdString();
        EXPECT_TRUE(uploaded().isEmpty()) << "piece " << p << ": " << uploaded().join(", ").toStdString();
    }
    copy.close();
    const auto queued = [this] {
        const IniFile offsite(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
        return offsite.ReadString("2", "SceneContentDir", {}) == u"kit.zip";
    };
    for (int poll = 0; poll < 4 && !queued(); ++poll) {
        Views.clear();
        ASSERT_TRUE(PollAndRun([this] { return PassDone(); })) << Memo.join("\n").toStdString();
    }
    ASSERT_TRUE(queued()) << Memo.join("\n").toStdString();
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/kit.zip")), archive) << "byte for byte";
    const QStringList scenes = QDir(Server.LocalPath("/repo")).entryList({"shot(*).lws"}, QDir::Files);
    ASSERT_EQ(scenes.size(), 1);
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/" + scenes[0])), scene);
    EXPECT_FALSE(IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).SectionExists("3")) << "queued once";
}

// What the intake cannot take in it says once, naming the file and the reason, and leaves where
// the artist put it; nothing of it reaches the server. Fixed, it is taken in.
TEST_F(QueueWatcherTest, DroppedFilesTheIntakeCannotTakeAreRefusedOnceAndLeftInTheWatchFolder)
{
    Watcher->SetManaging(true);
    test::Inside(*Watcher).Intake.QuietMs = 0;
    const QByteArray head = "LWSC\r\n3\r\n";
    const QByteArray content = "oru_content kit.zip\r\n";
    struct Refusal {
        QString Name;
        QByteArray Text;
        QString Reason;
    };
    const std::vector<Refusal> cases = {
        {"empty.lws", "", "the file is empty"},
        {"oversized.lws", head + content + QByteArray(kMaxSceneBytes, '#'), "the file is larger than 32 MiB, more than any scene holds"},
        {"garbage.lws", "\x89PNG\r\n\x1a\nnot a scene", "it is no LightWave scene (its first line is not \"LWSC\")"},
        {"nocontent.lws", head + "FirstFrame 1\r\nLastFrame 4\r\n", "it names no content (an \"oru_content\" line)"},
        {"backwards.lws", head + "FirstFrame 20\r\nLastFrame 5\r\n" + content, "its LastFrame 5 is before its FirstFrame 20"},
        {"huge.lws", head + "FirstFrame 1\r\nLastFrame 9999999999\r\n" + content, "its LastFrame \"9999999999\" is too large"},
        {"words.lws", head + "FirstFrame one\r\nLastFrame 4\r\n" + content, "its FirstFrame \"one\" is not a whole number"},
        {"seg99.lws", head + "FirstFrame 1\r\nLastFrame 4\r\n" + content + "oru_segment 99\r\n", "its \"oru_segment\" value is not 2, 3 or 4"},
        {"segneg.lws", head + "FirstFrame 1\r\nLastFrame 4\r\n" + content + "oru_segment -3\r\n", "its \"oru_segment\" value is not 2, 3 or 4"},
        {"segabc.lws", head + "FirstFrame 1\r\nLastFrame 4\r\n" + content + "oru_segment abc\r\n", "its \"oru_segment\" value is not 2, 3 or 4"},
        {"pipe|name.lws", head + "FirstFrame 1\r\nLastFrame 4\r\n" + content, "its name holds \"|\" or a control character"},
        {"line\nbreak.lws", head + "FirstFrame 1\r\nLastFrame 4\r\n" + content, "its name holds \"|\" or a control character"},
        {QString(230, u'l') + ".lws", head + "FirstFrame 1\r\nLastFrame 4\r\n" + content, "its name is too long: once stamped it takes 262 bytes"},
        {"pipe|kit.zip", "zip", "its name holds \"|\" or a control character"},
    };
    for (const Refusal &c : cases)
        ASSERT_TRUE(test::WriteAll(Box.File("watch/" + c.Name), c.Text)) << c.Name.toStdString();
    ASSERT_TRUE(test::WriteAll(Watch("kit.zip"), "zip"));
    qsizetype dropsRefused = 0;
    QObject::connect(Watcher.get(), &QueueWatcher::Event, [&](const FarmEvent &event) {
        dropsRefused += event.Kind == FarmEventKind::DropRefused && event.Level == Severity::Error;
    });
    ASSERT_TRUE(test::WriteAll(Watch("good.lws"), head + "FirstFrame 1\r\nLastFrame 4\r\n" + content));
    const auto queued = [] (const QString &path) { return IniFile(path).ReadString("2", "SceneName", {}); };
    for (int poll = 0; poll < 4; ++poll) {
        Views.clear();
        ASSERT_TRUE(PollAndRun([this] { return PassDone(); })) << Memo.join("\n").toStdString();
    }
    EXPECT_TRUE(queued(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).startsWith("good(")) << Memo.join("\n").toStdString();
    EXPECT_FALSE(IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).SectionExists("3"));
    for (const Refusal &c : cases) {
        const QString line = "ERROR: Refused " + JoinLocal(Box.File("watch"), ShownName(c.Name)) + ": " + c.Reason;
        EXPECT_EQ(Memo.filter(line).size(), 1) << line.toStdString() << "\n" << Memo.join("\n").toStdString();
        EXPECT_TRUE(QFileInfo::exists(Box.File("watch/" + c.Name))) << c.Name.toStdString() << " stays where it was dropped";
    }
    EXPECT_EQ(dropsRefused, qsizetype(cases.size())) << "each refusal is an event of its kind, once";
    QStringList onServer = QDir(Server.LocalPath("/repo")).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    onServer = onServer.filter(QRegularExpression("^(?!0_oru_|lastupdate|good\\(|kit\\.zip)"));
    EXPECT_TRUE(onServer.isEmpty()) << "nothing half-done on the server: " << onServer.join(", ").toStdString();

    // The artist mends a scene: it is taken in at the next polls.
    ASSERT_TRUE(test::WriteAll(Watch("backwards.lws"), head + "FirstFrame 5\r\nLastFrame 20\r\n" + content));
    for (int poll = 0; poll < 3; ++poll) {
        Views.clear();
        ASSERT_TRUE(PollAndRun([this] { return PassDone(); })) << Memo.join("\n").toStdString();
    }
    EXPECT_TRUE(IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).ReadString("3", "SceneName", {}).startsWith("backwards("))
        << Memo.join("\n").toStdString();
    EXPECT_FALSE(QFileInfo::exists(Watch("backwards.lws")));
}

// A server that refuses the LIST of a missing folder (550) instead of listing nothing.
class RefusingListWatcherTest : public QueueWatcherTest {
protected:
    void SetUp() override
    {
        // The server program has to be chosen before the base class's SetUp() runs, as that
        // already works with the server.
        Server.Use(test::ServerProgram::Pyftpdlib);
        QueueWatcherTest::SetUp();
    }
};

// A finished scene without an output folder: its check finds no images, and the pass still
// publishes what it applied.
TEST_F(RefusingListWatcherTest, AMissingOutputFolderIsNoImagesAndThePassPublishes)
{
    Watcher->SetManaging(true);
    test::Inside(*Watcher).Settings.ftpCheckInterval = 0;
    test::Inside(*Watcher).CompletionMarginSeconds = 0;
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", QueueText({"a.lws /share/a 1 4"})));
    ASSERT_TRUE(PollAndRun([this] { return PassDone(); })) << Memo.join("\n").toStdString();
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", QueueText({"a.lws /share/a 5 4"}))); // all claimed
    ASSERT_TRUE(test::WriteAll(Watch("_off_site.txt"), "\r\nadd\r\nnew.lws\r\nnew.zip\r\n1\r\n40\r\nhero\r\n"));
    const auto published = [this] {
        return IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).ReadString("2", "SceneName", {}) == u"new.lws";
    };
    ASSERT_TRUE(PollAndRun([&] { return published() && Memo.join("\n").contains("Requeued frames of a.lws") && !test::Inside(*Watcher).Fm.HasQueued(); }))
        << Memo.join("\n").toStdString();
    EXPECT_FALSE(test::Inside(*Watcher).Fm.HasError()) << test::Inside(*Watcher).Fm.View().Detail.toStdString();
    EXPECT_TRUE(Memo.contains("Oru: No such folder: /repo/a_output/rgb")) << Memo.join("\n").toStdString();
}

TEST_F(QueueWatcherTest, TheCompletionCheckCanBeSwitchedOff)
{
    Watcher->SetManaging(true);
    test::Inside(*Watcher).Settings.WatchCompletionCheck = false;
    test::Inside(*Watcher).Settings.ftpCheckInterval = 0;
    test::Inside(*Watcher).CompletionMarginSeconds = 0;
    ASSERT_TRUE(PollAndRun([this] { return PassDone(); }));
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", QueueText({"a.lws /share/a 10 9"})));
    Views.clear();
    ASSERT_TRUE(PollAndRun([this] { return PassDone(); }));
    Views.clear();
    ASSERT_TRUE(PollAndRun([this] { return PassDone(); }));
    EXPECT_FALSE(Memo.join("\n").contains("Requeued")) << Memo.join("\n").toStdString();
    EXPECT_FALSE(QFileInfo::exists(Box.File(QStringLiteral("bin/") + kCompletionLedgerName)));
}

TEST_F(QueueWatcherTest, InitializeServerWritesBlankQueues)
{
    Watcher->InitializeServer();
    ASSERT_TRUE(PollAndRun([this] { return QFileInfo::exists(Server.LocalPath("/repo/lastupdate.txt")) && !test::Inside(*Watcher).Fm.HasQueued(); }));
    for (const char *name : {"/repo/0_oru_scenes_onsite.ini", "/repo/0_oru_scenes_offsite.ini"})
        EXPECT_EQ(ReadAll(Server.LocalPath(name)), "[Oru]\r\nVersion=" + ToBytes(TOru_Settings::VersionCaption()) + "\r\n");
}

// Slows the server down so that polls fall into the middle of an upload, which a fast loopback
// transfer would not allow.
class SlowUploadWatcherTest : public QueueWatcherTest {
protected:
    void SetUp() override
    {
        // 2 MB/s: an archive of 6 MB takes three seconds, past two polls.
        Server.SetExtraConfig(QStringLiteral("local_max_rate=2000000\n"));
        // The limit is set before the base class's SetUp(), so that the server starts with it.
        QueueWatcherTest::SetUp();
    }
};

TEST_F(SlowUploadWatcherTest, ASlowUploadGivesNoSecondQueueEntry)
{
    Watcher->SetManaging(true);
    test::Inside(*Watcher).Intake.QuietMs = 0; // the files are whole from the start: taken at the second poll
    QByteArray archive(6 * 1000 * 1000, 'z');
    ASSERT_TRUE(test::WriteAll(Watch("Big.zip"), archive));
    ASSERT_TRUE(test::WriteAll(Watch("Shot.lws"), "LWSC\r\n3\r\nFirstFrame 1\r\nLastFrame 9\r\noru_content big.zip\r\n"));
    QElapsedTimer sincePoll;
    sincePoll.start();
    int polls = 1;
    // Polls come every second, also while the archive goes up; each would take the waiting
    // scene in again.
    ASSERT_TRUE(PollAndRun([&] {
        if (sincePoll.elapsed() >= 1000) {
            sincePoll.restart();
            ++polls;
            Watcher->Poll();
        }
        return QFileInfo::exists(Server.LocalPath("/repo/big.zip")) && PassDone()
               && IniFile(Server.LocalPath("/repo/0_oru_scenes_offsite.ini")).SectionExists("2");
    }));
    ASSERT_GE(polls, 3) << "the scene waited behind the archive over several polls";
    const IniFile offsite(Server.LocalPath("/repo/0_oru_scenes_offsite.ini"));
    EXPECT_TRUE(offsite.ReadString("2", "SceneName", {}).startsWith("shot("));
    EXPECT_FALSE(offsite.SectionExists("3")) << "one submission, one queue entry";
    EXPECT_EQ(ReadAll(Server.LocalPath("/repo/big.zip")).size(), archive.size());
    EXPECT_TRUE(QDir(Box.File("watch/upload")).isEmpty()) << "every local copy and marker went";
}

} // namespace
} // namespace starvane

// The managing watcher's status page against vsftpd: its JSON, a thumbnail, hostile
// requests, the port when the setting is off, and the page as headless Chromium renders it.
#include "core/node_status.h"
#include "tests/support/queue_watcher_access.h"
#include "tests/support/test_support.h"
#include "watcher/status/farm_status.h"
#include "watcher/status/status_server.h"
#include "watcher/engine/queue_watcher.h"
#include "watcher/status/farm_metrics.h"
#include "watcher/status/http_front.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <sys/resource.h>

namespace starvane {
namespace {


// Shortest time in milliseconds between two TransferTick calls in Drive, which takes the place of
// the timer that StartWatcher stops.
constexpr int kTickMs = 100;
constexpr char kChromium[] = "/usr/bin/chromium";

// A port nothing listens on at the moment.
int FreePort()
{
    // Port 0 makes the system choose an unused port. The probe gives it back when it is destroyed
    // on return, so the page can bind it, and until then a connection to it is refused, which the
    // tests with the page off rely on.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// What came back for one request, parsed by Exchange from the raw bytes.
struct HttpAnswer {
    // 0 when no status line came (the connection was refused or closed).
    int Status = 0;
    // The status line and the header lines as received, in their own letter case, without the
    // blank line that ends them.
    QByteArray Headers;
    // All that came after the blank line, not cut to the announced length.
    QByteArray Body;
};

// One request as raw bytes, so that what a browser would tidy (dots, methods) reaches the
// server as written; the events run meanwhile, as the server lives in this thread.
HttpAnswer Exchange(int port, const QByteArray &request)
{
    QTcpSocket socket;
    QByteArray received;
    // Set on a disconnect and on an error alike: a refused connection reports only an error, and
    // without that handler the wait would run to its full ten seconds.
    bool closed = false;
    // The handlers are in place before connectToHost, so no signal can be missed, and the request
    // goes out once the connection stands.
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    // True once the head and as many body bytes as Content-Length announces have arrived. An
    // answer without that header is complete only when the server closes, which the wait below
    // tests separately.
    const auto complete = [&] {
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        // Header names may come in any letter case, so the search runs on a lower-cased copy.
        const QByteArray headers = received.left(end).toLower();
        const qsizetype at = headers.indexOf("content-length:");
        if (at < 0)
            return false;
        // The name and its colon are 15 characters, so for "content-length: 2" the text taken is "
        // 2", trimmed to 2. When it is the last header no carriage return follows it, and the
        // negative count makes mid take the rest.
        const qsizetype length = headers.mid(at + 15, headers.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        // The 4 is the blank line, two CR LF pairs. With the head ending at 100 and a length of
        // 50, the answer is complete at 154 bytes.
        return received.size() - end - 4 >= length;
    };
    // The outcome is not tested here: after a timeout whatever has arrived is parsed below, and
    // without a whole head that gives Status 0.
    test::WaitFor([&] { return closed || complete(); }, 10000);
    HttpAnswer answer;
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (!received.startsWith("HTTP/1.") || end < 0)
        return answer;
    // In "HTTP/1.1 200 OK" nine characters stand before the three digits of the code.
    answer.Status = received.mid(9, 3).toInt();
    answer.Headers = received.left(end);
    answer.Body = received.mid(end + 4);
    return answer;
}

// Asks for the connection to be closed, so that plain requests leave no open sockets behind on the
// page.
HttpAnswer Get(int port, const QByteArray &path)
{
    return Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

// Encodes a one-coloured picture in memory. The single colour later tells which frame a thumbnail
// was made from.
QByteArray Png(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class StatusPageTest : public test::ServerTest {
protected:
    void SetUp() override
    {
        test::ServerTest::SetUp();
        QDir(Box.Path()).mkpath("watch");
        QDir(Box.Path()).mkpath("bin");
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_onsite.ini", test::QueueText({{"night.lws", "/share/night", "1", "10"}})));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::QueueText({{"shot.lws", "shot.zip", "1", "4", "hero"}})));
        for (const char *folder : {"/repo/shot_output", "/repo/shot_output/rgb", "/repo/0_oru_nodes"})
            ASSERT_TRUE(Server.MakeFolder(folder));
        ASSERT_TRUE(Server.WriteFile("/repo/shot_output/rgb/shot_rgb_0002.png", Png({640, 360}, Qt::red)));
        ASSERT_TRUE(Server.WriteFile("/repo/shot_output/rgb/shot_rgb_0003.png", Png({640, 360}, Qt::blue)));
        WriteNode("alpha", NodeState::Rendering, 60);
        // Never counts again: offline three of its one-second intervals after it was first read.
        WriteNode("beta", NodeState::Idle, 1);
    }
    void WriteNode(const QString &name, NodeState state, int interval)
    {
        NodeStatus status;
        status.Name = name;
        status.Offsite = true;
        status.State = state;
        status.Scene = state == NodeState::Rendering ? QStringLiteral("shot.lws") : QString();
        if (state == NodeState::Rendering)
            status.Batch = FrameSpan{3, 4};
        status.CheckInterval = interval;
        status.Counter = 1;
        ASSERT_TRUE(WriteNodeStatus(Box.File("status.ini"), status));
        ASSERT_TRUE(Server.WriteFile("/repo/0_oru_nodes/" + name + ".ini", test::ReadAll(Box.File("status.ini"))));
    }
    // A managing watcher serving its page at port (0: off), started as the program starts it;
    // its passes are then driven here.
    // On the fixture's own port, a port another process took between FreePort and the listen
    // (the tests run side by side) is traded for another free one.
    void StartWatcher(int port, const QString &address = QStringLiteral("127.0.0.1"))
    {
        for (int tries = 0; port == Port && tries < 5; ++tries) {
            StartWatcherOnce(port, address);
            if (Memo.filter("No status page: ").isEmpty())
                return;
            Watcher.reset();
            Memo.clear();
            Port = port = FreePort();
        }
        StartWatcherOnce(port, address);
    }
    void StartWatcherOnce(int port, const QString &address)
    {
        Watcher = std::make_unique<QueueWatcher>(Box.File("bin"));
        TOru_Settings &s = test::Inside(*Watcher).Settings;
        s.ScreamerName = "watcher";
        test::UseServer(s, Server.PortText());
        s.WatchFolder = Box.File("watch");
        s.WatchInterval = 3600;
        s.WatchHttpPort = port;
        s.WatchHttpAddress = address;
        Watcher->SetManaging(true);
        ForEachMemoLine(*Watcher, Watcher.get(), [this](const QString &line, bool routine) {
            if (!routine)
                Memo << line;
        });
        QObject::connect(Watcher.get(), &QueueWatcher::Updated, [this](const QueueView &) { ++Passes; });
        Watcher->Start();
        test::Inside(*Watcher).FTP_Timer.stop();
    }
    // Ticks the watcher until done, polling again after each pass has drained.
    bool Drive(const std::function<bool()> &done, int deadlineMs = test::kDefaultDeadlineMs)
    {
        QElapsedTimer sinceTick;
        sinceTick.start();
        std::optional<int> polledAt;
        return test::WaitFor(done, deadlineMs, [&] {
            if (sinceTick.elapsed() < kTickMs)
                return;
            sinceTick.restart();
            Watcher->TransferTick();
            const bool idle = !test::Inside(*Watcher).Fm.HasQueued() && !test::Inside(*Watcher).Thumbnails.IsRunning();
            if (idle && (!polledAt || Passes > *polledAt)) {
                polledAt = Passes;
                Watcher->Poll();
            }
        });
    }
    // Ticks without polling until the pass under way is done: what the test writes then is
    // not overwritten by a pass that fetched the queue files before.
    bool Settle()
    {
        return test::WaitFor([&] { return !test::Inside(*Watcher).Fm.HasQueued() && !test::Inside(*Watcher).Thumbnails.IsRunning(); }, test::kDefaultDeadlineMs,
                             [&] { Watcher->TransferTick(); });
    }
    bool WriteOffsiteQueue(const QByteArray &text)
    {
        return Settle() && Server.WriteFile("/repo/0_oru_scenes_offsite.ini", text);
    }
    QJsonObject Status() const
    {
        return QJsonDocument::fromJson(Get(Port, "/api/status").Body).object();
    }

    // GoogleTest makes a new fixture for each test, so each starts with a port of its own, an
    // empty Memo and no watcher.
    int Port = FreePort();
    std::unique_ptr<QueueWatcher> Watcher;
    // The watcher's memo lines in order, also printed when a check fails.
    QStringList Memo;
    // Counts the Updated signals, by which Drive knows that the pass it polled for has ended.
    int Passes = 0;
};

// The first object whose key holds the name, or an empty one if there is none, so callers can read
// fields of it without a check of their own.
QJsonObject Named(const QJsonArray &array, const char *key, const QString &name)
{
    for (const QJsonValue &value : array) {
        if (value.toObject().value(QLatin1String(key)).toString() == name)
            return value.toObject();
    }
    return {};
}

// Goes through three states of the queue in order: as set up, with shot.lws at frame 3, and
// without it. The shot object read in the first state keeps the thumbnail address that the last
// check needs.
TEST_F(StatusPageTest, TheJsonShowsTheQueueTheNodesAndTheLatestFrame)
{
    StartWatcher(Port);
    ASSERT_TRUE(Memo.contains(QStringLiteral("Status page: http://127.0.0.1:%1/").arg(Port))) << Memo.join("\n").toStdString();
    // Waits for the thumbnail to be made and for beta's intervals to run out, so that the checks
    // below can all use one answer.
    const auto ready = [&] {
        const QJsonObject s = Status();
        const QJsonObject shot = Named(s["scenes"].toArray(), "scene", "shot.lws");
        return !shot["thumbnail"].toString().isEmpty() && Named(s["nodes"].toArray(), "name", "beta")["offline"].toBool();
    };
    ASSERT_TRUE(Drive(ready)) << Status().value("scenes").toArray().size() << Memo.join("\n").toStdString();
    QJsonObject status = Status();
    EXPECT_EQ(status["version"].toInt(), 1);
    EXPECT_TRUE(status["managing"].toBool());
    EXPECT_TRUE(status["lastCheckedText"].toString().startsWith("Last Checked: "));
    EXPECT_FALSE(status["lastChecked"].toString().isEmpty());
    const QJsonArray scenes = status["scenes"].toArray();
    // An ASSERT, since the lines below index both entries. The onsite scene comes before the
    // offsite one.
    ASSERT_EQ(scenes.size(), 2);
    const QJsonObject night = scenes[0].toObject();
    EXPECT_EQ(night["queue"].toString(), "onsite");
    EXPECT_EQ(night["scene"].toString(), "night.lws");
    EXPECT_EQ(night["frames"].toString(), "1 of 10");
    EXPECT_EQ(night["progress"].toDouble(), 0.0);
    EXPECT_TRUE(night["thumbnail"].isNull()) << "no frame of it arrived";
    const QJsonObject shot = scenes[1].toObject();
    EXPECT_EQ(shot["queue"].toString(), "offsite");
    EXPECT_EQ(shot["groups"].toString(), "hero");
    EXPECT_EQ(shot["remaining"].toString(), "Unknown");

    const QJsonArray nodes = status["nodes"].toArray();
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(nodes[0].toObject()["name"].toString(), "alpha");
    EXPECT_EQ(nodes[0].toObject()["state"].toString(), "rendering");
    EXPECT_FALSE(nodes[0].toObject()["offline"].toBool());
    EXPECT_FALSE(nodes[0].toObject()["nameShared"].toBool()) << "one run of its name";
    EXPECT_EQ(nodes[0].toObject()["frames"].toString(), "3 - 4");
    EXPECT_EQ(nodes[1].toObject()["state"].toString(), "offline");

    // The thumbnail: the latest frame (3, blue), scaled once to the longest side.
    const HttpAnswer thumbnail = Get(Port, shot["thumbnail"].toString().toUtf8());
    ASSERT_EQ(thumbnail.Status, 200);
    EXPECT_TRUE(thumbnail.Headers.toLower().contains("content-type: image/png"));
    QImage image;
    ASSERT_TRUE(image.loadFromData(thumbnail.Body, "PNG"));
    // The multiplication comes first: 360 / 640 on its own would be 0 in whole numbers.
    EXPECT_EQ(image.size(), QSize(ThumbnailCache::kLongestSide, ThumbnailCache::kLongestSide * 360 / 640));
    // Any inner pixel would do, as scaling a one-coloured picture leaves its colour alone.
    EXPECT_EQ(QColor(image.pixel(10, 10)), QColor(Qt::blue));

    // A node claims frames 1 and 2: the scene is half done.
    ASSERT_TRUE(WriteOffsiteQueue(test::QueueText({{"shot.lws", "shot.zip", "3", "4", "hero"}})));
    ASSERT_TRUE(Drive([&] { return Named(Status()["scenes"].toArray(), "scene", "shot.lws")["next"].toInt() == 3; }));
    // Progress counts from the frame at which the watcher first saw the scene: first seen at 1,
    // now at 3, last 4, so (3 - 1) / (4 - 1 + 1) = 0.5.
    EXPECT_DOUBLE_EQ(Named(Status()["scenes"].toArray(), "scene", "shot.lws")["progress"].toDouble(), 0.5);

    // A scene that leaves the queue takes its thumbnail with it.
    const QString address = shot["thumbnail"].toString();
    ASSERT_TRUE(WriteOffsiteQueue(test::kEmptyQueue));
    ASSERT_TRUE(Drive([&] { return Status()["scenes"].toArray().size() == 1; }));
    EXPECT_EQ(Get(Port, address.toUtf8()).Status, 404);
}

// The farm's figures for Prometheus: what promtool, Prometheus' own checker, finds nothing
// to report in, with the queue, the nodes and the passes as the board has them.
TEST_F(StatusPageTest, MetricsAreInPrometheusTextFormatAndPromtoolFindsNothingToReport)
{
    StartWatcher(Port);
    ASSERT_TRUE(Drive([&] { return Named(Status()["nodes"].toArray(), "name", "beta")["offline"].toBool(); })) << Memo.join("\n").toStdString();
    const HttpAnswer answer = Get(Port, "/metrics");
    ASSERT_EQ(answer.Status, 200);
    EXPECT_TRUE(answer.Headers.toLower().contains("content-type: text/plain; version=0.0.4; charset=utf-8"));
    const QByteArray &text = answer.Body;
    for (const char *line : {"starvane_nodes{state=\"rendering\"} 1\n", "starvane_nodes{state=\"offline\"} 1\n",
                             "starvane_nodes{state=\"error\"} 0\n", "starvane_scenes_queued{queue=\"onsite\"} 1\n",
                             "starvane_scenes_held{queue=\"offsite\"} 0\n", "starvane_frames_left{queue=\"onsite\"} 10\n",
                             "starvane_frames_left{queue=\"offsite\"} 4\n", "# TYPE starvane_pass_duration_seconds histogram\n",
                             "starvane_frames_requeued_total 0\n"})
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
    const QRegularExpression passes("\nstarvane_pass_duration_seconds_count ([0-9]+)\n");
    ASSERT_TRUE(passes.match(QString::fromUtf8(text)).hasMatch()) << text.toStdString();
    EXPECT_GE(passes.match(QString::fromUtf8(text)).captured(1).toInt(), 1);
    const QRegularExpression received("\nstarvane_transfer_bytes_total\\{direction=\"received\"\\} ([0-9]+)\n");
    EXPECT_GT(received.match(QString::fromUtf8(text)).captured(1).toLongLong(), 0) << text.toStdString();
    EXPECT_TRUE(text.contains("starvane_queue_lock_wait_seconds_bucket{le=\"+Inf\"} ")) << text.toStdString();

    QProcess promtool;
    promtool.start(QStringLiteral(STARVANE_PROMTOOL), {"check", "metrics"});
    ASSERT_TRUE(promtool.waitForStarted()) << STARVANE_PROMTOOL << " (scripts/deps.sh unpacks it)";
    promtool.write(text);
    promtool.closeWriteChannel();
    ASSERT_TRUE(promtool.waitForFinished(30000));
    const QByteArray said = promtool.readAllStandardOutput() + promtool.readAllStandardError();
    EXPECT_EQ(promtool.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.trimmed().isEmpty()) << said.toStdString();
}

// Frames rendered count what each node run says it rendered since the watcher first saw it:
// a run seen already at work counts from there, a new run of the same node from its start.
TEST(FarmMetricsTest, FramesRenderedCountEachRunOnce)
{
    const auto run = [](const QString &instance, qint64 frames) {
        NodeStatus status;
        status.Name = "node1";
        status.Instance = instance;
        status.Rendered = {{"shot.lws", frames, frames * 10}};
        return NodeView{status, Liveness::Live, 0};
    };
    struct Case {
        const char *What;
        QList<NodeView> Seen;
        qint64 Total;
    };
    const std::vector<Case> steps = {
        {"first seen with 5 rendered: from here on", {run("00000000000000aa", 5)}, 0},
        {"3 more", {run("00000000000000aa", 8)}, 3},
        {"read again, nothing new", {run("00000000000000aa", 8)}, 3},
        {"a new run of the node, seen at 2", {run("00000000000000aa", 8), run("00000000000000bb", 2)}, 3},
        {"both go on", {run("00000000000000aa", 9), run("00000000000000bb", 6)}, 8},
    };
    FarmMetrics metrics;
    for (const Case &step : steps) {
        metrics.SeeNodes(step.Seen);
        EXPECT_TRUE(metrics.Text({}, {}).contains("\nstarvane_frames_rendered_total " + QByteArray::number(step.Total) + "\n")) << step.What;
    }
}

TEST_F(StatusPageTest, HostileRequestsGet4xxAndThePageGoesOn)
{
    StartWatcher(Port);
    ASSERT_EQ(Get(Port, "/api/status").Status, 200);
    const QByteArray longPath = "/" + QByteArray(20000, 'a');
    struct Case {
        const char *What;
        QByteArray Request;
    };
    const QList<Case> cases = {
        {"dots", "GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
        {"encoded dots", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
        {"dots under thumbnails", "GET /thumbnails/../../bin/completion_check.ini HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
        {"a thumbnail that is not there", "GET /thumbnails/99999.png HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
        {"a resource path", "GET /:/status_page/index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
        {"a very long address", "GET " + longPath + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
        {"POST", "POST /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"},
        {"PUT", "PUT /api/status HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"DELETE", "DELETE / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
    };
    for (const Case &c : cases) {
        const HttpAnswer answer = Exchange(Port, c.Request);
        EXPECT_GE(answer.Status, 400) << c.What;
        EXPECT_LT(answer.Status, 500) << c.What;
        EXPECT_FALSE(answer.Body.contains("[Oru]")) << c.What;
    }
    // What is no HTTP at all is dropped or refused; nothing breaks.
    const HttpAnswer garbage = Exchange(Port, QByteArray("\x01\x02\x03 not http\r\n\r\n"));
    EXPECT_TRUE(garbage.Status == 0 || (garbage.Status >= 400 && garbage.Status < 500)) << garbage.Status;
    const HttpAnswer page = Get(Port, "/");
    EXPECT_EQ(page.Status, 200);
    EXPECT_TRUE(page.Body.contains("<script src=\"/status.js\""));
    EXPECT_TRUE(page.Headers.contains("Content-Security-Policy: default-src 'self'"));
    EXPECT_EQ(Get(Port, "/status.js").Status, 200);
    EXPECT_EQ(Get(Port, "/api/status").Status, 200);
}

// Whatever a peer sends, the page holds a bounded head, takes no body, closes when asked and
// when idle, and keeps at most HttpFront::kMaxConnections sockets: a browser is answered at
// once while a thousand idle connections are held open against it.
TEST_F(StatusPageTest, HostileRequestsCostNeitherMemoryNorConnections)
{
    StartWatcher(Port);
    struct Case {
        const char *What;
        QByteArray Request;
        int Status;
    };
    const QByteArray endless = "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + QByteArray(4 * 1024 * 1024, 'a');
    const QList<Case> cases = {
        {"a head that never ends", endless, 431},
        {"a request line that never ends", "GET /" + QByteArray(4 * 1024 * 1024, 'a'), 431},
        {"a GET with a body of 400 MB announced", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 400000000\r\n\r\n" + QByteArray(1024 * 1024, 'b'), 413},
        {"a chunked body", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 413},
        {"no HTTP", "hello there\r\n\r\n", 400},
    };
    for (const Case &c : cases) {
        const HttpAnswer answer = Exchange(Port, c.Request);
        EXPECT_EQ(answer.Status, c.Status) << c.What;
        EXPECT_TRUE(answer.Headers.contains("Connection: close")) << c.What;
    }

    // "Connection: close" is honoured: the server closes its end once it has answered.
    QTcpSocket asked;
    asked.connectToHost(QHostAddress::LocalHost, quint16(Port));
    ASSERT_TRUE(asked.waitForConnected(5000));
    asked.write("GET /status.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(test::WaitFor([&] { return asked.state() == QAbstractSocket::UnconnectedState; }, 5000));

    // A thousand idle connections: the page holds a bounded number and still answers at once.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 1100; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, quint16(Port));
    }
    ASSERT_TRUE(test::WaitFor([&] {
        return std::all_of(idle.begin(), idle.end(), [](const auto &s) { return s->state() != QAbstractSocket::ConnectingState; });
    }, 20000));
    QCoreApplication::processEvents();
    EXPECT_LE(test::Inside(*Watcher).StatusPage->Connections(), HttpFront::kMaxConnections);
    QElapsedTimer answered;
    answered.start();
    EXPECT_EQ(Get(Port, "/api/status").Status, 200);
    EXPECT_LT(answered.elapsed(), 2000) << "answered at once";
    EXPECT_LE(test::Inside(*Watcher).StatusPage->Connections(), HttpFront::kMaxConnections);

    // An idle connection is closed by the page after its idle time.
    QTcpSocket quiet;
    quiet.connectToHost(QHostAddress::LocalHost, quint16(Port));
    ASSERT_TRUE(quiet.waitForConnected(5000));
    idle.clear();
    EXPECT_TRUE(test::WaitFor([&] { return quiet.state() == QAbstractSocket::UnconnectedState; }, HttpFront::kIdleMs + 5000));
}

// Peers that hang up all at once are forgotten, whatever runs first of the page's own
// clean-up and the deletion of the sockets (QTest::qWait, as other event loops may, deletes
// sockets ahead of the events queued before it): the page never touches a socket it freed.
TEST(HttpFrontTest, PeersThatHangUpAtOnceAreForgottenWhicheverRunsFirst)
{
    HttpFront front([](const HttpRequest &) { return HttpReply{200, {}, "ok"}; });
    const int port = FreePort();
    ASSERT_TRUE(front.Listen(QHostAddress::LocalHost, quint16(port)));
    constexpr int kRounds = 5;
    // Fewer than the listen backlog, so that no connection waits for a SYN to be sent again.
    constexpr int kPeers = 40;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<QTcpSocket>> peers;
        for (int i = 0; i < kPeers; ++i) {
            peers.push_back(std::make_unique<QTcpSocket>());
            peers.back()->connectToHost(QHostAddress::LocalHost, quint16(port));
        }
        ASSERT_TRUE(test::WaitFor([&] { return front.Connections() == kPeers; })) << round;
        peers.clear();
        // One pass of the events, then the deletions alone: the hang-ups seen in a pass queue
        // their clean-up for the next one, so the sockets are deleted first.
        QDeadlineTimer deadline(test::kDefaultDeadlineMs);
        while (front.Connections() > 0 && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        ASSERT_EQ(front.Connections(), 0) << round;
    }
    EXPECT_EQ(Get(port, "/").Status, 200);
}

// A peer that asks and then never reads what it asked for holds a connection the cap counts
// and the idle sweep closes, even when it said "Connection: close": an answer stuck in the
// socket's buffer costs memory until the connection goes.
TEST(HttpFrontTest, AnAnswerThePeerNeverReadsIsClosedOnceIdle)
{
    constexpr qsizetype kLargeAnswer = 32 * 1024 * 1024;
    HttpFront front([&](const HttpRequest &) { return HttpReply{200, {}, QByteArray(kLargeAnswer, 'x')}; });
    const int port = FreePort();
    ASSERT_TRUE(front.Listen(QHostAddress::LocalHost, quint16(port)));
    QTcpSocket stalled;
    // Qt reads no more than this from the kernel, so the server's answer backs up.
    stalled.setReadBufferSize(1);
    stalled.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(stalled.waitForConnected(5000));
    stalled.write("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(test::WaitFor([&] { return stalled.bytesToWrite() == 0 && stalled.bytesAvailable() > 0; }));
    EXPECT_EQ(front.Connections(), 1) << "counted against the cap while its answer is unsent";
    EXPECT_TRUE(test::WaitFor([&] { return front.Connections() == 0; }, HttpFront::kIdleMs + 5000));
    // Reading again, the peer finds the connection closed before the answer's end.
    stalled.setReadBufferSize(0);
    qint64 received = 0;
    EXPECT_TRUE(test::WaitFor([&] {
        received += stalled.readAll().size();
        return stalled.state() == QAbstractSocket::UnconnectedState;
    }, 5000));
    EXPECT_LT(received, kLargeAnswer);
}

TEST_F(StatusPageTest, NothingListensWhenThePortIsOffOrTheAddressIsWrong)
{
    StartWatcher(0);
    EXPECT_EQ(test::Inside(*Watcher).StatusPage, nullptr);
    EXPECT_EQ(Get(Port, "/api/status").Status, 0);
    EXPECT_TRUE(Memo.filter("Status page").isEmpty());

    StartWatcher(Port, QStringLiteral("not an address"));
    EXPECT_EQ(test::Inside(*Watcher).StatusPage, nullptr);
    EXPECT_EQ(Memo.filter("ERROR: No status page: \"not an address\" is no IP address").size(), 1) << Memo.join("\n").toStdString();
    EXPECT_EQ(Get(Port, "/api/status").Status, 0);
}

// The page as a browser shows it: headless Chromium runs its script, which reads the JSON and
// builds the tables; the test reads the rendered document, not the page's source.
TEST_F(StatusPageTest, ChromiumRendersTheScenesTheirProgressAndTheNodes)
{
    if (!QFile::exists(QString::fromLatin1(kChromium)))
        GTEST_SKIP() << "needs Debian's chromium (make deps installs it)";
    // Replaces the queue of SetUp before the watcher starts, so that the scene is first seen at
    // frame 3 and not at 1.
    ASSERT_TRUE(Server.WriteFile("/repo/0_oru_scenes_offsite.ini", test::QueueText({{"shot.lws", "shot.zip", "3", "4", "hero"}})));
    StartWatcher(Port);
    ASSERT_TRUE(Drive([&] {
        const QJsonObject s = Status();
        const QJsonObject shot = Named(s["scenes"].toArray(), "scene", "shot.lws");
        // The watcher must have seen frame 3 before the queue moves on; otherwise it would first
        // see 4 and the progress would be 0.
        return shot["next"].toInt() == 3 && !shot["thumbnail"].toString().isEmpty()
               && Named(s["nodes"].toArray(), "name", "beta")["offline"].toBool();
    })) << Memo.join("\n").toStdString();
    // First seen at 3: half of 3 and 4 is still to come after one more claim.
    ASSERT_TRUE(WriteOffsiteQueue(test::QueueText({{"shot.lws", "shot.zip", "4", "4", "hero"}})));
    ASSERT_TRUE(Drive([&] { return Named(Status()["scenes"].toArray(), "scene", "shot.lws")["next"].toInt() == 4; }));

    QProcess chromium;
    const QString profile = Box.File("chromium-profile");
    const QString screenshot = Box.File("status_page.png");
    // The profile stays inside the test's own folder, and the virtual time budget gives the page's
    // script up to eight seconds of page time to fetch and build before the result is taken.
    const QStringList common = {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                "--user-data-dir=" + profile, "--virtual-time-budget=8000", "--window-size=1280,900"};
    const QString page = QStringLiteral("http://127.0.0.1:%1/").arg(Port);
    const auto run = [&](const QStringList &arguments) {
        chromium.start(QString::fromLatin1(kChromium), common + arguments + QStringList{page});
        // Waits by running events, not with waitForFinished: the page is served from this thread,
        // and blocking it would leave the browser's requests unanswered.
        return chromium.waitForStarted(10000) && test::WaitFor([&] { return chromium.state() == QProcess::NotRunning; }, 60000);
    };
    ASSERT_TRUE(run({"--dump-dom"})) << chromium.readAllStandardError().toStdString();
    const QByteArray dom = chromium.readAllStandardOutput();
    // The texts are compared with the browser's serialised document, so attribute order and the
    // lack of blanks between tags matter.
    EXPECT_TRUE(dom.contains("<td class=\"scene\">night.lws</td>")) << dom.toStdString();
    EXPECT_TRUE(dom.contains("<td class=\"scene\">shot.lws</td>"));
    // One of two frames claimed: (4 - 3) / (4 - 3 + 1).
    EXPECT_TRUE(dom.contains("<span class=\"percent\">50 %</span>")) << "shot: first seen at 3 of 4, now at 4";
    // One text from the row's class to the state cell, so the name and the state must belong to
    // the same row.
    EXPECT_TRUE(dom.contains("<tr class=\"node-row offline\"><td class=\"name\">beta</td><td class=\"state\">offline</td>"));
    EXPECT_TRUE(dom.contains("<td class=\"name\">alpha</td><td class=\"state\">rendering</td>"));
    EXPECT_TRUE(dom.contains("Last Checked: "));
    EXPECT_TRUE(dom.contains("<img src=\"/thumbnails/")) << "the latest frame of shot.lws";
    // The docs' picture comes from the same page.
    if (qEnvironmentVariableIsSet("STARVANE_STATUS_SCREENSHOT")) {
        ASSERT_TRUE(run({"--screenshot=" + screenshot}));
        // QFile::copy does not overwrite, so this fails if the target file already exists.
        EXPECT_TRUE(QFile::copy(screenshot, qEnvironmentVariable("STARVANE_STATUS_SCREENSHOT")));
    }
}

} // namespace
} // namespace starvane

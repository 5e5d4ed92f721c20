// A node's link in the fault campaign: listens on loopback and hands every FTP connection on
// to the server, control and data alike (each passive reply is rewritten to a port of the
// link's own), so that a fault on the link reaches every byte the node exchanges. What the
// link does is read from a mode file, every 100 ms:
//   "normal"     every byte goes through at once
//   "slow MS"    every chunk, both ways, arrives MS later
//   "silent"     nothing goes through either way; what is sent waits in the sockets (a link
//                that drops every packet while TCP keeps trying) and goes on once the mode
//                changes back
// A file that is missing or cannot be read counts as "normal".
//
//   fault_link SERVER_PORT MODE_FILE
//
// Prints the port it listens on, then runs until it is ended.

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <memory>

namespace {

constexpr int kModeReadMs = 100;
constexpr int kMostDelayMs = 600000;
// A socket reads no more than this ahead while its chunks wait, so that a slow or silent
// link holds the sender back as a real one does.
constexpr qint64 kReadAheadBytes = 256 * 1024;
// A passive port that nobody connects to is closed after this long.
constexpr int kPassiveWaitMs = 120000;

struct LinkMode {
    enum class Kind { Normal, Slow, Silent };
    Kind What = Kind::Normal;
    int DelayMs = 0;

    static LinkMode Read(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QList<QByteArray> words = file.read(64).simplified().split(' ');
        if (words.value(0) == "silent")
            return {Kind::Silent, 0};
        bool ok = false;
        const int delay = words.value(1).toInt(&ok);
        if (words.value(0) == "slow" && ok && delay >= 0 && delay <= kMostDelayMs)
            return {Kind::Slow, delay};
        return {};
    }
};

// One direction of a connection: what was read from one socket, waiting until it is due on
// the other.
struct Lane {
    QPointer<QTcpSocket> From;
    QPointer<QTcpSocket> To;
    std::deque<std::pair<qint64, QByteArray>> Held;
    bool FromClosed = false;
};

class Link;

// A connection through the link: the node's socket and the server's.
class Pipe : public QObject {
public:
    Pipe(Link &link, QTcpSocket *node, quint16 serverPort, bool control);
    void Kick();

private:
    void Read(Lane &lane);
    void Release(Lane &lane);
    void ReleaseAll();
    QByteArray Rewritten(const QByteArray &bytes);
    QByteArray RewrittenLine(const QByteArray &line);
    void CloseWhenDrained(Lane &lane);

    Link &Owner;
    bool Control;
    Lane Up;   // node to server
    Lane Down; // server to node
    QByteArray PartialLine;
    QTimer Timer;
};

class Link : public QObject {
public:
    Link(quint16 serverPort, QString modeFile) : ServerPort(serverPort), ModeFile(std::move(modeFile))
    {
        connect(&Listener, &QTcpServer::newConnection, this, [this] { Accept(Listener, ServerPort, true); });
        connect(&ModeTimer, &QTimer::timeout, this, &Link::ReadMode);
        ModeTimer.start(kModeReadMs);
        Mode = LinkMode::Read(ModeFile);
    }
    bool Start() { return Listener.listen(QHostAddress::LocalHost, 0); }
    quint16 Port() const { return Listener.serverPort(); }
    const LinkMode &CurrentMode() const { return Mode; }

    // A port of the link's own for a passive data connection to the server's port.
    quint16 OpenPassive(quint16 serverPort)
    {
        auto *listener = new QTcpServer(this);
        if (!listener->listen(QHostAddress::LocalHost, 0)) {
            delete listener;
            return 0;
        }
        connect(listener, &QTcpServer::newConnection, this, [this, listener, serverPort] {
            Accept(*listener, serverPort, false);
            listener->close();
            listener->deleteLater();
        });
        QTimer::singleShot(kPassiveWaitMs, listener, [listener] { listener->deleteLater(); });
        return listener->serverPort();
    }
    void Forget(Pipe *pipe) { Pipes.removeOne(pipe); }

private:
    void Accept(QTcpServer &listener, quint16 serverPort, bool control)
    {
        while (QTcpSocket *node = listener.nextPendingConnection())
            Pipes << new Pipe(*this, node, serverPort, control);
    }
    void ReadMode()
    {
        const LinkMode before = Mode;
        Mode = LinkMode::Read(ModeFile);
        if (before.What == LinkMode::Kind::Silent && Mode.What != LinkMode::Kind::Silent) {
            for (Pipe *pipe : std::as_const(Pipes))
                pipe->Kick();
        }
    }

    quint16 ServerPort;
    QString ModeFile;
    QTcpServer Listener;
    QTimer ModeTimer;
    LinkMode Mode;
    QList<Pipe *> Pipes;
};

Pipe::Pipe(Link &link, QTcpSocket *node, quint16 serverPort, bool control) : QObject(&link), Owner(link), Control(control)
{
    auto *server = new QTcpSocket(this);
    node->setParent(this);
    for (QTcpSocket *socket : {node, server})
        socket->setReadBufferSize(kReadAheadBytes);
    Up = {node, server, {}, false};
    Down = {server, node, {}, false};
    Timer.setSingleShot(true);
    connect(&Timer, &QTimer::timeout, this, &Pipe::ReleaseAll);
    for (Lane *lane : {&Up, &Down}) {
        connect(lane->From, &QTcpSocket::readyRead, this, [this, lane] { Read(*lane); });
        connect(lane->From, &QTcpSocket::disconnected, this, [this, lane] {
            lane->FromClosed = true;
            Read(*lane);
        });
        connect(lane->From, &QTcpSocket::errorOccurred, this, [this, lane] {
            lane->FromClosed = true;
            Read(*lane);
        });
        connect(lane->To, &QTcpSocket::bytesWritten, this, [this, lane] { Read(*lane); });
    }
    // The server may answer before the node's side is read; both wait for the connection.
    connect(server, &QTcpSocket::connected, this, [this] { Kick(); });
    server->connectToHost(QHostAddress::LocalHost, serverPort);
}

void Pipe::Kick()
{
    Read(Up);
    Read(Down);
}

void Pipe::Read(Lane &lane)
{
    if (Owner.CurrentMode().What == LinkMode::Kind::Silent || !lane.From || !lane.To)
        return;
    if (lane.To->state() != QAbstractSocket::ConnectedState && !lane.FromClosed)
        return;
    // Bytes already written but not yet sent hold the reader back as well.
    if (lane.To->bytesToWrite() < kReadAheadBytes) {
        QByteArray bytes = lane.From->readAll();
        if (&lane == &Down && Control)
            bytes = Rewritten(bytes);
        if (!bytes.isEmpty())
            lane.Held.emplace_back(QDateTime::currentMSecsSinceEpoch() + Owner.CurrentMode().DelayMs, bytes);
    }
    Release(lane);
}

void Pipe::ReleaseAll()
{
    Read(Up);
    Read(Down);
}

void Pipe::Release(Lane &lane)
{
    if (Owner.CurrentMode().What == LinkMode::Kind::Silent)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (!lane.Held.empty() && lane.Held.front().first <= now && lane.To) {
        lane.To->write(lane.Held.front().second);
        lane.Held.pop_front();
    }
    if (!lane.Held.empty()) {
        const int wait = static_cast<int>(lane.Held.front().first - now);
        if (!Timer.isActive() || Timer.remainingTime() > wait)
            Timer.start(std::max(1, wait));
        return;
    }
    CloseWhenDrained(lane);
}

void Pipe::CloseWhenDrained(Lane &lane)
{
    if (!lane.FromClosed || (lane.From && lane.From->bytesAvailable() > 0))
        return;
    if (lane.To && lane.To->state() != QAbstractSocket::UnconnectedState)
        lane.To->disconnectFromHost();
    const auto gone = [](const Lane &l) { return l.FromClosed && l.Held.empty(); };
    if (gone(Up) && gone(Down)) {
        Owner.Forget(this);
        deleteLater();
    }
}

// The server's replies, line by line: a passive reply names a port of the link's instead.
QByteArray Pipe::Rewritten(const QByteArray &bytes)
{
    PartialLine += bytes;
    QByteArray out;
    for (qsizetype end = PartialLine.indexOf('\n'); end >= 0; end = PartialLine.indexOf('\n')) {
        out += RewrittenLine(PartialLine.left(end + 1));
        PartialLine.remove(0, end + 1);
    }
    return out;
}

QByteArray Pipe::RewrittenLine(const QByteArray &line)
{
    static const QRegularExpression passive(QStringLiteral("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)"));
    static const QRegularExpression extended(QStringLiteral("\\(\\|\\|\\|(\\d+)\\|\\)"));
    const QString text = QString::fromLatin1(line);
    if (line.startsWith("227 ")) {
        const QRegularExpressionMatch m = passive.match(text);
        if (!m.hasMatch())
            return line;
        const quint16 port = Owner.OpenPassive(static_cast<quint16>(m.captured(5).toInt() * 256 + m.captured(6).toInt()));
        const QString ours = QStringLiteral("127,0,0,1,%1,%2").arg(port / 256).arg(port % 256);
        return QString(text).replace(m.capturedStart(), m.capturedLength(), ours).toLatin1();
    }
    if (line.startsWith("229 ")) {
        const QRegularExpressionMatch m = extended.match(text);
        if (!m.hasMatch())
            return line;
        const quint16 port = Owner.OpenPassive(static_cast<quint16>(m.captured(1).toInt()));
        return QString(text).replace(m.capturedStart(), m.capturedLength(), QStringLiteral("(|||%1|)").arg(port)).toLatin1();
    }
    return line;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool portOk = false;
    const int serverPort = arguments.value(1).toInt(&portOk);
    constexpr int kLastPort = 65535;
    if (arguments.size() != 3 || !portOk || serverPort < 1 || serverPort > kLastPort) {
        std::fprintf(stderr, "usage: fault_link SERVER_PORT MODE_FILE (a port from 1 to 65535)\n");
        return 2;
    }
    Link link(static_cast<quint16>(serverPort), arguments.value(2));
    if (!link.Start()) {
        std::fprintf(stderr, "fault_link: cannot listen on loopback\n");
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(link.Port()));
    std::fflush(stdout);
    return app.exec();
}

#include "watcher/status/http_front.h"

#include <QTcpSocket>
#include <algorithm>

namespace starvane {

namespace {

constexpr int kIdleSweepMs = 1000;
constexpr QByteArrayView kHeadEnd = "\r\n\r\n";

struct ParsedHead {
    HttpRequest Request;
    bool KeepAlive = true;
    // The request carries a body: the page takes none.
    bool Body = false;
};

// The request line and the headers that matter here; none for what is no HTTP/1.x request.
std::optional<ParsedHead> ParseHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
    if (words.size() != 3 || words[0].isEmpty() || !words[1].startsWith('/') || !words[2].startsWith("HTTP/1."))
        return std::nullopt;
    ParsedHead parsed{{words[0], words[1]}, words[2] != "HTTP/1.0", false};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed().toLower();
        if (name == "connection")
            parsed.KeepAlive = value.contains("keep-alive") || (parsed.KeepAlive && !value.contains("close"));
        else if (name == "transfer-encoding" || (name == "content-length" && value != "0"))
            parsed.Body = true;
    }
    return parsed;
}

} // namespace

QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

HttpFront::HttpFront(Handler handler, QObject *parent) : QObject(parent), Handle(std::move(handler))
{
    connect(&Server, &QTcpServer::newConnection, this, &HttpFront::Accept);
    connect(&IdleSweep, &QTimer::timeout, this, &HttpFront::CloseIdle);
    IdleSweep.start(kIdleSweepMs);
}

bool HttpFront::Listen(const QHostAddress &address, quint16 port)
{
    return Server.listen(address, port);
}

// At the cap, the connection idle longest goes: a reader that holds sockets open and sends
// nothing cannot keep the page from a browser that asks.
void HttpFront::Accept()
{
    while (QTcpSocket *socket = Server.nextPendingConnection()) {
        if (Peers.size() >= kMaxConnections) {
            const auto oldest = std::max_element(Peers.cbegin(), Peers.cend(), [](const Peer &a, const Peer &b) {
                return a.Idle.elapsed() < b.Idle.elapsed();
            });
            Drop(oldest.key());
        }
        Peers.insert(socket, {});
        Peers[socket].Idle.start();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            if (const auto peer = Peers.find(socket); peer != Peers.end())
                peer->Idle.start();
        });
        // Queued: a socket may say it is gone from inside a read or a write of ours, and the
        // peer's entry must outlive that call. Queued on the socket itself: an event loop may
        // run deletions ahead of the events queued before them (QTest::qWait does), and the
        // call must then go with the socket, not reach it freed. A socket answered with
        // "Connection: close" is deleted only here, once closed: deleted earlier, it would
        // cut its last answer short.
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket] { Drop(socket); }, Qt::QueuedConnection);
    }
}

void HttpFront::Read(QTcpSocket *socket)
{
    const auto peer = Peers.find(socket);
    if (peer == Peers.end())
        return;
    if (peer->Now != Phase::Open) {
        while (socket->skip(kMaxHeadBytes) > 0) {
        }
        return;
    }
    peer->Idle.start();
    do {
        // Never more than the head's limit is held, whatever the peer sends.
        peer->Head += socket->read(kMaxHeadBytes + kHeadEnd.size() - peer->Head.size());
        for (qsizetype end = peer->Head.indexOf(kHeadEnd); end >= 0; end = peer->Head.indexOf(kHeadEnd)) {
            const QByteArray head = peer->Head.left(end);
            peer->Head.remove(0, end + kHeadEnd.size());
            if (!Serve(socket, head))
                return;
        }
        if (peer->Head.size() > kMaxHeadBytes) {
            Refuse(socket, 431, "Request head too large");
            return;
        }
    } while (socket->bytesAvailable() > 0);
}

bool HttpFront::Serve(QTcpSocket *socket, const QByteArray &head)
{
    const std::optional<ParsedHead> parsed = ParseHead(head);
    if (!parsed) {
        Refuse(socket, 400, "Bad request");
        return false;
    }
    if (parsed->Body) {
        Refuse(socket, 413, "The page takes no request body");
        return false;
    }
    Send(socket, Handle(parsed->Request), parsed->KeepAlive ? Ending::KeepOpen : Ending::Close);
    return parsed->KeepAlive;
}

void HttpFront::Send(QTcpSocket *socket, const HttpReply &reply, Ending ending)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.Status) + ' ' + ReasonPhrase(reply.Status) + "\r\n";
    for (const auto &[name, value] : reply.Headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.Body.size()) + "\r\n";
    if (ending != Ending::KeepOpen)
        out += "Connection: close\r\n";
    socket->write(out + "\r\n" + reply.Body);
    if (ending == Ending::Close) {
        if (const auto peer = Peers.find(socket); peer != Peers.end())
            peer->Now = Phase::Closing;
        socket->disconnectFromHost();
    }
}

void HttpFront::Refuse(QTcpSocket *socket, int status, const QByteArray &why)
{
    const auto peer = Peers.find(socket);
    if (peer == Peers.end())
        return;
    Send(socket, {status, {{"Content-Type", "text/plain; charset=utf-8"}}, why + '\n'}, Ending::Linger);
    // The refusal says it closes; the socket goes once the rest of the request was dropped.
    peer->Head.clear();
    peer->Now = Phase::Lingering;
    peer->Idle.start();
    while (socket->skip(kMaxHeadBytes) > 0) {
    }
}

// A socket is deleted only here, after it left Peers: Peers never holds a freed socket.
void HttpFront::Drop(QTcpSocket *socket)
{
    Peers.remove(socket);
    socket->abort();
    socket->deleteLater();
}

// Idle: nothing read and nothing sent for kIdleMs, whatever is left to send: a peer that
// stopped reading holds the rest of its answer in the watcher's memory.
void HttpFront::CloseIdle()
{
    QList<QTcpSocket *> idle;
    for (auto it = Peers.cbegin(); it != Peers.cend(); ++it) {
        const int limit = it.value().Now == Phase::Lingering ? kLingerMs : kIdleMs;
        if (it.value().Idle.hasExpired(limit))
            idle << it.key();
    }
    for (QTcpSocket *socket : idle)
        Drop(socket);
}

} // namespace starvane

#pragma once
// A small HTTP/1.1 server with every input bounded, for the status page: a request head of at
// most kMaxHeadBytes (431 past it), no request body (413), an idle connection (nothing read
// and nothing sent) closed after kIdleMs, "Connection: close" honoured, and at most
// kMaxConnections open at once (the one idle longest makes room for a new one), closing ones
// included. Whatever a peer sends or leaves unread, the watcher's memory and file descriptors
// stay bounded: its FTP sessions always have theirs.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <functional>

class QTcpSocket;

namespace starvane {

struct HttpRequest {
    QByteArray Method;
    // The request target as sent ("/api/status?x=1").
    QByteArray Target;
};

struct HttpReply {
    int Status = 200;
    QList<std::pair<QByteArray, QByteArray>> Headers;
    QByteArray Body;
};

class HttpFront : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxHeadBytes = 16 * 1024;
    static constexpr int kIdleMs = 10000;
    static constexpr int kMaxConnections = 64;
    static constexpr int kLingerMs = 2000;

    using Handler = std::function<HttpReply(const HttpRequest &)>;
    explicit HttpFront(Handler handler, QObject *parent = nullptr);

    bool Listen(const QHostAddress &address, quint16 port);
    // The connections open now.
    qsizetype Connections() const { return Peers.size(); }

private:
    enum class Phase {
        // Taking requests.
        Open,
        // Refused with a request still coming: what it sends is read and dropped for
        // kLingerMs, so that closing with unread bytes does not reset the connection
        // before the peer has read the refusal.
        Lingering,
        // Answered with "Connection: close": closes once the answer is sent. It stays among
        // the peers until then, so that an answer the peer never reads is counted and swept.
        Closing,
    };
    struct Peer {
        // The bytes of the request head read so far.
        QByteArray Head;
        QElapsedTimer Idle;
        Phase Now = Phase::Open;
    };
    void Accept();
    void Read(QTcpSocket *socket);
    // Answers a request head; false when the connection is to close.
    bool Serve(QTcpSocket *socket, const QByteArray &head);
    // How a connection goes on after an answer: open for the next request, closed once the
    // answer is sent, or lingering (see Peer).
    enum class Ending { KeepOpen, Close, Linger };
    void Send(QTcpSocket *socket, const HttpReply &reply, Ending ending);
    void Refuse(QTcpSocket *socket, int status, const QByteArray &why);
    void Drop(QTcpSocket *socket);
    void CloseIdle();

    Handler Handle;
    QTcpServer Server;
    QHash<QTcpSocket *, Peer> Peers;
    QTimer IdleSweep;
};

// The reason phrase of the statuses the page answers with.
QByteArray ReasonPhrase(int status);

} // namespace starvane

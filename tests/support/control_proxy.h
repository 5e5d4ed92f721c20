#pragma once
// A proxy on the FTP control connection, between the programs under test and the test
// server: it forwards every byte, and on request holds the server's replies back for a while
// (a slow link) or stops forwarding them on the sessions open at a moment (a wedged session,
// a firewall that forgot the connection) while new sessions are served as before. A test may
// look at each command before it is forwarded (and keep it from the server) and at each reply
// once it was passed on, to act at an exact moment of a client's exchange. Data connections
// go to the server directly: clients take only the port of a passive reply.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <functional>
#include <list>
#include <memory>

namespace starvane::test {

// The commands a client sent on the wire from the first that starts with from to the first
// after it that starts with to, both counted; none when either is not there.
QList<QByteArray> CommandsBetween(const QByteArray &traffic, const QByteArray &from, const QByteArray &to);

class ControlProxy : public QObject {
    Q_OBJECT
public:
    explicit ControlProxy(quint16 serverPort, QObject *parent = nullptr);
    ~ControlProxy() override;

    bool Start();
    quint16 Port() const { return Listener.serverPort(); }
    QString PortText() const { return QString::number(Port()); }
    // Every reply of the server reaches its client this much later.
    void SetReplyDelay(int ms) { DelayMs = ms; }
    // Once a client sends a command holding fragment, no reply reaches any session open at
    // that moment again; sessions opened later are served.
    void SilenceWhenSent(const QByteArray &fragment) { SilenceFragment = fragment; }
    // How many sessions have been silenced.
    int Silenced() const { return SilencedCount; }
    // Each command a client sends, without its line end, is handed to filter before it is
    // forwarded; one the filter returns false for never reaches the server (its client waits
    // for a reply that does not come). From the next bytes a client sends; plain sessions
    // only (a session under TLS sends no lines to read).
    using CommandFilter = std::function<bool(const QByteArray &command)>;
    void FilterCommands(CommandFilter filter) { Filter = std::move(filter); }
    // Each line of a reply that ends it ("226 Transfer complete"; "150 ..." too), without its
    // line end, is handed to watch with the command it answers ("" for the greeting), once
    // the reply has been written to its client's connection. Plain sessions only.
    using ReplyWatch = std::function<void(const QByteArray &command, const QByteArray &reply)>;
    void WatchReplies(ReplyWatch watch) { Watch = std::move(watch); }
    // Every byte that crossed the control connections, both ways, as a capture on the wire
    // would show it.
    const QByteArray &Traffic() const { return Seen; }
    // Keeps nothing of what crosses (a long benchmark would fill memory with it).
    void KeepNoTraffic() { Keeping = false; }

private:
    struct Session {
        QPointer<QTcpSocket> Client;
        QPointer<QTcpSocket> Server;
        QByteArray ClientLine;
        // The bytes at the start of ClientLine already sent on to the server.
        qsizetype SentOfLine = 0;
        QByteArray ServerLine;
        // The commands forwarded whose final reply has not yet passed, oldest first.
        std::deque<QByteArray> Unanswered;
        std::deque<std::pair<qint64, QByteArray>> Held;
        QTimer Release;
        bool Silent = false;
    };
    void OnNewClient();
    void ForwardCommands(Session &session);
    void HoldReply(Session &session);
    void ReleaseDue(Session &session);
    void SilenceAll();
    // The reply lines in bytes were just written to the session's client: each that ends a
    // reply answers the oldest command waiting, and goes to Watch.
    void PassedOn(Session &session, const QByteArray &bytes);

    quint16 ServerPort;
    QTcpServer Listener;
    std::list<std::unique_ptr<Session>> Sessions;
    int DelayMs = 0;
    QByteArray SilenceFragment;
    int SilencedCount = 0;
    CommandFilter Filter;
    ReplyWatch Watch;
    QByteArray Seen;
    bool Keeping = true;
};

} // namespace starvane::test

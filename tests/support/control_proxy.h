#pragma once
// A proxy on the FTP control connection, between the programs under test and the test
// server: it forwards every byte, and on request holds the server's replies back for a while
// (a slow link) or stops forwarding them on the sessions open at a moment (a wedged session,
// a firewall that forgot the connection) while new sessions are served as before. Data
// connections go to the server directly: clients take only the port of a passive reply.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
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
        std::deque<std::pair<qint64, QByteArray>> Held;
        QTimer Release;
        bool Silent = false;
    };
    void OnNewClient();
    void ForwardCommands(Session &session);
    void HoldReply(Session &session);
    void ReleaseDue(Session &session);
    void SilenceAll();

    quint16 ServerPort;
    QTcpServer Listener;
    std::list<std::unique_ptr<Session>> Sessions;
    int DelayMs = 0;
    QByteArray SilenceFragment;
    int SilencedCount = 0;
    QByteArray Seen;
    bool Keeping = true;
};

} // namespace starvane::test

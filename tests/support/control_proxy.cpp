#include "tests/support/control_proxy.h"

#include <algorithm>

#include <QDateTime>
#include <QHostAddress>

namespace starvane::test {

QList<QByteArray> CommandsBetween(const QByteArray &traffic, const QByteArray &from, const QByteArray &to)
{
    // A command is an upper-case verb alone or followed by a blank; replies start with digits.
    const auto isCommand = [](const QByteArray &line) {
        const QByteArray verb = line.trimmed().split(' ').value(0);
        return !verb.isEmpty() && std::all_of(verb.begin(), verb.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    };
    QList<QByteArray> commands;
    bool inside = false;
    for (const QByteArray &line : traffic.split('\n')) {
        if (!inside && line.startsWith(from))
            inside = true;
        if (!inside || !isCommand(line))
            continue;
        commands << line.trimmed();
        if (line.startsWith(to) && commands.size() > 1)
            return commands;
    }
    return {};
}

ControlProxy::ControlProxy(quint16 serverPort, QObject *parent)
    : QObject(parent), ServerPort(serverPort)
{
    connect(&Listener, &QTcpServer::newConnection, this, &ControlProxy::OnNewClient);
}

ControlProxy::~ControlProxy()
{
    for (const auto &session : Sessions) {
        if (session->Client)
            session->Client->abort();
        if (session->Server)
            session->Server->abort();
    }
}

bool ControlProxy::Start()
{
    return Listener.listen(QHostAddress::LocalHost, 0);
}

void ControlProxy::OnNewClient()
{
    while (QTcpSocket *client = Listener.nextPendingConnection()) {
        auto session = std::make_unique<Session>();
        Session &s = *session;
        s.Client = client;
        s.Server = new QTcpSocket(this);
        s.Release.setSingleShot(true);
        connect(&s.Release, &QTimer::timeout, this, [this, &s] { ReleaseDue(s); });
        connect(client, &QTcpSocket::readyRead, this, [this, &s] { ForwardCommands(s); });
        connect(s.Server, &QTcpSocket::readyRead, this, [this, &s] { HoldReply(s); });
        // Either end closing closes the other, as a real connection would.
        connect(client, &QTcpSocket::disconnected, s.Server, &QTcpSocket::disconnectFromHost);
        connect(s.Server, &QTcpSocket::disconnected, client, [&s] {
            if (!s.Silent && s.Held.empty() && s.Client)
                s.Client->disconnectFromHost();
        });
        s.Server->connectToHost(QHostAddress::LocalHost, ServerPort);
        Sessions.push_back(std::move(session));
    }
}

void ControlProxy::ForwardCommands(Session &session)
{
    const QByteArray bytes = session.Client->readAll();
    if (Keeping)
        Seen += bytes;
    if (session.Server)
        session.Server->write(bytes);
    if (SilenceFragment.isEmpty())
        return;
    session.ClientLine += bytes;
    while (true) {
        const qsizetype end = session.ClientLine.indexOf('\n');
        if (end < 0)
            break;
        const QByteArray line = session.ClientLine.left(end);
        session.ClientLine.remove(0, end + 1);
        if (line.contains(SilenceFragment)) {
            SilenceFragment.clear();
            SilenceAll();
            return;
        }
    }
}

void ControlProxy::SilenceAll()
{
    for (const auto &session : Sessions) {
        if (session->Client && session->Client->state() == QAbstractSocket::ConnectedState && !session->Silent) {
            session->Silent = true;
            session->Held.clear();
            ++SilencedCount;
        }
    }
}

void ControlProxy::HoldReply(Session &session)
{
    const QByteArray bytes = session.Server->readAll();
    if (Keeping)
        Seen += bytes;
    if (session.Silent)
        return;
    session.Held.emplace_back(QDateTime::currentMSecsSinceEpoch() + DelayMs, bytes);
    if (!session.Release.isActive())
        ReleaseDue(session);
}

void ControlProxy::ReleaseDue(Session &session)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (!session.Held.empty() && session.Held.front().first <= now) {
        if (session.Client && !session.Silent)
            session.Client->write(session.Held.front().second);
        session.Held.pop_front();
    }
    if (!session.Held.empty())
        session.Release.start(static_cast<int>(session.Held.front().first - now));
    else if (session.Server && session.Server->state() == QAbstractSocket::UnconnectedState && session.Client)
        session.Client->disconnectFromHost();
}

} // namespace starvane::test

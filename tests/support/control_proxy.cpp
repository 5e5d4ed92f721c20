#include "tests/support/control_proxy.h"

#include <algorithm>

#include <QDateTime>
#include <QHostAddress>

namespace starvane::test {

namespace {

// Bounds on what is kept of a session's lines: a session under TLS sends none.
constexpr size_t kMaxUnanswered = 64;
constexpr qsizetype kMaxLine = 8192;

} // namespace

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
    // Closes the sockets while Sessions is still whole: abort() can emit disconnected, and the
    // slot for the server's end reads its Session.
    for (const auto &session : Sessions) {
        if (session->Client)
            session->Client->abort();
        if (session->Server)
            session->Server->abort();
    }
}

bool ControlProxy::Start()
{
    // Port 0 lets the system choose a free port, which Port() then reports.
    return Listener.listen(QHostAddress::LocalHost, 0);
}

void ControlProxy::OnNewClient()
{
    while (QTcpSocket *client = Listener.nextPendingConnection()) {
        auto session = std::make_unique<Session>();
        // The reference stays good after the move into Sessions below, since only the unique_ptr
        // moves and not the Session it points to.
        Session &s = *session;
        s.Client = client;
        s.Server = new QTcpSocket(this);
        s.Release.setSingleShot(true);
        connect(&s.Release, &QTimer::timeout, this, [this, &s] { ReleaseDue(s); });
        connect(client, &QTcpSocket::readyRead, this, [this, &s] { ForwardCommands(s); });
        connect(s.Server, &QTcpSocket::readyRead, this, [this, &s] { HoldReply(s); });
        // Either end closing closes the other, as a real connection would.
        connect(client, &QTcpSocket::disconnected, s.Server, &QTcpSocket::disconnectFromHost);
        // When replies are still held, the client is left open here and ReleaseDue closes it after
        // the last one. A silenced client sees no close, just as it sees no reply.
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
    // Without a filter every byte goes on as it came; with one, each whole line once it has
    // been looked at.
    session.ClientLine += bytes;
    const bool filtering = bool(Filter);
    if (!filtering) {
        if (session.Server)
            session.Server->write(bytes);
        session.SentOfLine = session.ClientLine.size();
    }
    while (true) {
        const qsizetype end = session.ClientLine.indexOf('\n');
        if (end < 0)
            break;
        const QByteArray line = session.ClientLine.left(end + 1);
        session.ClientLine.remove(0, end + 1);
        // What went before a filter was set is not sent again.
        const qsizetype sent = std::min(session.SentOfLine, line.size());
        session.SentOfLine -= sent;
        const QByteArray command = line.trimmed();
        // A copy: the filter may set another in its place.
        const CommandFilter filter = Filter;
        const bool forwarded = !filter || filter(command);
        if (forwarded && filtering && session.Server)
            session.Server->write(line.mid(sent));
        if (forwarded)
            session.Unanswered.push_back(command);
        // (A session under TLS sends no lines: what it sends is not kept.)
        if (session.Unanswered.size() > kMaxUnanswered)
            session.Unanswered.pop_front();
        if (!SilenceFragment.isEmpty() && line.contains(SilenceFragment)) {
            SilenceFragment.clear();
            SilenceAll();
            return;
        }
    }
    if (session.ClientLine.size() > kMaxLine) {
        session.ClientLine.clear();
        session.SentOfLine = 0;
    }
}

void ControlProxy::PassedOn(Session &session, const QByteArray &bytes)
{
    session.ServerLine += bytes;
    while (true) {
        const qsizetype end = session.ServerLine.indexOf('\n');
        if (end < 0)
            break;
        const QByteArray line = session.ServerLine.left(end).trimmed();
        session.ServerLine.remove(0, end + 1);
        // "ddd text" ends a reply; "ddd-text" and the lines after it continue one.
        const bool ends = line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })
                          && (line.size() == 3 || line[3] == ' ');
        if (!ends)
            continue;
        QByteArray command;
        if (!session.Unanswered.empty()) {
            command = session.Unanswered.front();
            // A preliminary reply ("150") leaves its command waiting for the final one.
            if (line[0] != '1')
                session.Unanswered.pop_front();
        }
        if (const ReplyWatch watch = Watch)
            watch(command, line);
    }
    if (session.ServerLine.size() > kMaxLine)
        session.ServerLine.clear();
}

void ControlProxy::SilenceAll()
{
    for (const auto &session : Sessions) {
        // Sessions already closed or silenced are passed over, so SilencedCount counts each
        // session once.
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
        if (session.Client && !session.Silent) {
            const QByteArray bytes = session.Held.front().second;
            session.Client->write(bytes);
            // On its way to the client before a watch acts on it.
            if (Watch)
                session.Client->flush();
            PassedOn(session, bytes);
        }
        session.Held.pop_front();
    }
    if (!session.Held.empty())
        session.Release.start(static_cast<int>(session.Held.front().first - now));
    else if (session.Server && session.Server->state() == QAbstractSocket::UnconnectedState && session.Client)
        session.Client->disconnectFromHost();
}

} // namespace starvane::test

/*
 * Each socket's unread bytes wait in a property of that socket until the headers and the announced
 * body are whole; only then is the request counted and answered by the mode set at that moment.
 * Both slots run from the event loop, so a waiting test must keep it turning.
 */
#include "tests/support/http_receiver.h"

#include <QHostAddress>

namespace starvane::test {

HttpReceiver::HttpReceiver(QObject *parent) : QObject(parent)
{
    connect(&Listener, &QTcpServer::newConnection, this, &HttpReceiver::OnConnection);
}

bool HttpReceiver::Start()
{
    // Port 0 lets the system pick a free port, so Url() is usable only after this succeeds.
    return Listener.listen(QHostAddress::LocalHost, 0);
}

QString HttpReceiver::Url() const
{
    return QStringLiteral("http://127.0.0.1:%1/notify").arg(Listener.serverPort());
}

void HttpReceiver::OnConnection()
{
    while (QTcpSocket *socket = Listener.nextPendingConnection()) {
        // Closed unread, such a connection never adds to Arrived.
        if (Now == Answer::Refuse) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnData(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void HttpReceiver::OnData(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    qsizetype length = 0;
    for (const QByteArray &line : buffer.left(end).split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    // With end 100 and length 20, the request is whole at 124 bytes.
    if (buffer.size() < end + 4 + length)
        return;
    ++Arrived;
    const QByteArray body = buffer.mid(end + 4, length);
    socket->setProperty("buffer", buffer.mid(end + 4 + length));
    switch (Now) {
    case Answer::Take:
        Bodies << body;
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        break;
    case Answer::Error: socket->write("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"); break;
    // Reached when the mode turned to Refuse after the connection was accepted.
    case Answer::Refuse: socket->abort(); break;
    case Answer::Stall: break;
    }
}

} // namespace starvane::test

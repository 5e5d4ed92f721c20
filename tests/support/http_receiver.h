#pragma once
// A receiver of HTTP requests on loopback, for the notifications: it answers each POST as
// told (taken with 200, an error status, a connection closed at once, or no answer at all)
// and keeps the bodies of the requests it took.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace starvane::test {

class HttpReceiver : public QObject {
    Q_OBJECT
public:
    enum class Answer { Take, Error, Refuse, Stall };

    explicit HttpReceiver(QObject *parent = nullptr);
    bool Start();
    QString Url() const;
    void SetAnswer(Answer answer) { Now = answer; }
    // The bodies of the requests answered 200, in order.
    const QList<QByteArray> &Taken() const { return Bodies; }
    // Every request that arrived whole, whatever the answer.
    int Requests() const { return Arrived; }

private:
    void OnConnection();
    void OnData(QTcpSocket *socket);

    QTcpServer Listener;
    Answer Now = Answer::Take;
    QList<QByteArray> Bodies;
    int Arrived = 0;
};

} // namespace starvane::test

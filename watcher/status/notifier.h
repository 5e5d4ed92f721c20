#pragma once
// The managing watcher's notifications: a small JSON document POSTed to WatchNotifyUrl when a
// scene finishes, when frames are given up, when a node goes offline or comes back, and when
// a queue file is damaged (the fields are in docs/status_page.md). Delivery runs beside the
// passes and never holds one up: one request at a time, each with a deadline, retried with a
// back-off until the receiver takes it. The notices waiting are bounded; when the bound is
// reached the oldest is dropped, and the drop is said, naming the notice.

#include "core/farm_event.h"

#include <QByteArray>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <deque>

class QNetworkReply;

namespace starvane {

// "sceneFinished", "framesGivenUp", "nodeOffline", "nodeBack", "queueDamaged": the events
// told; the others are not.
std::optional<QString> NoticeName(FarmEventKind kind);
QByteArray NoticeJson(const FarmEvent &event, const QString &watcher, const QDateTime &at);

// Why url cannot take notifications ("" when it can): an http:// or https:// address.
QString NotifyUrlProblem(const QString &url);

class Notifier : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kWaitingLimit = 100;
    static constexpr int kDeadlineMs = 10000;
    static constexpr int kFirstRetryMs = 2000;
    static constexpr int kLastRetryMs = 300000;

    Notifier(const QUrl &url, const QString &watcher, QObject *parent = nullptr);

    // Queues the notice of an event told, and returns at once; other events are not told.
    void Send(const FarmEvent &event);
    // Notices not delivered yet, the one under way among them.
    qsizetype Waiting() const { return Queue.size(); }

signals:
    // A failed delivery (the first of a run of failures), and each notice dropped: errors.
    void Failed(const QString &text);
    // The receiver took a notice.
    void Delivered();

private:
    struct Pending {
        QByteArray Body;
        QString Shown;
    };
    void PostNext();
    void OnReply();
    void RetryLater(const QString &cause);

    QUrl Url;
    QString ShownUrl;
    QString Watcher;
    QNetworkAccessManager Net;
    std::deque<Pending> Queue;
    QPointer<QNetworkReply> InFlight;
    QTimer Retry;
    int Failures = 0;
};

} // namespace starvane

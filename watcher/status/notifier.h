#pragma once
// The managing watcher's notifications: a small JSON document POSTed to WatchNotifyUrl when a
// scene finishes, when frames are given up, when a node goes offline or comes back, and when
// a queue file is damaged (the fields are in docs/status_page.md). Delivery runs beside the
// passes and never holds one up: one request at a time, each with a deadline, retried with a
// back-off until the receiver takes it. The notices waiting are bounded; when the bound is
// reached the oldest is dropped, and the drop is said, naming the notice.

#include "core/naming.h"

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

struct FarmNotice {
    enum class Kind { SceneFinished, FramesGivenUp, NodeOffline, NodeBack, QueueDamaged };
    Kind What = Kind::SceneFinished;
    // The scene and its queue (a scene's notices), its frames given up, the node (a node's),
    // the damaged file (a queue's), and a line a person can read.
    QString Scene;
    bool Onsite = false;
    QList<FrameRange> Frames;
    QString Node;
    QString File;
    QString Text;
};

// "sceneFinished", "framesGivenUp", "nodeOffline", "nodeBack", "queueDamaged".
QString NoticeName(FarmNotice::Kind kind);
QByteArray NoticeJson(const FarmNotice &notice, const QString &watcher, const QDateTime &at);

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

    // Queues the notice and returns at once.
    void Send(const FarmNotice &notice);
    // Notices not delivered yet, the one under way among them.
    qsizetype Waiting() const { return Queue.size(); }

signals:
    // A failed delivery (the first of a run of failures), and each notice dropped.
    void Said(const QString &line);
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

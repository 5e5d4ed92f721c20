/*
 * Posts chosen farm events as JSON to one web address, one at a time and in order. Send puts a
 * notice at the end of Queue, PostNext posts the front one, and OnReply removes it after a 2xx
 * answer or leaves it there for RetryLater to try again. InFlight and the Retry timer decide
 * between them whether a new post may start.
 */
#include "watcher/status/notifier.h"

#include "core/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace starvane {

// Decides which events are sent at all, since Send drops those without a name. The switch has no
// default, so a compiler that warns of unhandled enum values points here when a kind is added.
std::optional<QString> NoticeName(FarmEventKind kind)
{
    switch (kind) {
    case FarmEventKind::SceneFinished: return QStringLiteral("sceneFinished");
    case FarmEventKind::FramesGivenUp: return QStringLiteral("framesGivenUp");
    case FarmEventKind::NodeOffline: return QStringLiteral("nodeOffline");
    case FarmEventKind::NodeBack: return QStringLiteral("nodeBack");
    case FarmEventKind::QueueDamaged: return QStringLiteral("queueDamaged");
    // The notices keep the kinds their receivers know.
    case FarmEventKind::Said:
    case FarmEventKind::FramesRequeued:
    case FarmEventKind::DropRefused:
    case FarmEventKind::NodeKeepsOff:
    case FarmEventKind::BatchClaimed:
    case FarmEventKind::BatchRendered:
    case FarmEventKind::ImagesMissing:
    case FarmEventKind::RendererCrashed:
    case FarmEventKind::KeptOff:
    case FarmEventKind::SavesNoImages:
    case FarmEventKind::LockGivenUp: break;
    }
    return std::nullopt;
}

QByteArray NoticeJson(const FarmEvent &notice, const QString &watcher, const QDateTime &at)
{
    QJsonObject document{{"version", 1},
                         {"event", NoticeName(notice.Kind).value_or(QString())},
                         {"at", at.toUTC().toString(Qt::ISODate)},
                         {"watcher", ShownText(watcher)},
                         {"text", ShownText(notice.Text)}};
    // The fields from here on are left out when the event lacks them, not written empty. The queue
    // goes only with a scene, and is given as Offsite when the event names none.
    if (!notice.Scene.isEmpty()) {
        document.insert("scene", ShownText(notice.Scene));
        document.insert("queue", QueueName(notice.In.value_or(Queue::Offsite)));
    }
    if (!notice.Frames.isEmpty()) {
        // Runs, never frame by frame: a run of a million frames is one object.
        QJsonArray runs;
        for (const auto &[first, last] : notice.Frames)
            runs.append(QJsonObject{{"first", first}, {"last", last}});
        document.insert("frames", runs);
    }
    if (!notice.Node.isEmpty())
        document.insert("node", ShownText(notice.Node));
    if (!notice.File.isEmpty())
        document.insert("file", ShownText(notice.File));
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

namespace {

// What a notice is about: its scene, its node or its file.
QString Subject(const FarmEvent &notice)
{
    if (!notice.Scene.isEmpty())
        return notice.Scene;
    return notice.Node.isEmpty() ? notice.File : notice.Node;
}

} // namespace

// Returns an empty string for a usable address, else the line to show. StrictMode matters: Qt's
// default tolerant parsing would mend some malformed addresses and let them pass.
QString NotifyUrlProblem(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (parsed.isValid() && (scheme == u"http" || scheme == u"https") && !parsed.host().isEmpty())
        return {};
    return QStringLiteral("WatchNotifyUrl is no http:// or https:// address.\r\n");
}

// ShownUrl is the address without user name and password, for the messages; the requests use the
// full Url.
Notifier::Notifier(const QUrl &url, const QString &watcher, QObject *parent)
    : QObject(parent), Url(url), ShownUrl(url.toDisplayString(QUrl::RemoveUserInfo)), Watcher(watcher)
{
    Retry.setSingleShot(true);
    connect(&Retry, &QTimer::timeout, this, &Notifier::PostNext);
}

void Notifier::Send(const FarmEvent &event)
{
    const std::optional<QString> name = NoticeName(event.Kind);
    if (!name)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    Queue.push_back({NoticeJson(event, Watcher, now), *name + u' ' + ShownText(Subject(event)) + QStringLiteral(" at ") + DateTimeText(now)});
    // The oldest waiting goes, never the one under way: its answer may be on its way.
    while (Queue.size() > kWaitingLimit) {
        // While a post is under way its notice is still at the front, so the oldest waiting is the
        // second entry. During a retry pause nothing is in flight, and the front itself may go.
        const auto oldest = Queue.begin() + (InFlight ? 1 : 0);
        emit Failed(QStringLiteral("Notification dropped, %1 were waiting for %2: %3").arg(kWaitingLimit).arg(ShownUrl, oldest->Shown));
        Queue.erase(oldest);
    }
    // With a retry pending the notice only joins the queue, so a burst of events does not cut the
    // pause short.
    if (!InFlight && !Retry.isActive())
        PostNext();
}

void Notifier::PostNext()
{
    if (Queue.empty() || InFlight)
        return;
    QNetworkRequest request(Url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(kDeadlineMs);
    // A redirect could send the farm's news elsewhere than the setting says.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The notice stays at the front until it is delivered, so a failed post is repeated with the
    // same body and its original time.
    InFlight = Net.post(request, Queue.front().Body);
    connect(InFlight, &QNetworkReply::finished, this, &Notifier::OnReply);
}

void Notifier::OnReply()
{
    QNetworkReply *reply = InFlight;
    // Cleared before anything else, because PostNext does nothing while InFlight is set. The reply
    // is released with deleteLater, as this slot runs from the reply's own signal.
    InFlight = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only a 2xx status counts as delivered; a redirect, which is not followed, ends up here too.
    // Status is 0 when no HTTP answer came, and then the network error's text is the cause,
    // otherwise the status number.
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        RetryLater(reply->error() != QNetworkReply::NoError && status == 0 ? reply->errorString()
                                                                           : QStringLiteral("HTTP %1").arg(status));
        return;
    }
    Failures = 0;
    // Removed before PostNext runs, or the same notice would be posted again.
    Queue.pop_front();
    emit Delivered();
    PostNext();
}

void Notifier::RetryLater(const QString &cause)
{
    // The pause doubles with each failure in a row: after three earlier ones it is eight times
    // kFirstRetryMs, up to kLastRetryMs. The shift stops at 10 and is done in 64 bits, so a long
    // outage cannot overflow it.
    const int pause = static_cast<int>(std::min<qint64>(kLastRetryMs, qint64(kFirstRetryMs) << std::min(Failures, 10)));
    // Only the first failure in a row is reported; a delivery sets Failures back to 0, and the
    // next failure is told again.
    if (Failures == 0)
        emit Failed(QStringLiteral("Notification to %1 failed (%2); trying again in %3 s, and after each failure a while longer")
                      .arg(ShownUrl, cause)
                      .arg(pause / 1000));
    ++Failures;
    Retry.start(pause);
}

} // namespace starvane

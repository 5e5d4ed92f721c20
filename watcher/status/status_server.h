#pragma once
// The status page's server: a read-only page with its script and style built into the
// program, the board's JSON at "/api/status", the farm's figures at "/metrics" and the
// thumbnails. Only GET is answered;
// every other method, path or an overlong address gets a 4xx. Answers are built from what
// the board and the cache already hold, so readers never wait on the server or a pass. The
// HTTP itself is a bounded front of our own (http_front.h): Qt HTTP Server 6.4 reads a
// request body and head of any size into memory and keeps idle sockets for ever.

#include "watcher/status/http_front.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

namespace starvane {

class StatusBoard;
class ThumbnailCache;

class StatusServer : public QObject {
    Q_OBJECT
public:
    // Longer addresses are refused (414).
    static constexpr qsizetype kLongestAddress = 2048;
    static constexpr char kStatusPath[] = "/api/status";
    static constexpr char kHistoryPath[] = "/api/history";
    static constexpr char kMetricsPath[] = "/metrics";

    // metrics gives the text of "/metrics" as it stands.
    StatusServer(const StatusBoard &board, const ThumbnailCache &thumbnails, std::function<QByteArray()> metrics,
                 QObject *parent = nullptr);

    // Listens at address and port; "" once it does, else why not.
    QString Listen(const QString &address, int port);
    // "http://127.0.0.1:8080/"
    QString PageAddress() const { return Page; }
    qsizetype Connections() const { return Server.Connections(); }

private:
    HttpReply Answer(const HttpRequest &request) const;

    const StatusBoard &Board;
    const ThumbnailCache &Thumbnails;
    std::function<QByteArray()> Metrics;
    HttpFront Server;
    QString Page;
};

} // namespace starvane

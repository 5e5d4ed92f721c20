/*
 * Turns each request into one complete reply for the farm's status page. The constructor gives the
 * HTTP front a handler that calls Answer, and Listen opens the port and works out the page's
 * address. Answer tests size and method first, then compares the path with the fixed addresses,
 * the built-in files and the thumbnail pattern, and ends in a 404. It changes nothing in the board
 * or the cache, which are held by reference and must outlive the server.
 */
#include "watcher/status/status_server.h"

#include "watcher/status/farm_status.h"
#include "watcher/status/thumbnail_cache.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace starvane {

namespace {

struct BuiltInFile {
    const char *Path;
    const char *Resource;
    const char *Type;
};
constexpr BuiltInFile kBuiltIn[] = {
    {"/", ":/status_page/index.html", "text/html; charset=utf-8"},
    {"/status.js", ":/status_page/status.js", "text/javascript; charset=utf-8"},
    {"/status.css", ":/status_page/status.css", "text/css; charset=utf-8"},
};

// Gives an empty array when the resource cannot be opened.
QByteArray Resource(const char *path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

HttpReply PageReply(const QByteArray &body, const QByteArray &type, int status = 200)
{
    // Nothing of the page comes from elsewhere, and nothing else may run in it.
    return {status,
            {{"Content-Type", type},
             {"Cache-Control", "no-store"},
             {"X-Content-Type-Options", "nosniff"},
             {"Content-Security-Policy", "default-src 'self'; img-src 'self'; frame-ancestors 'none'"}},
            body};
}

HttpReply Refusal(int status, const QByteArray &why)
{
    return PageReply(why + '\n', "text/plain; charset=utf-8", status);
}

} // namespace

// Server is declared after Board, Thumbnails and Metrics, so what Answer reads is set up before
// the handler exists.
StatusServer::StatusServer(const StatusBoard &board, const ThumbnailCache &thumbnails, std::function<QByteArray()> metrics,
                           QObject *parent)
    : QObject(parent), Board(board), Thumbnails(thumbnails), Metrics(std::move(metrics)),
      Server([this](const HttpRequest &request) { return Answer(request); })
{
}

QString StatusServer::Listen(const QString &address, int port)
{
    // Only a literal IP address parses here; a host name such as "localhost" is not looked up and
    // is refused.
    const QHostAddress host(address);
    if (host.isNull())
        return QStringLiteral("\"") + address + QStringLiteral("\" is no IP address");
    if (port <= 0 || port > 65535)
        return QStringLiteral("%1 is no port").arg(port);
    if (!Server.Listen(host, quint16(port)))
        return QStringLiteral("nothing listens at %1 port %2 (in use, or not an address of this machine)").arg(address).arg(port);
    const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address + u']' : address;
    Page = QStringLiteral("http://%1:%2/").arg(shown).arg(port);
    return {};
}

HttpReply StatusServer::Answer(const HttpRequest &request) const
{
    if (request.Target.size() > kLongestAddress)
        return Refusal(414, "Address too long");
    if (request.Method != "GET")
        return {405, {{"Allow", "GET"}, {"Content-Type", "text/plain; charset=utf-8"}}, {}};
    // The query is left out of the comparison, so "/status.js?v=2" still finds "/status.js".
    const QString path = QUrl::fromEncoded(request.Target).path(QUrl::FullyEncoded);
    if (path == QLatin1String(kStatusPath))
        return PageReply(Board.Json(), "application/json");
    if (path == QLatin1String(kHistoryPath))
        return PageReply(Board.History(), "application/json");
    if (path == QLatin1String(kMetricsPath))
        return PageReply(Metrics(), "text/plain; version=0.0.4; charset=utf-8");
    for (const BuiltInFile &file : kBuiltIn) {
        if (path == QLatin1String(file.Path))
            return PageReply(Resource(file.Resource), file.Type);
    }
    // The captured part is the file name alone: "/thumbnails/3.png" asks the cache for "3.png".
    static const QRegularExpression thumbnail(QStringLiteral("^/thumbnails/([0-9]{1,9}\\.png)$"));
    if (const QRegularExpressionMatch match = thumbnail.match(path); match.hasMatch()) {
        const QByteArray png = Thumbnails.Png(match.captured(1));
        // An unknown number and a picture not fetched yet both come back empty and fall through to
        // the 404.
        if (!png.isEmpty())
            return PageReply(png, "image/png");
    }
    return Refusal(404, "Not found");
}

} // namespace starvane

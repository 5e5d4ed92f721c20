/*
 * Serves the farm's status page through Qt HTTP Server, with the library's missing-request handler
 * as the single way in. Listen opens the port and works out the page's address. Answer refuses
 * overlong addresses and methods other than GET, then tries the status path, the built-in files
 * and the thumbnails in that order. Send puts the same protective headers on pages, data and
 * refusals alike, except for the 405, which Answer writes itself. The board and the cache are held
 * by reference and must outlive the server.
 */
#include "watcher/status_server.h"

#include "watcher/farm_status.h"
#include "watcher/thumbnail_cache.h"

#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRegularExpression>

namespace starvane {

namespace {

using Status = QHttpServerResponder::StatusCode;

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

void Send(QHttpServerResponder &responder, const QByteArray &body, const QByteArray &type, Status status = Status::Ok)
{
    // Nothing of the page comes from elsewhere, and nothing else may run in it.
    responder.write(body,
                    {{"Content-Type", type},
                     {"Cache-Control", "no-store"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Content-Security-Policy", "default-src 'self'; img-src 'self'; frame-ancestors 'none'"}},
                    status);
}

void Refuse(QHttpServerResponder &responder, Status status, const QByteArray &why)
{
    Send(responder, why + '\n', "text/plain; charset=utf-8", status);
}

} // namespace

StatusServer::StatusServer(const StatusBoard &board, const ThumbnailCache &thumbnails, QObject *parent)
    : QObject(parent), Board(board), Thumbnails(thumbnails)
{
    // Every request comes here: the page has no routes of its own, so no rule of the
    // library's router can answer in its place.
    Server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        Answer(request, std::move(responder));
    });
}

QString StatusServer::Listen(const QString &address, int port)
{
    const QHostAddress host(address);
    if (host.isNull())
        return QStringLiteral("\"") + address + QStringLiteral("\" is no IP address");
    // Port 0 is refused as well: the system would then choose a port itself, and the address put
    // together below would be wrong.
    if (port <= 0 || port > 65535)
        return QStringLiteral("%1 is no port").arg(port);
    // The library returns the port it listens on, and 0 when it could not listen.
    if (Server.listen(host, quint16(port)) == 0)
        return QStringLiteral("nothing listens at %1 port %2 (in use, or not an address of this machine)").arg(address).arg(port);
    const QString shown = host.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address + u']' : address;
    // Set only once the server listens, so PageAddress stays empty after a failed first attempt.
    Page = QStringLiteral("http://%1:%2/").arg(shown).arg(port);
    return {};
}

// A responder takes one reply, so each branch returns as soon as it has written.
void StatusServer::Answer(const QHttpServerRequest &request, QHttpServerResponder &&responder) const
{
    // The length is that of the whole encoded URL, query included, and not of the path alone.
    if (request.url().toEncoded().size() > kLongestAddress) {
        Refuse(responder, Status::UriTooLong, "Address too long");
        return;
    }
    if (request.method() != QHttpServerRequest::Method::Get) {
        responder.write({{"Allow", "GET"}, {"Content-Type", "text/plain; charset=utf-8"}}, Status::MethodNotAllowed);
        return;
    }
    // The path stays percent-encoded and loses its query: "/status.css?x=1" is compared as
    // "/status.css".
    const QString path = request.url().path(QUrl::FullyEncoded);
    if (path == QLatin1String(kStatusPath)) {
        Send(responder, Board.Json(), "application/json");
        return;
    }
    for (const BuiltInFile &file : kBuiltIn) {
        if (path == QLatin1String(file.Path)) {
            Send(responder, Resource(file.Resource), file.Type);
            return;
        }
    }
    // Compiled once and then shared by later requests. At most nine digits pass, and the capture
    // keeps the ending, as in "12.png".
    static const QRegularExpression thumbnail(QStringLiteral("^/thumbnails/([0-9]{1,9}\\.png)$"));
    if (const QRegularExpressionMatch match = thumbnail.match(path); match.hasMatch()) {
        const QByteArray png = Thumbnails.Png(match.captured(1));
        // An empty picture means the cache has none under that name, so the request ends in the
        // 404 below.
        if (!png.isEmpty()) {
            Send(responder, png, "image/png");
            return;
        }
    }
    Refuse(responder, Status::NotFound, "Not found");
}

} // namespace starvane

/*
 * Cuts the bytes of an FTP control connection into whole replies, and reads the host, port or
 * folder out of a reply's text. Bytes enter through Feed and wait in Pending; Next takes lines off
 * its front and returns one reply at a time, so it is called until it returns nothing. Half a
 * line, or half a multi-line reply, stays in the object until more bytes come. The parse functions
 * keep no state and work on the text alone.
 */
#include "core/ftp_reply.h"

#include "core/text.h"

#include <QRegularExpression>

namespace starvane {

namespace {

bool StartsWithCode(const QByteArray &line)
{
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0]))
           && std::isdigit(static_cast<unsigned char>(line[1]))
           && std::isdigit(static_cast<unsigned char>(line[2]));
}

} // namespace

void ReplyAssembler::Feed(const QByteArray &bytes)
{
    Pending += bytes;
}

std::optional<FtpReply> ReplyAssembler::Next()
{
    while (!Broken) {
        const qsizetype end = Pending.indexOf('\n');
        if (end < 0)
            return std::nullopt;
        QByteArray line = Pending.left(end);
        Pending.remove(0, end + 1);
        // The CR is optional: a line ended by LF alone is read the same way.
        if (line.endsWith('\r'))
            line.chop(1);
        const QString text = FromBytes(line);
        if (InMultiLine) {
            // Inside a multi-line reply a line is text whatever it opens with: after
            // "211-Features", a line "250 x" is stored and the wait for "211 " or a bare "211"
            // goes on.
            Partial.Lines << text;
            // The last line repeats the code followed by a blank (or nothing).
            if (StartsWithCode(line) && line.left(3).toInt() == Partial.Code
                && (line.size() == 3 || line[3] == ' ')) {
                InMultiLine = false;
                return std::exchange(Partial, FtpReply{});
            }
            continue;
        }
        if (!StartsWithCode(line)) {
            // Stays set until Clear, so later calls return nothing even when good lines follow.
            Broken = true;
            return std::nullopt;
        }
        Partial = FtpReply{line.left(3).toInt(), {text}};
        if (line.size() > 3 && line[3] == '-') {
            InMultiLine = true;
            continue;
        }
        return std::exchange(Partial, FtpReply{});
    }
    return std::nullopt;
}

void ReplyAssembler::Clear()
{
    Pending.clear();
    Partial = {};
    InMultiLine = false;
    Broken = false;
}

std::optional<PassiveTarget> ParsePasvReply(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"((\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}),(\d{1,3}))"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!text.startsWith(u"227") || !match.hasMatch())
        return std::nullopt;
    int numbers[6] = {};
    for (int i = 0; i < 6; ++i) {
        numbers[i] = match.captured(i + 1).toInt();
        // The pattern lets through up to 999 per field, but each field must fit in one byte.
        if (numbers[i] > 255)
            return std::nullopt;
    }
    // High byte first: "195,80" gives 195 * 256 + 80 = 50000.
    const int port = numbers[4] * 256 + numbers[5];
    if (port == 0)
        return std::nullopt;
    return PassiveTarget{QStringLiteral("%1.%2.%3.%4").arg(numbers[0]).arg(numbers[1])
                             .arg(numbers[2]).arg(numbers[3]),
                         static_cast<quint16>(port)};
}

std::optional<quint16> ParseEpsvReply(const QString &text)
{
    if (!text.startsWith(u"229"))
        return std::nullopt;
    const qsizetype open = text.indexOf(u'(');
    const qsizetype close = text.indexOf(u')', open + 1);
    // At least four characters must stand between the brackets, which also makes inner[0] valid. A
    // missing ")" gives close = -1 and fails here too.
    if (open < 0 || close < open + 5)
        return std::nullopt;
    const QString inner = text.mid(open + 1, close - open - 1);
    const QChar delimiter = inner[0];
    const QStringList parts = inner.split(delimiter);
    // (|||port|) splits into "", "", "", port, "".
    if (parts.size() != 5 || !parts[1].isEmpty() || !parts[2].isEmpty() || !parts[4].isEmpty())
        return std::nullopt;
    bool ok = false;
    const uint port = parts[3].toUInt(&ok, 10);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}

std::optional<QString> ParsePwdReply(const QString &text)
{
    const qsizetype open = text.indexOf(u'"');
    if (open < 0)
        return std::nullopt;
    QString folder;
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        if (text[i] != u'"') {
            folder += text[i];
            continue;
        }
        // A doubled quote stands for one quote in the name, and a single one ends it: "/a ""b"""
        // gives /a "b". Text that runs out before the closing quote gives no folder.
        if (i + 1 < text.size() && text[i + 1] == u'"') {
            folder += u'"';
            ++i;
            continue;
        }
        return folder.isEmpty() ? std::nullopt : std::optional<QString>(folder);
    }
    return std::nullopt;
}

bool HasLineBreak(const QString &argument)
{
    return argument.contains(u'\r') || argument.contains(u'\n');
}

} // namespace starvane

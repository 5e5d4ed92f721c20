/*
 * Keeps file content as strings holding one character per byte, and builds line reading and
 * writing, field splitting, name checks and display texts on that form. ReadLines takes a file
 * through TakeByteOrderMark, SplitLineBytes and FromBytes; WriteLines goes back through ToBytes.
 * The writers all end in WriteFlushed, so a write counts as done only once it has been flushed.
 * Text kept this way is not yet readable when it holds UTF-8: ShownText decodes it for display.
 */
#include "core/text.h"

#include <QFile>
#include <QSaveFile>
#include <QLocale>
#include <QStringDecoder>
#include <algorithm>
#include <optional>

namespace starvane {

QString FromBytes(QByteArrayView bytes)
{
    // Latin-1 maps bytes 0 to 255 to the characters of the same number, so ToBytes gives back
    // exactly these bytes, whatever their encoding. A UTF-8 "é" becomes the two characters C3 A9.
    return QString::fromLatin1(bytes);
}

QByteArray ToBytes(const QString &text)
{
    // Characters above U+00FF have no byte and do not survive; a path that may hold them goes
    // through PathText first.
    return text.toLatin1();
}

QString PathText(const QString &path)
{
    return FromBytes(QFile::encodeName(path));
}

QString PathFromText(const QString &text)
{
    return QFile::decodeName(ToBytes(text));
}

QString LowerAZ(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        // Characters beyond ASCII stay as they are, since they may be parts of a UTF-8 sequence: a
        // full lower-casing would turn C3 into E3 and break it.
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return out;
}

QString TrimLow(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Control characters count as blanks, but A0 does not: QString::trimmed would strip it, and
    // with it the last byte of a UTF-8 "à" (C3 A0).
    while (begin < end && text[begin].unicode() < 33)
        ++begin;
    while (end > begin && text[end - 1].unicode() < 33)
        --end;
    return text.mid(begin, end - begin);
}

QStringList SplitFields(const QString &text)
{
    QStringList fields;
    QString current;
    // Tells an empty quoted field from no field at all: a,"",b gives three fields, while a,,b
    // gives two.
    bool inField = false;
    bool quoted = false;
    for (const QChar c : text) {
        // Quotes may open in the middle of a field and are dropped themselves: ab"c d"e is the one
        // field abc de.
        if (quoted) {
            if (c == u'"')
                quoted = false;
            else
                current += c;
            continue;
        }
        if (c == u'"') {
            quoted = true;
            inField = true;
        } else if (c == u',' || c.unicode() <= 32) {
            if (inField)
                fields << current;
            current.clear();
            inField = false;
        } else {
            current += c;
            inField = true;
        }
    }
    // A quote left open takes the rest of the text, which still counts as a field.
    if (inField)
        fields << current;
    return fields;
}

QString JoinLocal(const QString &folder, const QString &name)
{
    if (folder.endsWith(kLocalSep))
        return folder + name;
    return folder + kLocalSep + name;
}

QString NameOfLocal(const QString &path)
{
    // A separator that is absent gives -1, so a path with none is returned whole. The colon covers
    // "C:a.lws", which has no slash.
    const qsizetype cut = std::max({path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'),
                                    path.lastIndexOf(u':')});
    return path.mid(cut + 1);
}

bool IsControlCharacter(QChar c)
{
    return c.unicode() < 32 || c.unicode() == 127;
}

bool IsPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (const QChar c : name) {
        // No Windows node can make a file whose name holds "|".
        if (IsControlCharacter(c) || c == u'/' || c == u'\\' || c == u':' || c == u'|')
            return false;
    }
#ifdef Q_OS_WIN
    if (!WindowsNameProblem(name).isEmpty())
        return false;
#endif
    return true;
}

QString WindowsNameProblem(const QString &name)
{
    static const QString kForbidden = QStringLiteral(":*?\"<>|");
    if (const auto it = std::find_if(name.cbegin(), name.cend(), [](QChar c) { return kForbidden.contains(c); }); it != name.cend())
        return QStringLiteral("holds \"") + *it + QStringLiteral("\", which Windows does not allow in a file name");
    if (name.endsWith(u'.') || name.endsWith(u' '))
        return QStringLiteral("ends with a dot or a blank, which Windows drops from a file name");
    // A device name stays a device with any extension after it: "con.lws" is the console.
    static const QStringList kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    // Cut at the first dot, not the last, and trimmed, so "con.tar.gz" and "con .lws" both give
    // CON.
    const QString stem = name.section(u'.', 0, 0).trimmed().toUpper();
    // Exactly one digit makes a device: COM1 is one, COM10 is not. The size test must come before
    // stem[3] is read.
    const bool numbered = (stem.startsWith(u"COM") || stem.startsWith(u"LPT")) && stem.size() == 4 && stem[3] >= u'0' && stem[3] <= u'9';
    if (kDevices.contains(stem) || numbered)
        return QStringLiteral("is the name of a Windows device (") + stem + u')';
    return {};
}

QString WindowsPathProblem(const QString &path)
{
    if (path.size() < kWindowsPathLimit)
        return {};
    return QStringLiteral("makes a local path of %1 characters, more than Windows programs take (%2)").arg(path.size()).arg(kWindowsPathLimit - 1);
}

QList<QByteArrayView> SplitLineBytes(QByteArrayView data)
{
    // The views point into data, which must outlive them.
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data[i] != '\n' && data[i] != '\r')
            continue;
        lines << data.sliced(start, i - start);
        // CR LF is one line end, a lone CR or LF another: "a\r\n\rb" gives "a", "" and "b".
        if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // A line end closes its line and opens no further one: "a" and "a\n" both give one line, and
    // empty data gives none.
    if (start < data.size())
        lines << data.sliced(start);
    return lines;
}

bool TakeByteOrderMark(QByteArray &data)
{
    if (!data.startsWith(kUtf8ByteOrderMark))
        return false;
    // The array's closing NUL is counted by sizeof but is not part of the mark.
    data.remove(0, qsizetype(sizeof(kUtf8ByteOrderMark) - 1));
    return true;
}

QString EscapedBytes(const QByteArray &bytes)
{
    QString shown;
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        // The backslash is escaped as well, so a "\x" in the result can only come from an escape.
        if (code >= 0x20 && code < 0x7F && code != '\\')
            shown += QChar(code);
        else
            shown += QStringLiteral("\\x%1").arg(code, 2, 16, QChar(u'0'));
    }
    return shown;
}

namespace {

// Text whose characters are all bytes and whose bytes are valid UTF-8 with some beyond ASCII.
std::optional<QString> AsUtf8(const QString &text)
{
    const bool bytes = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (!bytes || ascii)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens when the result becomes a QString, so this must stand before hasError is
    // asked.
    const QString decoded = utf8(text.toLatin1());
    return utf8.hasError() ? std::nullopt : std::optional<QString>(decoded);
}

bool IsShownEscaped(char32_t code)
{
    return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

} // namespace

QString ShownText(const QString &text)
{
    // Decoding comes before escaping: in a UTF-8 "É" (C3 89) the second byte alone would pass for
    // a control character and be shown as "\x89".
    const QString decoded = AsUtf8(text).value_or(text);
    if (std::none_of(decoded.cbegin(), decoded.cend(), [](QChar c) { return IsShownEscaped(c.unicode()); }))
        return decoded;
    QString shown;
    for (const QChar c : decoded) {
        if (IsShownEscaped(c.unicode()))
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
        else
            shown += c;
    }
    return shown;
}

bool ReadLines(const QString &path, QStringList &lines, bool *byteOrderMark)
{
    lines.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray data = file.readAll();
    const bool marked = TakeByteOrderMark(data);
    if (byteOrderMark)
        *byteOrderMark = marked;
    for (const QByteArrayView line : SplitLineBytes(data))
        lines << FromBytes(line);
    return true;
}

bool WriteLines(const QString &path, const QStringList &lines, bool byteOrderMark)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray data = byteOrderMark ? QByteArray(kUtf8ByteOrderMark) : QByteArray();
    for (const QString &line : lines)
        data += ToBytes(line) + kCrLf;
    return WriteFlushed(file, data);
}

bool WriteFlushed(QFileDevice &file, const QByteArray &data)
{
    // The write may only fill a buffer, so a full disk can first show at the flush.
    return file.write(data) == data.size() && file.flush();
}

bool SaveBytes(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The commit alone takes a failed flush for success (Qt 6.4): the rename would put an
    // empty file in place of the old one.
    if (!WriteFlushed(file, data)) {
        // After this the commit discards the temporary file, and path keeps its old content.
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

bool AppendLine(const QString &path, const QString &line)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray data = ToBytes(line) + kCrLf;
    return WriteFlushed(file, data);
}

namespace {

QString ShortDateFormat()
{
    const QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C)
        return QStringLiteral("MM/dd/yyyy");
    return locale.dateFormat(QLocale::ShortFormat);
}

} // namespace

QString DateText(const QDate &date, QChar separator)
{
    QString text = date.toString(ShortDateFormat());
    for (QChar &c : text) {
        // The order of day, month and year stays the system's; only these usual separators are
        // exchanged.
        if (c == u'/' || c == u'.' || c == u'-')
            c = separator;
    }
    return text;
}

QString TimeText(const QTime &time, QChar separator)
{
    QString text = time.toString(QStringLiteral("hh:mm:ss"));
    text.replace(u':', separator);
    return text;
}

QString DateTimeText(const QDateTime &when, QChar dateSeparator, QChar timeSeparator)
{
    return DateText(when.date(), dateSeparator) + u' ' + TimeText(when.time(), timeSeparator);
}

QString NowText()
{
    return DateTimeText(QDateTime::currentDateTime());
}

QString ClockText(qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    // Minutes stay unpadded unless hours stand before them: 65 gives "1:05", while 3725 gives
    // "2:05" here and "1:02:05" in the end.
    const QString minutes = QStringLiteral("%1:%2").arg(seconds / 60 % 60).arg(seconds % 60, 2, 10, QChar(u'0'));
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(minutes.rightJustified(5, u'0')) : minutes;
}

bool ParseInt(const QString &text, int &value)
{
    bool ok = false;
    const int parsed = text.trimmed().toInt(&ok, 10);
    // On failure, which includes empty text and numbers beyond int, value keeps what the caller
    // put there.
    if (ok)
        value = parsed;
    return ok;
}

} // namespace starvane

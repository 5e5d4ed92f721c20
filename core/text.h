#pragma once
// Text and file helpers shared by every unit. Texts are byte strings at heart: lower-casing
// touches A-Z only, trimming removes codes below 33, and files we write end lines with CR LF.

#include <QDateTime>
#include <QFileDevice>
#include <QString>
#include <QStringList>

namespace starvane {

#ifdef Q_OS_WIN
inline constexpr QChar kLocalSep = u'\\';
#else
inline constexpr QChar kLocalSep = u'/';
#endif
inline constexpr char kCrLf[] = "\r\n";

// Texts are bytes: file contents, queue values and remote names travel as QStrings with
// one character per byte (Latin-1 mapping), so whatever code page wrote them, they come
// back out as the same bytes.
QString FromBytes(QByteArrayView bytes);
QByteArray ToBytes(const QString &text);
// A local path as a line of text (the bytes the file system names it by), and back. Scene
// and job lines carry local paths this way, so the renderer opens exactly that file.
QString PathText(const QString &path);
QString PathFromText(const QString &text);

// A-Z to a-z; every other character stays as it is.
QString LowerAZ(const QString &text);
// Removes leading and trailing characters whose code is below 33.
QString TrimLow(const QString &text);
// Splits at runs of blanks and commas; text in double quotes stays one field.
QStringList SplitFields(const QString &text);

// Joins a local folder and a name with the platform's separator.
QString JoinLocal(const QString &folder, const QString &name);
// The part of a local path after its last "\", "/" or ":".
QString NameOfLocal(const QString &path);
// A name from the server or a queue file that may become a local file name: no separator,
// no "..", no drive colon, no control character, not empty.
// On Windows, also a name Windows can hold (see WindowsNameProblem).
bool IsPlainFileName(const QString &name);
// Why Windows cannot hold a file of this name ("" when it can), to follow "its name": one of
// : * ? " < > |, a dot or blank at the end, a device name (CON, NUL, COM1 and the like, with
// any extension).
QString WindowsNameProblem(const QString &name);
// The classic limit of a Windows path, with its terminating null: most programs, LightWave's
// renderer among them, take no longer path.
inline constexpr qsizetype kWindowsPathLimit = 260;
// Why a local path is too long for Windows ("" when it is not), to follow "its name".
QString WindowsPathProblem(const QString &path);
// C0 controls and DEL: never part of a name the farm passes on.
bool IsControlCharacter(QChar c);

// The lines of a text, ended by CR LF, LF or a lone CR (old Mac files); a final line end
// starts no further line. The lines are views into data.
QList<QByteArrayView> SplitLineBytes(QByteArrayView data);
// The mark Windows editors put in front of a text saved as "UTF-8 with BOM": read past, and
// written back where a file had it.
inline constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
// Takes a leading byte-order mark off data; whether there was one.
bool TakeByteOrderMark(QByteArray &data);
// Bytes as a message shows them: printable ASCII as it is, every other byte as \xHH.
QString EscapedBytes(const QByteArray &bytes);
// Text from outside (a name read from the server, a server's words) as every face shows it.
// Names travel as bytes, one character each: bytes that are valid UTF-8 are shown decoded
// as UTF-8, others as they are. Control characters (C0, DEL, C1) are shown as "\xHH": an
// escape sequence never reaches a terminal, and a NUL never cuts a line.
QString ShownText(const QString &text);
// Reads a text file as lines (CR LF, LF or CR), past a leading byte-order mark (byteOrderMark
// says whether there was one). Returns false when the file cannot be opened.
bool ReadLines(const QString &path, QStringList &lines, bool *byteOrderMark = nullptr);
// Writes the lines, each ended by CR LF, replacing the file; with byteOrderMark, the mark
// first. Returns false on failure.
bool WriteLines(const QString &path, const QStringList &lines, bool byteOrderMark = false);
// Writes data to file and pushes it to the system: a full disk fails here, where a buffered
// write alone would report success and leave the file short or empty.
bool WriteFlushed(QFileDevice &file, const QByteArray &data);
// Replaces path with data whole, through a temporary file and a rename; false (the old file
// kept) when it could not be written to the end.
bool SaveBytes(const QString &path, const QByteArray &data);
// Appends one line ended by CR LF, creating the file when missing.
bool AppendLine(const QString &path, const QString &line);

// The system's short numeric date and the 24-hour long time, with the given separators.
QString DateText(const QDate &date, QChar separator = u'/');
QString TimeText(const QTime &time, QChar separator = u':');
QString DateTimeText(const QDateTime &when, QChar dateSeparator = u'/',
                     QChar timeSeparator = u':');
QString NowText();
// A span of seconds on a clock: "0:58" and "12:05" under an hour, "2:05:09" from one.
QString ClockText(qint64 seconds);

// Parses a whole decimal integer (optional sign, surrounding blanks allowed).
bool ParseInt(const QString &text, int &value);

} // namespace starvane

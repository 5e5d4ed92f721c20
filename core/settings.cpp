/*
 * Carries the farm's settings between a file of named keys and the fields of one object, and tells
 * whether a program can start with them. Load takes a value or a default for each key, checks the
 * raw values against kKeyRules, leaves the complaints in Unreadable and then tidies the fields. It
 * does not stop at a bad value: a caller learns of one from StartProblems, which puts those lines
 * before the answer of FtpProblem. Save goes the other way and writes the fields as they stand,
 * without a check or a tidy. The password is scrambled and then escaped on the way out, so Load
 * undoes the escaping first.
 */
#include "core/settings.h"

#include "core/ini_file.h"
#include "core/naming.h"
#include "core/text.h"

#include <QDir>

namespace starvane {

namespace {

// The scrambled password is raw bytes in a line-based file. Letters such as "P", "W" and
// "Z" scramble to LF, CR and NUL, which would cut the line, so those bytes (and the escape
// byte itself, which only the control code 0x06 scrambles to) are written escaped. Every
// other password is stored exactly as the bare exclusive-or.
QByteArray EscapeLineBytes(const QByteArray &raw)
{
    QByteArray out;
    for (const char c : raw) {
        switch (c) {
        // The escape byte is doubled so that a real backslash is not read back as the start of an
        // escape: the bytes "\" and "r" are stored as "\\r", which UnescapeLineBytes turns into
        // "\" and "r" again, not into CR.
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default: out += c;
        }
    }
    return out;
}

// The inverse of EscapeLineBytes: whatever that function writes comes back byte for byte. It also
// takes text that was not written by it, and never fails.
QByteArray UnescapeLineBytes(const QByteArray &stored)
{
    QByteArray out;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const char c = stored[i];
        // A backslash that is the last byte has nothing after it to name, so it is kept as it is;
        // the size test also keeps the read of the next byte inside the array.
        if (c != '\\' || i + 1 == stored.size()) {
            out += c;
            continue;
        }
        const char next = stored[++i];
        // A byte other than "r", "n" or "0" stands for itself and its backslash is dropped. That
        // is how a doubled backslash becomes a single one.
        out += next == 'r' ? '\r' : next == 'n' ? '\n' : next == '0' ? '\0' : next;
    }
    return out;
}

// How a key's text must read. A value that cannot be read is refused at start, never taken
// for its default: "ftpTls=yes" read as off would send the log-in in clear.
enum class KeyForm { Flag, Whole, Text };

// What RuleProblem needs to know of one key. A Flag ignores both bounds, so its rows in the table
// leave them out.
struct KeyRule {
    const char *Key;
    KeyForm Form;
    // Whole: the least and most value; Text: the most bytes.
    qint64 Least = 0;
    qint64 Most = 0;
};

constexpr qint64 kDaySeconds = 86400;
constexpr qint64 kLastPort = 65535;
// The name becomes a file name on the server, with the run's instance after it.
constexpr qint64 kNameBytes = 200;
constexpr qint64 kTextBytes = 4096;
// Shown of a refused value at most, escaped.
constexpr qsizetype kShownValueBytes = 40;

// One row for each key that Load reads. A key without a row is never checked, so a new setting
// needs a row here as well as its lines in Load and Save. Problems are reported in the order of
// the rows.
constexpr KeyRule kKeyRules[] = {
    {"ScreamerName", KeyForm::Text, 0, kNameBytes},
    {"LocalCache", KeyForm::Text, 0, kTextBytes},
    {"Groups", KeyForm::Text, 0, kTextBytes},
    {"Onsite", KeyForm::Flag},
    {"Offsite", KeyForm::Flag},
    {"AdaptiveFrameLoading", KeyForm::Flag},
    {"ScreamerSilent", KeyForm::Flag},
    {"ftpServer", KeyForm::Text, 0, kTextBytes},
    // Empty is taken for 21 by both programs.
    {"ftpPort", KeyForm::Whole, 1, kLastPort},
    {"ftpSubDirectory", KeyForm::Text, 0, kTextBytes},
    {"ftpUser", KeyForm::Text, 0, kTextBytes},
    {"ftpPassword", KeyForm::Text, 0, kTextBytes},
    {"ftpCheckInterval", KeyForm::Whole, 1, kDaySeconds},
    {"ftpTls", KeyForm::Flag},
    {"ftpTlsFingerprint", KeyForm::Text, 0, kTextBytes},
    {"AutoStartInterval", KeyForm::Whole, 1, kDaySeconds},
    {"AutoStart", KeyForm::Flag},
    {"LWScreamerFile", KeyForm::Text, 0, kTextBytes},
    {"LWScreamerConfigDir", KeyForm::Text, 0, kTextBytes},
    {"LWScreamerConfigSuffix", KeyForm::Text, 0, kTextBytes},
    {"LWScreamerRunner", KeyForm::Text, 0, kTextBytes},
    {"WatchManageServer", KeyForm::Flag},
    {"WatchSilent", KeyForm::Flag},
    {"WatchFolder", KeyForm::Text, 0, kTextBytes},
    {"WatchInterval", KeyForm::Whole, 1, kDaySeconds},
    {"WatchCompletionCheck", KeyForm::Flag},
    {"WatchAssembleTiles", KeyForm::Flag},
    {"WatchHttpPort", KeyForm::Whole, 0, kLastPort},
    {"WatchHttpAddress", KeyForm::Text, 0, kTextBytes},
};

// Why raw cannot be the value of rule's key ("" when it can).
QString RuleProblem(const KeyRule &rule, const QByteArray &raw)
{
    switch (rule.Form) {
    case KeyForm::Flag:
        // Compared as exact bytes, with no trimming and no words: "true" and an empty value are
        // both refused.
        return raw == "0" || raw == "1" ? QString() : QStringLiteral("must be 0 or 1");
    case KeyForm::Whole: {
        bool ok = false;
        // Blanks around the number are allowed. A number too large for 64 bits clears ok, so it is
        // refused like a word rather than wrapped into the range.
        const qint64 value = raw.trimmed().toLongLong(&ok);
        if (ok && value >= rule.Least && value <= rule.Most)
            return {};
        // An empty text is no number and has failed the test above, so the one key that may be
        // empty is let through here. For an interval, an empty value is refused just as "0" and
        // "86401" are.
        if (raw.isEmpty() && QByteArrayView(rule.Key) == "ftpPort")
            return {};
        return QStringLiteral("must be a whole number from %1 to %2").arg(rule.Least).arg(rule.Most);
    }
    case KeyForm::Text:
        // The bound itself still passes: a ScreamerName of 200 bytes is taken, one of 201 is
        // refused. For the password, the stored form is measured, in which an escaped byte counts
        // as two.
        return raw.size() <= rule.Most ? QString() : QStringLiteral("is longer than %1 bytes").arg(rule.Most);
    }
    return {};
}

QStringList KeyProblemsIn(const IniFile &ini, const QString &section)
{
    QStringList problems;
    for (const KeyRule &rule : kKeyRules) {
        const QString key = QString::fromLatin1(rule.Key);
        // A missing key is no problem: Load has a default for it. Only a value that is present can
        // be refused.
        if (!ini.KeyExists(section, key))
            continue;
        // The raw bytes are judged, not the field Load filled, because a field can hold a default
        // that no longer shows what the file said.
        const QByteArray raw = ini.ReadRaw(section, key, {});
        const QString why = RuleProblem(rule, raw);
        if (why.isEmpty())
            continue;
        // A password is never shown, even one refused.
        const QString shown = rule.Key == QByteArrayView("ftpPassword") ? QString() : QStringLiteral(" (\"") + EscapedBytes(raw.left(kShownValueBytes)) + (raw.size() > kShownValueBytes ? QStringLiteral("...") : QString()) + QStringLiteral("\")");
        problems << QStringLiteral("The setting ") + key + shown + u' ' + why + u'.';
    }
    return problems;
}

} // namespace

// Load fills the fields even when it returns false; SetDefaults then writes over most of them.
// LocalCache, Groups, ScreamerSilent and WatchSilent are not among those, so they keep what Load
// gave them.
TOru_Settings::TOru_Settings()
{
    SettingsFile = QString::fromLatin1(kSettingsFileName);
    if (!Load(SettingsFile))
        SetDefaults();
    // SetDefaults sets this to "(none)", so it is cleared last: a new object starts with an empty
    // working folder on either path.
    LocalWorkingDir.clear();
}

// Returns whether the file has the settings section, not whether its values are good. Every field
// except SettingsFile and LocalWorkingDir is replaced, so nothing of an earlier load stays behind.
bool TOru_Settings::Load(const QString &fileName)
{
    IniFile ini(fileName);
    const QString s = QString::fromLatin1(kSettingsSection);
    ScreamerName = ini.ReadString(s, "ScreamerName", {});
    LocalCache = ini.ReadString(s, "LocalCache", "[none]");
    Groups = ini.ReadString(s, "Groups", {});
    Onsite = ini.ReadBool(s, "Onsite", false);
    Offsite = ini.ReadBool(s, "Offsite", false);
    AdaptiveFrameLoading = ini.ReadBool(s, "AdaptiveFrameLoading", true);
    ScreamerSilent = ini.ReadBool(s, "ScreamerSilent", false);
    ftpServer = ini.ReadString(s, "ftpServer", {});
    ftpPort = ini.ReadString(s, "ftpPort", {});
    ftpSubDirectory = ini.ReadString(s, "ftpSubDirectory", {});
    ftpUser = ini.ReadString(s, "ftpUser", {});
    // Undoes the steps of Save in reverse: first the escapes, then the exclusive-or, then bytes to
    // text. Scrambling before unescaping would alter the backslashes that mark the escapes.
    ftpPassword = FromBytes(
        ScramblePassword(UnescapeLineBytes(ini.ReadRaw(s, "ftpPassword", {}))));
    ftpCheckInterval = ini.ReadInteger(s, "ftpCheckInterval", 300);
    // Anything but an explicit 0 asks for TLS: a value that cannot be read is refused at
    // start, and until then never means clear text.
    ftpTls = ini.KeyExists(s, QStringLiteral("ftpTls")) && ini.ReadRaw(s, "ftpTls", {}) != "0";
    ftpTlsFingerprint = ini.ReadString(s, "ftpTlsFingerprint", {});
    AutoStartInterval = ini.ReadInteger(s, "AutoStartInterval", 600);
    AutoStart = ini.ReadBool(s, "AutoStart", false);
    LWScreamerFile = ini.ReadString(s, "LWScreamerFile", {});
    LWScreamerConfigDir = ini.ReadString(s, "LWScreamerConfigDir", {});
    LWScreamerConfigSuffix = ini.ReadString(s, "LWScreamerConfigSuffix", {});
    LWScreamerRunner = ini.ReadString(s, "LWScreamerRunner", {});
    WatchManageServer = ini.ReadBool(s, "WatchManageServer", false);
    WatchSilent = ini.ReadBool(s, "WatchSilent", false);
    WatchFolder = ini.ReadString(s, "WatchFolder", {});
    WatchInterval = ini.ReadInteger(s, "WatchInterval", 300);
    WatchCompletionCheck = ini.ReadBool(s, "WatchCompletionCheck", true);
    WatchAssembleTiles = ini.ReadBool(s, "WatchAssembleTiles", true);
    WatchHttpPort = ini.ReadInteger(s, "WatchHttpPort", 0);
    WatchHttpAddress = ini.ReadString(s, "WatchHttpAddress", QStringLiteral("127.0.0.1"));
    // Replaces the list of an earlier load, so StartProblems speaks of the last file alone.
    Unreadable = KeyProblemsIn(ini, s);
    Tidy();
    return ini.SectionExists(s);
}

// SettingsFile, LocalWorkingDir and Unreadable belong to the running program and are not written.
bool TOru_Settings::Save(const QString &fileName) const
{
    IniFile ini(fileName);
    const QString s = QString::fromLatin1(kSettingsSection);
    ini.WriteString(s, "ScreamerName", ScreamerName);
    ini.WriteString(s, "LocalCache", LocalCache);
    ini.WriteString(s, "Groups", Groups);
    ini.WriteBool(s, "Onsite", Onsite);
    ini.WriteBool(s, "Offsite", Offsite);
    ini.WriteBool(s, "AdaptiveFrameLoading", AdaptiveFrameLoading);
    ini.WriteBool(s, "ScreamerSilent", ScreamerSilent);
    ini.WriteString(s, "ftpServer", ftpServer);
    ini.WriteString(s, "ftpPort", ftpPort);
    ini.WriteString(s, "ftpSubDirectory", ftpSubDirectory);
    ini.WriteString(s, "ftpUser", ftpUser);
    // Escaping comes last, since it is the scrambled bytes that can break the line. The password
    // "PW" scrambles to LF and CR and is stored as the four characters "\n\r".
    ini.WriteRaw(s, "ftpPassword", EscapeLineBytes(ScramblePassword(ToBytes(ftpPassword))));
    ini.WriteInteger(s, "ftpCheckInterval", ftpCheckInterval);
    ini.WriteBool(s, "ftpTls", ftpTls);
    ini.WriteString(s, "ftpTlsFingerprint", ftpTlsFingerprint);
    ini.WriteInteger(s, "AutoStartInterval", AutoStartInterval);
    ini.WriteBool(s, "AutoStart", AutoStart);
    ini.WriteString(s, "LWScreamerFile", LWScreamerFile);
    ini.WriteString(s, "LWScreamerConfigDir", LWScreamerConfigDir);
    ini.WriteString(s, "LWScreamerConfigSuffix", LWScreamerConfigSuffix);
    ini.WriteString(s, "LWScreamerRunner", LWScreamerRunner);
    ini.WriteBool(s, "WatchManageServer", WatchManageServer);
    ini.WriteBool(s, "WatchSilent", WatchSilent);
    ini.WriteString(s, "WatchFolder", WatchFolder);
    ini.WriteInteger(s, "WatchInterval", WatchInterval);
    ini.WriteBool(s, "WatchCompletionCheck", WatchCompletionCheck);
    ini.WriteBool(s, "WatchAssembleTiles", WatchAssembleTiles);
    ini.WriteInteger(s, "WatchHttpPort", WatchHttpPort);
    ini.WriteString(s, "WatchHttpAddress", WatchHttpAddress);
    // The file holds the scrambled password: readable by its owner alone.
    return ini.Save(fileName, true);
}

namespace {

constexpr qsizetype kSha256Bytes = 32;

// The digest a fingerprint text names; none for a text that is no SHA-256 fingerprint.
std::optional<QByteArray> FingerprintBytes(const QString &text)
{
    // Colons and blanks are only layout: 32 bytes printed as pairs with colons make 95 characters,
    // of which 64 digits are left.
    QString digits = text;
    digits.remove(u':').remove(u' ');
    const QByteArray bytes = QByteArray::fromHex(digits.toLatin1());
    // The text is tested as well as the result because fromHex skips what is not a hex digit: 63
    // good digits and a "g" have the right length and still give 32 bytes, and only this test
    // refuses them.
    const bool hex = std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f'); });
    if (!hex || digits.size() != 2 * kSha256Bytes || bytes.size() != kSha256Bytes)
        return std::nullopt;
    return bytes;
}

} // namespace

// Tests for empty fields only; it does not try the connection. After SetDefaults the server and
// the user are "(none)", which is not empty, so it is the cleared password that makes factory
// settings count as not set.
QString TOru_Settings::FtpProblem() const
{
    if (ftpServer.isEmpty() || ftpPort.isEmpty() || ftpUser.isEmpty() || ftpPassword.isEmpty())
        return QStringLiteral("FTP is not properly set.\r\n");
    // The fingerprint matters only with TLS on, and one of nothing but blanks counts as not given.
    // With TLS off, a bad one is not reported.
    if (ftpTls && !ftpTlsFingerprint.trimmed().isEmpty() && !FingerprintBytes(ftpTlsFingerprint))
        return QStringLiteral("ftpTlsFingerprint is no SHA-256 fingerprint: 64 hex digits, as openssl x509 -fingerprint -sha256 prints them.\r\n");
    return {};
}

QString TOru_Settings::StartProblems() const
{
    QString problems;
    for (const QString &line : Unreadable)
        problems += line + QStringLiteral("\r\n");
    return problems + FtpProblem();
}

FtpClient::TlsPolicy TOru_Settings::Tls() const
{
    FtpClient::TlsPolicy policy;
    policy.Required = ftpTls;
    if (ftpTls && !ftpTlsFingerprint.trimmed().isEmpty())
        // A fingerprint that cannot be read matches no certificate: it never means "trust
        // whatever the authorities say".
        policy.Fingerprint = FingerprintBytes(ftpTlsFingerprint).value_or(QByteArrayLiteral("unreadable"));
    return policy;
}

// Writes the values directly and does not run Tidy, so ftpSubDirectory stays "(none)" without the
// "/" that Tidy would put before it.
void TOru_Settings::SetDefaults()
{
    const QString none = QStringLiteral("(none)");
    ScreamerName = none;
    // Differs from the default in Load: a file that has the section but no Offsite key gives
    // false, and no section at all gives true.
    Offsite = true;
    Onsite = false;
    AdaptiveFrameLoading = true;
    ftpServer = none;
    ftpPort = QStringLiteral("21");
    ftpSubDirectory = none;
    ftpUser = none;
    ftpPassword.clear();
    ftpCheckInterval = 300;
    ftpTls = false;
    ftpTlsFingerprint.clear();
    AutoStartInterval = 600;
    AutoStart = false;
    LWScreamerFile = none;
    LWScreamerConfigDir = none;
    LWScreamerConfigSuffix = none;
    LWScreamerRunner.clear();
    WatchManageServer = false;
    WatchFolder = none;
    WatchInterval = 300;
    WatchCompletionCheck = true;
    WatchAssembleTiles = true;
    WatchHttpPort = 0;
    WatchHttpAddress = QStringLiteral("127.0.0.1");
    LocalWorkingDir = none;
}

QString TOru_Settings::VersionNumber()
{
    return QStringLiteral("v1.8.0");
}

QString TOru_Settings::VersionCaption()
{
    return VersionNumber() + QStringLiteral("  Starvane: Cloud | LightWave render farm over FTP");
}

QString TidyFileName(const QString &path)
{
    QString tidy = path.trimmed();
    // Noted before the path is cleaned, because cleanPath may fold the two opening separators into
    // one. "\\srv\\cfg" becomes "//srv//cfg", is cleaned to "/srv/cfg" where that happens, and
    // gets its second "/" back below.
    const bool network = tidy.startsWith(QStringLiteral("\\\\")) || tidy.startsWith(QStringLiteral("//"));
    // Outside Windows, cleanPath takes a backslash for an ordinary character, so the steps of a
    // Windows path could not be resolved without this.
    tidy.replace(u'\\', u'/');
    tidy = QDir::cleanPath(tidy);
    if (network && !tidy.startsWith(QStringLiteral("//")))
        tidy = u'/' + tidy;
    return QDir::toNativeSeparators(tidy);
}

void TOru_Settings::Tidy()
{
    Groups = GroupsOrDefault(Groups);
    ftpServer = TidyPath(ftpServer);
    ftpSubDirectory = TidyPath(ftpSubDirectory);
    // Runs after TidyPath, so "render/" becomes "/render", while a bare "/" has already become
    // empty and stays empty instead of getting its slash back.
    if (!ftpSubDirectory.isEmpty() && !ftpSubDirectory.startsWith(u'/'))
        ftpSubDirectory.prepend(u'/');
    if (!LWScreamerFile.isEmpty())
        LWScreamerFile = TidyFileName(LWScreamerFile);
    LWScreamerConfigDir = TidyPath(TidyFileName(LWScreamerConfigDir));
    WatchFolder = TidyPath(WatchFolder);
}

QString TOru_Settings::TidyPath(const QString &text)
{
    QString out = TrimLow(text);
    // Takes off one separator at most: "jobs/" gives "jobs" and "jobs//" gives "jobs/".
    if (out.endsWith(u'\\') || out.endsWith(u'/'))
        out.chop(1);
    return out;
}

// Exclusive-or with the same key is its own inverse, so Load and Save share this one function and
// the length never changes. "A" (0x41) becomes 0x1B, and 0x1B becomes "A" again. With another
// kPasswordKey, passwords already stored would come back wrong.
QByteArray TOru_Settings::ScramblePassword(const QByteArray &text)
{
    QByteArray out = text;
    for (char &c : out)
        c = static_cast<char>(c ^ kPasswordKey);
    return out;
}

} // namespace starvane

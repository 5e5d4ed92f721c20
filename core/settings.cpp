#include "core/settings.h"

#include "core/ini_file.h"
#include "core/naming.h"
#include "core/text.h"

#include <QDir>
#include <optional>
#include <type_traits>
#include <variant>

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

// How a member is kept in the file: as its text, as the scrambled password (raw bytes,
// escaped), or as a flag that anything but an explicit 0 turns on.
enum class KeyCoding { Plain, ScrambledPassword, OnUnlessZero };

using SettingMember = std::variant<QString TOru_Settings::*, bool TOru_Settings::*, int TOru_Settings::*>;

// Every key of the settings file once, in the order a save writes them: its member, how its
// text must read, and two values as the file would hold them: the one taken when a file
// lacks the key, and the factory one when there is no file (none: the member keeps its own).
struct KeyRule {
    const char *Key;
    KeyForm Form;
    SettingMember Member;
    // Whole: the least and most value; Text: the most bytes.
    qint64 Least = 0;
    qint64 Most = 0;
    const char *Missing = "";
    const char *Factory = nullptr;
    KeyCoding Coding = KeyCoding::Plain;
};

constexpr qint64 kDaySeconds = 86400;
constexpr qint64 kLastPort = 65535;
// The name becomes a file name on the server, with the run's instance after it.
constexpr qint64 kNameBytes = 200;
constexpr qint64 kTextBytes = 4096;
// Shown of a refused value at most, escaped.
constexpr qsizetype kShownValueBytes = 40;
constexpr char kNone[] = "(none)";

using S = TOru_Settings;
const KeyRule kKeyRules[] = {
    {"ScreamerName", KeyForm::Text, &S::ScreamerName, 0, kNameBytes, "", kNone},
    {"LocalCache", KeyForm::Text, &S::LocalCache, 0, kTextBytes, "[none]"},
    {"Groups", KeyForm::Text, &S::Groups, 0, kTextBytes},
    {"Onsite", KeyForm::Flag, &S::Onsite, 0, 0, "0", "0"},
    {"Offsite", KeyForm::Flag, &S::Offsite, 0, 0, "0", "1"},
    {"AdaptiveFrameLoading", KeyForm::Flag, &S::AdaptiveFrameLoading, 0, 0, "1", "1"},
    {"ScreamerSilent", KeyForm::Flag, &S::ScreamerSilent, 0, 0, "0"},
    {"ftpServer", KeyForm::Text, &S::ftpServer, 0, kTextBytes, "", kNone},
    // Empty is taken for 21 by both programs.
    {"ftpPort", KeyForm::Whole, &S::ftpPort, 1, kLastPort, "", "21"},
    {"ftpSubDirectory", KeyForm::Text, &S::ftpSubDirectory, 0, kTextBytes, "", kNone},
    {"ftpUser", KeyForm::Text, &S::ftpUser, 0, kTextBytes, "", kNone},
    {"ftpPassword", KeyForm::Text, &S::ftpPassword, 0, kTextBytes, "", "", KeyCoding::ScrambledPassword},
    {"ftpCheckInterval", KeyForm::Whole, &S::ftpCheckInterval, 1, kDaySeconds, "300", "300"},
    // A value that cannot be read is refused at start, and until then never means clear text.
    {"ftpTls", KeyForm::Flag, &S::ftpTls, 0, 0, "0", "0", KeyCoding::OnUnlessZero},
    {"ftpTlsFingerprint", KeyForm::Text, &S::ftpTlsFingerprint, 0, kTextBytes, "", ""},
    {"AutoStartInterval", KeyForm::Whole, &S::AutoStartInterval, 1, kDaySeconds, "600", "600"},
    {"AutoStart", KeyForm::Flag, &S::AutoStart, 0, 0, "0", "0"},
    {"LWScreamerFile", KeyForm::Text, &S::LWScreamerFile, 0, kTextBytes, "", kNone},
    {"LWScreamerConfigDir", KeyForm::Text, &S::LWScreamerConfigDir, 0, kTextBytes, "", kNone},
    {"LWScreamerConfigSuffix", KeyForm::Text, &S::LWScreamerConfigSuffix, 0, kTextBytes, "", kNone},
    {"LWScreamerRunner", KeyForm::Text, &S::LWScreamerRunner, 0, kTextBytes, "", ""},
    {"WatchManageServer", KeyForm::Flag, &S::WatchManageServer, 0, 0, "0", "0"},
    {"WatchSilent", KeyForm::Flag, &S::WatchSilent, 0, 0, "0"},
    {"WatchFolder", KeyForm::Text, &S::WatchFolder, 0, kTextBytes, "", kNone},
    {"WatchInterval", KeyForm::Whole, &S::WatchInterval, 1, kDaySeconds, "300", "300"},
    {"WatchCompletionCheck", KeyForm::Flag, &S::WatchCompletionCheck, 0, 0, "1", "1"},
    {"WatchAssembleTiles", KeyForm::Flag, &S::WatchAssembleTiles, 0, 0, "1", "1"},
    {"WatchHttpPort", KeyForm::Whole, &S::WatchHttpPort, 0, kLastPort, "0", "0"},
    {"WatchHttpAddress", KeyForm::Text, &S::WatchHttpAddress, 0, kTextBytes, "127.0.0.1", "127.0.0.1"},
    {"WatchNotifyUrl", KeyForm::Text, &S::WatchNotifyUrl, 0, kTextBytes, "", ""},
};

// The value text stands for, in the member's own type.
void Assign(TOru_Settings &settings, const SettingMember &member, const char *text)
{
    std::visit(
        [&](auto field) {
            using Value = std::remove_cvref_t<decltype(settings.*field)>;
            if constexpr (std::is_same_v<Value, QString>)
                settings.*field = QString::fromUtf8(text);
            else if constexpr (std::is_same_v<Value, bool>)
                settings.*field = QByteArrayView(text) == "1";
            else
                settings.*field = QByteArray(text).toInt();
        },
        member);
}

void LoadKey(TOru_Settings &settings, const IniFile &ini, const QString &section, const KeyRule &rule)
{
    const QString key = QString::fromLatin1(rule.Key);
    switch (rule.Coding) {
    case KeyCoding::ScrambledPassword:
        settings.*std::get<QString TOru_Settings::*>(rule.Member) =
            FromBytes(TOru_Settings::ScramblePassword(UnescapeLineBytes(ini.ReadRaw(section, key, {}))));
        return;
    case KeyCoding::OnUnlessZero:
        settings.*std::get<bool TOru_Settings::*>(rule.Member) = ini.KeyExists(section, key) && ini.ReadRaw(section, key, {}) != "0";
        return;
    case KeyCoding::Plain: break;
    }
    std::visit(
        [&](auto field) {
            using Value = std::remove_cvref_t<decltype(settings.*field)>;
            if constexpr (std::is_same_v<Value, QString>)
                settings.*field = ini.ReadString(section, key, QString::fromUtf8(rule.Missing));
            else if constexpr (std::is_same_v<Value, bool>)
                settings.*field = ini.ReadBool(section, key, QByteArrayView(rule.Missing) == "1");
            else
                settings.*field = ini.ReadInteger(section, key, QByteArray(rule.Missing).toInt());
        },
        rule.Member);
}

// The value's text as the file holds it.
QByteArray StoredValue(const TOru_Settings &settings, const KeyRule &rule)
{
    if (rule.Coding == KeyCoding::ScrambledPassword)
        return EscapeLineBytes(TOru_Settings::ScramblePassword(ToBytes(settings.*std::get<QString TOru_Settings::*>(rule.Member))));
    return std::visit(
        [&](auto field) {
            using Value = std::remove_cvref_t<decltype(settings.*field)>;
            if constexpr (std::is_same_v<Value, QString>)
                return ToBytes(settings.*field);
            else if constexpr (std::is_same_v<Value, bool>)
                return QByteArray(settings.*field ? "1" : "0");
            else
                return QByteArray::number(settings.*field);
        },
        rule.Member);
}

const KeyRule *RuleOf(QByteArrayView key)
{
    for (const KeyRule &rule : kKeyRules) {
        if (key == rule.Key)
            return &rule;
    }
    return nullptr;
}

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

// The problem of raw as the value of rule's key, named as the start check names it; none
// when it can be read.
std::optional<SettingProblem> ValueProblem(const KeyRule &rule, const QByteArray &raw)
{
    const QString why = RuleProblem(rule, raw);
    if (why.isEmpty())
        return std::nullopt;
    const QString key = QString::fromLatin1(rule.Key);
    // A password is never shown, even one refused.
    const QString shown = rule.Key == QByteArrayView("ftpPassword") ? QString() : QStringLiteral(" (\"") + EscapedBytes(raw.left(kShownValueBytes)) + (raw.size() > kShownValueBytes ? QStringLiteral("...") : QString()) + QStringLiteral("\")");
    return SettingProblem{key, why, QStringLiteral("The setting ") + key + shown + u' ' + why + u'.'};
}

QList<SettingProblem> KeyProblemsIn(const IniFile &ini, const QString &section)
{
    QList<SettingProblem> problems;
    for (const KeyRule &rule : kKeyRules) {
        const QString key = QString::fromLatin1(rule.Key);
        if (!ini.KeyExists(section, key))
            continue;
        if (const std::optional<SettingProblem> problem = ValueProblem(rule, ini.ReadRaw(section, key, {})))
            problems << *problem;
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

bool TOru_Settings::Load(const QString &fileName)
{
    IniFile ini(fileName);
    const QString s = QString::fromLatin1(kSettingsSection);
    for (const KeyRule &rule : kKeyRules)
        LoadKey(*this, ini, s, rule);
    Unreadable = KeyProblemsIn(ini, s);
    Tidy();
    return ini.SectionExists(s);
}

bool TOru_Settings::Save(const QString &fileName) const
{
    IniFile ini(fileName);
    const QString s = QString::fromLatin1(kSettingsSection);
    for (const KeyRule &rule : kKeyRules)
        ini.WriteRaw(s, QString::fromLatin1(rule.Key), StoredValue(*this, rule));
    // The file holds the scrambled password: readable by its owner alone.
    return ini.Save(fileName, true);
}

bool TOru_Settings::SaveChanges(const QString &fileName, const TOru_Settings &before) const
{
    IniFile ini(fileName);
    const QString s = QString::fromLatin1(kSettingsSection);
    for (const KeyRule &rule : kKeyRules) {
        const QString key = QString::fromLatin1(rule.Key);
        const QByteArray value = StoredValue(*this, rule);
        if (value != StoredValue(before, rule) || !ini.KeyExists(s, key))
            ini.WriteRaw(s, key, value);
    }
    return ini.Save(fileName, true);
}

void TOru_Settings::Take(const char *key, const QString &text)
{
    const KeyRule *rule = RuleOf(key);
    Q_ASSERT(rule != nullptr);
    Unreadable.removeIf([&](const SettingProblem &problem) { return problem.Key == QLatin1StringView(key); });
    const QByteArray raw = ToBytes(text);
    if (const std::optional<SettingProblem> problem = ValueProblem(*rule, raw))
        Unreadable << *problem;
    else
        Assign(*this, rule->Member, raw.constData());
}

QStringList LinesOf(const QList<SettingProblem> &problems)
{
    QStringList lines;
    for (const SettingProblem &problem : problems)
        lines << problem.Line;
    return lines;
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

namespace {

// What keeps the connection from being made: the first of its settings missing, or a
// fingerprint that cannot be read.
std::optional<SettingProblem> ConnectionProblem(const TOru_Settings &settings)
{
    const std::pair<const char *, const QString *> needed[] = {{"ftpServer", &settings.ftpServer}, {"ftpPort", &settings.ftpPort},
                                                               {"ftpUser", &settings.ftpUser}, {"ftpPassword", &settings.ftpPassword}};
    for (const auto &[key, value] : needed) {
        if (value->isEmpty())
            return SettingProblem{QString::fromLatin1(key), QStringLiteral("must be set"), QStringLiteral("FTP is not properly set.")};
    }
    if (settings.ftpTls && !settings.ftpTlsFingerprint.trimmed().isEmpty() && !FingerprintBytes(settings.ftpTlsFingerprint)) {
        const QString why = QStringLiteral("is no SHA-256 fingerprint: 64 hex digits, as openssl x509 -fingerprint -sha256 prints them");
        return SettingProblem{QStringLiteral("ftpTlsFingerprint"), why, QStringLiteral("ftpTlsFingerprint ") + why + u'.'};
    }
    return std::nullopt;
}

} // namespace

QString TOru_Settings::FtpProblem() const
{
    const std::optional<SettingProblem> problem = ConnectionProblem(*this);
    return problem ? problem->Line + QStringLiteral("\r\n") : QString();
}

QList<SettingProblem> TOru_Settings::Problems() const
{
    QList<SettingProblem> problems = Unreadable;
    if (const std::optional<SettingProblem> problem = ConnectionProblem(*this))
        problems << *problem;
    return problems;
}

QString TOru_Settings::StartProblems() const
{
    QString problems;
    for (const QString &line : LinesOf(Problems()))
        problems += line + QStringLiteral("\r\n");
    return problems;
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

void TOru_Settings::SetDefaults()
{
    for (const KeyRule &rule : kKeyRules) {
        if (rule.Factory != nullptr)
            Assign(*this, rule.Member, rule.Factory);
    }
    LocalWorkingDir = QString::fromLatin1(kNone);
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

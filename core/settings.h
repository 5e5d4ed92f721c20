#pragma once
// The settings object both programs read from "starvane_cloud_1_options.conf".

#include "core/ftp_client.h"

#include <QString>
#include <QStringList>

namespace starvane {

inline constexpr char kSettingsFileName[] = "starvane_cloud_1_options.conf";
inline constexpr char kSettingsSection[] = "Starvane: Cloud - Settings";
inline constexpr char kPasswordKey = 0x5A;

// A value a program cannot run with: the key of the file it is kept under (a form names its
// field by it), why, and the line the start check says of it.
struct SettingProblem {
    QString Key;
    // "must be a whole number from 1 to 65535", "must be set".
    QString Why;
    QString Line;
    bool operator==(const SettingProblem &) const = default;
};

// The problems' lines, in order.
QStringList LinesOf(const QList<SettingProblem> &problems);

// A file path with blanks trimmed, doubled separators reduced (a network path keeps its two
// opening ones) and "." and ".." steps resolved.
QString TidyFileName(const QString &path);

class TOru_Settings {
public:
    // Loads SettingsFile from the current folder, or takes the factory values.
    TOru_Settings();

    bool Load(const QString &fileName);
    // Writes every key into the file (other sections and keys stay). Returns false when the
    // file could not be written.
    bool Save(const QString &fileName) const;
    // Writes the keys whose value differs from before's and those the file lacks; every
    // other line of the file stays as it was, byte for byte, so that a program never puts
    // back its stale copy of a key another one changed. False when it could not be written.
    bool SaveChanges(const QString &fileName, const TOru_Settings &before) const;
    // Takes text as the value of key, by the rule the start check reads the file with: a
    // text that cannot be read leaves the value as it was and is named in Unreadable.
    void Take(const char *key, const QString &text);
    void SetDefaults();

    static QString VersionCaption();
    // The version alone: "v1.8.0".
    static QString VersionNumber();
    // "FTP is not properly set." and a line end when a connection setting is missing;
    // "" otherwise.
    QString FtpProblem() const;
    // What keeps a program from starting, each with its key: the values that cannot be read,
    // then the connection's (the first connection setting missing, or the fingerprint).
    // The start check and the settings dialogs both judge by it.
    QList<SettingProblem> Problems() const;
    // Problems as lines, each ended; "" when nothing keeps a program from starting.
    QString StartProblems() const;
    static QString TidyPath(const QString &text);
    // Settings as the farm reads them, however they were written (the settings dialog, or a
    // hand-edited file for a headless node): folders without a trailing separator, the
    // repository as an absolute path, the renderer's paths tidied, groups under the
    // default-group rule. Load tidies what it reads.
    void Tidy();
    static QByteArray ScramblePassword(const QByteArray &text);

    QString ScreamerName;
    QString LocalWorkingDir;
    QString LocalCache;
    QString Groups;
    bool Onsite = false;
    bool Offsite = false;
    bool AdaptiveFrameLoading = false;
    bool ScreamerSilent = false;
    int AutoStartInterval = 0;
    bool AutoStart = false;
    QString ftpServer;
    QString ftpPort;
    QString ftpSubDirectory;
    QString ftpUser;
    QString ftpPassword;
    int ftpCheckInterval = 0;
    // FTP over TLS: required (never a fall-back to clear text) or off; and the SHA-256
    // fingerprint of a self-signed server certificate to trust ("" for the system's
    // authorities), as openssl prints it (colons and letter case do not count).
    bool ftpTls = false;
    QString ftpTlsFingerprint;
    QString LWScreamerFile;
    // A program the renderer is started through, with the renderer and its arguments after
    // it ("" to start the renderer itself): "wine64" runs the Windows renderer on Linux.
    QString LWScreamerRunner;
    QString LWScreamerConfigDir;
    QString LWScreamerConfigSuffix;
    QString SettingsFile;
    bool WatchManageServer = false;
    bool WatchSilent = false;
    QString WatchFolder;
    int WatchInterval = 0;
    // A managing watcher checks that a finished scene's images all arrived, and requeues
    // the frames that did not.
    bool WatchCompletionCheck = true;
    // The managing watcher assembles whole frames from the tiles of segmented scenes.
    bool WatchAssembleTiles = true;
    // How the FTP sessions are protected, as ftpTls and ftpTlsFingerprint say.
    FtpClient::TlsPolicy Tls() const;
    // The watcher's status page: off while the port is 0; the address is the loopback one
    // unless another is set on purpose.
    int WatchHttpPort = 0;
    QString WatchHttpAddress = QStringLiteral("127.0.0.1");
    // Where the managing watcher POSTs its notifications; none while empty.
    QString WatchNotifyUrl;
    // The keys of the last file loaded (or the values taken) that could not be read.
    QList<SettingProblem> Unreadable;
};

} // namespace starvane

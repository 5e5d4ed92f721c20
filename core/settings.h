#pragma once
// The settings object both programs read from "starvane_cloud_1_options.conf".

#include "core/ftp_client.h"

#include <QString>
#include <QStringList>

namespace starvane {

inline constexpr char kSettingsFileName[] = "starvane_cloud_1_options.conf";
inline constexpr char kSettingsSection[] = "Starvane: Cloud - Settings";
inline constexpr char kPasswordKey = 0x5A;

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
    void SetDefaults();

    static QString VersionCaption();
    // The version alone: "v1.8.0".
    static QString VersionNumber();
    // "FTP is not properly set." and a line end when a connection setting is missing;
    // "" otherwise.
    QString FtpProblem() const;
    // What keeps a program from starting: each key of the file whose value cannot be read
    // (named, a line each), then FtpProblem; "" when nothing does.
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
    // The keys of the last file loaded whose value could not be read, a line each.
    QStringList Unreadable;
};

} // namespace starvane

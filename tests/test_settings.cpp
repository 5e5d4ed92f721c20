/*
 * Checks how TOru_Settings reads, tidies, judges and saves the settings file. The constructor
 * already reads the file from the current folder, so a test writes the file first and creates the
 * object after it. The values then go through the reading rules, and what breaks them is reported
 * as problems while the object still holds usable values. Save writes the complete section, while
 * SaveChanges compares with an earlier copy and touches only what differs or is lacking. Tests
 * that need a settings file run in a sandbox folder; the static ones and the TLS one set up what
 * they need themselves.
 */
#include "core/settings.h"
#include "tests/support/test_support.h"

#include <QFileInfo>

namespace starvane {
namespace {

// Each test runs in its own sandbox as the current folder, where the settings file lives.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The current folder belongs to the whole process, so the old one is remembered for the
        // tests that come later. TearDown goes back to it while Box still exists, since members
        // are destroyed only after TearDown.
        Previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(Box.Path()));
    }
    void TearDown() override { QDir::setCurrent(Previous); }

    test::Sandbox Box;
    QString Previous;
};

TEST_F(SettingsTest, FirstStartInAnEmptyFolderGivesFactoryValues)
{
    // No Load is called in this test: without a file, the constructor alone leads to the factory
    // values.
    TOru_Settings settings;
    EXPECT_EQ(settings.SettingsFile, QStringLiteral("starvane_cloud_1_options.conf"));
    EXPECT_EQ(settings.ScreamerName, QStringLiteral("(none)"));
    EXPECT_EQ(settings.ftpPort, QStringLiteral("21"));
    EXPECT_TRUE(settings.Offsite);
    EXPECT_FALSE(settings.Onsite);
    EXPECT_EQ(settings.ftpCheckInterval, 300);
    EXPECT_EQ(settings.AutoStartInterval, 600);
    EXPECT_EQ(settings.WatchInterval, 300);
    EXPECT_EQ(settings.LocalCache, QStringLiteral("[none]"));
    EXPECT_EQ(settings.Groups, QStringLiteral("default"));
    EXPECT_TRUE(settings.AdaptiveFrameLoading);
    EXPECT_TRUE(settings.ftpPassword.isEmpty());
    EXPECT_TRUE(settings.LocalWorkingDir.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(settings.SettingsFile)) << "reading never writes";
}

// Once the section exists, a key it lacks gets its missing-key value, which can differ from the
// factory value. Offsite is true from the factory but false here, and the port is empty and not
// 21. The cache, groups, adaptive loading and the three intervals are the same in both cases.
TEST_F(SettingsTest, SectionWithOneKeyLoadsMissingKeyValuesWithoutFactoryValues)
{
    // The section and key are spelt in other capitals than Save writes them, and both are still
    // found.
    ASSERT_TRUE(test::WriteAll(kSettingsFileName,
                               "[starvane: cloud - SETTINGS]\r\nftpserver=ftp.example\r\n"));
    TOru_Settings settings;
    EXPECT_EQ(settings.ftpServer, QStringLiteral("ftp.example"));
    EXPECT_EQ(settings.LocalCache, QStringLiteral("[none]"));
    EXPECT_EQ(settings.Groups, QStringLiteral("default"));
    EXPECT_TRUE(settings.AdaptiveFrameLoading);
    EXPECT_FALSE(settings.Offsite);
    EXPECT_EQ(settings.ftpCheckInterval, 300);
    EXPECT_EQ(settings.AutoStartInterval, 600);
    EXPECT_EQ(settings.WatchInterval, 300);
    // These texts are empty and not "(none)", which is a factory value only.
    for (const QString *text : {&settings.ScreamerName, &settings.ftpPort, &settings.ftpUser,
                                &settings.ftpSubDirectory, &settings.LWScreamerFile,
                                &settings.WatchFolder, &settings.LWScreamerConfigSuffix})
        EXPECT_TRUE(text->isEmpty()) << text->toStdString();
}

TEST_F(SettingsTest, SaveWritesTheExactFileAndKeepsOtherSections)
{
    // The section already in the file must come through unchanged, with the new one added after it
    // and a blank line between.
    ASSERT_TRUE(test::WriteAll(kSettingsFileName, "[Other]\r\nkeep=me\r\n"));
    TOru_Settings settings;
    // The file has no section of its own to read from, so the factory values are set outright and
    // the expected text does not depend on what the constructor made of it.
    settings.SetDefaults();
    settings.ftpPassword = QStringLiteral("secret");
    ASSERT_TRUE(settings.Save(settings.SettingsFile));
    // The comparison is byte for byte, so a new key, another order of keys or another line ending
    // needs this text changed too.
    const QByteArray golden =
        "[Other]\r\nkeep=me\r\n\r\n"
        "[Starvane: Cloud - Settings]\r\nScreamerName=(none)\r\nLocalCache=[none]\r\n"
        "Groups=default\r\nOnsite=0\r\nOffsite=1\r\nAdaptiveFrameLoading=1\r\n"
        "ScreamerSilent=0\r\nftpServer=(none)\r\nftpPort=21\r\nftpSubDirectory=(none)\r\n"
        "ftpUser=(none)\r\nftpPassword=)?9(?.\r\nftpCheckInterval=300\r\nftpTls=0\r\n"
        "AutoStartInterval=600\r\nAutoStart=0\r\nLWScreamerFile=(none)\r\n"
        "LWScreamerConfigDir=(none)\r\nLWScreamerConfigSuffix=(none)\r\n"
        "WatchManageServer=0\r\nWatchSilent=0\r\nWatchFolder=(none)\r\nWatchInterval=300\r\n"
        "WatchCompletionCheck=1\r\nWatchAssembleTiles=1\r\nWatchHttpPort=0\r\nWatchHttpAddress=127.0.0.1\r\n";
    EXPECT_EQ(test::ReadAll(settings.SettingsFile), golden) << test::ReadAll(settings.SettingsFile).toStdString();
    EXPECT_TRUE(test::OwnerOnly(kSettingsFileName)) << "owner-only: the file holds the password";
}

TEST_F(SettingsTest, HandWrittenFileLoads)
{
    // Lines end in LF alone, as many editors write them. "1x" still reads as on, and "abc" is no
    // number, so WatchInterval gets the 300 it would have if the key were missing.
    ASSERT_TRUE(test::WriteAll(kSettingsFileName,
                               "[Starvane: Cloud - Settings]\nScreamerName=node7\nOnsite=1\n"
                               "Offsite=0\nftpPort=2121\nftpPassword=)?9(?.\nftpCheckInterval=45\n"
                               "AutoStart=1x\nWatchInterval=abc\n"));
    TOru_Settings settings;
    EXPECT_EQ(settings.ScreamerName, QStringLiteral("node7"));
    EXPECT_TRUE(settings.Onsite);
    EXPECT_FALSE(settings.Offsite);
    EXPECT_EQ(settings.ftpPort, QStringLiteral("2121"));
    EXPECT_EQ(settings.ftpPassword, QStringLiteral("secret"));
    EXPECT_EQ(settings.ftpCheckInterval, 45);
    EXPECT_TRUE(settings.AutoStart);
    EXPECT_EQ(settings.WatchInterval, 300);
}

// Load reads what it can as before; what it cannot is named for the programs to refuse. TLS
// asked for in words still asks for it: it never falls back to clear text.
TEST_F(SettingsTest, KeysThatCannotBeReadAreNamedAndTlsNeverFallsToClear)
{
    // Each case is a line, the problem expected for it or null, and whether TLS is on afterwards.
    // An empty port is no problem but an empty ftpTls is, and it turns TLS on. The port range
    // starts at 1 for FTP, while WatchHttpPort accepts 0.
    const std::vector<std::tuple<const char *, const char *, bool>> cases = {
        {"ftpTls=1", nullptr, true},
        {"ftpTls=0", nullptr, false},
        {"ftpTls=yes", "The setting ftpTls (\"yes\") must be 0 or 1.", true},
        {"ftpTls=", "The setting ftpTls (\"\") must be 0 or 1.", true},
        {"ftpPort=", nullptr, false},
        {"ftpPort=65536", "The setting ftpPort (\"65536\") must be a whole number from 1 to 65535.", false},
        {"ftpCheckInterval=0", "The setting ftpCheckInterval (\"0\") must be a whole number from 1 to 86400.", false},
        {"WatchHttpPort=0", nullptr, false},
        {"AutoStart=1x", "The setting AutoStart (\"1x\") must be 0 or 1.", false},
        {"ftpPassword=\x1b[31m", nullptr, false},
        {"ScreamerName=\x1b[31mnode", nullptr, false},
    };
    for (const auto &[line, problem, tls] : cases) {
        // The file is replaced for each case, so a problem can come only from the line under test.
        ASSERT_TRUE(test::WriteAll(kSettingsFileName, QByteArray("[Starvane: Cloud - Settings]\n") + line + "\n"));
        TOru_Settings settings;
        EXPECT_EQ(LinesOf(settings.Unreadable), problem ? QStringList{problem} : QStringList{}) << line;
        EXPECT_EQ(settings.ftpTls, tls) << line;
        // StartProblems may also complain about values this short file lacks, so only the words
        // that open a problem of a single key are looked for.
        EXPECT_EQ(settings.StartProblems().contains("The setting"), problem != nullptr) << line;
    }
    // 5000 bytes are over the limit of 4096. The other messages quote the value they refuse; this
    // one must not.
    ASSERT_TRUE(test::WriteAll(kSettingsFileName, "[Starvane: Cloud - Settings]\nftpPassword=" + QByteArray(5000, 'p') + "\n"));
    const TOru_Settings settings;
    EXPECT_EQ(LinesOf(settings.Unreadable), QStringList{"The setting ftpPassword is longer than 4096 bytes."}) << "a password is never shown";
}

TEST_F(SettingsTest, PasswordsRoundTrip)
{
    // "P", "W" and "Z" scramble to LF, CR and NUL; blanks and capitals to control codes.
    const QStringList passwords = {"plain", "Password With Blanks ", "WZP\\x", "zz", "ÄÖü-pass", ""};
    for (const QString &password : passwords) {
        TOru_Settings settings;
        settings.ftpPassword = password;
        // The name differs from the default settings file, so the constructor of the second object
        // finds nothing and the password can come only from Load.
        ASSERT_TRUE(settings.Save("p.conf"));
        TOru_Settings loaded;
        loaded.Load("p.conf");
        EXPECT_EQ(loaded.ftpPassword, password) << password.toStdString();
        // The plain password must not appear in the file. The empty one is left out, because any
        // byte array contains the empty one.
        EXPECT_FALSE(test::ReadAll("p.conf").contains(password.toUtf8()) && !password.isEmpty());
    }
    EXPECT_EQ(TOru_Settings::ScramblePassword("secret").size(), 6);
    // Scrambling twice gives the text back, so one function serves both directions, and the length
    // stays the same.
    EXPECT_EQ(TOru_Settings::ScramblePassword(TOru_Settings::ScramblePassword("secret")), "secret");
}

TEST(SettingsStatic, TidyPathTable)
{
    // Blanks at both ends go first, then a single closing slash or backslash. A path ending in two
    // backslashes therefore keeps one, and a lone slash becomes empty.
    const std::vector<std::pair<QString, QString>> cases = {
        {"  C:\\LW\\Programs\\  ", "C:\\LW\\Programs"},
        {"/renders/", "/renders"},
        {"C:\\a\\\\", "C:\\a\\"},
        {"   ", ""},
        {"/", ""},
        {"plain", "plain"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(TOru_Settings::TidyPath(input), expected) << input.toStdString();
}

// A settings file written by hand for a headless node is read as the dialog would have saved it.
TEST_F(SettingsTest, AHandEditedFileIsTidiedAsTheDialogWouldTidyIt)
{
    // Each value needs another kind of tidying: blank groups become the default group, the server
    // loses its blanks, "repo/" becomes "/repo", and the program path loses its double slash and
    // its "./" part.
    ASSERT_TRUE(test::WriteAll(Box.File("starvane_cloud_1_options.conf"),
                               "[Starvane: Cloud - Settings]\r\nScreamerName=node1\r\nGroups=  \r\nftpServer= farm.example \r\n"
                               "ftpSubDirectory=repo/\r\nWatchFolder=/srv/watch/\r\n"
                               "LWScreamerFile=/opt/lw//programs/./lwsn.exe\r\nLWScreamerConfigDir=/opt/lw/configs/\r\n"));
    TOru_Settings settings;
    EXPECT_EQ(settings.Groups, QStringLiteral("default"));
    EXPECT_EQ(settings.ftpServer, QStringLiteral("farm.example"));
    EXPECT_EQ(settings.ftpSubDirectory, QStringLiteral("/repo")) << "the repository is an absolute path";
    EXPECT_EQ(settings.WatchFolder, QStringLiteral("/srv/watch"));
    // The expected path is turned into the platform's own separators, so the check holds on
    // Windows and on Linux.
    EXPECT_EQ(settings.LWScreamerFile, QDir::toNativeSeparators("/opt/lw/programs/lwsn.exe"));
    EXPECT_EQ(settings.LWScreamerConfigDir, QDir::toNativeSeparators("/opt/lw/configs"));
}

TEST(SettingsStatic, VersionCaption)
{
    // Only the start is compared, so the text after the bar may vary, but a new version number has
    // to be changed here too.
    EXPECT_TRUE(TOru_Settings::VersionCaption().startsWith("v1.8.0  Starvane: Cloud | "));
}

} // namespace
} // namespace starvane

namespace starvane {
namespace {

// ftpTlsFingerprint as openssl prints it, or without colons, in either case; anything else
// is a problem the programs name at their start, and trusts no certificate meanwhile.
TEST(SettingsTls, TheFingerprintIsReadAsOpensslPrintsIt)
{
    // 64 hex digits make a digest of 32 bytes, the form the fingerprint is compared in.
    const QByteArray digest = QByteArray::fromHex("E39AEE5066788620DA2029366254DA83F9DB82F7089A731734CDBE204E5A1B65");
    struct Case {
        const char *Text;
        bool Readable;
    };
    // The readable forms differ in capitals, colons and outer blanks. The others are too short,
    // have the right length but hold letters that are no hex digits, or are one byte too long.
    const Case cases[] = {
        {"E3:9A:EE:50:66:78:86:20:DA:20:29:36:62:54:DA:83:F9:DB:82:F7:08:9A:73:17:34:CD:BE:20:4E:5A:1B:65", true},
        {"e39aee5066788620da2029366254da83f9db82f7089a731734cdbe204e5a1b65", true},
        {" e3:9a:ee:50:66:78:86:20:da:20:29:36:62:54:da:83:f9:db:82:f7:08:9a:73:17:34:cd:be:20:4e:5a:1b:65 ", true},
        {"E3:9A:EE", false},
        {"zz9aee5066788620da2029366254da83f9db82f7089a731734cdbe204e5a1b65", false},
        {"e39aee5066788620da2029366254da83f9db82f7089a731734cdbe204e5a1b6500", false},
    };
    for (const Case &c : cases) {
        TOru_Settings settings;
        // The rest of the connection is filled in, so FtpProblem can complain only about the
        // fingerprint.
        settings.ftpServer = "ftp.example.com";
        settings.ftpUser = "u";
        settings.ftpPassword = "p";
        settings.ftpPort = "21";
        settings.ftpTls = true;
        settings.ftpTlsFingerprint = QString::fromLatin1(c.Text);
        EXPECT_EQ(settings.Tls().Required, true) << c.Text;
        EXPECT_EQ(settings.Tls().Fingerprint == digest, c.Readable) << c.Text;
        // An unreadable fingerprint must give a value that is neither the digest nor empty. An
        // empty one would stand for no fingerprint at all, and the certificate would then be
        // judged by the authorities.
        EXPECT_FALSE(settings.Tls().Fingerprint.isEmpty()) << c.Text << ": never the authorities' word instead";
        EXPECT_EQ(settings.FtpProblem().isEmpty(), c.Readable) << c.Text;
    }
    TOru_Settings off;
    // Even a readable fingerprint has no effect while ftpTls is off: the policy equals a default
    // one.
    off.ftpTlsFingerprint = QString::fromLatin1(cases[0].Text);
    EXPECT_EQ(off.Tls(), FtpClient::TlsPolicy{}) << "off is off";
}

// A typed value is taken by the rule the file is read with: one that cannot be read is
// refused with its key and the value stays; the connection's problem names its first key.
TEST_F(SettingsTest, TakenValuesAreCheckedByTheTableWithTheirKeys)
{
    TOru_Settings settings;
    settings.SetDefaults();
    // The password is empty from the factory. With one set, the list of problems starts empty, and
    // the counts below come from the Take calls alone.
    settings.ftpPassword = "secret";
    EXPECT_TRUE(settings.Problems().isEmpty());
    settings.Take("ftpPort", "99999");
    settings.Take("WatchInterval", "ab");
    // The refused values leave the factory ones in place, so 99999 is seen only in the problem
    // text and never in ftpPort.
    EXPECT_EQ(settings.ftpPort, QStringLiteral("21"));
    EXPECT_EQ(settings.WatchInterval, 300);
    ASSERT_EQ(settings.Problems().size(), 2);
    // A problem carries its key, a short reason and a full sentence that quotes the refused text.
    EXPECT_EQ(settings.Problems()[0], (SettingProblem{"ftpPort", "must be a whole number from 1 to 65535",
                                                      "The setting ftpPort (\"99999\") must be a whole number from 1 to 65535."}));
    EXPECT_EQ(settings.Problems()[1].Key, QStringLiteral("WatchInterval"));
    settings.Take("ftpPort", "2121");
    settings.Take("WatchInterval", "60");
    EXPECT_TRUE(settings.Problems().isEmpty()) << "a value taken again clears its problem";
    EXPECT_EQ(settings.ftpPort, QStringLiteral("2121"));
    EXPECT_EQ(settings.WatchInterval, 60);
    // An empty server is reported under its own key, while StartProblems speaks of the connection
    // as a whole.
    settings.Take("ftpServer", "");
    ASSERT_EQ(settings.Problems().size(), 1);
    EXPECT_EQ(settings.Problems()[0].Key, QStringLiteral("ftpServer"));
    EXPECT_EQ(settings.StartProblems(), QStringLiteral("FTP is not properly set.\r\n"));
}

// A save of changes writes the keys that changed and those the file lacks; every other
// line stays byte for byte, a key spelt otherwise and one no program knows too.
TEST_F(SettingsTest, SavingChangesLeavesEveryOtherLineAsItWas)
{
    // The file holds a key in other capitals, an unknown key with blanks around its value, and a
    // second section. A rewrite from the values in memory would lose or alter such details.
    const QByteArray file = "[Starvane: Cloud - Settings]\r\nFTPSERVER=ftp.one\r\nFutureKey= as it is \r\nWatchInterval=300\r\n\r\n[Other]\r\nkeep=me\r\n";
    ASSERT_TRUE(test::WriteAll(kSettingsFileName, file));
    TOru_Settings before;
    TOru_Settings changed = before;
    changed.WatchInterval = 45;
    // This copy differs from the file, but further down it is passed as its own earlier state. No
    // value then counts as changed, so "stale.copy" must not replace the server in the file.
    TOru_Settings stale = before;
    stale.ftpServer = "stale.copy";
    ASSERT_TRUE(changed.SaveChanges(kSettingsFileName, before));
    const QByteArray written = test::ReadAll(kSettingsFileName);
    // Only the number in the WatchInterval line changes, from 300 to 45, and the line stays where
    // it was.
    EXPECT_TRUE(written.startsWith("[Starvane: Cloud - Settings]\r\nFTPSERVER=ftp.one\r\nFutureKey= as it is \r\nWatchInterval=45\r\n")) << written.toStdString();
    // The file had no Offsite key, so it was read as false and is now written as 0, not as the
    // factory's 1.
    EXPECT_TRUE(written.contains("\r\nOffsite=0\r\n")) << "a key the file lacked is written: " << written.toStdString();
    // The added keys go into their own section, ahead of the blank line and the section that
    // follows.
    EXPECT_TRUE(written.endsWith("\r\n\r\n[Other]\r\nkeep=me\r\n")) << written.toStdString();
    ASSERT_TRUE(stale.SaveChanges(kSettingsFileName, stale));
    EXPECT_EQ(test::ReadAll(kSettingsFileName), written) << "nothing changed, nothing lacking: nothing written";
}

} // namespace
} // namespace starvane

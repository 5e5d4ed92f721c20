// What both built programs do before they touch a server or a display: the command line and
// the settings file are read first, and what cannot be read ends the program with status 2,
// named, before any connection is made.
#include "core/ini_file.h"
#include "core/settings.h"
#include "core/text.h"
#include "tests/support/child_program.h"
#include "tests/support/farm_programs.h"
#include "watcher/engine/scene_history.h"

#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

namespace starvane {
namespace {

constexpr int kExitDeadlineMs = 30000;

// Neither a display nor Qt's offscreen platform: a program that touched the window system
// here would abort.
const QList<std::pair<QString, QString>> kNoDisplay = {{"DISPLAY", QString()}, {"WAYLAND_DISPLAY", QString()},
                                                      {"QT_QPA_PLATFORM", QString()}};

class ProgramStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Listener.listen(QHostAddress::LocalHost, 0));
        for (const char *folder : {"watch", "config"})
            QDir(Box.Path()).mkpath(folder);
        ASSERT_TRUE(test::InstallPrograms(Box.Path(), {"starvane-cloud", "starvane-watcher", "lwsn.exe"}));
    }
    // Complete settings pointing at a listener that is no FTP server, then key=raw.
    void WriteSettings(const QByteArray &key, const QByteArray &raw)
    {
        TOru_Settings settings;
        settings.SetDefaults();
        settings.ScreamerName = "node1";
        test::UseServer(settings, QString::number(Listener.serverPort()));
        settings.WatchFolder = Box.File("watch");
        settings.LWScreamerFile = Box.File("lwsn.exe");
        settings.LWScreamerConfigDir = Box.File("config");
        ASSERT_TRUE(settings.Save(Box.File(kSettingsFileName)));
        IniFile ini(Box.File(kSettingsFileName));
        ini.WriteRaw(QString::fromLatin1(kSettingsSection), QString::fromLatin1(key), raw);
        ASSERT_TRUE(ini.Save(Box.File(kSettingsFileName)));
    }
    // Runs program with arguments to its end: its exit status, or -1 when it crashed or hung.
    int Run(const QString &program, const QStringList &arguments, const QList<std::pair<QString, QString>> &environment = {})
    {
        Child = std::make_unique<test::ChildProgram>();
        if (!Child->Start(Box.File(program), arguments, Box.Path(), environment) || !Child->WaitForExit(kExitDeadlineMs))
            return -1;
        return Child->Process.exitStatus() == QProcess::NormalExit ? Child->Process.exitCode() : -1;
    }
    QString Said() { return Child->Output() + Child->Errors(); }

    test::Sandbox Box;
    QTcpServer Listener;
    std::unique_ptr<test::ChildProgram> Child;
};

// A value that cannot be read is never taken for a default: "ftpTls=yes" read as off would
// have sent the log-in in clear, "ftpCheckInterval=0" a status file every second.
TEST_F(ProgramStart, ASettingThatCannotBeReadEndsEitherProgramWithStatusTwoNamingItsKey)
{
    const std::vector<std::pair<QByteArray, QByteArray>> cases = {
        {"ftpTls", "yes"}, {"ftpTls", "true"}, {"ftpTls", "on"}, {"ftpTls", "abc"},
        {"ftpPort", "0"}, {"ftpPort", "70000"}, {"ftpPort", "abc"}, {"ftpPort", "-21"},
        {"ftpCheckInterval", "0"}, {"WatchHttpPort", "abc"}, {"WatchInterval", "-5"}, {"Offsite", "yes"},
        {"ScreamerName", QByteArray(1024 * 1024, 'x')},
    };
    for (const char *program : {"starvane-cloud", "starvane-watcher"}) {
        for (const auto &[key, raw] : cases) {
            const std::string what = std::string(program) + " " + key.toStdString() + "=" + raw.left(20).toStdString();
            WriteSettings(key, raw);
            const QByteArray before = test::ReadAll(Box.File(kSettingsFileName));
            EXPECT_EQ(Run(program, {"--headless"}), 2) << what << Said().toStdString();
            EXPECT_TRUE(Said().contains("The setting " + QString::fromLatin1(key))) << what << Said().left(2000).toStdString();
            EXPECT_FALSE(Said().contains(QString(QChar(u'x')).repeated(100))) << what << ": a long value is shown cut short";
            EXPECT_EQ(test::ReadAll(Box.File(kSettingsFileName)), before) << what << ": the file is left as it was";
            EXPECT_FALSE(Listener.waitForNewConnection(0)) << what << ": nobody connected";
        }
    }
}

// An installed program lives in /usr/bin and keeps its files (working folder, queue copies,
// ledgers, history) where STARVANE_FOLDER says; a folder that is not there is refused, never
// made. The settings file stays the current folder's.
TEST_F(ProgramStart, StarvaneFolderNamesWhereTheProgramKeepsItsFilesAndMustExist)
{
    WriteSettings("ScreamerName", "node1");
    ASSERT_TRUE(QDir(Box.Path()).mkpath("state"));
    const QDateTime at = QDateTime::fromString("2027-01-02T10:00:00Z", Qt::ISODate);
    ASSERT_TRUE(WriteLines(Box.File(QStringLiteral("state/") + kHistoryFileName),
                           {HistoryHeading(), HistoryLine({"kept.lws", Queue::Offsite, at, at.addSecs(5), at.addSecs(65), 0, 0, {}})}));
    EXPECT_EQ(Run("starvane-watcher", {"--history"}, {{"STARVANE_FOLDER", Box.File("state")}}), 0) << Said().toStdString();
    EXPECT_TRUE(Said().contains("kept.lws")) << "the history of the folder named\n" << Said().toStdString();
    EXPECT_EQ(Run("starvane-watcher", {"--history"}), 0);
    EXPECT_FALSE(Said().contains("kept.lws")) << "without it, the program's own folder";

    const QList<std::pair<const char *, QStringList>> runs = {
        {"starvane-cloud", {"--headless"}}, {"starvane-watcher", {"--headless"}}, {"starvane-watcher", {"--history"}}};
    for (const auto &[program, arguments] : runs) {
        EXPECT_EQ(Run(program, arguments, {{"STARVANE_FOLDER", Box.File("nowhere")}}), 2) << program;
        EXPECT_TRUE(Said().contains("STARVANE_FOLDER names no folder: " + Box.File("nowhere"))) << program << Said().toStdString();
        EXPECT_FALSE(QFileInfo::exists(Box.File("nowhere")));
    }
    EXPECT_FALSE(Listener.waitForNewConnection(0)) << "nobody connected";
}

TEST_F(ProgramStart, HelpAndUnknownArgumentsNeedNoDisplay)
{
    struct Case {
        const char *Program;
        QStringList Arguments;
        int Status;
        const char *Says;
    };
    const std::vector<Case> cases = {
        {"starvane-cloud", {"--help"}, 0, "Usage: starvane-cloud [--headless [--verbose]]"},
        {"starvane-cloud", {"-h"}, 0, "Usage: starvane-cloud"},
        {"starvane-cloud", {"--bogus"}, 2, "Unknown argument: --bogus"},
        {"starvane-cloud", {"--headless", "stray"}, 2, "Unknown argument: stray"},
        {"starvane-watcher", {"--help"}, 0, "Usage: starvane-watcher"},
        {"starvane-watcher", {"--bogus"}, 2, "Unknown argument: --bogus"},
        {"starvane-watcher", {"stray"}, 2, "Unknown argument: stray"},
    };
    for (const Case &c : cases) {
        const std::string what = std::string(c.Program) + " " + c.Arguments.join(' ').toStdString();
        EXPECT_EQ(Run(c.Program, c.Arguments, kNoDisplay), c.Status) << what << Said().toStdString();
        EXPECT_TRUE(Said().contains(c.Says)) << what << Said().toStdString();
    }
}

// A headless program makes no window and loads no platform: with no display, no platform
// named and no runtime folder, each runs until told to stop, and says only its own lines
// (an application for windows said "QStandardPaths: XDG_RUNTIME_DIR not set" at every start).
TEST_F(ProgramStart, AHeadlessRunNeedsNoWindowSystemAndSaysOnlyItsOwnLines)
{
    WriteSettings("ScreamerName", "node1");
    QList<std::pair<QString, QString>> bare = kNoDisplay;
    bare.append({"XDG_RUNTIME_DIR", QString()});
    for (const char *program : {"starvane-cloud", "starvane-watcher"}) {
        Child = std::make_unique<test::ChildProgram>();
        ASSERT_TRUE(Child->Start(Box.File(program), {"--headless"}, Box.Path(), bare)) << program;
        // At work: it asks the settings' server (the listener) for a session.
        ASSERT_TRUE(test::WaitFor([&] { return Listener.waitForNewConnection(0) || !Child->Running(); }, kExitDeadlineMs)) << program;
        ASSERT_TRUE(Child->Running()) << program << " " << Said().toStdString();
        while (QTcpSocket *peer = Listener.nextPendingConnection())
            delete peer;
        // The first stop waits for the work in hand; the second goes at once.
        Child->Signal(SIGTERM);
        Child->Signal(SIGTERM);
        ASSERT_TRUE(Child->WaitForExit(kExitDeadlineMs)) << program;
        for (const char *foreign : {"QStandardPaths", "XDG_RUNTIME_DIR", "qt.qpa", "platform plugin"})
            EXPECT_FALSE(Said().contains(foreign)) << program << ": " << foreign << "\n" << Said().toStdString();
    }
}

QString ManPage(const QString &program)
{
    // Read as the page's text would show it: troff writes a hyphen in an option as "\-", and
    // a change of font as "\fB" and the like.
    static const QRegularExpression font(QStringLiteral("\\\\f[A-Z]"));
    return QString::fromUtf8(test::ReadAll(QStringLiteral(STARVANE_MAN_DIR "/") + program + ".1")).replace("\\-", "-").remove(font);
}

// Every option and verb --help names is in the program's man page, and so are the files it
// reads, its environment, its signals and exit statuses; every key of the settings file is
// in one of the two pages.
TEST_F(ProgramStart, TheManPagesNameEveryOptionOfHelpAndEverySetting)
{
    static const QRegularExpression option(QStringLiteral("(?<![A-Za-z0-9-])--?[a-z][a-z-]*"));
    for (const char *program : {"starvane-cloud", "starvane-watcher"}) {
        ASSERT_EQ(Run(program, {"--help"}, kNoDisplay), 0) << program;
        const QString page = ManPage(QString::fromLatin1(program));
        ASSERT_FALSE(page.isEmpty()) << program;
        QSet<QString> named;
        for (const QRegularExpressionMatch &match : option.globalMatch(Child->Output()))
            named.insert(match.captured());
        EXPECT_GE(named.size(), 3) << program << Child->Output().toStdString();
        for (const QString &name : std::as_const(named))
            EXPECT_TRUE(page.contains(QRegularExpression("(?<![A-Za-z0-9-])" + QRegularExpression::escape(name) + "(?![A-Za-z0-9-])")))
                << program << ": " << name.toStdString() << " is in --help but not in the man page";
        for (const char *section : {".SH SYNOPSIS", ".SH SETTINGS", ".SH FILES", ".SH ENVIRONMENT", "STARVANE_FOLDER", ".SH SIGNALS",
                                    "SIGTERM", ".SH \"EXIT STATUS\"", kSettingsFileName})
            EXPECT_TRUE(page.contains(QString::fromLatin1(section))) << program << ": " << section;
    }
    TOru_Settings settings;
    settings.SetDefaults();
    ASSERT_TRUE(settings.Save(Box.File(kSettingsFileName)));
    const QStringList keys = IniFile(Box.File(kSettingsFileName)).KeyNames(QString::fromLatin1(kSettingsSection));
    EXPECT_GE(keys.size(), 25);
    const QString pages = ManPage("starvane-cloud") + ManPage("starvane-watcher");
    for (const QString &key : keys)
        EXPECT_TRUE(pages.contains(QRegularExpression("\\b" + key + "\\b"))) << key.toStdString() << " is in no man page";
}

} // namespace
} // namespace starvane

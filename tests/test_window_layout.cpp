// The watcher's window keeps its layout between runs: its size, its panes and its columns go
// into a file of its own as it closes, and the next window over the same folder opens so.
#include "core/settings.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_support.h"
#include "watcher/forms/oruwatcher_form.h"

#include <QHeaderView>
#include <QSplitter>
#include <QTableView>

namespace starvane {
namespace {

class WindowLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Session.emplace(Box.Path());
        QDir(Box.Path()).mkpath("watch");
        QDir(Box.Path()).mkpath("bin");
        TOru_Settings settings;
        settings.SetDefaults();
        settings.WatchFolder = Box.File("watch");
        settings.ftpServer = "127.0.0.1";
        settings.ftpPort = "1";
        settings.ftpSubDirectory = "/repo";
        ASSERT_TRUE(settings.Save(Box.File(kSettingsFileName)));
    }

    test::Sandbox Box;
    std::optional<test::ScriptedSession> Session;
};

TEST_F(WindowLayoutTest, TheSizeThePanesAndTheColumnsAreThereAtTheNextStart)
{
    const QString file = Box.File(QStringLiteral("bin/") + QString::fromLatin1(TOruWatch::kLayoutFileName));
    QList<int> panes;
    {
        QueueWatcher watcher(Box.File("bin"));
        TOruWatch form(watcher, Box.File("bin"));
        form.show();
        form.resize(1100, 820);
        auto *splitter = form.findChild<QSplitter *>("Splitter_Main");
        ASSERT_NE(splitter, nullptr);
        splitter->setSizes({300, 300, 100});
        panes = splitter->sizes();
        form.findChild<QTableView *>("Grid_Scene")->horizontalHeader()->resizeSection(0, 333);
        Session->Prompts->Answers = {Answer::No}; // the close question while the first poll is queued: close now
        form.close();
    }
    ASSERT_TRUE(QFileInfo::exists(file)) << "written as the window closed";
    QueueWatcher watcher(Box.File("bin"));
    TOruWatch form(watcher, Box.File("bin"));
    form.show();
    EXPECT_EQ(form.size(), QSize(1100, 820));
    EXPECT_EQ(form.findChild<QSplitter *>("Splitter_Main")->sizes(), panes);
    EXPECT_EQ(form.findChild<QTableView *>("Grid_Scene")->horizontalHeader()->sectionSize(0), 333);
    Session->Prompts->Answers = {Answer::No};
    form.close();
}

} // namespace
} // namespace starvane

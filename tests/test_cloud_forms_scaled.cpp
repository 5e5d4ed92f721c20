// The node's dialogs at twice the scale, as on a high-density screen: each label is shown
// whole. The scale is set before the tests' application starts (a global's initialisation
// runs before main), which is why these tests are a program of their own.
#include "cloud/forms/diagnostics_form.h"
#include "cloud/forms/settings_form.h"
#include "core/settings.h"
#include "tests/support/controls.h"
#include "tests/support/layout_check.h"
#include "tests/support/scripted_prompter.h"
#include "tests/support/test_support.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>

namespace starvane {
namespace {

// Both tests follow one path: fill settings, show a dialog, check that the window is no smaller
// than the form's own kWidth and kHeight, then poll test::LabelsNotShownWhole until it lists
// nothing. The fixture first proves that the doubled scale is in force, because at normal scale
// the same checks would say nothing about a high-density screen.
const bool kScaled = qputenv("QT_SCALE_FACTOR", "2");

constexpr char kFingerprint[] = "2D:9E:30:A1:56:C1:F5:D7:32:42:09:CB:5C:CC:4A:D3:A2:4D:E4:86:3C:67:BC:19:89:92:B8:71:6C:6C:66:63";

class ScaledFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so an unset variable or
        // another pixel ratio cannot end in a pass.
        ASSERT_TRUE(kScaled);
        Session.emplace(Box.Path());
        ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0) << "the scale took";
    }
    test::Sandbox Box;
    // Optional because it needs the path of Box, and declared after Box so that it is destroyed
    // first, while the folder still exists.
    std::optional<test::ScriptedSession> Session;
};

TEST_F(ScaledFormTest, TheDiagnosticsShowEachLineWholeAndGrowForTheCertificate)
{
    TOru_Settings settings;
    settings.SetDefaults();
    settings.LocalWorkingDir = Box.Path();
    settings.WatchFolder = Box.Path();
    settings.ftpServer = "ftp.a-rather-long-server-name.studio.example";
    settings.ftpUser = "render";
    settings.ftpTls = true;
    TOru_Diagnostics dialog(settings, [](QObject *, std::function<void(FtpCheck)> done) {
        done({true, true, QString::fromLatin1(kFingerprint), {}});
    });
    dialog.show();
    EXPECT_GE(dialog.width(), TOru_Diagnostics::kWidth);
    EXPECT_GE(dialog.height(), TOru_Diagnostics::kHeight);
    // expandedTo takes the larger value of each dimension, so equality holds only when the minimum
    // size already covers both constants. A minimum of 500 x 300 against 400 x 350 would give 500
    // x 350 and fail.
    EXPECT_EQ(dialog.minimumSize().expandedTo(QSize(TOru_Diagnostics::kWidth, TOru_Diagnostics::kHeight)), dialog.minimumSize());
    dialog.Timer1Timer();
    ASSERT_TRUE(test::Control<QLabel>(dialog, "Label_ftpTls")->text().endsWith(QString::fromLatin1(kFingerprint)));
    ASSERT_TRUE(test::WaitFor([&] { return test::LabelsNotShownWhole(dialog).isEmpty(); }))
        << test::LabelsNotShownWhole(dialog).join(u'\n').toStdString();
}

TEST_F(ScaledFormTest, TheSettingsDialogShowsEachCaptionWholeOnEveryPage)
{
    TOru_Settings settings;
    settings.SetDefaults();
    TOru_SettingsForm dialog(settings);
    dialog.show();
    EXPECT_GE(dialog.width(), TOru_SettingsForm::kWidth);
    EXPECT_GE(dialog.height(), TOru_SettingsForm::kHeight);
    auto *tabs = test::Control<QTabWidget>(dialog, "Tabs");
    for (int page = 0; page < tabs->count(); ++page) {
        // A tab widget shows only its current page, so each one is brought forward before its
        // labels are judged.
        tabs->setCurrentIndex(page);
        ASSERT_TRUE(test::WaitFor([&] { return test::LabelsNotShownWhole(dialog).isEmpty(); }))
            << page << ": " << test::LabelsNotShownWhole(dialog).join(u'\n').toStdString();
    }
}

} // namespace
} // namespace starvane

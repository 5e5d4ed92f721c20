// starvane-cloud: the render node. "--headless" runs the same window unseen, for render
// machines run as services: lines go to standard output, questions to standard error.

#include "cloud/starvane_cloud_form.h"
#include "core/ui/application.h"
#include "core/ui/message_seam.h"

#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

constexpr int kSettingsIncomplete = 2;

#ifdef Q_OS_UNIX
int SignalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(SignalPipe[1], &byte, 1);
}

#endif

bool WantsHeadless(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0)
            return true;
    }
    return false;
}

// SIGINT or SIGTERM: quit when the current work is done; a second one: quit at once.
void WatchSignals(starvane::TOru_MainForm &form, QApplication &app)
{
#ifndef Q_OS_UNIX
    Q_UNUSED(form);
    Q_UNUSED(app);
#else
    // The handler only writes a byte into a pipe; the event loop does the rest.
    if (::pipe(SignalPipe) != 0)
        return;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    auto *notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form, &app] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(SignalPipe[0], &byte, 1);
        if (form.QuitWhenFinished) {
            std::fprintf(stderr, "Second signal: quitting now\n");
            form.close();
            app.quit();
            return;
        }
        std::fprintf(stderr, "Signal: Starvane: Cloud will close as soon as it is finished with current operations\n");
        form.QuitWhenDone();
    });
#endif
}

} // namespace

int main(int argc, char **argv)
{
    const bool headless = WantsHeadless(argc, argv);
    if (headless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    starvane::StarvaneApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Starvane: Cloud"));
    if (headless)
        starvane::InstallPrompter(std::make_unique<starvane::ConsolePrompter>());

    starvane::TOru_MainForm form(QCoreApplication::applicationDirPath(), headless);
    QObject::connect(&form, &starvane::TOru_MainForm::Closed, &app, &QApplication::quit, Qt::QueuedConnection);
    if (!headless) {
        form.show();
        return app.exec();
    }
    if (!form.FormShow()) {
        std::fprintf(stderr, "Settings incomplete: fix them in starvane_cloud_1_options.conf or with the settings dialog\n");
        return kSettingsIncomplete;
    }
    WatchSignals(form, app);
    return app.exec();
}

// Times a managing watcher's passes, driven as the program drives them (its one-second
// transfer tick), with its status page open, and prints the median and the longest pass:
//   passes=N median_ms=X max_ms=Y served=Z
// Run it twice, with and without a load on the page from another process
// (bench/status_page_bench.sh does both). The password comes from STARVANE_FTP_PASSWORD.

#include "watcher/engine/queue_watcher.h"
#include "tests/support/queue_watcher_access.h"

#include <QCoreApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace starvane;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions({{"host", "FTP server", "host", "127.0.0.1"},
                       {"port", "FTP port", "port", "21"},
                       {"user", "FTP user", "user"},
                       {"remote-dir", "the repository", "dir", "/repo"},
                       {"http-port", "the status page's port", "port", "0"},
                       {"passes", "passes to time", "n", "20"}});
    parser.process(app);
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("watch");
    QueueWatcher watcher(dir.path());
    TOru_Settings &s = test::Inside(watcher).Settings;
    s.ScreamerName = "bench";
    s.ftpServer = parser.value("host");
    s.ftpPort = parser.value("port");
    s.ftpUser = parser.value("user");
    s.ftpPassword = qEnvironmentVariable("STARVANE_FTP_PASSWORD");
    s.ftpSubDirectory = parser.value("remote-dir");
    s.WatchFolder = dir.filePath("watch");
    s.WatchInterval = 3600; // the passes are started here, one after another
    s.WatchHttpPort = parser.value("http-port").toInt();
    watcher.SetManaging(true);
    QObject::connect(&watcher, &QueueWatcher::Event, [](const FarmEvent &event) {
        if (event.Level == Severity::Error && ShownAsLine(event))
            std::fprintf(stderr, "%s\n", qPrintable(EventLine(event)));
    });

    const int passes = parser.value("passes").toInt();
    QList<qint64> times;
    QElapsedTimer clock;
    QElapsedTimer breakClock;
    bool updated = false;
    QObject::connect(&watcher, &QueueWatcher::Updated, [&] { updated = true; });
    // A pass ends once its uploads have drained and the lock is given back; the next starts
    // after the watcher's break for the nodes.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (test::Inside(watcher).Fm.HasError()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(test::Inside(watcher).Fm.View().Status), qPrintable(test::Inside(watcher).Fm.View().Detail));
            app.exit(1);
            return;
        }
        if (!updated || test::Inside(watcher).Fm.HasQueued() || test::Inside(watcher).Thumbnails.IsRunning() || test::Inside(watcher).Assembler.IsRunning())
            return;
        if (!breakClock.isValid()) {
            times << clock.elapsed();
            if (times.size() == passes) {
                app.quit();
                return;
            }
            breakClock.start();
        }
        // The watcher lets the nodes at the lock between two managing passes: that break is
        // not part of a pass.
        if (breakClock.elapsed() <= watcher.LockBreakMs())
            return;
        breakClock.invalidate();
        updated = false;
        clock.start();
        watcher.Poll();
    });
    watcher.Start();
    clock.start();
    watch.start(1);
    if (app.exec() != 0)
        return 1;
    watcher.Stop();
    // The first pass reads the scenes and fetches the thumbnails: it is not a steady one.
    times.removeFirst();
    std::sort(times.begin(), times.end());
    std::printf("passes=%lld median_ms=%lld max_ms=%lld\n", static_cast<long long>(times.size()),
                static_cast<long long>(times[times.size() / 2]), static_cast<long long>(times.last()));
    return 0;
}

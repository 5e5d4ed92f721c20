#pragma once
// A test's hold on a watcher's parts: its settings to prepare, its transfer queue, status
// page and caches to look at or stage, and its timers. Faces never use it.

#include "core/transfer_queue.h"
#include "watcher/engine/queue_watcher.h"
#include "watcher/intake/watch_intake.h"
#include "watcher/status/thumbnail_cache.h"
#include "watcher/tiles/tile_assembler.h"

namespace starvane {

struct QueueWatcherTestAccess {
    explicit QueueWatcherTestAccess(QueueWatcher &watcher)
        : Settings(*watcher.Settings), Fm(*watcher.Fm), Assembler(*watcher.Assembler), Thumbnails(*watcher.Thumbnails),
          StatusPage(watcher.StatusPage), SecondsCounter(watcher.SecondsCounter), PassAt(watcher.PassAt),
          QuitWhenIdle(watcher.QuitWhenIdle), CompletionMarginSeconds(watcher.CompletionMarginSeconds),
          Intake(*watcher.Intake), LastRows(watcher.LastRows), INI_Timer(watcher.INI_Timer), FTP_Timer(watcher.FTP_Timer), ETA_Timer(watcher.ETA_Timer)
    {
    }
    TOru_Settings &Settings;
    TOru_FM &Fm;
    TileAssembler &Assembler;
    ThumbnailCache &Thumbnails;
    std::unique_ptr<StatusServer> &StatusPage;
    qint64 &SecondsCounter;
    PassState &PassAt;
    bool &QuitWhenIdle;
    qint64 &CompletionMarginSeconds;
    SettledFiles &Intake;
    QList<QueueRow> &LastRows;
    QTimer &INI_Timer;
    QTimer &FTP_Timer;
    QTimer &ETA_Timer;
};

namespace test {
inline QueueWatcherTestAccess Inside(QueueWatcher &watcher)
{
    return QueueWatcherTestAccess(watcher);
}
} // namespace test

} // namespace starvane

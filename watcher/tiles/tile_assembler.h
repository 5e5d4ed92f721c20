#pragma once
// The managing watcher's assembly of whole frames from the tiles of segmented scenes. After
// each managing pass it takes one segmented scene in turn: it reads the regions of its
// segments from their scene files once, lists its images, and assembles at most
// kFramesPerRound whole frames whose every tile is there and changed since it last
// assembled them. Each goes up beside the tiles, under the name the whole scene gives it,
// replaced whole. A scene is forgotten once nothing is left to do and no tile of it can
// still come: it left the queues, and neither the completion check nor a live node's batch
// still waits for a frame of it (a segment's last frames leave the queue when they are
// claimed, and may render for an hour after).

#include "core/queue_file.h"
#include "watcher/tiles/tile_frames.h"

#include <QObject>
#include <QSet>
#include <functional>

namespace starvane {

class ServerWork;
class TOru_FM;

class TileAssembler : public QObject {
    Q_OBJECT
public:
    // Tiles are fetched and frames written in localFolder; the ledger lives in ledgerFolder.
    TileAssembler(TOru_FM &fm, ServerWork &work, std::function<QString()> remoteRoot, const QString &ledgerFolder);

    // The segment scenes of both queues, as a managing pass fetched them, and the scenes
    // whose frames may still arrive though they left the queues.
    void Learn(const QList<QueueEntry> &entries, const QSet<QString> &stillComing = {});
    // The next round, unless one is under way.
    void Run();
    bool IsRunning() const { return Running; }

    // At most this many whole frames a round, so that a pass still ends in time.
    static constexpr int kFramesPerRound = 4;
    static constexpr char kWorkFolderName[] = "oru_assembly";

signals:
    // A routine line for the memo: a frame assembled.
    void Said(const QString &line);
    // A problem, for the memo as an error.
    void Failed(const QString &text);

private:
    struct Job {
        QString Folder;
        QString Kind;
        TileSet Tiles;
    };
    QString LedgerFile() const;
    QString WorkFolder() const;
    void ReadRegions(const QString &folder, const QMap<QString, QString> &segments);
    void ListImages(const QString &folder);
    void Plan(const QString &folder, const QList<ListingEntry> &rgb, const QList<ListingEntry> &alpha);
    void Fetch(const Job &job);
    void Assemble(const Job &job);
    void Done(const Job &job, const QString &signature);
    void EndJob();

    TOru_FM &Fm;
    ServerWork &Work;
    std::function<QString()> RemoteRoot;
    QString LedgerFolder;
    bool Running = false;
    int JobsLeft = 0;
    qsizetype NextFolder = 0;
    // The folders with a segment in the queues at the last pass.
    QSet<QString> Queued;
};

} // namespace starvane

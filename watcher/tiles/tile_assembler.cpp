/*
 * Builds whole frames from the tiles of segmented scenes, one output folder a round. Learn records
 * the queued segments in a ledger file; Run picks a folder and either reads the regions still
 * missing or lists the images, and Plan turns complete, changed tile sets into jobs. Each job goes
 * through Fetch, Assemble and Done, or stops early in EndJob. The steps run in callbacks, so
 * Running guards the round and JobsLeft says when its last job has ended. The ledger is loaded
 * anew wherever it is used, so that a step sees what earlier callbacks saved.
 */
#include "watcher/tiles/tile_assembler.h"

#include "core/naming.h"
#include "core/text.h"
#include "core/transfer_queue.h"
#include "watcher/engine/completion_check.h"
#include "watcher/engine/server_work.h"
#include "watcher/tiles/tile_assembly.h"

#include <QDir>
#include <QFile>
#include <memory>

namespace starvane {

TileAssembler::TileAssembler(TOru_FM &fm, ServerWork &work, std::function<QString()> remoteRoot, const QString &ledgerFolder)
    : Fm(fm), Work(work), RemoteRoot(std::move(remoteRoot)), LedgerFolder(ledgerFolder)
{
}

QString TileAssembler::LedgerFile() const
{
    return JoinLocal(LedgerFolder, QString::fromLatin1(kAssemblyLedgerName));
}

QString TileAssembler::WorkFolder() const
{
    return JoinLocal(LedgerFolder, QString::fromLatin1(kWorkFolderName));
}

void TileAssembler::Learn(const QList<QueueEntry> &entries, const QSet<QString> &stillComing)
{
    AssemblyLedger ledger(LedgerFile());
    Queued.clear();
    // These scenes only keep their folder from being forgotten in Plan; no segment is added to the
    // ledger for them.
    for (const QString &scene : stillComing) {
        if (!SegmentTag(scene).isEmpty())
            Queued.insert(RemoteOutputFolder(scene, QStringLiteral("root")));
    }
    bool changed = false;
    for (const QueueEntry &entry : entries) {
        const QString tag = SegmentTag(entry.Scene);
        if (tag.isEmpty() || !IsPlainFileName(entry.Scene))
            continue;
        const QString folder = RemoteOutputFolder(entry.Scene, QStringLiteral("root"));
        Queued.insert(folder);
        // A segment already known under the same scene name changes nothing, so a pass with no
        // news does not write the ledger file.
        if (ledger.Segments(folder).value(tag) == entry.Scene)
            continue;
        ledger.AddSegment(folder, tag, entry.Scene);
        changed = true;
    }
    if (changed && !ledger.Save())
        emit Failed(QStringLiteral("Could not write ") + LedgerFile());
}

void TileAssembler::Run()
{
    if (Running)
        return;
    const AssemblyLedger ledger(LedgerFile());
    const QStringList folders = ledger.Folders();
    if (folders.isEmpty())
        return;
    // Folders take turns by the remainder: with 3 folders, a counter of 5 picks index 2. The
    // counter moves on even if the round fails, so one bad folder does not hold up the others.
    const QString folder = folders[NextFolder++ % folders.size()];
    QMap<QString, QString> unread;
    const QMap<QString, QString> segments = ledger.Segments(folder);
    for (auto it = segments.cbegin(); it != segments.cend(); ++it) {
        if (!ledger.HasRegion(folder, it.key()))
            unread.insert(it.key(), it.value());
    }
    Running = true;
    // A round that reads regions does not list images too; the folder's images wait for a later
    // turn.
    if (!unread.isEmpty())
        ReadRegions(folder, unread);
    else
        ListImages(folder);
}

// Each segment's region, once: the scene file it renders says it.
void TileAssembler::ReadRegions(const QString &folder, const QMap<QString, QString> &segments)
{
    // Shared by the callbacks, which outlive this call; the one that brings it to zero ends the
    // round.
    auto left = std::make_shared<qsizetype>(segments.size());
    for (auto it = segments.cbegin(); it != segments.cend(); ++it) {
        const QString tag = it.key();
        const QString scene = it.value();
        Work.SegmentLayout(scene, this, [this, folder, tag, scene, left](std::optional<SegmentLayoutLines> layout) {
            // Without a layout nothing is stored, so the region is still missing and is asked for
            // again on the folder's next turn.
            if (layout) {
                // Loaded inside the callback because each reply saves the file; a copy loaded
                // before the loop would overwrite the regions stored by earlier replies.
                AssemblyLedger ledger(LedgerFile());
                ledger.SetRegion(folder, tag, layout->RegionLine, layout->FrameSize);
                if (!ParseRegionLimits(layout->RegionLine))
                    emit Failed(QStringLiteral("No whole frames of ") + folder + QStringLiteral(": the segment ") + scene
                                  + QStringLiteral(" has no region line"));
                if (!ledger.Save())
                    emit Failed(QStringLiteral("Could not write ") + LedgerFile());
            }
            if (--*left == 0)
                Running = false;
        });
    }
}

void TileAssembler::ListImages(const QString &folder)
{
    const QString base = RemoteRoot() + u'/' + folder + u'/';
    // The alpha listing is asked for only after the rgb one has come. If either fails the round
    // ends, since an absent listing must not pass for a folder without tiles.
    Work.List(base + QStringLiteral("rgb"), this, [this, folder, base](std::optional<QList<ListingEntry>> rgb) {
        if (!rgb) {
            Running = false;
            return;
        }
        Work.List(base + QStringLiteral("alpha"), this, [this, folder, rgb](std::optional<QList<ListingEntry>> alpha) {
            if (!alpha) {
                Running = false;
                return;
            }
            Plan(folder, *rgb, *alpha);
        });
    });
}

void TileAssembler::Plan(const QString &folder, const QList<ListingEntry> &rgb, const QList<ListingEntry> &alpha)
{
    AssemblyLedger ledger(LedgerFile());
    const QStringList tags = ledger.Segments(folder).keys();
    // Assemble reads each tile's region without testing it, so no job may be made until every
    // segment of the folder has one.
    const bool regions = std::all_of(tags.begin(), tags.end(), [&](const QString &tag) { return ledger.Region(folder, tag).has_value(); });
    QList<Job> jobs;
    for (const auto &[kind, listing] : {std::pair{QStringLiteral("rgb"), rgb}, std::pair{QStringLiteral("alpha"), alpha}}) {
        for (const TileSet &set : CompleteTileSets(listing, tags)) {
            // The signature stored for the frame is compared with that of the tiles now listed, so
            // a frame is made again only when they differ. If 6 frames are due, 4 become jobs now
            // and the other 2 wait for a later turn; rgb frames come first.
            if (regions && jobs.size() < kFramesPerRound && ledger.Assembled(folder, kind, set.WholeName) != set.Signature())
                jobs << Job{folder, kind, set};
        }
    }
    if (jobs.isEmpty()) {
        // Nothing left to do for a scene no longer queued: it is done.
        if (!Queued.contains(folder)) {
            ledger.Forget(folder);
            ledger.Save();
        }
        Running = false;
        return;
    }
    QDir().mkpath(WorkFolder());
    // The full count is set before the first fetch, so a job that ends early cannot end the round
    // while others are still to start.
    JobsLeft = int(jobs.size());
    for (const Job &job : jobs)
        Fetch(job);
}

void TileAssembler::Fetch(const Job &job)
{
    // Both values are shared by the callbacks of one job. The job moves on only when the last tile
    // has answered: if 1 of 4 fails, the other 3 are still awaited, then the job ends with nothing
    // recorded and is planned again on a later turn.
    auto left = std::make_shared<qsizetype>(job.Tiles.Names.size());
    auto failed = std::make_shared<bool>(false);
    for (const QString &name : job.Tiles.Names) {
        const QString remote = RemoteRoot() + u'/' + job.Folder + u'/' + job.Kind + u'/' + name;
        Fm.Ask(TransferCommand::Get(JoinLocal(WorkFolder(), name), remote), this, [this, job, left, failed](const TransferResult &result) {
            *failed = *failed || !result.Ok();
            if (--*left > 0)
                return;
            if (*failed)
                EndJob();
            else
                Assemble(job);
        });
    }
}

void TileAssembler::Assemble(const Job &job)
{
    const AssemblyLedger ledger(LedgerFile());
    QList<TileFile> files;
    for (auto it = job.Tiles.Names.cbegin(); it != job.Tiles.Names.cend(); ++it)
        files << TileFile{JoinLocal(WorkFolder(), it.value()), *ledger.Region(job.Folder, it.key())};
    const QString local = JoinLocal(WorkFolder(), job.Tiles.WholeName);
    // The frame size is stored per segment; the job's first one stands for all.
    const QString problem = AssembleFrame(files, local, ledger.FrameSize(job.Folder, job.Tiles.Names.firstKey()));
    for (const TileFile &file : files)
        QFile::remove(file.Path);
    if (!problem.isEmpty()) {
        // Said once: the frame waits for a tile to change.
        emit Failed(QStringLiteral("Could not assemble ") + job.Folder + u'/' + job.Kind + u'/' + job.Tiles.WholeName
                      + QStringLiteral(": ") + problem);
        // Recording the signature of a failed set keeps it from being fetched and reported again
        // in later rounds.
        Done(job, job.Tiles.Signature());
        return;
    }
    const QString remote = RemoteRoot() + u'/' + job.Folder + u'/' + job.Kind + u'/' + job.Tiles.WholeName;
    const std::optional<QList<TransferCommand>> upload = ReplaceCommands({{local, remote}});
    // Removed once the commands are made, whether that worked or not, so no frame is left in the
    // work folder.
    QFile::remove(local);
    if (!upload) {
        emit Failed(QStringLiteral("Could not write ") + local);
        EndJob();
        return;
    }
    // Only the last command's result is waited for: of 3 commands, 0 and 1 are simply queued and 2
    // is asked.
    for (qsizetype i = 0; i + 1 < upload->size(); ++i)
        Fm.AddCommand(upload->at(i));
    Fm.Ask(upload->last(), this, [this, job, remote](const TransferResult &result) {
        if (!result.Ok()) {
            // Nothing is recorded, so the frame counts as due on the folder's next turn.
            EndJob();
            return;
        }
        emit Said(QStringLiteral("Assembled ") + remote);
        Done(job, job.Tiles.Signature());
    });
}

// Records the signature and ends the job. If the ledger cannot be saved, the job still ends, and
// the frame is made again later.
void TileAssembler::Done(const Job &job, const QString &signature)
{
    AssemblyLedger ledger(LedgerFile());
    ledger.SetAssembled(job.Folder, job.Kind, job.Tiles.WholeName, signature);
    if (!ledger.Save())
        emit Failed(QStringLiteral("Could not write ") + LedgerFile());
    EndJob();
}

// Each job must come here exactly once, on success or failure: a missed call would leave Running
// set and block later rounds, and a second one would end the round too soon.
void TileAssembler::EndJob()
{
    if (--JobsLeft <= 0)
        Running = false;
}

} // namespace starvane

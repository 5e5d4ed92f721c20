#include "watcher/engine/server_work.h"

#include "core/ini_file.h"
#include "core/listing_entry.h"
#include "core/naming.h"
#include "core/transfer_queue.h"
#include "core/text.h"
#include "core/tile_region.h"
#include "watcher/engine/completion_check.h"
#include "watcher/engine/listed_names.h"
#include "watcher/engine/node_roster.h"

#include <QDir>
#include <QFile>
#include <memory>

namespace starvane {

ServerWork::ServerWork(TOru_FM &fm, std::function<QString()> remoteRoot, std::function<QString()> localFolder)
    : Fm(fm), RemoteRoot(std::move(remoteRoot)), LocalFolder(std::move(localFolder))
{
}

void ServerWork::List(const QString &pattern, QObject *context, WorkDone<QList<ListingEntry>> done) const
{
    Fm.Ask(TransferCommand::List(pattern), context, [done = std::move(done)](const TransferResult &result) {
        done(result.Ok() ? std::optional<QList<ListingEntry>>(result.Entries) : std::nullopt);
    });
}

QString ServerWork::ScenesPattern() const
{
    return RemoteRoot() + QStringLiteral("/*.lws");
}

void ServerWork::Fetch(const QString &name, const QString &localName, QObject *context, WorkDone<QString> done) const
{
    const QString local = JoinLocal(LocalFolder(), localName);
    QFile::remove(local);
    Fm.Ask(TransferCommand::Get(local, RemoteRoot() + u'/' + name), context,
           [local, done = std::move(done)](const TransferResult &result) {
               done(result.Ok() ? std::optional<QString>(local) : std::nullopt);
           });
}

void ServerWork::RenderLog(const QString &scene, const QString &node, QObject *context, WorkDone<QByteArray> done) const
{
    const QString local = JoinLocal(LocalFolder(), QStringLiteral("render_log_read.txt"));
    QFile::remove(local);
    const TransferCommand get = TransferCommand::Get(local, RemoteRoot() + u'/' + SceneLogFileName(scene, node)).ThatMayBeMissing();
    Fm.Ask(get, context, [local, done = std::move(done)](const TransferResult &result) {
        QFile file(local);
        if (!result.Ok() || !file.open(QIODevice::ReadOnly)) {
            done(std::nullopt);
            return;
        }
        // A log grows for as long as the scene renders: its end is what a manager looks for.
        file.seek(std::max<qint64>(0, file.size() - kMaxLogBytes));
        const QByteArray bytes = file.read(kMaxLogBytes);
        file.close();
        QFile::remove(local);
        done(bytes);
    });
}

// A name of its own: a copy under the scene's name could be taken for a scene to render.
void ServerWork::ReadScene(const QString &scene, QObject *context, WorkDone<std::optional<SceneFile>> done) const
{
    Fetch(scene, QStringLiteral("scene_read.lws"), context, [done = std::move(done)](std::optional<QString> local) {
        if (!local) {
            done(std::nullopt);
            return;
        }
        SceneFile file;
        const bool read = file.Load(*local);
        QFile::remove(*local);
        done(read ? std::optional<SceneFile>(file) : std::nullopt);
    });
}

void ServerWork::SceneInfo(const QString &scene, QObject *context, WorkDone<SceneValues> done) const
{
    ReadScene(scene, context, [done = std::move(done)](std::optional<std::optional<SceneFile>> file) {
        done(file && *file ? std::optional<SceneValues>((*file)->Values()) : std::nullopt);
    });
}

void ServerWork::SegmentLayout(const QString &scene, QObject *context, WorkDone<SegmentLayoutLines> done) const
{
    ReadScene(scene, context, [done = std::move(done)](std::optional<std::optional<SceneFile>> file) {
        if (!file) {
            done(std::nullopt);
            return;
        }
        SegmentLayoutLines layout;
        if (*file) {
            const QStringList &lines = (*file)->Lines;
            const auto line = std::find_if(lines.cbegin(), lines.cend(), [](const QString &l) { return ParseRegionLimits(l).has_value(); });
            layout.RegionLine = line == lines.cend() ? QString() : TrimLow(*line);
            layout.FrameSize = (*file)->FrameSize();
        }
        done(layout);
    });
}

void ServerWork::SavedKinds(const QString &scene, QObject *context, WorkDone<std::optional<QStringList>> done) const
{
    // Looked for first: the transfer queue waits out a missing file's retries and then
    // halts, and a scene may have been purged while its frames are still checked.
    List(RemoteRoot() + u'/' + scene, context, [this, scene, context, done = std::move(done)](std::optional<QList<ListingEntry>> listing) mutable {
        if (!listing) {
            done(std::nullopt);
            return;
        }
        const QList<ListingEntry> &entries = *listing;
        if (std::none_of(entries.cbegin(), entries.cend(), [&](const ListingEntry &entry) { return !entry.IsFolder && entry.Name == scene; })) {
            done(std::optional<std::optional<QStringList>>(std::optional<QStringList>())); // judged as unreadable
            return;
        }
        ReadScene(scene, context, [done = std::move(done)](std::optional<std::optional<SceneFile>> file) {
            if (!file || !*file) {
                done(file ? std::optional<std::optional<QStringList>>(std::optional<QStringList>()) : std::nullopt);
                return;
            }
            QStringList kinds;
            if ((*file)->SaveLine(ImageKind::Rgb) >= 0)
                kinds << QStringLiteral("rgb");
            if ((*file)->SaveLine(ImageKind::Alpha) >= 0)
                kinds << QStringLiteral("alpha");
            done(std::optional<QStringList>(kinds));
        });
    });
}

QString ServerWork::ImagesFolder(const QString &scene) const
{
    return RemoteRoot() + u'/' + RemoteOutputFolder(scene, QStringLiteral("rgb"));
}

void ServerWork::CheckGaps(const QString &scene, GapImages images, QObject *context, WorkDone<GapCheck> done) const
{
    List(ImagesFolder(scene), context,
         [scene, images, done = std::move(done)](std::optional<QList<ListingEntry>> listing) {
             done(listing ? std::optional<GapCheck>(FindGaps(*listing, scene, images)) : std::nullopt);
         });
}

void ServerWork::PlanActions(const QList<ListingStep> &steps, QObject *context, WorkDone<ActionPlan> done) const
{
    PlanFrom(steps, {}, context, std::move(done));
}

// One step at a time: each listing is asked for once the one before it is in.
void ServerWork::PlanFrom(QList<ListingStep> steps, ActionPlan plan, QObject *context, WorkDone<ActionPlan> done) const
{
    if (steps.isEmpty()) {
        done(plan);
        return;
    }
    const ListingStep step = steps.takeFirst();
    List(step.Pattern, context, [this, step, steps, plan, context, done = std::move(done)](std::optional<QList<ListingEntry>> listing) mutable {
        if (!listing) {
            done(std::nullopt);
            return;
        }
        const StepActions actions = ActionsOfStep(*listing, step);
        plan.Actions << actions.Actions;
        if (!actions.Note.isEmpty())
            plan.Notes << actions.Note;
        PlanFrom(steps, plan, context, std::move(done));
    });
}

void ServerWork::FindQueuesHolding(const QString &scene, QObject *context, WorkDone<QueuesWithScene> done) const
{
    // Under names of their own: copies under the queue files' names would start the
    // watcher's update pass.
    const auto holds = [scene](const QString &local) {
        const QList<QueuedScene> entries = QueuedScenes(QueueFile(local).Entries());
        QFile::remove(local);
        return std::any_of(entries.cbegin(), entries.cend(), [&](const QueuedScene &entry) { return LowerAZ(entry.Name) == LowerAZ(scene); });
    };
    const QString onsiteName = QString::fromLatin1(NamesOf(Queue::Onsite).File);
    const QString offsiteName = QString::fromLatin1(NamesOf(Queue::Offsite).File);
    Fetch(onsiteName, QStringLiteral("held_") + onsiteName, context,
          [this, holds, offsiteName, context, done = std::move(done)](std::optional<QString> onsite) mutable {
              if (!onsite) {
                  done(std::nullopt);
                  return;
              }
              const bool inOnsite = holds(*onsite);
              Fetch(offsiteName, QStringLiteral("held_") + offsiteName, context,
                    [holds, inOnsite, done = std::move(done)](std::optional<QString> offsite) {
                        done(offsite ? std::optional<QueuesWithScene>(QueuesWithScene{inOnsite, holds(*offsite)}) : std::nullopt);
                    });
          });
}

namespace {

// A listed status file: its status as last read when that is still good, else a file to read.
void TakeStatusFile(const ListingEntry &entry, const std::optional<NodeStatus> &known, NodeFiles &files, QList<ListingEntry> &toRead)
{
    files.Listed.insert(entry.Name);
    if (known)
        files.Statuses << *known;
    else
        toRead << entry;
}

} // namespace

void ServerWork::ReadNodes(const NodeStatusCache &cache, qint64 nowMs, QObject *context, WorkDone<NodeFiles> done) const
{
    const QString folder = QString::fromLatin1(kNodesFolder);
    List(RemoteRoot() + u'/' + folder, context,
         [this, &cache, nowMs, folder, context, done = std::move(done)](std::optional<QList<ListingEntry>> listing) {
        if (!listing) {
            done(std::nullopt);
            return;
        }
        // Each file as it comes; the whole set once the last has come or failed.
        struct Gathered {
            NodeFiles Files;
            qsizetype Left = 0;
            bool Failed = false;
        };
        auto gathered = std::make_shared<Gathered>();
        QList<ListingEntry> toRead;
        for (const ListingEntry &entry : *listing) {
            if (entry.IsFolder || !IsPlainFileName(entry.Name))
                continue;
            if (entry.Name.endsWith(QString::fromLatin1(kSharedNameSuffix)))
                gathered->Files.SharedMarks << entry.Name.chopped(int(qstrlen(kSharedNameSuffix)));
            else if (!entry.Name.endsWith(QStringLiteral(".ini")))
                continue;
            else if (entry.Size > kMaxStatusBytes)
                gathered->Files.TooLarge << entry.Name;
            else if (gathered->Files.Listed.size() >= kMaxNodes)
                ++gathered->Files.PassedOver;
            else
                TakeStatusFile(entry, cache.Fresh(entry, nowMs), gathered->Files, toRead);
        }
        QDir().mkpath(JoinLocal(LocalFolder(), folder));
        gathered->Left = toRead.size();
        if (toRead.isEmpty()) {
            done(gathered->Files);
            return;
        }
        for (const ListingEntry &entry : std::as_const(toRead)) {
            const QString path = folder + u'/' + entry.Name;
            Fetch(path, path, context, [gathered, name = entry.Name, line = entry.Line, done](std::optional<QString> local) {
                if (local) {
                    const std::optional<NodeStatus> status = ReadNodeStatus(*local);
                    if (status && NodeStatusFileName(status->Name, status->Instance) == name) {
                        gathered->Files.Statuses << *status;
                        gathered->Files.Read << NodeFiles::FreshRead{name, line, *status};
                    } else if (status) {
                        gathered->Files.Misnamed << name;
                    }
                    QFile::remove(*local);
                }
                // A set with a file missing would make its node look new at the next poll.
                gathered->Failed = gathered->Failed || !local;
                if (--gathered->Left == 0)
                    done(gathered->Failed ? std::nullopt : std::optional<NodeFiles>(gathered->Files));
            });
        }
    });
}

void ServerWork::NodesView(QObject *context, WorkDone<QStringList> done) const
{
    const QString name = QString::fromLatin1(kNodesViewName);
    Fetch(name, QStringLiteral("shown_") + name, context, [done = std::move(done)](std::optional<QString> local) {
        QStringList lines;
        const bool read = local && ReadLines(*local, lines);
        if (local)
            QFile::remove(*local);
        done(read ? std::optional<QStringList>(lines) : std::nullopt);
    });
}

} // namespace starvane

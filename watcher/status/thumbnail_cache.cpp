/*
 * Keeps one small PNG in memory for each output folder of the queued scenes. Learn sets which
 * folders are kept, and each Run looks at one of them: it lists the images, Take fetches the
 * latest frame if its listing line is new, and Scale shrinks and stores it. The steps are joined
 * by callbacks, and Running stays set from the listing until the last of them, so rounds do not
 * overlap. Learn may drop a folder in the middle of a round, so the callbacks look the folder up
 * again before they store anything. Address and Png read the stored pictures by scene and by file
 * name.
 */
#include "watcher/status/thumbnail_cache.h"

#include "core/listing_entry.h"
#include "core/naming.h"
#include "core/text.h"
#include "core/transfer_queue.h"
#include "watcher/engine/completion_check.h"
#include "watcher/engine/server_actions.h"
#include "watcher/engine/server_work.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>

namespace starvane {

namespace {

// The latest frame listed: the highest number; of a segmented scene only whole frames
// count. None when there is none.
std::optional<ListingEntry> LatestFrame(const QList<ListingEntry> &listing, bool segmented)
{
    std::optional<ListingEntry> latest;
    // Starting at -1 lets frame 0 count as a frame.
    qint64 latestFrame = -1;
    for (const ListingEntry &entry : listing) {
        if (entry.IsFolder || entry.Size <= 0 || !IsPlainFileName(entry.Name))
            continue;
        if (segmented && IsTileImage(entry.Name))
            continue;
        const QString number = FrameNumberOf(entry.Name);
        if (number.isEmpty())
            continue;
        const qint64 frame = number.toLongLong();
        // With equal numbers the entry listed later wins.
        if (frame >= latestFrame) {
            latestFrame = frame;
            latest = entry;
        }
    }
    return latest;
}

} // namespace

ThumbnailCache::ThumbnailCache(TOru_FM &fm, ServerWork &work, std::function<QString()> remoteRoot, const QString &workFolder)
    : Fm(fm), Work(work), RemoteRoot(std::move(remoteRoot)), WorkFolder(JoinLocal(workFolder, QString::fromLatin1(kWorkFolderName)))
{
}

void ThumbnailCache::Learn(const QList<QueueEntry> &entries)
{
    QStringList folders;
    QHash<QString, QString> folderOfScene;
    QHash<QString, bool> segmented;
    for (const QueueEntry &entry : entries) {
        if (!IsPlainFileName(entry.Scene))
            continue;
        const QString folder = RemoteOutputFolder(entry.Scene, QStringLiteral("rgb"));
        if (!folders.contains(folder)) {
            // A full list turns away new folders only; later scenes of a folder already kept are
            // still recorded.
            if (folders.size() == kFoldersKept)
                continue;
            folders << folder;
        }
        folderOfScene.insert(entry.Scene, folder);
        // One segment scene is enough to mark the folder, whatever the order of the entries.
        segmented[folder] = segmented.value(folder) || !SegmentTag(entry.Scene).isEmpty();
    }
    bool dropped = false;
    for (auto it = Pictures.begin(); it != Pictures.end();) {
        dropped = dropped || !folders.contains(it.key());
        it = folders.contains(it.key()) ? std::next(it) : Pictures.erase(it);
    }
    for (const QString &folder : std::as_const(folders)) {
        Picture &picture = Pictures[folder];
        // Id 0 marks an entry just made by the lookup above. Ids count up and are not given out
        // again, so the address of a dropped folder does not come to show another folder's
        // picture.
        if (picture.Id == 0)
            picture.Id = NextId++;
        picture.Segmented = segmented.value(folder);
    }
    Folders = folders;
    FolderOfScene = folderOfScene;
    if (dropped)
        emit Changed();
}

void ThumbnailCache::Run()
{
    if (Running || Folders.isEmpty())
        return;
    // The counter runs on across rounds and the remainder picks the folder: with 3 folders, a
    // counter of 4 picks index 1. Run has already returned if the list is empty, so the division
    // is by at least 1.
    const QString folder = Folders[NextFolder++ % Folders.size()];
    Running = true;
    Work.List(RemoteRoot() + u'/' + folder, this, [this, folder](std::optional<QList<ListingEntry>> listing) {
        // Learn may have dropped the folder while the listing was under way; going on would make
        // Take's lookup create it again without an id.
        if (!listing || !Pictures.contains(folder)) {
            Running = false;
            return;
        }
        Take(folder, *listing);
    });
}

void ThumbnailCache::Take(const QString &folder, const QList<ListingEntry> &listing)
{
    const std::optional<ListingEntry> latest = LatestFrame(listing, Pictures[folder].Segmented);
    // The whole listing line is compared, not just the number, so a frame that keeps its number
    // but gets a different line is fetched again.
    if (!latest || latest->Line == Pictures[folder].Line) {
        Running = false;
        return;
    }
    const QString &name = latest->Name;
    const QString &line = latest->Line;
    QDir().mkpath(WorkFolder);
    const QString local = JoinLocal(WorkFolder, name);
    Fm.Ask(TransferCommand::Get(local, RemoteRoot() + u'/' + folder + u'/' + name), this,
           [this, folder, line, local](const TransferResult &result) {
               // After a failed fetch the stored line stays as it was, so the folder's next turn
               // tries the same frame again.
               if (result.Ok())
                   Scale(folder, line, local);
               QFile::remove(local);
               Running = false;
           });
}

void ThumbnailCache::Scale(const QString &folder, const QString &line, const QString &local)
{
    QImageReader reader(local);
    // Formats that can decode at a smaller size (JPEG) never hold the whole frame.
    const QSize size = reader.size();
    // Frames are only ever shrunk: 1920 x 1080 becomes 320 x 180, while 200 x 100 stays as it is.
    if (size.isValid() && std::max(size.width(), size.height()) > kLongestSide)
        reader.setScaledSize(size.scaled(kLongestSide, kLongestSide, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) {
        emit Said(QStringLiteral("No thumbnail of ") + folder + QStringLiteral(": ") + reader.errorString());
    } else if (std::max(image.width(), image.height()) > kLongestSide) {
        // Reached when the reader could not tell the size beforehand and so decoded the frame in
        // full.
        image = image.scaled(kLongestSide, kLongestSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // find is used because the index operator would bring back a folder that Learn dropped during
    // the fetch.
    auto picture = Pictures.find(folder);
    if (picture == Pictures.end())
        return;
    // A frame that cannot be read is not asked for again until it changes.
    picture->Line = line;
    // The old picture goes even if the new frame cannot be read, and Address then gives "" for the
    // folder's scenes.
    picture->Png.clear();
    if (!image.isNull()) {
        QBuffer buffer(&picture->Png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    emit Changed();
}

QString ThumbnailCache::Address(const QString &scene) const
{
    const auto picture = Pictures.constFind(FolderOfScene.value(scene));
    if (picture == Pictures.cend() || picture->Png.isEmpty())
        return {};
    return QString::fromLatin1(kAddressPrefix) + QString::number(picture->Id) + QStringLiteral(".png");
}

// Names are compared as text, so "3.png" finds id 3 and "03.png" finds nothing.
QByteArray ThumbnailCache::Png(const QString &file) const
{
    for (const Picture &picture : Pictures) {
        if (file == QString::number(picture.Id) + QStringLiteral(".png"))
            return picture.Png;
    }
    return {};
}

} // namespace starvane

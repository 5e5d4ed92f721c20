#pragma once
// The latest finished frame of each queued scene, small, for the status page. After each
// managing pass it takes one scene's output folder in turn, lists its "rgb" images and, when
// the latest frame (the highest number; of a segmented scene the latest whole frame) changed,
// fetches it once, scales it and keeps it as PNG in memory. Scenes that left the queues are
// dropped, so the cache holds at most one picture per queued folder.

#include "core/queue_file.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <functional>

namespace starvane {

class ServerWork;
class TOru_FM;

class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    // The longest side of a thumbnail, in pixels.
    static constexpr int kLongestSide = 320;
    // At most this many folders are kept, the first queued first.
    static constexpr qsizetype kFoldersKept = 64;
    static constexpr char kWorkFolderName[] = "oru_thumbnails";
    static constexpr char kAddressPrefix[] = "/thumbnails/";

    // Frames are fetched into a folder of workFolder.
    ThumbnailCache(TOru_FM &fm, ServerWork &work, std::function<QString()> remoteRoot, const QString &workFolder);

    // The scenes of both queues, as a managing pass fetched them.
    void Learn(const QList<QueueEntry> &entries);
    // The next round, unless one is under way.
    void Run();
    bool IsRunning() const { return Running; }

    // The page address of a scene's thumbnail; "" while there is none.
    QString Address(const QString &scene) const;
    // The PNG at a page address's last part ("3.png"); empty when there is none.
    QByteArray Png(const QString &file) const;

signals:
    // A thumbnail came or went.
    void Changed();
    // A routine line for the memo.
    void Said(const QString &line);

private:
    struct Picture {
        int Id = 0;
        bool Segmented = false;
        // The listing line of the frame it shows.
        QString Line;
        QByteArray Png;
    };
    void Take(const QString &folder, const QList<ListingEntry> &listing);
    void Scale(const QString &folder, const QString &line, const QString &local);

    TOru_FM &Fm;
    ServerWork &Work;
    std::function<QString()> RemoteRoot;
    QString WorkFolder;
    bool Running = false;
    int NextId = 1;
    qsizetype NextFolder = 0;
    // By output folder, and the folder of each queued scene.
    QHash<QString, Picture> Pictures;
    QStringList Folders;
    QHash<QString, QString> FolderOfScene;
};

} // namespace starvane

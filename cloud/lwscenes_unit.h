#pragma once
// The scene job: the one scene the node works on. It reads the queue files, claims a batch
// of frames, fetches the scene (and for offsite work the content archive, through the shared
// cache when there is one), points the scene's image output at local folders, and uploads
// the images while and after ScreamerNet renders. Every server action is a transfer command.

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace starvane {

class TOru_FM;
class TOru_Settings;
class IniFile;

inline constexpr char kOnsiteQueueName[] = "0_oru_scenes_onsite.ini";
inline constexpr char kOffsiteQueueName[] = "0_oru_scenes_offsite.ini";
inline constexpr char kCacheLockName[] = "download.info";

// Whether a cache lock stamped at the long time lockTime is stale at the long time now.
bool IsLockStale(const QString &lockTime, const QString &now);
// The name without its last parenthesised part: "a(1)b" gives "ab".
QString WithoutParentheses(const QString &name);

struct UnpackResult {
    bool Readable = false;      // the archive could be read to its end
    QStringList Refused;        // entries that would have landed outside the folder
};
// Unpacks every entry of a ZIP archive into folder; never writes outside it.
UnpackResult UnpackArchive(const QString &archive, const QString &folder);

class TLWScene {
public:
    TLWScene(TOru_Settings &settings, TOru_FM &fm);

    int GatherFrames(int count);
    void Step();
    void Reset();
    void BeginUpload() { State = 40; }
    void UploadLog(const QString &logName);

    bool IsActive() const { return State >= 10; }
    bool IsDownloading() const { return State >= 20 && State <= 29; }
    bool IsReadyToRender() const { return State >= 30 && State <= 39; }
    bool IsWaitingForQueue() const { return State == 10; }
    bool IsUploadFinished() const { return State == 43; }

    QString Message;
    QString Section;
    QString ContentDir;
    QString LocalSceneFile;
    QString CurrentScene;
    QString FirstFrame;
    QString LastFrame;
    QString ContentSuffix;
    int State = 0;
    bool SceneReady = false;
    QString RemoteRoot;
    QString WorkDir;
    QString RemoteSceneFile;
    QString RemoteArchive;
    QString LocalArchive;

private:
    enum class Source { None, Onsite, Offsite };

    // Adds a text to Message; texts that arise before the window has shown the last one are
    // joined, so none is lost.
    void Say(const QString &text);
    QString LocalQueue(const char *name) const;
    bool Scan(const IniFile &queue, bool offsite);
    void TakeScene(IniFile &queue, const QString &queuePath, Source source, int &wanted, int &result);
    int Claim(IniFile &queue, const QString &queuePath, Source source, int wanted);
    void PublishClaim();
    void EditScene();
    void FetchContent();
    void UnpackContent();
    void CopyToCache(const QString &cacheFolder);
    void FetchThroughCache(const QString &cacheFolder);
    bool UploadOutput(bool all);
    QString OutputFolder(const QString &kind) const;

    TOru_Settings &Settings;
    TOru_FM &Fm;
    // Names refused as unsafe, so each is reported once.
    QSet<QString> Refused;
    QStringList RefusedThisScan;
    // Size and time of each image at the previous upload pass while rendering.
    QHash<QString, QPair<qint64, QDateTime>> SeenOutput;
};

} // namespace starvane

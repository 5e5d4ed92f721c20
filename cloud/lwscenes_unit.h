#pragma once
// The scene job: the one scene the node works on. It reads the queue files, claims a batch
// of frames, fetches the scene (and for offsite work the content archive, through the shared
// cache when there is one), points the scene's image output at local folders, and uploads
// the images while and after ScreamerNet renders. Every server action is a transfer command.

#include "core/naming_unit.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace starvane {

class TOru_FM;
class TOru_Settings;
class IniFile;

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
    // State codes; callers test ranges of them.
    static constexpr int kNoScene = 0;
    static constexpr int kContentBroken = 2;
    static constexpr int kContentMissing = 3;
    static constexpr int kWaitingForQueue = 10;
    static constexpr int kFetchingScene = 20;
    static constexpr int kFetchingContent = 21;
    static constexpr int kClaimed = 30;
    static constexpr int kRendering = 31;
    static constexpr int kRendered = 40;
    static constexpr int kUploadingAll = 41;
    static constexpr int kUploadsQueued = 42;
    static constexpr int kUploadFinished = 43;
    static constexpr int kNothingToRender = 50;

    TLWScene(TOru_Settings &settings, TOru_FM &fm);

    int GatherFrames(int count);
    void Step();
    void Reset();
    void BeginUpload() { State = kRendered; }
    void UploadLog(const QString &logName);

    bool IsActive() const { return State >= kWaitingForQueue; }
    bool IsDownloading() const { return State >= kFetchingScene && State < kClaimed; }
    bool IsReadyToRender() const { return State >= kClaimed && State < kRendered; }
    bool IsWaitingForQueue() const { return State == kWaitingForQueue; }
    bool IsUploadFinished() const { return State == kUploadFinished; }

    // Texts for the window, joined with " | ", and whether one of them is an error.
    QString Message;
    bool MessageIsError = false;
    // The last queue check found nothing this node may render.
    bool NoFrames = false;
    QString Section;
    QString ContentDir;
    QString LocalSceneFile;
    QString CurrentScene;
    QString FirstFrame;
    QString LastFrame;
    QString ContentSuffix;
    int State = kNoScene;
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
    void SayError(const QString &text);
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
    // Queue entries refused (unsafe names, frames a claim cannot count on), so each is
    // reported once.
    void Refuse(const QString &refusal);
    QSet<QString> Refused;
    QStringList RefusedThisScan;
    // Size and time of each image at the previous upload pass while rendering.
    QHash<QString, QPair<qint64, QDateTime>> SeenOutput;
};

} // namespace starvane

#pragma once
// How the system names what it shares: output folders, render logs, the update stamp.

#include <QString>

namespace starvane {

inline constexpr char kLastUpdateName[] = "lastupdate.txt";
inline constexpr char kOnsiteQueueName[] = "0_oru_scenes_onsite.ini";
inline constexpr char kOffsiteQueueName[] = "0_oru_scenes_offsite.ini";

// The file name at the end of a remote path (a trailing "/" is never the separator).
QString NameOfRemote(const QString &path);
// The folder part of a remote path, with its "/"; "/" when there is none.
QString DirOfRemote(const QString &path);
// kind is "root", "rgb" or "alpha"; anything else gives an empty text.
QString RemoteOutputFolder(const QString &sceneFile, const QString &kind);
QString LocalOutputFolder(const QString &sceneFile, const QString &kind);
QString SceneLogFileName(const QString &sceneName, const QString &nodeName);
// The name a file dropped into the watch folder goes to the server under: A-Z lower-cased,
// every blank an "_".
QString UploadName(const QString &name);
// Empties the node's working folder, keeping the renderer's "job" and "ack" files.
void CleanWorkingDir(const QString &folder);
// Writes "lastupdate.txt" into folder (which ends in a separator); returns its path.
QString WriteLastUpdate(const QString &folder, const QString &writer);

} // namespace starvane

#pragma once
// How the system names what it shares: output folders, render logs, the update stamp.

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>
#include <optional>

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
// The name without its last parenthesised part: "a(1)b" gives "ab".
QString WithoutParentheses(const QString &name);
// The file-name prefix of a scene's images of kind ("rgb", "alpha") unless the scene keeps
// its own: "shot(2).lws" gives "shot_rgb_".
QString DefaultImagePrefix(const QString &sceneFile, const QString &kind);
// The frame number of an image written at prefix: the prefix, perhaps a "." or "_", the
// number (negative too) and perhaps an extension. With no prefix, the digits at the end
// of the name before its extension.
std::optional<qint64> FrameOfImage(const QString &fileName, const QString &prefix);
// An image goes up under its name with this ending and is renamed once whole: a node killed
// mid-upload leaves no partial image under a name the checks count.
inline constexpr char kUploadingSuffix[] = ".uploading";
QString UploadingName(const QString &name);
bool IsUploadingName(const QString &name);
// A run of frames, first and last.
using FrameRange = std::pair<qint64, qint64>;
// Runs of consecutive frames in sorted frames: {3, 4, 5, 7} gives {3, 5}, {7, 7}.
QList<FrameRange> FrameRuns(const QList<qint64> &frames);
// A run up to this many frames is written frame by frame; a wider one (a stray number far
// from the rest) as "first - last", so no number from outside sizes a list.
inline constexpr qint64 kRangeListLimit = 1000;
// The texts of ranges, in their order: each frame of a narrow range, "first - last" for a
// wide one.
QStringList RangeTexts(const QList<FrameRange> &ranges);
// How many frames ranges hold.
qint64 FrameCount(const QList<FrameRange> &ranges);
QString SceneLogFileName(const QString &sceneName, const QString &nodeName);
// The name a file dropped into the watch folder goes to the server under: A-Z lower-cased,
// every blank an "_".
QString UploadName(const QString &name);
// What is wrong with a frame number of a queue record: a claim counts on it and writes the
// frame after it back, so it must be a whole number that leaves room for one more.
enum class FrameNumberProblem { None, NotWhole, TooLarge };
FrameNumberProblem CheckFrameNumber(const QString &text);
// The message for a frame field ("First Frame") holding text, or "" when it can be used:
// "First Frame has to be a number." or "First Frame is too large.".
QString FrameNumberMessage(const QString &field, const QString &text);
// The longest name (in bytes) a queue record takes: what file systems and servers allow.
inline constexpr qsizetype kNameByteLimit = 255;
// Why a scene or content name cannot go into a queue record ("" when it can), to follow "its
// name": "is longer than 255 bytes", or "holds a control character".
QString RecordNameProblem(const QString &name);
// A name (or a server's words) as messages show it: control characters as "?", at most
// limit characters.
inline constexpr qsizetype kShownNameLimit = 60;
QString ShownName(const QString &name, qsizetype limit = kShownNameLimit);
// Empties the node's working folder, keeping the renderer's "job" and "ack" files, and the
// folder named keep where there is one.
void CleanWorkingDir(const QString &folder, const QString &keep = {});
// The group of a queue entry, a scene or a node that names none.
inline constexpr char kDefaultGroup[] = "default";
// Groups as given, or the default group when they name none (empty, or only blanks).
QString GroupsOrDefault(const QString &groups);
// A node of nodeGroups may take a scene of sceneGroups: they share a group. Groups are
// separated by commas and blanks; a double-quoted group stays one group.
bool GroupsMatch(const QString &sceneGroups, const QString &nodeGroups);
// Writes "lastupdate.txt" into folder (which ends in a separator); returns its path.
QString WriteLastUpdate(const QString &folder, const QString &writer);

} // namespace starvane

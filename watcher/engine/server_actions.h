#pragma once
// The maintenance dialogs' logic without a window: the action lines of a purge or a download
// built from listings, the checks that decide which lines may be queued, and the frame gap
// check over a listing of a scene's images.

#include "core/listing_entry.h"
#include "core/naming.h"
#include "core/transfer_command.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace starvane {

// One action of a purge or a download: its line, as the lists show it, and its command (none
// for a line that is only said, such as a listed name refused). The dialogs let the user edit
// the lines, and queue what the edited lines say; the verbs queue the commands.
struct PlannedAction {
    QString Line;
    std::optional<TransferCommand> Command;
    bool operator==(const PlannedAction &) const = default;
};
using ActionRule = std::function<QList<PlannedAction>(const QString &name)>;
QStringList LinesOf(const QList<PlannedAction> &actions);

// The actions of the files listed, by rule(name); folders give none. A rule may return
// several actions or none.
QList<PlannedAction> PlannedActions(const QList<ListingEntry> &listing, const ActionRule &rule);

// "file|" + folder + "/" + name, or "dir|" + folder: the deletion. A listed name that is no
// plain file name is never deleted: the line says so instead.
PlannedAction PurgeFileAction(const QString &remoteFolder, const QString &name);
PlannedAction PurgeFolderAction(const QString &remoteFolder);
// localFolder + separator + name + "|" + remoteFolder + "/" + name: the download. A listed
// name that is no plain file name never becomes a local file name: the line says so instead,
// and as it is no download line it is never queued.
PlannedAction DownloadAction(const QString &localFolder, const QString &remoteFolder, const QString &name);

// The commands of an action list that may be queued, and an error for every other
// non-blank line. The lines the user edited are read here once.
struct QueuedActions {
    QList<TransferCommand> Commands;
    QStringList Errors;
};
// Well-formed: "file|" or "dir|" and a path under the repository root: the file's or the
// folder's deletion.
QueuedActions PurgeCommands(const QStringList &lines, const QString &remoteRoot);
// Well-formed: a local path under destination, "|", a path under the repository root: the
// download of the remote file into the local one.
QueuedActions DownloadCommands(const QStringList &lines, const QString &destination, const QString &remoteRoot);

// One listing of a maintenance action: the remote pattern listed, the rule that turns each
// listed file name into action lines, and lines that follow them.
struct ListingStep {
    QString Pattern;
    ActionRule Rule;
    QList<PlannedAction> After;
    // Where Rule gives no action for any listed name: the rule used instead, and what is said
    // when it gives some.
    ActionRule Fallback = {};
    QString FallbackNote = {};
};
// The actions of one step's listing, and the note of its fallback when that was used.
struct StepActions {
    QList<PlannedAction> Actions;
    QString Note;
};
StepActions ActionsOfStep(const QList<ListingEntry> &listing, const ListingStep &step);
// The actions of every step, and the notes said on the way.
struct ActionPlan {
    QList<PlannedAction> Actions;
    QStringList Notes;
    QStringList Lines() const { return LinesOf(Actions); }
    QList<TransferCommand> Commands() const;
    // The lines said that queue nothing.
    QStringList Refused() const;
};
// A scene's purge: the images of "rgb" and then "alpha" and each folder, the output folder's
// own files and the folder, then every file whose name begins with the scene's (its
// segments too).
QList<ListingStep> PurgeSteps(const QString &remoteRoot, const QString &scene);
// A scene's download into destination: its "rgb" and "alpha" images into the output folders
// there, then every file whose name begins with the scene's. Of a segmented scene, without
// tiles, only the whole frames the watcher assembled: the tiles are left on the server,
// unless no whole frame is there (never assembled, or in a format that is not).
QList<ListingStep> DownloadSteps(const QString &remoteRoot, const QString &scene, const QString &destination, bool tiles = true);
// An image of a region tile: its name holds a segment tag ("_a1_" to "_e5_").
bool IsTileImage(const QString &name);

// The frame number at the end of a file name (or a listing line ending in one), before its
// extension, without leading zeros; "" when there is none (or only zeros).
QString FrameNumberOf(const QString &text);

inline constexpr char kNoFramesFound[] = "No frames found.";
inline constexpr char kNoGapsDetected[] = "No gaps detected.";

// The frames as texts, one each.
QStringList FrameNumbers(const QList<qint64> &frames);

struct GapCheck {
    // The frame numbers found, ascending; an empty last image counts twice.
    QList<qint64> Found;
    // The frames to render again, highest first, the empty last image among them: each
    // frame of a narrow gap alone, a gap wider than kRangeListLimit as one range.
    QList<FrameRange> Missing;
};
// Which images of a scene's "rgb" folder a gap check counts. A segment scene shares its
// folder with the other segments and the whole frames assembled from them: its own check
// counts its own tiles, a check of whole frames counts the images no tile tag marks.
enum class GapImages { OfTheScene, WholeFrames };
// The gaps among the images of scene in listing (every image when scene is "" or not a
// segment scene).
GapCheck FindGaps(const QList<ListingEntry> &listing, const QString &scene = {}, GapImages images = GapImages::OfTheScene);


} // namespace starvane

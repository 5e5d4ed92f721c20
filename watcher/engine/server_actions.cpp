/*
 * Plans purges and downloads as text lines paired with transfer commands, reads edited lines back
 * into commands, and finds missing frames in a listing. PurgeSteps and DownloadSteps say what to
 * list and which rule applies; ActionsOfStep runs a step's rule over the listing the caller
 * obtained. Lines a user may have changed go through PurgeCommands or DownloadCommands, which
 * check the paths anew and do not rely on the plan. FindGaps works apart from all this, on
 * listings alone. The functions keep no state and carry out no transfer; they only return
 * commands.
 */
#include "watcher/engine/server_actions.h"

#include "core/naming.h"
#include "core/text.h"
#include "watcher/engine/completion_check.h"
#include "watcher/engine/listed_names.h"
#include "watcher/intake/segmentation.h"

#include <QDir>
#include <set>

namespace starvane {

namespace {

// A remote path below the repository root, with no empty, "." or ".." step.
bool IsUnderRoot(const QString &path, const QString &remoteRoot)
{
    // The slash makes the match end at a whole folder name: with root "/repo", neither "/repo"
    // itself nor "/repo2/x" passes. The root must come without a trailing slash.
    if (!path.startsWith(remoteRoot + u'/'))
        return false;
    // "/repo/a/../b" fails on its ".." step, and "/repo/a/" on the empty step after the last
    // slash.
    const QStringList steps = path.mid(remoteRoot.size() + 1).split(u'/');
    return std::none_of(steps.begin(), steps.end(),
                        [](const QString &step) { return step.isEmpty() || step == u"." || step == u".."; });
}

bool IsUnderFolder(const QString &path, const QString &folder)
{
    const QString base = QDir::cleanPath(folder) + u'/';
    // The path must already be in its clean form, so one with ".." or a doubled slash is refused
    // even if it would end inside the folder.
    return QDir::cleanPath(path).startsWith(base) && path == QDir::cleanPath(path)
           && IsPlainFileName(NameOfLocal(path));
}

// Each non-blank line is two fields; read maps them to the line's command, or to none when
// they are not well-formed.
QueuedActions ReadActionLines(const QStringList &lines, const QString &verb,
                              const std::function<std::optional<TransferCommand>(const QString &, const QString &)> &read)
{
    QueuedActions actions;
    for (const QString &line : lines) {
        if (TrimLow(line).isEmpty())
            continue;
        const QStringList fields = line.split(u'|');
        // A path that itself holds a bar splits into more than two fields and ends among the
        // errors, not cut short.
        const std::optional<TransferCommand> command = fields.size() == 2 ? read(fields[0], fields[1]) : std::nullopt;
        if (command)
            actions.Commands << *command;
        else
            actions.Errors << QStringLiteral("Not queued, not a ") + verb + QStringLiteral(" action: ") + line;
    }
    return actions;
}

} // namespace

QStringList LinesOf(const QList<PlannedAction> &actions)
{
    QStringList lines;
    for (const PlannedAction &action : actions)
        lines << action.Line;
    return lines;
}

QList<TransferCommand> ActionPlan::Commands() const
{
    QList<TransferCommand> commands;
    for (const PlannedAction &action : Actions) {
        // Commands() and Refused() split the plan by this one test, so an action shows up in
        // exactly one of them.
        if (action.Command)
            commands << *action.Command;
    }
    return commands;
}

QStringList ActionPlan::Refused() const
{
    QStringList lines;
    for (const PlannedAction &action : Actions) {
        if (!action.Command)
            lines << action.Line;
    }
    return lines;
}

QList<PlannedAction> PlannedActions(const QList<ListingEntry> &listing, const ActionRule &rule)
{
    QList<PlannedAction> actions;
    for (const ListingEntry &entry : listing) {
        const QString name = ListedFileName(entry);
        // An empty name marks an entry to pass over. The rule is called unchecked, so it must hold
        // a function; ActionsOfStep tests Fallback before handing it on.
        if (!name.isEmpty())
            actions << rule(name);
    }
    return actions;
}

namespace {

PlannedAction RefusedName(const QString &remoteFolder, const QString &name)
{
    // Should this line come back among edited lines, it is still no action: its first field is
    // neither "file" nor "dir", nor a path under the destination.
    return {QStringLiteral("REFUSED: \"") + name + QStringLiteral("\" in ") + remoteFolder + QStringLiteral(" is not a plain file name"),
            std::nullopt};
}

} // namespace

PlannedAction PurgeFileAction(const QString &remoteFolder, const QString &name)
{
    // The name comes from a server listing. One with a path in it could point the deletion outside
    // remoteFolder, so it becomes a refusal line without a command.
    if (!IsPlainFileName(name))
        return RefusedName(remoteFolder, name);
    const QString path = remoteFolder + u'/' + name;
    return {QStringLiteral("file|") + path, TransferCommand::DeleteRemoteFile(path)};
}

PlannedAction PurgeFolderAction(const QString &remoteFolder)
{
    return {QStringLiteral("dir|") + remoteFolder, TransferCommand::DeleteRemoteFolder(remoteFolder)};
}

PlannedAction DownloadAction(const QString &localFolder, const QString &remoteFolder, const QString &name)
{
    if (!IsPlainFileName(name))
        return RefusedName(remoteFolder, name);
    // The listed name becomes part of a local path here, which is why it was tested first. The
    // line puts local before remote, the order DownloadCommands reads.
    const QString local = JoinLocal(localFolder, name);
    const QString remote = remoteFolder + u'/' + name;
    return {local + u'|' + remote, TransferCommand::Get(local, remote)};
}

QueuedActions PurgeCommands(const QStringList &lines, const QString &remoteRoot)
{
    return ReadActionLines(lines, QStringLiteral("ftpdel"), [&](const QString &kind, const QString &path) -> std::optional<TransferCommand> {
        // Tested before the kind, so both deletions share the rule. The kinds match exactly:
        // "File" is an error.
        if (!IsUnderRoot(path, remoteRoot))
            return std::nullopt;
        if (kind == u"file")
            return TransferCommand::DeleteRemoteFile(path);
        if (kind == u"dir")
            return TransferCommand::DeleteRemoteFolder(path);
        return std::nullopt;
    });
}

QueuedActions DownloadCommands(const QStringList &lines, const QString &destination, const QString &remoteRoot)
{
    return ReadActionLines(lines, QStringLiteral("get"), [&](const QString &local, const QString &remote) -> std::optional<TransferCommand> {
        // Both ends are checked: the user may have changed either half of the line.
        if (!IsUnderFolder(local, destination) || !IsUnderRoot(remote, remoteRoot))
            return std::nullopt;
        return TransferCommand::Get(local, remote);
    });
}

namespace {

QString SceneStem(const QString &scene)
{
    // Drops the last four characters, such as an extension: "shot7.abc" gives "shot7". The minimum
    // keeps chopped from being asked for more characters than there are.
    return scene.chopped(std::min<qsizetype>(4, scene.size()));
}

} // namespace

StepActions ActionsOfStep(const QList<ListingEntry> &listing, const ListingStep &step)
{
    StepActions result{PlannedActions(listing, step.Rule), {}};
    // The fallback is judged by the actions the rule gave, not by the size of the listing. If it
    // gives none either, as with an empty listing, there is no note.
    if (result.Actions.isEmpty() && step.Fallback) {
        result.Actions = PlannedActions(listing, step.Fallback);
        if (!result.Actions.isEmpty())
            result.Note = step.FallbackNote;
    }
    // Added after the fallback test, since these would make the result look non-empty, and behind
    // the file actions, so that a folder's deletion follows those of its files.
    result.Actions << step.After;
    return result;
}

QList<ListingStep> PurgeSteps(const QString &remoteRoot, const QString &scene)
{
    QList<ListingStep> steps;
    for (const char *kind : {"rgb", "alpha", "root"}) {
        const QString folder = remoteRoot + u'/' + RemoteOutputFolder(scene, QString::fromLatin1(kind));
        // The rule runs after this function has returned, so it holds its own copy of the folder.
        steps << ListingStep{folder, [folder](const QString &name) { return QList<PlannedAction>{PurgeFileAction(folder, name)}; },
                             {PurgeFolderAction(folder)}};
    }
    steps << ListingStep{remoteRoot + u'/' + SceneStem(scene) + u'*',
                         [remoteRoot](const QString &name) { return QList<PlannedAction>{PurgeFileAction(remoteRoot, name)}; }, {}};
    return steps;
}

bool IsTileImage(const QString &name)
{
    // The largest grid holds the tags of every smaller one.
    constexpr int kLargestGrid = 4;
    const QList<Segment> segments = SegmentsOf(kLargestGrid);
    // The tag may stand anywhere in the name, so a scene name that contains one marks all its
    // images as tiles.
    return std::any_of(segments.begin(), segments.end(), [&](const Segment &segment) { return name.contains(segment.Tag); });
}

QList<ListingStep> DownloadSteps(const QString &remoteRoot, const QString &scene, const QString &destination, bool tiles)
{
    // Leaving tiles out matters only for a segment scene; any other scene downloads all its
    // finished images whatever the flag says.
    const bool wholeOnly = !tiles && !SegmentTag(scene).isEmpty();
    QList<ListingStep> steps;
    for (const char *kind : {"rgb", "alpha"}) {
        const QString remote = remoteRoot + u'/' + RemoteOutputFolder(scene, QString::fromLatin1(kind));
        const QString local = JoinLocal(destination, LocalOutputFolder(scene, QString::fromLatin1(kind)));
        // An image still under its uploading name is not whole yet.
        const auto every = [local, remote](const QString &name) {
            return IsUploadingName(name) ? QList<PlannedAction>() : QList<PlannedAction>{DownloadAction(local, remote, name)};
        };
        if (!wholeOnly) {
            steps << ListingStep{remote, every, {}};
            continue;
        }
        // Builds on the rule above, so images still uploading stay out here too.
        const auto whole = [every](const QString &name) { return IsTileImage(name) ? QList<PlannedAction>() : every(name); };
        // If the folder lists only tiles, the first rule gives nothing, the fallback downloads
        // them, and the note tells the user why tiles arrive after all.
        steps << ListingStep{remote, whole, {}, every,
                             QStringLiteral("No whole frames of ") + scene + QStringLiteral(" in ") + remote
                                 + QStringLiteral(" (never assembled, or in a format that is not): its tiles are downloaded instead")};
    }
    steps << ListingStep{remoteRoot + u'/' + SceneStem(scene) + u'*',
                         [destination, remoteRoot](const QString &name) {
                             // These files go straight into the destination, not into an output
                             // folder below it.
                             return QList<PlannedAction>{DownloadAction(destination, remoteRoot, name)};
                         },
                         {}};
    return steps;
}

QString FrameNumberOf(const QString &text)
{
    // Only what stands before the last dot is searched: "shot_0042.png" gives "42", while
    // "shot.0042" gives nothing, its digits being taken for the extension.
    const qsizetype dot = text.lastIndexOf(u'.');
    const QString stem = dot >= 0 ? text.left(dot) : text;
    qsizetype start = stem.size();
    // isDigit also accepts digits of other scripts; the bound at 128 keeps to 0 to 9.
    while (start > 0 && stem[start - 1].isDigit() && stem[start - 1].unicode() < 128)
        --start;
    QString digits = stem.mid(start);
    while (digits.startsWith(u'0'))
        digits.remove(0, 1);
    return digits;
}

QStringList FrameNumbers(const QList<qint64> &frames)
{
    QStringList texts;
    for (const qint64 frame : frames)
        texts << QString::number(frame);
    return texts;
}

GapCheck FindGaps(const QList<ListingEntry> &listing, const QString &scene, GapImages counted)
{
    const QString tag = SegmentTag(scene);
    const auto counts = [&](const QString &name) {
        // Without a segment tag the counted argument has no effect and all images count.
        if (tag.isEmpty())
            return true;
        return counted == GapImages::WholeFrames ? !IsTileImage(name) : name.contains(tag);
    };
    QList<ListingEntry> images = listing;
    images.removeIf([&](const ListingEntry &entry) {
        // Names without a frame number drop out here, and so do those numbered with zeros alone,
        // for which FrameNumberOf gives an empty text.
        return entry.IsFolder || IsUploadingName(entry.Name) || FrameNumberOf(entry.Name).isEmpty() || !counts(entry.Name);
    });
    // Empty images are no images. An empty one listed last may be the frame a node was still
    // writing when it failed: it bounds the range and is rendered again.
    std::optional<qint64> openEnd;
    // Walks from the back so that a removal does not shift the entries still to be looked at.
    for (qsizetype i = images.size() - 1; i >= 0; --i) {
        if (images[i].Size != 0)
            continue;
        if (i == images.size() - 1)
            openEnd = FrameNumberOf(images[i].Name).toLongLong();
        images.removeAt(i);
    }
    GapCheck check;
    // The set holds each number once for the gap walk, while check.Found keeps duplicates, such as
    // two images of one frame.
    std::set<qint64> found;
    for (const ListingEntry &image : std::as_const(images)) {
        check.Found << FrameNumberOf(image.Name).toLongLong();
        found.insert(check.Found.last());
    }
    if (openEnd)
        check.Found << *openEnd << *openEnd;
    std::sort(check.Found.begin(), check.Found.end());
    // One number bounds no range. An open end was added twice, so a single empty image passes this
    // test and is still reported. From here on bounds is not empty, which the loop's std::next
    // relies on.
    if (check.Found.size() < 2)
        return check;
    // The gaps between the numbers found: a stray number far from the rest is one range,
    // never a walk over every number in between.
    std::set<qint64> bounds = found;
    if (openEnd)
        bounds.insert(*openEnd);
    // Takes neighbouring pairs from the top down. Images 1 and 2 with an empty 5 make the bounds
    // 1, 2, 5: the pair 5 and 2 gives 4 and 3, the pair 2 and 1 gives nothing, and 5 is then put
    // in front, so Missing is 5, 4, 3.
    for (auto high = bounds.rbegin(); std::next(high) != bounds.rend(); ++high) {
        const qint64 first = *std::next(high) + 1;
        const qint64 last = *high - 1;
        if (last < first)
            continue;
        // The gap holds last - first + 1 frames, so one of exactly kRangeListLimit is still listed
        // frame by frame.
        if (last - first >= kRangeListLimit) {
            check.Missing << FrameRange{first, last};
            continue;
        }
        for (qint64 frame = last; frame >= first; --frame)
            check.Missing << FrameRange{frame, frame};
    }
    if (openEnd) {
        // Last in the listing need not mean the highest number. If a higher one was found, the
        // open end goes to the back of the list.
        const FrameRange end{*openEnd, *openEnd};
        *openEnd == check.Found.last() ? check.Missing.prepend(end) : check.Missing.append(end);
    }
    return check;
}


} // namespace starvane

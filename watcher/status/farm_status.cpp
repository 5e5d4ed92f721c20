/*
 * Collects what the watcher's engine, transfer log and scene history report, and turns it into two
 * JSON texts held in memory: the farm's status and the finished scenes. The free functions at the
 * top build the JSON from plain structs and keep no state. The board's methods edit Current or
 * Kept and then reach Changed, directly or through AddError, Requeued or GivenUp, which rebuilds
 * both texts. Code added here that alters Current or Kept must end in Changed as well, or readers
 * go on getting the old bytes.
 */
#include "watcher/status/farm_status.h"

#include "core/text.h"
#include "watcher/engine/queue_watcher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace starvane {

namespace {

// An invalid time becomes JSON null, not an empty string, so a reader can tell "never" from a
// moment. Valid times go out in UTC, whatever zone the watcher runs in.
QJsonValue TimeValue(const QDateTime &when)
{
    return when.isValid() ? QJsonValue(when.toUTC().toString(Qt::ISODate)) : QJsonValue();
}

QJsonArray Texts(const QStringList &texts)
{
    return QJsonArray::fromStringList(texts);
}

QJsonObject SceneObject(const SceneStatus &scene)
{
    const QueueRow &row = scene.Row;
    return {{"queue", QueueName(row.In)},
            {"scene", ShownText(row.Scene)},
            {"content", ShownText(row.Content)},
            {"frames", FramesText(row)},
            {"first", row.FirstFrame},
            {"next", row.NextFrame},
            {"last", row.LastFrame},
            {"progress", scene.Progress},
            {"remaining", EstimateText(row)},
            {"held", row.Held},
            {"groups", ShownText(row.Groups)},
            {"thumbnail", scene.Thumbnail.isEmpty() ? QJsonValue() : QJsonValue(scene.Thumbnail)}};
}

// The frames and the last-seen text are taken from NodeCells by position, so a change to the order
// of those cells must be followed here. QStringList::value gives an empty string for a position
// past the end, where operator[] would not be allowed.
QJsonObject NodeObject(const NodeView &node)
{
    const NodeStatus &s = node.Status;
    const QStringList cells = NodeCells(node);
    return {{"name", ShownText(s.Name)},
            {"state", ShownText(ShownState(node))},
            {"offline", node.Life == Liveness::Offline},
            {"nameShared", node.NameShared},
            {"scene", ShownText(s.Scene)},
            {"frames", cells.value(3)},
            {"lastSeen", cells.value(4)},
            {"silentSeconds", node.SilentMs / 1000},
            {"groups", ShownText(s.Groups)},
            {"keptOff", Texts(s.KeptOff)},
            {"error", ShownText(s.Error)}};
}

// The key of the last field is the caller's: StatusJson passes "why" for requeued frames and
// "report" for those given up, so one builder serves both lists.
QJsonArray EventArray(const QList<FrameEvent> &events, const char *note)
{
    QJsonArray array;
    for (const FrameEvent &event : events)
        array.append(QJsonObject{{"at", TimeValue(event.At)},
                                 {"scene", ShownText(event.Scene)},
                                 {"frames", Texts(RangeTexts(event.Frames))},
                                 {note, ShownText(event.Note)}});
    return array;
}

QJsonObject RecordObject(const SceneRecord &r)
{
    QJsonArray nodes;
    for (const NodeShare &n : r.Nodes)
        nodes.append(QJsonObject{{"node", ShownText(n.Node)}, {"frames", n.Frames}, {"secondsPerFrame", n.SecondsPerFrame}});
    // A record may have no rate; the field is then written as null and not as 0, which would read
    // as a real speed.
    const std::optional<double> rate = r.FramesPerHour();
    return {{"scene", ShownText(r.Scene)},
            {"queue", QueueName(r.In)},
            {"queued", TimeValue(r.Queued)},
            {"firstFrame", TimeValue(r.FirstFrame)},
            {"lastFrame", TimeValue(r.LastFrame)},
            {"wallSeconds", r.WallSeconds()},
            {"frames", r.Frames()},
            {"framesPerHour", rate ? QJsonValue(*rate) : QJsonValue()},
            {"requeued", r.Requeued},
            {"givenUp", r.GivenUp},
            {"nodes", nodes}};
}

// Drops from the front, so it keeps the latest only in lists that grow at the end, as the board's
// do. With 51 entries and kept at 50, the first one goes.
template <typename T>
void KeepLatest(QList<T> &list, qsizetype kept)
{
    if (list.size() > kept)
        list.remove(0, list.size() - kept);
}

} // namespace

QByteArray StatusJson(const FarmStatus &status)
{
    QJsonArray scenes;
    for (const SceneStatus &scene : status.Scenes)
        scenes.append(SceneObject(scene));
    // Stays null when the status has no node list at all; a list that is there but empty becomes
    // [] instead.
    QJsonValue nodes;
    if (status.Nodes) {
        QJsonArray array;
        for (const NodeView &node : *status.Nodes)
            array.append(NodeObject(node));
        nodes = array;
    }
    QJsonArray finished;
    for (const SceneRecord &record : status.Finished)
        finished.append(RecordObject(record));
    QJsonArray errors;
    for (const TimedLine &line : status.Errors)
        errors.append(QJsonObject{{"at", TimeValue(line.At)}, {"text", ShownText(line.Text)}});
    const QJsonObject root{{"version", 1},
                           {"lastChecked", TimeValue(status.LastChecked)},
                           {"lastCheckedText", status.LastCheckedText},
                           {"managing", status.Managing},
                           {"scenes", scenes},
                           {"nodes", nodes},
                           {"requeued", EventArray(status.Requeued, "why")},
                           {"missingReports", EventArray(status.GivenUp, "report")},
                           {"finished", finished},
                           {"errors", errors}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QByteArray HistoryJson(const QList<SceneRecord> &records)
{
    QJsonArray array;
    for (const SceneRecord &record : records)
        array.append(RecordObject(record));
    return QJsonDocument(QJsonObject{{"version", 1}, {"scenes", array}}).toJson(QJsonDocument::Compact);
}

// Builds both texts at once, so Json and History give valid documents even before the first Show.
// No scene is on the board yet, so the thumbnail function is not called here.
StatusBoard::StatusBoard(std::function<QString(const QString &)> thumbnail, QObject *parent)
    : QObject(parent), Thumbnail(std::move(thumbnail))
{
    Changed();
}

// Replaces the scenes, the nodes and the check times as a whole. The events and errors gathered so
// far stay, as they come from other calls and not from the view.
void StatusBoard::Show(const QueueView &view, bool managing)
{
    Current.LastChecked = QDateTime::currentDateTime();
    Current.LastCheckedText = view.LastChecked;
    Current.Managing = managing;
    Current.Nodes = view.Nodes;
    Current.Scenes.clear();
    for (const QueueRow &row : view.Rows) {
        // The thumbnail is left empty here because Changed fills it in for every scene.
        SceneStatus scene{row, 0, {}};
        const qint64 all = row.LastFrame - row.FirstFrame + 1;
        // NextFrame is the first frame not yet passed, so frames 1 to 100 with next at 51 give 50
        // / 100 = 0.5, and next at 101 gives 1. The clamp holds a next frame outside the range to
        // 0 or 1, and a row with no frames counts as done, which also avoids a division by zero.
        scene.Progress = all > 0 ? std::clamp(double(row.NextFrame - row.FirstFrame) / double(all), 0.0, 1.0) : 1.0;
        Current.Scenes << scene;
    }
    Changed();
}

void StatusBoard::Requeued(const QString &scene, const QList<FrameRange> &frames, const QString &why)
{
    Current.Requeued << FrameEvent{QDateTime::currentDateTime(), scene, frames, why};
    KeepLatest(Current.Requeued, kEventsKept);
    Changed();
}

void StatusBoard::GivenUp(const QString &scene, const QList<FrameRange> &frames, const QString &report)
{
    Current.GivenUp << FrameEvent{QDateTime::currentDateTime(), scene, frames, report};
    KeepLatest(Current.GivenUp, kEventsKept);
    Changed();
}

void StatusBoard::Take(const FarmEvent &event)
{
    // The errors the memo shows: a node offline has its own row, and a damaged queue file
    // its own error line from the pass.
    if (event.Level == Severity::Error && ShownAsLine(event))
        AddError(EventLine(event));
    // Checked apart from the severity above, so one event can leave both an error line and an
    // entry among the frames.
    if (event.Kind == FarmEventKind::FramesRequeued)
        Requeued(event.Scene, event.Frames, event.Cause);
    if (event.Kind == FarmEventKind::FramesGivenUp)
        GivenUp(event.Scene, event.Frames, event.File);
}

void StatusBoard::Logged(const TransferLogLine &line)
{
    if (line.Level == Severity::Error)
        AddError(line.Text);
}

void StatusBoard::Transfer(const TransferView &view)
{
    // A halt is kept once, when it begins; its lines follow in the memo.
    if (view.Halt != FmHalt::None && ShownHalt == FmHalt::None)
        AddError(QStringList{view.Status, view.Detail}.join(u' ').trimmed());
    // Remembered on every call, so that a halt reported again adds no second line. Once a view
    // without a halt has come, the next halt counts as new; a change from one kind of halt
    // straight to another does not.
    ShownHalt = view.Halt;
}

void StatusBoard::AddError(const QString &text)
{
    Current.Errors << TimedLine{QDateTime::currentDateTime(), text};
    KeepLatest(Current.Errors, kErrorsKept);
    Changed();
}

void StatusBoard::Refresh()
{
    Changed();
}

// The records must come oldest first, because both the cut to kHistoryKept and the choice of the
// latest in Changed count from the end of the list.
void StatusBoard::SetHistory(const QList<SceneRecord> &records)
{
    Kept = records;
    KeepLatest(Kept, kHistoryKept);
    Changed();
}

void StatusBoard::Finished(const SceneRecord &record)
{
    Kept << record;
    KeepLatest(Kept, kHistoryKept);
    Changed();
}

// The thumbnails and the finished scenes must be set before StatusJson runs, since it reads them
// from Current. Thumbnails are asked for anew each time, which is why Refresh needs to do nothing
// more than call this.
void StatusBoard::Changed()
{
    for (SceneStatus &scene : Current.Scenes)
        scene.Thumbnail = Thumbnail(scene.Row.Scene);
    // The last kFinishedShown records: of 12 kept, mid(2) gives the last 10; of 3, the start is
    // held at 0 and all 3 are shown.
    Current.Finished = Kept.mid(std::max<qsizetype>(0, Kept.size() - kFinishedShown));
    JsonBytes = StatusJson(Current);
    HistoryBytes = HistoryJson(Kept);
}

} // namespace starvane

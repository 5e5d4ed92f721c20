#pragma once
// What the status page shows of the farm: the queue as the grid shows it with each scene's
// progress, the nodes, the frames requeued and given up, and the watcher's last errors. The
// board follows the watcher's engine through its signals and keeps the page's JSON ready,
// built once per change, so that many readers cost the passes nothing.

#include "core/naming.h"
#include "core/transfer_view.h"
#include "watcher/engine/node_roster.h"
#include "watcher/engine/scene_history.h"
#include "watcher/engine/queue_estimate.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <functional>
#include <optional>

namespace starvane {

struct QueueView;

// A scene of the queue: its row, with its queue, and how far it came.
struct SceneStatus {
    QueueRow Row;
    // Done share from 0 to 1.
    double Progress = 0;
    // The address of its thumbnail on the page, "" while there is none.
    QString Thumbnail;
};

// Frames requeued, or given up and listed in the scene's report, at a moment.
struct FrameEvent {
    QDateTime At;
    QString Scene;
    QList<FrameRange> Frames;
    // Why they were requeued, or the report's name.
    QString Note;
};

struct TimedLine {
    QDateTime At;
    QString Text;
};

struct FarmStatus {
    QDateTime LastChecked;
    QString LastCheckedText;
    bool Managing = false;
    QList<SceneStatus> Scenes;
    std::optional<QList<NodeView>> Nodes;
    QList<FrameEvent> Requeued;
    QList<FrameEvent> GivenUp;
    QList<TimedLine> Errors;
    // The scenes finished lately, oldest first.
    QList<SceneRecord> Finished;
};

// The status as the JSON of "/api/status" (its names are documented in docs/status_page.md).
QByteArray StatusJson(const FarmStatus &status);
// The finished scenes as the JSON of "/api/history".
QByteArray HistoryJson(const QList<SceneRecord> &records);

class StatusBoard : public QObject {
    Q_OBJECT
public:
    // Of each list, the latest this many.
    static constexpr qsizetype kEventsKept = 50;
    static constexpr qsizetype kErrorsKept = 20;
    // Finished scenes on the page, and in "/api/history".
    static constexpr qsizetype kFinishedShown = 10;
    static constexpr qsizetype kHistoryKept = 500;

    // thumbnail gives the page address of a scene's thumbnail, "" when there is none.
    explicit StatusBoard(std::function<QString(const QString &scene)> thumbnail, QObject *parent = nullptr);

    void Show(const QueueView &view, bool managing);
    // An event of the farm: its errors are kept, and the frames requeued and given up.
    void Take(const FarmEvent &event);
    // A line of the transfer log: its errors are kept.
    void Logged(const TransferLogLine &line);
    void Transfer(const TransferView &view);
    // A thumbnail changed: the page's JSON names it.
    void Refresh();
    // The history read at the start, and each scene as it finishes.
    void SetHistory(const QList<SceneRecord> &records);
    void Finished(const SceneRecord &record);

    const FarmStatus &Status() const { return Current; }
    const QByteArray &Json() const { return JsonBytes; }
    const QByteArray &History() const { return HistoryBytes; }

private:
    void Changed();
    void AddError(const QString &text);
    void Requeued(const QString &scene, const QList<FrameRange> &frames, const QString &why);
    void GivenUp(const QString &scene, const QList<FrameRange> &frames, const QString &report);

    std::function<QString(const QString &)> Thumbnail;
    FarmStatus Current;
    QByteArray JsonBytes;
    QList<SceneRecord> Kept;
    QByteArray HistoryBytes;
    // The lowest next frame seen per entry (queue, scene, last frame).
    FmHalt ShownHalt = FmHalt::None;
};

} // namespace starvane

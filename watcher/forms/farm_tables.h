#pragma once
// The watcher window's tables: the queue (a row a scene in its queue, with its progress) and
// the nodes, each a read-only model the views sort and select in, over the engine's rows.

#include "watcher/engine/node_roster.h"
#include "watcher/engine/queue_estimate.h"
#include "watcher/forms/keyed_table_model.h"

#include <QStyledItemDelegate>

namespace starvane {

// "Onsite", "Offsite": the queue as the window's columns and panes name it.
QString QueueCaption(Queue queue);
// "2 h 05 min", "42 min", "under 1 min": a time left as a farm manager reads it.
QString DurationText(qint64 seconds);

// The numbers a column sorts by, where its text would sort wrong.
inline constexpr int kSortRole = Qt::UserRole;
// A row's share done, 0 to 1, for the progress column's bar.
inline constexpr int kProgressRole = Qt::UserRole + 1;

class QueueTableModel : public KeyedTableModel<QueueRow> {
public:
    enum Column { Scene, InQueue, Progress, TimeLeft, PerFrame, NextFrame, Content, Groups, ColumnCount };

    using KeyedTableModel::KeyedTableModel;
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QString KeyOf(const QueueRow &row) const override;
    QVariant Text(const QueueRow &row, int column) const;
    QVariant SortValue(const QueueRow &row, int column) const;
};

// The farm's total over the rows: frames left and the time they take at the speeds measured.
struct FarmTotal {
    qint64 Scenes = 0;
    qint64 FramesLeft = 0;
    qint64 FramesDone = 0;
    qint64 FramesAll = 0;
    // Of the scenes whose speed is known; scenes without one are counted apart.
    qint64 RenderSeconds = 0;
    qint64 Unmeasured = 0;
};
FarmTotal TotalOf(const QList<QueueRow> &rows);
QString FarmTotalText(const FarmTotal &total, qint64 liveNodes);

class NodeTableModel : public KeyedTableModel<NodeView> {
public:
    enum Column { Name, State, KeepsOff, Scene, Frames, LastSeen, ColumnCount };

    using KeyedTableModel::KeyedTableModel;
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QString KeyOf(const NodeView &node) const override;
};

// Draws the progress column as a bar with its text.
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace starvane

#include "watcher/forms/farm_tables.h"

#include "core/text.h"

#include <QColor>
#include <QPainter>
#include <QStyle>

namespace starvane {

namespace {

const QColor kHeldColour(128, 128, 128);
const QColor kErrorColour(Qt::red);

// The render time left, shared by the nodes on the scene now.
std::optional<qint64> FarmSecondsLeft(const QueueRow &row)
{
    const std::optional<qint64> left = row.SecondsLeft();
    return left ? std::optional<qint64>(std::max<qint64>(0, *left) / std::max(1, row.NodesOn)) : std::nullopt;
}

double ShareDone(const QueueRow &row)
{
    const qint64 all = row.FramesAll();
    return all > 0 ? std::clamp(double(row.FramesDone()) / double(all), 0.0, 1.0) : 1.0;
}

} // namespace

QString QueueCaption(Queue queue)
{
    return queue == Queue::Onsite ? QStringLiteral("Onsite") : QStringLiteral("Offsite");
}

QString DurationText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("under 1 min");
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds % 3600 / 60;
    if (hours == 0)
        return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes, 2, 10, QLatin1Char('0'));
}

QString QueueTableModel::KeyOf(const QueueRow &row) const
{
    return QStringList{QueueCaption(row.In), row.Held ? QStringLiteral("held") : QString(), row.Scene}.join(u'|');
}

QVariant QueueTableModel::Text(const QueueRow &row, int column) const
{
    switch (column) {
    case Scene: return ShownText(row.Scene);
    case InQueue: return QueueCaption(row.In);
    case Progress: return QStringLiteral("%1 of %2").arg(row.FramesDone()).arg(row.FramesAll());
    case TimeLeft:
        if (row.Held)
            return QStringLiteral("Held");
        if (const std::optional<qint64> left = FarmSecondsLeft(row))
            return DurationText(*left);
        return QStringLiteral("Unknown");
    case PerFrame: return row.SecondsPerFrame ? QStringLiteral("%1 s").arg(*row.SecondsPerFrame) : QString();
    case NextFrame: return QStringLiteral("%1 of %2").arg(row.NextFrame).arg(row.LastFrame);
    case Content: return ShownText(row.Content);
    case Groups: return ShownText(row.Groups);
    default: return {};
    }
}

QVariant QueueTableModel::SortValue(const QueueRow &row, int column) const
{
    switch (column) {
    case Progress: return ShareDone(row);
    // Held and unknown last.
    case TimeLeft: return row.Held ? std::numeric_limits<qint64>::max() : FarmSecondsLeft(row).value_or(std::numeric_limits<qint64>::max() - 1);
    case PerFrame: return row.SecondsPerFrame.value_or(0);
    case NextFrame: return row.NextFrame;
    default: return Text(row, column);
    }
}

QVariant QueueTableModel::data(const QModelIndex &index, int role) const
{
    const QueueRow *row = RowAt(index.row());
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole: return Text(*row, index.column());
    case kSortRole: return SortValue(*row, index.column());
    case kProgressRole: return ShareDone(*row);
    case Qt::ForegroundRole: return row->Held ? QVariant(kHeldColour) : QVariant();
    case Qt::ToolTipRole:
        return index.column() == Scene ? QVariant(ShownText(row->Scene)) : QVariant();
    default: return {};
    }
}

QVariant QueueTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QStringList kHeaders = {QStringLiteral("Scene"),       QStringLiteral("Queue"),      QStringLiteral("Frames Done"),
                                         QStringLiteral("Time Left"),   QStringLiteral("Per Frame"),  QStringLiteral("Next Frame"),
                                         QStringLiteral("Content"),     QStringLiteral("Groups")};
    return kHeaders.value(section);
}

FarmTotal TotalOf(const QList<QueueRow> &rows)
{
    FarmTotal total;
    for (const QueueRow &row : rows) {
        ++total.Scenes;
        total.FramesAll += row.FramesAll();
        total.FramesDone += row.FramesDone();
        if (row.Held)
            continue;
        total.FramesLeft += std::max<qint64>(0, row.LastFrame - row.NextFrame + 1);
        if (const std::optional<qint64> left = row.SecondsLeft())
            total.RenderSeconds += *left;
        else
            ++total.Unmeasured;
    }
    return total;
}

QString FarmTotalText(const FarmTotal &total, qint64 liveNodes)
{
    QString text = QStringLiteral("Farm: %1 scenes, %2 of %3 frames done, %4 to hand out")
                       .arg(total.Scenes).arg(total.FramesDone).arg(total.FramesAll).arg(total.FramesLeft);
    if (total.RenderSeconds > 0 && liveNodes > 0) {
        // The render time of all frames left, shared by the live nodes.
        text += QStringLiteral("; rendering left: %1 on %2 %3")
                    .arg(DurationText(total.RenderSeconds / liveNodes))
                    .arg(liveNodes)
                    .arg(liveNodes == 1 ? QStringLiteral("node") : QStringLiteral("nodes"));
    } else if (total.RenderSeconds > 0) {
        // Only a managing watcher knows the nodes.
        text += QStringLiteral("; rendering left: %1 for one node").arg(DurationText(total.RenderSeconds));
    }
    if (total.Unmeasured > 0)
        text += QStringLiteral(" (%1 scenes not yet measured)").arg(total.Unmeasured);
    return text;
}

QString NodeTableModel::KeyOf(const NodeView &node) const
{
    return node.Status.Name + u'|' + node.Status.Instance;
}

QVariant NodeTableModel::data(const QModelIndex &index, int role) const
{
    const NodeView *node = RowAt(index.row());
    if (!node)
        return {};
    const QStringList cells = NodeCells(*node);
    constexpr int kCellOf[ColumnCount] = {0, 1, kKeptOffCell, 2, 3, 4};
    switch (role) {
    case Qt::DisplayRole: return ShownText(cells.value(kCellOf[index.column()]));
    case kSortRole:
        return index.column() == LastSeen ? QVariant(node->SilentMs) : QVariant(ShownText(cells.value(kCellOf[index.column()])));
    case Qt::ForegroundRole: {
        const bool problem = node->Life == Liveness::Offline || node->NameShared
                             || (index.column() == KeepsOff && !node->Status.KeptOff.isEmpty());
        return problem ? QVariant(kErrorColour) : QVariant();
    }
    default: return {};
    }
}

QVariant NodeTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QStringList kHeaders = {QStringLiteral("Name"),  QStringLiteral("State"),  QStringLiteral("Keeps Off"),
                                         QStringLiteral("Scene"), QStringLiteral("Frames"), QStringLiteral("Last Seen")};
    return kHeaders.value(section);
}

// A flat bar in the cell, its text centred over it: a style's progress bar looks like an
// input box in a table, and its text is half hidden where the fill ends.
void ProgressDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
    const QRect track = option.rect.adjusted(3, 4, -3, -4);
    const bool held = index.data(Qt::ForegroundRole).isValid();
    painter->fillRect(track, QColor(225, 225, 225));
    const double done = std::clamp(index.data(kProgressRole).toDouble(), 0.0, 1.0);
    QRect fill = track;
    fill.setWidth(int(track.width() * done));
    painter->fillRect(fill, held ? kHeldColour.lighter(130) : QColor(120, 190, 120));
    painter->setPen(QColor(20, 20, 20));
    painter->drawText(track, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
    painter->restore();
}

} // namespace starvane

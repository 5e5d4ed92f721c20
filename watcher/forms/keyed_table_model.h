#pragma once
// A read-only table whose rows have keys (a scene in its queue, a node's run): each pass's
// rows replace the last ones so that the views' selection and current row follow their key,
// and rows that stay are not removed and inserted again under the user's cursor.

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

namespace starvane {

template <typename Row>
class KeyedTableModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(Rows.size()); }

    const Row *RowAt(int row) const { return row >= 0 && row < Rows.size() ? &Rows[row] : nullptr; }

    void Show(const QList<Row> &rows)
    {
        const QStringList next = KeysOf(rows);
        RemoveGone(QSet<QString>(next.begin(), next.end()));
        AppendNew(rows, next);
        Reorder(rows, next);
    }

protected:
    // What a row is across passes; rows of one key are told apart by their order.
    virtual QString KeyOf(const Row &row) const = 0;

private:
    QStringList KeysOf(const QList<Row> &rows) const
    {
        QStringList keys;
        QHash<QString, int> seen;
        for (const Row &row : rows) {
            const QString key = KeyOf(row);
            keys << key + u'#' + QString::number(seen[key]++);
        }
        return keys;
    }

    void RemoveGone(const QSet<QString> &next)
    {
        for (qsizetype i = Rows.size() - 1; i >= 0; --i) {
            if (next.contains(Keys[i]))
                continue;
            beginRemoveRows({}, int(i), int(i));
            Rows.removeAt(i);
            Keys.removeAt(i);
            endRemoveRows();
        }
    }

    void AppendNew(const QList<Row> &rows, const QStringList &next)
    {
        const QSet<QString> have(Keys.begin(), Keys.end());
        QList<Row> added;
        QStringList addedKeys;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (!have.contains(next[i])) {
                added << rows[i];
                addedKeys << next[i];
            }
        }
        if (added.isEmpty())
            return;
        beginInsertRows({}, int(Rows.size()), int(Rows.size() + added.size() - 1));
        Rows += added;
        Keys += addedKeys;
        endInsertRows();
    }

    // Now both hold the same keys: the rows take the pass's order and values, and every
    // index the views keep moves with its key.
    void Reorder(const QList<Row> &rows, const QStringList &next)
    {
        emit layoutAboutToBeChanged();
        QHash<QString, int> position;
        for (qsizetype i = 0; i < next.size(); ++i)
            position.insert(next[i], int(i));
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        for (const QModelIndex &index : before)
            after << createIndex(position.value(Keys.value(index.row()), index.row()), index.column());
        Rows = rows;
        Keys = next;
        changePersistentIndexList(before, after);
        emit layoutChanged();
        if (!Rows.isEmpty())
            emit dataChanged(index(0, 0), index(int(Rows.size()) - 1, columnCount() - 1));
    }

    QList<Row> Rows;
    QStringList Keys;
};

} // namespace starvane

#pragma once

// A list model over rows that each have a stable key. replaceRows brings the rows to a new list with
// the smallest signals it can find (removals, moves, insertions in runs, changed rows), so views keep
// their place, their delegates and their scroll position when a list is loaded again.
//
// Row needs `QString key() const` and `operator==`.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <utility>

namespace tavrel {

template <typename Row> class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    const QList<Row>& rows() const { return m_rows; }

protected:
    const Row* rowAt(const QModelIndex& index) const {
        if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
            return nullptr;
        return &m_rows.at(index.row());
    }

    void replaceRows(QList<Row> next) {
        // A key seen twice keeps its first row only; the steps below need every key once.
        QSet<QString> nextKeys;
        nextKeys.reserve(next.size());
        next.removeIf([&](const Row& row) {
            const qsizetype before = nextKeys.size();
            nextKeys.insert(row.key());
            return nextKeys.size() == before;
        });
        removeRowsNotIn(nextKeys);

        QSet<QString> present;
        present.reserve(m_rows.size());
        for (const Row& row : std::as_const(m_rows))
            present.insert(row.key());

        for (qsizetype i = 0; i < next.size(); ++i) {
            const QString key = next.at(i).key();
            if (!present.contains(key)) {
                qsizetype end = i + 1;
                while (end < next.size() && !present.contains(next.at(end).key()))
                    ++end;
                beginInsertRows(QModelIndex(), int(i), int(end - 1));
                for (qsizetype k = i; k < end; ++k)
                    m_rows.insert(k, next.at(k));
                endInsertRows();
                i = end - 1;
                continue;
            }
            if (m_rows.at(i).key() != key) {
                qsizetype from = i + 1;
                while (m_rows.at(from).key() != key)
                    ++from;
                beginMoveRows(QModelIndex(), int(from), int(from), QModelIndex(), int(i));
                m_rows.move(from, i);
                endMoveRows();
            }
            if (!(m_rows.at(i) == next.at(i))) {
                m_rows[i] = next.at(i);
                emit dataChanged(index(int(i)), index(int(i)));
            }
        }
    }

    // Shows the same rows in a new order (a new sort) as one layout change: views keep their
    // delegates and refresh what they show, and persistent indexes follow their rows. Far cheaper
    // than thousands of single moves, and unlike a reset it tears down nothing the view is still
    // building. When the keys are not the same as before, the list is brought over by replaceRows.
    void reorderRows(QList<Row> next) {
        QHash<QString, int> nextRowOf;
        nextRowOf.reserve(next.size());
        for (qsizetype i = 0; i < next.size(); ++i)
            nextRowOf.insert(next.at(i).key(), int(i));
        const bool sameKeys =
            next.size() == m_rows.size() && nextRowOf.size() == next.size() &&
            std::all_of(m_rows.cbegin(), m_rows.cend(), [&](const Row& row) { return nextRowOf.contains(row.key()); });
        if (!sameKeys) {
            replaceRows(std::move(next));
            return;
        }
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& old : before)
            after.append(index(nextRowOf.value(m_rows.at(old.row()).key())));
        changePersistentIndexList(before, after);
        QList<int> changed;
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            const int to = nextRowOf.value(m_rows.at(i).key());
            if (!(m_rows.at(i) == next.at(to)))
                changed.append(to);
        }
        m_rows = std::move(next);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        for (const int row : std::as_const(changed))
            emit dataChanged(index(row), index(row));
    }

    // The row holding the key, or -1.
    int rowOfKey(const QString& key) const {
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            if (m_rows.at(i).key() == key)
                return int(i);
        }
        return -1;
    }

private:
    void removeRowsNotIn(const QSet<QString>& keep) {
        for (qsizetype last = m_rows.size() - 1; last >= 0;) {
            if (keep.contains(m_rows.at(last).key())) {
                --last;
                continue;
            }
            qsizetype first = last;
            while (first > 0 && !keep.contains(m_rows.at(first - 1).key()))
                --first;
            beginRemoveRows(QModelIndex(), int(first), int(last));
            m_rows.remove(first, last - first + 1);
            endRemoveRows();
            last = first - 1;
        }
    }

    QList<Row> m_rows;
};

} // namespace tavrel

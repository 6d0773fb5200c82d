#pragma once

// A list model over rows that each have a stable key. replaceRows brings the rows to a new list with
// the smallest signals it can find (removals, moves, insertions in runs, changed rows), so views keep
// their place, their delegates and their scroll position when a list is loaded again.
//
// Row needs `QString key() const` and `operator==`.

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>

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

    // Shows a new list in one reset, for when most rows change places (a new sort order): far cheaper
    // than thousands of single moves. Every key must appear once.
    void resetRows(QList<Row> next) {
        beginResetModel();
        m_rows = std::move(next);
        endResetModel();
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

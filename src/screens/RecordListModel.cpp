/*
 * Holds QVariantMap records for QML and exposes each field name as a role, numbered from
 * Qt::UserRole in field order. Rows are found by their "key" field. assign resets the list unless
 * the keys match in order. Single-row edits emit the matching insert, remove or change signals,
 * plus countChanged when the size changes.
 */
#include "RecordListModel.h"

#include <algorithm>

namespace tavrel {

namespace {
const QString kKey = QStringLiteral("key");
} // namespace

RecordListModel::RecordListModel(QStringList fields, QObject* parent)
    : QAbstractListModel(parent), m_fields(std::move(fields)) {}

int RecordListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
    // Role Qt::UserRole + 2 reads the third field; roles below UserRole or past the last field
    // give an empty QVariant.
    const int field = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= count() || field < 0 || field >= m_fields.size())
        return {};
    return m_rows.at(index.row()).value(m_fields.at(field));
}

QHash<int, QByteArray> RecordListModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_fields.size(); ++i)
        names.insert(Qt::UserRole + i, m_fields.at(i).toUtf8());
    return names;
}

int RecordListModel::indexOf(const QString& key) const {
    for (int row = 0; row < count(); ++row) {
        if (m_rows.at(row).value(kKey).toString() == key)
            return row;
    }
    return -1;
}

void RecordListModel::assign(QList<QVariantMap> rows) {
    bool sameKeys = rows.size() == m_rows.size();
    for (int row = 0; sameKeys && row < count(); ++row)
        sameKeys = rows.at(row).value(kKey) == m_rows.at(row).value(kKey);
    if (!sameKeys) {
        const int before = count();
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        // After a reset, countChanged is emitted only when the size changed.
        if (before != count())
            emit countChanged();
        return;
    }
    // The keys match here, so the count stays the same and only rows whose maps differ get
    // dataChanged.
    for (int row = 0; row < count(); ++row) {
        if (rows.at(row) != m_rows.at(row))
            replace(row, rows.at(row));
    }
}

void RecordListModel::insert(int row, QVariantMap record) {
    // Out-of-range rows are clamped: -3 becomes 0, and with 4 rows, 9 becomes 4, which is an
    // append.
    row = std::clamp(row, 0, count());
    beginInsertRows({}, row, row);
    m_rows.insert(row, std::move(record));
    endInsertRows();
    emit countChanged();
}

void RecordListModel::removeAt(int row) {
    if (row < 0 || row >= count())
        return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    emit countChanged();
}

bool RecordListModel::removeKey(const QString& key) {
    const int row = indexOf(key);
    // A missing key gives -1, which removeAt ignores.
    removeAt(row);
    return row >= 0;
}

void RecordListModel::replace(int row, QVariantMap record) {
    if (row < 0 || row >= count())
        return;
    m_rows[row] = std::move(record);
    emit dataChanged(index(row), index(row));
}

} // namespace tavrel

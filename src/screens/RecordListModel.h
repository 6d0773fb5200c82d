#pragma once

// A list of small records for QML to show, each a map of named fields (the fields are the roles).
// Rows are identified by their "key" field: assign() keeps the rows that are still there and tells
// the view only what changed.

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tavrel {

class RecordListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit RecordListModel(QStringList fields, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<QVariantMap>& rows() const { return m_rows; }
    QVariantMap at(int row) const { return m_rows.value(row); }
    // The row whose "key" field is the given key, or -1.
    int indexOf(const QString& key) const;

    // Replaces the whole list. When the same keys stand in the same order, only changed rows are
    // announced; otherwise the list is reset.
    void assign(QList<QVariantMap> rows);
    void insert(int row, QVariantMap record);
    void append(QVariantMap record) { insert(count(), std::move(record)); }
    void removeAt(int row);
    // Removes the row with that key; false when there is none.
    bool removeKey(const QString& key);
    void replace(int row, QVariantMap record);

signals:
    void countChanged();

private:
    QStringList m_fields;
    QList<QVariantMap> m_rows;
};

} // namespace tavrel

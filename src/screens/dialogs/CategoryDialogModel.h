#pragma once

// Adds a category to the server, or, given a category, renames or deletes it. Starts from fresh
// values at each opening: empty, or the category's current name. Its buttons have no working state.

#include "NameFormModel.h"

#include <QCoroTask>

namespace tavrel {

class CategoryDialogModel : public tavrel::NameFormModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY targetChanged)
    Q_PROPERTY(QString categoryId READ categoryId WRITE setCategoryId NOTIFY targetChanged)
    Q_PROPERTY(bool renaming READ renaming NOTIFY targetChanged)
    Q_PROPERTY(QString title READ title NOTIFY targetChanged)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY targetChanged)

public:
    using NameFormModel::NameFormModel;

    QString serverId() const { return m_serverId; }
    void setServerId(const QString& id);
    QString categoryId() const { return m_categoryId; }
    void setCategoryId(const QString& id);
    bool renaming() const { return !m_categoryId.isEmpty(); }

    QString title() const {
        return renaming() ? QStringLiteral("Rename category") : QStringLiteral("Add a category");
    }
    QString description() const {
        return QStringLiteral("Categories group channels. Click a category name to fold it.");
    }
    QString submitLabel() const {
        return renaming() ? QStringLiteral("Rename") : QStringLiteral("Add category");
    }

    void load() override;
    // Does nothing without an open server, or while the last submission runs.
    Q_INVOKABLE bool submit();
    Q_INVOKABLE void deleteCategory();

signals:
    void targetChanged();

private:
    QCoro::Task<void> save(QString name);
    QCoro::Task<void> remove(QString categoryId);

    QString m_serverId;
    QString m_categoryId;
    // No working state is shown; this only keeps a double click from adding the category twice.
    bool m_busy = false;
};

} // namespace tavrel

#pragma once

// Creates a channel of a kind in a category (or none), or, given a channel, renames or deletes it.
// Starts from fresh values at each opening: empty, or the channel's current name.

#include "NameFormModel.h"

#include <QCoroTask>

namespace tavrel {

class ChannelDialogModel : public tavrel::NameFormModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY targetChanged)
    Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY targetChanged)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY targetChanged)
    Q_PROPERTY(QString categoryId READ categoryId WRITE setCategoryId NOTIFY targetChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY targetChanged)
    Q_PROPERTY(QString title READ title NOTIFY targetChanged)
    Q_PROPERTY(QString description READ description CONSTANT)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY labelsChanged)

public:
    static QString noServerMessage() { return QStringLiteral("Pick a server first."); }

    using NameFormModel::NameFormModel;

    QString serverId() const { return m_serverId; }
    void setServerId(const QString& id);
    QString channelId() const { return m_channelId; }
    void setChannelId(const QString& id);
    // "text", "media" or "voice"; anything else counts as "text".
    QString kind() const { return m_kind; }
    void setKind(const QString& kind);
    QString categoryId() const { return m_categoryId; }
    void setCategoryId(const QString& id);
    bool editing() const { return !m_channelId.isEmpty(); }

    QString title() const;
    QString description() const {
        return QStringLiteral("Names become lowercase with dashes, like spring-plans.");
    }
    QString submitLabel() const;

    // Starts afresh for an opening: clears the form and, when editing, fills in the channel's name.
    void load() override;
    Q_INVOKABLE bool submit();
    Q_INVOKABLE void deleteChannel();

signals:
    void targetChanged();
    void labelsChanged();

private:
    QCoro::Task<void> save(QString name);
    QCoro::Task<void> remove(QString channelId);

    QString m_serverId;
    QString m_channelId;
    QString m_kind = QStringLiteral("text");
    QString m_categoryId;
};

} // namespace tavrel

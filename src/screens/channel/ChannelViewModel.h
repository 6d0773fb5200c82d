#pragma once

// One text or media channel as its view shows it: the loaded messages with paging and live updates,
// our own sends (pending, failed, tried again), the message actions with their dialogs, the
// stick-to-bottom rule with the "New messages" pill, and the composer. A fresh one is made for every
// channel opened; closing it stops its listener and drops answers that arrive later.

#include "ComposerModel.h"
#include "MessageListModel.h"
#include "Subscription.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavrel {

class Backend;
class CommunityContext;

class ChannelViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("CommunityContext.h")
    Q_PROPERTY(tavrel::CommunityContext* community READ community WRITE setCommunity NOTIFY setupChanged)
    Q_PROPERTY(QString channelId READ channelId WRITE setChannelId NOTIFY setupChanged)
    Q_PROPERTY(tavrel::MessageListModel* messages READ messages CONSTANT)
    Q_PROPERTY(tavrel::ComposerModel* composer READ composer CONSTANT)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY statusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY statusChanged)
    Q_PROPERTY(bool loadingEarlier READ loadingEarlier NOTIFY statusChanged)
    Q_PROPERTY(bool stuckToBottom READ stuckToBottom NOTIFY scrollStateChanged)
    Q_PROPERTY(bool showNewMessages READ showNewMessages NOTIFY scrollStateChanged)
    Q_PROPERTY(QString editTargetId READ editTargetId NOTIFY editChanged)
    Q_PROPERTY(QString editText READ editText NOTIFY editChanged)
    Q_PROPERTY(bool editWorking READ editWorking NOTIFY editChanged)
    Q_PROPERTY(QString deleteTargetId READ deleteTargetId NOTIFY deleteChanged)
    Q_PROPERTY(bool deleteWorking READ deleteWorking NOTIFY deleteChanged)

public:
    // Less than this much content below the visible part keeps the view stuck to the bottom.
    static constexpr qreal stickDistance = 80;

    explicit ChannelViewModel(QObject* parent = nullptr);
    ~ChannelViewModel() override;

    CommunityContext* community() const;
    void setCommunity(CommunityContext* community);
    QString channelId() const { return m_channelId; }
    void setChannelId(const QString& channelId);

    // Loads the first page and starts listening; QML calls it once set up.
    void start();
    // Stops listening; answers that arrive afterwards are dropped.
    void close();
    void classBegin() override {}
    void componentComplete() override;

    MessageListModel* messages() const { return m_messages; }
    ComposerModel* composer() const { return m_composer; }
    QString status() const { return m_status; }
    QString errorText() const { return m_error; }
    // What the list says instead of messages: loading, the error, or that nothing was said yet.
    QString statusText() const;
    bool hasMore() const { return m_hasMore; }
    bool loadingEarlier() const { return m_loadingEarlier; }
    bool stuckToBottom() const { return m_stuck; }
    bool showNewMessages() const { return m_showNewMessages; }
    QString editTargetId() const { return m_editId; }
    QString editText() const { return m_editText; }
    bool editWorking() const { return m_editWorking; }
    QString deleteTargetId() const { return m_deleteId; }
    bool deleteWorking() const { return m_deleteWorking; }

    // The composer's Send (or Enter).
    Q_INVOKABLE void send();
    // Sends a failed message of our own again.
    Q_INVOKABLE void retry(const QString& id);
    // "Load earlier messages"; `anchorId` is the row at the top of the view, which keepAnchor names
    // again once the earlier messages are in.
    Q_INVOKABLE void loadEarlier(const QString& anchorId);
    // The view scrolled: this much content lies below its visible part.
    Q_INVOKABLE void scrolled(qreal distanceBelow);
    // The "New messages" pill.
    Q_INVOKABLE void jumpToBottom();

    // A row's actions ({action, text, destructive}); the same for the drop-down and right-click menus.
    Q_INVOKABLE QVariantList messageActions(const QString& id) const;
    Q_INVOKABLE void messageAction(const QString& id, const QString& action);
    Q_INVOKABLE void saveEdit(const QString& text);
    Q_INVOKABLE void closeEdit();
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void closeDelete();

signals:
    void setupChanged();
    void statusChanged();
    void scrollStateChanged();
    void editChanged();
    void deleteChanged();
    // The list changed while stuck to the bottom: the view scrolls to the very bottom.
    void followBottom();
    // Earlier messages were put in front: the view puts this row back where it was.
    void keepAnchor(const QString& id);

private:
    Backend& backend() const;
    void refreshViewer();
    void setStatus(const QString& status, const QString& error = QString());
    void setStuck(bool stuck, bool showNewMessages);
    void listChanged();
    void applyChange(const MessageChange& change);
    QCoro::Task<void> loadFirstPage();
    QCoro::Task<void> loadEarlierPage(QString before, QString anchorId);
    QCoro::Task<void> loadRoles();
    QCoro::Task<void> runSend(QString pendingId, QString text, QList<OutgoingFile> files);
    // Finished when the last send made here has been answered: each send waits for the one before, so
    // messages are stored in the order they were written even when the backend could take them at once.
    QFuture<void> m_lastSend;
    QCoro::Task<void> runEdit(QString id, QString text);
    QCoro::Task<void> runDelete(QString id);
    QCoro::Task<void> runBlock(QString userId);
    void notify(const QString& text);

    QPointer<CommunityContext> m_community;
    QString m_channelId;
    bool m_started = false;
    bool m_closed = false;
    MessageListModel* m_messages;
    ComposerModel* m_composer;
    QList<ServerRole> m_roles;
    QString m_status = QStringLiteral("loading");
    QString m_error;
    bool m_hasMore = false;
    bool m_loadingEarlier = false;
    bool m_stuck = true;
    bool m_showNewMessages = false;
    QString m_editId;
    QString m_editText;
    bool m_editWorking = false;
    QString m_deleteId;
    bool m_deleteWorking = false;
    Subscription m_changes;
};

} // namespace tavrel

#pragma once

// The channel list of the channel sidebar: the open server's channels under their foldable
// categories, the drop zones while something is dragged, the unread-mention pills and, under each
// voice channel, who is in it. Those who may arrange move channels and categories here (drag and
// drop, the menus); every change is saved through the backend and the list is then loaded again, so
// the order shown is always the stored one. Folding, the drag and the highlighted target live only
// as long as this model, which lives as long as the sidebar is shown.

#include "ChannelOrder.h"
#include "KeyedListModel.h"

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tavrel {

class Backend;
class CommunityContext;

struct ChannelListRow {
    enum class Type { TopZone, Channel, Category, EmptyCategoryZone };
    Type type = Type::Channel;
    QString id; // the channel's or the category's; empty for the top zone
    QString name;
    QString channelKind;
    QString categoryId;
    bool folded = false;
    int mentions = 0;
    bool current = false;
    bool highlighted = false;
    QVariantList voicePeers;

    QString key() const;
    bool operator==(const ChannelListRow&) const = default;
};

// What a drag carries, read from its data: the typed value first, then the plain-text fallback.
struct DraggedItem {
    enum class Kind { None, Channel, Category };
    Kind kind = Kind::None;
    QString id;

    static DraggedItem read(const QString& typedChannel, const QString& typedCategory,
                            const QString& plainText);
    bool operator==(const DraggedItem&) const = default;
};

class ChannelListModel : public KeyedListModel<ChannelListRow> {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("CommunityContext.h")
    Q_PROPERTY(tavrel::CommunityContext* community READ community WRITE setCommunity NOTIFY communityChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY dragChanged)
    Q_PROPERTY(bool canArrange READ canArrange NOTIFY permissionsChanged)
    Q_PROPERTY(bool isOwner READ isOwner NOTIFY permissionsChanged)
    Q_PROPERTY(QStringList voiceMutes READ voiceMutes NOTIFY voiceMutesChanged)
    // The open server's voice channels in list order, each {"id", "name"}: the destinations of a move.
    Q_PROPERTY(QVariantList voiceChannels READ voiceChannels NOTIFY voiceChannelsChanged)

public:
    enum Role {
        TypeRole = Qt::UserRole + 1,
        IdRole,
        NameRole,
        ChannelKindRole,
        CategoryIdRole,
        FoldedRole,
        MentionsRole,
        CurrentRole,
        HighlightedRole,
        DraggableRole,
        VoicePeersRole,
        AddLabelRole
    };

    static QString channelMimeType() { return QStringLiteral("application/x-tavrel-channel"); }
    static QString categoryMimeType() { return QStringLiteral("application/x-tavrel-category"); }
    static QString topZoneText() { return QStringLiteral("Drop here to take a channel out of its category"); }
    static QString emptyZoneText() { return QStringLiteral("Drop a channel here"); }
    // The hover title of a voice roster entry.
    static QString voiceTitle(const VoicePeer& peer, const QStringList& mutes);

    explicit ChannelListModel(QObject* parent = nullptr);
    ~ChannelListModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    CommunityContext* community() const { return m_community; }
    void setCommunity(CommunityContext* community);
    bool dragging() const { return m_dragging; }
    bool canArrange() const;
    bool isOwner() const;
    QStringList voiceMutes() const { return m_mutes; }
    QVariantList voiceChannels() const { return m_voiceChannels; }
    // The mute list as read again after a server mute was given here: shown at once.
    Q_INVOKABLE void setVoiceMutes(const QStringList& mutes);

    Q_INVOKABLE void toggleFold(const QString& categoryId);
    Q_INVOKABLE void open(const QString& channelId);

    // Drag and drop. The view hands over the drag's data as it is; the model reads it.
    Q_INVOKABLE QVariantMap dragData(const QString& type, const QString& id) const;
    Q_INVOKABLE void startDrag();
    Q_INVOKABLE void endDrag();
    // Whether the row takes what is dragged; a row that does is highlighted.
    Q_INVOKABLE bool enter(int row, const QString& typedChannel, const QString& typedCategory,
                           const QString& plainText);
    Q_INVOKABLE void leave(int row);
    // Ends the drag and carries out the drop; false when the row does not take it.
    Q_INVOKABLE bool drop(int row, const QString& typedChannel, const QString& typedCategory,
                          const QString& plainText);

    // Menus: entries are maps {action, text, destructive, target}, empty when the person has none.
    Q_INVOKABLE QVariantList channelMenu(const QString& channelId) const;
    Q_INVOKABLE QVariantList categoryMenu(const QString& categoryId) const;
    Q_INVOKABLE QVariantList addMenu(const QString& categoryId) const;
    Q_INVOKABLE QVariantList listMenu() const;
    Q_INVOKABLE void menuAction(const QString& action, const QString& id, const QString& target);
    // The answer to a confirmation this model asked for.
    Q_INVOKABLE void confirmed(const QString& action, const QString& id);

    // The arranging operations, awaitable. Each reports its own failure through the banner.
    QCoro::Task<void> moveChannel(QString channelId, std::optional<QString> categoryId,
                                  std::optional<QString> beforeId);
    QCoro::Task<void> stepChannel(QString channelId, int step);
    QCoro::Task<void> moveCategory(QString categoryId, std::optional<QString> beforeId);
    QCoro::Task<void> stepCategory(QString categoryId, int step);
    QCoro::Task<void> deleteCategory(QString categoryId);

    QSet<QString> folded() const { return m_folded; }

signals:
    void communityChanged();
    void dragChanged();
    void permissionsChanged();
    void voiceMutesChanged();
    void voiceChannelsChanged();
    // A yes/no question for the platform's confirmation; the answer comes back through confirmed().
    void confirmationRequested(const QString& question, const QString& action, const QString& id);
    // Something this model started has ended (for tests and the view).
    void arranged();

private:
    void rebuild();
    void followRoster();
    QCoro::Task<void> loadVoiceMutes();
    ChannelOrder order() const;
    QString categoryName(const QString& categoryId) const;
    std::optional<ChannelListRow> rowAtIndex(int row) const;
    // One arranging call to the backend; an empty step does nothing. A failure goes to the banner.
    // The list is loaded again after a success, and after a failure when asked.
    using Step = std::function<QCoro::Task<void>(Backend&, QString serverId)>;
    QCoro::Task<void> arrange(Step step, bool reloadAfterFailure);
    QCoro::Task<void> saveChannels(std::optional<ChannelMovePlan> plan);
    QCoro::Task<void> saveCategories(std::optional<QStringList> ids);
    void setHighlight(const QString& key);
    void requestChannelDialog(const QString& kind, const QString& categoryId);

    QPointer<CommunityContext> m_community;
    QList<QMetaObject::Connection> m_connections;
    QSet<QString> m_folded;
    bool m_dragging = false;
    QString m_highlight;
    QStringList m_mutes;
    QVariantList m_voiceChannels;
    qsizetype m_rosterSize = -1;
    QString m_serverId;
};

} // namespace tavrel

// The channel list on the real preview backend: its rows (categories, folding, drop zones), drops
// carried out through the backend in the right order and then shown as stored, a refused move, the
// menus of the owner, of someone who may arrange and of a plain member, the delete confirmation, and
// the voice strips under voice channels.

#include "ChannelListModel.h"
#include "LayoutFixture.h"
#include "TestMain.h"

#include <QSignalSpy>
#include <QTest>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Rows as "type:name", in list order.
QStringList rowsOf(const ChannelListModel& model) {
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex index = model.index(i);
        rows.append(model.data(index, ChannelListModel::TypeRole).toString() + QLatin1Char(':') +
                    model.data(index, ChannelListModel::NameRole).toString());
    }
    return rows;
}

int rowNamed(const ChannelListModel& model, const QString& typeAndName) {
    return int(rowsOf(model).indexOf(typeAndName));
}

QStringList storedOrder(LayoutFixture& f, const QString& serverId) {
    QStringList names;
    for (const Channel& channel : f.storedChannels(serverId))
        names.append(channel.name + (channel.categoryId ? QStringLiteral("@") : QString()));
    return names;
}

QStringList texts(const QVariantList& entries) {
    QStringList list;
    for (const QVariant& entry : entries)
        list.append(entry.toMap().value(QStringLiteral("text")).toString());
    return list;
}

// Book Club: welcome | Projects (empty) | Reading: fiction, poetry — owned by Zoë, who is signed in.
struct BookClub {
    explicit BookClub(LayoutFixture& f) {
        f.signUp(QStringLiteral("Zoë Ward"), QStringLiteral("zoe@example.com"));
        server = f.createServer(QStringLiteral("Book Club"));
        projects = f.createCategory(server.id, QStringLiteral("Projects"));
        reading = f.createCategory(server.id, QStringLiteral("Reading"));
        fiction = f.createChannel(server.id, QStringLiteral("fiction"), QStringLiteral("text"), reading.id);
        poetry = f.createChannel(server.id, QStringLiteral("poetry"), QStringLiteral("media"), reading.id);
    }
    Server server;
    ChannelCategory projects;
    ChannelCategory reading;
    Channel fiction;
    Channel poetry;
};

struct OpenList {
    OpenList(LayoutFixture& f, const QString& serverId) : community(f.open()) {
        f.openServer(*community, serverId);
        model.setCommunity(community.get());
    }
    std::unique_ptr<CommunityContext> community;
    ChannelListModel model;
};

} // namespace

class ChannelListTest : public QObject {
    Q_OBJECT

private slots:
    // The preview backend fills rows from the opened server: uncategorised channels first, then
    // each category header. An empty, unfolded category (Projects here) gets an emptyZone row that
    // gives a drop target.
    void rowsShowCategoriesFoldingAndDropZones() {
        LayoutFixture f;
        const BookClub club(f);
        OpenList list(f, club.server.id);
        QCOMPARE(rowsOf(list.model),
                 QStringList({"channel:welcome", "category:Projects", "emptyZone:Drop a channel here",
                              "category:Reading", "channel:fiction", "channel:poetry"}));

        // Folding hides a category's channels and its empty zone, while the headers stay. Reading
        // is unfolded again below so the fiction row exists for the drag checks.
        list.model.toggleFold(club.projects.id);
        list.model.toggleFold(club.reading.id);
        QCOMPARE(rowsOf(list.model),
                 QStringList({"channel:welcome", "category:Projects", "category:Reading"}));
        list.model.toggleFold(club.reading.id);

        // The top zone is a row only while a drag runs, so every row index shifts by one until
        // endDrag.
        list.model.startDrag();
        QCOMPARE(rowsOf(list.model).first(),
                 QStringLiteral("topZone:Drop here to take a channel out of its category"));
        // Entering the fiction row with poetry's id as the typed channel is a valid target, so
        // enter returns true and marks that row highlighted.
        QVERIFY(list.model.enter(rowNamed(list.model, "channel:fiction"), club.poetry.id, {}, {}));
        QVERIFY(list.model.rows().at(rowNamed(list.model, "channel:fiction")).highlighted);
        // A drag that ends without a drop leaves nothing highlighted.
        list.model.endDrag();
        QVERIFY(std::none_of(list.model.rows().begin(), list.model.rows().end(),
                             [](const ChannelListRow& row) { return row.highlighted; }));
        // After endDrag the top zone is gone again, so welcome is back as the first row.
        QCOMPARE(rowsOf(list.model).first(), QStringLiteral("channel:welcome"));
    }

    void dropsAreSavedInOrderAndShownAsStored() {
        LayoutFixture f;
        const BookClub club(f);
        OpenList list(f, club.server.id);
        QSignalSpy arranged(&list.model, &ChannelListModel::arranged);
        // Clears the recorded backend calls so each check sees only this drop's calls. The target
        // is looked up after startDrag because the top zone has shifted the rows. When the model
        // refuses the drop, && skips the wait and returns false at once. Otherwise the lambda
        // waits up to 5000 ms for one more arranged() than before.
        const auto dropOn = [&](const QString& row, const QString& typedChannel, const QString& typedCategory,
                                const QString& plain) -> bool {
            f.backend.calls.clear();
            list.model.startDrag();
            const int target = rowNamed(list.model, row);
            const int before = int(arranged.count());
            const bool taken = list.model.drop(target, typedChannel, typedCategory, plain);
            // The move ends with arranged(); the test goes on once it has.
            return taken && QTest::qWaitFor([&] { return arranged.count() > before; }, 5000);
        };

        // Into a category from outside: the category first, then the whole order.
        // welcome, carried as plain text only
        QVERIFY(dropOn("category:Reading", {}, {},
                       QStringLiteral("channel:") + list.community->channels().first().id));
        // A channel that changes category costs two calls, setChannelCategory before
        // reorderChannels. The order is sent only after the category is set.
        QCOMPARE(f.backend.calls, QStringList({"setChannelCategory", "reorderChannels"}));
        // welcome joins Reading after its two channels. Every name now carries "@" because all
        // three have a category.
        QCOMPARE(storedOrder(f, club.server.id), QStringList({"fiction@", "poetry@", "welcome@"}));
        // QTRY because the model shows the stored state once it has read it back, not at the
        // moment of the drop.
        QTRY_COMPARE(rowsOf(list.model),
                     QStringList({"category:Projects", "emptyZone:Drop a channel here", "category:Reading",
                                  "channel:fiction", "channel:poetry", "channel:welcome"}));

        // Within its category: only the order.
        QVERIFY(dropOn("channel:fiction", club.poetry.id, {}, {}));
        // fiction and poetry both stay in Reading, so no category call is made and fiction ends up
        // after poetry.
        QCOMPARE(f.backend.calls, QStringList({"reorderChannels"}));
        QCOMPARE(storedOrder(f, club.server.id), QStringList({"poetry@", "fiction@", "welcome@"}));

        // Out of every category, by the top zone.
        QVERIFY(dropOn("topZone:Drop here to take a channel out of its category", club.fiction.id, {}, {}));
        QCOMPARE(f.backend.calls, QStringList({"setChannelCategory", "reorderChannels"}));
        // The order sent lists every channel of the server (3 here), not only the group that
        // changed.
        QCOMPARE(f.backend.channelOrders.last().size(), 3);
        // fiction has no "@", so it left its category, and it goes first among the uncategorised
        // channels.
        QCOMPARE(storedOrder(f, club.server.id), QStringList({"fiction", "poetry@", "welcome@"}));

        // Into a folded category: it opens.
        list.model.toggleFold(club.projects.id);
        // The drop on the folded Projects header is taken, and the model unfolds Projects so the
        // moved channel can be seen.
        QVERIFY(dropOn("category:Projects", club.fiction.id, {}, {}));
        QVERIFY(!list.model.folded().contains(club.projects.id));
        // fiction is first in the stored order, so channels().first() is the moved channel once
        // the backend has stored it.
        QTRY_COMPARE(list.community->channels().first().categoryId, std::optional<QString>(club.projects.id));
        // With a channel in Projects, the empty zone no longer follows its header.
        QCOMPARE(rowsOf(list.model).mid(0, 3),
                 QStringList({"category:Projects", "channel:fiction", "category:Reading"}));

        // A category before another, by its typed value.
        QVERIFY(dropOn("category:Projects", {}, club.reading.id, {}));
        // A typed category value (the third argument) moves only the category order, so the
        // channel calls stay out.
        QCOMPARE(f.backend.calls, QStringList({"reorderCategories"}));
        QTRY_COMPARE(list.community->categories().first().name, QStringLiteral("Reading"));

        // Nothing at all: a channel on itself, a category on a channel row, text of another kind.
        QVERIFY(!dropOn("channel:poetry", club.poetry.id, {}, {}));
        QVERIFY(!dropOn("channel:poetry", {}, club.projects.id, {}));
        QVERIFY(!dropOn("channel:poetry", {}, {}, QStringLiteral("server:") + club.server.id));
        QVERIFY(f.backend.calls.isEmpty());
        // Even a refused drop ends the drag.
        QVERIFY(!list.model.dragging());
    }

    void aRefusedMoveIsReportedAndTheStoredOrderShown() {
        LayoutFixture f;
        const BookClub club(f);
        OpenList list(f, club.server.id);
        // Kept so the rows after the failed move can be compared to the rows before it.
        const QStringList before = rowsOf(list.model);
        // Makes the next reorder call fail with this message.
        f.backend.failNextReorder = QStringLiteral("You cannot rearrange channels in this server.");
        QSignalSpy arranged(&list.model, &ChannelListModel::arranged);

        list.model.menuAction(QStringLiteral("channelDown"), club.fiction.id, {});
        // arranged() is emitted on failure too, so waiting on it also covers refused moves.
        QTRY_COMPARE(arranged.count(), 1);
        QCOMPARE(list.community->notice(), QStringLiteral("You cannot rearrange channels in this server."));
        // After the failure the rows match both the earlier rows and the stored order, which the
        // backend kept as it was.
        QCOMPARE(rowsOf(list.model), before);
        QCOMPARE(storedOrder(f, club.server.id), QStringList({"welcome", "fiction@", "poetry@"}));

        // "Move up" on the first of a category sends nothing.
        f.backend.calls.clear();
        list.model.menuAction(QStringLiteral("channelUp"), club.fiction.id, {});
        // arranged() still fires (count goes to 2) even though the step plan is empty and no call
        // is sent.
        QTRY_COMPARE(arranged.count(), 2);
        QVERIFY(f.backend.calls.isEmpty());
    }

    void menusFollowWhatThePersonMayDo() {
        LayoutFixture f;
        const BookClub club(f);
        // The last argument, true, gives the role what Ben later needs to arrange, as his
        // canArrange check shows.
        const ServerRole arranger =
            f.createRole(club.server.id, QStringLiteral("Librarian"), QStringLiteral("#2F6FBF"), true);
        f.signUp(QStringLiteral("Ben Okafor"), QStringLiteral("ben@example.com"));
        // Read while Ben is the signed-in user, so it is his profile id that receives the role
        // below.
        const QString benId = f.auth.profileId();
        // Each joinServer runs as whoever signed up last, so Ben and then Cai become plain
        // members.
        runTask(f.backend.joinServer(club.server.inviteCode));
        f.signUp(QStringLiteral("Cai Brandt"), QStringLiteral("cai@example.com"));
        runTask(f.backend.joinServer(club.server.inviteCode));
        // Zoë signs back in because the role is assigned with the owner's rights.
        f.signIn(QStringLiteral("zoe@example.com"));
        runTask(f.backend.setMemberRole(club.server.id, benId, arranger.id, true));

        {
            // Each OpenList is scoped to a block, so its model and context are gone before the
            // next sign-in.
            OpenList owner(f, club.server.id);
            // fiction is in Reading, so the owner sees "Remove from category", plus "Move to
            // Projects" for the only other category.
            QCOMPARE(texts(owner.model.channelMenu(club.fiction.id)),
                     QStringList({"Rename or delete", "Move up", "Move down", "Remove from category",
                                  "Move to Projects"}));
            QCOMPARE(texts(owner.model.categoryMenu(club.reading.id)),
                     QStringList({"Rename category", "Move up", "Move down", "Delete category"}));
            QCOMPARE(texts(owner.model.listMenu()), QStringList({"Add text channel", "Add media channel",
                                                                 "Add voice channel", "Add category"}));
            // The add menu of Projects offers to move in every channel outside Projects, in list
            // order.
            QCOMPARE(texts(owner.model.addMenu(club.projects.id)),
                     QStringList({"Add text channel", "Add media channel", "Add voice channel",
                                  "Move welcome here", "Move fiction here", "Move poetry here"}));

            // Deleting a category asks first, in these words, and only then deletes.
            QSignalSpy questions(&owner.model, &ChannelListModel::confirmationRequested);
            // The delete action only asks: it emits confirmationRequested and makes no backend
            // call.
            owner.model.menuAction(QStringLiteral("deleteCategory"), club.reading.id, {});
            QCOMPARE(questions.count(), 1);
            QCOMPARE(questions.last().first().toString(),
                     QStringLiteral("Delete the category Reading? Its channels stay, outside any category."));
            QVERIFY(!f.backend.calls.contains(QStringLiteral("deleteCategory")));
            // Deletion happens only through confirmed, with the same action name and id.
            owner.model.confirmed(QStringLiteral("deleteCategory"), club.reading.id);
            // Reading's channels become uncategorised and stay in order after welcome, and
            // Projects remains as the only category.
            QTRY_COMPARE(rowsOf(owner.model),
                         QStringList({"channel:welcome", "channel:fiction", "channel:poetry",
                                      "category:Projects", "emptyZone:Drop a channel here"}));
        }

        f.signIn(QStringLiteral("ben@example.com"));
        {
            OpenList ben(f, club.server.id);
            QVERIFY(ben.model.canArrange());
            QVERIFY(!ben.model.isOwner());
            // Reading was deleted in the owner block, so fiction is uncategorised now. That is why
            // there is no "Remove from category", and the owner-only "Rename or delete" is also
            // absent.
            QCOMPARE(texts(ben.model.channelMenu(club.fiction.id)),
                     QStringList({"Move up", "Move down", "Move to Projects"}));
            QCOMPARE(texts(ben.model.categoryMenu(club.projects.id)), QStringList({"Move up", "Move down"}));
            // Ben may arrange but gets no list menu, so adding channels stays with the owner.
            QVERIFY(ben.model.listMenu().isEmpty());
            // Rows can be dragged for anyone who may arrange.
            QVERIFY(ben.model.data(ben.model.index(0), ChannelListModel::DraggableRole).toBool());
            QSignalSpy arranged(&ben.model, &ChannelListModel::arranged);
            // For "moveTo" the third argument is the target category.
            ben.model.menuAction(QStringLiteral("moveTo"), club.fiction.id, club.projects.id);
            QTRY_COMPARE(arranged.count(), 1);
            // An empty notice shows the backend accepted Ben's move.
            QCOMPARE(ben.community->notice(), QString());
            QTRY_VERIFY(rowsOf(ben.model).indexOf("channel:fiction") >
                        rowsOf(ben.model).indexOf("category:Projects"));
        }

        f.signIn(QStringLiteral("cai@example.com"));
        {
            OpenList cai(f, club.server.id);
            QVERIFY(!cai.model.canArrange());
            QVERIFY(cai.model.channelMenu(club.poetry.id).isEmpty());
            QVERIFY(cai.model.categoryMenu(club.projects.id).isEmpty());
            QVERIFY(cai.model.addMenu(club.projects.id).isEmpty());
            QVERIFY(!cai.model.data(cai.model.index(0), ChannelListModel::DraggableRole).toBool());
            cai.model.startDrag();
            // Without the right to arrange, startDrag leaves no drag running and enter refuses
            // every target.
            QVERIFY(!cai.model.dragging());
            QVERIFY(!cai.model.enter(0, club.poetry.id, {}, {}));
            // Folding and opening still work.
            cai.model.toggleFold(club.projects.id);
            QVERIFY(cai.model.folded().contains(club.projects.id));
            cai.model.open(club.poetry.id);
            // open navigates to /s/<server id>/c/<channel id>.
            QCOMPARE(f.router.path(),
                     QStringLiteral("/s/") + club.server.id + QStringLiteral("/c/") + club.poetry.id);
        }
    }

    void voiceChannelsShowWhoIsInThem() {
        LayoutFixture f;
        const BookClub club(f);
        // stage is made first and lives in Reading, while lounge is uncategorised.
        const Channel stage = f.createChannel(club.server.id, QStringLiteral("stage"),
                                              QStringLiteral("voice"), club.reading.id);
        const Channel lounge =
            f.createChannel(club.server.id, QStringLiteral("lounge"), QStringLiteral("voice"));
        OpenList list(f, club.server.id);
        // The destinations of a voice move: the voice channels in list order, not in order of making.
        QCOMPARE(list.model.voiceChannels(),
                 (QVariantList{QVariantMap{{"id", lounge.id}, {"name", "lounge"}},
                               QVariantMap{{"id", stage.id}, {"name", "stage"}}}));
        VoicePeer ivy;
        ivy.userId = QStringLiteral("ivy-id");
        ivy.name = QStringLiteral("Ivy");
        ivy.channelId = lounge.id;
        ivy.deafened = true;
        // Puts Ivy into lounge as deafened.
        f.backend.setVoicePresence(club.server.id, ivy);

        const int row = rowNamed(list.model, QStringLiteral("channel:lounge"));
        const QVariantList peers = list.model.rows().at(row).voicePeers;
        QCOMPARE(peers.size(), 1);
        QCOMPARE(peers.first().toMap().value(QStringLiteral("title")).toString(),
                 QStringLiteral("Ivy (deafened)"));
        // Only the row of the channel a peer is in gets that peer, so the text channel fiction has
        // none.
        QVERIFY(list.model.rows()
                    .at(rowNamed(list.model, QStringLiteral("channel:fiction")))
                    .voicePeers.isEmpty());

        // A mute list read after a server mute given from the strip counts at once, before the
        // person's own roster entry says so; being deafened still says more.
        QSignalSpy mutesChanged(&list.model, &ChannelListModel::voiceMutesChanged);
        list.model.setVoiceMutes({QStringLiteral("ivy-id")});
        // Setting the mute list emits voiceMutesChanged once.
        QCOMPARE(mutesChanged.size(), 1);
        QCOMPARE(list.model.voiceMutes(), QStringList{QStringLiteral("ivy-id")});
        auto title = [&] {
            return list.model.rows()
                .at(row)
                .voicePeers.first()
                .toMap()
                .value(QStringLiteral("title"))
                .toString();
        };
        // Ivy is both deafened and in the mute list, and the title shows only "(deafened)".
        QCOMPARE(title(), QStringLiteral("Ivy (deafened)"));
        ivy.deafened = false;
        f.backend.setVoicePresence(club.server.id, ivy);
        // QTRY because the row title changes only after the model takes in the new presence. With
        // deafened cleared, the mute list alone yields "(server muted)".
        QTRY_COMPARE(title(), QStringLiteral("Ivy (server muted)"));
    }
};

static const tavrel::test::TestClassRegistration<ChannelListTest> registration;

#include "ChannelListTest.moc"

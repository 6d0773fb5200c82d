// The channel and category dialogs: titles by mode and kind, creating into a category, renaming
// from the stored name, deleting without a second question, and refusals that keep what was typed.

#include "CategoryDialogModel.h"
#include "ChannelDialogModel.h"
#include "DialogsFixture.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Each test makes a DialogsFixture and creates a ChannelDialogModel or CategoryDialogModel through
// f.make. It sets the server, channel or category ids before load(), then types a name and submits
// or deletes. Announcements records what the model reports: notices, finished, channel updates and
// the result. settled or QTRY_COMPARE waits for the work to end before anything is checked.
// Outcomes are read back by listing the preview backend's channels or categories; channelNamed
// looks a channel up by its stored, normalised name and gives nullopt when none has that name.
std::optional<Channel> channelNamed(DialogsFixture& f, const QString& name) {
    for (const Channel& channel : runTask(f.preview.b().listChannels(f.server.id))) {
        if (channel.name == name)
            return channel;
    }
    return std::nullopt;
}

} // namespace

class ChannelDialogsTest : public QObject {
    Q_OBJECT

private slots:
    // An unknown kind such as "forum" falls back to the text-channel title. Any edit row gives the
    // rename title whatever its kind, and the description is the same in every case.
    void titlesFollowTheModeAndKind_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("submit");
        QTest::newRow("text") << "text" << false << "Create a text channel"
                              << "Create channel";
        QTest::newRow("media") << "media" << false << "Create a media channel"
                               << "Create channel";
        QTest::newRow("voice") << "voice" << false << "Create a voice channel"
                               << "Create channel";
        QTest::newRow("unknown kind") << "forum" << false << "Create a text channel"
                                      << "Create channel";
        QTest::newRow("edit") << "voice" << true << "Rename channel"
                              << "Rename";
    }

    void titlesFollowTheModeAndKind() {
        QFETCH(QString, kind);
        QFETCH(bool, edit);
        QFETCH(QString, title);
        QFETCH(QString, submit);
        DialogsFixture f;
        auto model = f.make<ChannelDialogModel>();
        model->setKind(kind);
        // Setting a channel id is what switches to rename mode; "c1" is never loaded, so it need
        // not exist.
        if (edit)
            model->setChannelId(QStringLiteral("c1"));
        QCOMPARE(model->title(), title);
        QCOMPARE(model->submitLabel(), submit);
        QCOMPARE(model->description(),
                 QStringLiteral("Names become lowercase with dashes, like spring-plans."));
    }

    void createsAChannelOfAKindInACategory() {
        DialogsFixture f;
        f.ownerAndMember();
        const ChannelCategory category =
            runTask(f.preview.b().createCategory(f.server.id, QStringLiteral("Rooms")));
        auto model = f.make<ChannelDialogModel>();
        model->setServerId(f.server.id);
        model->setKind(QStringLiteral("voice"));
        model->setCategoryId(category.id);
        model->load();
        Announcements said(*model);
        QStringList labels;
        // Collects the submit label at each working change, so the list shows "Saving…" while
        // working and the create label afterwards.
        connect(model.get(), &DialogModel::workingChanged, this, [&] { labels << model->submitLabel(); });

        // The typed "Quiet Corner" is stored as "quiet-corner".
        model->setName(QStringLiteral("Quiet Corner"));
        QVERIFY(model->submit());
        QVERIFY(settled(*model, said));
        const auto created = channelNamed(f, QStringLiteral("quiet-corner"));
        QVERIFY(created);
        QCOMPARE(created->kind, QStringLiteral("voice"));
        QCOMPARE(created->categoryId, std::optional<QString>(category.id));
        // The result announced is the new channel's id, and the channel list is announced once.
        QCOMPARE(said.result(), created->id);
        QCOMPARE(said.channels.size(), 1);
        // A successful create empties the name field.
        QVERIFY(model->name().isEmpty());
        QCOMPARE(labels, (QStringList{"Saving…", "Create channel"}));
    }

    void renamesAndDeletesAChannel() {
        DialogsFixture f;
        f.ownerAndMember();
        const Channel extra = runTask(f.preview.b().createChannel(f.server.id, QStringLiteral("plans"), {}));
        auto model = f.make<ChannelDialogModel>();
        model->setServerId(f.server.id);
        model->setChannelId(extra.id);
        model->load();
        // load fills the name from the stored channel without blocking, hence the polling compare.
        QTRY_COMPARE(model->name(), QStringLiteral("plans"));

        Announcements said(*model);
        model->setName(QStringLiteral("Spring Plans"));
        QVERIFY(model->submit());
        QVERIFY(settled(*model, said));
        QVERIFY(channelNamed(f, QStringLiteral("spring-plans")));
        QCOMPARE(said.channels.size(), 1);

        // Opened again for the renamed channel: the stored name, then deleting it at once.
        model->load();
        QTRY_COMPARE(model->name(), QStringLiteral("spring-plans"));
        Announcements deleted(*model);
        // Deleting asks nothing further and ends with one notice, one finish and one channel
        // update.
        model->deleteChannel();
        QVERIFY(settled(*model, deleted));
        QCOMPARE(deleted.lastNotice(), QStringLiteral("Channel deleted."));
        QCOMPARE(deleted.finished.size(), 1);
        QCOMPARE(deleted.channels.size(), 1);
        QVERIFY(!channelNamed(f, QStringLiteral("spring-plans")));
    }

    // "General" collides with the stored "general" once normalised, "!!!" has no letters or
    // digits, and the last row has no server.
    void aRefusalKeepsTheChannelName_data() {
        QTest::addColumn<bool>("withServer");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::newRow("taken") << true << "General"
                               << "A channel with that name already exists.";
        QTest::newRow("no letters") << true << "!!!"
                                    << "Use letters or numbers in the channel name.";
        QTest::newRow("no server") << false << "plans"
                                   << "Pick a server first.";
    }

    void aRefusalKeepsTheChannelName() {
        QFETCH(bool, withServer);
        QFETCH(QString, typed);
        QFETCH(QString, error);
        DialogsFixture f;
        f.ownerAndMember();
        // The stored "general" is what the "General" row collides with; the count taken next shows
        // whether a refusal still added a channel.
        runTask(f.preview.b().createChannel(f.server.id, QStringLiteral("general"), {}));
        const int before = runTask(f.preview.b().listChannels(f.server.id)).size();
        auto model = f.make<ChannelDialogModel>();
        if (withServer)
            model->setServerId(f.server.id);
        model->load();
        Announcements said(*model);
        model->setName(typed);
        model->submit();
        QVERIFY(settled(*model, said));
        QCOMPARE(model->errorText(), error);
        // The refused name stays as typed, not normalised.
        QCOMPARE(model->name(), typed);
        QVERIFY(said.finished.isEmpty());
        QCOMPARE(runTask(f.preview.b().listChannels(f.server.id)).size(), before);
        // After a refusal the button is back to its create label.
        QCOMPARE(model->submitLabel(), QStringLiteral("Create channel"));
    }

    void deletingTheLastChannelIsRefused() {
        DialogsFixture f;
        f.ownerAndMember();
        // This is the server's only channel, named "welcome", so deleting it is refused.
        const QString only = f.preview.firstChannel(f.server.id);
        auto model = f.make<ChannelDialogModel>();
        model->setServerId(f.server.id);
        model->setChannelId(only);
        model->load();
        QTRY_COMPARE(model->name(), QStringLiteral("welcome"));
        Announcements said(*model);
        model->deleteChannel();
        QVERIFY(settled(*model, said));
        QCOMPARE(model->errorText(), QStringLiteral("Keep at least one channel."));
        QCOMPARE(model->name(), QStringLiteral("welcome"));
        // A refusal announces neither a finish nor a notice.
        QVERIFY(said.finished.isEmpty() && said.notices.isEmpty());
    }

    void addsRenamesAndDeletesACategory() {
        DialogsFixture f;
        f.ownerAndMember();
        auto model = f.make<CategoryDialogModel>();
        model->setServerId(f.server.id);
        QCOMPARE((QStringList{model->title(), model->submitLabel(), model->description()}),
                 (QStringList{"Add a category", "Add category",
                              "Categories group channels. Click a category name to fold it."}));
        model->load();

        Announcements added(*model);
        // Leading and trailing spaces are trimmed and the inner run of spaces becomes one, so "
        // Study   Rooms " is stored as "Study Rooms".
        model->setName(QStringLiteral("  Study   Rooms "));
        QVERIFY(model->submit());
        QTRY_COMPARE(added.lastNotice(), QStringLiteral("Category added."));
        const QList<ChannelCategory> categories = runTask(f.preview.b().listCategories(f.server.id));
        QCOMPARE(categories.size(), 1);
        QCOMPARE(categories.first().name, QStringLiteral("Study Rooms"));
        QCOMPARE(added.result(), categories.first().id);
        QCOMPARE(added.channels.size(), 1);
        QVERIFY(model->name().isEmpty());

        // A channel inside it stays in the list, outside any category, once the category is gone.
        ChannelOptions inside;
        inside.categoryId = categories.first().id;
        const Channel kept =
            runTask(f.preview.b().createChannel(f.server.id, QStringLiteral("reading"), inside));

        // Setting the category id switches the titles to rename mode even before load.
        model->setCategoryId(categories.first().id);
        QCOMPARE((QStringList{model->title(), model->submitLabel()}),
                 (QStringList{"Rename category", "Rename"}));
        model->load();
        QTRY_COMPARE(model->name(), QStringLiteral("Study Rooms"));
        Announcements renamed(*model);
        model->setName(QStringLiteral("Rooms"));
        QVERIFY(model->submit());
        QTRY_COMPARE(renamed.lastNotice(), QStringLiteral("Category renamed."));
        QCOMPARE(runTask(f.preview.b().listCategories(f.server.id)).first().name, QStringLiteral("Rooms"));

        // Reloaded before deleting; the channel inside then loses its category but keeps its
        // position.
        model->load();
        Announcements deleted(*model);
        model->deleteCategory();
        QTRY_COMPARE(deleted.lastNotice(),
                     QStringLiteral("Category removed. Its channels stay in the list."));
        QCOMPARE(deleted.finished.size(), 1);
        QCOMPARE(deleted.channels.size(), 1);
        QVERIFY(runTask(f.preview.b().listCategories(f.server.id)).isEmpty());
        QCOMPARE(channelNamed(f, QStringLiteral("reading"))->categoryId, std::nullopt);
        QCOMPARE(channelNamed(f, QStringLiteral("reading"))->position, kept.position);
    }

    // The blank row shows that names are trimmed before the 1-to-40 check: three spaces fail just
    // as 41 characters do. The member row passes that check and is refused because Bo is not the
    // owner.
    void aRefusedCategoryKeepsItsName_data() {
        QTest::addColumn<bool>("asMember");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::newRow("blank") << false << "   "
                               << "Category names need 1 to 40 characters.";
        QTest::newRow("too long") << false << QString(41, QLatin1Char('x'))
                                  << "Category names need 1 to 40 characters.";
        QTest::newRow("not the owner") << true << "Rooms"
                                       << "Only the server owner can do that.";
    }

    void aRefusedCategoryKeepsItsName() {
        QFETCH(bool, asMember);
        QFETCH(QString, typed);
        QFETCH(QString, error);
        DialogsFixture f;
        f.ownerAndMember();
        if (asMember)
            f.signIn(QStringLiteral("Bo"));
        auto model = f.make<CategoryDialogModel>();
        model->setServerId(f.server.id);
        model->load();
        Announcements said(*model);
        model->setName(typed);
        // Here submit returns true even though the work is refused later, unlike the no-server
        // case below.
        QVERIFY(model->submit());
        QTRY_COMPARE(model->errorText(), error);
        QCOMPARE(model->name(), typed);
        QVERIFY(said.finished.isEmpty() && said.notices.isEmpty());

        // Without an open server nothing happens at all.
        model->setServerId(QString());
        // With no server id, submit returns false.
        QVERIFY(!model->submit());
    }
};

static const tavrel::test::TestClassRegistration<ChannelDialogsTest> registration;

#include "ChannelDialogsTest.moc"

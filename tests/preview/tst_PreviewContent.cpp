// Channels, categories, messages, the send limit, mentions, roles and access of the preview backend.

#include "PreviewTestSupport.h"
#include "TestMain.h"

#include <QJsonArray>

using namespace tavrel;
using namespace tavrel::preview;
using namespace tavrel::preview::testing;

namespace {

// Formats each channel as "name@position", so one string list checks a whole listing's order and
// positions at once.
QStringList namesOf(const QList<Channel>& channels) {
    QStringList names;
    for (const Channel& c : channels)
        names << QStringLiteral("%1@%2").arg(c.name).arg(c.position);
    return names;
}

} // namespace

class PreviewContentTest : public QObject {
    Q_OBJECT

private slots:
    // Exercises creating, renaming, filing, reordering and deleting channels and categories in a
    // fresh server owned by the signed-in user.
    void channelsAndCategories() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Owner"));
        const QString den = runTask(f.b().createServer(QStringLiteral("Den"))).id;
        // Id of the new server's first channel, which is renamed to "welcome" below.
        const QString welcome = f.firstChannel(den);

        // failureOf gives "<no error>" for a call that succeeded; "General" becomes the server's
        // second channel.
        QCOMPARE(failureOf(f.b().createChannel(den, QStringLiteral("General"), {})),
                 QStringLiteral("<no error>"));
        // Names are normalised before the uniqueness check, so " general! ", once trimmed,
        // lower-cased and stripped of punctuation, clashes with "general".
        QCOMPARE(failureOf(f.b().createChannel(den, QStringLiteral(" general! "), {})),
                 QStringLiteral("A channel with that name already exists."));
        // A name with nothing left after dropping punctuation is refused rather than stored empty.
        QCOMPARE(failureOf(f.b().createChannel(den, QStringLiteral("!!!"), {})),
                 QStringLiteral("Use letters or numbers in the channel name."));
        // The kind travels in the draft's first field; "Photos & Clips" comes back lower-cased,
        // with the spaces and the symbol turned into a single hyphen, at position 2 after the two
        // existing channels.
        const Channel media = runTask(
            f.b().createChannel(den, QStringLiteral("Photos & Clips"), {QStringLiteral("media"), {}}));
        QCOMPARE(media.name, QStringLiteral("photos-clips"));
        QCOMPARE(media.kind, QStringLiteral("media"));
        QCOMPARE(media.position, 2);
        QCOMPARE(runTask(f.b().renameChannel(welcome, QStringLiteral("welcome"))).name,
                 QStringLiteral("welcome"));
        // Renaming runs the same case-insensitive uniqueness check as creation, so "GENERAL"
        // clashes with "general".
        QCOMPARE(failureOf(f.b().renameChannel(welcome, QStringLiteral("GENERAL"))),
                 QStringLiteral("A channel with that name already exists."));
        QCOMPARE(failureOf(f.b().renameChannel(QStringLiteral("gone"), QStringLiteral("x"))),
                 QStringLiteral("That channel is gone."));

        // Category names are trimmed and inner runs of spaces shrink to one, but unlike channel
        // names they keep their case; positions start at 0.
        const ChannelCategory talk = runTask(f.b().createCategory(den, QStringLiteral("  Talk   here ")));
        QCOMPARE(talk.name, QStringLiteral("Talk here"));
        QCOMPARE(talk.position, 0);
        // Duplicate category names are allowed; the second one just takes the next position.
        const ChannelCategory more = runTask(f.b().createCategory(den, QStringLiteral("Talk here")));
        QCOMPARE(more.position, 1);
        // 41 characters is one past the 40-character limit.
        QCOMPARE(failureOf(f.b().createCategory(den, QString(41, 'c'))),
                 QStringLiteral("Category names need 1 to 40 characters."));
        QCOMPARE(runTask(f.b().renameCategory(more.id, QStringLiteral("More"))).name, QStringLiteral("More"));
        runTask(f.b().setChannelCategory(media.id, talk.id));
        runTask(f.b().setChannelCategory(welcome, talk.id));
        // An unknown category id is refused, and so is an empty one, so this call cannot take a
        // channel out of a category.
        QCOMPARE(failureOf(f.b().setChannelCategory(welcome, QStringLiteral("elsewhere"))),
                 QStringLiteral("That category is gone."));
        QCOMPARE(failureOf(f.b().setChannelCategory(welcome, QString())),
                 QStringLiteral("That category is gone."));

        // Each of den's channels takes its index in the list as its position, so media gets 0 and
        // welcome gets 3. "unknown" and seedIds::general, which is not den's, are skipped but
        // still use up indices 1 and 2. Den's own general is not listed and keeps position 1.
        runTask(f.b().reorderChannels(den, {media.id, QStringLiteral("unknown"), seedIds::general, welcome}));
        QCOMPARE(namesOf(runTask(f.b().listChannels(den))),
                 (QStringList{"photos-clips@0", "general@1", "welcome@3"}));
        // Another server's channels named in the list change nothing there.
        const QList<Channel> groveBefore = [&] {
            // Reads the seeded server's channels before the foreign reorder, to compare them
            // afterwards.
            f.signIn(QStringLiteral("Owner"));
            return runTask(f.b().listChannels(seedIds::server));
        }();
        // Both ids belong to the seeded server, not to den.
        runTask(f.b().reorderChannels(den, {seedIds::seedlings, seedIds::welcome}));
        QCOMPARE(runTask(f.b().listChannels(seedIds::server)), groveBefore);

        // Category order follows the list in the same way, so "more" comes first afterwards.
        runTask(f.b().reorderCategories(den, {more.id, talk.id}));
        const QList<ChannelCategory> categories = runTask(f.b().listCategories(den));
        QCOMPARE(categories.first().id, more.id);

        // Deleting a category leaves its channels outside any category, positions unchanged.
        runTask(f.b().deleteCategory(talk.id));
        // Every channel that was filed under talk now has no categoryId.
        for (const Channel& c : runTask(f.b().listChannels(den)))
            QVERIFY(!c.categoryId);
        QCOMPARE(namesOf(runTask(f.b().listChannels(den))),
                 (QStringList{"photos-clips@0", "general@1", "welcome@3"}));
        // A second delete of the same category reports it as gone rather than succeeding again.
        QCOMPARE(failureOf(f.b().deleteCategory(talk.id)), QStringLiteral("That category is gone."));

        // Deleting channels: never the last one; their messages go with them.
        const QString general = runTask(f.b().listChannels(den)).at(1).id;
        f.send(general, QStringLiteral("soon gone"));
        runTask(f.b().deleteChannel(general));
        // The text is gone from the stored document itself, not only from listings.
        QVERIFY(!f.storedText()->contains(QStringLiteral("soon gone")));
        runTask(f.b().deleteChannel(media.id));
        // With general and media deleted, welcome is den's last channel and must stay.
        QCOMPARE(failureOf(f.b().deleteChannel(welcome)), QStringLiteral("Keep at least one channel."));
    }

    // A role with canManageChannels lets a member create, rename and reorder channels, while
    // deleting channels, creating categories and reading access rules stay with the owner.
    void channelManagersArrangeButOwnersDelete() {
        PreviewFixture f;
        // signUp returns the new user's id, used below to give Helper roles; Owner, signed up
        // last, creates den.
        const QString helper = f.signUp(QStringLiteral("Helper"));
        f.signUp(QStringLiteral("Owner"));
        const Server den = runTask(f.b().createServer(QStringLiteral("Den")));
        // In RoleDraft the fourth field drives canManageChannels and the fifth allowMention; here
        // allowMention is left as {} and comes out true. The name is trimmed, and the first role
        // gets position 1.
        const ServerRole first = runTask(f.b().createRole(
            den.id, RoleDraft{QStringLiteral(" mods "), QStringLiteral("#aa0000"), false, true, {}}));
        QCOMPARE(first.position, 1);
        QCOMPARE(first.name, QStringLiteral("mods"));
        QVERIFY(first.canManageChannels);
        QVERIFY(first.allowMention);
        // Here canManageChannels is left as {} and comes out false, while an explicit false turns
        // allowMention off; this role gets position 2.
        const ServerRole second = runTask(f.b().createRole(
            den.id, RoleDraft{QStringLiteral("crew"), QStringLiteral("#00aa00"), true, {}, false}));
        QCOMPARE(second.position, 2);
        QVERIFY(!second.canManageChannels);
        QVERIFY(!second.allowMention);
        // A name of only spaces trims to empty and fails the 1-to-32 rule.
        QCOMPARE(
            failureOf(f.b().createRole(den.id, RoleDraft{QStringLiteral("  "), QStringLiteral("#000000")})),
            QStringLiteral("Role names need 1 to 32 characters."));

        f.signIn(QStringLiteral("Helper"));
        // Helper joins through the invite code as a plain member and, with no role yet, may not
        // create channels.
        runTask(f.b().joinServer(den.inviteCode));
        const QString welcome = f.firstChannel(den.id);
        QCOMPARE(failureOf(f.b().createChannel(den.id, QStringLiteral("mine"), {})),
                 QStringLiteral("You cannot rearrange channels in this server."));
        f.signIn(QStringLiteral("Owner"));
        // Passing true adds the role; Helper is the last entry of listMembers here.
        runTask(f.b().setMemberRole(den.id, helper, first.id, true));
        QList<Member> members = runTask(f.b().listMembers(den.id));
        QCOMPARE(members.last().roles.size(), 1);
        runTask(f.b().setMemberRole(den.id, helper, second.id, true));
        members = runTask(f.b().listMembers(den.id));
        // A member's roles are listed highest position first, so crew (position 2) leads, and
        // listRoles orders roles the same way.
        QCOMPARE(members.last().roles.first().id, second.id); // highest first
        QCOMPARE(runTask(f.b().listRoles(den.id)).first().id, second.id);

        f.signIn(QStringLiteral("Helper"));
        const Channel made = runTask(f.b().createChannel(den.id, QStringLiteral("mine"), {}));
        runTask(f.b().renameChannel(made.id, QStringLiteral("ours")));
        // These three calls succeed only through the canManageChannels flag of mods.
        runTask(f.b().reorderChannels(den.id, {made.id, welcome}));
        QCOMPARE(failureOf(f.b().deleteChannel(made.id)),
                 QStringLiteral("Only the server owner can do that."));
        QCOMPARE(failureOf(f.b().createCategory(den.id, QStringLiteral("Mine"))),
                 QStringLiteral("Only the server owner can do that."));
        QCOMPARE(failureOf(f.b().listAccess(den.id)), QStringLiteral("Only the server owner can do that."));

        // Flags change only as given; deleting a role takes it from everyone and drops its rules.
        f.signIn(QStringLiteral("Owner"));
        // RoleUpdate fields left as {} keep their values, so only the second one,
        // canManageChannels, changes, to false.
        runTask(f.b().updateRole(first.id, RoleUpdate{{}, false, {}}));
        f.signIn(QStringLiteral("Helper"));
        // Helper loses the right as soon as the flag changes, although it still holds the role.
        QCOMPARE(failureOf(f.b().renameChannel(made.id, QStringLiteral("again"))),
                 QStringLiteral("You cannot rearrange channels in this server."));
        f.signIn(QStringLiteral("Owner"));
        // Roles list highest first, so last() is mods at position 1.
        const ServerRole updated = runTask(f.b().listRoles(den.id)).last();
        QVERIFY(!updated.canManageChannels);
        QVERIFY(updated.allowMention);
        // A rule naming crew, so the test can show that deleting the role removes it.
        runTask(f.b().saveAccess(den.id, {AccessRuleInput{welcome, {}, second.id, true, false}}));
        runTask(f.b().deleteRole(second.id));
        QVERIFY(runTask(f.b().listAccess(den.id)).isEmpty());
        // Helper keeps only mods once crew is gone.
        QVERIFY(runTask(f.b().listMembers(den.id)).last().roles.size() == 1);
        QCOMPARE(failureOf(f.b().deleteRole(second.id)), QStringLiteral("That role is gone."));
        QCOMPARE(failureOf(f.b().updateRole(second.id, {})), QStringLiteral("That role is gone."));
    }

    // saveAccess replaces a server's whole rule set, and touches no other server's rules.
    void accessRulesAreReplacedWhole() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Owner"));
        const QString den = runTask(f.b().createServer(QStringLiteral("Den"))).id;
        const QString other = runTask(f.b().createServer(QStringLiteral("Other"))).id;
        const QString welcome = f.firstChannel(den);
        const QString category = runTask(f.b().createCategory(den, QStringLiteral("Staff"))).id;
        const QString otherChannel = f.firstChannel(other);
        // Other gets a rule of its own with the fourth field, canView, set to false; den's saves
        // must leave it alone.
        runTask(f.b().saveAccess(other, {AccessRuleInput{otherChannel, {}, {}, false, false}}));
        // In AccessRuleInput the fourth field is canView and the fifth canSend; a rule names a
        // channel or a category and optionally a role. "role-1" is stored as given, though no role
        // was created here.
        runTask(f.b().saveAccess(den, {AccessRuleInput{welcome, {}, {}, true, false},
                                       AccessRuleInput{{}, category, QStringLiteral("role-1"), false, false},
                                       // Not this server's: ignored rather than touching another server.
                                       AccessRuleInput{otherChannel, {}, {}, true, true}}));
        QList<AccessRule> rules = runTask(f.b().listAccess(den));
        // The rule naming Other's channel was dropped, leaving two rules in the order given.
        QCOMPARE(rules.size(), 2);
        QCOMPARE(rules.first().channelId, std::optional<QString>(welcome));
        QVERIFY(!rules.first().canSend);
        QCOMPARE(rules.last().categoryId, std::optional<QString>(category));
        QCOMPARE(rules.last().roleId, std::optional<QString>(QStringLiteral("role-1")));
        // An empty list clears all of den's rules but leaves Other's rule in place.
        runTask(f.b().saveAccess(den, {}));
        QVERIFY(runTask(f.b().listAccess(den)).isEmpty());
        QCOMPARE(runTask(f.b().listAccess(other)).size(), 1);
        QVERIFY(!runTask(f.b().listAccess(other)).first().canView);
    }

    // Message counts around the page size of 40: exactly one page, one message over, and two full
    // pages plus one.
    void paging_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("firstPage");
        QTest::addColumn<bool>("hasMore");
        QTest::newRow("40") << 40 << 40 << false;
        QTest::newRow("41") << 41 << 40 << true;
        QTest::newRow("81") << 81 << 40 << true;
    }
    // Sends count messages and one more that is then deleted, and walks back through listMessages
    // pages until hasMore is false.
    void paging() {
        QFETCH(int, count);
        QFETCH(int, firstPage);
        QFETCH(bool, hasMore);
        PreviewFixture f;
        f.signUp(QStringLiteral("Owner"));
        const QString den = runTask(f.b().createServer(QStringLiteral("Den"))).id;
        const QString channel = runTask(f.b().createChannel(den, QStringLiteral("quiet"), {})).id;
        QStringList sent;
        // f.send returns the stored message; its id is kept to check the order at the end.
        for (int i = 0; i < count; ++i)
            sent << f.send(channel, QStringLiteral("message %1").arg(i)).id;
        const Message deleted = f.send(channel, QStringLiteral("deleted"));
        // The deleted message is the newest one but must not appear on any page.
        runTask(f.b().deleteMessage(deleted.id));

        QStringList seen;
        std::optional<QString> before;
        bool more = true;
        int pages = 0;
        while (more) {
            // With before empty, the newest page comes first; within a page messages run oldest
            // first, so the last one is the page's newest.
            const MessagePage page = runTask(f.b().listMessages(channel, before));
            if (pages == 0) {
                QCOMPARE(page.messages.size(), firstPage);
                QCOMPARE(page.hasMore, hasMore);
                // The newest live message ends the first page, so the deleted one sent after it is
                // not listed.
                QCOMPARE(page.messages.last().id, sent.last());
            }
            QStringList ids;
            for (const Message& m : page.messages)
                ids << m.id;
            // Pages arrive newest first, so each is put in front of what was already seen,
            // rebuilding the order from oldest to newest.
            seen = ids + seen;
            more = page.hasMore;
            // The next page asks for messages created before the oldest one on this page.
            before = page.messages.first().createdAt;
            ++pages;
        }
        QCOMPARE(seen, sent);
        // Page count rounds up: 40 gives 1, 41 gives 2, 81 gives 3.
        QCOMPARE(pages, (count + 39) / 40);
    }

    // Checks the sliding window of eight sends per 10 seconds: it spans channels, counts deleted
    // messages, and ignores messages dated after now.
    void sendLimitAllowsEightInTenSeconds() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Chatty"));
        const QString slow = QStringLiteral("Slow down a little, then send again.");
        // Eight sends at 0, 100, …, 700 ms, after which the clock stands at 800 ms.
        for (int i = 0; i < 8; ++i) {
            runTask(f.b().sendMessage(seedIds::general, QStringLiteral("quick %1").arg(i), {}));
            f.clock.advanceMs(100);
        }
        // A ninth send inside the window is refused.
        QCOMPARE(failureOf(f.b().sendMessage(seedIds::general, QStringLiteral("ninth"), {})), slow);
        // The first of the eight leaves the window exactly 10 s after it was sent.
        f.clock.advanceMs(10000 - 800 - 1);
        // The clock now reads 9999 ms, one short of 10 s after the first send, and a send to
        // another channel is still refused, so the limit is not per channel.
        QCOMPARE(failureOf(f.b().sendMessage(seedIds::welcome, QStringLiteral("ninth"), {})), slow);
        // At 10000 ms the first send leaves the window and the ninth goes through.
        f.clock.advanceMs(1);
        QCOMPARE(failureOf(f.b().sendMessage(seedIds::general, QStringLiteral("ninth"), {})),
                 QStringLiteral("<no error>"));
        // Deleted messages still count.
        f.clock.advanceMs(20000);
        // After 20 s every earlier send is out of the window, so these eight fill it again, even
        // though each is deleted at once.
        for (int i = 0; i < 8; ++i)
            runTask(f.b().deleteMessage(
                runTask(f.b().sendMessage(seedIds::general, QStringLiteral("gone %1").arg(i), {})).id));
        QCOMPARE(failureOf(f.b().sendMessage(seedIds::general, QStringLiteral("again"), {})), slow);
        // A clock set back an hour: the messages now dated in the future are not recent sends.
        f.clock.advanceMs(-3600 * 1000);
        // The clock is moved back an hour, so the eight recent sends now carry future dates and no
        // longer count.
        QCOMPARE(failureOf(f.b().sendMessage(seedIds::general, QStringLiteral("after the clock change"), {})),
                 QStringLiteral("<no error>"));
    }

    // Checks what each channel kind accepts, the text limits, trimming, and the edit and delete
    // rules for one's own messages and for others'.
    void messageRules() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Owner"));
        const QString den = runTask(f.b().createServer(QStringLiteral("Den"))).id;
        const QString text = f.firstChannel(den);
        const QString media =
            runTask(f.b().createChannel(den, QStringLiteral("clips"), {QStringLiteral("media"), {}})).id;
        const QString voice =
            runTask(f.b().createChannel(den, QStringLiteral("talk"), {QStringLiteral("voice"), {}})).id;
        // The last field is the spoiler request; this video asks for one.
        const OutgoingFile video{QByteArray("vid"), QStringLiteral("video/mp4"), "a.mp4", true};
        const OutgoingFile document{QByteArray("doc"), QStringLiteral("application/pdf"), "a.pdf", false};
        // 52428801 bytes is one byte over 50 MB counted as 50 × 1024 × 1024 = 52428800.
        const OutgoingFile huge{QByteArray(52428801, 'x'), QStringLiteral("image/png"), "big.png", false};

        QCOMPARE(failureOf(f.b().sendMessage(voice, QStringLiteral("hi"), {})),
                 QStringLiteral("Voice channels use the voice button, not text."));
        // A text channel takes photos only, so a video is refused there.
        QCOMPARE(failureOf(f.b().sendMessage(text, QStringLiteral("look"), {video})),
                 QStringLiteral("Text channels can only take photos."));
        // A media channel takes photos and videos only, so a PDF is refused.
        QCOMPARE(failureOf(f.b().sendMessage(media, QStringLiteral("look"), {document})),
                 QStringLiteral("Choose a photo or a video."));
        QCOMPARE(failureOf(f.b().sendMessage(media, QStringLiteral("look"), {huge})),
                 QStringLiteral("Each file can be up to 50 MB."));
        // Whitespace only, with no file, counts as empty.
        QCOMPARE(failureOf(f.b().sendMessage(text, QStringLiteral("   "), {})),
                 QStringLiteral("Write a message or add a photo."));
        // 2001 characters is one past the limit.
        QCOMPARE(failureOf(f.b().sendMessage(text, QString(2001, 'a'), {})),
                 QStringLiteral("Messages can be up to 2,000 characters."));
        QCOMPARE(failureOf(f.b().sendMessage(QStringLiteral("gone"), QStringLiteral("hi"), {})),
                 QStringLiteral("That channel is gone."));
        // Empty text is fine when a file is attached; the video's spoiler request is dropped and
        // the attachment gets a url.
        const Message clip = f.send(media, QString(), {video});
        QVERIFY(!clip.attachments.first().spoiler); // only pictures can be spoilers
        QVERIFY(clip.attachments.first().url);

        // Content is stored trimmed, both on send and on edit.
        const Message mine = f.send(text, QStringLiteral("  draft  "));
        QCOMPARE(mine.content, QStringLiteral("draft"));
        const Message edited = runTask(f.b().editMessage(mine.id, QStringLiteral(" final ")));
        QCOMPARE(edited.content, QStringLiteral("final"));
        // editedAt is set to the clock's time of the edit.
        QCOMPARE(edited.editedAt, std::optional<QString>(f.clock.nowIso()));
        // An edit may not empty a message; the wording of this sentence differs from the one send
        // gives.
        QCOMPARE(failureOf(f.b().editMessage(mine.id, QStringLiteral(" "))),
                 QStringLiteral("Write a message before sending."));
        // m3 is someone else's message: the error names ownership rather than reporting it gone.
        QCOMPARE(failureOf(f.b().editMessage(QStringLiteral("m3"), QStringLiteral("mine now"))),
                 QStringLiteral("You can only edit your own messages."));
        QCOMPARE(failureOf(f.b().deleteMessage(QStringLiteral("m3"))),
                 QStringLiteral("You can only delete your own messages."));
        // Once deleted, the message is reported gone to both an edit and a second delete.
        runTask(f.b().deleteMessage(mine.id));
        QCOMPARE(failureOf(f.b().editMessage(mine.id, QStringLiteral("back"))),
                 QStringLiteral("That message is gone."));
        QCOMPARE(failureOf(f.b().deleteMessage(mine.id)), QStringLiteral("That message is gone."));
        // The deleted message stays as the last stored record, with its content emptied and
        // deletedAt set as a string.
        const QJsonArray stored = f.storedDocument().value("messages").toArray();
        const QJsonObject kept = stored.last().toObject();
        QCOMPARE(kept.value("content").toString(), QString());
        QVERIFY(kept.value("deletedAt").isString());
    }

    // Columns: the text sent, whether Owner sends it instead of Dave, and who should end up with a
    // mention, in the order Bob, Carol Ann, Dave, Owner.
    void mentions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("byOwner");
        QTest::addColumn<QStringList>("mentioned");
        // Names match regardless of case, and trailing punctuation does not stop the match.
        QTest::newRow("by name") << "hi @bob!" << false << QStringList{"Bob"};
        // "@bobby" is a longer word, so it does not match Bob.
        QTest::newRow("longer name is someone else") << "hi @bobby" << false << QStringList{};
        // A display name containing a space can be mentioned whole.
        QTest::newRow("name with a space") << "ask @Carol Ann please" << false << QStringList{"Carol Ann"};
        // A role with allowMention on reaches every member of this server who holds it.
        QTest::newRow("mentionable role") << "@gardeners water" << false << QStringList{"Bob", "Carol Ann"};
        // quiet has allowMention off, so a member's @quiet reaches nobody, while the owner's
        // reaches its holder, Carol Ann.
        QTest::newRow("quiet role by member") << "@quiet hello" << false << QStringList{};
        QTest::newRow("quiet role by owner") << "@quiet hello" << true << QStringList{"Carol Ann"};
        // elsewhere belongs to Other and matches nothing in den, even though Dave holds it there.
        QTest::newRow("other server's role") << "@elsewhere hi" << true << QStringList{};
        // Dave sends this row, and his own name does not mention him.
        QTest::newRow("own name") << "I am @dave" << false << QStringList{};
    }
    // Sets up four users in two servers with roles, sends the row's text in den, then asks each
    // user in turn for their mentions.
    void mentions() {
        QFETCH(QString, text);
        QFETCH(bool, byOwner);
        QFETCH(QStringList, mentioned);
        PreviewFixture f;
        QMap<QString, QString> ids;
        // Maps each new user id to its display name, so ids can be looked up by name later.
        for (const char* name : {"Bob", "Carol Ann", "Dave"})
            ids[f.signUp(name)] = name;
        const QString owner = f.signUp(QStringLiteral("Owner"));
        ids[owner] = QStringLiteral("Owner");
        const Server den = runTask(f.b().createServer(QStringLiteral("Den")));
        const Server other = runTask(f.b().createServer(QStringLiteral("Other")));
        for (const char* name : {"Bob", "Carol Ann", "Dave"}) {
            f.signIn(name);
            runTask(f.b().joinServer(den.inviteCode));
            runTask(f.b().joinServer(other.inviteCode));
        }
        f.signIn(QStringLiteral("Owner"));
        // A RoleDraft giving only a name and colour leaves allowMention on, as the "mentionable
        // role" row relies on.
        const QString gardeners = runTask(f.b().createRole(den.id, RoleDraft{"gardeners", "#112233"})).id;
        const QString quiet =
            runTask(f.b().createRole(den.id, RoleDraft{"quiet", "#112233", false, {}, false})).id;
        const QString elsewhere = runTask(f.b().createRole(other.id, RoleDraft{"elsewhere", "#112233"})).id;
        const QString bob = ids.key("Bob"), carol = ids.key("Carol Ann"), dave = ids.key("Dave");
        runTask(f.b().setMemberRole(den.id, bob, gardeners, true));
        runTask(f.b().setMemberRole(den.id, carol, gardeners, true));
        runTask(f.b().setMemberRole(den.id, carol, quiet, true));
        runTask(f.b().setMemberRole(other.id, dave, elsewhere, true));
        // A role of the same name in the other server must not count here.
        runTask(f.b().createRole(other.id, RoleDraft{"gardeners", "#112233"}));

        // Rows not sent by the owner are sent by Dave.
        if (!byOwner)
            f.signIn(QStringLiteral("Dave"));
        int notices = 0;
        // Every row expects exactly one notice for its one send, including rows that mention
        // nobody.
        Subscription watch = f.b().watchMentions([&] { ++notices; });
        const Message sent = f.send(f.firstChannel(den.id), text);
        QCOMPARE(notices, 1);
        // The edit appends more names, yet the results below must match the original text only, so
        // editing creates no new mentions.
        runTask(f.b().editMessage(sent.id, text + QStringLiteral(" @dave @bob @carol ann")));

        QStringList who;
        // Each user signs in and reads their own mentions; users with any are collected in this
        // order.
        for (const char* name : {"Bob", "Carol Ann", "Dave", "Owner"}) {
            f.signIn(name);
            const QList<Mention> mentions = runTask(f.b().listMentions());
            if (!mentions.isEmpty()) {
                who << name;
                QCOMPARE(mentions.size(), 1);
                QCOMPARE(mentions.first().messageId, sent.id);
                QCOMPARE(mentions.first().serverId, den.id);
                QCOMPARE(mentions.first().createdAt, sent.createdAt);
                // Marking the channel read clears that user's mentions.
                runTask(f.b().markChannelMentionsRead(mentions.first().channelId));
                QVERIFY(runTask(f.b().listMentions()).isEmpty());
            }
        }
        QCOMPARE(who, mentioned);
    }
};

static const tavrel::test::TestClassRegistration<PreviewContentTest> registration;

#include "tst_PreviewContent.moc"

// Channels, categories, roles, access rules, messages and mentions of the hosted backend, against
// tavrel-service, following the preview backend's cases. Where they differ by design the test says so.

#include "HostedPeople.h"
#include "TestMain.h"

using namespace tavrel;
using namespace tavrel::hosted;
using namespace tavrel::testing;

namespace {

// Builds one "name@position" entry per channel in list order, so a single comparison checks both
// order and numbering; a channel "general" at position 1 becomes "general@1".
QStringList namesOf(const QList<Channel>& channels) {
    QStringList names;
    for (const Channel& c : channels)
        names << QStringLiteral("%1@%2").arg(c.name).arg(c.position);
    return names;
}

// Returns the id of the first channel the person's backend lists for the server. The tests call it
// right after creating or joining a server to reach the channel that server starts with.
QString firstChannel(const Person& person, const QString& serverId) {
    return runTask(person.b().listChannels(serverId)).first().id;
}

} // namespace

// Runs the hosted backend's content cases against the running service. Each slot signs up its own
// people and creates its own servers, except paging, which keeps one signed-up person in m_pager
// across its data rows and gives each row a fresh server.
class HostedContentTest : public QObject {
    Q_OBJECT

private slots:
    // Covers channel numbering, how names are cleaned before the duplicate check, categories,
    // reordering, and what deleting a category or channel leaves behind.
    void channelsAndCategories() {
        Person owner = signUp(QStringLiteral("Owner"));
        const QString den = runTask(owner.b().createServer(QStringLiteral("Den"))).id;
        const QString welcome = firstChannel(owner, den);

        const Channel general = runTask(owner.b().createChannel(den, QStringLiteral("General"), {}));
        // General gets 1 because the channel the server starts with already holds position 0.
        QCOMPARE(general.position, 1);
        QCOMPARE(general.kind, QStringLiteral("text"));
        // " general! " is trimmed, lowercased and stripped to "general", so the duplicate check
        // runs on the cleaned name and catches the channel made just above.
        QCOMPARE(sentenceOf(owner.b().createChannel(den, QStringLiteral(" general! "), {})),
                 QStringLiteral("A channel with that name already exists."));
        // Nothing usable survives the cleaning, so this is refused as an unusable name rather than
        // as a duplicate.
        QCOMPARE(sentenceOf(owner.b().createChannel(den, QStringLiteral("!!!"), {})),
                 QStringLiteral("Use letters or numbers in the channel name."));
        // The first field of the third argument picks the kind. The name is lowercased, and the
        // ampersand and its spaces fold into one hyphen, giving "photos-clips".
        const Channel media = runTask(
            owner.b().createChannel(den, QStringLiteral("Photos & Clips"), {QStringLiteral("media"), {}}));
        QCOMPARE(media.name, QStringLiteral("photos-clips"));
        QCOMPARE(media.kind, QStringLiteral("media"));
        // New channels are appended after the highest position: welcome 0, general 1, so media
        // gets 2.
        QCOMPARE(media.position, 2);
        QCOMPARE(runTask(owner.b().renameChannel(welcome, QStringLiteral("Hello There"))).name,
                 QStringLiteral("hello-there"));
        // Renaming runs the same case-insensitive duplicate check, so "GENERAL" collides with
        // "general".
        QCOMPARE(sentenceOf(owner.b().renameChannel(welcome, QStringLiteral("GENERAL"))),
                 QStringLiteral("A channel with that name already exists."));

        // Category names are trimmed and inner runs of spaces collapse to one, but case and spaces
        // are kept, unlike channel names. Categories are numbered apart from channels, so the
        // first one gets 0.
        const ChannelCategory talk = runTask(owner.b().createCategory(den, QStringLiteral("  Talk   here ")));
        QCOMPARE(talk.name, QStringLiteral("Talk here"));
        QCOMPARE(talk.position, 0);
        QCOMPARE(talk.serverId, den);
        const ChannelCategory more = runTask(owner.b().createCategory(den, QStringLiteral("More")));
        QCOMPARE(more.position, 1);
        // 41 characters is one past the 40-character limit.
        QCOMPARE(sentenceOf(owner.b().createCategory(den, QString(41, 'c'))),
                 QStringLiteral("Category names need 1 to 40 characters."));
        const ChannelCategory renamed =
            runTask(owner.b().renameCategory(more.id, QStringLiteral(" Even   more ")));
        // Compares the whole record, so renaming must keep the id, server and position 1 and
        // change only the name.
        QCOMPARE(renamed, (ChannelCategory{more.id, den, QStringLiteral("Even more"), 1}));
        // Puts media and the starting channel into Talk, so that deleting Talk later has channels
        // to release. General stays outside any category.
        runTask(owner.b().setChannelCategory(media.id, talk.id));
        runTask(owner.b().setChannelCategory(welcome, talk.id));

        // Positions follow the index in the given list, media 0, general 1, welcome 2, replacing
        // the 2, 1, 0 they had from creation.
        runTask(owner.b().reorderChannels(den, {media.id, general.id, welcome}));
        QCOMPARE(namesOf(runTask(owner.b().listChannels(den))),
                 (QStringList{"photos-clips@0", "general@1", "hello-there@2"}));
        // Moves More ahead of Talk, so More is listed first.
        runTask(owner.b().reorderCategories(den, {more.id, talk.id}));
        QCOMPARE(runTask(owner.b().listCategories(den)).first().id, more.id);

        // Deleting a category leaves its channels outside any category.
        runTask(owner.b().deleteCategory(talk.id));
        // After Talk is gone, every channel, including General, which never had a category, must
        // report no category id.
        const QList<Channel> channels = runTask(owner.b().listChannels(den));
        QVERIFY(
            std::all_of(channels.begin(), channels.end(), [](const Channel& c) { return !c.categoryId; }));
        QCOMPARE(runTask(owner.b().listCategories(den)).size(), 1);
        // General is deleted, leaving the other two of the three channels.
        runTask(owner.b().deleteChannel(general.id));
        QCOMPARE(runTask(owner.b().listChannels(den)).size(), 2);
    }

    // Covers role numbering and name limits, what the channel-management flag lets a member do,
    // how flag updates and role removal work, and that deleting a role takes its access rules and
    // assignments with it.
    void channelManagersArrangeButOwnersDelete() {
        Person helper = signUp(QStringLiteral("Helper"));
        Person owner = signUp(QStringLiteral("Owner"));
        const Server den = runTask(owner.b().createServer(QStringLiteral("Den")));
        // The draft's name is trimmed. An empty fourth field leaves channel management off and an
        // empty fifth leaves mentions on, as the checks on this role and the next show.
        const ServerRole first = runTask(owner.b().createRole(
            den.id, RoleDraft{QStringLiteral(" mods "), QStringLiteral("#aa0000"), false, true, {}}));
        QCOMPARE(first.position, 1);
        QCOMPARE(first.name, QStringLiteral("mods"));
        QVERIFY(first.canManageChannels);
        QVERIFY(first.allowMention);
        const ServerRole second = runTask(owner.b().createRole(
            den.id, RoleDraft{QStringLiteral("crew"), QStringLiteral("#00aa00"), true, {}, false}));
        QCOMPARE(second.position, 2);
        QVERIFY(!second.canManageChannels);
        QVERIFY(!second.allowMention);
        // A name of only spaces trims to nothing and fails the 1-to-32 rule. The next case fails
        // with 33 characters, one over.
        QCOMPARE(sentenceOf(owner.b().createRole(
                     den.id, RoleDraft{QStringLiteral("  "), QStringLiteral("#000000"), false, {}, {}})),
                 QStringLiteral("Role names need 1 to 32 characters."));
        QCOMPARE(sentenceOf(owner.b().createRole(
                     den.id, RoleDraft{QString(33, 'r'), QStringLiteral("#000000"), false, {}, {}})),
                 QStringLiteral("Role names need 1 to 32 characters."));
        // Positions 1, 2 and a hand-set 4: the next role goes above all of them.
        sharedStack().sql(
            sharedStack().project(),
            QStringLiteral("update public.server_roles set position = 4 where id = '%1'").arg(first.id));
        // The next position is the highest plus one, so 4 + 1 = 5. Counting the roles would have
        // given 3.
        QCOMPARE(
            runTask(owner.b().createRole(
                        den.id, RoleDraft{QStringLiteral("top"), QStringLiteral("#0000aa"), false, {}, {}}))
                .position,
            5);

        // Before holding any role, the joined helper cannot create channels.
        runTask(helper.b().joinServer(den.inviteCode));
        const QString welcome = firstChannel(helper, den.id);
        // Differs by design: the service refuses in its own words, shown as the permission sentence.
        QCOMPARE(sentenceOf(helper.b().createChannel(den.id, QStringLiteral("mine"), {})), kNoPermission);
        // The test reads the last listed member as the helper. The helper's roles come highest
        // position first, so mods at 4 precedes crew at 2.
        runTask(owner.b().setMemberRole(den.id, helper.id, first.id, true));
        runTask(owner.b().setMemberRole(den.id, helper.id, second.id, true));
        QCOMPARE(runTask(owner.b().listMembers(den.id)).last().roles.first().id,
                 first.id); // position 4 above 2

        // Through the mods role's channel-management flag, the helper can create, rename and
        // reorder channels.
        const Channel made = runTask(helper.b().createChannel(den.id, QStringLiteral("mine"), {}));
        runTask(helper.b().renameChannel(made.id, QStringLiteral("ours")));
        // Putting the helper's channel first makes the owner see "ours" at the top.
        runTask(helper.b().reorderChannels(den.id, {made.id, welcome}));
        QCOMPARE(runTask(owner.b().listChannels(den.id)).first().name, QStringLiteral("ours"));
        runTask(helper.b().deleteChannel(made.id)); // the row rules skip it silently
        // Two channels remain, the starting one and "ours", which proves the helper's delete
        // changed nothing even though the call reported no error.
        QCOMPARE(runTask(owner.b().listChannels(den.id)).size(), 2);
        // Channel management does not extend to creating categories, and the helper reads back no
        // access rules.
        QCOMPARE(sentenceOf(helper.b().createCategory(den.id, QStringLiteral("Mine"))), kNoPermission);
        QVERIFY(runTask(helper.b().listAccess(den.id)).isEmpty());

        // Flags change only as given; taking a role away deletes by person and role.
        runTask(owner.b().updateRole(first.id, RoleUpdate{{}, false, {}}));
        QVERIFY(sentenceOf(helper.b().renameChannel(made.id, QStringLiteral("again"))) !=
                QStringLiteral("<no error>"));
        const QList<ServerRole> roles = runTask(owner.b().listRoles(den.id));
        const auto updated =
            std::find_if(roles.begin(), roles.end(), [&](const ServerRole& r) { return r.id == first.id; });
        QVERIFY(!updated->canManageChannels);
        QVERIFY(updated->allowMention);
        // Taking crew away leaves the helper with mods alone.
        runTask(owner.b().setMemberRole(den.id, helper.id, second.id, false));
        QCOMPARE(runTask(owner.b().listMembers(den.id)).last().roles.size(), 1);
        // Saves a rule tied to mods so that deleting mods can be seen to remove it along with the
        // helper's assignment.
        runTask(owner.b().saveAccess(den.id, {AccessRuleInput{welcome, {}, first.id, true, false}}));
        runTask(owner.b().deleteRole(first.id));
        QVERIFY(runTask(owner.b().listAccess(den.id)).isEmpty());
        QVERIFY(runTask(owner.b().listMembers(den.id)).last().roles.isEmpty());
    }

    // saveAccess replaces a server's whole rule set, and a save on one server leaves another
    // server's rules alone.
    void accessRulesAreReplacedWhole() {
        Person owner = signUp(QStringLiteral("Owner"));
        const QString den = runTask(owner.b().createServer(QStringLiteral("Den"))).id;
        const QString other = runTask(owner.b().createServer(QStringLiteral("Other"))).id;
        const QString welcome = firstChannel(owner, den);
        const QString category = runTask(owner.b().createCategory(den, QStringLiteral("Staff"))).id;
        const QString otherChannel = firstChannel(owner, other);
        const ServerRole role =
            runTask(owner.b().createRole(den, RoleDraft{QStringLiteral("staff"), "#123456", false, {}, {}}));
        // Hides the other server's channel, so the later saves and clears on Den can be shown not
        // to touch it.
        runTask(owner.b().saveAccess(other, {AccessRuleInput{otherChannel, {}, {}, false, false}}));
        // One rule covers the channel for everyone and lets them view but not send. The other
        // covers the category for the staff role only.
        runTask(owner.b().saveAccess(den, {AccessRuleInput{welcome, {}, {}, true, false},
                                           AccessRuleInput{{}, category, role.id, false, false}}));
        // The rules come back in the order they were saved, so the first is the channel rule and
        // the last is the category rule.
        QList<AccessRule> rules = runTask(owner.b().listAccess(den));
        QCOMPARE(rules.size(), 2);
        QCOMPARE(rules.first().channelId, std::optional<QString>(welcome));
        QVERIFY(rules.first().canView);
        QVERIFY(!rules.first().canSend);
        QVERIFY(!rules.first().roleId);
        QCOMPARE(rules.last().categoryId, std::optional<QString>(category));
        QCOMPARE(rules.last().roleId, std::optional<QString>(role.id));
        // Saving an empty list clears every rule on Den.
        runTask(owner.b().saveAccess(den, {}));
        QVERIFY(runTask(owner.b().listAccess(den)).isEmpty());
        QCOMPARE(runTask(owner.b().listAccess(other)).size(), 1);
        QVERIFY(!runTask(owner.b().listAccess(other)).first().canView);
    }

    // The counts sit around a page size of 40: one under, exactly 40, and one over.
    void paging_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("firstPage");
        QTest::addColumn<bool>("hasMore");
        QTest::addColumn<int>("pages");
        // 39 fits on one page and reports nothing more.
        QTest::newRow("39") << 39 << 39 << false << 1;
        // Differs by design: a full page always says more may exist; the next read finds none.
        QTest::newRow("40") << 40 << 40 << true << 2;
        // 41 gives 40 on the first page and the remaining 1 on the second.
        QTest::newRow("41") << 41 << 40 << true << 2;
    }
    // Reads a channel's history page by page, going backwards from the newest, and checks that
    // every message is seen once, in order, with the deleted one left out.
    void paging() {
        QFETCH(int, count);
        QFETCH(int, firstPage);
        QFETCH(bool, hasMore);
        QFETCH(int, pages);
        // The person is signed up only on the first row and reused after that; each row still gets
        // its own server and channel.
        if (!m_pager.backend)
            m_pager = signUp(QStringLiteral("Pager"));
        const Person& owner = m_pager;
        const QString den = runTask(owner.b().createServer(QStringLiteral("Den"))).id;
        const QString channel = runTask(owner.b().createChannel(den, QStringLiteral("quiet"), {})).id;
        // The history is written straight into the database, a millisecond apart.
        sharedStack().sql(
            sharedStack().project(),
            QStringLiteral("insert into public.messages (channel_id, author_id, content, created_at) "
                           "select '%1', '%2', 'message ' || i, "
                           "timestamptz '2026-03-02 12:00:00+00' + i * interval '1 millisecond' "
                           "from generate_series(0, %3) i")
                .arg(channel, owner.id)
                .arg(count - 1));
        // The newest message is sent and then deleted. The first page must still end with "message
        // count-1", so deleted messages count neither toward a page nor toward hasMore.
        const Message deleted = runTask(owner.b().sendMessage(channel, QStringLiteral("deleted"), {}));
        runTask(owner.b().deleteMessage(deleted.id));

        QStringList seen;
        std::optional<QString> before;
        bool more = true;
        int read = 0;
        // Each read asks for messages older than the oldest one seen so far. Within a page the
        // newest message comes last.
        while (more) {
            const MessagePage page = runTask(owner.b().listMessages(channel, before));
            if (read == 0) {
                QCOMPARE(page.messages.size(), firstPage);
                QCOMPARE(page.hasMore, hasMore);
                QCOMPARE(page.messages.last().content, QStringLiteral("message %1").arg(count - 1));
            }
            QStringList contents;
            for (const Message& m : page.messages)
                contents << m.content;
            // Older pages arrive later, so each page is put in front of what has been collected.
            seen = contents + seen;
            more = page.hasMore;
            // With 40 messages the second read is empty and reports no more. The cursor stays as
            // it was, and the loop ends after two reads.
            if (!page.messages.isEmpty())
                before = page.messages.first().createdAt;
            ++read;
        }
        QStringList expected;
        for (int i = 0; i < count; ++i)
            expected << QStringLiteral("message %1").arg(i);
        QCOMPARE(seen, expected);
        // With 40 messages the first page is full, so a second, empty read is needed, giving 2
        // reads.
        QCOMPARE(read, pages);
    }

    // Covers the refusals for each channel kind, the file size limit, text trimming, storage
    // paths, editing, and that deleting a message keeps its row.
    void messageRules() {
        Person owner = signUp(QStringLiteral("Owner"));
        Person other = signUp(QStringLiteral("Other"));
        const Server den = runTask(owner.b().createServer(QStringLiteral("Den")));
        runTask(other.b().joinServer(den.inviteCode));
        const QString text = firstChannel(owner, den.id);
        const QString media =
            runTask(owner.b().createChannel(den.id, QStringLiteral("clips"), {QStringLiteral("media"), {}}))
                .id;
        const QString voice =
            runTask(owner.b().createChannel(den.id, QStringLiteral("talk"), {QStringLiteral("voice"), {}}))
                .id;
        // The last field is the spoiler request. The video asks for it, but the service stores it
        // only for pictures.
        const OutgoingFile video{QByteArray("vid"), QStringLiteral("video/quicktime"), "a.mov", true};
        const OutgoingFile photo{QByteArray("jpeg bytes"), QStringLiteral("image/jpeg"), "a.jpg", true};
        const OutgoingFile document{QByteArray("doc"), QStringLiteral("application/pdf"), "a.pdf", false};
        // 52428800 is 50 × 1024 × 1024, exactly at the limit. The next file is one byte over.
        const OutgoingFile exact{QByteArray(52428800, 'x'), QStringLiteral("image/png"), "exact.png", false};
        const OutgoingFile huge{QByteArray(52428801, 'x'), QStringLiteral("image/png"), "big.png", false};

        // Voice channels refuse text, and text channels refuse anything but photos.
        QCOMPARE(sentenceOf(owner.b().sendMessage(voice, QStringLiteral("hi"), {})),
                 QStringLiteral("Voice channels use the voice button, not text."));
        QCOMPARE(sentenceOf(owner.b().sendMessage(text, QStringLiteral("look"), {video})),
                 QStringLiteral("Text channels can only take photos."));
        // Media channels accept only photos and videos, each up to the size limit.
        QCOMPARE(sentenceOf(owner.b().sendMessage(media, QStringLiteral("look"), {document})),
                 QStringLiteral("Choose a photo or a video."));
        QCOMPARE(sentenceOf(owner.b().sendMessage(media, QStringLiteral("look"), {huge})),
                 QStringLiteral("Each file can be up to 50 MB."));
        // Blank text with no file is refused, and 2001 characters is one over the 2000 limit.
        QCOMPARE(sentenceOf(owner.b().sendMessage(text, QStringLiteral("   "), {})),
                 QStringLiteral("Write a message or add a photo."));
        QCOMPARE(sentenceOf(owner.b().sendMessage(text, QString(2001, 'a'), {})),
                 QStringLiteral("Messages can be up to 2,000 characters."));
        // The full-size upload gets a label and a 120-second wait. Its byte size must come back
        // unchanged.
        const Message big =
            runTask(owner.b().sendMessage(media, QString(), {exact}), "send the largest file", 120s);
        QCOMPARE(big.attachments.first().byteSize, 52428800);

        // Stored under "{server}/{channel}/{person}/{uuid}.{extension}", read through signed addresses.
        const Message clip = runTask(owner.b().sendMessage(media, QStringLiteral(" both "), {video, photo}));
        QCOMPARE(clip.content, QStringLiteral("both"));
        QCOMPARE(clip.attachments.size(), 2);
        const Attachment& movie = clip.attachments[0];
        QVERIFY(!movie.spoiler); // only pictures can be spoilers
        QVERIFY(clip.attachments[1].spoiler);
        const QString folder = QStringLiteral("%1/%2/%3/").arg(den.id, media, owner.id);
        QVERIFY2(movie.storagePath.startsWith(folder) && movie.storagePath.endsWith(".mov"),
                 qPrintable(movie.storagePath));
        QVERIFY(clip.attachments[1].storagePath.endsWith(".jpg"));
        // The signed address serves the exact bytes that were uploaded, and the other member's
        // listing carries an address too.
        QCOMPARE(fetchFromProject(*clip.attachments[1].url), QByteArray("jpeg bytes"));
        const MessagePage page = runTask(other.b().listMessages(media, std::nullopt));
        QCOMPARE(page.messages.last().attachments.size(), 2);
        QVERIFY(page.messages.last().attachments[0].url);
        // A photo alone is allowed and leaves the content empty.
        const Message onlyPhoto = runTask(owner.b().sendMessage(text, QString(), {photo}));
        QCOMPARE(onlyPhoto.content, QString());

        // The text is trimmed. editedAt stays empty until the first edit.
        const Message mine = runTask(owner.b().sendMessage(text, QStringLiteral("  draft  "), {}));
        QCOMPARE(mine.content, QStringLiteral("draft"));
        QVERIFY(!mine.editedAt);
        const Message edited = runTask(owner.b().editMessage(mine.id, QStringLiteral(" final ")));
        QCOMPARE(edited.content, QStringLiteral("final"));
        QVERIFY(edited.editedAt); // stamped by the service
        // A blank edit gets its own sentence, not the one for a blank send.
        QCOMPARE(sentenceOf(owner.b().editMessage(mine.id, QStringLiteral(" "))),
                 QStringLiteral("Write a message before sending."));
        // Differs by design: another's message is skipped by the row rules; the read back fails.
        QVERIFY(sentenceOf(other.b().editMessage(mine.id, QStringLiteral("mine now"))) !=
                QStringLiteral("<no error>"));
        // The other member's delete reports no error but changes nothing, so the owner's message
        // is still the newest.
        runTask(other.b().deleteMessage(mine.id));
        QCOMPARE(runTask(owner.b().listMessages(text, std::nullopt)).messages.last().id, mine.id);
        // The owner's own delete removes the message from listings.
        runTask(owner.b().deleteMessage(mine.id));
        const QList<Message> left = runTask(owner.b().listMessages(text, std::nullopt)).messages;
        QVERIFY(std::none_of(left.begin(), left.end(), [&](const Message& m) { return m.id == mine.id; }));
        const QStringList kept = sharedStack().sql(
            sharedStack().project(),
            QStringLiteral("select content, deleted_at is not null from public.messages where id = '%1'")
                .arg(mine.id));
        // The row survives with its content emptied and deleted_at set, which the query returns as
        // "|t".
        QCOMPARE(kept, QStringList{"|t"});
    }

    // Bob and Carol Ann hold the mentionable gardeners role, and Carol Ann also holds quiet, whose
    // mentions are off. Dave writes every message unless the row says the owner does.
    void mentions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("byOwner");
        QTest::addColumn<QStringList>("mentioned");
        // Names match without regard to case, and a trailing "!" ends the name. The next row shows
        // a longer word such as "bobby" matches no one.
        QTest::newRow("by name") << "hi @bob!" << false << QStringList{"Bob"};
        QTest::newRow("longer name is someone else") << "hi @bobby" << false << QStringList{};
        // A name containing a space is matched as a whole.
        QTest::newRow("name with a space") << "ask @Carol Ann please" << false << QStringList{"Carol Ann"};
        // A mentionable role reaches each of its members, listed in sign-up order.
        QTest::newRow("mentionable role") << "@gardeners water" << false << QStringList{"Bob", "Carol Ann"};
        // A role with mentions off reaches no one when a member names it, but does reach its
        // members when the owner names it.
        QTest::newRow("quiet role by member") << "@quiet hello" << false << QStringList{};
        QTest::newRow("quiet role by owner") << "@quiet hello" << true << QStringList{"Carol Ann"};
        // The author naming themself does not mention them.
        QTest::newRow("own name") << "I am @dave" << false << QStringList{};
    }
    void mentions() {
        QFETCH(QString, text);
        QFETCH(bool, byOwner);
        QFETCH(QStringList, mentioned);
        // Signed up in a fixed order, so the names heard come out in the same order as the
        // expected lists.
        std::vector<Person> people;
        for (const char* name : {"Bob", "Carol Ann", "Dave"})
            people.push_back(signUp(name));
        Person owner = signUp(QStringLiteral("Owner"));
        const Server den = runTask(owner.b().createServer(QStringLiteral("Den")));
        for (Person& person : people)
            runTask(person.b().joinServer(den.inviteCode));
        const ServerRole gardeners = runTask(
            owner.b().createRole(den.id, RoleDraft{QStringLiteral("gardeners"), "#00aa00", false, {}, {}}));
        const ServerRole quiet = runTask(
            owner.b().createRole(den.id, RoleDraft{QStringLiteral("quiet"), "#aaaaaa", false, {}, false}));
        runTask(owner.b().setMemberRole(den.id, people[0].id, gardeners.id, true));
        runTask(owner.b().setMemberRole(den.id, people[1].id, gardeners.id, true));
        runTask(owner.b().setMemberRole(den.id, people[1].id, quiet.id, true));
        const QString channel = firstChannel(owner, den.id);

        // Dave writes unless the row asks for the owner.
        Person& author = byOwner ? owner : people[2];
        runTask(author.b().sendMessage(channel, text, {}));
        QStringList heard;
        for (Person& person : people) {
            const QList<Mention> mentions = runTask(person.b().listMentions());
            if (!mentions.isEmpty()) {
                heard << person.name;
                QCOMPARE(mentions.first().channelId, channel);
                QCOMPARE(mentions.first().serverId, den.id);
                // Marking the channel read must clear that person's mentions.
                runTask(person.b().markChannelMentionsRead(channel));
                QVERIFY(runTask(person.b().listMentions()).isEmpty());
            }
        }
        QCOMPARE(heard, mentioned);
    }

private:
    // Filled by paging's first data row and reused by its later rows.
    Person m_pager;
};

// Registers the class with the shared test runner.
static const tavrel::test::TestClassRegistration<HostedContentTest> registration;

#include "tst_HostedContent.moc"

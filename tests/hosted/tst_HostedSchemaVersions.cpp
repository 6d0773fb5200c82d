// A database that lacks an update: at the first script only, at version 0.2 and at version 0.3 the
// hosted backend falls back where an older schema can answer, reads as empty or not muted where the
// Parts say so, and otherwise names the update to run.

#include "HostedPeople.h"
#include "TestMain.h"

using namespace tavrel;
using namespace tavrel::hosted;
using namespace tavrel::testing;

namespace {

// The exact sentence that sentenceOf must return for any call that needs the 0.2 update. The
// comparisons check the whole string, so if the backend's wording changes, these three constants
// must change with it.
const QString kUpdate02 =
    QStringLiteral("Run the version 0.2 database update first. In Supabase, open the SQL Editor "
                   "and paste supabase/migrations/20261130000000_v0_2.sql.");
const QString kUpdate03 =
    QStringLiteral("Run the version 0.3 database update. In Supabase, open the SQL Editor and "
                   "paste supabase/migrations/20261130010000_v0_3.sql.");
const QString kUpdate04 =
    QStringLiteral("Run the version 0.4 database update. In Supabase, open the SQL Editor and "
                   "paste supabase/migrations/20261130020000_v0_4.sql.");
// A single JPEG attachment. Sending it shows whether the project can store attachments: on the
// first-script project it names the 0.2 update, and at 0.2 it is stored and comes back with a url.
const OutgoingFile kPhoto{QByteArray("jpeg bytes"), QStringLiteral("image/jpeg"), "a.jpg", false};

// Watches one server's mute state for the given person and returns what was reported once at least
// one value arrives. The Subscription ends when `watch` goes out of scope at the return. The
// callers compare against a one-element list, so that one comparison checks both that the first
// report has the expected value and that no second report came before the return.
QList<bool> muteStates(Person& person, const QString& serverId) {
    QList<bool> heard;
    Subscription watch = person.b().watchServerMute(serverId, [&](bool muted) { heard << muted; });
    // If nothing is reported within waitFor's limit, the list comes back empty and the caller's
    // comparison fails.
    waitFor([&] { return !heard.isEmpty(); });
    return heard;
}

} // namespace

// Each slot signs up new people on one project and creates its own server there. No slot reads
// data made by another slot, so the slots can run in any order.
class HostedSchemaVersionsTest : public QObject {
    Q_OBJECT

private slots:
    // Creates one project per schema level once, before any slot runs. QVERIFY2 stops the whole
    // class with the stack's error text if a project cannot be made, and each slot then uses its
    // project through a raw pointer.
    void initTestCase() {
        QString error;
        m_first = sharedStack().addProject(SchemaVersion::FirstScript, &error);
        QVERIFY2(m_first, qPrintable(error));
        m_v02 = sharedStack().addProject(SchemaVersion::Version02, &error);
        QVERIFY2(m_v02, qPrintable(error));
        m_v03 = sharedStack().addProject(SchemaVersion::Version03, &error);
        QVERIFY2(m_v03, qPrintable(error));
    }

    // On a database with only the first script, each feature area is tried in turn. Some calls
    // still answer, some read as empty, and the rest must give the sentence of the earliest update
    // they need.
    void firstScriptOnly() {
        Person owner = signUp(QStringLiteral("Owner"), *m_first);
        Person member = signUp(QStringLiteral("Member"), *m_first);
        const Server den = runTask(owner.b().createServer(QStringLiteral("Old Den")));
        runTask(member.b().joinServer(den.inviteCode));
        // Takes the channel created together with the server; this relies on listChannels putting
        // it first.
        const QString text = runTask(owner.b().listChannels(den.id)).first().id;

        // Messages: text only, pages without attachments.
        const Message hello = runTask(owner.b().sendMessage(text, QStringLiteral("hello"), {}));
        QCOMPARE(hello.content, QStringLiteral("hello"));
        // Text-only sending works, but the same call with one attachment names the 0.2 update
        // instead of storing the text alone.
        QCOMPARE(sentenceOf(owner.b().sendMessage(text, QStringLiteral("look"), {kPhoto})), kUpdate02);
        // A nullopt cursor reads the newest page. Its last message must be the plain hello, and
        // that message's attachment list reads as empty rather than making the read fail.
        const MessagePage page = runTask(member.b().listMessages(text, std::nullopt));
        QCOMPARE(page.messages.last().id, hello.id);
        QVERIFY(page.messages.last().attachments.isEmpty());

        // Channels: plain text ones only; kinds and categories name the update.
        const Channel plain = runTask(owner.b().createChannel(den.id, QStringLiteral("plain"), {}));
        QCOMPARE(plain.kind, QStringLiteral("text"));
        // With only the default channel present, the new channel is expected at position 1.
        QCOMPARE(plain.position, 1);
        // A draft with a non-text kind, or one with a category id as its second field, needs the
        // 0.2 update even though a plain text draft succeeded just above.
        QCOMPARE(sentenceOf(
                     owner.b().createChannel(den.id, QStringLiteral("clips"), {QStringLiteral("media"), {}})),
                 kUpdate02);
        QCOMPARE(sentenceOf(owner.b().createChannel(den.id, QStringLiteral("sorted"),
                                                    {QStringLiteral("text"), text})),
                 kUpdate02);
        QCOMPARE(sentenceOf(owner.b().createCategory(den.id, QStringLiteral("Talk"))), kUpdate02);

        // Roles, reordering and voice moderation name the 0.3 update; the voice reads degrade.
        QCOMPARE(sentenceOf(owner.b().listRoles(den.id)), kUpdate03);
        QCOMPARE(sentenceOf(owner.b().createRole(
                     den.id, RoleDraft{QStringLiteral("mods"), "#aa0000", false, {}, {}})),
                 kUpdate03);
        QCOMPARE(sentenceOf(owner.b().reorderChannels(den.id, {plain.id, text})), kUpdate03);
        QCOMPARE(sentenceOf(owner.b().serverMute(den.id, member.id, true)), kUpdate03);
        QCOMPARE(sentenceOf(owner.b().voiceCommand(den.id, member.id,
                                                   VoiceCommand{QStringLiteral("disconnect"), {}})),
                 kUpdate03);
        // These three reads degrade instead of naming 0.3: no voice mutes, a single "not muted"
        // report to the member, and both people listed.
        QVERIFY(runTask(owner.b().listVoiceMutes(den.id)).isEmpty());
        QCOMPARE(muteStates(member, den.id), QList<bool>{false});
        QCOMPARE(runTask(owner.b().listMembers(den.id)).size(), 2); // without roles, without a failure

        // Invites, votes and notes name the 0.4 update; mentions read as none.
        QCOMPARE(sentenceOf(owner.b().listInvites(den.id)), kUpdate04);
        QCOMPARE(sentenceOf(owner.b().createInvite(den.id, QStringLiteral("never"), {})), kUpdate04);
        // Mentions read as none and marking them read succeeds, so the caller can use both without
        // a version check.
        QVERIFY(runTask(member.b().listMentions()).isEmpty());
        runTask(member.b().markChannelMentionsRead(text));

        // Feedback without titles, statuses or merging.
        runTask(owner.b().submitFeedback(QStringLiteral("idea"), QStringLiteral("Please add categories."),
                                         QStringLiteral("Categories")));
        // Only one item exists because this project's feedback board was empty before; the title
        // reads back empty and the status as "open" even though a third argument was passed on
        // submit.
        const QList<FeedbackItem> board = runTask(owner.b().listAllFeedback());
        QCOMPARE(board.size(), 1);
        QCOMPARE(board.first().message, QStringLiteral("Please add categories."));
        QCOMPARE(board.first().title, QString());
        QCOMPARE(board.first().status, QStringLiteral("open"));
        // Reading feedback works at this level, but voting on it needs the 0.4 update.
        QCOMPARE(sentenceOf(member.b().voteFeedback(board.first().id, 1)), kUpdate04);
    }

    // At 0.2, categories, media channels and attachments work, so the calls that named 0.2 on the
    // first script succeed here. Roles, category reordering, server mute and access listing name
    // 0.3, invites name 0.4, and the mute reads degrade as on the first script.
    void atVersion02() {
        Person owner = signUp(QStringLiteral("Owner"), *m_v02);
        Person member = signUp(QStringLiteral("Member"), *m_v02);
        const Server den = runTask(owner.b().createServer(QStringLiteral("Den 0.2")));
        runTask(member.b().joinServer(den.inviteCode));
        const ChannelCategory talk = runTask(owner.b().createCategory(den.id, QStringLiteral("Talk")));
        const Channel clips = runTask(
            owner.b().createChannel(den.id, QStringLiteral("clips"), {QStringLiteral("media"), talk.id}));
        QCOMPARE(clips.kind, QStringLiteral("media"));
        QCOMPARE(clips.categoryId, std::optional<QString>(talk.id));
        const Message withPhoto = runTask(owner.b().sendMessage(clips.id, QString(), {kPhoto}));
        QCOMPARE(withPhoto.attachments.size(), 1);
        // The attachment's url is optional; only its presence is checked.
        QVERIFY(withPhoto.attachments.first().url);

        QCOMPARE(sentenceOf(owner.b().listRoles(den.id)), kUpdate03);
        QCOMPARE(sentenceOf(owner.b().reorderCategories(den.id, {talk.id})), kUpdate03);
        QCOMPARE(sentenceOf(owner.b().serverMute(den.id, member.id, true)), kUpdate03);
        QCOMPARE(sentenceOf(owner.b().listAccess(den.id)), kUpdate03);
        QVERIFY(runTask(owner.b().listVoiceMutes(den.id)).isEmpty());
        QCOMPARE(muteStates(member, den.id), QList<bool>{false});
        QCOMPARE(sentenceOf(owner.b().listInvites(den.id)), kUpdate04);
        QVERIFY(runTask(member.b().listMentions()).isEmpty());
    }

    // At 0.3, roles and server mute work, while invites, feedback votes, feedback notes and the
    // newer role flags name the 0.4 update.
    void atVersion03() {
        Person owner = signUp(QStringLiteral("Owner"), *m_v03);
        Person member = signUp(QStringLiteral("Member"), *m_v03);
        const Server den = runTask(owner.b().createServer(QStringLiteral("Den 0.3")));
        runTask(member.b().joinServer(den.inviteCode));
        const QString text = runTask(owner.b().listChannels(den.id)).first().id;

        // Roles exist, but without the 0.4 flags: a stored role reads as mentionable and not
        // managing channels; writing the flags names the update.
        QCOMPARE(sentenceOf(owner.b().createRole(den.id,
                                                 RoleDraft{QStringLiteral("mods"), "#aa0000", true, {}, {}})),
                 kUpdate04);
        // Writes a role straight through SQL, using only columns the 0.3 schema has, so listRoles
        // has a stored row to read. Setting can_manage_voice to true checks that the existing
        // columns still come through.
        sharedStack().sql(*m_v03,
                          QStringLiteral("insert into public.server_roles (server_id, name, color, position, "
                                         "can_manage_voice) values ('%1', 'older', '#123456', 1, true)")
                              .arg(den.id));
        const QList<ServerRole> roles = runTask(owner.b().listRoles(den.id));
        QCOMPARE(roles.size(), 1);
        QVERIFY(roles.first().allowMention);
        QVERIFY(!roles.first().canManageChannels);
        QVERIFY(roles.first().canManageVoice);
        // Changing a role through a RoleUpdate whose third field is set names the 0.4 update, just
        // as creating one did.
        QCOMPARE(sentenceOf(owner.b().updateRole(roles.first().id, RoleUpdate{{}, {}, false})), kUpdate04);

        // Unlike the lower levels, muting works here: the mute list holds the member, and the
        // member's watch reports true.
        runTask(owner.b().serverMute(den.id, member.id, true));
        QCOMPARE(runTask(owner.b().listVoiceMutes(den.id)), QStringList{member.id});
        QCOMPARE(muteStates(member, den.id), QList<bool>{true});
        // Reordering only the default channel succeeds here, where the first-script project named
        // 0.3 for reordering.
        runTask(owner.b().reorderChannels(den.id, {text}));

        QCOMPARE(sentenceOf(owner.b().listInvites(den.id)), kUpdate04);
        // A random id that matches no invite still gets the update sentence, so the version check
        // comes before any lookup of the invite.
        QCOMPARE(sentenceOf(owner.b().revokeInvite(QUuid::createUuid().toString(QUuid::WithoutBraces))),
                 kUpdate04);
        QVERIFY(runTask(member.b().listMentions()).isEmpty());
        runTask(member.b().markChannelMentionsRead(text));
        runTask(
            owner.b().submitFeedback(QStringLiteral("bug"), QStringLiteral("Invites do not open yet."), {}));
        // The newest entry in the owner's list is the one just submitted, since this owner
        // submitted nothing else.
        const QString entry = runTask(owner.b().listMyFeedback()).first().id;
        QCOMPARE(sentenceOf(owner.b().voteFeedback(entry, 1)), kUpdate04);
        QCOMPARE(sentenceOf(owner.b().addFeedbackNote(entry, QStringLiteral("Noted."), true)), kUpdate04);
    }

private:
    // Filled in by initTestCase; nullptr until then.
    HostedProject* m_first = nullptr;
    HostedProject* m_v02 = nullptr;
    HostedProject* m_v03 = nullptr;
};

static const tavrel::test::TestClassRegistration<HostedSchemaVersionsTest> registration;

#include "tst_HostedSchemaVersions.moc"

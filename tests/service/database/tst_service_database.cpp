// The hosted database on a real PostgreSQL: a throwaway cluster, the platform setup and the
// migrations (applied as the ordinary role postgres, as on a hosted project), then what the platform
// gives and refuses that role, who may read and change what, the procedures' effects and refusals,
// mentions, and what a database that has only the first script lacks. Statements run the way the REST
// layer runs them: as a role with the caller's claims, inside a transaction.

#include "SqlSession.h"
#include "TestCluster.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

using namespace tavrel::service;

namespace {

// Keys naming the fixture's people. Every key but kAnonymous is also a key of m_ids, so "{owner}"
// in a statement resolves to that person's account id.
const QString kOwner = QStringLiteral("owner");
const QString kMember = QStringLiteral("member");
const QString kChannelManager = QStringLiteral("channel manager");
const QString kVoiceManager = QStringLiteral("voice manager");
const QString kOutsider = QStringLiteral("outsider");
const QString kServerBanned = QStringLiteral("server-banned");
const QString kPlatformBanned = QStringLiteral("platform-banned");
const QString kModerator = QStringLiteral("moderator");
const QString kStranger = QStringLiteral("stranger"); // never acts; a target only
const QString kAnonymous = QStringLiteral("anonymous");

// An account that buildWorld creates: key indexes m_ids, id becomes the auth.users id, displayName
// goes into the sign-up metadata, and email is stored lowercased.
struct Person {
    QString key;
    QString id;
    QString displayName;
    QString email;
};

// The ids are fixed so that statements and expected mention lists can name them in advance. They
// differ only in their last digit, so sorting them as text follows this list's order. The
// moderator's address keeps capitals so that buildWorld's case-insensitive admin update is
// exercised.
const QList<Person> kPeople = {
    {kOwner, QStringLiteral("00000000-0000-4000-8000-000000000001"), QStringLiteral("Olive Owner"),
     QStringLiteral("owner@example.com")},
    {kMember, QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("Mia Member"),
     QStringLiteral("member@example.com")},
    {kChannelManager, QStringLiteral("00000000-0000-4000-8000-000000000003"), QStringLiteral("Cass Crew"),
     QStringLiteral("crew@example.com")},
    {kVoiceManager, QStringLiteral("00000000-0000-4000-8000-000000000004"), QStringLiteral("Val Voice"),
     QStringLiteral("voice@example.com")},
    {kOutsider, QStringLiteral("00000000-0000-4000-8000-000000000005"), QStringLiteral("Otto Outsider"),
     QStringLiteral("outsider@example.com")},
    {kServerBanned, QStringLiteral("00000000-0000-4000-8000-000000000006"), QStringLiteral("Bea Banned"),
     QStringLiteral("banned@example.com")},
    {kPlatformBanned, QStringLiteral("00000000-0000-4000-8000-000000000007"), QStringLiteral("Pia Platform"),
     QStringLiteral("platform@example.com")},
    {kModerator, QStringLiteral("00000000-0000-4000-8000-000000000008"), QStringLiteral("Moe Moderator"),
     QStringLiteral("Moderator@Example.com")},
    {kStranger, QStringLiteral("00000000-0000-4000-8000-000000000009"), QStringLiteral("Sam Stranger"),
     QStringLiteral("stranger@example.com")},
};

// Every actor the access matrix tries, nine in all, including the anonymous visitor. The stranger
// is left out because that account only ever appears as a target.
const QStringList kActors = {kAnonymous, kOutsider,     kMember,         kChannelManager, kVoiceManager,
                             kOwner,     kServerBanned, kPlatformBanned, kModerator};
// The four people still holding a membership after buildWorld. The server-banned person loses
// theirs by the ban. The platform-banned person joined before their ban but is not listed, so a
// members-only case must refuse them too.
const QStringList kMembers = {kMember, kChannelManager, kVoiceManager, kOwner};
// Every account that may still act: all accounts except the platform-banned one and the stranger.
const QStringList kActive = {kOutsider, kMember,       kChannelManager, kVoiceManager,
                             kOwner,    kServerBanned, kModerator};
// kSignedIn adds the platform-banned account, for what even a banned account keeps, such as
// reading its own profile. kEveryone adds the anonymous visitor. kNobody marks a case every actor
// must be refused.
const QStringList kSignedIn = kActive + QStringList{kPlatformBanned};
const QStringList kEveryone = kSignedIn + QStringList{kAnonymous};
const QStringList kNobody = {};

// How a matrix case counts as allowed: a read that answers rows, a write that changes rows, or a call
// that does not fail. Refused is the opposite: an error that refuses, or nothing read or changed.
enum class Allowed { WhenRows, WhenChanged, WhenNoError };

// who lists the actors expected to succeed; every other entry of kActors must be refused. sql and
// prepare may hold {key} placeholders. A non-empty prepare runs first, with the session's own
// rights and in the same transaction, to set up state the actor's statement needs.
struct MatrixCase {
    QString name;
    Allowed allowed;
    QStringList who;
    QString sql;
    QString prepare = {};
};

// The words a refusal may use: the rights system's own, or the procedures' sentences for an account
// that may not act at all or in this server.
const QRegularExpression kRefusal(
    QStringLiteral("permission denied|row-level security|^Sign in first\\.$|"
                   "^Your account is not allowed to use TavrelChat\\.$|^You are banned from this server\\.$|"
                   "^You own this server\\."));

// A fixed id for the message realtimeReceive inserts, so that the actor's select asks for exactly
// that row. It answers rows only when the read policy lets the actor see the topic.
const QString kProbeId = QStringLiteral("00000000-0000-4000-8000-00000000beef");

// Builds a prepare step. set_config with is_local true lasts to the end of the transaction, so the
// topic is still set when the actor's statement runs. The step then inserts the probe as a private
// message on that topic. %1 appears twice and both take the topic, placeholders included; resolve
// later turns "roster:{server}" into the real topic.
QString realtimeReceive(const QString& topic, const QString& extension) {
    return QStringLiteral("select set_config('realtime.topic', '%1', true);"
                          "insert into realtime.messages (id, topic, extension, private) "
                          "values ('%2', '%1', '%3', true)")
        .arg(topic, kProbeId, extension);
}

// Only sets the topic, for cases where the actor itself inserts into realtime.messages and the
// insert policy judges that topic.
QString realtimeTopic(const QString& topic) {
    return QStringLiteral("select set_config('realtime.topic', '%1', true)").arg(topic);
}

// Each entry names an action, the rule that counts it as done, who may do it, and the statement.
// Every matrix row runs in a rolled-back transaction, so destructive cases such as deleting the
// server or a channel leave the fixture whole for the rows that follow.
QList<MatrixCase> matrixCases() {
    // A quoted SQL literal of 31 characters, above the 10 a ban note needs, so the ban procedures
    // fail only on rights and never on the note.
    const QString note = QStringLiteral("'A note long enough for the rule'");
    // Some lists carry rules rather than plain roles. Joining again with the server's code is
    // allowed for members, since it is no error. Leaving is allowed for people who are not
    // members, but the owner is refused with the "You own this server." sentence, which kRefusal
    // matches by its start. The platform-banned account, though still a member row, must be
    // refused almost everywhere.
    return {
        // Profiles
        {"read own profile", Allowed::WhenRows, kSignedIn, "select 1 from profiles where id = auth.uid()"},
        {"read another's profile", Allowed::WhenRows, kActive,
         "select 1 from profiles where id = '{stranger}'"},
        {"rename oneself", Allowed::WhenChanged, kActive,
         "update profiles set display_name = 'Renamed Person' where id = auth.uid()"},
        {"rename another person", Allowed::WhenChanged, kNobody,
         "update profiles set display_name = 'Renamed Person' where id = '{stranger}'"},
        {"make oneself moderator", Allowed::WhenChanged, kNobody,
         "update profiles set is_platform_admin = true where id = auth.uid()"},
        {"lift one's own platform ban", Allowed::WhenChanged, kNobody,
         "update profiles set banned_at = null where id = auth.uid()"},
        // Servers, invites and members
        {"read the server", Allowed::WhenRows, kMembers + QStringList{kModerator},
         "select 1 from servers where id = '{server}'"},
        {"create a server", Allowed::WhenNoError, kActive, "select create_server('Another Place')"},
        {"join with the server's code",
         Allowed::WhenNoError,
         {kOutsider, kMember, kChannelManager, kVoiceManager, kOwner, kModerator},
         "select join_server('{code}')"},
        {"leave the server",
         Allowed::WhenNoError,
         {kOutsider, kMember, kChannelManager, kVoiceManager, kServerBanned, kModerator},
         "select leave_server('{server}')"},
        {"rename the server",
         Allowed::WhenChanged,
         {kOwner},
         "update servers set name = 'Grove Two' where id = '{server}'"},
        {"take over the server", Allowed::WhenChanged, kNobody,
         "update servers set owner_id = auth.uid() where id = '{server}'"},
        {"delete the server", Allowed::WhenNoError, {kOwner}, "select delete_server('{server}')"},
        {"regenerate the invite code",
         Allowed::WhenNoError,
         {kOwner},
         "select regenerate_invite('{server}')"},
        {"list invites",
         Allowed::WhenRows,
         {kOwner},
         "select 1 from server_invites where server_id = '{server}'"},
        {"create an invite", Allowed::WhenNoError, {kOwner}, "select create_invite('{server}', 60, 3)"},
        {"revoke an invite", Allowed::WhenNoError, {kOwner}, "select revoke_invite('{invite}')"},
        {"list members", Allowed::WhenRows, kMembers,
         "select 1 from server_members where server_id = '{server}'"},
        {"add oneself as a member", Allowed::WhenChanged, kNobody,
         "insert into server_members (server_id, user_id) values ('{server}', auth.uid())"},
        {"list bans", Allowed::WhenRows, {kOwner}, "select 1 from server_bans where server_id = '{server}'"},
        {"ban a member",
         Allowed::WhenNoError,
         {kOwner},
         "select ban_member('{server}', '{member}', " + note + ")"},
        {"unban", Allowed::WhenNoError, {kOwner}, "select unban_member('{server}', '{server-banned}')"},
        // Roles and access rules
        {"list roles", Allowed::WhenRows, kMembers,
         "select 1 from server_roles where server_id = '{server}'"},
        {"list role holders", Allowed::WhenRows, kMembers,
         "select 1 from member_roles where server_id = '{server}'"},
        {"create a role",
         Allowed::WhenChanged,
         {kOwner},
         "insert into server_roles (server_id, name, color, position) values ('{server}', 'Greeters', "
         "'#1F4A3E', 9)"},
        {"change a role's flags",
         Allowed::WhenChanged,
         {kOwner},
         "update server_roles set can_manage_voice = true where id = '{role:helpers}'"},
        {"delete a role",
         Allowed::WhenChanged,
         {kOwner},
         "delete from server_roles where id = '{role:helpers}'"},
        {"give a role",
         Allowed::WhenChanged,
         {kOwner},
         "insert into member_roles (server_id, user_id, role_id) values ('{server}', '{member}', "
         "'{role:voice}')"},
        {"take a role",
         Allowed::WhenChanged,
         {kOwner},
         "delete from member_roles where user_id = '{member}' and role_id = '{role:helpers}'"},
        {"list access rules",
         Allowed::WhenRows,
         {kOwner},
         "select 1 from channel_access where channel_id = '{channel:secret}'"},
        {"add an access rule",
         Allowed::WhenChanged,
         {kOwner},
         "insert into channel_access (channel_id, role_id, can_view, can_send) "
         "values ('{channel:general}', null, true, false)"},
        {"remove access rules",
         Allowed::WhenChanged,
         {kOwner},
         "delete from channel_access where channel_id = '{channel:secret}'"},
        // Channels and categories
        {"list channels", Allowed::WhenRows, kMembers, "select 1 from channels where server_id = '{server}'"},
        {"see the hidden channel",
         Allowed::WhenRows,
         {kOwner, kChannelManager},
         "select 1 from channels where id = '{channel:secret}'"},
        {"create a channel",
         Allowed::WhenChanged,
         {kOwner, kChannelManager},
         "insert into channels (server_id, name, position, created_by, kind) "
         "values ('{server}', 'new-room', 9, auth.uid(), 'text')"},
        {"rename a channel",
         Allowed::WhenChanged,
         {kOwner, kChannelManager},
         "update channels set name = 'renamed' where id = '{channel:general}'"},
        {"move a channel into a category",
         Allowed::WhenChanged,
         {kOwner, kChannelManager},
         "update channels set category_id = '{category}' where id = '{channel:general}'"},
        {"reorder channels",
         Allowed::WhenNoError,
         {kOwner, kChannelManager},
         "select reorder_channels('{server}', array['{channel:general}', '{channel:welcome}']::uuid[])"},
        {"reorder categories",
         Allowed::WhenNoError,
         {kOwner, kChannelManager},
         "select reorder_categories('{server}', array['{category}']::uuid[])"},
        {"delete a channel",
         Allowed::WhenChanged,
         {kOwner},
         "delete from channels where id = '{channel:general}'"},
        {"list categories", Allowed::WhenRows, kMembers,
         "select 1 from channel_categories where server_id = '{server}'"},
        {"create a category",
         Allowed::WhenChanged,
         {kOwner},
         "insert into channel_categories (server_id, name, position) values ('{server}', 'Games', 5)"},
        {"rename a category",
         Allowed::WhenChanged,
         {kOwner},
         "update channel_categories set name = 'Hangouts' where id = '{category}'"},
        {"delete a category",
         Allowed::WhenChanged,
         {kOwner},
         "delete from channel_categories where id = '{category}'"},
        // Messages and files
        {"read messages", Allowed::WhenRows, kMembers,
         "select 1 from messages where channel_id = '{channel:general}'"},
        {"read files", Allowed::WhenRows, kMembers,
         "select 1 from message_attachments where channel_id = '{channel:general}'"},
        {"send a message", Allowed::WhenChanged, kMembers,
         "insert into messages (channel_id, author_id, content) values ('{channel:general}', auth.uid(), "
         "'Hi')"},
        {"send as someone else", Allowed::WhenChanged, kNobody,
         "insert into messages (channel_id, author_id, content) values ('{channel:general}', '{stranger}', "
         "'Hi')"},
        {"send in the hidden channel",
         Allowed::WhenChanged,
         {kOwner},
         "insert into messages (channel_id, author_id, content) values ('{channel:secret}', auth.uid(), "
         "'Hi')"},
        {"send in a voice channel", Allowed::WhenChanged, kNobody,
         "insert into messages (channel_id, author_id, content) values ('{channel:hangout}', auth.uid(), "
         "'Hi')"},
        {"edit the member's message",
         Allowed::WhenChanged,
         {kMember},
         "update messages set content = 'Edited' where id = '{message:member}'"},
        {"delete the member's message",
         Allowed::WhenChanged,
         {kMember},
         "update messages set deleted_at = now(), content = '' where id = '{message:member}'"},
        {"attach a file to the member's message",
         Allowed::WhenChanged,
         {kMember},
         "insert into message_attachments "
         "(message_id, channel_id, uploader_id, storage_path, mime_type, byte_size, spoiler) "
         "values ('{message:member}', '{channel:general}', auth.uid(), "
         "'{server}/{channel:general}/' || auth.uid() || '/more.jpg', 'image/jpeg', 10, false)"},
        // Mentions
        {"read the member's mentions",
         Allowed::WhenRows,
         {kMember},
         "select 1 from mentions where user_id = '{member}'"},
        {"mark mentions read", Allowed::WhenNoError, kActive,
         "select mark_channel_mentions_read('{channel:general}')"},
        {"forge a mention", Allowed::WhenChanged, kNobody,
         "insert into mentions (message_id, server_id, channel_id, user_id) "
         "values ('{message:member}', '{server}', '{channel:general}', auth.uid())"},
        // Reports, notices and platform bans
        {"report a person", Allowed::WhenChanged, kActive,
         "insert into reports (reporter_id, target_user_id, reason) "
         "values (auth.uid(), '{stranger}', 'Sends me unwanted messages')"},
        {"report in someone else's name", Allowed::WhenChanged, kNobody,
         "insert into reports (reporter_id, target_user_id, reason) "
         "values ('{stranger}', '{owner}', 'Sends me unwanted messages')"},
        {"read reports", Allowed::WhenRows, {kModerator}, "select 1 from reports"},
        {"read report replies", Allowed::WhenRows, {kModerator}, "select 1 from report_replies"},
        {"update a report",
         Allowed::WhenNoError,
         {kModerator},
         "select update_report('{report}', 'reviewing', 'Checking')"},
        {"reply to a report",
         Allowed::WhenNoError,
         {kModerator},
         "select reply_to_report('{report}', 'Thanks')"},
        {"ban an account from the platform",
         Allowed::WhenNoError,
         {kModerator},
         "select platform_ban('{stranger}', " + note + ")"},
        {"read the member's notices",
         Allowed::WhenRows,
         {kMember},
         "select 1 from notices where user_id = '{member}'"},
        {"mark the member's notice read",
         Allowed::WhenChanged,
         {kMember},
         "update notices set read_at = now() where user_id = '{member}'"},
        {"send a notice", Allowed::WhenChanged, kNobody,
         "insert into notices (user_id, body) values ('{member}', 'Hello')"},
        // Feedback board
        {"read the feedback board", Allowed::WhenRows, kActive, "select 1 from feedback"},
        {"post feedback", Allowed::WhenChanged, kActive,
         "insert into feedback (user_id, category, message, title) "
         "values (auth.uid(), 'bug', 'The send button sticks', 'Sticky button')"},
        {"post feedback with a status", Allowed::WhenChanged, kNobody,
         "insert into feedback (user_id, category, message, status) "
         "values (auth.uid(), 'bug', 'The send button sticks', 'done')"},
        {"change feedback",
         Allowed::WhenChanged,
         {kModerator},
         "update feedback set status = 'planned', title = 'Dark theme' where id = '{feedback}'"},
        {"read votes", Allowed::WhenRows, kActive,
         "select 1 from feedback_votes where feedback_id = '{feedback}'"},
        {"vote", Allowed::WhenChanged, kActive,
         "insert into feedback_votes (feedback_id, user_id, value) values ('{feedback}', auth.uid(), -1) "
         "on conflict (feedback_id, user_id) do update set feedback_id = excluded.feedback_id, "
         "user_id = excluded.user_id, value = excluded.value"},
        {"change the member's vote",
         Allowed::WhenChanged,
         {kMember},
         "update feedback_votes set value = -1 where user_id = '{member}'"},
        {"read a public note", Allowed::WhenRows, kActive,
         "select 1 from feedback_notes where feedback_id = '{feedback}' and is_public"},
        {"read a private note",
         Allowed::WhenRows,
         {kModerator},
         "select 1 from feedback_notes where feedback_id = '{feedback}' and not is_public"},
        {"add a note",
         Allowed::WhenChanged,
         {kModerator},
         "insert into feedback_notes (feedback_id, author_id, body, is_public) "
         "values ('{feedback}', auth.uid(), 'Noted', true)"},
        // Blocks
        {"read the member's blocks",
         Allowed::WhenRows,
         {kMember},
         "select 1 from blocks where blocker_id = '{member}'"},
        {"block someone", Allowed::WhenChanged, kActive,
         "insert into blocks (blocker_id, blocked_id) values (auth.uid(), '{stranger}')"},
        {"lift the member's block",
         Allowed::WhenChanged,
         {kMember},
         "delete from blocks where blocker_id = '{member}'"},
        // Voice
        {"list voice mutes", Allowed::WhenRows, kMembers,
         "select 1 from voice_mutes where server_id = '{server}'"},
        {"server-mute",
         Allowed::WhenNoError,
         {kOwner, kVoiceManager},
         "select server_mute('{server}', '{channel manager}', true)"},
        {"send a voice command",
         Allowed::WhenNoError,
         {kOwner, kVoiceManager},
         "select voice_command('{server}', '{member}', 'disconnect', null)"},
        {"read the commands sent to the member",
         Allowed::WhenRows,
         {kMember},
         "select 1 from voice_commands where target_id = '{member}'"},
        // Storage
        {"read an avatar", Allowed::WhenRows, kEveryone,
         "select 1 from storage.objects where bucket_id = 'avatars'"},
        {"upload one's avatar", Allowed::WhenChanged, kActive,
         "insert into storage.objects (bucket_id, name, owner) values ('avatars', auth.uid() || '/new.jpg', "
         "auth.uid())"},
        {"upload into another's avatar folder", Allowed::WhenChanged, kNobody,
         "insert into storage.objects (bucket_id, name, owner) values ('avatars', '{stranger}/new.jpg', "
         "auth.uid())"},
        {"read a channel's file", Allowed::WhenRows, kMembers,
         "select 1 from storage.objects where bucket_id = 'media' and name = '{object:photo}'"},
        {"upload a file into a channel", Allowed::WhenChanged, kMembers,
         "insert into storage.objects (bucket_id, name, owner) "
         "values ('media', '{server}/{channel:general}/' || auth.uid() || '/new.jpg', auth.uid())"},
        {"upload a file into another's folder", Allowed::WhenChanged, kNobody,
         "insert into storage.objects (bucket_id, name, owner) "
         "values ('media', '{server}/{channel:general}/{stranger}/new.jpg', auth.uid())"},
        // Realtime rooms
        {"receive on the roster", Allowed::WhenRows, kMembers,
         "select 1 from realtime.messages where id = '" + kProbeId + "'",
         realtimeReceive("roster:{server}", "presence")},
        {"announce on the roster", Allowed::WhenChanged, kMembers,
         "insert into realtime.messages (topic, extension, private) values ('roster:{server}', 'presence', "
         "true)",
         realtimeTopic("roster:{server}")},
        {"receive in the voice room", Allowed::WhenRows, kMembers,
         "select 1 from realtime.messages where id = '" + kProbeId + "'",
         realtimeReceive("voice:{channel:hangout}", "broadcast")},
        {"signal in the voice room", Allowed::WhenChanged, kMembers,
         "insert into realtime.messages (topic, extension, private) "
         "values ('voice:{channel:hangout}', 'broadcast', true)",
         realtimeTopic("voice:{channel:hangout}")},
        {"join the hidden channel's room",
         Allowed::WhenChanged,
         {kOwner, kChannelManager},
         "insert into realtime.messages (topic, extension, private) "
         "values ('voice:{channel:secret}', 'presence', true)",
         realtimeTopic("voice:{channel:secret}")},
        {"join another topic", Allowed::WhenChanged, kNobody,
         "insert into realtime.messages (topic, extension, private) values ('lobby', 'broadcast', true)",
         realtimeTopic("lobby")},
    };
}

} // namespace

// Qt Test runs the private slots in declaration order, between initTestCase and cleanupTestCase,
// and each _data function feeds the slot of the same name one row at a time. firstScriptLacks is
// declared before upgradeFromFirstScript, so it still sees the database that has only the first
// script.
class ServiceDatabaseTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void platformFacts_data();
    void platformFacts();
    void ownerRights_data();
    void ownerRights();

    void accessMatrix_data();
    void accessMatrix();
    void effects_data();
    void effects();
    void joinServer_data();
    void joinServer();
    void reorderChannels_data();
    void reorderChannels();
    void mentionsName_data();
    void mentionsName();
    void mentions_data();
    void mentions();
    void firstScriptLacks_data();
    void firstScriptLacks();
    // Changes the firstonly database for good, so no slot that expects the first script alone may
    // run after it.
    void upgradeFromFirstScript();

private:
    QString resolve(QString sql) const;
    Actor actor(const QString& key) const;
    QString commit(const QString& who, const QString& sql);
    bool buildWorld(QString* error);

    // TAVREL_SOURCE_DIR is a compile-time definition naming the source tree, which holds the
    // cluster scripts and the migrations. Members are destroyed in reverse order, so m_db goes
    // before m_cluster's destructor stops the server.
    TestCluster m_cluster{QStringLiteral(TAVREL_SOURCE_DIR)};
    SqlSession m_db;
    // Maps placeholder keys to values: each person's id, plus the ids, codes and storage path that
    // buildWorld records. resolve substitutes them into SQL text.
    QHash<QString, QString> m_ids;
    // The first fixture step that failed, with its statement and message. Later failures are not
    // kept, so the report points at the root step.
    QString m_worldError;
};

// Each "{key}" of m_ids is replaced everywhere in the text, and a placeholder with no key reaches
// the database as written. For example, "'{server}/{channel:general}/'" becomes the server id, a
// slash, the channel id and a slash. No value holds a brace, so the order of the hash does not
// matter.
QString ServiceDatabaseTest::resolve(QString sql) const {
    for (auto it = m_ids.cbegin(); it != m_ids.cend(); ++it)
        sql.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
    return sql;
}

// An empty key gives a default Actor with an empty role, keeping the session's own rights; the
// effects rows marked system and the owner checks rely on this. kAnonymous gives the anon role
// with no user id. Any other key becomes an authenticated account with its id from m_ids, or an
// empty id if the key is unknown.
Actor ServiceDatabaseTest::actor(const QString& key) const {
    if (key == kAnonymous)
        return Actor::anonymous();
    if (key.isEmpty())
        return {};
    return Actor::account(m_ids.value(key));
}

// Runs a fixture step as one person and gives the first value it answers.
QString ServiceDatabaseTest::commit(const QString& who, const QString& sql) {
    // commitAs keeps the step, unlike the rolled-back runs of the tests. The first value is what a
    // "returning id" or a procedure answers. A failed step still returns, so buildWorld carries on
    // and reports only the first failure at its end.
    const SqlOutcome outcome = m_db.commitAs(actor(who), resolve(sql));
    if (!outcome.ok && m_worldError.isEmpty())
        m_worldError = who + QStringLiteral(": ") + sql + QStringLiteral(" → ") + outcome.message;
    return outcome.value();
}

// Order matters. The cluster starts first. The session then connects to the postgres database with
// the superuser URL to create both databases. The full migrations go into tavrel and only the
// first script into firstonly, and m_db is pointed at tavrel for the rest of the run. A failure
// here makes Qt Test skip every test slot.
void ServiceDatabaseTest::initTestCase() {
    QString error;
    QVERIFY2(m_cluster.start(&error), qPrintable(error));
    QVERIFY2(m_db.open(m_cluster.databaseUrl(QStringLiteral("postgres")), &error), qPrintable(error));
    // CREATE DATABASE cannot run inside a transaction block, so it goes through plain exec rather
    // than asActor or commitAs.
    QVERIFY(m_db.exec(QStringLiteral("create database tavrel")).ok);
    QVERIFY(m_db.exec(QStringLiteral("create database firstonly")).ok);
    QVERIFY2(m_cluster.apply(QStringLiteral("tavrel"), false, &error), qPrintable(error));
    // onlyFirst true adds --only-first, leaving firstonly at the first script for firstScriptLacks
    // and upgradeFromFirstScript.
    QVERIFY2(m_cluster.apply(QStringLiteral("firstonly"), true, &error), qPrintable(error));
    QVERIFY2(m_db.open(m_cluster.databaseUrl(QStringLiteral("tavrel")), &error), qPrintable(error));
    // The realtime server keeps the day partitions of realtime.messages; here one spans the test's days.
    QVERIFY(m_db.exec(QStringLiteral("create table realtime.messages_test partition of realtime.messages "
                                     "for values from (current_date - 1) to (current_date + 4)"))
                .ok);
    // Runs last because its steps need the full migrations in tavrel and the rights system in
    // place; its error text names the first failed step.
    QVERIFY2(buildWorld(&error), qPrintable(error));
}

// Closes the connection before the cluster goes down, so the server does not stop under an open
// session.
void ServiceDatabaseTest::cleanupTestCase() {
    m_db.close();
    m_cluster.stop();
}

// One server, "The Grove", with every kind of person around it and something of everything in it.
bool ServiceDatabaseTest::buildWorld(QString* error) {
    // Each id enters m_ids before its account exists, so later placeholders resolve. The accounts
    // go in with the session's full rights through bound parameters $1 to $3, which need no
    // quoting. Lowercasing $2 stores every address in small letters. The metadata's two flags
    // confirm age and accept the rules, which the profile created from them stamps, as the sign-up
    // rows of effects check. Unlike a commit step, a failure here returns at once.
    for (const Person& person : kPeople) {
        m_ids.insert(person.key, person.id);
        const SqlOutcome created = m_db.exec(
            QStringLiteral("insert into auth.users (id, email, raw_user_meta_data) values ($1, lower($2), "
                           "jsonb_build_object('display_name', $3::text, 'age_confirmed', 'true', "
                           "'rules_accepted', 'true'))"),
            {person.id, person.email, person.displayName});
        if (!created.ok) {
            *error = created.message;
            return false;
        }
    }
    // The moderator statement the README gives, with the address typed in other capitals.
    m_db.exec(QStringLiteral(
        "update public.profiles set is_platform_admin = true "
        "where id = (select id from auth.users where lower(email) = lower('moderator@example.COM'))"));

    // create_server answers the new server's id, and the owner is its first member. The invite
    // code is then read with full rights.
    m_ids.insert(QStringLiteral("server"), commit(kOwner, "select create_server('The Grove')"));
    m_ids.insert(QStringLiteral("code"),
                 m_db.exec(resolve("select invite_code from servers where id = '{server}'")).value());
    // At this point the new server has only the channel create_server made, so the first row's id
    // is the welcome channel.
    m_ids.insert(QStringLiteral("channel:welcome"),
                 m_db.exec(resolve("select id from channels where server_id = '{server}'")).value());
    // The code is lowercased, so these joins also rely on join_server matching codes regardless of
    // case; a refusal would land in m_worldError. The platform-banned account joins before its ban
    // below and keeps its membership row. The server-banned account joins so that ban_member has a
    // membership to end.
    for (const QString& who : {kMember, kChannelManager, kVoiceManager, kServerBanned, kPlatformBanned})
        commit(who, "select join_server(lower('{code}'))");

    // The one category, at position 0. The matrix and effects rows move channels into it and
    // delete it.
    m_ids.insert(QStringLiteral("category"),
                 commit(kOwner, "insert into channel_categories (server_id, name, position) "
                                "values ('{server}', 'Lounge', 0) returning id"));
    const QList<QPair<QString, QString>> channels = {
        {"general", "text"}, {"hangout", "voice"}, {"clips", "media"}, {"secret", "text"}};
    // Positions follow the list: general 1, hangout 2, clips 3, secret 4. The reorder rows check
    // that hidden channels keep these numbers, such as general at 1 and hangout at 2.
    int position = 1;
    for (const auto& [name, kind] : channels) {
        m_ids.insert(QStringLiteral("channel:") + name,
                     commit(kOwner, QStringLiteral(
                                        "insert into channels (server_id, name, position, created_by, kind) "
                                        "values ('{server}', '%1', %2, auth.uid(), '%3') returning id")
                                        .arg(name)
                                        .arg(position++)
                                        .arg(kind)));
    }
    // %1 and %2 are the name and position; %3 to %5 are can_manage_voice, can_manage_channels and
    // allow_mention.
    const QString role = QStringLiteral(
        "insert into server_roles (server_id, name, color, position, can_manage_voice, can_manage_channels, "
        "allow_mention) values ('{server}', '%1', '#24515A', %2, %3, %4, %5) returning id");
    // arg fills the lowest %n left: "Channel crew" takes %1, 1 takes %2, and then false, true,
    // true take %3 to %5. The role may manage channels and be mentioned, but may not manage voice.
    m_ids.insert("role:channels",
                 commit(kOwner, role.arg("Channel crew").arg(1).arg("false", "true", "true")));
    m_ids.insert("role:voice", commit(kOwner, role.arg("Voice crew").arg(2).arg("true", "false", "true")));
    m_ids.insert("role:helpers", commit(kOwner, role.arg("Helpers").arg(3).arg("false", "false", "false")));
    // Produces statements that still hold placeholders, such as "'{channel manager}',
    // '{role:channels}'", which commit resolves.
    const QString give = QStringLiteral(
        "insert into member_roles (server_id, user_id, role_id) values ('{server}', '{%1}', '{%2}')");
    // Each crew member gets their role. The member holds Helpers, a role that may not be
    // mentioned; the matrix's take-a-role case and the owner's ping of it use this.
    commit(kOwner, give.arg(kChannelManager, "role:channels"));
    commit(kOwner, give.arg(kVoiceManager, "role:voice"));
    commit(kOwner, give.arg(kMember, "role:helpers"));
    // The secret channel: hidden from everyone but the channel crew, who may look but not write.
    commit(kOwner,
           "insert into channel_access (channel_id, role_id, can_view, can_send) values "
           "('{channel:secret}', null, false, false), ('{channel:secret}', '{role:channels}', true, false)");
    // create_invite answers the new code for a 60-minute, 10-use invite, and its id is then looked
    // up by that code with full rights. resolve runs before arg here, on text with no placeholder,
    // so the code is inserted as it came.
    m_ids.insert("invite", m_db.exec(resolve("select id from server_invites where code = '%1'")
                                         .arg(commit(kOwner, "select create_invite('{server}', 60, 10)")))
                               .value());
    // Kept so that an effects row can insert a second invite with a colliding code.
    m_ids.insert("inviteCode",
                 m_db.exec(resolve("select code from server_invites where id = '{invite}'")).value());
    // Runs after the joins, so the ban has a membership to end and leaves the server-banned
    // account with a ban row but no membership. The reason is longer than the 10 characters a ban
    // note needs.
    commit(kOwner, "select ban_member('{server}', '{server-banned}', 'Spamming the welcome channel')");
    // The moderator can act here only because the admin update above made their profile a platform
    // admin. The banned account keeps its server membership.
    commit(kModerator, "select platform_ban('{platform-banned}', 'Repeated harassment of members')");

    // The member's own message, which the edit, delete, attachment and report cases act on.
    m_ids.insert("message:member",
                 commit(kMember, "insert into messages (channel_id, author_id, content) "
                                 "values ('{channel:general}', auth.uid(), 'Hello everyone') returning id"));
    // Built now from resolved ids, in the form server/channel/uploader/file, the folder layout the
    // upload cases write into. It is stored ready to use as a placeholder.
    m_ids.insert("object:photo", resolve("{server}/{channel:general}/{member}/photo.jpg"));
    commit(kMember, "insert into storage.objects (bucket_id, name, owner) values ('media', '{object:photo}', "
                    "auth.uid())");
    // The attachment points at the stored object; spoiler is true on this photo, while the effects
    // rows check that a video never keeps the flag.
    commit(kMember,
           "insert into message_attachments "
           "(message_id, channel_id, uploader_id, storage_path, mime_type, byte_size, spoiler) "
           "values ('{message:member}', '{channel:general}', auth.uid(), '{object:photo}', 'image/jpeg', "
           "1234, true)");
    // The owner's greeting names the member by display name, so it gives the member a mention row
    // for the mention matrix cases. The member reports this message below.
    m_ids.insert("message:owner",
                 commit(kOwner,
                        "insert into messages (channel_id, author_id, content) "
                        "values ('{channel:general}', auth.uid(), 'Welcome @Mia Member!') returning id"));
    // repeat('abc', 200) gives 600 characters, more than the 500 a report excerpt keeps.
    m_ids.insert("message:long",
                 commit(kChannelManager,
                        "insert into messages (channel_id, author_id, content) "
                        "values ('{channel:general}', auth.uid(), repeat('abc', 200)) returning id"));
    // Posted in the hidden channel, so the member cannot see it; an effects row tries to report
    // it.
    m_ids.insert("message:secret",
                 commit(kOwner, "insert into messages (channel_id, author_id, content) "
                                "values ('{channel:secret}', auth.uid(), 'Only for the crew') returning id"));
    // An avatar object in the owner's folder, so reading the avatars bucket has a row to answer
    // for every actor, the anonymous visitor included.
    commit(kOwner,
           "insert into storage.objects (bucket_id, name, owner) values ('avatars', auth.uid() || '/me.jpg', "
           "auth.uid())");

    // The only report whose reporter is the member at this point, which lets the next query take
    // its id with full rights.
    commit(kMember, "insert into reports (reporter_id, target_message_id, server_id, reason) "
                    "values (auth.uid(), '{message:owner}', '{server}', 'This greeting made me uneasy')");
    m_ids.insert("report",
                 m_db.exec(resolve("select id from reports where reporter_id = '{member}'")).value());
    // A moderator reply, which also gives the member the notice that the notice cases read and
    // mark.
    commit(kModerator, "select reply_to_report('{report}', 'We are looking into it.')");

    // Feedback gets a vote from the member and one public and one private moderator note, so the
    // read cases for votes and both note kinds have rows.
    commit(kMember, "insert into feedback (user_id, category, message, title) "
                    "values (auth.uid(), 'idea', 'Please add a dark theme soon', 'Dark theme')");
    m_ids.insert("feedback",
                 m_db.exec(resolve("select id from feedback where user_id = '{member}'")).value());
    commit(kMember,
           "insert into feedback_votes (feedback_id, user_id, value) values ('{feedback}', auth.uid(), 1)");
    commit(kModerator, "insert into feedback_notes (feedback_id, author_id, body, is_public) values "
                       "('{feedback}', auth.uid(), 'Planned for the next release', true), "
                       "('{feedback}', auth.uid(), 'Check the effort first', false)");
    // The member blocks the outsider; an effects row repeats this block to hit the unique
    // constraint.
    commit(kMember, "insert into blocks (blocker_id, blocked_id) values (auth.uid(), '{outsider}')");
    // The voice manager mutes the member and sends them a disconnect, filling voice_mutes and
    // voice_commands for the read cases and for lifting the mute.
    commit(kVoiceManager, "select server_mute('{server}', '{member}', true)");
    commit(kVoiceManager, "select voice_command('{server}', '{member}', 'disconnect', null)");

    *error = m_worldError;
    // An empty error means every commit step succeeded. The account inserts return early on
    // failure, and the admin update is not checked here.
    return m_worldError.isEmpty();
}

// What a hosted project's database is, as the platform setup leaves it. Each row answers true.
void ServiceDatabaseTest::platformFacts_data() {
    // Every query must answer exactly "t". A false answer, or an aggregate over no rows, fails the
    // row, so each query has to find the objects it checks.
    QTest::addColumn<QString>("sql");
    // The owner role is not a superuser but bypasses row-level security, which matters because the
    // migrations and fixture run under rights of this kind.
    QTest::newRow("the platform's superuser is supabase_admin, and postgres is not a superuser")
        << "select s.rolsuper and not p.rolsuper and p.rolbypassrls from pg_roles s, pg_roles p "
           "where s.rolname = 'supabase_admin' and p.rolname = 'postgres'";
    // Membership is checked with the 'member' mode of pg_has_role, for the three API roles and the
    // read-all role.
    QTest::newRow("postgres is a member of the API roles and pg_read_all_data")
        << "select bool_and(pg_has_role('postgres', r, 'member')) "
           "from unnest(array['anon', 'authenticated', 'service_role', 'pg_read_all_data']) r";
    // Usage without create on each platform schema: postgres may use those objects but may not add
    // to the schemas.
    QTest::newRow("postgres may only use the platform's schemas")
        << "select bool_and(has_schema_privilege('postgres', s, 'usage') "
           "and not has_schema_privilege('postgres', s, 'create')) from unnest(array['auth', 'storage', "
           "'realtime']) s";
    // A row with a null name checks the schema itself. Its left join finds no relation, so
    // coalesce falls back to the namespace owner. A row with a name checks that table's own owner.
    QTest::newRow("the platform's schemas and tables belong to its roles")
        << "select bool_and(o.owner = coalesce(pg_get_userbyid(c.relowner), pg_get_userbyid(n.nspowner))) "
           "from (values ('auth', null, 'supabase_auth_admin'), ('auth', 'users', 'supabase_auth_admin'), "
           "('auth', 'sessions', 'supabase_auth_admin'), ('auth', 'refresh_tokens', 'supabase_auth_admin'), "
           "('storage', null, 'supabase_storage_admin'), ('storage', 'buckets', 'supabase_storage_admin'), "
           "('realtime', null, 'supabase_realtime_admin')) o(schema, name, owner) "
           "join pg_namespace n on n.nspname = o.schema "
           "left join pg_class c on c.relnamespace = n.oid and c.relname = o.name";
    // Ordering by schema name puts realtime before storage, matching the array literal. Any other
    // platform table owned by postgres would make the arrays differ.
    QTest::newRow("postgres owns just the two tables it puts policies on")
        << "select array_agg(n.nspname || '.' || c.relname order by n.nspname) = "
           "array['realtime.messages', 'storage.objects'] from pg_class c "
           "join pg_namespace n on n.oid = c.relnamespace "
           "where n.nspname in ('auth', 'storage', 'realtime') and c.relkind in ('r', 'p') "
           "and pg_get_userbyid(c.relowner) = 'postgres'";
    // Three conditions: every ordinary table in public, the realtime publication, and every
    // function in public and private belong to postgres.
    QTest::newRow("the migrations' objects and the publication are postgres's")
        << "select bool_and(pg_get_userbyid(c.relowner) = 'postgres') "
           "and (select pg_get_userbyid(pubowner) = 'postgres' from pg_publication "
           "where pubname = 'supabase_realtime') "
           "and (select bool_and(pg_get_userbyid(proowner) = 'postgres') from pg_proc "
           "where pronamespace in ('public'::regnamespace, 'private'::regnamespace)) "
           "from pg_class c where c.relnamespace = 'public'::regnamespace and c.relkind = 'r'";
    // count = 3 makes the row fail if one of the roles is missing, since bool_and over fewer rows
    // could still be true.
    QTest::newRow("the API roles inherit") << "select count(*) = 3 and bool_and(rolinherit) from pg_roles "
                                              "where rolname in ('anon', 'authenticated', 'service_role')";
    // Ordering by role name puts anon before authenticated, matching the literal's order.
    QTest::newRow("the API roles' statement timeouts")
        << "select array_agg(pg_get_userbyid(setrole) || ' ' || array_to_string(setconfig, ',') order by "
           "setrole::regrole::text) "
           "= array['anon statement_timeout=3s', 'authenticated statement_timeout=8s'] "
           "from pg_db_role_setting where setrole in ('anon'::regrole, 'authenticated'::regrole)";
    // No policies with row-level security on means no API role can read accounts through the
    // table. No default on id means each insert must give one, as buildWorld does.
    QTest::newRow("auth.users: row-level security, no policies, no default id")
        << "select c.relrowsecurity and not exists (select 1 from pg_policy where polrelid = c.oid) "
           "and not a.atthasdef from pg_class c join pg_attribute a on a.attrelid = c.oid and a.attname = "
           "'id' where c.oid = 'auth.users'::regclass";
    // Compares the enum's full label list as text, which catches added, missing or reordered
    // labels.
    QTest::newRow("auth.sessions.aal is an enum")
        << "select a.atttypid = 'auth.aal_level'::regtype and enum_range(null::auth.aal_level)::text = "
           "'{aal1,aal2,aal3}' from pg_attribute a where a.attrelid = 'auth.sessions'::regclass "
           "and a.attname = 'aal'";
    QTest::newRow("realtime.messages is partitioned by day on inserted_at")
        << "select pg_get_partkeydef('realtime.messages'::regclass) = 'RANGE (inserted_at)'";
    // Filters the full privilege list down to those service_role holds; any grant of DELETE,
    // TRUNCATE or the others would add to the array.
    QTest::newRow("service_role may only select, insert and update realtime.messages")
        << "select array_agg(p order by p) = array['INSERT', 'SELECT', 'UPDATE'] "
           "from unnest(array['SELECT', 'INSERT', 'UPDATE', 'DELETE', 'TRUNCATE', 'REFERENCES', 'TRIGGER']) "
           "p "
           "where has_table_privilege('service_role', 'realtime.messages', p)";
    // In PostgreSQL's pg_trigger.tgtype, bit 8 marks a DELETE trigger and a clear bit 1 a
    // statement-level one; the row wants exactly two such triggers calling the protect function.
    QTest::newRow("storage's tables refuse direct deletes")
        << "select count(*) = 2 from pg_trigger where tgrelid in ('storage.objects'::regclass, "
           "'storage.buckets'::regclass) and tgfoid = 'storage.protect_delete'::regproc "
           "and tgtype & 8 = 8 and tgtype & 1 = 0";
}

// Runs on m_db with the superuser's own rights, outside any actor or transaction wrapper, since
// the queries only read the catalogs.
void ServiceDatabaseTest::platformFacts() {
    QFETCH(QString, sql);
    const SqlOutcome outcome = m_db.exec(sql);
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(outcome.value(), QStringLiteral("t"));
}

// What postgres, the project owner the migrations run as, may do to the platform's objects: each row
// runs in a transaction that is rolled back, and is allowed or refused with the given SQLSTATE and words.
void ServiceDatabaseTest::ownerRights_data() {
    // An empty state means the statement must succeed. Otherwise it must fail with that SQLSTATE
    // and a message containing words.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("words");
    QTest::newRow("a policy on storage.objects")
        << "create policy scratch on storage.objects for select to authenticated using (false)"
        << ""
        << "";
    QTest::newRow("a policy on realtime.messages")
        << "create policy scratch on realtime.messages for insert to authenticated with check (false)"
        << ""
        << "";
    // Creating a trigger on the accounts table is expected to work for the owner, which is how a
    // new account gets its profile.
    QTest::newRow("a trigger on auth.users")
        << "create trigger scratch after update on auth.users for each row "
           "execute function private.handle_new_user()"
        << ""
        << "";
    QTest::newRow("reading accounts") << "select count(*) from auth.users"
                                      << ""
                                      << "";
    // The statement first turns on the storage service's setting for this transaction and then
    // deletes. That is allowed, unlike the direct deletes further down that lack the setting.
    QTest::newRow("deleting storage rows through the storage service's switch")
        << "select set_config('storage.allow_delete_query', 'true', true);"
           "delete from storage.objects where name = 'no such object'"
        << ""
        << "";
    QTest::newRow("altering a platform table") << "alter table auth.users add column nickname text"
                                               << "42501"
                                               << "must be owner of table users";
    QTest::newRow("a function in schema auth")
        << "create function auth.scratch() returns int language sql as 'select 1'"
        << "42501"
        << "permission denied for schema auth";
    QTest::newRow("altering storage.objects") << "alter table storage.objects add column note text"
                                              << "42501"
                                              << "must be owner of storage.objects";
    QTest::newRow("row-level security off on realtime.messages")
        << "alter table realtime.messages disable row level security"
        << "42501"
        << "must be owner of realtime.messages";
    // Empty words: contains("") is always true, so only the SQLSTATE is checked.
    QTest::newRow("an index on storage.objects") << "create index scratch on storage.objects (owner)"
                                                 << "42501"
                                                 << "";
    QTest::newRow("a rule on storage.objects")
        << "create rule scratch as on update to storage.objects do instead nothing"
        << "42501"
        << "must be owner of scratch on storage.objects";
    QTest::newRow("dropping realtime.messages") << "drop table realtime.messages cascade"
                                                << "42501"
                                                << "must be owner of realtime.messages";
    QTest::newRow("deleting storage rows directly") << "delete from storage.objects"
                                                    << "42501"
                                                    << "Direct deletion from storage tables is not allowed.";
    QTest::newRow("deleting a bucket directly") << "delete from storage.buckets where id = 'avatars'"
                                                << "42501"
                                                << "Direct deletion from storage tables is not allowed.";
    // The partition made in initTestCase ends at current_date + 4, so a row 30 days ahead has no
    // partition and is refused with 23514.
    QTest::newRow("a realtime message for a day without a partition")
        << "insert into realtime.messages (topic, extension, inserted_at) "
           "values ('lobby', 'broadcast', now() + interval '30 days')"
        << "23514"
        << "no partition of relation \"messages\" found for row";
    QTest::newRow("becoming a superuser") << "alter role postgres superuser"
                                          << "42501"
                                          << "superuser";
}

// Each row opens its own session on the owner URL, so nothing done as postgres touches m_db.
// Checking current_user first proves that refusals belong to the owner role. The empty Actor keeps
// those rights, and the rolled-back transaction discards the scratch policies, triggers and
// deletes.
void ServiceDatabaseTest::ownerRights() {
    QFETCH(QString, sql);
    QFETCH(QString, state);
    QFETCH(QString, words);
    SqlSession owner;
    QString error;
    QVERIFY2(owner.open(m_cluster.ownerUrl(QStringLiteral("tavrel")), &error), qPrintable(error));
    QCOMPARE(owner.exec(QStringLiteral("select current_user")).value(), QStringLiteral("postgres"));
    const SqlOutcome outcome = owner.asActor({}, sql);
    if (state.isEmpty()) {
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        return;
    }
    QVERIFY2(!outcome.ok, "should have been refused");
    QCOMPARE(outcome.state, state);
    QVERIFY2(outcome.message.contains(words), qPrintable(outcome.message));
}

void ServiceDatabaseTest::accessMatrix_data() {
    QTest::addColumn<QString>("who");
    // The enum goes in as an int, a type the test data columns accept without registering it.
    QTest::addColumn<int>("allowedWhen");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("prepare");
    // Crosses every case with every actor, so each case yields nine rows named "actor: case". A
    // row is expected to succeed exactly when the actor is in the case's list.
    for (const MatrixCase& matrixCase : matrixCases()) {
        for (const QString& who : kActors) {
            QTest::addRow("%s: %s", qPrintable(who), qPrintable(matrixCase.name))
                << who << int(matrixCase.allowed) << matrixCase.who.contains(who) << matrixCase.sql
                << matrixCase.prepare;
        }
    }
}

void ServiceDatabaseTest::accessMatrix() {
    QFETCH(QString, who);
    QFETCH(int, allowedWhen);
    QFETCH(bool, allowed);
    QFETCH(QString, sql);
    QFETCH(QString, prepare);

    // prepare and sql are both resolved against the fixture. Full rights run prepare before the
    // actor's statement, inside one transaction.
    const SqlOutcome outcome = m_db.asActor(actor(who), resolve(sql), resolve(prepare));
    // A failed prepare step fails the row outright. Otherwise the refused branch could pass on an
    // error that has nothing to do with rights.
    if (outcome.message.startsWith(QStringLiteral("preparing failed")))
        QFAIL(qPrintable(outcome.message));
    // A refusal by row-level security is often silent, so success alone is not enough. Example:
    // the outsider's "read the server" runs without error but answers no rows, so happened becomes
    // false and the row counts as refused. A WhenNoError case counts any success.
    bool happened = outcome.ok;
    if (happened && Allowed(allowedWhen) == Allowed::WhenRows)
        happened = !outcome.rows.isEmpty();
    if (happened && Allowed(allowedWhen) == Allowed::WhenChanged)
        happened = outcome.affected > 0;

    if (allowed) {
        QVERIFY2(outcome.ok, qPrintable(QStringLiteral("refused: ") + outcome.message));
        // An allowed read must find rows, so each read case needs a row in the fixture, such as
        // the private feedback note buildWorld adds.
        QVERIFY2(happened, "allowed, but nothing was read or changed");
    } else {
        QVERIFY2(!happened, "allowed, but should be refused");
        // A refused case may succeed quietly with nothing done, or fail. If it fails, the message
        // must be a rights refusal that kRefusal matches; a constraint or syntax error would hide
        // whether the rights rule holds.
        if (!outcome.ok)
            QVERIFY2(kRefusal.match(outcome.message).hasMatch(),
                     qPrintable(QStringLiteral("refused for another reason: ") + outcome.message));
    }
}

// Each row: who acts, what they run, and either the refusal it must meet (its SQLSTATE and its words,
// or for a constraint what its message names) or a check, run afterwards with full rights, that must
// answer true.
void ServiceDatabaseTest::effects_data() {
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("check");

    // An empty key, so these rows run with the session's own full rights, as the platform would
    // when it creates an account.
    const QString system;
    // Every row reuses the same fixed id, which works because each row's transaction is rolled
    // back.
    const QString newUser = QStringLiteral("insert into auth.users (id, email, raw_user_meta_data) values "
                                           "('00000000-0000-4000-8000-0000000000aa', "
                                           "'new@example.com', '%1'::jsonb)");
    // %1 is the channel whose message gets the file, %2 the channel folder in the storage path, %3
    // the MIME type. The select takes the actor's own messages in channel %1, so a row for clips
    // must post there first.
    const QString attach =
        QStringLiteral("insert into message_attachments (message_id, channel_id, uploader_id, storage_path, "
                       "mime_type, byte_size, "
                       "spoiler) select id, '{channel:%1}', auth.uid(), '{server}/{channel:%2}/' || "
                       "auth.uid() || '/file', '%3', "
                       "10, true from messages where channel_id = '{channel:%1}' and author_id = auth.uid()");
    const QString postInClips = QStringLiteral("insert into messages (channel_id, author_id, content) values "
                                               "('{channel:clips}', auth.uid(), 'Look');");

    // The name is trimmed and inner runs of spaces collapse: "  New   Person " becomes "New
    // Person". Both "true" flags stamp their dates.
    QTest::newRow("a sign-up makes the profile from its metadata")
        << system
        << newUser.arg(
               R"({"display_name": "  New   Person ", "age_confirmed": "true", "rules_accepted": "true"})")
        << ""
        << ""
        << "select display_name = 'New Person' and age_confirmed_at is not null and rules_accepted_at is not "
           "null "
           "and not is_platform_admin and banned_at is null from profiles "
           "where id = '00000000-0000-4000-8000-0000000000aa'";
    QTest::newRow("a sign-up without age confirmation leaves it unset")
        << system << newUser.arg(R"({"display_name": "New Person"})") << ""
        << ""
        << "select age_confirmed_at is null from profiles where id = '00000000-0000-4000-8000-0000000000aa'";
    // With no display name, the profile takes the part of the address before the at sign, here
    // "new".
    QTest::newRow("an account made without a name is named after its address")
        << system << newUser.arg("{}") << ""
        << ""
        << "select display_name = 'new' from profiles where id = '00000000-0000-4000-8000-0000000000aa'";
    // " x " trims to one character, below the minimum of 2.
    QTest::newRow("a sign-up with an unusable display name is refused")
        << system << newUser.arg(R"({"display_name": " x "})") << "P0001"
        << "Display names need 2 to 32 characters."
        << "";

    QTest::newRow("editing stamps edited_at")
        << kMember << "update messages set content = 'Hello again' where id = '{message:member}'"
        << ""
        << ""
        << "select edited_at is not null and content = 'Hello again' from messages where id = "
           "'{message:member}'";
    // The update asks for content 'kept?', yet the check wants an empty text and no edited_at, so
    // a delete empties the text even when content is set.
    QTest::newRow("deleting empties the text and is not an edit")
        << kMember
        << "update messages set deleted_at = now(), content = 'kept?' where id = '{message:member}'"
        << ""
        << ""
        << "select deleted_at is not null and content = '' and edited_at is null from messages "
           "where id = '{message:member}'";
    // Two statements: the delete succeeds, and the later edit of the gone message is what fails.
    QTest::newRow("a deleted message cannot be edited")
        << kMember
        << "update messages set deleted_at = now() where id = '{message:member}';"
           "update messages set content = 'Back' where id = '{message:member}'"
        << "P0001"
        << "That message is gone."
        << "";
    QTest::newRow("a deleted message cannot be brought back")
        << kMember
        << "update messages set deleted_at = now() where id = '{message:member}';"
           "update messages set deleted_at = null where id = '{message:member}'"
        << "P0001"
        << "That message is gone."
        << "";
    // 23514 is a check violation, matched by the constraint name in the message.
    QTest::newRow("a message of 2001 characters is too long")
        << kMember
        << "insert into messages (channel_id, author_id, content) values ('{channel:general}', auth.uid(), "
           "repeat('a', 2001))"
        << "23514"
        << "messages_content_length"
        << "";
    // The rows' names say the limit counts each of these emoji as two characters: 1000 reach 2000
    // exactly, and 1001 give 2002. The check "select true" only confirms the insert passed.
    QTest::newRow("1000 emoji are 2000 characters")
        << kMember
        << "insert into messages (channel_id, author_id, content) values ('{channel:general}', auth.uid(), "
           "repeat('😀', 1000))"
        << ""
        << ""
        << "select true";
    QTest::newRow("1001 emoji are too long")
        << kMember
        << "insert into messages (channel_id, author_id, content) values ('{channel:general}', auth.uid(), "
           "repeat('😀', 1001))"
        << "23514"
        << "messages_content_length"
        << "";

    // The report gives no server or author, and the check shows that both are filled from the
    // message, with the excerpt copied from its text.
    QTest::newRow("a message report copies the text and names its author")
        << kMember
        << "insert into reports (reporter_id, target_message_id, reason) "
           "values (auth.uid(), '{message:owner}', 'Reported a second time')"
        << ""
        << ""
        << "select excerpt = 'Welcome @Mia Member!' and target_user_id = '{owner}' and server_id = "
           "'{server}' "
           "and status = 'open' from reports where reason = 'Reported a second time'";
    // The source is 600 characters, and the excerpt keeps 500.
    QTest::newRow("a report keeps 500 characters of a long message")
        << kMember
        << "insert into reports (reporter_id, target_message_id, reason) "
           "values (auth.uid(), '{message:long}', 'Far too long a message')"
        << ""
        << ""
        << "select char_length(excerpt) = 500 from reports where reason = 'Far too long a message'";
    QTest::newRow("reporting oneself is refused")
        << kMember
        << "insert into reports (reporter_id, target_user_id, reason) values (auth.uid(), auth.uid(), "
           "'Report myself')"
        << "P0001"
        << "You cannot report yourself."
        << "";
    // A message the reporter cannot see gives the same sentence as one that does not exist.
    QTest::newRow("a message one cannot see cannot be reported")
        << kMember
        << "insert into reports (reporter_id, target_message_id, reason) "
           "values (auth.uid(), '{message:secret}', 'What is in there?')"
        << "P0001"
        << "That message is gone."
        << "";
    QTest::newRow("a report without a target is refused")
        << kMember << "insert into reports (reporter_id, reason) values (auth.uid(), 'Nobody in particular')"
        << "P0001"
        << "Choose a message or a person to report."
        << "";

    // The name is trimmed and collapsed to "Second Home". The check joins through the owner's
    // membership with role 'owner' and a channel named welcome, and wants exactly one such server.
    QTest::newRow("a new server has its owner as member and a welcome channel")
        << kOutsider << "select create_server('  Second   Home ')"
        << ""
        << ""
        << "select count(*) = 1 from servers s "
           "join server_members m on m.server_id = s.id and m.user_id = s.owner_id and m.role = 'owner' "
           "join channels c on c.server_id = s.id and c.name = 'welcome' "
           "where s.owner_id = '{outsider}' and s.name = 'Second Home'";
    QTest::newRow("a one-letter server name is refused") << kOutsider << "select create_server(' x ')"
                                                         << "P0001"
                                                         << "Server names need 2 to 80 characters."
                                                         << "";
    QTest::newRow("a new invite code revokes the old one")
        << kOwner << "select regenerate_invite('{server}')"
        << ""
        << ""
        << "select s.invite_code <> '{code}' and i.revoked_at is not null from servers s "
           "join server_invites i on i.code = '{code}' where s.id = '{server}'";
    // now() is fixed for the whole transaction, so expires_at can be compared exactly with now() +
    // 30 minutes. The second argument is minutes, the third the use limit.
    QTest::newRow("an invite keeps its lifetime and use limit")
        << kOwner << "select create_invite('{server}', 30, 5)"
        << ""
        << ""
        << "select count(*) = 1 from server_invites where server_id = '{server}' and max_uses = 5 "
           "and use_count = 0 and expires_at = now() + interval '30 minutes'";
    QTest::newRow("an invite without limits never expires")
        << kOwner << "select create_invite('{server}', null, null)"
        << ""
        << ""
        << "select count(*) = 1 from server_invites where server_id = '{server}' and created_at = now() "
           "and expires_at is null and max_uses is null";
    QTest::newRow("revoking stamps the invite")
        << kOwner << "select revoke_invite('{invite}')"
        << ""
        << ""
        << "select revoked_at is not null from server_invites where id = '{invite}'";
    // The id matches no invite, so the procedure answers with its already-gone sentence.
    QTest::newRow("revoking an unknown invite")
        << kOwner << "select revoke_invite('00000000-0000-4000-8000-0000000000ff')"
        << "P0001"
        << "That invite is already gone."
        << "";

    // The reason's surrounding spaces are trimmed. The check also wants the member's role
    // assignments gone, which buildWorld gave as Helpers.
    QTest::newRow("a ban ends the membership and its roles")
        << kOwner << "select ban_member('{server}', '{member}', '   Posting spam links again  ')"
        << ""
        << ""
        << "select not exists (select 1 from server_members where server_id = '{server}' and user_id = "
           "'{member}') "
           "and not exists (select 1 from member_roles where user_id = '{member}') "
           "and exists (select 1 from server_bans where server_id = '{server}' and user_id = '{member}' "
           "and reason = 'Posting spam links again' and banned_by = '{owner}')";
    // " Too short " trims to 9 characters, one below the 10 a ban note needs.
    QTest::newRow("a short ban note is refused")
        << kOwner << "select ban_member('{server}', '{member}', ' Too short ')"
        << "P0001"
        << "A ban note needs at least 10 characters."
        << "";
    QTest::newRow("the owner cannot ban themselves")
        << kOwner << "select ban_member('{server}', '{owner}', 'Banning myself for fun')"
        << "P0001"
        << "You cannot ban yourself."
        << "";
    // The whole sentence is compared; in the matrix, kRefusal accepts it by its first sentence.
    QTest::newRow("the owner cannot leave")
        << kOwner << "select leave_server('{server}')"
        << "P0001"
        << "You own this server. Delete it from Server settings if you want to close it."
        << "";
    QTest::newRow("leaving ends the membership") << kMember << "select leave_server('{server}')"
                                                 << ""
                                                 << ""
                                                 << "select not exists (select 1 from server_members where "
                                                    "server_id = '{server}' and user_id = '{member}')";
    // Deleting the server also removes its channels and their messages.
    QTest::newRow("deleting a server takes its channels and messages")
        << kOwner << "select delete_server('{server}')"
        << ""
        << ""
        << "select not exists (select 1 from channels where server_id = '{server}') "
           "and not exists (select 1 from messages where id = '{message:member}')";

    // Each listed id takes its index in the array as position. clips is at index 0 and gets 0. The
    // unknown id at index 1 is skipped. general, at index 2, gets 2. hangout is not listed and
    // keeps the 2 buildWorld gave it, so two channels may share a position.
    QTest::newRow("listed channels take positions in list order")
        << kChannelManager
        << "select reorder_channels('{server}', array['{channel:clips}', "
           "'00000000-0000-4000-8000-0000000000ff', "
           "'{channel:general}']::uuid[])"
        << ""
        << ""
        << "select (select position from channels where id = '{channel:clips}') = 0 "
           "and (select position from channels where id = '{channel:general}') = 2 "
           "and (select position from channels where id = '{channel:hangout}') = 2";
    // Removing the category leaves the channel with a null category_id rather than deleting it.
    QTest::newRow("deleting a category keeps its channels")
        << kOwner
        << "update channels set category_id = '{category}' where id = '{channel:general}';"
           "delete from channel_categories where id = '{category}'"
        << ""
        << ""
        << "select category_id is null from channels where id = '{channel:general}'";
    // Two statements as the outsider: create_server makes a server with one channel, and deleting
    // that channel is refused.
    QTest::newRow("a server keeps its last channel")
        << kOutsider
        << "select create_server('Solo Place');"
           "delete from channels where server_id = (select id from servers where name = 'Solo Place')"
        << "P0001"
        << "Keep at least one channel."
        << "";
    // 23505 is a unique violation; the message must name the channel constraint. Position 7 is
    // unused, so only the name collides.
    QTest::newRow("a channel name taken in the server names the channel")
        << kOwner
        << "insert into channels (server_id, name, position, created_by) values ('{server}', 'general', 7, "
           "auth.uid())"
        << "23505"
        << "channel"
        << "";
    QTest::newRow("channel names are slugs") << kOwner
                                             << "insert into channels (server_id, name, position, "
                                                "created_by) values ('{server}', 'Bad Name', 7, auth.uid())"
                                             << "23514"
                                             << "channels_name_format"
                                             << "";

    // The member's message is in general and the path points at general's folder, so only the
    // video type is wrong.
    QTest::newRow("a video in a text channel is refused")
        << kMember << attach.arg("general", "general", "video/mp4") << "P0001"
        << "Text channels can only take photos."
        << "";
    QTest::newRow("a document in a media channel is refused")
        << kMember << postInClips + attach.arg("clips", "clips", "application/pdf") << "P0001"
        << "Choose a photo or a video."
        << "";
    // Asks for spoiler true on a video; the check wants it stored false.
    QTest::newRow("a video is never a spoiler")
        << kMember << postInClips + attach.arg("clips", "clips", "video/quicktime") << ""
        << ""
        << "select not spoiler from message_attachments where mime_type = 'video/quicktime'";
    // The message is in general, but the path points at the clips folder.
    QTest::newRow("a file from another channel's folder is refused")
        << kMember << attach.arg("general", "clips", "image/png") << "P0001"
        << "That file was not uploaded to this channel."
        << "";

    QTest::newRow("a second block names the block")
        << kMember << "insert into blocks (blocker_id, blocked_id) values (auth.uid(), '{outsider}')"
        << "23505"
        << "block"
        << "";
    // Full rights, so only the unique constraint on codes can refuse the insert of a code
    // buildWorld already made.
    QTest::newRow("a colliding invite code names the invite")
        << system << "insert into server_invites (server_id, code) values ('{server}', '{inviteCode}')"
        << "23505"
        << "invite"
        << "";
    QTest::newRow("a role from someone other than the owner")
        << kChannelManager
        << "insert into server_roles (server_id, name, color, position) values ('{server}', 'Greeters', "
           "'#1F4A3E', 9)"
        << "42501"
        << "permission denied: only the server owner can do that"
        << "";
    QTest::newRow("an access rule from someone other than the owner")
        << kMember
        << "insert into channel_access (channel_id, can_view, can_send) values ('{channel:general}', true, "
           "true)"
        << "42501"
        << "permission denied: only the server owner can do that"
        << "";
    // The member already holds Helpers. The insert succeeds and the count stays 1, so no duplicate
    // row is added.
    QTest::newRow("giving a role held already changes nothing")
        << kOwner
        << "insert into member_roles (server_id, user_id, role_id) values ('{server}', '{member}', "
           "'{role:helpers}')"
        << ""
        << ""
        << "select count(*) = 1 from member_roles where user_id = '{member}'";
    QTest::newRow("a role for someone outside the server")
        << kOwner
        << "insert into member_roles (server_id, user_id, role_id) values ('{server}', '{outsider}', "
           "'{role:helpers}')"
        << "P0001"
        << "That person is not in this server."
        << "";
    QTest::newRow("a note from someone other than the moderator")
        << kMember
        << "insert into feedback_notes (feedback_id, author_id, body, is_public) values ('{feedback}', "
           "auth.uid(), 'Hi', true)"
        << "42501"
        << "permission denied: only the TavrelChat moderator can do that"
        << "";
    // The vote names the member as voter while the outsider is signed in.
    QTest::newRow("a vote in someone else's name")
        << kOutsider
        << "insert into feedback_votes (feedback_id, user_id, value) values ('{feedback}', '{member}', 1)"
        << "42501"
        << "permission denied: a vote is its voter's own"
        << "";
    // The member's fixture vote of 1 becomes -1 and there is still one row.
    QTest::newRow("a vote upsert replaces the vote")
        << kMember
        << "insert into feedback_votes (feedback_id, user_id, value) values ('{feedback}', auth.uid(), -1) "
           "on conflict (feedback_id, user_id) do update set feedback_id = excluded.feedback_id, "
           "user_id = excluded.user_id, value = excluded.value"
        << ""
        << ""
        << "select count(*) = 1 and min(value) = -1 from feedback_votes where user_id = '{member}'";
    // No status is given, so the check wants the default 'open' and no title.
    QTest::newRow("new feedback is open")
        << kOutsider
        << "insert into feedback (user_id, category, message) values (auth.uid(), 'bug', 'The list jumps "
           "around')"
        << ""
        << ""
        << "select status = 'open' and title is null from feedback where user_id = '{outsider}'";

    // false lifts the fixture's mute of the member.
    QTest::newRow("a server mute is lifted")
        << kVoiceManager << "select server_mute('{server}', '{member}', false)"
        << ""
        << ""
        << "select not exists (select 1 from voice_mutes where user_id = '{member}')";
    QTest::newRow("muting someone outside the server is refused")
        << kVoiceManager << "select server_mute('{server}', '{outsider}', true)"
        << "P0001"
        << "That person is not in this server."
        << "";
    QTest::newRow("a move names the voice channel")
        << kVoiceManager << "select voice_command('{server}', '{member}', 'move', '{channel:hangout}')"
        << ""
        << ""
        << "select exists (select 1 from voice_commands where target_id = '{member}' and action = 'move' "
           "and to_channel_id = '{channel:hangout}')";
    // The target exists, but a move only accepts a voice channel, so a text channel reads as gone.
    QTest::newRow("a move into a text channel is refused")
        << kVoiceManager << "select voice_command('{server}', '{member}', 'move', '{channel:general}')"
        << "P0001"
        << "That channel is gone."
        << "";
    QTest::newRow("an unknown voice command is refused")
        << kVoiceManager << "select voice_command('{server}', '{member}', 'kick', null)"
        << "P0001"
        << "Choose move or disconnect."
        << "";
    // Clears the unread mention that the owner's greeting gave the member.
    QTest::newRow("marking a channel's mentions read")
        << kMember << "select mark_channel_mentions_read('{channel:general}')"
        << ""
        << ""
        << "select not exists (select 1 from mentions where user_id = '{member}' and read_at is null)";

    QTest::newRow("a report update keeps the status and the trimmed note")
        << kModerator << "select update_report('{report}', 'reviewing', '  Looking at it  ')"
        << ""
        << ""
        << "select status = 'reviewing' and admin_note = 'Looking at it' from reports where id = '{report}'";
    QTest::newRow("an unknown report status is refused")
        << kModerator << "select update_report('{report}', 'closed', null)"
        << "P0001"
        << "Choose open, reviewing or resolved."
        << "";
    // The reply is stored trimmed and also reaches the reporter, the member, as an unread notice
    // tied to the report.
    QTest::newRow("a reply reaches the reporter as a notice")
        << kModerator << "select reply_to_report('{report}', '  Thanks, handled.  ')"
        << ""
        << ""
        << "select exists (select 1 from report_replies where report_id = '{report}' and body = 'Thanks, "
           "handled.' "
           "and author_id = '{moderator}') and exists (select 1 from notices where user_id = '{member}' "
           "and body = 'Thanks, handled.' and report_id = '{report}' and read_at is null)";
    QTest::newRow("an empty reply is refused") << kModerator << "select reply_to_report('{report}', '   ')"
                                               << "P0001"
                                               << "The reply needs 1 to 2,000 characters."
                                               << "";
    // The reason is stored trimmed.
    QTest::newRow("a platform ban stamps the account")
        << kModerator << "select platform_ban('{stranger}', '  Threatening other members ')"
        << ""
        << ""
        << "select banned_at is not null and ban_reason = 'Threatening other members' from profiles "
           "where id = '{stranger}'";
    QTest::newRow("the moderator cannot ban their own account")
        << kModerator << "select platform_ban('{moderator}', 'Testing the ban on myself')"
        << "P0001"
        << "You cannot ban your own account."
        << "";
    // The platform-banned account meets the procedure's own sentence rather than a rights error.
    QTest::newRow("a platform-banned account cannot act")
        << kPlatformBanned << "select create_server('Comeback')"
        << "P0001"
        << "Your account is not allowed to use TavrelChat."
        << "";
    // anon may not even execute the procedure, so the refusal comes from PostgreSQL with 42501.
    QTest::newRow("anonymous cannot call procedures") << kAnonymous << "select create_server('Nobody Home')"
                                                      << "42501"
                                                      << "permission denied for function create_server"
                                                      << "";
}

void ServiceDatabaseTest::effects() {
    QFETCH(QString, who);
    QFETCH(QString, sql);
    QFETCH(QString, state);
    QFETCH(QString, refusal);
    QFETCH(QString, check);

    // No prepare. The check is resolved too; for refusal rows it is empty.
    const SqlOutcome outcome = m_db.asActor(actor(who), resolve(sql), {}, resolve(check));
    // On success, the value compared is the check's answer, which replaces the statement's own.
    if (refusal.isEmpty()) {
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(outcome.value(), QStringLiteral("t"));
    } else {
        // The SQLSTATE must match in every refusal row; the message is matched as the comment
        // below says.
        QVERIFY2(!outcome.ok, "should have been refused");
        QCOMPARE(outcome.state, state);
        // The database's own constraint messages are matched by what they name; our sentences whole.
        if (state.startsWith(QStringLiteral("23")))
            QVERIFY2(outcome.message.contains(refusal), qPrintable(outcome.message));
        else
            QCOMPARE(outcome.message, refusal);
    }
}

// Each row prepares extra invites with full rights, then someone joins with a code.
void ServiceDatabaseTest::joinServer_data() {
    // A prepare step may insert an extra invite with code TESTCODE, run with full rights in the
    // same rolled-back transaction. An empty refusal means the join must succeed and the check
    // must answer true.
    QTest::addColumn<QString>("prepare");
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("check");

    // Fills expires_at, max_uses, use_count and revoked_at with SQL expressions given as text.
    const QString invite = QStringLiteral(
        "insert into server_invites (server_id, code, expires_at, max_uses, use_count, revoked_at) "
        "values ('{server}', 'TESTCODE', %1, %2, %3, %4)");
    QTest::newRow("an unknown code") << "" << kOutsider << "NOPE2345"
                                     << "That invite code does not match a server."
                                     << "";
    QTest::newRow("a revoked invite") << invite.arg("null", "null", "0", "now()") << kOutsider << "TESTCODE"
                                      << "That invite was revoked."
                                      << "";
    QTest::newRow("an expired invite")
        << invite.arg("now() - interval '1 second'", "null", "0", "null") << kOutsider << "TESTCODE"
        << "That invite has expired."
        << "";
    QTest::newRow("a used-up invite") << invite.arg("null", "5", "5", "null") << kOutsider << "TESTCODE"
                                      << "That invite has been used up."
                                      << "";
    // A limit of 0 uses with 0 used counts as used up, as "use_count >= max_uses" would.
    QTest::newRow("an invite for nobody") << invite.arg("null", "0", "0", "null") << kOutsider << "TESTCODE"
                                          << "That invite has been used up."
                                          << "";
    // Both conditions hold, and the expiry sentence wins, so expiry is judged before the use
    // count.
    QTest::newRow("expired and used up reads as expired")
        << invite.arg("now() - interval '1 minute'", "1", "1", "null") << kOutsider << "TESTCODE"
        << "That invite has expired."
        << "";
    QTest::newRow("a used-up invite refuses a member too")
        << invite.arg("null", "1", "1", "null") << kMember << "TESTCODE"
        << "That invite has been used up."
        << "";
    QTest::newRow("a banned person") << "" << kServerBanned << "{code}"
                                     << "You are banned from this server."
                                     << "";
    QTest::newRow("a banned person with a usable invite")
        << invite.arg("null", "3", "0", "null") << kServerBanned << "TESTCODE"
        << "You are banned from this server."
        << "";
    // Spaces, a hyphen and small letters: " test-code " still finds TESTCODE. The invite has 1 use
    // of 2 left, and the join raises use_count to 2.
    QTest::newRow("a usable invite typed loosely counts the join")
        << invite.arg("now() + interval '1 hour'", "2", "1", "null") << kOutsider << " test-code "
        << ""
        << "select use_count = 2 from server_invites where code = 'TESTCODE' and exists (select 1 from "
           "server_members where server_id = '{server}' and user_id = '{outsider}')";
    // The member is already in the server, so the use count stays 0.
    QTest::newRow("a member joining again counts nothing")
        << invite.arg("null", "null", "0", "null") << kMember << "TESTCODE"
        << ""
        << "select use_count = 0 from server_invites where code = 'TESTCODE'";
    QTest::newRow("the server's own code") << "" << kOutsider << "{code}"
                                           << ""
                                           << "select exists (select 1 from server_members where server_id = "
                                              "'{server}' and user_id = '{outsider}' "
                                              "and role = 'member')";
    // Full rights carry no caller, so the prepare sets the owner's claims itself before
    // regenerate_invite, which makes the owner the caller. Once the fixture's code is replaced,
    // joining with it meets the revoked sentence.
    QTest::newRow("a replaced server code")
        << "select set_config('request.jwt.claims', '{\"sub\": \"{owner}\"}', true);"
           "select regenerate_invite('{server}')"
        << kOutsider << "{code}"
        << "That invite was revoked."
        << "";
}

// Each join goes through the extended fixture: prepare, the actor's join, then the check, all
// rolled back.
void ServiceDatabaseTest::joinServer() {
    QFETCH(QString, prepare);
    QFETCH(QString, who);
    QFETCH(QString, code);
    QFETCH(QString, refusal);
    QFETCH(QString, check);

    // The code goes into a quoted literal by arg, so a code must not contain a quote. "{code}" is
    // resolved with the rest.
    const QString join = QStringLiteral("select join_server('%1') = '{server}'").arg(code);
    const SqlOutcome outcome = m_db.asActor(actor(who), resolve(join), resolve(prepare), resolve(check));
    // A failed prepare must not pass as the expected refusal.
    QVERIFY2(!outcome.message.startsWith(QStringLiteral("preparing failed")), qPrintable(outcome.message));
    if (refusal.isEmpty()) {
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(outcome.value(), QStringLiteral("t"));
        return;
    }
    QVERIFY2(!outcome.ok, "should have been refused");
    // Only the message is compared; every refusal here is a procedure's sentence.
    QCOMPARE(outcome.message, refusal);
}

void ServiceDatabaseTest::mentionsName_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("mentioned");
    // Each row asks whether text mentions name. The rows show that an ASCII letter, digit or
    // underscore right after the name cancels the mention, while punctuation or a letter beyond
    // ASCII does not. Case is ignored and the name is trimmed.
    QTest::newRow("followed by punctuation") << "hi @fox!"
                                             << "Fox" << true;
    QTest::newRow("followed by a letter") << "hi @foxy"
                                          << "Fox" << false;
    QTest::newRow("followed by a digit") << "@fox1"
                                         << "Fox" << false;
    QTest::newRow("followed by an underscore") << "@fox_"
                                               << "Fox" << false;
    QTest::newRow("a later occurrence counts") << "@foxes and @fox"
                                               << "Fox" << true;
    QTest::newRow("in capitals") << "hi @FOX"
                                 << "Fox" << true;
    QTest::newRow("right after other letters") << "mail@fox"
                                               << "Fox" << true;
    QTest::newRow("followed by a letter beyond ASCII") << "@foxé"
                                                       << "Fox" << true;
    QTest::newRow("a name with a space") << "hello @blue fox there"
                                         << "Blue Fox" << true;
    // The name's single inner space must appear exactly; two spaces do not match.
    QTest::newRow("a name with a space, spaced apart") << "hello @blue  fox"
                                                       << "Blue Fox" << false;
    QTest::newRow("a name with spaces around it") << "@fox"
                                                  << "  Fox  " << true;
    // A name that trims to nothing never matches, even after an at sign.
    QTest::newRow("an empty name") << "@ hello"
                                   << "   " << false;
    QTest::newRow("no at sign") << "fox"
                                << "Fox" << false;
}

// Calls the helper directly with full rights. Text and name go in as parameters, so any quotes in
// them need no escaping.
void ServiceDatabaseTest::mentionsName() {
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(bool, mentioned);
    const SqlOutcome outcome =
        m_db.exec(QStringLiteral("select private.mentions_name($1, $2)"), {text, name});
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    // PostgreSQL prints booleans as "t" and "f".
    QCOMPARE(outcome.value(), mentioned ? QStringLiteral("t") : QStringLiteral("f"));
}

// Each row: who writes what in which channel, and who is mentioned by it.
void ServiceDatabaseTest::mentions_data() {
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("mentioned");
    // The name matches in small letters, and "!" right after it still counts.
    QTest::newRow("a display name") << kOwner << "general"
                                    << "Welcome @mia member!" << QStringList{kMember};
    QTest::newRow("a longer word") << kChannelManager << "general"
                                   << "hey @mia membery" << QStringList{};
    // Two people named in one message both get mentions, sorted by id in the check.
    QTest::newRow("two names") << kMember << "general"
                               << "@Olive Owner and @Val Voice, hi" << QStringList{kOwner, kVoiceManager};
    // Naming oneself gives no mention.
    QTest::newRow("oneself") << kMember << "general"
                             << "note to self @Mia Member" << QStringList{};
    // A role that allows mentions reaches its holder, the channel manager.
    QTest::newRow("a mentionable role") << kMember << "general"
                                        << "ask @channel crew" << QStringList{kChannelManager};
    // Helpers does not allow mentions, so a member's ping reaches nobody.
    QTest::newRow("an unmentionable role") << kChannelManager << "general"
                                           << "ping @Helpers" << QStringList{};
    // The owner's ping reaches the role's holder anyway.
    QTest::newRow("an unmentionable role, by the owner") << kOwner << "general"
                                                         << "ping @helpers" << QStringList{kMember};
    // The outsider never joined and the server-banned person lost their membership, so neither is
    // mentioned.
    QTest::newRow("people outside the server") << kOwner << "general"
                                               << "@Otto Outsider @Bea Banned" << QStringList{};
    // In the hidden channel, only the channel crew may look, so only the channel manager is
    // mentioned.
    QTest::newRow("only those who may see the channel")
        << kOwner << "secret"
        << "@Mia Member @Cass Crew" << QStringList{kChannelManager};
    QTest::newRow("no at sign") << kOwner << "general"
                                << "Mia Member, hello" << QStringList{};
}

void ServiceDatabaseTest::mentions() {
    QFETCH(QString, who);
    QFETCH(QString, channel);
    QFETCH(QString, text);
    QFETCH(QStringList, mentioned);

    // Dollar quoting with the tag t keeps the apostrophes of any text intact inside the literal.
    const QString send = QStringLiteral("insert into messages (channel_id, author_id, content) "
                                        "values ('{channel:%1}', auth.uid(), $t$%2$t$)")
                             .arg(channel, text);
    // Rows made in this transaction carry its start time; the fixture's are older.
    const QString check =
        QStringLiteral("select coalesce(string_agg(user_id::text, ',' order by user_id::text), '') "
                       "from mentions where created_at = now()");
    // The statement and check run in one transaction. The check's list of mentioned ids replaces
    // the insert's result.
    const SqlOutcome outcome = m_db.asActor(actor(who), resolve(send), {}, check);
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    // Builds the same list from the expected keys. The ids differ only in their last digit, so
    // std::sort gives the order the query's text sort gives: owner and voice manager become the
    // ids ending in 1 and 4, joined by a comma. No mention gives "" on both sides.
    QStringList expected;
    for (const QString& key : mentioned)
        expected << m_ids.value(key);
    std::sort(expected.begin(), expected.end());
    QCOMPARE(outcome.value(), expected.join(QLatin1Char(',')));
}

// Channel order as a channel manager or the owner sets it, with "general" hidden from everyone but the
// owner: what the caller cannot see keeps its place, whatever ids they send.
void ServiceDatabaseTest::reorderChannels_data() {
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("ids");
    QTest::addColumn<QString>("check");
    // buildWorld gave general position 1; a caller who cannot see it must leave it there.
    const QString hidden = QStringLiteral("select position = 1 from channels where id = '{channel:general}'");
    // general, at index 0, is hidden from the manager and skipped, keeping 1. clips, at index 1,
    // gets 1, and welcome, at index 2, gets 2.
    QTest::newRow("a manager's list skips the channel hidden from them")
        << kChannelManager << "'{channel:general}', '{channel:clips}', '{channel:welcome}'"
        << hidden + " and (select position from channels where id = '{channel:clips}') = 1"
                    " and (select position from channels where id = '{channel:welcome}') = 2";
    // The only id is hidden, so nothing moves and general stays at 1.
    QTest::newRow("a manager sending only a hidden id changes nothing")
        << kChannelManager << "'{channel:general}'" << hidden;
    // The channel crew role may view the secret channel, so the manager may move it to 0, and
    // welcome moves to 1.
    QTest::newRow("a channel their role may see moves")
        << kChannelManager << "'{channel:secret}', '{channel:welcome}'"
        << "select (select position from channels where id = '{channel:secret}') = 0"
           " and (select position from channels where id = '{channel:welcome}') = 1";
    // The owner is not limited by the hiding rule, so general takes 0 and clips 1.
    QTest::newRow("the owner moves every listed channel")
        << kOwner << "'{channel:general}', '{channel:clips}'"
        << "select (select position from channels where id = '{channel:general}') = 0"
           " and (select position from channels where id = '{channel:clips}') = 1";
}

void ServiceDatabaseTest::reorderChannels() {
    QFETCH(QString, who);
    QFETCH(QString, ids);
    QFETCH(QString, check);
    // Prepared with full rights: a server-wide rule with a null role hides general from everyone
    // the rule covers. Each row's rollback removes it again.
    const QString hideGeneral = QStringLiteral("insert into channel_access (channel_id, role_id, can_view, "
                                               "can_send) values ('{channel:general}', null, false, false)");
    // Prepare, then the call as the actor, then the check; all of it is rolled back.
    const SqlOutcome outcome =
        m_db.asActor(actor(who), resolve("select reorder_channels('{server}', array[" + ids + "]::uuid[])"),
                     resolve(hideGeneral), resolve(check));
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(outcome.value(), QStringLiteral("t"));
}

// What the version checks of the client look for in a database that has only the first script.
void ServiceDatabaseTest::firstScriptLacks_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("named");
    // The second column is the text the error message must contain, the missing table, column or
    // function.
    QTest::newRow("roles") << "select * from server_roles"
                           << "server_roles";
    QTest::newRow("role holders") << "select * from member_roles"
                                  << "member_roles";
    QTest::newRow("access rules") << "select * from channel_access"
                                  << "channel_access";
    QTest::newRow("voice mutes") << "select * from voice_mutes"
                                 << "voice_mutes";
    QTest::newRow("categories") << "select * from channel_categories"
                                << "channel_categories";
    QTest::newRow("a channel's category") << "select category_id from channels"
                                          << "category_id";
    QTest::newRow("files") << "select * from message_attachments"
                           << "message_attachments";
    QTest::newRow("invites") << "select * from server_invites"
                             << "server_invites";
    QTest::newRow("mentions") << "select * from mentions"
                              << "mentions";
    QTest::newRow("votes") << "select * from feedback_votes"
                           << "feedback_votes";
    QTest::newRow("feedback titles") << "select title from feedback"
                                     << "title";
    // The call fails on the missing function before its arguments matter, so random uuids do.
    QTest::newRow("reordering") << "select reorder_channels(gen_random_uuid(), '{}'::uuid[])"
                                << "reorder_channels";
    QTest::newRow("creating invites") << "select create_invite(gen_random_uuid(), null, null)"
                                      << "create_invite";
}

// Each row opens its own session on firstonly and runs as the member's account id. The id comes
// from tavrel's fixture; for these statements only the missing object matters.
void ServiceDatabaseTest::firstScriptLacks() {
    QFETCH(QString, sql);
    QFETCH(QString, named);
    SqlSession first;
    QString error;
    QVERIFY2(first.open(m_cluster.databaseUrl(QStringLiteral("firstonly")), &error), qPrintable(error));
    const SqlOutcome outcome = first.asActor(Actor::account(m_ids.value(kMember)), sql);
    // The statement must fail, and the message must name what is missing, the way the client's
    // version checks read it.
    QVERIFY2(!outcome.ok, "the first script alone should lack it");
    QVERIFY2(outcome.message.contains(named), qPrintable(outcome.message));
}

// The updates apply on top of a database that has run the first script, and only once.
void ServiceDatabaseTest::upgradeFromFirstScript() {
    QString error;
    // The first run adds the later migrations on top of the first script. The second run must also
    // succeed, so applying again changes nothing that fails.
    QVERIFY2(m_cluster.apply(QStringLiteral("firstonly"), false, &error), qPrintable(error));
    QVERIFY2(m_cluster.apply(QStringLiteral("firstonly"), false, &error), qPrintable(error));
    SqlSession upgraded;
    QVERIFY2(upgraded.open(m_cluster.databaseUrl(QStringLiteral("firstonly")), &error), qPrintable(error));
    // A member can now read server_roles, which firstScriptLacks showed missing.
    const SqlOutcome roles =
        upgraded.asActor(Actor::account(m_ids.value(kMember)), "select count(*) from server_roles");
    QVERIFY2(roles.ok, qPrintable(roles.message));
    // Counts the .sql files in the migrations folder of the source tree.
    const QStringList scripts =
        QDir(QStringLiteral(TAVREL_SOURCE_DIR "/supabase/migrations")).entryList({"*.sql"}, QDir::Files);
    // The migration record must hold one row per script file, so the second apply recorded nothing
    // twice.
    QCOMPARE(
        upgraded.exec(QStringLiteral("select count(*) from supabase_migrations.schema_migrations")).value(),
        QString::number(scripts.size()));
}

// Builds main with a QCoreApplication and no GUI, then runs the test object's slots.
QTEST_GUILESS_MAIN(ServiceDatabaseTest)
#include "tst_service_database.moc"

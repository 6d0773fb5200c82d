// Accounts, sessions, servers, invites, members and bans of the hosted backend, against
// tavrel-service. The cases follow the preview backend's; where the two differ by design the test
// says so (refusals the service words, and the row rules' one sentence for every lack of rights).

#include "HostedPeople.h"
#include "KeychainCredentialStore.h"
#include "TestMain.h"
#include "Time.h"

#include <QElapsedTimer>

using namespace tavrel;
using namespace tavrel::hosted;
using namespace tavrel::testing;

namespace {

// Drives the hosted backend's accounts, sessions, servers, invites, bans, member ordering,
// platform bans and a missing profile, end to end against the shared stack. Each slot signs up its
// own people, so no slot depends on another's accounts. A task is checked either by running it to
// its value with runTask, or by turning its failure into the user-facing sentence with sentenceOf.
// Where only some failure matters, that sentence is compared against "<no error>". Some cases edit
// rows directly with sharedStack().sql to reach states the client cannot, such as an expired
// invite, a moderator flag or a deleted profile. namesOf flattens member lists to display names
// for order checks.
QStringList namesOf(const QList<Member>& members) {
    QStringList names;
    for (const Member& m : members)
        names << m.profile.displayName;
    return names;
}

} // namespace

class HostedAccountsTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the two consent flags, email, password, name and the expected sentence. Rows
    // with several bad fields show which check wins. For example, "no rules, bad email too" still
    // gets the consent sentence, so consent comes before the email check.
    void signUpRefusals_data() {
        QTest::addColumn<bool>("age");
        QTest::addColumn<bool>("rules");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        const QString consent =
            QStringLiteral("Confirm that you are 13 or older and accept the community rules.");
        QTest::newRow("no age") << false << true << "a@b.co"
                                << "12345678"
                                << "Blue Fox" << consent;
        // The email, password and name are all bad here, yet only the consent sentence is
        // expected.
        QTest::newRow("no rules, bad email too") << true << false << "nope"
                                                 << "1"
                                                 << "x" << consent;
        // With consent given, the same bad fields now yield the email sentence, so email is
        // checked before password.
        QTest::newRow("email before password") << true << true << "nope"
                                               << "1"
                                               << "x"
                                               << "Enter a real email address.";
        // A 7-character password is one short of the 8-character minimum, and it wins over the bad
        // name.
        QTest::newRow("password before name") << true << true << "a@b.co"
                                              << "1234567"
                                              << "x"
                                              << "Use a password of at least 8 characters.";
        // QString(73, 'p') is 73 copies of 'p', which the service refuses as too long.
        QTest::newRow("long password") << true << true << "a@b.co" << QString(73, 'p') << "Blue Fox"
                                       << "That password is too long.";
        // " x " is three characters raw but one after trimming, below the 2-character minimum, so
        // names are trimmed before their length is counted.
        QTest::newRow("name") << true << true << "a@b.co"
                              << "12345678"
                              << " x "
                              << "Display names need 2 to 32 characters.";
        // The service says so in its own words; the screens show the sentence.
        QTest::newRow("taken in other capitals")
            << true << true << "TAKEN"
            << "12345678"
            << "Blue Fox"
            << "An account with that email already exists. Log in instead.";
    }
    void signUpRefusals() {
        QFETCH(bool, age);
        QFETCH(bool, rules);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, name);
        QFETCH(QString, message);
        // TAKEN is a marker for "an address that already exists". A fresh account is made, and its
        // email is upper-cased and padded with spaces, so the existing-account check ignores case
        // and surrounding blanks.
        if (email == QLatin1String("TAKEN")) {
            const Person first = signUp(QStringLiteral("First"));
            email = QStringLiteral(" ") + first.email.toUpper() + QStringLiteral(" ");
        }
        auto backend = newBackend(sharedStack().project());
        QCOMPARE(sentenceOf(backend->signUp(SignUpRequest{email, password, name, age, rules})), message);
        // A refused sign-up must leave no session behind.
        QVERIFY(!runTask(backend->getSession()));
    }

    void signInAndOut() {
        // A raw pointer is kept so the test can still read the store after ownership passes to the
        // backend through the unique_ptr.
        KeychainCredentialStore* keychain = new KeychainCredentialStore;
        // A fresh UUID in the session name keeps this test's stored credentials apart from any
        // other entry.
        const QString sessionName = QStringLiteral("accounts ") + QUuid::createUuid().toString();
        auto backend =
            newBackend(sharedStack().project(), std::unique_ptr<CredentialStore>(keychain), sessionName);
        const QString email = uniqueEmail("fox");
        runTask(backend->signUp(SignUpRequest{email, kPassword, QStringLiteral("Blue Fox"), true, true}));
        const QString me = runTask(backend->getSession())->id;
        // accountEmail reports the address as it was signed up.
        QCOMPARE(runTask(backend->accountEmail()), email);
        runTask(backend->signOut());
        QVERIFY(!runTask(backend->getSession()));
        // Once signed out, accountEmail answers an empty string instead of failing.
        QCOMPARE(runTask(backend->accountEmail()), QString());
        QCOMPARE(sentenceOf(backend->signIn(email, QStringLiteral("wrong pass"))),
                 QStringLiteral("That email and password don't match."));
        // An unknown email gets the same sentence as a wrong password, so the two cannot be told
        // apart.
        QCOMPARE(sentenceOf(backend->signIn(uniqueEmail("nobody"), QStringLiteral("anything at all"))),
                 QStringLiteral("That email and password don't match."));
        QCOMPARE(sentenceOf(backend->signIn(QStringLiteral("fox@"), kPassword)),
                 QStringLiteral("Enter a real email address."));
        // Unlike the preview backend, the hosted one applies the password rule before asking.
        QCOMPARE(sentenceOf(backend->signIn(email, QStringLiteral("short"))),
                 QStringLiteral("Use a password of at least 8 characters."));
        // A padded, upper-cased email still signs in, and the session has the same user id as
        // before.
        runTask(backend->signIn(QStringLiteral(" ") + email.toUpper(), kPassword));
        QCOMPARE(runTask(backend->getSession())->id, me);

        // A restart keeps the session, from the credential store.
        QVERIFY(waitFor([&] { return runTask(keychain->read(sessionName)).has_value(); }, 10000));
        // A new backend with a new keychain store, but the same session name, must restore the
        // same user.
        backend =
            newBackend(sharedStack().project(), std::make_unique<KeychainCredentialStore>(), sessionName);
        QCOMPARE(runTask(backend->getSession())->id, me);
        runTask(backend->signOut());
    }

    void authChangesCarryTheProfile() {
        auto backend = newBackend(sharedStack().project());
        QList<std::optional<Profile>> heard;
        // The watch fires once at once with the current state (none here), then once each for
        // sign-up, profile update and sign-out: four calls in all.
        Subscription watch = backend->onAuthChange([&](const std::optional<Profile>& p) { heard << p; });
        QVERIFY(waitFor([&] { return heard.size() == 1; }));
        QVERIFY(!heard.first());
        const QString email = uniqueEmail("heard");
        runTask(backend->signUp(SignUpRequest{email, kPassword, QStringLiteral("Heard Fox"), true, true}));
        QVERIFY(waitFor([&] { return heard.size() == 2; }));
        QCOMPARE(heard.last()->displayName, QStringLiteral("Heard Fox"));
        runTask(backend->updateProfile(ProfileUpdate{QStringLiteral("Renamed Fox"), {}, {}}));
        QVERIFY(waitFor([&] { return heard.size() == 3; }));
        QCOMPARE(heard.last()->displayName, QStringLiteral("Renamed Fox"));
        runTask(backend->signOut());
        QVERIFY(waitFor([&] { return heard.size() == 4; }));
        QVERIFY(!heard.last());
        // Cancelling twice is allowed. After cancelling, the later sign-in adds nothing, so the
        // count stays at 4.
        watch.cancel();
        watch.cancel();
        runTask(backend->signIn(email, kPassword));
        // qWait(0) lets events already queued run before the count is checked.
        QTest::qWait(0);
        QCOMPARE(heard.size(), 4);
    }

    void profileChangesReachMembersAndMessageCards() {
        Person fox = signUp(QStringLiteral("Blue Fox"));
        const Server den = runTask(fox.b().createServer(QStringLiteral("Den")));
        const QString general = runTask(fox.b().listChannels(den.id)).first().id;
        const Message sent = runTask(fox.b().sendMessage(general, QStringLiteral("first words"), {}));

        // A 300-byte body after the header bytes gives a small upload that can later be compared
        // back byte for byte.
        const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000104a46494600") + QByteArray(300, 'j');
        const Profile renamed =
            runTask(fox.b().updateProfile(ProfileUpdate{QStringLiteral("  Red   Fox "), true, jpeg}));
        QCOMPARE(renamed.displayName, QStringLiteral("Red Fox"));
        // The picture wins over the clear; its address is the public one with a "?v=" stamp.
        QVERIFY(renamed.avatarUrl);
        const QString prefix = sharedStack().project().url() +
                               QStringLiteral("/storage/v1/object/public/avatars/") + fox.id +
                               QLatin1Char('/');
        QVERIFY2(renamed.avatarUrl->startsWith(prefix) && renamed.avatarUrl->contains(".jpg?v="),
                 qPrintable(*renamed.avatarUrl));
        // Fetches the public address over TLS and expects exactly the uploaded bytes.
        QCOMPARE(fetchFromProject(*renamed.avatarUrl), jpeg);

        const QList<Member> members = runTask(fox.b().listMembers(den.id));
        QCOMPARE(members.first().profile.displayName, QStringLiteral("Red Fox"));
        // The message sent before the rename now shows the new name and the same avatar address in
        // its author card.
        const MessagePage page = runTask(fox.b().listMessages(general, std::nullopt));
        QCOMPARE(page.messages.last().id, sent.id);
        QCOMPARE(page.messages.last().author.displayName, QStringLiteral("Red Fox"));
        QCOMPARE(page.messages.last().author.avatarUrl, renamed.avatarUrl);

        // The clear flag alone removes the picture and leaves the name as it was.
        const Profile cleared = runTask(fox.b().updateProfile(ProfileUpdate{{}, true, {}}));
        QVERIFY(!cleared.avatarUrl);
        QCOMPARE(cleared.displayName, QStringLiteral("Red Fox"));
        QCOMPARE(sentenceOf(fox.b().updateProfile(ProfileUpdate{QStringLiteral("R"), {}, {}})),
                 QStringLiteral("Display names need 2 to 32 characters."));
    }

    void serversAreCreatedListedRenamedLeftAndDeleted() {
        Person fox = signUp(QStringLiteral("Blue Fox"));
        Person ivy = signUp(QStringLiteral("Ivy"));
        // Server names are trimmed and collapsed like display names, and the creator becomes the
        // owner.
        const Server den = runTask(fox.b().createServer(QStringLiteral("  The   Den ")));
        QCOMPARE(den.name, QStringLiteral("The Den"));
        QCOMPARE(den.ownerId, fox.id);
        // Invite codes have 8 characters.
        QCOMPARE(den.inviteCode.size(), 8);
        const Server later = runTask(fox.b().createServer(QStringLiteral("Later")));
        QCOMPARE(runTask(fox.b().listServers()), (QList<Server>{den, later})); // oldest first
        // A new server starts with exactly one channel.
        QCOMPARE(runTask(fox.b().listChannels(den.id)).size(), 1);

        QCOMPARE(runTask(fox.b().renameServer(den.id, QStringLiteral("Burrow"))).name,
                 QStringLiteral("Burrow"));
        QCOMPARE(sentenceOf(fox.b().renameServer(den.id, QStringLiteral("B"))),
                 QStringLiteral("Server names need 2 to 80 characters."));
        // Differs by design: the row rules skip another's server silently, and the single-row read
        // back fails in the service's words.
        QVERIFY(sentenceOf(ivy.b().renameServer(den.id, QStringLiteral("Mine now"))) !=
                QStringLiteral("<no error>"));
        // Ivy's rename did not land: the owner still sees "Burrow".
        QCOMPARE(runTask(fox.b().listServers()).first().name, QStringLiteral("Burrow"));

        // The owner cannot leave their own server and is pointed to deleting it instead.
        QCOMPARE(
            sentenceOf(fox.b().leaveServer(den.id)),
            QStringLiteral("You own this server. Delete it from Server settings if you want to close it."));
        runTask(ivy.b().joinServer(den.inviteCode));
        QCOMPARE(runTask(ivy.b().listServers()).size(), 1);
        runTask(ivy.b().leaveServer(den.id));
        QVERIFY(runTask(ivy.b().listServers()).isEmpty());
        // Ivy is no longer a member and was never the owner, so deleting is refused with
        // kNoPermission.
        QCOMPARE(sentenceOf(ivy.b().deleteServer(later.id)), kNoPermission);
        runTask(fox.b().deleteServer(later.id));
        QCOMPARE(runTask(fox.b().listServers()).size(), 1);
    }

    void joiningWithInvites() {
        Person owner = signUp(QStringLiteral("Owner"));
        const Server den = runTask(owner.b().createServer(QStringLiteral("Den")));
        // "never" with a limit of 1 gives an invite with no expiry time and maxUses 1.
        const Invite once = runTask(owner.b().createInvite(den.id, QStringLiteral("never"), 1));
        QVERIFY(!once.expiresAt);
        QCOMPARE(once.maxUses, 1);
        const Invite hour = runTask(owner.b().createInvite(den.id, QStringLiteral("1h"), std::nullopt));
        const auto expires = parseTimestamp(hour.expiresAt.value_or(QString()));
        QVERIFY(expires);
        // The "1h" invite expires about an hour from now. The 60-second window absorbs request
        // time and clock difference.
        QVERIFY(qAbs(expires->secsTo(QDateTime::currentDateTimeUtc().addSecs(3600))) < 60);
        // An unrecognised expiry word is accepted and yields an invite with no expiry.
        const Invite odd = runTask(owner.b().createInvite(den.id, QStringLiteral("fortnight"), std::nullopt));
        QVERIFY(!odd.expiresAt);
        // A limit of 0 makes an invite that can never be used, as the later checks show.
        const Invite none = runTask(owner.b().createInvite(den.id, QStringLiteral("30m"), 0));

        Person joiner = signUp(QStringLiteral("Joiner"));
        // Lower case, spaces and a dash: only the letters and digits are sent, in capitals.
        const QString typed = QStringLiteral("  ") + once.code.left(4).toLower() + QStringLiteral("-") +
                              once.code.mid(4).toLower() + QStringLiteral(" ");
        // Typed as "  abcd-efgh " for a code ABCDEFGH, it still matches the server.
        QCOMPARE(runTask(joiner.b().joinServer(typed)).id, den.id);
        Person late = signUp(QStringLiteral("Late Comer"));
        // The single use went to joiner, so the next person is refused.
        QCOMPARE(sentenceOf(late.b().joinServer(once.code)), QStringLiteral("That invite has been used up."));
        QCOMPARE(sentenceOf(late.b().joinServer(none.code)), QStringLiteral("That invite has been used up."));
        QCOMPARE(sentenceOf(late.b().joinServer(QStringLiteral("zzzz-zzzz"))),
                 QStringLiteral("That invite code does not match a server."));
        QCOMPARE(runTask(joiner.b().joinServer(hour.code)).id, den.id);
        // Already a member: the server comes back and no use is counted.
        QList<Invite> usable = runTask(owner.b().listInvites(den.id));
        // find captures usable by reference, so after usable is reassigned it searches the new
        // list.
        auto find = [&](const QString& id) {
            return std::find_if(usable.begin(), usable.end(), [&](const Invite& i) { return i.id == id; });
        };
        // The hour invite shows 0 uses, even though joiner's second join used it.
        QCOMPARE(find(hour.id)->useCount, 0);
        QVERIFY(find(once.id) == usable.end()); // used up
        QVERIFY(find(none.id) == usable.end()); // no uses at all
        QVERIFY(find(odd.id) != usable.end());

        // An invite that expired a second ago is left out.
        sharedStack().sql(
            sharedStack().project(),
            QStringLiteral("update public.server_invites set expires_at = now() - interval '1 second' "
                           "where id = '%1'")
                .arg(hour.id));
        // The list is reread after the direct database update.
        usable = runTask(owner.b().listInvites(den.id));
        QVERIFY(find(hour.id) == usable.end());
        QCOMPARE(sentenceOf(late.b().joinServer(hour.code)), QStringLiteral("That invite has expired."));

        // Regenerating replaces the server's own invite code. The old code stops working, and the
        // new one joins.
        const QString fresh = runTask(owner.b().regenerateInvite(den.id));
        QVERIFY(fresh != den.inviteCode);
        QVERIFY(sentenceOf(late.b().joinServer(den.inviteCode)) != QStringLiteral("<no error>"));
        QCOMPARE(runTask(late.b().joinServer(fresh)).id, den.id);

        runTask(owner.b().revokeInvite(odd.id));
        usable = runTask(owner.b().listInvites(den.id));
        QVERIFY(find(odd.id) == usable.end());
        Person later = signUp(QStringLiteral("Later"));
        QCOMPARE(sentenceOf(later.b().joinServer(odd.code)), QStringLiteral("That invite was revoked."));
        // joiner is a member but not the owner, so revoking is refused.
        QCOMPARE(sentenceOf(joiner.b().revokeInvite(once.id)), kNoPermission);
        // Another person's invites are not shown: the row rules answer none.
        QVERIFY(runTask(joiner.b().listInvites(den.id)).isEmpty());
    }

    void bansKeepPeopleOut() {
        Person outsider = signUp(QStringLiteral("Outsider"));
        Person member = signUp(QStringLiteral("Member One"));
        Person owner = signUp(QStringLiteral("Owner"));
        const Server den = runTask(owner.b().createServer(QStringLiteral("Den")));
        const Invite open = runTask(owner.b().createInvite(den.id, QStringLiteral("never"), std::nullopt));
        runTask(member.b().joinServer(den.inviteCode));

        // A 5-character note is under the 10-character minimum.
        QCOMPARE(sentenceOf(owner.b().banMember(den.id, member.id, QStringLiteral("short"))),
                 QStringLiteral("A ban note needs at least 10 characters."));
        QCOMPARE(sentenceOf(owner.b().banMember(den.id, owner.id, QStringLiteral("Banning myself today."))),
                 QStringLiteral("You cannot ban yourself."));
        // The note is stored trimmed. Below, outsider, who never joined, can be banned ahead of
        // time too.
        runTask(owner.b().banMember(den.id, member.id, QStringLiteral("  Spamming the channels.  ")));
        runTask(owner.b().banMember(den.id, outsider.id, QStringLiteral("Known troublemaker here.")));
        const QList<ServerBan> bans = runTask(owner.b().listBans(den.id));
        QCOMPARE(bans.size(), 2);
        const auto memberBan =
            std::find_if(bans.begin(), bans.end(), [&](const ServerBan& b) { return b.userId == member.id; });
        QCOMPARE(memberBan->reason, QStringLiteral("Spamming the channels."));
        QCOMPARE(memberBan->profile.displayName, QStringLiteral("Member One"));
        // Banning removes the member, so only the owner remains in the list.
        QCOMPARE(namesOf(runTask(owner.b().listMembers(den.id))), QStringList{"Owner"});

        // The existing ban on outsider blocks joining through a valid open invite.
        QCOMPARE(sentenceOf(outsider.b().joinServer(open.code)),
                 QStringLiteral("You are banned from this server."));
        QVERIFY(runTask(member.b().listServers()).isEmpty());
        // Differs by design: a banned person's reads answer nothing rather than a refusal.
        QVERIFY(runTask(member.b().listChannels(den.id)).isEmpty());
        // A banned person's attempt to ban the owner is refused.
        QCOMPARE(
            sentenceOf(member.b().banMember(den.id, owner.id, QStringLiteral("Turning the tables now."))),
            kNoPermission);

        // Unbanning lets the same open invite work again. Outsider's ban stays, so one ban is
        // left.
        runTask(owner.b().unbanMember(den.id, member.id));
        QCOMPARE(runTask(member.b().joinServer(open.code)).id, den.id);
        QCOMPARE(runTask(owner.b().listBans(den.id)).size(), 1);
    }

    void membersListOwnerFirstThenByNameWithRolesHighestFirst() {
        Person owner = signUp(QStringLiteral("Rowan Hale"));
        Person zed = signUp(QStringLiteral("zed"));
        Person amy = signUp(QStringLiteral("Amy"));
        const Server den = runTask(owner.b().createServer(QStringLiteral("Den")));
        runTask(zed.b().joinServer(den.inviteCode));
        runTask(amy.b().joinServer(den.inviteCode));
        const ServerRole low =
            runTask(owner.b().createRole(den.id, RoleDraft{QStringLiteral("Low"), "#112233", false, {}, {}}));
        const ServerRole high =
            runTask(owner.b().createRole(den.id, RoleDraft{QStringLiteral("High"), "#445566", true, {}, {}}));
        // Low is assigned before High, yet the roles come back High first.
        runTask(owner.b().setMemberRole(den.id, amy.id, low.id, true));
        runTask(owner.b().setMemberRole(den.id, amy.id, high.id, true));
        const QList<Member> members = runTask(zed.b().listMembers(den.id));
        // The owner comes first. Then "Amy" sorts before "zed" by name, though zed joined first.
        QCOMPARE(namesOf(members), (QStringList{"Rowan Hale", "Amy", "zed"}));
        QCOMPARE(members[0].role, QStringLiteral("owner"));
        QCOMPARE(members[1].roles, (QList<ServerRole>{high, low}));
        QVERIFY(members[2].roles.isEmpty());
    }

    void platformBanShutsTheAccountOut() {
        Person target = signUp(QStringLiteral("Target"));
        Person moderator = signUp(QStringLiteral("Moderator"));
        Person bystander = signUp(QStringLiteral("Bystander"));
        // The platform admin flag is set straight in the database, then seen through getSession.
        sharedStack().sql(
            sharedStack().project(),
            QStringLiteral("update public.profiles set is_platform_admin = true where id = '%1'")
                .arg(moderator.id));
        QVERIFY(runTask(moderator.b().getSession())->isPlatformAdmin);
        QCOMPARE(
            sentenceOf(moderator.b().platformBan(moderator.id, QStringLiteral("Banning my own account."))),
            QStringLiteral("You cannot ban your own account."));
        QCOMPARE(sentenceOf(moderator.b().platformBan(target.id, QStringLiteral("short"))),
                 QStringLiteral("A ban note needs at least 10 characters."));
        QCOMPARE(sentenceOf(bystander.b().platformBan(target.id, QStringLiteral("Not mine to decide."))),
                 kNoPermission);
        runTask(moderator.b().platformBan(target.id, QStringLiteral("Harassing people everywhere.")));
        const Profile banned = *runTask(target.b().getSession());
        QVERIFY(banned.bannedAt);
        QCOMPARE(banned.banReason, QStringLiteral("Harassing people everywhere."));
        // Once banned, every call tried here, reads and writes alike, fails with the same account
        // refusal.
        const QString refusal = QStringLiteral("Your account is not allowed to use TavrelChat.");
        QCOMPARE(sentenceOf(target.b().createServer(QStringLiteral("Again"))), refusal);
        QCOMPARE(sentenceOf(target.b().listAllFeedback()), refusal);
        QCOMPARE(sentenceOf(target.b().updateProfile(ProfileUpdate{QStringLiteral("Still Here"), {}, {}})),
                 refusal);
        // After sign-out the sign-in check answers first, instead of the ban sentence.
        runTask(target.b().signOut());
        QCOMPARE(sentenceOf(target.b().createServer(QStringLiteral("Again"))),
                 QStringLiteral("Sign in first."));
        QCOMPARE(sentenceOf(target.b().listServers()), QStringLiteral("Sign in first."));
    }

    void aProfileThatNeverShowsUp() {
        // The account exists but its profile row does not: five reads, 250 ms apart.
        Person ghost = signUp(QStringLiteral("Ghost"));
        sharedStack().sql(sharedStack().project(),
                          QStringLiteral("delete from public.profiles where id = '%1'").arg(ghost.id));
        // getSession must take at least 1250 ms, five times 250 ms, before giving up with no
        // profile.
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!runTask(ghost.b().getSession()));
        QVERIFY2(timer.elapsed() >= 1250, qPrintable(QString::number(timer.elapsed())));
        // Calls that need a profile then name the missing profile instead of a general refusal.
        QCOMPARE(
            sentenceOf(ghost.b().createServer(QStringLiteral("Haunt"))),
            QStringLiteral("Your profile is missing. Run the database script from the README, then sign in "
                           "again."));
    }
};

static const tavrel::test::TestClassRegistration<HostedAccountsTest> registration;

#include "tst_HostedAccounts.moc"

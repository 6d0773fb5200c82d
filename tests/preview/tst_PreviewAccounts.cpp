// Accounts, sessions, servers, invites, members and bans of the preview backend.

#include "Codes.h"
#include "PreviewTestSupport.h"
#include "TestMain.h"

#include <QJsonArray>

using namespace tavrel;
using namespace tavrel::preview;
using namespace tavrel::preview::testing;

namespace {

// Aggregate initialisation, so the arguments must follow SignUpRequest's field order: email,
// password, display name, then the two consents. Both consents default to true, so only rows about
// consent need to pass them.
SignUpRequest request(const QString& email, const QString& password, const QString& name, bool age = true,
                      bool rules = true) {
    return SignUpRequest{email, password, name, age, rules};
}

} // namespace

class PreviewAccountsTest : public QObject {
    Q_OBJECT

private slots:
    // Each row breaks one rule, or several, to pin down which message wins. Consent is checked
    // before the email, the email before the password, and the password before the name.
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
        // Consent is still missing here while the email, password and name are all bad, and only
        // the consent message comes back.
        QTest::newRow("no rules, bad email too") << true << false << "nope"
                                                 << "1"
                                                 << "x" << consent;
        QTest::newRow("email before password") << true << true << "nope"
                                               << "1"
                                               << "x"
                                               << "Enter a real email address.";
        QTest::newRow("password before name") << true << true << "a@b.co"
                                              << "1234567"
                                              << "x"
                                              << "Use a password of at least 8 characters.";
        // 73 characters are refused; the short-password rows show the lower bound of 8.
        QTest::newRow("long password") << true << true << "a@b.co" << QString(73, 'p') << "Blue Fox"
                                       << "That password is too long.";
        // The name trims to a single character, so surrounding spaces do not count towards the 2
        // to 32.
        QTest::newRow("name") << true << true << "a@b.co"
                              << "12345678"
                              << " x "
                              << "Display names need 2 to 32 characters.";
        QTest::newRow("taken in other capitals")
            << true << true << " FOX@Example.org "
            << "12345678"
            << "Blue Fox"
            << "An account with that email already exists. Log in instead.";
    }
    // A first account is made and then signed out, so the duplicate row has something to collide
    // with and every refused sign-up is checked for leaving no session behind.
    void signUpRefusals() {
        QFETCH(bool, age);
        QFETCH(bool, rules);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, name);
        QFETCH(QString, message);
        PreviewFixture f;
        // Created for the "taken in other capitals" row; the other rows pass a different email or
        // fail before it would matter.
        f.signUp(QStringLiteral("First"), QStringLiteral("fox@example.org"));
        runTask(f.b().signOut());
        QCOMPARE(failureOf(f.b().signUp(request(email, password, name, age, rules))), message);
        QVERIFY(!runTask(f.b().getSession()));
    }

    // After sign-out, accountEmail gives an empty string rather than failing. A wrong password and
    // an unknown account give the same message, and a malformed email is refused with its own
    // message before any account lookup.
    void signInAndOut() {
        PreviewFixture f;
        const QString me = f.signUp(QStringLiteral("Blue Fox"), QStringLiteral("fox@example.org"));
        QCOMPARE(runTask(f.b().accountEmail()), QStringLiteral("fox@example.org"));
        runTask(f.b().signOut());
        QVERIFY(!runTask(f.b().getSession()));
        QCOMPARE(runTask(f.b().accountEmail()), QString());
        QCOMPARE(failureOf(f.b().signIn(QStringLiteral("fox@example.org"), QStringLiteral("wrong pass"))),
                 QStringLiteral("That email and password don't match."));
        QCOMPARE(failureOf(f.b().signIn(QStringLiteral("rowan@demo.tavrelchat.invalid"),
                                        QStringLiteral("anything"))),
                 QStringLiteral("That email and password don't match."));
        QCOMPARE(failureOf(f.b().signIn(QStringLiteral("fox@"), QStringLiteral("correct horse"))),
                 QStringLiteral("Enter a real email address."));
        // Leading space and capitals still reach the same account, matching how sign-up normalises
        // emails.
        runTask(f.b().signIn(QStringLiteral(" FOX@EXAMPLE.ORG"), QStringLiteral("correct horse")));
        QCOMPARE(runTask(f.b().getSession())->id, me);

        // Salted digests only: the password itself is never stored.
        const QJsonObject account = f.storedDocument().value("users").toArray().last().toObject();
        QVERIFY(!f.storedText()->contains(QStringLiteral("correct horse")));
        // The stored salt is 8 characters, and the stored hash is sha256Hex of the salt, a colon,
        // then the password. With salt S, that is the digest of "S:correct horse".
        QCOMPARE(account.value("salt").toString().size(), 8);
        QCOMPARE(account.value("passwordHash").toString(),
                 sha256Hex(account.value("salt").toString() + QStringLiteral(":correct horse")));

        // A restart keeps the session.
        f.restart();
        QCOMPARE(runTask(f.b().getSession())->id, me);
    }

    // updateProfile collapses runs of spaces in the display name and trims it, then copies the new
    // profile into each membership and into the author card of an already sent message.
    void profileChangesReachMembersAndMessageCards() {
        PreviewFixture f;
        const QString me = f.signUp(QStringLiteral("Blue Fox"));
        const Message sent = f.send(seedIds::general, QStringLiteral("first words"));
        const QString den = runTask(f.b().createServer(QStringLiteral("Den"))).id;

        // A fixed prefix followed by 300 filler bytes; the test expects it to be taken as a JPEG,
        // going by the data URL it gets back.
        const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000104a46494600") + QByteArray(300, 'j');
        const Profile renamed =
            runTask(f.b().updateProfile(ProfileUpdate{QStringLiteral("  Red   Fox "), true, jpeg}));
        QCOMPARE(renamed.displayName, QStringLiteral("Red Fox"));
        QVERIFY(renamed.avatarUrl &&
                renamed.avatarUrl->startsWith(QStringLiteral("data:image/jpeg;base64,")));
        QCOMPARE(QByteArray::fromBase64(renamed.avatarUrl->section(',', 1).toLatin1()),
                 jpeg); // picture wins over clear

        // The seed server and a freshly created one must both show the new name, so every
        // membership copy is updated, not just one.
        for (const QString& server : {seedIds::server, den}) {
            const QList<Member> members = runTask(f.b().listMembers(server));
            const auto mine =
                std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.userId == me; });
            QCOMPARE(mine->profile.displayName, QStringLiteral("Red Fox"));
        }
        // The stored document holds its own profile copy in each member entry, so the rename has
        // to reach the data on disk as well as the listed members.
        const QJsonArray storedMembers = f.storedDocument().value("members").toArray();
        for (const QJsonValue& m : storedMembers) {
            if (m.toObject().value("userId").toString() == me)
                QCOMPARE(m.toObject().value("profile").toObject().value("displayName").toString(),
                         QStringLiteral("Red Fox"));
        }
        // The newest message is last on the page, and its author card carries the new name and
        // avatar, not those in effect when it was sent.
        const MessagePage page = runTask(f.b().listMessages(seedIds::general, std::nullopt));
        QCOMPARE(page.messages.last().id, sent.id);
        QCOMPARE(page.messages.last().author.displayName, QStringLiteral("Red Fox"));
        QCOMPARE(page.messages.last().author.avatarUrl, renamed.avatarUrl);

        // An empty name leaves the name unchanged, and the clear flag with no picture removes the
        // avatar.
        const Profile cleared = runTask(f.b().updateProfile(ProfileUpdate{{}, true, {}}));
        QVERIFY(!cleared.avatarUrl);
        QCOMPARE(cleared.displayName, QStringLiteral("Red Fox"));
    }

    void avatarAddressLimit_data() {
        QTest::addColumn<int>("payloadBytes");
        QTest::addColumn<QString>("message");
        // "data:image/jpeg;base64," is 23 characters; Base64 grows in steps of 4.
        QTest::newRow("199999 characters") << 149982 << QString();
        QTest::newRow("200003 characters") << 149985 << QStringLiteral("That image is too large.");
        // An empty payload is refused as unreadable, not as too large.
        QTest::newRow("empty") << 0 << QStringLiteral("Could not read that image.");
    }
    // leftJustified pads the prefix with filler up to the payload size. failureOf gives "<no
    // error>" when the task succeeds, so an accepted row compares against that and then checks the
    // stored address length.
    void avatarAddressLimit() {
        QFETCH(int, payloadBytes);
        QFETCH(QString, message);
        PreviewFixture f;
        f.signUp(QStringLiteral("Blue Fox"));
        QByteArray jpeg;
        if (payloadBytes > 0)
            jpeg = QByteArray::fromHex("ffd8ffe000104a46494600").leftJustified(payloadBytes, 'j');
        const QString failure = failureOf(f.b().updateProfile(ProfileUpdate{{}, {}, jpeg}));
        QCOMPARE(failure, message.isEmpty() ? QStringLiteral("<no error>") : message);
        if (message.isEmpty())
            QCOMPARE(runTask(f.b().getSession())->avatarUrl->size(), 23 + (payloadBytes + 2) / 3 * 4);
    }

    void serversAreCreatedListedRenamedLeftAndDeleted() {
        PreviewFixture f;
        const QString me = f.signUp(QStringLiteral("Blue Fox"));
        // Moving the clock puts the new server after the seed server, so the oldest-first order
        // can be checked.
        f.clock.advanceMs(1000);
        const Server den = runTask(f.b().createServer(QStringLiteral("  The   Den ")));
        QCOMPARE(den.name, QStringLiteral("The Den"));
        QCOMPARE(den.ownerId, me);
        // A new server gets an 8-character invite code, and its one initial invite carries the
        // same code.
        QCOMPARE(den.inviteCode.size(), 8);
        QCOMPARE(runTask(f.b().listServers()).last().id, den.id); // oldest first

        const QList<Channel> channels = runTask(f.b().listChannels(den.id));
        QCOMPARE(channels.size(), 1);
        QCOMPARE(channels.first().name, QStringLiteral("welcome"));
        const MessagePage welcome = runTask(f.b().listMessages(channels.first().id, std::nullopt));
        QCOMPARE(welcome.messages.first().content,
                 QStringLiteral("Welcome to The Den. This channel is yours."));
        // The owner's own welcome message does not count as a mention.
        QVERIFY(runTask(f.b().listMentions()).isEmpty());
        const QList<Invite> invites = runTask(f.b().listInvites(den.id));
        QCOMPARE(invites.size(), 1);
        QCOMPARE(invites.first().code, den.inviteCode);

        QCOMPARE(runTask(f.b().renameServer(den.id, QStringLiteral("Burrow"))).name,
                 QStringLiteral("Burrow"));
        // A one-character name falls below the 2 to 80 range, and the server keeps the name
        // "Burrow".
        QCOMPARE(failureOf(f.b().renameServer(den.id, QStringLiteral("B"))),
                 QStringLiteral("Server names need 2 to 80 characters."));
        QCOMPARE(failureOf(f.b().renameServer(seedIds::server, QStringLiteral("Mine now"))),
                 QStringLiteral("Only the server owner can do that."));
        QCOMPARE(failureOf(f.b().deleteServer(QStringLiteral("missing"))),
                 QStringLiteral("That server is gone."));

        // Leaving: the owner may not; a non-member leaves silently.
        QCOMPARE(
            failureOf(f.b().leaveServer(den.id)),
            QStringLiteral("You own this server. Delete it from Server settings if you want to close it."));
        // The second leave finds the account no longer a member and returns without error.
        runTask(f.b().leaveServer(seedIds::server));
        runTask(f.b().leaveServer(seedIds::server));
        // The seed server is gone from the list, leaving only the new one.
        QCOMPARE(runTask(f.b().listServers()).size(), 1);

        // Deleting removes the messages of all its channels and nothing of other servers.
        const QString second = runTask(f.b().createChannel(den.id, QStringLiteral("second"), {})).id;
        const Message inSecond = f.send(second, QStringLiteral("going soon"));
        // At this point the store holds the seed's 7 messages, the new server's welcome message
        // and the one sent to "second", 9 in all.
        const int before = f.storedDocument().value("messages").toArray().size();
        runTask(f.b().deleteServer(den.id));
        const QJsonArray messages = f.storedDocument().value("messages").toArray();
        // Both messages of the deleted server go: the welcome message and "going soon".
        QCOMPARE(messages.size(), before - 2);
        for (const QJsonValue& m : messages)
            QVERIFY(m.toObject().value("id").toString() != inSecond.id);
        QCOMPARE(messages.size(), 7); // the seed's own messages remain
        QVERIFY(runTask(f.b().listServers()).isEmpty());
    }

    // createInvite takes a duration word and an optional use cap. "never" and an unknown word both
    // give no expiry, "1h" expires 3600 seconds from the clock's now, and "30m" also carries a cap
    // of 0.
    void joiningWithInvites() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Owner"));
        const Server den = runTask(f.b().createServer(QStringLiteral("Den")));
        const Invite once = runTask(f.b().createInvite(den.id, QStringLiteral("never"), 1));
        QVERIFY(!once.expiresAt);
        const Invite hour = runTask(f.b().createInvite(den.id, QStringLiteral("1h"), std::nullopt));
        QCOMPARE(hour.expiresAt, isoTimestamp(f.clock.now().addSecs(3600)));
        const Invite odd = runTask(f.b().createInvite(den.id, QStringLiteral("fortnight"), std::nullopt));
        QVERIFY(!odd.expiresAt);
        const Invite both = runTask(f.b().createInvite(den.id, QStringLiteral("30m"), 0));

        const QString joiner = f.signUp(QStringLiteral("Joiner"));
        // Codes are matched regardless of case. With a cap of 1, the first join uses it up, for
        // the same account and for anyone after.
        QCOMPARE(runTask(f.b().joinServer(once.code.toLower())).id, den.id);
        QCOMPARE(failureOf(f.b().joinServer(once.code)), QStringLiteral("That invite has been used up."));
        f.signUp(QStringLiteral("Late Comer"));
        QCOMPARE(failureOf(f.b().joinServer(once.code)), QStringLiteral("That invite has been used up."));
        QCOMPARE(failureOf(f.b().joinServer(QStringLiteral("zzzz-zzzz"))),
                 QStringLiteral("That invite code does not match a server."));
        // A code of only a dash and spaces is treated as not matching any server rather than as
        // malformed.
        QCOMPARE(failureOf(f.b().joinServer(QStringLiteral(" - "))),
                 QStringLiteral("That invite code does not match a server."));
        // 31 minutes is past the "30m" invite but well inside the "1h" one.
        f.clock.advanceMs(31 * 60 * 1000);
        QCOMPARE(failureOf(f.b().joinServer(both.code)), QStringLiteral("That invite has expired."));
        // Late Comer is the account signed in here, so this join is the one use the owner later
        // sees counted.
        QCOMPARE(runTask(f.b().joinServer(hour.code)).id, den.id);
        // Already a member: nothing changes, the server still comes back, no use is counted.
        QCOMPARE(runTask(f.b().joinServer(hour.code)).id, den.id);
        // Only the owner may list invites.
        f.signIn(QStringLiteral("Owner"));
        const QList<Invite> usable = runTask(f.b().listInvites(den.id));
        const auto listedHour =
            std::find_if(usable.begin(), usable.end(), [&](const Invite& i) { return i.id == hour.id; });
        QCOMPARE(listedHour->useCount, 1);
        // Used-up and expired invites are left out of the listing.
        QVERIFY(std::none_of(usable.begin(), usable.end(),
                             [&](const Invite& i) { return i.id == once.id || i.id == both.id; }));

        // Seed code in lower case while its invite stands; a regenerated code replaces it.
        QCOMPARE(runTask(f.b().joinServer(QStringLiteral("grove123"))).id, seedIds::server);
        // Regenerating gives a new code, and the server's old code is reported as revoked rather
        // than unknown.
        const QString fresh = runTask(f.b().regenerateInvite(den.id));
        QVERIFY(fresh != den.inviteCode);
        f.signIn(QStringLiteral("Late Comer"));
        QCOMPARE(failureOf(f.b().joinServer(den.inviteCode)), QStringLiteral("That invite was revoked."));
        QCOMPARE(runTask(f.b().joinServer(fresh)).id, den.id);

        // Revoking.
        f.signIn(QStringLiteral("Owner"));
        // Revoking the same invite twice succeeds both times, whereas an id that never existed
        // fails.
        runTask(f.b().revokeInvite(hour.id));
        runTask(f.b().revokeInvite(hour.id));
        QCOMPARE(failureOf(f.b().revokeInvite(QStringLiteral("nope"))),
                 QStringLiteral("That invite is already gone."));
        // The seed server's invite belongs to another owner, so revoking it is refused, as is
        // listing that server's invites.
        QCOMPARE(failureOf(f.b().revokeInvite(seedIds::invite)),
                 QStringLiteral("Only the server owner can do that."));
        QCOMPARE(failureOf(f.b().listInvites(seedIds::server)),
                 QStringLiteral("Only the server owner can do that."));
        Q_UNUSED(joiner);
    }

    // Three accounts are created, and the last sign-up, Owner, is the session that creates the
    // server. Member One then joins, and Owner signs back in to moderate.
    void bansKeepPeopleOut() {
        PreviewFixture f;
        const QString outsider = f.signUp(QStringLiteral("Outsider"));
        const QString member = f.signUp(QStringLiteral("Member One"));
        const QString owner = f.signUp(QStringLiteral("Owner"));
        const Server den = runTask(f.b().createServer(QStringLiteral("Den")));
        const Invite open = runTask(f.b().createInvite(den.id, QStringLiteral("never"), std::nullopt));
        f.signIn(QStringLiteral("Member One"));
        runTask(f.b().joinServer(den.inviteCode));
        f.signIn(QStringLiteral("Owner"));

        QCOMPARE(failureOf(f.b().banMember(den.id, member, QStringLiteral("short"))),
                 QStringLiteral("A ban note needs at least 10 characters."));
        QCOMPARE(failureOf(f.b().banMember(den.id, owner, QStringLiteral("Banning myself today."))),
                 QStringLiteral("You cannot ban yourself."));
        // The ban note is trimmed before it is stored, as the listing below shows.
        runTask(f.b().banMember(den.id, member, QStringLiteral("  Spamming the channels.  ")));
        // Banning someone who never joined is allowed. A second ban of the same person replaces
        // the note instead of adding an entry, so two bans are listed.
        runTask(f.b().banMember(den.id, outsider, QStringLiteral("Known troublemaker here.")));
        runTask(f.b().banMember(den.id, outsider, QStringLiteral("Known troublemaker, again.")));
        QList<ServerBan> bans = runTask(f.b().listBans(den.id));
        QCOMPARE(bans.size(), 2);
        QCOMPARE(bans.first().reason, QStringLiteral("Spamming the channels."));
        QCOMPARE(bans.first().profile.displayName, QStringLiteral("Member One"));
        QCOMPARE(bans.last().reason, QStringLiteral("Known troublemaker, again."));
        // The ban also removes the membership, leaving only the owner.
        QCOMPARE(runTask(f.b().listMembers(den.id)).size(), 1);

        f.signIn(QStringLiteral("Outsider"));
        // A banned person's join is refused.
        QCOMPARE(failureOf(f.b().joinServer(open.code)), QStringLiteral("You are banned from this server."));
        f.signIn(QStringLiteral("Member One"));
        // While banned, a former member is refused with the ban message, and the server is left
        // out of their server list.
        QCOMPARE(failureOf(f.b().listChannels(den.id)), QStringLiteral("You are banned from this server."));
        const QList<Server> servers = runTask(f.b().listServers());
        QVERIFY(
            std::none_of(servers.begin(), servers.end(), [&](const Server& s) { return s.id == den.id; }));

        f.signIn(QStringLiteral("Owner"));
        QCOMPARE(runTask(f.b().listInvites(den.id)).last().useCount, 0); // the refused join counted nothing
        // Unbanning does not restore the membership: the person is simply not in the server until
        // they join again with an invite.
        runTask(f.b().unbanMember(den.id, member));
        f.signIn(QStringLiteral("Member One"));
        QCOMPARE(failureOf(f.b().listChannels(den.id)), QStringLiteral("You are not in this server."));
        QCOMPARE(runTask(f.b().joinServer(open.code)).id, den.id);
    }

    // Rowan Hale leads although "Amy" sorts earlier, so the seed server's owner is placed ahead of
    // the name order.
    void membersListOwnerFirstThenByName() {
        PreviewFixture f;
        f.signUp(QStringLiteral("zed"));
        f.signUp(QStringLiteral("Amy"));
        const QList<Member> members = runTask(f.b().listMembers(seedIds::server));
        QStringList names;
        for (const Member& m : members)
            names << m.profile.displayName;
        QCOMPARE(names, (QStringList{"Rowan Hale", "Amy", "Ivy Marsh", "Tobin Reed", "zed"}));
    }

    // Moderator is the session here, because it signed up last.
    void platformBanShutsTheAccountOut() {
        PreviewFixture f;
        const QString target = f.signUp(QStringLiteral("Target"));
        const QString moderator = f.signUp(QStringLiteral("Moderator"));
        QCOMPARE(failureOf(f.b().platformBan(moderator, QStringLiteral("Banning my own account."))),
                 QStringLiteral("You cannot ban your own account."));
        QCOMPARE(failureOf(f.b().platformBan(QStringLiteral("ghost"), QStringLiteral("Nobody by that id."))),
                 QStringLiteral("That person was not found."));
        runTask(f.b().platformBan(target, QStringLiteral("Harassing people everywhere.")));
        // Signing in still succeeds, and the session profile carries the ban time and note.
        f.signIn(QStringLiteral("Target")); // signing in still works
        const Profile banned = *runTask(f.b().getSession());
        QVERIFY(banned.bannedAt);
        QCOMPARE(banned.banReason, QStringLiteral("Harassing people everywhere."));
        const QString refusal = QStringLiteral("Your account is not allowed to use TavrelChat.");
        // Each account action checked is refused with the same message while the ban stands.
        QCOMPARE(failureOf(f.b().listServers()), refusal);
        QCOMPARE(failureOf(f.b().createServer(QStringLiteral("Again"))), refusal);
        QCOMPARE(failureOf(f.b().sendMessage(seedIds::general, QStringLiteral("hi"), {})), refusal);
        runTask(f.b().signOut());
        // With no session, createServer asks for sign-in, while listServers returns an empty list
        // instead of failing.
        QCOMPARE(failureOf(f.b().createServer(QStringLiteral("Again"))), QStringLiteral("Sign in first."));
        QVERIFY(runTask(f.b().listServers()).isEmpty());
    }
};

// Registers the class with the shared runner under the name that main lists.
static const tavrel::test::TestClassRegistration<PreviewAccountsTest> registration;

#include "tst_PreviewAccounts.moc"

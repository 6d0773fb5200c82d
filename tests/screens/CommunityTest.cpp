// The main layout's shared state on the real preview backend: the first loads and the way to the
// first server and channel, what a change of open server resets, changes made by another client,
// the way back to "/" when a server can no longer be seen, the invite kept at sign-in, mention
// notices, the member list with its menus, and leaving a server.

#include "DisplayHelpers.h"
#include "FriendlyError.h"
#include "LayoutFixture.h"
#include "MemberListModel.h"
#include "ServerListModel.h"
#include "TestMain.h"

#include <QSignalSpy>
#include <QTest>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Fixed ids the tests expect the preview backend to give "The Grove", the server a newly signed-up
// account starts in, and two of its channels. Routes, presence and mentions below are built from
// them.
const QString grove = QStringLiteral("00000000-0000-4000-8000-0000000000b1");
const QString welcome = QStringLiteral("00000000-0000-4000-8000-0000000000c1");
const QString general = QStringLiteral("00000000-0000-4000-8000-0000000000c2");

// Builds the route the router is compared against. For example, channelRoute(grove, welcome) gives
// "/s/" + grove + "/c/" + welcome.
QString channelRoute(const QString& serverId, const QString& channelId) {
    return QStringLiteral("/s/") + serverId + QStringLiteral("/c/") + channelId;
}

// Keeps the context's channel order, so a comparison with a list literal checks the order as well
// as the names.
QStringList channelNames(const CommunityContext& community) {
    QStringList names;
    for (const Channel& channel : community.channels())
        names.append(channel.name);
    return names;
}

// Finds a member row by display name and returns the first match, or nullptr when no row has that
// name. Callers check the result with QVERIFY before they read from it.
const MemberRow* memberRow(const CommunityContext& community, const QString& name) {
    for (const MemberRow& row : community.memberModel()->rows()) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

// Reduces menu entries to the value under "text" in each entry's map, keeping their order, so menu
// checks compare only the visible labels. An entry without that key yields an empty string.
QStringList texts(const QVariantList& entries) {
    QStringList list;
    for (const QVariant& entry : entries)
        list.append(entry.toMap().value(QStringLiteral("text")).toString());
    return list;
}

} // namespace

// Each test builds its own LayoutFixture, so accounts, servers, router history and timers never
// carry over from one test to the next.
class CommunityTest : public QObject {
    Q_OBJECT

private slots:
    void opensTheFirstServerAndItsFirstChannel() {
        LayoutFixture f;
        f.signUp(QStringLiteral("Zoë Ward"), QStringLiteral("zoe@example.com"));
        auto community = f.open();

        // "/" gives way to the first server, which gives way to its first channel; neither step
        // leaves a history entry behind.
        QTRY_COMPARE(f.router.path(), channelRoute(grove, welcome));
        // Both redirects, from "/" to the server and from the server to its channel, happen
        // without adding to history, so the count stays at the single starting entry.
        QCOMPARE(f.router.history().size(), 1);
        QVERIFY(community->previewMode());
        QCOMPARE(community->serverName(), QStringLiteral("The Grove"));
        // A person who does not own the server is refused both the owner's status and the right to
        // rearrange channels.
        QVERIFY(!community->isOwner());
        QVERIFY(!community->canArrange());
        QCOMPARE(channelNames(*community), QStringList({"welcome", "general", "seedlings"}));
        // The new account is in exactly one server, and its row is flagged open because the route
        // points into it.
        QCOMPARE(community->serverModel()->rows().size(), 1);
        QVERIFY(community->serverModel()->rows().first().open);
        // The expected value comes from the same initials helper the model relies on rather than
        // from a literal, so only the wiring is tested here.
        QCOMPARE(community->serverModel()->rows().first().initials, initials(QStringLiteral("The Grove")));
        // The count of four includes the person who just signed up, who is listed with self set
        // and the detail "Member".
        QCOMPARE(community->memberCount(), 4);
        const MemberRow* owner = memberRow(*community, QStringLiteral("Rowan Hale"));
        QVERIFY(owner);
        QVERIFY(owner->owner);
        QCOMPARE(owner->detail, QStringLiteral("Owner"));
        const MemberRow* self = memberRow(*community, QStringLiteral("Zoë Ward"));
        QVERIFY(self && self->self);
        QCOMPARE(self->detail, QStringLiteral("Member"));
    }

    void withoutServersHomeShowsTheEmptyState() {
        LayoutFixture f;
        f.signUp(QStringLiteral("Zoë Ward"), QStringLiteral("zoe@example.com"));
        // Leaving the only server before the layout opens makes the first server list load come
        // back empty, so nothing redirects away from "/".
        runTask(f.backend.leaveServer(grove));
        auto community = f.open();
        QCOMPARE(community->homeState(), QStringLiteral("empty"));
        QCOMPARE(community->homeText(), QStringLiteral("You are not in a server yet."));
        QCOMPARE(
            community->homeDetail(),
            QStringLiteral("Create one for your people, or join with a code someone sent you. The plus and "
                           "person buttons are on the left."));
        QCOMPARE(f.router.path(), QStringLiteral("/"));
        QVERIFY(!community->hasServer());
        // With no server open, the rail still stands but the sidebar does not, matching
        // LayoutColumns::at with no server.
        QVERIFY(community->railDrawn());
        QVERIFY(!community->sidebarDrawn());
    }

    void changingTheOpenServerStartsAfresh() {
        LayoutFixture f;
        f.signUp(QStringLiteral("Zoë Ward"), QStringLiteral("zoe@example.com"));
        const Server club = f.createServer(QStringLiteral("Book Club"));
        auto community = f.open();
        // Waiting for the first load means the tone spy and the later channelsChanged spy see only
        // what this test does next.
        QTRY_VERIFY(community->channelsReady());
        QSignalSpy tones(community.get(), &CommunityContext::tonePlayed);
        // Moving on 1000 ms passes the tone rule's settle wait for the first server, so the
        // presence change below is allowed to play a tone.
        f.timers.advance(1000);
        VoicePeer ivy;
        ivy.userId = QStringLiteral("ivy");
        ivy.name = QStringLiteral("Ivy");
        ivy.channelId = general;
        f.backend.setVoicePresence(grove, ivy);
        QCOMPARE(community->voiceRoster().size(), 1);
        QCOMPARE(tones.count(), 1); // someone joined a voice channel of the open server

        // Another server: its lists are emptied before anything else, then loaded for it alone.
        QSignalSpy readiness(community.get(), &CommunityContext::channelsChanged);
        bool emptiedFirst = false;
        connect(community.get(), &CommunityContext::channelsChanged, this, [&] {
            if (readiness.count() == 1)
                emptiedFirst = !community->channelsReady() && community->channels().isEmpty() &&
                               community->memberList().isEmpty() && community->voiceRoster().isEmpty();
        });
        f.openServer(*community, club.id);
        QVERIFY(emptiedFirst);
        // The new server has only the "welcome" channel, and its creator is its single member and
        // owner.
        QCOMPARE(channelNames(*community), QStringList({"welcome"}));
        QCOMPARE(community->memberCount(), 1);
        QVERIFY(community->isOwner());
        QVERIFY(community->canArrange());

        // The old server's listeners are gone: its roster no longer reaches the layout...
        f.backend.setVoicePresence(grove, std::nullopt);
        QVERIFY(community->voiceRoster().isEmpty());
        // ...and the new server's tones wait for its roster to settle again.
        ivy.channelId = community->channels().first().id;
        f.backend.setVoicePresence(club.id, ivy);
        // Switching servers restarted the settle wait, so this first roster for the new server
        // only records who is present and plays nothing.
        QCOMPARE(tones.count(), 1);
        // 800 ms is enough for the settle wait to end. The next roster change, Ivy leaving, is
        // therefore heard as a "leave" tone.
        f.timers.advance(800);
        f.backend.setVoicePresence(club.id, std::nullopt);
        QCOMPARE(tones.count(), 2);
        // The spy records each emission's arguments, and the first argument is the tone's name.
        QCOMPARE(tones.last().first().toString(), QStringLiteral("leave"));

        // A change made by another client reaches the layout through the server's listener.
        f.createChannel(club.id, QStringLiteral("reading-list"));
        // QTRY is needed because the listener's update arrives asynchronously after the backend
        // call returns.
        QTRY_COMPARE(channelNames(*community), QStringList({"welcome", "reading-list"}));
    }

    void aServerThatCannotBeSeenSendsThePersonHome() {
        LayoutFixture f;
        f.signUp(QStringLiteral("Zoë Ward"), QStringLiteral("zoe@example.com"));
        const Server club = f.createServer(QStringLiteral("Book Club"));
        auto community = f.open();
        // The account is in two servers here, so the Grove is opened explicitly rather than
        // relying on whichever is listed first.
        f.openServer(*community, grove);
        QTRY_COMPARE(f.router.path(), channelRoute(grove, welcome));

        // Removed from the server elsewhere: the next load fails and the person goes to "/", which
        // opens the next server they are in.
        runTask(f.backend.leaveServer(grove));
        // This wording is one of the phrases meansNoAccess accepts, which is what sends the layout
        // back to "/".
        QTRY_COMPARE(community->notice(), QStringLiteral("You are not in this server."));
        // From "/", the layout opens the remaining server, Book Club, and its row is the only one
        // left in the list.
        QTRY_VERIFY(f.router.path().startsWith(QStringLiteral("/s/") + club.id));
        QCOMPARE(community->serverModel()->rows().size(), 1);
    }

    void theKeptInviteIsUsedOnceAcrossLayouts() {
        LayoutFixture f;
        // Ann creates Book Club so that Ben, signed up next, has someone else's invite code to
        // join with.
        f.signUp(QStringLiteral("Ann Lee"), QStringLiteral("ann@example.com"));
        const Server club = f.createServer(QStringLiteral("Book Club"));
        f.signUp(QStringLiteral("Ben Okafor"), QStringLiteral("ben@example.com"));
        // The kept code is stored in lower case, and the join below still succeeds with it.
        f.sessionStore.set(SessionStore::joinKey(), club.inviteCode.toLower());
        // With holdJoins set, the backend keeps the join pending until release(), so both layouts
        // act while it is still running.
        f.backend.holdJoins = true;

        // Two layouts (and more passes) while the join waits: one join is sent.
        auto first = f.open();
        auto second = f.open();
        first->continueInvite();
        second->continueInvite();
        // Both layouts share the fixture's single SessionStore. Its joinRunning flag, set by the
        // first layout, stops the second from sending a join of its own.
        QCOMPARE(f.backend.calls.count(QStringLiteral("joinServer")), 1);
        QVERIFY(f.sessionStore.joinRunning());

        f.backend.release();
        QTRY_COMPARE(first->notice(), QStringLiteral("You joined Book Club."));
        // Only the layout that sent the join reports it. The kept code and the running flag are
        // then both cleared.
        QCOMPARE(second->notice(), QString());
        QVERIFY(!f.sessionStore.get(SessionStore::joinKey()));
        QVERIFY(!f.sessionStore.joinRunning());
        QTRY_VERIFY(f.router.path().startsWith(QStringLiteral("/s/") + club.id));
        QTRY_VERIFY(first->hasServer());
        QCOMPARE(first->serverName(), QStringLiteral("Book Club"));

        // A code that no longer works is reported and forgotten.
        f.backend.holdJoins = false;
        // The expected notice is the backend's own refusal for the same code, so the test follows
        // the backend's wording rather than a literal.
        const QString refusal = failureOf(f.backend.joinServer(QStringLiteral("NOPE2345")));
        f.sessionStore.set(SessionStore::joinKey(), QStringLiteral("NOPE2345"));
        first->continueInvite();
        QTRY_COMPARE(first->notice(), refusal);
        QVERIFY(!f.sessionStore.get(SessionStore::joinKey()));
        QVERIFY(!f.sessionStore.joinRunning());
    }

    void aNewMentionRaisesADesktopNotice() {
        LayoutFixture f;
        f.signUp(QStringLiteral("Zoë Ward"), QStringLiteral("zoe@example.com"));
        // Starting from an empty mention list makes the first announcement news.
        f.backend.mentions = QList<Mention>{};
        auto community = f.open();
        f.openServer(*community, grove);
        QSignalSpy notices(community.get(), &CommunityContext::mentionNotified);

        const Mention inGeneral{QStringLiteral("m1"), QStringLiteral("msg1"), grove, general, QString()};
        // This mention points at a server and channel the layout does not know, so no channel name
        // can be given for it.
        const Mention elsewhere{QStringLiteral("m2"), QStringLiteral("msg2"), QStringLiteral("other-server"),
                                QStringLiteral("other-channel"), QString()};
        // Each call replaces the whole list, so a mention left out of the new list counts as read.
        const auto announce = [&](QList<Mention> mentions) {
            f.backend.mentions = std::move(mentions);
            // Any change of mentions makes the backend tell its mention listeners.
            runTask(f.backend.markChannelMentionsRead(QStringLiteral("nothing-here")));
        };

        announce({inGeneral});
        QTRY_COMPARE(f.host.notifications.size(), 1);
        // The notice pairs the app's name with the text from mentionBody, which names the channel
        // because general is among the open server's channels.
        QCOMPARE(f.host.notifications.last(),
                 qMakePair(QStringLiteral("TavrelChat"), QStringLiteral("You were mentioned in #general.")));
        QCOMPARE(community->mentionCounts().value(general), 1);
        // The open server's row is flagged while any of its channels has an unread mention.
        QVERIFY(community->serverModel()->rows().first().mentioned);

        announce({inGeneral, elsewhere});
        QTRY_COMPARE(f.host.notifications.size(), 2);
        // Only the newly added mention drives the notice. It is in an unknown channel, so the body
        // has no channel name.
        QCOMPARE(f.host.notifications.last().second, QStringLiteral("You were mentioned."));

        // Reading mentions is reported too, but is no news.
        announce({elsewhere});
        QTRY_VERIFY(community->mentionCounts().isEmpty());
        // Reading mentions raises no new notice: the count stays at the two from the earlier
        // announcements.
        QCOMPARE(notices.count(), 2);
        QVERIFY(!community->serverModel()->rows().first().mentioned);

        // With the window in front the layout still asks; the notifier stays quiet.
        f.host.windowInFront = true;
        // A fresh mention id makes this count as new even though it is in the same channel as the
        // first.
        const Mention again{QStringLiteral("m3"), QStringLiteral("msg3"), grove, general, QString()};
        announce({again});
        QTRY_COMPARE(notices.count(), 3);
        QCOMPARE(f.host.notifications.size(), 2);
    }

    void memberRowsAndTheirMenus() {
        LayoutFixture f;
        // Ben signs up first; Zoë, signed in last, creates Book Club and owns it.
        f.signUp(QStringLiteral("Ben Okafor"), QStringLiteral("ben@example.com"));
        f.signUp(QStringLiteral("Zoë Ward"), QStringLiteral("zoe@example.com"));
        const Server club = f.createServer(QStringLiteral("Book Club"));
        const QString zoeId = f.auth.profileId();
        f.signIn(QStringLiteral("ben@example.com"));
        const QString benId = f.auth.profileId();
        // Ben joins with the invite code. Signing back in as Zoë lets the server's owner create
        // roles and hand them out.
        runTask(f.backend.joinServer(club.inviteCode));
        f.signIn(QStringLiteral("zoe@example.com"));
        const ServerRole gardener =
            f.createRole(club.id, QStringLiteral("Gardener"), QStringLiteral("#5E8F3A"));
        const ServerRole lead = f.createRole(club.id, QStringLiteral("Lead"), QStringLiteral("#C4523A"));
        // Lead is given before Gardener, although Gardener was created first.
        runTask(f.backend.setMemberRole(club.id, benId, lead.id, true));
        runTask(f.backend.setMemberRole(club.id, benId, gardener.id, true));

        auto community = f.open();
        f.openServer(*community, club.id);
        const MemberRow* ben = memberRow(*community, QStringLiteral("Ben Okafor"));
        QVERIFY(ben);
        // The newer role sits higher, whatever order the roles were given in.
        QCOMPARE(ben->nameColor, QStringLiteral("#C4523A"));
        // The detail shows only the highest role's name, and that role's colour tints the name.
        QCOMPARE(ben->detail, QStringLiteral("Lead"));
        QVERIFY(!ben->owner);
        const MemberRow* zoe = memberRow(*community, QStringLiteral("Zoë Ward"));
        QVERIFY(zoe && zoe->owner && zoe->self);
        // Zoë holds no role, so her name gets no colour.
        QCOMPARE(zoe->nameColor, QString());

        // Her own row offers only her profile. Another member's row offers report, block and ban,
        // in that order.
        QCOMPARE(texts(community->memberMenu(zoeId, false)), QStringList{"Profile and theme"});
        QCOMPARE(texts(community->memberMenu(benId, false)),
                 QStringList({"Report Ben Okafor", "Block", "Ban from server"}));

        QSignalSpy dialogs(community.get(), &CommunityContext::dialogRequested);
        // Ban and report open dialogs instead of acting. The signal carries the dialog's kind
        // first and a map of its details second.
        community->memberAction(benId, QStringLiteral("ban"), false);
        QCOMPARE(dialogs.count(), 1);
        QCOMPARE(dialogs.last().at(0).toString(), QStringLiteral("ban"));
        QCOMPARE(dialogs.last().at(1).toMap().value(QStringLiteral("displayName")).toString(),
                 QStringLiteral("Ben Okafor"));
        community->memberAction(benId, QStringLiteral("report"), true);
        QCOMPARE(dialogs.last().at(1).toMap().value(QStringLiteral("reportTitle")).toString(),
                 QStringLiteral("Report Ben Okafor"));

        // Blocking from the drop-down says so; from the right-click menu it does not.
        community->memberAction(benId, QStringLiteral("block"), false);
        QTRY_COMPARE(community->notice(), QStringLiteral("Blocked Ben Okafor. They are not told."));
        // Blocking is shown in the row's detail, appended after the top role's name.
        QCOMPARE(memberRow(*community, QStringLiteral("Ben Okafor"))->detail,
                 QStringLiteral("Lead · Blocked"));
        QCOMPARE(texts(community->memberMenu(benId, true)),
                 QStringList({"Report Ben Okafor", "Unblock", "Ban from server"}));
        // An empty text clears the notice at once. The check at the end then shows that the
        // right-click block left it empty.
        community->notify(QString());
        community->memberAction(benId, QStringLiteral("unblock"), true);
        QTRY_COMPARE(memberRow(*community, QStringLiteral("Ben Okafor"))->detail, QStringLiteral("Lead"));
        community->memberAction(benId, QStringLiteral("block"), true);
        QTRY_VERIFY(memberRow(*community, QStringLiteral("Ben Okafor"))->blocked);
        QCOMPARE(community->notice(), QString());
    }

    void finishedDialogsOpenWhatTheyMade() {
        LayoutFixture f;
        f.signUp(QStringLiteral("Zoë Ward"), QStringLiteral("zoe@example.com"));
        auto community = f.open();
        QTRY_COMPARE(f.router.path(), channelRoute(grove, welcome));

        // A created server is listed and opened at its first channel.
        const Server made = runTask(f.backend.createServer(QStringLiteral("Night Owls")));
        // The arguments are the dialog's kind, its details map, and the id of what it made.
        community->dialogFinished(QStringLiteral("createServer"), {}, made.id);
        QTRY_VERIFY(f.router.path().startsWith(QStringLiteral("/s/") + made.id + QStringLiteral("/c/")));
        QCOMPARE(community->serverName(), QStringLiteral("Night Owls"));

        // A created channel opens; a renamed one leaves the route alone.
        const Channel lounge =
            runTask(f.backend.createChannel(made.id, QStringLiteral("lounge"), ChannelOptions{}));
        // An empty channelId in the details means the dialog created a channel, so the route moves
        // to it.
        community->dialogFinished(QStringLiteral("channel"), {{QStringLiteral("channelId"), QString()}},
                                  lounge.id);
        QTRY_COMPARE(f.router.path(), channelRoute(made.id, lounge.id));
        QTRY_VERIFY(community->channels().size() > 1);
        const QString first = community->channels().first().id;
        QVERIFY(first != lounge.id);
        // The route is first moved to another channel. Finishing an edit of lounge, whose id is
        // given in the details, must then leave the route where it is.
        community->openChannel(first);
        community->dialogFinished(QStringLiteral("channel"), {{QStringLiteral("channelId"), lounge.id}},
                                  lounge.id);
        // QCOMPARE is used instead of QTRY, so the route must be unchanged right after the call.
        QCOMPARE(f.router.path(), channelRoute(made.id, first));
    }

    void leavingFromTheServerMenu() {
        LayoutFixture f;
        f.signUp(QStringLiteral("Zoë Ward"), QStringLiteral("zoe@example.com"));
        auto community = f.open();
        QTRY_VERIFY(community->channelsReady());
        // A member who is not the owner sees "Leave server" in the header menu.
        QCOMPARE(texts(community->headerMenu()), QStringList({"Server settings", "Leave server"}));

        community->headerAction(QStringLiteral("leave"));
        QTRY_COMPARE(community->notice(), QStringLiteral("You left The Grove."));
        QCOMPARE(f.router.path(), QStringLiteral("/"));
        // With no server left, the layout is at "/" and shows the empty home.
        QCOMPARE(community->homeState(), QStringLiteral("empty"));

        // The owner has no way to leave, and gets the owner's entries.
        const Server club = f.createServer(QStringLiteral("Book Club"));
        community->openNewServer(club.id);
        QTRY_VERIFY(community->isOwner());
        QCOMPARE(texts(community->headerMenu()), QStringList({"Server settings", "Create channel", "Roles"}));
        // The server rail's menu for the owned server offers only its settings.
        QCOMPARE(texts(community->serverMenu(club.id)), QStringList{"Server settings"});
    }
};

// The static object registers the class with the shared test main when the binary loads, so the
// class's slots run with the rest.
static const tavrel::test::TestClassRegistration<CommunityTest> registration;

#include "CommunityTest.moc"

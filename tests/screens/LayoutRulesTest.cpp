// The layout's small rules on their own: the flash banner's timers, the join and leave tones, the
// columns and drawers by window width, the words that send a person back to "/", the mention
// notice's body, what a drag carries and the title of a voice roster entry.

#include "ChannelListModel.h"
#include "CommunityContext.h"
#include "FlashNotice.h"
#include "TestMain.h"
#include "Timers.h"
#include "ToneRule.h"

#include <QSignalSpy>
#include <QTest>

using namespace tavrel;

// Registers QList<VoicePeer> as a meta type so it can serve as a QTest data column.
Q_DECLARE_METATYPE(QList<tavrel::VoicePeer>)

namespace {

// Builds a roster entry whose name equals its user id, enough for the tone checks, which go by
// user and channel.
VoicePeer inVoice(const QString& userId, const QString& channelId) {
    VoicePeer peer;
    peer.userId = userId;
    peer.name = userId;
    peer.channelId = channelId;
    return peer;
}

} // namespace

// Each test builds the rule objects with its own ManualTimers and no backend, so time passes only
// when a test advances it.
class LayoutRulesTest : public QObject {
    Q_OBJECT

private slots:
    void flashBannerClearsOnlyItsOwnText() {
        ManualTimers timers;
        FlashNotice banner(timers);
        QSignalSpy changes(&banner, &FlashNotice::changed);

        // Trace: "First" at 0 ms; "Second" at 3000 ms; First's timer ends at 6000 ms and is
        // ignored because another text is shown; Second clears at 9000 ms, six seconds after it
        // appeared.
        banner.notify(QStringLiteral("First"));
        timers.advance(3000);
        banner.notify(QStringLiteral("Second"));
        QCOMPARE(banner.text(), QStringLiteral("Second"));
        timers.advance(3000); // the first text's timer ends here, on a banner that shows another text
        QCOMPARE(banner.text(), QStringLiteral("Second"));
        timers.advance(2999);
        QCOMPARE(banner.text(), QStringLiteral("Second"));
        timers.advance(1); // six seconds after the second text
        QCOMPARE(banner.text(), QString());
        // The three changes are showing First, showing Second, and clearing, and no timer is left
        // running.
        QCOMPARE(changes.count(), 3);
        QCOMPARE(timers.pending(), 0);

        // An empty text clears at once and leaves no timer behind.
        banner.notify(QStringLiteral("Third"));
        // An empty text replaces Third at once and cancels Third's timer.
        banner.notify(QString());
        QCOMPARE(banner.text(), QString());
        QCOMPARE(timers.pending(), 0);
    }

    void tonesFollowRosterChanges_data() {
        QTest::addColumn<QList<VoicePeer>>("before");
        QTest::addColumn<QList<VoicePeer>>("after");
        QTest::addColumn<QStringList>("tones");

        const VoicePeer ivyA = inVoice("ivy", "A");
        const VoicePeer ivyB = inVoice("ivy", "B");
        const VoicePeer tobinA = inVoice("tobin", "A");
        const VoicePeer rowanA = inVoice("rowan", "A");
        const VoicePeer meA = inVoice("me", "A");
        const VoicePeer meB = inVoice("me", "B");

        QTest::newRow("someone joins") << QList<VoicePeer>{} << QList<VoicePeer>{ivyA} << QStringList{"join"};
        QTest::newRow("someone leaves")
            << QList<VoicePeer>{ivyA, tobinA} << QList<VoicePeer>{tobinA} << QStringList{"leave"};
        // A move is heard as a join into the new channel followed by a leave of the old one, in
        // that order.
        QTest::newRow("someone moves")
            << QList<VoicePeer>{ivyA} << QList<VoicePeer>{ivyB} << QStringList{"join", "leave"};
        // One report can produce several tones: here one join for each new peer.
        QTest::newRow("two join in one report")
            << QList<VoicePeer>{ivyA} << QList<VoicePeer>{ivyA, tobinA, rowanA}
            << QStringList{"join", "join"};
        QTest::newRow("nothing changes") << QList<VoicePeer>{ivyA} << QList<VoicePeer>{ivyA} << QStringList{};
        // The person's own arrival, move or departure, recognised by the id given to setSelf,
        // makes no sound.
        QTest::newRow("one's own join")
            << QList<VoicePeer>{ivyA} << QList<VoicePeer>{ivyA, meA} << QStringList{};
        QTest::newRow("one's own move") << QList<VoicePeer>{meA} << QList<VoicePeer>{meB} << QStringList{};
        // Trace: me leaves A, which is silent; Ivy leaves, giving "leave"; Tobin arrives, giving
        // "join". The join is played before the leave.
        QTest::newRow("one's own leave among others")
            << QList<VoicePeer>{meA, ivyA} << QList<VoicePeer>{tobinA} << QStringList{"join", "leave"};
    }
    void tonesFollowRosterChanges() {
        QFETCH(QList<VoicePeer>, before);
        QFETCH(QList<VoicePeer>, after);
        QFETCH(QStringList, tones);

        ManualTimers timers;
        QStringList played;
        // The callback collects every tone played, and apply also returns them, so both are
        // checked against the expected list.
        ToneRule rule(timers, [&](const QString& tone) { played.append(tone); });
        rule.setSelf(QStringLiteral("me"));
        // restart marks the next roster as the first after opening a server.
        rule.restart();
        QVERIFY(rule.apply(before).isEmpty()); // the first roster after opening only sets the map
        timers.advance(ToneRule::settleMs);
        QVERIFY(rule.settled());

        // Once settled, a roster is compared with the previous one to decide which tones to play.
        QCOMPARE(rule.apply(after), tones);
        QCOMPARE(played, tones);
    }

    void tonesWaitForTheRosterToSettle() {
        ManualTimers timers;
        QStringList played;
        ToneRule rule(timers, [&](const QString& tone) { played.append(tone); });
        rule.setSelf(QStringLiteral("me"));
        rule.restart();
        rule.apply({inVoice("ivy", "A")});
        // One millisecond short of the settle time, so the next roster is still unheard.
        timers.advance(ToneRule::settleMs - 1);
        rule.apply({inVoice("ivy", "A"), inVoice("tobin", "A")}); // not settled yet: silent
        // Opening another server before the timer ends starts the wait again.
        rule.restart();
        timers.advance(ToneRule::settleMs - 1);
        // Although silent, this roster replaces what the rule remembers. So once the wait ends,
        // the empty roster gives one "leave" for Rowan alone, not for Ivy or Tobin.
        rule.apply({inVoice("rowan", "B")});
        QVERIFY(played.isEmpty());
        timers.advance(1);
        rule.apply({});
        QCOMPARE(played, QStringList{"leave"});

        // Nobody signed in: silent.
        played.clear();
        // Clearing the person's id stops all tones, even for someone who just joined.
        rule.setSelf(QString());
        rule.apply({inVoice("ivy", "A")});
        QVERIFY(played.isEmpty());
    }

    void columnsFollowTheWindowWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("drawer");
        QTest::addColumn<bool>("rail");
        QTest::addColumn<bool>("sidebar");
        QTest::addColumn<bool>("members");
        QTest::addColumn<bool>("dimmed");

        // At 1280 every column stands on its own, so a members drawer changes nothing and nothing
        // is dimmed.
        QTest::newRow("1280, everything stands") << 1280 << "" << true << true << true << false;
        QTest::newRow("1280, members drawer is no drawer")
            << 1280 << "members" << true << true << true << false;
        // At 1200 the member list stands only as a drawer, which dims the rest.
        QTest::newRow("1200, members hidden") << 1200 << "" << true << true << false << false;
        QTest::newRow("1200, members drawer") << 1200 << "members" << true << true << true << true;
        // From 768 up, the channel sidebar stands anyway, so a channels drawer adds no dimming.
        QTest::newRow("880, channels drawer stands anyway")
            << 880 << "channels" << true << true << false << false;
        QTest::newRow("768, rail and sidebar stand") << 768 << "" << true << true << false << false;
        // Below 768 every column is hidden. Each drawer shows just its own column and dims the
        // rest.
        QTest::newRow("767, all hidden") << 767 << "" << false << false << false << false;
        QTest::newRow("767, servers drawer") << 767 << "servers" << true << false << false << true;
        QTest::newRow("767, channels drawer") << 767 << "channels" << false << true << false << true;
        QTest::newRow("767, members drawer") << 767 << "members" << false << false << true << true;
    }
    void columnsFollowTheWindowWidth() {
        QFETCH(int, width);
        QFETCH(QString, drawer);
        QFETCH(bool, rail);
        QFETCH(bool, sidebar);
        QFETCH(bool, members);
        QFETCH(bool, dimmed);

        // The second argument says whether a server is open.
        const LayoutColumns columns = LayoutColumns::at(width, true, drawer);
        QCOMPARE(columns.railDrawn, rail);
        QCOMPARE(columns.sidebarDrawn, sidebar);
        QCOMPARE(columns.memberListDrawn, members);
        QCOMPARE(columns.dimmed, dimmed);

        // Without an open server there is no sidebar and no member list, drawer or not.
        const LayoutColumns home = LayoutColumns::at(width, false, drawer);
        QVERIFY(!home.sidebarDrawn);
        QVERIFY(!home.memberListDrawn);
    }

    void noAccessWords_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("noAccess");
        QTest::newRow("not a member") << "You are not in this server." << true;
        // The match ignores case, as the upper-case "BANNED" shows.
        QTest::newRow("banned, any case") << "You are BANNED from this server." << true;
        QTest::newRow("gone") << "That server is gone." << true;
        QTest::newRow("permission") << "You do not have permission to do that." << true;
        // A network failure does not count as lost access, so it does not send the person home.
        QTest::newRow("a network failure") << "Could not reach the server. Check your connection." << false;
    }
    void noAccessWords() {
        QFETCH(QString, message);
        QFETCH(bool, noAccess);
        QCOMPARE(CommunityContext::meansNoAccess(message), noAccess);
    }

    void mentionBodyNamesAKnownChannel() {
        Channel plans;
        plans.id = QStringLiteral("c1");
        plans.name = QStringLiteral("spring-plans");
        // The channel is looked up by id in the given list. With no match, the body leaves out the
        // channel name.
        QCOMPARE(CommunityContext::mentionBody(QStringLiteral("c1"), {plans}),
                 QStringLiteral("You were mentioned in #spring-plans."));
        QCOMPARE(CommunityContext::mentionBody(QStringLiteral("elsewhere"), {plans}),
                 QStringLiteral("You were mentioned."));
    }

    void dragDataIsReadTypedFirst_data() {
        QTest::addColumn<QString>("typedChannel");
        QTest::addColumn<QString>("typedCategory");
        QTest::addColumn<QString>("plainText");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("id");

        const int channel = int(DraggedItem::Kind::Channel);
        const int category = int(DraggedItem::Kind::Category);
        const int none = int(DraggedItem::Kind::None);
        // When typed data is present it wins over the plain text, whose ids differ here to show
        // which one was read.
        QTest::newRow("typed channel") << "c1"
                                       << ""
                                       << "channel:c9" << channel << "c1";
        QTest::newRow("typed category") << ""
                                        << "k1"
                                        << "category:k9" << category << "k1";
        QTest::newRow("plain channel") << ""
                                       << ""
                                       << "channel:c2" << channel << "c2";
        QTest::newRow("plain category") << ""
                                        << ""
                                        << "category:k2" << category << "k2";
        // Plain text with a prefix other than "channel:" or "category:" is not a draggable item.
        QTest::newRow("plain text of another kind") << ""
                                                    << ""
                                                    << "server:s1" << none << "";
        // A known prefix with nothing after it yields no item and an empty id.
        QTest::newRow("a bare prefix") << ""
                                       << ""
                                       << "channel:" << none << "";
    }
    void dragDataIsReadTypedFirst() {
        QFETCH(QString, typedChannel);
        QFETCH(QString, typedCategory);
        QFETCH(QString, plainText);
        QFETCH(int, kind);
        QFETCH(QString, id);
        const DraggedItem item = DraggedItem::read(typedChannel, typedCategory, plainText);
        QCOMPARE(int(item.kind), kind);
        QCOMPARE(item.id, id);
    }

    void voiceTitles_data() {
        QTest::addColumn<bool>("deafened");
        QTest::addColumn<bool>("serverMuted");
        QTest::addColumn<bool>("inMuteList");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << false << false << false << "Ivy";
        QTest::newRow("server muted") << false << true << false << "Ivy (server muted)";
        // Being in the mute list counts the same as being server muted.
        QTest::newRow("in the mute list only") << false << false << true << "Ivy (server muted)";
        // When several states apply, deafened is the one named.
        QTest::newRow("deafened wins") << true << true << true << "Ivy (deafened)";
    }
    void voiceTitles() {
        QFETCH(bool, deafened);
        QFETCH(bool, serverMuted);
        QFETCH(bool, inMuteList);
        QFETCH(QString, title);
        // The user id differs from the display name, so the mute list is matched by id, while the
        // title shows the name.
        VoicePeer peer = inVoice(QStringLiteral("ivy-id"), QStringLiteral("A"));
        peer.name = QStringLiteral("Ivy");
        peer.deafened = deafened;
        peer.serverMuted = serverMuted;
        const QStringList mutes = inMuteList ? QStringList{QStringLiteral("ivy-id")} : QStringList{};
        QCOMPARE(ChannelListModel::voiceTitle(peer, mutes), title);
    }
};

// Registers this class with the shared test main, as the other test files do.
static const tavrel::test::TestClassRegistration<LayoutRulesTest> registration;

#include "LayoutRulesTest.moc"

// The voice panel's view model on the preview backend, where the person is alone in voice: what it
// shows before and after joining, its controls' labels and states, a server mute, a move to another
// channel, and leaving when the panel goes.

#include "AppContext.h"
#include "AuthContext.h"
#include "EngineFixture.h"
#include "KeyValueStore.h"
#include "PreviewBackend.h"
#include "PreviewDocument.h"
#include "Router.h"
#include "RunTask.h"
#include "SessionStore.h"
#include "VoiceMenuModel.h"
#include "VoicePanelModel.h"
#include "VoiceSettings.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <exception>
#include <memory>

using namespace tavrel;
using namespace tavrel::testing;

namespace {

// A person signed in to the preview backend, owning a server with two voice channels.
struct Client {
    Client() {
        SignUpRequest request;
        request.email = QStringLiteral("ada@example.org");
        request.password = QStringLiteral("correct horse");
        request.displayName = QStringLiteral("Ada");
        request.ageConfirmed = true;
        request.rulesAccepted = true;
        test::runTask(backend.signUp(request));
        auth.start();
        if (!QTest::qWaitFor([&] { return auth.signedIn(); }, 5000))
            qWarning("the session did not start");
        serverId = test::runTask(backend.createServer(QStringLiteral("Den"))).id;
        ChannelOptions voice;
        voice.kind = QStringLiteral("voice");
        lounge = test::runTask(backend.createChannel(serverId, QStringLiteral("Lounge"), voice)).id;
        stage = test::runTask(backend.createChannel(serverId, QStringLiteral("Stage"), voice)).id;
        rosterWatch =
            backend.watchVoiceRoster(serverId, [this](const QList<VoicePeer>& peers) { roster = peers; });
    }

    std::unique_ptr<VoicePanelModel> panel(const QString& channelId, const QString& name) {
        auto model = std::make_unique<VoicePanelModel>();
        model->classBegin();
        model->setApp(&app);
        model->setSettings(&settings);
        model->setServerId(serverId);
        model->setChannelId(channelId);
        model->setChannelName(name);
        model->componentComplete();
        return model;
    }

    QTemporaryDir dir;
    preview::PreviewBackend backend{dir.path()};
    KeyValueStore store{dir.filePath(KeyValueStore::fileName())};
    VoiceSettings settings{store, toneMedia(440, QStringLiteral("videotestsrc is-live=true"))};
    AuthContext auth{backend};
    Router router{QStringLiteral("/")};
    SessionStore sessionStore;
    AppContext app{AppContext::Parts{&auth, &router, nullptr, nullptr, &sessionStore, false}};
    QString serverId;
    QString lounge;
    QString stage;
    QList<VoicePeer> roster;
    Subscription rosterWatch;
};

} // namespace

class VoicePanelTest : public QObject {
    Q_OBJECT
private slots:
    void alonePanelOnThePreview();
    void serverMuteShows();
    void moveOpensTheDestination();
    void moderatorsMenu_data();
    void moderatorsMenu();
    void moderatorsActions();
};

void VoicePanelTest::alonePanelOnThePreview() {
    Client client;
    auto panel = client.panel(client.lounge, QStringLiteral("Lounge"));
    QCOMPARE(panel->selfName(), QStringLiteral("Ada"));
    QCOMPARE(panel->selfState(), QStringLiteral("(not joined)"));
    QCOMPARE(panel->joinLabel(), QStringLiteral("Join voice"));
    QVERIFY(!panel->waiting());
    QVERIFY(client.roster.isEmpty());

    panel->join();
    QTRY_VERIFY(panel->joined());
    QCOMPARE(panel->selfState(), QStringLiteral("(you)"));
    QVERIFY(panel->waiting());
    QCOMPARE(panel->waitingText(), QStringLiteral("Waiting for someone else to join."));
    QVERIFY(panel->peerNames().isEmpty());
    QCOMPARE(client.roster.size(), 1);
    QCOMPARE(client.roster.first().channelId, client.lounge);
    QCOMPARE(client.roster.first().name, QStringLiteral("Ada"));

    // The controls: label, icon and state of each, as the person works them.
    struct Controls {
        QString state, mute, muteIcon;
        bool muteEnabled;
        QString deafen, deafenIcon, share;
    };
    auto controls = [&] {
        return Controls{panel->selfState(),   panel->muteLabel(),  panel->muteIcon(),  panel->muteEnabled(),
                        panel->deafenLabel(), panel->deafenIcon(), panel->shareLabel()};
    };
    auto expect = [&](const Controls& want) {
        const Controls got = controls();
        QCOMPARE(got.state, want.state);
        QCOMPARE(got.mute, want.mute);
        QCOMPARE(got.muteIcon, want.muteIcon);
        QCOMPARE(got.muteEnabled, want.muteEnabled);
        QCOMPARE(got.deafen, want.deafen);
        QCOMPARE(got.deafenIcon, want.deafenIcon);
        QCOMPARE(got.share, want.share);
    };
    expect({"(you)", "Mute", "mic", true, "Deafen", "headphones", "Share screen"});
    panel->toggleMute();
    expect({"(muted)", "Unmute", "mic-off", true, "Deafen", "headphones", "Share screen"});
    panel->toggleMute();
    panel->toggleDeafen();
    expect({"(muted)", "Unmute", "mic-off", false, "Undeafen", "headphone-off", "Share screen"});
    QVERIFY(client.roster.first().deafened);
    panel->toggleDeafen();
    expect({"(you)", "Mute", "mic", true, "Deafen", "headphones", "Share screen"});
    panel->toggleShare();
    expect({"(you)", "Mute", "mic", true, "Deafen", "headphones", "Stop sharing"});
    QVERIFY(client.roster.first().sharing);
    panel->toggleShare();
    QCOMPARE(panel->shareLabel(), QStringLiteral("Share screen"));
    QTest::qWait(300);
    QCOMPARE(panel->errorLine(), QString());

    panel->leave();
    QCOMPARE(panel->selfState(), QStringLiteral("(not joined)"));
    QVERIFY(client.roster.isEmpty());

    // A panel that goes while joined leaves voice.
    panel->join();
    QTRY_VERIFY(panel->joined());
    QCOMPARE(client.roster.size(), 1);
    panel.reset();
    QVERIFY(client.roster.isEmpty());
}

void VoicePanelTest::serverMuteShows() {
    Client client;
    auto panel = client.panel(client.lounge, QStringLiteral("Lounge"));
    panel->join();
    QTRY_VERIFY(panel->joined());
    test::runTask(client.backend.serverMute(client.serverId, client.auth.profileId(), true));
    QTRY_COMPARE(panel->selfState(), QStringLiteral("(muted by a moderator)"));
    QCOMPARE(panel->muteLabel(), QStringLiteral("Muted by a moderator"));
    QCOMPARE(panel->muteIcon(), QStringLiteral("mic-off"));
    QVERIFY(!panel->muteEnabled());
    QVERIFY(client.roster.first().serverMuted);

    test::runTask(client.backend.serverMute(client.serverId, client.auth.profileId(), false));
    QTRY_COMPARE(panel->selfState(), QStringLiteral("(muted)"));
    QCOMPARE(panel->muteLabel(), QStringLiteral("Unmute"));
    QVERIFY(panel->muteEnabled());
}

void VoicePanelTest::moveOpensTheDestination() {
    Client client;
    auto panel = client.panel(client.lounge, QStringLiteral("Lounge"));
    panel->join();
    QTRY_VERIFY(panel->joined());
    VoiceCommand move{QStringLiteral("move"), client.stage};
    test::runTask(client.backend.voiceCommand(client.serverId, client.auth.profileId(), move));
    QTRY_COMPARE(client.router.path(), QStringLiteral("/s/%1/c/%2").arg(client.serverId, client.stage));
    QVERIFY(!panel->joined());
    QVERIFY(client.roster.isEmpty());

    // The channel view shows the destination's panel, which joins by itself.
    panel = client.panel(client.stage, QStringLiteral("Stage"));
    QTRY_VERIFY(panel->joined());
    QCOMPARE(client.roster.first().channelId, client.stage);
    QCOMPARE(panel->errorLine(), QString());
}

void VoicePanelTest::moderatorsMenu_data() {
    QTest::addColumn<bool>("mayManage");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("mutes");
    QTest::addColumn<bool>("onlyVoiceChannel");
    QTest::addColumn<QStringList>("labels");
    const QString other = preview::seedIds::demo1;
    QTest::newRow("a manager, on someone else")
        << true << other << QStringList() << false
        << QStringList{"Server mute", "Disconnect from voice", "Move to Stage", "Move to Hall"};
    QTest::newRow("someone in the mute list")
        << true << other << QStringList{other} << false
        << QStringList{"Remove server mute", "Disconnect from voice", "Move to Stage", "Move to Hall"};
    QTest::newRow("the only voice channel")
        << true << other << QStringList() << true << QStringList{"Server mute", "Disconnect from voice"};
    QTest::newRow("the manager's own avatar") << true << QString() << QStringList() << false << QStringList();
    QTest::newRow("someone who may not manage voice")
        << false << other << QStringList() << false << QStringList();
}

void VoicePanelTest::moderatorsMenu() {
    QFETCH(bool, mayManage);
    QFETCH(QString, target);
    QFETCH(QStringList, mutes);
    QFETCH(bool, onlyVoiceChannel);
    QFETCH(QStringList, labels);
    Client client;
    VoiceMenuModel menu;
    menu.setApp(&client.app);
    menu.setServerId(client.serverId);
    menu.setChannelId(client.lounge);
    menu.setMayManage(mayManage);
    menu.setMutes(mutes);
    QVariantList channels{QVariantMap{{"id", client.lounge}, {"name", "Lounge"}}};
    if (!onlyVoiceChannel)
        channels << QVariantMap{{"id", client.stage}, {"name", "Stage"}}
                 << QVariantMap{{"id", QStringLiteral("hall")}, {"name", "Hall"}};
    menu.setVoiceChannels(channels);
    QStringList shown;
    for (const QVariant& entry : menu.menuFor(target.isEmpty() ? client.auth.profileId() : target))
        shown.append(entry.toMap().value("text").toString());
    QCOMPARE(shown, labels);
}

void VoicePanelTest::moderatorsActions() {
    Client client;
    const QString other = preview::seedIds::demo1;
    VoiceMenuModel menu;
    menu.setApp(&client.app);
    menu.setServerId(client.serverId);
    menu.setChannelId(client.lounge);
    menu.setMayManage(true);
    QSignalSpy notices(&menu, &VoiceMenuModel::notify);
    QSignalSpy mutes(&menu, &VoiceMenuModel::mutesRead);

    test::runTask(menu.run(other, QStringLiteral("mute"), {}));
    QCOMPARE(mutes.size(), 1);
    QCOMPARE(mutes.last().first().toStringList(), QStringList{other});
    QCOMPARE(menu.menuFor(other).first().toMap().value("text").toString(),
             QStringLiteral("Remove server mute"));
    test::runTask(menu.run(other, QStringLiteral("unmute"), {}));
    QCOMPARE(mutes.last().first().toStringList(), QStringList());

    test::runTask(menu.run(other, QStringLiteral("disconnect"), {}));
    test::runTask(menu.run(other, QStringLiteral("move"), client.stage));
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices.at(0).first().toString(), QStringLiteral("Disconnected from voice."));
    QCOMPARE(notices.at(1).first().toString(), QStringLiteral("Moved to the other voice channel."));

    // In a server where the person is only a member, every action is refused.
    menu.setServerId(preview::seedIds::server);
    for (const QString& action : {QStringLiteral("mute"), QStringLiteral("disconnect")})
        test::runTask(menu.run(other, action, {}));
    test::runTask(menu.run(other, QStringLiteral("move"), client.stage));
    QCOMPARE(notices.size(), 5);
    for (int i = 2; i < 5; ++i)
        QCOMPARE(notices.at(i).first().toString(), QStringLiteral("You cannot manage voice in this server."));
    QCOMPARE(mutes.size(), 2);
}

QTEST_GUILESS_MAIN(VoicePanelTest)
#include "tst_VoicePanel.moc"

// The voice panel's view model on the preview backend, where the person is alone in voice: what it
// shows before and after joining, its controls' labels and states, a server mute, a move to another
// channel, leaving when the panel goes, and the microphone chosen in the preferences (on a private
// sound server whose microphones hear what the test plays).

#include "AppContext.h"
#include "AuthContext.h"
#include "EngineFixture.h"
#include "KeyValueStore.h"
#include "PreviewBackend.h"
#include "PreviewDocument.h"
#include "PulseServer.h"
#include "Router.h"
#include "RunTask.h"
#include "SessionStore.h"
#include "VoiceMenuModel.h"
#include "VoicePanelModel.h"
#include "VoicePreferences.h"
#include "VoiceSettings.h"

#include <QCoroTask>
#include <QScopeGuard>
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
        // runTask drives the coroutine to its end and hands back its result, as the .id reads on
        // the created server and channels show.
        test::runTask(backend.signUp(request));
        auth.start();
        // qWaitFor keeps the event loop running for up to 5000 ms. A timeout only warns, so the
        // test goes on and fails at its own checks rather than here. The server and channels below
        // are created only after this wait.
        if (!QTest::qWaitFor([&] { return auth.signedIn(); }, 5000))
            qWarning("the session did not start");
        serverId = test::runTask(backend.createServer(QStringLiteral("Den"))).id;
        ChannelOptions voice;
        voice.kind = QStringLiteral("voice");
        lounge = test::runTask(backend.createChannel(serverId, QStringLiteral("Lounge"), voice)).id;
        stage = test::runTask(backend.createChannel(serverId, QStringLiteral("Stage"), voice)).id;
        // Each roster report replaces the whole list, so roster always holds the latest report.
        // The tests read it to see what the backend publishes for the person.
        rosterWatch =
            backend.watchVoiceRoster(serverId, [this](const QList<VoicePeer>& peers) { roster = peers; });
    }

    // Builds a panel for one channel of the owned server. It uses the client's own settings unless
    // other settings are passed. The returned pointer owns the model, and destroying it while
    // joined leaves voice.
    std::unique_ptr<VoicePanelModel> panel(const QString& channelId, const QString& name,
                                           VoiceSettings* chosen = nullptr) {
        auto model = std::make_unique<VoicePanelModel>();
        // The setters sit between classBegin and componentComplete, so the model has its app,
        // settings, server and channel all in place when it completes.
        model->classBegin();
        model->setApp(&app);
        model->setSettings(chosen ? chosen : &settings);
        model->setServerId(serverId);
        model->setChannelId(channelId);
        model->setChannelName(name);
        model->componentComplete();
        return model;
    }

    // Members are built in declaration order. The directory comes first so its path exists for the
    // backend and store, and each later member is declared after what it refers to: settings after
    // the store, auth after the backend, app after auth, router and sessionStore.
    QTemporaryDir dir;
    preview::PreviewBackend backend{dir.path()};
    KeyValueStore store{dir.filePath(KeyValueStore::fileName())};
    // The default settings give panels a 440 tone as the microphone and a live test pattern as
    // video.
    VoiceSettings settings{store, toneMedia(440, QStringLiteral("videotestsrc is-live=true"))};
    AuthContext auth{backend};
    Router router{QStringLiteral("/")};
    SessionStore sessionStore;
    // Panels and menus reach the session and navigation through app. That is how a move command
    // shows up as a change of router.path() in moveOpensTheDestination.
    AppContext app{AppContext::Parts{&auth, &router, nullptr, nullptr, &sessionStore, false}};
    QString serverId;
    QString lounge;
    QString stage;
    QList<VoicePeer> roster;
    // Declared after roster, so it is destroyed first, and the callback capturing this can never
    // write into a roster that is already gone.
    Subscription rosterWatch;
};

} // namespace

// Collects the "name" entry of each device map in list order, so device lists can be compared by
// display name. A map without "name" yields an empty string.
QStringList namesOf(const QVariantList& devices) {
    QStringList names;
    for (const QVariant& device : devices)
        names.append(device.toMap().value(QStringLiteral("name")).toString());
    return names;
}

class VoicePanelTest : public QObject {
    Q_OBJECT
    // Started before anything asks for the system's devices: the device lists come from it.
    PulseServer m_sound;

private slots:
    void initTestCase();
    void alonePanelOnThePreview();
    void serverMuteShows();
    void moveOpensTheDestination();
    void moderatorsMenu_data();
    void moderatorsMenu();
    void moderatorsActions();
    void chosenMicrophoneCountsFromTheNextJoin();
};

// Starts the sound server with two microphones, each given as an id and a display name. If it
// cannot start, the returned error text becomes the failure message. use() runs before any test
// builds settings.
void VoicePanelTest::initTestCase() {
    QString error;
    QVERIFY2(m_sound.start({{QStringLiteral("quiet_mic"), QStringLiteral("Quiet microphone")},
                            {QStringLiteral("tone_mic"), QStringLiteral("Tone microphone")}},
                           &error),
             qPrintable(error));
    m_sound.use();
}

void VoicePanelTest::alonePanelOnThePreview() {
    Client client;
    auto panel = client.panel(client.lounge, QStringLiteral("Lounge"));
    QCOMPARE(panel->selfName(), QStringLiteral("Ada"));
    // Before joining, the panel already shows the signed-up display name, and the backend roster
    // is empty.
    QCOMPARE(panel->selfState(), QStringLiteral("(not joined)"));
    QCOMPARE(panel->joinLabel(), QStringLiteral("Join voice"));
    QVERIFY(!panel->waiting());
    QVERIFY(client.roster.isEmpty());

    panel->join();
    // Joining is asynchronous, so the check polls instead of reading at once.
    QTRY_VERIFY(panel->joined());
    QCOMPARE(panel->selfState(), QStringLiteral("(you)"));
    // Joined with no peers, the panel shows the waiting line, and the roster holds just the
    // person's own entry in Lounge.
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
    // Reads every control at once, so each expected state is written as one line below.
    auto controls = [&] {
        return Controls{panel->selfState(),   panel->muteLabel(),  panel->muteIcon(),  panel->muteEnabled(),
                        panel->deafenLabel(), panel->deafenIcon(), panel->shareLabel()};
    };
    // Compares field by field so a failure names the control that differs. A failing QCOMPARE
    // returns only from this lambda, so the test records the failure and keeps running the later
    // steps.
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
    // Unmutes first, so the deafen that follows is what forces the muted state and disables the
    // mute button.
    panel->toggleMute();
    panel->toggleDeafen();
    expect({"(muted)", "Unmute", "mic-off", false, "Undeafen", "headphone-off", "Share screen"});
    QVERIFY(client.roster.first().deafened);
    // Undeafening returns to unmuted here because the mute was off before deafening.
    panel->toggleDeafen();
    expect({"(you)", "Mute", "mic", true, "Deafen", "headphones", "Share screen"});
    panel->toggleShare();
    expect({"(you)", "Mute", "mic", true, "Deafen", "headphones", "Stop sharing"});
    QVERIFY(client.roster.first().sharing);
    panel->toggleShare();
    QCOMPARE(panel->shareLabel(), QStringLiteral("Share screen"));
    // Gives any late error from stopping the share 300 ms to reach errorLine before it is checked.
    QTest::qWait(300);
    QCOMPARE(panel->errorLine(), QString());

    // Leaving takes effect at once: the state and the roster change with no polling.
    panel->leave();
    QCOMPARE(panel->selfState(), QStringLiteral("(not joined)"));
    QVERIFY(client.roster.isEmpty());

    // A panel that goes while joined leaves voice.
    panel->join();
    QTRY_VERIFY(panel->joined());
    QCOMPARE(client.roster.size(), 1);
    // Destroying the panel while joined empties the roster right away, with no leave() call.
    panel.reset();
    QVERIFY(client.roster.isEmpty());
}

void VoicePanelTest::serverMuteShows() {
    Client client;
    auto panel = client.panel(client.lounge, QStringLiteral("Lounge"));
    panel->join();
    QTRY_VERIFY(panel->joined());
    // The mute is applied through the backend to the person's own profile, as a moderator would do
    // it. The panel only learns of it through its subscription, hence the polling.
    test::runTask(client.backend.serverMute(client.serverId, client.auth.profileId(), true));
    QTRY_COMPARE(panel->selfState(), QStringLiteral("(muted by a moderator)"));
    QCOMPARE(panel->muteLabel(), QStringLiteral("Muted by a moderator"));
    QCOMPARE(panel->muteIcon(), QStringLiteral("mic-off"));
    QVERIFY(!panel->muteEnabled());
    QVERIFY(client.roster.first().serverMuted);

    test::runTask(client.backend.serverMute(client.serverId, client.auth.profileId(), false));
    // Lifting the server mute leaves the person muted, not back at "(you)", and gives them the
    // mute button again.
    QTRY_COMPARE(panel->selfState(), QStringLiteral("(muted)"));
    QCOMPARE(panel->muteLabel(), QStringLiteral("Unmute"));
    QVERIFY(panel->muteEnabled());
}

void VoicePanelTest::moveOpensTheDestination() {
    Client client;
    auto panel = client.panel(client.lounge, QStringLiteral("Lounge"));
    panel->join();
    QTRY_VERIFY(panel->joined());
    // A move command naming Stage, sent by the backend to the person's own profile.
    VoiceCommand move{QStringLiteral("move"), client.stage};
    test::runTask(client.backend.voiceCommand(client.serverId, client.auth.profileId(), move));
    // The panel reacts by navigating to the destination channel's path and leaving Lounge, so the
    // roster empties.
    QTRY_COMPARE(client.router.path(), QStringLiteral("/s/%1/c/%2").arg(client.serverId, client.stage));
    QVERIFY(!panel->joined());
    QVERIFY(client.roster.isEmpty());

    // The channel view shows the destination's panel, which joins by itself.
    panel = client.panel(client.stage, QStringLiteral("Stage"));
    QTRY_VERIFY(panel->joined());
    QCOMPARE(client.roster.first().channelId, client.stage);
    QCOMPARE(panel->errorLine(), QString());
}

// Each row gives the permission, the avatar clicked (empty means the person's own), the server
// mute list, whether Lounge is the only voice channel, and the menu texts expected in order. "Move
// to" entries follow the channel list order and skip the current channel.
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
    // The person's own avatar, and a person without the right to manage voice, get no menu at all.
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
    // The channel list is handed to the menu as plain maps. The "hall" entry exists only in this
    // list, never on the backend.
    QVariantList channels{QVariantMap{{"id", client.lounge}, {"name", "Lounge"}}};
    if (!onlyVoiceChannel)
        channels << QVariantMap{{"id", client.stage}, {"name", "Stage"}}
                 << QVariantMap{{"id", QStringLiteral("hall")}, {"name", "Hall"}};
    menu.setVoiceChannels(channels);
    QStringList shown;
    // menuFor returns one map per entry, and its "text" is the label shown.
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

    // A mute emits mutesRead once with the new list. mutes.last().first() is the first argument of
    // the latest emission, and the menu then offers the reverse action.
    test::runTask(menu.run(other, QStringLiteral("mute"), {}));
    QCOMPARE(mutes.size(), 1);
    QCOMPARE(mutes.last().first().toStringList(), QStringList{other});
    QCOMPARE(menu.menuFor(other).first().toMap().value("text").toString(),
             QStringLiteral("Remove server mute"));
    test::runTask(menu.run(other, QStringLiteral("unmute"), {}));
    QCOMPARE(mutes.last().first().toStringList(), QStringList());

    // A disconnect and a move produce one notice each, in the order run, and no mutesRead.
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
    // The two earlier notices plus one refusal for each of the three actions make five.
    QCOMPARE(notices.size(), 5);
    for (int i = 2; i < 5; ++i)
        QCOMPARE(notices.at(i).first().toString(), QStringLiteral("You cannot manage voice in this server."));
    // The refused mute emits no mutesRead, so the count stays at the two from the mute and unmute.
    QCOMPARE(mutes.size(), 2);
}

void VoicePanelTest::chosenMicrophoneCountsFromTheNextJoin() {
    Client client;
    // The program's own kind of microphone: the sound server's source, whichever device is chosen.
    VoiceMediaConfig platform = toneMedia(0);
    platform.microphone = QStringLiteral("pulsesrc");
    ToneMeter captured;
    platform.microphoneMonitor = [&](const AudioChunk& chunk) { captured.add(chunk); };
    // These settings share the client's store, so a choice saved here is what a fresh
    // VoiceSettings on that store reads back.
    VoiceSettings settings(client.store, platform);

    // The input list starts with a "System default" entry, and with nothing chosen, the index
    // points at it.
    QCOMPARE(namesOf(settings.inputDevices()).first(), QStringLiteral("System default"));
    QVERIFY(namesOf(settings.inputDevices()).contains(QStringLiteral("Tone microphone")));
    QVERIFY(namesOf(settings.outputDevices()).contains(QStringLiteral("Test speakers")));
    QCOMPARE(settings.inputIndex(), 0);
    // playTone returns a handle, negative on failure. The scope guard stops the tone on every
    // exit, including a failed check returning early.
    const int tone = m_sound.playTone(QStringLiteral("tone_mic"), 440);
    QVERIFY(tone >= 0);
    auto stopTone = qScopeGuard([&] { m_sound.stopTone(tone); });

    // The system's default microphone hears nothing.
    auto panel = client.panel(client.lounge, QStringLiteral("Lounge"), &settings);
    panel->join();
    QTRY_VERIFY(panel->joined());
    QCOMPARE(panel->devicesNote(), VoicePanelModel::devicesNoteText());
    // The tone plays only into tone_mic, so the default microphone captures silence. The wait is
    // up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(captured.silentFrom(QString()), 10000);

    // Chosen while in voice: kept at once, used from the next join of the same panel.
    settings.setInputDevice(QStringLiteral("tone_mic"));
    QCOMPARE(settings.saveError(), QString());
    QCOMPARE(voiceInputDevice(client.store), QStringLiteral("tone_mic"));
    QCOMPARE(namesOf(settings.inputDevices()).at(settings.inputIndex()), QStringLiteral("Tone microphone"));
    QCOMPARE(VoiceSettings(client.store, platform).inputDevice(), QStringLiteral("tone_mic"));
    captured.clear();
    // After clearing, 500 ms of capture must still be silent, because the call already running
    // keeps its old microphone.
    QTest::qWait(500);
    QVERIFY(captured.silentFrom(QString()));
    panel->leave();
    // The devices note is shown while joined and cleared on leave.
    QVERIFY(panel->devicesNote().isEmpty());
    panel->join();
    QTRY_VERIFY(panel->joined());
    // The next join opens tone_mic, so the monitor hears the 440 tone.
    QTRY_VERIFY_WITH_TIMEOUT(captured.hears(QString(), 440), 10000);
    panel->leave();

    // A device the system no longer has falls back to the default; the speaker works the same way.
    settings.setInputDevice(QStringLiteral("unplugged_mic"));
    // An id the sound server does not list puts the index back at 0 and leaves the microphone
    // device empty.
    QCOMPARE(settings.inputIndex(), 0);
    QCOMPARE(settings.mediaConfig().microphoneDevice, QString());
    settings.setOutputDevice(QStringLiteral("speakers"));
    QCOMPARE(settings.mediaConfig().speakerDevice, QStringLiteral("speakers"));
    QCOMPARE(namesOf(settings.outputDevices()).at(settings.outputIndex()), QStringLiteral("Test speakers"));
    // An empty output choice also returns the index to 0 and clears the stored speaker.
    settings.setOutputDevice(QString());
    QCOMPARE(settings.outputIndex(), 0);
    QCOMPARE(voiceOutputDevice(client.store), QString());
}

QTEST_GUILESS_MAIN(VoicePanelTest)
#include "tst_VoicePanel.moc"

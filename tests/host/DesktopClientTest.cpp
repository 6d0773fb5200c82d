// The client side of the desktop extras against a fake host: the two switches, mention notices,
// voice tones and the update prompt.

#include "DesktopFeatures.h"
#include "DesktopNotifier.h"
#include "DesktopPreferences.h"
#include "FakeDesktopServices.h"
#include "KeyValueStore.h"
#include "TestMain.h"
#include "TestSupport.h"
#include "UpdatePromptModel.h"
#include "VoiceTones.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QSoundEffect>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tavrel;
using tavrel::test::runTask;

namespace {

// Every offer says the running version is 0.4.0; the tests pass 0.5.0, which is the version that
// reaches the prompt's description and the host's installedVersions.
UpdateInfo offered(const QString& version) {
    UpdateInfo update;
    update.currentVersion = QStringLiteral("0.4.0");
    update.version = version;
    update.packageUrl = QUrl(QStringLiteral("https://updates.example/tavrelchat.tar.gz"));
    return update;
}

} // namespace

// Each slot builds its own FakeDesktopServices, so its flags, counters and recorded calls never
// carry over from one test to the next; only the key-value store file lives across tests, and init
// empties it.
class DesktopClientTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Held by pointer so init can destroy the store and open a fresh one on an emptied file before
    // every test function.
    std::unique_ptr<KeyValueStore> m_store;

private slots:
    // The old store is released before its file is removed, and the new one opens on no file. Rows
    // marked "absent" rely on nothing being stored when the test starts.
    void init() {
        m_store.reset();
        QFile::remove(m_dir.filePath(KeyValueStore::fileName()));
        m_store = std::make_unique<KeyValueStore>(m_dir.filePath(KeyValueStore::fileName()));
    }

    // Only the exact text "off" turns a switch off. Absent, empty, any other text and even "OFF"
    // read as on, so the comparison is case-sensitive: for example, "OFF" gives true.
    void switchesRead_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("on");
        QTest::newRow("absent") << QVariant() << true;
        QTest::newRow("on") << QVariant(QStringLiteral("on")) << true;
        QTest::newRow("off") << QVariant(QStringLiteral("off")) << false;
        QTest::newRow("other text") << QVariant(QStringLiteral("no")) << true;
        QTest::newRow("empty text") << QVariant(QStringLiteral("")) << true;
        QTest::newRow("OFF in capitals") << QVariant(QStringLiteral("OFF")) << true;
    }
    void switchesRead() {
        QFETCH(QVariant, stored);
        QFETCH(bool, on);
        // Both switches get the same stored text, so one row checks that both readers apply the
        // same rule.
        if (stored.isValid()) {
            m_store->set(preferenceKeys::mentionNotices, stored.toString());
            m_store->set(preferenceKeys::voiceSounds, stored.toString());
        }
        QCOMPARE(mentionNoticesOn(*m_store), on);
        QCOMPARE(voiceSoundsOn(*m_store), on);
    }

    // Reads the raw keys by their literal names rather than through preferenceKeys. This pins the
    // text the store holds, "on" or "off", and the key names themselves.
    void switchesWrite() {
        setMentionNoticesOn(*m_store, false);
        setVoiceSoundsOn(*m_store, true);
        QCOMPARE(m_store->get(QStringLiteral("tavrelchat-notifications")), QStringLiteral("off"));
        QCOMPARE(m_store->get(QStringLiteral("tavrelchat-voice-sounds")), QStringLiteral("on"));
        QVERIFY(!mentionNoticesOn(*m_store));
        setMentionNoticesOn(*m_store, true);
        setVoiceSoundsOn(*m_store, false);
        QCOMPARE(m_store->get(QStringLiteral("tavrelchat-notifications")), QStringLiteral("on"));
        QCOMPARE(m_store->get(QStringLiteral("tavrelchat-voice-sounds")), QStringLiteral("off"));
        QVERIFY(mentionNoticesOn(*m_store));
        QVERIFY(!voiceSoundsOn(*m_store));
    }

    // Each property write emits switchesChanged, giving two signals for two writes. With mention
    // notices off, notifyDesktop records nothing even though a host is present.
    void switchesAsProperties() {
        FakeDesktopServices host;
        DesktopFeatures desktop(*m_store, &host);
        QSignalSpy changed(&desktop, &DesktopFeatures::switchesChanged);
        QVERIFY(desktop.property("mentionNoticesOn").toBool());
        QVERIFY(desktop.setProperty("mentionNoticesOn", false));
        QVERIFY(desktop.setProperty("voiceSoundsOn", false));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(m_store->get(preferenceKeys::mentionNotices), QStringLiteral("off"));
        QCOMPARE(m_store->get(preferenceKeys::voiceSounds), QStringLiteral("off"));
        QVERIFY(!desktop.property("voiceSoundsOn").toBool());
        desktop.notifyDesktop(QStringLiteral("TavrelChat"), QStringLiteral("You were mentioned."));
        QVERIFY(host.notifications.isEmpty());
    }

    // An https page reaches the host, while a file URL is refused before the host sees it, so
    // openedUrls holds only the page. With no host, even the https page is refused.
    void linksNeedTheHost() {
        const QUrl page(QStringLiteral("https://example.org/"));
        FakeDesktopServices host;
        QVERIFY(DesktopFeatures(*m_store, &host).openExternalUrl(page));
        QVERIFY(
            !DesktopFeatures(*m_store, &host).openExternalUrl(QUrl(QStringLiteral("file:///etc/passwd"))));
        QCOMPARE(host.openedUrls, QList<QUrl>{page});
        QVERIFY(!DesktopFeatures(*m_store, nullptr).openExternalUrl(page));
    }

    // A notice is shown only when the switch is not "off", a host exists, the window is not in
    // front and permission is granted. The requests column is 1 only when permission was not
    // granted beforehand. For example, in "permission requested, then granted" one request is
    // answered "granted" and the notice is shown. A failing show returns false rather than
    // raising.
    void notifyDesktopConditions_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("hostPresent");
        QTest::addColumn<bool>("windowInFront");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("failShow");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("requests");
        const QVariant absent;
        const QString granted = QStringLiteral("granted");
        QTest::newRow("switch absent") << absent << true << false << true << granted << false << true << 0;
        QTest::newRow("switch off") << QVariant(QStringLiteral("off")) << true << false << true << granted
                                    << false << false << 0;
        QTest::newRow("switch on") << QVariant(QStringLiteral("on")) << true << false << true << granted
                                   << false << true << 0;
        QTest::newRow("other stored value") << QVariant(QStringLiteral("sometimes")) << true << false << true
                                            << granted << false << true << 0;
        QTest::newRow("window focused and visible")
            << absent << true << true << true << granted << false << false << 0;
        QTest::newRow("no desktop host")
            << absent << false << false << true << granted << false << false << 0;
        QTest::newRow("permission refused")
            << absent << true << false << false << QStringLiteral("denied") << false << false << 1;
        QTest::newRow("permission left undecided")
            << absent << true << false << false << QStringLiteral("default") << false << false << 1;
        QTest::newRow("permission requested, then granted")
            << absent << true << false << false << granted << false << true << 1;
        QTest::newRow("showing fails silently")
            << absent << true << false << true << granted << true << false << 0;
    }
    void notifyDesktopConditions() {
        QFETCH(QVariant, stored);
        QFETCH(bool, hostPresent);
        QFETCH(bool, windowInFront);
        QFETCH(bool, granted);
        QFETCH(QString, answer);
        QFETCH(bool, failShow);
        QFETCH(bool, shown);
        QFETCH(int, requests);
        if (stored.isValid())
            m_store->set(preferenceKeys::mentionNotices, stored.toString());
        FakeDesktopServices host;
        host.windowInFront = windowInFront;
        host.permissionGranted = granted;
        host.permissionAnswer = answer;
        host.failNotifications = failShow;
        // The "no desktop host" row passes a null host, which must yield false with no
        // notifications and no permission requests.
        DesktopNotifier notifier(*m_store, hostPresent ? &host : nullptr);

        const bool delivered = runTask(notifier.deliver(QStringLiteral("TavrelChat"),
                                                        QStringLiteral("You were mentioned in #general.")));
        QCOMPARE(delivered, shown);
        QCOMPARE(host.permissionRequests, requests);
        QCOMPARE(host.notifications.size(), shown ? 1 : 0);
        if (shown) {
            QCOMPARE(host.notifications.first().first, QStringLiteral("TavrelChat"));
            QCOMPARE(host.notifications.first().second, QStringLiteral("You were mentioned in #general."));
        }
    }

    // Unlike deliver, notifyDesktop is called without runTask. With permission already granted,
    // the notice must be recorded by the time the call returns, with no event loop turned.
    void notifyDesktopReturnsAtOnce() {
        FakeDesktopServices host;
        DesktopNotifier notifier(*m_store, &host);
        notifier.notifyDesktop(QStringLiteral("TavrelChat"), QStringLiteral("You were mentioned."));
        QCOMPARE(host.notifications.size(), 1);
        QCOMPARE(host.notifications.first().second, QStringLiteral("You were mentioned."));
    }

    // Each played tone gets its own player, so overlapping tones are not cut short. The "switched
    // off" row expects no player at all, even for two requests.
    void voiceTones_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QStringList>("sources");
        // Addresses that load nothing: without an audio device a loaded player reports the output's
        // volume (always 1) instead of the one asked for.
        const QString join = QStringLiteral("qrc:/absent/join.wav");
        const QString leave = QStringLiteral("qrc:/absent/leave.wav");
        QTest::newRow("join") << QVariant() << QStringList{QStringLiteral("join")} << QStringList{join};
        QTest::newRow("leave") << QVariant(QStringLiteral("on")) << QStringList{QStringLiteral("leave")}
                               << QStringList{leave};
        QTest::newRow("overlapping tones, a player each")
            << QVariant()
            << QStringList{QStringLiteral("join"), QStringLiteral("leave"), QStringLiteral("join")}
            << QStringList{join, leave, join};
        QTest::newRow("switched off")
            << QVariant(QStringLiteral("off")) << QStringList{QStringLiteral("join"), QStringLiteral("leave")}
            << QStringList{};
    }
    void voiceTones() {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, kinds);
        QFETCH(QStringList, sources);
        if (stored.isValid())
            m_store->set(preferenceKeys::voiceSounds, stored.toString());
        VoiceTones tones(*m_store, nullptr, QUrl(QStringLiteral("qrc:/absent/join.wav")),
                         QUrl(QStringLiteral("qrc:/absent/leave.wav")));
        // Tones are played back to back with no event loop in between, so every player made is
        // still a child when the players are collected below.
        for (const QString& kind : kinds)
            tones.playVoiceTone(kind);
        // The sources are compared as an ordered list: for example, join, leave, join must yield
        // three players in that order, each with volume 0.4.
        const auto players = tones.findChildren<QSoundEffect*>();
        QStringList playing;
        for (const QSoundEffect* player : players) {
            playing.append(player->source().toString());
            QCOMPARE(player->volume(), 0.4f);
        }
        QCOMPARE(playing, sources);
    }

    void toneFilesLoad_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("join") << "qrc:/sounds/join.wav";
        QTest::newRow("leave") << "qrc:/sounds/leave.wav";
    }
    void toneFilesLoad() {
        QFETCH(QString, source);
        // Uses the bundled sounds. QFileInfo("qrc:/sounds/join.wav").baseName() gives "join", so
        // each data row names the tone kind through its file name.
        VoiceTones tones(*m_store);
        tones.playVoiceTone(QFileInfo(source).baseName());
        auto* player = tones.findChild<QSoundEffect*>();
        QVERIFY(player);
        QCOMPARE(player->source(), QUrl(source));
        // The player goes away by itself once done, so keep what it reported.
        auto loaded = std::make_shared<std::optional<bool>>(std::nullopt);
        // Only the settled states count: Ready means the file loaded and Error means it did not.
        // The flag stays empty while loading.
        const auto note = [player, loaded] {
            if (player->status() == QSoundEffect::Ready || player->status() == QSoundEffect::Error)
                *loaded = player->status() == QSoundEffect::Ready;
        };
        connect(player, &QSoundEffect::statusChanged, this, note);
        // Called once at once in case the status had already settled before the connection was
        // made.
        note();
        // QTRY_VERIFY keeps the event loop turning until the status settles or the wait times out.
        QTRY_VERIFY(loaded->has_value());
        QVERIFY(**loaded);
    }

    // Without a host, check cannot ask for an update, so the prompt stays idle and hidden.
    void promptNeedsTheHost() {
        UpdatePromptModel prompt(nullptr);
        runTask(prompt.check());
        QCOMPARE(prompt.state(), QStringLiteral("idle"));
        QVERIFY(!prompt.shown());
    }

    // checkOnce asks the host only the first time: two calls give one check. The offer then fills
    // every text the prompt shows, and the failure text is empty.
    void promptChecksOnceAndOffers() {
        FakeDesktopServices host;
        host.offeredUpdate = offered(QStringLiteral("0.5.0"));
        UpdatePromptModel prompt(&host);
        QSignalSpy changed(&prompt, &UpdatePromptModel::changed);
        prompt.checkOnce();
        prompt.checkOnce();
        QCOMPARE(host.checks, 1);
        QCOMPARE(prompt.state(), QStringLiteral("offered"));
        QVERIFY(prompt.shown());
        QVERIFY(changed.size() >= 1);
        QCOMPARE(prompt.title(), QStringLiteral("A new TavrelChat is ready"));
        QCOMPARE(prompt.description(), QStringLiteral("Version 0.5.0 can be installed now."));
        QCOMPARE(
            prompt.note(),
            QStringLiteral("You can keep using this version and update the next time you open TavrelChat."));
        QCOMPARE(prompt.updateLabel(), QStringLiteral("Update now"));
        QCOMPARE(prompt.laterLabel(), QStringLiteral("Later"));
        QCOMPARE(prompt.failure(), QString());
    }

    void promptStaysIdle_data() {
        QTest::addColumn<bool>("failCheck");
        QTest::newRow("no newer version") << false;
        QTest::newRow("check failed") << true;
    }
    // When the fake offers no update, or its check fails, the prompt ends idle either way after
    // exactly one check.
    void promptStaysIdle() {
        QFETCH(bool, failCheck);
        FakeDesktopServices host;
        host.failCheck = failCheck;
        UpdatePromptModel prompt(&host);
        runTask(prompt.check());
        QCOMPARE(host.checks, 1);
        QCOMPARE(prompt.state(), QStringLiteral("idle"));
    }

    void promptDismissed_data() {
        QTest::addColumn<bool>("byClosing");
        QTest::newRow("later") << false;
        QTest::newRow("closed") << true;
    }
    // Dismissing by Later or by closing both return the prompt to idle. A later checkOnce does not
    // ask the host again, so checks stays at 1.
    void promptDismissed() {
        QFETCH(bool, byClosing);
        FakeDesktopServices host;
        host.offeredUpdate = offered(QStringLiteral("0.5.0"));
        UpdatePromptModel prompt(&host);
        runTask(prompt.check());
        byClosing ? prompt.close() : prompt.later();
        QCOMPARE(prompt.state(), QStringLiteral("idle"));
        prompt.checkOnce();
        QCOMPARE(prompt.state(), QStringLiteral("idle"));
        QCOMPARE(host.checks, 1);
    }

    // holdInstall keeps the install pending so the installing state can be seen. During it, later
    // is ignored and the label changes. releaseInstall lets the install finish, and QTRY_COMPARE
    // waits for the single relaunch.
    void updateNowInstallsAndRestarts() {
        FakeDesktopServices host;
        host.offeredUpdate = offered(QStringLiteral("0.5.0"));
        host.holdInstall = true;
        UpdatePromptModel prompt(&host);
        runTask(prompt.check());
        prompt.updateNow();
        QCOMPARE(prompt.state(), QStringLiteral("installing"));
        QVERIFY(prompt.installing());
        QCOMPARE(prompt.updateLabel(), QStringLiteral("Installing…"));
        prompt.later(); // disabled while installing
        QCOMPARE(prompt.state(), QStringLiteral("installing"));
        host.releaseInstall();
        QTRY_COMPARE(host.relaunches, 1);
        QCOMPARE(host.installedVersions, QStringList{QStringLiteral("0.5.0")});
    }

    void failedAttemptCanBeRetried_data() {
        QTest::addColumn<bool>("failInstall");
        QTest::addColumn<bool>("failRelaunch");
        QTest::newRow("download or install failed") << true << false;
        QTest::newRow("restart failed") << false << true;
    }
    // A failure in either the install or the restart returns the prompt to offered, with the same
    // failure text and the "Update now" label. relaunches stays 0 in both rows. A second install
    // with the faults cleared empties the failure text and relaunches once.
    void failedAttemptCanBeRetried() {
        QFETCH(bool, failInstall);
        QFETCH(bool, failRelaunch);
        FakeDesktopServices host;
        host.offeredUpdate = offered(QStringLiteral("0.5.0"));
        host.failInstall = failInstall;
        host.failRelaunch = failRelaunch;
        UpdatePromptModel prompt(&host);
        runTask(prompt.check());
        runTask(prompt.install());
        QCOMPARE(prompt.state(), QStringLiteral("offered"));
        QCOMPARE(prompt.failure(), QStringLiteral("The download did not finish. Try again later."));
        QCOMPARE(prompt.updateLabel(), QStringLiteral("Update now"));
        QCOMPARE(host.relaunches, 0);

        host.failInstall = false;
        host.failRelaunch = false;
        runTask(prompt.install());
        QCOMPARE(prompt.failure(), QString());
        QCOMPARE(host.relaunches, 1);
    }

    // Closing during an install hides the prompt but does not stop the install: it still installs
    // 0.5.0, relaunches once and ends idle.
    void closingWhileInstallingStillRestarts() {
        FakeDesktopServices host;
        host.offeredUpdate = offered(QStringLiteral("0.5.0"));
        host.holdInstall = true;
        UpdatePromptModel prompt(&host);
        runTask(prompt.check());
        prompt.updateNow();
        prompt.close();
        QVERIFY(!prompt.shown());
        host.releaseInstall();
        QTRY_COMPARE(host.relaunches, 1);
        QCOMPARE(host.installedVersions, QStringList{QStringLiteral("0.5.0")});
        QCOMPARE(prompt.state(), QStringLiteral("idle"));
    }
};

// Built at static initialisation, it registers this class with TestClassRegistration; this file
// has no QTEST main macro of its own.
static const tavrel::test::TestClassRegistration<DesktopClientTest> registration;

#include "DesktopClientTest.moc"

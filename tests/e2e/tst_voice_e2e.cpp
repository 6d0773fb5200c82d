// Two real programs in one voice channel on a hosted project (PostgreSQL and tavrel-service over TLS
// with a test authority), each with its own microphone on a private sound server: each chooses its
// microphone in the voice panel and joins; both channel sidebars show both people; while a tone plays
// into one microphone, the other window rings that person's avatar, and stops when the tone stops.
// The owner's voice menu on the other's avatar server-mutes and disconnects them, and a program
// that dies leaves the other's strip. Pictures of both windows go to TAVREL_E2E_SHOTS when that
// names a folder.

#include "AppDriver.h"
#include "AppSteps.h"
#include "HostedStack.h"
#include "PulseServer.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace tavrel::test;
using namespace tavrel::testing;

namespace {

const QString kAna = QStringLiteral("Ana Reyes");
const QString kBo = QStringLiteral("Bo Lind");
const QString kChannel = QStringLiteral("lounge");

QString peer(const QString& name) {
    return QStringLiteral("voicePeer:") + name;
}

QString ring(const QString& name) {
    return QStringLiteral("voiceSpeaking:") + name;
}

} // namespace

class VoiceEndToEndTest : public QObject {
    Q_OBJECT

    HostedStack m_stack;
    PulseServer m_sound;

    static QString program() { return QStringLiteral(TAVREL_APP_PROGRAM); }

    QStringList hosted(QStringList more = {}) { return m_stack.project().programArguments() + more; }

    static bool signUp(AppDriver& app, const QString& name) {
        return steps::signUpToLayout(app, name, steps::uniqueEmail(name));
    }

    // Opens the voice channel, chooses the microphone in its panel and joins.
    static bool joinWith(AppDriver& app, const QString& microphone) {
        const QString entry = QStringLiteral("choice:") + microphone;
        return app.click(QStringLiteral("channelRow:") + kChannel) &&
               app.waitForVisible(QStringLiteral("voiceJoinButton")) &&
               steps::clickUntilVisible(app, QStringLiteral("voiceInputChoice"), entry) && app.click(entry) &&
               AppDriver::waitUntil([&] { return !app.visible(entry); }) &&
               app.property(QStringLiteral("voiceInputChoice"), QStringLiteral("displayText")).toString() ==
                   microphone &&
               app.click(QStringLiteral("voiceJoinButton")) &&
               app.waitForVisible(QStringLiteral("voiceLeaveButton"));
    }

    static bool seesBoth(AppDriver& app) { return app.visible(peer(kAna)) && app.visible(peer(kBo)); }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(m_sound.start({{QStringLiteral("room_mic"), QStringLiteral("Room microphone")},
                                {QStringLiteral("ana_mic"), QStringLiteral("Ana microphone")},
                                {QStringLiteral("bo_mic"), QStringLiteral("Bo microphone")}},
                               &error),
                 qPrintable(error));
        // The programs started from here on use the test's sound server, and connect on loopback.
        m_sound.use();
        qputenv("TAVREL_VOICE_LOOPBACK", "1");
        QVERIFY2(m_stack.start(&error), qPrintable(error));
    }

    void cleanupTestCase() {
        m_stack.stop();
        m_sound.stop();
    }

    void twoPeopleTalkInOneVoiceChannel() {
        QTemporaryDir anaData;
        QTemporaryDir boData;

        // Ana makes a server with a voice channel and reads its invite code.
        AppDriver ana(program(), anaData.path());
        QVERIFY2(ana.start(hosted({QStringLiteral("--open"), QStringLiteral("/signup")})),
                 qPrintable(ana.output()));
        QVERIFY2(signUp(ana, kAna), qPrintable(ana.output()));
        QVERIFY2(steps::createServer(ana, QStringLiteral("Riverside")), qPrintable(ana.output()));
        QVERIFY(steps::clickUntilVisible(ana, QStringLiteral("channelList"), QStringLiteral("menuEntry:Add voice channel"),
                          true));
        QVERIFY(ana.click(QStringLiteral("menuEntry:Add voice channel")));
        QVERIFY(ana.waitForVisible(QStringLiteral("channelNameField")));
        QVERIFY(ana.type(QStringLiteral("channelNameField"), kChannel));
        QVERIFY(ana.click(QStringLiteral("channelSubmitButton")));
        QVERIFY2(ana.waitForVisible(QStringLiteral("channelRow:") + kChannel), qPrintable(ana.output()));
        QVERIFY(AppDriver::waitUntil([&] { return !ana.visible(QStringLiteral("channelNameField")); }));
        const QString code = steps::readInviteCode(ana);
        QVERIFY(!code.isEmpty());

        // Bo joins the server with the code.
        AppDriver bo(program(), boData.path());
        QVERIFY2(bo.start(hosted({QStringLiteral("--open"), QStringLiteral("/signup")})),
                 qPrintable(bo.output()));
        QVERIFY2(signUp(bo, kBo), qPrintable(bo.output()));
        QVERIFY2(steps::joinServer(bo, code, QStringLiteral("Riverside")), qPrintable(bo.output()));
        QVERIFY2(bo.waitForVisible(QStringLiteral("channelRow:") + kChannel), qPrintable(bo.output()));

        // Both join the voice channel, each with their own microphone: both strips show both.
        QVERIFY2(joinWith(ana, QStringLiteral("Ana microphone")), qPrintable(ana.output()));
        QVERIFY2(joinWith(bo, QStringLiteral("Bo microphone")), qPrintable(bo.output()));
        QVERIFY2(AppDriver::waitUntil([&] { return seesBoth(ana) && seesBoth(bo); }),
                 qPrintable(ana.output() + bo.output()));
        QVERIFY(AppDriver::waitUntil(
            [&] { return ana.text(QStringLiteral("voiceSelfLine")).endsWith("(you)"); }));
        QCOMPARE(ana.names(QStringLiteral("voicePeer:")).size(), 2);
        QCOMPARE(bo.names(QStringLiteral("voicePeer:")).size(), 2);
        QVERIFY(!bo.visible(ring(kAna)) && !ana.visible(ring(kBo)));

        // A tone into Ana's microphone: Bo's window rings Ana, and Ana's own strip too; Bo stays quiet.
        const int tone = m_sound.playTone(QStringLiteral("ana_mic"), 440);
        QVERIFY(tone >= 0);
        QVERIFY2(AppDriver::waitUntil([&] { return bo.visible(ring(kAna)) && ana.visible(ring(kAna)); }),
                 qPrintable(ana.output() + bo.output()));
        QVERIFY(!bo.visible(ring(kBo)));
        steps::saveShot(ana, QStringLiteral("voice-ana"));
        steps::saveShot(bo, QStringLiteral("voice-bo"));
        QVERIFY(m_sound.stopTone(tone));
        QVERIFY(AppDriver::waitUntil([&] { return !bo.visible(ring(kAna)); }));

        // Ana, the owner, has the voice menu on Bo's avatar (and none on her own).
        QVERIFY(steps::clickUntilVisible(ana, peer(kBo), QStringLiteral("menuEntry:Server mute"), true));
        QVERIFY(!ana.visible(QStringLiteral("menuEntry:Move to ") + kChannel));
        QVERIFY(ana.click(QStringLiteral("menuEntry:Server mute")));
        QVERIFY(AppDriver::waitUntil(
            [&] { return bo.text(QStringLiteral("voiceSelfLine")).endsWith("(muted by a moderator)"); }));
        QVERIFY(steps::clickUntilVisible(ana, peer(kBo), QStringLiteral("menuEntry:Remove server mute"), true));
        QVERIFY(ana.click(QStringLiteral("menuEntry:Disconnect from voice")));
        QVERIFY(AppDriver::waitUntil([&] {
            return bo.text(QStringLiteral("voiceErrorLine")) ==
                   QStringLiteral("A moderator disconnected you from voice.");
        }));
        QVERIFY(bo.visible(QStringLiteral("voiceJoinButton")));
        QVERIFY(AppDriver::waitUntil([&] { return !ana.visible(peer(kBo)); }));
        QVERIFY(!ana.rightClick(peer(kAna)) ||
                !AppDriver::waitUntil([&] { return ana.visible(QStringLiteral("menuEntry:Server mute")); },
                                      1000));

        // Bo joins again, and then his program dies: Ana's strip and panel let him go.
        QVERIFY(bo.click(QStringLiteral("voiceJoinButton")));
        QVERIFY(AppDriver::waitUntil([&] { return seesBoth(ana); }));
        QVERIFY(::kill(pid_t(bo.processId()), SIGKILL) == 0);
        QVERIFY2(AppDriver::waitUntil([&] { return !ana.visible(peer(kBo)); }), qPrintable(ana.output()));
        QVERIFY(AppDriver::waitUntil([&] { return ana.visible(QStringLiteral("voiceWaiting")); }));
        QCOMPARE(ana.quit(), 0);
    }
};

QTEST_GUILESS_MAIN(VoiceEndToEndTest)
#include "tst_voice_e2e.moc"

#include "VoiceMediaConfig.h"
#include "VoiceSignals.h"

#include <QJsonDocument>
#include <QTest>

using namespace tavrel;

// The payloads as the other participants' clients write and read them, and the STUN setting.
class VoiceSignalsTest : public QObject {
    Q_OBJECT
private slots:
    void payloadsAsTheStandardSerialisesThem();
    void readingRefuses_data();
    void readingRefuses();
    void stunSetting_data();
    void stunSetting();
};

// Each builder's output is compared with a literal JSON object. QJsonObject equality compares
// content, so key order in the literal does not matter.
void VoiceSignalsTest::payloadsAsTheStandardSerialisesThem() {
    QCOMPARE(offerSignal(QStringLiteral("v=0\r\n")),
             QJsonDocument::fromJson(R"({"kind":"offer","description":{"type":"offer","sdp":"v=0\r\n"}})")
                 .object());
    QCOMPARE(answerSignal(QStringLiteral("v=0\r\n")),
             QJsonDocument::fromJson(R"({"kind":"answer","description":{"type":"answer","sdp":"v=0\r\n"}})")
                 .object());
    IceCandidate candidate{QStringLiteral("candidate:1 1 UDP 2015363327 127.0.0.1 46067 typ host"),
                           QStringLiteral("audio0"), 0, QStringLiteral("abcd")};
    const VoiceSignal ice = iceSignal(candidate);
    QCOMPARE(ice, QJsonDocument::fromJson(R"({"kind":"ice","candidate":{
        "candidate":"candidate:1 1 UDP 2015363327 127.0.0.1 46067 typ host",
        "sdpMid":"audio0","sdpMLineIndex":0,"usernameFragment":"abcd"}})")
                      .object());
    // Reading the built candidate and offer gives back the original values. std::get throws if the
    // reader picks another alternative, which turns the test into an error.
    QCOMPARE(std::get<IceCandidate>(*readVoiceSignal(ice).signal), candidate);
    QCOMPARE(std::get<SessionDescription>(*readVoiceSignal(offerSignal(QStringLiteral("v=0\r\n"))).signal),
             (SessionDescription{QStringLiteral("offer"), QStringLiteral("v=0\r\n")}));

    // A sender that names the media line only by its mid, or signals the end of gathering.
    const auto byMid = readVoiceSignal(
        QJsonDocument::fromJson(
            R"({"kind":"ice","candidate":{"candidate":"candidate:2 1 UDP 1 10.0.0.1 9 typ host","sdpMid":"0"}})")
            .object());
    QCOMPARE(std::get<IceCandidate>(*byMid.signal).sdpMid, std::optional<QString>(QStringLiteral("0")));
    // An empty candidate line reads as the end of candidate gathering, not as a candidate.
    const auto end = readVoiceSignal(
        QJsonDocument::fromJson(R"({"kind":"ice","candidate":{"candidate":"","sdpMLineIndex":0}})").object());
    QVERIFY(std::holds_alternative<EndOfCandidates>(*end.signal));
}

// Each row is well-formed JSON, so any refusal comes from readVoiceSignal. The rows cover wrong
// kinds and types, an sdp that is empty or not a description, a candidate line holding a line
// break, an sdpMLineIndex of 64 or a fraction, and oversized sdpMid, candidate and sdp texts.
void VoiceSignalsTest::readingRefuses_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("no kind") << QByteArray(R"({})");
    QTest::newRow("unknown kind") << QByteArray(R"({"kind":"hello"})");
    QTest::newRow("description not an object") << QByteArray(R"({"kind":"offer","description":"v=0"})");
    QTest::newRow("description of another type")
        << QByteArray(R"({"kind":"answer","description":{"type":"offer","sdp":"v=0"}})");
    QTest::newRow("sdp not text") << QByteArray(R"({"kind":"offer","description":{"type":"offer","sdp":5}})");
    QTest::newRow("sdp empty") << QByteArray(R"({"kind":"offer","description":{"type":"offer","sdp":""}})");
    QTest::newRow("sdp not a description")
        << QByteArray(R"({"kind":"offer","description":{"type":"offer","sdp":"hello"}})");
    QTest::newRow("candidate not an object") << QByteArray(R"({"kind":"ice","candidate":"candidate:1"})");
    QTest::newRow("candidate line with a line break")
        << QByteArray(R"({"kind":"ice","candidate":{"candidate":"candidate:1\r\na=x","sdpMLineIndex":0}})");
    QTest::newRow("media line index a fraction")
        << QByteArray(R"({"kind":"ice","candidate":{"candidate":"candidate:1","sdpMLineIndex":0.5}})");
    QTest::newRow("media line index as text")
        << QByteArray(R"({"kind":"ice","candidate":{"candidate":"candidate:1","sdpMLineIndex":"0"}})");
    QTest::newRow("media line index too large")
        << QByteArray(R"({"kind":"ice","candidate":{"candidate":"candidate:1","sdpMLineIndex":64}})");
    QTest::newRow("no media line named")
        << QByteArray(R"({"kind":"ice","candidate":{"candidate":"candidate:1"}})");
    QTest::newRow("username fragment not text") << QByteArray(
        R"({"kind":"ice","candidate":{"candidate":"candidate:1","sdpMLineIndex":0,"usernameFragment":{}}})");
    // The 300-character mid and the 2000-digit candidate line are built by joining byte arrays
    // around a run of repeated characters.
    QTest::newRow("sdpMid too long")
        << (QByteArray(R"({"kind":"ice","candidate":{"candidate":"candidate:1","sdpMid":")") +
            QByteArray(300, 'm') + QByteArray(R"("}})"));
    QTest::newRow("candidate line too long")
        << (QByteArray(R"({"kind":"ice","candidate":{"candidate":"candidate:)") + QByteArray(2000, '1') +
            QByteArray(R"(","sdpMLineIndex":0}})"));
    QTest::newRow("sdp too long") << (QByteArray(
                                          R"({"kind":"offer","description":{"type":"offer","sdp":"v=0)") +
                                      QByteArray(70 * 1024, 'a') + QByteArray(R"("}})"));
}

void VoiceSignalsTest::readingRefuses() {
    QFETCH(QByteArray, json);
    QJsonParseError error;
    const QJsonObject payload = QJsonDocument::fromJson(json, &error).object();
    // Checks the parse first, so a bad row fails here instead of passing as a refusal.
    QCOMPARE(error.error, QJsonParseError::NoError);
    const SignalReading reading = readVoiceSignal(payload);
    // A refusal means no signal and a non-empty problem text.
    QVERIFY(!reading.signal);
    QVERIFY(!reading.problem.isEmpty());
}

void VoiceSignalsTest::stunSetting_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("uri");
    QTest::newRow("the default") << defaultStunServer() << QStringLiteral("stun://stun.l.google.com:19302");
    QTest::newRow("element form") << QStringLiteral("stun://stun.example.org:3478")
                                  << QStringLiteral("stun://stun.example.org:3478");
    QTest::newRow("bare host and port")
        << QStringLiteral(" 192.0.2.7:5000 ") << QStringLiteral("stun://192.0.2.7:5000");
    QTest::newRow("no port") << QStringLiteral("stun:stun.example.org")
                             << QStringLiteral("stun://stun.example.org:3478");
    QTest::newRow("IPv6") << QStringLiteral("stun:[2001:db8::1]:19302")
                          << QStringLiteral("stun://[2001:db8::1]:19302");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("a port out of range") << QStringLiteral("stun:example.org:70000") << QString();
    QTest::newRow("credentials and a path") << QStringLiteral("stun://user:pw@example.org/x") << QString();
    QTest::newRow("a space in the host") << QStringLiteral("stun:exa mple.org:1") << QString();
    QTest::newRow("a broken IPv6 address") << QStringLiteral("stun:[zz::1]:1") << QString();
}

void VoiceSignalsTest::stunSetting() {
    QFETCH(QString, setting);
    QFETCH(QString, uri);
    // The expected address is compared with the exact string stunUri returns.
    QCOMPARE(stunUri(setting), uri);
}

QTEST_GUILESS_MAIN(VoiceSignalsTest)
#include "tst_VoiceSignals.moc"

// Minisign signatures and the update manifest, with key pairs and signatures made by the minisign tool.

#include "HostServiceError.h"
#include "MinisignVerifier.h"
#include "TestMain.h"
#include "TestSupport.h"
#include "UpdateManifest.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrel;
using tavrel::test::runCommand;

namespace {

// Gives an empty string when the file cannot be opened, as when minisign failed to write it, which
// is why initTestCase checks the key text is not empty.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Replaces bytes inside the Base64 field on a given line of a minisign text.
QString patchField(const QString& text, int line, int offset, const QByteArray& bytes) {
    // Minisign text keeps one item per line: 0 the untrusted comment, 1 the signature, 2 the
    // trusted comment and 3 the global signature over it.
    QStringList lines = text.split(QLatin1Char('\n'));
    QByteArray field = QByteArray::fromBase64(lines[line].toLatin1());
    // Replacing with a run of the same length keeps the decoded field's size. So patchField(sig,
    // 1, 0, "Ex") turns the two algorithm bytes into "Ex" and leaves the rest as it was.
    field.replace(offset, bytes.size(), bytes);
    lines[line] = QString::fromLatin1(field.toBase64());
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Every key and signature comes from the minisign command run in initTestCase, so the tool must be
// on the path, and each case reads what those runs left in the temporary folder.
class UpdateVerificationTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_publicKey;
    QString m_otherPublicKey;
    QString m_package;
    QString m_otherFile;
    // These hold signature texts, not paths: the package signed by the release key in prehashed
    // and in legacy mode, and signed by the other key.
    QString m_prehashed;
    QString m_legacy;
    QString m_byOtherKey;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // -G makes a key pair and -W leaves the secret key without a password, so signing needs no
    // prompt. The pair lands in name.pub and name.key, and minisign's output is shown if the run
    // fails.
    void makeKey(const QString& name) {
        QString output;
        QVERIFY2(runCommand(QStringLiteral("minisign"),
                            {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                             path(name + QStringLiteral(".pub")), QStringLiteral("-s"),
                             path(name + QStringLiteral(".key"))},
                            &output),
                 qPrintable(output));
    }

    // Signs file with the key called key, writes the signature to name in the folder and returns
    // its text. -t sets the trusted comment the verifier must give back, and -l picks legacy
    // rather than prehashed mode. A failed run only warns, so the text comes back empty and the
    // algorithm checks in initTestCase catch it.
    QString sign(const QString& key, const QString& file, const QString& name, bool legacy) {
        QStringList arguments{QStringLiteral("-S"),
                              QStringLiteral("-s"),
                              path(key + QStringLiteral(".key")),
                              QStringLiteral("-m"),
                              file,
                              QStringLiteral("-x"),
                              path(name),
                              QStringLiteral("-t"),
                              QStringLiteral("TavrelChat 0.5.0 for tests")};
        if (legacy)
            arguments.append(QStringLiteral("-l"));
        QString output;
        if (!runCommand(QStringLiteral("minisign"), arguments, &output))
            qWarning() << output;
        return readText(path(name));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        makeKey(QStringLiteral("release"));
        makeKey(QStringLiteral("other"));
        m_publicKey = readText(path(QStringLiteral("release.pub")));
        m_otherPublicKey = readText(path(QStringLiteral("other.pub")));
        QVERIFY(!m_publicKey.isEmpty());
        m_package = path(QStringLiteral("package.tar.gz"));
        m_otherFile = path(QStringLiteral("changed.tar.gz"));
        QByteArray bytes;
        // Bytes follow i * 31 % 251, so i = 9 gives 279 % 251 = 28.
        for (int i = 0; i < 200000; ++i)
            bytes.append(char(i * 31 % 251));
        writeFile(m_package, bytes);
        // Flips the lowest bit of the middle byte, so the changed file differs from the package in
        // one bit only.
        bytes[100000] = char(bytes[100000] ^ 1);
        writeFile(m_otherFile, bytes);
        m_prehashed = sign(QStringLiteral("release"), m_package, QStringLiteral("prehashed.minisig"), false);
        m_legacy = sign(QStringLiteral("release"), m_package, QStringLiteral("legacy.minisig"), true);
        m_byOtherKey = sign(QStringLiteral("other"), m_package, QStringLiteral("other.minisig"), false);
        // Reads the first two bytes of the decoded signature line, the algorithm tag: "ED" for a
        // prehashed signature and "Ed" for a legacy one. This confirms each sign() call made the
        // kind it asked for.
        const auto algorithm = [](const QString& signature) {
            return QByteArray::fromBase64(signature.split(QLatin1Char('\n')).value(1).toLatin1()).left(2);
        };
        QCOMPARE(algorithm(m_prehashed), QByteArray("ED"));
        QCOMPARE(algorithm(m_legacy), QByteArray("Ed"));
    }

    void publicKeyForms() {
        // The file's comment names the key id in hex without leading zeros, so the Base64 form's
        // length varies from key to key: what matters is that both forms give the key's id, the
        // one its signatures carry.
        const QString base64 = QString::fromLatin1(m_publicKey.toUtf8().toBase64());
        // Bytes 2 to 9 of the signature line are the key id that follows the two-byte algorithm
        // tag.
        const QByteArray signedWith =
            QByteArray::fromBase64(m_prehashed.split(QLatin1Char('\n')).value(1).toLatin1()).mid(2, 8);
        // base64 encodes the whole two-line .pub text, and it must give the same 8-byte id as the
        // plain text, the id the release signatures carry.
        QCOMPARE(MinisignVerifier(base64).keyId(), MinisignVerifier(m_publicKey).keyId());
        QCOMPARE(MinisignVerifier(base64).keyId().size(), 8);
        QCOMPARE(MinisignVerifier(m_publicKey).keyId(), signedWith);
        // Empty text, plain words, a key line too short to be a key, and valid Base64 of text that
        // is not a key file must each throw HostServiceError.
        for (const QString& bad :
             {QString(), QStringLiteral("not a key"), QStringLiteral("untrusted comment: x\nAAAA"),
              QString::fromLatin1(QByteArray("hello").toBase64())})
            QVERIFY_THROWS_EXCEPTION(HostServiceError, MinisignVerifier{bad});
    }

    void signatures_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<bool>("valid");
        const QString tc = QStringLiteral("trusted comment: TavrelChat 0.5.0 for tests");
        QTest::newRow("prehashed") << m_package << m_prehashed << true;
        QTest::newRow("legacy") << m_package << m_legacy << true;
        QTest::newRow("as Base64") << m_package << QString::fromLatin1(m_prehashed.toUtf8().toBase64())
                                   << true;
        QTest::newRow("with CRLF line ends")
            << m_package << QString(m_legacy).replace(QStringLiteral("\n"), QStringLiteral("\r\n")) << true;
        QTest::newRow("changed file, prehashed") << m_otherFile << m_prehashed << false;
        QTest::newRow("changed file, legacy") << m_otherFile << m_legacy << false;
        QTest::newRow("signed by another key") << m_package << m_byOtherKey << false;
        // Copying our key id into the other key's signature checks that the verifier does not
        // trust the id alone: the signature must still verify under our key.
        const QByteArray ourKeyId =
            QByteArray::fromBase64(m_prehashed.split(QLatin1Char('\n'))[1].toLatin1()).mid(2, 8);
        QTest::newRow("another key's signature under our key id")
            << m_package << patchField(m_byOtherKey, 1, 2, ourKeyId) << false;
        QTest::newRow("trusted comment edited")
            << m_package << QString(m_prehashed).replace(tc, tc + QStringLiteral(" (edited)")) << false;
        QTest::newRow("comment signature changed")
            << m_package << patchField(m_prehashed, 3, 0, "xx") << false;
        QTest::newRow("file signature changed") << m_package << patchField(m_legacy, 1, 20, "xx") << false;
        // Replaces the algorithm tag with one that is neither "ED" nor "Ed".
        QTest::newRow("unknown algorithm") << m_package << patchField(m_prehashed, 1, 0, "Ex") << false;
        QTest::newRow("comment signature missing")
            << m_package << m_prehashed.split(QLatin1Char('\n')).mid(0, 3).join(QLatin1Char('\n')) << false;
        QTest::newRow("garbage") << m_package << QStringLiteral("sure, it is signed") << false;
        QTest::newRow("empty") << m_package << QString() << false;
    }
    void signatures() {
        QFETCH(QString, file);
        QFETCH(QString, signature);
        QFETCH(bool, valid);
        // Every row uses this one verifier, made from the Base64 form of the release key, so the
        // other key's signature and the id swap have to fail against it.
        const MinisignVerifier verifier(QString::fromLatin1(m_publicKey.toUtf8().toBase64()));
        // A valid signature gives back the trusted comment without its "trusted comment: " prefix.
        if (valid)
            QCOMPARE(verifier.verifyFile(file, signature), QStringLiteral("TavrelChat 0.5.0 for tests"));
        else
            QVERIFY_THROWS_EXCEPTION(HostServiceError, verifier.verifyFile(file, signature));
    }

    // order is the sign the comparison must give: 1 when left is newer, -1 when older and 0 when
    // equal.
    void versionOrder_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("order");
        QTest::newRow("equal") << "0.4.0"
                               << "0.4.0" << 0;
        QTest::newRow("patch") << "0.4.1"
                               << "0.4.0" << 1;
        QTest::newRow("numeric, not text") << "0.10.0"
                                           << "0.9.9" << 1;
        QTest::newRow("major") << "1.0.0"
                               << "0.99.99" << 1;
        QTest::newRow("older") << "0.3.9"
                               << "0.4.0" << -1;
        QTest::newRow("missing parts are zero") << "0.4"
                                                << "0.4.0" << 0;
        QTest::newRow("leading v") << "v0.5.0"
                                   << "0.4.0" << 1;
        QTest::newRow("pre-release before release") << "0.5.0-beta.1"
                                                    << "0.5.0" << -1;
        QTest::newRow("pre-release after older release") << "0.5.0-beta.1"
                                                         << "0.4.0" << 1;
        QTest::newRow("pre-release numbers") << "0.5.0-beta.10"
                                             << "0.5.0-beta.2" << 1;
        QTest::newRow("build metadata ignored") << "0.4.0+abc"
                                                << "0.4.0" << 0;
    }
    void versionOrder() {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, order);
        // Each row is checked in both directions, so "0.10.0" against "0.9.9" must give 1 and the
        // swapped pair -1, which also shows the parts are compared as numbers.
        QCOMPARE(UpdateManifest::compareVersions(left, right), std::optional<int>(order));
        QCOMPARE(UpdateManifest::compareVersions(right, left), std::optional<int>(-order));
    }

    // An empty string, a word, an empty part and a non-numeric part must each give std::nullopt
    // instead of an order.
    void notVersions() {
        for (const QString& text :
             {QString(), QStringLiteral("latest"), QStringLiteral("1..2"), QStringLiteral("1.2.x")})
            QCOMPARE(UpdateManifest::compareVersions(text, QStringLiteral("0.4.0")), std::nullopt);
    }

    void manifests_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("outcome"); // the offered version, "none" or "error"
        // Builds a manifest from the given version and platforms table plus fixed notes and date,
        // which manifests() checks come through unchanged.
        const auto manifest = [](const QString& version, const QJsonObject& platforms) {
            return QJsonDocument(
                       QJsonObject{{QStringLiteral("version"), version},
                                   {QStringLiteral("notes"), QStringLiteral("Faster start")},
                                   {QStringLiteral("pub_date"), QStringLiteral("2025-05-01T10:00:00Z")},
                                   {QStringLiteral("platforms"), platforms}})
                .toJson();
        };
        const QJsonObject ours{
            {QStringLiteral("linux-x86_64"),
             QJsonObject{{QStringLiteral("url"), QStringLiteral("https://example.org/t.tar.gz")},
                         {QStringLiteral("signature"), QStringLiteral("c2ln")}}}};
        QTest::newRow("newer") << manifest(QStringLiteral("0.5.0"), ours) << "0.5.0";
        QTest::newRow("same") << manifest(QStringLiteral("0.4.0"), ours) << "none";
        QTest::newRow("older") << manifest(QStringLiteral("0.3.2"), ours) << "none";
        // Reuses the Linux entry under another platform key, so only the platform name keeps it
        // from being offered.
        QTest::newRow("newer, not for this platform")
            << manifest(QStringLiteral("0.5.0"),
                        QJsonObject{{QStringLiteral("windows-x86_64"), ours.begin().value()}})
            << "none";
        QTest::newRow("newer, no signature")
            << manifest(QStringLiteral("0.5.0"),
                        QJsonObject{{QStringLiteral("linux-x86_64"),
                                     QJsonObject{{QStringLiteral("url"),
                                                  QStringLiteral("https://example.org/t.tar.gz")}}}})
            << "error";
        QTest::newRow("newer, file address")
            << manifest(
                   QStringLiteral("0.5.0"),
                   QJsonObject{{QStringLiteral("linux-x86_64"),
                                QJsonObject{{QStringLiteral("url"), QStringLiteral("file:///tmp/t.tar.gz")},
                                            {QStringLiteral("signature"), QStringLiteral("c2ln")}}}})
            << "error";
        QTest::newRow("no version") << QByteArray(R"({"platforms":{}})") << "error";
        QTest::newRow("version not a version") << manifest(QStringLiteral("next"), ours) << "error";
        QTest::newRow("not JSON") << QByteArray("<html>") << "error";
    }
    // Runs every manifest against current version 0.4.0 on linux-x86_64. "error" rows must throw,
    // "none" rows must give an empty result, and the rest must give an update carrying the
    // manifest's fields.
    void manifests() {
        QFETCH(QByteArray, json);
        QFETCH(QString, outcome);
        const QString platform = QStringLiteral("linux-x86_64");
        if (outcome == QStringLiteral("error")) {
            QVERIFY_THROWS_EXCEPTION(HostServiceError,
                                     UpdateManifest::newerUpdate(json, QStringLiteral("0.4.0"), platform));
            return;
        }
        const auto update = UpdateManifest::newerUpdate(json, QStringLiteral("0.4.0"), platform);
        if (outcome == QStringLiteral("none")) {
            QVERIFY(!update);
            return;
        }
        QVERIFY(update);
        QCOMPARE(update->version, outcome);
        QCOMPARE(update->currentVersion, QStringLiteral("0.4.0"));
        QCOMPARE(update->notes, QStringLiteral("Faster start"));
        QCOMPARE(update->date, QStringLiteral("2025-05-01T10:00:00Z"));
        QCOMPARE(update->packageUrl, QUrl(QStringLiteral("https://example.org/t.tar.gz")));
        QCOMPARE(update->signature, QStringLiteral("c2ln"));
        // rawManifest keeps the parsed manifest object, so its version matches the offered one.
        QCOMPARE(update->rawManifest.value(QStringLiteral("version")).toString(), outcome);
    }
};

static const tavrel::test::TestClassRegistration<UpdateVerificationTest> registration;

#include "UpdateVerificationTest.moc"

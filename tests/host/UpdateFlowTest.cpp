// The whole update path: a local update server, packages signed by the minisign tool, the real host
// services and the prompt.

#include "FileBytes.h"
#include "HostDesktopServices.h"
#include "TestMain.h"
#include "TestSupport.h"
#include "UpdateManifest.h"
#include "UpdatePromptModel.h"

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tavrel;
using tavrel::test::runCommand;
using tavrel::test::runTask;
using tavrel::test::inodeOf;
using tavrel::test::readBytes;
using tavrel::test::writeBytes;

namespace {

// Two shell scripts that differ only in the version they print. Reading the installed file's bytes
// shows which one is in place.
const QByteArray oldProgram = "#!/bin/sh\necho 0.4.0\n";
const QByteArray newProgram = "#!/bin/sh\necho 0.5.0\n";

} // namespace

// Each test builds packages inside m_dir, signs them with the minisign tool and serves them from
// an HTTP server on localhost in this process. The tar and minisign programs must be on the path.
class UpdateFlowTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QHttpServer m_server;
    // Stays 0 until listen succeeds in initTestCase.
    quint16 m_port = 0;
    QString m_publicKey;                // Base64 of the two-line text, as the settings keep it
    QMap<QString, QByteArray> m_served; // path -> body; anything else is 404
    // Counts only requests for the manifest, so a test can prove whether a check contacted the
    // server at all.
    int m_manifestRequests = 0;

    // Every file lives under the temporary directory, which exists for the whole life of this test
    // object. Names must therefore differ between tests and data rows.
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString address(const QString& servedPath) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(servedPath);
    }

    // A package holding the program file "tavrelchat", its signature by the given key.
    QString makePackage(const QString& name, const QByteArray& program, const QString& key) {
        // The program is staged in "<name>.d" and archived with -C, so it sits at the archive's
        // top level as plain "tavrelchat".
        const QString staging = path(name + QStringLiteral(".d"));
        QDir().mkpath(staging);
        // On failure the result is an empty string, which a caller would then publish as the
        // signature.
        if (!writeBytes(staging + QStringLiteral("/tavrelchat"), program))
            return {};
        const QString archive = path(name);
        QString output;
        // tar runs first, and minisign runs only if tar succeeded. minisign writes
        // "<archive>.minisig" next to the archive and sets its trusted comment to the package
        // name; key "release" reads release.key, created in initTestCase.
        if (!runCommand(QStringLiteral("tar"),
                        {QStringLiteral("-czf"), archive, QStringLiteral("-C"), staging,
                         QStringLiteral("tavrelchat")},
                        &output) ||
            !runCommand(QStringLiteral("minisign"),
                        {QStringLiteral("-S"), QStringLiteral("-s"), path(key + QStringLiteral(".key")),
                         QStringLiteral("-m"), archive, QStringLiteral("-t"), name},
                        &output)) {
            // Holds the output of whichever command failed, since output is overwritten by the
            // second command.
            qWarning() << output;
            return {};
        }
        // Only the archive is served. The signature text goes back to the caller, which puts it
        // into the manifest.
        m_served.insert(QStringLiteral("/pkg/") + name, readBytes(archive));
        return QString::fromUtf8(readBytes(archive + QStringLiteral(".minisig")));
    }

    // Overwrites any earlier manifest. The only platform entry is keyed by
    // UpdateManifest::currentPlatform(), so the host always finds an entry for the machine running
    // the test.
    void serveManifest(const QString& version, const QString& packagePath, const QString& signature) {
        const QJsonObject platforms{
            {UpdateManifest::currentPlatform(), QJsonObject{{QStringLiteral("url"), address(packagePath)},
                                                            {QStringLiteral("signature"), signature}}}};
        m_served.insert(
            QStringLiteral("/updates/latest.json"),
            QJsonDocument(QJsonObject{{QStringLiteral("version"), version},
                                      {QStringLiteral("notes"), QStringLiteral("Test release")},
                                      {QStringLiteral("pub_date"), QStringLiteral("2025-05-01T10:00:00Z")},
                                      {QStringLiteral("platforms"), platforms}})
                .toJson());
    }

    // Filled in by makeHost. quitCalled is set by the host's quit callback.
    struct Installation {
        QString dir;
        QString program;
        QString relaunchMarker;
        bool quitCalled = false;
    };

    // A fresh installed program and host services that update and relaunch it.
    std::unique_ptr<HostDesktopServices> makeHost(Installation& installation, const QString& name) {
        // The name keeps each installation in its own folder, because earlier rows' folders stay
        // in m_dir.
        installation.dir = path(name);
        QDir().mkpath(installation.dir);
        installation.program = installation.dir + QStringLiteral("/tavrelchat");
        writeBytes(installation.program, oldProgram);
        // The installed program starts out executable, as a real installation would be.
        QFile::setPermissions(installation.program,
                              QFile::permissions(installation.program) | QFileDevice::ExeOwner);
        installation.relaunchMarker = path(name + QStringLiteral(".relaunched"));

        HostServicesOptions options;
        options.updateEndpoint = QUrl(address(QString()));
        options.updatePublicKey = m_publicKey;
        options.currentVersion = QStringLiteral("0.4.0");
        options.installTarget = installation.program;
        // The relaunch starts a shell that notes its arguments, standing in for the new program.
        options.program = QStringLiteral("/bin/sh");
        // With sh -c, the words after the script become $0 and $1. Here that is "--data-dir" and
        // "/tmp/somewhere", so the marker receives "--data-dir /tmp/somewhere".
        // installsSignedPackage compares that text to prove the relaunch passes these arguments in
        // order.
        options.arguments = {QStringLiteral("-c"),
                             QStringLiteral("echo \"$0 $1\" > '%1'").arg(installation.relaunchMarker),
                             QStringLiteral("--data-dir"), QStringLiteral("/tmp/somewhere")};
        // Captures installation by reference, so the Installation must outlive the host. Each test
        // declares the Installation before the host, so the host is destroyed first.
        options.quit = [&installation] { installation.quitCalled = true; };
        return std::make_unique<HostDesktopServices>(options);
    }

private slots:
    // Creates two key pairs: "release", whose public key the host trusts, and "stranger", which
    // refusesBadPackages uses. -W leaves the secret keys without a password, so signing never
    // waits for a prompt.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QString output;
        QVERIFY2(runCommand(QStringLiteral("minisign"),
                            {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                             path(QStringLiteral("release.pub")), QStringLiteral("-s"),
                             path(QStringLiteral("release.key"))},
                            &output),
                 qPrintable(output));
        QVERIFY(runCommand(QStringLiteral("minisign"),
                           {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                            path(QStringLiteral("stranger.pub")), QStringLiteral("-s"),
                            path(QStringLiteral("stranger.key"))}));
        // Stored as Base64 of the whole release.pub file, as m_publicKey's comment describes.
        m_publicKey = QString::fromLatin1(readBytes(path(QStringLiteral("release.pub"))).toBase64());

        // A single route catches every path. The handler goes by the request's full path, not by
        // the captured part, and answers 404 for anything not in m_served.
        m_server.route(QStringLiteral("/<arg>"), [this](const QUrl& rest, const QHttpServerRequest& request) {
            Q_UNUSED(rest);
            const QString requested = request.url().path();
            if (requested == QStringLiteral("/updates/latest.json"))
                ++m_manifestRequests;
            if (!m_served.contains(requested))
                return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound);
            return QHttpServerResponse(QByteArrayLiteral("application/octet-stream"),
                                       m_served.value(requested));
        });
        // listen returns 0 when it cannot bind, which the next line turns into a failure.
        m_port = m_server.listen(QHostAddress::LocalHost);
        QVERIFY(m_port != 0);
    }

    // Runs before each test function and each data row, so no row sees another row's packages or
    // manifest counts.
    void init() {
        m_served.clear();
        m_manifestRequests = 0;
    }

    // Only a version strictly above the installed 0.4.0 may be offered; an equal or older one may
    // not.
    void offersOnlyNewerVersions_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("offered");
        QTest::newRow("newer") << "0.5.0" << true;
        QTest::newRow("same") << "0.4.0" << false;
        QTest::newRow("older") << "0.3.1" << false;
    }
    void offersOnlyNewerVersions() {
        QFETCH(QString, version);
        QFETCH(bool, offered);
        const QString signature =
            makePackage(QStringLiteral("offer.tar.gz"), newProgram, QStringLiteral("release"));
        serveManifest(version, QStringLiteral("/pkg/offer.tar.gz"), signature);
        Installation installation;
        auto host = makeHost(installation, QStringLiteral("offer-") + version);
        UpdatePromptModel prompt(host.get());
        runTask(prompt.check());
        // Exactly one manifest request, even in rows where nothing is offered, shows that the
        // check really ran.
        QCOMPARE(m_manifestRequests, 1);
        QCOMPARE(prompt.shown(), offered);
        if (offered) {
            QCOMPARE(prompt.version(), version);
            // Only the "newer" row reaches this point, so the fixed 0.5.0 text matches the
            // manifest.
            QCOMPARE(prompt.description(), QStringLiteral("Version 0.5.0 can be installed now."));
        }
    }

    // Three setups in which nothing could be installed: no endpoint, an unusable CA file, and a
    // target folder that does not exist.
    void noCheckWhenNothingCouldBeInstalled_data() {
        QTest::addColumn<QString>("missing");
        QTest::newRow("no endpoint") << "endpoint";
        QTest::newRow("certificate authority file without a certificate") << "authority";
        QTest::newRow("program folder that is not there") << "folder";
    }
    // makeHost is called only to create the installation folder and program; the host it returns
    // is thrown away. The host under test is built from options without a relaunch program or quit
    // callback, and zero manifest requests proves it gave up before any network traffic.
    void noCheckWhenNothingCouldBeInstalled() {
        QFETCH(QString, missing);
        const QString signature =
            makePackage(QStringLiteral("offer.tar.gz"), newProgram, QStringLiteral("release"));
        serveManifest(QStringLiteral("0.5.0"), QStringLiteral("/pkg/offer.tar.gz"), signature);
        Installation installation;
        makeHost(installation, QStringLiteral("unchecked-") + missing);
        HostServicesOptions options;
        options.updateEndpoint = QUrl(address(QString()));
        options.updatePublicKey = m_publicKey;
        options.currentVersion = QStringLiteral("0.4.0");
        options.installTarget = installation.program;
        if (missing == QStringLiteral("endpoint")) {
            options.updateEndpoint.clear();
        } else if (missing == QStringLiteral("authority")) {
            // The file exists but holds no certificate, so no TLS trust can be built from it.
            QVERIFY(writeBytes(path(QStringLiteral("not-a-ca.pem")), "no certificate here\n"));
            options.updateCaFile = path(QStringLiteral("not-a-ca.pem"));
        } else {
            options.installTarget = path(QStringLiteral("not-there/tavrelchat"));
        }
        HostDesktopServices host(options);
        QVERIFY(!runTask(host.checkForUpdate()));
        QCOMPARE(m_manifestRequests, 0);
    }

    // The manifest signature may be the minisig text itself or Base64 of that text, and both must
    // install.
    void installsSignedPackage_data() {
        QTest::addColumn<bool>("signatureAsBase64");
        QTest::newRow("signature as text") << false;
        QTest::newRow("signature as Base64") << true;
    }
    void installsSignedPackage() {
        QFETCH(bool, signatureAsBase64);
        QString signature = makePackage(QStringLiteral("good.tar.gz"), newProgram, QStringLiteral("release"));
        if (signatureAsBase64)
            signature = QString::fromLatin1(signature.toUtf8().toBase64());
        serveManifest(QStringLiteral("0.5.0"), QStringLiteral("/pkg/good.tar.gz"), signature);
        Installation installation;
        auto host =
            makeHost(installation, signatureAsBase64 ? QStringLiteral("good64") : QStringLiteral("good"));
        // The inode is taken before installing, so the checks after the install can tell a rename
        // from a rewrite in place.
        const ino_t oldInode = inodeOf(installation.program);
        QFile oldFile(installation.program);
        QVERIFY(oldFile.open(QIODevice::ReadOnly)); // a running program keeps its old file open

        UpdatePromptModel prompt(host.get());
        runTask(prompt.check());
        QVERIFY(prompt.shown());
        // One install call is expected to download, verify, replace the program, call quit and
        // start the relaunch.
        runTask(prompt.install());

        QCOMPARE(prompt.failure(), QString());
        QCOMPARE(readBytes(installation.program), newProgram);
        QVERIFY(QFileInfo(installation.program).isExecutable());
        // Replaced by a rename, not rewritten in place: the open old file still reads the old bytes,
        // and nothing of the unpacking is left beside the program.
        QVERIFY(inodeOf(installation.program) != oldInode);
        QCOMPARE(oldFile.readAll(), oldProgram);
        QCOMPARE(QDir(installation.dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("tavrelchat")});
        QVERIFY(installation.quitCalled);
        // The relaunched shell runs as a separate process. QTRY keeps polling until it has written
        // the marker or the timeout ends.
        QTRY_VERIFY(QFile::exists(installation.relaunchMarker));
        QTRY_COMPARE(readBytes(installation.relaunchMarker), QByteArray("--data-dir /tmp/somewhere\n"));
    }

    // Each fault reaches install with a manifest that is offered, and each must leave the
    // installation untouched.
    void refusesBadPackages_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("signed by another key") << "stranger";
        QTest::newRow("signature of another package") << "swapped";
        QTest::newRow("package without the program") << "empty";
    }
    void refusesBadPackages() {
        QFETCH(QString, fault);
        QString signature;
        if (fault == QStringLiteral("stranger")) {
            // The signature is valid, but the key that made it is not the one the host trusts.
            signature = makePackage(QStringLiteral("bad.tar.gz"), newProgram, QStringLiteral("stranger"));
        } else if (fault == QStringLiteral("swapped")) {
            // The manifest carries a genuine release signature, but of the decoy. The bytes served
            // at bad.tar.gz are a different, stranger-signed package, so the signature does not
            // match the download.
            signature = makePackage(QStringLiteral("decoy.tar.gz"), oldProgram, QStringLiteral("release"));
            makePackage(QStringLiteral("bad.tar.gz"), newProgram, QStringLiteral("stranger"));
        } else {
            // Properly signed with the release key, but the archive holds only README. A valid
            // signature alone must not be enough to install.
            const QString staging = path(QStringLiteral("empty.d"));
            QDir().mkpath(staging);
            writeBytes(staging + QStringLiteral("/README"), "no program here\n");
            QVERIFY(
                runCommand(QStringLiteral("tar"), {QStringLiteral("-czf"), path(QStringLiteral("bad.tar.gz")),
                                                   QStringLiteral("-C"), staging, QStringLiteral("README")}));
            QVERIFY(
                runCommand(QStringLiteral("minisign"),
                           {QStringLiteral("-S"), QStringLiteral("-s"), path(QStringLiteral("release.key")),
                            QStringLiteral("-m"), path(QStringLiteral("bad.tar.gz"))}));
            m_served.insert(QStringLiteral("/pkg/bad.tar.gz"), readBytes(path(QStringLiteral("bad.tar.gz"))));
            signature = QString::fromUtf8(readBytes(path(QStringLiteral("bad.tar.gz.minisig"))));
        }
        serveManifest(QStringLiteral("0.5.0"), QStringLiteral("/pkg/bad.tar.gz"), signature);
        Installation installation;
        auto host = makeHost(installation, QStringLiteral("bad-") + fault);
        const ino_t oldInode = inodeOf(installation.program);

        UpdatePromptModel prompt(host.get());
        runTask(prompt.check());
        QVERIFY(prompt.shown());
        runTask(prompt.install());

        // Every fault produces the same message as a failed download, and the state goes back to
        // "offered" so the user can try again.
        QCOMPARE(prompt.failure(), QStringLiteral("The download did not finish. Try again later."));
        QCOMPARE(prompt.state(), QStringLiteral("offered"));
        QCOMPARE(readBytes(installation.program), oldProgram);
        // The same inode proves the program file was neither replaced nor rewritten.
        QCOMPARE(inodeOf(installation.program), oldInode);
        QCOMPARE(QDir(installation.dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("tavrelchat")});
        QVERIFY(!installation.quitCalled);
        QVERIFY(!QFile::exists(installation.relaunchMarker));
    }

    // The first install meets a 404. The package is then served again, and a second install on the
    // same prompt succeeds without a new check.
    void failedDownloadCanBeRetried() {
        const QString signature =
            makePackage(QStringLiteral("late.tar.gz"), newProgram, QStringLiteral("release"));
        // take removes the body from what the server offers and keeps it for the retry.
        const QByteArray package = m_served.take(QStringLiteral("/pkg/late.tar.gz")); // not there yet: 404
        serveManifest(QStringLiteral("0.5.0"), QStringLiteral("/pkg/late.tar.gz"), signature);
        Installation installation;
        auto host = makeHost(installation, QStringLiteral("retry"));
        UpdatePromptModel prompt(host.get());
        runTask(prompt.check());

        runTask(prompt.install());
        QCOMPARE(prompt.failure(), QStringLiteral("The download did not finish. Try again later."));
        QCOMPARE(prompt.state(), QStringLiteral("offered"));
        QVERIFY(!prompt.installing());
        QCOMPARE(readBytes(installation.program), oldProgram);

        // Puts the saved package back under the same path that the manifest already names.
        m_served.insert(QStringLiteral("/pkg/late.tar.gz"), package);
        runTask(prompt.install());
        QCOMPARE(prompt.failure(), QString());
        QCOMPARE(readBytes(installation.program), newProgram);
        QVERIFY(installation.quitCalled);
    }
};

static const tavrel::test::TestClassRegistration<UpdateFlowTest> registration;

#include "UpdateFlowTest.moc"

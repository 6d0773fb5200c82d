// The update loop as a person meets it. scripts/release makes 0.4.0 and 0.4.1 from this tree, signed
// with a key made for the run; a local HTTPS server with a certificate authority of its own (which
// the program is told to trust, and nothing more) serves 0.4.1's manifest and package. The 0.4.0
// program, unpacked from its package as the updater itself installs, offers 0.4.1, installs it and
// starts again as 0.4.1. A changed package, or a manifest whose signature comes from another key, is
// refused and leaves the installed program exactly as it was.

#include "AppDriver.h"
#include "FileBytes.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace tavrel::test;

namespace {

const QString kFailure = QStringLiteral("The download did not finish. Try again later.");

bool processAlive(qint64 pid) {
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Runs a command to its end; true when it exits with 0. Its output goes to *output.
bool run(const QString& program, const QStringList& arguments, QString* output, int timeoutMs = 120000,
         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished)
        process.kill(), process.waitForFinished();
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString platform() {
    return QStringLiteral("linux-") + QSysInfo::currentCpuArchitecture();
}

} // namespace

class UpdateEndToEndTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_endpoint;
    QList<qint64> m_started; // programs this test started or that started themselves

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString served(const QString& name) const { return path(QStringLiteral("www/updates/") + name); }
    static QString tarball(const QString& version) {
        return QStringLiteral("tavrelchat-%1-linux-%2.tar.gz").arg(version, QSysInfo::currentCpuArchitecture());
    }
    QString released(const QString& version, const QString& name) const {
        return path(QStringLiteral("dist/%1/%2").arg(version, name));
    }

    bool makeAuthority(QString* output) {
        writeBytes(path(QStringLiteral("server.ext")),
                   "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        const QString openssl = QStringLiteral("openssl");
        return run(openssl,
                   {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                    "2", "-subj", "/CN=TavrelChat update test authority", "-keyout", path("ca-key.pem"), "-out",
                    path("ca.pem")},
                   output) &&
               run(openssl,
                   {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                    "/CN=127.0.0.1", "-keyout", path("server-key.pem"), "-out", path("server.csr")},
                   output) &&
               run(openssl,
                   {"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca-key.pem"),
                    "-CAcreateserial", "-days", "2", "-extfile", path("server.ext"), "-out", path("server.pem")},
                   output);
    }

    bool startServer() {
        QDir().mkpath(path(QStringLiteral("www/updates")));
        const QString portFile = path(QStringLiteral("port"));
        m_server.start(QStringLiteral("python3"),
                       {QStringLiteral(TAVREL_TEST_SOURCE_DIR "/https-folder.py"), path(QStringLiteral("www")),
                        path(QStringLiteral("server.pem")), path(QStringLiteral("server-key.pem")), portFile});
        if (!AppDriver::waitUntil([&] { return QFile::exists(portFile) || m_server.state() == QProcess::NotRunning; },
                                  10000) ||
            !QFile::exists(portFile))
            return false;
        m_endpoint = QStringLiteral("https://127.0.0.1:") + QString::fromLatin1(readBytes(portFile));
        return true;
    }

    // How often the manifest was asked for so far.
    int manifestRequests() {
        m_serverLog += m_server.readAllStandardError();
        return QString::fromUtf8(m_serverLog).count(QStringLiteral("GET /updates/latest.json"));
    }
    QByteArray m_serverLog;

    // scripts/release, as a maintainer runs it, into dist/VERSION. Both releases share one build
    // folder beside the test build, with its build type, so the compiler cache has most of it and
    // the second release (and every later run) rebuilds only what changed.
    bool release(const QString& version, QString* output) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TAVREL_SIGNING_KEY_FILE"), path(QStringLiteral("release.key")));
        if (!environment.contains(QStringLiteral("TAVREL_JOBS")))
            environment.insert(QStringLiteral("TAVREL_JOBS"), QStringLiteral("2"));
        QElapsedTimer timer;
        timer.start();
        const bool made = run(QStringLiteral(TAVREL_SOURCE_DIR "/scripts/release"),
                              {QStringLiteral("--allow-dirty"), QStringLiteral("--automation"),
                               QStringLiteral("--build-type"), QStringLiteral("RelWithDebInfo"),
                               QStringLiteral("--build-dir"), QStringLiteral(TAVREL_RELEASE_BUILD_DIR),
                               QStringLiteral("--endpoint"), m_endpoint, QStringLiteral("--notes"),
                               QStringLiteral("Test release %1").arg(version), version,
                               path(QStringLiteral("dist/") + version)},
                              output, 45 * 60 * 1000, environment);
        qInfo().noquote() << "scripts/release" << version << "took" << timer.elapsed() / 1000 << "s";
        return made;
    }

    // The program as the updater installs it: the package's one file unpacked into a folder.
    QString install(const QString& version, const QString& folder) {
        QDir(path(folder)).removeRecursively();
        QDir().mkpath(path(folder));
        QString output;
        if (!run(QStringLiteral("tar"), {"-xzf", released(version, tarball(version)), "-C", path(folder)}, &output)) {
            qWarning().noquote() << output;
            return {};
        }
        return path(folder + QStringLiteral("/tavrelchat"));
    }

    static QString versionOf(const QString& program) {
        QString output;
        return run(program, {QStringLiteral("--version")}, &output, 30000) ? output.trimmed() : output;
    }

    // What the server offers: 0.4.1's manifest with the given package signature and package bytes.
    void offer(const QByteArray& package, const QString& signature) {
        QJsonObject manifest = QJsonDocument::fromJson(readBytes(released("0.4.1", "latest.json"))).object();
        QJsonObject platforms = manifest.value("platforms").toObject();
        QJsonObject target = platforms.value(platform()).toObject();
        target.insert("signature", signature);
        platforms.insert(platform(), target);
        manifest.insert("platforms", platforms);
        QVERIFY(writeBytes(served(tarball("0.4.1")), package));
        QVERIFY(writeBytes(served("latest.json"), QJsonDocument(manifest).toJson()));
    }

    // Starts the installed program on a fresh data folder and waits for the update it offers.
    bool startAndWaitForOffer(AppDriver& app, const QString& name) {
        app.setOutputFile(path(name + QStringLiteral(".log")));
        if (!app.start())
            return false;
        m_started.append(app.processId());
        return app.waitForVisible(QStringLiteral("updateNow"));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QString output;
        for (const char* key : {"release", "stranger"}) {
            QVERIFY2(run(QStringLiteral("minisign"),
                         {"-G", "-W", "-p", path(QString::fromLatin1(key) + ".pub"), "-s",
                          path(QString::fromLatin1(key) + ".key")},
                         &output),
                     qPrintable(output));
        }
        QVERIFY2(makeAuthority(&output), qPrintable(output));
        QVERIFY2(startServer(), m_server.readAllStandardError().constData());
        // The program trusts the test authority for updates; its built-in settings do the rest.
        qputenv("TAVREL_UPDATE_CA", path(QStringLiteral("ca.pem")).toUtf8());
        qunsetenv("TAVREL_UPDATE_ENDPOINT");
        qunsetenv("TAVREL_UPDATE_PUBKEY");

        for (const QString version : {QStringLiteral("0.4.0"), QStringLiteral("0.4.1")})
            QVERIFY2(release(version, &output), qPrintable(output.right(6000)));
    }

    void cleanupTestCase() {
        for (const qint64 pid : m_started) {
            if (processAlive(pid))
                ::kill(pid_t(pid), SIGKILL);
        }
        m_server.kill();
        m_server.waitForFinished();
    }

    void releaseHoldsWhatTheUpdaterAndAptNeed() {
        const QString dist = path(QStringLiteral("dist/0.4.1"));
        QString output;
        QVERIFY(run("dpkg", {"--print-architecture"}, &output));
        const QString deb = QStringLiteral("tavrelchat_0.4.1_%1.deb").arg(output.trimmed());
        QStringList names = QDir(dist).entryList(QDir::Files);
        QStringList expected{tarball("0.4.1"), tarball("0.4.1") + ".minisig", "latest.json", deb, deb + ".minisig"};
        names.sort();
        expected.sort();
        QCOMPARE(names, expected);

        // The manifest, field by field as the updater reads it.
        const QJsonObject manifest = QJsonDocument::fromJson(readBytes(dist + "/latest.json")).object();
        QCOMPARE(manifest.value("version").toString(), QStringLiteral("0.4.1"));
        QCOMPARE(manifest.value("notes").toString(), QStringLiteral("Test release 0.4.1"));
        QVERIFY(QDateTime::fromString(manifest.value("pub_date").toString(), Qt::ISODate).isValid());
        const QJsonObject target = manifest.value("platforms").toObject().value(platform()).toObject();
        QCOMPARE(target.value("url").toString(), m_endpoint + "/updates/" + tarball("0.4.1"));
        QCOMPARE(target.value("signature").toString(),
                 QString::fromUtf8(readBytes(dist + "/" + tarball("0.4.1") + ".minisig")));

        // Both packages verify against the release key, and only against it.
        for (const QString& file : {tarball("0.4.1"), deb}) {
            QVERIFY2(run("minisign", {"-V", "-p", path("release.pub"), "-m", dist + "/" + file}, &output),
                     qPrintable(output));
            QVERIFY(!run("minisign", {"-V", "-p", path("stranger.pub"), "-m", dist + "/" + file}, &output));
        }

        // The updater's package holds the program file alone.
        QVERIFY(run("tar", {"-tzf", dist + "/" + tarball("0.4.1")}, &output));
        QCOMPARE(output.trimmed(), QStringLiteral("tavrelchat"));

        // The Debian package: its version, what it depends on and the files of a desktop program.
        QVERIFY(run("dpkg-deb", {"-f", dist + "/" + deb, "Version"}, &output));
        QCOMPARE(output.trimmed(), QStringLiteral("0.4.1"));
        QVERIFY(run("dpkg-deb", {"-f", dist + "/" + deb, "Depends"}, &output));
        for (const char* package : {"libqt6core6", "libqt6quick6", "qml6-module-qtquick-dialogs",
                                    "libqt6sql6-sqlite", "gstreamer1.0-plugins-bad", "gstreamer1.0-nice"})
            QVERIFY2(output.contains(QString::fromLatin1(package)), qPrintable(package + (": " + output)));
        QVERIFY(run("dpkg-deb", {"-c", dist + "/" + deb}, &output));
        for (const char* file :
             {"./usr/bin/tavrelchat", "./usr/share/applications/tavrelchat.desktop",
              "./usr/share/metainfo/com.tavrelchat.app.metainfo.xml",
              "./usr/share/icons/hicolor/256x256/apps/tavrelchat.png", "./usr/share/doc/tavrelchat/copyright"})
            QVERIFY2(output.contains(QString::fromLatin1(file)), file);
    }

    void installsTheOfferedUpdateAndStartsAgainAsIt() {
        const QString program = install(QStringLiteral("0.4.0"), QStringLiteral("installed"));
        QVERIFY(!program.isEmpty());
        QCOMPARE(versionOf(program), QStringLiteral("TavrelChat 0.4.0"));
        offer(readBytes(released("0.4.1", tarball("0.4.1"))),
              QString::fromUtf8(readBytes(released("0.4.1", tarball("0.4.1") + ".minisig"))));

        QTemporaryDir data;
        AppDriver app(program, data.path());
        QVERIFY2(startAndWaitForOffer(app, QStringLiteral("update")), qPrintable(app.output()));
        QCOMPARE(app.property(QStringLiteral("updateOffer"), QStringLiteral("description")).toString(),
                 QStringLiteral("Version 0.4.1 can be installed now."));
        QCOMPARE(app.text(QStringLiteral("versionText")), QStringLiteral("TavrelChat 0.4.0"));
        app.grab(path(QStringLiteral("offer.png")));
        const qint64 oldPid = app.processId();

        QVERIFY(app.click(QStringLiteral("updateNow")));
        // This run ends and the new program takes its place, on the same data folder and socket.
        QVERIFY2(AppDriver::waitUntil([&] { return !app.running(); }, 60000), qPrintable(app.output()));
        const int requestsBefore = manifestRequests();
        QVERIFY2(app.reconnect(), qPrintable(app.output()));
        const qint64 newPid = app.peerProcessId();
        m_started.append(newPid);
        QVERIFY(newPid != 0 && newPid != oldPid);
        QVERIFY2(app.waitForVisible(QStringLiteral("authScreen")), qPrintable(app.output()));
        QCOMPARE(app.text(QStringLiteral("versionText")), QStringLiteral("TavrelChat 0.4.1"));
        QCOMPARE(app.window().value(QStringLiteral("title")).toString(), QStringLiteral("TavrelChat"));
        // It checked again and, being 0.4.1 itself, offers nothing.
        QVERIFY(AppDriver::waitUntil([&] { return manifestRequests() > requestsBefore; }, 30000) ||
                requestsBefore > 1);
        QTest::qWait(3000); // the server notes a request before its answer has arrived
        QVERIFY(!app.visible(QStringLiteral("updateNow")));
        app.grab(path(QStringLiteral("updated.png")));

        // Installed is exactly what was released, alone in its folder.
        QCOMPARE(versionOf(program), QStringLiteral("TavrelChat 0.4.1"));
        const QString reference = install(QStringLiteral("0.4.1"), QStringLiteral("reference"));
        QCOMPARE(readBytes(program), readBytes(reference));
        QCOMPARE(QDir(QFileInfo(program).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("tavrelchat")});

        app.request({{QStringLiteral("cmd"), QStringLiteral("quit")}});
        QVERIFY(AppDriver::waitUntil([&] { return !processAlive(newPid); }, 30000));
    }

    void refusesWhatDoesNotVerify_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("package changed after signing") << "tampered";
        QTest::newRow("manifest signed by another key") << "stranger";
    }
    void refusesWhatDoesNotVerify() {
        QFETCH(QString, fault);
        const QString package = released("0.4.1", tarball("0.4.1"));
        QByteArray bytes = readBytes(package);
        QString signature = QString::fromUtf8(readBytes(package + ".minisig"));
        if (fault == QStringLiteral("tampered")) {
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
        } else {
            QString output;
            QVERIFY2(run("minisign", {"-S", "-s", path("stranger.key"), "-m", package, "-x", path("stranger.minisig")},
                         &output),
                     qPrintable(output));
            signature = QString::fromUtf8(readBytes(path("stranger.minisig")));
        }
        offer(bytes, signature);

        const QString program = install(QStringLiteral("0.4.0"), QStringLiteral("kept-") + fault);
        const QByteArray before = readBytes(program);
        const ino_t inode = inodeOf(program);
        QTemporaryDir data;
        AppDriver app(program, data.path());
        QVERIFY2(startAndWaitForOffer(app, fault), qPrintable(app.output()));
        QVERIFY(app.click(QStringLiteral("updateNow")));
        QVERIFY2(AppDriver::waitUntil([&] { return app.text(QStringLiteral("updateFailure")) == kFailure; }, 60000),
                 qPrintable(app.output()));

        // Still this run, still 0.4.0, the same file untouched and nothing left beside it.
        QVERIFY(app.running());
        QVERIFY(app.find(QStringLiteral("updateNow")).value(QStringLiteral("enabled")).toBool());
        QCOMPARE(readBytes(program), before);
        QCOMPARE(inodeOf(program), inode);
        QCOMPARE(QDir(QFileInfo(program).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("tavrelchat")});
        QCOMPARE(versionOf(program), QStringLiteral("TavrelChat 0.4.0"));
        QCOMPARE(app.quit(), 0);
    }
};

QTEST_GUILESS_MAIN(UpdateEndToEndTest)
#include "tst_update_e2e.moc"

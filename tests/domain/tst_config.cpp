// Which backend a build chooses: settings, placeholders, the key rule and the https test.

#include "HostedConfig.h"

#include <QTest>

using namespace tavrel;

namespace {

const QString builtInUrl = QStringLiteral("https://built-in.supabase.co");
const QString builtInKey = QStringLiteral("sb_publishable_") + QString(31, QLatin1Char('b'));
const QString goodKey = QStringLiteral("sb_publishable_") + QString(20, QLatin1Char('k'));

} // namespace

class ConfigTest : public QObject {
    Q_OBJECT

private slots:
    void keyRule_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("passes");
        const QString pub = QStringLiteral("sb_publishable_");
        QTest::newRow("publishable 23") << pub + QString(23 - pub.size(), 'x') << false;
        QTest::newRow("publishable 24") << pub + QString(24 - pub.size(), 'x') << true;
        QTest::newRow("token 40") << "eyJ" + QString(37, 'x') << false;
        QTest::newRow("token 41") << "eyJ" + QString(38, 'x') << true;
        QTest::newRow("other 19") << QString(19, 'x') << false;
        QTest::newRow("other 20") << QString(20, 'x') << true;
        QTest::newRow("secret long") << "sb_secret_" + QString(60, 'x') << false;
        QTest::newRow("secret short") << QStringLiteral("sb_secret_x") << false;
        QTest::newRow("secret without underscore") << "sb_secretkey" + QString(40, 'x') << false;
        QTest::newRow("empty") << "" << false;
    }

    void keyRule() {
        QFETCH(QString, key);
        QFETCH(bool, passes);
        QCOMPARE(keyPassesRule(key), passes);
    }

    void resolution_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("publishable");
        QTest::addColumn<QString>("anon");
        QTest::addColumn<QString>("expectedUrl");
        QTest::addColumn<QString>("expectedKey");
        QTest::addColumn<bool>("hosted");
        QTest::newRow("nothing set: built-in values")
            << "" << "" << "" << builtInUrl << builtInKey << true;
        QTest::newRow("plain http chooses preview")
            << "http://127.0.0.1:54321" << goodKey << "" << "http://127.0.0.1:54321" << goodKey << false;
        QTest::newRow("placeholder in capitals")
            << "https://YOUR-PROJECT.supabase.co" << goodKey << "" << builtInUrl << goodKey << true;
        QTest::newRow("example.supabase placeholder")
            << "https://example.supabase.co" << "" << "" << builtInUrl << builtInKey << true;
        QTest::newRow("paste-your key placeholder")
            << "https://mine.supabase.co" << "paste-your-key-here-please-now" << "" << "https://mine.supabase.co"
            << builtInKey << true;
        QTest::newRow("anon key read when publishable empty")
            << " https://mine.supabase.co " << " " << " " + goodKey + " " << "https://mine.supabase.co" << goodKey
            << true;
        QTest::newRow("publishable wins over anon")
            << "https://mine.supabase.co" << goodKey << QString(30, 'a') << "https://mine.supabase.co" << goodKey << true;
        QTest::newRow("secret key never used")
            << "https://mine.supabase.co" << "sb_secret_" + QString(40, 's') << "" << "https://mine.supabase.co"
            << builtInKey << true;
        QTest::newRow("short key replaced, client stays hosted")
            << "https://mine.supabase.co" << "tooshort" << "" << "https://mine.supabase.co" << builtInKey << true;
        QTest::newRow("unparseable address")
            << "https//:nope" << goodKey << "" << "https//:nope" << goodKey << false;
    }

    void resolution() {
        QFETCH(QString, url);
        QFETCH(QString, publishable);
        QFETCH(QString, anon);
        QFETCH(QString, expectedUrl);
        QFETCH(QString, expectedKey);
        QFETCH(bool, hosted);
        const BackendConfig config = resolveHostedConfig({url, publishable, anon}, {builtInUrl, builtInKey});
        QCOMPARE(config.url, expectedUrl);
        QCOMPARE(config.anonKey, expectedKey);
        QCOMPARE(hostedConfigured(config), hosted);
    }

    void thisBuildWithoutSettingsRunsPreview() {
        // The repository carries no built-in project, so a build without settings runs on the preview backend.
        if (!buildHostedSettings().url.isEmpty() || !buildBuiltInHostedValues().url.isEmpty())
            QSKIP("this build was configured with a hosted project");
        QVERIFY(!hostedConfigured(resolveHostedConfig()));
        QCOMPARE(clientVersion(), QStringLiteral("0.4.0"));
    }
};

QTEST_GUILESS_MAIN(ConfigTest)
#include "tst_config.moc"

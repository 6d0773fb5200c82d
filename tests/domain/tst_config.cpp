// Which backend a build chooses: settings, placeholders, the key rule and the https test.

#include "HostedConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrel;

namespace {

// The build's own values handed to the resolver. A bad or placeholder setting falls back to these,
// and the expected columns compare against them.
const QString builtInUrl = QStringLiteral("https://built-in.supabase.co");
// A 15-character prefix plus 31 letters makes 46 characters, well above the publishable minimum of
// 24 that keyRule pins.
const QString builtInKey = QStringLiteral("sb_publishable_") + QString(31, QLatin1Char('b'));
// A 15-character prefix plus 20 letters makes 35 characters, a publishable key that passes the key
// rule.
const QString goodKey = QStringLiteral("sb_publishable_") + QString(20, QLatin1Char('k'));

// A self-signed certificate authority, as a self-hoster's private one would be.
const char* const kAuthorityPem = "-----BEGIN CERTIFICATE-----\n"
                                  "MIIBnTCCAUOgAwIBAgIUePXd0zL1IFvfnwRQ2DMse4Shq1wwCgYIKoZIzj0EAwIw\n"
                                  "JDEiMCAGA1UEAwwZdHN0X2NvbmZpZyB0ZXN0IGF1dGhvcml0eTAeFw0yNjEyMTMy\n"
                                  "MjU0NDdaFw0zNjEyMTAyMjU0NDdaMCQxIjAgBgNVBAMMGXRzdF9jb25maWcgdGVz\n"
                                  "dCBhdXRob3JpdHkwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAASsBEaQpFS80zzj\n"
                                  "8obLTUkzSpYTkjaKhS3PgZGsh3x8HHHzTFa+7MCjcoO38tRrGjn5zcMAp1SkOq2i\n"
                                  "iPV/K3qoo1MwUTAdBgNVHQ4EFgQULzWw/VZds3/8TeNA64jXipv8/NcwHwYDVR0j\n"
                                  "BBgwFoAULzWw/VZds3/8TeNA64jXipv8/NcwDwYDVR0TAQH/BAUwAwEB/zAKBggq\n"
                                  "hkjOPQQDAgNIADBFAiBPv8K9VknjLvVU2Z/LbVZjnPFc9d4miIQOOXFVrsu0jgIh\n"
                                  "AM68dO1oEPqR0+lZJFADpLo4wCSwqmrkrnDcQchGq8Xy\n"
                                  "-----END CERTIFICATE-----\n";

} // namespace

class ConfigTest : public QObject {
    Q_OBJECT

private slots:
    // Boundary pairs for each key shape: a publishable key needs 24 characters in total, one
    // starting "eyJ" needs 41, and any other key needs 20. Keys beginning "sb_secret" fail at any
    // length. The 52-character one without the underscore would pass the 20-character rule, so
    // something other than length refuses it.
    void keyRule_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("passes");
        const QString pub = QStringLiteral("sb_publishable_");
        // 23 - 15 = 8 filler letters give 23 characters, one short of the minimum.
        QTest::newRow("publishable 23") << pub + QString(23 - pub.size(), 'x') << false;
        QTest::newRow("publishable 24") << pub + QString(24 - pub.size(), 'x') << true;
        // 3 + 37 = 40 characters, one short of 41.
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

    // Columns are the build's url, publishable and anon settings, then the url and key expected
    // out and whether the result counts as hosted.
    void resolution_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("publishable");
        QTest::addColumn<QString>("anon");
        QTest::addColumn<QString>("expectedUrl");
        QTest::addColumn<QString>("expectedKey");
        QTest::addColumn<bool>("hosted");
        QTest::newRow("nothing set: built-in values") << ""
                                                      << ""
                                                      << "" << builtInUrl << builtInKey << true;
        // A plain http address is kept but does not count as hosted, which selects the preview
        // backend.
        QTest::newRow("plain http chooses preview") << "http://127.0.0.1:54321" << goodKey << ""
                                                    << "http://127.0.0.1:54321" << goodKey << false;
        // Placeholder addresses are recognised regardless of case. Only the address falls back;
        // the good key is kept.
        QTest::newRow("placeholder in capitals")
            << "https://YOUR-PROJECT.supabase.co" << goodKey << "" << builtInUrl << goodKey << true;
        QTest::newRow("example.supabase placeholder") << "https://example.supabase.co"
                                                      << ""
                                                      << "" << builtInUrl << builtInKey << true;
        QTest::newRow("paste-your key placeholder") << "https://mine.supabase.co"
                                                    << "paste-your-key-here-please-now"
                                                    << ""
                                                    << "https://mine.supabase.co" << builtInKey << true;
        // Surrounding spaces are trimmed, and a blank publishable setting lets the anon key be
        // read.
        QTest::newRow("anon key read when publishable empty")
            << " https://mine.supabase.co "
            << " "
            << " " + goodKey + " "
            << "https://mine.supabase.co" << goodKey << true;
        QTest::newRow("publishable wins over anon")
            << "https://mine.supabase.co" << goodKey << QString(30, 'a') << "https://mine.supabase.co"
            << goodKey << true;
        QTest::newRow("secret key never used") << "https://mine.supabase.co"
                                               << "sb_secret_" + QString(40, 's') << ""
                                               << "https://mine.supabase.co" << builtInKey << true;
        // A bad key is replaced by the built-in one while the project's own address is kept, so
        // the client still counts as hosted.
        QTest::newRow("short key replaced, client stays hosted")
            << "https://mine.supabase.co"
            << "tooshort"
            << ""
            << "https://mine.supabase.co" << builtInKey << true;
        // An address that does not parse is passed through untouched and does not count as hosted.
        QTest::newRow("unparseable address") << "https//:nope" << goodKey << ""
                                             << "https//:nope" << goodKey << false;
    }

    void resolution() {
        QFETCH(QString, url);
        QFETCH(QString, publishable);
        QFETCH(QString, anon);
        QFETCH(QString, expectedUrl);
        QFETCH(QString, expectedKey);
        QFETCH(bool, hosted);
        // Both the settings and the built-in values are passed in, so the rows do not depend on
        // how this build was configured.
        const BackendConfig config = resolveHostedConfig({url, publishable, anon}, {builtInUrl, builtInKey});
        QCOMPARE(config.url, expectedUrl);
        QCOMPARE(config.anonKey, expectedKey);
        QCOMPARE(hostedConfigured(config), hosted);
    }

    // On success, expected reads "url | key | authority file name", with the two known keys shown
    // by label; on failure it reads "refused: " plus the refusal text. AUTHORITY and EMPTY stand
    // for files written into a temporary folder, whose paths are only known at run time.
    void runTimeOverride_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("expected"); // "url | key | authority file name", or "refused: ..."
        const QString secret = QStringLiteral("sb_secret_") + QString(40, 's');
        QTest::newRow("nothing given keeps the build's values")
            << QStringList{} << QStringList{} << "https://built-in.supabase.co | built-in key | ";
        // Both the "--name value" and "--name=value" forms are read.
        QTest::newRow("address and key from the command line")
            << QStringList{"--hosted-url", "https://127.0.0.1:54321", "--hosted-key=" + goodKey}
            << QStringList{} << "https://127.0.0.1:54321 | good key | ";
        // A command-line argument beats the environment for the same setting, while a setting
        // given only by the environment still applies.
        QTest::newRow("the environment, overruled by an argument")
            << QStringList{"--hosted-url", "https://chosen.example"}
            << QStringList{"TAVREL_HOSTED_URL=https://ignored.example", "TAVREL_HOSTED_KEY=" + goodKey}
            << "https://chosen.example | good key | ";
        QTest::newRow("a private authority") << QStringList{"--hosted-ca", "AUTHORITY"} << QStringList{}
                                             << "https://built-in.supabase.co | built-in key | authority.pem";
        // Unlike the build settings, a bad run-time value is refused outright rather than replaced
        // by the built-in one.
        QTest::newRow("plain http is refused, not ignored")
            << QStringList{"--hosted-url", "http://127.0.0.1:54321"} << QStringList{}
            << "refused: The hosted address must start with https:// (given: http://127.0.0.1:54321).";
        QTest::newRow("a secret key is refused")
            << QStringList{} << QStringList{"TAVREL_HOSTED_KEY=" + secret}
            << "refused: The hosted key must be the project's publishable (or anon) key; a secret key is "
               "never "
               "accepted.";
        QTest::newRow("an authority file without a certificate")
            << QStringList{"--hosted-ca", "EMPTY"} << QStringList{}
            << "refused: The certificate authority file EMPTY holds no certificate.";
    }
    void runTimeOverride() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString authority = dir.filePath("authority.pem");
        const QString empty = dir.filePath("empty.pem");
        {
            QFile file(authority);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kAuthorityPem);
            QFile none(empty);
            QVERIFY(none.open(QIODevice::WriteOnly));
            none.write("not a certificate\n");
        }
        arguments.replaceInStrings(QStringLiteral("AUTHORITY"), authority);
        arguments.replaceInStrings(QStringLiteral("EMPTY"), empty);
        // Only the empty-file refusal names a path, so EMPTY is the only placeholder replaced in
        // expected texts.
        expected.replace(QStringLiteral("EMPTY"), empty);
        // Starts empty, so the real environment of the test process cannot leak into the override.
        QProcessEnvironment variables;
        // Splits at the first '='. section(..., 1) keeps every later section, so a value that
        // contains '=' stays whole.
        for (const QString& entry : environment)
            variables.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));

        QString refusal;
        // When no config comes back, the refusal text is written through the pointer.
        const auto config = applyHostedOverride(BackendConfig{builtInUrl, builtInKey, {}},
                                                hostedOverrideFrom(arguments, variables), &refusal);
        if (!config) {
            QCOMPARE(QStringLiteral("refused: ") + refusal, expected);
            return;
        }
        // The two known keys are shown by name to keep expected strings short; any other key is
        // shown as itself.
        const QString key = config->anonKey == builtInKey ? QStringLiteral("built-in key")
                            : config->anonKey == goodKey  ? QStringLiteral("good key")
                                                          : config->anonKey;
        QCOMPARE(QStringLiteral("%1 | %2 | %3")
                     .arg(config->url, key, QFileInfo(config->caCertificatePath).fileName()),
                 expected);
        // Every accepted override must also count as hosted.
        QVERIFY(hostedConfigured(*config));
    }

    // With no hosted settings or built-in values in this build, the default resolution must not
    // count as hosted. Otherwise the test is skipped, because its answer would depend on the
    // build.
    void thisBuildWithoutSettingsRunsPreview() {
        // The repository carries no built-in project, so a build without settings runs on the preview
        // backend.
        if (!buildHostedSettings().url.isEmpty() || !buildBuiltInHostedValues().url.isEmpty())
            QSKIP("this build was configured with a hosted project");
        QVERIFY(!hostedConfigured(resolveHostedConfig()));
        // The version comes from the build (the project's version), not from a copy in the code.
        QCOMPARE(clientVersion(), QStringLiteral(TAVREL_PROJECT_VERSION));
    }
};

// Each domain test file builds its own executable, with a main that needs no GUI.
QTEST_GUILESS_MAIN(ConfigTest)
#include "tst_config.moc"

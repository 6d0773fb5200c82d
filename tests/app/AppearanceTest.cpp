// Appearance and density: read with the legacy-key rule, written back at start and on every change,
// and turned into the palette and scales the views draw with.

#include "KeyValueStore.h"
#include "TestMain.h"
#include "TestTypes.h"
#include "Theme.h"
#include "ThemeSettings.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tavrel;

namespace {

using Stored = std::optional<QString>;
// An empty optional means the row writes nothing under that key, which is different from storing
// empty text.
const Stored absent;
Stored text(const char* value) {
    return QString::fromUtf8(value);
}

// Only a row value is written, so the other keys start out absent from the fresh store.
void store(KeyValueStore& kv, const QString& key, const Stored& value) {
    if (value)
        kv.set(key, *value);
}

} // namespace

class AppearanceTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Numbers the database files so each test gets a store of its own inside the shared temporary
    // directory.
    int m_run = 0;

    std::unique_ptr<KeyValueStore> freshStore() {
        // The counter is bumped before use, so the first store is kv-1.sqlite, the next
        // kv-2.sqlite.
        return std::make_unique<KeyValueStore>(m_dir.filePath(QStringLiteral("kv-%1.sqlite").arg(++m_run)));
    }

private slots:
    // The rows set the appearance key, the legacy key and the density key, and give the choice,
    // theme and density expected after start-up.
    void startsFromWhatIsStored_data() {
        QTest::addColumn<Stored>("appearance");
        QTest::addColumn<Stored>("legacy");
        QTest::addColumn<Stored>("density");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("expectedDensity");

        // With nothing stored the choice is "default", and its theme is "dark".
        QTest::newRow("nothing stored") << absent << absent << absent << "default"
                                        << "dark"
                                        << "normal";
        QTest::newRow("dark") << text("dark") << absent << text("compact") << "dark"
                              << "dark"
                              << "compact";
        QTest::newRow("light") << text("light") << absent << text("large") << "light"
                               << "light"
                               << "large";
        QTest::newRow("legacy light only") << absent << text("light") << absent << "light"
                                           << "light"
                                           << "normal";
        // A legacy "dark" maps to the "default" choice, whose theme is already dark; only a legacy
        // "light" carries over as a choice of its own.
        QTest::newRow("legacy dark only") << absent << text("dark") << absent << "default"
                                          << "dark"
                                          << "normal";
        QTest::newRow("stored wins over legacy") << text("dark") << text("light") << absent << "dark"
                                                 << "dark"
                                                 << "normal";
        // An unknown stored appearance is ignored, so the legacy key decides.
        QTest::newRow("unknown appearance, legacy light")
            << text("sepia") << text("light") << absent << "light"
            << "light"
            << "normal";
        QTest::newRow("unknown density") << absent << absent << text("huge") << "default"
                                         << "dark"
                                         << "normal";
        // Density must match exactly: "Large" in capitals falls back to "normal", as "huge" does.
        QTest::newRow("density in capitals") << absent << absent << text("Large") << "default"
                                             << "dark"
                                             << "normal";
    }

    void startsFromWhatIsStored() {
        QFETCH(Stored, appearance);
        QFETCH(Stored, legacy);
        QFETCH(Stored, density);
        QFETCH(QString, choice);
        QFETCH(QString, theme);
        QFETCH(QString, expectedDensity);

        auto kv = freshStore();
        store(*kv, ThemeSettings::appearanceKey(), appearance);
        store(*kv, ThemeSettings::legacyThemeKey(), legacy);
        store(*kv, ThemeSettings::densityKey(), density);

        // ThemeSettings reads the store when it is built, so the keys must be written before this
        // line.
        ThemeSettings settings(kv.get());
        QCOMPARE(settings.choice(), choice);
        QCOMPARE(settings.theme(), theme);
        QCOMPARE(settings.density(), expectedDensity);
        QCOMPARE(settings.tokens()->choice(), choice);
        QCOMPARE(settings.tokens()->density(), expectedDensity);

        // Once started, what is in force is stored; the legacy key is never touched.
        QCOMPARE(kv->get(ThemeSettings::appearanceKey()), Stored(choice));
        QCOMPARE(kv->get(ThemeSettings::densityKey()), Stored(expectedDensity));
        // The legacy key keeps what the row stored, or stays absent.
        QCOMPARE(kv->get(ThemeSettings::legacyThemeKey()), legacy);
    }

    void changesApplyAtOnceAndSurviveARestart() {
        auto kv = freshStore();
        {
            ThemeSettings settings(kv.get());
            QSignalSpy choiceChanged(&settings, &ThemeSettings::choiceChanged);
            QSignalSpy paletteChanged(settings.tokens(), &Theme::paletteChanged);

            // The first real change emits choiceChanged once and repaints the palette once.
            settings.setChoice(QStringLiteral("light"));
            QCOMPARE(settings.theme(), QStringLiteral("light"));
            QCOMPARE(settings.tokens()->background(), QColor(Qt::white));
            QCOMPARE(choiceChanged.count(), 1);
            QCOMPARE(paletteChanged.count(), 1);

            // Setting the value already in force emits nothing, and an unknown value is ignored,
            // so the count stays at 1 and the choice stays light.
            settings.setChoice(QStringLiteral("light"));
            settings.setChoice(QStringLiteral("sepia"));
            QCOMPARE(settings.choice(), QStringLiteral("light"));
            QCOMPARE(choiceChanged.count(), 1);

            settings.setDensity(QStringLiteral("compact"));
            // "tiny" is not a density, so "compact" stays.
            settings.setDensity(QStringLiteral("tiny"));
            QCOMPARE(settings.density(), QStringLiteral("compact"));
        }
        // The block above has destroyed the first ThemeSettings, so this one starts only from what
        // was saved in the store.
        ThemeSettings restarted(kv.get());
        QCOMPARE(restarted.choice(), QStringLiteral("light"));
        QCOMPARE(restarted.density(), QStringLiteral("compact"));
    }

    void withoutAStoreTheDefaultsHold() {
        // Without a store the settings still work in memory, while require(nullptr) throws
        // std::logic_error.
        ThemeSettings settings(nullptr);
        QCOMPARE(settings.choice(), QStringLiteral("default"));
        QCOMPARE(settings.density(), QStringLiteral("normal"));
        settings.setChoice(QStringLiteral("dark"));
        QCOMPARE(settings.choice(), QStringLiteral("dark"));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, ThemeSettings::require(nullptr));
    }

    void paletteFollowsTheAppearance_data() {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<Theme::Token>("token");
        // Colours are compared as Qt's HexArgb text, with alpha first.
        QTest::addColumn<QString>("color"); // #aarrggbb

        using T = Theme::Token;
        QTest::newRow("default background") << "default" << T::Background << "#ff152e29";
        QTest::newRow("dark background") << "dark" << T::Background << "#ff0c0f0e";
        QTest::newRow("light background") << "light" << T::Background << "#ffffffff";
        // The three "dark keeps" rows check tokens whose dark colour equals the default palette's.
        QTest::newRow("dark keeps default foreground") << "dark" << T::Foreground << "#fff3eee6";
        QTest::newRow("dark keeps default primary") << "dark" << T::Primary << "#ffc9842a";
        QTest::newRow("dark keeps default link") << "dark" << T::Link << "#ffe2a85c";
        QTest::newRow("light primary") << "light" << T::Primary << "#ff8e5616";
        QTest::newRow("default border with alpha") << "default" << T::Border << "#1ff3eee6";
        QTest::newRow("dark border") << "dark" << T::Border << "#1af3eee6";
        QTest::newRow("light input") << "light" << T::Input << "#ffd9d1c5";
        QTest::newRow("dark muted text") << "dark" << T::MutedForeground << "#ffb7c0bb";
        QTest::newRow("default sidebar") << "default" << T::Sidebar << "#ff102621";
        QTest::newRow("light rail") << "light" << T::Rail << "#ffefeae2";
        QTest::newRow("dark chat") << "dark" << T::Chat << "#ff0c0f0e";
        QTest::newRow("light destructive") << "light" << T::Destructive << "#ff8c2f2a";
        QTest::newRow("light shadow") << "light" << T::Shadow << "#1f152e29";
        QTest::newRow("dark shadow") << "dark" << T::Shadow << "#8c000000";
        // An unknown choice gives the default palette's colour.
        QTest::newRow("unknown reads as default") << "sepia" << T::Card << "#ff1c3b34";
    }

    void paletteFollowsTheAppearance() {
        QFETCH(QString, choice);
        QFETCH(Theme::Token, token);
        QFETCH(QString, color);
        QCOMPARE(Theme::tokenColor(choice, token).name(QColor::HexArgb), color);
    }

    void everyTokenHasAColourInEveryAppearance() {
        for (const QString choice :
             {QStringLiteral("default"), QStringLiteral("dark"), QStringLiteral("light")}) {
            // Token::Count bounds the loop, so every token below it is checked in each of the
            // three appearances.
            for (int i = 0; i < int(Theme::Token::Count); ++i)
                QVERIFY2(Theme::tokenColor(choice, Theme::Token(i)).isValid(), qPrintable(choice));
        }
    }

    // Rows cover #rgb, #rrggbb and #rrggbbaa in any letter case; the eight-digit form has alpha
    // last, so "#f3eee61f" comes out as "#1ff3eee6" in Qt's alpha-first form.
    void readsStylesheetColours_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("color"); // empty: invalid
        QTest::newRow("short") << "#fff"
                               << "#ffffffff";
        QTest::newRow("six digits") << "#C9842a"
                                    << "#ffc9842a";
        QTest::newRow("eight digits") << "#f3eee61f"
                                      << "#1ff3eee6";
        // Five digits, a non-hex digit and a colour name are all refused; the test shows an
        // invalid colour as empty text.
        QTest::newRow("five digits") << "#12345"
                                     << "";
        QTest::newRow("not hex") << "#ggg"
                                 << "";
        QTest::newRow("a name") << "red"
                                << "";
    }

    void readsStylesheetColours() {
        QFETCH(QString, text);
        QFETCH(QString, color);
        const QColor parsed = Theme::parseCssColor(text);
        // An invalid colour becomes empty text so it can be compared with the row's empty
        // expectation.
        QCOMPARE(parsed.isValid() ? parsed.name(QColor::HexArgb) : QString(), color);
    }

    void densityScalesMessageRows_data() {
        QTest::addColumn<QString>("density");
        QTest::addColumn<qreal>("padding");
        QTest::addColumn<qreal>("size");
        QTest::addColumn<qreal>("lineHeight");
        // Each density sets its own padding, text size and line height for message rows.
        QTest::newRow("compact") << "compact" << 0.8 << 14.0 << 20.0;
        QTest::newRow("normal") << "normal" << 3.2 << 15.0 << 24.0;
        QTest::newRow("large") << "large" << 7.2 << 18.0 << 27.2;
    }

    void densityScalesMessageRows() {
        QFETCH(QString, density);
        QFETCH(qreal, padding);
        QFETCH(qreal, size);
        QFETCH(qreal, lineHeight);
        // A Theme built on its own, with no store involved; only setDensity drives the values.
        Theme theme(nullptr);
        theme.setDensity(density);
        // QCOMPARE compares qreal values fuzzily, so 27.2 matches a computed value that is only
        // close to it.
        QCOMPARE(theme.messageRowPadding(), padding);
        QCOMPARE(theme.messageTextSize(), size);
        QCOMPARE(theme.messageLineHeight(), lineHeight);
    }
};

static const tavrel::test::TestClassRegistration<AppearanceTest> registration;

#include "AppearanceTest.moc"

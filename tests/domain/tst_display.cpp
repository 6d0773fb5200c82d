// Display helpers: failures to sentences, times, initials, colours, mentions, avatar pictures, codes.

#include "AvatarImage.h"
#include "BackendError.h"
#include "Codes.h"
#include "DisplayHelpers.h"
#include "FriendlyError.h"
#include "Mentions.h"
#include "Rules.h"
#include "RunTask.h"
#include "StoredFields.h"
#include "Time.h"

#include <QBuffer>
#include <QImage>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>

#include <ctime>
#include <stdexcept>

using namespace tavrel;
using tavrel::test::failureOf;
using tavrel::test::runTask;

namespace {

// Runs thrower and turns whatever it throws, exception class or not, into the user-facing sentence
// through friendlyError. If nothing is thrown, the marker text makes the comparison fail instead
// of passing silently.
QString friendlyOfThrown(const std::function<void()>& thrower) {
    try {
        thrower();
    } catch (...) {
        return friendlyError(std::current_exception());
    }
    return QStringLiteral("<nothing thrown>");
}

// Encodes the picture as PNG in memory, giving the bytes an uploaded file would carry.
QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Sets the name as the id as well. allowMention decides whether a mention of the role counts when
// mentionsMember's last argument is false.
ServerRole role(const QString& name, bool allowMention) {
    ServerRole r;
    r.id = name;
    r.name = name;
    r.allowMention = allowMention;
    return r;
}

} // namespace

class DisplayTest : public QObject {
    Q_OBJECT

private slots:
    // tzset() makes the C library reread TZ before any local time is computed. The zone then stays
    // in force for every test in this class.
    void initTestCase() {
        // Local calendar dates are tested in a zone whose day differs from UTC's in the evening.
        qputenv("TZ", "America/New_York");
        tzset();
    }

    // Each row is checked three ways below. Matching ignores case, and sign-in texts win over any
    // code. Code 23505 picks its sentence from the constraint name in the message, and an unlisted
    // constraint gets a general one. A message that matches nothing is shown as it is, and an
    // empty one becomes the generic sentence.
    void friendlyErrors_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        const QString duplicate = QStringLiteral("duplicate key value violates unique constraint");
        QTest::newRow("login") << "" << "Invalid login credentials" << "That email and password don't match.";
        QTest::newRow("registered") << "" << "User already registered"
                                    << "An account with that email already exists. Log in instead.";
        QTest::newRow("been registered") << "" << "A user with this email address has already been registered"
                                         << "An account with that email already exists. Log in instead.";
        QTest::newRow("user exists") << "422" << "USER ALREADY EXISTS"
                                     << "An account with that email already exists. Log in instead.";
        QTest::newRow("unconfirmed") << "" << "Email not confirmed"
                                     << "Confirm your email first, then log in. The README explains how to turn "
                                        "confirmation off.";
        QTest::newRow("login wins over code") << "23505" << "invalid login credentials for channel"
                                              << "That email and password don't match.";
        QTest::newRow("dup channel") << "23505" << duplicate + " \"channels_server_name_key\""
                                     << "A channel with that name already exists.";
        QTest::newRow("dup invite") << "23505" << duplicate + " \"server_invites_code_key\""
                                    << "That invite code collided. Try again.";
        QTest::newRow("dup block") << "23505" << duplicate + " \"user_blocks_pkey\"" << "That person is already blocked.";
        QTest::newRow("dup other") << "23505" << duplicate + " \"votes_pkey\"" << "That is already saved.";
        // The word "channel" alone does not pick the duplicate-channel sentence; without code
        // 23505 the message passes through.
        QTest::newRow("channel word without code") << "" << "That channel is gone." << "That channel is gone.";
        QTest::newRow("check") << "23514" << "new row violates check constraint" << "Check the length of what you typed and try again.";
        QTest::newRow("privilege code") << "42501" << "" << "You don't have permission to do that.";
        QTest::newRow("permission text") << "" << "permission denied for table reports" << "You don't have permission to do that.";
        QTest::newRow("rls text") << "" << "new row violates Row-Level Security policy" << "You don't have permission to do that.";
        const QString unreachable = QStringLiteral(
            "The app couldn't reach Supabase. Check the URL in your .env file and your internet connection.");
        QTest::newRow("fetch") << "" << "TypeError: Failed to fetch" << unreachable;
        QTest::newRow("NetworkError") << "" << "NetworkError when attempting to fetch resource." << unreachable;
        QTest::newRow("network") << "" << "A network problem" << unreachable;
        QTest::newRow("own sentence") << "" << "That server is gone." << "That server is gone.";
        QTest::newRow("nothing") << "" << "" << "Something went wrong. Try again.";
    }

    // The plain strings, a BackendError and a map shaped like a backend reply must all give the
    // same sentence.
    void friendlyErrors() {
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(friendlyErrorFrom(code, message), expected);
        // An empty code builds the one-argument BackendError, so no empty code is ever set.
        const auto error = code.isEmpty() ? BackendError(message) : BackendError(message, code);
        QCOMPARE(friendlyError(error), expected);
        QCOMPARE(friendlyErrorOfValue(QVariantMap{{"code", code}, {"message", message}}), expected);
    }

    // Network failures get the unreachable sentence, while storage and standard exceptions show
    // their own message. Anything thrown that is not an exception, and any value that is not a
    // map, gets the generic sentence.
    void friendlyErrorsOfOtherFailures() {
        QCOMPARE(friendlyOfThrown([] { throw NetworkError(QStringLiteral("Connection refused")); }),
                 QStringLiteral("The app couldn't reach Supabase. Check the URL in your .env file and your internet "
                                "connection."));
        QCOMPARE(friendlyOfThrown([] { throw StorageError(QStringLiteral("disk I/O error")); }),
                 QStringLiteral("disk I/O error"));
        QCOMPARE(friendlyOfThrown([] { throw std::runtime_error("boom"); }), QStringLiteral("boom"));
        QCOMPARE(friendlyOfThrown([] { throw 42; }), QStringLiteral("Something went wrong. Try again."));
        QCOMPARE(friendlyErrorOfValue(QVariant(42)), QStringLiteral("Something went wrong. Try again."));
        QCOMPARE(friendlyErrorOfValue(QVariant()), QStringLiteral("Something went wrong. Try again."));
        // A numeric code counts as its text; a message that is not text counts as none.
        QCOMPARE(friendlyErrorOfValue(QVariant::fromValue(QJsonObject{{"code", 23514}})),
                 QStringLiteral("Check the length of what you typed and try again."));
        QCOMPARE(friendlyErrorOfValue(QVariantMap{{"message", 7}}), QStringLiteral("Something went wrong. Try again."));
    }

    // 18:00 UTC is 13:00 local on the same day as now, giving Today. 03:00 UTC falls on now's UTC
    // day but at 22:00 on the local day before, giving Yesterday, so the day is judged by local
    // date. Other days, past or future, show month, day and year.
    void timestamps_data() {
        QTest::addColumn<QString>("timestamp");
        QTest::addColumn<QString>("expected");
        // "Now" is 2026-12-13 15:00 in New York (20:00 UTC).
        QTest::newRow("today") << "2026-12-13T18:00:00.000Z" << "Today at 1:00 PM";
        QTest::newRow("today, minutes padded") << "2026-12-13T14:05:00.000Z" << "Today at 9:05 AM";
        QTest::newRow("yesterday by local date") << "2026-12-13T03:00:00.000Z" << "Yesterday at 10:00 PM";
        QTest::newRow("other day") << "2026-12-04T02:07:00.000Z" << "Dec 3, 2026 at 9:07 PM";
        QTest::newRow("future, another date") << "2026-12-20T17:30:00.000Z" << "Dec 20, 2026 at 12:30 PM";
        // Microseconds and a +00:00 offset, as the database writes them, read the same as the Z
        // form.
        QTest::newRow("database form") << "2026-12-13T18:00:00.123456+00:00" << "Today at 1:00 PM";
        // Unreadable or empty input gives an empty string rather than a guess.
        QTest::newRow("unreadable") << "not a time" << "";
        QTest::newRow("empty") << "" << "";
    }

    void timestamps() {
        QFETCH(QString, timestamp);
        QFETCH(QString, expected);
        // A fixed now keeps Today and Yesterday from depending on when the test runs.
        const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-13T20:00:00.000Z"), Qt::ISODateWithMs);
        // Some locale data puts a narrow no-break space before AM/PM; compare with plain spaces.
        QString got = formatTimestamp(timestamp, QLocale(QLocale::English, QLocale::UnitedStates), now);
        got.replace(QChar(0x202F), QLatin1Char(' '));
        QCOMPARE(got, expected);
    }

    // isoTimestamp writes UTC with milliseconds and a Z, even from a local time. The fixed width
    // makes text order match time order, and parseTimestamp reads the text back to the same
    // instant.
    void isoTimestampsSortAsText() {
        const QDateTime t = QDateTime::fromString(QStringLiteral("2026-01-02T03:04:05.006Z"), Qt::ISODateWithMs);
        QCOMPARE(isoTimestamp(t), QStringLiteral("2026-01-02T03:04:05.006Z"));
        QCOMPARE(isoTimestamp(t.toLocalTime()), QStringLiteral("2026-01-02T03:04:05.006Z"));
        QVERIFY(isoTimestamp(t) < isoTimestamp(t.addMSecs(1)));
        QCOMPARE(parseTimestamp(isoTimestamp(t)).value(), t);
    }

    // Initials are '?' for an empty or all-space name, a single letter uppercased, the first two
    // letters of a single word, or the first letters of the first two words. Three rows pin exact
    // colours; the rest only require avatarColor to agree with itself and stay in the palette.
    void initialsAndColours_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::addColumn<QString>("colour");
        QTest::newRow("empty") << "" << "?" << "#1F4A3E";
        QTest::newRow("a") << "a" << "A" << "#3E5C2E";
        QTest::newRow("abc") << "abc" << "AB" << "#1F4A3E";
        QTest::newRow("general") << "general" << "GE" << "#6E4A1E";
        QTest::newRow("fox") << "fox" << "FO" << avatarColor("fox");
        QTest::newRow("three words") << "blue fox den" << "BF" << avatarColor("blue fox den");
        QTest::newRow("spaces only") << "   " << "?" << avatarColor("   ");
    }

    void initialsAndColours() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QFETCH(QString, colour);
        QCOMPARE(tavrel::initials(name), initials);
        QCOMPARE(avatarColor(name), colour);
        QVERIFY(avatarPalette().contains(avatarColor(name)));
    }

    void colourUsesHighSurrogateOnce() {
        // One astral character hashes like its high surrogate alone.
        const QString astral = QString::fromUtf8("\xF0\x9F\xA6\x8A");
        QCOMPARE(avatarColor(astral), avatarColor(QString(astral.at(0))));
        // Initials keep both UTF-16 units of the astral character as the first letter, then
        // uppercase the next letter.
        QCOMPARE(initials(astral + "x"), astral + "X");
    }

    // A mention matches regardless of case, even right after other letters. It fails when followed
    // by an ASCII letter, digit or underscore, but an accented letter ends it. Each occurrence is
    // tried, a name with spaces must appear whole, the name is trimmed first, and a blank name
    // never matches.
    void mentions_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expected");
        QTest::newRow("bang after") << "hi @fox!" << "Fox" << true;
        QTest::newRow("longer word") << "hi @foxy" << "Fox" << false;
        QTest::newRow("second occurrence counts") << "@foxes and @fox" << "Fox" << true;
        QTest::newRow("capitals") << "hi @FOX" << "Fox" << true;
        QTest::newRow("glued to a word") << "mail@fox" << "Fox" << true;
        QTest::newRow("underscore continues") << "@fox_den" << "Fox" << false;
        QTest::newRow("digit continues") << "@fox2" << "Fox" << false;
        QTest::newRow("accented letter ends") << "@foxé" << "Fox" << true;
        QTest::newRow("name with spaces whole") << "hey @blue fox!" << "Blue Fox" << true;
        QTest::newRow("name with spaces partial") << "hey @blue" << "Blue Fox" << false;
        QTest::newRow("name trimmed") << "@fox" << "  fox " << true;
        QTest::newRow("empty name") << "@ hi" << "  " << false;
        QTest::newRow("no at") << "fox" << "fox" << false;
    }

    void mentions() {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(bool, expected);
        QCOMPARE(mentionsName(text, name), expected);
    }

    // Roles with allowMention match through @role for anyone, and those without match only when
    // the last argument is true. A role not in the list never matches, while a direct @name
    // mention works with or without roles.
    void mentionsMembers() {
        const QList<ServerRole> roles{role("gardeners", true), role("mods", false)};
        QVERIFY(mentionsMember("hi @Fox", "Fox", {}, false));
        QVERIFY(mentionsMember("hi @Fox", "Fox", roles, false));
        QVERIFY(mentionsMember("@gardeners water", "Fox", roles, false));
        QVERIFY(!mentionsMember("@mods help", "Fox", roles, false));
        QVERIFY(mentionsMember("@mods help", "Fox", roles, true));
        QVERIFY(!mentionsMember("@others", "Fox", roles, true));
    }

    // The 4000x1000 picture has a green band from x=1500 to 2500, exactly the centred 1000x1000
    // square. A cover crop keeps that square and scales it to 256x256, so every sampled point,
    // corners included, must be green.
    void avatarPictureCoverCrop() {
        QImage wide(4000, 1000, QImage::Format_RGB32);
        QPainter painter(&wide);
        painter.fillRect(0, 0, 1500, 1000, Qt::red);
        painter.fillRect(1500, 0, 1000, 1000, Qt::green);
        painter.fillRect(2500, 0, 1500, 1000, Qt::blue);
        painter.end();
        const QByteArray jpeg = prepareAvatarImageNow(pngOf(wide), QStringLiteral("image/png"));
        // FF D8 is the start marker of every JPEG file, and the output must also stay within
        // 900000 bytes.
        QVERIFY(jpeg.startsWith("\xFF\xD8"));
        QVERIFY(jpeg.size() <= 900000);
        const QImage result = QImage::fromData(jpeg, "JPEG");
        QCOMPARE(result.size(), QSize(256, 256));
        // Only the middle of the picture is kept.
        for (const QPoint p : {QPoint(3, 3), QPoint(128, 128), QPoint(252, 252), QPoint(3, 252)}) {
            const QColor c = result.pixelColor(p);
            QVERIFY2(c.green() > 200 && c.red() < 60 && c.blue() < 60, qPrintable(c.name()));
        }
    }

    // A fully transparent picture is flattened onto black, so its centre reads as near-zero grey.
    void avatarPictureTransparencyOnBlack() {
        QImage clear(300, 300, QImage::Format_ARGB32);
        clear.fill(Qt::transparent);
        const QImage result = QImage::fromData(prepareAvatarImageNow(pngOf(clear), "image/png"), "JPEG");
        QVERIFY(qGray(result.pixel(128, 128)) < 10);
    }

    // A type that is not an accepted image is refused with a fixed sentence. Bytes that claim to
    // be PNG but do not decode give a non-empty message and no backend code.
    void avatarPictureRefusals() {
        try {
            prepareAvatarImageNow(QByteArray("%PDF-1.4"), QStringLiteral("application/pdf"));
            QFAIL("a non-image type was accepted");
        } catch (const BackendError& error) {
            QCOMPARE(error.message(), QStringLiteral("Choose a PNG, JPG, or WebP image."));
        }
        try {
            prepareAvatarImageNow(QByteArray("not really a png"), QStringLiteral("image/png"));
            QFAIL("undecodable bytes were accepted");
        } catch (const BackendError& error) {
            QVERIFY(!error.message().isEmpty());
            QVERIFY(!error.code());
        }
    }

    // The task form gives the same 256x256 result and the same refusal sentence as
    // prepareAvatarImageNow. runTask waits for the value, and failureOf waits for the failure
    // text.
    void avatarPictureOffTheUiThread() {
        QImage square(64, 64, QImage::Format_RGB32);
        square.fill(Qt::yellow);
        const QByteArray jpeg = runTask(prepareAvatarImage(pngOf(square), QStringLiteral("image/png")));
        const QString refusal = failureOf(prepareAvatarImage(QByteArray("x"), QStringLiteral("text/plain")));
        QCOMPARE(QImage::fromData(jpeg, "JPEG").size(), QSize(256, 256));
        QCOMPARE(refusal, QStringLiteral("Choose a PNG, JPG, or WebP image."));
    }

    // Codes are 8 characters from a 32-letter alphabet without I, O, 0 or 1. With 32^8, about
    // 1.1e12, possible codes, 200 draws almost never repeat, so requiring more than 190 distinct
    // ones catches a broken generator while leaving room for chance. The digests are lowercase
    // SHA-256 hex over empty, ASCII and non-ASCII text.
    void inviteCodesAndDigests() {
        const QRegularExpression shape(QStringLiteral("^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{8}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString code = newInviteCode();
            QVERIFY2(shape.match(code).hasMatch(), qPrintable(code));
            seen.insert(code);
        }
        QVERIFY(seen.size() > 190);
        QCOMPARE(kInviteAlphabet.size(), 32);
        QCOMPARE(sha256Hex(QString()), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        QCOMPARE(sha256Hex(QStringLiteral("abc")),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QCOMPARE(sha256Hex(QString::fromUtf8("é")), QStringLiteral("4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"));
    }

    // Expiry ids come in a fixed order, and 7d is 7 x 24 x 60 = 10080 minutes. "never" and an
    // unknown id both give no minutes, and an unknown feedback category gets the catch-all label.
    void choiceTables() {
        QStringList ids;
        for (const auto& choice : inviteExpiryChoices())
            ids << choice.id;
        QCOMPARE(ids, QStringList({"30m", "1h", "6h", "12h", "1d", "7d", "never"}));
        QCOMPARE(inviteExpiryMinutes("7d"), std::optional<int>(10080));
        QCOMPARE(inviteExpiryMinutes("never"), std::nullopt);
        QCOMPARE(inviteExpiryMinutes("fortnight"), std::nullopt);
        QCOMPARE(feedbackCategoryLabel("safety"), QStringLiteral("A safety concern"));
        QCOMPARE(feedbackCategoryLabel("bogus"), QStringLiteral("Something else"));
    }

    // "forum" reads as text and "admin" as member. "dismissed" reads as resolved on the hosted
    // side but open on the preview side. explicitYes needs JSON true, not the string, and
    // unlessExplicitNo fails only on JSON false. A number given as a string is no integer, and
    // 1e300 becomes 0.
    void storedFieldDefaults() {
        QCOMPARE(stored::channelKind(QJsonValue("forum")), QStringLiteral("text"));
        QCOMPARE(stored::channelKind(QJsonValue("voice")), QStringLiteral("voice"));
        QVERIFY(!stored::explicitYes(QJsonValue()));
        QVERIFY(!stored::explicitYes(QJsonValue("true")));
        QVERIFY(stored::unlessExplicitNo(QJsonValue()));
        QVERIFY(!stored::unlessExplicitNo(QJsonValue(false)));
        QCOMPARE(stored::hostedReportStatus(QJsonValue("dismissed")), QStringLiteral("resolved"));
        QCOMPARE(stored::previewReportStatus(QJsonValue("dismissed")), QStringLiteral("open"));
        QCOMPARE(stored::feedbackStatus(QJsonValue("wontfix")), QStringLiteral("open"));
        QCOMPARE(stored::feedbackCategory(QJsonValue(3)), QStringLiteral("other"));
        QCOMPARE(stored::memberRole(QJsonValue("admin")), QStringLiteral("member"));
        QCOMPARE(stored::nullableInteger(QJsonValue("5")), std::nullopt);
        QCOMPARE(stored::integer(QJsonValue(1e300)), 0);
    }
};

// A separate executable whose main needs no GUI, unlike the app tests, which share a main with a
// GUI application.
QTEST_GUILESS_MAIN(DisplayTest)
#include "tst_display.moc"

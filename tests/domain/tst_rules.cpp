// Input rules: accept/refuse boundaries and their exact sentences.

#include "BackendError.h"
#include "DisplayHelpers.h"
#include "Mentions.h"
#include "Rules.h"

#include <QTest>

#include <functional>

using namespace tavrel;

namespace {

using Rule = std::function<QString(const QString&)>;

// Builds a string of n copies of c, which lets rows sit exactly on a length boundary. For example,
// rep('x', 32) is the longest display name the table accepts, and rep('x', 33) is the first one it
// refuses.
QString rep(QChar c, int n) {
    return QString(n, c);
}

// These are non-ASCII whitespace characters. The display-name rows expect them to collapse like
// ordinary spaces, and the email row expects a no-break space inside an address to be refused.
const QString nbsp = QString(QChar(0x00A0));
const QString ideographicSpace = QString(QChar(0x3000));

// Runs a rule and returns either "=value" or "!message"; a refusal must carry no code.
QString outcome(const Rule& rule, const QString& input) {
    // Prefixing '=' or '!' lets one QString column hold both accepted values and refusal
    // sentences. An accepted empty result becomes "=", which can never equal a refusal. Only
    // BackendError is caught, so any other exception escapes and fails the test.
    try {
        return QLatin1Char('=') + rule(input);
    } catch (const BackendError& error) {
        // A refusal whose code tests true is turned into a fixed marker, so the row fails even if
        // the message text happens to match.
        if (error.code())
            return QStringLiteral("!<unexpected code>");
        return QLatin1Char('!') + error.message();
    }
}

// Maps the names used in the data table to the functions under test. Lambdas bind the second
// argument of the two-parameter rules, so every entry has the same one-argument shape.
Rule ruleNamed(const QString& name) {
    // The table is static, so it is built on the first call and reused by every row.
    static const QHash<QString, Rule> rules{
        {QStringLiteral("displayName"), normalizeDisplayName},
        {QStringLiteral("serverName"), normalizeServerName},
        {QStringLiteral("channelSlug"), channelSlug},
        {QStringLiteral("inviteCode"), normalizeInviteCode},
        {QStringLiteral("email"), normalizeEmail},
        {QStringLiteral("password"), checkPassword},
        {QStringLiteral("messageText"), checkMessageText},
        {QStringLiteral("messageNoFiles"), [](const QString& t) { return checkMessageWithFiles(t, false); }},
        {QStringLiteral("messageWithFiles"), [](const QString& t) { return checkMessageWithFiles(t, true); }},
        {QStringLiteral("banNote"), [](const QString& t) { return checkLabelledNote(t, kBanNoteLabel); }},
        {QStringLiteral("reportNote"), [](const QString& t) { return checkLabelledNote(t, kReportLabel); }},
        {QStringLiteral("feedback"), checkFeedbackText},
        {QStringLiteral("categoryName"), normalizeCategoryName},
        {QStringLiteral("roleName"), normalizeRoleName},
        {QStringLiteral("feedbackTitle"), normalizeFeedbackTitle},
        {QStringLiteral("feedbackNote"), normalizeFeedbackNote},
        {QStringLiteral("reportReply"), normalizeReportReply},
    };
    // An unknown name yields an empty std::function. Calling it throws std::bad_function_call,
    // which outcome does not catch, so a misspelt rule name fails the row instead of passing
    // silently.
    return rules.value(name);
}

} // namespace

class RulesTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a rule name, the raw input and the expected outcome in outcome's "=value" /
    // "!message" form. Most limits get a row on each side, such as 32 accepted and 33 refused.
    void rules_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        const QString displayRefused = QStringLiteral("!Display names need 2 to 32 characters.");
        // Leading and trailing spaces are dropped and the inner run of spaces collapses to one.
        QTest::newRow("display: collapsed") << "displayName" << "  Blue   Fox " << "=Blue Fox";
        QTest::newRow("display: no-break spaces") << "displayName" << nbsp + "Blue" + nbsp + ideographicSpace + "Fox" + nbsp
                                                  << "=Blue Fox";
        QTest::newRow("display: one letter") << "displayName" << " a " << displayRefused;
        QTest::newRow("display: two letters") << "displayName" << "ab" << "=ab";
        QTest::newRow("display: 32") << "displayName" << rep('x', 32) << "=" + rep('x', 32);
        QTest::newRow("display: 33") << "displayName" << rep('x', 33) << displayRefused;
        QTest::newRow("display: empty") << "displayName" << "" << displayRefused;

        const QString serverRefused = QStringLiteral("!Server names need 2 to 80 characters.");
        QTest::newRow("server: 1") << "serverName" << "x" << serverRefused;
        QTest::newRow("server: 80") << "serverName" << rep('s', 80) << "=" + rep('s', 80);
        QTest::newRow("server: 81") << "serverName" << rep('s', 81) << serverRefused;
        // Tabs and newlines count as whitespace too, so "\tThe\n\nGrove " becomes "The Grove".
        QTest::newRow("server: tabs and newlines") << "serverName" << "\tThe\n\nGrove " << "=The Grove";

        const QString slugRefused = QStringLiteral("!Use letters or numbers in the channel name.");
        // Slugs are lowercased, spaces become hyphens and punctuation is dropped: "  General Chat!
        // " becomes "general-chat".
        QTest::newRow("slug: spaces and bang") << "channelSlug" << "  General Chat! " << "=general-chat";
        // Quotes vanish without leaving a hyphen, so "Tom's room" gives "toms-room" and not
        // "tom-s-room".
        QTest::newRow("slug: apostrophe") << "channelSlug" << "Tom's room" << "=toms-room";
        QTest::newRow("slug: double quote") << "channelSlug" << "say \"hi\"" << "=say-hi";
        // Non-ASCII letters are dropped rather than transliterated, so "Café" gives "caf".
        QTest::newRow("slug: accent dropped") << "channelSlug" << "Café" << "=caf";
        QTest::newRow("slug: punctuation only") << "channelSlug" << "!!! ???" << slugRefused;
        QTest::newRow("slug: empty") << "channelSlug" << "" << slugRefused;
        QTest::newRow("slug: 40 letters cut") << "channelSlug" << rep('a', 40) << "=" + rep('a', 32);
        // The 32-character cut comes after hyphenation. Thirty-one a's plus " bcd" becomes 31 a's,
        // "-", "bcd" (35 characters), and cutting at 32 leaves a trailing hyphen that is not
        // trimmed again.
        QTest::newRow("slug: trailing hyphen kept after cut")
            << "channelSlug" << rep('a', 31) + " bcd" << "=" + rep('a', 31) + "-";
        // Runs of hyphens, spaces and underscores collapse to a single hyphen, and any at either
        // end disappear.
        QTest::newRow("slug: runs become one hyphen") << "channelSlug" << "--a  __ b--" << "=a-b";

        // Invite codes keep only letters and digits, uppercased. They are never refused: input
        // with nothing usable yields an empty code.
        QTest::newRow("invite: mixed") << "inviteCode" << "ab-cd 12ef" << "=ABCD12EF";
        QTest::newRow("invite: nothing usable") << "inviteCode" << "--- ??" << "=";

        const QString emailRefused = QStringLiteral("!Enter a real email address.");
        // The address is trimmed and lowercased before checking. The rows below expect refusal
        // when there is no dot in the domain, when there are two @ signs, when nothing precedes @,
        // when the address ends in a dot, and when it contains inner whitespace, including a
        // no-break space.
        QTest::newRow("email: trimmed and lowered") << "email" << "  Fox@Grove.Example " << "=fox@grove.example";
        QTest::newRow("email: no dot after @") << "email" << "fox@grove" << emailRefused;
        QTest::newRow("email: two @") << "email" << "fox@den@grove.org" << emailRefused;
        // A dot directly after @ does not satisfy the dot rule on its own, but the next row shows
        // that a later dot does.
        QTest::newRow("email: only dot right after @") << "email" << "fox@.org" << emailRefused;
        QTest::newRow("email: further dot later") << "email" << "fox@.grove.org" << "=fox@.grove.org";
        QTest::newRow("email: nothing before @") << "email" << "@grove.org" << emailRefused;
        QTest::newRow("email: dot at the end") << "email" << "fox@grove." << emailRefused;
        QTest::newRow("email: inner space") << "email" << "fox den@grove.org" << emailRefused;
        QTest::newRow("email: inner no-break space") << "email" << "fox" + nbsp + "den@grove.org" << emailRefused;

        // Passwords are not trimmed: eight spaces count as eight characters. The accepted range is
        // 8 to 72 inclusive.
        QTest::newRow("password: 7") << "password" << rep('p', 7) << "!Use a password of at least 8 characters.";
        QTest::newRow("password: 8 spaces kept") << "password" << rep(' ', 8) << "=" + rep(' ', 8);
        QTest::newRow("password: 72") << "password" << rep('p', 72) << "=" + rep('p', 72);
        QTest::newRow("password: 73") << "password" << rep('p', 73) << "!That password is too long.";

        // Message text is trimmed first, so whitespace-only input is refused as empty. The limit
        // is 2000 characters.
        QTest::newRow("edit: empty") << "messageText" << "  \n " << "!Write a message before sending.";
        QTest::newRow("edit: trimmed") << "messageText" << " hi " << "=hi";
        QTest::newRow("edit: 2000") << "messageText" << rep('m', 2000) << "=" + rep('m', 2000);
        QTest::newRow("edit: 2001") << "messageText" << rep('m', 2001) << "!Messages can be up to 2,000 characters.";
        QTest::newRow("send: empty without files") << "messageNoFiles" << " " << "!Write a message or add a photo.";
        // With files attached, empty text is accepted as "=", but the next row shows the
        // 2000-character cap still applies.
        QTest::newRow("send: empty with files") << "messageWithFiles" << " " << "=";
        QTest::newRow("send: 2001 with files")
            << "messageWithFiles" << rep('m', 2001) << "!Messages can be up to 2,000 characters.";

        // Notes are trimmed before counting: " " plus ten n's plus " " is accepted as ten
        // characters. The label argument chooses which sentence a refusal uses.
        QTest::newRow("ban note: 9") << "banNote" << rep('n', 9) << "!A ban note needs at least 10 characters.";
        QTest::newRow("ban note: 10") << "banNote" << " " + rep('n', 10) + " " << "=" + rep('n', 10);
        QTest::newRow("ban note: 1000") << "banNote" << rep('n', 1000) << "=" + rep('n', 1000);
        QTest::newRow("ban note: 1001") << "banNote" << rep('n', 1001) << "!A ban note can be up to 1,000 characters.";
        QTest::newRow("report: 9") << "reportNote" << rep('r', 9) << "!A report needs at least 10 characters.";
        QTest::newRow("report: 1001") << "reportNote" << rep('r', 1001) << "!A report can be up to 1,000 characters.";

        QTest::newRow("feedback: 9")
            << "feedback" << rep('f', 9) << "!Write at least 10 characters so the note is useful.";
        QTest::newRow("feedback: 2000") << "feedback" << rep('f', 2000) << "=" + rep('f', 2000);
        QTest::newRow("feedback: 2001") << "feedback" << rep('f', 2001) << "!Feedback can be up to 2,000 characters.";

        // Category names collapse inner spaces, while role names only trim and keep inner runs as
        // typed.
        QTest::newRow("category: collapsed") << "categoryName" << " Text   rooms " << "=Text rooms";
        QTest::newRow("category: empty") << "categoryName" << "   " << "!Category names need 1 to 40 characters.";
        QTest::newRow("category: 41") << "categoryName" << rep('c', 41) << "!Category names need 1 to 40 characters.";
        QTest::newRow("role: inner spaces kept") << "roleName" << "  Night   owls " << "=Night   owls";
        QTest::newRow("role: 33") << "roleName" << rep('r', 33) << "!Role names need 1 to 32 characters.";
        QTest::newRow("role: empty") << "roleName" << "" << "!Role names need 1 to 32 characters.";
        // Feedback titles may be empty, but notes and replies need at least one character. The
        // note and reply sentences differ ("2000" versus "2,000"), so each row pins the exact
        // wording.
        QTest::newRow("title: empty allowed") << "feedbackTitle" << "  " << "=";
        QTest::newRow("title: 81") << "feedbackTitle" << rep('t', 81) << "!Titles can be up to 80 characters.";
        QTest::newRow("note: empty") << "feedbackNote" << " " << "!Notes need 1 to 2000 characters.";
        QTest::newRow("note: 2001") << "feedbackNote" << rep('n', 2001) << "!Notes need 1 to 2000 characters.";
        QTest::newRow("reply: empty") << "reportReply" << "" << "!The reply needs 1 to 2,000 characters.";
        QTest::newRow("reply: 2000") << "reportReply" << rep('r', 2000) << "=" + rep('r', 2000);
    }

    // Resolves the rule by name and compares the combined outcome string with the row's
    // expectation.
    void rules() {
        QFETCH(QString, rule);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(outcome(ruleNamed(rule), input), expected);
    }

    // Lengths are UTF-16 code units: a character beyond the basic plane counts twice.
    void lengthsCountCodeUnits() {
        const QString fox = QString::fromUtf8("\xF0\x9F\xA6\x8A"); // one emoji, two code units
        // Confirms the premise: the single character takes two code units.
        QCOMPARE(fox.size(), 2);
        // One such character reaches the two-character minimum for a display name, so it is
        // accepted.
        QCOMPARE(outcome(normalizeDisplayName, fox), QLatin1Char('=') + fox);
        // A thousand repetitions make 2000 code units, exactly the message cap. Adding "x" gives
        // 2001, which is refused.
        QCOMPARE(outcome(checkMessageText, fox.repeated(1000)), QLatin1Char('=') + fox.repeated(1000));
        QVERIFY(outcome(checkMessageText, fox.repeated(1000) + "x").startsWith('!'));
    }

    // Nothing crashes on huge or broken text; refusals stay the plain sentences.
    void hostileInput() {
        // This is 1,048,576 characters.
        const QString huge(1024 * 1024, QChar('x'));
        QString broken = QStringLiteral("ab");
        broken.append(QChar(0xD800)); // lone high surrogate
        broken.append(QChar(0xDC00)).prepend(QChar(0xDC01));
        // The inputs are a null string, the huge string, text with surrogate code units, and 5000
        // no-break spaces.
        const QList<QString> inputs{QString(), huge, broken, QString(5000, QChar(0x00A0))};
        for (const QString& name : {"displayName", "serverName", "channelSlug", "inviteCode", "email", "password",
                                    "messageText", "messageNoFiles", "banNote", "feedback", "categoryName",
                                    "roleName", "feedbackTitle", "feedbackNote", "reportReply"}) {
            // Results are discarded. Here only a crash, or an exception other than BackendError,
            // fails the test.
            for (const QString& input : inputs)
                outcome(ruleNamed(name), input);
        }
        QCOMPARE(outcome(normalizeServerName, huge), QStringLiteral("!Server names need 2 to 80 characters."));
        // mentionsName is false for the plain huge text and true once " @" followed by the name is
        // appended.
        QVERIFY(!mentionsName(huge, broken));
        QVERIFY(mentionsName(huge + QStringLiteral(" @") + broken, broken));
        QCOMPARE(initials(broken).isEmpty(), false);
        // Return values are ignored; these calls only need to finish without crashing.
        avatarColor(broken);
        avatarColor(huge);
    }

    void signUpConsent_data() {
        QTest::addColumn<bool>("age");
        QTest::addColumn<bool>("rules");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("both") << true << true << true;
        QTest::newRow("age only") << true << false << false;
        QTest::newRow("rules only") << false << true << false;
        QTest::newRow("neither") << false << false << false;
    }

    void signUpConsent() {
        QFETCH(bool, age);
        QFETCH(bool, rules);
        QFETCH(bool, accepted);
        // If the call returns, the row must expect acceptance. If it throws, the row must expect
        // refusal, and every refusal uses the same combined sentence. Only the "both" row accepts.
        try {
            checkSignUpConsent(age, rules);
            QVERIFY(accepted);
        } catch (const BackendError& error) {
            QVERIFY(!accepted);
            QCOMPARE(error.message(), QStringLiteral("Confirm that you are 13 or older and accept the community rules."));
        }
    }

    // kind is the channel kind, and an empty expected string means the files are accepted.
    void messageFiles_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expected");
        // The size limit comes from kMaxFileBytes, but the over-limit sentence names 50 MB, so a
        // change to the constant also touches that row.
        const qint64 limit = kMaxFileBytes;
        QTest::newRow("photo in text") << "text" << "image/png" << qint64(10) << "";
        QTest::newRow("video in text") << "text" << "video/mp4" << qint64(10) << "Text channels can only take photos.";
        QTest::newRow("pdf in text") << "text" << "application/pdf" << qint64(10) << "Text channels can only take photos.";
        QTest::newRow("video in media") << "media" << "video/webm" << qint64(10) << "";
        QTest::newRow("pdf in media") << "media" << "application/pdf" << qint64(10) << "Choose a photo or a video.";
        QTest::newRow("at the limit") << "media" << "image/jpeg" << limit << "";
        // Exactly kMaxFileBytes is accepted, and one byte more is refused.
        QTest::newRow("over the limit") << "media" << "image/jpeg" << limit + 1 << "Each file can be up to 50 MB.";
        QTest::newRow("voice") << "voice" << "image/png" << qint64(10) << "Voice channels use the voice button, not text.";
        // An empty channel kind is treated like a text channel.
        QTest::newRow("missing channel counts as text") << "" << "video/mp4" << qint64(10)
                                                        << "Text channels can only take photos.";
    }

    void messageFiles() {
        QFETCH(QString, kind);
        QFETCH(QString, mime);
        QFETCH(qint64, size);
        QFETCH(QString, expected);
        OutgoingFile file;
        file.mimeType = mime;
        // The blob holds size bytes, so the at-limit row allocates kMaxFileBytes of memory.
        file.blob = QByteArray(size, 'x');
        QString got;
        try {
            // got stays empty when nothing is thrown, which is what accepted rows expect.
            checkMessageFiles(kind, {file});
        } catch (const BackendError& error) {
            got = error.message();
        }
        QCOMPARE(got, expected);
    }

    void voiceChannelRefusesPlainText() {
        // Voice channels refuse a send even when no files are attached, while text channels accept
        // an empty file list without throwing.
        QVERIFY_THROWS_EXCEPTION(BackendError, checkMessageFiles(QStringLiteral("voice"), {}));
        checkMessageFiles(QStringLiteral("text"), {});
    }
};

QTEST_GUILESS_MAIN(RulesTest)
#include "tst_rules.moc"

// Rows of the hosted service into records, with the defaults and "The database left out {what}."
// refusals of each decoder; and the service's failures into the sentences people see.

#include "BackendError.h"
#include "DatabaseErrors.h"
#include "DecodingCases.h"
#include "FriendlyError.h"
#include "Rules.h"
#include "TestMain.h"

#include <QTest>

#include <functional>

using namespace tavrel;
using namespace tavrel::hosted;
using namespace tavrel::testing;

// Runs table-driven checks of the row decoders, and checks how service failures turn into the
// errors and sentences people see.
class HostedDecodingTest : public QObject {
    Q_OBJECT

private slots:
    // Each shared case names a decoder, a raw row and the expected outcome text, so adding a case
    // needs no change here.
    void decoders_data() {
        QTest::addColumn<QString>("decoder");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("expected");
        for (const DecodingCase& c : decodingCases())
            QTest::newRow(c.name) << c.decoder << c.row << c.expected;
    }
    void decoders() {
        QFETCH(QString, decoder);
        QFETCH(QString, row);
        QFETCH(QString, expected);
        QCOMPARE(decodingOutcome(decoder, row), expected);
    }

    // "plain" is the outcome without the schema hint, "hinted" the outcome with it. version02 says
    // whether the failure counts as missing the 0.2 update.
    void translation_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("plain");  // through raiseDatabaseError
        QTest::addColumn<QString>("hinted"); // through raiseWithSchemaHint
        QTest::addColumn<bool>("version02");

        const QString denied = QStringLiteral("You do not have permission to do that.");
        const QString v03 =
            QStringLiteral("Run the version 0.3 database update. In Supabase, open the SQL Editor and "
                           "paste supabase/migrations/20261130010000_v0_3.sql.");
        const QString v04 =
            QStringLiteral("Run the version 0.4 database update. In Supabase, open the SQL Editor and "
                           "paste supabase/migrations/20261130020000_v0_4.sql.");
        // Row-rule refusals are recognised whatever their case and become the plain permission
        // sentence, which drops the code.
        QTest::newRow("row rules in capitals")
            << "new row violates ROW-LEVEL SECURITY policy for table \"servers\""
            << "42501" << denied << denied << false;
        QTest::newRow("permission denied") << "permission denied: only the server owner can do that"
                                           << "P0001" << denied << denied << false;
        // Failures not recognised keep their words and code, shown by the lambda as "<code>
        // message".
        QTest::newRow("duplicate keeps its words and code")
            << "duplicate key value violates unique constraint \"channels_server_id_name_key\""
            << "23505"
            << "<23505> duplicate key value violates unique constraint \"channels_server_id_name_key\""
            << "<23505> duplicate key value violates unique constraint \"channels_server_id_name_key\""
            << false;
        QTest::newRow("a service sentence") << "That invite has expired."
                                            << "P0001"
                                            << "<P0001> That invite has expired."
                                            << "<P0001> That invite has expired." << false;
        // A missing table that the 0.3 update adds is left alone by the plain path but gets the
        // 0.3 update sentence with the hint.
        QTest::newRow("0.3 table") << "relation \"public.voice_mutes\" does not exist"
                                   << "42P01"
                                   << "<42P01> relation \"public.voice_mutes\" does not exist" << v03 << true;
        // When a message could point to either update, the 0.4 sentence is chosen.
        QTest::newRow("0.4 before 0.3") << "column mentions.x of server_roles"
                                        << "42703"
                                        << "<42703> column mentions.x of server_roles" << v04 << false;
        QTest::newRow("0.4 table in the schema cache")
            << "Could not find the table 'public.server_invites' in the schema cache"
            << "PGRST205"
            << "<PGRST205> Could not find the table 'public.server_invites' in the schema cache" << v04
            << true;
        QTest::newRow("0.4 column") << "column server_roles.allow_mention does not exist"
                                    << "42703"
                                    << "<42703> column server_roles.allow_mention does not exist" << v04
                                    << true;
        QTest::newRow("0.4 procedure")
            << "Could not find the function public.mark_channel_mentions_read(cid) in the schema cache"
            << "PGRST202"
            << "<PGRST202> Could not find the function public.mark_channel_mentions_read(cid) in the schema "
               "cache"
            << v04 << true;
        // A missing piece of the 0.2 update has no hint sentence, so both paths keep the text, but
        // it still matches Version02.
        QTest::newRow("0.2 column") << "column channels.category_id does not exist"
                                    << "42703"
                                    << "<42703> column channels.category_id does not exist"
                                    << "<42703> column channels.category_id does not exist" << true;
        // Refusals name tables too; they never ask for an update.
        QTest::newRow("row rules on a 0.3 table")
            << "new row violates row-level security policy for table \"server_roles\""
            << "42501" << denied << denied << false;
        QTest::newRow("row rules on a 0.2 table")
            << "new row violates row-level security policy for table \"channel_categories\""
            << "42501" << denied << denied << false;
        QTest::newRow("duplicate on a 0.4 table")
            << "duplicate key value violates unique constraint \"feedback_votes_pkey\""
            << "23505"
            << "<23505> duplicate key value violates unique constraint \"feedback_votes_pkey\""
            << "<23505> duplicate key value violates unique constraint \"feedback_votes_pkey\"" << false;
        QTest::newRow("length check on a 0.3 table")
            << "new row for relation \"server_roles\" violates check constraint \"server_roles_name_length\""
            << "23514"
            << "<23514> new row for relation \"server_roles\" violates check constraint "
               "\"server_roles_name_length\""
            << "<23514> new row for relation \"server_roles\" violates check constraint "
               "\"server_roles_name_length\""
            << false;
        // Without a code the message is shown bare. The hint still finds a table name standing
        // alone.
        QTest::newRow("bare table name without a code") << "voice_mutes"
                                                        << ""
                                                        << "voice_mutes" << v03 << false;
        // An empty message gives no hint and matches no update.
        QTest::newRow("no message matches nothing") << ""
                                                    << ""
                                                    << ""
                                                    << "" << false;
    }
    void translation() {
        QFETCH(QString, message);
        QFETCH(QString, code);
        QFETCH(QString, plain);
        QFETCH(QString, hinted);
        QFETCH(bool, version02);
        ServiceFailure failure;
        failure.message = message;
        // An empty code column means no code is set at all, not an empty code.
        if (!code.isEmpty())
            failure.code = code;
        failure.status = 400;
        // Turns whatever is raised into "<code> message", or the message alone when there is no
        // code. It returns "<nothing>" when nothing is raised.
        auto sentence = [&](const std::function<void()>& raise) {
            try {
                raise();
            } catch (const BackendError& error) {
                return error.code() ? QStringLiteral("<%1> %2").arg(*error.code(), error.message())
                                    : error.message();
            }
            return QStringLiteral("<nothing>");
        };
        const std::optional<ServiceFailure> some = failure;
        QCOMPARE(sentence([&] { raiseDatabaseError(some); }), plain);
        QCOMPARE(sentence([&] { raiseWithSchemaHint(some); }), hinted);
        QCOMPARE(matches(SchemaUpdate::Version02, some), version02);
        // No failure at all must raise nothing.
        QCOMPARE(sentence([] { raiseDatabaseError(std::nullopt); }), QStringLiteral("<nothing>"));
    }

    // An unreachable service becomes a NetworkError even on the hinted path. It keeps the raw
    // message, while friendlyError gives the sentence about reaching the service.
    void unreachableServiceIsANetworkFailure() {
        const std::optional<ServiceFailure> failure =
            ServiceFailure::unreachable(QStringLiteral("NetworkError: Connection refused"));
        try {
            raiseWithSchemaHint(failure);
            QFAIL("no failure raised");
        } catch (const NetworkError& error) {
            QCOMPARE(error.message(), QStringLiteral("NetworkError: Connection refused"));
            QCOMPARE(friendlyError(error),
                     QStringLiteral("The app couldn't reach Supabase. Check the URL in your .env "
                                    "file and your internet connection."));
        }
    }
};

// Registers the class with the shared test runner.
static const tavrel::test::TestClassRegistration<HostedDecodingTest> registration;

#include "tst_HostedDecoding.moc"

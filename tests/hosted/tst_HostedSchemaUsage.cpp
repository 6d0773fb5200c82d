// Every table and column, named relation, procedure with its parameters, storage bucket and
// realtime table the hosted backend uses, checked against a database that has had every script.

#include "SharedStack.h"
#include "TestMain.h"

#include <QSet>
#include <QTest>

using namespace tavrel::testing;

namespace {

// One public table and the columns the client uses on it. Each column is checked as a
// `table.column` string.
struct TableUse {
    const char* table;
    QStringList columns;
};

// What the client reads, writes or filters on (schema "public").
const QList<TableUse> kTables{
    {"profiles",
     {"id", "display_name", "avatar_url", "age_confirmed_at", "is_platform_admin", "banned_at", "ban_reason",
      "created_at"}},
    {"servers", {"id", "name", "owner_id", "invite_code", "created_at"}},
    {"server_members", {"server_id", "user_id", "role", "joined_at"}},
    {"server_invites",
     {"id", "server_id", "code", "expires_at", "max_uses", "use_count", "created_at", "revoked_at"}},
    {"server_bans", {"server_id", "user_id", "reason", "created_at"}},
    {"server_roles",
     {"id", "server_id", "name", "color", "position", "can_manage_voice", "can_manage_channels",
      "allow_mention"}},
    {"member_roles", {"server_id", "user_id", "role_id"}},
    {"channel_access", {"id", "channel_id", "category_id", "role_id", "can_view", "can_send"}},
    {"channels", {"id", "server_id", "name", "position", "created_at", "created_by", "kind", "category_id"}},
    {"channel_categories", {"id", "server_id", "name", "position"}},
    {"messages", {"id", "channel_id", "author_id", "content", "created_at", "edited_at", "deleted_at"}},
    {"message_attachments",
     {"id", "message_id", "channel_id", "uploader_id", "storage_path", "mime_type", "byte_size", "spoiler"}},
    {"reports",
     {"id", "reporter_id", "target_user_id", "target_message_id", "server_id", "reason", "excerpt", "status",
      "admin_note", "created_at"}},
    {"report_replies", {"id", "body", "created_at"}},
    {"notices", {"id", "body", "created_at", "read_at", "report_id", "user_id"}},
    {"feedback", {"id", "user_id", "category", "title", "message", "status", "merged_into", "created_at"}},
    {"feedback_votes", {"feedback_id", "user_id", "value"}},
    {"feedback_notes", {"id", "feedback_id", "author_id", "body", "is_public", "created_at"}},
    {"mentions", {"id", "message_id", "server_id", "channel_id", "user_id", "created_at", "read_at"}},
    {"blocks", {"blocker_id", "blocked_id"}},
    {"voice_mutes", {"server_id", "user_id"}},
    {"voice_commands", {"target_id", "action", "to_channel_id"}},
};

// Foreign keys named in embedded reads: name, the table that holds it, and its column.
const QList<std::array<const char*, 3>> kNamedRelations{
    {"messages_author_id_fkey", "messages", "author_id"},
    {"server_members_user_id_fkey", "server_members", "user_id"},
    {"server_bans_user_id_fkey", "server_bans", "user_id"},
    {"reports_reporter_id_fkey", "reports", "reporter_id"},
    {"reports_target_user_id_fkey", "reports", "target_user_id"},
    {"report_replies_author_id_fkey", "report_replies", "author_id"},
    {"feedback_user_id_fkey", "feedback", "user_id"},
    {"feedback_notes_author_id_fkey", "feedback_notes", "author_id"},
    {"blocks_blocked_id_fkey", "blocks", "blocked_id"},
};

// Relations embedded without a name: the only foreign key between the two tables.
const QList<std::pair<const char*, const char*>> kUnnamedRelations{
    {"server_members", "servers"}, {"reports", "servers"},           {"message_attachments", "messages"},
    {"report_replies", "reports"}, {"member_roles", "server_roles"},
};

// Each procedure is listed with its parameter names in declared order. The check joins them as
// `name(a,b)`, so both the names and their order must match the database exactly.
const QList<std::pair<const char*, QStringList>> kProcedures{
    {"create_server", {"server_name"}},
    {"join_server", {"invite"}},
    {"leave_server", {"sid"}},
    {"delete_server", {"sid"}},
    {"regenerate_invite", {"sid"}},
    {"create_invite", {"sid", "minutes", "uses"}},
    {"revoke_invite", {"invite_id"}},
    {"ban_member", {"sid", "target", "note"}},
    {"unban_member", {"sid", "target"}},
    {"reorder_channels", {"sid", "ids"}},
    {"reorder_categories", {"sid", "ids"}},
    {"update_report", {"rid", "new_status", "note"}},
    {"reply_to_report", {"rid", "reply_body"}},
    {"platform_ban", {"target", "note"}},
    {"server_mute", {"sid", "target", "should_mute"}},
    {"voice_command", {"sid", "target", "command", "destination"}},
    {"mark_channel_mentions_read", {"cid"}},
};

// Tables whose row changes the client listens to.
const QStringList kRealtimeTables{"channels", "channel_categories", "server_members", "server_bans",
                                  "messages", "mentions",           "voice_commands", "voice_mutes"};

// This runs one statement on the shared stack and turns its output lines into a set, which drops
// order and duplicates. An error is only logged, so the caller's compare or lookup decides whether
// the test fails.
QSet<QString> rows(const QString& statement) {
    QString error;
    const QStringList lines = sharedStack().sql(sharedStack().project(), statement, &error);
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return QSet<QString>(lines.begin(), lines.end());
}

} // namespace

class HostedSchemaUsageTest : public QObject {
    Q_OBJECT

private slots:
    void tablesAndColumns() {
        const QSet<QString> present =
            rows(QStringLiteral("select table_name || '.' || column_name from information_schema.columns "
                                "where table_schema = 'public'"));
        // Every missing column is collected before failing, so a single run lists every gap. For
        // example, it would report `messages.edited_at`.
        QStringList missing;
        for (const TableUse& use : kTables) {
            for (const QString& column : use.columns) {
                const QString name = QString::fromLatin1(use.table) + QLatin1Char('.') + column;
                if (!present.contains(name))
                    missing << name;
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
        // The vote upsert merges on the primary key (feedback_id, user_id).
        QCOMPARE(
            rows(QStringLiteral("select string_agg(a.attname, ',' order by a.attname) from pg_index i "
                                "join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey) "
                                "where i.indrelid = 'public.feedback_votes'::regclass and i.indisprimary")),
            QSet<QString>{"feedback_id,user_id"});
    }

    void namedAndUnnamedRelations() {
        // This lists single-column foreign keys in the public schema as
        // `name|table|column|referenced table`. `conkey[1]` is their only column. The `regclass`
        // text carries no schema prefix when `public` is on the search path, which the expected
        // strings rely on.
        const QSet<QString> foreignKeys = rows(QStringLiteral(
            "select c.conname || '|' || c.conrelid::regclass || '|' || a.attname || '|' || "
            "c.confrelid::regclass "
            "from pg_constraint c join pg_attribute a on a.attrelid = c.conrelid and a.attnum = c.conkey[1] "
            "where c.contype = 'f' and array_length(c.conkey, 1) = 1 and c.connamespace = "
            "'public'::regnamespace"));
        for (const auto& [name, table, column] : kNamedRelations) {
            // Every named relation must point to `profiles`. For example:
            // `messages_author_id_fkey|messages|author_id|profiles`.
            const QString expected = QStringLiteral("%1|%2|%3|profiles").arg(name, table, column);
            QVERIFY2(foreignKeys.contains(expected), qPrintable(expected));
        }
        for (const auto& [from, to] : kUnnamedRelations) {
            // This counts foreign keys in either direction between the two tables. Exactly one is
            // required, because an embed with no name can only pick its relation when a single key
            // links the pair.
            const QSet<QString> count =
                rows(QStringLiteral("select count(*) from pg_constraint where contype = 'f' and "
                                    "((conrelid = 'public.%1'::regclass and confrelid = "
                                    "'public.%2'::regclass) or (conrelid = 'public.%2'::regclass "
                                    "and confrelid = 'public.%1'::regclass))")
                         .arg(from, to));
            QVERIFY2(count == QSet<QString>{"1"}, qPrintable(QStringLiteral("%1 to %2").arg(from, to)));
        }
    }

    void proceduresWithTheirParameters() {
        // `coalesce` turns a procedure with no named parameters into `name()`. Overloads give
        // separate rows, and a match on any one of them passes.
        const QSet<QString> procedures =
            rows(QStringLiteral("select p.proname || '(' || coalesce(array_to_string(p.proargnames, ','), "
                                "'') || ')' from pg_proc p "
                                "where p.pronamespace = 'public'::regnamespace"));
        for (const auto& [name, parameters] : kProcedures) {
            const QString expected = QStringLiteral("%1(%2)").arg(name, parameters.join(QLatin1Char(',')));
            QVERIFY2(procedures.contains(expected), qPrintable(expected));
        }
    }

    void bucketsAndRealtimeTables() {
        // Only the two buckets the client uses are selected, so other buckets don't matter. The
        // public flag prints as true or false: avatars must be public and media must not.
        QCOMPARE(rows(QStringLiteral(
                     "select id || ':' || public from storage.buckets where id in ('avatars', 'media')")),
                 (QSet<QString>{"avatars:true", "media:false"}));
        // A table must be in the `supabase_realtime` publication for its row changes to be sent to
        // listeners. Every table the client listens to is checked against this list.
        const QSet<QString> published =
            rows(QStringLiteral("select tablename from pg_publication_tables where pubname = "
                                "'supabase_realtime' and schemaname = 'public'"));
        for (const QString& table : kRealtimeTables)
            QVERIFY2(published.contains(table), qPrintable(table));
    }
};

static const tavrel::test::TestClassRegistration<HostedSchemaUsageTest> registration;

#include "tst_HostedSchemaUsage.moc"

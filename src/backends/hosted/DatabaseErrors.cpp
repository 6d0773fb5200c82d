/*
 * Sorts failures from the hosted database and throws each as an exception the screens can show.
 * raiseWithSchemaHint tests the failure's message against the words each schema update brought,
 * version 0.4 before 0.3, and lets isRefusal veto the test. A match throws that update's message;
 * anything else falls to raiseDatabaseError, which separates network failures, permission refusals
 * and the rest. The word lists are function-local statics built once, on first use.
 */
#include "DatabaseErrors.h"

#include "BackendError.h"

#include <vector>

namespace tavrel::hosted {

namespace {

// Each list holds names and phrases that appear in failures about the tables or procedures the
// update added.
const std::vector<const char*>& fragmentsOf(SchemaUpdate update) {
    static const std::vector<const char*> version02{"schema cache",       "category_id",
                                                    "does not exist",     "message_attachments",
                                                    "channel_categories", "Could not find"};
    static const std::vector<const char*> version03{
        "server_roles",     "member_roles",       "channel_access", "voice_mutes",  "voice_commands",
        "reorder_channels", "reorder_categories", "server_mute",    "voice_command"};
    static const std::vector<const char*> version04{
        "server_invites", "feedback_votes",      "feedback_notes",
        "create_invite",  "revoke_invite",       "mentions",
        "allow_mention",  "can_manage_channels", "mark_channel_mentions_read"};
    switch (update) {
    case SchemaUpdate::Version02:
        return version02;
    case SchemaUpdate::Version03:
        return version03;
    case SchemaUpdate::Version04:
        break;
    }
    // Reached for Version04 and for any value the switch does not handle.
    return version04;
}

// A template so both the static vectors and an initializer_list from mentionsAny can be searched.
template <typename Fragments>
bool containsAny(const std::optional<ServiceFailure>& failure, const Fragments& fragments) {
    // No failure, or one without a message, never matches anything.
    if (!failure || failure->message.isEmpty())
        return false;
    for (const char* fragment : fragments) {
        // A case-insensitive substring test, e.g. "Could not find the table 'public.server_roles'"
        // contains "server_roles" and so matches the version 0.3 list.
        if (failure->message.contains(QLatin1String(fragment), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

bool mentionsAny(const std::optional<ServiceFailure>& failure, std::initializer_list<const char*> fragments) {
    return containsAny(failure, fragments);
}

bool isRefusal(const std::optional<ServiceFailure>& failure) {
    if (!failure)
        return false;
    // A missing code becomes empty, which passes none of the code tests, so only the message words
    // can then make it a refusal.
    const QString code = failure->code.value_or(QString());
    // Any class 23 code counts, e.g. "23505" for a duplicate key.
    return code.startsWith(QLatin1String("23")) || code == QLatin1String("42501") ||
           code == QLatin1String("P0001") ||
           mentionsAny(failure, {"row-level security", "permission denied"});
}

bool matches(SchemaUpdate update, const std::optional<ServiceFailure>& failure) {
    // Refusals name tables too ("new row violates row-level security policy for table
    // \"server_roles\"", a duplicate key of "feedback_votes"): they never mean an update is missing.
    return !isRefusal(failure) && containsAny(failure, fragmentsOf(update));
}

// Never returns: every path ends in a throw.
void raiseUpdateMessage(SchemaUpdate update) {
    switch (update) {
    case SchemaUpdate::Version02:
        throw BackendError(QStringLiteral(
            "Run the version 0.2 database update first. In Supabase, open the SQL Editor and paste "
            "supabase/migrations/20261130000000_v0_2.sql."));
    case SchemaUpdate::Version03:
        throw BackendError(
            QStringLiteral("Run the version 0.3 database update. In Supabase, open the SQL Editor and paste "
                           "supabase/migrations/20261130010000_v0_3.sql."));
    case SchemaUpdate::Version04:
        // The break leads to the throw after the switch, so a throw also ends any value the switch
        // does not name.
        break;
    }
    throw BackendError(
        QStringLiteral("Run the version 0.4 database update. In Supabase, open the SQL Editor and "
                       "paste supabase/migrations/20261130020000_v0_4.sql."));
}

// Without a failure it returns normally, so callers can call it right after each request.
void raiseDatabaseError(const std::optional<ServiceFailure>& failure) {
    if (!failure)
        return;
    if (failure->network) {
        // Strips the prefix when present, e.g. "NetworkError: timed out" becomes "timed out".
        static const QString prefix = QStringLiteral("NetworkError: ");
        const QString& message = failure->message;
        throw NetworkError(message.startsWith(prefix) ? message.mid(prefix.size()) : message);
    }
    // Only the message words are checked here, and the service's code is dropped for the plain
    // sentence.
    if (mentionsAny(failure, {"row-level security", "permission denied"}))
        throw BackendError(QStringLiteral("You do not have permission to do that."));
    // Every other failure keeps the service's own message and code.
    throw BackendError(failure->message, failure->code);
}

// Version 0.4 is tested before 0.3, and version 0.2 is never tested here.
void raiseWithSchemaHint(const std::optional<ServiceFailure>& failure) {
    if (matches(SchemaUpdate::Version04, failure))
        raiseUpdateMessage(SchemaUpdate::Version04);
    if (matches(SchemaUpdate::Version03, failure))
        raiseUpdateMessage(SchemaUpdate::Version03);
    // Reached only when neither update matched, and it throws unless there is no failure.
    raiseDatabaseError(failure);
}

} // namespace tavrel::hosted

// Reports, notices, platform bans, the feedback board, mentions and blocks of the hosted backend.

#include "HostedBackend.h"

#include "DatabaseErrors.h"
#include "RowDecoders.h"
#include "Rules.h"
#include "Time.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>

namespace tavrel::hosted {

namespace {

// Each report with reporter, target person and server names joined, and its replies with each
// reply author's name.
const QString kReportSelect = QStringLiteral(
    "id, reporter_id, target_user_id, target_message_id, server_id, reason, excerpt, status, admin_note, "
    "created_at, reporter:profiles!reports_reporter_id_fkey(display_name), "
    "target:profiles!reports_target_user_id_fkey(display_name), server:servers(name), "
    "replies:report_replies(id, body, created_at, "
    "author:profiles!report_replies_author_id_fkey(display_name))");
// Feedback columns of a board that has titles, status and merging.
const QString kFeedbackSelect =
    QStringLiteral("id, user_id, category, title, message, status, merged_into, created_at, "
                   "author:profiles!feedback_user_id_fkey(display_name)");
// Fallback for a board without title, status or merged_into: the entries load with those fields
// missing.
const QString kOlderFeedbackSelect = QStringLiteral(
    "id, user_id, category, message, created_at, author:profiles!feedback_user_id_fkey(display_name)");
// Notes of an entry with author names; is_public is read as stored, with no filtering here.
const QString kNoteSelect = QStringLiteral("id, feedback_id, body, is_public, created_at, "
                                           "author:profiles!feedback_notes_author_id_fkey(display_name)");

QJsonValue optionalValue(const std::optional<QString>& value) {
    // Absent becomes JSON null, so the column is written as empty rather than left out.
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

QCoro::Task<void> HostedBackend::report(ReportRequest request) {
    // The reason is checked before the target rule and before any request.
    const QString reason = checkLabelledNote(request.reason, kReportLabel);
    // A report needs a message or a person; the server is optional.
    if (!request.targetUserId && !request.targetMessageId)
        throw BackendError(QStringLiteral("Choose a message or a person to report."));
    const QString userId = co_await currentUserId();
    RestQuery query = RestQuery::from("reports").insert(
        QJsonObject{{"reporter_id", userId},
                    {"target_user_id", optionalValue(request.targetUserId)},
                    {"target_message_id", optionalValue(request.targetMessageId)},
                    {"server_id", optionalValue(request.serverId)},
                    {"reason", reason}});
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
}

QCoro::Task<QList<Report>> HostedBackend::listReports() {
    RestQuery query = RestQuery::from("reports").select(kReportSelect).order("created_at", Order::Descending);
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
    QList<Report> reports;
    for (const QJsonValue& row : result.data.toArray())
        reports.append(decode::report(row));
    co_return reports;
}

QCoro::Task<void> HostedBackend::updateReport(QString reportId, QString status, QString note) {
    RestQuery query = RestQuery::rpc("update_report",
                                     QJsonObject{{"rid", reportId}, {"new_status", status}, {"note", note}});
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
}

QCoro::Task<void> HostedBackend::replyToReport(QString reportId, QString body) {
    // Only trimmed here; any further check on the body is left to the reply_to_report call.
    RestQuery query =
        RestQuery::rpc("reply_to_report", QJsonObject{{"rid", reportId}, {"reply_body", trimText(body)}});
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
}

QCoro::Task<void> HostedBackend::platformBan(QString userId, QString note) {
    // The note is checked with the ban label before the call, so a refused note never reaches
    // platform_ban.
    const QString checked = checkLabelledNote(note, kBanNoteLabel);
    RestQuery query = RestQuery::rpc("platform_ban", QJsonObject{{"target", userId}, {"note", checked}});
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
}

QCoro::Task<QList<Notice>> HostedBackend::listNotices() {
    const QString userId = co_await currentUserId();
    RestQuery query =
        RestQuery::from("notices").select("*").eq("user_id", userId).order("created_at", Order::Descending);
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
    QList<Notice> notices;
    for (const QJsonValue& row : result.data.toArray())
        notices.append(decode::notice(row));
    co_return notices;
}

QCoro::Task<void> HostedBackend::markNoticeRead(QString noticeId) {
    RestQuery query = RestQuery::from("notices")
                          .update(QJsonObject{{"read_at", isoTimestamp(QDateTime::currentDateTimeUtc())}})
                          .eq("id", noticeId);
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
}

QCoro::Task<void> HostedBackend::submitFeedback(QString category, QString text,
                                                std::optional<QString> title) {
    const QString message = checkFeedbackText(text);
    // A missing title becomes an empty string before normalizing; an empty result is stored as
    // null below.
    const QString trimmedTitle = normalizeFeedbackTitle(title.value_or(QString()));
    const QString userId = co_await currentUserId();
    const QJsonObject row{{"user_id", userId}, {"category", category}, {"message", message}};
    QJsonObject withTitle = row;
    withTitle.insert("title",
                     trimmedTitle.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(trimmedTitle));
    RestQuery query = RestQuery::from("feedback").insert(withTitle);
    const ServiceResult result = co_await run(std::move(query));
    // The error text decides: mention of a title, the schema cache or a column is taken as a board
    // without titles, and the entry is sent again without one.
    if (mentionsAny(result.error, {"title", "schema cache", "column"})) {
        // A board without titles takes the entry without one.
        RestQuery plain = RestQuery::from("feedback").insert(row);
        const ServiceResult again = co_await run(std::move(plain));
        raiseDatabaseError(again.error);
        co_return;
    }
    raiseDatabaseError(result.error);
}

QCoro::Task<QList<FeedbackItem>> HostedBackend::listMyFeedback() {
    // Not a coroutine: it hands back the loadFeedback task directly.
    return loadFeedback(true);
}

QCoro::Task<QList<FeedbackItem>> HostedBackend::listAllFeedback() {
    // The profile check comes first, so the whole board is loaded only once it passes.
    co_await requireActiveProfile();
    co_return co_await loadFeedback(false);
}

QCoro::Task<QList<FeedbackItem>> HostedBackend::loadFeedback(bool onlyOwn) {
    const UserAnswer me = co_await m_client->auth().user();
    const QString userId = me.user ? me.user->id : QString();
    // Signed out and asking for one's own entries gives an empty list without a query; the whole
    // board still loads with no user.
    if (onlyOwn && userId.isEmpty())
        co_return QList<FeedbackItem>();
    // Builds the query for either column list, so the fallback keeps the same order and owner
    // filter.
    auto entries = [&](const QString& select) {
        RestQuery query = RestQuery::from("feedback").select(select).order("created_at", Order::Descending);
        if (onlyOwn)
            query.eq("user_id", userId);
        return query;
    };
    RestQuery full = entries(kFeedbackSelect);
    ServiceResult result = co_await run(std::move(full));
    if (mentionsAny(result.error, {"title", "status", "merged_into", "schema cache", "column"})) {
        RestQuery older = entries(kOlderFeedbackSelect);
        result = co_await run(std::move(older));
    }
    raiseDatabaseError(result.error);
    QList<FeedbackItem> items;
    for (const QJsonValue& row : result.data.toArray())
        items.append(decode::feedback(row));
    // Without entries the vote and note reads are skipped, so no query is sent with an empty id
    // list.
    if (items.isEmpty())
        co_return items;
    QStringList ids;
    for (const FeedbackItem& item : items)
        ids << item.id;

    // Votes and notes never fail the board: entries then show none.
    const ServiceResult votes = co_await runForIds(ids, [](const QStringList& some) {
        return RestQuery::from("feedback_votes").select("feedback_id, user_id, value").in("feedback_id", some);
    });
    if (votes.ok()) {
        // Each vote finds its entry by id: a pass over the entries per vote was entries × votes.
        QHash<QString, qsizetype> entryAt;
        // Maps id to index once, so each vote is found by lookup instead of a scan over every
        // entry.
        entryAt.reserve(items.size());
        for (qsizetype i = 0; i < items.size(); ++i)
            entryAt.insert(items.at(i).id, i);
        for (const QJsonValue& value : votes.data.toArray()) {
            const QJsonObject vote = value.toObject();
            const auto found = entryAt.constFind(vote.value("feedback_id").toString());
            // Votes for entries not in the list are skipped.
            if (found == entryAt.constEnd())
                continue;
            FeedbackItem& item = items[*found];
            const int amount = vote.value("value").toInt();
            // Only 1 and -1 count: votes 1, 1, -1 and 0 give upvotes 2 and downvotes 1.
            if (amount == 1)
                ++item.upvotes;
            else if (amount == -1)
                ++item.downvotes;
            // The viewer's own valid vote becomes myVote; with no user id it stays unset.
            if (!userId.isEmpty() && vote.value("user_id").toString() == userId &&
                (amount == 1 || amount == -1))
                item.myVote = amount;
        }
    }
    // Each piece is in order of writing; an entry's notes all come in the piece holding its id.
    const ServiceResult notes = co_await runForIds(ids, [](const QStringList& some) {
        return RestQuery::from("feedback_notes").select(kNoteSelect).in("feedback_id", some).order("created_at");
    });
    if (notes.ok()) {
        QHash<QString, QList<FeedbackNote>> byEntry;
        for (const QJsonValue& value : notes.data.toArray())
            byEntry[value.toObject().value("feedback_id").toString()].append(decode::feedbackNote(value));
        for (FeedbackItem& item : items)
            item.notes = byEntry.value(item.id);
    }
    // Entries merged into another are dropped only after votes and notes are filled, so they never
    // reach the caller.
    items.removeIf([](const FeedbackItem& item) { return item.mergedIntoId.has_value(); });
    co_return items;
}

QCoro::Task<void> HostedBackend::voteFeedback(QString feedbackId, int value) {
    const QString userId = co_await currentUserId();
    RestQuery query =
        value == 0
            ? RestQuery::from("feedback_votes").remove().eq("feedback_id", feedbackId).eq("user_id", userId)
            : RestQuery::from("feedback_votes")
                  .upsert(QJsonObject{{"feedback_id", feedbackId}, {"user_id", userId}, {"value", value}});
    const ServiceResult result = co_await run(std::move(query));
    raiseWithSchemaHint(result.error);
}

QCoro::Task<void> HostedBackend::updateFeedback(QString feedbackId, FeedbackUpdate update) {
    // Only the fields present in the update are written; fields not given keep their stored value.
    QJsonObject changes;
    if (update.title) {
        const QString title = trimText(*update.title);
        // A title that is empty after trimming clears it to null.
        changes.insert("title", title.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(title));
    }
    if (update.message)
        changes.insert("message", checkFeedbackText(*update.message));
    // An empty status is ignored rather than written.
    if (update.status && !update.status->isEmpty())
        changes.insert("status", *update.status);
    if (update.mergedIntoId)
        changes.insert("merged_into", optionalValue(*update.mergedIntoId));
    RestQuery query = RestQuery::from("feedback").update(changes).eq("id", feedbackId);
    const ServiceResult result = co_await run(std::move(query));
    raiseWithSchemaHint(result.error);
}

QCoro::Task<void> HostedBackend::addFeedbackNote(QString feedbackId, QString body, bool isPublic) {
    // The body is normalized before the user id is read, so a refused note stops before any
    // request.
    const QString note = normalizeFeedbackNote(body);
    const QString userId = co_await currentUserId();
    RestQuery query =
        RestQuery::from("feedback_notes")
            .insert(QJsonObject{
                {"feedback_id", feedbackId}, {"author_id", userId}, {"body", note}, {"is_public", isPublic}});
    const ServiceResult result = co_await run(std::move(query));
    raiseWithSchemaHint(result.error);
}

QCoro::Task<QList<Mention>> HostedBackend::listMentions() {
    const QString userId = co_await currentUserId();
    RestQuery query = RestQuery::from("mentions")
                          .select("id, message_id, server_id, channel_id, created_at")
                          .eq("user_id", userId)
                          .isNull("read_at");
    const ServiceResult result = co_await run(std::move(query));
    // A schema before version 0.3, or an error naming the mentions table or the schema cache,
    // gives no mentions instead of an error.
    if (matches(SchemaUpdate::Version03, result.error) ||
        mentionsAny(result.error, {"mentions", "schema cache"}))
        co_return QList<Mention>();
    raiseDatabaseError(result.error);
    QList<Mention> mentions;
    for (const QJsonValue& row : result.data.toArray())
        mentions.append(decode::mention(row));
    co_return mentions;
}

QCoro::Task<void> HostedBackend::markChannelMentionsRead(QString channelId) {
    RestQuery query = RestQuery::rpc("mark_channel_mentions_read", QJsonObject{{"cid", channelId}});
    const ServiceResult result = co_await run(std::move(query));
    // The same tolerance as listMentions: on an older schema there is nothing to mark.
    if (matches(SchemaUpdate::Version03, result.error) ||
        mentionsAny(result.error, {"mark_channel_mentions_read", "schema cache"}))
        co_return;
    raiseDatabaseError(result.error);
}

Subscription HostedBackend::watchMentions(std::function<void()> callback) {
    // openForCurrentUser calls the factory with the signed-in user's id, which names the live
    // channel and filters it.
    return openForCurrentUser([callback](const QString& userId) {
        LiveChannel live;
        live.name = QStringLiteral("mentions:") + userId;
        // Only new mentions of this user reach the listener; updates such as marking read do not.
        live.config.changes = {ChangeBinding{QStringLiteral("INSERT"), QStringLiteral("mentions"),
                                             QStringLiteral("user_id=eq.") + userId}};
        live.handlers.onChange = [callback](const PostgresChange&) { callback(); };
        return live;
    });
}

QCoro::Task<QList<PublicProfile>> HostedBackend::listBlocks() {
    const QString userId = co_await currentUserId();
    RestQuery query =
        RestQuery::from("blocks")
            .select("blocked_id, profile:profiles!blocks_blocked_id_fkey(id, display_name, avatar_url)")
            .eq("blocker_id", userId);
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
    QList<PublicProfile> blocked;
    for (const QJsonValue& value : result.data.toArray()) {
        const QJsonObject row = decode::object(value);
        const QString blockedId = decode::requiredText(row, "blocked_id", QStringLiteral("a person"));
        // The blocked id comes from the blocks row and goes to decode::card together with the
        // joined profile.
        blocked.append(decode::card(row.value("profile"), blockedId));
    }
    co_return blocked;
}

QCoro::Task<void> HostedBackend::blockUser(QString userId) {
    const QString me = co_await currentUserId();
    // Blocking oneself is refused before any request.
    if (me == userId)
        throw BackendError(QStringLiteral("You cannot block yourself."));
    RestQuery query =
        RestQuery::from("blocks").insert(QJsonObject{{"blocker_id", me}, {"blocked_id", userId}});
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
}

QCoro::Task<void> HostedBackend::unblockUser(QString userId) {
    const QString me = co_await currentUserId();
    // Both keys limit the delete to this one pair, so only the viewer's own block is removed.
    RestQuery query = RestQuery::from("blocks").remove().eq("blocker_id", me).eq("blocked_id", userId);
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
}

} // namespace tavrel::hosted

// Reports, platform bans, notices, blocks and the feedback board of the preview backend.

#include "PreviewBackend.h"

#include "Identifiers.h"
#include "PreviewChecks.h"
#include "PreviewStore.h"
#include "Rules.h"
#include "StoredFields.h"

#include <QHash>

#include <algorithm>

namespace tavrel::preview {

using namespace checks;

namespace {

// Returns normally only when the account's profile has isPlatformAdmin set; otherwise it throws
// BackendError with the refusal text the caller passes, so each moderator-only action can word its
// own refusal.
void requireModerator(const PreviewAccount& account, const QString& refusal) {
    if (!account.profile.isPlatformAdmin)
        throw BackendError(refusal);
}

// Shared refusal for listReports, updateReport, replyToReport and platformBan; the feedback
// actions pass their own wording instead.
const QString kReportsModeratorOnly = QStringLiteral("Only the TavrelChat moderator can do that.");

} // namespace

// --- moderation and notices ------------------------------------------------------------------

QCoro::Task<void> PreviewBackend::report(ReportRequest request) {
    // The reason is checked before the store change begins, so a rejected reason throws before the
    // document is touched.
    const QString reason = checkLabelledNote(request.reason, kReportLabel);
    // At least one target is required; both may be given together.
    if (!request.targetUserId && !request.targetMessageId)
        throw BackendError(QStringLiteral("Choose a message or a person to report."));
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // An absent targetUserId never equals the caller's id, so a report naming only a message
        // passes this check.
        if (request.targetUserId == caller.id)
            throw BackendError(QStringLiteral("You cannot report yourself."));
        std::optional<QString> targetUserId = request.targetUserId;
        std::optional<QString> excerpt;
        // When a message is named, it must exist, and its first 500 characters are kept as the
        // excerpt. If no person was named, the message's author becomes the target: a report on
        // message m alone gets targetUserId = m's authorId. A person named alongside a message is
        // kept as given.
        if (request.targetMessageId) {
            const int message = requireStoredMessage(doc, *request.targetMessageId);
            const Message reported = doc.messages().at(message)->message();
            excerpt = reported.content.left(500);
            if (!targetUserId)
                targetUserId = reported.authorId;
        }
        Report report;
        report.id = newId();
        report.reporterId = caller.id;
        report.reporterName = caller.profile.displayName;
        report.targetUserId = targetUserId;
        // The display name is filled only when the target account is found; an unknown id still
        // gets a report, with targetUserName left at its default.
        if (targetUserId) {
            const int target = findAccount(doc, *targetUserId);
            if (target >= 0)
                report.targetUserName = doc.users.at(target).profile.displayName;
        }
        report.targetMessageId = request.targetMessageId;
        report.serverId = request.serverId;
        // The server id is copied without validation; serverName is filled only when that server
        // exists.
        if (request.serverId) {
            const int server = findServer(doc, *request.serverId);
            if (server >= 0)
                report.serverName = doc.servers.at(server).name;
        }
        report.reason = reason;
        report.excerpt = excerpt;
        report.createdAt = now();
        // Prepending keeps the list newest first, and listReports returns it in that order.
        doc.reports.prepend(report);
    });
}

QCoro::Task<QList<Report>> PreviewBackend::listReports() {
    const auto doc = co_await m_store->read();
    // The whole list goes to the moderator unfiltered, read from the current snapshot without a
    // change.
    requireModerator(requireAccount(*doc), kReportsModeratorOnly);
    co_return doc->reports;
}

QCoro::Task<void> PreviewBackend::updateReport(QString reportId, QString status, QString note) {
    co_await m_store->change([&](PreviewDocument& doc) {
        requireModerator(requireAccount(doc), kReportsModeratorOnly);
        // requireReport gives an index, so the report is edited in place inside the document being
        // changed.
        Report& report = doc.reports[requireReport(doc, reportId)];
        // The queue knows three states; anything else would read back as "open".
        report.status = stored::isReportStatus(status) ? status : QStringLiteral("open");
        // A note that is empty after trimText clears adminNote to nullopt instead of storing an
        // empty string.
        const QString trimmed = trimText(note);
        report.adminNote = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    });
}

QCoro::Task<void> PreviewBackend::replyToReport(QString reportId, QString body) {
    // The reply is normalised before the change, outside the store work.
    const QString reply = normalizeReportReply(body);
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        requireModerator(caller, kReportsModeratorOnly);
        Report& report = doc.reports[requireReport(doc, reportId)];
        // One timestamp is shared by the reply and the notice it produces.
        const QString at = now();
        report.replies.append(ReportReply{newId(), reply, at, caller.profile.displayName});
        NoticeEntry notice;
        // The notice carries the report's id as its last field and goes to the reporter.
        // listNotices shows it only to that account.
        notice.notice = Notice{newId(), reply, at, std::nullopt, report.id};
        notice.userId = report.reporterId;
        doc.notices.prepend(notice);
    });
}

QCoro::Task<void> PreviewBackend::platformBan(QString userId, QString note) {
    // The note is checked before the change; the checked text becomes the stored ban reason.
    const QString reason = checkLabelledNote(note, kBanNoteLabel);
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        requireModerator(caller, kReportsModeratorOnly);
        // Self-ban is refused before the target is looked up.
        if (userId == caller.id)
            throw BackendError(QStringLiteral("You cannot ban your own account."));
        const int target = requirePerson(doc, userId);
        // A ban is recorded only on the target's profile. Banning again overwrites both bannedAt
        // and banReason.
        doc.users[target].profile.bannedAt = now();
        doc.users[target].profile.banReason = reason;
    });
}

QCoro::Task<QList<Notice>> PreviewBackend::listNotices() {
    const auto doc = co_await m_store->read();
    const PreviewAccount caller = requireAccount(*doc);
    QList<Notice> notices;
    // Only the caller's notices are returned, in stored order, which is newest first because
    // notices are prepended.
    for (const NoticeEntry& entry : doc->notices) {
        if (entry.userId == caller.id)
            notices.append(entry.notice);
    }
    co_return notices;
}

QCoro::Task<void> PreviewBackend::markNoticeRead(QString noticeId) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        auto it = std::find_if(doc.notices.begin(), doc.notices.end(),
                               [&](const NoticeEntry& n) { return n.notice.id == noticeId; });
        // An unknown notice id is ignored silently rather than treated as an error. Only the first
        // entry with that id is considered.
        if (it == doc.notices.end())
            return;
        if (it->userId != caller.id)
            throw BackendError(QStringLiteral("That notice is not yours."));
        // Marking an already-read notice again replaces readAt with the current time.
        it->notice.readAt = now();
    });
}

// --- feedback board --------------------------------------------------------------------------

QCoro::Task<void> PreviewBackend::submitFeedback(QString category, QString text,
                                                 std::optional<QString> title) {
    const QString message = checkFeedbackText(text);
    // A missing title is normalised as an empty string.
    const QString normalizedTitle = normalizeFeedbackTitle(title.value_or(QString()));
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        FeedbackItem item;
        item.id = newId();
        item.userId = caller.id;
        item.authorName = caller.profile.displayName;
        // An unknown category would read back as "other"; store it that way from the start.
        item.category = stored::isFeedbackCategory(category) ? category : QStringLiteral("other");
        item.title = normalizedTitle;
        item.message = message;
        item.createdAt = now();
        doc.feedback.prepend(item);
    });
}

// Shared by both feedback listings. Counts come from doc.votes, and notes are filtered for the
// viewer on a copy of each item, so the stored document stays unchanged. With no viewerId, nobody
// moderates and myVote stays 0. With no viewerId and onlyOwn set, every item is skipped, because a
// userId never equals an absent viewer.
QList<FeedbackItem> PreviewBackend::feedbackListing(const PreviewDocument& doc,
                                                    const std::optional<QString>& viewerId,
                                                    bool onlyOwn) const {
    bool viewerModerates = false;
    if (viewerId) {
        const int viewer = findAccount(doc, *viewerId);
        // The viewer's moderator status comes from their own account; an unknown viewer id counts
        // as not moderating.
        viewerModerates = viewer >= 0 && doc.users.at(viewer).profile.isPlatformAdmin;
    }
    // Every entry's votes, counted in one pass over them all: a pass per entry was entries × votes
    // comparisons, seconds on a busy board.
    struct Tally {
        // Votes of +1 on the item.
        int up = 0;
        // Votes of -1 on the item.
        int down = 0;
        // The viewer's own vote value, or 0 when they have none.
        int mine = 0;
    };
    QHash<QString, Tally> tallies;
    tallies.reserve(doc.feedback.size());
    for (const FeedbackVote& vote : doc.votes) {
        // operator[] creates a zeroed tally on first sight of a feedbackId. Votes for merged items
        // are tallied too, but those tallies are never looked up.
        Tally& tally = tallies[vote.feedbackId];
        // A value other than 1 or -1 counts toward neither total; voteFeedback stores only those
        // two values.
        if (vote.value == 1)
            ++tally.up;
        else if (vote.value == -1)
            ++tally.down;
        // If the viewer has several votes on one item, the last one in doc.votes wins.
        if (viewerId && vote.userId == *viewerId)
            tally.mine = vote.value;
    }
    QList<FeedbackItem> items;
    items.reserve(doc.feedback.size());
    for (const FeedbackItem& stored : doc.feedback) {
        // Merged items are left out of every listing; onlyOwn keeps only the viewer's own items.
        if (stored.mergedIntoId || (onlyOwn && stored.userId != viewerId))
            continue;
        FeedbackItem item = stored;
        // value() yields a zeroed Tally for an item with no votes, so it shows 0 up, 0 down and no
        // vote of the viewer's.
        const Tally tally = tallies.value(item.id);
        item.upvotes = tally.up;
        item.downvotes = tally.down;
        item.myVote = tally.mine;
        // Private notes are dropped unless the viewer moderates; public notes are shown to
        // everyone.
        item.notes.removeIf([&](const FeedbackNote& note) { return !note.isPublic && !viewerModerates; });
        items.append(item);
    }
    return items;
}

QCoro::Task<QList<FeedbackItem>> PreviewBackend::listAllFeedback() {
    const auto doc = co_await m_store->read();
    const PreviewAccount caller = requireAccount(*doc);
    // Every item not merged away, counted from the caller's point of view.
    co_return feedbackListing(*doc, caller.id, false);
}

QCoro::Task<QList<FeedbackItem>> PreviewBackend::listMyFeedback() {
    const auto doc = co_await m_store->read();
    const PreviewAccount caller = requireAccount(*doc);
    // Same listing as listAllFeedback, restricted to items whose userId is the caller.
    co_return feedbackListing(*doc, caller.id, true);
}

QCoro::Task<void> PreviewBackend::voteFeedback(QString feedbackId, int value) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // The caller's earlier vote on this item is removed first, so the item holds at most one
        // vote from the caller. The feedback id is not checked to exist.
        doc.votes.removeIf(
            [&](const FeedbackVote& v) { return v.feedbackId == feedbackId && v.userId == caller.id; });
        // A vote is +1 or -1; 0 withdraws it. Other numbers count as their sign.
        const int vote = value > 0 ? 1 : value < 0 ? -1 : 0;
        // For example, a value of 5 is stored as 1; a value of 0 only removes the earlier vote.
        if (vote != 0)
            doc.votes.append(FeedbackVote{feedbackId, caller.id, vote});
    });
}

QCoro::Task<void> PreviewBackend::updateFeedback(QString feedbackId, FeedbackUpdate update) {
    co_await m_store->change([&](PreviewDocument& doc) {
        // Moderator-only, with wording specific to editing feedback.
        requireModerator(requireAccount(doc),
                         QStringLiteral("Only a TavrelChat moderator can edit feedback."));
        FeedbackItem& item = doc.feedback[requireFeedback(doc, feedbackId)];
        // A new title is only trimmed, while a new message goes through the same check as a
        // submission.
        if (update.title)
            item.title = trimText(*update.title);
        if (update.message)
            item.message = checkFeedbackText(*update.message);
        // An empty status leaves the current one unchanged; an unknown non-empty status becomes
        // "open".
        if (update.status && !update.status->isEmpty())
            item.status = stored::isFeedbackStatus(*update.status) ? *update.status : QStringLiteral("open");
        // A merge target is only ever set by this call, never cleared, and once set it hides the
        // item from both listings.
        if (update.mergedIntoId)
            item.mergedIntoId = *update.mergedIntoId;
    });
}

QCoro::Task<void> PreviewBackend::addFeedbackNote(QString feedbackId, QString body, bool isPublic) {
    const QString note = normalizeFeedbackNote(body);
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        requireModerator(caller, QStringLiteral("Only a TavrelChat moderator can add a note."));
        FeedbackItem& item = doc.feedback[requireFeedback(doc, feedbackId)];
        // The note records the moderator's display name. isPublic decides whether non-moderators
        // see it in feedbackListing.
        item.notes.append(FeedbackNote{newId(), note, isPublic, now(), caller.profile.displayName});
    });
}

// --- blocks ----------------------------------------------------------------------------------

QCoro::Task<QList<PublicProfile>> PreviewBackend::listBlocks() {
    const auto doc = co_await m_store->read();
    const PreviewAccount caller = requireAccount(*doc);
    QList<PublicProfile> blocked;
    for (const BlockEntry& block : doc->blocks) {
        // Each block made by the caller becomes a card built by cardOf, with "Member" passed as
        // its third argument.
        if (block.blockerId == caller.id)
            blocked.append(cardOf(*doc, block.blockedId, QStringLiteral("Member")));
    }
    co_return blocked;
}

QCoro::Task<void> PreviewBackend::blockUser(QString userId) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        if (userId == caller.id)
            throw BackendError(QStringLiteral("You cannot block yourself."));
        // The target must be an existing person; blocking yourself is refused just above.
        requirePerson(doc, userId);
        // A repeat block is a no-op, so the first block's timestamp is kept.
        const bool exists = std::any_of(doc.blocks.begin(), doc.blocks.end(), [&](const BlockEntry& b) {
            return b.blockerId == caller.id && b.blockedId == userId;
        });
        if (!exists)
            doc.blocks.append(BlockEntry{caller.id, userId, now()});
    });
}

QCoro::Task<void> PreviewBackend::unblockUser(QString userId) {
    co_await m_store->change([&](PreviewDocument& doc) {
        const PreviewAccount caller = requireAccount(doc);
        // No existence check is made: unblocking someone who was never blocked changes nothing.
        doc.blocks.removeIf(
            [&](const BlockEntry& b) { return b.blockerId == caller.id && b.blockedId == userId; });
    });
}

} // namespace tavrel::preview

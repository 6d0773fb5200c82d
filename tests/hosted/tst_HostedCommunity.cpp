// Reports, notices, the feedback board, blocks, voice mutes and commands of the hosted backend,
// against tavrel-service, following the preview backend's cases. Where they differ by design the
// test says so.

#include "HostedPeople.h"
#include "TestMain.h"

using namespace tavrel;
using namespace tavrel::hosted;
using namespace tavrel::testing;

namespace {

// Exercises reports with replies and the notices those replies create, and the feedback board with
// votes, notes, edits and merges. It also covers a board too large for one request, blocks, and
// voice mutes and commands delivered over realtime channels. Each slot signs up its own people,
// and makeModerator sets the platform admin flag straight in the database. find returns a pointer
// into the list it is given, or null. Realtime checks wait until the named channel is joined
// before sending anything they expect to hear. Refusals are compared as sentences through
// sentenceOf, with kNoPermission for lack of rights.
void makeModerator(const Person& person) {
    sharedStack().sql(
        sharedStack().project(),
        QStringLiteral("update public.profiles set is_platform_admin = true where id = '%1'").arg(person.id));
}

const FeedbackItem* find(const QList<FeedbackItem>& items, const QString& id) {
    for (const FeedbackItem& item : items) {
        if (item.id == id)
            return &item;
    }
    return nullptr;
}

} // namespace

class HostedCommunityTest : public QObject {
    Q_OBJECT

private slots:
    void reportsRepliesAndNotices() {
        Person reporter = signUp(QStringLiteral("Reporter"));
        Person second = signUp(QStringLiteral("Second"));
        Person moderator = signUp(QStringLiteral("Moderator"));
        makeModerator(moderator);
        const Server den = runTask(reporter.b().createServer(QStringLiteral("The Grove")));
        runTask(second.b().joinServer(den.inviteCode));
        const QString general = runTask(reporter.b().listChannels(den.id)).first().id;

        // "too short" is 9 characters, one under the 10 needed.
        QCOMPARE(
            sentenceOf(reporter.b().report(ReportRequest{QStringLiteral("too short"), second.id, {}, {}})),
            QStringLiteral("A report needs at least 10 characters."));
        // The length comes first, then the target.
        QCOMPARE(sentenceOf(reporter.b().report(ReportRequest{QStringLiteral("no target"), {}, {}, {}})),
                 QStringLiteral("A report needs at least 10 characters."));
        // A reason long enough but with neither person nor message gets the target sentence.
        QCOMPARE(sentenceOf(reporter.b().report(
                     ReportRequest{QStringLiteral("No target given at all."), {}, {}, {}})),
                 QStringLiteral("Choose a message or a person to report."));
        // Naming oneself as the target is refused.
        QCOMPARE(sentenceOf(reporter.b().report(
                     ReportRequest{QStringLiteral("Reporting myself today."), reporter.id, {}, {}})),
                 QStringLiteral("You cannot report yourself."));

        // A long message of the reporter's own, reported by someone else: the service fills the
        // target person and the excerpt.
        const Message longOne = runTask(reporter.b().sendMessage(general, QString(600, 'w'), {}));
        runTask(second.b().report(
            ReportRequest{QStringLiteral("Flooding the channel."), {}, longOne.id, den.id}));
        runTask(
            second.b().report(ReportRequest{QStringLiteral("Rude to everyone here."), reporter.id, {}, {}}));
        // Differs by design: a person who is not the moderator reads no reports rather than a refusal.
        QVERIFY(runTask(second.b().listReports()).isEmpty());
        // The moderator sees both reports, the one on the person being newest and so first.
        const QList<Report> reports = runTask(moderator.b().listReports());
        const auto onLong = std::find_if(reports.begin(), reports.end(),
                                         [&](const Report& r) { return r.targetMessageId == longOne.id; });
        QVERIFY(onLong != reports.end());
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports.first().targetUserId, std::optional<QString>(reporter.id)); // newest first
        QVERIFY(!reports.first().targetMessageId);
        QCOMPARE(onLong->targetUserId, std::optional<QString>(reporter.id));
        QCOMPARE(onLong->targetUserName, std::optional<QString>(QStringLiteral("Reporter")));
        // The message was 600 'w's. Only the start of the excerpt is checked, not its length.
        QVERIFY(onLong->excerpt && onLong->excerpt->startsWith(QStringLiteral("www")));
        QCOMPARE(onLong->serverName, std::optional<QString>(QStringLiteral("The Grove")));
        QCOMPARE(onLong->status, QStringLiteral("open"));
        QCOMPARE(onLong->reporterName, QStringLiteral("Second"));

        // Sets the status to "reviewing" and the admin note to "checking".
        runTask(
            moderator.b().updateReport(onLong->id, QStringLiteral("reviewing"), QStringLiteral("checking")));
        // A random id that matches no report gives the not-found sentence.
        QCOMPARE(sentenceOf(moderator.b().updateReport(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                       QStringLiteral("resolved"), {})),
                 QStringLiteral("That report was not found."));
        // The reply is trimmed and its length left to the service.
        QCOMPARE(sentenceOf(moderator.b().replyToReport(onLong->id, QStringLiteral("   "))),
                 QStringLiteral("The reply needs 1 to 2,000 characters."));
        runTask(moderator.b().replyToReport(onLong->id, QStringLiteral(" Thanks, we looked at it. ")));
        runTask(moderator.b().replyToReport(onLong->id, QStringLiteral("Resolved now.")));
        // Only the moderator may reply, so second, who filed the report, is refused.
        QCOMPARE(sentenceOf(second.b().replyToReport(onLong->id, QStringLiteral("Not mine to answer."))),
                 kNoPermission);
        const QList<Report> after = runTask(moderator.b().listReports());
        const auto updated =
            std::find_if(after.begin(), after.end(), [&](const Report& r) { return r.id == onLong->id; });
        QCOMPARE(updated->status, QStringLiteral("reviewing"));
        QCOMPARE(updated->adminNote, std::optional<QString>(QStringLiteral("checking")));
        QCOMPARE(updated->replies.size(), 2);
        // The reply bodies are sorted before comparing, so their order in the listing is not
        // tested. The surrounding spaces of the first reply are gone.
        QStringList bodies{updated->replies[0].body, updated->replies[1].body};
        bodies.sort();
        QCOMPARE(bodies, (QStringList{"Resolved now.", "Thanks, we looked at it."}));
        QCOMPARE(updated->replies.first().authorName, QStringLiteral("Moderator"));

        // The reporter's notices, newest first.
        QVERIFY(runTask(reporter.b().listNotices()).isEmpty());
        // Each reply became a notice for second, who filed the report, newest first, so "Resolved
        // now." heads the list. The reported person gets none.
        QList<Notice> notices = runTask(second.b().listNotices());
        QCOMPARE(notices.size(), 2);
        QCOMPARE(notices.first().body, QStringLiteral("Resolved now."));
        QCOMPARE(notices.first().reportId, std::optional<QString>(onLong->id));
        // Marking the newest notice read leaves the older one unread.
        runTask(second.b().markNoticeRead(notices.first().id));
        QVERIFY(runTask(second.b().listNotices()).first().readAt);
        QVERIFY(!runTask(second.b().listNotices()).last().readAt);
        // Another's notice is skipped by the row rules.
        runTask(reporter.b().markNoticeRead(notices.last().id));
        QVERIFY(!runTask(second.b().listNotices()).last().readAt);
    }

    void feedbackBoard() {
        Person author = signUp(QStringLiteral("Author"));
        Person voter = signUp(QStringLiteral("Voter"));
        Person moderator = signUp(QStringLiteral("Moderator"));
        makeModerator(moderator);
        // "short" has 5 characters, under the 10-character minimum.
        QCOMPARE(sentenceOf(author.b().submitFeedback(QStringLiteral("idea"), QStringLiteral("short"), {})),
                 QStringLiteral("Write at least 10 characters so the note is useful."));
        // The 81-character title is one over the 80-character limit.
        QCOMPARE(sentenceOf(author.b().submitFeedback(QStringLiteral("idea"),
                                                      QStringLiteral("Long enough text."), QString(81, 't'))),
                 QStringLiteral("Titles can be up to 80 characters."));
        // The title " Stuck " is stored trimmed. The idea's all-blank title below is stored as SQL
        // null.
        runTask(author.b().submitFeedback(QStringLiteral("bug"), QStringLiteral("The send button sticks."),
                                          QStringLiteral(" Stuck ")));
        runTask(author.b().submitFeedback(QStringLiteral("idea"), QStringLiteral("Add a dark theme please."),
                                          QStringLiteral("   ")));
        const QList<FeedbackItem> mine = runTask(author.b().listMyFeedback());
        QCOMPARE(mine.size(), 2);
        // listMyFeedback is newest first, so the later idea is first and the bug last.
        const FeedbackItem idea = mine.first();
        const FeedbackItem bug = mine.last();
        QCOMPARE(bug.title, QStringLiteral("Stuck"));
        QCOMPARE(bug.authorName, QStringLiteral("Author"));
        QCOMPARE(bug.status, QStringLiteral("open"));
        QCOMPARE(idea.title, QString());
        // The direct query reads the boolean back as "t", so the blank title became null, not an
        // empty string.
        QCOMPARE(
            sharedStack().sql(
                sharedStack().project(),
                QStringLiteral("select title is null from public.feedback where id = '%1'").arg(idea.id)),
            QStringList{"t"});

        // Votes: one per person, replaced, 0 withdraws.
        runTask(author.b().voteFeedback(idea.id, 1));
        runTask(author.b().voteFeedback(idea.id, 1));
        QCOMPARE(find(runTask(author.b().listAllFeedback()), idea.id)->upvotes, 1);
        // Author switches to -1, voter votes -1, moderator +1: 1 up and 2 down, with the voter's
        // own vote -1. The voter's 0 then leaves 1 down and myVote 0.
        runTask(author.b().voteFeedback(idea.id, -1));
        runTask(voter.b().voteFeedback(idea.id, -1));
        runTask(moderator.b().voteFeedback(idea.id, 1));
        QList<FeedbackItem> items = runTask(voter.b().listAllFeedback());
        QCOMPARE(find(items, idea.id)->upvotes, 1);
        QCOMPARE(find(items, idea.id)->downvotes, 2);
        QCOMPARE(find(items, idea.id)->myVote, -1);
        runTask(voter.b().voteFeedback(idea.id, 0));
        items = runTask(voter.b().listAllFeedback());
        QCOMPARE(find(items, idea.id)->downvotes, 1);
        QCOMPARE(find(items, idea.id)->myVote, 0);
        // The voter wrote no entries, so their own listing is empty.
        QVERIFY(runTask(voter.b().listMyFeedback()).isEmpty());

        // A blank note trims to 0 characters, and 2001 is one over the limit.
        QCOMPARE(sentenceOf(moderator.b().addFeedbackNote(bug.id, QStringLiteral("  "), true)),
                 QStringLiteral("Notes need 1 to 2000 characters."));
        QCOMPARE(sentenceOf(moderator.b().addFeedbackNote(bug.id, QString(2001, 'n'), true)),
                 QStringLiteral("Notes need 1 to 2000 characters."));
        runTask(moderator.b().addFeedbackNote(bug.id, QStringLiteral("Fixed in the next build."), true));
        // false makes the note visible to the moderator only.
        runTask(moderator.b().addFeedbackNote(bug.id, QStringLiteral("Only moderators see this."), false));
        QCOMPARE(find(runTask(moderator.b().listAllFeedback()), bug.id)->notes.size(), 2);
        // Someone who is not the moderator sees the public note only, and may not add one.
        const FeedbackItem seen = *find(runTask(voter.b().listAllFeedback()), bug.id);
        QCOMPARE(seen.notes.size(), 1);
        QVERIFY(seen.notes.first().isPublic);
        QCOMPARE(seen.notes.first().authorName, QStringLiteral("Moderator"));
        QCOMPARE(sentenceOf(voter.b().addFeedbackNote(bug.id, QStringLiteral("Note"), true)), kNoPermission);

        // The title is trimmed and the status set. The fields left empty keep their values.
        runTask(moderator.b().updateFeedback(
            bug.id, FeedbackUpdate{QStringLiteral(" Sticky send "), {}, QStringLiteral("planned"), {}}));
        QCOMPARE(sentenceOf(moderator.b().updateFeedback(
                     bug.id, FeedbackUpdate{{}, QStringLiteral("short"), {}, {}})),
                 QStringLiteral("Write at least 10 characters so the note is useful."));
        runTask(moderator.b().updateFeedback(
            bug.id, FeedbackUpdate{{}, {}, QString(), {}})); // empty status: unchanged
        const FeedbackItem planned = *find(runTask(author.b().listAllFeedback()), bug.id);
        QCOMPARE(planned.title, QStringLiteral("Sticky send"));
        QCOMPARE(planned.status, QStringLiteral("planned"));
        // Differs by design: an update the row rules skip completes as if done.
        runTask(voter.b().updateFeedback(bug.id, FeedbackUpdate{{}, {}, QStringLiteral("declined"), {}}));
        QCOMPARE(find(runTask(author.b().listAllFeedback()), bug.id)->status, QStringLiteral("planned"));

        // Merged entries leave the listings; a merge given as nothing clears it.
        runTask(moderator.b().updateFeedback(idea.id,
                                             FeedbackUpdate{{}, {}, {}, std::optional<QString>(bug.id)}));
        // Merged into the bug, the idea drops out of the board and the author's own list, which
        // goes from 2 to 1.
        QVERIFY(!find(runTask(author.b().listAllFeedback()), idea.id));
        QCOMPARE(runTask(author.b().listMyFeedback()).size(), 1);
        // An empty optional as the merge target undoes the merge, and the count returns to 2.
        runTask(moderator.b().updateFeedback(idea.id, FeedbackUpdate{{}, {}, {}, std::optional<QString>()}));
        QCOMPARE(runTask(author.b().listMyFeedback()).size(), 2);

        // Signed out: the own listing is empty, without a failure.
        runTask(voter.b().signOut());
        QVERIFY(runTask(voter.b().listMyFeedback()).isEmpty());
    }

    void aLargeBoardKeepsItsVotesAndNotes() {
        // Hundreds of entries: their ids do not fit in one request address, and the votes and notes of
        // every entry still arrive.
        Person author = signUp(QStringLiteral("Prolific"));
        Person moderator = signUp(QStringLiteral("Keeper"));
        makeModerator(moderator);
        // Inserts 450 ideas directly, each a further second in the past, so n = 1 is the newest.
        sharedStack().sql(sharedStack().project(),
                          QStringLiteral("insert into public.feedback (user_id, category, message, created_at) "
                                         "select '%1', 'idea', 'Idea number ' || n, now() - n * interval '1 second' "
                                         "from generate_series(1, 450) n")
                              .arg(author.id));
        const QList<FeedbackItem> mine = runTask(author.b().listMyFeedback());
        QCOMPARE(mine.size(), 450);
        // Votes on and notes the newest and oldest entries, the first and last of the list.
        for (const FeedbackItem& entry : {mine.first(), mine.last()}) {
            runTask(moderator.b().voteFeedback(entry.id, 1));
            runTask(moderator.b().addFeedbackNote(entry.id, QStringLiteral("Noted."), true));
        }
        const QList<FeedbackItem> board = runTask(author.b().listAllFeedback());
        for (const FeedbackItem& entry : {mine.first(), mine.last()}) {
            const FeedbackItem* seen = find(board, entry.id);
            QVERIFY(seen);
            QCOMPARE(seen->upvotes, 1);
            QCOMPARE(seen->notes.size(), 1);
        }
        // The author's own listing carries the votes too, checked on the oldest entry.
        QCOMPARE(find(runTask(author.b().listMyFeedback()), mine.last().id)->upvotes, 1);
    }

    void blocks() {
        Person other = signUp(QStringLiteral("Other"));
        Person third = signUp(QStringLiteral("Third"));
        Person me = signUp(QStringLiteral("Me"));
        // Self-blocking is refused before any row is written.
        QCOMPARE(sentenceOf(me.b().blockUser(me.id)), QStringLiteral("You cannot block yourself."));
        runTask(me.b().blockUser(other.id));
        // Differs by design: blocking twice is the database's duplicate, worded for the person.
        QCOMPARE(sentenceOf(me.b().blockUser(other.id)), QStringLiteral("That person is already blocked."));
        runTask(me.b().blockUser(third.id));
        QList<PublicProfile> blocked = runTask(me.b().listBlocks());
        QCOMPARE(blocked.size(), 2);
        QStringList names{blocked[0].displayName, blocked[1].displayName};
        names.sort();
        QCOMPARE(names, (QStringList{"Other", "Third"}));
        // Unblocking an already unblocked person completes without a failure.
        runTask(me.b().unblockUser(other.id));
        runTask(me.b().unblockUser(other.id));
        // Only Third remains, with an empty avatar.
        QCOMPARE(runTask(me.b().listBlocks()), QList<PublicProfile>{(PublicProfile{third.id, "Third", {}})});
        QVERIFY(runTask(other.b().listBlocks()).isEmpty()); // the blocked person is not told
    }

    void voiceMutesAndCommands() {
        Person helper = signUp(QStringLiteral("Helper"));
        Person owner = signUp(QStringLiteral("Owner"));
        const Server den = runTask(owner.b().createServer(QStringLiteral("Den")));
        const QString voice =
            runTask(owner.b().createChannel(den.id, "talk", {QStringLiteral("voice"), {}})).id;
        runTask(helper.b().joinServer(den.inviteCode));
        // The helper is a member without rights, so both a mute and a command are refused.
        QCOMPARE(sentenceOf(helper.b().serverMute(den.id, owner.id, true)), kNoPermission);
        QCOMPARE(sentenceOf(helper.b().voiceCommand(den.id, owner.id,
                                                    VoiceCommand{QStringLiteral("disconnect"), {}})),
                 kNoPermission);

        QList<bool> heard;
        Subscription muteWatch = helper.b().watchServerMute(den.id, [&](bool muted) { heard << muted; });
        QVERIFY(waitFor([&] { return !heard.isEmpty(); }));
        QCOMPARE(heard.first(), false); // at first, the current state
        // Waits for the channel named from the server id and the helper's id before muting, so the
        // change is delivered.
        QVERIFY(waitFor([&] {
            return helper.b().client().realtime().isJoined("voice-mute:" + den.id + ":" + helper.id);
        }));
        runTask(owner.b().serverMute(den.id, helper.id, true));
        QVERIFY(waitFor([&] { return heard.endsWith(true); }));
        runTask(owner.b().serverMute(den.id, owner.id, true)); // someone else: the state stays
        // Both mutes are listed: the helper's and the owner's.
        QCOMPARE(runTask(owner.b().listVoiceMutes(den.id)).size(), 2);
        runTask(owner.b().serverMute(den.id, helper.id, false));
        QVERIFY(waitFor([&] { return heard.endsWith(false); }));
        // After the helper's unmute only the owner's mute remains, and the helper may read the
        // list.
        QCOMPARE(runTask(helper.b().listVoiceMutes(den.id)), QStringList{owner.id});

        QList<VoiceCommand> commands;
        Subscription commandWatch =
            helper.b().watchVoiceCommands([&](const VoiceCommand& c) { commands << c; });
        // The watch opens once the person is known; a command sent before may not reach it.
        QVERIFY(waitFor([&] { return helper.b().client().realtime().isJoined("voice-mod:" + helper.id); }));
        runTask(owner.b().voiceCommand(den.id, helper.id, VoiceCommand{QStringLiteral("move"), voice}));
        // The disconnect aimed at the owner is not delivered to the helper, so exactly two
        // commands arrive, in the order they were sent.
        runTask(owner.b().voiceCommand(den.id, owner.id, VoiceCommand{QStringLiteral("disconnect"), {}}));
        runTask(owner.b().voiceCommand(den.id, helper.id, VoiceCommand{QStringLiteral("disconnect"), {}}));
        QVERIFY(waitFor([&] { return commands.size() == 2; }));
        QCOMPARE(commands, (QList<VoiceCommand>{VoiceCommand{QStringLiteral("move"), voice},
                                                VoiceCommand{QStringLiteral("disconnect"), {}}}));
        // An unknown action is refused with a sentence naming the two allowed ones.
        QCOMPARE(sentenceOf(
                     owner.b().voiceCommand(den.id, helper.id, VoiceCommand{QStringLiteral("explode"), {}})),
                 QStringLiteral("Choose move or disconnect."));
    }
};

static const tavrel::test::TestClassRegistration<HostedCommunityTest> registration;

#include "tst_HostedCommunity.moc"

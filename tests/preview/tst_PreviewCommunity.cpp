// Reports, notices, the feedback board, blocks and voice state of the preview backend.

#include "PreviewTestSupport.h"
#include "TestMain.h"

#include <QJsonArray>

using namespace tavrel;
using namespace tavrel::preview;
using namespace tavrel::preview::testing;

// Each private slot builds its own PreviewFixture, so no backend state carries from one test to
// the next; calls go through f.b(), with runTask unwrapping a success and failureOf returning the
// exact refusal text to compare.
class PreviewCommunityTest : public QObject {
    Q_OBJECT

private slots:
    // Covers validation of report requests, then how filed reports list, how status, admin note
    // and replies change them, and how each reply becomes a notice for the user who filed the
    // report.
    void reportsRepliesAndNotices() {
        PreviewFixture f;
        const QString reporter = f.signUp(QStringLiteral("Reporter"));
        // The first ReportRequest field is the reason; "too short" has 9 characters, one below the
        // 10-character minimum named in the message.
        QCOMPARE(failureOf(f.b().report(ReportRequest{QStringLiteral("too short"), seedIds::demo2, {}, {}})),
                 QStringLiteral("A report needs at least 10 characters."));
        // Neither a user id nor a message id is set, so the request has no target.
        QCOMPARE(
            failureOf(f.b().report(ReportRequest{QStringLiteral("No target given at all."), {}, {}, {}})),
            QStringLiteral("Choose a message or a person to report."));
        // The second field names a target user, and the signed-in user's own id is refused.
        QCOMPARE(failureOf(f.b().report(
                     ReportRequest{QStringLiteral("Reporting myself today."), reporter, {}, {}})),
                 QStringLiteral("You cannot report yourself."));
        // The third field is a message id; an id the backend does not know is reported as a gone
        // message.
        QCOMPARE(failureOf(f.b().report(
                     ReportRequest{QStringLiteral("This message is gone."), {}, QStringLiteral("nope"), {}})),
                 QStringLiteral("That message is gone."));

        // A long message of my own, reported by someone else: target is its author, excerpt 500 characters.
        const Message longOne = f.send(seedIds::general, QString(600, 'w'));
        // This message is deleted before it is reported, yet the report still succeeds and is
        // stored with an empty excerpt and no server name.
        const Message deleted = f.send(seedIds::general, QStringLiteral("regrettable words"));
        runTask(f.b().deleteMessage(deleted.id));
        // After signUp the fixture acts as the new user, so both reports below are filed by
        // "Second" against messages written by "Reporter".
        f.signUp(QStringLiteral("Second"));
        runTask(f.b().report(
            ReportRequest{QStringLiteral("Flooding the channel."), {}, longOne.id, seedIds::server}));
        runTask(f.b().report(
            ReportRequest{QStringLiteral("Said something awful."), {}, deleted.id, QStringLiteral("gone")}));
        const QList<Report> reports = runTask(f.b().listReports());
        QCOMPARE(reports.size(), 2);
        const Report onDeleted = reports.first(); // newest first
        // The excerpt is present but empty, which the optional comparison tells apart from an
        // absent excerpt.
        QCOMPARE(onDeleted.excerpt, std::optional<QString>(QString()));
        QVERIFY(!onDeleted.serverName);
        const Report onLong = reports.last();
        // Only a message id was given, so the target user and name come from that message's
        // author.
        QCOMPARE(onLong.targetUserId, std::optional<QString>(reporter));
        QCOMPARE(onLong.targetUserName, std::optional<QString>(QStringLiteral("Reporter")));
        // The 600-character body is cut to its first 500 characters in the excerpt.
        QCOMPARE(onLong.excerpt->size(), 500);
        // The fourth field is a server id, listed as the server's display name; the id "gone"
        // above matches no server, so that report has none.
        QCOMPARE(onLong.serverName, std::optional<QString>(QStringLiteral("The Grove")));
        QCOMPARE(onLong.status, QStringLiteral("open"));
        QCOMPARE(onLong.reporterName, QStringLiteral("Second"));

        // The admin note is trimmed, so "  checking  " is stored as "checking".
        runTask(f.b().updateReport(onLong.id, QStringLiteral("reviewing"), QStringLiteral("  checking  ")));
        QCOMPARE(failureOf(f.b().updateReport(QStringLiteral("nope"), QStringLiteral("resolved"), {})),
                 QStringLiteral("That report was not found."));
        // A reply of spaces fails the 1-character minimum, so replies are trimmed before the
        // length check.
        QCOMPARE(failureOf(f.b().replyToReport(onLong.id, QStringLiteral("   "))),
                 QStringLiteral("The reply needs 1 to 2,000 characters."));
        runTask(f.b().replyToReport(onLong.id, QStringLiteral(" Thanks, we looked at it. ")));
        runTask(f.b().replyToReport(onLong.id, QStringLiteral("Resolved now.")));
        // Status changes and replies do not reorder the list; the older report stays last.
        const Report updated = runTask(f.b().listReports()).last();
        QCOMPARE(updated.status, QStringLiteral("reviewing"));
        QCOMPARE(updated.adminNote, std::optional<QString>(QStringLiteral("checking")));
        QCOMPARE(updated.replies.size(), 2);
        QCOMPARE(updated.replies.first().body, QStringLiteral("Thanks, we looked at it."));
        QCOMPARE(updated.replies.first().authorName, QStringLiteral("Second"));
        // An empty QString clears the admin note rather than storing an empty one.
        runTask(f.b().updateReport(onLong.id, QStringLiteral("resolved"), QString()));
        QVERIFY(!runTask(f.b().listReports()).last().adminNote);

        // The reporter's notices, newest first.
        f.signIn(QStringLiteral("Reporter"));
        // Notices go to the user who filed the report, one per reply, and not to the reported
        // user.
        QVERIFY(runTask(f.b().listNotices()).isEmpty());
        f.signIn(QStringLiteral("Second"));
        QList<Notice> notices = runTask(f.b().listNotices());
        QCOMPARE(notices.size(), 2);
        QCOMPARE(notices.first().body, QStringLiteral("Resolved now."));
        QCOMPARE(notices.first().reportId, std::optional<QString>(onLong.id));
        runTask(f.b().markNoticeRead(notices.first().id));
        // Marking an unknown notice id succeeds without effect, while a notice owned by someone
        // else is refused below.
        runTask(f.b().markNoticeRead(QStringLiteral("unknown")));
        QVERIFY(runTask(f.b().listNotices()).first().readAt);
        f.signIn(QStringLiteral("Reporter"));
        QCOMPARE(failureOf(f.b().markNoticeRead(notices.last().id)),
                 QStringLiteral("That notice is not yours."));
    }

    // Covers submitting, voting on, annotating, editing and merging feedback items, and what a
    // user without moderator rights may see and do.
    void feedbackBoard() {
        PreviewFixture f;
        const QString author = f.signUp(QStringLiteral("Author"));
        // The body "short" has 5 characters, under the 10-character minimum.
        QCOMPARE(failureOf(f.b().submitFeedback(QStringLiteral("idea"), QStringLiteral("short"), {})),
                 QStringLiteral("Write at least 10 characters so the note is useful."));
        // An 81-character title is one over the 80-character limit.
        QCOMPARE(failureOf(f.b().submitFeedback(QStringLiteral("idea"), QStringLiteral("Long enough text."),
                                                QString(81, 't'))),
                 QStringLiteral("Titles can be up to 80 characters."));
        runTask(f.b().submitFeedback(QStringLiteral("bug"), QStringLiteral("The send button sticks."),
                                     QStringLiteral(" Stuck ")));
        // Advancing the fake clock gives the second item a later time, so listAllFeedback puts it
        // first.
        f.clock.advanceMs(1000);
        runTask(f.b().submitFeedback(QStringLiteral("idea"), QStringLiteral("Add a dark theme please."),
                                     std::nullopt));
        QList<FeedbackItem> items = runTask(f.b().listAllFeedback());
        QCOMPARE(items.size(), 2);
        const FeedbackItem idea = items.first();
        const FeedbackItem bug = items.last();
        // The title is trimmed, and an absent title lists as an empty string.
        QCOMPARE(bug.title, QStringLiteral("Stuck"));
        QCOMPARE(bug.authorName, QStringLiteral("Author"));
        QCOMPARE(idea.title, QString());

        // A repeated upvote by the same user does not add a second one; the later -1 replaces it,
        // leaving 0 upvotes and 1 downvote.
        runTask(f.b().voteFeedback(idea.id, 1));
        runTask(f.b().voteFeedback(idea.id, 1));
        QCOMPARE(runTask(f.b().listAllFeedback()).first().upvotes, 1);
        runTask(f.b().voteFeedback(idea.id, -1));
        // A new user's downvote raises downvotes to 2, and myVote reports the signed-in viewer's
        // own vote.
        const QString voter = f.signUp(QStringLiteral("Voter"));
        runTask(f.b().voteFeedback(idea.id, -1));
        items = runTask(f.b().listAllFeedback());
        QCOMPARE(items.first().upvotes, 0);
        QCOMPARE(items.first().downvotes, 2);
        QCOMPARE(items.first().myVote, -1);
        // A vote of 0 removes the viewer's vote: downvotes go from 2 to 1 and myVote to 0.
        runTask(f.b().voteFeedback(idea.id, 0));
        QCOMPARE(runTask(f.b().listAllFeedback()).first().downvotes, 1);
        QCOMPARE(runTask(f.b().listAllFeedback()).first().myVote, 0);
        // listMyFeedback lists only items the signed-in user wrote, and Voter wrote none.
        QVERIFY(runTask(f.b().listMyFeedback()).isEmpty());

        // Note text is trimmed before the 1 to 2000 character check; an unknown item id fails with
        // the same gone message as updateFeedback.
        QCOMPARE(failureOf(f.b().addFeedbackNote(bug.id, QStringLiteral("  "), true)),
                 QStringLiteral("Notes need 1 to 2000 characters."));
        QCOMPARE(failureOf(f.b().addFeedbackNote(QStringLiteral("nope"), QStringLiteral("x"), true)),
                 QStringLiteral("That note is gone."));
        // The third argument marks a note public; the second note is stored as not public, and
        // both still show to Voter here.
        runTask(f.b().addFeedbackNote(bug.id, QStringLiteral("Fixed in the next build."), true));
        runTask(f.b().addFeedbackNote(bug.id, QStringLiteral("Only moderators see this."), false));
        QCOMPARE(runTask(f.b().listAllFeedback()).last().notes.size(), 2);

        // FeedbackUpdate carries title, body, status and merge target in that order; the new title
        // is trimmed and the body, if given, must meet the same 10-character minimum.
        runTask(f.b().updateFeedback(
            bug.id, FeedbackUpdate{QStringLiteral(" Sticky send "), {}, QStringLiteral("planned"), {}}));
        QCOMPARE(failureOf(f.b().updateFeedback(bug.id, FeedbackUpdate{{}, QStringLiteral("short"), {}, {}})),
                 QStringLiteral("Write at least 10 characters so the note is useful."));
        QCOMPARE(failureOf(f.b().updateFeedback(QStringLiteral("nope"), {})),
                 QStringLiteral("That note is gone."));
        const FeedbackItem planned = runTask(f.b().listAllFeedback()).last();
        QCOMPARE(planned.title, QStringLiteral("Sticky send"));
        QCOMPARE(planned.status, QStringLiteral("planned"));

        // A viewer who is not a moderator sees public notes only; moderator-only operations refuse.
        QJsonObject doc = f.storedDocument();
        // The backend keeps its state as one JSON document; clearing isPlatformAdmin on Voter's
        // stored profile and writing the text back takes away moderator rights, and the next calls
        // read the changed flag.
        QJsonArray users = doc.value("users").toArray();
        for (int i = 0; i < users.size(); ++i) {
            QJsonObject user = users.at(i).toObject();
            if (user.value("id").toString() == voter) {
                QJsonObject profile = user.value("profile").toObject();
                profile.insert("isPlatformAdmin", false);
                user.insert("profile", profile);
                users[i] = user;
            }
        }
        doc.insert("users", users);
        f.setStoredText(QString::fromUtf8(QJsonDocument(doc).toJson()));
        // Without those rights only the public note is listed.
        const FeedbackItem seen = runTask(f.b().listAllFeedback()).last();
        QCOMPARE(seen.notes.size(), 1);
        QVERIFY(seen.notes.first().isPublic);
        QCOMPARE(failureOf(f.b().updateFeedback(bug.id, {})),
                 QStringLiteral("Only a TavrelChat moderator can edit feedback."));
        QCOMPARE(failureOf(f.b().addFeedbackNote(bug.id, QStringLiteral("Note"), true)),
                 QStringLiteral("Only a TavrelChat moderator can add a note."));
        // listReports and platformBan share one refusal message, unlike the feedback edits above.
        QCOMPARE(failureOf(f.b().listReports()),
                 QStringLiteral("Only the TavrelChat moderator can do that."));
        QCOMPARE(failureOf(f.b().platformBan(author, QStringLiteral("Not allowed to do this."))),
                 QStringLiteral("Only the TavrelChat moderator can do that."));

        // Merged entries leave both listings; their votes stay stored.
        f.signIn(QStringLiteral("Author"));
        // Merging idea into bug removes idea from both listings, so Author's own list drops from 2
        // items to 1, while Author's one remaining vote stays in the stored document.
        runTask(f.b().updateFeedback(idea.id, FeedbackUpdate{{}, {}, {}, std::optional<QString>(bug.id)}));
        QCOMPARE(runTask(f.b().listAllFeedback()).size(), 1);
        QCOMPARE(runTask(f.b().listMyFeedback()).size(), 1);
        QCOMPARE(f.storedDocument().value("votes").toArray().size(), 1);
        // An empty optional as merge target undoes the merge and idea lists again.
        runTask(f.b().updateFeedback(idea.id, FeedbackUpdate{{}, {}, {}, std::optional<QString>()}));
        QCOMPARE(runTask(f.b().listMyFeedback()).size(), 2);
    }

    void blocks() {
        PreviewFixture f;
        const QString other = f.signUp(QStringLiteral("Other"));
        const QString me = f.signUp(QStringLiteral("Me"));
        // Blocking oneself and blocking an unknown id are both refused.
        QCOMPARE(failureOf(f.b().blockUser(me)), QStringLiteral("You cannot block yourself."));
        QCOMPARE(failureOf(f.b().blockUser(QStringLiteral("ghost"))),
                 QStringLiteral("That person was not found."));
        runTask(f.b().blockUser(other));
        // Blocking the same user twice keeps a single entry, so the list holds 2 people.
        runTask(f.b().blockUser(other));
        runTask(f.b().blockUser(seedIds::demo3));
        QList<PublicProfile> blocked = runTask(f.b().listBlocks());
        QCOMPARE(blocked.size(), 2);
        QCOMPARE(blocked.first().displayName, QStringLiteral("Other"));
        runTask(f.b().unblockUser(other));
        // Unblocking a user who is no longer blocked does not fail.
        runTask(f.b().unblockUser(other));
        QCOMPARE(runTask(f.b().listBlocks()).size(), 1);
        QCOMPARE(runTask(f.b().listMessages(seedIds::general, std::nullopt)).messages.size(),
                 4); // blocks hide nothing here
    }

    // Covers who may mute and command in voice, the order in which mute and activity callbacks
    // fire, and which voice commands reach the signed-in user.
    void voiceMutesAndCommands() {
        PreviewFixture f;
        const QString helper = f.signUp(QStringLiteral("Helper"));
        const QString owner = f.signUp(QStringLiteral("Owner"));
        const Server den = runTask(f.b().createServer(QStringLiteral("Den")));
        const QString voice = runTask(f.b().createChannel(den.id, "talk", {QStringLiteral("voice"), {}})).id;
        f.signIn(QStringLiteral("Helper"));
        // Helper joins only by invite code, and both voice-management calls are refused for
        // Helper.
        runTask(f.b().joinServer(den.inviteCode));
        QCOMPARE(failureOf(f.b().serverMute(den.id, owner, true)),
                 QStringLiteral("You cannot manage voice in this server."));
        QCOMPARE(failureOf(f.b().voiceCommand(den.id, owner, VoiceCommand{QStringLiteral("disconnect"), {}})),
                 QStringLiteral("You cannot manage voice in this server."));

        f.signIn(QStringLiteral("Owner"));
        // Owner mutes themselves before any watch exists, so the mute watch's first call reports
        // true.
        runTask(f.b().serverMute(den.id, owner, true));
        QList<bool> heard;
        QStringList order;
        // Muting Helper fires only the activity listener; unmuting Owner fires the mute watch
        // before the activity listener.
        Subscription activity = f.b().onServerActivity(den.id, [&] { order << QStringLiteral("activity"); });
        Subscription muteWatch = f.b().watchServerMute(den.id, [&](bool muted) {
            heard << muted;
            order << QStringLiteral("mute");
        });
        QCOMPARE(heard, QList<bool>{true});              // at once, with the current state
        runTask(f.b().serverMute(den.id, helper, true)); // someone else: not this watch's business
        runTask(f.b().serverMute(den.id, owner, false));
        QCOMPARE(heard, (QList<bool>{true, false}));
        // The order comes from the first mute call on registering, activity for Helper's mute,
        // then mute and activity for Owner's unmute.
        QCOMPARE(order, (QStringList{"mute", "activity", "mute", "activity"}));
        // After Owner's unmute only Helper remains muted.
        QCOMPARE(runTask(f.b().listVoiceMutes(den.id)), QStringList{helper});
        runTask(f.b().signOut());
        QCOMPARE(runTask(f.b().listVoiceMutes(den.id)), QStringList{helper}); // no checks at all
        f.signIn(QStringLiteral("Owner"));

        QList<VoiceCommand> commands;
        // Only commands aimed at the signed-in user with a known kind reach the watch: the
        // disconnect for Helper and the unknown "explode" kind are dropped without failing.
        Subscription commandWatch = f.b().watchVoiceCommands([&](const VoiceCommand& c) { commands << c; });
        runTask(f.b().voiceCommand(den.id, owner, VoiceCommand{QStringLiteral("move"), voice}));
        runTask(f.b().voiceCommand(den.id, helper, VoiceCommand{QStringLiteral("disconnect"), {}}));
        runTask(f.b().voiceCommand(den.id, owner, VoiceCommand{QStringLiteral("explode"), {}}));
        QCOMPARE(commands, (QList<VoiceCommand>{VoiceCommand{QStringLiteral("move"), voice}}));
        // Delivered commands are not written to the stored text.
        QVERIFY(!f.storedText()->contains(QStringLiteral("move")));
    }

    // Covers voice roster watches per server and the preview voice session.
    void voiceRosterAndRoom() {
        PreviewFixture f;
        QList<QList<VoicePeer>> rounds;
        Subscription roster =
            f.b().watchVoiceRoster(seedIds::server, [&](const QList<VoicePeer>& peers) { rounds << peers; });
        QCOMPARE(rounds, QList<QList<VoicePeer>>{{}}); // at once

        f.b().setVoicePresence(seedIds::server, std::nullopt); // nothing set yet: still told
        QCOMPARE(rounds.size(), 2);
        QVERIFY(rounds.last().isEmpty());

        VoicePeer me{QStringLiteral("me"), QStringLiteral("Me"), {}, QStringLiteral("c1")};
        // Each presence change notifies: rounds grows to 3 here and to 4 after the speaking
        // update.
        f.b().setVoicePresence(seedIds::server, me);
        VoicePeer speaking = me;
        speaking.speaking = true;
        f.b().setVoicePresence(seedIds::server, speaking);
        QCOMPARE(rounds.last(), QList<VoicePeer>{speaking});
        f.b().setVoicePresence(seedIds::welcome, me); // another server's roster
        // A change on another server's roster does not notify this watch, so rounds stays at 4.
        QCOMPARE(rounds.size(), 4);

        QList<QList<VoicePeer>> late;
        // A second watch receives the current roster at once, here the one speaking peer.
        Subscription second =
            f.b().watchVoiceRoster(seedIds::server, [&](const QList<VoicePeer>& peers) { late << peers; });
        QCOMPARE(late, QList<QList<VoicePeer>>{{speaking}});
        f.b().setVoicePresence(seedIds::server, std::nullopt);
        QVERIFY(rounds.last().isEmpty());
        QVERIFY(late.last().isEmpty());
        // After cancel, rounds stops at 5 while late keeps growing: its initial call, the clear
        // and this presence make 3.
        roster.cancel();
        f.b().setVoicePresence(seedIds::server, me);
        QCOMPARE(rounds.size(), 5);
        QCOMPARE(late.size(), 3);

        QList<QList<VoiceCallPeer>> peers;
        bool signalled = false;
        // The preview session calls the peers handler once with an empty list, and sending a
        // signal does not reach the signal handler.
        VoiceSession session =
            f.b().joinVoice(QStringLiteral("c1"), VoiceSelf{"me", "Me"},
                            VoiceHandlers{[&](const QList<VoiceCallPeer>& p) { peers << p; },
                                          [&](const QString&, const VoiceSignal&) { signalled = true; }});
        QCOMPARE(peers, QList<QList<VoiceCallPeer>>{{}});
        session.send(QStringLiteral("someone"), VoiceSignal{{"type", "offer"}});
        session.leave();
        QVERIFY(!signalled);
    }
};

static const tavrel::test::TestClassRegistration<PreviewCommunityTest> registration;

#include "tst_PreviewCommunity.moc"

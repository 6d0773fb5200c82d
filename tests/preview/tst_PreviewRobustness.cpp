// Bad input of every kind, stored documents of the wrong shape, and a process killed in the middle
// of a stream of changes.

#include "PreviewJson.h"
#include "PreviewTestSupport.h"
#include "TestMain.h"

#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

using namespace tavrel;
using namespace tavrel::preview;
using namespace tavrel::preview::testing;

namespace {

// One call for the table below: a label for failure output, a callable returning failureOf's
// sentence for the call, and the sentence it must equal.
struct Attempt {
    const char* name;
    std::function<QString()> failure;
    QString expected; // empty: any BackendError sentence will do
};

} // namespace

class PreviewRobustnessTest : public QObject {
    Q_OBJECT

private slots:
    // Calls backend methods with ids that match nothing and with oversized, blank or malformed
    // text, checks each returned sentence, and checks that a refused call leaves the stored text
    // as it was.
    void unknownIdsAndHostileTexts() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Tester"));
        auto& b = f.b();
        // A well-formed id that no record uses.
        const QString none = QStringLiteral("00000000-0000-4000-8000-ffffffffffff");
        const QString huge(100000, QChar(0x00A0)); // no-break spaces only: empty once trimmed
        const QString longText = QString(100000, 'x');
        // Begins with a high surrogate that has no low partner, so the text is not valid UTF-16.
        const QString lone = QString(QChar(0xD800)) + QStringLiteral(" half a pair @Tester");
        const QString gone = QStringLiteral("That server is gone.");
        const QString notIn = QStringLiteral("You are not in this server.");
        const QString channelGone = QStringLiteral("That channel is gone.");
        const QString manager = QStringLiteral("You cannot rearrange channels in this server.");
        // Several entries show which check comes first: a length error on a name or note is
        // reported before an unknown server, and the channel-manager check comes before an unknown
        // channel id.
        const QList<Attempt> attempts{
            {"listMembers", [&] { return failureOf(b.listMembers(none)); }, notIn},
            {"listChannels", [&] { return failureOf(b.listChannels(QString())); }, notIn},
            {"listCategories", [&] { return failureOf(b.listCategories(none)); }, notIn},
            {"listRoles", [&] { return failureOf(b.listRoles(none)); }, notIn},
            {"listBans", [&] { return failureOf(b.listBans(none)); }, gone},
            {"listInvites", [&] { return failureOf(b.listInvites(none)); }, gone},
            {"listAccess", [&] { return failureOf(b.listAccess(none)); }, gone},
            {"leaveServer", [&] { return failureOf(b.leaveServer(none)); }, gone},
            {"deleteServer", [&] { return failureOf(b.deleteServer(none)); }, gone},
            {"renameServer", [&] { return failureOf(b.renameServer(none, longText)); },
             QStringLiteral("Server names need 2 to 80 characters.")},
            {"createServer", [&] { return failureOf(b.createServer(huge)); },
             QStringLiteral("Server names need 2 to 80 characters.")},
            {"regenerateInvite", [&] { return failureOf(b.regenerateInvite(none)); }, gone},
            {"createInvite", [&] { return failureOf(b.createInvite(none, longText, -5)); }, gone},
            {"revokeInvite", [&] { return failureOf(b.revokeInvite(none)); },
             QStringLiteral("That invite is already gone.")},
            {"joinServer", [&] { return failureOf(b.joinServer(longText)); },
             QStringLiteral("That invite code does not match a server.")},
            {"banMember", [&] { return failureOf(b.banMember(none, none, longText)); },
             QStringLiteral("A ban note can be up to 1,000 characters.")},
            {"unbanMember", [&] { return failureOf(b.unbanMember(none, none)); }, gone},
            {"createRole",
             [&] {
                 // Every field is oversized, but only the name's length is reported.
                 return failureOf(b.createRole(none, RoleDraft{longText, longText, true, true, true}));
             },
             QStringLiteral("Role names need 1 to 32 characters.")},
            {"updateRole", [&] { return failureOf(b.updateRole(none, {})); },
             QStringLiteral("That role is gone.")},
            {"deleteRole", [&] { return failureOf(b.deleteRole(none)); },
             QStringLiteral("That role is gone.")},
            {"setMemberRole", [&] { return failureOf(b.setMemberRole(none, none, none, true)); }, gone},
            {"saveAccess", [&] { return failureOf(b.saveAccess(none, {AccessRuleInput{}})); }, gone},
            {"createCategory", [&] { return failureOf(b.createCategory(none, huge)); },
             QStringLiteral("Category names need 1 to 40 characters.")},
            {"renameCategory", [&] { return failureOf(b.renameCategory(none, QStringLiteral("ok"))); },
             QStringLiteral("That category is gone.")},
            {"deleteCategory", [&] { return failureOf(b.deleteCategory(none)); },
             QStringLiteral("That category is gone.")},
            {"createChannel", [&] { return failureOf(b.createChannel(none, longText, {})); }, manager},
            {"createChannel odd kind",
             [&] {
                 // An unknown kind on an unknown server still fails on the manager check.
                 return failureOf(b.createChannel(none, QStringLiteral("a"), {longText, none}));
             },
             manager},
            {"renameChannel", [&] { return failureOf(b.renameChannel(none, QStringLiteral("ok"))); },
             channelGone},
            {"setChannelCategory", [&] { return failureOf(b.setChannelCategory(none, none)); }, channelGone},
            {"deleteChannel", [&] { return failureOf(b.deleteChannel(none)); }, channelGone},
            {"reorderChannels",
             [&] {
                 // A reorder on a server the user cannot manage fails before the listed ids
                 // matter.
                 return failureOf(b.reorderChannels(none, {none, QString()}));
             },
             manager},
            {"reorderCategories", [&] { return failureOf(b.reorderCategories(none, {})); }, manager},
            {"listMessages", [&] { return failureOf(b.listMessages(none, longText)); }, channelGone},
            {"listMessages before", [&] { return failureOf(b.listMessages(seedIds::general, huge)); },
             QStringLiteral("<no error>")},
            {"sendMessage", [&] { return failureOf(b.sendMessage(none, QStringLiteral("hi"), {})); },
             channelGone},
            {"sendMessage empty", [&] { return failureOf(b.sendMessage(seedIds::general, huge, {})); },
             QStringLiteral("Write a message or add a photo.")},
            {"sendMessage long", [&] { return failureOf(b.sendMessage(seedIds::general, longText, {})); },
             QStringLiteral("Messages can be up to 2,000 characters.")},
            {"sendMessage odd text", [&] { return failureOf(b.sendMessage(seedIds::general, lone, {})); },
             QStringLiteral("<no error>")},
            {"editMessage", [&] { return failureOf(b.editMessage(none, QStringLiteral("x"))); },
             QStringLiteral("That message is gone.")},
            {"deleteMessage", [&] { return failureOf(b.deleteMessage(none)); },
             QStringLiteral("That message is gone.")},
            {"markChannelMentionsRead", [&] { return failureOf(b.markChannelMentionsRead(none)); },
             QStringLiteral("<no error>")},
            {"report",
             [&] {
                 // A text of 100000 characters fails on the 1,000-character limit before the
                 // unknown ids are looked at.
                 return failureOf(b.report(ReportRequest{longText, none, {}, {}}));
             },
             QStringLiteral("A report can be up to 1,000 characters.")},
            {"report unknown person",
             [&] {
                 // A report about a person who does not exist is still accepted.
                 return failureOf(
                     b.report(ReportRequest{QStringLiteral("Ten letters or more."), none, {}, none}));
             },
             QStringLiteral("<no error>")},
            {"updateReport", [&] { return failureOf(b.updateReport(none, longText, longText)); },
             QStringLiteral("That report was not found.")},
            {"replyToReport", [&] { return failureOf(b.replyToReport(none, longText)); },
             QStringLiteral("The reply needs 1 to 2,000 characters.")},
            {"platformBan", [&] { return failureOf(b.platformBan(none, QString())); },
             QStringLiteral("A ban note needs at least 10 characters.")},
            {"markNoticeRead", [&] { return failureOf(b.markNoticeRead(none)); },
             QStringLiteral("<no error>")},
            {"blockUser", [&] { return failureOf(b.blockUser(none)); },
             QStringLiteral("That person was not found.")},
            {"unblockUser", [&] { return failureOf(b.unblockUser(none)); }, QStringLiteral("<no error>")},
            {"submitFeedback", [&] { return failureOf(b.submitFeedback(longText, longText, longText)); },
             QStringLiteral("Feedback can be up to 2,000 characters.")},
            {"submitFeedback odd category",
             [&] { return failureOf(b.submitFeedback(longText, QStringLiteral("Long enough text."), {})); },
             QStringLiteral("<no error>")},
            {"voteFeedback", [&] { return failureOf(b.voteFeedback(none, 7)); },
             QStringLiteral("<no error>")},
            {"updateFeedback", [&] { return failureOf(b.updateFeedback(none, {})); },
             QStringLiteral("That note is gone.")},
            {"addFeedbackNote", [&] { return failureOf(b.addFeedbackNote(none, longText, false)); },
             QStringLiteral("Notes need 1 to 2000 characters.")},
            {"serverMute", [&] { return failureOf(b.serverMute(none, none, true)); },
             QStringLiteral("You cannot manage voice in this server.")},
            {"voiceCommand",
             [&] {
                 // The voice-manager check comes before the oversized command.
                 return failureOf(b.voiceCommand(none, none, VoiceCommand{longText, none}));
             },
             QStringLiteral("You cannot manage voice in this server.")},
            {"listVoiceMutes", [&] { return failureOf(b.listVoiceMutes(longText)); },
             QStringLiteral("<no error>")},
            {"updateProfile",
             [&] {
                 // The blank name, all no-break spaces, is reported before the unreadable picture.
                 return failureOf(b.updateProfile(ProfileUpdate{huge, {}, QByteArray("not a picture")}));
             },
             QStringLiteral("Display names need 2 to 32 characters.")},
            {"updateProfile picture",
             [&] {
                 return failureOf(b.updateProfile(ProfileUpdate{{}, {}, QByteArray("not a picture")}));
             },
             QStringLiteral("Could not read that image.")},
        };
        // All attempts share one backend, and accepted ones may change the store, so the snapshot
        // is taken afresh before each one.
        for (const Attempt& attempt : attempts) {
            const QString before = *f.storedText();
            const QString failure = attempt.failure();
            // On a mismatch the output shows the label and the sentence actually returned.
            QVERIFY2(failure == attempt.expected,
                     qPrintable(QStringLiteral("%1: %2").arg(attempt.name, failure)));
            // A refused call must not have written anything; calls expected to succeed may write.
            if (attempt.expected != QLatin1String("<no error>"))
                QVERIFY2(*f.storedText() == before, attempt.name);
        }
        // The odd text was stored as sent, and the document still reads.
        QVERIFY(runTask(b.listMessages(seedIds::general, std::nullopt))
                    .messages.last()
                    .content.startsWith(QChar(0xD800)));
        // The one feedback accepted above, sent with an odd category, is listed under "other".
        QCOMPARE(runTask(b.listAllFeedback()).first().category, QStringLiteral("other"));
        // After a restart from the stored text, the session still belongs to Tester.
        f.restart();
        QCOMPARE(runTask(f.b().getSession())->displayName, QStringLiteral("Tester"));
    }

    // Loads a stored document whose records have wrong types, missing fields and stray non-object
    // entries, then checks that reading and writing both still work.
    void documentsOfTheWrongShapeNeverCrash() {
        PreviewFixture f;
        // Numbers stand where strings belong, nulls, arrays and objects stand where lists are
        // expected, and one role position lies far beyond an int.
        const QJsonObject hostile{
            {"users", QJsonArray{QJsonObject{{"id", "u1"},
                                             {"email", 5},
                                             {"salt", QJsonValue()},
                                             {"passwordHash", 7},
                                             {"profile", "nobody"}},
                                 "not a record", 12}},
            {"sessionUserId", "u1"},
            {"servers", QJsonArray{QJsonObject{{"id", 3}},
                                   QJsonObject{{"id", "s1"}, {"ownerId", "u1"}, {"name", QJsonArray{}}}}},
            {"members",
             QJsonArray{QJsonObject{{"serverId", "s1"}, {"userId", "u1"}, {"profile", 4}, {"role", true}}}},
            {"channels",
             QJsonArray{QJsonObject{
                 {"id", "c1"}, {"serverId", "s1"}, {"position", "first"}, {"kind", QJsonValue()}}}},
            {"messages", QJsonArray{QJsonObject{{"id", 1}},
                                    QJsonObject{{"id", "x"},
                                                {"channelId", "c1"},
                                                {"authorId", "u1"},
                                                {"createdAt", "yesterday"},
                                                {"attachments", "none"}},
                                    "text"}},
            {"categories", 1},
            {"feedback", QJsonObject{}},
            {"reports", QJsonArray{QJsonObject{{"replies", 3}}}},
            {"notices", QJsonArray{QJsonValue()}},
            {"blocks", "b"},
            {"bans", QJsonArray{QJsonObject{}}},
            {"roles", QJsonArray{QJsonObject{{"id", "r1"}, {"serverId", "s1"}, {"position", 1e300}}}},
            {"memberRoles", QJsonArray{QJsonObject{{"userId", "u1"}, {"roleId", "r1"}}}},
            {"access", true},
            {"voiceMutes", QJsonArray{QJsonObject{{"serverId", "s1"}}}},
            {"invites", QJsonArray{QJsonObject{{"code", ""}, {"serverId", "s1"}, {"maxUses", "many"}}}},
            {"votes", QJsonArray{QJsonObject{{"value", "up"}}}},
            {"mentions", QJsonArray{QJsonObject{{"userId", "u1"}}}}};
        // Replaces the stored text with the hostile document before any backend call reads it.
        f.setStoredText(QString::fromUtf8(QJsonDocument(hostile).toJson()));
        auto& b = f.b();
        // User u1 reads despite its bad fields, so the session still resolves.
        QCOMPARE(runTask(b.getSession())->id, QStringLiteral("u1"));
        // One server is listed, s1, even though its name is an array.
        QCOMPARE(runTask(b.listServers()).size(), 1);
        // A null kind reads as "text".
        QCOMPARE(runTask(b.listChannels(QStringLiteral("s1"))).first().kind, QStringLiteral("text"));
        // A boolean role reads as "member".
        QCOMPARE(runTask(b.listMembers(QStringLiteral("s1"))).first().role, QStringLiteral("member"));
        const MessagePage page = runTask(b.listMessages(QStringLiteral("c1"), std::nullopt));
        // Of the three entries, only "x" is listed, and its attachments string reads as no
        // attachments.
        QCOMPARE(page.messages.size(), 1);
        QVERIFY(page.messages.first().attachments.isEmpty());
        // A code of only spaces does not match the invite whose code is empty.
        QCOMPARE(failureOf(b.joinServer(QStringLiteral("   "))),
                 QStringLiteral("That invite code does not match a server."));
        // The mention record with only a userId still counts for u1.
        QCOMPARE(runTask(b.listMentions()).size(), 1);
        runTask(b.listAllFeedback());
        // u1 is not the moderator, so the report list is refused rather than read.
        QCOMPARE(failureOf(b.listReports()), QStringLiteral("Only the TavrelChat moderator can do that."));
        runTask(b.listNotices());
        runTask(b.listBlocks());
        // A role position of 1e300 reads as 0.
        QCOMPARE(runTask(b.listRoles(QStringLiteral("s1"))).first().position, 0);
        // A change on this document saves it in its normalised form, readable again.
        QCOMPARE(failureOf(b.sendMessage(QStringLiteral("c1"), QStringLiteral("still works"), {})),
                 QStringLiteral("<no error>"));
        // The saved text parses back into a document.
        QVERIFY(PreviewDocument::fromJsonText(*f.storedText()));
        // The surviving old message plus the one just sent.
        QCOMPARE(runTask(b.listMessages(QStringLiteral("c1"), std::nullopt)).messages.size(), 2);
    }

    // Positions and counts stored at (or beyond) the limits of an int: the next one never wraps round.
    void storedNumbersAtTheLimitsNeverOverflow_data() {
        // The number stored in every position and use count, and the next value the backend must
        // hand out.
        QTest::addColumn<double>("stored");
        QTest::addColumn<int>("next");
        // At the largest int the next value stays there rather than wrapping round to negative.
        QTest::newRow("largest int") << 2147483647.0 << 2147483647;
        QTest::newRow("one below the largest") << 2147483646.0 << 2147483647;
        // The next value after the smallest int is one above it.
        QTest::newRow("smallest int") << -2147483648.0 << -2147483647;
        // 2147483648 does not fit in an int and reads as 0, so the next value is 1.
        QTest::newRow("beyond an int, read as 0") << 2147483648.0 << 1;
        QTest::newRow("far beyond") << 1e300 << 1;
    }
    // Builds a server with one numbered record of each kind, overwrites their stored numbers, then
    // creates one more of each and joins once through the invite.
    void storedNumbersAtTheLimitsNeverOverflow() {
        QFETCH(double, stored);
        QFETCH(int, next);
        PreviewFixture f;
        f.signUp(QStringLiteral("Blue Fox"));
        const QString den = runTask(f.b().createServer(QStringLiteral("Den"))).id;
        runTask(f.b().createCategory(den, QStringLiteral("Talk")));
        runTask(f.b().createRole(
            den, RoleDraft{QStringLiteral("crew"), QStringLiteral("#123456"), false, true, false}));
        const Invite invite = runTask(f.b().createInvite(den, QStringLiteral("never"), std::nullopt));

        QJsonObject doc = f.storedDocument();
        // Writes stored into field on every entry of list; on a non-const QJsonArray the loop
        // variable deduces as QJsonValueRef, so assigning to entry writes back into entries.
        const auto setEach = [&](const char* list, const char* field) {
            QJsonArray entries = doc.value(list).toArray();
            for (auto entry : entries) {
                QJsonObject changed = entry.toObject();
                changed.insert(field, stored);
                entry = changed;
            }
            doc.insert(list, entries);
        };
        setEach("channels", "position");
        setEach("categories", "position");
        setEach("roles", "position");
        setEach("invites", "useCount");
        // Every call below runs against the overwritten numbers.
        f.setStoredText(QString::fromUtf8(QJsonDocument(doc).toJson()));

        QCOMPARE(runTask(f.b().createChannel(den, QStringLiteral("more"), {})).position, next);
        QCOMPARE(runTask(f.b().createCategory(den, QStringLiteral("More"))).position, next);
        const ServerRole role = runTask(f.b().createRole(
            den, RoleDraft{QStringLiteral("more"), QStringLiteral("#654321"), false, true, false}));
        // Role positions never go below 1, so after the smallest int the next role gets 1, not
        // -2147483647.
        QCOMPARE(role.position, std::max(next, 1)); // roles count up from 1
        f.signUp(QStringLiteral("Red Fox"));
        // Joining raises the invite's use count from its stored value.
        runTask(f.b().joinServer(invite.code));
        f.signIn(QStringLiteral("Blue Fox"));
        const QList<Invite> invites = runTask(f.b().listInvites(den));
        const auto used =
            std::find_if(invites.begin(), invites.end(), [&](const Invite& i) { return i.id == invite.id; });
        QVERIFY(used != invites.end());
        // The use count stops at the limit just as the positions do.
        QCOMPARE(used->useCount, next);
    }

    // Two processes on one data directory create channels at the same time: every creation they
    // reported is in the store afterwards.
    void twoProcessesChangingTogetherLoseNothing() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Crash"), QStringLiteral("crash@example.org"));
        const QString den = runTask(f.b().createServer(QStringLiteral("Den"))).id;
        // Each child creates this many channels, named with its prefix and a number, such as a-0
        // to a-149.
        constexpr int perChild = 150;

        std::vector<std::unique_ptr<QProcess>> children;
        for (const char* prefix : {"a", "b"}) {
            auto& child = children.emplace_back(std::make_unique<QProcess>());
            // Arguments: data directory, clock start, task, server id, name prefix and count.
            child->start(QStringLiteral(PREVIEW_STORE_CHILD),
                         {f.dir.path(), isoTimestamp(testStart()), "channels", den, prefix,
                          QString::number(perChild)});
            QVERIFY(child->waitForStarted());
        }
        for (auto& child : children) {
            QByteArray output;
            // Both children must report "ready" before either is told to start, so that their
            // changes overlap.
            while (!output.contains("ready") && child->waitForReadyRead(20000))
                output += child->readAllStandardOutput();
            QVERIFY2(output.contains("ready"), child->readAllStandardError().constData());
        }
        for (auto& child : children) {
            // "go" goes to both only once both are ready.
            child->write("go\n");
            QVERIFY(child->waitForBytesWritten(5000));
        }
        for (auto& child : children) {
            QVERIFY(child->waitForFinished(120000));
            QVERIFY2(child->exitCode() == 0, child->readAllStandardError().constData());
            // Each child must report every one of its creations.
            QVERIFY(child->readAllStandardOutput().contains(QByteArray("created ") +
                                                            QByteArray::number(perChild)));
        }

        QSet<QString> names;
        for (const Channel& channel : runTask(f.b().listChannels(den)))
            names.insert(channel.name);
        // 150 channels from each child plus den's first: none were lost to the other process's
        // writes.
        QCOMPARE(names.size(), 2 * perChild + 1); // and the new server's first channel
        for (int i = 0; i < perChild; ++i) {
            QVERIFY(names.contains(QStringLiteral("a-%1").arg(i)));
            QVERIFY(names.contains(QStringLiteral("b-%1").arg(i)));
        }
    }

    // A child process sends messages one after another; it is killed at random moments, many
    // times. After each kill the store must read, and hold exactly the messages of the sends that
    // completed before, plus at most the one that was under way.
    void killedInTheMiddleOfChanges() {
        QTemporaryDir dir;
        const QDateTime start = testStart();
        {
            ManualClock clock(start);
            // The backend lives only in this scope: it signs up a user and is destroyed before the
            // store is opened directly below.
            PreviewBackend backend(dir.path(), clock);
            runTask(backend.signUp(SignUpRequest{QStringLiteral("crash@example.org"),
                                                 QStringLiteral("correct horse"),
                                                 QStringLiteral("Crash Test"), true, true}));
        }
        // Filler, so that every save writes a few megabytes and kills often land inside a write.
        KeyValueStore store(QDir(dir.path()).filePath(KeyValueStore::fileName()));
        // Reads the stored document straight from the key-value store, to add filler to it.
        QJsonObject doc = QJsonDocument::fromJson(store.get(PreviewStore::documentKey())->toUtf8()).object();
        QJsonArray messages = doc.value("messages").toArray();
        // 6000 messages in seedlings by demo2, one second apart, starting a day before start.
        for (int i = 0; i < 6000; ++i) {
            Message m;
            m.id = QStringLiteral("filler-%1").arg(i);
            m.channelId = seedIds::seedlings;
            m.authorId = seedIds::demo2;
            m.content =
                QStringLiteral("Filler message number %1, long enough to look like a real one.").arg(i);
            m.createdAt = isoTimestamp(start.addSecs(-86400 + i));
            m.author = PublicProfile{seedIds::demo2, QStringLiteral("Ivy Marsh"), {}};
            messages.append(json::write(m));
        }
        doc.insert("messages", messages);
        store.set(PreviewStore::documentKey(),
                  QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Compact)));

        int completed = 0; // messages whose send was reported complete
        // Fourteen rounds, each with a new child that is killed once.
        for (int round = 0; round < 14; ++round) {
            QProcess child;
            child.start(QStringLiteral(PREVIEW_STORE_CHILD), {dir.path(), isoTimestamp(start), "send"});
            QVERIFY(child.waitForStarted());
            // Let the stream get going (whatever the machine's load), then kill at a random moment.
            QByteArray output;
            // Waits until the child has completed at least one send before choosing when to kill
            // it.
            while (!output.contains("done ") && child.waitForReadyRead(20000))
                output += child.readAllStandardOutput();
            QVERIFY2(output.contains("done "), output.constData());
            // Waits 0 to 119 ms.
            QTest::qWait(QRandomGenerator::global()->bounded(0, 120));
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(20000));
            // A SIGKILL shows up as a crash exit.
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            // Output written just before the kill is collected too.
            output += child.readAllStandardOutput();

            const QList<QByteArray> lines = output.split('\n');
            int lastDone = -1;
            for (const QByteArray& line : lines) {
                if (line.startsWith("done "))
                    lastDone = line.mid(5).toInt();
            }
            // Sends are numbered from 0, so a last "done N" means N + 1 sends completed.
            completed = lastDone + 1;

            const std::optional<QString> text = store.get(PreviewStore::documentKey());
            QVERIFY(text);
            const std::optional<PreviewDocument> stored = PreviewDocument::fromJsonText(*text);
            QVERIFY2(stored, "the stored text no longer reads as a document");
            QStringList mine;
            int filler = 0;
            // The child's sends are the messages in general by authors other than the three demo
            // users.
            for (const StoredMessagePtr& m : stored->messages()) {
                if (m->channelId() == seedIds::general && m->authorId() != seedIds::demo1 &&
                    m->authorId() != seedIds::demo2 && m->authorId() != seedIds::demo3)
                    mine << m->message().content;
                filler += m->id().startsWith(QLatin1String("filler-")) ? 1 : 0;
            }
            // All 6000 filler records are still there, so an interrupted save did not leave a
            // partial document.
            QCOMPARE(filler, 6000);
            // Exactly 0, 1, 2, … in order: a state that some completed send left behind.
            for (int i = 0; i < mine.size(); ++i)
                QCOMPARE(mine.at(i), QString::number(i));
            // Every send reported complete is in the store, plus at most the one that was under
            // way.
            QVERIFY2(
                mine.size() >= completed,
                qPrintable(QStringLiteral("lost completed sends: %1 < %2").arg(mine.size()).arg(completed)));
            QVERIFY(mine.size() <= completed + 1);
            // Carries forward the count actually stored, which may include the send that was under
            // way.
            completed = int(mine.size());
        }
        // Each round saw at least one completed send, and none of them was lost.
        QVERIFY(completed >= 14);
    }
};

static const tavrel::test::TestClassRegistration<PreviewRobustnessTest> registration;

#include "tst_PreviewRobustness.moc"

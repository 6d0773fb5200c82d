// The preview document: seeding, loading and normalising, the change queue, saving, other writers,
// the media store and the listener registries.

#include "MediaStore.h"
#include "PreviewTestSupport.h"
#include "SqliteConnection.h"
#include "TestMain.h"

#include <QBuffer>
#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QUrl>

using namespace tavrel;
using namespace tavrel::preview;
using namespace tavrel::preview::testing;

namespace {

// Encodes a 4 by 3 solid-colour image as PNG in memory, so the attachment tests send real picture
// bytes whose width of 4 can be checked again after reading them back from a file.
QByteArray pngBytes() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Makes the fixture's store refuse every write with these words, as a full or read-only disk would.
void refuseEveryWrite(const PreviewFixture& f, const QString& words) {
    // Opens its own named connection to the key-value store file, so the triggers are created
    // outside the fixture's backend connection and stay in the file for every later writer.
    const SqliteConnection saboteur(QDir(f.dir.path()).filePath(KeyValueStore::fileName()),
                                    QStringLiteral("saboteur"));
    // RAISE(ABORT, ...) aborts the statement that fired the trigger and fails it with the given
    // message. Both triggers share this body, so whichever write path a save takes, the failure
    // text the caller sees contains the words.
    const QString refusal = QStringLiteral("BEGIN SELECT RAISE(ABORT, '%1'); END").arg(words);
    // Refuses every UPDATE of kv. savesWriteFromTheFirstChangedByte counts these same updates as
    // writes of the whole value.
    saboteur.run(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON kv ") + refusal,
                 QStringLiteral("prepare"));
    // A save that writes into the stored value in place counts its write in the same transaction.
    saboteur.run(QStringLiteral("CREATE TRIGGER refuse_count BEFORE UPDATE ON preview_revision ") + refusal,
                 QStringLiteral("prepare"));
}

} // namespace

// Qt Test class in which each private slot is one test case. Most cases build a fresh
// PreviewFixture over its own data directory f.dir. runTask waits for a coroutine task and returns
// its value, and failureOf returns the failure message of a task that is expected to fail.
class PreviewStoreTest : public QObject {
    Q_OBJECT

private slots:
    void seedOnCleanMachine() {
        PreviewFixture f;
        // getSession yields an optional profile, and an empty one means no one is signed in.
        QVERIFY(!runTask(f.b().getSession()));
        QVERIFY(runTask(f.b().listServers()).isEmpty());
        QVERIFY(!f.storedText()); // loading alone saves nothing

        // signUp returns the new user's id, and the stored seed's sessionUserId must point at that
        // id.
        const QString me = f.signUp(QStringLiteral("Blue Fox"));
        const QJsonObject doc = f.storedDocument();
        QCOMPARE(doc.value("users").toArray().size(), 4);
        QCOMPARE(doc.value("sessionUserId").toString(), me);
        QCOMPARE(doc.value("messages").toArray().size(), 7);
        QCOMPARE(doc.value("invites").toArray().at(0).toObject().value("code").toString(),
                 QStringLiteral("GROVE123"));

        const QList<Server> servers = runTask(f.b().listServers());
        QCOMPARE(servers.size(), 1);
        QCOMPARE(servers.first().name, QStringLiteral("The Grove"));
        QCOMPARE(servers.first().id, seedIds::server);
        // Seed times are counted back from the clock's moment, here testStart(). The server is
        // therefore dated 5000 × 60 = 300000 seconds before it.
        QCOMPARE(servers.first().createdAt, isoTimestamp(testStart().addSecs(-5000 * 60)));

        const QList<Channel> channels = runTask(f.b().listChannels(seedIds::server));
        QStringList names;
        for (const Channel& c : channels)
            names << c.name;
        // The seeded channels are expected in the order welcome, general, seedlings, as
        // listChannels returns them.
        QCOMPARE(names, (QStringList{"welcome", "general", "seedlings"}));

        // With no cursor (std::nullopt) the first page is asked for, and it holds every message of
        // general.
        const MessagePage general = runTask(f.b().listMessages(seedIds::general, std::nullopt));
        QStringList ids;
        for (const Message& m : general.messages)
            ids << m.id;
        // Only m3 to m6 belong to general. They fit on one page, so hasMore is false.
        QCOMPARE(ids, (QStringList{"m3", "m4", "m5", "m6"}));
        QVERIFY(!general.hasMore);
        QCOMPARE(general.messages.first().content,
                 QStringLiteral("Are we still meeting by the east beds on Saturday?"));

        const QList<Member> members = runTask(f.b().listMembers(seedIds::server));
        QCOMPARE(members.size(), 4);
        // The first member listed is the seeded owner demo1.
        QCOMPARE(members.first().userId, seedIds::demo1);
        QCOMPARE(members.first().role, QStringLiteral("owner"));
        const auto mine =
            std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.userId == me; });
        // The signed-up user joins the seeded server as a plain member, yet its profile is flagged
        // as a platform admin.
        QCOMPARE(mine->role, QStringLiteral("member"));
        QVERIFY(mine->profile.isPlatformAdmin);
    }

    // Reading without saving leaves nothing stored, so the seed is built again for the next
    // fixture. That fixture's clock is set to f's time after a one-minute advance, and createdAt
    // is expected 5000 minutes before that later moment.
    void seedIsMadeAfreshUntilSaved() {
        PreviewFixture f;
        runTask(f.b().getSession());
        f.clock.advanceMs(60000);
        // Nothing stored yet: the next read seeds again, with times counted from that moment.
        PreviewFixture g;
        g.clock.set(f.clock.now());
        g.signUp(QStringLiteral("Blue Fox"));
        QCOMPARE(runTask(g.b().listServers()).first().createdAt,
                 isoTimestamp(f.clock.now().addSecs(-5000 * 60)));
    }

    // Stored text without the votes and mentions lists still loads, and the missing lists read as
    // empty. The next save writes them back, while an unknown top-level field and the untouched
    // lists come through the round trip unchanged.
    void documentWithoutVotesOrMentionsKeepsTheRest() {
        PreviewFixture f;
        const QString me = f.signUp(QStringLiteral("Blue Fox"));
        runTask(f.b().submitFeedback(QStringLiteral("idea"), QStringLiteral("Please add dark mode soon."),
                                     std::nullopt));
        QJsonObject doc = f.storedDocument();
        doc.remove("votes");
        doc.remove("mentions");
        doc.insert("futureField", QJsonArray{1, 2}); // a field of a later version
        // Writing the text directly, outside the backend, makes the next read load from this
        // edited version.
        f.setStoredText(QString::fromUtf8(QJsonDocument(doc).toJson()));

        QCOMPARE(runTask(f.b().getSession())->id, me);
        QCOMPARE(runTask(f.b().listAllFeedback()).size(), 1);
        QVERIFY(runTask(f.b().listMentions()).isEmpty());
        // The vote is the change that makes the backend save, so the checks below inspect the
        // rewritten document.
        runTask(f.b().voteFeedback(runTask(f.b().listAllFeedback()).first().id, 1));

        const QJsonObject saved = f.storedDocument();
        QCOMPARE(saved.value("votes").toArray().size(), 1);
        QVERIFY(saved.value("mentions").isArray());
        QCOMPARE(saved.value("futureField").toArray(), (QJsonArray{1, 2}));
        // Users and messages must come back exactly as they were stored before the edit.
        QCOMPARE(saved.value("users"), doc.value("users"));
        QCOMPARE(saved.value("messages"), doc.value("messages"));
    }

    // Each row is a stored text that cannot be loaded as a document: it does not parse, it is
    // empty, it is a JSON value of the wrong type, or a required list has the wrong type.
    void unusableStoredTextIsReplacedAtTheNextChange_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << QStringLiteral("{this is not json");
        QTest::newRow("empty") << QStringLiteral("");
        QTest::newRow("a list") << QStringLiteral("[1,2,3]");
        QTest::newRow("users not a list") << QStringLiteral(R"({"users":5,"servers":[]})");
        QTest::newRow("servers not a list") << QStringLiteral(R"({"users":[],"servers":{}})");
        QTest::newRow("a text") << QStringLiteral(R"("tavrel")");
    }
    // Unusable stored text reads as if nothing were stored, so there is no session and no server.
    // The text is left in place until a change saves a freshly seeded document over it.
    void unusableStoredTextIsReplacedAtTheNextChange() {
        QFETCH(QString, text);
        PreviewFixture f;
        f.setStoredText(text);
        QVERIFY(!runTask(f.b().getSession()));
        QCOMPARE(runTask(f.b().listServers()).size(), 0);
        QCOMPARE(f.storedText(), std::optional<QString>(text)); // reading changes nothing
        f.signUp(QStringLiteral("Blue Fox"));
        // The replacement is the seed, so its first server is The Grove.
        QCOMPARE(f.storedDocument().value("servers").toArray().first().toObject().value("name").toString(),
                 QStringLiteral("The Grove"));
    }

    // Fields that are missing or hold the wrong JSON type are read as their defaults rather than
    // failing the load. Each edit below breaks one stored record, and the checks after reloading
    // name the default expected for each broken field.
    void storedFieldsOfTheWrongKindReadAsDefaults() {
        PreviewFixture f;
        const QString me = f.signUp(QStringLiteral("Blue Fox"));
        // The user owns this new server, which the role and the role listing below need.
        const QString owned = runTask(f.b().createServer(QStringLiteral("Den"))).id;
        runTask(f.b().createRole(
            owned, RoleDraft{QStringLiteral("crew"), QStringLiteral("#123456"), false, true, false}));
        runTask(f.b().submitFeedback(QStringLiteral("bug"), QStringLiteral("Something broke today."),
                                     std::nullopt));
        runTask(
            f.b().report(ReportRequest{QStringLiteral("This is rude and unkind."), seedIds::demo2, {}, {}}));

        QJsonObject doc = f.storedDocument();
        // edit copies one record out of a top-level list, lets change modify it, then writes the
        // record and the list back into doc. QJsonArray and QJsonObject values read from doc are
        // copies, not references into it.
        auto edit = [&](const char* list, int index, auto change) {
            QJsonArray array = doc.value(list).toArray();
            QJsonObject entry = array.at(index).toObject();
            change(entry);
            array[index] = entry;
            doc.insert(list, array);
        };
        // kind gets a number where a text belongs, and position gets a text where a number
        // belongs.
        edit("channels", 0, [](QJsonObject& c) {
            c.insert("kind", 7);
            c.remove("categoryId");
            c.insert("position", "x");
        });
        edit("roles", 0, [](QJsonObject& r) {
            // allowMention is removed, and canManageChannels gets a text instead of a boolean.
            r.remove("allowMention");
            r.insert("canManageChannels", "yes");
        });
        edit("reports", 0, [](QJsonObject& r) {
            r.insert("status", "dismissed");
            r.remove("replies");
        });
        // Removes every listed field, so each of them must fall back to its default.
        edit("feedback", 0, [](QJsonObject& i) {
            for (const char* key :
                 {"title", "status", "upvotes", "downvotes", "myVote", "mergedIntoId", "notes"})
                i.remove(key);
        });
        edit("messages", 0, [](QJsonObject& m) {
            m.remove("attachments");
            m.remove("author");
        });
        QJsonArray bans = doc.value("bans").toArray();
        bans.append(42); // not a record: skipped
        doc.insert("bans", bans);
        // A text where the categories list belongs makes the categories read as empty.
        doc.insert("categories", "nope");
        f.setStoredText(QString::fromUtf8(QJsonDocument(doc).toJson()));

        const QList<Channel> channels = runTask(f.b().listChannels(seedIds::server));
        const auto welcome = std::find_if(channels.begin(), channels.end(),
                                          [](const Channel& c) { return c.id == seedIds::welcome; });
        // Expected defaults: kind text, position 0 and no category.
        QCOMPARE(welcome->kind, QStringLiteral("text"));
        QCOMPARE(welcome->position, 0);
        QVERIFY(!welcome->categoryId);
        const ServerRole role = runTask(f.b().listRoles(owned)).first();
        // The missing allowMention reads as true, while the text in canManageChannels reads as
        // false.
        QVERIFY(role.allowMention);
        QVERIFY(!role.canManageChannels);
        const Report report = runTask(f.b().listReports()).first();
        // The status written as dismissed is read back as open, and the missing replies read as an
        // empty list.
        QCOMPARE(report.status, QStringLiteral("open"));
        QVERIFY(report.replies.isEmpty());
        const FeedbackItem item = runTask(f.b().listAllFeedback()).first();
        QCOMPARE(item.title, QString());
        QCOMPARE(item.status, QStringLiteral("open"));
        QVERIFY(item.notes.isEmpty());
        const Message first = runTask(f.b().listMessages(seedIds::welcome, std::nullopt)).messages.first();
        QVERIFY(first.attachments.isEmpty());
        // With the stored author gone, the author is rebuilt from authorId and shown under the
        // display name Member.
        QCOMPARE(first.author.displayName, QStringLiteral("Member"));
        QCOMPARE(first.author.id, seedIds::demo1);
        // The broken categories field yields no categories for the seeded server.
        QVERIFY(runTask(f.b().listCategories(seedIds::server)).isEmpty());
        // The session still resolves, so the damaged records did not stop the rest of the document
        // from loading.
        QCOMPARE(runTask(f.b().getSession())->id, me);
    }

    // Every call below is refused by a check before it writes. The stored text must therefore stay
    // identical to the copy taken first, down to the byte.
    void refusedChangesLeaveTheStoredTextByteForByte() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Blue Fox"));
        const QString server = runTask(f.b().createServer(QStringLiteral("Den"))).id;
        const QString welcome = f.firstChannel(server);
        // Renaming welcome to Chat collides with the chat channel created here, so channel names
        // clash regardless of case.
        runTask(f.b().createChannel(server, QStringLiteral("chat"), {}));
        const QString before = *f.storedText();

        QCOMPARE(failureOf(f.b().renameChannel(welcome, QStringLiteral("Chat"))),
                 QStringLiteral("A channel with that name already exists."));
        QCOMPARE(failureOf(f.b().joinServer(QStringLiteral("NOPE0000"))),
                 QStringLiteral("That invite code does not match a server."));
        QCOMPARE(
            failureOf(f.b().leaveServer(server)),
            QStringLiteral("You own this server. Delete it from Server settings if you want to close it."));
        // A one-character display name is below the required 2 to 32 characters.
        QCOMPARE(failureOf(f.b().updateProfile(ProfileUpdate{QStringLiteral("x"), {}, {}})),
                 QStringLiteral("Display names need 2 to 32 characters."));
        QCOMPARE(failureOf(f.b().banMember(server, QStringLiteral("nobody"),
                                           QStringLiteral("Breaking every rule here."))),
                 QStringLiteral("That person was not found."));
        // The stored text is compared as a whole, not as parsed JSON, so even a rewrite with the
        // same content would fail this check.
        QCOMPARE(*f.storedText(), before);
    }

    // Both createChannel tasks exist before either is awaited, and they still run in call order.
    // The new server already has one channel, so one gets position 1 and two gets position 2, and
    // three channels exist in all.
    void changesStartedTogetherRunOneAfterTheOther() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Blue Fox"));
        const QString server = runTask(f.b().createServer(QStringLiteral("Den"))).id;
        QCoro::Task<Channel> first = f.b().createChannel(server, QStringLiteral("one"), {});
        QCoro::Task<Channel> second = f.b().createChannel(server, QStringLiteral("two"), {});
        QCOMPARE(runTask(std::move(first)).position, 1);
        QCOMPARE(runTask(std::move(second)).position, 2);
        QCOMPARE(runTask(f.b().listChannels(server)).size(), 3);
    }

    // Checks the change queue of PreviewStore directly. Changes run one at a time in call order,
    // each on the previous one's result. A failure ends only its own task, and reads made while a
    // change is pending see the last stored state.
    void changesWaitTheirTurnAndReadsSeeTheStateBefore() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Blue Fox"));
        // A second store on the fixture's directory, separate from the fixture's backend. Its
        // change queue is driven directly here.
        PreviewStore store(f.dir.path(), f.clock);
        QStringList order;
        // change accepts either a coroutine or a plain function. Its return value becomes the
        // value of the returned task.
        QCoro::Task<int> first = store.change([&](PreviewDocument& doc) -> QCoro::Task<int> {
            doc.servers[0].name = QStringLiteral("Renamed");
            QTimer pause;
            pause.setSingleShot(true);
            pause.start(30);
            co_await pause; // a step that waits, as reading a picture might
            order << QStringLiteral("first");
            co_return 1;
        });
        QCoro::Task<QString> second = store.change([&](PreviewDocument& doc) {
            order << QStringLiteral("second");
            return doc.servers[0].name;
        });
        // The throw fails only this task. co_return is still needed so the lambda is a coroutine
        // returning QCoro::Task<int>.
        QCoro::Task<int> failing = store.change([&](PreviewDocument&) -> QCoro::Task<int> {
            order << QStringLiteral("failing");
            throw BackendError(QStringLiteral("No."));
            co_return 0;
        });
        // When it runs, this change returns how many steps have already recorded themselves.
        // first, second and failing come before it, so it returns 3.
        QCoro::Task<int> third = store.change([&](PreviewDocument&) { return int(order.size()); });
        // While the first change waits, the others wait for it and reads see the state before it.
        QVERIFY(order.isEmpty());
        // load() returns the document as stored, not the rename the first change holds while it
        // waits.
        QCOMPARE(store.load()->servers[0].name, QStringLiteral("The Grove"));
        // The fixture's backend is another reader of the same file and also still sees the old
        // name.
        QCOMPARE(runTask(f.b().listServers()).first().name, QStringLiteral("The Grove"));

        QCOMPARE(runTask(std::move(first)), 1);
        // second ran on the document left by first, so it sees the renamed server.
        QCOMPARE(runTask(std::move(second)), QStringLiteral("Renamed")); // ran on the first one's result
        QCOMPARE(failureOf(std::move(failing)), QStringLiteral("No."));
        QCOMPARE(runTask(std::move(third)), 3); // the queue moved on after the failure
        QCOMPARE(order, (QStringList{"first", "second", "failing"}));
        QCOMPARE(runTask(f.b().listServers()).first().name, QStringLiteral("Renamed"));
    }

    // Another writer saves while a change's step is suspended. The store then runs the step again
    // on the newly stored document rather than saving over the other write, so the step runs
    // twice.
    void aWaitingStepRunsAgainWhenAnotherWriterSavedMeanwhile() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Blue Fox"));
        PreviewStore store(f.dir.path(), f.clock);
        int runs = 0;
        QCoro::Task<int> change = store.change([&](PreviewDocument& doc) -> QCoro::Task<int> {
            ++runs;
            doc.servers[0].name = QStringLiteral("Renamed");
            if (runs == 1) // another client saves while this step waits
                co_await f.b().createServer(QStringLiteral("Den"));
            // On the second run the document already holds Den, so the count is 2, and the rename
            // is made again on that document.
            co_return int(doc.servers.size());
        });
        QCOMPARE(runTask(std::move(change)), 2); // the second run saw the other client's server
        QCOMPARE(runs, 2);
        QStringList names;
        for (const Server& server : runTask(f.b().listServers()))
            names << server.name;
        // Both the rename made through this store and the server added by the other writer are
        // kept.
        QCOMPARE(names, (QStringList{"Renamed", "Den"}));
    }

    // Each read picks up saves made by other writers, whether by a second backend on the directory
    // or by a direct write of the text. A later change starts from that stored state.
    void anotherWriterIsNoticedAtTheNextRead() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Blue Fox"));
        const QString server = runTask(f.b().createServer(QStringLiteral("Den"))).id;
        QCOMPARE(runTask(f.b().listServers()).size(), 2);

        // A second client on the same data directory.
        PreviewBackend other(f.dir.path(), f.clock);
        // The fixture's backend did not make this rename, so it can only see it by rereading the
        // store.
        runTask(other.renameServer(server, QStringLiteral("Burrow")));
        QCOMPARE(runTask(f.b().listServers()).last().name, QStringLiteral("Burrow"));

        // A plain write of the stored text by someone else.
        QJsonObject doc = f.storedDocument();
        QJsonArray servers = doc.value("servers").toArray();
        // Index 1 is the Den server, which follows the seeded one.
        QJsonObject renamed = servers.at(1).toObject();
        renamed.insert("name", "Set");
        servers[1] = renamed;
        doc.insert("servers", servers);
        f.setStoredText(QString::fromUtf8(QJsonDocument(doc).toJson()));
        QCOMPARE(runTask(f.b().listServers()).last().name, QStringLiteral("Set"));
        // And the next change builds on what is stored, not on an older copy.
        runTask(f.b().createChannel(server, QStringLiteral("tunnels"), {}));
        // Den still has the name Set after the channel is added. The save built on the directly
        // written text, not on a copy held from before.
        QCOMPARE(f.storedDocument().value("servers").toArray().at(1).toObject().value("name").toString(),
                 QStringLiteral("Set"));
    }

    // A save the database refuses fails with the database's message and notifies no listener. It
    // leaves the stored text, and what later reads return, unchanged.
    void aFailedSaveChangesNothing() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Blue Fox"));
        const QString server = runTask(f.b().createServer(QStringLiteral("Den"))).id;
        const QString before = *f.storedText();
        refuseEveryWrite(f, QStringLiteral("disk is full"));

        bool heard = false;
        // The listener would set heard, and heard must stay false because the refused rename does
        // not notify.
        Subscription s = f.b().onServerActivity(server, [&] { heard = true; });
        const QString failure = failureOf(f.b().renameServer(server, QStringLiteral("Burrow")));
        QVERIFY2(failure.contains(QStringLiteral("disk is full")), qPrintable(failure));
        QVERIFY(!heard);
        QCOMPARE(*f.storedText(), before);
        // The next read still shows Den, so the refused rename was not kept in memory either.
        QCOMPARE(runTask(f.b().listServers()).last().name, QStringLiteral("Den"));
    }

    // Opening a channel marks its mentions read. With none to mark the store is left as it is: on a
    // store that refuses every write (as a real change shows) it still succeeds, and listeners hear it.
    void markingNoMentionsReadLeavesTheStoreAlone() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Blue Fox"));
        const QString server = runTask(f.b().createServer(QStringLiteral("Den"))).id;
        refuseEveryWrite(f, QStringLiteral("read only"));
        // This rename confirms that writes really are refused before the mentions step.
        QVERIFY(failureOf(f.b().renameServer(server, QStringLiteral("Burrow")))
                    .contains(QStringLiteral("read only")));

        int heard = 0;
        Subscription watch = f.b().watchMentions([&] { ++heard; });
        // No mentions of the user exist in the new server's first channel, so there is nothing to
        // write. The call still succeeds, and the watcher is called exactly once.
        runTask(f.b().markChannelMentionsRead(f.firstChannel(server)));
        QCOMPARE(heard, 1);
    }

    // Attachment bytes live in the media store. Each run copies them to files in its own run
    // directory and shows them through file: URLs, and these addresses are never written into the
    // document.
    void filesLiveInTheMediaStoreAndShowThroughRunLocalAddresses() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Blue Fox"));
        const QByteArray png = pngBytes();
        // The true in the last field comes back below as a.spoiler. The message has no text, only
        // the file.
        const Message sent = f.send(seedIds::general, QString(),
                                    {OutgoingFile{png, QStringLiteral("image/png"), "leaf.png", true}});
        QCOMPARE(sent.content, QString());
        QCOMPARE(sent.attachments.size(), 1);
        const Attachment a = sent.attachments.first();
        // The stored attachment's storagePath equals its id.
        QCOMPARE(a.storagePath, a.id);
        QCOMPARE(a.byteSize, png.size());
        QVERIFY(a.spoiler);
        QVERIFY(a.url);
        const QString firstPath = QUrl(*a.url).toLocalFile();
        QVERIFY(QImage(firstPath).width() == 4);    // readable as a picture straight from the address
        // The URL of this run must not appear anywhere in the stored text.
        QVERIFY(!f.storedText()->contains(*a.url)); // addresses are never stored

        const QString runDir = QFileInfo(firstPath).absolutePath();
        // restart makes a new run. The old run directory is removed, and the attachment gets a new
        // address whose file holds the same bytes as before.
        f.restart();
        QVERIFY(!QFileInfo::exists(runDir)); // the run's files went with it
        const Message listed = runTask(f.b().listMessages(seedIds::general, std::nullopt)).messages.last();
        QVERIFY(listed.attachments.first().url);
        QFile file(QUrl(*listed.attachments.first().url).toLocalFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), png);

        // A file missing from the media store has no address.
        {
            // A separate named connection deletes every row of the files table. The attachment
            // record stays in the document but has no content left.
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("media"));
            db.setDatabaseName(QDir(f.dir.path()).filePath(MediaStore::fileName()));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("DELETE FROM files")));
        }
        // removeDatabase is called only after db has gone out of scope. Qt warns and keeps the
        // connection in use while a QSqlDatabase object still refers to it.
        QSqlDatabase::removeDatabase(QStringLiteral("media"));
        f.restart();
        const Message missing = runTask(f.b().listMessages(seedIds::general, std::nullopt)).messages.last();
        QCOMPARE(missing.attachments.size(), 1);
        // The attachment is still listed but has no url.
        QVERIFY(!missing.attachments.first().url);
    }

    // A media store file that no longer holds a database does not stop messages from being read.
    // Sending a new file fails with a message that names the file and leaves the document
    // unchanged, while text-only sends still work.
    void aDamagedMediaStoreLeavesMessagesReadable() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Blue Fox"));
        const Message withPhoto =
            f.send(seedIds::general, QStringLiteral("look"),
                   {OutgoingFile{pngBytes(), QStringLiteral("image/png"), "a.png", false}});
        // The backend is destroyed before its media store file is overwritten.
        f.backend.reset();
        const QString mediaPath = QDir(f.dir.path()).filePath(MediaStore::fileName());
        // Removes SQLite's -wal and -shm side files, so no earlier content can be taken from them
        // when the file is opened again.
        for (const QString& leftover : {mediaPath + "-wal", mediaPath + "-shm"})
            QFile::remove(leftover);
        {
            QFile media(mediaPath);
            QVERIFY(media.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The file's content is replaced by 8192 bytes of one repeated value.
            media.write(QByteArray(8192, '\x5a'));
        }
        f.restart();

        const MessagePage page = runTask(f.b().listMessages(seedIds::general, std::nullopt));
        QCOMPARE(page.messages.last().id, withPhoto.id);
        QCOMPARE(page.messages.last().content, QStringLiteral("look"));
        QCOMPARE(page.messages.last().attachments.size(), 1);
        // The attachment record survives, but without a url it is shown as not available.
        QVERIFY(!page.messages.last().attachments.first().url); // shown as not available

        const QString before = *f.storedText();
        const QString failure = failureOf(
            f.b().sendMessage(seedIds::general, QString(),
                              {OutgoingFile{pngBytes(), QStringLiteral("image/png"), "b.png", false}}));
        // The message gives the media store's path in native separators, as
        // QDir::toNativeSeparators produces it.
        QCOMPARE(failure, QStringLiteral("Could not store that file: the file store %1 is damaged. Move that "
                                         "file out of its folder (a new one is made in its place), then try "
                                         "again.")
                              .arg(QDir::toNativeSeparators(mediaPath)));
        QCOMPARE(*f.storedText(), before);
        // send fails the test if the text-only message is refused.
        f.send(seedIds::general, QStringLiteral("words still go"));
    }

    // When the media store refuses to insert a file, the send fails with that database message and
    // the document is unchanged.
    void aFileTheMediaStoreRefusesStopsTheSend() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Blue Fox"));
        f.send(seedIds::general, QString(),
               {OutgoingFile{pngBytes(), QStringLiteral("image/png"), "a.png", false}});
        {
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("media-saboteur"));
            db.setDatabaseName(QDir(f.dir.path()).filePath(MediaStore::fileName()));
            QVERIFY(db.open());
            QSqlQuery q(db);
            // The trigger is created after the first send and fires only on INSERT, so only files
            // added from now on are refused.
            QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON files "
                                          "BEGIN SELECT RAISE(ABORT, 'media disk is full'); END")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("media-saboteur"));
        const QString before = *f.storedText();
        const QString failure = failureOf(
            f.b().sendMessage(seedIds::general, QStringLiteral("with a picture"),
                              {OutgoingFile{pngBytes(), QStringLiteral("image/png"), "b.png", false}}));
        QVERIFY2(failure.contains(QStringLiteral("media disk is full")), qPrintable(failure));
        // Neither the message text nor the attachment record was stored.
        QCOMPARE(*f.storedText(), before);
    }

    // Opening a MediaStore removes run directories left in the runs folder. It keeps those of
    // stores still open, including one opened earlier in the same process.
    void runFilesLeftByAKilledRunAreRemovedAtStart() {
        QTemporaryDir dir;
        const QString runs = QDir(dir.path()).filePath(MediaStore::runDirectoriesName());
        // Leaves one stale run directory with a file inside and one empty directory with an
        // unrelated name. Both must be gone once a store starts.
        QDir().mkpath(runs + QStringLiteral("/12345-deadbeef"));
        QFile stale(runs + QStringLiteral("/12345-deadbeef/leftover.png"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        QDir().mkpath(runs + QStringLiteral("/orphan"));
        {
            MediaStore living(dir.path()); // a client that is still running
            MediaStore starting(dir.path());
            // living opened first, and starting opened second. Both stale directories are gone by
            // now.
            QVERIFY(!QFileInfo::exists(runs + QStringLiteral("/12345-deadbeef")));
            QVERIFY(!QFileInfo::exists(runs + QStringLiteral("/orphan")));
            // Both open stores keep their own run directories, so the second store did not remove
            // the first store's directory.
            QVERIFY(QFileInfo::exists(living.runDirectory()));
            QVERIFY(QFileInfo::exists(starting.runDirectory()));
        }
        // Destroying both stores at the end of the block removes their run directories too,
        // leaving the runs folder empty.
        QCOMPARE(QDir(runs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // Listeners are called in registration order after each change. Cancelling a subscription,
    // even from inside another listener during the same round, stops it at once, and cancel may be
    // called more than once.
    void listenersHearChangesInOrderUntilTheyUnsubscribe() {
        PreviewFixture f;
        QStringList heard;
        // Auth listeners receive the current profile, or nothing after sign-out, which is recorded
        // here as auth:-.
        Subscription auth = f.b().onAuthChange([&](const std::optional<Profile>& p) {
            heard << (p ? QStringLiteral("auth:") + p->displayName : "auth:-");
        });
        Subscription grove =
            f.b().onServerActivity(seedIds::server, [&] { heard << QStringLiteral("grove"); });
        f.signUp(QStringLiteral("Blue Fox"));
        // Signing up notifies the auth listener first and then the seeded server's activity
        // listener.
        QCOMPARE(heard, (QStringList{"auth:Blue Fox", "grove"}));

        heard.clear();
        Subscription messages = f.b().onMessages(seedIds::general, [&](const MessageChange& c) {
            heard << (c.type == MessageChange::Type::Upsert ? QStringLiteral("upsert:") + c.message->content
                                                            : QStringLiteral("remove:") + c.id);
        });
        Subscription mentions = f.b().watchMentions([&] { heard << QStringLiteral("mentions"); });
        const Message sent = f.send(seedIds::general, QStringLiteral("hello"));
        runTask(f.b().editMessage(sent.id, QStringLiteral("hello again")));
        runTask(f.b().deleteMessage(sent.id));
        // Sending notifies the mentions watcher before the channel's message listener. Editing
        // sends another upsert, and deleting sends a remove that carries only the id.
        QCOMPARE(heard, (QStringList{"mentions", "upsert:hello", "upsert:hello again", "remove:" + sent.id}));

        // Registration order; one listener unsubscribing another in the same round stops it at once.
        heard.clear();
        const QString den = runTask(f.b().createServer(QStringLiteral("Den"))).id;
        // second is declared before first so that first's lambda can capture it by reference and
        // cancel it.
        Subscription second;
        Subscription first = f.b().onServerActivity(den, [&] {
            heard << QStringLiteral("first");
            second.cancel();
        });
        second = f.b().onServerActivity(den, [&] { heard << QStringLiteral("second"); });
        runTask(f.b().createChannel(den, QStringLiteral("x"), {}));
        // first runs before second and cancels it in the same round, so second is never called.
        QCOMPARE(heard, QStringList{"first"});

        heard.clear();
        grove.cancel();
        grove.cancel(); // twice does no harm
        // grove123 is the seeded code GROVE123 in lower case. Since grove was cancelled, its
        // listener is not called even though the join notifies the server.
        runTask(
            f.b().joinServer(QStringLiteral("grove123"))); // notifies the server even when nothing changed
        QCOMPARE(heard, QStringList());
        runTask(f.b().updateProfile(ProfileUpdate{QStringLiteral("Red Fox"), {}, {}}));
        // Only auth listeners hear the profile change, because every server listener left is for
        // Den.
        QCOMPARE(heard, (QStringList{"auth:Red Fox"}));
        runTask(f.b().signOut());
        QCOMPARE(heard.last(), QStringLiteral("auth:-"));
        auth.cancel();
        f.signIn(QStringLiteral("Blue Fox"));
        // After auth.cancel the sign-in adds nothing, so heard keeps only the Red Fox and sign-out
        // entries.
        QCOMPARE(heard.size(), 2);
    }

    // A save writes into the stored value from the first byte that changed, in the transaction that
    // counts the write, and writes the whole value only when the text outgrows (or shrinks to under
    // half of) the stored size. Whatever the change, the stored text is then exactly the whole text
    // of the document in memory, and other readers see the change.
    void savesWriteFromTheFirstChangedByte() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Blue Fox"));
        const QString filePath = QDir(f.dir.path()).filePath(KeyValueStore::fileName());
        // A separate connection adds a trigger that inserts a row into whole_writes after each
        // UPDATE of kv. The test counts these rows as whole-value writes.
        SqliteConnection counter(filePath, QStringLiteral("whole-writes"));
        counter.run(QStringLiteral("CREATE TABLE whole_writes (n INTEGER)"), QStringLiteral("prepare"));
        counter.run(QStringLiteral("CREATE TRIGGER count_whole_writes AFTER UPDATE ON kv "
                                   "BEGIN INSERT INTO whole_writes VALUES (1); END"),
                    QStringLiteral("prepare"));
        // Returns the number of whole-value writes counted so far, or -1 if the count query yields
        // no row.
        const auto wholeWrites = [&] {
            QSqlQuery query = counter.query();
            query.exec(QStringLiteral("SELECT count(*) FROM whole_writes"));
            return query.next() ? query.value(0).toInt() : -1;
        };
        int made = 0;
        // Builds a stored message whose content is length copies of x. made numbers the ids t-1,
        // t-2 and so on, odd numbers go to general and even ones to seedlings, and each message is
        // dated made seconds after the test start.
        const auto message = [&](int length) {
            Message m;
            m.id = QStringLiteral("t-%1").arg(++made);
            m.channelId = made % 2 ? seedIds::general : seedIds::seedlings;
            m.authorId = seedIds::demo1;
            m.content = QString(length, QLatin1Char('x'));
            m.createdAt = isoTimestamp(testStart().addSecs(made));
            return StoredMessage::fromMessage(m);
        };

        // Each step is a named change, and inPlace tells whether its save must avoid a kv UPDATE
        // (true) or cause exactly one (false).
        struct Step {
            const char* name;
            std::function<void(PreviewDocument&)> change;
            bool inPlace;
        };
        const QList<Step> steps{
            {"a new message", [&](PreviewDocument& doc) { doc.appendMessage(message(40)); }, true},
            {"several new messages",
             [&](PreviewDocument& doc) {
                 for (int i = 0; i < 5; ++i)
                     doc.appendMessage(message(10 * i));
             },
             true},
            {"a longer server name",
             [&](PreviewDocument& doc) { doc.servers[0].name += QStringLiteral(" and Den"); }, true},
            {"a message in the middle made longer",
             [&](PreviewDocument& doc) { doc.replaceMessage(3, message(300)); }, true},
            {"a message in the middle made shorter",
             [&](PreviewDocument& doc) { doc.replaceMessage(3, message(2)); }, true},
            {"messages removed from the middle",
             [&](PreviewDocument& doc) {
                 doc.removeMessagesIf(
                     [](const StoredMessage& m) { return m.id() == "m3" || m.id() == "m4"; });
             },
             true},
            {"nothing changed", [](PreviewDocument&) {}, true},
            {"more than the padding holds",
             [&](PreviewDocument& doc) {
                 // 200 messages of 1000 characters each outgrow the stored size, so this save must
                 // write the whole value.
                 for (int i = 0; i < 200; ++i)
                     doc.appendMessage(message(1000));
             },
             false},
            {"a new message after growing", [&](PreviewDocument& doc) { doc.appendMessage(message(5)); },
             true},
            {"most messages removed",
             [&](PreviewDocument& doc) {
                 // Drops every message whose JSON is over 1000 bytes, which shrinks the text
                 // enough that the whole value is written again.
                 doc.removeMessagesIf([](const StoredMessage& m) { return m.json().size() > 1000; });
             },
             false},
            {"the first message changed", [&](PreviewDocument& doc) { doc.replaceMessage(0, message(7)); },
             true},
            {"the last message removed",
             [&](PreviewDocument& doc) {
                 // Removing the last message shortens the text from a late byte onward, and the
                 // save still writes in place.
                 const QString last = doc.messages().last()->id();
                 doc.removeMessagesIf([&](const StoredMessage& m) { return m.id() == last; });
             },
             true},
        };
        PreviewStore store(f.dir.path(), f.clock);
        // other loads once before any step. The check at the end of each step then shows that a
        // reader holding an older copy picks up each new save.
        PreviewStore other(f.dir.path(), f.clock); // another reader of the same file
        other.load();
        for (const Step& step : steps) {
            const int before = wholeWrites();
            // The step name labels the task, so a failure shows which step it came from.
            runTask(store.change([&](PreviewDocument& doc) { step.change(doc); }), step.name);
            // The count of whole-value writes must rise by exactly 0 for an in-place step and by
            // exactly 1 otherwise.
            QVERIFY2(wholeWrites() - before == (step.inPlace ? 0 : 1), step.name);

            const QByteArray expected = store.load()->toJsonText();
            const QByteArray stored = f.storedText()->toUtf8();
            // The stored text must begin with the full JSON text of the document in memory.
            // Anything after it is padding.
            QVERIFY2(stored.startsWith(expected), step.name);
            // Every byte after the JSON must be a space, so the tail's space count equals the
            // tail's length.
            QVERIFY2(stored.sliced(expected.size()).count(' ') == stored.size() - expected.size(), step.name);
            // Parsing the stored text, padding included, must give back exactly the same JSON
            // text.
            QVERIFY2(PreviewDocument::fromJsonText(stored)->toJsonText() == expected, step.name);
            QVERIFY2(other.load()->toJsonText() == expected, step.name);
        }
    }

    // What an older build wrote (messages last, padded) loads, and the next change stores the
    // current layout, which is plain JSON text with every field, as any reader expects.
    void storedTextOfTheOlderLayoutLoadsAndIsCarriedOn() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Blue Fox"));
        f.send(seedIds::general, QStringLiteral("written before"));
        QJsonObject doc = f.storedDocument();
        // Messages are taken out and added back by hand after every other field. QJsonDocument
        // writes object keys in sorted order, so it cannot put messages last.
        const QJsonArray messages = doc.take(QStringLiteral("messages")).toArray();
        QByteArray older = QJsonDocument(doc).toJson(QJsonDocument::Compact);
        // chop(1) removes the closing brace, so the messages field can follow the other fields
        // before a new brace.
        older.chop(1);
        older += ",\"messages\":" + QJsonDocument(messages).toJson(QJsonDocument::Compact) + "}";
        // 3000 trailing spaces stand for the padding of that layout.
        older += QByteArray(3000, ' ');
        f.setStoredText(QString::fromUtf8(older));

        QCOMPARE(runTask(f.b().listMessages(seedIds::general, std::nullopt)).messages.last().content,
                 QStringLiteral("written before"));
        f.send(seedIds::general, QStringLiteral("written after"));
        const QString stored = *f.storedText();
        // The next save stores the current layout, which puts messages first.
        QVERIFY(stored.startsWith(QStringLiteral("{\"messages\":[")));
        const QJsonObject saved = f.storedDocument();
        for (const char* field :
             {"users", "sessionUserId", "servers", "members", "channels", "invites", "mentions"})
            QVERIFY2(saved.contains(QLatin1String(field)), field);
        // The loaded messages plus the one just sent.
        QCOMPARE(saved.value("messages").toArray().size(), messages.size() + 1);

        // Both messages survive a restart, now read from the current layout.
        f.restart();
        const QList<Message> listed = runTask(f.b().listMessages(seedIds::general, std::nullopt)).messages;
        QCOMPARE(listed.at(listed.size() - 2).content, QStringLiteral("written before"));
        QCOMPARE(listed.last().content, QStringLiteral("written after"));
    }

    // The first load of a large store is read and parsed on another thread: the caller's event loop
    // keeps turning, and a change asked for meanwhile waits for it and builds on what was stored.
    void theFirstLoadLeavesTheCallingThreadFree() {
        PreviewFixture f;
        f.signUp(QStringLiteral("Blue Fox"));
        {
            PreviewStore store(f.dir.path(), f.clock);
            // This separate store adds 5000 filler messages, so the next first load has a large
            // document to parse. The store is destroyed at the end of the block.
            runTask(store.change([](PreviewDocument& doc) {
                for (int i = 0; i < 5000; ++i) {
                    Message m;
                    m.id = QStringLiteral("filler-%1").arg(i);
                    m.channelId = seedIds::seedlings;
                    m.authorId = seedIds::demo2;
                    m.content = QStringLiteral("Filler message number %1, long enough to look real.").arg(i);
                    m.createdAt = isoTimestamp(testStart().addSecs(-86400 + i));
                    m.author = PublicProfile{seedIds::demo2, QStringLiteral("Ivy Marsh"), {}};
                    doc.appendMessage(StoredMessage::fromMessage(m));
                }
            }));
        }
        // restart gives a backend that has not loaded anything yet.
        f.restart();
        int turns = 0;
        // A timer with a zero interval counts turns of the event loop while the load runs.
        QTimer tick;
        tick.setInterval(0);
        connect(&tick, &QTimer::timeout, [&] { ++turns; });
        tick.start();

        // Both tasks start before either is awaited. The session read needs the first load, and
        // the send is queued behind it.
        QCoro::Task<std::optional<Profile>> session = f.b().getSession();
        QCoro::Task<Message> sent = f.b().sendMessage(seedIds::general, QStringLiteral("while loading"), {});
        QVERIFY(!session.isReady()); // nothing was parsed on this thread
        QCOMPARE(runTask(std::move(session))->displayName, QStringLiteral("Blue Fox"));
        QCOMPARE(runTask(std::move(sent)).content, QStringLiteral("while loading"));
        // At least one turn happened while waiting, so the event loop of this thread kept running
        // during the load.
        QVERIFY(turns > 0);

        const QJsonArray stored = f.storedDocument().value("messages").toArray();
        // The count is 7 seeded messages, 5000 fillers and the one sent during the load. The send
        // built on the loaded document rather than on a new seed.
        QCOMPARE(stored.size(), 7 + 5000 + 1);
        QCOMPARE(stored.last().toObject().value("content").toString(), QStringLiteral("while loading"));
    }
};

// A static TestClassRegistration object for PreviewStoreTest, declared through TestMain.h.
static const tavrel::test::TestClassRegistration<PreviewStoreTest> registration;

#include "tst_PreviewStore.moc"

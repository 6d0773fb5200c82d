// The channel view model on the real preview backend: the first page and paging with its anchor,
// our own sends (pending, swapped for the stored message, failed and tried again), live changes
// merged by id while a send is in flight, stick-to-bottom and the "New messages" pill, the composer's
// checks and files, the message actions with their exact texts, and blocked authors.

#include "ChannelFixture.h"
#include "MessageListModel.h"
#include "Rules.h"
#include "TestMain.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace tavrel;
using namespace tavrel::test;
using preview::seedIds::demo1;
using preview::seedIds::demo2;
using preview::seedIds::general;
using preview::seedIds::server;

namespace {

// Takes the "text" value of each entry's map, in order. An entry that is not a map gives an empty
// string.
QStringList texts(const QVariantList& entries) {
    QStringList out;
    for (const QVariant& entry : entries)
        out.append(entry.toMap().value(QStringLiteral("text")).toString());
    return out;
}

// Files whose content says what they are, whatever their names say.
QString writePng(const QTemporaryDir& dir, const QString& name) {
    // An 8 by 8 image saved in PNG form. The content is PNG whatever extension the name carries.
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QString path = dir.filePath(name);
    image.save(path, "PNG");
    return path;
}

// Writes a fixed run of header bytes, then resizes the file to size bytes. With the default of 64,
// the rest after the header is zero bytes.
QString writeMp4(const QTemporaryDir& dir, const QString& name, qint64 size = 64) {
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray::fromHex("0000001866747970") + QByteArray("mp42") + QByteArray(4, '\0') +
               QByteArray("mp42isom"));
    file.resize(size);
    return file.fileName();
}

// Resizing keeps the bytes already there and adds zeros, so a PNG keeps its header while reaching
// sizes such as kMaxFileBytes without any data being written.
QString growTo(const QString& path, qint64 size) {
    QFile file(path);
    file.resize(size);
    return path;
}

} // namespace

// Each slot builds its own ChannelFixture, so stored lines, switches and recorded calls never
// carry from one test to the next.
class ChannelViewTest : public QObject {
    Q_OBJECT

private slots:
    void opensAtTheBottomAndPagesBackKeepingTheAnchor() {
        ChannelFixture f;
        // The channel then holds these 100 lines after the sample server's own messages. The final
        // count of 104 is those 100 plus the sample ones.
        f.storeMany(general, 100);
        auto view = f.view(server, general);
        QCOMPARE(view->status(), QStringLiteral("ready"));
        QVERIFY(view->hasMore());
        QCOMPARE(view->messages()->rowCount(), 40);
        QCOMPARE(view->messages()->rows().last().content, QStringLiteral("Line 99"));
        QVERIFY(view->stuckToBottom());
        // Opening the channel also marks its mentions read on the backend.
        QVERIFY(f.backend.calls.contains(QStringLiteral("markChannelMentionsRead")));

        QSignalSpy anchors(view.get(), &ChannelViewModel::keepAnchor);
        QSignalSpy follows(view.get(), &ChannelViewModel::followBottom);
        // Moves the view 500 pixels away from the bottom first, as a reader paging back would.
        view->scrolled(500);
        const QString anchor = view->messages()->idAt(0);
        // The anchor is the current top row. After a page of 40 is put before it, the same id sits
        // at index 40, and keepAnchor carries that id so the view can hold it in place.
        view->loadEarlier(anchor);
        QTRY_COMPARE(anchors.size(), 1);
        QCOMPARE(anchors.at(0).at(0).toString(), anchor);
        QCOMPARE(view->messages()->rowCount(), 80);
        QCOMPARE(view->messages()->indexOfId(anchor), 40);
        QCOMPARE(follows.size(), 0); // paging never pulls the view to the bottom

        view->loadEarlier(view->messages()->idAt(0));
        QTRY_COMPARE(anchors.size(), 2);
        // The page before reaches the sample server's own first messages.
        view->loadEarlier(view->messages()->idAt(0));
        QTRY_VERIFY(!view->hasMore());
        QCOMPARE(view->messages()->rowCount(), 104);
        QCOMPARE(view->messages()->rows().first().content,
                 QStringLiteral("Are we still meeting by the east beds on Saturday?"));
    }

    void sendSwapsThePendingEntryAndAFailureCanBeTriedAgain() {
        ChannelFixture f;
        auto view = f.view(server, general);
        const int before = view->messages()->rowCount();

        // The first send stores its message and then waits, so the live upsert of that message
        // reaches the list while the pending row is still there.
        f.backend.holdSends = true;
        view->composer()->setText(QStringLiteral("  First bed is planted.  "));
        view->send();
        // The composer is emptied at once, without waiting for the backend.
        QCOMPARE(view->composer()->text(), QString());
        // Found by what it is, not by place: the live copy can arrive within the same millisecond and
        // sort either side of it.
        const auto& sent = view->messages()->rows();
        const auto pendingAt =
            std::find_if(sent.begin(), sent.end(), [](const MessageRow& row) { return row.pending; });
        QVERIFY(pendingAt != sent.end());
        const MessageRow pending = *pendingAt;
        QVERIFY(pending.id.startsWith(QStringLiteral("pending-")));
        QVERIFY(pending.pending);
        // The spaces around the typed text are trimmed before the pending row is made.
        QCOMPARE(pending.content, QStringLiteral("First bed is planted."));
        QCOMPARE(pending.authorName, QStringLiteral("Fern Lowe"));

        // The live upsert of the same message arrives while our send still waits: both show, each once.
        QTRY_COMPARE(view->messages()->rowCount(), before + 2);
        const auto& rows = view->messages()->rows();
        const auto storedAt = std::find_if(rows.begin(), rows.end(), [](const MessageRow& row) {
            return !row.pending && row.content == QLatin1String("First bed is planted.");
        });
        QVERIFY(storedAt != rows.end());
        const MessageRow stored = *storedAt;
        QVERIFY(view->messages()->indexOfId(pending.id) >= 0);
        f.backend.release();
        // Once the send answers, the pending row goes and only the stored row remains, which is
        // before plus 1.
        QTRY_COMPARE(view->messages()->rowCount(), before + 1);
        QCOMPARE(view->messages()->rows().last().id, stored.id);
        QCOMPARE(view->messages()->indexOfId(pending.id), -1);

        // A failure keeps the message as "Not sent" with the reason under the composer.
        f.backend.holdSends = false;
        // The next send fails before anything is stored, so no live row appears and the failed row
        // stays last.
        f.backend.failNextSend = QStringLiteral("Slow down a little, then send again.");
        view->composer()->setText(QStringLiteral("Second bed too."));
        view->send();
        QTRY_VERIFY(view->messages()->rows().last().failed);
        const MessageRow failed = view->messages()->rows().last();
        QVERIFY(!failed.pending);
        QCOMPARE(failed.content, QStringLiteral("Second bed too."));
        QCOMPARE(view->composer()->errorText(), QStringLiteral("Slow down a little, then send again."));
        // A failed message of our own offers retrying, discarding and copying, in that order.
        QCOMPARE(texts(view->messageActions(failed.id)), QStringList({"Try again", "Discard", "Copy text"}));

        // Retrying clears the error at once. The failed row is then replaced by the stored
        // message, giving before plus 2 rows: the first message and this one.
        view->messageAction(failed.id, QStringLiteral("retry"));
        QCOMPARE(view->composer()->errorText(), QString());
        QTRY_COMPARE(view->messages()->indexOfId(failed.id), -1);
        QCOMPARE(view->messages()->rowCount(), before + 2);
        QCOMPARE(f.contents(*view).count(QStringLiteral("Second bed too.")), 1);
        for (const MessageRow& row : view->messages()->rows())
            QVERIFY(!row.pending && !row.failed);
    }

    // Messages written quickly one after another are stored in the order they were written: a send
    // waits for the answer to the one before it, so a faster later request cannot overtake.
    void sendsLeaveInTheOrderTheyWereWritten() {
        ChannelFixture f;
        auto view = f.view(server, general);
        // The first send is stored and then held. The next two must wait behind it.
        f.backend.holdSends = true;
        for (const char* text : {"Water the figs.", "Then the beans.", "Then rest."}) {
            view->composer()->setText(QString::fromLatin1(text));
            view->send();
        }
        // Only one backend send is made while its answer is held, even though three rows were sent
        // from the view.
        QCOMPARE(f.backend.calls.count(QStringLiteral("sendMessage")), 1);
        // A short wait gives any send that was not queued time to reach the backend. The count
        // must still be 1.
        QTest::qWait(50);
        QCOMPARE(f.backend.calls.count(QStringLiteral("sendMessage")), 1);
        int pending = 0;
        for (const MessageRow& row : view->messages()->rows())
            pending += row.pending ? 1 : 0;
        QCOMPARE(pending, 3);

        // Releasing answers the first send. The second then starts and is held too, because
        // holdSends is still set.
        f.backend.release();
        QTRY_COMPARE(f.backend.calls.count(QStringLiteral("sendMessage")), 2);
        // The hold is cleared before the second release, so the third send answers without
        // waiting.
        f.backend.holdSends = false;
        f.backend.release();
        QTRY_COMPARE(f.backend.calls.count(QStringLiteral("sendMessage")), 3);
        QTRY_VERIFY(std::none_of(view->messages()->rows().begin(), view->messages()->rows().end(),
                                 [](const MessageRow& row) { return row.pending; }));
        // Each was stored after the one before it had been answered (the preview clock counts in whole
        // milliseconds, so two may share one).
        QHash<QString, QString> storedAt;
        // Reads the stored messages straight from the backend, keyed by content, so the check does
        // not depend on row order in the view.
        for (const Message& m : runTask(f.backend.listMessages(general, std::nullopt)).messages)
            storedAt.insert(m.content, m.createdAt);
        // The timestamps are compared as text, with <= because two sends can share one
        // millisecond.
        QVERIFY(storedAt.value(QStringLiteral("Water the figs.")) <=
                storedAt.value(QStringLiteral("Then the beans.")));
        QVERIFY(storedAt.value(QStringLiteral("Then the beans.")) <=
                storedAt.value(QStringLiteral("Then rest.")));
        // A missing entry reads as an empty string, and three empty values would pass both
        // comparisons. This check makes sure the last message was really stored.
        QVERIFY(!storedAt.value(QStringLiteral("Then rest.")).isEmpty());
    }

    void composerChecksBeforeSending_data() {
        QTest::addColumn<QString>("text");
        // Besides 0, a size of 1 means the plain small PNG. A larger size grows that PNG to
        // exactly that many bytes.
        QTest::addColumn<qint64>("fileSize"); // 0: no file
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("sentText");
        QTest::newRow("only spaces") << "   " << qint64(0) << "Write a message or add a photo." << false
                                     << "";
        // Text that is only spaces still goes out when a photo is attached. It is sent as empty
        // text.
        QTest::newRow("spaces with a photo") << "   " << qint64(1) << "" << true << "";
        // 2000 characters is the longest text accepted; 2001 is refused.
        QTest::newRow("2000 characters")
            << QString(2000, QLatin1Char('a')) << qint64(0) << "" << true << QString(2000, QLatin1Char('a'));
        QTest::newRow("2001 characters") << QString(2001, QLatin1Char('a')) << qint64(0)
                                         << "Messages can be up to 2,000 characters." << false << "";
        // A file of exactly kMaxFileBytes passes the checks, and one byte more is refused.
        QTest::newRow("a file of 50 MB") << "big" << kMaxFileBytes << "" << true << "big";
        QTest::newRow("one byte more")
            << "big" << kMaxFileBytes + 1 << "Each file can be up to 50 MB." << false << "";
    }
    void composerChecksBeforeSending() {
        QFETCH(QString, text);
        QFETCH(qint64, fileSize);
        QFETCH(QString, error);
        QFETCH(bool, sent);
        QFETCH(QString, sentText);
        ChannelFixture f;
        QTemporaryDir dir;
        auto view = f.view(server, general);
        const int before = view->messages()->rowCount();
        if (fileSize > 0) {
            const QString path = writePng(dir, QStringLiteral("photo.png"));
            if (fileSize > 1)
                growTo(path, fileSize);
            QVERIFY(view->composer()->chooseFile(QUrl::fromLocalFile(path)));
        }
        // A file as large as the limit goes out; it is refused here so the test stores nothing big.
        if (fileSize > 1)
            f.backend.failNextSend = QStringLiteral("refused by the test");
        view->composer()->setText(text);
        view->send();
        // A refused check shows its reason, adds no row, keeps the typed text and makes no backend
        // call.
        if (!sent) {
            QCOMPARE(view->composer()->errorText(), error);
            QCOMPARE(view->messages()->rowCount(), before);
            QCOMPARE(view->composer()->text(), text); // nothing typed is lost
            QVERIFY(!f.backend.calls.contains(QStringLiteral("sendMessage")));
            return;
        }
        QVERIFY(f.backend.calls.contains(QStringLiteral("sendMessage")));
        // For the large files, this last row is the failed row left by the refused send.
        QCOMPARE(view->messages()->rows().last().content, sentText);
        // Only the small photo is really stored. Its attachment type comes from the file's
        // content.
        if (fileSize == 1) {
            QTRY_VERIFY(!view->messages()->rows().last().pending);
            const QVariantList attachments = view->messages()->rows().last().attachments;
            QCOMPARE(attachments.size(), 1);
            QCOMPARE(attachments.first().toMap().value("mimeType").toString(), QStringLiteral("image/png"));
        }
    }

    void filesFollowTheChannelKind() {
        ChannelFixture f;
        QTemporaryDir dir;
        const Server own = f.createServer(QStringLiteral("Allotment"));
        const Channel media = f.createChannel(own.id, QStringLiteral("pictures"), QStringLiteral("media"));
        const Channel text = f.createChannel(own.id, QStringLiteral("talk"));
        // A PNG under a video name: the text channel takes it by its content, and the label still
        // shows the given name.
        const QString photo = writePng(dir, QStringLiteral("leaf.mp4")); // the name lies
        const QString video = writeMp4(dir, QStringLiteral("walk.mp4"));

        auto talk = f.view(own.id, text.id);
        ComposerModel& c = *talk->composer();
        QCOMPARE(c.fileLabel(), QStringLiteral("Add photo"));
        QCOMPARE(c.placeholder(), QStringLiteral("Message #talk"));
        QVERIFY(!c.nameFilters().join(' ').contains(QStringLiteral("*.mp4")));
        // A real video is refused in a text channel, and the file filters offer no video
        // extension.
        QVERIFY(!c.chooseFile(QUrl::fromLocalFile(video)));
        QCOMPARE(c.errorText(), QStringLiteral("Text channels can only take photos."));
        QVERIFY(c.chooseFile(QUrl::fromLocalFile(photo)));
        QCOMPARE(c.errorText(), QString());
        QCOMPARE(c.fileLabel(), QStringLiteral("leaf.mp4"));
        // Choosing a photo offers the spoiler box.
        QVERIFY(c.spoilerShown());
        // The text channel's view is closed before the media channel's view is opened.
        talk.reset();

        auto pictures = f.view(own.id, media.id);
        ComposerModel& m = *pictures->composer();
        QCOMPARE(m.fileLabel(), QStringLiteral("Add photo or video"));
        QVERIFY(m.nameFilters().join(' ').contains(QStringLiteral("*.mp4")));
        QVERIFY(m.chooseFile(QUrl::fromLocalFile(photo)));
        m.setSpoiler(true);
        // A new file choice clears a spoiler ticked for the earlier one and hides the box for a
        // video.
        QVERIFY(m.chooseFile(QUrl::fromLocalFile(video))); // a new choice unticks the box
        QVERIFY(!m.spoilerShown());
        QVERIFY(!m.spoiler());
        m.setSpoiler(true); // a video is never sent as a spoiler
        // The stored file of the sent message that carries one of this type: this test is about what
        // was sent, not where its row sorts.
        const auto sentAs = [&](const QString& mimeType) {
            for (const auto& row : pictures->messages()->rows()) {
                if (row.pending || row.attachments.isEmpty())
                    continue;
                const QVariantMap file = row.attachments.first().toMap();
                if (file.value("mimeType").toString() == mimeType)
                    return file;
            }
            return QVariantMap();
        };
        pictures->send();
        // The channel was just created, so the video message is its only row.
        QTRY_COMPARE(pictures->messages()->rowCount(), 1);
        QTRY_VERIFY(!sentAs(QStringLiteral("video/mp4")).isEmpty());
        QVariantMap sent = sentAs(QStringLiteral("video/mp4"));
        QCOMPARE(sent.value("spoiler").toBool(), false);
        QVERIFY(sent.value("available").toBool());

        QVERIFY(m.chooseFile(QUrl::fromLocalFile(photo)));
        m.setSpoiler(true);
        pictures->send();
        QTRY_COMPARE(pictures->messages()->rowCount(), 2);
        QTRY_VERIFY(!sentAs(QStringLiteral("image/png")).isEmpty());
        sent = sentAs(QStringLiteral("image/png"));
        QCOMPARE(sent.value("spoiler").toBool(), true);

        // A pasted picture is attached like a chosen one.
        QImage pasted(4, 4, QImage::Format_RGB32);
        pasted.fill(Qt::red);
        QGuiApplication::clipboard()->setImage(pasted);
        // This is checked only where the platform clipboard reports that it holds the image.
        if (QGuiApplication::clipboard()->mimeData()->hasImage()) {
            QVERIFY(m.pasteImage());
            QVERIFY(m.hasFile());
            QVERIFY(m.fileLabel().endsWith(QStringLiteral(".png")));
        }
    }

    void counterShowsAbove1600_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("counter");
        // The counter stays empty up to 1600 characters. At 1601 it shows 2000 minus 1601, which
        // is 399 left, and at 2000 it shows 0.
        QTest::newRow("1600") << 1600 << "";
        QTest::newRow("1601") << 1601 << "399 characters left";
        QTest::newRow("2000") << 2000 << "0 characters left";
    }
    void counterShowsAbove1600() {
        QFETCH(int, length);
        QFETCH(QString, counter);
        ComposerModel composer;
        composer.setText(QString(length, QLatin1Char('x')));
        QCOMPARE(composer.counterText(), counter);
    }

    void mentionPicker_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("labels");
        // Roles come first, then people. The signed-in member, Fern Lowe with the id passed to
        // setPeople, never appears.
        const QStringList all{"@Growers",    "@Harvest crew", "@Water rota",
                              "@Rowan Hale", "@Ivy Marsh",    "@Tobin Reed"};
        QTest::newRow("lone @ after a space") << "hi @" << all;
        QTest::newRow("lone @ at the start") << "@" << all;
        // Matching finds the letters anywhere in a name, whatever their case. "ro" is in Growers,
        // Water rota and Rowan Hale, but not in Harvest crew or Tobin Reed.
        QTest::newRow("query matches roles and people, any case")
            << "ask @RO" << QStringList{"@Growers", "@Water rota", "@Rowan Hale"};
        QTest::newRow("people only") << "@iv" << QStringList{"@Ivy Marsh"};
        // A space after the letters ends the mention, so there is nothing to suggest.
        QTest::newRow("a space after the letters") << "@iv " << QStringList{};
        // An @ that follows a letter does not start a mention.
        QTest::newRow("@ inside a word") << "mail@iv" << QStringList{};
        QTest::newRow("nothing matches") << "@zz" << QStringList{};
    }
    void mentionPicker() {
        QFETCH(QString, text);
        QFETCH(QStringList, labels);
        ComposerModel composer;
        auto role = [](const QString& name) {
            ServerRole r;
            r.name = name;
            return r;
        };
        auto member = [](const QString& id, const QString& name) {
            Member m;
            m.userId = id;
            m.profile.displayName = name;
            return m;
        };
        composer.setPeople({role("Growers"), role("Harvest crew"), role("Water rota")},
                           {member("me", "Fern Lowe"), member("a", "Rowan Hale"), member("b", "Ivy Marsh"),
                            member("c", "Tobin Reed"), member("d", "Wren Ash")},
                           QStringLiteral("me"));
        composer.setText(text);
        QStringList got;
        for (const QVariant& s : composer.suggestions())
            got.append(s.toMap().value("label").toString());
        QCOMPARE(got, labels);
        if (!labels.isEmpty()) {
            const QString name = labels.first().mid(1);
            // The chosen label replaces everything from the last @ and is followed by a space. For
            // example, "ask @RO" becomes "ask @Growers ".
            QCOMPARE(composer.textWithSuggestion(0), text.left(text.lastIndexOf('@')) + '@' + name + ' ');
        }
    }

    void rolesComeFromTheServer() {
        ChannelFixture f;
        const Server own = f.createServer(QStringLiteral("Allotment"));
        f.createRole(own.id, QStringLiteral("Growers"), QStringLiteral("#22aa44"));
        const Channel talk = f.createChannel(own.id, QStringLiteral("talk"));
        auto view = f.view(own.id, talk.id);
        view->composer()->setText(QStringLiteral("@gr"));
        // The role is read from the server after the view opens, so the single suggestion may
        // arrive a little later.
        QTRY_COMPARE(view->composer()->suggestions().size(), 1);
        QCOMPARE(view->composer()->suggestions().first().toMap().value("kind").toString(),
                 QStringLiteral("Role"));
    }

    void continuation_data() {
        QTest::addColumn<qint64>("gapMs");
        QTest::addColumn<bool>("sameAuthor");
        QTest::addColumn<bool>("blockedBetween");
        QTest::addColumn<bool>("continues");
        // Same author 299,000 ms later (4:59) continues the group. At exactly 300,000 ms (5:00) a
        // new group starts.
        QTest::newRow("4:59 same author") << qint64(299000) << true << false << true;
        QTest::newRow("5:00 same author") << qint64(300000) << true << false << false;
        QTest::newRow("other author") << qint64(1000) << false << false << false;
        // The blocked author's line between is hidden, so "two" follows "one" directly and
        // continues it.
        QTest::newRow("a blocked author between") << qint64(2000) << true << true << true;
    }
    void continuation() {
        QFETCH(qint64, gapMs);
        QFETCH(bool, sameAuthor);
        QFETCH(bool, blockedBetween);
        QFETCH(bool, continues);
        ChannelFixture f;
        const QString second = sameAuthor ? demo2 : demo1;
        QList<StoredLine> lines{{demo2, "Ivy Marsh", 0, "one"}};
        if (blockedBetween)
            lines.append({demo1, "Rowan Hale", 1000, "between"});
        lines.append({second, sameAuthor ? "Ivy Marsh" : "Rowan Hale", gapMs, "two"});
        f.storeLines(general, lines);
        if (blockedBetween) {
            // Blocking on the backend alone is not enough: the community context must refresh its
            // blocked list before the view is built.
            runTask(f.backend.blockUser(demo1));
            runTask(f.community->refreshBlocked());
        }
        auto view = f.view(server, general);
        const auto& rows = view->messages()->rows();
        // "one" just before "two" confirms that the blocked line is not shown.
        const int two = view->messages()->indexOfId(rows.last().id);
        QCOMPARE(rows.at(two).content, QStringLiteral("two"));
        QCOMPARE(rows.at(two - 1).content, QStringLiteral("one"));
        QCOMPARE(rows.at(two).continues, continues);
    }

    void blockingHidesTheAuthorAtOnce() {
        ChannelFixture f;
        auto view = f.view(server, general);
        const QStringList before = f.contents(*view);
        QVERIFY(before.contains(QStringLiteral("I'll bring the extra pots.")));
        // contents() lists the rows in order, so the index of the text is also the index of its
        // row.
        const QString ivys = view->messages()->rows().at(before.indexOf("I'll bring the extra pots.")).id;
        QCOMPARE(texts(view->messageActions(ivys)),
                 QStringList({"Report message", "Block Ivy Marsh", "Copy text"}));

        // Blocking removes only that one row from the open view, at once, and sets the notice.
        view->messageAction(ivys, QStringLiteral("block"));
        QTRY_COMPARE(f.community->notice(),
                     QStringLiteral("Blocked. Their messages are hidden, and they are not told."));
        QVERIFY(!f.contents(*view).contains(QStringLiteral("I'll bring the extra pots.")));
        QCOMPARE(f.contents(*view).size(), before.size() - 1);

        runTask(f.backend.unblockUser(demo2));
        runTask(f.community->refreshBlocked());
        // Unblocking and refreshing bring back exactly the earlier rows, in the earlier order,
        // without reopening the view.
        QCOMPARE(f.contents(*view), before);
    }

    void reportAndCopy() {
        ChannelFixture f;
        auto view = f.view(server, general);
        const MessageRow first = view->messages()->rows().first();
        QSignalSpy dialogs(f.community.get(), &CommunityContext::dialogRequested);
        // Reporting does not send anything itself. It asks for the report dialog and passes the
        // message, its author and its server.
        view->messageAction(first.id, QStringLiteral("report"));
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.at(0).at(0).toString(), QStringLiteral("report"));
        const QVariantMap target = dialogs.at(0).at(1).toMap();
        QCOMPARE(target.value("title").toString(), QStringLiteral("Report ") + first.authorName);
        QCOMPARE(target.value("messageId").toString(), first.id);
        QCOMPARE(target.value("userId").toString(), first.authorId);
        QCOMPARE(target.value("serverId").toString(), server);

        // Copying puts the message text on the system clipboard and confirms this with a notice.
        view->messageAction(first.id, QStringLiteral("copy"));
        QCOMPARE(QGuiApplication::clipboard()->text(), first.content);
        QCOMPARE(f.community->notice(), QStringLiteral("Message copied."));
    }

    void editAndDeleteOwnMessages() {
        ChannelFixture f;
        auto view = f.view(server, general);
        view->composer()->setText(QStringLiteral("Gate opens at nine."));
        view->send();
        QTRY_VERIFY(!view->messages()->rows().last().pending);
        const QString id = view->messages()->rows().last().id;
        QCOMPARE(texts(view->messageActions(id)), QStringList({"Edit", "Delete", "Copy text"}));

        view->messageAction(id, QStringLiteral("edit"));
        QCOMPARE(view->editTargetId(), id);
        QCOMPARE(view->editText(), QStringLiteral("Gate opens at nine."));
        // Text that is only spaces is refused with a notice, and the edit stays open on the same
        // message.
        view->saveEdit(QStringLiteral("   "));
        QCOMPARE(f.community->notice(), QStringLiteral("Write a message before sending."));
        QCOMPARE(view->editTargetId(), id); // the dialog stays
        // Whenever the list announces a change, the row's text and its edited mark agree: never the
        // mark with the old text.
        QStringList mixed;
        // Runs on every change, insertion or move in the list. It records any moment where the new
        // text shows without the edited mark, or the mark shows with other text.
        const auto watch = [&] {
            const int at = view->messages()->indexOfId(id);
            if (at < 0)
                return;
            const MessageRow& row = view->messages()->rows().at(at);
            if (row.edited && row.content != QLatin1String("Gate opens at ten."))
                mixed.append(row.content);
            if (!row.edited && row.content == QLatin1String("Gate opens at ten."))
                mixed.append(row.content);
        };
        connect(view->messages(), &QAbstractItemModel::dataChanged, this, watch);
        connect(view->messages(), &QAbstractItemModel::rowsInserted, this, watch);
        connect(view->messages(), &QAbstractItemModel::rowsMoved, this, watch);
        // The saved text is trimmed, and the edit closes once the backend has answered.
        view->saveEdit(QStringLiteral(" Gate opens at ten. "));
        QTRY_COMPARE(view->editTargetId(), QString());
        QCOMPARE(mixed, QStringList());
        QCOMPARE(view->messages()->rows().last().content, QStringLiteral("Gate opens at ten."));
        QVERIFY(view->messages()->rows().last().edited);

        const int count = view->messages()->rowCount();
        // Delete first only opens the confirmation. closeDelete drops it without deleting
        // anything, and only confirmDelete removes the row.
        view->messageAction(id, QStringLiteral("delete"));
        QCOMPARE(view->deleteTargetId(), id);
        view->closeDelete();
        QCOMPARE(view->deleteTargetId(), QString());
        view->messageAction(id, QStringLiteral("delete"));
        view->confirmDelete();
        QTRY_COMPARE(view->deleteTargetId(), QString());
        QCOMPARE(view->messages()->rowCount(), count - 1);
        QCOMPARE(view->messages()->indexOfId(id), -1);
    }

    void stickToBottomAndTheNewMessagesPill() {
        ChannelFixture f;
        auto view = f.view(server, general);
        QSignalSpy follows(view.get(), &ChannelViewModel::followBottom);

        view->scrolled(80); // exactly 80 pixels below: no longer stuck
        QVERIFY(!view->stuckToBottom());
        // Sent straight through the backend, as from another window. The view learns of it only
        // through the live change.
        runTask(f.backend.sendMessage(general, QStringLiteral("From the other window."), {}));
        QTRY_VERIFY(view->showNewMessages());
        QCOMPARE(follows.size(), 0); // the view does not move
        QCOMPARE(view->messages()->rows().last().content, QStringLiteral("From the other window."));

        view->scrolled(79);
        QVERIFY(view->stuckToBottom());
        QVERIFY(!view->showNewMessages());
        runTask(f.backend.sendMessage(general, QStringLiteral("And another."), {}));
        // While at the bottom, a new message asks the view to follow, once, and shows no pill.
        QTRY_COMPARE(follows.size(), 1);
        QVERIFY(!view->showNewMessages());

        view->scrolled(400);
        // A deletion while scrolled away also shows the pill.
        runTask(f.backend.deleteMessage(view->messages()->rows().last().id));
        QTRY_VERIFY(view->showNewMessages());
        // Jumping down sticks to the bottom again, hides the pill and emits a second followBottom.
        view->jumpToBottom();
        QVERIFY(view->stuckToBottom());
        QVERIFY(!view->showNewMessages());
        QCOMPARE(follows.size(), 2);
    }
};

// This static object registers the test class with the shared test runner.
static const tavrel::test::TestClassRegistration<ChannelViewTest> registration;

#include "ChannelViewTest.moc"

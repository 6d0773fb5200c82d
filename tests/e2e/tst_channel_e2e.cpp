// The channel view of the real program on a filled data folder: a long channel opens at the newest
// message and pages back to the first; photos (one behind a spoiler), a video and a file that is gone
// show as they should; a photo with a spoiler and a video go out through the composer; an own message
// is edited and deleted; and the display name, appearance and density chosen in the profile dialog
// survive a restart.

#include "AppDriver.h"
#include "ChannelFixture.h"
#include "PreviewDocument.h"
#include "PrivateDisplay.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tavrel;
using namespace tavrel::test;

namespace {

QString program() {
    return QStringLiteral(TAVREL_APP_PROGRAM);
}

QString rowOf(const QString& messageId) {
    return QStringLiteral("messageRow:") + messageId;
}

} // namespace

class ChannelEndToEndTest : public QObject {
    Q_OBJECT

    // Opens the actions of an own message and picks an entry; the actions button shows on hover.
    static bool chooseAction(AppDriver& app, const QString& messageId, const QString& entry) {
        return app.mouse(rowOf(messageId), QStringLiteral("move")) &&
               app.waitForVisible(QStringLiteral("messageActionsButton")) &&
               app.click(QStringLiteral("messageActionsButton")) &&
               app.waitForVisible(QStringLiteral("menuEntry:") + entry) &&
               app.click(QStringLiteral("menuEntry:") + entry);
    }

    // Sends what is typed with the file chosen in the composer's dialog.
    static bool sendWithFile(AppDriver& app, const QString& text, const QString& file, bool spoiler) {
        if (!app.click(QStringLiteral("chooseFileButton")) || !app.pickFile(file))
            return false;
        if (spoiler &&
            !(app.waitForVisible(QStringLiteral("spoilerBox")) && app.click(QStringLiteral("spoilerBox"))))
            return false;
        return app.type(QStringLiteral("composerText"), text) && app.click(QStringLiteral("sendButton"));
    }

private slots:
    void opensAtTheNewestMessageAndPagesBackToTheFirst() {
        QTemporaryDir data;
        fillChannelFolder(data.path(), 2000, 0, QStringLiteral(TAVREL_SAMPLE_CLIP));
        AppDriver app(program(), data.path());
        QVERIFY2(app.start({QStringLiteral("--open"), channelAddress(preview::seedIds::general)}),
                 qPrintable(app.output()));
        QVERIFY2(app.waitForVisible(rowOf(QStringLiteral("bench-001999"))), qPrintable(app.output()));
        // The newest message sits whole at the bottom of the list.
        const QJsonObject list = app.find(QStringLiteral("messageList"));
        const QJsonObject newest = app.find(rowOf(QStringLiteral("bench-001999")));
        QVERIFY(newest.value("y").toDouble() >= list.value("y").toDouble());
        QVERIFY(newest.value("y").toDouble() + newest.value("height").toDouble() <=
                list.value("y").toDouble() + list.value("height").toDouble() + 0.5);
        // Stuck to the bottom means scrolled to the very end, the list's bottom margin included.
        const double margin =
            app.property(QStringLiteral("messageList"), QStringLiteral("bottomMargin")).toDouble();
        QVERIFY(margin > 0);
        QCOMPARE(qRound(list.value("y").toDouble() + list.value("height").toDouble() -
                        (newest.value("y").toDouble() + newest.value("height").toDouble())),
                 qRound(margin));
        QVERIFY(loadedMessages(app) < 2000);
        QVERIFY(!app.visible(QStringLiteral("newMessagesButton")));

        while (app.visible(QStringLiteral("loadEarlierButton"))) {
            QVERIFY2(loadEarlierPage(app), qPrintable(app.output()));
            // The newer messages stay where they were rather than pulling the view down to the end.
            QVERIFY(!app.visible(QStringLiteral("newMessagesButton")));
            QVERIFY(!app.property(QStringLiteral("messageList"), QStringLiteral("atYEnd")).toBool());
        }
        QCOMPARE(loadedMessages(app), storedMessages(data.path(), preview::seedIds::general).size());
        QVERIFY(app.waitForVisible(rowOf(QStringLiteral("bench-000000"))));
        QCOMPARE(app.property(rowOf(QStringLiteral("bench-000000")), QStringLiteral("content")).toString(),
                 QStringLiteral("The very first message."));
        QCOMPARE(app.quit(), 0);
    }

    void showsAndSendsPhotosAndVideosAndEditsAndDeletes() {
        QTemporaryDir data;
        fillChannelFolder(data.path(), 10, 0, QStringLiteral(TAVREL_SAMPLE_CLIP));
        const QString photo = QDir(data.path()).filePath(QStringLiteral("pond.jpg"));
        {
            QFile file(photo);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(samplePhoto(3));
        }
        AppDriver app(program(), data.path());
        QVERIFY2(app.start({QStringLiteral("--open"), channelAddress(clipsChannelId())}),
                 qPrintable(app.output()));
        app.request({{QStringLiteral("cmd"), QStringLiteral("resize")},
                     {QStringLiteral("width"), 1200},
                     {QStringLiteral("height"), 1000}});
        QVERIFY2(app.waitForVisible(rowOf(QStringLiteral("mine-1"))), qPrintable(app.output()));

        // What the folder holds: a photo behind its spoiler cover, a video, a photo whose file is gone.
        QVERIFY(app.visible(QStringLiteral("spoilerCover")));
        QVERIFY(app.visible(QStringLiteral("videoPlayer")));
        QVERIFY(app.waitForVisible(QStringLiteral("attachmentUnavailable")));
        QCOMPARE(app.text(QStringLiteral("attachmentUnavailable")),
                 QStringLiteral("This file is not available right now."));
        QVERIFY(app.click(QStringLiteral("spoilerCover")));
        QVERIFY(AppDriver::waitUntil([&] { return !app.visible(QStringLiteral("spoilerCover")); }));

        // A photo with a spoiler and a video go out, and land in the store as sent.
        const int before = storedMessages(data.path(), clipsChannelId()).size();
        QVERIFY(sendWithFile(app, QStringLiteral("Behind the shed"), photo, true));
        QVERIFY(AppDriver::waitUntil(
            [&] { return storedMessages(data.path(), clipsChannelId()).size() == before + 1; }));
        QVERIFY(
            sendWithFile(app, QStringLiteral("Again, slower"), QStringLiteral(TAVREL_SAMPLE_CLIP), false));
        QVERIFY2(AppDriver::waitUntil(
                     [&] { return storedMessages(data.path(), clipsChannelId()).size() == before + 2; }),
                 qPrintable(app.text(QStringLiteral("composerError"))));
        const QList<Message> stored = storedMessages(data.path(), clipsChannelId());
        const Message spoiled = stored.at(before);
        const Message video = stored.at(before + 1);
        QCOMPARE(spoiled.content, QStringLiteral("Behind the shed"));
        QCOMPARE(spoiled.attachments.size(), 1);
        QCOMPARE(spoiled.attachments.first().mimeType, QStringLiteral("image/jpeg"));
        QVERIFY(spoiled.attachments.first().spoiler);
        QCOMPARE(video.attachments.size(), 1);
        QCOMPARE(video.attachments.first().mimeType, QStringLiteral("video/webm"));
        QVERIFY(!video.attachments.first().spoiler);
        QVERIFY(app.waitForVisible(rowOf(spoiled.id)));
        QVERIFY(app.waitForVisible(rowOf(video.id)));
        QVERIFY(app.visible(QStringLiteral("spoilerCover"))); // the new photo is covered again

        // An own message is edited, then deleted.
        QVERIFY(chooseAction(app, QStringLiteral("mine-1"), QStringLiteral("Edit")));
        QVERIFY(app.waitForVisible(QStringLiteral("saveEditButton")));
        QVERIFY(app.type(QStringLiteral("editMessageField"), QStringLiteral("Watering at seven tomorrow."),
                         true));
        QVERIFY(app.click(QStringLiteral("saveEditButton")));
        QVERIFY(AppDriver::waitUntil([&] {
            return app.property(rowOf(QStringLiteral("mine-1")), QStringLiteral("content")).toString() ==
                   QStringLiteral("Watering at seven tomorrow.");
        }));
        QVERIFY(app.property(rowOf(QStringLiteral("mine-1")), QStringLiteral("edited")).toBool());

        QVERIFY(chooseAction(app, QStringLiteral("mine-1"), QStringLiteral("Delete")));
        QVERIFY(app.waitForVisible(QStringLiteral("confirmDeleteButton")));
        QVERIFY(app.click(QStringLiteral("confirmDeleteButton")));
        QVERIFY(AppDriver::waitUntil([&] { return !app.visible(rowOf(QStringLiteral("mine-1"))); }));
        // The stored message is marked deleted, its text gone.
        QVERIFY(AppDriver::waitUntil([&] {
            const QList<Message> after = storedMessages(data.path(), clipsChannelId());
            return std::any_of(after.begin(), after.end(), [](const Message& m) {
                return m.id == QLatin1String("mine-1") && m.deletedAt && m.content.isEmpty();
            });
        }));
        QCOMPARE(app.quit(), 0);
    }

    // On an X11 display without a graphics processor (Xvfb) with the software renderer, as a desktop
    // without one has it: the first frame shows, and the video plays to its end without a stream error.
    void aVideoPlaysOnAnX11Display() {
        const PrivateDisplay x11(QStringLiteral("1280x1024x24"));
        if (!x11.installed())
            QSKIP("Xvfb is not installed");
        QVERIFY2(!x11.name().isEmpty(), "Xvfb did not start");
        const QString display = x11.name();

        QTemporaryDir data;
        fillChannelFolder(data.path(), 10, 0, QStringLiteral(TAVREL_SAMPLE_CLIP));
        AppDriver app(program(), data.path());
        app.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.setEnvironment(QStringLiteral("DISPLAY"), display);
        app.setEnvironment(QStringLiteral("TAVREL_RENDERER"), QStringLiteral("software"));
        QVERIFY2(app.start({QStringLiteral("--open"), channelAddress(clipsChannelId())}),
                 qPrintable(app.output()));
        QVERIFY2(app.waitForVisible(QStringLiteral("videoPlayer")), qPrintable(app.output()));
        QVERIFY2(AppDriver::waitUntil([&] {
                     return app.property(QStringLiteral("videoFrame"), QStringLiteral("hasFrame")).toBool();
                 }),
                 qPrintable(app.output()));
        QVERIFY(!app.property(QStringLiteral("videoPlayer"), QStringLiteral("failed")).toBool());

        QVERIFY(app.click(QStringLiteral("videoPlayButton")));
        QVERIFY(AppDriver::waitUntil(
            [&] { return app.text(QStringLiteral("videoPlayButton")) == QLatin1String("Pause"); }));
        // The three-second clip runs to its end and stands ready to play again.
        QVERIFY2(
            AppDriver::waitUntil(
                [&] { return app.text(QStringLiteral("videoPlayButton")) == QLatin1String("Play"); }, 15000),
            qPrintable(app.output()));
        QVERIFY2(!app.property(QStringLiteral("videoPlayer"), QStringLiteral("failed")).toBool(),
                 qPrintable(app.output()));
        QVERIFY(!app.visible(QStringLiteral("videoFailed")));
        QCOMPARE(app.quit(), 0);
    }

    void theProfileChoicesSurviveARestart() {
        QTemporaryDir data;
        fillChannelFolder(data.path(), 10, 0, QStringLiteral(TAVREL_SAMPLE_CLIP));
        const QString general = channelAddress(preview::seedIds::general);
        const QString lastRow = rowOf(QStringLiteral("bench-000009"));
        AppDriver app(program(), data.path());
        QVERIFY2(app.start({QStringLiteral("--open"), general}), qPrintable(app.output()));
        QVERIFY2(app.waitForVisible(lastRow), qPrintable(app.output()));
        const QString darkChat =
            app.property(QStringLiteral("channelView"), QStringLiteral("color")).toString();
        const double normalPadding = app.property(lastRow, QStringLiteral("padding")).toDouble();

        QVERIFY(app.click(QStringLiteral("accountStrip")));
        QVERIFY(app.waitForVisible(QStringLiteral("menuEntry:Profile and theme")));
        QVERIFY(app.click(QStringLiteral("menuEntry:Profile and theme")));
        QVERIFY(app.waitForVisible(QStringLiteral("saveNameButton")));
        QVERIFY(app.type(QStringLiteral("displayNameField"), QStringLiteral("Zoë Hale"), true));
        QVERIFY(app.click(QStringLiteral("saveNameButton")));
        QVERIFY(AppDriver::waitUntil(
            [&] { return app.text(QStringLiteral("accountStripName")) == QStringLiteral("Zoë Hale"); }));
        QVERIFY(app.click(QStringLiteral("choice:Light")));
        QVERIFY(app.click(QStringLiteral("choice:Compact")));
        const QString lightChat =
            app.property(QStringLiteral("channelView"), QStringLiteral("color")).toString();
        const double compactPadding = app.property(lastRow, QStringLiteral("padding")).toDouble();
        QVERIFY(lightChat != darkChat);
        QVERIFY(compactPadding < normalPadding);
        QCOMPARE(app.quit(), 0);

        AppDriver again(program(), data.path());
        QVERIFY2(again.start({QStringLiteral("--open"), general}), qPrintable(again.output()));
        QVERIFY2(again.waitForVisible(lastRow), qPrintable(again.output()));
        QCOMPARE(again.text(QStringLiteral("accountStripName")), QStringLiteral("Zoë Hale"));
        QCOMPARE(again.property(QStringLiteral("channelView"), QStringLiteral("color")).toString(),
                 lightChat);
        QCOMPARE(again.property(lastRow, QStringLiteral("padding")).toDouble(), compactPadding);
        QCOMPARE(again.quit(), 0);
    }
};

QTEST_GUILESS_MAIN(ChannelEndToEndTest)
#include "tst_channel_e2e.moc"

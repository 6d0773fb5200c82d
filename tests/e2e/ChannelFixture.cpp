/*
 * Builds data folders for the channel-view runs without the program running. The account is made
 * through PreviewBackend. A single PreviewStore change then writes every message and the media
 * channel, and the photo and clip bytes go into MediaStore as each attachment is made. The
 * remaining helpers read such a folder back, or drive the running program through AppDriver to
 * count loaded messages and page the list back.
 */
#include "ChannelFixture.h"

#include "AppDriver.h"
#include "MediaStore.h"
#include "PreviewBackend.h"
#include "PreviewChecks.h"
#include "PreviewDocument.h"
#include "PreviewStore.h"
#include "RunTask.h"
#include "StoredMessage.h"
#include "Time.h"

#include <QBuffer>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <stdexcept>

namespace tavrel::test {

using namespace tavrel::preview;

namespace {

// Filling a folder with many messages takes a while on a busy machine.
constexpr std::chrono::seconds kFillTimeout{300};

// messageBy uses one index into both this list and authorNames, so 0, 1 and 2 are the only valid
// author indexes.
const QStringList& authors() {
    static const QStringList ids{seedIds::demo1, seedIds::demo2, seedIds::demo3};
    return ids;
}
const QStringList& authorNames() {
    static const QStringList names{QStringLiteral("Rowan Hale"), QStringLiteral("Ivy Marsh"),
                                   QStringLiteral("Tobin Reed")};
    return names;
}

// The profile is built from the two author lists with its third field left empty; the time goes
// through isoTimestamp.
Message messageBy(int author, const QString& id, const QString& channelId, const QString& text,
                  const QDateTime& at) {
    Message m;
    m.id = id;
    m.channelId = channelId;
    m.authorId = authors().at(author);
    m.author = PublicProfile{m.authorId, authorNames().at(author), {}};
    m.content = text;
    m.createdAt = isoTimestamp(at);
    return m;
}

// The bytes are stored under the id. The attachment takes the same id for its first two fields and
// the byte count as its size.
Attachment storedFile(MediaStore& media, const QString& id, const QByteArray& bytes, const QString& type,
                      bool spoiler) {
    media.put(id, bytes, type);
    return Attachment{id, id, type, bytes.size(), spoiler, std::nullopt};
}

} // namespace

QString clipsChannelId() {
    return QStringLiteral("00000000-0000-4000-8000-0000000000c9");
}

QString channelAddress(const QString& channelId) {
    return QStringLiteral("/s/") + seedIds::server + QStringLiteral("/c/") + channelId;
}

// Colours come from the index: fill hue (index*37)%360 and an outline hue 180 degrees on. For
// index 7 those are 259 and 79, and the ellipse's horizontal radius is 120 + 7 = 127.
QByteArray samplePhoto(int index) {
    QImage image(640, 400, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 37) % 360, 90, 160));
    QPainter painter(&image);
    painter.setPen(QPen(QColor::fromHsv((index * 37 + 180) % 360, 120, 220), 18));
    painter.drawEllipse(QPoint(320, 200), 120 + index % 60, 90);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

void fillChannelFolder(const QString& folder, int count, int images, const QString& clipPath) {
    QDir().mkpath(folder);
    {
        PreviewBackend backend(folder);
        SignUpRequest request{QStringLiteral("bench@example.com"), QStringLiteral("correct horse"),
                              QStringLiteral("Bench Person"), true, true};
        runTask(backend.signUp(std::move(request)), QStringLiteral("sign up"));
    }
    MediaStore media(folder);
    QFile clip(clipPath);
    // A missing clip throws before the store is touched, so the folder then holds only the
    // account.
    if (!clip.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the sample clip");
    const QByteArray video = clip.readAll();
    PreviewStore store(folder, systemClock());
    const auto fill = [&](PreviewDocument& doc) {
        // Messages are 45 seconds apart and the newest sits 645 seconds before now: start +
        // (count-1)*45 = now - 600 - 45.
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-qint64(count) * 45 - 600);
        // For 100 messages and 4 images, every is 25 and photos go on i = 24, 49, 74 and 99. For
        // 10 and 4, every is 2 and the test i/every < images drops i = 9. When images exceeds
        // count, every is 1 and each message gets one.
        const int every = images > 0 ? std::max(1, count / images) : 0;
        for (int i = 0; i < count; ++i) {
            // Authors change every three messages (i 0-2 author 0, 3-5 author 1, 6-8 author 2,
            // then round again), and ids are zero-padded to six digits, e.g. bench-000042.
            Message m = messageBy((i / 3) % 3, QStringLiteral("bench-%1").arg(i, 6, 10, QLatin1Char('0')),
                                  seedIds::general,
                                  i == 0 ? QStringLiteral("The very first message.")
                                         : QStringLiteral("Message %1: the beds by the east fence need water "
                                                          "before the weekend, and the fig wants a look.")
                                               .arg(i),
                                  start.addSecs(qint64(i) * 45));
            if (every > 0 && i % every == every - 1 && i / every < images)
                m.attachments.append(storedFile(media, QStringLiteral("bench-photo-%1").arg(i),
                                                samplePhoto(i), QStringLiteral("image/jpeg"), false));
            doc.appendMessage(StoredMessage::fromMessage(m));
        }

        Channel clips;
        clips.id = clipsChannelId();
        clips.serverId = seedIds::server;
        clips.name = QStringLiteral("clips");
        clips.position = 3;
        clips.kind = QStringLiteral("media");
        clips.createdAt = isoTimestamp(start);
        doc.channels.append(clips);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Clip messages are timed back from now, not from start: 30, 20 and 10 minutes ago, with
        // mine-1 at 5, so mine-1 is the channel's newest.
        const auto add = [&](const QString& id, int author, const QString& text, int minutesAgo,
                             QList<Attachment> attachments) {
            Message m = messageBy(author, id, clips.id, text, now.addSecs(-60 * minutesAgo));
            m.attachments = std::move(attachments);
            doc.appendMessage(StoredMessage::fromMessage(m));
        };
        add(QStringLiteral("clip-1"), 1, QStringLiteral("Guess what flowered. No peeking."), 30,
            {storedFile(media, QStringLiteral("clip-spoiler"), samplePhoto(7), QStringLiteral("image/jpeg"),
                        true)});
        add(QStringLiteral("clip-2"), 2, QStringLiteral("The ball test, as promised."), 20,
            {storedFile(media, QStringLiteral("clip-video"), video, QStringLiteral("video/webm"), false)});
        // This attachment is never put into MediaStore, so its message refers to a file the folder
        // does not hold; its size of 1000 is only a recorded value.
        const Attachment gone{QStringLiteral("clip-gone"),
                              QStringLiteral("clip-gone"),
                              QStringLiteral("image/jpeg"),
                              1000,
                              false,
                              std::nullopt};
        add(QStringLiteral("clip-3"), 0, QStringLiteral("This one was lost in the move."), 10, {gone});
        // The account is found from the session user the sign-up left; a negative index means no
        // match and throws.
        const int self = checks::findAccount(doc, doc.sessionUserId.value_or(QString()));
        if (self < 0)
            throw std::runtime_error("the account is not signed in");
        Message mine;
        mine.id = QStringLiteral("mine-1");
        mine.channelId = clips.id;
        mine.authorId = doc.users.at(self).profile.id;
        mine.author = PublicProfile{mine.authorId, doc.users.at(self).profile.displayName, {}};
        mine.content = QStringLiteral("Watering at six tomorrow.");
        mine.createdAt = isoTimestamp(now.addSecs(-60 * 5));
        doc.appendMessage(StoredMessage::fromMessage(mine));
    };
    // The coroutine lambda captures nothing and takes store and fill as parameters, so both live
    // in the coroutine frame while the task runs; captures of a coroutine lambda would end with
    // the lambda object. The fill may take up to kFillTimeout.
    runTask([](PreviewStore& store,
               auto fill) -> QCoro::Task<void> { co_await store.change(std::move(fill)); }(store, fill),
            QStringLiteral("fill"), kFillTimeout);
}

QList<Message> storedMessages(const QString& folder, const QString& channelId) {
    PreviewStore store(folder, systemClock());
    QList<Message> messages;
    // Keeps the order in which the store's load returns the messages, filtering only by channel.
    for (const StoredMessagePtr& stored : store.load()->messages()) {
        if (stored->channelId() == channelId)
            messages.append(stored->message());
    }
    return messages;
}

int loadedMessages(AppDriver& app) {
    // A value that does not convert to an integer reads as 0.
    return app.property(QStringLiteral("messageList"), QStringLiteral("count")).toInt();
}

bool loadEarlierPage(AppDriver& app) {
    const QString bar = QStringLiteral("messageScrollBar");
    const QString button = QStringLiteral("loadEarlierButton");
    const double barHeight = app.find(bar).value(QStringLiteral("height")).toDouble();
    // An offset of 1 - height/2 from the bar's centre is one pixel below its top; for a 400-pixel
    // bar that is -199. Pressing and releasing there acts as a click at the top.
    if (!app.mouse(bar, QStringLiteral("press"), 0, 1 - barHeight / 2) ||
        !app.mouse(bar, QStringLiteral("release"), 0, 1 - barHeight / 2))
        return false;
    const double listTop = app.find(QStringLiteral("messageList")).value(QStringLiteral("y")).toDouble();
    // The button counts as shown once its y is at or past the list's top; each wait here is capped
    // at 10 seconds.
    if (!AppDriver::waitUntil(
            [&] { return app.find(button).value(QStringLiteral("y")).toDouble() >= listTop; }, 10000))
        return false;
    // The count before the click is the baseline, so any growth counts as success, whatever the
    // page size.
    const int before = loadedMessages(app);
    return app.click(button) && AppDriver::waitUntil([&] { return loadedMessages(app) > before; }, 10000);
}

} // namespace tavrel::test

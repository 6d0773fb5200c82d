#pragma once

// A signed-in client on the real preview backend with a channel view open, and a way to fill a
// channel with many stored messages at chosen times (sending them would meet the send rate limit).

#include "../LayoutFixture.h"
#include "ChannelViewModel.h"
#include "PreviewDocument.h"
#include "PreviewStore.h"
#include "StoredMessage.h"
#include "Time.h"

#include <QSignalSpy>

namespace tavrel::test {

struct StoredLine {
    QString authorId;
    QString authorName;
    qint64 msAfterStart = 0;
    QString content;
};

class ChannelFixture : public LayoutFixture {
public:
    ChannelFixture() {
        me = signUp(QStringLiteral("Fern Lowe"), QStringLiteral("fern@example.org"));
        community = open();
    }

    // After the sample server's own messages, and before now.
    static QDateTime start() { return QDateTime::currentDateTimeUtc().addSecs(-2 * 3600); }

    // Adds stored messages to a channel, ids "line-N" in order, as if others had written them.
    void storeLines(const QString& channelId, const QList<StoredLine>& lines) {
        using namespace preview;
        auto doc = *PreviewDocument::fromJsonText(*store.get(PreviewStore::documentKey()));
        const QDateTime base = start();
        for (const StoredLine& line : lines) {
            Message m;
            m.id = QStringLiteral("line-%1").arg(m_stored++, 5, 10, QLatin1Char('0'));
            m.channelId = channelId;
            m.authorId = line.authorId;
            m.author = PublicProfile{line.authorId, line.authorName, {}};
            m.content = line.content;
            m.createdAt = isoTimestamp(base.addMSecs(line.msAfterStart));
            doc.appendMessage(StoredMessage::fromMessage(m));
        }
        store.set(PreviewStore::documentKey(), QString::fromUtf8(doc.toJsonText()));
    }
    void storeMany(const QString& channelId, int count) {
        QList<StoredLine> lines;
        for (int i = 0; i < count; ++i)
            lines.append({preview::seedIds::demo2, QStringLiteral("Ivy Marsh"), qint64(i) * 60000,
                          QStringLiteral("Line %1").arg(i)});
        storeLines(channelId, lines);
    }

    // A channel view on the channel, with its first page loaded.
    std::unique_ptr<ChannelViewModel> view(const QString& serverId, const QString& channelId) {
        if (community->serverId() != serverId)
            openServer(*community, serverId);
        auto model = std::make_unique<ChannelViewModel>();
        model->setCommunity(community.get());
        model->setChannelId(channelId);
        model->start();
        if (!QTest::qWaitFor([&] { return model->status() != QLatin1String("loading"); }, 5000))
            throw std::runtime_error("the channel's messages did not load");
        return model;
    }

    QStringList contents(const ChannelViewModel& model) const {
        QStringList out;
        for (const MessageRow& row : model.messages()->rows())
            out.append(row.content);
        return out;
    }

    Profile me;
    std::unique_ptr<CommunityContext> community;

private:
    int m_stored = 0;
};

} // namespace tavrel::test

#pragma once

// Data folders for driving the channel view of the real program: an account signed in to the
// preview backend, many stored messages in the sample server's #general, and a media channel with a
// spoiler photo, a video and a photo whose stored file is gone; and the steps of paging back.

#include "Records.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tavrel::test {

// The media channel "clips" that fillChannelFolder adds to the sample server.
QString clipsChannelId();
// "/s/<server>/c/<channel>" for a channel of the sample server.
QString channelAddress(const QString& channelId);

// Makes `folder` a data folder with the account "Bench Person" (bench@example.com, "correct horse")
// signed in, `count` messages in #general (`images` of them with a photo; the first reads "The very
// first message.") and the media channel, whose video is the file at `clipPath`; its newest message,
// "mine-1", is the account's own.
void fillChannelFolder(const QString& folder, int count, int images, const QString& clipPath);

// The messages stored in a channel, oldest first.
QList<Message> storedMessages(const QString& folder, const QString& channelId);

// A JPEG photo of 640×400, different for every index.
QByteArray samplePhoto(int index);

class AppDriver;

// The messages the channel view has loaded so far.
int loadedMessages(AppDriver& app);

// As a person pages back: the list's scroll bar is pressed at its top, then "Load earlier messages"
// clicked; true once more messages are loaded.
bool loadEarlierPage(AppDriver& app);

} // namespace tavrel::test

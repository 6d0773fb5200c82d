// Two (or more) people at once on the hosted backend: messages, edits and deletions arrive live
// (a delete names only the removed row's key, and the listeners need nothing more),
// mentions reach the mentioned, the voice roster follows who is in voice (and drops a connection
// that dies), voice received reach only the addressed peer, and after the service restarts the
// listeners carry on without hearing anything twice.

#include "HostedPeople.h"
#include "TestMain.h"

using namespace tavrel;
using namespace tavrel::hosted;
using namespace tavrel::testing;

namespace {

struct Community {
    Server server;
    QString text;
    QString voice;
};

// A server of the first person, joined by the others, with a text and a voice channel.
Community makeCommunity(std::vector<Person*> people) {
    Community c;
    c.server = runTask(people.front()->b().createServer(QStringLiteral("Live")));
    c.text = runTask(people.front()->b().listChannels(c.server.id)).first().id;
    c.voice = runTask(people.front()->b().createChannel(c.server.id, QStringLiteral("talk"),
                                                        {QStringLiteral("voice"), {}}))
                  .id;
    for (std::size_t i = 1; i < people.size(); ++i)
        runTask(people[i]->b().joinServer(c.server.inviteCode));
    return c;
}

bool joined(const Person& person, const QString& name) {
    return person.b().client().realtime().isJoined(name);
}

VoicePeer inVoice(const Person& person, const QString& channelId) {
    VoicePeer peer;
    peer.userId = person.id;
    peer.name = person.name;
    peer.channelId = channelId;
    return peer;
}

QStringList rosterIds(const QList<VoicePeer>& roster) {
    QStringList ids;
    for (const VoicePeer& peer : roster)
        ids << peer.userId;
    ids.sort();
    return ids;
}

QStringList peerIds(const QList<VoiceCallPeer>& peers) {
    QStringList ids;
    for (const VoiceCallPeer& peer : peers)
        ids << peer.id;
    ids.sort();
    return ids;
}

QStringList sorted(QStringList ids) {
    ids.sort();
    return ids;
}

struct Room {
    QList<QList<VoiceCallPeer>> peers;
    QList<std::pair<QString, VoiceSignal>> received;
    VoiceSession session;
};

std::unique_ptr<Room> enter(Person& person, const QString& channelId) {
    auto room = std::make_unique<Room>();
    Room* raw = room.get();
    room->session =
        person.b().joinVoice(channelId, VoiceSelf{person.id, person.name},
                             VoiceHandlers{[raw](const QList<VoiceCallPeer>& peers) { raw->peers << peers; },
                                           [raw](const QString& from, const VoiceSignal& signal) {
                                               raw->received.append({from, signal});
                                           }});
    return room;
}

} // namespace

class HostedLiveTest : public QObject {
    Q_OBJECT

private slots:
    // Each step waits for the expected count before checking it, so the events must arrive in
    // order: the insert, then the edit, then the two deletes. The later steps test server activity
    // and unsubscribing.
    void messagesEditsAndDeletionsArriveLive() {
        Person ana = signUp(QStringLiteral("Ana"));
        Person bo = signUp(QStringLiteral("Bo"));
        // With two people, Ana owns the server and Bo is the member who listens.
        const Community c = makeCommunity({&ana, &bo});
        QList<MessageChange> heard;
        // The listener runs only while `watch` is alive or until it is cancelled. Cancelling it is
        // what the end of this test checks.
        Subscription watch = bo.b().onMessages(c.text, [&](const MessageChange& change) { heard << change; });
        int activity = 0;
        Subscription serverWatch = bo.b().onServerActivity(c.server.id, [&] { ++activity; });
        // Both realtime channels must be joined before anything is sent. Without this wait, the
        // first insert could go out before Bo listens, and `heard` would never reach 1.
        QVERIFY(
            waitFor([&] { return joined(bo, "messages-" + c.text) && joined(bo, "server-" + c.server.id); }));

        const Message sent = runTask(ana.b().sendMessage(c.text, QStringLiteral("hello Bo"), {}));
        QVERIFY(waitFor([&] { return heard.size() == 1; }));
        QCOMPARE(heard[0].type, MessageChange::Type::Upsert);
        QCOMPARE(heard[0].message->id, sent.id);
        QCOMPARE(heard[0].message->content, QStringLiteral("hello Bo"));
        QCOMPARE(heard[0].message->author.displayName, QStringLiteral("Ana"));

        runTask(ana.b().editMessage(sent.id, QStringLiteral("hello again")));
        QVERIFY(waitFor([&] { return heard.size() == 2; }));
        QCOMPARE(heard[1].type, MessageChange::Type::Upsert);
        QCOMPARE(heard[1].message->content, QStringLiteral("hello again"));
        // An edit arrives as another Upsert of the same message. Only `editedAt` being set tells
        // it apart from the first send.
        QVERIFY(heard[1].message->editedAt);

        runTask(ana.b().deleteMessage(sent.id));
        QVERIFY(waitFor([&] { return heard.size() == 3; }));
        QCOMPARE(heard[2].type, MessageChange::Type::Remove);
        QCOMPARE(heard[2].id, sent.id);

        // A row removed outright announces only its key: the listener hears the id.
        const Message gone = runTask(ana.b().sendMessage(c.text, QStringLiteral("short-lived"), {}));
        QVERIFY(waitFor([&] { return heard.size() == 4; }));
        // The row is deleted straight in the database, past the client's own delete call. The only
        // thing that reaches Bo is the realtime delete event, and it carries just the row's key.
        sharedStack().sql(sharedStack().project(),
                          QStringLiteral("delete from public.messages where id = '%1'").arg(gone.id));
        QVERIFY(waitFor([&] { return heard.size() == 5; }));
        QCOMPARE(heard[4].type, MessageChange::Type::Remove);
        QCOMPARE(heard[4].id, gone.id);

        // Server activity: a new channel and a ban call the listener; another server's change does not.
        const Server elsewhere = runTask(ana.b().createServer(QStringLiteral("Elsewhere")));
        runTask(ana.b().createChannel(elsewhere.id, QStringLiteral("other"), {}));
        runTask(ana.b().createChannel(c.server.id, QStringLiteral("fresh"), {}));
        QVERIFY(waitFor([&] { return activity >= 1; }));
        // Later steps compare against this count with `>`. A channel, join or ban may call the
        // listener more than once and the test still passes.
        const int afterChannel = activity;
        // Cy's join is itself server activity. The ban that follows must then raise the count
        // again.
        Person cy = signUp(QStringLiteral("Cy"));
        runTask(cy.b().joinServer(c.server.inviteCode));
        QVERIFY(waitFor([&] { return activity > afterChannel; }));
        const int afterJoin = activity;
        runTask(ana.b().banMember(c.server.id, cy.id, QStringLiteral("Not welcome in here.")));
        QVERIFY(waitFor([&] { return activity > afterJoin; }));

        // After unsubscribing nothing more arrives (a second listener shows that something was sent).
        watch.cancel();
        // Cancelling a second time must be harmless.
        watch.cancel();
        const int count = int(heard.size());
        QList<MessageChange> other;
        // A new listener on the same channel proves the next message was really broadcast. So if
        // `heard` stays at `count`, the cancelled listener got nothing.
        Subscription second =
            bo.b().onMessages(c.text, [&](const MessageChange& change) { other << change; });
        QVERIFY(waitFor([&] { return joined(bo, "messages-" + c.text); }));
        runTask(ana.b().sendMessage(c.text, QStringLiteral("only the second hears"), {}));
        QVERIFY(waitFor([&] { return other.size() == 1; }));
        QCOMPARE(heard.size(), count);
    }

    // Each delete is checked both through the backend's listeners and as the raw change event on
    // the wire.
    void deletionsAnnounceOnlyTheKey() {
        Person ana = signUp(QStringLiteral("Ana"));
        Person bo = signUp(QStringLiteral("Bo"));
        Person cy = signUp(QStringLiteral("Cy"));
        const Community c = makeCommunity({&ana, &bo, &cy});
        const Channel doomed = runTask(ana.b().createChannel(c.server.id, QStringLiteral("doomed"), {}));
        const Message gone = runTask(ana.b().sendMessage(c.text, QStringLiteral("short-lived"), {}));

        // The deletes as they come off the wire, beside the backend's own listeners.
        QHash<QString, PostgresChange> wire; // table -> its delete
        ChannelConfig config;
        const QString inServer = QStringLiteral("server_id=eq.") + c.server.id;
        // Only DELETE events are bound. Messages are filtered to the one text channel, while
        // channels and memberships are filtered to the server.
        config.changes = {
            ChangeBinding{QStringLiteral("DELETE"), QStringLiteral("messages"), "channel_id=eq." + c.text},
            ChangeBinding{QStringLiteral("DELETE"), QStringLiteral("channels"), inServer},
            ChangeBinding{QStringLiteral("DELETE"), QStringLiteral("server_members"), inServer}};
        ChannelHandlers handlers;
        handlers.onChange = [&](const PostgresChange& change) { wire.insert(change.table, change); };
        // The channel name differs from the backend's `messages-` and `server-` channels, so this
        // extra subscription stands beside them and does not replace them.
        std::shared_ptr<RealtimeChannel> raw =
            bo.b().client().realtime().open("deletes-" + c.server.id, config, handlers);
        QList<MessageChange> heard;
        Subscription watch = bo.b().onMessages(c.text, [&](const MessageChange& change) { heard << change; });
        int activity = 0;
        Subscription serverWatch = bo.b().onServerActivity(c.server.id, [&] { ++activity; });
        QVERIFY(waitFor([&] {
            return joined(bo, "deletes-" + c.server.id) && joined(bo, "messages-" + c.text) &&
                   joined(bo, "server-" + c.server.id);
        }));

        sharedStack().sql(sharedStack().project(),
                          QStringLiteral("delete from public.messages where id = '%1'").arg(gone.id));
        QVERIFY(waitFor([&] { return heard.size() == 1; }));
        QCOMPARE(heard[0].type, MessageChange::Type::Remove);
        QCOMPARE(heard[0].id, gone.id);

        runTask(ana.b().deleteChannel(doomed.id));
        QVERIFY(waitFor([&] { return activity >= 1; }));
        QStringList channels;
        for (const Channel& channel : runTask(bo.b().listChannels(c.server.id)))
            channels << channel.id;
        QVERIFY(!channels.contains(doomed.id));

        const int afterChannel = activity;
        // Cy leaving removes Cy's `server_members` row. That is the third kind of delete the wire
        // must report.
        runTask(cy.b().leaveServer(c.server.id));
        QVERIFY(waitFor([&] { return activity > afterChannel; }));
        QStringList members;
        for (const Member& member : runTask(bo.b().listMembers(c.server.id)))
            members << member.userId;
        QCOMPARE(sorted(members), sorted({ana.id, bo.id}));

        // Each delete held nothing but the removed row's key.
        QVERIFY(waitFor([&] { return wire.size() == 3; }));
        // The expected old records hold only primary keys. For `server_members` this is the pair
        // (`server_id`, `user_id`), because a membership has no single id.
        const QList<std::pair<QString, QJsonObject>> keys{
            {QStringLiteral("messages"), QJsonObject{{"id", gone.id}}},
            {QStringLiteral("channels"), QJsonObject{{"id", doomed.id}}},
            {QStringLiteral("server_members"), QJsonObject{{"server_id", c.server.id}, {"user_id", cy.id}}}};
        for (const auto& [table, key] : keys) {
            QCOMPARE(wire.value(table).type, QStringLiteral("DELETE"));
            // The new record of a delete is empty. Together with the exact `oldRecord` match, this
            // shows no other column was sent.
            QVERIFY(wire.value(table).record.isEmpty());
            QCOMPARE(wire.value(table).oldRecord, key);
        }
    }

    void mentionReachesTheMentioned() {
        Person ana = signUp(QStringLiteral("Ana"));
        Person bo = signUp(QStringLiteral("Bo"));
        const Community c = makeCommunity({&ana, &bo});
        int bosMentions = 0;
        int anasMentions = 0;
        // Each person watches only their own mentions, on a channel named from their own user id.
        Subscription bosWatch = bo.b().watchMentions([&] { ++bosMentions; });
        Subscription anasWatch = ana.b().watchMentions([&] { ++anasMentions; });
        QVERIFY(
            waitFor([&] { return joined(bo, "mentions:" + bo.id) && joined(ana, "mentions:" + ana.id); }));
        runTask(ana.b().sendMessage(c.text, QStringLiteral("@bo look at this"), {}));
        QVERIFY(waitFor([&] { return bosMentions == 1; }));
        // Besides the live callback, the mention is stored and can be listed, tied to the channel
        // where it was written.
        const QList<Mention> mentions = runTask(bo.b().listMentions());
        QCOMPARE(mentions.size(), 1);
        QCOMPARE(mentions.first().channelId, c.text);
        runTask(bo.b().sendMessage(c.text, QStringLiteral("@ana seen it"), {}));
        QVERIFY(waitFor([&] { return anasMentions == 1; }));
        // Bo writing a message that mentions Ana must not count as a mention of Bo.
        QCOMPARE(bosMentions, 1);
    }

    void rosterFollowsWhoIsInVoice() {
        Person ana = signUp(QStringLiteral("Ana"));
        Person bo = signUp(QStringLiteral("Bo"));
        const Community c = makeCommunity({&ana, &bo});
        QList<QList<VoicePeer>> anaSees;
        QList<QList<VoicePeer>> boSees;
        Subscription anaWatch =
            ana.b().watchVoiceRoster(c.server.id, [&](const QList<VoicePeer>& r) { anaSees << r; });
        Subscription boWatch =
            bo.b().watchVoiceRoster(c.server.id, [&](const QList<VoicePeer>& r) { boSees << r; });
        // Each watcher is called once with the current roster as soon as it subscribes. Ana's
        // first call is empty because nobody is in voice yet.
        QVERIFY(waitFor([&] { return !anaSees.isEmpty() && !boSees.isEmpty(); }));
        QVERIFY(anaSees.first().isEmpty());

        VoicePeer anaEntry = inVoice(ana, c.voice);
        // `speaking` is set so that the full-entry compare below shows extra fields travel with
        // the presence, not just the ids.
        anaEntry.speaking = true;
        ana.b().setVoicePresence(c.server.id, anaEntry);
        // The wait checks `last()` because the roster may be reported several times before it
        // settles.
        QVERIFY(waitFor([&] { return rosterIds(boSees.last()) == QStringList{ana.id}; }));
        QCOMPARE(boSees.last().first(), anaEntry);
        bo.b().setVoicePresence(c.server.id, inVoice(bo, c.voice));
        QVERIFY(waitFor([&] { return rosterIds(anaSees.last()) == sorted({ana.id, bo.id}); }));

        // A second watcher of the same server shares the state and hears the roster at once.
        QList<QList<VoicePeer>> late;
        Subscription lateWatch =
            ana.b().watchVoiceRoster(c.server.id, [&](const QList<VoicePeer>& r) { late << r; });
        QVERIFY(waitFor([&] { return !late.isEmpty(); }));
        QCOMPARE(rosterIds(late.first()), sorted({ana.id, bo.id}));
        // The second watch on the same server reuses the open realtime channel. Ana's client still
        // has exactly one channel open.
        QCOMPARE(ana.b().client().realtime().openChannelCount(), 1);

        // `std::nullopt` takes Ana out of voice. Putting her back in should restore two entries.
        ana.b().setVoicePresence(c.server.id, std::nullopt);
        QVERIFY(waitFor([&] { return rosterIds(boSees.last()) == QStringList{bo.id}; }));
        ana.b().setVoicePresence(c.server.id, inVoice(ana, c.voice));
        QVERIFY(waitFor([&] { return rosterIds(boSees.last()).size() == 2; }));

        // Bo's connection dies without a word: the service drops Bo's entry.
        bo.backend.reset();
        QVERIFY(waitFor([&] { return rosterIds(anaSees.last()) == QStringList{ana.id}; }));
        QCOMPARE(rosterIds(late.last()), QStringList{ana.id});
    }

    void voiceSignalsReachOnlyTheAddressedPeer() {
        Person ana = signUp(QStringLiteral("Ana"));
        Person bo = signUp(QStringLiteral("Bo"));
        Person cy = signUp(QStringLiteral("Cy"));
        Person outsider = signUp(QStringLiteral("Outsider"));
        const Community c = makeCommunity({&ana, &bo, &cy});
        auto anaRoom = enter(ana, c.voice);
        auto boRoom = enter(bo, c.voice);
        auto cyRoom = enter(cy, c.voice);
        auto outsiderRoom = enter(outsider, c.voice);
        // Each member sees only the other two, never themselves. The outsider is left out of this
        // wait because it must never appear.
        QVERIFY(waitFor([&] {
            return !anaRoom->peers.isEmpty() && peerIds(anaRoom->peers.last()) == sorted({bo.id, cy.id}) &&
                   !boRoom->peers.isEmpty() && peerIds(boRoom->peers.last()) == sorted({ana.id, cy.id}) &&
                   !cyRoom->peers.isEmpty() && peerIds(cyRoom->peers.last()) == sorted({ana.id, bo.id});
        }));
        QCOMPARE(anaRoom->peers.last().first().name.isEmpty(), false);

        const VoiceSignal offer{{"type", "offer"}, {"sdp", "v=0 for Bo"}};
        // Signals are addressed by user id. `received` records the sender's id next to the signal.
        anaRoom->session.send(bo.id, offer);
        QVERIFY(waitFor([&] { return boRoom->received.size() == 1; }));
        QCOMPARE(boRoom->received.first(), (std::pair<QString, VoiceSignal>{ana.id, offer}));
        // Cy hears the next signal, meant for Cy, and never the one before it.
        const VoiceSignal forCy{{"type", "offer"}, {"sdp", "v=0 for Cy"}};
        anaRoom->session.send(cy.id, forCy);
        anaRoom->session.send(outsider.id, forCy);
        QVERIFY(waitFor([&] { return cyRoom->received.size() == 1; }));
        // Cy's first and only signal is the one meant for Cy. So the earlier offer to Bo never
        // reached Cy.
        QCOMPARE(cyRoom->received.first().second, forCy);
        const VoiceSignal answer{{"type", "answer"}};
        boRoom->session.send(ana.id, answer);
        QVERIFY(waitFor([&] { return anaRoom->received.size() == 1; }));
        QCOMPARE(anaRoom->received.first(), (std::pair<QString, VoiceSignal>{bo.id, answer}));
        QCOMPARE(boRoom->received.size(), 1);
        QCOMPARE(cyRoom->received.size(), 1);
        // Someone outside the server may not enter the room: never a peer, never a signal.
        QVERIFY(outsiderRoom->peers.isEmpty() && outsiderRoom->received.isEmpty());
        QVERIFY(!joined(outsider, "voice:" + c.voice));
        outsiderRoom->session.send(ana.id, offer);

        // Leaving takes the person out of the others' peer lists.
        cyRoom->session.leave();
        // Leaving a second time must be harmless.
        cyRoom->session.leave();
        QVERIFY(waitFor([&] { return peerIds(anaRoom->peers.last()) == QStringList{bo.id}; }));
        // Destroying the Room destroys its session, which leaves the room the same way `leave()`
        // does.
        boRoom.reset(); // a session that goes leaves too
        QVERIFY(waitFor([&] { return anaRoom->peers.last().isEmpty(); }));
        QCOMPARE(anaRoom->received.size(), 1);
    }

    // Last: the service restarts under everyone.
    void listenersCarryOnAfterTheServiceRestarts() {
        Person ana = signUp(QStringLiteral("Ana"));
        Person bo = signUp(QStringLiteral("Bo"));
        const Community c = makeCommunity({&ana, &bo});
        QList<MessageChange> heard;
        Subscription watch = bo.b().onMessages(c.text, [&](const MessageChange& change) { heard << change; });
        QList<QList<VoicePeer>> boSees;
        Subscription roster =
            bo.b().watchVoiceRoster(c.server.id, [&](const QList<VoicePeer>& r) { boSees << r; });
        ana.b().setVoicePresence(c.server.id, inVoice(ana, c.voice));
        QVERIFY(
            waitFor([&] { return !boSees.isEmpty() && rosterIds(boSees.last()) == QStringList{ana.id}; }));
        QVERIFY(waitFor([&] { return joined(bo, "messages-" + c.text); }));

        // Every `connectionLostChanged` value is recorded. A restart should give `true` and then
        // `false`.
        QList<bool> lost;
        QObject::connect(&bo.b().client().realtime(), &RealtimeClient::connectionLostChanged,
                         &bo.b().client().realtime(), [&](bool value) { lost << value; });
        QString error;
        QVERIFY2(sharedStack().restartService(sharedStack().project(), &error), qPrintable(error));
        QVERIFY(waitFor([&] { return lost.size() >= 2 && !bo.b().client().realtime().connectionLost(); }));
        QCOMPARE(lost.first(), true);
        QVERIFY(waitFor([&] { return joined(bo, "messages-" + c.text); }));
        // Ana's entry is announced again after her rejoin.
        QVERIFY(waitFor([&] { return rosterIds(boSees.last()) == QStringList{ana.id}; }));

        const Message first = runTask(ana.b().sendMessage(c.text, QStringLiteral("after the restart"), {}));
        QVERIFY(waitFor([&] { return heard.size() == 1; }));
        const Message second = runTask(ana.b().sendMessage(c.text, QStringLiteral("and once more"), {}));
        QVERIFY(waitFor([&] { return heard.size() >= 2; }));
        // After waiting for at least two messages, exactly two have arrived, in order. A listener
        // joined again must not hear a message twice.
        QCOMPARE(heard.size(), 2);
        QCOMPARE(heard[0].message->id, first.id);
        QCOMPARE(heard[1].message->id, second.id);
    }
};

static const tavrel::test::TestClassRegistration<HostedLiveTest> registration;

#include "tst_HostedLive.moc"

// The connection to a hosted project, against tavrel-service on a real PostgreSQL over TLS: REST
// reads and writes, sign-up, sign-in, refresh and sign-out, the session kept in a real credential
// store, storage, and realtime channels with row changes, broadcasts, presence, private channels
// and rejoining after the service restarts; an extra certificate authority is trusted besides the
// system's.

#include "FriendlyError.h"
#include "HostedTestSupport.h"
#include "HttpTransport.h"
#include "KeychainCredentialStore.h"
#include "Rules.h"
#include "ServiceClient.h"
#include "SharedStack.h"
#include "TestMain.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace tavrel;
using namespace tavrel::hosted;
using namespace tavrel::testing;

namespace {

// A credential store that cannot be used, as on a computer without one.
class MissingCredentialStore : public CredentialStore {
public:
    // Every operation throws CredentialStoreError. The unreachable co_return makes each body a
    // coroutine, so the exception is carried by the returned task and comes out when the caller
    // awaits it, not when the call is made.
    QCoro::Task<std::optional<QByteArray>> read(QString) override {
        throw CredentialStoreError(QStringLiteral("No keychain service available"));
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString, QByteArray) override {
        throw CredentialStoreError(QStringLiteral("No keychain service available"));
        co_return;
    }
    QCoro::Task<void> remove(QString) override {
        throw CredentialStoreError(QStringLiteral("No keychain service available"));
        co_return;
    }
};

std::unique_ptr<ServiceClient> newClient(ServiceOptions options, CredentialStore* store = nullptr) {
    return std::make_unique<ServiceClient>(std::move(options), store);
}

// A client for the shared stack's default project, with no credential store passed.
std::unique_ptr<ServiceClient> newClient() {
    return newClient(clientOptions(sharedStack().project()));
}

struct Account {
    QString id;
    QString email;
};

// Signs up with a unique address and the metadata flags given as the strings "true". If no session
// comes back, it throws with the service's message when there is one, so the test fails there
// instead of going on without a signed-in user.
Account signUp(ServiceClient& client, const QString& name) {
    const QString email = uniqueEmail(name);
    const AuthAnswer answer = runTask(client.auth().signUp(
        email, kPassword,
        QJsonObject{{"display_name", name}, {"age_confirmed", "true"}, {"rules_accepted", "true"}}));
    if (!answer.session)
        throw std::runtime_error("sign-up gave no session: " +
                                 (answer.error ? answer.error->message.toStdString() : std::string()));
    return Account{answer.session->user.id, email};
}

// Runs one query to completion through runTask and returns its result.
ServiceResult rest(ServiceClient& client, RestQuery query) {
    return runTask(client.rest().run(std::move(query)));
}

// Gives "ok" or the error message, for use in QVERIFY2 texts and thrown errors.
QString okText(const ServiceResult& result) {
    return result.ok() ? QStringLiteral("ok") : result.error->message;
}

// Makes a server; gives its id and its first channel's id.
std::pair<QString, QString> makeServer(ServiceClient& client, const QString& name) {
    // create_server must return the new server's id as a JSON string. The first channel is then
    // read by ascending position. If that read gave no rows, at(0) would give an undefined value
    // and the channel id an empty string.
    const ServiceResult made =
        rest(client, RestQuery::rpc("create_server", QJsonObject{{"server_name", name}}));
    if (!made.ok() || !made.data.isString())
        throw std::runtime_error("create_server failed: " + okText(made).toStdString());
    const QString serverId = made.data.toString();
    const ServiceResult channels =
        rest(client, RestQuery::from("channels").select("id").eq("server_id", serverId).order("position"));
    return {serverId, channels.data.toArray().at(0).toObject().value("id").toString()};
}

// Events a realtime channel heard.
struct Heard {
    QList<PostgresChange> changes;
    QList<std::pair<QString, QJsonObject>> broadcasts;
    QList<PresenceEvent> presence;
    QList<ChannelStatus> statuses;

    // The number of times a status was reported. A count of 2 for Subscribed is how a test tells a
    // rejoin from the first join.
    int count(ChannelStatus status) const { return int(statuses.count(status)); }
};

// Every event the channel reports is appended to the matching list in `heard`. The returned
// channel belongs to the caller, and resetting it leaves the channel, which the presence test
// relies on.
std::unique_ptr<RealtimeChannel> listen(ServiceClient& client, const QString& name, ChannelConfig config,
                                        std::shared_ptr<Heard> heard) {
    ChannelHandlers handlers;
    handlers.onChange = [heard](const PostgresChange& change) { heard->changes.append(change); };
    handlers.onBroadcast = [heard](const QString& event, const QJsonObject& payload) {
        heard->broadcasts.append({event, payload});
    };
    handlers.onPresence = [heard](const PresenceEvent& event) { heard->presence.append(event); };
    handlers.onStatus = [heard](ChannelStatus status) { heard->statuses.append(status); };
    return client.realtime().open(name, std::move(config), std::move(handlers));
}

// Sorted so that comparisons do not depend on the order of the presence map.
QStringList presentKeys(const RealtimeChannel& channel) {
    QStringList keys;
    for (const auto& [key, metas] : channel.presence())
        keys << key;
    keys.sort();
    return keys;
}

} // namespace

class ServiceClientTest : public QObject {
    Q_OBJECT

private slots:
    // Covers reads and writes against one new server, checked through the data the service sends
    // back.
    void restReadsAndWrites() {
        auto client = newClient();
        const Account alice = signUp(*client, "Alice");
        const auto [serverId, firstChannel] = makeServer(*client, "Den");

        const ServiceResult server =
            rest(*client, RestQuery::from("servers").select("*").eq("id", serverId).single());
        QVERIFY2(server.ok(), qPrintable(okText(server)));
        QCOMPARE(server.data.toObject().value("name").toString(), QStringLiteral("Den"));
        QCOMPARE(server.data.toObject().value("owner_id").toString(), alice.id);

        const QString nobody = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const ServiceResult none =
            rest(*client, RestQuery::from("servers").select("*").eq("id", nobody).single());
        // single() with no matching row fails with the service code PGRST116, while maybeSingle()
        // on the same filter succeeds with null data.
        QVERIFY(!none.ok());
        QCOMPARE(none.error->code, std::optional<QString>(QStringLiteral("PGRST116")));
        const ServiceResult maybe =
            rest(*client, RestQuery::from("servers").select("*").eq("id", nobody).maybeSingle());
        QVERIFY(maybe.ok());
        QVERIFY(maybe.data.isNull());

        // A write that reads back what it wrote; a list read with order, filters and limit.
        for (int i = 1; i <= 3; ++i) {
            const ServiceResult made =
                rest(*client, RestQuery::from("channels")
                                  .insert(QJsonObject{{"server_id", serverId},
                                                      {"name", QStringLiteral("room-%1").arg(i)},
                                                      {"position", i},
                                                      {"created_by", alice.id}})
                                  .select("id, name, position")
                                  .single());
            QVERIFY2(made.ok(), qPrintable(okText(made)));
            QCOMPARE(made.data.toObject().value("position").toInt(), i);
        }
        // The in-filter leaves out the default channel. Sorting by descending position then takes
        // the top two, giving room-3 at position 3 and room-2 at position 2; ordering by name only
        // settles ties.
        const ServiceResult ordered = rest(*client, RestQuery::from("channels")
                                                        .select("name")
                                                        .eq("server_id", serverId)
                                                        .in("name", {"room-1", "room-2", "room-3"})
                                                        .order("position", Order::Descending)
                                                        .order("name")
                                                        .limit(2));
        QCOMPARE(ordered.data.toArray(),
                 (QJsonArray{QJsonObject{{"name", "room-3"}}, QJsonObject{{"name", "room-2"}}}));

        const ServiceResult renamed = rest(*client, RestQuery::from("servers")
                                                        .update(QJsonObject{{"name", "Burrow"}})
                                                        .eq("id", serverId)
                                                        .select("*")
                                                        .single());
        QCOMPARE(renamed.data.toObject().value("name").toString(), QStringLiteral("Burrow"));

        // Both eq filters apply together, so only room-1 of this server is removed.
        QVERIFY(
            rest(*client, RestQuery::from("channels").remove().eq("server_id", serverId).eq("name", "room-1"))
                .ok());
        const ServiceResult left =
            rest(*client, RestQuery::from("channels").select("name").eq("server_id", serverId).order("name"));
        QCOMPARE(left.data.toArray().size(), 3); // the first channel, room-2, room-3

        // A list insert with rows of different columns, and a procedure with named parameters.
        const ServiceResult rules = rest(
            *client, RestQuery::from("channel_access")
                         .insert(QJsonArray{QJsonObject{{"channel_id", firstChannel}, {"can_view", true}},
                                            QJsonObject{{"channel_id", firstChannel},
                                                        {"can_send", false},
                                                        {"role_id", QJsonValue::Null}}})
                         .select("channel_id, can_view, can_send"));
        QVERIFY2(rules.ok(), qPrintable(okText(rules)));
        QCOMPARE(rules.data.toArray().size(), 2);
        // Procedure arguments are sent by name; a null minutes value is passed as JSON null, and
        // the answer must be a non-empty code string.
        const ServiceResult code =
            rest(*client,
                 RestQuery::rpc("create_invite",
                                QJsonObject{{"sid", serverId}, {"minutes", QJsonValue::Null}, {"uses", 5}}));
        QVERIFY2(code.ok() && !code.data.toString().isEmpty(), qPrintable(okText(code)));

        // An upsert merges with the row of the same primary key.
        QVERIFY(rest(*client, RestQuery::from("feedback")
                                  .insert(QJsonObject{{"user_id", alice.id},
                                                      {"category", "idea"},
                                                      {"message", "Please add dark tiles."}}))
                    .ok());
        // single() works here because Alice has submitted exactly one feedback item.
        const QString feedbackId =
            rest(*client, RestQuery::from("feedback").select("id").eq("user_id", alice.id).single())
                .data.toObject()
                .value("id")
                .toString();
        // Both upserts name the same feedback_id and user_id, so the second merges into the first.
        // One row with value -1 remains.
        for (int value : {1, -1}) {
            const ServiceResult vote =
                rest(*client, RestQuery::from("feedback_votes")
                                  .upsert(QJsonObject{
                                      {"feedback_id", feedbackId}, {"user_id", alice.id}, {"value", value}}));
            QVERIFY2(vote.ok(), qPrintable(okText(vote)));
        }
        const ServiceResult votes =
            rest(*client, RestQuery::from("feedback_votes").select("value").eq("feedback_id", feedbackId));
        QCOMPARE(votes.data.toArray(), (QJsonArray{QJsonObject{{"value", -1}}}));
    }

    // Each name holds characters that mean something in a query or an in-list. If one leaked out
    // of its value, the read would go wrong: "Den&limit=0", for instance, would return no rows.
    // Every eq read must therefore give exactly its one server, and both in-reads must count all
    // seven.
    void valuesNeverChangeTheQuery() {
        auto client = newClient();
        signUp(*client, "Quoter");
        const QStringList names{"a,b",         "say \"hi\"", "x(y)",  "back\\slash",
                                "Den&limit=0", "plus+sign",  "50% #1"};
        QStringList ids;
        for (const QString& name : names)
            ids << makeServer(*client, name).first;
        for (int i = 0; i < names.size(); ++i) {
            const ServiceResult one =
                rest(*client, RestQuery::from("servers").select("id, name").eq("name", names[i]));
            QCOMPARE(one.data.toArray(), (QJsonArray{QJsonObject{{"id", ids[i]}, {"name", names[i]}}}));
        }
        const ServiceResult all = rest(*client, RestQuery::from("servers").select("id").in("name", names));
        QCOMPARE(all.data.toArray().size(), names.size());
        const ServiceResult byId =
            rest(*client, RestQuery::from("servers").select("name").in("id", ids).order("name"));
        QCOMPARE(byId.data.toArray().size(), names.size());
    }

    void signUpSignInSignOut() {
        auto first = newClient();
        auto second = newClient();
        QList<AuthEvent> firstEvents;
        QList<AuthEvent> secondEvents;
        Subscription a = first->auth().onAuthStateChange(
            [&](AuthEvent event, const std::optional<AuthSession>&) { firstEvents << event; });
        Subscription b = second->auth().onAuthStateChange(
            [&](AuthEvent event, const std::optional<AuthSession>&) { secondEvents << event; });
        // Waits for each listener's first event, InitialSession, so that later events are not
        // raced by subscription setup.
        QVERIFY(waitFor([&] { return !firstEvents.isEmpty() && !secondEvents.isEmpty(); }));

        const Account fox = signUp(*first, "Fox");
        const ServiceResult profile =
            rest(*first, RestQuery::from("profiles").select("display_name").eq("id", fox.id).single());
        QCOMPARE(profile.data.toObject().value("display_name").toString(), QStringLiteral("Fox"));
        const UserAnswer me = runTask(first->auth().user());
        QVERIFY(me.user);
        QCOMPARE(me.user->email, fox.email);

        const AuthAnswer wrong = runTask(second->auth().signInWithPassword(fox.email, "not the password"));
        QVERIFY(!wrong.session);
        // friendlyErrorFrom turns the service's code and message into the sentence shown to the
        // user; a missing code is passed as an empty string.
        QCOMPARE(friendlyErrorFrom(wrong.error->code.value_or(QString()), wrong.error->message),
                 QStringLiteral("That email and password don't match."));
        const AuthAnswer right = runTask(second->auth().signInWithPassword(fox.email, kPassword));
        QVERIFY(right.session);
        QCOMPARE(right.session->user.id, fox.id);

        // Signing out ends every session of the account: the other client's refresh is refused.
        QVERIFY(!runTask(first->auth().signOut()));
        QVERIFY(!first->auth().currentSession());
        // The refresh that fails also clears the second client's session and emits SignedOut,
        // which the event list below expects.
        QVERIFY(!runTask(second->auth().refreshSession()));
        QVERIFY(!second->auth().currentSession());
        QCOMPARE(firstEvents,
                 (QList<AuthEvent>{AuthEvent::InitialSession, AuthEvent::SignedIn, AuthEvent::SignedOut}));
        QCOMPARE(secondEvents,
                 (QList<AuthEvent>{AuthEvent::InitialSession, AuthEvent::SignedIn, AuthEvent::SignedOut}));
        // After sign-out, asking for the user gives an error instead of a user.
        QVERIFY(runTask(first->auth().user()).error);
    }

    void refreshBeforeExpiry() {
        ServiceOptions options = clientOptions(sharedStack().project());
        // With tokens lasting 3600 s and a margin of 3599 s, a refresh is due about one second
        // after sign-in. That fits well within the 10 s wait below.
        options.refreshMargin = std::chrono::seconds(3599); // the service's tokens live an hour
        auto client = newClient(options);
        signUp(*client, "Early");
        const QString before = client->auth().currentAccessToken();
        QList<AuthEvent> events;
        Subscription watch = client->auth().onAuthStateChange(
            [&](AuthEvent event, const std::optional<AuthSession>&) { events << event; });
        QVERIFY(waitFor([&] { return events.contains(AuthEvent::TokenRefreshed); }, 10000));
        QVERIFY(client->auth().currentAccessToken() != before);
        QVERIFY(runTask(client->auth().user()).user);
    }

    void overlappingRefreshesShareOneRequest() {
        auto client = newClient();
        signUp(*client, "Twice");
        // A second request would present a used refresh token, and the service would end the session.
        auto refresh = [](ServiceClient* c) -> QCoro::Task<bool> {
            QCoro::Task<bool> one = c->auth().refreshSession();
            QCoro::Task<bool> two = c->auth().refreshSession();
            const bool first = co_await std::move(one);
            const bool second = co_await std::move(two);
            co_return first&& second;
        };
        QVERIFY(runTask(refresh(client.get())));
        QVERIFY(runTask(client->auth().user()).user);
        QVERIFY(runTask(client->auth().refreshSession()));
    }

    void sessionKeptInCredentialStore() {
        KeychainCredentialStore store;
        // A unique entry name per run keeps this test's stored session apart from any other entry
        // in the store.
        const QString name = QStringLiteral("test session ") + QUuid::createUuid().toString();
        QString refreshToken;
        Account kept;
        {
            auto client = newClient(clientOptions(sharedStack().project(), name), &store);
            kept = signUp(*client, "Keeper");
            refreshToken = client->auth().currentSession()->refreshToken;
            // Storing may finish after sign-up returns, so the test polls the store until the
            // entry appears.
            QVERIFY(waitFor([&] { return runTask(store.read(name)).has_value(); }, 10000));
        }
        {
            auto client = newClient(clientOptions(sharedStack().project(), name), &store);
            // A new client with the same entry name restores the session from the store, and its
            // access token must be the restored one.
            const std::optional<AuthSession> session = runTask(client->auth().session());
            QVERIFY(session);
            QCOMPARE(session->user.id, kept.id);
            QCOMPARE(client->auth().currentAccessToken(), session->accessToken);
            const UserAnswer user = runTask(client->auth().user());
            QVERIFY2(user.user, qPrintable(user.error ? user.error->message : QString()));
            QVERIFY(!runTask(client->auth().signOut()));
            // Sign-out removes the stored entry, so the third client below starts with no session.
            QVERIFY(waitFor([&] { return !runTask(store.read(name)).has_value(); }, 10000));
        }
        auto client = newClient(clientOptions(sharedStack().project(), name), &store);
        QVERIFY(!runTask(client->auth().session()));

        // No token was written to a plain file anywhere in this run's home.
        const QString home = qEnvironmentVariable("TAVREL_KEYRING_HOME");
        QVERIFY2(!home.isEmpty(), "run under tests/hosted/with-keyring.sh");
        QDirIterator files(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!file.readAll().contains(refreshToken.toUtf8()), qPrintable(file.fileName()));
        }
    }

    // With every store operation throwing, sign-up still gives a working session and a notice is
    // sent. Sign-out still succeeds, and a later sign-in works too. The final comparison shows
    // that exactly one notice arrived over the whole run.
    void withoutCredentialStoreTheSessionLastsThisRun() {
        MissingCredentialStore store;
        auto client = newClient(clientOptions(sharedStack().project(), "nowhere"), &store);
        QStringList notices;
        Subscription watch = client->auth().onNotice([&](const QString& notice) { notices << notice; });
        const Account account = signUp(*client, "Passing");
        QVERIFY(waitFor([&] { return !notices.isEmpty(); }, 10000));
        QVERIFY(runTask(client->auth().signOut()) == std::nullopt);
        QVERIFY(runTask(client->auth().signInWithPassword(account.email, kPassword)).session);
        QVERIFY(runTask(client->auth().user()).user);
        QCOMPARE(notices, QStringList{AuthClient::sessionNotKeptNotice()});
    }

    void uploadsNeverOverwriteAndReportProgress() {
        auto client = newClient();
        const Account owner = signUp(*client, "Uploader");
        const auto [serverId, channelId] = makeServer(*client, "Files");
        const QString path =
            QStringLiteral("%1/%2/%3/%4.png")
                .arg(serverId, channelId, owner.id, QUuid::createUuid().toString(QUuid::WithoutBraces));
        // 300 KiB, large enough for the progress callback to be called during the upload.
        const QByteArray bytes(300 * 1024, 'p');
        qint64 lastSent = 0;
        qint64 lastTotal = 0;
        int calls = 0;
        const ServiceResult stored = runTask(
            client->storage().upload("media", path, bytes, "image/png", [&](qint64 sent, qint64 total) {
                ++calls;
                // Keeping the largest values seen, with no assumption about call order, the final
                // check requires the largest sent count to reach the largest total, and that total
                // to equal the size of the bytes.
                lastSent = std::max(lastSent, sent);
                lastTotal = std::max(lastTotal, total);
            }));
        QVERIFY(calls > 0);
        QVERIFY2(stored.ok(), qPrintable(okText(stored)));
        QCOMPARE(lastTotal, qint64(bytes.size()));
        QCOMPARE(lastSent, lastTotal);
        // A second upload to the same path fails with the service's own message, so uploads never
        // replace an existing object.
        const ServiceResult again =
            runTask(client->storage().upload("media", path, QByteArray("other"), "image/png"));
        QVERIFY(!again.ok());
        QCOMPARE(again.error->message, QStringLiteral("The resource already exists"));

        // Signed addresses for several objects in one request; one that does not exist gets none.
        const QString missing = QStringLiteral("%1/%2/%3/missing.png").arg(serverId, channelId, owner.id);
        // The answers follow the order of the requested paths; the missing object gets an entry
        // without a url instead of failing the whole request.
        const SignedAddresses addresses = runTask(client->storage().signUrls("media", {path, missing}, 3600));
        QVERIFY(!addresses.error);
        QCOMPARE(addresses.addresses.size(), 2);
        QCOMPARE(addresses.addresses[0].path, path);
        QVERIFY(addresses.addresses[0].url);
        QVERIFY(!addresses.addresses[1].url);
        // Fetching the signed address must return exactly the uploaded bytes.
        QCOMPARE(fetchFromProject(*addresses.addresses[0].url), bytes);

        // A public address needs no signature.
        const QString avatar =
            owner.id + QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".jpg";
        QVERIFY(runTask(client->storage().upload("avatars", avatar, QByteArray("jpeg bytes"), "image/jpeg"))
                    .ok());
        // publicUrl builds the address without a request, and fetching it directly returns the
        // object.
        QCOMPARE(fetchFromProject(client->storage().publicUrl("avatars", avatar)), QByteArray("jpeg bytes"));
    }

    void rowChangesDispatchedByBindingIds() {
        auto client = newClient();
        const Account owner = signUp(*client, "Watcher");
        const auto [serverId, channelId] = makeServer(*client, "Watched");
        auto heard = std::make_shared<Heard>();
        ChannelConfig config;
        const QString filter = QStringLiteral("server_id=eq.") + serverId;
        // Each change reports the index of its binding in config.changes: 0 for every event on
        // channels and 1 for inserts on channel_categories, both limited to this server.
        config.changes = {{"*", "channels", filter}, {"INSERT", "channel_categories", filter}};
        auto channel = listen(*client, QStringLiteral("server-") + serverId, config, heard);
        QVERIFY(waitFor([&] { return heard->count(ChannelStatus::Subscribed) == 1; }));

        const ServiceResult made = rest(
            *client,
            RestQuery::from("channels")
                .insert(QJsonObject{
                    {"server_id", serverId}, {"name", "fresh"}, {"position", 5}, {"created_by", owner.id}})
                .select("id")
                .single());
        const QString madeId = made.data.toObject().value("id").toString();
        QVERIFY(rest(*client,
                     RestQuery::from("channel_categories")
                         .insert(QJsonObject{{"server_id", serverId}, {"name", "Talk"}, {"position", 0}}))
                    .ok());
        // A row deleted before the service has checked who may see its insert is seen by nobody: the
        // inserts are heard before the delete is made.
        QVERIFY(waitFor([&] { return heard->changes.size() == 2; }));
        QVERIFY(rest(*client, RestQuery::from("channels").remove().eq("id", madeId)).ok());
        QVERIFY(waitFor([&] { return heard->changes.size() == 3; }));
        // The insert and the later delete on channels both report binding 0. The delete carries
        // the removed row in oldRecord, with its id.
        QCOMPARE(heard->changes[0].binding, 0);
        QCOMPARE(heard->changes[0].type, QStringLiteral("INSERT"));
        QCOMPARE(heard->changes[0].record.value("name").toString(), QStringLiteral("fresh"));
        QCOMPARE(heard->changes[1].binding, 1);
        QCOMPARE(heard->changes[1].record.value("name").toString(), QStringLiteral("Talk"));
        QCOMPARE(heard->changes[2].binding, 0);
        QCOMPARE(heard->changes[2].type, QStringLiteral("DELETE"));
        QCOMPARE(heard->changes[2].oldRecord.value("id").toString(), madeId);
    }

    void broadcastNotEchoedToSender() {
        auto alice = newClient();
        auto bob = newClient();
        signUp(*alice, "Alice");
        signUp(*bob, "Bob");
        const QString room = QStringLiteral("room-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto heardByAlice = std::make_shared<Heard>();
        auto heardByBob = std::make_shared<Heard>();
        // An empty config joins the topic for broadcasts only.
        auto aliceChannel = listen(*alice, room, {}, heardByAlice);
        auto bobChannel = listen(*bob, room, {}, heardByBob);
        QVERIFY(waitFor([&] { return aliceChannel->joined() && bobChannel->joined(); }));

        aliceChannel->send("signal", QJsonObject{{"n", 1}});
        QVERIFY(waitFor([&] { return heardByBob->broadcasts.size() == 1; }));
        bobChannel->send("signal", QJsonObject{{"n", 2}});
        QVERIFY(waitFor([&] { return !heardByAlice->broadcasts.isEmpty(); }));
        // Alice's own broadcast would have reached her before Bob's answer to it.
        QCOMPARE(heardByAlice->broadcasts.size(), 1);
        QCOMPARE(heardByAlice->broadcasts[0].second.value("n").toInt(), 2);
        QCOMPARE(heardByBob->broadcasts.size(), 1);
        // Bob heard exactly Alice's one broadcast, under the event name she sent.
        QCOMPARE(heardByBob->broadcasts[0].first, QStringLiteral("signal"));
    }

    void presenceJoinsAndLeaves() {
        auto alice = newClient();
        auto bob = newClient();
        const QString room = QStringLiteral("hall-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto heardByBob = std::make_shared<Heard>();
        ChannelConfig aliceConfig;
        aliceConfig.presenceKey = QStringLiteral("alice");
        ChannelConfig bobConfig;
        bobConfig.presenceKey = QStringLiteral("bob");
        // presenceKey sets the key each client appears under. Alice's own events are not kept.
        auto aliceChannel = listen(*alice, room, aliceConfig, std::make_shared<Heard>());
        auto bobChannel = listen(*bob, room, bobConfig, heardByBob);
        QVERIFY(waitFor([&] { return aliceChannel->joined() && bobChannel->joined(); }));

        aliceChannel->track(QJsonObject{{"name", "Alice"}});
        bobChannel->track(QJsonObject{{"name", "Bob"}});
        QVERIFY(waitFor([&] { return presentKeys(*bobChannel) == QStringList({"alice", "bob"}); }));
        QVERIFY(waitFor([&] { return presentKeys(*aliceChannel) == QStringList({"alice", "bob"}); }));
        // The join event for "alice" carries the tracked meta, with her name, in changed.
        const auto joined = std::find_if(
            heardByBob->presence.begin(), heardByBob->presence.end(), [](const PresenceEvent& e) {
                return e.kind == PresenceEvent::Kind::Join && e.key == QLatin1String("alice");
            });
        QVERIFY(joined != heardByBob->presence.end());
        QCOMPARE(joined->changed.first().value("name").toString(), QStringLiteral("Alice"));

        aliceChannel->untrack();
        QVERIFY(waitFor([&] { return presentKeys(*bobChannel) == QStringList({"bob"}); }));
        QVERIFY(
            std::any_of(heardByBob->presence.begin(), heardByBob->presence.end(), [](const PresenceEvent& e) {
                return e.kind == PresenceEvent::Kind::Leave && e.key == QLatin1String("alice");
            }));
        // Sync is the last event Bob hears, after the leave.
        QCOMPARE(heardByBob->presence.last().kind, PresenceEvent::Kind::Sync);
        // Leaving the channel altogether withdraws what is left.
        aliceChannel->track(QJsonObject{{"name", "Alice again"}});
        QVERIFY(waitFor([&] { return presentKeys(*bobChannel).size() == 2; }));
        // Destroying the channel leaves it, so Bob's view drops Alice without an untrack call.
        aliceChannel.reset();
        QVERIFY(waitFor([&] { return presentKeys(*bobChannel) == QStringList({"bob"}); }));
    }

    void privateChannelsAsAuthorised() {
        auto member = newClient();
        auto stranger = newClient();
        const Account memberAccount = signUp(*member, "Member");
        const Account strangerAccount = signUp(*stranger, "Stranger");
        const QString serverId = makeServer(*member, "Private").first;
        const QString topic = QStringLiteral("roster:") + serverId;

        ChannelConfig memberConfig;
        memberConfig.isPrivate = true;
        memberConfig.presenceKey = memberAccount.id;
        auto heardByMember = std::make_shared<Heard>();
        auto memberChannel = listen(*member, topic, memberConfig, heardByMember);
        // The stranger copies the member's config, so it asks for the same private topic and
        // differs only in its presence key.
        ChannelConfig strangerConfig = memberConfig;
        strangerConfig.presenceKey = strangerAccount.id;
        auto heardByStranger = std::make_shared<Heard>();
        auto strangerChannel = listen(*stranger, topic, strangerConfig, heardByStranger);

        QVERIFY(waitFor([&] { return memberChannel->joined(); }));
        memberChannel->track(QJsonObject{{"userId", memberAccount.id}});
        QVERIFY(waitFor([&] { return presentKeys(*memberChannel) == QStringList{memberAccount.id}; }));
        // The member, who created the server, joins and is tracked, while the stranger on the same
        // topic gets a channel error. It never reaches Subscribed, hears no presence, and stays
        // unjoined.
        QVERIFY(waitFor([&] { return heardByStranger->count(ChannelStatus::ChannelError) >= 1; }));
        QCOMPARE(heardByStranger->count(ChannelStatus::Subscribed), 0);
        QVERIFY(heardByStranger->presence.isEmpty());
        QVERIFY(!strangerChannel->joined());
    }

    void rejoinAfterServiceRestart() {
        auto client = newClient();
        const Account owner = signUp(*client, "Steady");
        const auto [serverId, channelId] = makeServer(*client, "Steady");
        auto heard = std::make_shared<Heard>();
        ChannelConfig config;
        config.changes = {{"INSERT", "channels", QStringLiteral("server_id=eq.") + serverId}};
        auto channel = listen(*client, QStringLiteral("server-") + serverId, config, heard);
        QVERIFY(waitFor([&] { return heard->count(ChannelStatus::Subscribed) == 1; }));
        QList<bool> lost;
        // Records each change of the connection-lost flag, so the test can check the exact
        // sequence across the restart.
        QObject::connect(&client->realtime(), &RealtimeClient::connectionLostChanged, &client->realtime(),
                         [&](bool value) { lost << value; });

        QString error;
        QVERIFY2(sharedStack().restartService(sharedStack().project(), &error), qPrintable(error));
        // A second Subscribed report means the channel rejoined by itself; up to 20 s are allowed
        // for the service to come back. The flag must go lost, then back, exactly once.
        QVERIFY(waitFor([&] { return heard->count(ChannelStatus::Subscribed) == 2; }, 20000));
        QCOMPARE(lost, (QList<bool>{true, false}));
        QVERIFY(!client->realtime().connectionLost());

        auto insert = [&](const QString& name, int position) {
            return rest(*client, RestQuery::from("channels")
                                     .insert(QJsonObject{{"server_id", serverId},
                                                         {"name", name},
                                                         {"position", position},
                                                         {"created_by", owner.id}}));
        };
        QVERIFY(insert("after-restart", 7).ok());
        // Waiting for the first insert before making the second keeps the two changes in order.
        QVERIFY(waitFor([&] { return heard->changes.size() == 1; }));
        QVERIFY(insert("and-again", 8).ok());
        QVERIFY(waitFor([&] { return heard->changes.size() >= 2; }));
        // Exactly two changes for two inserts shows that the rejoin did not register the binding
        // twice, since a doubled binding would deliver each insert twice.
        QCOMPARE(heard->changes.size(), 2);
        QCOMPARE(heard->changes[0].record.value("name").toString(), QStringLiteral("after-restart"));
    }

    void extraAuthorityIsTrustedBesidesTheSystems() {
        const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        if (system.isEmpty())
            QSKIP("this computer has no system certificate authorities");
        const QList<QSslCertificate> extra =
            QSslCertificate::fromPath(sharedStack().project().caCertificatePath());
        // The project's authority file must hold exactly one certificate, and it must not already
        // be among the system's, or the test would prove nothing.
        QCOMPARE(extra.size(), 1);
        QVERIFY(!system.contains(extra.first()));

        ServiceOptions options = clientOptions(sharedStack().project());
        // The configuration must trust every system authority and also the extra one, not the
        // extra one instead of them.
        const QList<QSslCertificate> trusted = serviceSslConfiguration(options).caCertificates();
        for (const QSslCertificate& authority : system)
            QVERIFY2(trusted.contains(authority), qPrintable(authority.subjectDisplayName()));
        QVERIFY(trusted.contains(extra.first()));

        // Without an extra authority the system's trust is left as it is.
        options.extraCaCertificates.clear();
        // With no extra authority, the result must equal Qt's default configuration unchanged.
        QCOMPARE(serviceSslConfiguration(options), QSslConfiguration::defaultConfiguration());
    }

    void unreachableServiceIsNetworkFailure() {
        // A port that accepts connections and never answers: the request times out.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // Keeps the accepted sockets, which nobody reads or answers, so each request waits until
        // the 800 ms timeout.
        QList<QTcpSocket*> held;
        QObject::connect(&silent, &QTcpServer::newConnection, &silent,
                         [&] { held << silent.nextPendingConnection(); });
        ServiceOptions options = clientOptions(sharedStack().project());
        options.url = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort()));
        options.requestTimeout = std::chrono::milliseconds(800);
        auto client = newClient(options);
        const ServiceResult timedOut = rest(*client, RestQuery::from("servers").select("*"));
        QVERIFY(!timedOut.ok());
        // A timeout is flagged as a network error, and an empty code with its message gives the
        // reach-the-service sentence.
        QVERIFY(timedOut.error->network);
        QCOMPARE(friendlyErrorFrom({}, timedOut.error->message),
                 QStringLiteral(
                     "The app couldn't reach Supabase. Check the URL in your .env file and your internet "
                     "connection."));

        // Nobody listening: the same sentence, and the realtime connection says it is lost.
        const quint16 closedPort = silent.serverPort();
        silent.close();
        options.url = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(closedPort));
        auto refused = newClient(options);
        const AuthAnswer answer = runTask(refused->auth().signInWithPassword("a@example.org", kPassword));
        QVERIFY(answer.error && answer.error->network);
        auto channel = listen(*refused, "anything", {}, std::make_shared<Heard>());
        QVERIFY(waitFor([&] { return refused->realtime().connectionLost(); }));
    }
};

static const tavrel::test::TestClassRegistration<ServiceClientTest> registration;

#include "tst_ServiceClient.moc"

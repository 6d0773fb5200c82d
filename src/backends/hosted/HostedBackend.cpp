// The shared pieces of the hosted backend and its account operations.

#include "HostedBackend.h"

#include "CredentialStore.h"
#include "DatabaseErrors.h"
#include "RosterState.h"
#include "RowDecoders.h"
#include "Rules.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QJsonArray>
#include <QTimer>
#include <QUuid>

namespace tavrel::hosted {

namespace {

// Up to five reads with a pause after each miss, so a missing profile is given up on after about
// five pauses.
constexpr int kProfileReads = 5;
// Signed attachment addresses stay valid for one hour.
constexpr int kSignedAddressSeconds = 3600;

// A pause of at least the given length: a default (coarse) timer may end up to 5% early.
QCoro::Task<void> pauseFor(std::chrono::milliseconds wait) {
    // The timer lives in the coroutine frame, so it lasts until the await ends.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(wait);
    co_await timer;
}

} // namespace

// Shared by the auth event handler, the delayed profile delivery and the profile listener; the
// Subscription keeps it alive, and the others hold it weakly.
struct HostedBackend::AuthWatch {
    std::function<void(const std::optional<Profile>&)> callback;
    quint64 generation = 0; // the latest event; answers to older ones are dropped
    bool active = true;
    Subscription authEvents;
};

// m_store is declared before m_client, so it is built first and exists when the client gets its
// raw pointer; it may be null.
HostedBackend::HostedBackend(ServiceOptions options, std::unique_ptr<CredentialStore> store)
    : m_store(std::move(store)),
      m_client(std::make_unique<ServiceClient>(std::move(options), m_store.get())) {
    // Numeric mode sorts digit runs by value, so "room 2" comes before "room 10".
    m_collator.setNumericMode(true);
}

// Roster states are released while the client still exists, and the client is released before the
// store it points at.
HostedBackend::~HostedBackend() {
    m_rosters.clear();
    m_client.reset();
}

Subscription HostedBackend::watchLiveUpdatesLost(std::function<void(bool lost)> callback) {
    RealtimeClient& realtime = m_client->realtime();
    // realtime is the connection's context, so Qt drops the connection when the realtime object is
    // destroyed.
    const QMetaObject::Connection connection =
        QObject::connect(&realtime, &RealtimeClient::connectionLostChanged, &realtime, callback);
    // The signal only reports changes, so a loss that already happened is reported at once.
    if (realtime.connectionLost())
        callback(true);
    return Subscription([connection] { QObject::disconnect(connection); });
}

Subscription HostedBackend::watchNotices(std::function<void(const QString& notice)> callback) {
    return m_client->auth().onNotice(std::move(callback));
}

Subscription HostedBackend::openForCurrentUser(std::function<LiveChannel(const QString& userId)> make,
                                               std::function<void()> whenSignedOut) {
    // Shared by the background lookup and the returned Subscription, so either side sees a
    // cancellation.
    struct Watch {
        bool active = true;
        std::unique_ptr<RealtimeChannel> channel;
    };
    auto watch = std::make_shared<Watch>();
    // A capture-free lambda invoked at once: everything it needs is passed as parameters, which
    // live in the coroutine frame after the first suspension.
    [](HostedBackend* backend, std::weak_ptr<int> alive, std::shared_ptr<Watch> watch,
       std::function<LiveChannel(const QString&)> make,
       std::function<void()> whenSignedOut) -> QCoro::Task<void> {
        QString userId;
        try {
            userId = co_await backend->currentUserId();
        } catch (const std::exception&) {
            // Any failure of the lookup, network failures included, counts as signed out, but only
            // while the backend and the watch are still alive.
            if (!alive.expired() && watch->active && whenSignedOut)
                whenSignedOut();
            co_return;
        }
        // The watch may have ended or the backend may be gone during the await, and then nothing
        // opens.
        if (alive.expired() || !watch->active)
            co_return;
        LiveChannel live = make(userId);
        // Held by the watch, so the Subscription's cancel releases it.
        watch->channel = backend->client().realtime().open(live.name, live.config, live.handlers);
    }(this, m_alive, watch, std::move(make), std::move(whenSignedOut));
    return Subscription([watch] {
        watch->active = false;
        watch->channel.reset();
    });
}

QCoro::Task<ServiceResult> HostedBackend::run(RestQuery query) {
    return m_client->rest().run(std::move(query));
}

QCoro::Task<ServiceResult> HostedBackend::runForIds(QStringList ids,
                                                   std::function<RestQuery(const QStringList&)> make) {
    // A quoted id with its comma is about 40 characters once encoded: 100 of them keep the address
    // near 4 KB.
    constexpr qsizetype kIdsPerRequest = 100;
    ServiceResult gathered;
    QJsonArray rows;
    // Each request takes at most 100 ids, e.g. 250 ids make requests of 100, 100 and 50. With no
    // ids it makes no request and answers with an empty row array.
    for (qsizetype at = 0; at < ids.size(); at += kIdsPerRequest) {
        ServiceResult piece = co_await run(make(ids.mid(at, kIdsPerRequest)));
        // The first failed piece is the whole answer, and rows gathered before it are dropped.
        if (!piece.ok())
            co_return piece;
        // The answer carries the status of the last piece.
        gathered.status = piece.status;
        for (const QJsonValue& row : piece.data.toArray())
            rows.append(row);
    }
    gathered.data = rows;
    co_return gathered;
}

QCoro::Task<QString> HostedBackend::currentUserId() {
    const UserAnswer answer = co_await m_client->auth().user();
    // A service that cannot be reached says so; only an answer without a person means signed out.
    if (answer.error && answer.error->network)
        raiseDatabaseError(answer.error);
    // Any other error, or an answer with no user, means nobody is signed in.
    if (answer.error || !answer.user)
        throw BackendError(QStringLiteral("Sign in first."));
    co_return answer.user->id;
}

QCoro::Task<std::optional<Profile>> HostedBackend::fetchProfile(QString userId) {
    std::weak_ptr<int> alive = m_alive;
    for (int read = 0; read < kProfileReads; ++read) {
        // maybeSingle answers with no data instead of an error when no row exists.
        RestQuery query = RestQuery::from("profiles").select("*").eq("id", userId).maybeSingle();
        const ServiceResult result = co_await run(std::move(query));
        // An error ends the reads at once with a throw; only a missing row is retried.
        raiseDatabaseError(result.error);
        if (!result.data.isNull() && !result.data.isUndefined())
            co_return decode::profile(result.data);
        // The service may write the profile a moment after the account is made.
        co_await pauseFor(m_profileRetryWait);
        // Stops early when the backend was destroyed during the pause.
        if (alive.expired())
            co_return std::nullopt;
    }
    co_return std::nullopt;
}

QCoro::Task<Profile> HostedBackend::requireActiveProfile() {
    const QString userId = co_await currentUserId();
    const std::optional<Profile> profile = co_await fetchProfile(userId);
    if (!profile)
        throw BackendError(QStringLiteral(
            "Your profile is missing. Run the database script from the README, then sign in again."));
    // A profile with any ban time is refused.
    if (profile->bannedAt)
        throw BackendError(QStringLiteral("Your account is not allowed to use TavrelChat."));
    co_return *profile;
}

QCoro::Task<QList<Message>> HostedBackend::signAttachments(QList<Message> messages) {
    QStringList paths;
    for (const Message& message : messages) {
        for (const Attachment& attachment : message.attachments)
            paths << attachment.storagePath;
    }
    // Without attachments no signing request is made.
    if (paths.isEmpty())
        co_return messages;
    const SignedAddresses answer =
        co_await m_client->storage().signUrls("media", paths, kSignedAddressSeconds);
    raiseDatabaseError(answer.error);
    QHash<QString, QString> addresses;
    for (const SignedAddress& address : answer.addresses) {
        // Entries without a path or an address are skipped, so their attachments get no address.
        if (!address.path.isEmpty() && address.url)
            addresses.insert(address.path, *address.url);
    }
    for (Message& message : messages) {
        for (Attachment& attachment : message.attachments) {
            const auto it = addresses.constFind(attachment.storagePath);
            // Every attachment is set, so one the service did not sign loses any address it had.
            attachment.url = it == addresses.cend() ? std::nullopt : std::optional<QString>(*it);
        }
    }
    co_return messages;
}

QCoro::Task<std::optional<Profile>> HostedBackend::getSession() {
    const std::optional<AuthSession> session = co_await m_client->auth().session();
    // Without a stored session no profile is read.
    if (!session)
        co_return std::nullopt;
    co_return co_await fetchProfile(session->user.id);
}

Subscription HostedBackend::onAuthChange(std::function<void(const std::optional<Profile>&)> callback) {
    auto watch = std::make_shared<AuthWatch>();
    watch->callback = std::move(callback);
    std::weak_ptr<AuthWatch> weak = watch;
    ServiceClient* client = m_client.get();
    watch->authEvents = m_client->auth().onAuthStateChange(
        [this, weak, client](AuthEvent, const std::optional<AuthSession>& session) {
            auto current = weak.lock();
            if (!current || !current->active)
                return;
            // Each event raises the generation, e.g. a sign-in (1) then a quick sign-out (2): the
            // late profile read for 1 is dropped by deliverProfile.
            const quint64 generation = ++current->generation;
            const std::optional<QString> userId =
                session ? std::optional<QString>(session->user.id) : std::nullopt;
            // Nothing runs inside the service's notification: the profile is read on a later turn.
            QTimer::singleShot(0, client, [this, weak, generation, userId] {
                if (auto later = weak.lock())
                    deliverProfile(later, generation, userId);
            });
        });
    const quint64 id = m_nextListener++;
    // A profile pushed by updateProfile also raises the generation, so an older auth-event read
    // finishing later cannot replace it.
    m_profileListeners->add(id, [weak](const std::optional<Profile>& profile) {
        auto current = weak.lock();
        if (!current || !current->active)
            return;
        ++current->generation;
        current->callback(profile);
    });
    // Held weakly so the Subscription may outlive the backend.
    std::weak_ptr<ListenerRegistry<std::optional<Profile>>> registry = m_profileListeners;
    // Cancelling stops further callbacks, event relays and pending deliveries through the active
    // flag.
    return Subscription([watch, id, registry] {
        watch->active = false;
        watch->authEvents.cancel();
        if (auto listeners = registry.lock())
            listeners->remove(id);
    });
}

QCoro::Task<void> HostedBackend::deliverProfile(std::shared_ptr<AuthWatch> watch, quint64 generation,
                                                std::optional<QString> userId) {
    std::weak_ptr<int> alive = m_alive;
    std::optional<Profile> profile;
    if (userId) {
        try {
            profile = co_await fetchProfile(*userId);
        } catch (const std::exception&) {
            profile.reset();
        }
    }
    // Delivered only while the backend lives, the watch is active and no newer event or update has
    // come.
    if (alive.expired() || !watch->active || watch->generation != generation)
        co_return;
    watch->callback(profile);
}

QCoro::Task<QString> HostedBackend::accountEmail() {
    const UserAnswer answer = co_await m_client->auth().user();
    // Errors and a missing user give an empty string instead of a throw.
    co_return answer.user ? answer.user->email : QString();
}

QCoro::Task<void> HostedBackend::signUp(SignUpRequest request) {
    // Consent, email, password and display name are all checked before any request is made.
    checkSignUpConsent(request.ageConfirmed, request.rulesAccepted);
    const QString email = normalizeEmail(request.email);
    const QString password = checkPassword(request.password);
    const QString displayName = normalizeDisplayName(request.displayName);
    const QJsonObject metadata{
        {"display_name", displayName}, {"age_confirmed", "true"}, {"rules_accepted", "true"}};
    const AuthAnswer answer = co_await m_client->auth().signUp(email, password, metadata);
    raiseDatabaseError(answer.error);
    // With no session there is nobody signed in to read a profile for, so the person is asked to
    // confirm by email and log in.
    if (!answer.session)
        throw BackendError(QStringLiteral("Check your email for a confirmation link, then log in. The README "
                                          "explains how to turn confirmation "
                                          "off so people can log in right away."));
    // The profile is read only to check that the service made it; it is not returned.
    const std::optional<Profile> profile = co_await fetchProfile(answer.session->user.id);
    if (!profile)
        throw BackendError(QStringLiteral("The account was created, but the profile row is missing. Run the "
                                          "database script, then try again."));
}

QCoro::Task<void> HostedBackend::signIn(QString email, QString password) {
    const QString normalized = normalizeEmail(email);
    const QString checked = checkPassword(password);
    const AuthAnswer answer = co_await m_client->auth().signInWithPassword(normalized, checked);
    raiseDatabaseError(answer.error);
}

QCoro::Task<void> HostedBackend::signOut() {
    const std::optional<ServiceFailure> failure = co_await m_client->auth().signOut();
    raiseDatabaseError(failure);
}

QCoro::Task<Profile> HostedBackend::updateProfile(ProfileUpdate update) {
    std::weak_ptr<int> alive = m_alive;
    // Throws for a signed-out, missing or banned profile before anything is uploaded.
    const Profile current = co_await requireActiveProfile();
    QJsonObject changes;
    if (update.displayName)
        changes.insert("display_name", normalizeDisplayName(*update.displayName));
    if (update.clearAvatar.value_or(false))
        changes.insert("avatar_url", QJsonValue::Null);
    // When a picture and clearAvatar are both given, the upload's address replaces the null,
    // because insert overwrites the key.
    if (update.avatarBlob) {
        // The path starts with the user's id and ends in a fresh UUID, so each upload goes to a
        // new file.
        const QString path = current.id + QLatin1Char('/') +
                             QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".jpg");
        const ServiceResult stored =
            co_await m_client->storage().upload("avatars", path, *update.avatarBlob, "image/jpeg");
        raiseDatabaseError(stored.error);
        // A new address for every picture, so nothing shows an older one from a cache.
        changes.insert("avatar_url", m_client->storage().publicUrl("avatars", path) + QStringLiteral("?v=") +
                                         QString::number(QDateTime::currentMSecsSinceEpoch()));
    }
    // With nothing to change, the current profile comes back without a request and without
    // notifying listeners.
    if (changes.isEmpty())
        co_return current;
    // single expects exactly one updated row back.
    RestQuery query = RestQuery::from("profiles").update(changes).eq("id", current.id).select("*").single();
    const ServiceResult result = co_await run(std::move(query));
    raiseDatabaseError(result.error);
    const Profile profile = decode::profile(result.data);
    // Listeners hear of the change only while the backend still exists.
    if (!alive.expired())
        m_profileListeners->notify(profile);
    co_return profile;
}

} // namespace tavrel::hosted

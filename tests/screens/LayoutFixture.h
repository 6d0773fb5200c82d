#pragma once

// One signed-in client's worth of app state around the real preview backend in a temporary folder:
// the session, the router, the per-run session store, the desktop extras over a fake host, and
// timers the test moves on itself. Helpers set up accounts, servers and channels through the
// backend and open the layout's community context.

#include "AppContext.h"
#include "AuthContext.h"
#include "CommunityContext.h"
#include "DesktopFeatures.h"
#include "DesktopPreferences.h"
#include "FakeDesktopServices.h"
#include "KeyValueStore.h"
#include "RecordingBackend.h"
#include "Router.h"
#include "SessionGate.h"
#include "SessionStore.h"
#include "ThemeSettings.h"
#include "Timers.h"

#include "RunTask.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QTest>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tavrel::test {

class LayoutFixture {
public:
    explicit LayoutFixture(const QString& start = QStringLiteral("/"))
        : backend(dir.path()), store(dir.filePath(KeyValueStore::fileName())), themeSettings(&store),
          desktop(store, &host), auth(backend), router(start), gate(auth, router),
          app(AppContext::Parts{&auth, &router, &gate, &themeSettings, &sessionStore, false, &desktop}) {
        // Tones are observed through the context's signal; no audio device is needed.
        setVoiceSoundsOn(store, false);
        auth.start();
        QTest::qWaitFor([&] { return auth.ready(); }, 5000);
    }

    // Signs up (or in, when the address is known) and waits for the session to show it.
    Profile signUp(const QString& name, const QString& email) {
        const QString previous = auth.profileId();
        SignUpRequest request{email, QStringLiteral("correct horse"), name, true, true};
        runTask(backend.signUp(std::move(request)), "signUp");
        return awaitSession(email, previous);
    }
    Profile signIn(const QString& email) {
        const QString previous = auth.profileId();
        runTask(backend.signIn(email, QStringLiteral("correct horse")), "signIn");
        return awaitSession(email, previous);
    }

    Server createServer(const QString& name) { return runTask(backend.createServer(name), "createServer"); }
    Channel createChannel(const QString& serverId, const QString& name,
                          const QString& kind = QStringLiteral("text"),
                          std::optional<QString> categoryId = std::nullopt) {
        ChannelOptions options{kind, std::move(categoryId)};
        return runTask(backend.createChannel(serverId, name, std::move(options)), "createChannel");
    }
    ChannelCategory createCategory(const QString& serverId, const QString& name) {
        return runTask(backend.createCategory(serverId, name), "createCategory");
    }
    ServerRole createRole(const QString& serverId, const QString& name, const QString& color,
                          bool manageChannels = false) {
        RoleDraft draft{name, color, false, manageChannels, true};
        return runTask(backend.createRole(serverId, std::move(draft)), "createRole");
    }
    QList<Channel> storedChannels(const QString& serverId) {
        return runTask(backend.listChannels(serverId), "listChannels");
    }

    // A community context on this client, started and with its server list loaded.
    std::unique_ptr<CommunityContext> open() {
        auto community = std::make_unique<CommunityContext>(timers);
        community->setApp(&app);
        community->start();
        if (!QTest::qWaitFor([&] { return community->serversReady(); }, 5000))
            throw std::runtime_error("the server list did not load");
        return community;
    }

    // Goes to a server and waits for its channels and members.
    void openServer(CommunityContext& community, const QString& serverId) {
        router.push(QStringLiteral("/s/") + serverId);
        if (!QTest::qWaitFor([&] { return community.channelsReady() && community.serverId() == serverId; },
                             5000))
            throw std::runtime_error("the server's channels did not load");
    }

    QTemporaryDir dir;
    RecordingBackend backend;
    KeyValueStore store;
    ThemeSettings themeSettings;
    FakeDesktopServices host;
    DesktopFeatures desktop;
    AuthContext auth;
    Router router;
    SessionGate gate;
    SessionStore sessionStore;
    AppContext app;
    ManualTimers timers;

private:
    Profile awaitSession(const QString& email, const QString& previous) {
        if (!QTest::qWaitFor([&] { return auth.signedIn() && auth.profileId() != previous; }, 5000))
            throw std::runtime_error("no session after signing in as " + email.toStdString());
        // As the sign-in screen does: a signed-in person goes on to "/".
        if (router.route() == QLatin1String("login"))
            router.replace(QStringLiteral("/"));
        return *auth.profile();
    }
};

} // namespace tavrel::test

#pragma once

// One client's worth of app state around a real backend: the session, the router and the App context
// the community pages are given. Accounts are made and switched through the backend, as a person
// would.
//
// The same test bodies run on both backends: community_tests links the preview fixture
// (PreviewCommunityFixture.cpp: a data folder of its own per fixture), community_hosted_tests the
// hosted one (HostedCommunityFixture.cpp: a throwaway PostgreSQL and tavrel-service shared by the
// run, one backend per fixture). Where the backends differ by design a test asks hosted() and says
// why.

#include "AppContext.h"
#include "AuthContext.h"
#include "Backend.h"
#include "Router.h"
#include "RunTask.h"

#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tavrel::test {

class CommunityFixture {
public:
    CommunityFixture();
    ~CommunityFixture();
    CommunityFixture(const CommunityFixture&) = delete;
    CommunityFixture& operator=(const CommunityFixture&) = delete;

    // True in the executable that runs on the hosted backend.
    static bool hosted();

    Backend& backend() { return *m_backend; }
    AppContext* app() { return m_app.get(); }
    Router& router() { return *m_router; }

    // Signs up (and so signs in) a new account and waits for the session to show it; gives its id.
    QString signUp(const QString& name) {
        SignUpRequest request{emailOf(name), password(), name, true, true};
        runTask(m_backend->signUp(std::move(request)), QStringLiteral("signUp"));
        return awaitSession(name);
    }
    QString signIn(const QString& name) {
        runTask(m_backend->signIn(emailOf(name), password()), QStringLiteral("signIn"));
        return awaitSession(name);
    }
    void signOut() {
        runTask(m_backend->signOut(), QStringLiteral("signOut"));
        if (!QTest::qWaitFor([&] { return !m_auth->signedIn(); }, sessionWaitMs()))
            throw std::runtime_error("the client did not sign out");
    }

    // Gives an account the moderator's rights and leaves it signed in. On the hosted backend this is
    // the README's SQL statement on the database, then signing out and in again for the client to
    // pick it up; every preview account starts with the rights.
    void makeModerator(const QString& name);
    // Takes the rights away, as the database would have it for an ordinary person; the client sees
    // the change once that person signs in again.
    void demote(const QString& name);

    // What the backend stored, read past the client.
    struct StoredFeedback {
        QString status;
        std::optional<QString> mergedIntoId;
    };
    StoredFeedback storedFeedback(const QString& id) const;
    struct StoredBan {
        bool banned = false;
        QString reason;
    };
    StoredBan storedBan(const QString& name) const;

    // Builds a page model on this client, starts it as QML would, and waits for its lists.
    template <typename Page> std::unique_ptr<Page> page() {
        auto model = std::make_unique<Page>();
        model->setApp(m_app.get());
        model->start();
        runTask(model->runLoad(), QStringLiteral("load"));
        return model;
    }

private:
    // Addresses are unique to the fixture: the hosted project is shared by the whole run.
    QString emailOf(const QString& name) const {
        return name.toLower() + QLatin1Char('-') + m_tag + QStringLiteral("@example.org");
    }
    static QString password() { return QStringLiteral("correct horse battery"); }

    // The backend-specific parts, in PreviewCommunityFixture.cpp or HostedCommunityFixture.cpp.
    struct Place;
    std::unique_ptr<Backend> openBackend();

    void open() {
        m_backend = openBackend();
        m_auth = std::make_unique<AuthContext>(*m_backend);
        m_router = std::make_unique<Router>(QStringLiteral("/"));
        m_app = std::make_unique<AppContext>(
            AppContext::Parts{m_auth.get(), m_router.get(), nullptr, nullptr, nullptr, hosted()});
        m_auth->start();
        if (!QTest::qWaitFor([&] { return m_auth->ready(); }, sessionWaitMs()))
            throw std::runtime_error("the session did not load");
    }
    void close() {
        m_app.reset();
        m_router.reset();
        m_auth.reset();
        m_backend.reset();
    }
    QString awaitSession(const QString& name) {
        if (!QTest::qWaitFor([&] { return m_auth->displayName() == name; }, sessionWaitMs()))
            throw std::runtime_error("the session did not change");
        return m_auth->profileId();
    }
    static int sessionWaitMs() { return hosted() ? 20000 : 5000; }

    QString m_tag;
    std::unique_ptr<Place> m_place;
    std::unique_ptr<Backend> m_backend;
    std::unique_ptr<AuthContext> m_auth;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<AppContext> m_app;
};

} // namespace tavrel::test

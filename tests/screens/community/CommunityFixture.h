#pragma once

// One client's worth of app state around the real preview backend in a temporary folder: the
// session, the router and the App context the community pages are given. Accounts are made and
// switched through the backend, as a person would.

#include "AppContext.h"
#include "AuthContext.h"
#include "KeyValueStore.h"
#include "PreviewBackend.h"
#include "PreviewStore.h"
#include "Router.h"
#include "RunTask.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace tavrel::test {

class CommunityFixture {
public:
    CommunityFixture() { open(); }

    Backend& backend() { return *m_backend; }
    AppContext* app() { return m_app.get(); }
    Router& router() { return *m_router; }

    static QString emailOf(const QString& name) { return name.toLower() + QStringLiteral("@example.org"); }

    // Signs up (and so signs in) a new account and waits for the session to show it; gives its id.
    QString signUp(const QString& name) {
        SignUpRequest request{emailOf(name), QStringLiteral("correct horse"), name, true, true};
        runTask(m_backend->signUp(std::move(request)), QStringLiteral("signUp"));
        return awaitSession(name);
    }
    QString signIn(const QString& name) {
        runTask(m_backend->signIn(emailOf(name), QStringLiteral("correct horse")), QStringLiteral("signIn"));
        return awaitSession(name);
    }

    // Takes the moderator flag away from an account (every preview account starts with it), as the
    // database would have it for an ordinary person; the client starts again on the changed data.
    void demote(const QString& name) {
        close();
        QJsonObject document = storedDocument();
        QJsonArray users = document.value(QLatin1String("users")).toArray();
        for (qsizetype i = 0; i < users.size(); ++i) {
            QJsonObject user = users.at(i).toObject();
            QJsonObject profile = user.value(QLatin1String("profile")).toObject();
            if (profile.value(QLatin1String("displayName")).toString() == name) {
                profile.insert(QStringLiteral("isPlatformAdmin"), false);
                user.insert(QStringLiteral("profile"), profile);
                users.replace(i, user);
            }
        }
        document.insert(QStringLiteral("users"), users);
        setStoredDocument(document);
        open();
    }

    // The document the backend keeps.
    QJsonObject storedDocument() const {
        KeyValueStore store(QDir(m_dir.path()).filePath(KeyValueStore::fileName()));
        return QJsonDocument::fromJson(
                   store.get(preview::PreviewStore::documentKey()).value_or(QString()).toUtf8())
            .object();
    }
    void setStoredDocument(const QJsonObject& document) const {
        KeyValueStore store(QDir(m_dir.path()).filePath(KeyValueStore::fileName()));
        store.set(preview::PreviewStore::documentKey(), QString::fromUtf8(QJsonDocument(document).toJson()));
    }

    // The stored profile of an account, as the backend keeps it.
    QJsonObject storedProfile(const QString& name) const {
        for (const QJsonValue& user : storedDocument().value(QLatin1String("users")).toArray()) {
            const QJsonObject profile = user.toObject().value(QLatin1String("profile")).toObject();
            if (profile.value(QLatin1String("displayName")).toString() == name)
                return profile;
        }
        return {};
    }

    // Builds a page model on this client, starts it as QML would, and waits for its lists.
    template <typename Page> std::unique_ptr<Page> page() {
        auto model = std::make_unique<Page>();
        model->setApp(m_app.get());
        model->start();
        runTask(model->runLoad(), QStringLiteral("load"));
        return model;
    }

private:
    void open() {
        m_backend = std::make_unique<preview::PreviewBackend>(m_dir.path());
        m_auth = std::make_unique<AuthContext>(*m_backend);
        m_router = std::make_unique<Router>(QStringLiteral("/"));
        m_app = std::make_unique<AppContext>(
            AppContext::Parts{m_auth.get(), m_router.get(), nullptr, nullptr, nullptr, false});
        m_auth->start();
        if (!QTest::qWaitFor([&] { return m_auth->ready(); }, 5000))
            throw std::runtime_error("the session did not load");
    }
    void close() {
        m_app.reset();
        m_router.reset();
        m_auth.reset();
        m_backend.reset();
    }
    QString awaitSession(const QString& name) {
        if (!QTest::qWaitFor([&] { return m_auth->displayName() == name; }, 5000))
            throw std::runtime_error("the session did not change");
        return m_auth->profileId();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<preview::PreviewBackend> m_backend;
    std::unique_ptr<AuthContext> m_auth;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<AppContext> m_app;
};

} // namespace tavrel::test

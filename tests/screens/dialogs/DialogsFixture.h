#pragma once

// One client around a real preview backend in a fresh data folder, with a clock and a scheduler
// that move only when told: the app context a dialog's view model takes, and a few people and
// servers to work on.

#include "AppContext.h"
#include "AuthContext.h"
#include "DialogModel.h"
#include "PreviewTestSupport.h"
#include "Router.h"
#include "Scheduler.h"
#include "SessionGate.h"
#include "SessionStore.h"
#include "TestMain.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

// Table columns.
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace tavrel::test {

using preview::testing::PreviewFixture;
using test::runTask;

struct DialogsFixture {
    DialogsFixture() {
        auth = std::make_unique<AuthContext>(preview.b());
        router = std::make_unique<Router>(QStringLiteral("/"));
        gate = std::make_unique<SessionGate>(*auth, *router);
        app = std::make_unique<AppContext>(AppContext::Parts{auth.get(), router.get(), gate.get(), nullptr,
                                                             &sessionStore, false, nullptr, &scheduler});
        auth->start();
    }

    // Signs up a new account, which is then the signed-in one; gives its id.
    QString signUp(const QString& name) {
        const QString id = preview.signUp(name);
        settle(id);
        return id;
    }
    void signIn(const QString& name) {
        preview.signIn(name);
        settle(QString());
    }
    // Waits until the app has heard of the account now signed in.
    void settle(const QString& id) {
        const QString expected = id.isEmpty() ? runTask(preview.b().getSession())->id : id;
        QTRY_COMPARE(auth->profileId(), expected);
    }

    // Ada owns "Book Club"; Bo has joined it; Ada is signed in.
    void ownerAndMember() {
        owner = signUp(QStringLiteral("Ada"));
        server = runTask(preview.b().createServer(QStringLiteral("Book Club")));
        member = signUp(QStringLiteral("Bo"));
        runTask(preview.b().joinServer(server.inviteCode));
        signIn(QStringLiteral("Ada"));
    }

    template <typename Model> std::unique_ptr<Model> make() {
        auto model = std::make_unique<Model>();
        model->setApp(app.get());
        return model;
    }

    PreviewFixture preview;
    ManualScheduler scheduler;
    SessionStore sessionStore;
    std::unique_ptr<AuthContext> auth;
    std::unique_ptr<Router> router;
    std::unique_ptr<SessionGate> gate;
    std::unique_ptr<AppContext> app;
    QString owner;
    QString member;
    Server server;
};

// Everything a dialog announced, in order.
struct Announcements {
    explicit Announcements(DialogModel& model)
        : finished(&model, &DialogModel::finished), notices(&model, &DialogModel::notice),
          servers(&model, &DialogModel::refreshServers), channels(&model, &DialogModel::refreshChannels),
          members(&model, &DialogModel::refreshMembers) {}

    QString lastNotice() const { return notices.isEmpty() ? QString() : notices.last().first().toString(); }
    QString result() const { return finished.isEmpty() ? QString() : finished.last().first().toString(); }

    QSignalSpy finished;
    QSignalSpy notices;
    QSignalSpy servers;
    QSignalSpy channels;
    QSignalSpy members;
};

// Waits for the action the model is running: until it stops working and has announced something
// or shown an error.
inline bool settled(DialogModel& model, const Announcements& said) {
    return QTest::qWaitFor([&] {
        return !model.working() &&
               (!said.finished.isEmpty() || !said.notices.isEmpty() || !model.errorText().isEmpty());
    });
}

} // namespace tavrel::test

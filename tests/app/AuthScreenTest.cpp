// The sign-in and sign-up form and the rules page: texts of both modes, the confirmations, the
// checks before anything is sent, the working state, failures through friendlyError, the kept
// invite code, the redirect of a signed-in person and the way back from the rules.

#include "AppContext.h"
#include "AuthContext.h"
#include "AuthScreenModel.h"
#include "CommunityRules.h"
#include "FakeBackend.h"
#include "KeyValueStore.h"
#include "Router.h"
#include "RulesPageModel.h"
#include "SessionGate.h"
#include "SessionStore.h"
#include "TestMain.h"
#include "ThemeSettings.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// One client's worth of app state around a fake backend.
struct Fixture {
    // The parts are built in dependency order: the store before ThemeSettings, AuthContext over
    // the backend, the Router at the start address, the SessionGate over both, and AppContext last
    // over all of them.
    explicit Fixture(const QString& start, bool hosted = false,
                     std::optional<Profile> session = std::nullopt) {
        // The session is put on the backend before auth->start(), so AuthContext finds that person
        // already signed in.
        backend.session = std::move(session);
        store = std::make_unique<KeyValueStore>(dir.filePath(KeyValueStore::fileName()));
        themeSettings = std::make_unique<ThemeSettings>(store.get());
        auth = std::make_unique<AuthContext>(backend);
        router = std::make_unique<Router>(start);
        gate = std::make_unique<SessionGate>(*auth, *router);
        app = std::make_unique<AppContext>(AppContext::Parts{auth.get(), router.get(), gate.get(),
                                                             themeSettings.get(), &sessionStore, hosted});
        // Starting auth comes last, once the gate and the app are wired to react to it.
        auth->start();
    }

    // The app is set before the mode and start(); start() without an app throws, as
    // aScreenWithoutTheAppIsAProgrammingError shows.
    std::unique_ptr<AuthScreenModel> screen(const QString& mode) {
        auto model = std::make_unique<AuthScreenModel>();
        model->setApp(app.get());
        model->setMode(mode);
        model->start();
        return model;
    }

    // The display name is set in login mode too, where the form ignores it.
    void fillIn(AuthScreenModel& model, const QString& name, const QString& email, const QString& password) {
        model.setDisplayName(name);
        model.setEmail(email);
        model.setPassword(password);
    }

    // Members are destroyed in reverse order, so the app goes first and the directory last, after
    // the store whose file lies inside it.
    QTemporaryDir dir;
    FakeBackend backend;
    std::unique_ptr<KeyValueStore> store;
    std::unique_ptr<ThemeSettings> themeSettings;
    std::unique_ptr<AuthContext> auth;
    std::unique_ptr<Router> router;
    std::unique_ptr<SessionGate> gate;
    SessionStore sessionStore;
    std::unique_ptr<AppContext> app;
};

// The invite code a screen keeps in the SessionStore under joinKey, or nullopt.
std::optional<QString> kept(const Fixture& f) {
    return f.sessionStore.get(SessionStore::joinKey());
}

} // namespace

class AuthScreenTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheTextsOfEachMode_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>(
            "texts"); // heading, submit, switch prompt, switch link, target, autofill
        QTest::newRow("login") << "login"
                               << QStringList{"Log in",  "Log in",          "New here?", "Create an account",
                                              "/signup", "current-password"};
        QTest::newRow("signup") << "signup" << QStringList{"Create your account",
                                                           "Create account",
                                                           "Already have an account?",
                                                           "Log in",
                                                           "/login",
                                                           "new-password"};
    }

    void showsTheTextsOfEachMode() {
        QFETCH(QString, mode);
        QFETCH(QStringList, texts);
        // The start address matches the mode, e.g. "/login" for "login".
        Fixture f(QLatin1Char('/') + mode);
        // QTRY_VERIFY runs the event loop until auth has finished starting.
        QTRY_VERIFY(f.auth->ready());
        auto model = f.screen(mode);
        QCOMPARE((QStringList{model->heading(), model->submitLabel(), model->switchPrompt(),
                              model->switchLinkText(), model->switchTarget(), model->passwordAutofill()}),
                 texts);
        QVERIFY(model->errorText().isEmpty());

        // openSwitch pushes the other mode's address, so the history grows to two entries; the
        // fifth text is that address.
        model->openSwitch();
        QCOMPARE(f.router->address(), texts.at(4));
        QCOMPARE(f.router->history().size(), 2);
        model->openRules();
        QCOMPARE(f.router->address(), QStringLiteral("/rules"));
    }

    void showsThePreviewNoteOnlyOffTheHostedService_data() {
        QTest::addColumn<bool>("hosted");
        QTest::newRow("preview") << false;
        QTest::newRow("hosted") << true;
    }

    void showsThePreviewNoteOnlyOffTheHostedService() {
        QFETCH(bool, hosted);
        Fixture f(QStringLiteral("/login"), hosted);
        for (const QString mode : {QStringLiteral("login"), QStringLiteral("signup")}) {
            auto model = f.screen(mode);
            // The note shows in both modes off the hosted service and never on it.
            QCOMPARE(model->showPreviewNote(), !hosted);
        }
        QCOMPARE(
            AuthScreenModel::previewNoteText(),
            QStringLiteral("Preview on this computer. Use any email and a password of at least 8 characters. "
                           "Nothing is shared until Supabase is connected."));
    }

    void signUpNeedsBothConfirmations_data() {
        QTest::addColumn<bool>("age");
        QTest::addColumn<bool>("rules");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("neither") << false << false << false;
        QTest::newRow("age only") << true << false << false;
        QTest::newRow("rules only") << false << true << false;
        QTest::newRow("both") << true << true << true;
    }

    void signUpNeedsBothConfirmations() {
        QFETCH(bool, age);
        QFETCH(bool, rules);
        QFETCH(bool, enabled);
        Fixture f(QStringLiteral("/signup"));
        auto model = f.screen(QStringLiteral("signup"));
        f.fillIn(*model, QStringLiteral("Ada"), QStringLiteral("ada@example.com"),
                 QStringLiteral("password1"));
        model->setAgeConfirmed(age);
        model->setRulesAccepted(rules);
        QCOMPARE(model->canSubmit(), enabled);
        // submit returns whether a request was sent; the fake backend records each sign-up.
        QCOMPARE(model->submit(), enabled);
        QCOMPARE(f.backend.signUps.size(), enabled ? 1 : 0);

        // The login form needs no confirmation.
        if (!enabled) {
            model->setMode(QStringLiteral("login"));
            QVERIFY(model->canSubmit());
        }
    }

    void refusesToSendUntilTheFieldsAreFilledIn_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("hint");

        // Each row fills the fields with the confirmations given, and names the field that is
        // refused and the hint it shows.
        const QString required = AuthScreenModel::requiredHint();
        QTest::newRow("no name") << "signup"
                                 << ""
                                 << "a@b.co"
                                 << "password1"
                                 << "displayName" << required;
        QTest::newRow("no email") << "login"
                                  << ""
                                  << ""
                                  << "password1"
                                  << "email" << required;
        // Blank spaces count as no email at all.
        QTest::newRow("blank email") << "login"
                                     << ""
                                     << "   "
                                     << "password1"
                                     << "email" << required;
        QTest::newRow("not an address") << "login"
                                        << ""
                                        << "ada.example.com"
                                        << "password1"
                                        << "email" << AuthScreenModel::emailHint();
        // A second at sign makes the text no address.
        QTest::newRow("two at signs") << "login"
                                      << ""
                                      << "a@b@c"
                                      << "password1"
                                      << "email" << AuthScreenModel::emailHint();
        QTest::newRow("no password") << "login"
                                     << ""
                                     << "a@b.co"
                                     << ""
                                     << "password" << required;
        // Seven characters is one short of the eight-character minimum.
        QTest::newRow("short password") << "signup"
                                        << "Ada"
                                        << "a@b.co"
                                        << "1234567"
                                        << "password" << AuthScreenModel::passwordHint();
        // With every field empty, the first field in form order is the one reported.
        QTest::newRow("first field first") << "signup"
                                           << ""
                                           << ""
                                           << ""
                                           << "displayName" << required;
    }

    void refusesToSendUntilTheFieldsAreFilledIn() {
        QFETCH(QString, mode);
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, field);
        QFETCH(QString, hint);

        Fixture f(QLatin1Char('/') + mode);
        auto model = f.screen(mode);
        f.fillIn(*model, name, email, password);
        // Both confirmations are given, so only the field checks can refuse.
        model->setAgeConfirmed(true);
        model->setRulesAccepted(true);
        // A refused submit never enters the working state and sends nothing in either mode.
        QVERIFY(!model->submit());
        QCOMPARE(model->invalidField(), field);
        QCOMPARE(model->fieldHint(), hint);
        QVERIFY(!model->working());
        QVERIFY(f.backend.signUps.isEmpty());
        QVERIFY(f.backend.signIns.isEmpty());
    }

    void acceptsAddressesAsAnEmailFieldDoes_data() {
        QTest::addColumn<QString>("email");
        QTest::newRow("plain") << "ada@example.com";
        QTest::newRow("no dot in host") << "ada@localhost";
        QTest::newRow("plus and capitals") << "Ada+chat@Example.COM";
        // Spaces around an address do not make it invalid.
        QTest::newRow("spaces around") << "  ada@example.com ";
    }

    void acceptsAddressesAsAnEmailFieldDoes() {
        QFETCH(QString, email);
        Fixture f(QStringLiteral("/login"));
        auto model = f.screen(QStringLiteral("login"));
        f.fillIn(*model, QString(), email, QStringLiteral("password1"));
        QVERIFY(model->submit());
        // The sign-in is sent asynchronously, hence the waiting compare.
        QTRY_COMPARE(f.backend.signIns.size(), 1);
    }

    void signsUpWithWhatWasTypedAndMovesOn() {
        Fixture f(QStringLiteral("/signup"));
        QTRY_VERIFY(f.auth->ready());
        // holdSubmit keeps the fake backend from answering until release(), so the working state
        // can be observed.
        f.backend.holdSubmit = true;
        auto model = f.screen(QStringLiteral("signup"));
        f.fillIn(*model, QStringLiteral("  Ada  Lovelace "), QStringLiteral("Ada@Example.com"),
                 QStringLiteral("correct horse"));
        model->setAgeConfirmed(true);
        model->setRulesAccepted(true);
        QVERIFY(model->submit());

        QVERIFY(model->working());
        QCOMPARE(model->submitLabel(), QStringLiteral("Working…"));
        QVERIFY(!model->canSubmit());
        // While working, a second press is refused, and signUps stays at one request.
        QVERIFY(!model->submit()); // cannot be pressed again
        QCOMPARE(f.backend.signUps.size(), 1);
        const SignUpRequest& request = f.backend.signUps.first();
        // The fields go out exactly as typed, with no trimming and no change of letter case.
        QCOMPARE(request.displayName, QStringLiteral("  Ada  Lovelace "));
        QCOMPARE(request.email, QStringLiteral("Ada@Example.com"));
        QCOMPARE(request.password, QStringLiteral("correct horse"));
        QVERIFY(request.ageConfirmed);
        QVERIFY(request.rulesAccepted);

        f.backend.release();
        // After release the signed-in person is sent to "/".
        QTRY_COMPARE(f.router->address(), QStringLiteral("/"));
        // The redirect replaces the current entry, so the history still holds one address.
        QCOMPARE(f.router->history().size(), 1); // replaced, not added
        QCOMPARE(f.gate->stateName(), QStringLiteral("main"));
        QCOMPARE(f.auth->displayName(), QStringLiteral("  Ada  Lovelace "));
    }

    void showsFailuresAsTheirFriendlySentence_data() {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("shown");
        // A refusal in the service's words is turned into the friendly sentence; a text that
        // already is that sentence passes unchanged.
        QTest::newRow("service words") << "Invalid login credentials"
                                       << "That email and password don't match.";
        QTest::newRow("already a sentence") << "That email and password don't match."
                                            << "That email and password don't match.";
    }

    void showsFailuresAsTheirFriendlySentence() {
        QFETCH(QString, refusal);
        QFETCH(QString, shown);
        Fixture f(QStringLiteral("/login"));
        QTRY_VERIFY(f.auth->ready());
        f.backend.refusal = refusal;
        auto model = f.screen(QStringLiteral("login"));
        f.fillIn(*model, QString(), QStringLiteral("ada@example.com"), QStringLiteral("wrong password"));
        QVERIFY(model->submit());
        // The refusal arrives asynchronously; waiting for working to drop ensures it has been
        // handled.
        QTRY_VERIFY(!model->working());
        QCOMPARE(model->errorText(), shown);
        QCOMPARE(model->submitLabel(), QStringLiteral("Log in"));
        // The fields and the address are kept, so the person can correct them and try again.
        QCOMPARE(model->email(), QStringLiteral("ada@example.com"));
        QCOMPARE(model->password(), QStringLiteral("wrong password"));
        QCOMPARE(f.router->address(), QStringLiteral("/login"));

        // A new attempt clears the old error first.
        f.backend.refusal.reset();
        f.backend.holdSubmit = true;
        QVERIFY(model->submit());
        // The old error is cleared as soon as the new attempt starts, not when it ends.
        QVERIFY(model->errorText().isEmpty());
        f.backend.release();
        QTRY_COMPARE(f.router->address(), QStringLiteral("/"));
    }

    void keepsTheInviteCodeOfTheAddress() {
        Fixture f(QStringLiteral("/login?join=GROVE123"));
        QTRY_VERIFY(f.auth->ready());
        auto model = f.screen(QStringLiteral("login"));
        // start() took the code from the router's address and kept it.
        QCOMPARE(kept(f), std::optional<QString>(QStringLiteral("GROVE123")));

        // The links between the modes carry no code, but the kept one stays.
        model->openSwitch();
        model->setMode(QStringLiteral("signup"));
        QCOMPARE(kept(f), std::optional<QString>(QStringLiteral("GROVE123")));

        // The %20 in the address is decoded to a space, and the new code replaces the kept one.
        f.router->push(QStringLiteral("/signup?join=OTHER%2099"));
        QCOMPARE(kept(f), std::optional<QString>(QStringLiteral("OTHER 99")));

        // After signing up, the code is still there for the main layout.
        model->setMode(QStringLiteral("signup"));
        f.fillIn(*model, QStringLiteral("Ada"), QStringLiteral("ada@example.com"),
                 QStringLiteral("password1"));
        model->setAgeConfirmed(true);
        model->setRulesAccepted(true);
        QVERIFY(model->submit());
        QTRY_COMPARE(f.router->address(), QStringLiteral("/"));
        // Signing up and the redirect to "/" leave the kept code in place.
        QCOMPARE(kept(f), std::optional<QString>(QStringLiteral("OTHER 99")));
    }

    void anEmptyCodeKeepsNothing() {
        Fixture f(QStringLiteral("/login?join="));
        auto model = f.screen(QStringLiteral("login"));
        // An empty join parameter keeps nothing, nullopt rather than empty text.
        QCOMPARE(kept(f), std::nullopt);
    }

    void sendsASignedInPersonOn_data() {
        QTest::addColumn<bool>("banned");
        QTest::newRow("member") << false;
        QTest::newRow("banned") << true;
    }

    void sendsASignedInPersonOn() {
        QFETCH(bool, banned);
        // The row named banned gives makeProfile a third value; that is the only profile that
        // stays on the login address.
        const auto profile =
            banned ? makeProfile(QStringLiteral("u"), QStringLiteral("Bo"), QStringLiteral("2026-01-01"))
                   : makeProfile(QStringLiteral("u"), QStringLiteral("Ada"));
        Fixture f(QStringLiteral("/login?join=GROVE123"), false, profile);
        QTRY_VERIFY(f.auth->ready());
        auto model = f.screen(QStringLiteral("login"));
        QCOMPARE(kept(f), std::optional<QString>(QStringLiteral("GROVE123")));
        // A member is redirected to "/" by replacing the entry, while the banned person stays put;
        // the code is kept in both cases.
        QCOMPARE(f.router->address(), banned ? QStringLiteral("/login?join=GROVE123") : QStringLiteral("/"));
        QCOMPARE(f.router->history().size(), 1);
    }

    void themeButtonsChangeTheAppearanceAtOnce() {
        Fixture f(QStringLiteral("/login"));
        auto model = f.screen(QStringLiteral("login"));
        QCOMPARE(model->choice(), QStringLiteral("default"));
        model->chooseAppearance(QStringLiteral("light"));
        QCOMPARE(model->choice(), QStringLiteral("light"));
        // The light appearance applies at once: the chat colour is white and the choice is saved
        // in the store.
        QCOMPARE(f.themeSettings->tokens()->chat(), QColor(Qt::white));
        QCOMPARE(f.store->get(ThemeSettings::appearanceKey()),
                 std::optional<QString>(QStringLiteral("light")));
    }

    void listsTheTenRulesInOrder() {
        Fixture f(QStringLiteral("/signup"));
        auto model = f.screen(QStringLiteral("signup"));
        const QVariantList rules = model->rules();
        // The count follows communityRules(), and the first and last titles pin the order.
        QCOMPARE(rules.size(), communityRules().size());
        QCOMPARE(rules.first().toMap().value("title").toString(), QStringLiteral("Be 13 or older"));
        QCOMPARE(rules.last().toMap().value("title").toString(), QStringLiteral("Follow the moderator"));
        QVERIFY(model->rulesIntro().startsWith(QStringLiteral("These rules apply everywhere on TavrelChat")));
    }

    void rulesPageLeadsBack_data() {
        // The int stands for who is signed in, as noted beside the column.
        QTest::addColumn<int>("who"); // 0 signed out, 1 member, 2 banned
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("target");
        QTest::newRow("signed out") << 0 << "Back to log in"
                                    << "/login";
        QTest::newRow("member") << 1 << "Back to TavrelChat"
                                << "/";
        // A banned person sees the member's label but is led back to the login address.
        QTest::newRow("banned") << 2 << "Back to TavrelChat"
                                << "/login";
    }

    void rulesPageLeadsBack() {
        QFETCH(int, who);
        QFETCH(QString, label);
        QFETCH(QString, target);
        std::optional<Profile> profile;
        if (who == 1)
            profile = makeProfile(QStringLiteral("u"), QStringLiteral("Ada"));
        if (who == 2)
            profile = makeProfile(QStringLiteral("u"), QStringLiteral("Bo"), QStringLiteral("2026-01-01"));
        Fixture f(QStringLiteral("/rules"), false, profile);
        QTRY_VERIFY(f.auth->ready());
        RulesPageModel page;
        page.setApp(f.app.get());
        page.start();
        QCOMPARE(page.backLabel(), label);
        QCOMPARE(page.backTarget(), target);
        // The rules page numbers its headings, "1. " first, unlike the titles on the form.
        QCOMPARE(page.rules().first().toMap().value("heading").toString(),
                 QStringLiteral("1. Be 13 or older"));
        QCOMPARE(page.closing(), communityRulesClosing());
        page.goBack();
        // path is compared rather than the whole address.
        QCOMPARE(f.router->path(), target);
    }

    void aScreenWithoutTheAppIsAProgrammingError() {
        AuthScreenModel model;
        try {
            model.start();
            // This line is reached only if start() returned without throwing.
            QFAIL("started without the app");
        } catch (const std::logic_error& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Auth is missing."));
        }
    }

    // QML cannot take a C++ exception: what a view asks for and cannot be done shows in the error line.
    void requestsThatCannotRunShowInTheErrorLine_data() {
        QTest::addColumn<QString>("request");
        // A partial app has auth and the session store but no router, gate or theme settings.
        QTest::addColumn<bool>("partialApp"); // an app without router, gate or appearance
        QTest::addColumn<QString>("failure");
        for (const char* request : {"submit", "openSwitch", "openRules", "chooseAppearance", "goBack"})
            QTest::addRow("%s without the app", request) << request << false << "App is missing.";
        QTest::newRow("submit without a router") << "submit" << true << "Router is missing.";
        QTest::newRow("openSwitch without a router") << "openSwitch" << true << "Router is missing.";
        QTest::newRow("openRules without a router") << "openRules" << true << "Router is missing.";
        QTest::newRow("chooseAppearance without settings")
            << "chooseAppearance" << true << "Theme is missing.";
        QTest::newRow("goBack without a router") << "goBack" << true << "Router is missing.";
    }

    void requestsThatCannotRunShowInTheErrorLine() {
        QFETCH(QString, request);
        QFETCH(bool, partialApp);
        QFETCH(QString, failure);
        Fixture f(QStringLiteral("/login"));
        // The partial app is built for every row, but it is used only where the row asks for it.
        AppContext partial({f.auth.get(), nullptr, nullptr, nullptr, &f.sessionStore, false});
        AppContext* app = partialApp ? &partial : nullptr;

        if (request == QLatin1String("goBack")) {
            RulesPageModel page;
            page.setApp(app);
            // The call goes through invokeMethod as QML's would; the failure shows in errorText
            // instead of a thrown exception.
            QVERIFY(QMetaObject::invokeMethod(&page, "goBack"));
            QCOMPARE(page.errorText(), failure);
            return;
        }
        AuthScreenModel model;
        model.setApp(app);
        model.setEmail(QStringLiteral("ada@example.com"));
        model.setPassword(QStringLiteral("correct horse"));
        // chooseAppearance takes one QString, so it needs Q_ARG; the other requests take no
        // arguments and are invoked by name.
        const bool invoked = request == QLatin1String("chooseAppearance")
                                 ? QMetaObject::invokeMethod(&model, "chooseAppearance",
                                                             Q_ARG(QString, QStringLiteral("dark")))
                                 : QMetaObject::invokeMethod(&model, qPrintable(request));
        // invokeMethod returns true only when the method was found and called.
        QVERIFY(invoked);
        QCOMPARE(model.errorText(), failure);
        // A request that cannot run never enters the working state.
        QVERIFY(!model.working());
    }
};

static const tavrel::test::TestClassRegistration<AuthScreenTest> registration;

#include "AuthScreenTest.moc"

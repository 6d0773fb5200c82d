// Takes screenshots of the sign-in screens and the main layout for looking at (not a test). Run under a display, e.g.
//   xvfb-run -a -s "-screen 0 1400x1000x24" build/tests/e2e/tavrel_screenshots screenshots/
// Each picture comes from a fresh data folder.

#include "AppDriver.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

using namespace tavrel::test;

namespace {

bool shoot(const QString& folder, const QString& name, const QString& address, const QString& appearance,
           const std::function<void(AppDriver&)>& prepare = {}) {
    QTemporaryDir data;
    AppDriver app(QStringLiteral(TAVREL_APP_PROGRAM), data.path());
    if (!app.start({QStringLiteral("--open"), address}) || !app.waitForVisible(QStringLiteral("routes")))
        return false;
    app.click(QStringLiteral("theme") + appearance);
    if (prepare)
        prepare(app);
    AppDriver::waitUntil([] { return false; }, 400); // let the last frame settle
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    const bool saved = app.grab(path);
    app.quit();
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    // Whatever the program said (warnings from the views, for one) is worth seeing beside the picture.
    const QString said = app.output().trimmed();
    if (!said.isEmpty())
        std::printf("%s\n", qPrintable(said));
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);
    bool ok = true;
    for (const QString appearance :
         {QStringLiteral("Default"), QStringLiteral("Dark"), QStringLiteral("Light")}) {
        const QString suffix = appearance.toLower();
        ok &= shoot(folder, QStringLiteral("signup-") + suffix, QStringLiteral("/signup"), appearance);
        ok &= shoot(folder, QStringLiteral("login-") + suffix, QStringLiteral("/login"), appearance);
    }
    ok &= shoot(folder, QStringLiteral("signup-errors"), QStringLiteral("/signup"), QStringLiteral("Default"),
                [](AppDriver& app) {
                    app.type(QStringLiteral("displayNameField"), QStringLiteral("Zoë Łukasz"));
                    app.type(QStringLiteral("emailField"), QStringLiteral("not-an-address"));
                    app.click(QStringLiteral("ageCheck"));
                    app.click(QStringLiteral("rulesCheck"));
                    app.click(QStringLiteral("submitButton"));
                });
    ok &= shoot(folder, QStringLiteral("login-wrong-password"), QStringLiteral("/login"),
                QStringLiteral("Default"), [](AppDriver& app) {
                    app.type(QStringLiteral("emailField"), QStringLiteral("nobody@example.com"));
                    app.type(QStringLiteral("passwordField"), QStringLiteral("password1"));
                    app.key(QStringLiteral("Return"));
                    AppDriver::waitUntil([&] { return app.visible(QStringLiteral("errorLine")); }, 10000);
                });
    ok &= shoot(folder, QStringLiteral("rules"), QStringLiteral("/rules"), QStringLiteral("Default"));
    ok &= shoot(folder, QStringLiteral("rules-light"), QStringLiteral("/login"), QStringLiteral("Light"),
                [](AppDriver& app) {
                    app.click(QStringLiteral("switchLink"));
                    app.click(QStringLiteral("fullRulesLink"));
                    app.waitForVisible(QStringLiteral("rulesPage"));
                });
    // The main layout at the first window size and at the smallest, in every appearance; at the
    // smallest the member list opens as a drawer.
    const auto signUp = [](AppDriver& app) {
        app.type(QStringLiteral("displayNameField"), QStringLiteral("Zoë Ward"));
        app.type(QStringLiteral("emailField"), QStringLiteral("zoe@example.com"));
        app.type(QStringLiteral("passwordField"), QStringLiteral("correct horse"));
        app.click(QStringLiteral("ageCheck"));
        app.click(QStringLiteral("rulesCheck"));
        app.click(QStringLiteral("submitButton"));
        app.waitForVisible(QStringLiteral("accountStripName"));
        app.waitForVisible(QStringLiteral("channelHeader"));
    };
    const auto resize = [](AppDriver& app, int width, int height) {
        app.request({{QStringLiteral("cmd"), QStringLiteral("resize")},
                     {QStringLiteral("width"), width},
                     {QStringLiteral("height"), height}});
    };
    for (const QString appearance :
         {QStringLiteral("Default"), QStringLiteral("Dark"), QStringLiteral("Light")}) {
        const QString suffix = appearance.toLower();
        ok &= shoot(folder, QStringLiteral("layout-1200x800-") + suffix, QStringLiteral("/signup"), appearance,
                    [&](AppDriver& app) {
                        signUp(app);
                        resize(app, 1200, 800);
                    });
        ok &= shoot(folder, QStringLiteral("layout-880x640-") + suffix, QStringLiteral("/signup"), appearance,
                    [&](AppDriver& app) {
                        signUp(app);
                        resize(app, 880, 640);
                    });
        ok &= shoot(folder, QStringLiteral("layout-880x640-members-") + suffix, QStringLiteral("/signup"),
                    appearance, [&](AppDriver& app) {
                        signUp(app);
                        resize(app, 880, 640);
                        AppDriver::waitUntil([] { return false; }, 200);
                        app.click(QStringLiteral("membersButton"));
                        app.waitForVisible(QStringLiteral("memberList"));
                    });
    }
    return ok ? 0 : 1;
}

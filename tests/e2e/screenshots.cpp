// Takes screenshots of the sign-in screens, the main layout and the community pages for looking at
// (not a test). Run under a display, e.g.
//   xvfb-run -a -s "-screen 0 1400x1000x24" build/tests/e2e/tavrel_screenshots screenshots/ [PREFIX]
// Each picture comes from a fresh data folder; with a prefix, only the pictures whose names begin
// with it are taken.

#include "AppDriver.h"
#include "AppSteps.h"

#include <QCoreApplication>
#include <QDir>
#include <QSize>
#include <QTemporaryDir>

#include <cstdio>

using namespace tavrel::test;

namespace {

// The prefix filter that shoot checks against each picture name. It is set once in main, before
// any call to shoot, from the second argument. It stays empty when no prefix is given, and then
// the filter lets every name through.
QString onlyPrefix;

// Takes one picture. It starts the program on a data folder of its own, opens it at the address
// and picks the appearance. It then runs prepare, pauses, writes folder/name.png and quits the
// program. It returns false when the program does not start, when "routes" never shows, or when
// the grab fails. In those cases main's result is lowered.
bool shoot(const QString& folder, const QString& name, const QString& address, const QString& appearance,
           const std::function<void(AppDriver&)>& prepare = {}) {
    // A skipped picture counts as a success, so filtering by prefix never turns main's exit code
    // into a failure.
    if (!name.startsWith(onlyPrefix))
        return true;
    // The folder is empty and is removed when shoot returns, so no account or setting carries from
    // one picture to the next. Because it is declared before app, app is destroyed first and the
    // folder goes only after the program is done with it.
    QTemporaryDir data;
    AppDriver app(QStringLiteral(TAVREL_APP_PROGRAM), data.path());
    // On failure nothing is grabbed and nothing is printed for this picture.
    if (!app.start({QStringLiteral("--open"), address}) || !app.waitForVisible(QStringLiteral("routes")))
        return false;
    // The control's name is "theme" joined with the appearance, so "Dark" clicks "themeDark". It
    // is clicked before prepare, so every later screen already wears that appearance.
    app.click(QStringLiteral("theme") + appearance);
    if (prepare)
        prepare(app);
    // A predicate that never holds makes waitUntil run out its whole 400 ms, so this is a fixed
    // pause.
    AppDriver::waitUntil([] { return false; }, 400); // let the last frame settle
    // For example, folder "screenshots" and name "login-dark" give "screenshots/login-dark.png".
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    // The grab has to come before quit, while the window still exists.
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

// Arguments: an output folder (default "screenshots", relative to the working directory) and an
// optional name prefix.
int main(int argc, char** argv) {
    // A core application is enough here, because the windows belong to the program that AppDriver
    // starts, not to this process.
    QCoreApplication application(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    onlyPrefix = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    // The result is not checked. A folder that cannot be made shows up later as "could not write"
    // lines.
    QDir().mkpath(folder);
    // The results are combined with &=, not &&, so a failed picture does not stop the remaining
    // shoot calls. Any failure still makes the exit code 1.
    bool ok = true;
    for (const QString appearance :
         {QStringLiteral("Default"), QStringLiteral("Dark"), QStringLiteral("Light")}) {
        // For example, "Dark" gives "dark", so the pictures are named "signup-dark" and
        // "login-dark".
        const QString suffix = appearance.toLower();
        ok &= shoot(folder, QStringLiteral("signup-") + suffix, QStringLiteral("/signup"), appearance);
        ok &= shoot(folder, QStringLiteral("login-") + suffix, QStringLiteral("/login"), appearance);
    }
    // The form gets a non-ASCII name, a malformed email, no password and both boxes ticked, then
    // it is submitted. The picture shows how the screen answers that input.
    ok &= shoot(folder, QStringLiteral("signup-errors"), QStringLiteral("/signup"), QStringLiteral("Default"),
                [](AppDriver& app) {
                    app.type(QStringLiteral("displayNameField"), QStringLiteral("Zoë Łukasz"));
                    app.type(QStringLiteral("emailField"), QStringLiteral("not-an-address"));
                    app.click(QStringLiteral("ageCheck"));
                    app.click(QStringLiteral("rulesCheck"));
                    app.click(QStringLiteral("submitButton"));
                });
    // The data folder is new and holds no account, so this login fails. The step waits up to 10 s
    // for the error line before the picture is taken.
    ok &= shoot(folder, QStringLiteral("login-wrong-password"), QStringLiteral("/login"),
                QStringLiteral("Default"), [](AppDriver& app) {
                    app.type(QStringLiteral("emailField"), QStringLiteral("nobody@example.com"));
                    app.type(QStringLiteral("passwordField"), QStringLiteral("password1"));
                    app.key(QStringLiteral("Return"));
                    AppDriver::waitUntil([&] { return app.visible(QStringLiteral("errorLine")); }, 10000);
                });
    ok &= shoot(folder, QStringLiteral("rules"), QStringLiteral("/rules"), QStringLiteral("Default"));
    // The rules page is reached from the login screen through its two links rather than through
    // the address, so the picture shows the page after in-app navigation.
    ok &= shoot(folder, QStringLiteral("rules-light"), QStringLiteral("/login"), QStringLiteral("Light"),
                [](AppDriver& app) {
                    app.click(QStringLiteral("switchLink"));
                    app.click(QStringLiteral("fullRulesLink"));
                    app.waitForVisible(QStringLiteral("rulesPage"));
                });
    // The main layout at the first window size and at the smallest, in every appearance; at the
    // smallest the member list opens as a drawer.
    const auto signUp = [](AppDriver& app) {
        // Every layout picture starts on an empty folder, so each one has to sign up first.
        steps::signUp(app, QStringLiteral("Zoë Ward"), QStringLiteral("zoe@example.com"));
    };
    // Sends a resize command through the driver, for example
    // {"cmd":"resize","width":880,"height":640}. 1200x800 and 880x640 are the start size and the
    // minimum size that tst_app_e2e checks on the window.
    const auto resize = [](AppDriver& app, int width, int height) {
        app.request({{QStringLiteral("cmd"), QStringLiteral("resize")},
                     {QStringLiteral("width"), width},
                     {QStringLiteral("height"), height}});
    };
    for (const QString appearance :
         {QStringLiteral("Default"), QStringLiteral("Dark"), QStringLiteral("Light")}) {
        const QString suffix = appearance.toLower();
        ok &= shoot(folder, QStringLiteral("layout-1200x800-") + suffix, QStringLiteral("/signup"),
                    appearance, [&](AppDriver& app) {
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
                        // A fixed 200 ms pause between the resize and the click on the members
                        // button.
                        AppDriver::waitUntil([] { return false; }, 200);
                        app.click(QStringLiteral("membersButton"));
                        app.waitForVisible(QStringLiteral("memberList"));
                    });
    }
    // A server's settings and its roles, for its owner, at both sizes in every appearance.
    const auto ownServer = [&](AppDriver& app, int width, int height) {
        signUp(app);
        resize(app, width, height);
        app.click(QStringLiteral("railCreateServer"));
        app.waitForVisible(QStringLiteral("createServerNameField"));
        app.type(QStringLiteral("createServerNameField"), QStringLiteral("Fern Hollow"));
        app.click(QStringLiteral("createServerButton"));
        AppDriver::waitUntil(
            [&] { return app.text(QStringLiteral("serverHeaderName")) == QStringLiteral("Fern Hollow"); });
        // A click while the closing dialog still fades would land on its overlay.
        AppDriver::waitUntil([&] {
            return !app.find(QStringLiteral("createServerNameField")).value(QStringLiteral("visible")).toBool();
        });
    };
    // Opens the server menu and picks the entry named "menuEntry:" plus entry. It then waits for
    // the item shown to prove the page opened: for example, "Server settings" is proven by
    // "inviteCodeText".
    const auto fromServerMenu = [](AppDriver& app, const QString& entry, const QString& shown) {
        app.click(QStringLiteral("serverMenuButton"));
        app.waitForVisible(QStringLiteral("menuEntry:") + entry);
        app.click(QStringLiteral("menuEntry:") + entry);
        app.waitForVisible(shown);
    };
    for (const QString appearance :
         {QStringLiteral("Default"), QStringLiteral("Dark"), QStringLiteral("Light")}) {
        const QString suffix = appearance.toLower();
        for (const QSize size : {QSize(1200, 800), QSize(880, 640)}) {
            // For example, QSize(880, 640) gives "880x640-", which leads to names such as
            // "settings-880x640-light".
            const QString at = QStringLiteral("%1x%2-").arg(size.width()).arg(size.height());
            ok &= shoot(folder, QStringLiteral("settings-") + at + suffix, QStringLiteral("/signup"), appearance,
                        [&](AppDriver& app) {
                            ownServer(app, size.width(), size.height());
                            fromServerMenu(app, QStringLiteral("Server settings"),
                                           QStringLiteral("inviteCodeText"));
                        });
            ok &= shoot(folder, QStringLiteral("roles-") + at + suffix, QStringLiteral("/signup"), appearance,
                        [&](AppDriver& app) {
                            ownServer(app, size.width(), size.height());
                            fromServerMenu(app, QStringLiteral("Roles"), QStringLiteral("newRoleNameField"));
                            app.type(QStringLiteral("newRoleNameField"), QStringLiteral("Gardener"));
                            // Collects the items whose names start with "swatch-" and clicks the
                            // fourth one. When there are fewer than four, none is clicked and the
                            // role is made without a swatch choice.
                            const QStringList swatches = app.names(QStringLiteral("swatch-"));
                            if (swatches.size() > 3)
                                app.click(swatches.at(3));
                            app.click(QStringLiteral("createRoleButton"));
                            // The awaited name is "role-" followed by the role name typed above.
                            app.waitForVisible(QStringLiteral("role-Gardener"));
                        });
        }
    }
    // The community pages in every appearance: the board with a planned, voted note carrying a
    // moderator's reply, a report card with a reply sent, the ban form, and the notices.
    const auto boardWithNotes = [&](AppDriver& app) {
        signUp(app);
        steps::chooseAccountEntry(app, QStringLiteral("Send feedback"));
        app.waitForVisible(QStringLiteral("feedbackBoard"));
        steps::postFeedback(app, QStringLiteral("Dark rail"),
                            QStringLiteral("The server rail could follow the dark appearance. The light one "
                                           "dazzles at night."),
                            1);
        steps::postFeedback(app, QString(), QStringLiteral("Voice channels drop when the laptop sleeps."), 2);
        app.click(QStringLiteral("feedbackCard-1/upvote"));
        AppDriver::waitUntil([&] { return app.text(QStringLiteral("feedbackCard-0/feedbackScore")) == "1"; });
        app.click(QStringLiteral("feedbackCard-0/editFeedback"));
        app.click(QStringLiteral("feedbackCard-0/editStatus"));
        app.click(QStringLiteral("choice:Planned"));
        app.click(QStringLiteral("feedbackCard-0/saveFeedback"));
        app.waitForVisible(QStringLiteral("feedbackCard-0/feedbackStatus"));
        app.click(QStringLiteral("feedbackCard-0/editFeedback"));
        app.type(QStringLiteral("feedbackCard-0/moderatorNote"),
                 QStringLiteral("On the list for the next release."));
        app.click(QStringLiteral("feedbackCard-0/addNote"));
        AppDriver::waitUntil(
            [&] { return app.text(QStringLiteral("feedbackCard-0/moderatorNote")).isEmpty(); });
        // The public toggle is flipped between the two notes, so the second note is added with
        // that setting changed.
        app.click(QStringLiteral("feedbackCard-0/notePublic"));
        app.type(QStringLiteral("feedbackCard-0/moderatorNote"),
                 QStringLiteral("Check the rail's contrast first."));
        app.click(QStringLiteral("feedbackCard-0/addNote"));
        AppDriver::waitUntil(
            [&] { return app.text(QStringLiteral("feedbackCard-0/moderatorNote")).isEmpty(); });
        // Clicks the edit control once more, so the function ends in the same editor state from
        // which each caller continues.
        app.click(QStringLiteral("feedbackCard-0/editFeedback"));
    };
    // Signs up, reports the member "Ivy Marsh" and opens the moderator desk. There it sends a
    // reply on the first report card and waits for the reply line to show.
    const auto deskWithReport = [&](AppDriver& app) {
        signUp(app);
        steps::reportMember(app, QStringLiteral("Ivy Marsh"),
                            QStringLiteral("Ivy keeps posting links to a betting site."));
        steps::chooseAccountEntry(app, QStringLiteral("Moderator"));
        app.waitForVisible(QStringLiteral("reportCard-0"));
        app.type(QStringLiteral("reportCard-0/reportReply"), QStringLiteral("Thanks, we are on it."));
        app.click(QStringLiteral("reportCard-0/sendReply"));
        app.waitForVisible(QStringLiteral("reportCard-0/reportReplyLine"));
    };
    for (const QString appearance :
         {QStringLiteral("Default"), QStringLiteral("Dark"), QStringLiteral("Light")}) {
        const QString suffix = appearance.toLower();
        ok &= shoot(folder, QStringLiteral("community-board-") + suffix, QStringLiteral("/signup"),
                    appearance, [&](AppDriver& app) {
                        boardWithNotes(app);
                        app.click(QStringLiteral("feedbackCard-1/upvote")); // scrolls the cards into view
                        // The picture is taken only after card 1's score reads "1", so the vote
                        // appears in it.
                        AppDriver::waitUntil(
                            [&] { return app.text(QStringLiteral("feedbackCard-1/feedbackScore")) == "1"; });
                    });
        ok &= shoot(folder, QStringLiteral("community-editor-") + suffix, QStringLiteral("/signup"),
                    appearance, [&](AppDriver& app) {
                        boardWithNotes(app);
                        app.click(QStringLiteral("feedbackCard-0/editFeedback"));
                        app.click(
                            QStringLiteral("feedbackCard-0/moderatorNote")); // scrolls the editor into view
                    });
        // The lambda is passed as prepare as it stands and converts to the std::function
        // parameter.
        ok &= shoot(folder, QStringLiteral("community-report-") + suffix, QStringLiteral("/signup"),
                    appearance, deskWithReport);
        // The ban is confirmed with the note "Spam". Nothing waits for its result beyond the fixed
        // pause in shoot.
        ok &= shoot(folder, QStringLiteral("community-ban-") + suffix, QStringLiteral("/signup"), appearance,
                    [&](AppDriver& app) {
                        deskWithReport(app);
                        app.click(QStringLiteral("reportCard-0/banFromReport"));
                        app.waitForVisible(QStringLiteral("banForm"));
                        app.type(QStringLiteral("banNote"), QStringLiteral("Spam"));
                        app.click(QStringLiteral("confirmBan"));
                    });
        // A second reply is sent, and the step waits for the field to empty before opening
        // Notices. There it waits for "notice-1" and clicks it.
        ok &= shoot(folder, QStringLiteral("community-notices-") + suffix, QStringLiteral("/signup"),
                    appearance, [&](AppDriver& app) {
                        deskWithReport(app);
                        app.type(QStringLiteral("reportCard-0/reportReply"),
                                 QStringLiteral("We banned the account. Thank you for the report."));
                        app.click(QStringLiteral("reportCard-0/sendReply"));
                        AppDriver::waitUntil(
                            [&] { return app.text(QStringLiteral("reportCard-0/reportReply")).isEmpty(); });
                        steps::chooseAccountEntry(app, QStringLiteral("Notices"));
                        app.waitForVisible(QStringLiteral("notice-1"));
                        app.click(QStringLiteral("notice-1"));
                    });
    }
    // Returns 0 only when every picture that was not skipped was started and written.
    return ok ? 0 : 1;
}

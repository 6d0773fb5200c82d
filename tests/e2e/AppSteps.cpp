/*
 * Composes AppDriver calls into the steps a person takes on screen. Each step chains clicks,
 * typing and waits with &&, so the first call that fails ends the step and its false goes back to
 * the test. Steps share nothing but the driver. Each assumes the screen it starts from: the
 * sign-up screen for the two sign-up steps, an open server for readInviteCode. Before returning,
 * each waits for a sign of the next screen, so the next step's first click meets the screen it
 * expects.
 */
#include "AppSteps.h"

#include <QDir>
#include <QUuid>

namespace tavrel::test::steps {

namespace {

// Shared by both sign-up steps, which differ only in the password and in what they wait for
// afterwards; each checkbox is clicked once, which ticks it only if it starts unticked.
bool fillSignUp(AppDriver& app, const QString& name, const QString& email, const QString& password) {
    return app.waitForVisible(QStringLiteral("authScreen")) &&
           app.type(QStringLiteral("displayNameField"), name) &&
           app.type(QStringLiteral("emailField"), email) &&
           app.type(QStringLiteral("passwordField"), password) &&
           app.click(QStringLiteral("ageCheck")) && app.click(QStringLiteral("rulesCheck")) &&
           app.click(QStringLiteral("submitButton"));
}

} // namespace

bool signUp(AppDriver& app, const QString& name, const QString& email) {
    return fillSignUp(app, name, email, QStringLiteral("correct horse")) &&
           app.waitForVisible(QStringLiteral("accountStripName")) &&
           app.waitForVisible(QStringLiteral("channelHeader"));
}

bool signUpToLayout(AppDriver& app, const QString& name, const QString& email) {
    return fillSignUp(app, name, email, QStringLiteral("correct horse battery")) &&
           app.waitForVisible(QStringLiteral("mainLayout"));
}

// The address is the lowercased first word, a dash, the first ten hex digits of a fresh UUID and
// "@example.org"; a name with no space keeps the whole name as its first word.
QString uniqueEmail(const QString& name) {
    return name.section(QLatin1Char(' '), 0, 0).toLower() + QLatin1Char('-') +
           QUuid::createUuid().toString(QUuid::Id128).left(10) + QStringLiteral("@example.org");
}

bool clickUntilVisible(AppDriver& app, const QString& target, const QString& entry, bool right) {
    // At most five rounds, each a click and a wait of up to 2 seconds for the entry, so a target
    // that never opens gives up after about ten seconds plus the clicks' own time, not the
    // 30-second default.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if ((right ? app.rightClick(target) : app.click(target)) &&
            AppDriver::waitUntil([&] { return app.visible(entry); }, 2000))
            return true;
    }
    return false;
}

// Both waits are needed: the header showing the name proves the server opened, and the dialog
// being gone keeps a later click from landing on it.
bool createServer(AppDriver& app, const QString& name) {
    return app.click(QStringLiteral("railCreateServer")) &&
           app.waitForVisible(QStringLiteral("createServerNameField")) &&
           app.type(QStringLiteral("createServerNameField"), name) &&
           app.click(QStringLiteral("createServerButton")) &&
           AppDriver::waitUntil([&] { return app.text(QStringLiteral("serverHeaderName")) == name; }) &&
           AppDriver::waitUntil([&] { return !app.visible(QStringLiteral("createServerDialog")); });
}

QString readInviteCode(AppDriver& app) {
    const QString entry = QStringLiteral("menuEntry:Server settings");
    // Any failure along the way returns an empty string; the wait for non-empty text covers the
    // code filling in after the settings dialog shows.
    if (!clickUntilVisible(app, QStringLiteral("serverMenuButton"), entry) || !app.click(entry) ||
        !AppDriver::waitUntil([&] { return !app.text(QStringLiteral("inviteCodeText")).isEmpty(); }))
        return {};
    const QString code = app.text(QStringLiteral("inviteCodeText"));
    // Escape closes the settings dialog; waiting for it to vanish keeps the next step's clicks off
    // it.
    if (!app.key(QStringLiteral("Escape")) ||
        !AppDriver::waitUntil([&] { return !app.visible(QStringLiteral("serverSettingsDialog")); }))
        return {};
    return code;
}

bool joinServer(AppDriver& app, const QString& code, const QString& serverName) {
    return app.click(QStringLiteral("railJoinServer")) &&
           app.waitForVisible(QStringLiteral("joinServerCodeField")) &&
           app.type(QStringLiteral("joinServerCodeField"), code) &&
           app.click(QStringLiteral("joinServerButton")) &&
           AppDriver::waitUntil([&] { return app.text(QStringLiteral("serverHeaderName")) == serverName; });
}

void saveShot(AppDriver& app, const QString& name) {
    const QString folder = qEnvironmentVariable("TAVREL_E2E_SHOTS");
    // Without the variable no picture is taken; grab's own result is ignored, so a failed save
    // does not fail the run.
    if (!folder.isEmpty() && QDir().mkpath(folder))
        app.grab(QDir(folder).filePath(name + QStringLiteral(".png")));
}

bool chooseAccountEntry(AppDriver& app, const QString& entry) {
    // A drawer (the member list on a narrow window) closes first, as a click beside it does. The
    // account strip stands under an open server's channels; elsewhere the server rail's button opens
    // the same menu.
    const QString shade = QStringLiteral("drawerShade");
    if (app.visible(shade) &&
        !(app.click(shade) && AppDriver::waitUntil([&] { return !app.visible(shade); })))
        return false;
    const QString strip = QStringLiteral("accountStrip");
    if (!app.click(app.visible(strip) ? strip : QStringLiteral("accountMenuButton")))
        return false;
    // Only the exact text or that text followed by " (new)" matches; the wait accepts either, and
    // the click prefers the exact one when both show.
    const QString exact = QStringLiteral("menuEntry:") + entry;
    const QString marked = exact + QStringLiteral(" (new)");
    if (!AppDriver::waitUntil([&] { return app.visible(exact) || app.visible(marked); }))
        return false;
    return app.click(app.visible(exact) ? exact : marked);
}

bool postFeedback(AppDriver& app, const QString& title, const QString& note, int count) {
    // Both fields are cleared before typing; cards are numbered from 0, so for count 3 the step
    // waits for "feedbackCard-2".
    return app.type(QStringLiteral("feedbackTitle"), title, true) &&
           app.type(QStringLiteral("feedbackNote"), note, true) &&
           app.click(QStringLiteral("feedbackPost")) &&
           app.waitForVisible(QStringLiteral("feedbackCard-") + QString::number(count - 1));
}

bool reportMember(AppDriver& app, const QString& name, const QString& reason) {
    const QString row = QStringLiteral("member:") + name;
    // The member list is opened only when the member's row is not shown yet.
    if (!app.visible(row) && !(app.click(QStringLiteral("membersButton")) && app.waitForVisible(row)))
        return false;
    // Clicking the row opens its menu; the reason field disappearing is taken as the sign that the
    // report went and its dialog closed.
    return app.click(row) && app.waitForVisible(QStringLiteral("menuEntry:Report ") + name) &&
           app.click(QStringLiteral("menuEntry:Report ") + name) &&
           app.waitForVisible(QStringLiteral("reportReasonField")) &&
           app.type(QStringLiteral("reportReasonField"), reason) &&
           app.click(QStringLiteral("sendReportButton")) &&
           AppDriver::waitUntil([&] { return !app.visible(QStringLiteral("reportReasonField")); });
}

} // namespace tavrel::test::steps

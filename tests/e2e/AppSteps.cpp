#include "AppSteps.h"

namespace tavrel::test::steps {

bool signUp(AppDriver& app, const QString& name, const QString& email) {
    return app.waitForVisible(QStringLiteral("authScreen")) &&
           app.type(QStringLiteral("displayNameField"), name) &&
           app.type(QStringLiteral("emailField"), email) &&
           app.type(QStringLiteral("passwordField"), QStringLiteral("correct horse")) &&
           app.click(QStringLiteral("ageCheck")) && app.click(QStringLiteral("rulesCheck")) &&
           app.click(QStringLiteral("submitButton")) &&
           app.waitForVisible(QStringLiteral("accountStripName")) &&
           app.waitForVisible(QStringLiteral("channelHeader"));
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
    const QString exact = QStringLiteral("menuEntry:") + entry;
    const QString marked = exact + QStringLiteral(" (new)");
    if (!AppDriver::waitUntil([&] { return app.visible(exact) || app.visible(marked); }))
        return false;
    return app.click(app.visible(exact) ? exact : marked);
}

bool postFeedback(AppDriver& app, const QString& title, const QString& note, int count) {
    return app.type(QStringLiteral("feedbackTitle"), title, true) &&
           app.type(QStringLiteral("feedbackNote"), note, true) &&
           app.click(QStringLiteral("feedbackPost")) &&
           app.waitForVisible(QStringLiteral("feedbackCard-") + QString::number(count - 1));
}

bool reportMember(AppDriver& app, const QString& name, const QString& reason) {
    const QString row = QStringLiteral("member:") + name;
    if (!app.visible(row) && !(app.click(QStringLiteral("membersButton")) && app.waitForVisible(row)))
        return false;
    return app.click(row) && app.waitForVisible(QStringLiteral("menuEntry:Report ") + name) &&
           app.click(QStringLiteral("menuEntry:Report ") + name) &&
           app.waitForVisible(QStringLiteral("reportReasonField")) &&
           app.type(QStringLiteral("reportReasonField"), reason) &&
           app.click(QStringLiteral("sendReportButton")) &&
           AppDriver::waitUntil([&] { return !app.visible(QStringLiteral("reportReasonField")); });
}

} // namespace tavrel::test::steps

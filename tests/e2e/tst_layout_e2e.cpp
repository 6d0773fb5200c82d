// The real program, headless, running a community from the main layout: an owner creates a server,
// arranges it (a category, one channel of each kind, a channel moved into the category), makes a
// role with a colour and access rules, and an invite for two uses; a second account joins with it and
// is banned; after a restart everything is still there, in the same order.

#include "AppDriver.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace tavrel::test;

namespace {

const QString kServer = QStringLiteral("Fern Hollow");
const QString kCategory = QStringLiteral("Projects");
const QString kRole = QStringLiteral("Gardener");

bool signUp(AppDriver& app, const QString& name, const QString& email) {
    return app.type(QStringLiteral("displayNameField"), name) &&
           app.type(QStringLiteral("emailField"), email) &&
           app.type(QStringLiteral("passwordField"), QStringLiteral("correct horse")) &&
           app.click(QStringLiteral("ageCheck")) && app.click(QStringLiteral("rulesCheck")) &&
           app.click(QStringLiteral("submitButton")) &&
           app.waitForVisible(QStringLiteral("accountStripName")) &&
           app.text(QStringLiteral("accountStripName")) == name;
}

// A dialog is closed once the items inside it are gone: until its closing animation ends it still
// takes the clicks meant for what lies under it.
bool gone(AppDriver& app, const QString& inside) {
    return AppDriver::waitUntil([&] { return !app.find(inside).value(QStringLiteral("visible")).toBool(); });
}

bool logOut(AppDriver& app) {
    return app.click(QStringLiteral("accountStrip")) &&
           app.waitForVisible(QStringLiteral("menuEntry:Log out")) &&
           app.click(QStringLiteral("menuEntry:Log out")) && app.waitForVisible(QStringLiteral("authScreen"));
}

bool chooseFromServerMenu(AppDriver& app, const QString& entry) {
    return app.click(QStringLiteral("serverMenuButton")) &&
           app.waitForVisible(QStringLiteral("menuEntry:") + entry) &&
           app.click(QStringLiteral("menuEntry:") + entry);
}

// Empty when it worked, else the step that did not.
QString addFromListMenu(AppDriver& app, const QString& entry, const QString& field, const QString& name,
                        const QString& submit) {
    if (!app.rightClick(QStringLiteral("channelList")))
        return QStringLiteral("right-click on the list");
    if (!app.waitForVisible(QStringLiteral("menuEntry:") + entry))
        return QStringLiteral("no menu entry ") + entry;
    if (!app.click(QStringLiteral("menuEntry:") + entry) || !app.waitForVisible(field))
        return QStringLiteral("no dialog after ") + entry;
    if (!app.type(field, name) || !app.click(submit))
        return QStringLiteral("could not fill in ") + field;
    if (!gone(app, field))
        return QStringLiteral("the dialog stayed open after ") + entry;
    return {};
}

double top(AppDriver& app, const QString& name) {
    return app.find(name).value(QStringLiteral("y")).toDouble();
}

// The channel list's rows from top to bottom, by name ("category:…" and "channel:…").
QStringList rowsInOrder(AppDriver& app) {
    QStringList rows = app.names(QStringLiteral("category:")) + app.names(QStringLiteral("channel:"));
    std::sort(rows.begin(), rows.end(),
              [&](const QString& a, const QString& b) { return top(app, a) < top(app, b); });
    return rows;
}

} // namespace

class LayoutEndToEndTest : public QObject {
    Q_OBJECT

    static QString program() { return QStringLiteral(TAVREL_APP_PROGRAM); }

private slots:
    void anOwnerRunsACommunityThatSurvivesARestart() {
        QTemporaryDir data;
        AppDriver app(program(), data.path());
        QVERIFY2(app.start({QStringLiteral("--open"), QStringLiteral("/signup")}), qPrintable(app.output()));
        QVERIFY(app.waitForVisible(QStringLiteral("authScreen")));
        QVERIFY(signUp(app, QStringLiteral("Ada Owner"), QStringLiteral("ada@example.com")));

        // A server of one's own.
        QVERIFY(app.click(QStringLiteral("railCreateServer")));
        QVERIFY(app.waitForVisible(QStringLiteral("createServerNameField")));
        QVERIFY(app.type(QStringLiteral("createServerNameField"), kServer));
        QVERIFY(app.click(QStringLiteral("createServerButton")));
        QVERIFY(
            AppDriver::waitUntil([&] { return app.text(QStringLiteral("serverHeaderName")) == kServer; }));
        QVERIFY(gone(app, QStringLiteral("createServerNameField")));

        // A category and one channel of each kind, all made from the list's menu.
        const QString added =
            addFromListMenu(app, QStringLiteral("Add category"), QStringLiteral("categoryNameField"),
                            kCategory, QStringLiteral("categorySubmitButton"));
        QVERIFY2(added.isEmpty(), qPrintable(added));
        QVERIFY(app.waitForVisible(QStringLiteral("category:") + kCategory));
        const QStringList kinds{QStringLiteral("text"), QStringLiteral("media"), QStringLiteral("voice")};
        const QStringList channels{QStringLiteral("notes"), QStringLiteral("gallery"),
                                   QStringLiteral("lounge")};
        for (int i = 0; i < kinds.size(); ++i) {
            const QString made = addFromListMenu(
                app, QStringLiteral("Add ") + kinds[i] + QStringLiteral(" channel"),
                QStringLiteral("channelNameField"), channels[i], QStringLiteral("channelSubmitButton"));
            QVERIFY2(made.isEmpty(), qPrintable(made));
            QVERIFY2(app.waitForVisible(QStringLiteral("channel:") + channels[i]), qPrintable(channels[i]));
        }

        // "notes" moves into the category from its menu. (Dragging it there goes through the platform's
        // drag loop, which a headless run does not have; the drop rules are the channel list model's,
        // tested on their own.)
        const QString notes = QStringLiteral("channel:notes");
        const QString header = QStringLiteral("category:") + kCategory;
        QVERIFY(top(app, notes) < top(app, header));
        QVERIFY(app.rightClick(QStringLiteral("channelRow:notes")));
        QVERIFY(app.waitForVisible(QStringLiteral("menuEntry:Move to ") + kCategory));
        QVERIFY(app.click(QStringLiteral("menuEntry:Move to ") + kCategory));
        QVERIFY2(AppDriver::waitUntil([&] { return top(app, notes) > top(app, header); }),
                 qPrintable(rowsInOrder(app).join(u", ")));
        const QStringList arranged = rowsInOrder(app);

        // A role with a colour, held by the owner, and the role's access rule on a channel.
        QVERIFY(chooseFromServerMenu(app, QStringLiteral("Roles")));
        QVERIFY(app.waitForVisible(QStringLiteral("newRoleNameField")));
        QVERIFY(app.type(QStringLiteral("newRoleNameField"), kRole));
        const QStringList swatches = app.names(QStringLiteral("swatch-"));
        QVERIFY(swatches.size() > 1);
        QVERIFY(app.click(swatches.at(1)));
        QVERIFY(app.click(QStringLiteral("createRoleButton")));
        QVERIFY(app.waitForVisible(QStringLiteral("role-") + kRole));
        const QString pill = QStringLiteral("rolePill-Ada Owner-") + kRole;
        QVERIFY(app.waitForVisible(pill));
        QVERIFY(app.click(pill));
        // The access rules of #gallery. A choice list's popup can still be opening when the entry is
        // pressed, so the choosing is tried again when the rows do not come.
        bool chosen = false;
        QStringList targets;
        for (int attempt = 0; attempt < 4 && !chosen; ++attempt) {
            if (!app.visible(QStringLiteral("choice:#gallery")) &&
                !app.visible(QStringLiteral("choice:gallery")))
                QVERIFY(app.click(QStringLiteral("accessTargetChoice")));
            AppDriver::waitUntil(
                [&] {
                    targets = app.names(QStringLiteral("choice:"));
                    return targets.join(u' ').contains(u"gallery");
                },
                5000);
            const auto gallery = std::find_if(targets.begin(), targets.end(),
                                              [](const QString& name) { return name.contains(u"gallery"); });
            if (gallery == targets.end())
                continue;
            if (!app.click(*gallery))
                continue; // the popup closed under the pointer: open it again
            chosen =
                AppDriver::waitUntil([&] { return app.visible(QStringLiteral("access-") + kRole); }, 5000);
        }
        QVERIFY2(chosen, qPrintable(targets.join(u", ")));
        QVERIFY(app.click(QStringLiteral("accessView-") + kRole));
        QVERIFY(app.click(QStringLiteral("saveAccessButton")));
        QVERIFY(AppDriver::waitUntil([&] { return app.text(QStringLiteral("rolesError")).isEmpty(); }));
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(gone(app, QStringLiteral("createRoleButton")));

        // An invite for two uses.
        QVERIFY(chooseFromServerMenu(app, QStringLiteral("Server settings")));
        QVERIFY(app.waitForVisible(QStringLiteral("inviteMaxUsesField")));
        QVERIFY(app.type(QStringLiteral("inviteMaxUsesField"), QStringLiteral("2")));
        QVERIFY(app.click(QStringLiteral("createInviteButton")));
        QVERIFY(AppDriver::waitUntil([&] { return !app.names(QStringLiteral("invite-")).isEmpty(); }));
        const QString code = app.names(QStringLiteral("invite-")).constFirst().mid(7);
        QVERIFY(!code.isEmpty());
        QVERIFY(app.key(QStringLiteral("Escape")));
        QVERIFY(gone(app, QStringLiteral("createInviteButton")));

        // A second account joins with the invite.
        QVERIFY(logOut(app));
        QVERIFY(app.click(QStringLiteral("switchLink")));
        QVERIFY(AppDriver::waitUntil([&] { return app.route().startsWith(QStringLiteral("/signup")); }));
        QVERIFY(signUp(app, QStringLiteral("Bo Member"), QStringLiteral("bo@example.com")));
        QVERIFY(app.click(QStringLiteral("railJoinServer")));
        QVERIFY(app.waitForVisible(QStringLiteral("joinServerCodeField")));
        QVERIFY(app.type(QStringLiteral("joinServerCodeField"), code));
        QVERIFY(app.click(QStringLiteral("joinServerButton")));
        QVERIFY(
            AppDriver::waitUntil([&] { return app.text(QStringLiteral("serverHeaderName")) == kServer; }));
        QVERIFY(gone(app, QStringLiteral("joinServerCodeField")));

        // The owner comes back and bans them.
        QVERIFY(logOut(app));
        QVERIFY(app.type(QStringLiteral("emailField"), QStringLiteral("ada@example.com")));
        QVERIFY(app.type(QStringLiteral("passwordField"), QStringLiteral("correct horse")));
        QVERIFY(app.click(QStringLiteral("submitButton")));
        QVERIFY(app.waitForVisible(QStringLiteral("serverTile:") + kServer));
        QVERIFY(app.click(QStringLiteral("serverTile:") + kServer));
        QVERIFY(
            AppDriver::waitUntil([&] { return app.text(QStringLiteral("serverHeaderName")) == kServer; }));
        if (!app.visible(QStringLiteral("memberList")))
            QVERIFY(app.click(QStringLiteral("membersButton")));
        QVERIFY(app.waitForVisible(QStringLiteral("member:Bo Member")));
        QVERIFY(app.click(QStringLiteral("member:Bo Member")));
        QVERIFY(app.waitForVisible(QStringLiteral("menuEntry:Ban from server")));
        QVERIFY(app.click(QStringLiteral("menuEntry:Ban from server")));
        QVERIFY(app.waitForVisible(QStringLiteral("banNoteField")));
        QVERIFY(app.type(QStringLiteral("banNoteField"), QStringLiteral("Posting spam")));
        QVERIFY(app.click(QStringLiteral("banButton")));
        QVERIFY(AppDriver::waitUntil([&] { return !app.visible(QStringLiteral("member:Bo Member")); }));
        QCOMPARE(app.quit(), 0);

        // After a restart: the same rows in the same order, the role and who holds it, the invite
        // and the ban.
        AppDriver again(program(), data.path());
        QVERIFY2(again.start(), qPrintable(again.output()));
        QVERIFY(again.waitForVisible(QStringLiteral("serverTile:") + kServer));
        QVERIFY(again.click(QStringLiteral("serverTile:") + kServer));
        QVERIFY(
            AppDriver::waitUntil([&] { return again.text(QStringLiteral("serverHeaderName")) == kServer; }));
        QVERIFY(again.waitForVisible(header));
        QCOMPARE(rowsInOrder(again), arranged);

        QVERIFY(chooseFromServerMenu(again, QStringLiteral("Roles")));
        QVERIFY(again.waitForVisible(QStringLiteral("role-") + kRole));
        QCOMPARE(again.find(QStringLiteral("rolePill-Ada Owner-") + kRole).value("visible").toBool(), true);
        QVERIFY(again.key(QStringLiteral("Escape")));
        QVERIFY(gone(again, QStringLiteral("createRoleButton")));

        QVERIFY(chooseFromServerMenu(again, QStringLiteral("Server settings")));
        QVERIFY(again.waitForVisible(QStringLiteral("invite-") + code));
        QVERIFY(again.waitForVisible(QStringLiteral("ban-Bo Member")));
        // The roles open from the server's settings too.
        QVERIFY(again.click(QStringLiteral("serverRolesButton")));
        QVERIFY(again.waitForVisible(QStringLiteral("role-") + kRole));
        QCOMPARE(again.quit(), 0);
    }
};

QTEST_GUILESS_MAIN(LayoutEndToEndTest)
#include "tst_layout_e2e.moc"

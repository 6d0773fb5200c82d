#pragma once

// Steps a person takes in many whole-program runs, each done through the screen as they would do it.
// Each returns false when a step did not come through.

#include "AppDriver.h"

namespace tavrel::test::steps {

// Fills in the sign-up screen (already open) and waits for the main layout's first channel.
bool signUp(AppDriver& app, const QString& name, const QString& email);
// Fills in the sign-up screen (already open) for an account that is in no server yet, and waits for
// the main layout.
bool signUpToLayout(AppDriver& app, const QString& name, const QString& email);
// An address nobody has used yet, from the first word of a name: "ana-1f3c…@example.org".
QString uniqueEmail(const QString& name);
// Clicks `target` (with the right button when `right`) until `entry` shows: a click right after a
// dialog or menu closed may not land.
bool clickUntilVisible(AppDriver& app, const QString& target, const QString& entry, bool right = false);
// Makes a server from the server rail and waits until it is open.
bool createServer(AppDriver& app, const QString& name);
// Reads the open server's invite code from its settings and closes them again; empty when it fails.
QString readInviteCode(AppDriver& app);
// Joins a server with an invite code from the server rail and waits until it is open.
bool joinServer(AppDriver& app, const QString& code, const QString& serverName);
// Saves a picture of the window as NAME.png in the folder TAVREL_E2E_SHOTS names, when it names one.
void saveShot(AppDriver& app, const QString& name);
// Opens the account menu (from the account strip, or the server rail where no server is open) and
// chooses the entry whose text begins with the
// given words ("Notices" also finds "Notices (new)").
bool chooseAccountEntry(AppDriver& app, const QString& entry);
// Posts a note on the open feedback board and waits until the board shows `count` entries.
bool postFeedback(AppDriver& app, const QString& title, const QString& note, int count);
// Reports a member of the open server through the member list's menu (opening the list first).
bool reportMember(AppDriver& app, const QString& name, const QString& reason);

} // namespace tavrel::test::steps

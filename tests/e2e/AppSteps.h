#pragma once

// Steps a person takes in many whole-program runs, each done through the screen as they would do it.
// Each returns false when a step did not come through.

#include "AppDriver.h"

namespace tavrel::test::steps {

// Fills in the sign-up screen (already open) and waits for the main layout's first channel.
bool signUp(AppDriver& app, const QString& name, const QString& email);
// Opens the account menu (from the account strip, or the server rail where no server is open) and
// chooses the entry whose text begins with the
// given words ("Notices" also finds "Notices (new)").
bool chooseAccountEntry(AppDriver& app, const QString& entry);
// Posts a note on the open feedback board and waits until the board shows `count` entries.
bool postFeedback(AppDriver& app, const QString& title, const QString& note, int count);
// Reports a member of the open server through the member list's menu (opening the list first).
bool reportMember(AppDriver& app, const QString& name, const QString& reason);

} // namespace tavrel::test::steps

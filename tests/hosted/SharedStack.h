#pragma once

// The one throwaway hosted project of this test executable, started by main() before the first
// test class and stopped after the last.

#include "HostedStack.h"
#include "ServiceOptions.h"

namespace tavrel::testing {

HostedStack& sharedStack();

// Options for a client of the project: its address and key, trusting the test authority, with
// short realtime waits so reconnection tests run quickly.
hosted::ServiceOptions clientOptions(const HostedProject& project, const QString& sessionName = {});

// The bytes at an address of the shared project (a public or signed file address), trusting its
// test authority; "<timed out>" when no answer came.
QByteArray fetchFromProject(const QString& url);

} // namespace tavrel::testing

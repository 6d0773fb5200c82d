// The community pages' view model tests on the hosted backend: one throwaway project (a PostgreSQL
// cluster with the migrations and tavrel-service over TLS) for the whole run.

#include "HostedStack.h"
#include "RunTask.h"
#include "TestMain.h"

#include <QGuiApplication>

#include <cstdio>

namespace tavrel::test {

namespace {
testing::HostedStack* g_stack = nullptr;
}

testing::HostedStack& communityStack() {
    return *g_stack;
}

} // namespace tavrel::test

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    tavrel::testing::HostedStack stack;
    QString error;
    if (!stack.start(&error)) {
        std::fprintf(stderr, "the test project did not start: %s\n", qPrintable(error));
        return 1;
    }
    tavrel::test::g_stack = &stack;
    // Every call crosses TLS to the service and PostgreSQL, on machines that may be busy.
    tavrel::test::setDefaultTaskTimeout(std::chrono::seconds(30));
    const int result = tavrel::test::runTestClasses(
        argc, argv, {"FeedbackBoardTest", "ModeratorPageTest", "NoticesPageTest"});
    stack.stop();
    return result;
}

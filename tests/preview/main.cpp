/*
 * Runs the five preview test classes through the shared runner; the QCoreApplication is created
 * first, so Qt objects the tests build have an application.
 */
#include "TestMain.h"

#include <QCoreApplication>

// "preview_tests PreviewRobustnessTest killedInTheMiddleOfChanges" runs a single test.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return tavrel::test::runTestClasses(argc, argv,
                                        {"PreviewStoreTest", "PreviewAccountsTest", "PreviewContentTest",
                                         "PreviewCommunityTest", "PreviewRobustnessTest"});
}

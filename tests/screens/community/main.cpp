/*
 * Runs the three community test classes by name under a QGuiApplication, without the hosted stack.
 */
#include "TestMain.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    return tavrel::test::runTestClasses(argc, argv,
                                        {"FeedbackBoardTest", "ModeratorPageTest", "NoticesPageTest"});
}

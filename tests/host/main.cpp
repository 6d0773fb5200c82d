/*
 * Creates the QGuiApplication the tests' windows need, then hands the listed test class names to
 * the shared runner, including the QML view test only when TAVREL_HAVE_QML_VIEWS is defined.
 */
#include "TestMain.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    return tavrel::test::runTestClasses(argc, argv,
                                        {
                                            "DesktopClientTest",
                                            "LinkOpenerTest",
                                            "UpdateVerificationTest",
                                            "UpdateFlowTest",
                                            "NotificationDeliveryTest",
#ifdef TAVREL_HAVE_QML_VIEWS
                                            "UpdatePromptViewTest",
#endif
                                        });
}

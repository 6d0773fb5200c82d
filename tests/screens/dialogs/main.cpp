/*
 * Creates the GUI application that the clipboard tests need, then runs the six named dialog test
 * classes through the shared runner.
 */
#include "TestMain.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    return tavrel::test::runTestClasses(argc, argv,
                                        {"ServerFormTest", "ChannelDialogsTest", "ServerSettingsTest",
                                         "AccessEditorTest", "RolesDialogTest", "ReportBanTest"});
}

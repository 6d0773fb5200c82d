#include "TestMain.h"

#include <QGuiApplication>
#include <QTemporaryDir>

namespace {
QTemporaryDir* scratch = nullptr;
} // namespace

// A folder that outlives the application object, for what lives as long as the run does.
QString runScratchDirectory() {
    return scratch->path();
}

int main(int argc, char** argv) {
    QTemporaryDir runScratch;
    scratch = &runScratch;
    QGuiApplication app(argc, argv);
    return tavrel::test::runTestClasses(
        argc, argv, {"RouterTest", "SessionTest", "AppearanceTest", "AuthScreenTest", "BackendChoiceTest"});
}

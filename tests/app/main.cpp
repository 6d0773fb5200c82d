#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstring>
#include <vector>

int runRouterTest(int argc, char** argv);
int runSessionTest(int argc, char** argv);
int runAppearanceTest(int argc, char** argv);
int runAuthScreenTest(int argc, char** argv);
int runBackendChoiceTest(int argc, char** argv);

namespace {
QTemporaryDir* scratch = nullptr;
} // namespace

// A folder that outlives the application object, for what lives as long as the run does.
QString runScratchDirectory() {
    return scratch->path();
}

// Runs every test class; "app_tests RouterTest [QtTest options]" runs one of them.
int main(int argc, char** argv) {
    QTemporaryDir runScratch;
    scratch = &runScratch;
    QGuiApplication app(argc, argv);
    const std::vector<std::pair<const char*, int (*)(int, char**)>> classes{
        {"RouterTest", runRouterTest},
        {"SessionTest", runSessionTest},
        {"AppearanceTest", runAppearanceTest},
        {"AuthScreenTest", runAuthScreenTest},
        {"BackendChoiceTest", runBackendChoiceTest},
    };
    const char* only = nullptr;
    if (argc > 1) {
        for (const auto& [name, run] : classes) {
            if (std::strcmp(argv[1], name) == 0)
                only = name;
        }
    }
    std::vector<char*> arguments(argv, argv + argc);
    if (only)
        arguments.erase(arguments.begin() + 1);
    int failures = 0;
    for (const auto& [name, run] : classes) {
        if (!only || std::strcmp(only, name) == 0)
            failures += run(int(arguments.size()), arguments.data());
    }
    return failures == 0 ? 0 : 1;
}

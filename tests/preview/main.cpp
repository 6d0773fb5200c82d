#include <QCoreApplication>

#include <cstring>
#include <vector>

int runPreviewStoreTests(int argc, char** argv);
int runPreviewAccountsTests(int argc, char** argv);
int runPreviewContentTests(int argc, char** argv);
int runPreviewCommunityTests(int argc, char** argv);
int runPreviewRobustnessTests(int argc, char** argv);

// Runs every test class; "--class Name" first runs only that one (the rest of the arguments go to
// QtTest, so "--class Robustness killedInTheMiddleOfChanges" runs a single test).
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const char* only = nullptr;
    std::vector<char*> args(argv, argv + argc);
    if (argc > 2 && std::strcmp(argv[1], "--class") == 0) {
        only = argv[2];
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    struct Suite {
        const char* name;
        int (*run)(int, char**);
    };
    int failures = 0;
    for (const Suite& suite :
         {Suite{"Store", runPreviewStoreTests}, Suite{"Accounts", runPreviewAccountsTests},
          Suite{"Content", runPreviewContentTests}, Suite{"Community", runPreviewCommunityTests},
          Suite{"Robustness", runPreviewRobustnessTests}}) {
        if (!only || std::strcmp(only, suite.name) == 0)
            failures += suite.run(int(args.size()), args.data());
    }
    return failures == 0 ? 0 : 1;
}

/*
 * Runs the four screen test classes in one process, or only the one named as the first argument,
 * whose name is then dropped so QtTest sees only its own options. Each run function returns a
 * failure count, and the sum becomes exit code 0 or 1.
 */
#include <QGuiApplication>

#include <cstring>
#include <vector>

int runChannelOrderTest(int argc, char** argv);
int runLayoutRulesTest(int argc, char** argv);
int runCommunityTest(int argc, char** argv);
int runChannelListTest(int argc, char** argv);

// Runs every test class; "screens_tests CommunityTest [QtTest options]" runs one of them.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const std::vector<std::pair<const char*, int (*)(int, char**)>> classes{
        {"ChannelOrderTest", runChannelOrderTest},
        {"LayoutRulesTest", runLayoutRulesTest},
        {"CommunityTest", runCommunityTest},
        {"ChannelListTest", runChannelListTest},
    };
    const char* only = nullptr;
    if (argc > 1) {
        for (const auto& [name, run] : classes) {
            if (std::strcmp(argv[1], name) == 0)
                only = name;
        }
    }
    // A copy of argv, so dropping the class name leaves the original array untouched.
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

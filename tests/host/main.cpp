#include <QGuiApplication>

#include <cstring>
#include <vector>

int runDesktopClientTest(int argc, char** argv);
int runLinkOpenerTest(int argc, char** argv);
int runUpdateVerificationTest(int argc, char** argv);
int runUpdateFlowTest(int argc, char** argv);
int runNotificationDeliveryTest(int argc, char** argv);
#ifdef TAVREL_HAVE_QML_VIEWS
int runUpdatePromptViewTest(int argc, char** argv);
#endif

// Runs every test class; "host_tests UpdateFlowTest [QtTest options]" runs one of them.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const std::vector<std::pair<const char*, int (*)(int, char**)>> classes{
        {"DesktopClientTest", runDesktopClientTest},
        {"LinkOpenerTest", runLinkOpenerTest},
        {"UpdateVerificationTest", runUpdateVerificationTest},
        {"UpdateFlowTest", runUpdateFlowTest},
        {"NotificationDeliveryTest", runNotificationDeliveryTest},
#ifdef TAVREL_HAVE_QML_VIEWS
        {"UpdatePromptViewTest", runUpdatePromptViewTest},
#endif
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

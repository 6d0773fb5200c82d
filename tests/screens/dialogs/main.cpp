#include <QGuiApplication>

#include <cstring>
#include <vector>

int runServerFormTest(int argc, char** argv);
int runChannelDialogsTest(int argc, char** argv);
int runServerSettingsTest(int argc, char** argv);
int runAccessEditorTest(int argc, char** argv);
int runRolesDialogTest(int argc, char** argv);
int runReportBanTest(int argc, char** argv);

// Runs every test class; "dialogs_tests RolesDialogTest [QtTest options]" runs one of them.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const std::vector<std::pair<const char*, int (*)(int, char**)>> classes{
        {"ServerFormTest", runServerFormTest},         {"ChannelDialogsTest", runChannelDialogsTest},
        {"ServerSettingsTest", runServerSettingsTest}, {"AccessEditorTest", runAccessEditorTest},
        {"RolesDialogTest", runRolesDialogTest},       {"ReportBanTest", runReportBanTest},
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

#include <QCoreApplication>

int runPreviewStoreTests(int argc, char** argv);
int runPreviewAccountsTests(int argc, char** argv);
int runPreviewContentTests(int argc, char** argv);
int runPreviewCommunityTests(int argc, char** argv);
int runPreviewRobustnessTests(int argc, char** argv);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int failures = 0;
    for (auto runTests : {runPreviewStoreTests, runPreviewAccountsTests, runPreviewContentTests,
                          runPreviewCommunityTests, runPreviewRobustnessTests})
        failures += runTests(argc, argv);
    return failures == 0 ? 0 : 1;
}

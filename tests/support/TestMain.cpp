/*
 * Runs several QtTest classes from one executable. Each class adds itself to a registry from a
 * static object in its own file. The registry is a function-local vector, so it exists on first
 * use from any file's initializers. runTestClasses checks that the registry and main()'s list
 * match exactly, optionally narrows the run to the class named in argv[1], and runs the classes in
 * listed order.
 */
#include "TestMain.h"

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tavrel::test {

namespace {

struct Registered {
    // A function, not a string, so the metaobject's class name is read only when runTestClasses
    // builds its map.
    std::function<const char*()> name;
    TestClassRunner run;
};

std::vector<Registered>& registry() {
    static std::vector<Registered> classes;
    return classes;
}

} // namespace

void registerTestClass(std::function<const char*()> name, TestClassRunner run) {
    registry().push_back({std::move(name), std::move(run)});
}

int runTestClasses(int argc, char** argv, std::initializer_list<const char*> classes) {
    std::map<std::string, TestClassRunner> built;
    // Keyed by class name; if two registrations share a name, emplace keeps the first.
    for (const Registered& entry : registry())
        built.emplace(entry.name(), entry.run);

    bool complete = true;
    for (const char* name : classes) {
        if (!built.count(name)) {
            qCritical("Test class %s is listed but not built into this executable.", name);
            complete = false;
        }
    }
    for (const auto& [name, run] : built) {
        if (std::none_of(classes.begin(), classes.end(),
                         [&](const char* listed) { return name == listed; })) {
            qCritical("Test class %s is built in but not listed, so it would never run.", name.c_str());
            complete = false;
        }
    }
    if (!complete)
        return 1;

    const char* only = nullptr;
    // For "app_tests RouterTest -v2" only becomes "RouterTest" and QtTest sees "app_tests -v2".
    // When argv[1] names no class, every class runs with the arguments unchanged.
    if (argc > 1 && built.count(argv[1]))
        only = argv[1];
    std::vector<char*> arguments(argv, argv + argc);
    if (only)
        arguments.erase(arguments.begin() + 1);

    int failures = 0;
    for (const char* name : classes) {
        if (!only || std::strcmp(only, name) == 0)
            failures += built.at(name)(int(arguments.size()), arguments.data());
    }
    return failures == 0 ? 0 : 1;
}

} // namespace tavrel::test

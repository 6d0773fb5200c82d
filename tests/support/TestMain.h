#pragma once

// One runner for the test executables that hold several QtTest classes. Each class registers itself
// in its own file:
//
//   static const tavrel::test::TestClassRegistration<RouterTest> registration;
//
// and the area's main() makes its application object and lists the classes in the order they run:
//
//   return tavrel::test::runTestClasses(argc, argv, {"RouterTest", "SessionTest"});
//
// "app_tests RouterTest [QtTest options]" runs one class. A class that is listed but not built in,
// or built in but not listed, fails the run, so no class can drop out unnoticed.

#include <QTest>

#include <functional>
#include <initializer_list>

namespace tavrel::test {

using TestClassRunner = std::function<int(int argc, char** argv)>;

void registerTestClass(std::function<const char*()> name, TestClassRunner run);

template <typename TestClass> struct TestClassRegistration {
    TestClassRegistration() {
        registerTestClass([] { return TestClass::staticMetaObject.className(); },
                          [](int argc, char** argv) {
                              TestClass test;
                              return QTest::qExec(&test, argc, argv);
                          });
    }
};

int runTestClasses(int argc, char** argv, std::initializer_list<const char*> classes);

} // namespace tavrel::test

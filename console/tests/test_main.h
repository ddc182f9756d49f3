// The console tests' main(): QTest's, with the environment the tests expect set up first.
//
// Wine hands no QT_* variable of the Unix side to a Windows program, so a test cannot be told its
// platform by ctest there: it takes the offscreen platform itself unless another is asked for. And
// QTest writes its report to the debugger rather than to standard output when the program has no
// console window, as under ctest; the report is wanted where ctest can show it.
#pragma once

#include <QtGlobal>
#include <QtTest>

namespace ct {

inline bool prepareTestEnvironment() {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FORCE_STDERR_LOGGING", "1");
    return true;
}

}  // namespace ct

// Runs before main(), and so before QTest's application object reads the environment.
#define VEL_QTEST_MAIN(TestObject)                                         \
    static const bool vel_test_environment = ct::prepareTestEnvironment(); \
    QTEST_MAIN(TestObject)
#define VEL_QTEST_GUILESS_MAIN(TestObject)                                 \
    static const bool vel_test_environment = ct::prepareTestEnvironment(); \
    QTEST_GUILESS_MAIN(TestObject)

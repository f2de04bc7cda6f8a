// The start that the Qt test programs share: one application with the
// command line that the code under test should see, the Win32 layer joined to
// Qt's loop, and operator boxes recorded and answered instead of shown. Each
// program's main first makes the station of its own with the tests' toolkit
// (za_test::useProgramStation), which its child processes share.
#pragma once

#include "messageBoxes.h"
#include "platformEvents.h"

#include <QApplication>
#include <QByteArrayList>
#include <QtTest>

#include <vector>

namespace app_test {

// Every box answered since the last clear, in order.
std::vector<za::MessageBoxRequest> &boxesShown();
// From now on every box is answered with Ok and added to boxesShown().
void recordBoxes();

// The application of a test program. Its command line is the program path
// and `arguments` alone, never the test's options: the auto reads its device
// number from there. Closing a test's window does not end later event loops.
class TestApplication {
public:
    TestApplication(char *program, const QByteArrayList &arguments);

private:
    QByteArrayList storage;
    std::vector<char *> argv;
    int argc;
    QApplication app;
    za::PlatformEvents platformEvents;
};

// Runs Test's functions as QTest::qExec does, in a TestApplication.
template <class Test> int execTests(int argc, char **argv, const QByteArrayList &appArguments = {})
{
    TestApplication application(argv[0], appArguments);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace app_test

// Re-running the test program itself as a child process, so that each child
// gets a command line of its own (the auto reads its device number from the
// application's arguments, which are fixed once the application exists).
// A QProcess, like the stand-in's (standinProcess.h says why not the tests'
// toolkit); the child shares this program's station.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace app_test {

// The child mode of this process (empty in the test process itself).
QString childMode();

struct ChildResult {
    bool finished = false; // false: timed out and killed, or failed to start
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QStringList lines; // standard output, line by line
    QByteArray errors; // standard error
};

// Runs this program with `args` in child mode `mode`; `env` is the child's
// whole environment. Never waits longer than timeoutMs.
ChildResult runSelf(const QString &mode, const QStringList &args, QProcessEnvironment env,
                    int timeoutMs = 20000);

} // namespace app_test

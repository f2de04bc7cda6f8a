/*
 * Runs this test program's own executable again as a child, marking it with a mode variable that
 * childMode() reads back there, and gathers the child's exit, its standard output as non-empty
 * lines and its standard error.
 */
#include "childProcess.h"

#include <QCoreApplication>

namespace app_test {
namespace {

const char modeVariable[] = "ZA_APP_TEST_CHILD";

} // namespace

QString childMode()
{
    return qEnvironmentVariable(modeVariable);
}

ChildResult runSelf(const QString &mode, const QStringList &args, QProcessEnvironment env,
                    int timeoutMs)
{
    // env is the caller's copy taken by value, so adding the mode leaves the caller's environment
    // unchanged.
    env.insert(QString::fromLatin1(modeVariable), mode);
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), args);
    ChildResult result;
    if (!child.waitForStarted(timeoutMs))
        return result;
    result.finished = child.waitForFinished(timeoutMs);
    // On a timeout the child is killed and given up to 5 s to end before its exit code and output
    // are read.
    if (!result.finished) {
        child.kill();
        child.waitForFinished(5000);
    }
    result.exitCode = child.exitCode();
    result.exitStatus = child.exitStatus();
    // Windows programs end their lines with CR LF.
    const QString out = QString::fromUtf8(child.readAllStandardOutput()).remove(QLatin1Char('\r'));
    result.lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    result.errors = child.readAllStandardError();
    return result;
}

} // namespace app_test

#include "standinProcess.h"

#include "za_test/standin.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

namespace app_test {
namespace {

// "IFD_WRITE_SLOT wParam=0x1 library: slot 1 "blue": stored, ..."
const QRegularExpression
    writeLine(QStringLiteral("^IFD_WRITE_SLOT .*: slot (\\d+) \"([^\"]*)\": stored"));
// Only these three heads announce a count of lines that follow; "ok dump 3", for example, makes an
// answer of four lines.
const QRegularExpression countedHead(QStringLiteral("^ok (dump|clients|help) (\\d+)$"));

} // namespace

StandinProcess::~StandinProcess()
{
    // A program that is still running is ended through quit(), so this process keeps answering its
    // messages while it leaves.
    if (process_.state() != QProcess::NotRunning)
        quit();
}

bool StandinProcess::start(unsigned device, QString *error, const QString &program)
{
    if (!dir_.isValid()) {
        *error = QStringLiteral("no temporary directory");
        return false;
    }
    logPath_ = dir_.filePath(QStringLiteral("standin.log"));
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(program);
    // The toolkit's command line and ready question, asked inside Qt's loop.
    za_test::StandinOptions options;
    options.device = static_cast<int>(device);
    options.logFile = logPath_.toStdString();
    QStringList arguments;
    for (const std::string &argument : za_test::standinArguments(options))
        arguments << QString::fromStdString(argument);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(path, arguments);
    if (!process_.waitForStarted(10000)) {
        *error = QStringLiteral("cannot start %1: %2").arg(path, process_.errorString());
        return false;
    }
    // The ready question goes through command(), so it runs the event loop and gives up after 10
    // s. Anything but exactly the one expected line, including the empty answer of a timeout,
    // fails the start.
    const QStringList ready = command(QString::fromLatin1(za_test::standinReadyCommand));
    if (ready != QStringList{QString::fromLatin1(za_test::standinReadyAnswer)}) {
        *error = QStringLiteral("stand-in not ready: %1 / %2")
                     .arg(ready.join(QLatin1Char('|')),
                          QString::fromLocal8Bit(process_.readAllStandardError()));
        return false;
    }
    return true;
}

void StandinProcess::send(const QString &line)
{
    // Clearing lines_ drops lines left over from an earlier answer. pending_ is kept, so a partly
    // received line is not lost.
    lines_.clear();
    process_.write(line.toLatin1() + '\n');
}

QStringList StandinProcess::takeAnswer()
{
    // Windows programs end their lines with CR LF.
    pending_ += QString::fromLatin1(process_.readAllStandardOutput()).remove(QLatin1Char('\r'));
    int end;
    // Only complete lines move to lines_; a trailing fragment without its newline waits in
    // pending_ for the next read.
    while ((end = pending_.indexOf(QLatin1Char('\n'))) >= 0) {
        lines_ << pending_.left(end);
        pending_.remove(0, end + 1);
    }
    if (lines_.isEmpty())
        return {};
    const QRegularExpressionMatch head = countedHead.match(lines_.first());
    // "ok clients 1" wants 2 lines, and any other first line wants 1. Until all the lines are
    // there, nothing is taken and lines_ keeps them.
    const int wanted = head.hasMatch() ? 1 + head.captured(2).toInt() : 1;
    if (lines_.size() < wanted)
        return {};
    const QStringList answer = lines_.mid(0, wanted);
    // Lines after this answer stay in lines_ for the next call, unless send() clears them first.
    lines_ = lines_.mid(wanted);
    return answer;
}

QStringList StandinProcess::command(const QString &line, int timeoutMs)
{
    send(line);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QStringList answer = takeAnswer();
        if (!answer.isEmpty())
            return answer;
        // Each pass waits at most 50 ms, or until new output arrives, and then checks again. Once
        // the time is used up or the program has ended, the result is an empty answer.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || process_.state() == QProcess::NotRunning)
            return {};
        // Our own event loop keeps running: the stand-in may be waiting for
        // this process to answer one of its messages.
        QEventLoop loop;
        QTimer::singleShot(int(std::min<qint64>(left, 50)), &loop, &QEventLoop::quit);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

QStringList StandinProcess::logLines() const
{
    QFile file(logPath_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The log is read as Latin-1 with CRs stripped and empty lines dropped; a file that cannot be
    // opened gives an empty list.
    return QString::fromLatin1(file.readAll())
        .remove(QLatin1Char('\r'))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::vector<LoggedWrite> StandinProcess::writes() const
{
    std::vector<LoggedWrite> result;
    for (const QString &line : logLines()) {
        const QRegularExpressionMatch m = writeLine.match(line);
        // Log lines that do not match the write pattern are skipped; the captured slot and text
        // become one entry, in file order.
        if (m.hasMatch())
            result.push_back({m.captured(1).toUInt(), m.captured(2)});
    }
    return result;
}

int StandinProcess::quit()
{
    if (process_.state() == QProcess::NotRunning)
        return process_.exitCode();
    process_.write("quit\n");
    // Closing the write channel after "quit" also gives the program the end of its input.
    process_.closeWriteChannel();
    // The closing notice goes to our client: keep answering while it leaves.
    QElapsedTimer clock;
    clock.start();
    // Waits in turns of up to 20 ms, each ending early on finished, for at most 10 s in all, so
    // that the program's closing notice to this process's client is answered.
    while (process_.state() != QProcess::NotRunning && clock.elapsed() < 10000) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        QObject::connect(&process_, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                         &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
        return -1;
    }
    // A crash counts as -1, like a kill.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

std::vector<LoggedWrite> dumpEntries(const QStringList &answer)
{
    static const QRegularExpression entry(QStringLiteral("^slot (\\d+) \"([^\"]*)\"$"));
    std::vector<LoggedWrite> result;
    // The head line ("ok dump 2") is skipped; following lines not of the form slot N "text" are
    // ignored.
    for (const QString &line : answer.mid(1)) {
        const QRegularExpressionMatch m = entry.match(line);
        if (m.hasMatch())
            result.push_back({m.captured(1).toUInt(), m.captured(2)});
    }
    return result;
}

} // namespace app_test

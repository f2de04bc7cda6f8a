// The infodriver stand-in program as a child process of a test: console
// commands in, answers out, and its message log in a file of its own.
//
// A QProcess rather than the tests' toolkit's ChildProcess: while a Qt test
// waits for an answer, Qt's own loop must keep running (the window's timers,
// the layer's messages that PlatformEvents feeds into it, a modal box's loop
// that sends and polls in two halves), and a QProcess reports its output
// inside that loop. The toolkit's waits serve Win32 messages by themselves,
// outside Qt's loop.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

namespace app_test {

// One slot write as the stand-in logged it.
struct LoggedWrite {
    unsigned slot = 0;
    QString text;
    bool operator==(const LoggedWrite &other) const
    {
        return slot == other.slot && text == other.text;
    }
};

class StandinProcess {
public:
    StandinProcess() = default;
    ~StandinProcess();
    StandinProcess(const StandinProcess &) = delete;
    StandinProcess &operator=(const StandinProcess &) = delete;

    // Starts `program` (a stand-in beside the test program) for the device
    // and waits until its window exists. False (with the reason) on failure.
    bool start(unsigned device, QString *error,
               const QString &program = QStringLiteral("infodriver-standin"));

    // Sends one console line and returns its answer: the "ok ..."/"error: ..."
    // line and the lines it announces ("ok dump 3" is followed by 3 lines).
    // Runs the event loop meanwhile, so the test process keeps answering the
    // stand-in's messages. Empty on timeout.
    QStringList command(const QString &line, int timeoutMs = 10000);

    // The same in two halves, for callers that run their own loop meanwhile:
    // send() writes the line; takeAnswer() returns the whole answer once it
    // has arrived, else nothing.
    void send(const QString &line);
    QStringList takeAnswer();

    // Every slot write the stand-in stored so far, in arrival order.
    std::vector<LoggedWrite> writes() const;
    QStringList logLines() const;

    // "quit" and wait for the exit; returns the exit code (-1: killed).
    int quit();

private:
    QProcess process_;
    QTemporaryDir dir_;
    QString logPath_;
    QString pending_; // standard output not yet cut into lines
    QStringList lines_;
};

// The console's dump lines ("slot 7 \"blue\"") as slot -> text; texts here
// are plain words, so unquoting is simply dropping the quotes.
std::vector<LoggedWrite> dumpEntries(const QStringList &answer);

} // namespace app_test

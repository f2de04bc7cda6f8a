// The stand-in's Qt view with a real client in the same process: the grid
// follows the writes with their colours, the client list follows
// registrations, and console lines (also a "wait" that runs Qt's loop) and
// the end of the driver work from the window.
#include "kxInfodriver.h"
#include "platformEvents.h"
#include "slot_cell.h"
#include "standin_window.h"
#include "testApplication.h"
#include "za_test/station.h"

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <memory>

using standinview::SlotColour;

namespace {

// The in-process windows use this device, and so does the "device taken" row below. The "script
// and log" row uses the next number.
constexpr uint32_t device = 6;

// Counts disconnect callbacks, so a test can tell that the closing notice reached the client and
// that deleting the client brought none.
struct Recorder : IkxInfodriverCallback {
    int disconnects = 0;
    void onDisconnected(int) override { ++disconnects; }
};

// A file that cannot be opened reads as an empty string.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Everything a FILE* received so far.
QString contentsOf(FILE *file)
{
    // Flushing makes ftell report everything written so far. After reading from the start, the
    // position goes back to the end, so later writes append after it.
    std::fflush(file);
    const long end = std::ftell(file);
    std::rewind(file);
    QByteArray bytes(int(end), '\0');
    const size_t got = std::fread(bytes.data(), 1, size_t(end), file);
    std::fseek(file, 0, SEEK_END);
    return QString::fromLatin1(bytes.left(int(got)));
}

} // namespace

class TestStandinView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void slotCells_data();
    void slotCells();
    void gridAndClientsFollowTheDriver();
    void consoleLinesAndTheEnd();
    void programStart_data();
    void programStart();
};

void TestStandinView::slotCells_data()
{
    // A null QByteArray becomes a null slot pointer in slotCells(), the never-written case,
    // whereas the "empty" row passes a pointer to an empty string.
    QTest::addColumn<QByteArray>("text"); // null: never written
    QTest::addColumn<int>("colour");
    QTest::addColumn<QString>("label");

    QTest::newRow("blue") << QByteArray("blue") << int(SlotColour::Blue) << QStringLiteral("7\nblue");
    // Per these rows, colour words match in any letter case but otherwise exactly, so a trailing
    // blank makes the text neutral.
    QTest::newRow("pink, any case")
        << QByteArray("PiNk") << int(SlotColour::Pink) << QStringLiteral("7\nPiNk");
    QTest::newRow("green") << QByteArray("green") << int(SlotColour::Green)
                           << QStringLiteral("7\ngreen");
    QTest::newRow("other word") << QByteArray("red") << int(SlotColour::Neutral)
                                << QStringLiteral("7\nred");
    QTest::newRow("colour with a blank")
        << QByteArray("blue ") << int(SlotColour::Neutral) << QStringLiteral("7\nblue ");
    QTest::newRow("empty") << QByteArray("") << int(SlotColour::Neutral) << QStringLiteral("7\n");
    // The label shows the control byte, the newline and the quote escaped rather than raw.
    QTest::newRow("control bytes escaped") << QByteArray("a\x01\n\"") << int(SlotColour::Neutral)
                                           << QStringLiteral("7\na\\x01\\n\\\"");
    QTest::newRow("never written") << QByteArray() << int(SlotColour::Neutral) << QStringLiteral("7");
}

void TestStandinView::slotCells()
{
    QFETCH(QByteArray, text);
    QFETCH(int, colour);
    QFETCH(QString, label);
    const std::string value = text.toStdString();
    const std::string *slot = text.isNull() ? nullptr : &value;
    QCOMPARE(int(standinview::slotColour(slot)), colour);
    QCOMPARE(standinview::slotLabel(7, slot), label);
    // Only a recognised colour has a valid background; a neutral cell gets none.
    QCOMPARE(standinview::slotBackground(SlotColour(colour)).isValid(),
             colour != int(SlotColour::Neutral));
}

void TestStandinView::gridAndClientsFollowTheDriver()
{
    // The window writes its console answers into this temporary file; the deleter closes it when
    // the test ends.
    std::unique_ptr<FILE, int (*)(FILE *)> answers(std::tmpfile(), &std::fclose);
    standinview::StandinWindow window(device, answers.get(), nullptr);
    std::string error;
    // The grid holds 100 cells, laid out so that the row and column arithmetic below finds each
    // slot.
    QCOMPARE(int(window.start(error)), int(standin::Standin::StartResult::Ok));
    QCOMPARE(window.grid()->rowCount() * window.grid()->columnCount(), 100);

    Recorder recorder;
    auto client = std::make_unique<kxInfodriver>(&recorder, "kxInfodriver");
    // A false result is what a successful connect gives here. The registration already shows in
    // the client list, without an event loop turn.
    QVERIFY(!client->connect(int(device), 2, 0));
    QCOMPARE(window.clientList()->count(), 1);
    QVERIFY(window.clientList()->item(0)->text().contains(QLatin1String("mode=library device=6")));

    const struct {
        unsigned slot;
        const char *text;
        SlotColour colour;
    } writes[] = {{1, "blue", SlotColour::Blue},
                  {2, "pink", SlotColour::Pink},
                  {3, "green", SlotColour::Green},
                  {4, "red", SlotColour::Neutral},
                  {100, "blue", SlotColour::Blue}};
    // The writes are checked only after all have been made; each must already be in the grid,
    // since no event loop runs in between.
    for (const auto &write : writes)
        QVERIFY(!client->updateSlot(write.slot, write.text, false));
    for (const auto &write : writes) {
        // Slot N sits at row (N-1)/10, column (N-1)%10: slot 100 is at row 9, column 9, and
        // unwritten slot 5 is at row 0, column 4.
        const QTableWidgetItem *item =
            window.grid()->item(int(write.slot - 1) / 10, int(write.slot - 1) % 10);
        QVERIFY(item);
        QCOMPARE(item->text(),
                 QStringLiteral("%1\n%2").arg(write.slot).arg(QLatin1String(write.text)));
        const QColor expected = standinview::slotBackground(write.colour);
        // A neutral cell keeps no brush; a coloured one has exactly the colour slotBackground
        // gives.
        QCOMPARE(item->background().style() == Qt::NoBrush, !expected.isValid());
        if (expected.isValid())
            QCOMPARE(item->background().color(), expected);
    }
    QCOMPARE(window.grid()->item(0, 4)->text(), QStringLiteral("5")); // never written

    // A smaller slot limit shrinks the grid to whole rows that hold it.
    window.runLine("limit max-slots 25");
    // 25 slots need three rows of ten; two rows would hold only 20.
    QCOMPARE(window.grid()->rowCount(), 3);

    client.reset();
    QCOMPARE(window.clientList()->count(), 0);
    // Deleting the client unregisters it without any disconnect callback reaching it.
    QCOMPARE(recorder.disconnects, 0);
}

void TestStandinView::consoleLinesAndTheEnd()
{
    std::unique_ptr<FILE, int (*)(FILE *)> answers(std::tmpfile(), &std::fclose);
    standinview::StandinWindow window(device, answers.get(), nullptr);
    std::string error;
    QCOMPARE(int(window.start(error)), int(standin::Standin::StartResult::Ok));
    Recorder recorder;
    kxInfodriver client(&recorder, "kxInfodriver");
    QVERIFY(!client.connect(int(device), 2, 0));

    window.runLine("echo hello");
    // Each console answer goes both to the answers file and to the window's log view.
    QVERIFY(contentsOf(answers.get()).contains(QLatin1String("ok echo hello\n")));
    QVERIFY(window.logView()->toPlainText().contains(QLatin1String("ok echo hello")));

    // "wait" runs Qt's loop: the write that a timer makes meanwhile ends it.
    QTimer::singleShot(100, [&client] { client.updateSlot(9, "pink", false); });
    // runLine returns only once the wait is over; the timer's write, due after about 100 ms, falls
    // well inside the 5000 ms limit.
    window.runLine("wait writes 1 5000");
    QVERIFY2(contentsOf(answers.get()).contains(QLatin1String("ok wait writes 1")),
             qPrintable(contentsOf(answers.get())));
    QCOMPARE(window.grid()->item(0, 8)->text(), QStringLiteral("9\npink"));

    // The end: the closing notice reaches the client, the table the output.
    QSignalSpy finished(&window, &standinview::StandinWindow::finished);
    window.runLine("quit");
    // finished is emitted once, before runLine("quit") returns.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(recorder.disconnects, 1);
    // The table at the end lists the one slot written in this test.
    QVERIFY(contentsOf(answers.get()).contains(QLatin1String("table 1\nslot 9 \"pink\"\n")));
    window.runLine("echo after the end");
    // Lines run after the end produce no answer.
    QVERIFY(!contentsOf(answers.get()).contains(QLatin1String("after the end")));
}

// The program itself: how it ends before and after it could start.
// In the arguments, DIR stands for a fresh directory.
void TestStandinView::programStart_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("display");
    QTest::addColumn<bool>("taken"); // this process already serves `device`
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // the start of standard output
    QTest::addColumn<QString>("err"); // part of standard error

    const QString name = QStringLiteral("infodriver-standin-view");
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << false << false << 0
                          << QStringLiteral("usage: %1 [--device N]").arg(name) << QString();
    // Device 0 lies outside the allowed range and gives exit code 2, with a hint to use --help.
    QTest::newRow("bad device") << QStringList{QStringLiteral("--device"), QStringLiteral("0")}
                                << true << false << 2 << QString()
                                << QStringLiteral(
                                       "%1: bad device number \"0\" (allowed 1 to 2147483647)\n"
                                       "Try '%1 --help'.\n")
                                       .arg(name);
    QTest::newRow("log in a missing directory")
        << QStringList{QStringLiteral("--log"), QStringLiteral("DIR/none/log.txt")} << true << false
        << 1 << QString()
        << QStringLiteral("%1: cannot open log file DIR/none/log.txt: No such file").arg(name);
    QTest::newRow("missing script")
        << QStringList{QStringLiteral("--script"), QStringLiteral("DIR/none.txt")} << true << false
        << 1 << QString()
        << QStringLiteral("%1: cannot open script DIR/none.txt: No such file").arg(name);
    // With no display variables and no platform set, the program cannot open a window. The "help"
    // row has no display either, yet exits 0.
    QTest::newRow("no display") << QStringList{} << false << false << 1 << QString()
                                << QStringLiteral("%1: no display").arg(name);
    // --no-stdin leaves the script as the only input. Its echo and quit give the expected output,
    // ending with an empty table.
    QTest::newRow("script and log")
        << QStringList{QStringLiteral("--device"),       QString::number(device + 1),
                       QStringLiteral("--no-stdin"),     QStringLiteral("--script"),
                       QStringLiteral("DIR/script.txt"), QStringLiteral("--log"),
                       QStringLiteral("DIR/log.txt")}
        << true << false << 0 << QStringLiteral("ok echo from the script\nok quit\ntable 0\n")
        << QString();
    QTest::newRow("device taken")
        << QStringList{QStringLiteral("--device"), QString::number(device)} << true << true << 3
        << QString()
        << QStringLiteral("%1: device %2 already has a driver window").arg(name).arg(device);
}

void TestStandinView::programStart()
{
    QFETCH(QStringList, args);
    QFETCH(bool, display);
    QFETCH(bool, taken);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The script is written for every row but named only in the "script and log" row's arguments.
    QFile script(dir.filePath(QStringLiteral("script.txt")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("echo from the script\nquit\n");
    script.close();
    // DIR in the arguments and the expected error becomes this row's temporary directory.
    for (QString &arg : args)
        arg.replace(QLatin1String("DIR"), dir.path());
    err.replace(QLatin1String("DIR"), dir.path());

    std::unique_ptr<standinview::StandinWindow> serving;
    if (taken) {
        // A window already serving the device in this process makes the child's start fail with
        // exit code 3.
        serving = std::make_unique<standinview::StandinWindow>(device, nullptr, nullptr);
        std::string error;
        QCOMPARE(int(serving->start(error)), int(standin::Standin::StartResult::Ok));
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removing the display variables leaves QT_QPA_PLATFORM as the only source of a display for
    // the child.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (display)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    else
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/infodriver-standin-view"),
                  args);
    QVERIFY(program.waitForStarted(10000));
    // A child still running after 20 s is killed and reaped before the row fails.
    if (!program.waitForFinished(20000)) {
        program.kill();
        program.waitForFinished(5000);
        QFAIL("the program did not end");
    }
    const QString stdOut = QString::fromUtf8(program.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == exitCode, qPrintable(stdErr));
    QVERIFY2(stdOut.startsWith(out), qPrintable(stdOut));
    QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
    // A failing start writes nothing to standard output.
    if (exitCode != 0)
        QCOMPARE(stdOut, QString());
    // Only the "script and log" row names this file.
    if (args.contains(dir.filePath(QStringLiteral("log.txt")))) {
        // The log went to its file, to the end, and nothing of it to stderr.
        const QString log = readAll(dir.filePath(QStringLiteral("log.txt")));
        QVERIFY2(log.contains(QLatin1String("is ready")), qPrintable(log));
        QVERIFY2(log.contains(QLatin1String("closing notice sent")), qPrintable(log));
        QVERIFY2(!stdErr.contains(QLatin1String("is ready")), qPrintable(stdErr));
    }
}

int main(int argc, char **argv)
{
    // A station of our own, shared with the programs it starts.
    za_test::useProgramStation();
    QApplication app(argc, argv);
    // Closing a test's window must not end the event loops that later tests run.
    app.setQuitOnLastWindowClosed(false);
    za::PlatformEvents platformEvents(app);
    TestStandinView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_standinView.moc"

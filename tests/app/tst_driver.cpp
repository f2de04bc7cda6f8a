// The main window against the real client and the infodriver stand-in in
// another process: the attachment (handshake, closing notice, deletion), the
// colour runs, whose writes are read back from the stand-in's log in the
// order it received them, and what the status bar says about the runs.
#include "standinProcess.h"
#include "testApplication.h"
#include "za_test/station.h"
#include "zembrotAuto.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <vector>

namespace {

// The device of every window in this program (its application arguments).
constexpr unsigned device = 4;
// A run of 200 writes takes about 20 s; allow for a slow, shared machine.
constexpr int runTimeoutMs = 60000;

using app_test::boxesShown;
using app_test::LoggedWrite;

std::vector<LoggedWrite> run(unsigned firstSlot, unsigned lastSlot, const QString &text)
{
    std::vector<LoggedWrite> writes;
    for (unsigned slot = firstSlot; slot <= lastSlot; ++slot)
        writes.push_back({slot, text});
    return writes;
}

std::vector<LoggedWrite> alienRun(const QString &colour)
{
    std::vector<LoggedWrite> writes;
    for (unsigned slot = 1; slot <= 100; ++slot) {
        writes.push_back({slot, QStringLiteral("green")});
        writes.push_back({slot, colour});
    }
    return writes;
}

QString describe(const std::vector<LoggedWrite> &writes)
{
    QStringList parts;
    for (const LoggedWrite &w : writes)
        parts << QStringLiteral("%1=%2").arg(w.slot).arg(w.text);
    return parts.join(QLatin1Char(' '));
}

// Watches a window for close events (a callback reaching onDisconnected).
class CloseWatcher : public QObject {
public:
    int closes = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            ++closes;
        return false;
    }
};

// Every message the window's status bar shows, in order.
class StatusRecorder {
public:
    explicit StatusRecorder(QMainWindow *window)
    {
        QObject::connect(window->statusBar(), &QStatusBar::messageChanged, &context,
                         [this](const QString &text) { messages << text; });
    }
    QStringList messages;

private:
    QObject context;
};

// The status texts of a run's progress: "<colour>: slot N of 100" for slots
// first..last, each with `suffix`.
QStringList progress(const QString &colour, unsigned first, unsigned last,
                     const QString &suffix = QString())
{
    QStringList texts;
    for (unsigned slot = first; slot <= last; ++slot)
        texts << QStringLiteral("%1: slot %2 of 100%3").arg(colour).arg(slot).arg(suffix);
    return texts;
}

// For a negative check: returns once a timer started now has fired. Timers
// fire in the order they fall due, so whatever the code under test left to
// the event loop with a shorter delay (a fatal box's close timer: 1 ms) has
// had its turn by then.
void letDeferredWorkRun(int delayMs = 50)
{
    QObject context;
    bool fired = false;
    QTimer::singleShot(delayMs, &context, [&fired] { fired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(fired, 10000);
}

// Collects Qt's warnings about killing timers while it lives, passing every
// message on to the handler before it.
class TimerWarnings {
public:
    TimerWarnings() { previous = qInstallMessageHandler(&TimerWarnings::handle); }
    ~TimerWarnings() { qInstallMessageHandler(previous); }
    static QStringList &seen()
    {
        static QStringList texts;
        return texts;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (text.contains(QLatin1String("killTimer")))
            seen() << text;
        if (previous)
            previous(type, context, text);
    }
    static inline QtMessageHandler previous = nullptr;
};

} // namespace

class TestDriver : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void handshakeChangesNothing();
    void closingNoticeClosesWindow();
    void deletionUnregisters();
    void messagesFlowWhileBoxIsOpen();
    void blueWithoutAliens();
    void pinkWithAliens();
    void pressMidRunRestarts();
    void tickingBoxMidRunChangesNothing();
    void statusBarFollowsRuns();
    void statusBarCountsRefusals();

private:
    // The status bar tells a run's end one tick after the run's last write,
    // which the stand-in logged before the write returned; the run's timer
    // goes with it. Once this holds, the log has all the run wrote, and a
    // write too many would be in it.
    bool runEnded() const;
    void click(const char *button);

    app_test::StandinProcess *standin = nullptr;
    zembrotAuto *window = nullptr;
};

void TestDriver::init()
{
    boxesShown().clear();
    standin = new app_test::StandinProcess;
    QString error;
    QVERIFY2(standin->start(device, &error), qPrintable(error));
    window = new zembrotAuto;
    window->show();
    QVERIFY2(boxesShown().empty(),
             qPrintable(boxesShown().empty() ? QString() : boxesShown().front().text));
}

void TestDriver::cleanup()
{
    delete window;
    window = nullptr;
    if (standin)
        QCOMPARE(standin->quit(), 0);
    delete standin;
    standin = nullptr;
}

bool TestDriver::runEnded() const
{
    return window->statusBar()->currentMessage().contains(QLatin1String(": ended after "));
}

void TestDriver::click(const char *button)
{
    auto *widget = window->findChild<QPushButton *>(QLatin1String(button));
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton);
}

void TestDriver::handshakeChangesNothing()
{
    // The handshake's onConnected and onStateChange came while the window
    // was built: it is titled, open, without a box, and registered.
    QCOMPARE(window->windowTitle(), QStringLiteral("DEV 4 - zembrot infodriver external"));
    letDeferredWorkRun(); // a negative check: nothing closes the window later
    QVERIFY(window->isVisible());
    QVERIFY(boxesShown().empty());
    const QStringList clients = standin->command(QStringLiteral("clients"));
    QCOMPARE(clients.value(0), QStringLiteral("ok clients 1"));
    QVERIFY2(clients.value(1).contains(QStringLiteral("mode=library device=4")),
             qPrintable(clients.value(1)));

    // The driver's state messages and notifications change nothing either.
    for (const QString &line : {QStringLiteral("state 2"), QStringLiteral("text \"hello\"")}) {
        const QString answer = standin->command(line).value(0);
        QVERIFY2(answer.startsWith(QLatin1String("ok ")) &&
                     answer.contains(QLatin1String("clients=1")) &&
                     !answer.contains(QLatin1String("timeout")),
                 qPrintable(answer));
    }
    // The sends were answered, so the callbacks have run; a negative check
    // for what they might have left to the event loop.
    letDeferredWorkRun();
    QVERIFY(window->isVisible());
    QVERIFY(boxesShown().empty());
}

void TestDriver::closingNoticeClosesWindow()
{
    const QStringList answer = standin->command(QStringLiteral("closing"));
    QVERIFY2(answer.value(0).startsWith(QLatin1String("ok closing")), qPrintable(answer.join('|')));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
    QVERIFY(boxesShown().empty());
}

void TestDriver::deletionUnregisters()
{
    QCOMPARE(standin->command(QStringLiteral("clients")).value(0), QStringLiteral("ok clients 1"));
    CloseWatcher watcher;
    window->installEventFilter(&watcher);
    delete window;
    window = nullptr;
    // No callback reached the window while its client went.
    QCOMPARE(watcher.closes, 0);
    QCOMPARE(standin->command(QStringLiteral("clients")).value(0), QStringLiteral("ok clients 0"));
    const QStringList log = standin->logLines();
    QVERIFY2(log.filter(QStringLiteral("IFD_UNREGISTER for device 4")).size() == 1,
             qPrintable(log.join('\n')));
}

void TestDriver::messagesFlowWhileBoxIsOpen()
{
    // A modal box runs its own loop; the driver's sends must still be
    // answered from it (the flag question times out after 5 s otherwise).
    QMessageBox box(QMessageBox::Critical, QStringLiteral("NO ZEMBROT"),
                    QStringLiteral("held open"), QMessageBox::Ok, window);
    QStringList answer;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &box, [&] {
        answer = standin->takeAnswer();
        if (!answer.isEmpty())
            box.done(QMessageBox::Ok);
    });
    QTimer::singleShot(0, &box, [&] {
        standin->send(QStringLiteral("ask-set"));
        poll.start(10);
    });
    QTimer::singleShot(15000, &box, [&] { box.done(QMessageBox::Cancel); });
    box.exec();
    QCOMPARE(answer.size(), 1);
    QVERIFY2(answer.first().startsWith(QLatin1String("ok ask-set clients=1 ")) &&
                 answer.first().endsWith("=1"),
             qPrintable(answer.first()));
}

void TestDriver::blueWithoutAliens()
{
    QElapsedTimer sincePress;
    click("pushButtonBlue");
    sincePress.start();
    // Writes are synchronous sends: one made at the press would be logged now.
    QCOMPARE(standin->writes().size(), size_t(0));
    QTRY_VERIFY_WITH_TIMEOUT(!standin->writes().empty(), 5000);
    qInfo("first write seen %lld ms after the press (one interval is 100 ms)", sincePress.elapsed());

    QTRY_VERIFY_WITH_TIMEOUT(runEnded(), runTimeoutMs);
    const std::vector<LoggedWrite> writes = standin->writes();
    QVERIFY2(writes == run(1, 100, QStringLiteral("blue")), qPrintable(describe(writes)));
    const std::vector<LoggedWrite> table =
        app_test::dumpEntries(standin->command(QStringLiteral("dump")));
    QVERIFY2(table == run(1, 100, QStringLiteral("blue")), qPrintable(describe(table)));
}

void TestDriver::pinkWithAliens()
{
    window->findChild<QCheckBox *>(QStringLiteral("cbIncludeAliens"))->setChecked(true);
    click("pushButtonPink");
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(), runTimeoutMs);
    const std::vector<LoggedWrite> writes = standin->writes();
    QVERIFY2(writes == alienRun(QStringLiteral("pink")), qPrintable(describe(writes)));
}

void TestDriver::pressMidRunRestarts()
{
    click("pushButtonBlue");
    QTRY_VERIFY_WITH_TIMEOUT(standin->writes().size() >= 10, runTimeoutMs);
    click("pushButtonPink");
    // Whatever the Blue run wrote up to the press, nothing of it comes after.
    const size_t blueWrites = standin->writes().size();
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(), runTimeoutMs);
    const std::vector<LoggedWrite> writes = standin->writes();
    std::vector<LoggedWrite> expected = run(1, unsigned(blueWrites), QStringLiteral("blue"));
    const std::vector<LoggedWrite> pink = run(1, 100, QStringLiteral("pink"));
    expected.insert(expected.end(), pink.begin(), pink.end());
    QVERIFY2(writes == expected, qPrintable(describe(writes)));
}

void TestDriver::tickingBoxMidRunChangesNothing()
{
    click("pushButtonBlue");
    QTRY_VERIFY_WITH_TIMEOUT(standin->writes().size() >= 5, runTimeoutMs);
    QTest::mouseClick(window->findChild<QCheckBox *>(QStringLiteral("cbIncludeAliens")),
                      Qt::LeftButton);
    QVERIFY(window->findChild<QCheckBox *>(QStringLiteral("cbIncludeAliens"))->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(runEnded(), runTimeoutMs);
    const std::vector<LoggedWrite> writes = standin->writes();
    QVERIFY2(writes == run(1, 100, QStringLiteral("blue")), qPrintable(describe(writes)));
}

void TestDriver::statusBarFollowsRuns()
{
    StatusRecorder status(window);
    click("pushButtonBlue");
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("blue: starting at slot 1"));
    QTRY_VERIFY_WITH_TIMEOUT(standin->writes().size() >= 5, runTimeoutMs);
    click("pushButtonPink");
    const QString replaced = QStringLiteral("; replaced the blue run");
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral("pink: starting at slot 1") + replaced);
    QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->currentMessage(),
                              QStringLiteral("pink: ended after 100 writes"), runTimeoutMs);

    // Each write showed its slot; the Blue run's part ends where the press
    // stopped it, whatever slot that was.
    const int pinkStart =
        int(status.messages.indexOf(QStringLiteral("pink: starting at slot 1") + replaced));
    QVERIFY2(pinkStart >= 6, qPrintable(status.messages.join('|')));
    QStringList expected = QStringList{QStringLiteral("blue: starting at slot 1")} +
                           progress(QStringLiteral("blue"), 1, unsigned(pinkStart - 1));
    expected << QStringLiteral("pink: starting at slot 1") + replaced;
    expected += progress(QStringLiteral("pink"), 1, 100, replaced);
    expected << QStringLiteral("pink: ended after 100 writes");
    QCOMPARE(status.messages, expected);
    QCOMPARE(standin->writes().size(), size_t(pinkStart - 1 + 100));

    // With aliens each slot shows twice, the "green" write first.
    status.messages.clear();
    window->findChild<QCheckBox *>(QStringLiteral("cbIncludeAliens"))->setChecked(true);
    click("pushButtonBlue");
    QTRY_VERIFY_WITH_TIMEOUT(status.messages.size() >= 5, runTimeoutMs);
    QCOMPARE(status.messages.mid(0, 5), (QStringList{QStringLiteral("blue: starting at slot 1"),
                                                     QStringLiteral("blue: slot 1 of 100 (green)"),
                                                     QStringLiteral("blue: slot 1 of 100"),
                                                     QStringLiteral("blue: slot 2 of 100 (green)"),
                                                     QStringLiteral("blue: slot 2 of 100")}));
}

void TestDriver::statusBarCountsRefusals()
{
    // A driver with 40 slots: the client refuses the writes to slots 41 to 100
    // while the run goes on to slot 100.
    delete window;
    window = nullptr;
    QCOMPARE(standin->command(QStringLiteral("limit max-slots 40")).value(0),
             QStringLiteral("ok limit max-slots 40"));
    window = new zembrotAuto;
    window->show();
    QVERIFY(boxesShown().empty());
    StatusRecorder status(window);

    click("pushButtonBlue");
    QTRY_COMPARE_WITH_TIMEOUT(window->statusBar()->currentMessage(),
                              QStringLiteral("blue: ended after 100 writes, 60 refused by the client"),
                              runTimeoutMs);
    QStringList expected = QStringList{QStringLiteral("blue: starting at slot 1")} +
                           progress(QStringLiteral("blue"), 1, 40);
    for (unsigned slot = 41; slot <= 100; ++slot)
        expected << QStringLiteral("blue: slot %1 of 100, %2 refused").arg(slot).arg(slot - 40);
    expected << QStringLiteral("blue: ended after 100 writes, 60 refused by the client");
    QCOMPARE(status.messages, expected);
    QCOMPARE(standin->writes(), run(1, 40, QStringLiteral("blue")));

    // A press after the end starts afresh: nothing replaced, no count carried
    // over, and no warning about the ended run's timer.
    TimerWarnings warnings;
    TimerWarnings::seen().clear();
    click("pushButtonPink");
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("pink: starting at slot 1"));
    QTRY_VERIFY_WITH_TIMEOUT(status.messages.contains(QStringLiteral("pink: slot 2 of 100")), 5000);
    click("pushButtonBlue");
    QCOMPARE(window->statusBar()->currentMessage(),
             QStringLiteral("blue: starting at slot 1; replaced the pink run"));
    QVERIFY2(TimerWarnings::seen().isEmpty(), qPrintable(TimerWarnings::seen().join('\n')));
}

int main(int argc, char **argv)
{
    // A station of our own: no driver of another test is seen here.
    za_test::useProgramStation();
    app_test::recordBoxes();
    // The window takes its device number from the application's arguments.
    return app_test::execTests<TestDriver>(argc, argv, {QByteArray::number(device)});
}

#include "tst_driver.moc"

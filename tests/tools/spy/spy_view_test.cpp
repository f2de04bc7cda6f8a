// The spy's window on the offscreen platform, fed records by hand: a click
// on a window or a process filters the log, the filter line, pause, clear
// and save.
#include "spy_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string.h>

namespace {

spy::Record record(int pid, uint32_t target, int targetPid, uint32_t msg)
{
    spy::Record r;
    r.head.magic = W32SPY_RECORD_MAGIC;
    r.head.version = W32SPY_RECORD_VERSION;
    r.head.kind = W32SPY_SEND;
    r.head.pid = pid;
    r.head.target = target;
    r.head.targetPid = targetPid;
    r.head.msg = msg;
    return r;
}

spy::WindowInfo window(uint32_t handle, int pid, const char *cls)
{
    spy::WindowInfo w;
    w.w.handle = handle;
    w.w.pid = pid;
    w.w.kind = W32SPY_TOP_LEVEL;
    strcpy(w.w.className, cls);
    w.program = "prog";
    return w;
}

int lines(const QString &text)
{
    return text.isEmpty() ? 0 : text.count('\n') + 1;
}

class SpyViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.showWindows({window(0x10001, 100, "Driver"), window(0x10002, 200, "Auto")});
        view.addRecord(record(200, 0x10001, 100, 0x0AA6)); // auto to driver
        view.addRecord(record(100, 0x10002, 200, 0x0AA8)); // driver to auto
        view.addRecord(record(200, 0x10001, 100, 0x0AAC));
    }
    void TearDown() override
    {
        // The filter line's clear button fades in and out: let it finish, or
        // its animation outlives the window.
        QElapsedTimer spent;
        spent.start();
        while (spent.elapsed() < 400)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QTreeWidgetItem *item(const QString &text)
    {
        auto *tree = view.findChild<QTreeWidget *>("windowTree");
        QList<QTreeWidgetItem *> found =
            tree->findItems(text, Qt::MatchStartsWith | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.front();
    }
    void click(QTreeWidgetItem *i)
    {
        auto *tree = view.findChild<QTreeWidget *>("windowTree");
        Q_EMIT tree->itemClicked(i, 0);
    }
    SpyWindow view{false};
};

TEST_F(SpyViewTest, AClickOnAWindowOrAProcessShowsItsMessagesAlone)
{
    EXPECT_EQ(lines(view.logText()), 3);
    ASSERT_NE(item("0x00010001"), nullptr);
    click(item("0x00010001"));
    EXPECT_EQ(lines(view.logText()), 2) << view.logText().toStdString();
    EXPECT_TRUE(view.logText().contains("[Driver]"));
    EXPECT_FALSE(view.logText().contains("[Auto]"));
    // Later records are filtered alike.
    view.addRecord(record(100, 0x10002, 200, 0x0AA8));
    view.addRecord(record(200, 0x10003, 300, 0x0AA8)); // neither window, nor pid 100
    EXPECT_EQ(lines(view.logText()), 2);
    click(item("pid 100"));
    EXPECT_EQ(lines(view.logText()), 4) << "a process's messages both ways";
    view.findChild<QPushButton *>("allButton")->click();
    EXPECT_EQ(lines(view.logText()), 5);
}

TEST_F(SpyViewTest, TheFilterLineTakesTheCommandLinesOptions)
{
    auto *edit = view.findChild<QLineEdit *>("filterEdit");
    edit->setText("--msg IFD_WRITE_SLOT");
    EXPECT_EQ(lines(view.logText()), 1);
    edit->setText("--msg WM_NOPE"); // refused: the last good filter stays
    EXPECT_EQ(lines(view.logText()), 1);
    EXPECT_TRUE(view.statusBar()->currentMessage().contains("--msg takes"));
    edit->setText("");
    EXPECT_EQ(lines(view.logText()), 3);
}

TEST_F(SpyViewTest, PauseHoldsTheLogClearEmptiesItSaveWritesIt)
{
    auto *pause = view.findChild<QPushButton *>("pauseButton");
    pause->click();
    view.addRecord(record(200, 0x10001, 100, 0x0AA6));
    EXPECT_EQ(lines(view.logText()), 3) << "the log moved while paused";
    pause->click();
    EXPECT_EQ(lines(view.logText()), 4);

    QTemporaryDir dir;
    QString why;
    QString path = dir.filePath("log.txt");
    ASSERT_TRUE(view.saveLog(path, why)) << why.toStdString();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), view.logText() + "\n");
    EXPECT_FALSE(view.saveLog(dir.filePath("missing/log.txt"), why));
    EXPECT_FALSE(why.isEmpty());

    view.findChild<QPushButton *>("clearButton")->click();
    EXPECT_EQ(lines(view.logText()), 0);
}

} // namespace

// Under LeakSanitizer: what Qt's offscreen platform keeps until the process
// ends is not ours (the same list as the auto's Qt tests use; only blocks
// allocated inside these are hidden). Built in, since the test list is
// also read by running this program at build time.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n";
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

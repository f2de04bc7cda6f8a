// The main window without an infodriver: start-up from the command line (in
// child processes, one command line each), the form, the icon, the callbacks,
// the control system's library path, the Win32 message boxes and the texts
// the status bar shows for a run.
#include "childProcess.h"
#include "libraryPath.h"
#include "messageBoxes.h"
#include "runStatus.h"
#include "startup.h"
#include "testApplication.h"
#include "za_test/station.h"
#include "zembrotAuto.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QMenuBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QStatusBar>
#include <QToolBar>
#include <QtTest>

#include <w32layer.h>

#include <cstdio>
#include <vector>

#include "../../app/icons/zembrotAuto.xpm"

namespace {

// Everything the no-device window asks the operator in the test process.
using app_test::boxesShown;

// Builds the child's environment from this process's own, without the two control-system
// variables. A test machine that sets them would otherwise put its own directory first among the
// child's library paths and change field 9 of each box line.
QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KX_ROOT"));
    env.remove(QStringLiteral("KX_SYSTEM"));
    return env;
}

// Child "startup": the program's own start-up, with every box answered Ok and
// described on standard output (tab-separated) together with the state of its
// parent window at that moment.
int runStartupChild(int argc, char **argv)
{
    // Answers each box at once with Ok, so no operator is needed. It prints one line per box with
    // these tab-separated fields: 0 "box", 1 title, 2 text, 3 buttons, 4 default button, 5 icon, 6
    // parent's object name, 7 parent's title, 8 parent's visibility (0 or 1), and 9 the first
    // library path. Fields 6 to 8 are empty when the box has no parent.
    za::setMessageBoxAnswerer([](const za::MessageBoxRequest &box) {
        const QWidget *parent = box.parent;
        const QString line = QStringList{QStringLiteral("box"),
                                         box.title,
                                         box.text,
                                         QString::number(int(box.buttons)),
                                         QString::number(int(box.defaultButton)),
                                         QString::number(int(box.icon)),
                                         parent ? parent->objectName() : QString(),
                                         parent ? parent->windowTitle() : QString(),
                                         parent ? QString::number(parent->isVisible()) : QString(),
                                         QCoreApplication::libraryPaths().value(0)}
                                 .join(QLatin1Char('\t'));
        // Prints the line as UTF-8 and flushes it right away. When stdout is a pipe it is
        // buffered, and the line must reach the parent before the program goes on and ends.
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
        return QMessageBox::Ok;
    });
    // Runs the program's real start-up with the child's own arguments; its return value becomes
    // the child's exit code.
    return za::runZembrotAuto(argc, argv);
}

// Summary of the box lines a child printed. Tests compare count against 1 before they trust the
// fields.
struct Boxes {
    QStringList fields; // of the one box shown
    int count = 0;
};

// Every line that starts with "box" and a tab is counted. Each such line overwrites fields, so
// with several boxes only the last one remains. Lines without the tag, such as other output, are
// ignored.
Boxes boxesOf(const app_test::ChildResult &child)
{
    Boxes boxes;
    for (const QString &line : child.lines) {
        if (line.startsWith(QLatin1String("box\t"))) {
            boxes.fields = line.split(QLatin1Char('\t'));
            ++boxes.count;
        }
    }
    return boxes;
}

const QString noDevice = QStringLiteral("This auto needs a command line device number");
const QString noConnection = QStringLiteral("Can't connect to zembrot infodriver");
const QString plainTitle = QStringLiteral("zembrotAuto");

// The title the window is expected to show for a device, built from the number as the program
// parsed it. For example, the argument "007" is expected to yield "DEV 7 - zembrot infodriver
// external".
QString deviceTitle(const char *number)
{
    return QStringLiteral("DEV %1 - zembrot infodriver external").arg(QLatin1String(number));
}

} // namespace

class TestWindow : public QObject {
    Q_OBJECT

private slots:
    // Boxes are recorded across the whole test process, so the record is cleared before each test.
    // That way each count covers only that test's own boxes.
    void init() { boxesShown().clear(); }

    void startupArguments_data();
    void startupArguments();
    void startupWithControlSystemPaths();
    void startupWithoutDisplay();
    void form();
    void windowIcon();
    void metaCasts();
    void buttonsIdleWithoutDevice();
    void callbacksChangeNothing();
    void onDisconnectedCloses();
    void controlSystemLibraryDir_data();
    void controlSystemLibraryDir();
    void libraryPathsKeepQtDefaults();
    void win32MessageBoxes_data();
    void win32MessageBoxes();
    void runStatusTexts_data();
    void runStatusTexts();
};

void TestWindow::startupArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("title"); // the window's title when the box shows
    QTest::addColumn<QString>("box");

    // No infodriver runs in this test's station, so every device number leads
    // to the failed-connection box; the title shows which number was taken.
    QTest::newRow("slash option, then number")
        << QStringList{"/x", "7"} << deviceTitle("7") << noConnection;
    // Slash options are skipped wherever they stand, before or after the number.
    QTest::newRow("number, then slash option")
        << QStringList{"7", "/x"} << deviceTitle("7") << noConnection;
    // Each numeric argument replaces the one before, so "7 8" takes 8.
    QTest::newRow("last number wins") << QStringList{"7", "8"} << deviceTitle("8") << noConnection;
    QTest::newRow("leading zeros") << QStringList{"007"} << deviceTitle("7") << noConnection;
    // The accepted range ends at the largest unsigned 32-bit value; the next row, one above it, is
    // rejected.
    QTest::newRow("largest 32-bit")
        << QStringList{"4294967295"} << deviceTitle("4294967295") << noConnection;
    // A non-numeric word that is not a slash option rejects the whole command line, even after a
    // valid number.
    QTest::newRow("word after number") << QStringList{"7", "abc"} << plainTitle << noDevice;
    QTest::newRow("slash number only") << QStringList{"/7"} << plainTitle << noDevice;
    QTest::newRow("no arguments") << QStringList{} << plainTitle << noDevice;
    QTest::newRow("one above 32 bits") << QStringList{"4294967296"} << plainTitle << noDevice;
    // Neither a negative number nor zero counts as a device number; both give the no-device box
    // and the plain title.
    QTest::newRow("negative") << QStringList{"-3"} << plainTitle << noDevice;
    QTest::newRow("zero") << QStringList{"0"} << plainTitle << noDevice;
}

void TestWindow::startupArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, title);
    QFETCH(QString, box);

    // Each row runs a fresh child process, because start-up reads the real command line and shows
    // its box only once per process.
    const app_test::ChildResult child =
        app_test::runSelf(QStringLiteral("startup"), arguments, childEnvironment());
    // The child's collected error output is the failure message, so a crash or hang shows what the
    // child printed.
    QVERIFY2(child.finished, child.errors.constData());
    QCOMPARE(child.exitStatus, QProcess::NormalExit);
    // The close timer ends the program normally once the box is answered.
    QCOMPARE(child.exitCode, 0);

    // Exactly one box is expected: either the no-device box or the failed-connection box, never
    // both.
    const Boxes boxes = boxesOf(child);
    QCOMPARE(boxes.count, 1);
    const QStringList &f = boxes.fields;
    QCOMPARE(f.value(1), QStringLiteral("NO ZEMBROT"));
    QCOMPARE(f.value(2), box);
    // Fields 3 to 5 are integers because the child printed the enum values with QString::number.
    QCOMPARE(f.value(3).toInt(), int(QMessageBox::Ok));
    QCOMPARE(f.value(4).toInt(), int(QMessageBox::NoButton));
    QCOMPARE(f.value(5).toInt(), int(QMessageBox::Critical));
    QCOMPARE(f.value(6), QStringLiteral("zembrotAutoClass")); // the main window owns the box
    // The title at the moment the box shows proves whether a device number was taken before the
    // connection attempt.
    QCOMPARE(f.value(7), title);
    QCOMPARE(f.value(8), QStringLiteral("0")); // shown before the window is
}

void TestWindow::startupWithControlSystemPaths()
{
    // A control system directory without Qt's plug-ins must not stop the
    // program: it still starts, shows its box and ends normally.
    QProcessEnvironment env = childEnvironment();
    // The root path does not exist, so Qt finds no plug-ins there; start-up must still reach its
    // box.
    env.insert(QStringLiteral("KX_ROOT"), QStringLiteral("/nonexistent/ctl"));
    env.insert(QStringLiteral("KX_SYSTEM"), QStringLiteral("site1"));
    const app_test::ChildResult child = app_test::runSelf(QStringLiteral("startup"), {}, env);
    QVERIFY2(child.finished, child.errors.constData());
    QCOMPARE(child.exitCode, 0);
    const Boxes boxes = boxesOf(child);
    QCOMPARE(boxes.count, 1);
    QCOMPARE(boxes.fields.value(2), noDevice);
    // The directory is joined with backslashes whatever the platform, which is why it appears with
    // mixed separators here.
    QCOMPARE(boxes.fields.value(9), QStringLiteral("/nonexistent/ctl\\site1\\windows\\lib"));
}

void TestWindow::startupWithoutDisplay()
{
    // Qt would abort; the auto says what is missing and ends.
    QProcessEnvironment env = childEnvironment();
    // Both variables go, so Qt has neither an X display nor a chosen platform plug-in to fall back
    // on.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const app_test::ChildResult child = app_test::runSelf(QStringLiteral("startup"), {"7"}, env);
    QVERIFY(child.finished);
    QCOMPARE(child.exitStatus, QProcess::NormalExit);
    // Exit code 1, no box and a message on the error output are what the child reports when there
    // is no display.
    QCOMPARE(child.exitCode, 1);
    QCOMPARE(boxesOf(child).count, 0);
    QVERIFY2(child.errors.contains("zembrotAuto: no display: set DISPLAY"), child.errors.constData());
}

void TestWindow::form()
{
    // A window built in this process has no device number, because main's arguments hold only the
    // program path.
    zembrotAuto window;
    QCOMPARE(window.objectName(), QStringLiteral("zembrotAutoClass"));
    QCOMPARE(window.windowTitle(), plainTitle);
    // The size is read before show, so the layout has had no chance to resize the window.
    QCOMPARE(window.size(), QSize(309, 122)); // before the layout may grow it

    // Each named object must exist and have exactly this class; a subclass would fail the
    // className comparison.
    const std::pair<const char *, const char *> objects[] = {{"centralWidget", "QWidget"},
                                                             {"verticalLayout", "QVBoxLayout"},
                                                             {"horizontalLayout", "QHBoxLayout"},
                                                             {"pushButtonBlue", "QPushButton"},
                                                             {"pushButtonPink", "QPushButton"},
                                                             {"cbIncludeAliens", "QCheckBox"},
                                                             {"menuBar", "QMenuBar"},
                                                             {"mainToolBar", "QToolBar"},
                                                             {"statusBar", "QStatusBar"}};
    // A missing object stops the loop through QVERIFY2, whose message is its name, before the null
    // pointer is dereferenced.
    for (const auto &[name, className] : objects) {
        const QObject *object = window.findChild<QObject *>(QLatin1String(name));
        QVERIFY2(object, name);
        QCOMPARE(object->metaObject()->className(), className);
    }

    auto *blue = window.findChild<QPushButton *>(QStringLiteral("pushButtonBlue"));
    auto *pink = window.findChild<QPushButton *>(QStringLiteral("pushButtonPink"));
    auto *aliens = window.findChild<QCheckBox *>(QStringLiteral("cbIncludeAliens"));
    QCOMPARE(blue->text(), QStringLiteral("Blue"));
    QCOMPARE(pink->text(), QStringLiteral("Pink"));
    QCOMPARE(aliens->text(), QStringLiteral("Include aliens"));

    QCOMPARE(window.centralWidget()->objectName(), QStringLiteral("centralWidget"));
    auto *vertical = window.findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"));
    auto *horizontal = window.findChild<QHBoxLayout *>(QStringLiteral("horizontalLayout"));
    QCOMPARE(window.centralWidget()->layout(), vertical);
    QCOMPARE(vertical->spacing(), 6);
    // The central layout keeps 11 pixels on each side and 6 between items; the row inside uses the
    // same spacing.
    QCOMPARE(vertical->contentsMargins(), QMargins(11, 11, 11, 11));
    QCOMPARE(horizontal->spacing(), 6);

    // One row: Blue, Pink, the box, pushed left by a spacer; a spacer below.
    QCOMPARE(horizontal->count(), 4);
    QCOMPARE(horizontal->itemAt(0)->widget(), blue);
    QCOMPARE(horizontal->itemAt(1)->widget(), pink);
    QCOMPARE(horizontal->itemAt(2)->widget(), aliens);
    // The spacer's Expanding horizontal policy pushes the three widgets to the left.
    QSpacerItem *hSpacer = horizontal->itemAt(3)->spacerItem();
    QVERIFY(hSpacer);
    QCOMPARE(hSpacer->sizeHint(), QSize(40, 20));
    QCOMPARE(hSpacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(hSpacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(vertical->count(), 2);
    QCOMPARE(vertical->itemAt(0)->layout(), horizontal);
    // The bottom spacer grows vertically and keeps the row at the top when the window is taller
    // than needed.
    QSpacerItem *vSpacer = vertical->itemAt(1)->spacerItem();
    QVERIFY(vSpacer);
    QCOMPARE(vSpacer->sizeHint(), QSize(20, 17));
    QCOMPARE(vSpacer->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(vSpacer->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

    // Menu bar, tool bar and status bar are there and stay empty.
    QCOMPARE(window.menuBar()->objectName(), QStringLiteral("menuBar"));
    // The menu bar spans the full initial width of 309 at a height of 21, even though it has no
    // actions.
    QCOMPARE(window.menuBar()->geometry(), QRect(0, 0, 309, 21));
    QVERIFY(window.menuBar()->actions().isEmpty());
    auto *toolBar = window.findChild<QToolBar *>(QStringLiteral("mainToolBar"));
    QCOMPARE(window.toolBarArea(toolBar), Qt::TopToolBarArea);
    QVERIFY(toolBar->actions().isEmpty());
    QCOMPARE(window.statusBar()->objectName(), QStringLiteral("statusBar"));
    QVERIFY(window.statusBar()->currentMessage().isEmpty());
}

// The icon data is checked first, as the XPM format lays it out: a header with width, height,
// colour count and characters per pixel, then one line per colour, then one line per pixel row.
void TestWindow::windowIcon()
{
    // The image: 32x32, 128 colours of which exactly one is transparent, two
    // characters per pixel.
    QCOMPARE(QByteArray(zembrotAuto_xpm[0]), QByteArray("32 32 128 2"));
    int transparent = 0;
    for (int i = 1; i <= 128; ++i)
        transparent += QByteArray(zembrotAuto_xpm[i]).endsWith(" c None") ? 1 : 0;
    QCOMPARE(transparent, 1);
    for (int row = 0; row < 32; ++row)
        QCOMPARE(int(qstrlen(zembrotAuto_xpm[129 + row])), 64);

    zembrotAuto window;
    const QImage icon = window.windowIcon().pixmap(32, 32).toImage();
    QCOMPARE(icon.size(), QSize(32, 32));
    // The corner and centre pixels show that the transparent colour survives the conversion to a
    // pixmap.
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);     // a transparent corner
    QCOMPARE(qAlpha(icon.pixel(16, 16)), 255); // an opaque middle
}

void TestWindow::metaCasts()
{
    zembrotAuto window;
    QCOMPARE(window.qt_metacast("zembrotAuto"), static_cast<void *>(&window));
    // With more than one base class, the callback base may not share the window's address. The
    // expected value is therefore the statically adjusted pointer, not the window itself.
    QCOMPARE(window.qt_metacast("IkxInfodriverCallback"),
             static_cast<void *>(static_cast<IkxInfodriverCallback *>(&window)));
    QCOMPARE(window.qt_metacast("QMainWindow"),
             static_cast<void *>(static_cast<QMainWindow *>(&window)));
    // An unknown class name must give a null pointer rather than fall back to a base class.
    QCOMPARE(window.qt_metacast("NoSuchClass"), nullptr);
}

void TestWindow::buttonsIdleWithoutDevice()
{
    // Without a device there is no client: a connected button would start a
    // run whose first tick writes through a null client. A run announces
    // itself on the status bar as the button is pressed: no wait is needed
    // to see that none started.
    zembrotAuto window;
    window.show();
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("pushButtonBlue")),
                      Qt::LeftButton);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("pushButtonPink")),
                      Qt::LeftButton);
    // Checked right after the clicks: a run would already have written its start text.
    QCOMPARE(window.statusBar()->currentMessage(), QString());
    // The close timer's work, nothing else; the bound is generous for a
    // loaded machine, not a speed figure.
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
    QCOMPARE(window.statusBar()->currentMessage(), QString());
    // The one box is the no-device box the window shows for itself, answered by the recorder.
    QCOMPARE(boxesShown().size(), size_t(1));
}

void TestWindow::callbacksChangeNothing()
{
    zembrotAuto window;
    window.show();
    // Counted after show, so that only boxes caused by the callbacks below would raise the number.
    const size_t boxes = boxesShown().size();
    IkxInfodriverCallback *callback = &window;
    // The device, state, slot and message values are arbitrary; none of them should change the
    // title, visibility or box count.
    callback->onConnected(3);
    callback->onStateChange(3, 2);
    callback->onSlotNotify(3, 1, "blue");
    callback->onTextMessage(1, 3, "a", "b", "c");
    QVERIFY(window.isVisible());
    QCOMPARE(window.windowTitle(), plainTitle);
    QCOMPARE(boxesShown().size(), boxes);
}

void TestWindow::onDisconnectedCloses()
{
    zembrotAuto window;
    window.show();
    const size_t boxes = boxesShown().size();
    // The window hides during the call itself, so the check below needs no wait.
    static_cast<IkxInfodriverCallback &>(window).onDisconnected(3);
    QVERIFY(!window.isVisible());
    QCOMPARE(boxesShown().size(), boxes); // closes without a word
}

void TestWindow::controlSystemLibraryDir_data()
{
    // Null and empty arrays are different inputs here: a null one becomes a null pointer to the
    // function, an empty one an empty C string.
    QTest::addColumn<QByteArray>("root"); // a null array: the variable is not set
    QTest::addColumn<QByteArray>("system");
    QTest::addColumn<QString>("dir"); // null: no directory

    QTest::newRow("both set") << QByteArray("C:\\ctl") << QByteArray("site1")
                              << QStringLiteral("C:\\ctl\\site1\\windows\\lib");
    // An empty root is not treated as unset; the directory simply starts with a backslash.
    QTest::newRow("empty root") << QByteArray("") << QByteArray("site1")
                                << QStringLiteral("\\site1\\windows\\lib");
    // A trailing backslash on the root is kept, which gives a doubled separator.
    QTest::newRow("root ends in backslash") << QByteArray("C:\\ctl\\") << QByteArray("site1")
                                            << QStringLiteral("C:\\ctl\\\\site1\\windows\\lib");
    QTest::newRow("no trimming") << QByteArray(" C:\\ctl ") << QByteArray(" s ")
                                 << QStringLiteral(" C:\\ctl \\ s \\windows\\lib");
    // Percent signs pass through unchanged, including ones that look like Qt's %1 placeholders.
    QTest::newRow("percent signs kept") << QByteArray("D:\\100%1") << QByteArray("%2x")
                                        << QStringLiteral("D:\\100%1\\%2x\\windows\\lib");
    // The variables' bytes are decoded as UTF-8, so this two-byte sequence becomes a single
    // character.
    QTest::newRow("UTF-8") << QByteArray("C:\\B\xc3\xbcro") << QByteArray("s")
                           << QStringLiteral("C:\\B\u00fcro\\s\\windows\\lib");
    // Both variables must be set; with either one missing the result is a null string.
    QTest::newRow("only root") << QByteArray("C:\\ctl") << QByteArray() << QString();
    QTest::newRow("only system") << QByteArray() << QByteArray("site1") << QString();
    QTest::newRow("neither") << QByteArray() << QByteArray() << QString();
}

void TestWindow::controlSystemLibraryDir()
{
    QFETCH(QByteArray, root);
    QFETCH(QByteArray, system);
    QFETCH(QString, dir);
    const QString got = za::controlSystemLibraryDir(root.isNull() ? nullptr : root.constData(),
                                                    system.isNull() ? nullptr : system.constData());
    // QCOMPARE treats a null and an empty QString as equal, so nullness is compared separately
    // first.
    QCOMPARE(got.isNull(), dir.isNull());
    QCOMPARE(got, dir);
}

void TestWindow::libraryPathsKeepQtDefaults()
{
    const QStringList before = QCoreApplication::libraryPaths();
    qunsetenv("KX_ROOT");
    qputenv("KX_SYSTEM", "site1");
    za::applyControlSystemLibraryPath();
    // Only KX_SYSTEM is set here, so the library paths must be unchanged.
    QCOMPARE(QCoreApplication::libraryPaths(), before); // one variable alone changes nothing

    qputenv("KX_ROOT", "/nonexistent/ctl");
    za::applyControlSystemLibraryPath();
    const QStringList after = QCoreApplication::libraryPaths();
    // The paths and the environment are restored before comparing, so a failed check cannot leave
    // them altered for the tests that follow.
    QCoreApplication::setLibraryPaths(before);
    qunsetenv("KX_ROOT");
    qunsetenv("KX_SYSTEM");
    QCOMPARE(after.value(0), QStringLiteral("/nonexistent/ctl\\site1\\windows\\lib"));
    // The new directory is put in front, and the previous paths follow unchanged and in their
    // original order.
    QCOMPARE(after.mid(1), before);
}

void TestWindow::win32MessageBoxes_data()
{
    // Each type follows the Win32 MessageBox layout: the low four bits pick the button set, 0x10
    // to 0x40 the icon, and 0x100 or 0x200 the second or third default button. For example, 0x223
    // gives Yes, No and Cancel with the Question icon and Cancel as default; answering No returns
    // 7.
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("caption"); // null: no caption
    QTest::addColumn<int>("answer");         // the button the operator presses
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<int>("result");

    using B = QMessageBox;
    const QByteArray serious("Very Serious Error!");
    QTest::newRow("MB_OK") << 0x0u << serious << int(B::Ok) << int(B::Ok) << int(B::NoIcon)
                           << int(B::Ok) << 1;
    // Closing a box that has only Ok still reports Ok (1), while closing an Ok and Cancel box
    // reports Cancel (2).
    QTest::newRow("MB_OK closed") << 0x10u << serious << int(B::NoButton) << int(B::Ok)
                                  << int(B::Critical) << int(B::Ok) << 1;
    QTest::newRow("null caption") << 0x0u << QByteArray() << int(B::Ok) << int(B::Ok)
                                  << int(B::NoIcon) << int(B::Ok) << 1;
    QTest::newRow("MB_OKCANCEL warning")
        << 0x31u << serious << int(B::Cancel) << int(B::Ok | B::Cancel) << int(B::Warning)
        << int(B::Ok) << 2;
    QTest::newRow("MB_OKCANCEL closed")
        << 0x1u << serious << int(B::NoButton) << int(B::Ok | B::Cancel) << int(B::NoIcon)
        << int(B::Ok) << 2;
    QTest::newRow("abort retry ignore, second default")
        << 0x102u << serious << int(B::Ignore) << int(B::Abort | B::Retry | B::Ignore)
        << int(B::NoIcon) << int(B::Retry) << 5;
    QTest::newRow("yes no cancel, third default")
        << 0x223u << serious << int(B::No) << int(B::Yes | B::No | B::Cancel) << int(B::Question)
        << int(B::Cancel) << 7;
    QTest::newRow("yes no") << 0x4u << serious << int(B::Yes) << int(B::Yes | B::No)
                            << int(B::NoIcon) << int(B::Yes) << 6;
    QTest::newRow("retry cancel") << 0x45u << serious << int(B::Retry) << int(B::Retry | B::Cancel)
                                  << int(B::Information) << int(B::Retry) << 4;
    // Cancel, Try Again and Continue are shown as Cancel, Retry and Ignore; Retry maps back to 10
    // and Ignore to 11.
    QTest::newRow("cancel try continue: try")
        << 0x106u << serious << int(B::Retry) << int(B::Cancel | B::Retry | B::Ignore)
        << int(B::NoIcon) << int(B::Retry) << 10;
    QTest::newRow("cancel try continue: continue")
        << 0x6u << serious << int(B::Ignore) << int(B::Cancel | B::Retry | B::Ignore)
        << int(B::NoIcon) << int(B::Cancel) << 11;
}

void TestWindow::win32MessageBoxes()
{
    QFETCH(uint, type);
    QFETCH(QByteArray, caption);
    QFETCH(int, answer);
    QFETCH(int, buttons);
    QFETCH(int, icon);
    QFETCH(int, defaultButton);
    QFETCH(int, result);

    za::MessageBoxRequest seen;
    int calls = 0;
    // This replaces the process-wide answerer. It records the one request and presses the row's
    // button.
    za::setMessageBoxAnswerer([&](const za::MessageBoxRequest &box) {
        seen = box;
        ++calls;
        return static_cast<QMessageBox::StandardButton>(answer);
    });
    const int got = MessageBoxA(nullptr, "Cannot create kxInfodriverMessageWindow",
                                caption.isNull() ? nullptr : caption.constData(), type);
    // The recorder that main installed is put back before any comparison, so a failing row cannot
    // leave later tests with this row's answerer.
    app_test::recordBoxes();
    QCOMPARE(calls, 1);
    QCOMPARE(got, result);
    // A null caption gets the title "Error"; a non-null caption is read as Latin-1.
    QCOMPARE(seen.title, caption.isNull() ? QStringLiteral("Error") : QString::fromLatin1(caption));
    QCOMPARE(seen.text, QStringLiteral("Cannot create kxInfodriverMessageWindow"));
    QCOMPARE(int(seen.buttons), buttons);
    QCOMPARE(int(seen.icon), icon);
    QCOMPARE(int(seen.defaultButton), defaultButton);
}

namespace {

// One step of a run as the status bar sees it.
struct RunStep {
    // Which RunStatus call the step makes: started, wrote or ended.
    enum Kind { Start, Write, End } kind;
    QString colour;   // Start: the new run's colour
    QString replaced; // Start: the colour of the run it stopped
    quint32 slot = 0; // Write
    // Write only: alien makes the text carry "(green)" and refused counts the write as refused.
    bool alien = false;
    bool refused = false;
    QString text; // what the step shows
};

// Makes the step's call on the shared status and returns the text it gives. The total of 100 slots
// is fixed for every start, which is why each text reads "of 100".
QString stepText(za::RunStatus &status, const RunStep &step)
{
    switch (step.kind) {
    case RunStep::Start:
        return status.started(step.colour, 100, step.replaced);
    case RunStep::Write:
        return status.wrote(step.slot, step.alien, step.refused);
    case RunStep::End:
        // End leaves the switch and reaches the final return.
        break;
    }
    return status.ended();
}

} // namespace

// Lets a vector of steps be stored as a QTest data column.
Q_DECLARE_METATYPE(std::vector<RunStep>)

void TestWindow::runStatusTexts_data()
{
    using S = RunStep;
    QTest::addColumn<std::vector<RunStep>>("steps");
    const QString blue = QStringLiteral("blue");
    const QString pink = QStringLiteral("pink");
    // Two writes, so the end text reports 2; the end reports no refusals when there were none.
    QTest::newRow("plain run") << std::vector<RunStep>{
        {S::Start, blue, {}, 0, false, false, "blue: starting at slot 1"},
        {S::Write, {}, {}, 1, false, false, "blue: slot 1 of 100"},
        {S::Write, {}, {}, 100, false, false, "blue: slot 100 of 100"},
        {S::End, {}, {}, 0, false, false, "blue: ended after 2 writes"}};
    QTest::newRow("aliens") << std::vector<RunStep>{
        {S::Start, pink, {}, 0, false, false, "pink: starting at slot 1"},
        {S::Write, {}, {}, 1, true, false, "pink: slot 1 of 100 (green)"},
        {S::Write, {}, {}, 1, false, false, "pink: slot 1 of 100"}};
    // A refused write adds one to the count whether or not it is alien. The count then stays in
    // each later text: 1, then 2 and 2, and the end reports 3 writes with 2 refused.
    QTest::newRow("refusals counted") << std::vector<RunStep>{
        {S::Start, blue, {}, 0, false, false, "blue: starting at slot 1"},
        {S::Write, {}, {}, 41, true, true, "blue: slot 41 of 100 (green), 1 refused"},
        {S::Write, {}, {}, 41, false, true, "blue: slot 41 of 100, 2 refused"},
        {S::Write, {}, {}, 42, false, false, "blue: slot 42 of 100, 2 refused"},
        {S::End, {}, {}, 0, false, false, "blue: ended after 3 writes, 2 refused by the client"}};
    // The pink start resets the counts and adds the "replaced the blue run" suffix, which lasts
    // until that run ends. The final blue start has no suffix because no run was running.
    QTest::newRow("replaced run, counts start afresh") << std::vector<RunStep>{
        {S::Start, blue, {}, 0, false, false, "blue: starting at slot 1"},
        {S::Write, {}, {}, 1, false, true, "blue: slot 1 of 100, 1 refused"},
        {S::Start, pink, blue, 0, false, false, "pink: starting at slot 1; replaced the blue run"},
        {S::Write, {}, {}, 1, false, false, "pink: slot 1 of 100; replaced the blue run"},
        {S::Write, {}, {}, 2, false, true, "pink: slot 2 of 100, 1 refused; replaced the blue run"},
        {S::End, {}, {}, 0, false, false, "pink: ended after 2 writes, 1 refused by the client"},
        {S::Start, blue, {}, 0, false, false, "blue: starting at slot 1"}};
}

void TestWindow::runStatusTexts()
{
    QFETCH(std::vector<RunStep>, steps);
    // One status serves all steps of a row, so counts and the replaced colour carry from step to
    // step.
    za::RunStatus status;
    for (size_t i = 0; i < steps.size(); ++i)
        QCOMPARE(stepText(status, steps[i]), steps[i].text);
}

int main(int argc, char **argv)
{
    // A station of our own: no infodriver of another test can answer here.
    // A child started by runSelf is in its parent's.
    za_test::useProgramStation();

    // A child handles its mode before any recorder is installed, so its own printing answerer
    // takes every box.
    if (app_test::childMode() == QLatin1String("startup"))
        return runStartupChild(argc, argv);

    // The window reads its device number from the application's arguments,
    // which hold the program path alone.
    app_test::recordBoxes();
    return app_test::execTests<TestWindow>(argc, argv);
}

#include "tst_window.moc"

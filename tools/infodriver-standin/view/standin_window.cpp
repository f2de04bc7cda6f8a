#include "standin_window.h"

#include "slot_cell.h"
#include "standin/text_quote.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace standinview {
namespace {

constexpr int gridRowHeight = 36;

void printTo(FILE *stream, const std::string &line)
{
    if (stream == nullptr)
        return;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    // Scripts read the answers through a pipe as they come.
    std::fflush(stream);
}

QString fromBytes(const std::string &line)
{
    return QString::fromLatin1(line.data(), int(line.size()));
}

} // namespace

// Each Standin line goes both to its stream (answers or log, skipped when null) and into the log
// view, so the window shows what a piping script reads.
StandinWindow::StandinWindow(uint32_t device, FILE *answers, FILE *log, QWidget *parent)
    : QMainWindow(parent),
      answers_(answers),
      log_(log),
      standin_(
          device,
          [this](const std::string &line) {
              printTo(answers_, line);
              appendLog(fromBytes(line));
          },
          [this](const std::string &line) {
              printTo(log_, line);
              appendLog(fromBytes(line));
          })
{
    setWindowTitle(QStringLiteral("Infodriver stand-in - device %1").arg(device));
    resize(800, 740);

    grid_ = new QTableWidget(this);
    grid_->setColumnCount(gridColumns);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->horizontalHeader()->setVisible(false);
    grid_->verticalHeader()->setVisible(false);
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    grid_->verticalHeader()->setDefaultSectionSize(gridRowHeight);
    // Room for the first 100 slots without scrolling.
    grid_->setMinimumHeight(10 * gridRowHeight + 4);

    logView_ = new QPlainTextEdit(this);
    logView_->setReadOnly(true);
    logView_->setMaximumBlockCount(10000);
    logView_->setLineWrapMode(QPlainTextEdit::NoWrap);

    commandLine_ = new QLineEdit(this);
    commandLine_->setPlaceholderText(
        QStringLiteral("console command, e.g. text \"hello\" (help lists them)"));
    connect(commandLine_, &QLineEdit::returnPressed, this, [this] {
        const QString line = commandLine_->text();
        commandLine_->clear();
        // toLatin1 turns each character outside Latin-1 into a question mark before the line
        // reaches the command parser.
        runLine(line.toLatin1().toStdString());
    });

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    auto *splitter = new QSplitter(Qt::Vertical, central);
    splitter->addWidget(grid_);
    splitter->addWidget(logView_);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter);
    layout->addWidget(commandLine_);
    setCentralWidget(central);

    clients_ = new QListWidget(this);
    auto *dock = new QDockWidget(QStringLiteral("Registered clients"), this);
    dock->setObjectName(QStringLiteral("clientsDock"));
    dock->setWidget(clients_);
    dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    addDockWidget(Qt::RightDockWidgetArea, dock);
    // The grid gets the room; client lines are short.
    resizeDocks({dock}, {250}, Qt::Horizontal);

    buildMenus();
    standin_.setObserver(this);
    rebuildGrid();
}

StandinWindow::~StandinWindow()
{
    // standin_ is a member destroyed after this body, so unhooking the observer keeps it from
    // calling slotWritten or clientsChanged on a window being torn down.
    standin_.setObserver(nullptr);
}

standin::Standin::StartResult StandinWindow::start(std::string &error)
{
    return standin_.start(error);
}

void StandinWindow::buildMenus()
{
    QMenu *driver = menuBar()->addMenu(QStringLiteral("&Driver"));
    QToolBar *toolBar = addToolBar(QStringLiteral("Driver"));
    toolBar->setObjectName(QStringLiteral("driverToolBar"));
    driver->addAction(QStringLiteral("Send &text message..."), this, [this] {
        askAndRun(QStringLiteral("Text message"), QStringLiteral("Text for every client:"),
                  QStringLiteral("text"));
    });
    driver->addAction(QStringLiteral("Send slot &notification..."), this, [this] {
        bool ok = false;
        // Asks for a slot from 1 to 65535, starting at 1; cancelling sends nothing.
        const int slot = QInputDialog::getInt(this, QStringLiteral("Slot notification"),
                                              QStringLiteral("Slot (its stored text is sent):"), 1,
                                              1, 65535, 1, &ok);
        if (ok)
            runLine("notify " + std::to_string(slot));
    });
    addCommand(driver, QStringLiteral("Enter state &1"), "state 1");
    addCommand(driver, QStringLiteral("Enter state &2"), "state 2");
    addCommand(driver, QStringLiteral("Ask flag &clear"), "ask-clear");
    addCommand(driver, QStringLiteral("Ask flag &set"), "ask-set");
    addCommand(driver, QStringLiteral("Send driver &window"), "set-window");
    driver->addSeparator();
    addCommand(driver, QStringLiteral("&Dump table"), "dump");
    addCommand(driver, QStringLiteral("List c&lients"), "clients");
    addCommand(driver, QStringLiteral("Show li&mits"), "limits");
    driver->addSeparator();
    addCommand(driver, QStringLiteral("Send closing noti&ce"), "closing");
    addCommand(driver, QStringLiteral("&Quit"), "quit");

    // Each toolbar button is labelled with its command line. The literals have static storage, so
    // the captured pointers stay valid.
    for (const char *line : {"state 1", "state 2", "closing", "dump", "quit"}) {
        toolBar->addAction(QString::fromLatin1(line), this, [this, line] { runLine(line); });
    }
}

void StandinWindow::addCommand(QMenu *menu, const QString &title, const char *line)
{
    menu->addAction(title, this, [this, line] { runLine(line); });
}

void StandinWindow::askAndRun(const QString &title, const QString &label, const QString &verb)
{
    bool ok = false;
    const QString text = QInputDialog::getText(this, title, label, QLineEdit::Normal, QString(), &ok);
    if (ok)
        runLine(verb.toStdString() + ' ' + standin::quoteText(text.toLatin1().toStdString()));
}

// A command such as wait runs pump_, which processes events, so menu actions and console lines can
// call runLine again while one is busy. Those calls only queue, and the outer runQueued runs them
// in arrival order. Once finished_ is set, lines are dropped.
void StandinWindow::runLine(const std::string &line)
{
    if (finished_)
        return;
    queued_.push_back(line);
    if (!busy_)
        runQueued();
}

void StandinWindow::runQueued()
{
    busy_ = true;
    bool ending = false;
    // Stops at the first command that does not return Continue, or once a stop was requested
    // during it; what is left in the queue is cleared by finish.
    while (!queued_.empty() && !ending) {
        const std::string line = queued_.front();
        queued_.pop_front();
        appendLog(QStringLiteral("> ") + fromBytes(line));
        ending = standin_.executeLine(line, pump_) != standin::Standin::Outcome::Continue ||
                 pump_.stopRequested();
    }
    busy_ = false;
    if (ending)
        finish();
}

void StandinWindow::finish()
{
    if (finished_)
        return;
    // When a command is running, the stop makes its wait return Stopped. runQueued then sees
    // stopRequested, leaves its loop with busy_ false and calls finish again, which completes.
    if (busy_) {
        // A command (a "wait") is still running: let it end first.
        pump_.requestStop();
        return;
    }
    // finished_ is set before close(), so the closeEvent it triggers schedules no second finish
    // and runLine ignores any later lines.
    finished_ = true;
    queued_.clear();
    standin_.shutdown();
    Q_EMIT finished();
    close();
    QCoreApplication::quit();
}

void StandinWindow::closeEvent(QCloseEvent *event)
{
    // Closing the window ends the driver the way "quit" does.
    event->accept();
    // The driver is not shut down inside the close event: finish runs on a later loop turn and
    // handles a command that may still be running.
    if (!finished_)
        QTimer::singleShot(0, this, &StandinWindow::finish);
}

void StandinWindow::slotWritten(uint32_t index, const std::string &)
{
    updateCell(index);
}

void StandinWindow::clientsChanged()
{
    // The list is refilled from scratch on every change, in the order all() returns.
    clients_->clear();
    for (const standin::Client &client : standin_.clients().all())
        clients_->addItem(fromBytes(standin::ClientList::describe(client)));
}

void StandinWindow::settingsChanged()
{
    rebuildGrid();
}

void StandinWindow::rebuildGrid()
{
    const uint32_t shown = std::min(standin_.settings().highestSlot(), maxGridSlots);
    // This is shown divided by gridColumns, rounded up, so a partly filled last row counts; no
    // slots gives zero rows.
    const int rows = int((shown + gridColumns - 1) / gridColumns);
    // Grid rows are only rebuilt when their count changes; single slots are kept current by
    // slotWritten.
    if (rows == grid_->rowCount())
        return;
    grid_->clearContents();
    grid_->setRowCount(rows);
    // Every cell of the last row is filled, including indices past shown, so those show their
    // numbers too.
    for (uint32_t index = 1; index <= uint32_t(rows) * gridColumns; ++index)
        updateCell(index);
}

void StandinWindow::updateCell(uint32_t index)
{
    // Index 0 and slots beyond the grid, such as those above maxGridSlots, have no cell. Index 1
    // maps to row 0, column 0.
    if (index == 0 || index > uint32_t(grid_->rowCount()) * gridColumns)
        return;
    const int row = int((index - 1) / gridColumns);
    const int column = int((index - 1) % gridColumns);
    QTableWidgetItem *item = grid_->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        item->setTextAlignment(Qt::AlignCenter);
        grid_->setItem(row, column, item);
    }
    const std::string *text = standin_.table().find(index);
    item->setText(slotLabel(index, text));
    item->setToolTip(item->text());
    const QColor background = slotBackground(slotColour(text));
    // An empty brush puts back the view's own background when a slot loses its colour word.
    item->setBackground(background.isValid() ? QBrush(background) : QBrush());
}

void StandinWindow::appendLog(const QString &line)
{
    // A Standin line that arrives while logView_ is not yet set is only printed.
    if (logView_)
        logView_->appendPlainText(line);
}

} // namespace standinview

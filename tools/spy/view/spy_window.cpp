/*
 * Main window of the viewer: a tree of the station's windows grouped by process, beside a log of
 * captured records. When live, a 50 ms timer drains the feed into book, which keeps the records
 * and decides which lines the current filter shows. A one-second timer relists the windows and
 * refreshes the handle-to-class map used for records. The effective filter is the typed one plus
 * any window or process clicked in the tree, and changing either rebuilds the log through
 * refreshLog. Pausing stops log updates but not reading, and resuming rebuilds a log that went
 * stale.
 */
#include "spy_window.h"

#include "ui_spy_window.h"

#include <QFileDialog>
#include <QSaveFile>
#include <QStringList>

namespace {

// Tree rows store a handle and a pid; a process row stores only a pid, so its handle reads back as
// 0, which marks it.
constexpr int kHandleRole = Qt::UserRole;
constexpr int kPidRole = Qt::UserRole + 1;

QString hexHandle(uint32_t h)
{
    // Eight zero-padded hex digits: 0x1234 shows as 0x00001234.
    return QString("0x%1").arg(h, 8, 16, QChar('0'));
}

} // namespace

SpyWindow::SpyWindow(bool live, QWidget *parent) : QMainWindow(parent), ui(new Ui::SpyWindow)
{
    ui->setupUi(this);
    // The log keeps at most 10000 lines, dropping the oldest.
    ui->log->setMaximumBlockCount(10000);
    ui->splitter->setStretchFactor(1, 2);
    ui->splitter->setSizes({420, 900});
    connect(ui->filterEdit, &QLineEdit::textChanged, this, &SpyWindow::applyFilter);
    connect(ui->windowTree, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem *item, int) { windowClicked(item); });
    connect(ui->allButton, &QPushButton::clicked, this, &SpyWindow::showAll);
    connect(ui->pauseButton, &QPushButton::toggled, this, &SpyWindow::setPaused);
    connect(ui->clearButton, &QPushButton::clicked, this, &SpyWindow::clearLog);
    connect(ui->saveButton, &QPushButton::clicked, this, &SpyWindow::saveClicked);
    if (live) {
        std::string why;
        // When the feed fails to open, the viewer still runs with the reason in the status bar,
        // and the timers start anyway.
        watching = feed.open(why);
        if (!watching)
            problem = QString::fromStdString(why);
        connect(&feedTimer, &QTimer::timeout, this, &SpyWindow::readFeed);
        connect(&listTimer, &QTimer::timeout, this, &SpyWindow::listWindows);
        feedTimer.start(50);
        listTimer.start(1000);
        // Called once right away so the tree and the class map are filled before the first timer
        // tick.
        listWindows();
    }
    updateStatus();
}

SpyWindow::~SpyWindow() = default;

void SpyWindow::readFeed()
{
    // Read whatever waits, shown or not: a process whose records are not
    // read drops them.
    feed.poll(
        0, [this](const spy::Record &r) { addRecord(r); }, 2000);
    updateStatus();
}

void SpyWindow::addRecord(const spy::Record &r)
{
    // The class comes from the last listing, so a window created since then has an empty class
    // until the next one.
    std::string cls = spy::classOf(classes, r.head.target);
    // book keeps every record and reports whether it passes the filter; while paused, only the
    // fact that the log is behind is noted.
    bool shown = book.add(r, cls);
    if (paused) {
        stale = stale || shown;
        return;
    }
    if (shown)
        ui->log->appendPlainText(QString::fromStdString(book.lastLine()));
}

void SpyWindow::listWindows()
{
    std::vector<spy::WindowInfo> windows;
    if (spy::stationWindows(windows))
        showWindows(windows);
}

void SpyWindow::showWindows(const std::vector<spy::WindowInfo> &windows)
{
    // The selection is read before clear() deletes every item. It is then restored on the new row
    // with the same handle, or on the process row when a process was selected.
    uint32_t selectedHandle = 0;
    int selectedPid = 0;
    if (QTreeWidgetItem *cur = ui->windowTree->currentItem()) {
        selectedHandle = cur->data(0, kHandleRole).toUInt();
        selectedPid = cur->data(0, kPidRole).toInt();
    }
    ui->windowTree->clear();
    classes.clear();
    std::map<int, QTreeWidgetItem *> processes;
    for (const spy::WindowInfo &i : windows) {
        const W32SpyWindow &w = i.w;
        classes[w.handle] = w.className;
        // A reference into the map, so the process row created here is found again for later
        // windows of the same pid.
        QTreeWidgetItem *&proc = processes[w.pid];
        if (!proc) {
            proc = new QTreeWidgetItem(ui->windowTree);
            proc->setText(0, QString("pid %1 %2").arg(w.pid).arg(QString::fromStdString(i.program)));
            proc->setData(0, kPidRole, w.pid);
            proc->setExpanded(true);
            if (w.pid == selectedPid && selectedHandle == 0)
                ui->windowTree->setCurrentItem(proc);
        }
        auto *item = new QTreeWidgetItem(proc);
        item->setText(0, hexHandle(w.handle));
        item->setText(1, spy::kindName(w.kind));
        // Class and name bytes are decoded with the local 8-bit encoding.
        item->setText(2, QString::fromLocal8Bit(w.className));
        item->setText(3, QString::fromLocal8Bit(w.windowName));
        item->setText(4, w.hung ? tr("hung") : QString());
        item->setText(5, w.postsWaiting < 0 ? QString("-") : QString::number(w.postsWaiting));
        item->setData(0, kHandleRole, w.handle);
        item->setData(0, kPidRole, w.pid);
        if (w.handle == selectedHandle)
            ui->windowTree->setCurrentItem(item);
    }
    for (int c = 0; c < ui->windowTree->columnCount(); ++c)
        ui->windowTree->resizeColumnToContents(c);
}

void SpyWindow::applyFilter()
{
    spy::Filter f;
    // The text is pairs of words, option then value, as on the command line.
    QStringList words = ui->filterEdit->text().split(' ', Qt::SkipEmptyParts);
    problem.clear();
    for (int n = 0; n + 1 < words.size(); n += 2) {
        bool taken = false;
        std::string why;
        // Unlike the command line, a pair the filter does not take is an error here, and parsing
        // stops at the first bad pair.
        if (!f.add(words[n].toStdString(), words[n + 1].toStdString(), taken, why) || !taken) {
            problem = taken ? QString::fromStdString(why) : tr("unknown filter %1").arg(words[n]);
            break;
        }
    }
    // An odd trailing word has no value.
    if (words.size() % 2 && problem.isEmpty())
        problem = tr("%1 needs a value").arg(words.back());
    if (!problem.isEmpty()) {
        updateStatus();
        return; // keep the last filter that made sense
    }
    typed = f;
    refreshLog();
}

void SpyWindow::windowClicked(QTreeWidgetItem *item)
{
    uint32_t handle = item->data(0, kHandleRole).toUInt();
    // A window row narrows the log to that window and a process row to that pid; the other list is
    // emptied so only one applies.
    clickedWindows = handle ? std::vector<uint32_t>{handle} : std::vector<uint32_t>{};
    clickedPids = handle ? std::vector<int>{} : std::vector<int>{item->data(0, kPidRole).toInt()};
    refreshLog();
}

void SpyWindow::showAll()
{
    clickedWindows.clear();
    clickedPids.clear();
    ui->windowTree->setCurrentItem(nullptr);
    refreshLog();
}

void SpyWindow::setPaused(bool on)
{
    paused = on;
    ui->pauseButton->setText(on ? tr("&Resume") : tr("&Pause"));
    if (!on && stale)
        refreshLog();
    updateStatus();
}

void SpyWindow::clearLog()
{
    book.clear();
    ui->log->clear();
    stale = false;
    updateStatus();
}

void SpyWindow::refreshLog()
{
    // Clicked choices go onto a copy, so typed stays exactly as entered.
    spy::Filter f = typed;
    if (!clickedWindows.empty())
        f.setWindows(clickedWindows);
    if (!clickedPids.empty())
        f.setPids(clickedPids);
    book.setFilter(f);
    // The new filter is set even while paused; the log itself is redrawn only once resumed.
    stale = false;
    if (paused) {
        stale = true;
        return;
    }
    QStringList lines;
    for (const std::string &l : book.visible())
        lines << QString::fromStdString(l);
    // The whole log is replaced by book's visible lines.
    ui->log->setPlainText(lines.join('\n'));
    updateStatus();
}

QString SpyWindow::logText() const
{
    return ui->log->toPlainText();
}

bool SpyWindow::saveLog(const QString &path, QString &why)
{
    QSaveFile file(path);
    // A trailing newline ends the last line; an empty log writes an empty file.
    QByteArray text = logText().toUtf8();
    if (!text.isEmpty())
        text += '\n';
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        why = file.errorString();
        return false;
    }
    return true;
}

void SpyWindow::saveClicked()
{
    QString path = QFileDialog::getSaveFileName(this, tr("Save the log"), "w32spy.log");
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    QString why;
    if (!saveLog(path, why))
        problem = tr("not saved: %1").arg(why);
    updateStatus();
}

void SpyWindow::updateStatus()
{
    QString text = tr("%1 records kept").arg(book.size());
    // Drop counts appear only when the feed opened.
    if (watching)
        text += ", " + QString::fromStdString(feed.dropSummary());
    if (paused)
        text += tr(", paused");
    if (!problem.isEmpty())
        text += " - " + problem;
    statusBar()->showMessage(text);
}

// The window of the infodriver stand-in: the slot table as a grid coloured by
// the colour words it holds, the registered clients, a log of the messages and
// answers, and the console's actions as menu entries and a command line.
#pragma once

#include "qt_event_pump.h"
#include "standin/options.h"
#include "standin/standin.h"

#include <QMainWindow>

#include <cstdio>
#include <deque>
#include <string>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTableWidget;

namespace standinview {

class StandinWindow : public QMainWindow, private standin::StandinObserver {
    Q_OBJECT

public:
    // Answers also go to `answers` and log lines to `log` (null: nowhere).
    StandinWindow(uint32_t device, FILE *answers, FILE *log, QWidget *parent = nullptr);
    ~StandinWindow() override;

    standin::Standin::StartResult start(std::string &error);
    standin::Standin &standin() { return standin_; }
    QtEventPump &pump() { return pump_; }

    // Slots shown in the grid at most; writes above show in the log only.
    static constexpr uint32_t maxGridSlots = 1000;
    static constexpr int gridColumns = 10;
    QTableWidget *grid() const { return grid_; }
    QListWidget *clientList() const { return clients_; }
    QPlainTextEdit *logView() const { return logView_; }

public Q_SLOTS:
    // Carries out one console line; lines that come while a command (such as
    // "wait") still runs are queued and run in order afterwards.
    void runLine(const std::string &line);
    // Ends the driver once: closing notice, the table, then the application.
    void finish();

Q_SIGNALS:
    void finished();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void slotWritten(uint32_t index, const std::string &text) override;
    void clientsChanged() override;
    void settingsChanged() override;

    void buildMenus();
    void addCommand(QMenu *menu, const QString &title, const char *line);
    void askAndRun(const QString &title, const QString &label, const QString &verb);
    void rebuildGrid();
    void updateCell(uint32_t index);
    void appendLog(const QString &line);
    void runQueued();

    FILE *answers_;
    FILE *log_;
    standin::Standin standin_;
    QtEventPump pump_;
    QTableWidget *grid_ = nullptr;
    QListWidget *clients_ = nullptr;
    QPlainTextEdit *logView_ = nullptr;
    QLineEdit *commandLine_ = nullptr;
    std::deque<std::string> queued_;
    bool busy_ = false;
    bool finished_ = false;
};

} // namespace standinview

// w32spy-view: the station's windows on the left, the live message log on
// the right; a filter line, pause, clear and save; a click on a window (or a
// process) shows its messages alone.
#pragma once

#include "spy/feed.h"
#include "spy/log_book.h"
#include "spy/window_list.h"

#include <QMainWindow>
#include <QTimer>

#include <map>
#include <memory>

class QTreeWidgetItem;

namespace Ui {
class SpyWindow;
}

class SpyWindow : public QMainWindow {
    Q_OBJECT
public:
    // live: watch the station (false: records come through addRecord only,
    // for tests).
    explicit SpyWindow(bool live, QWidget *parent = nullptr);
    ~SpyWindow() override;

    // One record from the feed.
    void addRecord(const spy::Record &r);
    // The window tree from a listing.
    void showWindows(const std::vector<spy::WindowInfo> &windows);
    // Writes the lines shown to a file, whole or not at all.
    bool saveLog(const QString &path, QString &why);
    QString logText() const;

private:
    void readFeed();
    void listWindows();
    void applyFilter();
    void windowClicked(QTreeWidgetItem *item);
    void showAll();
    void setPaused(bool paused);
    void clearLog();
    void saveClicked();
    void refreshLog();
    void updateStatus();

    std::unique_ptr<Ui::SpyWindow> ui;
    spy::Feed feed;
    bool watching = false;
    spy::LogBook book;
    spy::Filter typed; // what the filter line says
    std::vector<uint32_t> clickedWindows;
    std::vector<int> clickedPids;
    std::map<uint32_t, std::string> classes; // by handle, from the latest listing
    bool paused = false;
    bool stale = false; // records came while paused
    QString problem;    // why the feed or the filter line failed
    QTimer feedTimer;
    QTimer listTimer;
};

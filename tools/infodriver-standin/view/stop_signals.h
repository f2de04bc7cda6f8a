// SIGTERM and SIGINT end the view cleanly (closing notice, table), like the
// headless stand-in: the handler only writes to a pipe that Qt's loop watches.
#pragma once

#include <QObject>

namespace standinview {

class StopSignals : public QObject {
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;
    bool isInstalled() const { return installed_; }

Q_SIGNALS:
    void stopRequested();

private:
    bool installed_ = false;
};

} // namespace standinview

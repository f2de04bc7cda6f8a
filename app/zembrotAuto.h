// The auto's main window: two buttons that start a colour run over slots 1 to
// 100 of one infodriver, and the window's attachment to that infodriver.
#pragma once

#include "IkxInfodriverCallback.h"
#include "runStatus.h"
#include "ui_zembrotAuto.h"

#include <QMainWindow>
#include <QString>

class QTimerEvent;
class kxInfodriver;

class zembrotAuto : public QMainWindow, public IkxInfodriverCallback {
    Q_OBJECT

public:
    explicit zembrotAuto(QWidget *parent = nullptr);
    ~zembrotAuto() override;

    // The infodriver announced that it is closing: the auto closes with it.
    void onDisconnected(int device) override;

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    void pushButtonBlueClicked();
    void pushButtonPinkClicked();

private:
    void readDeviceNumber();
    void attachToInfodriver();
    void showFatalBox(const QString &text);
    void startRun(const QString &colourWord);
    void writeNext();
    void endRun();

    Ui::zembrotAutoClass ui;
    kxInfodriver *client;
    QString colour;
    quint32 nextSlot = 1;
    bool colourTurn = true;
    int writeTimerId;
    bool includeAliens = false;
    quint32 deviceNumber;
    int closeTimerId;
    // Texts of the status bar for the current or last run.
    za::RunStatus runStatus;
};

#include "zembrotAuto.h"

#include "kxInfodriver.h"
#include "messageBoxes.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>
#include <QStringList>
#include <QTimerEvent>

#include "icons/zembrotAuto.xpm"

namespace {

// Transport 2: slot writes go through the control system's interface library.
constexpr int interfaceLibraryTransport = 2;
constexpr int closeDelayMs = 1;

} // namespace

zembrotAuto::zembrotAuto(QWidget *parent) : QMainWindow(parent)
{
    ui.setupUi(this);
    deviceNumber = 0;
    closeTimerId = 0;
    client = nullptr;
    writeTimerId = 0;
    setWindowIcon(QIcon(QPixmap(zembrotAuto_xpm)));

    readDeviceNumber();
    if (deviceNumber == 0) {
        // Without a device there is nothing to attach to: say so, then close
        // as soon as the event loop runs.
        showFatalBox(QStringLiteral("This auto needs a command line device number"));
        return;
    }
    setWindowTitle(QStringLiteral("DEV %1 - zembrot infodriver external").arg(deviceNumber));
    connect(ui.pushButtonBlue, &QPushButton::clicked, this, &zembrotAuto::pushButtonBlueClicked);
    connect(ui.pushButtonPink, &QPushButton::clicked, this, &zembrotAuto::pushButtonPinkClicked);
    attachToInfodriver();
    colourTurn = true;
}

zembrotAuto::~zembrotAuto()
{
    // The client clears its callback first, so nothing calls back into this
    // half-destroyed window while it unregisters from the infodriver.
    delete client;
}

void zembrotAuto::readDeviceNumber()
{
    // The last argument not starting with "/" decides; the program's own path
    // counts, so a command line without a number gives 0.
    const QStringList arguments = QCoreApplication::arguments();
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1Char('/'), Qt::CaseSensitive))
            continue;
        deviceNumber = argument.toUInt(nullptr, 10);
    }
}

void zembrotAuto::attachToInfodriver()
{
    client = new kxInfodriver(this, "kxInfodriver");
    if (client->connect(static_cast<int>(deviceNumber), interfaceLibraryTransport, 0))
        showFatalBox(QStringLiteral("Can't connect to zembrot infodriver"));
}

void zembrotAuto::showFatalBox(const QString &text)
{
    za::MessageBoxRequest box;
    box.parent = this;
    box.icon = QMessageBox::Critical;
    box.title = QStringLiteral("NO ZEMBROT");
    box.text = text;
    box.buttons = QMessageBox::Ok;
    box.defaultButton = QMessageBox::NoButton;
    za::showMessageBox(box);
    closeTimerId = startTimer(closeDelayMs);
}

void zembrotAuto::onDisconnected(int /*device*/)
{
    // Only close here: the client is still inside its own window procedure
    // and is deleted by the destructor once the event loop has ended.
    close();
}

void zembrotAuto::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == writeTimerId) {
        writeNext();
    } else if (event->timerId() == closeTimerId) {
        killTimer(closeTimerId);
        closeTimerId = 0;
        close();
    }
}

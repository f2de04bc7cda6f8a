// The colour run that the Blue and Pink buttons start: one slot write per
// tick of the write timer, slots 1 to 100, with an extra "green" write before
// each colour word when aliens are included. The status bar follows the run.
#include "zembrotAuto.h"

#include "kxInfodriver.h"

#include <string>

namespace {

constexpr int writeIntervalMs = 100;
constexpr quint32 firstSlot = 1;
constexpr quint32 lastSlot = 100;
const char alienWord[] = "green";

} // namespace

void zembrotAuto::pushButtonBlueClicked()
{
    startRun(QStringLiteral("blue"));
}

void zembrotAuto::pushButtonPinkClicked()
{
    startRun(QStringLiteral("pink"));
}

void zembrotAuto::startRun(const QString &colourWord)
{
    // A press always starts over from the first slot; the old run's timer goes
    // first so it can write nothing more. An ended run has no timer left.
    QString replacedColour;
    if (writeTimerId != 0) {
        killTimer(writeTimerId);
        replacedColour = colour;
    }
    nextSlot = firstSlot;
    colour = colourWord;
    writeTimerId = startTimer(writeIntervalMs);
    includeAliens = ui.cbIncludeAliens->isChecked();
    colourTurn = !includeAliens;
    ui.statusBar->showMessage(runStatus.started(colour, lastSlot, replacedColour));
}

void zembrotAuto::writeNext()
{
    if (nextSlot > lastSlot) {
        endRun();
        return;
    }
    // A refused write is reported by the client's checks; the run goes on,
    // and the status bar counts it.
    const quint32 slot = nextSlot;
    const bool alienWrite = !colourTurn;
    bool refused;
    if (colourTurn) {
        refused = client->updateSlot(nextSlot, colour.toStdString(), false);
        ++nextSlot;
    } else {
        refused = client->updateSlot(nextSlot, alienWord, false);
    }
    if (includeAliens)
        colourTurn = !colourTurn;
    ui.statusBar->showMessage(runStatus.wrote(slot, alienWrite, refused));
}

void zembrotAuto::endRun()
{
    killTimer(writeTimerId);
    // Forgotten once killed: a later press must not kill it again (Qt warns),
    // nor may a later timer that reuses the id be taken for the write timer.
    writeTimerId = 0;
    ui.statusBar->showMessage(runStatus.ended());
}

// The colour run that the Blue and Pink buttons start: one slot write per
// tick of the write timer, slots 1 to 100, with an extra "green" write before
// each colour word when aliens are included.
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
    // first so it can write nothing more.
    if (writeTimerId != 0)
        killTimer(writeTimerId);
    nextSlot = firstSlot;
    colour = colourWord;
    writeTimerId = startTimer(writeIntervalMs);
    includeAliens = ui.cbIncludeAliens->isChecked();
    colourTurn = !includeAliens;
}

void zembrotAuto::writeNext()
{
    if (nextSlot > lastSlot) {
        killTimer(writeTimerId);
        return;
    }
    // A refused write is reported by the client's checks; the run goes on.
    if (colourTurn) {
        client->updateSlot(nextSlot, colour.toStdString(), false);
        ++nextSlot;
    } else {
        client->updateSlot(nextSlot, alienWord, false);
    }
    if (includeAliens)
        colourTurn = !colourTurn;
}

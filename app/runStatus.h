// What the status bar says about colour runs: the colour and how far the run
// is, the writes the client refused, that a press replaced a run still going,
// and that a run ended. Only texts; the window decides when to show them.
#pragma once

#include <QString>

namespace za {

class RunStatus {
public:
    // A press starts a run of `colour` over slots 1 to lastSlot.
    // replacedColour: the colour of the run the press stopped, else empty.
    QString started(const QString &colour, quint32 lastSlot, const QString &replacedColour);
    // One write to `slot`; alienWrite: the "green" before the colour word;
    // refused: the client's checks refused it.
    QString wrote(quint32 slot, bool alienWrite, bool refused);
    // The run's last tick.
    QString ended() const;

private:
    QString progressSuffix() const;

    QString colour;
    QString replacedColour;
    quint32 lastSlot = 0;
    unsigned writes = 0;
    unsigned refusals = 0;
};

} // namespace za

#include "runStatus.h"

namespace za {

QString RunStatus::started(const QString &runColour, quint32 runLastSlot, const QString &replaced)
{
    colour = runColour;
    replacedColour = replaced;
    lastSlot = runLastSlot;
    writes = 0;
    refusals = 0;
    return QStringLiteral("%1: starting at slot 1%2").arg(colour, progressSuffix());
}

QString RunStatus::wrote(quint32 slot, bool alienWrite, bool refused)
{
    ++writes;
    if (refused)
        ++refusals;
    const QString alien = alienWrite ? QStringLiteral(" (green)") : QString();
    return QStringLiteral("%1: slot %2 of %3%4%5")
        .arg(colour, QString::number(slot), QString::number(lastSlot), alien, progressSuffix());
}

QString RunStatus::ended() const
{
    QString text = QStringLiteral("%1: ended after %2 writes").arg(colour, QString::number(writes));
    if (refusals != 0)
        text += QStringLiteral(", %1 refused by the client").arg(refusals);
    return text;
}

QString RunStatus::progressSuffix() const
{
    // Refusals as they happen, so the operator need not wait for the end;
    // the note on a replaced run stays for the whole run that replaced it.
    QString suffix;
    if (refusals != 0)
        suffix += QStringLiteral(", %1 refused").arg(refusals);
    if (!replacedColour.isEmpty())
        suffix += QStringLiteral("; replaced the %1 run").arg(replacedColour);
    return suffix;
}

} // namespace za

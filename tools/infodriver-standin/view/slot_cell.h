// How one slot of the driver's table looks in the view's grid.
#pragma once

#include <QColor>
#include <QString>

#include <string>

namespace standinview {

enum class SlotColour { Neutral, Blue, Pink, Green };

// The colour word a slot holds: exactly "blue", "pink" or "green" (any case);
// anything else, and an unwritten slot, is neutral.
SlotColour slotColour(const std::string *text);

// Background of a cell; invalid for neutral (the view's own background).
QColor slotBackground(SlotColour colour);

// "<index>\n<text>": the text shown with the console's escapes, so control
// bytes cannot garble the grid; an unwritten slot shows its number alone.
QString slotLabel(quint32 index, const std::string *text);

} // namespace standinview

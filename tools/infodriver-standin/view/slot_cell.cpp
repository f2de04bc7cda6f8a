/*
 * Turns a slot's stored text into the grid's colour and label. Only the exact words blue, pink and
 * green, in any case, pick a colour; every other text and an unwritten slot are neutral, which
 * maps to an invalid QColor.
 */
#include "slot_cell.h"

#include "standin/text_quote.h"

namespace standinview {

SlotColour slotColour(const std::string *text)
{
    if (text == nullptr)
        return SlotColour::Neutral;
    // Latin-1 maps each byte to one character, so any extra byte, such as a trailing space or line
    // feed, keeps the word from matching.
    const QString word = QString::fromLatin1(text->data(), int(text->size()));
    if (word.compare(QLatin1String("blue"), Qt::CaseInsensitive) == 0)
        return SlotColour::Blue;
    if (word.compare(QLatin1String("pink"), Qt::CaseInsensitive) == 0)
        return SlotColour::Pink;
    if (word.compare(QLatin1String("green"), Qt::CaseInsensitive) == 0)
        return SlotColour::Green;
    return SlotColour::Neutral;
}

QColor slotBackground(SlotColour colour)
{
    switch (colour) {
    case SlotColour::Blue:
        return QColor(0x8f, 0xb8, 0xff);
    case SlotColour::Pink:
        return QColor(0xff, 0xb0, 0xd8);
    case SlotColour::Green:
        return QColor(0x9c, 0xe0, 0x9c);
    case SlotColour::Neutral:
        break;
    }
    return QColor();
}

QString slotLabel(quint32 index, const std::string *text)
{
    // For index 7 holding hi the label is 7, a line feed, then hi; the size minus 2 skips the
    // opening and closing quote that quoteText adds.
    const QString number = QString::number(index);
    if (text == nullptr)
        return number;
    const std::string quoted = standin::quoteText(*text);
    // quoteText leaves only printable ASCII; drop its surrounding quotes.
    return number + QLatin1Char('\n') +
           QString::fromLatin1(quoted.data() + 1, int(quoted.size()) - 2);
}

} // namespace standinview

#include "decodeVORNString.h"

#include <cstring>

namespace {
const char emptyText[] = "";
} // namespace

decodeVORNString::decodeVORNString(const char *text, char quote)
    : fieldCount(0),
      textCopy(nullptr),
      quoteChar(quote)
{
    parse(text);
}

decodeVORNString::~decodeVORNString()
{
    delete[] textCopy;
}

// Records a field starting at `at`. False when 32 fields are already there:
// the text beyond them is dropped without notice.
bool decodeVORNString::startField(char *at, int &current)
{
    if (current == maxFields - 1)
        return false;
    fields[++current] = at;
    return true;
}

// One pass, byte by byte; separators and quotes are overwritten with zero
// bytes in place so that fields need no allocation of their own. Every test
// looks at the original byte at i, since only positions before i (and i
// itself, after its test) have been overwritten.
void decodeVORNString::parse(const char *text)
{
    fieldCount = 0;
    for (const char *&field : fields)
        field = emptyText;
    if (!text || !*text)
        return;

    const size_t length = std::strlen(text);
    textCopy = new char[length + 1];
    std::memcpy(textCopy, text, length + 1);

    fields[0] = textCopy; // field 0 starts at 0 whatever is there
    int current = 0;
    bool inQuote = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = textCopy[i];
        const bool afterTerminator = i > 0 && textCopy[i - 1] == '\0';
        if (!inQuote && c == quoteChar) {
            textCopy[i] = '\0';
            inQuote = true;
        } else if (!inQuote && c == ' ') {
            textCopy[i] = '\0';
        } else if (inQuote && c == quoteChar) {
            textCopy[i] = '\0';
            inQuote = false;
            // Two quotes in a row: an empty quoted field.
            if (afterTerminator && !startField(textCopy + i, current))
                break;
        } else if (afterTerminator && !startField(textCopy + i, current)) {
            break;
        }
    }
    fieldCount = current + 1;
}

// Splits one narrow text into at most 32 fields, separated by blanks (0x20
// only); a stretch enclosed in the quote character is one field and may hold
// blanks. All work happens in the constructor, on a private copy of the
// text; the field texts point into that copy and live as long as the object.
#pragma once

#include <cstdint>

class decodeVORNString {
public:
    static constexpr int maxFields = 32;

    // text may be null; it is neither changed nor kept.
    decodeVORNString(const char *text, char quote);
    virtual ~decodeVORNString();

    decodeVORNString(const decodeVORNString &) = delete;
    decodeVORNString &operator=(const decodeVORNString &) = delete;

    // Every entry is always a valid zero-terminated text: entries from
    // fieldCount on point at a shared empty text, so they read as empty.
    const char *fields[maxFields];
    int32_t fieldCount;

private:
    void parse(const char *text);
    bool startField(char *at, int &current);

    char *textCopy; // null for a null or empty text
    char quoteChar;
};

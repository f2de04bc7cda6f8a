// Reads a profile file line by line, remembering where each part stands, so
// that a write can change one line and keep every other byte as it was.
#include "profile_parse.h"

#include <string.h>

namespace w32kernel {

// Only space, tab, vertical tab and form feed count as blanks; CR and LF end a line and are
// handled in lineAt.
bool isProfileBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// All-blank or empty text gives an empty string, since first meets last.
std::string trimBlanks(const std::string &text)
{
    size_t first = 0, last = text.size();
    while (first < last && isProfileBlank(text[first]))
        ++first;
    while (last > first && isProfileBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

namespace {

// Setting bit 0x20 maps 'A'..'Z' to 'a'..'z'; other bytes, including those above 127, pass
// unchanged.
char foldCase(char c)
{
    // ASCII only: the texts are 8-bit and passed through without conversion.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

// Texts of different lengths never match, so the loop only runs over equal lengths.
bool equalsIgnoringCase(const char *a, size_t aLength, const char *b, size_t bLength)
{
    if (aLength != bLength)
        return false;
    for (size_t i = 0; i < aLength; ++i) {
        if (foldCase(a[i]) != foldCase(b[i]))
            return false;
    }
    return true;
}

// The kind comes from the first non-blank character of the trimmed line: ';' is a comment, '[' a
// section, anything else an entry. For example, "  Key = a=b  " gives name "Key" and value "a=b".
void classify(ProfileLine &line, const std::string &text)
{
    size_t first = line.begin, last = line.contentEnd;
    while (first < last && isProfileBlank(text[first]))
        ++first;
    while (last > first && isProfileBlank(text[last - 1]))
        --last;
    if (first == last) {
        line.kind = ProfileLine::Blank;
    } else if (text[first] == ';') {
        line.kind = ProfileLine::Comment;
    } else if (text[first] == '[') {
        line.kind = ProfileLine::Section;
        // Only the first ']' closes the name; with none, the name runs to the trimmed line end, so
        // "[abc" names "abc".
        const void *close = memchr(text.data() + first + 1, ']', last - first - 1);
        size_t nameEnd = close ? static_cast<const char *>(close) - text.data() : last;
        line.nameBegin = first + 1;
        line.nameEnd = nameEnd;
        while (line.nameBegin < line.nameEnd && isProfileBlank(text[line.nameBegin]))
            ++line.nameBegin;
        while (line.nameEnd > line.nameBegin && isProfileBlank(text[line.nameEnd - 1]))
            --line.nameEnd;
    } else {
        line.kind = ProfileLine::Entry;
        // Only the first '=' splits key from value, so values may contain '='; a line without one
        // has the whole trimmed text as its name.
        const void *found = memchr(text.data() + first, '=', last - first);
        size_t equals = found ? static_cast<const char *>(found) - text.data() : last;
        size_t keyEnd = equals;
        while (keyEnd > first && isProfileBlank(text[keyEnd - 1]))
            --keyEnd;
        line.nameBegin = first;
        line.nameEnd = keyEnd;
        line.hasEquals = equals < last;
        if (line.hasEquals) {
            // The trailing blanks of the value were already cut by trimming last, so only leading
            // blanks are skipped here.
            line.valueBegin = equals + 1;
            line.valueEnd = last;
            while (line.valueBegin < line.valueEnd && isProfileBlank(text[line.valueBegin]))
                ++line.valueBegin;
        }
    }
}

} // namespace

bool equalsIgnoringCase(const std::string &a, const std::string &b)
{
    return equalsIgnoringCase(a.data(), a.size(), b.data(), b.size());
}

// A line ends at LF, CR LF or a CR on its own, as on Windows.
ProfileLine ProfileText::lineAt(size_t at) const
{
    ProfileLine line;
    line.begin = at;
    size_t end = at;
    while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r')
        ++end;
    line.contentEnd = end;
    // A CR followed by LF is consumed as one line end. Each call with at below the size returns
    // next greater than at, so scanning loops always advance.
    if (end < text_.size() && text_[end] == '\r')
        ++end;
    if (end < text_.size() && text_[end] == '\n')
        ++end;
    line.next = end;
    classify(line, text_);
    return line;
}

std::string ProfileText::name(const ProfileLine &line) const
{
    return text_.substr(line.nameBegin, line.nameEnd - line.nameBegin);
}

// Call this only for Entry lines with hasEquals set, the only case where classify sets valueBegin
// and valueEnd.
std::string ProfileText::value(const ProfileLine &line) const
{
    return text_.substr(line.valueBegin, line.valueEnd - line.valueBegin);
}

bool ProfileText::nameIs(const ProfileLine &line, const std::string &wanted) const
{
    return equalsIgnoringCase(text_.data() + line.nameBegin, line.nameEnd - line.nameBegin,
                              wanted.data(), wanted.size());
}

// The first matching header wins, compared ignoring ASCII case; later duplicate sections are never
// found.
bool ProfileText::findSection(const std::string &name, ProfileLine &header) const
{
    for (size_t at = 0; at < size();) {
        ProfileLine line = lineAt(at);
        if (line.kind == ProfileLine::Section && nameIs(line, name)) {
            header = line;
            return true;
        }
        at = line.next;
    }
    return false;
}

bool ProfileText::findEntry(const ProfileLine &header, const std::string &key, ProfileLine &entry) const
{
    bool found = false;
    // Once found, later matches are ignored, so a duplicate key resolves to its first occurrence
    // in the section.
    forEachLineOf(header, [&](const ProfileLine &line) {
        if (!found && line.kind == ProfileLine::Entry && nameIs(line, key)) {
            entry = line;
            found = true;
        }
    });
    return found;
}

// New lines copy the style of the text's first line end; text without any line end gets CR LF. For
// example, "a\rb" gives "\r".
std::string ProfileText::lineEnd() const
{
    size_t end = text_.find_first_of("\r\n");
    if (end == std::string::npos)
        return "\r\n";
    if (text_[end] == '\n')
        return "\n";
    return end + 1 < text_.size() && text_[end + 1] == '\n' ? "\r\n" : "\r";
}

} // namespace w32kernel

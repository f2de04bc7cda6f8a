// Splits a profile file into lines that remember where they stand, so that
// a write can change one line and keep every other byte as it was.
#include "profile_parse.h"

#include <string.h>

namespace w32kernel {

bool isProfileBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string trimBlanks(const std::string &text)
{
    size_t first = 0, last = text.size();
    while (first < last && isProfileBlank(text[first]))
        ++first;
    while (last > first && isProfileBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

bool equalsIgnoringCase(const std::string &a, const std::string &b)
{
    // ASCII only: the texts are 8-bit and passed through without conversion.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

namespace {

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
        size_t close = text.find(']', first + 1);
        size_t nameEnd = close < last ? close : last;
        line.name = trimBlanks(text.substr(first + 1, nameEnd - first - 1));
    } else {
        line.kind = ProfileLine::Entry;
        const void *found = memchr(text.data() + first, '=', last - first);
        size_t equals = found ? static_cast<const char *>(found) - text.data() : last;
        size_t keyEnd = equals;
        while (keyEnd > first && isProfileBlank(text[keyEnd - 1]))
            --keyEnd;
        line.name = text.substr(first, keyEnd - first);
        line.nameEnd = keyEnd;
        line.hasEquals = equals < last;
        if (line.hasEquals)
            line.value = trimBlanks(text.substr(equals + 1, last - equals - 1));
    }
}

} // namespace

Profile::Profile(std::string content) : text(std::move(content))
{
    int section = -1;
    for (size_t at = 0; at < text.size();) {
        const void *lf = memchr(text.data() + at, '\n', text.size() - at);
        size_t end = lf ? static_cast<const char *>(lf) - text.data() : text.size();
        ProfileLine line{
            ProfileLine::Blank, at, end, lf ? end + 1 : end, {}, 0, {}, false, section};
        if (line.contentEnd > at && text[line.contentEnd - 1] == '\r')
            --line.contentEnd;
        classify(line, text);
        if (line.kind == ProfileLine::Section) {
            section = static_cast<int>(lines.size());
            line.section = section;
        }
        lines.push_back(std::move(line));
        at = lines.back().next;
    }
    // New lines follow the file's first line end; Windows writes CRLF.
    size_t lf = text.find('\n');
    lineEnd = lf != std::string::npos && (lf == 0 || text[lf - 1] != '\r') ? "\n" : "\r\n";
}

int Profile::findSection(const std::string &name) const
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == ProfileLine::Section && equalsIgnoringCase(lines[i].name, name))
            return static_cast<int>(i);
    }
    return -1;
}

std::vector<int> Profile::entriesOf(int section) const
{
    std::vector<int> entries;
    for (size_t i = section + 1; i < lines.size() && lines[i].section == section; ++i) {
        if (lines[i].kind == ProfileLine::Entry)
            entries.push_back(static_cast<int>(i));
    }
    return entries;
}

int Profile::findEntry(int section, const std::string &key) const
{
    for (int i : entriesOf(section)) {
        if (equalsIgnoringCase(lines[i].name, key))
            return i;
    }
    return -1;
}

std::vector<std::string> Profile::sectionNames() const
{
    std::vector<std::string> names;
    for (const ProfileLine &line : lines) {
        if (line.kind == ProfileLine::Section)
            names.push_back(line.name);
    }
    return names;
}

} // namespace w32kernel

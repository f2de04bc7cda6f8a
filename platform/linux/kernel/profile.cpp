// GetPrivateProfileStringA, GetPrivateProfileIntA, WritePrivateProfileStringA
// as Windows documents them.
#include "path_map.h"
#include "profile_file.h"
#include "profile_parse.h"

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

namespace w32kernel {
namespace {

// Copies one text, cut to size - 1 characters; returns what was copied.
DWORD copyText(const std::string &text, LPSTR out, DWORD size)
{
    if (size == 0)
        return 0;
    size_t count = text.size() < size ? text.size() : size - 1;
    memcpy(out, text.data(), count);
    out[count] = '\0';
    return static_cast<DWORD>(count);
}

// Copies texts each followed by a NUL, then one more NUL. When they do not
// fit, the last one that starts is cut and followed by two NULs, and the
// result is size - 2, as Windows does.
DWORD copyList(const std::vector<std::string> &texts, LPSTR out, DWORD size)
{
    if (size == 0)
        return 0;
    if (size == 1) {
        out[0] = '\0';
        return 0;
    }
    size_t at = 0;
    for (const std::string &text : texts) {
        if (at + text.size() + 2 > size) {
            // at may already be size - 1: the list then ends right there.
            size_t fits = at + 2 <= size ? size - 2 - at : 0;
            memcpy(out + at, text.data(), fits);
            out[size - 2] = '\0';
            out[size - 1] = '\0';
            return size - 2;
        }
        memcpy(out + at, text.data(), text.size());
        at += text.size();
        out[at++] = '\0';
    }
    out[at] = '\0';
    if (texts.empty())
        out[1] = '\0';
    return static_cast<DWORD>(at);
}

std::string withoutQuotes(const std::string &value)
{
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

// Windows strips trailing blanks from the default before copying it.
std::string trimmedDefault(LPCSTR defaultValue)
{
    std::string text = defaultValue ? defaultValue : "";
    size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ')
        --end;
    return text.substr(0, end);
}

// Loads the profile at a Windows or Linux file name; false when there is
// none to read (missing, refused or a bad name).
bool loadProfile(LPCSTR fileName, std::string &content)
{
    std::string linuxPath;
    if (!fileName || !mapPath(fileName, linuxPath))
        return false;
    return readProfileFile(linuxPath, content) == FileRead::Ok;
}

// The value of section/key, unquoted; false when the file, section or key
// is missing.
bool lookUp(LPCSTR section, LPCSTR key, LPCSTR fileName, std::string &value)
{
    std::string content;
    if (!loadProfile(fileName, content))
        return false;
    Profile profile(std::move(content));
    int sectionLine = profile.findSection(trimBlanks(section));
    if (sectionLine < 0)
        return false;
    int entryLine = profile.findEntry(sectionLine, trimBlanks(key));
    // A bare word without "=" names no value: Windows gives the default.
    if (entryLine < 0 || !profile.lines[entryLine].hasEquals)
        return false;
    value = withoutQuotes(profile.lines[entryLine].value);
    return true;
}

std::vector<std::string> listNames(LPCSTR section, LPCSTR fileName)
{
    std::vector<std::string> names;
    std::string content;
    if (!loadProfile(fileName, content))
        return names;
    Profile profile(std::move(content));
    if (!section)
        return profile.sectionNames();
    int sectionLine = profile.findSection(trimBlanks(section));
    if (sectionLine >= 0) {
        for (int entry : profile.entriesOf(sectionLine))
            names.push_back(profile.lines[entry].name);
    }
    return names;
}

// Reads an integer as Windows does: leading blanks, an optional sign, then
// "0x" (hexadecimal), "0o" (octal), "0b" (binary) or decimal digits up to
// the first character that is not one; wraps around at 32 bits.
UINT parseProfileInt(const std::string &text)
{
    size_t at = 0;
    while (at < text.size() && (isProfileBlank(text[at]) || text[at] == '\r' || text[at] == '\n'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    unsigned base = 10;
    if (at + 1 < text.size() && text[at] == '0') {
        const char prefix = text[at + 1];
        base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 10;
        if (base != 10)
            at += 2;
    }
    uint32_t result = 0;
    for (; at < text.size(); ++at) {
        char c = text[at];
        unsigned digit = c >= '0' && c <= '9'   ? unsigned(c - '0')
                         : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                                : 99u;
        if (digit >= base)
            break;
        result = result * base + digit;
    }
    return negative ? 0u - result : result;
}

bool hasLineBreak(const char *text)
{
    return text && strpbrk(text, "\r\n") != nullptr;
}

// Names and values that would change the file's structure when written
// (a line break, a key holding '=' or starting a section or comment, a
// section name holding ']') are refused: they could not be read back and
// would corrupt what follows.
bool safeToWrite(LPCSTR section, LPCSTR key, LPCSTR value)
{
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        return false;
    if (strchr(section, ']') || trimBlanks(section).empty())
        return false;
    if (key) {
        std::string name = trimBlanks(key);
        if (name.empty() || name.find('=') != std::string::npos || name[0] == '[' || name[0] == ';')
            return false;
    }
    return true;
}

// Makes sure the line at index ends with a line break before text is
// inserted after it; returns where to insert.
size_t insertionPoint(Profile &profile, size_t index, std::string &prefix)
{
    const ProfileLine &line = profile.lines[index];
    if (line.next == line.contentEnd)
        prefix = profile.lineEnd;
    return line.next;
}

bool setEntry(std::string &content, const std::string &section, const std::string &key,
              const std::string &value)
{
    Profile profile(content);
    int sectionLine = profile.findSection(section);
    if (sectionLine < 0) {
        std::string addition;
        if (!content.empty() && content.back() != '\n')
            addition = profile.lineEnd;
        addition += "[" + section + "]" + profile.lineEnd + key + "=" + value + profile.lineEnd;
        content += addition;
        return true;
    }
    int entryLine = profile.findEntry(sectionLine, key);
    if (entryLine >= 0) {
        const ProfileLine &line = profile.lines[entryLine];
        std::string replacement = content.substr(line.begin, line.nameEnd - line.begin) + "=" + value;
        content.replace(line.begin, line.contentEnd - line.begin, replacement);
        return true;
    }
    std::vector<int> entries = profile.entriesOf(sectionLine);
    size_t after = entries.empty() ? sectionLine : entries.back();
    std::string prefix;
    size_t at = insertionPoint(profile, after, prefix);
    content.insert(at, prefix + key + "=" + value + profile.lineEnd);
    return true;
}

// Removes the lines [first, last] of the profile from content.
void eraseLines(std::string &content, const Profile &profile, size_t first, size_t last)
{
    content.erase(profile.lines[first].begin, profile.lines[last].next - profile.lines[first].begin);
}

bool deleteEntries(std::string &content, const std::string &section, const std::string &key)
{
    Profile profile(content);
    int sectionLine = profile.findSection(section);
    if (sectionLine < 0)
        return false;
    std::vector<int> entries = profile.entriesOf(sectionLine);
    bool changed = false;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (equalsIgnoringCase(profile.lines[*it].name, key)) {
            eraseLines(content, profile, *it, *it);
            changed = true;
        }
    }
    return changed;
}

bool deleteSections(std::string &content, const std::string &section)
{
    Profile profile(content);
    bool changed = false;
    for (size_t i = profile.lines.size(); i-- > 0;) {
        const ProfileLine &line = profile.lines[i];
        if (line.kind != ProfileLine::Section || !equalsIgnoringCase(line.name, section))
            continue;
        size_t last = i;
        while (last + 1 < profile.lines.size() && profile.lines[last + 1].section == int(i))
            ++last;
        eraseLines(content, profile, i, last);
        changed = true;
    }
    return changed;
}

} // namespace
} // namespace w32kernel

using namespace w32kernel;

W32API DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                             LPSTR returned, DWORD size, LPCSTR fileName)
{
    if (!returned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!section || !key)
        return copyList(listNames(section, fileName), returned, size);
    std::string value;
    if (lookUp(section, key, fileName, value))
        return copyText(value, returned, size);
    return copyText(trimmedDefault(defaultValue), returned, size);
}

W32API UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName)
{
    std::string value;
    if (!section || !key || !lookUp(section, key, fileName, value) || value.empty())
        return static_cast<UINT>(defaultValue);
    return parseProfileInt(value);
}

W32API BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value,
                                              LPCSTR fileName)
{
    // All null asks Windows to flush its cache; there is none here.
    if (!section && !key && !value)
        return TRUE;
    std::string linuxPath;
    if (!section || !fileName || !safeToWrite(section, key, value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!mapPath(fileName, linuxPath))
        return FALSE;
    const std::string sectionName = trimBlanks(section);
    const std::string keyName = key ? trimBlanks(key) : std::string();
    auto edit = [&](std::string &content) {
        std::string before = content;
        if (!key)
            deleteSections(content, sectionName);
        else if (!value)
            deleteEntries(content, sectionName, keyName);
        else
            setEntry(content, sectionName, keyName, value);
        return content != before;
    };
    return updateProfileFile(linuxPath, edit) ? TRUE : FALSE;
}

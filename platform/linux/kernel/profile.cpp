// GetPrivateProfileStringA, GetPrivateProfileIntA, WritePrivateProfileStringA
// as Windows documents them.
#include "no_throw.h"
#include "path_map.h"
#include "profile_file.h"
#include "profile_parse.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>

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

// Copies texts one by one, each followed by a NUL, then one more NUL. When
// one does not fit, it is cut and followed by two NULs, and the result is
// size - 2, as Windows does. Texts go straight into the caller's buffer, so
// a list costs no memory of its own however many names it holds.
class ListCopier {
public:
    ListCopier(LPSTR out, DWORD size) : out_(out), size_(size) {}

    // False once the buffer is full: later texts are not wanted.
    bool add(const char *text, size_t length)
    {
        if (full_ || size_ < 2) {
            full_ = true;
            return false;
        }
        if (at_ + length + 2 > size_) {
            // at_ may already be size - 1: the list then ends right there.
            size_t fits = at_ + 2 <= size_ ? size_ - 2 - at_ : 0;
            memcpy(out_ + at_, text, fits);
            out_[size_ - 2] = '\0';
            out_[size_ - 1] = '\0';
            full_ = true;
            return false;
        }
        memcpy(out_ + at_, text, length);
        at_ += length;
        out_[at_++] = '\0';
        return true;
    }

    DWORD finish()
    {
        if (size_ == 0)
            return 0;
        if (size_ == 1) {
            out_[0] = '\0';
            return 0;
        }
        if (full_)
            return size_ - 2;
        out_[at_] = '\0';
        if (at_ == 0)
            out_[1] = '\0';
        return static_cast<DWORD>(at_);
    }

private:
    LPSTR out_;
    DWORD size_;
    size_t at_ = 0;
    bool full_ = false;
};

// Windows strips trailing blanks from the default before copying it.
DWORD copyDefault(LPCSTR defaultValue, LPSTR out, DWORD size)
{
    size_t length = defaultValue ? strlen(defaultValue) : 0;
    while (length > 0 && defaultValue[length - 1] == ' ')
        --length;
    if (size == 0)
        return 0;
    size_t count = length < size ? length : size - 1;
    if (count > 0)
        memcpy(out, defaultValue, count);
    out[count] = '\0';
    return static_cast<DWORD>(count);
}

std::string withoutQuotes(const std::string &value)
{
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

// The Windows directory: where WINDIR points, else C:\windows, both mapped
// as any Windows path is.
std::string windowsDirectory()
{
    const char *windir = getenv("WINDIR");
    return windir && *windir ? windir : "C:\\windows";
}

// The Linux path of a profile, as Windows finds it: a name without a
// directory is in the Windows directory, and no name at all is win.ini
// there. ".\name.ini" is the way to name one in the current directory.
bool profilePath(LPCSTR fileName, std::string &linuxPath)
{
    std::string name = fileName ? fileName : "win.ini";
    if (!name.empty() && name.find_first_of("\\/:") == std::string::npos)
        name = windowsDirectory() + "\\" + name;
    return mapPath(name.c_str(), linuxPath);
}

// Loads the profile at a Windows or Linux file name; false when there is
// none to read (missing, refused or a bad name).
bool loadProfile(LPCSTR fileName, std::string &content)
{
    std::string linuxPath;
    if (!profilePath(fileName, linuxPath))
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
    ProfileText profile(content);
    ProfileLine header, entry;
    if (!profile.findSection(trimBlanks(section), header) ||
        !profile.findEntry(header, trimBlanks(key), entry))
        return false;
    // A bare word without "=" names no value: Windows gives the default.
    if (!entry.hasEquals)
        return false;
    value = withoutQuotes(profile.value(entry));
    return true;
}

// The section names of the file (null section), or the keys of a section:
// lines with "=" only, as a bare word is no key to Windows. A section with
// no keys, or none at all (or no file), gives the default as one plain
// string, as on Windows, not as a list.
DWORD listNames(LPCSTR section, LPCSTR defaultValue, LPCSTR fileName, LPSTR out, DWORD size)
{
    ListCopier list(out, size);
    std::string content;
    bool loaded = loadProfile(fileName, content);
    ProfileText profile(content);
    const char *text = content.data();
    if (!section) {
        bool more = true;
        profile.forEachLine([&](const ProfileLine &line) {
            if (more && line.kind == ProfileLine::Section)
                more = list.add(text + line.nameBegin, line.nameEnd - line.nameBegin);
        });
        return list.finish();
    }
    ProfileLine header;
    if (!loaded || !profile.findSection(trimBlanks(section), header))
        return copyDefault(defaultValue, out, size);
    bool more = true, any = false;
    profile.forEachLineOf(header, [&](const ProfileLine &line) {
        if (more && line.kind == ProfileLine::Entry && line.hasEquals) {
            more = list.add(text + line.nameBegin, line.nameEnd - line.nameBegin);
            any = true;
        }
    });
    return any ? list.finish() : copyDefault(defaultValue, out, size);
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

// The edits build the new text from the old one and say whether it differs.

bool setEntry(const std::string &old, std::string &updated, const std::string &section,
              const std::string &key, const std::string &value)
{
    ProfileText profile(old);
    const std::string lineEnd = profile.lineEnd();
    ProfileLine header;
    if (!profile.findSection(section, header)) {
        updated = old;
        if (!old.empty() && old.back() != '\n' && old.back() != '\r')
            updated += lineEnd;
        updated += "[" + section + "]" + lineEnd + key + "=" + value + lineEnd;
        return true;
    }
    ProfileLine entry;
    if (profile.findEntry(header, key, entry)) {
        updated.reserve(old.size() + value.size() + 1);
        updated.assign(old, 0, entry.nameEnd);
        updated.append("=").append(value).append(old, entry.contentEnd, std::string::npos);
        return updated != old;
    }
    // After the section's last entry, or right after its header.
    ProfileLine after = header;
    profile.forEachLineOf(header, [&](const ProfileLine &line) {
        if (line.kind == ProfileLine::Entry)
            after = line;
    });
    updated.reserve(old.size() + key.size() + value.size() + 4);
    updated.assign(old, 0, after.next);
    if (after.next == after.contentEnd)
        updated += lineEnd; // the line had no end of its own (the file's last)
    updated.append(key).append("=").append(value).append(lineEnd);
    updated.append(old, after.next, std::string::npos);
    return true;
}

// Copies old to updated without the lines for which drop(line) holds.
template <typename Drop> bool withoutLines(const std::string &old, std::string &updated, Drop drop)
{
    ProfileText profile(old);
    bool changed = false;
    updated.reserve(old.size());
    profile.forEachLine([&](const ProfileLine &line) {
        if (drop(profile, line))
            changed = true;
        else
            updated.append(old, line.begin, line.next - line.begin);
    });
    return changed;
}

bool deleteEntries(const std::string &old, std::string &updated, const std::string &section,
                   const std::string &key)
{
    ProfileText profile(old);
    ProfileLine header;
    if (!profile.findSection(section, header))
        return false;
    // Only in the first section of that name, where reads find the key.
    size_t sectionEnd = header.next;
    profile.forEachLineOf(header, [&](const ProfileLine &line) { sectionEnd = line.next; });
    return withoutLines(old, updated, [&](const ProfileText &text, const ProfileLine &line) {
        return line.begin >= header.next && line.begin < sectionEnd &&
               line.kind == ProfileLine::Entry && text.nameIs(line, key);
    });
}

// Every section of that name goes, with all its lines.
bool deleteSections(const std::string &old, std::string &updated, const std::string &section)
{
    bool inSection = false;
    return withoutLines(old, updated, [&](const ProfileText &text, const ProfileLine &line) {
        if (line.kind == ProfileLine::Section)
            inSection = text.nameIs(line, section);
        return inSection;
    });
}

} // namespace
} // namespace w32kernel

using namespace w32kernel;

// No C++ exception crosses these calls: running out of memory makes them
// fail as Windows does, with ERROR_NOT_ENOUGH_MEMORY and the default or FALSE.

W32API DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                             LPSTR returned, DWORD size, LPCSTR fileName)
{
    if (!returned) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return w32u::withoutExceptionsOr(
        [&]() -> DWORD {
            if (!section || !key)
                return listNames(section, defaultValue, fileName, returned, size);
            std::string value;
            if (lookUp(section, key, fileName, value))
                return copyText(value, returned, size);
            return copyDefault(defaultValue, returned, size);
        },
        // What the caller gets when memory runs out: the default, or for a
        // list an empty one, so that the buffer always holds a valid answer.
        [&]() -> DWORD {
            return section ? copyDefault(defaultValue, returned, size)
                           : ListCopier(returned, size).finish();
        });
}

W32API UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName)
{
    return w32u::withoutExceptions(static_cast<UINT>(defaultValue), [&]() -> UINT {
        std::string value;
        if (!section || !key) {
            // As on Windows: the list of sections (or of the section's keys)
            // read as a number, that is its first name; none gives the default.
            char names[64];
            if (listNames(section, "", fileName, names, sizeof names) == 0 || !names[0])
                return static_cast<UINT>(defaultValue);
            return parseProfileInt(names);
        }
        if (!lookUp(section, key, fileName, value) || value.empty())
            return static_cast<UINT>(defaultValue);
        return parseProfileInt(value);
    });
}

namespace {

BOOL writeProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName)
{
    // All null asks Windows to flush its cache; there is none here.
    if (!section && !key && !value)
        return TRUE;
    // Windows' own errors: no section names no place in any file, and an
    // empty file name no file one may write.
    if (!section) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (fileName && !*fileName) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string linuxPath;
    if (!fileName || !safeToWrite(section, key, value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!profilePath(fileName, linuxPath))
        return FALSE;
    const std::string sectionName = trimBlanks(section);
    const std::string keyName = key ? trimBlanks(key) : std::string();
    auto edit = [&](const std::string &old, std::string &updated) {
        if (!key)
            return deleteSections(old, updated, sectionName);
        if (!value)
            return deleteEntries(old, updated, sectionName, keyName);
        return setEntry(old, updated, sectionName, keyName, value);
    };
    return updateProfileFile(linuxPath, edit) ? TRUE : FALSE;
}

} // namespace

W32API BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value,
                                              LPCSTR fileName)
{
    return w32u::withoutExceptions<BOOL>(FALSE, [&] {
        return writeProfileString(section, key, value, fileName);
    });
}

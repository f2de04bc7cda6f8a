// Windows paths on Linux. A drive letter maps to a directory the layer is
// told (W32_DRIVE_<X>) or a per-user default; backslashes become slashes;
// a path rooted with a backslash but no drive is on the current drive (C:);
// Linux absolute and relative paths keep their meaning. As Windows file names
// are case-insensitive, each component that does not exist as spelled takes
// the first case-insensitive match in its directory, in sorted order.
#include "path_map.h"
#include "no_throw.h"

#include <w32layer.h>

#include <dirent.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace w32kernel {
namespace {

constexpr char kCurrentDrive = 'C';

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool hasDriveLetter(const char *path)
{
    unsigned char first = static_cast<unsigned char>(path[0]);
    return ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) && path[1] == ':';
}

std::string homeDirectory()
{
    const char *home = getenv("HOME");
    if (home && *home)
        return home;
    // getpwuid_r, not getpwuid: that one's static buffer has a lock of the
    // C library's that a fork in another thread would leave taken in a child.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return "/";
}

// W32_DRIVE_<X>, else $XDG_DATA_HOME/w32layer/drive_<x> (an absolute
// XDG_DATA_HOME only, as the XDG rules say), else ~/.local/share/...
std::string driveDirectory(char letter)
{
    char upper = static_cast<char>(letter & ~0x20);
    char lower = static_cast<char>(letter | 0x20);
    std::string variable = std::string("W32_DRIVE_") + upper;
    const char *configured = getenv(variable.c_str());
    if (configured && *configured)
        return configured;
    const char *dataHome = getenv("XDG_DATA_HOME");
    std::string base = dataHome && dataHome[0] == '/' ? std::string(dataHome)
                                                      : homeDirectory() + "/.local/share";
    return base + "/w32layer/drive_" + lower;
}

std::vector<std::string> splitComponents(const char *path)
{
    std::vector<std::string> parts;
    std::string current;
    for (const char *p = path;; ++p) {
        if (*p == '\0' || isSeparator(*p)) {
            if (!current.empty())
                parts.push_back(current);
            current.clear();
            if (*p == '\0')
                break;
        } else {
            current += *p;
        }
    }
    return parts;
}

// Windows resolves "." and ".." by name, and never above the drive's root;
// doing the same keeps a drive path inside its drive directory.
std::vector<std::string> resolveDots(const std::vector<std::string> &parts)
{
    std::vector<std::string> resolved;
    for (const std::string &part : parts) {
        if (part == ".")
            continue;
        if (part == "..") {
            if (!resolved.empty())
                resolved.pop_back();
            continue;
        }
        resolved.push_back(part);
    }
    return resolved;
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.empty() ? "." : path.c_str(), &st) == 0;
}

std::string joinPath(const std::string &base, const std::string &part)
{
    if (base.empty())
        return part;
    return base.back() == '/' ? base + part : base + "/" + part;
}

// Appends the components to base, each as it exists on disk; once one is
// missing in any spelling, the rest are appended as given.
std::string appendMatching(std::string base, const std::vector<std::string> &parts)
{
    bool searching = true;
    for (const std::string &part : parts) {
        std::string spelled = joinPath(base, part);
        if (searching && part != "." && part != ".." && !exists(spelled)) {
            std::string match = caseInsensitiveMatch(base, part);
            if (match.empty()) {
                searching = false;
            } else {
                spelled = joinPath(base, match);
            }
        }
        base = spelled;
    }
    return base;
}

} // namespace

std::string caseInsensitiveMatch(const std::string &directory, const std::string &name)
{
    DIR *dir = opendir(directory.empty() ? "." : directory.c_str());
    if (!dir)
        return {};
    std::string best;
    while (struct dirent *entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) != 0)
            continue;
        if (best.empty() || best.compare(entry->d_name) > 0)
            best = entry->d_name;
    }
    closedir(dir);
    return best;
}

bool isRootedPath(const char *path)
{
    return path && (hasDriveLetter(path) || isSeparator(path[0]));
}

bool mapPath(const char *windowsPath, std::string &linuxPath)
{
    if (!windowsPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // "\\server\share" and "\\?\..." name nothing a drive directory can hold.
    if (isSeparator(windowsPath[0]) && isSeparator(windowsPath[1])) {
        SetLastError(ERROR_BAD_PATHNAME);
        return false;
    }
    if (windowsPath[0] == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    size_t length = strlen(windowsPath);
    bool trailingSeparator = isSeparator(windowsPath[length - 1]);
    if (hasDriveLetter(windowsPath)) {
        std::vector<std::string> parts = resolveDots(splitComponents(windowsPath + 2));
        linuxPath = appendMatching(driveDirectory(windowsPath[0]), parts);
    } else if (windowsPath[0] == '\\') {
        // Rooted without a drive: the root of the current drive, as on
        // Windows. The layer keeps no current drive of its own, so it is C:.
        std::vector<std::string> parts = resolveDots(splitComponents(windowsPath));
        linuxPath = appendMatching(driveDirectory(kCurrentDrive), parts);
    } else if (windowsPath[0] == '/') {
        linuxPath = appendMatching("/", splitComponents(windowsPath));
    } else {
        linuxPath = appendMatching("", splitComponents(windowsPath));
    }
    if (trailingSeparator && !linuxPath.empty() && linuxPath.back() != '/')
        linuxPath += '/';
    if (linuxPath.size() >= PATH_MAX) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

} // namespace w32kernel

W32API int w32MapPath(const char *windowsPath, char *out, size_t size)
{
    return w32u::withoutExceptions(-1, [&] {
        std::string linuxPath;
        if (!w32kernel::mapPath(windowsPath, linuxPath))
            return -1;
        if (!out || linuxPath.size() + 1 > size) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return -1;
        }
        memcpy(out, linuxPath.c_str(), linuxPath.size() + 1);
        return static_cast<int>(linuxPath.size());
    });
}

// Windows path names to Linux ones, for the other kernel services.
#pragma once

#include <string>

namespace w32kernel {

// The Linux path for a Windows or Linux path name, or false (with the last
// error set) when the name is null, malformed or the result too long.
bool mapPath(const char *windowsPath, std::string &linuxPath);

// True for a path that names a location by itself: a drive path or a Linux
// absolute path; false for a relative one.
bool isRootedPath(const char *path);

// The first entry of directory, in byte order, whose name equals name
// ignoring ASCII case; empty when there is none.
std::string caseInsensitiveMatch(const std::string &directory, const std::string &name);

} // namespace w32kernel

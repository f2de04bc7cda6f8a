// Reading and atomically replacing profile files, safely against hostile
// files (FIFOs, devices, huge files) and concurrent writers.
#pragma once

#include <functional>
#include <string>

namespace w32kernel {

// Profile files above this size are refused: they are not configuration.
constexpr size_t kMaxProfileBytes = 16u << 20;

enum class FileRead { Ok, Missing, Refused };

// Reads the whole regular file at linuxPath. Missing: no such file (last
// error 2). Refused: not a regular file, too big or unreadable (a diagnostic
// line goes to the debugger output).
FileRead readProfileFile(const std::string &linuxPath, std::string &content);

// Changes a file under an exclusive lock shared by all processes: edit gets
// the current content (empty when the file does not exist, which is then
// created empty, as Windows does) and makes the new one; it returns false
// when there is nothing to write. Only a file the caller
// could write itself is changed (else last error 5). The new content
// replaces the file atomically (temporary file in the same directory with
// the file's owner and mode, fsync, rename), so readers see the old file or
// the new one, never half of one; where the owner cannot be kept (another
// user's file) or no file can be made beside it, the file is rewritten in
// place instead, after reserving the space the new content needs. A write
// that cannot complete leaves the file byte for byte as it was; a full disk
// (or file size limit) fails with ERROR_DISK_FULL. A symbolic link is
// written through to an existing target only.
bool updateProfileFile(const std::string &linuxPath,
                       const std::function<bool(const std::string &old, std::string &updated)> &edit);

} // namespace w32kernel

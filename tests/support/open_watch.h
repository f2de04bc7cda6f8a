// Records which files under a directory tree are opened while it watches
// (inotify), so that a test can tell which configuration files a lookup
// read. Only files that exist can be seen; directories are left out.
#pragma once

#include <map>
#include <set>
#include <string>

namespace support_test {

class OpenWatch {
public:
    // Watches every directory that exists under root now.
    explicit OpenWatch(const std::string &root);
    ~OpenWatch();
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    // Linux paths of the files opened since the last call (or construction).
    std::set<std::string> opened();

private:
    int fd;
    std::map<int, std::string> directories;
};

} // namespace support_test

// Helpers shared by the kernel tests: a private temporary directory, file
// reading and writing, and re-running this test program as a child process.
#pragma once

#include <string>
#include <vector>

#include "za_test/child_process.h"
#include "za_test/scoped_env.h"

namespace platform_test {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

using za_test::readFile;
void writeFile(const std::string &path, const std::string &content);
bool fileExists(const std::string &path);

// Runs this test program again in child mode `mode` (za_test/kernel_children.h)
// with the extra "NAME=value" environment entries (a bare "NAME" removes the
// variable); the child's standard
// error goes to stderrPath (or is discarded when empty). Returns its exit
// status (128 + signal for a signal), or -1 when it did not end within
// timeoutSeconds (it is then killed).
int runChild(const std::string &mode, const std::vector<std::string> &env,
             const std::string &stderrPath = "", int timeoutSeconds = 20);

} // namespace platform_test

namespace platform_test {

using za_test::ScopedEnv;

// Creates the directories of path (mkdir -p) and, unless path ends in '/',
// a file there holding content.
void makeTree(const std::string &path, const std::string &content = "");

// The names in a directory, without "." and "..": none when it cannot be read.
std::vector<std::string> entriesOf(const std::string &directory);

} // namespace platform_test

/*
 * Provides the kernel tests' helpers: a temporary directory made with mkdtemp and removed with its
 * contents on destruction, small file and directory utilities, and runChild, which restarts this
 * test program in a child mode and waits for it. The helpers share no state, so each call stands
 * on its own.
 */
#include "test_support.h"

#include "za_test/child_process.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace platform_test {

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp rewrites the six X's in place, which is why pattern
    // is copied into path_ only afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/w32kernel-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool fileExists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int runChild(const std::string &mode, const std::vector<std::string> &env,
             const std::string &stderrPath, int timeoutSeconds)
{
    std::vector<std::string> entries = {"W32_KTEST_CHILD=" + mode};
    entries.insert(entries.end(), env.begin(), env.end());
    za_test::ChildProcess child;
    // The kernel tests own no windows, and some wait on threads of their own.
    child.serveMessages(false);
    // The mode entry comes before the caller's entries.
    if (!child.startSelf({}, entries, stderrPath.empty() ? "/dev/null" : stderrPath))
        return -1;
    // A child that hangs fails the test instead of hanging it.
    return child.wait(timeoutSeconds * 1000);
}

} // namespace platform_test

namespace platform_test {

void makeTree(const std::string &path, const std::string &content)
{
    std::filesystem::path p(path);
    if (path.back() == '/') {
        std::filesystem::create_directories(p);
        return;
    }
    // For "a/b/c.txt", this creates a/b, and c.txt is written next.
    std::filesystem::create_directories(p.parent_path());
    writeFile(path, content);
}

} // namespace platform_test

namespace platform_test {

std::vector<std::string> entriesOf(const std::string &directory)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(directory.c_str())) {
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

} // namespace platform_test

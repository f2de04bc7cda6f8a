/*
 * The constructor makes a fresh temporary directory with c, d and e subdirectories, unsets every
 * controlled variable through scoped guards, and points the three drive variables at those
 * subdirectories. The destructor drops the guards newest first, then deletes the tree. A path such
 * as "D:\cfg\a.ini" is turned into root/d/cfg/a.ini by linuxPath, which write, read and exists all
 * use.
 */
#include "config_sandbox.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace support_test {

namespace fs = std::filesystem;

namespace {
// Each of these is unset before the drive variables are set, so no value from the outer
// environment leaks in.
const char *const controlledVariables[] = {"KX_ROOT",     "KX_SYSTEM",   "KX_WORKSTATION", "WINDIR",
                                           "W32_DRIVE_C", "W32_DRIVE_D", "W32_DRIVE_E"};
}

ConfigSandbox::ConfigSandbox()
{
    std::string pattern = (fs::temp_directory_path() / "kxconfig-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer of pattern.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    rootDir = pattern;
    for (const char *name : {"c", "d", "e"})
        fs::create_directories(fs::path(rootDir) / name);
    for (const char *name : controlledVariables)
        setEnv(name, std::nullopt);
    setEnv("W32_DRIVE_C", rootDir + "/c");
    setEnv("W32_DRIVE_D", rootDir + "/d");
    setEnv("W32_DRIVE_E", rootDir + "/e");
}

ConfigSandbox::~ConfigSandbox()
{
    while (!variables.empty())
        variables.pop_back(); // newest first: the oldest guard restores the original
    std::error_code ignored;
    // The error_code form keeps the destructor from throwing when removal fails.
    fs::remove_all(rootDir, ignored);
}

void ConfigSandbox::setEnv(const std::string &name, const std::optional<std::string> &value)
{
    variables.push_back(
        std::make_unique<za_test::ScopedEnv>(name.c_str(), value ? value->c_str() : nullptr));
}

std::string ConfigSandbox::linuxPath(const std::string &windowsPath) const
{
    // At least "X:\" is needed; "C:" or "C:/x" throws.
    if (windowsPath.size() < 3 || windowsPath[1] != ':' || windowsPath[2] != '\\')
        throw std::invalid_argument("not a drive path: " + windowsPath);
    std::string path = rootDir + "/" + char(std::tolower(static_cast<unsigned char>(windowsPath[0])));
    // Starting at index 2 turns the backslash after the colon into the slash after the lowercased
    // drive letter: "C:\a\b" becomes root/c/a/b.
    for (size_t i = 2; i < windowsPath.size(); ++i)
        path += windowsPath[i] == '\\' ? '/' : windowsPath[i];
    return path;
}

void ConfigSandbox::write(const std::string &windowsPath, const std::string &content) const
{
    const fs::path path = linuxPath(windowsPath);
    fs::create_directories(path.parent_path());
    // An existing file is replaced, not appended to.
    std::ofstream(path, std::ios::binary) << content;
}

std::string ConfigSandbox::read(const std::string &windowsPath) const
{
    std::ifstream file(linuxPath(windowsPath), std::ios::binary);
    // A missing file leaves the stream failed and yields an empty string.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool ConfigSandbox::exists(const std::string &windowsPath) const
{
    return fs::exists(linuxPath(windowsPath));
}

} // namespace support_test

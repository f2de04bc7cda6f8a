// A private world for configuration tests: drives C:, D: and E: mapped to
// fresh temporary directories (W32_DRIVE_C/D/E), and the control system's
// variables (KX_ROOT, KX_SYSTEM, KX_WORKSTATION, WINDIR) unset at the start;
// everything is put back and removed at the end.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "za_test/scoped_env.h"

namespace support_test {

class ConfigSandbox {
public:
    ConfigSandbox();
    ~ConfigSandbox();
    ConfigSandbox(const ConfigSandbox &) = delete;
    ConfigSandbox &operator=(const ConfigSandbox &) = delete;

    // Sets a variable for this sandbox's life; nullopt unsets it.
    void setEnv(const std::string &name, const std::optional<std::string> &value);

    // The Linux path of a "X:\dir\file" path on one of the sandbox's drives,
    // mapped here by hand rather than by the layer under test.
    std::string linuxPath(const std::string &windowsPath) const;

    // Writes a file (creating its directories), or reads one ("" when absent).
    void write(const std::string &windowsPath, const std::string &content) const;
    std::string read(const std::string &windowsPath) const;
    bool exists(const std::string &windowsPath) const;

    const std::string &root() const { return rootDir; }

private:
    std::string rootDir;
    // Undone in reverse order when the sandbox goes: each variable ends as
    // it was before the sandbox.
    std::vector<std::unique_ptr<za_test::ScopedEnv>> variables;
};

} // namespace support_test

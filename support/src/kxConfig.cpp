#include "kxConfig.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include "vorn_signature.h"

VORN_SIGNATURE(kxConfig, "1.0.12.0", "12/12/26");

namespace {

const char legacyFile[] = "c:\\vorn_config.ini";

// A variable that is present but empty counts as unset for the pair.
bool pairIsSet()
{
    const char *root = std::getenv("KX_ROOT");
    const char *system = std::getenv("KX_SYSTEM");
    return root && *root && system && *system;
}

template <size_t size> void readLegacyConfigPath(char (&buffer)[size])
{
    GetPrivateProfileStringA("Config", "ConfigPath", "", buffer, size, legacyFile);
}

// atoi's reading (leading blanks, a sign, digits up to the first other
// character, 0 without digits), saturated at the 32-bit limits as the
// Windows C library does, instead of an out-of-range value wrapping round.
int32_t decimalValue(const char *text)
{
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

} // namespace

bool legacyConfigPathSet()
{
    char value[256];
    readLegacyConfigPath(value);
    if (pairIsSet())
        return false;
    return value[0] != '\0';
}

std::string getConfigPath()
{
    if (pairIsSet()) {
        // Joined as given: a KX_ROOT ending in a backslash gives two in a row.
        std::string path = std::getenv("KX_ROOT");
        path += '\\';
        path += std::getenv("KX_SYSTEM");
        path += "\\config";
        return path;
    }
    if (legacyConfigPathSet()) {
        char value[260]; // at most 259 characters of ConfigPath
        readLegacyConfigPath(value);
        return value;
    }
    const char *windir = std::getenv("WINDIR");
    return windir ? windir : "";
}

int32_t getIniInt(const char *file, const char *section, const char *key, int32_t defaultValue,
                  bool writeBack)
{
    const std::string directory = getConfigPath();
    // Without a directory the path would be "\<file>", the root of the
    // current drive: neither read nor write a file there.
    if (directory.empty() || !file || !section || !key)
        return defaultValue;
    const std::string path = directory + '\\' + file;
    const int32_t result =
        static_cast<int32_t>(GetPrivateProfileIntA(section, key, defaultValue, path.c_str()));
    if (writeBack && result == defaultValue) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(defaultValue));
        WritePrivateProfileStringA(section, key, text, path.c_str());
    }
    return result;
}

int32_t getWorkstation()
{
    if (pairIsSet()) {
        // Present with any value, even one that reads as 0: no file is read.
        if (const char *fromEnvironment = std::getenv("KX_WORKSTATION"))
            return decimalValue(fromEnvironment);
        // The directory already ends in "\config", so this path holds
        // config twice; installations put the file there.
        const int32_t fromSystem =
            getIniInt("config\\system\\vorn_system.ini", "Network", "Workstation", 0, false);
        if (fromSystem != 0)
            return fromSystem;
    }
    const int32_t fromTarv = getIniInt("tarv.ini", "Network", "Workstation", 0, false);
    if (fromTarv != 0)
        return fromTarv;
    return getIniInt("holmfast.ini", "System", "Workstation", 0, false);
}

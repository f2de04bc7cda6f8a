// The profile (INI) functions on arbitrary file contents. Input: first byte
// picks the buffer sizes, the rest is the file. Every read must stay within
// its buffer and terminate it as documented; a write must read back and must
// keep the bytes of the file that it did not change.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string directory;
std::string file;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "profile: %s\n", what);
    std::abort();
}

void writeFile(const uint8_t *data, size_t size)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

std::string readFile()
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A read into an exact-size heap buffer, so the sanitizer sees any overrun.
std::string readString(LPCSTR section, LPCSTR key, DWORD size, bool list)
{
    char *buffer = new char[size ? size : 1];
    DWORD n = GetPrivateProfileStringA(section, key, "dflt", buffer, size, file.c_str());
    if (size == 0) {
        delete[] buffer;
        return std::string();
    }
    if (n > size - 1)
        fail("result longer than the buffer");
    if (buffer[n] != '\0')
        fail("result not terminated");
    // A list ends in two NULs: after its last name, or after a name cut short.
    // A key list of a section without keys is the default instead, as one
    // string, as on Windows.
    bool isDefault = section && !key && std::string("dflt").compare(0, n, buffer, n) == 0;
    if (list && size >= 2 && !isDefault &&
        !((n > 0 && buffer[n - 1] == '\0') || (n + 1 < size && buffer[n + 1] == '\0')))
        fail("list not ended by two NULs");
    std::string result(buffer, n);
    delete[] buffer;
    return result;
}

// Splits a NUL-separated list as the enumeration returns it.
std::vector<std::string> names(const std::string &list)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find('\0', at);
        if (end == std::string::npos)
            end = list.size();
        out.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Memory-backed when there is one: every write ends in fsync.
    char tmpl[] = "/dev/shm/za-fuzz-profile.XXXXXX";
    if (access("/dev/shm", W_OK) != 0)
        std::memcpy(tmpl, "/tmp/za-fuzz-profile.XXXXXX", sizeof "/tmp/za-fuzz-profile.XXXXXX");
    if (!mkdtemp(tmpl))
        fail("cannot make a scratch directory");
    directory = tmpl;
    file = directory + "/fuzz.ini";
    setenv("W32_DEBUG_OUTPUT", "off", 1);
    std::atexit([] {
        unlink(file.c_str());
        rmdir(directory.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const DWORD small = data[0] % 8;       // 0 to 7: the cut-off cases
    const DWORD large = 64 + data[0] * 4u; // 64 to 1084
    writeFile(data + 1, size - 1);

    const std::string sections = readString(nullptr, nullptr, large, true);
    readString(nullptr, nullptr, small, true);
    std::vector<std::string> sectionNames = names(sections);
    if (sectionNames.size() > 4)
        sectionNames.resize(4);
    for (const std::string &section : sectionNames) {
        std::vector<std::string> keys = names(readString(section.c_str(), nullptr, large, true));
        readString(section.c_str(), nullptr, small, true);
        if (keys.size() > 4)
            keys.resize(4);
        for (const std::string &key : keys) {
            readString(section.c_str(), key.c_str(), large, false);
            readString(section.c_str(), key.c_str(), small, false);
            GetPrivateProfileIntA(section.c_str(), key.c_str(), -7, file.c_str());
        }
    }
    readString("missing section", "missing key", large, false);

    // A new section is appended: everything before it stays as it was.
    const std::string before = readFile();
    if (WritePrivateProfileStringA("za fuzz added", "k", "v1", file.c_str())) {
        const std::string after = readFile();
        if (after.compare(0, before.size(), before) != 0)
            fail("appending a section changed the bytes before it");
        if (readString("za fuzz added", "k", large, false) != "v1")
            fail("a written key does not read back");
    }
    // A key written into a section that is already there reads back.
    if (!sectionNames.empty() &&
        WritePrivateProfileStringA(sectionNames[0].c_str(), "zafuzzkey", "v2", file.c_str()) &&
        readString(sectionNames[0].c_str(), "zafuzzkey", large, false) != "v2")
        fail("a key written into an existing section does not read back");
    return 0;
}

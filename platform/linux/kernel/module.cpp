// LoadLibraryA, GetProcAddress and FreeLibrary on top of dlopen. "name.dll"
// is the shared object "name.so", looked for beside the executable first,
// then in each directory of W32_DLL_PATH; a name with a path is taken as a
// Windows path. Ordinal n is the exported C symbol w32_ordinal_<n>.
#include "fork_reset.h"
#include "no_throw.h"
#include "path_map.h"

#include <windows.h>

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace w32kernel {
namespace {

// The handles LoadLibraryA gave out and not yet freed, with their counts,
// so that a stray handle fails cleanly instead of reaching dlclose or dlsym.
std::mutex modulesMutex;
std::map<void *, int> loadedModules;

// A forked child keeps its parent's modules (the loader's state is
// copied), so it keeps their handles too: fork() waits for the lock, which
// is only ever held for a lookup or an update of the table, never across
// dlopen or dlclose, and the child finds the table whole.
void takeModulesForFork()
{
    modulesMutex.lock();
}

void releaseModulesInParent()
{
    modulesMutex.unlock();
}

void reviveModulesInChild()
{
    w32u::reviveMutex(modulesMutex);
}

const bool forkHooks =
    (w32u::onFork(takeModulesForFork, releaseModulesInParent, reviveModulesInChild), true);

bool isLoaded(void *handle)
{
    std::lock_guard<std::mutex> lock(modulesMutex);
    return loadedModules.count(handle) != 0;
}

bool endsWithIgnoringCase(const std::string &text, const char *suffix)
{
    size_t length = strlen(suffix);
    return text.size() >= length && strcasecmp(text.c_str() + text.size() - length, suffix) == 0;
}

// Windows' rules for the file name: trailing blanks do not count, ".dll"
// is assumed when there is no extension, and a trailing dot means "no
// extension". Ours: .dll -> .so.
std::string sharedObjectName(std::string name)
{
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    size_t nameStart = name.find_last_of("/\\:");
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
        return name;
    }
    if (endsWithIgnoringCase(name, ".dll"))
        return name.substr(0, name.size() - 4) + ".so";
    if (name.find('.', nameStart) == std::string::npos)
        return name + ".so";
    return name;
}

std::string executableDirectory()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    path[length] = '\0';
    char *slash = strrchr(path, '/');
    if (!slash)
        return {};
    return slash == path ? "/" : std::string(path, slash - path);
}

std::vector<std::string> searchDirectories()
{
    std::vector<std::string> directories;
    std::string beside = executableDirectory();
    if (!beside.empty())
        directories.push_back(beside);
    const char *variable = getenv("W32_DLL_PATH");
    std::string list = variable ? variable : "";
    for (size_t start = 0; start <= list.size();) {
        size_t colon = list.find(':', start);
        if (colon == std::string::npos)
            colon = list.size();
        if (colon > start)
            directories.push_back(list.substr(start, colon - start));
        start = colon + 1;
    }
    return directories;
}

bool isRegularFile(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file for a bare module name: exact spelling, then any case, in each
// search directory in turn.
std::string findInSearchPath(const std::string &fileName)
{
    for (const std::string &directory : searchDirectories()) {
        std::string exact = directory + "/" + fileName;
        if (isRegularFile(exact))
            return exact;
        std::string match = caseInsensitiveMatch(directory, fileName);
        if (!match.empty() && isRegularFile(directory + "/" + match))
            return directory + "/" + match;
    }
    return {};
}

std::string locateModule(const char *name)
{
    std::string fileName = sharedObjectName(name);
    if (fileName.find_first_of("/\\:") == std::string::npos)
        return findInSearchPath(fileName);
    std::string linuxPath;
    if (!mapPath(fileName.c_str(), linuxPath) || !isRegularFile(linuxPath))
        return {};
    return linuxPath;
}

// dlsym on a handle also searches the library's dependencies; GetProcAddress
// must find only what the module itself exports.
bool definedInModule(void *handle, void *symbol)
{
    struct link_map *module = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &module) != 0 || !module)
        return false;
    Dl_info info;
    void *extra = nullptr;
    if (dladdr1(symbol, &info, &extra, RTLD_DL_LINKMAP) == 0)
        return false;
    return static_cast<struct link_map *>(extra) == module;
}

constexpr uintptr_t kOrdinalLimit = 0x10000;

} // namespace
} // namespace w32kernel

using namespace w32kernel;

namespace {

HMODULE loadLibrary(LPCSTR fileName)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = locateModule(fileName);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The file is there but cannot be loaded (not a shared object, a
        // missing dependency): worth a line, as the error code cannot say.
        const char *why = dlerror();
        std::string line = std::string("w32layer: LoadLibraryA(\"") + fileName +
                           "\"): " + (why ? why : "cannot load") + "\n";
        OutputDebugStringA(line.c_str());
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    try {
        std::lock_guard<std::mutex> lock(modulesMutex);
        ++loadedModules[handle];
    } catch (...) {
        dlclose(handle); // not counted, so not kept open either
        throw;
    }
    return static_cast<HMODULE>(handle);
}

FARPROC getProcAddress(HMODULE module, LPCSTR procName)
{
    // As on Windows: null is the program itself, which exports nothing a
    // caller could ask for here; any other handle must be a loaded module.
    if (!module) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (!isLoaded(module)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string symbolName;
    uintptr_t asNumber = reinterpret_cast<uintptr_t>(procName);
    if (asNumber < kOrdinalLimit) {
        if (asNumber == 0) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        symbolName = "w32_ordinal_" + std::to_string(asNumber);
    } else {
        symbolName = procName;
    }
    void *symbol = dlsym(module, symbolName.c_str());
    if (!symbol || !definedInModule(module, symbol)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL freeLibrary(HMODULE module)
{
    {
        std::lock_guard<std::mutex> lock(modulesMutex);
        auto it = loadedModules.find(module);
        if (it == loadedModules.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (--it->second == 0)
            loadedModules.erase(it);
    }
    dlclose(module);
    return TRUE;
}

} // namespace

W32API HMODULE WINAPI LoadLibraryA(LPCSTR fileName)
{
    return w32u::withoutExceptions<HMODULE>(nullptr, [&] { return loadLibrary(fileName); });
}

W32API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName)
{
    return w32u::withoutExceptions<FARPROC>(nullptr,
                                            [&] { return getProcAddress(module, procName); });
}

W32API BOOL WINAPI FreeLibrary(HMODULE module)
{
    return w32u::withoutExceptions<BOOL>(FALSE, [&] { return freeLibrary(module); });
}

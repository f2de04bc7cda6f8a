// Module loading: LoadLibraryA / GetProcAddress / FreeLibrary and their
// errors. Trailing blanks of a name do not count; GetProcAddress on null
// (the program itself) finds no export, and on a handle that is no module
// finds no module.
#include "conformance.h"

using namespace conformance_test;

namespace {

// The error is read before say runs, and callers clear it before each load, so the printed error
// belongs to that load.
void sayLoad(const char *what, HMODULE module)
{
    DWORD error = GetLastError();
    if (module)
        say("LoadLibraryA %s -> module\n", what);
    else
        say("LoadLibraryA %s -> null, error %lu\n", what, static_cast<unsigned long>(error));
}

void sayProc(const char *what, FARPROC proc)
{
    DWORD error = GetLastError();
    // The call assumes that the export takes no arguments and returns an int.
    if (proc) {
        using Answer = int (*)(void);
        // Through void(*)(), the generic function type the compiler accepts.
        auto generic = reinterpret_cast<void (*)(void)>(proc);
        say("GetProcAddress %s -> %d\n", what, reinterpret_cast<Answer>(generic)());
    } else {
        say("GetProcAddress %s -> null, error %lu\n", what, static_cast<unsigned long>(error));
    }
}

int modulesMain(const std::vector<std::string> &)
{
    SetLastError(0);
    sayLoad("no_such_module.dll", LoadLibraryA("no_such_module.dll"));
    SetLastError(0);
    // Without this module nothing below can run, so the scenario ends with 1.
    HMODULE module = LoadLibraryA("confmod.dll");
    sayLoad("confmod.dll", module);
    if (!module)
        return 1;
    SetLastError(0);
    HMODULE again = LoadLibraryA("CONFMOD.DLL");
    sayLoad("CONFMOD.DLL", again);

    SetLastError(0);
    sayProc("confmod_answer", GetProcAddress(module, "confmod_answer"));
    SetLastError(0);
    sayProc("no_such_export", GetProcAddress(module, "no_such_export"));
    SetLastError(0);
    // Shows whether export names are matched with their case.
    sayProc("CONFMOD_ANSWER", GetProcAddress(module, "CONFMOD_ANSWER"));
    SetLastError(0);
    // MAKEINTRESOURCEA passes ordinal 1 where a name would go.
    sayProc("ordinal 1", GetProcAddress(module, MAKEINTRESOURCEA(1)));
    SetLastError(0);
    sayProc("ordinal 99", GetProcAddress(module, MAKEINTRESOURCEA(99)));

    // Names with trailing blanks are compared with the first handle. Each successful load is freed
    // so the module's load count stays balanced.
    for (const char *name : {"confmod   ", "confmod.dll  "}) {
        SetLastError(0);
        HMODULE blanks = LoadLibraryA(name);
        DWORD error = GetLastError();
        say("LoadLibraryA \"%s\" -> %s, error %lu\n", name,
            blanks == module ? "the same module"
            : blanks         ? "another module"
                             : "null",
            static_cast<unsigned long>(blanks ? 0 : error));
        if (blanks)
            FreeLibrary(blanks);
    }
    // Two handles that are no loaded module, according to their labels: null, and an arbitrary
    // address.
    struct {
        const char *what;
        HMODULE handle;
    } const wrongModules[] = {
        {"null", nullptr},
        {"no module", reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0xdeadbeef))},
    };
    for (const auto &row : wrongModules) {
        SetLastError(0);
        FARPROC proc = GetProcAddress(row.handle, "confmod_answer");
        say("GetProcAddress on %s -> %s, error %lu\n", row.what, proc ? "found" : "null",
            static_cast<unsigned long>(GetLastError()));
    }

    // Only a second load that succeeded is released, so the last FreeLibrary drops the first load.
    if (again)
        say("FreeLibrary second -> %s\n", FreeLibrary(again) ? "TRUE" : "FALSE");
    say("FreeLibrary -> %s\n", FreeLibrary(module) ? "TRUE" : "FALSE");
    return 0;
}

} // namespace

CONFORMANCE_SCENARIO(modules, modulesMain, nullptr);

// Loading modules by Windows name, exports by name and ordinal, and the
// errors Windows reports.
#include "test_support.h"

#include <w32layer.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

using namespace platform_test;

namespace {

// Signatures of the test module's exports: moduleTag returns 1 from the module beside the test and
// 2 from a copy of KTestModAlt.so, as the tests below expect, and addTwo turns 40 into 42.
typedef int (*TagFunction)(void);
typedef int (*AddFunction)(int);

// Through void (*)(void), the generic function pointer, so the compiler
// knows the cast to the real type is meant.
template <typename Function> Function as(FARPROC symbol)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(symbol));
}

// readlink does not terminate what it writes, so one byte of the buffer is kept for the terminator
// placed at the returned length; a failed readlink (-1) leaves an empty path.
std::string besideTest(const std::string &name)
{
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    return std::filesystem::path(path).parent_path().string() + "/" + name;
}

// Returns -1 when moduleTag is not exported, so a lookup that fails shows as a wrong tag rather
// than a call through a null pointer.
int tagOf(HMODULE module)
{
    FARPROC symbol = GetProcAddress(module, "moduleTag");
    return symbol ? as<TagFunction>(symbol)() : -1;
}

// A copy of the second build of the module under a name of the test's own.
struct ModuleCopy {
    TempDir dir;
    // std::filesystem::copy_file throws if the source is missing or the target name already
    // exists; the copy goes when the TempDir member does.
    explicit ModuleCopy(const std::string &name)
    {
        std::filesystem::copy_file(besideTest("KTestModAlt.so"), dir.file(name));
    }
};

} // namespace

TEST(Modules, WindowsNamesFindTheModuleBesideTheProgram)
{
    // Each spelling differs from the file KTestMod.so only in case, extension, a trailing dot or
    // trailing blanks, and each must reach the same module, tag 1.
    for (const char *name : {"KTestMod.dll", "ktestmod.DLL", "KTESTMOD", "KTestMod.so",
                             "ktestmod.so.", "KTestMod   ", "KTestMod.dll  "}) {
        SCOPED_TRACE(name);
        HMODULE module = LoadLibraryA(name);
        ASSERT_NE(module, nullptr) << GetLastError();
        EXPECT_EQ(tagOf(module), 1);
        EXPECT_TRUE(FreeLibrary(module));
    }
}

TEST(Modules, ExportsByNameAndOrdinal)
{
    HMODULE module = LoadLibraryA("KTestMod.dll");
    ASSERT_NE(module, nullptr);
    FARPROC byName = GetProcAddress(module, "addTwo");
    // MAKEINTRESOURCEA(2) passes ordinal 2 as a pointer value, so this lookup and the one by name
    // must give the same address.
    FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(2));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byOrdinal, byName);
    EXPECT_EQ(as<AddFunction>(byOrdinal)(40), 42);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(Modules, FailuresReturnNullAndSetTheLastError)
{
    HMODULE module = LoadLibraryA("KTestMod.dll");
    ASSERT_NE(module, nullptr);
    struct Row {
        const char *what;
        HMODULE module;
        LPCSTR proc;
        DWORD error;
    };
    // Static, so its address stays valid as a handle that is no loaded module.
    static int notAModule;
    const Row rows[] = {
        {"missing export", module, "noSuchFunction", ERROR_PROC_NOT_FOUND},
        {"missing ordinal", module, MAKEINTRESOURCEA(7), ERROR_PROC_NOT_FOUND},
        {"ordinal 0", module, nullptr, ERROR_PROC_NOT_FOUND},
        // Found only in a library the module depends on: not its export.
        {"dependency's symbol", module, "malloc", ERROR_PROC_NOT_FOUND},
        // Null is the program, which exports nothing here; a handle that
        // is no module is a module not found.
        {"null module", nullptr, "addTwo", ERROR_PROC_NOT_FOUND},
        {"stray module", reinterpret_cast<HMODULE>(&notAModule), "addTwo", ERROR_MOD_NOT_FOUND},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Cleared before each call so an error left by an earlier row cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(row.module, row.proc), nullptr);
        EXPECT_EQ(GetLastError(), row.error);
    }
    EXPECT_TRUE(FreeLibrary(module));

    struct LoadRow {
        LPCSTR name;
        DWORD error;
    };
    // A name that exists nowhere, a drive path and a network path fail as not found; only an empty
    // or null name is an invalid parameter.
    const LoadRow loads[] = {
        {"noSuchModule.dll", ERROR_MOD_NOT_FOUND},
        {"C:\\nowhere\\KTestMod.dll", ERROR_MOD_NOT_FOUND},
        {"\\\\server\\share\\KTestMod.dll", ERROR_MOD_NOT_FOUND},
        {"", ERROR_INVALID_PARAMETER},
        {nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const LoadRow &row : loads) {
        SCOPED_TRACE(row.name ? row.name : "(null)");
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(row.name), nullptr);
        EXPECT_EQ(GetLastError(), row.error);
    }
}

TEST(Modules, FreeLibraryCountsLoads)
{
    HMODULE first = LoadLibraryA("KTestMod.dll");
    // A second load under another case gives the same handle, so the loads are counted and two
    // frees are needed.
    HMODULE second = LoadLibraryA("ktestmod.dll");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(tagOf(second), 1); // still loaded once
    EXPECT_TRUE(FreeLibrary(second));
    SetLastError(0);
    // Once the count has reached zero the handle is unknown: freeing it again fails and it
    // resolves no export.
    EXPECT_FALSE(FreeLibrary(second));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetProcAddress(second, "addTwo"), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(Modules, SearchPathComesAfterTheProgramsDirectory)
{
    ModuleCopy copies("ktestmod.so");
    std::filesystem::copy_file(copies.dir.file("ktestmod.so"), copies.dir.file("OnlyHere.so"));
    // The missing directory and the empty entry between the colons come before the copy's
    // directory, so the search must pass over both to find OnlyHere.so.
    std::string list = "/nonexistent::" + copies.dir.path();
    {
        ScopedEnv path("W32_DLL_PATH", list.c_str());
        HMODULE beside = LoadLibraryA("KTestMod.dll"); // also in the path, but beside wins
        HMODULE fromPath = LoadLibraryA("onlyhere.dll");
        ASSERT_NE(beside, nullptr);
        ASSERT_NE(fromPath, nullptr);
        EXPECT_EQ(tagOf(beside), 1);
        EXPECT_EQ(tagOf(fromPath), 2);
        FreeLibrary(beside);
        FreeLibrary(fromPath);
    }
    // Without the search path OnlyHere.so, which exists only in the temporary directory, cannot be
    // found.
    ScopedEnv noPath("W32_DLL_PATH", nullptr);
    EXPECT_EQ(LoadLibraryA("onlyhere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

// A drive path, a path rooted on the current drive (C:) and a Linux path
// all name the same file.
TEST(Modules, PathNamesGoThroughTheDriveMapping)
{
    ModuleCopy copies("Other.so");
    ScopedEnv drive("W32_DRIVE_C", copies.dir.path().c_str());
    const std::string linuxPath = copies.dir.file("other.dll");
    // Each name differs in case and extension from the file Other.so, and each must load the copy,
    // tag 2.
    for (const char *name : {"c:\\OTHER.DLL", "\\other.dll", linuxPath.c_str()}) {
        SCOPED_TRACE(name);
        HMODULE module = LoadLibraryA(name);
        ASSERT_NE(module, nullptr) << GetLastError();
        EXPECT_EQ(tagOf(module), 2);
        FreeLibrary(module);
    }
}

TEST(Modules, FileThatIsNoModuleFailsWithOneDiagnostic)
{
    TempDir dir;
    writeFile(dir.file("broken.so"), "not a shared object");
    ScopedEnv path("W32_DLL_PATH", dir.path().c_str());
    std::string captured;
    // The captureless lambda converts to a plain function pointer; it appends each text it is
    // given to captured.
    w32SetDebugSink([](const char *text, void *to) { *static_cast<std::string *>(to) += text; },
                    &captured, 1);
    EXPECT_EQ(LoadLibraryA("broken.dll"), nullptr);
    // The sink is removed before the checks so that it never points at captured once the test has
    // returned.
    w32SetDebugSink(nullptr, nullptr, 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    // rfind from position 0 tests only that the text starts with this prefix.
    EXPECT_EQ(captured.rfind("w32layer: LoadLibraryA(\"broken.dll\"): ", 0), 0u) << captured;
    EXPECT_EQ(captured.back(), '\n');
}

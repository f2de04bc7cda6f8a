// Library identification string: one per in-house library, placed in the
// library's main source file, kept in the final program by the compiler and
// the linker although nothing refers to it, so that `strings` on any program
// shows which library versions went into it.
//
//   VORN_SIGNATURE(kxCheck, "1.0.9.0", "12/12/26");
//
// expands to a static array holding
//   "VORN_SIG,name=kxCheck,type=LIB,version=1.0.9.0,date=12/12/26,
//    author=zembrot team,build=<VORN_BUILD_TAG>"
// (one line). The first argument must be a plain identifier: it names both
// the library and the array. The date is day/month/two-digit year.
//
// A static library member is linked only when something else in it is used,
// so put the macro in the source file that defines the library's main entry
// points, not in a file of its own.
#pragma once

// Overridable by the build (e.g. -DVORN_BUILD_TAG="\"ci-1234\"").
#ifndef VORN_BUILD_TAG
#define VORN_BUILD_TAG "zembrotAuto"
#endif

#define VORN_SIGNATURE_TEXT(lib, version, date)                                                    \
    "VORN_SIG,name=" #lib ",type=LIB,version=" version ",date=" date                               \
    ",author=zembrot team,build=" VORN_BUILD_TAG

#if defined(__GNUC__) || defined(__clang__)
// `used` stops the compiler from dropping the unreferenced array; on ELF,
// `retain` also protects it from the linker's --gc-sections.
#if defined(__ELF__) && defined(__has_attribute)
#if __has_attribute(retain)
#define VORN_SIGNATURE_KEEP __attribute__((used, retain))
#endif
#endif
#ifndef VORN_SIGNATURE_KEEP
#define VORN_SIGNATURE_KEEP __attribute__((used))
#endif
#define VORN_SIGNATURE(lib, version, date)                                                         \
    VORN_SIGNATURE_KEEP static const char vornSignature_##lib[] =                                  \
        VORN_SIGNATURE_TEXT(lib, version, date)
#elif defined(_MSC_VER)
// MSVC has no `used`: give the array external linkage and force the linker
// to include it.
#define VORN_SIGNATURE(lib, version, date)                                                         \
    extern "C" const char vornSignature_##lib[] = VORN_SIGNATURE_TEXT(lib, version, date);         \
    __pragma(comment(linker, "/include:" VORN_SIGNATURE_MSVC_PREFIX "vornSignature_" #lib))
#if defined(_M_IX86)
#define VORN_SIGNATURE_MSVC_PREFIX "_"
#else
#define VORN_SIGNATURE_MSVC_PREFIX ""
#endif
#else
#define VORN_SIGNATURE(lib, version, date)                                                         \
    static const char vornSignature_##lib[] = VORN_SIGNATURE_TEXT(lib, version, date)
#endif

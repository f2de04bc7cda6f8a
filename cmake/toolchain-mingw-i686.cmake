# Cross-compiling for 32-bit Windows with MinGW-w64 (the product is a 32-bit
# program). Usage:
#   cmake -S . -B build/windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake -DZA_BUILD_APP=OFF
# ZA_MINGW_ARCH=x86_64 selects 64-bit Windows instead (for hosts whose kernel
# cannot run 32-bit programs, where only 64-bit Wine works).
# ZA_QT_PREFIX names a Qt 5 built for the same triple (scripts/windows/qt.sh
# prints it); the application and the stand-in's view then build too.
# ZA_MINGW_RUNTIME=static|shared: how the C/C++ runtimes and winpthreads are
# linked; shared by default with Qt, whose DLLs link them as DLLs (one C++
# runtime in a process), static otherwise.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

if(NOT DEFINED ZA_MINGW_ARCH)
  set(ZA_MINGW_ARCH i686)
endif()
# Forwarded so that try_compile projects see the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZA_MINGW_ARCH ZA_QT_PREFIX ZA_MINGW_RUNTIME)
set(CMAKE_SYSTEM_PROCESSOR ${ZA_MINGW_ARCH})
set(ZA_MINGW_TRIPLE ${ZA_MINGW_ARCH}-w64-mingw32)

# The posix thread model gives std::thread and std::mutex, which the win32
# model of Debian's MinGW lacks; winpthreads is linked statically below.
find_program(CMAKE_C_COMPILER NAMES ${ZA_MINGW_TRIPLE}-gcc-posix ${ZA_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZA_MINGW_TRIPLE}-g++-posix ${ZA_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZA_MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${ZA_MINGW_TRIPLE})
if(ZA_QT_PREFIX)
  # Qt's package files find their components relative to themselves; with the
  # prefix among the roots those paths are not re-rooted into MinGW's sysroot.
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZA_QT_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${ZA_QT_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT ZA_MINGW_RUNTIME)
  if(ZA_QT_PREFIX)
    set(ZA_MINGW_RUNTIME shared)
  else()
    set(ZA_MINGW_RUNTIME static)
  endif()
endif()
# Kept in the cache, where scripts/windows/check-build.sh reads it.
set(ZA_MINGW_RUNTIME ${ZA_MINGW_RUNTIME} CACHE STRING "How the MinGW runtimes are linked: static or shared")
if(ZA_MINGW_RUNTIME STREQUAL "static")
  # No MinGW runtime DLL beside the programs: the C/C++ runtimes and
  # winpthreads go into every program and DLL.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
elseif(NOT ZA_MINGW_RUNTIME STREQUAL "shared")
  message(FATAL_ERROR "ZA_MINGW_RUNTIME must be static or shared, not '${ZA_MINGW_RUNTIME}'")
endif()

# Test programs run under Wine; scripts/windows/run-program.sh finds the prefix in
# WINEPREFIX and picks the 32- or 64-bit loader from the program itself.
get_filename_component(_za_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_za_source_dir}/scripts/windows/run-program.sh")

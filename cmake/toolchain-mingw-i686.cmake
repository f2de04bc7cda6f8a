# Cross-compiling for 32-bit Windows with MinGW-w64 (the product is a 32-bit
# program). Usage:
#   cmake -S . -B build/windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake -DZA_BUILD_APP=OFF
# ZA_MINGW_ARCH=x86_64 selects 64-bit Windows instead (for hosts whose kernel
# cannot run 32-bit programs, where only 64-bit Wine works).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

if(NOT DEFINED ZA_MINGW_ARCH)
  set(ZA_MINGW_ARCH i686)
endif()
# Forwarded so that try_compile projects see the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZA_MINGW_ARCH)
set(CMAKE_SYSTEM_PROCESSOR ${ZA_MINGW_ARCH})
set(ZA_MINGW_TRIPLE ${ZA_MINGW_ARCH}-w64-mingw32)

# The posix thread model gives std::thread and std::mutex, which the win32
# model of Debian's MinGW lacks; winpthreads is linked statically below.
find_program(CMAKE_C_COMPILER NAMES ${ZA_MINGW_TRIPLE}-gcc-posix ${ZA_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZA_MINGW_TRIPLE}-g++-posix ${ZA_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZA_MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${ZA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No MinGW runtime DLL beside the programs: the C/C++ runtimes and
# winpthreads go into every program and DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine; scripts/wine-run.sh finds the prefix in
# WINEPREFIX and picks the 32- or 64-bit loader from the program itself.
get_filename_component(_za_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_za_source_dir}/scripts/wine-run.sh")

#!/usr/bin/env bash
# The Windows build and its tests under Wine:
#  1. builds Qt for Windows once (scripts/qt-windows.sh; cached outside the
#     clone) and the whole product against it: the auto, the stand-in's view,
#     the Qt-free libraries, the stand-ins and every test; checks the
#     stand-in DLLs' exports, the imports of every program and the
#     application's resource script; the 32-bit tree is compiled too;
#  2. runs every Windows test program under Wine in a private prefix (the Qt
#     tests on Qt's offscreen platform);
#  3. runs the conformance scenarios on our Linux layer and under Wine and
#     compares their transcripts;
#  4. uses the auto and the stand-in's view as a person would, with real
#     windows under Wine on a private Xvfb (scripts/wine-app.sh);
#  5. makes the operator package and the developer kit and runs the auto from
#     them, unpacked into empty directories (scripts/wine-package-test.sh).
# The tree with Qt is 64-bit (what runs everywhere); the Qt-free 32-bit tree
# is built too and its tests run under 32-bit Wine where the kernel runs
# 32-bit programs (else it is compiled and checked only, and the script says
# so). ZA_WINDOWS_ARCH=i686 makes the tree with Qt 32-bit instead (a 32-bit
# Qt is built); ZA_JOBS sets the build's parallel jobs;
# ZA_WINDOWS_BUILD_DIR puts the build trees somewhere else than build/;
# ZA_QT_CACHE the Qt builds somewhere else than ~/.cache/zembrot-qt.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$(date +%s)
scripts/install-deps.sh native windows qt-windows windows-app

jobs=${ZA_JOBS:-$(nproc)}
out=${ZA_WINDOWS_BUILD_DIR:-build}
mkdir -p "$out"
out=$(cd "$out" && pwd)
toolchain=$root/cmake/toolchain-mingw-i686.cmake
say() { echo "== $*"; }
fail() { echo "test-windows: $*" >&2; exit 1; }

# --- which Windows programs this machine can run -----------------------------
# The Qt-free 32-bit tree runs its tests where 32-bit programs run; the tree
# with Qt is 64-bit unless ZA_WINDOWS_ARCH=i686 asks for a 32-bit Qt too.
runs32=0
/usr/lib/wine/wine --version >/dev/null 2>&1 && runs32=1
arch=${ZA_WINDOWS_ARCH:-x86_64}
case "$arch" in
  i686) winearch=win32
        [ $runs32 -eq 1 ] || say "this kernel runs no 32-bit programs (ia32 emulation is off): the 32-bit tree with Qt is built and checked, its tests cannot run" ;;
  x86_64) winearch=win64 ;;
  *) fail "ZA_WINDOWS_ARCH must be i686 or x86_64, not '$arch'" ;;
esac
[ $runs32 -eq 1 ] || say "this kernel runs no 32-bit programs (ia32 emulation is off): the 32-bit tree is compiled and checked only"

# Warnings are errors here as in the Linux presets.
build_tree() { # dir arch [cmake options...]
  local dir=$1 tree_arch=$2; shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DZA_MINGW_ARCH="$tree_arch" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZA_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
# ctest_under_wine DIR win32|win64: every test program of a tree, in a
# private prefix with Wine's null graphics driver.
ctest_under_wine() {
  say "Wine prefix ($2) and the tests of $(basename "$1") under Wine"
  scripts/wine-prefix.sh "$1/wineprefix" "$2"
  export WINEPREFIX=$1/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  scripts/wine-server.sh start "$WINEPREFIX"
  trap 'scripts/wine-server.sh stop "$WINEPREFIX"' EXIT
  ctest --test-dir "$1" -j "$jobs" --output-on-failure --timeout 300
  scripts/wine-server.sh stop "$WINEPREFIX"
  trap - EXIT
}

# --- 1. Qt for Windows, the builds and their static checks ----------------------
say "Qt for Windows ($arch)"
qt_started=$(date +%s)
qt_prefix=$(scripts/qt-windows.sh "$arch" | tail -n 1)
[ -f "$qt_prefix/.complete" ] || fail "scripts/qt-windows.sh gave no finished Qt"
say "Qt: $qt_prefix ($(( $(date +%s) - qt_started )) s)"

if [ "$arch" = i686 ]; then
  say "Windows build (i686, with Qt)"
  build_tree "$out/windows" i686 -DZA_QT_PREFIX="$qt_prefix"
  scripts/wine-check-build.sh "$out/windows" i686
  run_dir=$out/windows
else
  if [ $runs32 -eq 1 ]; then
    say "Windows build (i686, Qt-free part)"
    build_tree "$out/windows" i686 -DZA_BUILD_APP=OFF
  else
    say "Windows build (i686, Qt-free part: compiled and checked only)"
    build_tree "$out/windows" i686 -DZA_BUILD_APP=OFF -DZA_BUILD_TESTS=OFF
  fi
  scripts/wine-check-build.sh "$out/windows" i686
  say "Windows build (x86_64, with Qt)"
  build_tree "$out/windows-x86_64" x86_64 -DZA_QT_PREFIX="$qt_prefix"
  scripts/wine-check-build.sh "$out/windows-x86_64" x86_64
  run_dir=$out/windows-x86_64
fi

# --- 2. the Windows test programs under Wine ----------------------------------
if [ "$arch" = x86_64 ] && [ $runs32 -eq 1 ]; then
  ctest_under_wine "$out/windows" win32
fi
if [ "$arch" = x86_64 ] || [ $runs32 -eq 1 ]; then
  ctest_under_wine "$run_dir" "$winearch"
fi

# --- 3. conformance: our layer against Windows --------------------------------
[ "$arch" = x86_64 ] || [ $runs32 -eq 1 ] || { say "no Wine runs for a 32-bit tree here: done"; exit 0; }
say "conformance scenarios on our Linux layer"
native=$out/windows-native
cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZA_BUILD_APP=OFF >/dev/null
cmake --build "$native" -j "$jobs" --target conformance_scenarios confmod
scripts/wine-conformance.sh "$native/bin/conformance_scenarios" "$run_dir/bin/conformance_scenarios.exe" \
  "$run_dir/transcripts"

# --- 4. the auto and the view as a person uses them -----------------------------
say "the auto and the stand-in's view under Wine on a private X display"
scripts/wine-app.sh test "$run_dir/bin" "$run_dir/wine-app"

# --- 5. the packages ------------------------------------------------------------
say "the operator package and the developer kit"
scripts/wine-package-test.sh "$run_dir" "$arch"

elapsed=$(( $(date +%s) - started ))
say "Windows build and Wine tests passed in $((elapsed / 60)) min $((elapsed % 60)) s"

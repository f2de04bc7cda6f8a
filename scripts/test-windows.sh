#!/usr/bin/env bash
# The Windows build and its tests under Wine:
#  1. builds the Windows tree (32-bit, MinGW-w64) and checks the stand-in
#     DLLs' exports and the application's resource script;
#  2. runs every Windows test program under Wine in a private prefix;
#  3. runs the conformance scenarios on our Linux layer and under Wine and
#     compares their transcripts.
# Where the kernel cannot run 32-bit programs (no ia32 emulation), step 2
# and 3 use the 64-bit Windows build instead, and say so.
# ZA_WINDOWS_ARCH=i686|x86_64 forces the bitness of the tested build;
# ZA_JOBS sets the build's parallel jobs; ZA_WINDOWS_BUILD_DIR puts the
# build trees somewhere else than build/. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$(date +%s)
scripts/install-deps.sh native windows

jobs=${ZA_JOBS:-$(nproc)}
out=${ZA_WINDOWS_BUILD_DIR:-build}
mkdir -p "$out"
out=$(cd "$out" && pwd)
toolchain=$root/cmake/toolchain-mingw-i686.cmake
say() { echo "== $*"; }
fail() { echo "test-windows: $*" >&2; exit 1; }

# --- which Windows programs this machine can run -----------------------------
arch=${ZA_WINDOWS_ARCH:-}
if [ -z "$arch" ]; then
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    arch=i686
  else
    arch=x86_64
    say "this kernel runs no 32-bit programs (ia32 emulation is off): the tests run the 64-bit Windows build under 64-bit Wine; the 32-bit build is compiled and checked only"
  fi
fi
case "$arch" in
  i686) winearch=win32 ;;
  x86_64) winearch=win64 ;;
  *) fail "ZA_WINDOWS_ARCH must be i686 or x86_64, not '$arch'" ;;
esac

build_tree() { # dir arch [cmake options...]
  local dir=$1 tree_arch=$2; shift 2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DZA_MINGW_ARCH="$tree_arch" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZA_BUILD_APP=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# --- 1. the 32-bit Windows build and its static checks ------------------------
say "Windows build (i686)"
if [ "$arch" = i686 ]; then
  build_tree "$out/windows" i686
else
  build_tree "$out/windows" i686 -DZA_BUILD_TESTS=OFF
fi
scripts/wine-check-build.sh "$out/windows" i686

run_dir=$out/windows
if [ "$arch" = x86_64 ]; then
  say "Windows build (x86_64) for the tests"
  build_tree "$out/windows-x86_64" x86_64
  scripts/wine-check-build.sh "$out/windows-x86_64" x86_64
  run_dir=$out/windows-x86_64
fi

# --- 2. the Windows test programs under Wine ----------------------------------
say "Wine prefix ($winearch)"
scripts/wine-prefix.sh "$run_dir/wineprefix" "$winearch"
export WINEPREFIX=$run_dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
scripts/wine-server.sh start "$WINEPREFIX"
trap 'scripts/wine-server.sh stop "$WINEPREFIX"' EXIT

say "Windows tests under Wine"
ctest --test-dir "$run_dir" -j "$jobs" --output-on-failure --timeout 300

# --- 3. conformance: our layer against Windows --------------------------------
say "conformance scenarios on our Linux layer"
native=$out/windows-native
cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZA_BUILD_APP=OFF >/dev/null
cmake --build "$native" -j "$jobs" --target conformance_scenarios confmod
scripts/wine-conformance.sh "$native/bin/conformance_scenarios" "$run_dir/bin/conformance_scenarios.exe" \
  "$run_dir/transcripts"

elapsed=$(( $(date +%s) - started ))
say "Windows build and Wine tests passed in $((elapsed / 60)) min $((elapsed % 60)) s"

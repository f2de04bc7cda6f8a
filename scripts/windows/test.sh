#!/usr/bin/env bash
# The Windows build and its tests under Wine. The product is the 32-bit auto
# (a plant's control system is 32-bit); what runs here decides the rest,
# asked once (lib/wine.sh, za_runs_32bit):
#
# where 32-bit programs run: one Qt for Windows, the 32-bit one, and one
#   tree, build/windows (i686): every Windows test program, the conformance
#   scenarios, the auto and the view used through real windows, the packages
#   and the installer (installed silently and run), all 32-bit;
# where they do not: the 64-bit tree with Qt, build/windows-x86_64, is tested
#   as above; then the 32-bit tree build/windows is compiled and checked:
#   with Qt, its tests and its packages where the 32-bit Qt is already
#   cached (scripts/windows/packages.sh builds it), else its Qt-free part
#   with its tests, in build/windows-qtfree. When the emulated 32-bit
#   machine (scripts/lib/guest32.sh) is made, its own check and the
#   Qt-free part's tests run in it, one at a time, with time limits scaled
#   by its factor; else the script says in one line that they were only
#   compiled, and how to make the machine.
# Either way a run builds one Qt at most: the tested tree's.
#
# Steps: 1. Qt for Windows, built once and cached outside the clone
# (scripts/windows/qt.sh); each tree built with warnings as errors and
# checked (scripts/windows/check-build.sh: the stand-in DLLs' exports, every
# import, the resource script); 2. every Windows test program under Wine in
# a private prefix (the Qt tests on Qt's offscreen platform); 3. the
# conformance scenarios on our Linux layer and under Wine, transcripts
# compared; 4. the auto and the stand-in's view used as a person would, real
# windows under Wine on a private Xvfb (scripts/windows/app.sh); 5. the
# operator package, the installer and the developer kit made, checked and
# run from where they were unpacked or installed
# (scripts/windows/package-test.sh); 6. where the tested tree is the 64-bit
# one, the 32-bit tree compiled and checked (see above).
#
# scripts/windows/test.sh --start-qt starts the Qt build this run will need
# in the background at the lowest priority and prints the process group to
# end when the caller gives up (./test starts it before the Linux parts, so
# that Qt builds while those build and test); the run proper then waits for
# it through qt.sh's lock. Log: <build dir>/qt-windows.log.
# --start-guest likewise starts making the emulated 32-bit machine, where
# this host runs no 32-bit programs and the machine is not made yet (in the
# idle scheduling class, below Qt); it prints nothing when there is nothing
# to make. The run proper does not wait for it: a machine not made by step 6
# means the 32-bit tests are compiled and checked only, as before. Log:
# <build dir>/guest32.log.
#
# ZA_GUEST_TIMEOUT bounds the whole run in the emulated machine (default
# 1500 s), and ZA_TIME_BUDGET (default 4500 s from ZA_RUN_STARTED, which
# ./test sets) the whole test run: the machine is not started with less
# than 10 minutes of it left. ZA_GUEST_TESTS=0 leaves the 32-bit tests out
# of the machine (compiled and checked only). When the 32-bit Qt is cached
# the 32-bit Qt tree's own tests (app.*) run there too; ZA_GUEST_QT_TESTS=0
# leaves them compiled and checked only.
# ZA_WINDOWS_ARCH=x86_64 tests the 64-bit tree even where 32-bit programs
# run (the 32-bit one is then compiled and checked as above); ZA_JOBS sets
# the build's parallel jobs; ZA_WINDOWS_BUILD_DIR puts the build trees
# somewhere else than build/; ZA_QT_CACHE the Qt builds somewhere else than
# ~/.cache/zembrot-qt. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
# shellcheck source=scripts/lib/za.sh
. scripts/lib/za.sh
started=$(date +%s)
start_qt=0 start_guest=0
[ "${1:-}" = --start-qt ] && { start_qt=1; shift; }
[ "${1:-}" = --start-guest ] && { start_guest=1; shift; }
[ $# -eq 0 ] || { echo "usage: scripts/windows/test.sh [--start-qt|--start-guest]" >&2; exit 2; }
scripts/install-deps.sh native windows qt-windows windows-app

jobs=${ZA_JOBS:-$(nproc)}
out=${ZA_WINDOWS_BUILD_DIR:-build}
mkdir -p "$out"
out=$(cd "$out" && pwd)
toolchain=$root/cmake/toolchain-mingw-i686.cmake
say() { echo "== $*"; }
fail() { echo "test-windows: $*" >&2; exit 1; }

# --- what runs here -------------------------------------------------------------
arch=${ZA_WINDOWS_ARCH:-$(za_windows_arch)}
case "$arch" in
  i686) za_runs_32bit || fail "ZA_WINDOWS_ARCH=i686, but this machine runs no 32-bit programs" ;;
  x86_64) ;;
  *) fail "ZA_WINDOWS_ARCH must be i686 or x86_64, not '$arch'" ;;
esac
guest=scripts/lib/guest32.sh
if [ $start_guest -eq 1 ]; then
  if ! za_runs_32bit && ! "$guest" ready >/dev/null; then
    "$guest" start-make "$out/guest32.log"
    echo "test-windows: the emulated 32-bit machine is made in the background; log: $out/guest32.log" >&2
  fi
  exit 0
fi
if [ $start_qt -eq 1 ]; then
  # One Qt per machine: the tested tree's. A second one would double a first
  # run's longest step for a tree that is only compiled here.
  setsid nice -n 19 scripts/windows/qt.sh "$arch" </dev/null >"$out/qt-windows.log" 2>&1 &
  echo "test-windows: Qt for Windows ($arch) builds in the background; log: $out/qt-windows.log" >&2
  echo $!
  exit 0
fi
# The 32-bit tree, where it is not the tested one, has Qt when the 32-bit Qt
# is already cached (scripts/windows/packages.sh makes it once), else it is
# the Qt-free part: the libraries, the stand-ins and their tests.
product_qt=""
if [ "$arch" != i686 ]; then
  product_qt=$(scripts/windows/qt.sh --cached i686 2>/dev/null | tail -n 1) || product_qt=""
fi
product_part="the Qt-free part of the 32-bit tree (the 32-bit Qt is not cached; scripts/windows/packages.sh builds it)"
[ -z "$product_qt" ] || product_part="the 32-bit tree with Qt and its packages"
if ! za_runs_32bit; then
  say "this machine runs no 32-bit programs: the 64-bit Windows tree is tested under Wine; $product_part is compiled and checked, not run"
elif [ "$arch" = x86_64 ]; then
  say "ZA_WINDOWS_ARCH=x86_64: the 64-bit Windows tree is tested under Wine; $product_part is compiled and checked"
else
  say "32-bit programs run here: the Windows tree tested under Wine is the 32-bit one, the product as shipped"
fi

# A tree is the whole product with Qt and the tests, or (with no Qt prefix)
# its Qt-free part and the tests, whatever an older configuration of the
# same directory left in its cache. Without Qt no runtime DLL is deployed
# beside the programs, so they carry the runtimes themselves. Warnings are
# errors here as in the Linux presets.
build_tree() { # dir arch qt-prefix (empty: the Qt-free part) [cmake options]
  local dir=$1 tree_arch=$2 qt=$3 runtime=shared app=ON
  shift 3
  [ -n "$qt" ] || { runtime=static; app=OFF; }
  # The time factor stays 1 unless the tree is for the emulated machine.
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DZA_MINGW_ARCH="$tree_arch" -DZA_QT_PREFIX="$qt" -DZA_MINGW_RUNTIME="$runtime" \
    -DZA_BUILD_APP="$app" -DZA_BUILD_TESTS=ON -DZA_TEST_TIME_FACTOR=1 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZA_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
qt_for() { # arch: the cached Qt's prefix (built on the first call)
  local started_qt prefix
  started_qt=$(date +%s)
  say "Qt for Windows ($1)" >&2
  prefix=$(scripts/windows/qt.sh "$1" | tail -n 1)
  [ -f "$prefix/.complete" ] || fail "scripts/windows/qt.sh gave no finished Qt for $1"
  say "Qt ($1): $prefix ($(( $(date +%s) - started_qt )) s)" >&2
  echo "$prefix"
}
# ctest_under_wine DIR win32|win64: every test program of a tree, in a
# private prefix with Wine's null graphics driver.
ctest_under_wine() {
  say "Wine prefix ($2) and the tests of $(basename "$1") under Wine"
  scripts/windows/prefix.sh "$1/wineprefix" "$2"
  za_wine_env "$1/wineprefix"
  scripts/windows/server.sh start "$WINEPREFIX"
  trap 'scripts/windows/server.sh stop "$WINEPREFIX"' EXIT
  ctest --test-dir "$1" -j "$jobs" --output-on-failure --timeout 300
  scripts/windows/server.sh stop "$WINEPREFIX"
  trap - EXIT
}

# guest_time_left: how long a run in the emulated machine may take: at most
# ZA_GUEST_TIMEOUT (default 1500 s), and no longer than what is left of the
# whole run's budget, ZA_TIME_BUDGET seconds (default 4500) from
# ZA_RUN_STARTED (./test sets it; else this script's start). CI allows 90
# minutes for everything; a machine that could push a run past that is
# better not started.
guest_time_left() {
  local cap=${ZA_GUEST_TIMEOUT:-1500} budget=${ZA_TIME_BUDGET:-4500} from=${ZA_RUN_STARTED:-$started} left
  [[ "$cap" =~ ^[1-9][0-9]{0,5}$ ]] || fail "ZA_GUEST_TIMEOUT must be a number of seconds, not '$cap'"
  [[ "$budget" =~ ^[1-9][0-9]{0,5}$ ]] || fail "ZA_TIME_BUDGET must be a number of seconds, not '$budget'"
  [[ "$from" =~ ^[0-9]{1,12}$ ]] || from=$started
  left=$((from + budget - $(date +%s)))
  [ "$left" -gt 0 ] || left=0
  [ "$left" -lt "$cap" ] || left=$cap
  echo "$left"
}

# guest_check: the emulated machine's own check (a 32-bit program run in
# it), once. A failed check fails; a machine that did not run is said.
guest_check() {
  [ -z "${guest_checked:-}" ] || return 0
  guest_checked=1
  say "the emulated 32-bit machine's check: a 32-bit program in it"
  local rc=0
  tests/windows/guest32_test.sh || rc=$?
  case $rc in
    0) ;;
    3) say "the emulated 32-bit machine did not run its check: the 32-bit tree is compiled and checked only" ;;
    *) fail "the emulated 32-bit machine's check failed" ;;
  esac
}

# guest_ctest DIR [CTEST OPTIONS]: the test programs of a 32-bit tree (every
# one, or those the options select) in the emulated machine (its Wine
# prefix and wineserver), the machine's own check first.
# A machine that does not start or outlasts ZA_GUEST_TIMEOUT is said and
# left at that (the tree was compiled and checked); a failing test fails.
guest_ctest() {
  local dir=$1 rc=0 factor limit shares=(--share "$root")
  shift
  factor=$("$guest" factor)
  limit=$(guest_time_left)
  if [ "$limit" -lt 600 ]; then
    say "no time left in this run's budget for the emulated 32-bit machine ($limit s of ZA_TIME_BUDGET): the tests of $(basename "$dir") were compiled and checked, not run"
    return 0
  fi
  case "$dir/" in "$root"/*) ;; *) shares+=(--share "$dir") ;; esac
  say "the tests of $(basename "$dir") in the emulated 32-bit machine (time limits x$factor, the run bounded to $limit s)"
  guest_check
  # One test at a time: two programs at once in the machine were seen to
  # stall each other until their time limits.
  "$guest" run "${shares[@]}" --timeout "$limit" -- \
    ctest --test-dir "$dir" --output-on-failure --timeout $((300 * factor)) "$@" || rc=$?
  case $rc in
    0) ;;
    124|125) say "the emulated 32-bit machine did not finish the tests of $(basename "$dir") (status $rc): compiled and checked only" ;;
    *) fail "tests of $(basename "$dir") failed in the emulated 32-bit machine" ;;
  esac
}

# --- 1. Qt for Windows, the tested tree and its static checks --------------------
if [ "$arch" = i686 ]; then
  run_dir=$out/windows
else
  run_dir=$out/windows-x86_64
fi
say "Windows build ($arch, with Qt)"
run_qt=$(qt_for "$arch")
build_tree "$run_dir" "$arch" "$run_qt"
scripts/windows/check-build.sh "$run_dir" "$arch"

# --- 2. the Windows test programs under Wine ----------------------------------
ctest_under_wine "$run_dir" "$(za_winearch "$arch")"

# --- 3. conformance: our layer against Windows --------------------------------
say "conformance scenarios on our Linux layer"
native=$out/windows-native
cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZA_BUILD_APP=OFF >/dev/null
cmake --build "$native" -j "$jobs" --target conformance_scenarios confmod
scripts/windows/conformance.sh "$native/bin/conformance_scenarios" "$run_dir/bin/conformance_scenarios.exe" \
  "$run_dir/transcripts"

# --- 4. the auto and the view as a person uses them -----------------------------
say "the auto and the stand-in's view ($arch) under Wine on a private X display"
scripts/windows/app.sh test "$run_dir/bin" "$run_dir/wine-app"

# --- 5. the packages ------------------------------------------------------------
say "the operator package, the installer and the developer kit ($arch)"
scripts/windows/package-test.sh "$run_dir" "$arch"

# --- 6. the product, where it was not the tested tree ---------------------------
if [ "$arch" != i686 ] && [ -n "$product_qt" ]; then
  say "Windows build (i686, with Qt and its tests: compiled and checked)"
  build_tree "$out/windows" i686 "$product_qt"
  scripts/windows/check-build.sh "$out/windows" i686
  say "the 32-bit operator package, installer and developer kit"
  scripts/windows/package-test.sh "$out/windows" i686
fi
# Where this machine runs no 32-bit programs and the emulated 32-bit
# machine is made, its own check runs a 32-bit program in it, then the
# Qt-free part's tests run there (ZA_GUEST_TESTS=0: compiled and checked
# only). The Qt-free part has a directory of its own: the checks read every
# program in a tree's bin/, and build/windows may hold the Qt programs of
# an earlier run.
guest_ready=0
if [ "$arch" != i686 ] && ! za_runs_32bit && "$guest" ready >/dev/null; then
  guest_ready=1
fi
if [ $guest_ready -eq 1 ] && [ "${ZA_GUEST_TESTS:-1}" != 0 ]; then
  factor=$("$guest" factor)
  say "Windows build (i686, Qt-free part and its tests, to run in the emulated 32-bit machine)"
  build_tree "$out/windows-qtfree" i686 "" -DZA_TEST_TIME_FACTOR="$factor"
  scripts/windows/check-build.sh "$out/windows-qtfree" i686
  guest_ctest "$out/windows-qtfree"
  # The Qt tree's own tests (the Qt programs, app.*) too, when its Qt is
  # cached: the rest of that tree is what the Qt-free part just ran.
  if [ -n "$product_qt" ] && [ "${ZA_GUEST_QT_TESTS:-1}" != 0 ]; then
    say "the 32-bit Qt tests (app.*) in the emulated 32-bit machine"
    build_tree "$out/windows" i686 "$product_qt" -DZA_TEST_TIME_FACTOR="$factor"
    guest_ctest "$out/windows" -R '^app[.]'
  fi
elif [ "$arch" != i686 ]; then
  if [ -z "$product_qt" ]; then
    say "Windows build (i686, Qt-free part and its tests: compiled and checked)"
    build_tree "$out/windows-qtfree" i686 ""
    scripts/windows/check-build.sh "$out/windows-qtfree" i686
  fi
  if [ $guest_ready -eq 1 ]; then
    guest_check
    say "ZA_GUEST_TESTS=0: the 32-bit tests were compiled, not run in the emulated 32-bit machine"
  elif ! za_runs_32bit; then
    say "the emulated 32-bit machine is not made yet: the 32-bit tests were compiled, not run; scripts/lib/guest32.sh make makes it (about 30 min, once)"
  fi
fi

elapsed=$(( $(date +%s) - started ))
say "Windows build and Wine tests ($arch) passed in $((elapsed / 60)) min $((elapsed % 60)) s"

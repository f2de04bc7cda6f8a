#!/usr/bin/env bash
# ./run --windows: the main job with the Windows build under Wine. Builds Qt
# for Windows once (scripts/windows/qt.sh, cached), the auto, the stand-in's
# view and the stand-in DLLs for Windows, then runs both programs under Wine
# on a private X display: clicks Blue, prints the stand-in's table, saves
# screenshots and ends both cleanly (scripts/windows/app.sh run).
# Usage: scripts/windows/run.sh DEVICE
# The 32-bit auto, the one a plant runs, where this machine runs 32-bit
# programs, or in the emulated 32-bit machine (scripts/lib/guest32.sh) when
# that is made and the 32-bit Qt is cached; else the 64-bit one (it says
# which).
# ZA_WINDOWS_ARCH=i686 or x86_64 chooses instead;
# ZA_RUN_BUILD_DIR: the build tree (default build/run-windows-<arch>).
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/lib/za.sh
. scripts/lib/za.sh
[ $# -eq 1 ] || { echo "usage: scripts/windows/run.sh DEVICE" >&2; exit 2; }
device=$1
# Where this machine runs no 32-bit programs, the emulated 32-bit machine
# runs the 32-bit auto when it is made and the 32-bit Qt is cached.
guest=scripts/lib/guest32.sh
in_guest=0
if ! za_runs_32bit && [ -z "${ZA_WINDOWS_ARCH:-}" ] && "$guest" ready >/dev/null &&
   scripts/windows/qt.sh --cached i686 >/dev/null 2>&1; then
  in_guest=1
fi
arch=${ZA_WINDOWS_ARCH:-$(za_windows_arch)}
[ $in_guest -eq 0 ] || arch=i686
case "$arch" in
  x86_64|i686) ;;
  *) echo "run: ZA_WINDOWS_ARCH must be x86_64 or i686, not '$arch'" >&2; exit 2 ;;
esac
if [ $in_guest -eq 1 ]; then
  echo "run: the 32-bit auto (i686), as a plant runs it, in the emulated 32-bit machine (this one runs no 32-bit programs)"
elif [ "$arch" = i686 ]; then
  za_runs_32bit || { echo "run: ZA_WINDOWS_ARCH=i686, but this machine runs no 32-bit programs" >&2; exit 2; }
  echo "run: the 32-bit auto (i686), as a plant runs it"
elif za_runs_32bit; then
  echo "run: the 64-bit auto (x86_64), as ZA_WINDOWS_ARCH asks; a plant runs the 32-bit one"
else
  echo "run: the 64-bit auto (x86_64): this machine runs no 32-bit programs (a plant runs the 32-bit one;"
  echo "run: the emulated 32-bit machine runs it once scripts/lib/guest32.sh make and scripts/windows/packages.sh have run)"
fi
scripts/install-deps.sh native windows qt-windows windows-app

qt_prefix=$(scripts/windows/qt.sh "$arch" | tail -n 1)
build_dir=${ZA_RUN_BUILD_DIR:-build/run-windows-$arch}
echo "run: building for Windows ($arch) in $build_dir"
mkdir -p "$build_dir"
log=$build_dir/run-build.log
if ! { cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw-i686.cmake" \
         -DZA_MINGW_ARCH="$arch" -DZA_QT_PREFIX="$qt_prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DZA_BUILD_TESTS=OFF &&
       cmake --build "$build_dir" -j "$(nproc)" \
         --target zembrotAuto infodriver-standin-view dravlet32 VEZOVO32 za_windows_runtime; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "run: the Windows build failed (whole log: $log)" >&2
  exit 1
fi
if [ $in_guest -eq 1 ]; then
  root=$PWD build_abs=$(cd "$build_dir" && pwd)
  shares=(--share "$root")
  case "$build_abs/" in "$root"/*) ;; *) shares+=(--share "$build_abs") ;; esac
  exec "$guest" run "${shares[@]}" --timeout "${ZA_GUEST_TIMEOUT:-1200}" -- \
    scripts/windows/app.sh run "$build_abs/bin" "$build_abs/wine-run" "$device"
fi
exec scripts/windows/app.sh run "$build_dir/bin" "$build_dir/wine-run" "$device"

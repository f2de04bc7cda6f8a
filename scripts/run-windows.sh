#!/usr/bin/env bash
# ./run --windows: the main job with the Windows build under Wine. Builds Qt
# for Windows once (scripts/qt-windows.sh, cached), the auto, the stand-in's
# view and the stand-in DLLs for Windows, then runs both programs under Wine
# on a private X display: clicks Blue, prints the stand-in's table, saves
# screenshots and ends both cleanly (scripts/wine-app.sh run).
# Usage: scripts/run-windows.sh DEVICE
# ZA_WINDOWS_ARCH=x86_64 (default; what runs here) or i686;
# ZA_RUN_BUILD_DIR: the build tree (default build/run-windows-<arch>).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: scripts/run-windows.sh DEVICE" >&2; exit 2; }
device=$1
arch=${ZA_WINDOWS_ARCH:-x86_64}
case "$arch" in
  x86_64|i686) ;;
  *) echo "run: ZA_WINDOWS_ARCH must be x86_64 or i686, not '$arch'" >&2; exit 2 ;;
esac
scripts/install-deps.sh native windows qt-windows windows-app

qt_prefix=$(scripts/qt-windows.sh "$arch" | tail -n 1)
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
exec scripts/wine-app.sh run "$build_dir/bin" "$build_dir/wine-run" "$device"

#!/usr/bin/env bash
# Makes the Windows packages a plant installs, on Linux, in one command:
#
#   scripts/windows/packages.sh [i686|x86_64]     (default i686: 32-bit)
#
# The auto a plant runs is 32-bit: the control system's own dravlet32.dll
# and VEZOVO32.dll are, and a 64-bit program cannot load a 32-bit DLL. The
# script builds Qt for Windows once (scripts/windows/qt.sh, cached outside
# the clone), then the Windows tree without tests, then the packages, and
# checks them (scripts/windows/package-test.sh): every program and DLL of the
# bitness asked for, every import in the package or part of Windows, no
# stand-in DLL in the operator package. Where this machine runs programs of
# that bitness it also runs the auto from the unpacked package, and the
# installer, under Wine; elsewhere it runs them in the emulated 32-bit
# machine (scripts/lib/guest32.sh) when that is made, else it says so and
# only checks them.
# x86_64 makes the 64-bit packages (named win64) instead.
#
# Packages: <tree>/packages/zembrotAuto-<version>-win32-operator.zip,
# ...-win32-setup.exe (the operator's NSIS installer) and
# ...-win32-devkit.zip. ZA_PACKAGE_BUILD_DIR: the tree (default
# build/packages-windows-<arch>); ZA_JOBS: parallel jobs; ZA_QT_CACHE: see
# scripts/windows/qt.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
# shellcheck source=scripts/lib/za.sh
. scripts/lib/za.sh
arch=${1:-i686}
case "$arch" in
  i686|x86_64) ;;
  *) echo "usage: scripts/windows/packages.sh [i686|x86_64]" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "usage: scripts/windows/packages.sh [i686|x86_64]" >&2; exit 2; }
say() { echo "windows-packages: $*"; }
scripts/install-deps.sh native windows qt-windows windows-app

jobs=${ZA_JOBS:-$(nproc)}
tree=${ZA_PACKAGE_BUILD_DIR:-build/packages-windows-$arch}
mkdir -p "$tree"
tree=$(cd "$tree" && pwd)
say "Qt for Windows ($arch)"
qt_prefix=$(scripts/windows/qt.sh "$arch" | tail -n 1)
[ -f "$qt_prefix/.complete" ] || { echo "windows-packages: scripts/windows/qt.sh gave no finished Qt" >&2; exit 1; }
say "building the $arch tree in $tree"
log=$tree/build.log
if ! { cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
         -DZA_MINGW_ARCH="$arch" -DZA_QT_PREFIX="$qt_prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DZA_MINGW_RUNTIME=shared -DZA_BUILD_APP=ON -DZA_BUILD_TESTS=OFF -DZA_WARNINGS_AS_ERRORS=ON &&
       cmake --build "$tree" -j "$jobs"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "windows-packages: the build failed (whole log: $log)" >&2
  exit 1
fi
scripts/windows/check-build.sh "$tree" "$arch"
scripts/windows/package-test.sh "$tree" "$arch"
# Where this machine runs no 32-bit programs, the emulated 32-bit machine
# (when it is made) runs the same test end to end: the installer silently
# into its Wine, the operator zip unpacked, the kit's stand-in and the auto
# under Xvfb, Blue pressed, 100 slots, screenshots (in the tree's
# package-test/ directories).
guest=scripts/lib/guest32.sh
if [ "$arch" = i686 ] && ! za_runs_32bit; then
  if "$guest" ready >/dev/null; then
    say "the 32-bit packages end to end in the emulated 32-bit machine"
    shares=(--share "$root")
    case "$tree/" in "$root"/*) ;; *) shares+=(--share "$tree") ;; esac
    "$guest" run "${shares[@]}" --timeout "${ZA_GUEST_TIMEOUT:-1800}" -- \
      env ZA_PACKAGES_MADE=1 scripts/windows/package-test.sh "$tree" "$arch" ||
      { echo "windows-packages: the packages failed in the emulated 32-bit machine" >&2; exit 1; }
  else
    say "the emulated 32-bit machine is not made: the 32-bit packages were checked, not run; scripts/lib/guest32.sh make makes it (about 30 min, once)"
  fi
fi
say "the packages:"
for p in "$tree"/packages/zembrotAuto-*.zip "$tree"/packages/zembrotAuto-*.exe; do
  [ -f "$p" ] && say "  $p ($(du -k "$p" | cut -f1) KiB)"
done

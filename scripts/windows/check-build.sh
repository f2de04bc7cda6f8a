#!/usr/bin/env bash
# Static checks of a Windows build tree: check-build.sh BUILD_DIR i686|x86_64
#  - dravlet32.dll exports "infoHwnd" by name, VEZOVO32.dll ordinals 1 and 2
#    and no names, and programs that link VEZOVO32 import it by ordinal;
#  - with the runtimes linked statically (no Qt), no program or DLL needs a
#    MinGW runtime DLL beside it; with Qt (runtimes as DLLs, one C++
#    runtime per process), every program and DLL imports the same runtime
#    DLLs as Qt's, and every DLL imported is in bin/ or a Windows system DLL;
#  - the application's resource script compiles with windres and holds the
#    version resource, the manifest and the shell icon.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: check-build.sh BUILD_DIR i686|x86_64" >&2; exit 2; }
[ -d "$1" ] || { echo "wine-check-build: no build directory $1" >&2; exit 2; }
dir=$(cd "$1" && pwd) arch=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
objdump=$arch-w64-mingw32-objdump
windres=$arch-w64-mingw32-windres
bin=$dir/bin
failures=0
bad() { echo "wine-check-build: $*" >&2; failures=$((failures + 1)); }

exports_of() { "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p'; }
ordinals_of() { "$objdump" -p "$1" | sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' | sed -n 's/.*+base\[ *\([0-9]*\)\].*/\1/p'; }

for dll in dravlet32.dll VEZOVO32.dll; do
  [ -f "$bin/$dll" ] || bad "$bin/$dll was not built"
done
if [ -f "$bin/dravlet32.dll" ]; then
  exports_of "$bin/dravlet32.dll" | grep -qx infoHwnd || bad "dravlet32.dll does not export infoHwnd by name"
fi
if [ -f "$bin/VEZOVO32.dll" ]; then
  [ "$(ordinals_of "$bin/VEZOVO32.dll" | tr '\n' ' ')" = "1 2 " ] ||
    bad "VEZOVO32.dll exports ordinals '$(ordinals_of "$bin/VEZOVO32.dll" | tr '\n' ' ')', not 1 and 2"
  [ -z "$(exports_of "$bin/VEZOVO32.dll")" ] || bad "VEZOVO32.dll exports names: $(exports_of "$bin/VEZOVO32.dll" | tr '\n' ' ')"
fi

runtime=$(sed -n 's/^ZA_MINGW_RUNTIME:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
[ -n "$runtime" ] || runtime=static
importers=0
for file in "$bin"/*.exe "$bin"/*.dll; do
  [ -f "$file" ] || continue
  imports=$("$objdump" -p "$file")
  case "$(basename "$file")" in
    libstdc++-6.dll|libgcc_s_*.dll|libwinpthread-1.dll|Qt5*.dll) continue ;;
  esac
  if [ "$runtime" = static ]; then
    # The MinGW runtimes are linked in statically.
    if grep -Eiq 'DLL Name: (libstdc\+\+|libgcc_s|libwinpthread)' <<<"$imports"; then
      bad "$(basename "$file") needs a MinGW runtime DLL: $(grep -Eio 'DLL Name: lib[^ ]*' <<<"$imports" | tr '\n' ' ')"
    fi
  elif grep -q 'DLL Name: Qt5' <<<"$imports"; then
    # One C++ runtime in the process: the one Qt's DLLs use.
    grep -q 'DLL Name: libstdc++-6.dll' <<<"$imports" ||
      bad "$(basename "$file") does not use the shared C++ runtime (libstdc++-6.dll) that Qt's DLLs use"
  fi
  # Every entry taken from VEZOVO32.dll is an ordinal ("<none>" member name).
  vezovo=$(sed -n '/DLL Name: VEZOVO32.dll/,/^$/p' <<<"$imports" | sed -n '3,$p' | sed '/^\s*$/d')
  if [ -n "$vezovo" ]; then
    importers=$((importers + 1))
    if grep -qv '<none>' <<<"$vezovo"; then
      bad "$(basename "$file") imports VEZOVO32.dll by name: $vezovo"
    fi
  fi
done
echo "wine-check-build: $dir: exports checked; $importers program(s) import VEZOVO32.dll by ordinal"
if [ "$runtime" = shared ]; then
  "$(dirname "$0")/imports.sh" "$arch" "$bin" || bad "programs in $bin import DLLs that are not there"
  echo "wine-check-build: every DLL imported in $bin is there or part of Windows"
fi

rc=$root/app/zembrotAuto.rc
if [ -f "$rc" ]; then
  res=$dir/zembrotAuto.res
  if ! (cd "$root/app" && "$windres" -O res -o "$res" zembrotAuto.rc); then
    bad "windres cannot compile app/zembrotAuto.rc"
  else
    decoded=$("$windres" -i "$res" -O rc)
    for want in 'FILEVERSION 1, 0, 2, 0' 'BLOCK "080904b0"' 'VALUE "FileDescription", "zembrotAuto"' \
                'VALUE "ProductName", "zembrotAuto"' 'VALUE "Translation", 0x809, 1200' \
                '1 24 /\* RT_MANIFEST \*/' 'RT_GROUP_ICON'; do
      grep -q "$want" <<<"$decoded" || bad "app/zembrotAuto.rc: the compiled resources lack '$want'"
    done
    echo "wine-check-build: app/zembrotAuto.rc compiles with version, manifest and icon"
  fi
else
  echo "wine-check-build: app/zembrotAuto.rc not present; resource check skipped"
fi
[ $failures -eq 0 ] || { echo "wine-check-build: $failures problem(s) in $dir" >&2; exit 1; }

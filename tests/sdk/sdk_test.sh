#!/usr/bin/env bash
# The development kit as its users meet it: the run-time and development
# components installed into a temporary prefix (as the two Debian packages
# would), a tiny auto built out of tree against them with CMake and with
# pkg-config, each build run against the installed stand-in, and the slots
# read back from the stand-in's table.
# Usage: sdk_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
standin_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
# Every step that runs something has a bound: a hung build or program fails
# the test instead of holding it up.
bounded() { timeout --kill-after=5 "$@"; }

prefix=$work/prefix
private=$prefix/lib/zembrotauto
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
unset PKG_CONFIG_LIBDIR

echo "== install"
for component in runtime development; do
  bounded 120 cmake --install "$build" --prefix "$prefix" --component $component >>"$work/install.log"
done
for path in include/zembrotauto/kxInfodriver.h include/zembrotauto/windows.h \
            lib/zembrotauto/libkxInfodriver.a lib/zembrotauto/libkxCheck.a lib/zembrotauto/libkxConfig.a \
            lib/zembrotauto/libdecodeVORNString.a lib/zembrotauto/libvornwm32.a \
            lib/zembrotauto/libw32layer.so lib/zembrotauto/VEZOVO32.so lib/zembrotauto/dravlet32.so \
            lib/cmake/zembrotAuto/zembrotAutoConfig.cmake lib/cmake/zembrotAuto/zembrotAutoConfigVersion.cmake \
            lib/pkgconfig/zembrotauto-client.pc share/doc/zembrotauto-dev/writing-an-auto.md; do
  check "$path installed" test -e "$prefix/$path"
done

echo "== CMake components"
# Each probe is a fresh configure: a component brings what it needs, and no more.
probe() { # probe COMPONENTS EXPECTED_TARGETS ABSENT_TARGETS
  local dir=$work/probe-${1// /-}
  mkdir -p "$dir"
  cat >"$dir/CMakeLists.txt" <<PROBE
cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES CXX)
find_package(zembrotAuto REQUIRED COMPONENTS $1)
foreach(t IN ITEMS $2)
  if(NOT TARGET zembrotAuto::\${t})
    message(FATAL_ERROR "missing zembrotAuto::\${t}")
  endif()
endforeach()
foreach(t IN ITEMS $3)
  if(TARGET zembrotAuto::\${t})
    message(FATAL_ERROR "unexpected zembrotAuto::\${t}")
  endif()
endforeach()
PROBE
  bounded 60 cmake -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$prefix" >"$dir/log" 2>&1 ||
    { cat "$dir/log"; return 1; }
}
check "tokenizer alone brings the layer, not the client" probe tokenizer "decodeVORNString w32layer" "kxInfodriver kxCheck"
check "checks and bridge" probe "checks bridge" "kxCheck vornwm32 w32layer" "kxInfodriver kxConfig"
check "client brings everything it links" probe client "kxInfodriver kxCheck kxConfig decodeVORNString vornwm32 w32layer VEZOVO32" ""
mkdir -p "$work/nosuch"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(p NONE)\nfind_package(zembrotAuto REQUIRED COMPONENTS nosuch)\n' \
  >"$work/nosuch/CMakeLists.txt"
check "an unknown component is refused" bash -c \
  "! timeout 60 cmake -S '$work/nosuch' -B '$work/nosuch/build' -DCMAKE_PREFIX_PATH='$prefix' >'$work/nosuch.log' 2>&1 &&
   grep -q 'no component \"nosuch\"' '$work/nosuch.log'"

echo "== build the tiny auto"
bounded 120 cmake -S "$here/tiny-auto" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$work/cmake-build.log" 2>&1 || { cat "$work/cmake-build.log"; exit 1; }
bounded 120 cmake --build "$work/cmake-build" >>"$work/cmake-build.log" 2>&1 || { cat "$work/cmake-build.log"; exit 1; }
check "built with CMake" test -x "$work/cmake-build/tiny-auto"
for name in layer checks config tokenizer bridge client; do
  check "pkg-config knows zembrotauto-$name" pkg-config --exists zembrotauto-$name
done
check "pkg-config names the module directory" \
  test "$(cd "$(pkg-config --variable=moduledir zembrotauto-client)" && pwd)" = "$(cd "$private" && pwd)"
# shellcheck disable=SC2046
bounded 120 c++ -std=c++17 -o "$work/tiny-auto-pc" "$here/tiny-auto/main.cpp" \
  $(pkg-config --cflags --libs zembrotauto-client) >"$work/pc-build.log" 2>&1 || { cat "$work/pc-build.log"; exit 1; }
check "built with pkg-config" test -x "$work/tiny-auto-pc"
for program in "$work/cmake-build/tiny-auto" "$work/tiny-auto-pc"; do
  check "$(basename "$program") finds its libraries" bash -c "! ldd '$program' | grep -q 'not found'"
done

echo "== run against the installed stand-in"
export W32_STATION=$work/station W32_DEBUG_OUTPUT=stderr
# dravlet32.so, which the client loads at connect, is not beside the autos.
export W32_DLL_PATH=$private
mkdir -m 700 "$W32_STATION"
# The closing notice waits until both autos have left: it would otherwise
# race the second one's slot notice.
cat >"$work/standin.script" <<'SCRIPT'
echo ready
wait writes 2 30000
wait clients 0 30000
dump
quit
SCRIPT
timeout --kill-after=5 60 "$prefix/bin/infodriver-standin" --device 6 --no-stdin \
  --script "$work/standin.script" --log "$work/standin.log" >"$work/standin.out" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do
  grep -q '^ok echo ready' "$work/standin.out" && break
  sleep 0.1
done
check "stand-in ready" grep -q '^ok echo ready' "$work/standin.out"
bounded 20 "$work/cmake-build/tiny-auto" 6 7 from-cmake >"$work/auto-cmake.out" 2>&1 ||
  { echo "tiny-auto (CMake) exit status $?"; cat "$work/auto-cmake.out"; failures=$((failures + 1)); }
bounded 20 "$work/tiny-auto-pc" 6 8 from-pkg-config >"$work/auto-pc.out" 2>&1 ||
  { echo "tiny-auto (pkg-config) exit status $?"; cat "$work/auto-pc.out"; failures=$((failures + 1)); }
check "the CMake-built auto heard the driver's notice" grep -qx 'device 6 slot 7 now "from-cmake"' "$work/auto-cmake.out"
check "the pkg-config-built auto heard the driver's notice" \
  grep -qx 'device 6 slot 8 now "from-pkg-config"' "$work/auto-pc.out"
wait "$standin_pid" || { echo "stand-in exit status $?"; failures=$((failures + 1)); }
standin_pid=""
check "slot 7 holds the CMake-built auto's text" grep -qx 'slot 7 "from-cmake"' "$work/standin.out"
check "slot 8 holds the pkg-config-built auto's text" grep -qx 'slot 8 "from-pkg-config"' "$work/standin.out"

if [ $failures -ne 0 ]; then
  echo "-- stand-in output"; cat "$work/standin.out"
  echo "-- stand-in log"; cat "$work/standin.log" 2>/dev/null || true
  echo "$failures check(s) failed"
  exit 1
fi

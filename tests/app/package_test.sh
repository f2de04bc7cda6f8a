#!/usr/bin/env bash
# What `cmake --install` and the Debian package deliver: the programs, the
# libraries they load, the desktop entry and the icons, and programs that
# start from where they were installed.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

private=usr/lib/zembrotauto
expected=(
  usr/bin/zembrotAuto usr/bin/infodriver-standin usr/bin/infodriver-standin-view
  $private/zembrotAuto $private/infodriver-standin $private/infodriver-standin-view
  $private/libw32layer.so $private/dravlet32.so $private/VEZOVO32.so
  usr/share/applications/zembrotAuto.desktop
)
for size in 16 32 48 64 128 256; do
  expected+=(usr/share/icons/hicolor/${size}x${size}/apps/zembrotauto.png)
done

echo "== cmake --install"
cmake --install "$build" --prefix "$work/stage/usr" >"$work/install.log"
for path in "${expected[@]}"; do
  check "$path installed" test -e "$work/stage/$path"
done
for program in zembrotAuto infodriver-standin infodriver-standin-view; do
  check "bin/$program links to the private directory" \
    test "$(readlink "$work/stage/usr/bin/$program")" = "../lib/zembrotauto/$program"
done
for binary in zembrotAuto infodriver-standin infodriver-standin-view dravlet32.so VEZOVO32.so; do
  check "$binary finds every library where it is installed" \
    bash -c "! ldd '$work/stage/$private/$binary' | grep -q 'not found'"
done
check "the installed stand-in runs" bash -c "\"$work/stage/usr/bin/infodriver-standin\" --help >/dev/null"
check "desktop entry starts zembrotAuto with its icon" \
  grep -qx 'Exec=zembrotAuto 1' "$work/stage/usr/share/applications/zembrotAuto.desktop"

echo "== cpack"
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$work/contents"
for path in "${expected[@]}"; do
  check "$path in $(basename "$deb")" grep -qx "$path" "$work/contents"
done
check "package name and version" test "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" = \
  "Package: zembrotauto Version: 1.0.2.0 "
check "package depends on Qt's widgets" bash -c "dpkg-deb -f '$deb' Depends | grep -q libqt5widgets5"

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }

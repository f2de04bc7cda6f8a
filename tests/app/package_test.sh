#!/usr/bin/env bash
# What `cmake --install` and the Debian packages deliver: the programs, the
# libraries they load, the desktop entry and the icons, and programs that
# start from where they were installed (zembrotauto); the headers, static
# libraries, CMake package and pkg-config files of the development kit
# (zembrotauto-dev), and nothing of either in the other.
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
  usr/bin/w32spy usr/bin/w32spy-view
  $private/zembrotAuto $private/infodriver-standin $private/infodriver-standin-view
  $private/w32spy $private/w32spy-view
  $private/libw32layer.so $private/dravlet32.so $private/VEZOVO32.so
  usr/share/applications/zembrotAuto.desktop
)
for size in 16 32 48 64 128 256; do
  expected+=(usr/share/icons/hicolor/${size}x${size}/apps/zembrotauto.png)
done
expected_dev=(
  usr/include/zembrotauto/kxInfodriver.h usr/include/zembrotauto/IkxInfodriverCallback.h
  usr/include/zembrotauto/kxInfodriverProtocol.h usr/include/zembrotauto/kxCheck.h
  usr/include/zembrotauto/kxConfig.h usr/include/zembrotauto/decodeVORNString.h
  usr/include/zembrotauto/vornwm32.h usr/include/zembrotauto/windows.h usr/include/zembrotauto/w32layer.h
  usr/include/zembrotauto/w32spy.h
  $private/libkxInfodriver.a $private/libkxCheck.a $private/libkxConfig.a
  $private/libdecodeVORNString.a $private/libvornwm32.a
  usr/lib/cmake/zembrotAuto/zembrotAutoConfig.cmake usr/lib/cmake/zembrotAuto/zembrotAutoConfigVersion.cmake
  usr/share/doc/zembrotauto-dev/writing-an-auto.md
)
for component in layer checks config tokenizer bridge client; do
  expected_dev+=(usr/lib/cmake/zembrotAuto/zembrotAuto-$component-targets.cmake
                 usr/lib/pkgconfig/zembrotauto-$component.pc)
done

echo "== cmake --install"
cmake --install "$build" --prefix "$work/stage/usr" >"$work/install.log"
for path in "${expected[@]}" "${expected_dev[@]}"; do
  check "$path installed" test -e "$work/stage/$path"
done
for program in zembrotAuto infodriver-standin infodriver-standin-view w32spy w32spy-view; do
  check "bin/$program links to the private directory" \
    test "$(readlink "$work/stage/usr/bin/$program")" = "../lib/zembrotauto/$program"
done
for binary in zembrotAuto infodriver-standin infodriver-standin-view w32spy w32spy-view dravlet32.so \
  VEZOVO32.so; do
  check "$binary finds every library where it is installed" \
    bash -c "! ldd '$work/stage/$private/$binary' | grep -q 'not found'"
done
check "the installed stand-in runs" bash -c "\"$work/stage/usr/bin/infodriver-standin\" --help >/dev/null"
check "the installed spy runs" bash -c "\"$work/stage/usr/bin/w32spy\" --help >/dev/null"
check "desktop entry starts zembrotAuto with its icon" \
  grep -qx 'Exec=zembrotAuto 1' "$work/stage/usr/share/applications/zembrotAuto.desktop"

echo "== cpack"
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
check "two packages built" test "$(ls "$work"/package/*.deb | wc -l)" -eq 2
arch=$(dpkg --print-architecture)
deb=$work/package/zembrotauto_1.0.2.0_$arch.deb
dev=$work/package/zembrotauto-dev_1.0.2.0_$arch.deb
for package in "$deb" "$dev"; do
  [ -f "$package" ] || { echo "FAIL no $(basename "$package") among: $(ls "$work/package")"; exit 1; }
done
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$work/contents"
dpkg-deb -c "$dev" | awk '{print $6}' | sed 's|^\./||' >"$work/contents-dev"
for path in "${expected[@]}"; do
  check "$path in $(basename "$deb")" grep -qx "$path" "$work/contents"
done
for path in "${expected_dev[@]}"; do
  check "$path in $(basename "$dev")" grep -qx "$path" "$work/contents-dev"
done
# Both packages are installed side by side: no file may be in both.
check "no file in both packages" bash -c \
  "! comm -12 <(grep -v '/\$' '$work/contents' | sort) <(grep -v '/\$' '$work/contents-dev' | sort) | grep -q ."
check "run-time package has no headers or static libraries" bash -c \
  "! grep -E '^usr/include/|\\.a\$|\\.pc\$|^usr/lib/cmake/' '$work/contents'"
check "package name and version" test "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" = \
  "Package: zembrotauto Version: 1.0.2.0 "
check "package depends on Qt's widgets" bash -c "dpkg-deb -f '$deb' Depends | grep -q libqt5widgets5"
check "development package name and version" test "$(dpkg-deb -f "$dev" Package Version | tr '\n' ' ')" = \
  "Package: zembrotauto-dev Version: 1.0.2.0 "
check "development package depends on the same version of the run-time one" \
  bash -c "dpkg-deb -f '$dev' Depends | grep -qx 'zembrotauto (= 1.0.2.0)'"

[ $failures -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }

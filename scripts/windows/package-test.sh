#!/usr/bin/env bash
# The Windows packages as a fresh workstation gets them:
#   package-test.sh BUILD_DIR i686|x86_64
# 1. makes them in BUILD_DIR (CPack): the operator package (zip, and an NSIS
#    installer when makensis is there) and the developer kit (zip);
# 2. checks what they hold: every program and DLL of both is of the bitness
#    asked for (PE32 i386 for i686, PE32+ x86-64 for x86_64); the operator
#    package exactly zembrotAuto.exe,
#    Qt's DLLs and plug-ins and the C++ runtime DLLs, never the stand-ins of
#    dravlet32.dll or VEZOVO32.dll; the kit the stand-in programs and DLLs,
#    what they load and its README; objdump: every DLL that a file of a
#    package imports is in that package or part of Windows (for the
#    operator package, also the control system's two libraries, which the
#    kit's stand-ins provide);
# 3. where this machine runs programs of that bitness: unpacks both into
#    empty directories and runs the main job from there
#    under Wine (scripts/windows/app.sh run): the auto from the operator's
#    directory, the stand-in from the kit's, which is on the auto's path as a
#    plant's control-system directory would be; every DLL of the operator
#    package must have been loaded (nothing in it is there for nothing);
# 4. installs the operator's installer silently into an empty directory and
#    runs the auto from there, when the installer was made and 32-bit
#    programs run here (an NSIS installer is one, whatever it installs).
# Exits non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/za.sh
. "$here/../lib/za.sh"
[ $# -eq 2 ] || { echo "usage: package-test.sh BUILD_DIR i686|x86_64" >&2; exit 2; }
build=$(cd "$1" && pwd) arch=$2
case "$arch" in
  i686|x86_64) ;;
  *) echo "wine-package-test: unknown architecture '$arch' (i686 or x86_64)" >&2; exit 2 ;;
esac
failures=0
say() { echo "wine-package-test: $*"; }
bad() { echo "wine-package-test: FAILED: $*" >&2; failures=$((failures + 1)); }

# --- 1. the packages --------------------------------------------------------------
# ZA_PACKAGES_MADE=1: the packages in BUILD_DIR/packages are taken as they
# are (the emulated 32-bit machine tests the ones the host made: it has no
# NSIS or zip of its own).
if [ "${ZA_PACKAGES_MADE:-0}" = 1 ]; then
  say "the packages made before, in $build/packages"
else
  say "making the packages (cpack in $build)"
  rm -rf "$build/packages"
  mkdir -p "$build/packages"
  (cd "$build" && cpack -B "$build/packages" >"$build/packages/cpack.log" 2>&1) ||
    { tail -n 30 "$build/packages/cpack.log" >&2; echo "wine-package-test: cpack failed" >&2; exit 1; }
fi
operator_zip=$(ls "$build"/packages/zembrotAuto-*-operator.zip 2>/dev/null | head -n 1 || true)
devkit_zip=$(ls "$build"/packages/zembrotAuto-*-devkit.zip 2>/dev/null | head -n 1 || true)
installer=$(ls "$build"/packages/zembrotAuto-*-setup.exe 2>/dev/null | head -n 1 || true)
[ -n "$operator_zip" ] && [ -n "$devkit_zip" ] || { echo "wine-package-test: cpack made no operator or kit zip" >&2; exit 1; }
for p in "$operator_zip" "$devkit_zip" $installer; do
  say "$(basename "$p"): $(du -k "$p" | cut -f1) KiB"
done

# --- 2. what they hold --------------------------------------------------------------
work=$build/package-test
rm -rf "$work"
mkdir -p "$work/operator" "$work/devkit"
unzip -q "$operator_zip" -d "$work/operator"
unzip -q "$devkit_zip" -d "$work/devkit"
# The zips hold one top directory each.
top() { find "$1" -mindepth 1 -maxdepth 1 -type d | head -n 1; }
operator_dir=$(top "$work/operator")
devkit_dir=$(top "$work/devkit")
listing() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

case "$arch" in
  x86_64) gcc_dll=libgcc_s_seh-1.dll ;;
  *) gcc_dll=libgcc_s_dw2-1.dll ;;
esac
qt_and_runtime="Qt5Core.dll Qt5Gui.dll Qt5Widgets.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll
  libstdc++-6.dll $gcc_dll libwinpthread-1.dll"
expected_operator=$(printf '%s\n' zembrotAuto.exe $qt_and_runtime | LC_ALL=C sort)
expected_devkit=$(printf '%s\n' infodriver-standin.exe infodriver-standin-view.exe dravlet32.dll VEZOVO32.dll \
  README.txt $qt_and_runtime | LC_ALL=C sort)
got_operator=$(listing "$operator_dir")
got_devkit=$(listing "$devkit_dir")
say "operator package: $(tr '\n' ' ' <<<"$got_operator")"
say "developer kit: $(tr '\n' ' ' <<<"$got_devkit")"
[ "$got_operator" = "$expected_operator" ] ||
  bad "the operator package holds '$(tr '\n' ' ' <<<"$got_operator")', not '$(tr '\n' ' ' <<<"$expected_operator")'"
[ "$got_devkit" = "$expected_devkit" ] ||
  bad "the developer kit holds '$(tr '\n' ' ' <<<"$got_devkit")', not '$(tr '\n' ' ' <<<"$expected_devkit")'"
if grep -Eiqx 'dravlet32\.dll|vezovo32\.dll' <<<"$got_operator"; then
  bad "the operator package holds a stand-in of the control system's libraries"
fi

# Bitness: a plant's control system is 32-bit, and a program loads only DLLs
# of its own bitness.
before=$failures
for dir in "$operator_dir" "$devkit_dir"; do
  while IFS= read -r -d '' file; do
    got=$(za_pe_arch "$file" || echo "no x86 PE image")
    [ "$got" = "$arch" ] || bad "${file#"$work"/} is $got, not $arch"
  done < <(find "$dir" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
done
[ $failures -gt "$before" ] || say "every program and DLL of both packages is $arch"
say "objdump -f zembrotAuto.exe: $("$arch-w64-mingw32-objdump" -f "$operator_dir/zembrotAuto.exe" |
  sed -n 's/.*file format \(.*\)/file format \1,/p; s/^architecture: \([^,]*\).*/architecture \1/p' | tr '\n' ' ')"

# Imports: the operator package may rely on the control system's libraries,
# which are found on the path (the kit stands in for them here).
"$here/imports.sh" "$arch" "$operator_dir" "$devkit_dir" ||
  bad "the operator package's files import DLLs that are neither in it nor part of Windows"
if "$here/imports.sh" "$arch" "$operator_dir" >"$work/operator-alone.txt"; then
  bad "the operator package imports neither dravlet32.dll nor VEZOVO32.dll: the import check proves nothing"
elif grep -v 'VEZOVO32.dll' "$work/operator-alone.txt"; then
  bad "without the control system's libraries the operator package lacks more than VEZOVO32.dll"
fi
"$here/imports.sh" "$arch" "$devkit_dir" || bad "the developer kit's files import DLLs that are neither in it nor part of Windows"
say "imports checked with objdump -p: each is in the package, part of Windows, or (operator) the control system's"

# --- 3. the main job from the unpacked packages -----------------------------------
if [ "$arch" = i686 ] && ! za_runs_32bit; then
  say "this machine runs no 32-bit programs: the packages were checked, not run"
  [ $failures -eq 0 ] || { say "$failures failure(s)"; exit 1; }
  say "packages checked: $(basename "$operator_zip"), $(basename "$devkit_zip")${installer:+, $(basename "$installer")}"
  exit 0
fi
say "the main job: the auto from $(basename "$operator_dir"), the stand-in from $(basename "$devkit_dir") on the path"
# The runs share one prefix, kept beside the packages between test runs.
export ZA_WINE_APP_PREFIX=$build/package-test-wineprefix
if ZA_STANDIN_BIN=$devkit_dir ZA_AUTO_PATH="$devkit_dir" ZA_AUTO_WINEDEBUG="-all,+loaddll" \
   "$here/app.sh" run "$operator_dir" "$work/run" 1 >"$work/run.log" 2>&1; then
  say "the main job passed from the packages"
else
  cat "$work/run.log" >&2
  bad "the main job failed from the unpacked packages"
fi
# Every DLL of the operator package was loaded by the auto, from the package.
loaded=$(tr -d '\r' <"$work/run/auto.err" 2>/dev/null | sed -n 's/.*Loaded L"\([^"]*\)".*/\1/p' | sed 's/\\\\/\\/g')
loaded_names=$(sed 's/.*\\//' <<<"$loaded" | tr 'A-Z' 'a-z')
for f in $(grep -i '\.dll$' <<<"$got_operator"); do
  grep -qxF "$(basename "$f" | tr 'A-Z' 'a-z')" <<<"$loaded_names" || bad "the auto never loaded $f of the operator package"
done
# ...and nothing from elsewhere but Windows' own and the control system's two.
outside=$(grep -iv '^c:\\windows\\' <<<"$loaded" | grep -iv '\\package-test\\operator\\' |
  grep -iv '\\package-test\\devkit\\[^\\]*\\\(dravlet32\|vezovo32\)\.dll$' || true)
[ -z "$outside" ] || bad "the auto loaded DLLs from outside its package: $(tr '\n' ' ' <<<"$outside")"
for f in dravlet32.dll VEZOVO32.dll; do
  grep -qi "devkit.*\\\\$f\$" <<<"$loaded" || bad "the auto did not load $f from the kit's directory on its path"
done
say "the auto loaded: $(grep -iv 'system32\|syswow64' <<<"$loaded" | sed 's/.*\\//' | tr '\n' ' ')"

# --- 4. the installer -------------------------------------------------------------
if [ -n "$installer" ] && ! za_runs_32bit; then
  say "the installer (a 32-bit program, as NSIS installers are) cannot run on this kernel: not installed"
elif [ -n "$installer" ]; then
  say "installing $(basename "$installer") silently"
  # The build tree's prefix (Wine's null driver): a silent install opens no window.
  case "$arch" in x86_64) winearch=win64 ;; *) winearch=win32 ;; esac
  "$here/prefix.sh" "$build/wineprefix" "$winearch"
  za_wine_env "$build/wineprefix"
  target=$work/installed
  mkdir -p "$target"
  if timeout 120 "$here/run-program.sh" "$installer" /S "/D=$(sed 's|/|\\|g' <<<"Z:$target/zembrotAuto")" \
       >"$work/install.log" 2>&1 && [ -f "$target/zembrotAuto/zembrotAuto.exe" ]; then
    installed=$(listing "$target/zembrotAuto" | grep -v -i '^uninstall\.exe$' || true)
    [ "$installed" = "$expected_operator" ] ||
      bad "the installer put '$(tr '\n' ' ' <<<"$installed")' in place, not the operator package's files"
    if ZA_STANDIN_BIN=$devkit_dir ZA_AUTO_PATH="$devkit_dir" \
       "$here/app.sh" run "$target/zembrotAuto" "$work/run-installed" 1 >"$work/run-installed.log" 2>&1; then
      say "the main job passed from the installed auto"
    else
      cat "$work/run-installed.log" >&2
      bad "the main job failed from the installed auto"
    fi
  else
    cat "$work/install.log" >&2
    bad "the installer did not install zembrotAuto.exe"
  fi
  "$here/server.sh" stop "$WINEPREFIX" 2>/dev/null || true
fi

[ $failures -eq 0 ] || { say "$failures failure(s)"; exit 1; }
say "packages checked: $(basename "$operator_zip"), $(basename "$devkit_zip")${installer:+, $(basename "$installer")}"

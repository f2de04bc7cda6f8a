#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, and nothing that is
# already there. Usage: scripts/install-deps.sh [native|app|lint|windows|qt-windows|windows-app|guest|all]...
set -euo pipefail
want=("$@"); [ ${#want[@]} -gt 0 ] || want=(all)

native=(cmake ninja-build g++ libgtest-dev pkg-config strace)
app=(qtbase5-dev qtbase5-dev-tools xvfb xauth xdotool x11-apps imagemagick dpkg-dev file)
windows=(g++-mingw-w64-i686 binutils-mingw-w64-i686)
wine32=(wine wine32:i386)
# Where the kernel runs no 32-bit programs, the Windows tests use the 64-bit build and Wine.
windows+=(googletest g++-mingw-w64-x86-64 wine64)
fuzz=(clang libclang-rt-14-dev)
# The house rules ./test checks: shellcheck over the scripts, clang-format
# over the C++ sources.
lint=(shellcheck clang-format)
# Building Qt for Windows from Debian's source package (scripts/windows/qt.sh).
qt_windows=(make perl xz-utils g++ g++-mingw-w64-x86-64 g++-mingw-w64-i686)
# Running the application under Wine on a private X server (with Wine's own
# fonts, which Windows programs expect), and the packages.
windows_app=(xvfb xauth xdotool xclip x11-apps imagemagick zip unzip nsis fonts-wine)
# The emulated machine that runs 32-bit programs where the kernel does not
# (scripts/lib/guest32.sh): made from Debian's packages, run with QEMU. Not
# part of "all": the guest's make installs it, and a host without it only
# compiles and checks the 32-bit tree.
guest=(qemu-system-x86 mmdebstrap e2fsprogs coreutils util-linux)

pkgs=()
needs_i386=0
for w in "${want[@]}"; do
  case "$w" in
    native) pkgs+=("${native[@]}") ;;
    app) pkgs+=("${app[@]}") ;;
    windows) pkgs+=("${windows[@]}" "${wine32[@]}"); needs_i386=1 ;;
    fuzz) pkgs+=("${fuzz[@]}") ;;
    lint) pkgs+=("${lint[@]}") ;;
    qt-windows) pkgs+=("${qt_windows[@]}") ;;
    windows-app) pkgs+=("${windows_app[@]}") ;;
    guest) pkgs+=("${guest[@]}") ;;
    all) pkgs+=("${native[@]}" "${app[@]}" "${windows[@]}" "${wine32[@]}" "${fuzz[@]}" "${lint[@]}" "${qt_windows[@]}" "${windows_app[@]}"); needs_i386=1 ;;
    *) echo "install-deps: unknown group '$w'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=600)
if [ $needs_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -q -o DPkg::Lock::Timeout=600 >/dev/null
$sudo apt-get install "${apt_opts[@]}" "${missing[@]}" >/dev/null

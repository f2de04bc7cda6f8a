#!/usr/bin/env bash
# Runs one Windows program under Wine: wine-run.sh PROGRAM.exe [ARGS...]
# Used as CMake's cross-compiling emulator, so ctest in the Windows build runs
# every test program through here. WINEPREFIX must name a prefix made by
# scripts/wine-prefix.sh (of the program's bitness). The loader is chosen from
# the program's PE header: 32-bit programs need the i386 Wine loader.
set -euo pipefail

die() { echo "wine-run: $*" >&2; exit 125; }

[ $# -ge 1 ] || die "usage: wine-run.sh PROGRAM.exe [ARGS...]"
program=$1; shift
[ -f "$program" ] || die "no such program: $program"
[ -n "${WINEPREFIX:-}" ] || die "WINEPREFIX is not set (scripts/wine-prefix.sh DIR creates a prefix)"
[ -f "$WINEPREFIX/system.reg" ] || die "WINEPREFIX=$WINEPREFIX is not a prepared prefix (run scripts/wine-prefix.sh first)"

# The PE machine field: two bytes after "PE\0\0", whose offset is at 0x3c.
pe_machine() {
  local off
  off=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$off" ] || return 1
  od -An -tx2 -j$((off + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}
case "$(pe_machine "$program" || true)" in
  014c) loader=/usr/lib/wine/wine ;;
  8664) loader=/usr/lib/wine/wine64 ;;
  *) die "not a 32- or 64-bit x86 Windows program: $program" ;;
esac
[ -x "$loader" ] || die "the Wine loader $loader is not installed (scripts/install-deps.sh windows)"
if [ "$loader" = /usr/lib/wine/wine ] && ! "$loader" --version >/dev/null 2>&1; then
  die "this machine cannot run 32-bit programs (kernel without ia32 emulation?); build with -DZA_MINGW_ARCH=x86_64"
fi

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINELOADER=$loader
exec "$loader" "$program" "$@"

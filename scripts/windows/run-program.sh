#!/usr/bin/env bash
# Runs one Windows program under Wine: run-program.sh PROGRAM.exe [ARGS...]
# Used as CMake's cross-compiling emulator, so ctest in the Windows build runs
# every test program through here. WINEPREFIX must name a prefix made by
# scripts/windows/prefix.sh (of the program's bitness). The loader is chosen from
# the program's PE header: 32-bit programs need the i386 Wine loader.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/za.sh
. "$here/../lib/za.sh"

die() { echo "wine-run: $*" >&2; exit 125; }

[ $# -ge 1 ] || die "usage: run-program.sh PROGRAM.exe [ARGS...]"
program=$1; shift
[ -f "$program" ] || die "no such program: $program"
[ -n "${WINEPREFIX:-}" ] || die "WINEPREFIX is not set (scripts/windows/prefix.sh DIR creates a prefix)"
za_wine_env "$WINEPREFIX"
[ -f "$WINEPREFIX/system.reg" ] || die "WINEPREFIX=$WINEPREFIX is not a prepared prefix (run scripts/windows/prefix.sh first)"

arch=$(za_pe_arch "$program") || die "not a 32- or 64-bit x86 Windows program: $program"
loader=$(za_wine_loader "$arch")
[ -x "$loader" ] || die "the Wine loader $loader is not installed (scripts/install-deps.sh windows)"
if [ "$arch" = i686 ] && ! za_runs_32bit; then
  die "this machine cannot run 32-bit programs (kernel without ia32 emulation?); build with -DZA_MINGW_ARCH=x86_64"
fi
export WINELOADER=$loader
exec "$loader" "$program" "$@"

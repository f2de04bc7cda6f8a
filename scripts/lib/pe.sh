# shellcheck shell=bash
# The PE header of a Windows program or DLL (sourced, not run).

# za_pe_machine FILE: the machine field in hex (014c: i386, 8664: x86-64),
# the two bytes after "PE\0\0", whose offset is at 0x3c. Fails for a file
# that is no PE image.
za_pe_machine() {
  local off magic
  magic=$(od -An -c -N2 "$1" 2>/dev/null | tr -d ' ')
  [ "$magic" = MZ ] || return 1
  off=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$off" ] || return 1
  [ "$(od -An -c -j"$off" -N4 "$1" 2>/dev/null | tr -d ' ')" = 'PE\0\0' ] || return 1
  od -An -tx2 -j$((off + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}

# za_pe_arch FILE: i686 or x86_64 (fails for anything else).
za_pe_arch() {
  case "$(za_pe_machine "$1" || true)" in
    014c) echo i686 ;;
    8664) echo x86_64 ;;
    *) return 1 ;;
  esac
}

#!/usr/bin/env bash
# Which DLLs the Windows programs of a directory import that are neither
# beside them nor part of Windows itself:
#   imports.sh i686|x86_64 DIR [MORE_DIR...]
# Every .exe and .dll under DIR (plug-ins in subdirectories included) is
# read with objdump -p; an import is satisfied by a file of that name
# (any case) directly in DIR or in a MORE_DIR (what the path adds), or by a
# DLL of the list below, which every Windows from 7 on has in its system
# directory. Prints one line per unsatisfied import and exits 1 if there is
# any; with -v also prints every import.
set -euo pipefail
verbose=0
[ "${1:-}" = -v ] && { verbose=1; shift; }
[ $# -ge 2 ] || { echo "usage: imports.sh [-v] i686|x86_64 DIR [MORE_DIR...]" >&2; exit 2; }
objdump=$1-w64-mingw32-objdump
dir=$2; shift 2
command -v "$objdump" >/dev/null || { echo "windows-imports: $objdump is missing" >&2; exit 2; }

system_dlls=" advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll d3d11.dll d3d9.dll dwmapi.dll
  dwrite.dll dxgi.dll gdi32.dll imm32.dll kernel32.dll mpr.dll msvcrt.dll netapi32.dll ntdll.dll ole32.dll
  oleaut32.dll rpcrt4.dll secur32.dll setupapi.dll shell32.dll shlwapi.dll user32.dll userenv.dll
  uxtheme.dll version.dll winmm.dll winspool.drv ws2_32.dll wtsapi32.dll "
system_dlls=" $(echo $system_dlls) " # one blank between names

present=" "
for d in "$dir" "$@"; do
  [ -d "$d" ] || continue
  for f in "$d"/*; do
    [ -f "$f" ] && present+="$(basename "$f" | tr 'A-Z' 'a-z') "
  done
done

missing=0
while IFS= read -r -d '' file; do
  while read -r name; do
    lower=$(tr 'A-Z' 'a-z' <<<"$name")
    [ $verbose -eq 1 ] && echo "${file#"$dir"/}: $name"
    case "$lower" in api-ms-win-*) continue ;; esac
    [[ $system_dlls == *" $lower "* ]] && continue
    [[ $present == *" $lower "* ]] && continue
    echo "${file#"$dir"/} imports $name, which is neither beside it nor a Windows system DLL"
    missing=$((missing + 1))
  done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$dir" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
[ $missing -eq 0 ]

#!/usr/bin/env bash
# za_pe_arch (scripts/lib/pe.sh) on hand-made headers: it chooses the Wine
# loader for a program and checks the bitness of every file of the Windows
# packages, so anything but an i386 or x86-64 PE image must be refused.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/lib/pe.sh
. "$root/scripts/lib/pe.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# header OFFSET SIGNATURE MACHINE: "MZ", the PE header's offset at 0x3c, and
# there the signature and the machine field (little-endian, octal escapes).
header() {
  local file=$work/$1 offset=$2
  printf 'MZ' >"$file"
  head -c 58 /dev/zero >>"$file"
  printf "\\$(printf '%03o' "$offset")\\000\\000\\000" >>"$file"
  head -c $((offset - 64)) /dev/zero >>"$file"
  printf "%b" "$3$4" >>"$file"
  head -c 64 /dev/zero >>"$file"
}
header i386 128 'PE\0\0' '\0114\0001'
header amd64 200 'PE\0\0' '\0144\0206'
header arm64 128 'PE\0\0' '\0144\0252'
header no-signature 128 'NE\0\0' '\0114\0001'
printf 'MZ' >"$work/truncated"
echo 'not a program' >"$work/text"
: >"$work/empty"

failures=0
# file | expected architecture, or "refused"
for c in "i386|i686" "amd64|x86_64" "arm64|refused" "no-signature|refused" "truncated|refused" \
         "text|refused" "empty|refused" "missing|refused"; do
  IFS='|' read -r name expected <<<"$c"
  got=$(za_pe_arch "$work/$name" 2>/dev/null) || got=refused
  if [ "$got" = "$expected" ]; then
    echo "ok   $name: $got"
  else
    echo "FAIL $name: $got, expected $expected"
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }

#!/usr/bin/env bash
# The differential conformance run: every scenario on our Linux layer and on
# Windows (Wine), each transcript against the expected one, and the two
# against each other.
#   conformance.sh NATIVE_PROGRAM WINDOWS_PROGRAM OUT_DIR
# WINEPREFIX must name a prepared prefix (scripts/windows/prefix.sh).
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: conformance.sh NATIVE_PROGRAM WINDOWS_PROGRAM OUT_DIR" >&2; exit 2; }
native=$1 windows=$2 out=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
expected=$root/tests/conformance/expected
compare=$root/tests/conformance/compare.sh
for p in "$native" "$windows"; do
  [ -f "$p" ] || { echo "wine-conformance: no such program: $p" >&2; exit 2; }
done
mkdir -p "$out/layer" "$out/windows"
# shellcheck source=scripts/lib/pe.sh
. "$root/scripts/lib/pe.sh"
windows_arch=$(za_pe_arch "$windows") || { echo "wine-conformance: $windows is no x86 Windows program" >&2; exit 2; }
# Where Windows answers 32-bit programs differently, their own transcript.
windows_expected() {
  if [ "$windows_arch" = i686 ] && [ -f "$expected/$1.32bit.txt" ]; then
    echo "$expected/$1.32bit.txt"
  else
    echo "$expected/$1.txt"
  fi
}

scenarios=$("$native" --list)
failed=()
for s in $scenarios; do
  layer_out=$out/layer/$s.txt windows_out=$out/windows/$s.txt
  ok=1
  timeout 120 "$native" "$s" > "$layer_out" || { echo "wine-conformance: $s failed on our layer"; ok=0; }
  timeout 120 "$root/scripts/windows/run-program.sh" "$windows" "$s" > "$windows_out" ||
    { echo "wine-conformance: $s failed under Wine"; ok=0; }
  if [ $ok -eq 1 ]; then
    "$compare" layer "$expected/$s.txt" "$layer_out" "$expected/$s.differences" || ok=0
    "$compare" windows "$(windows_expected "$s")" "$windows_out" "$expected/$s.differences" || ok=0
  fi
  if [ $ok -eq 1 ] && cmp -s "$layer_out" "$windows_out"; then
    echo "conformance $s: same transcript"
  elif [ $ok -eq 1 ]; then
    echo "conformance $s: same but for the listed differences:"
    diff --label windows --label layer "$windows_out" "$layer_out" | sed 's/^/    /' || true
  else
    failed+=("$s")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "wine-conformance: failed: ${failed[*]}" >&2
  exit 1
fi

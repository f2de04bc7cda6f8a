#!/usr/bin/env bash
# Runs one scenario and compares its transcript with the expected one.
#   run_scenario.sh PLATFORM PROGRAM SCENARIO EXPECTED_DIR OUTPUT_DIR [EMULATOR]
set -euo pipefail
[ $# -ge 5 ] || { echo "usage: run_scenario.sh PLATFORM PROGRAM SCENARIO EXPECTED_DIR OUTPUT_DIR [EMULATOR]" >&2; exit 2; }
# Where Windows itself answers differently for 32- and 64-bit programs, a
# 32-bit program's transcript is compared with <scenario>.32bit.txt. Our
# layer is 64-bit only. Under emulation (ZA_TIME_FACTOR, set by the emulated
# machine) the time limit grows by that factor.
platform=$1 program=$2 scenario=$3 expected_dir=$4 output_dir=$5 emulator=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
factor=${ZA_TIME_FACTOR:-1}
[[ "$factor" =~ ^[1-9][0-9]?$ ]] || { echo "run_scenario: ZA_TIME_FACTOR must be 1 to 99, not '$factor'" >&2; exit 2; }
expected=$expected_dir/$scenario.txt
if [ "$platform" = windows ] && [ -f "$expected_dir/$scenario.32bit.txt" ]; then
  # shellcheck source=scripts/lib/pe.sh
  . "$here/../../scripts/lib/pe.sh"
  arch=$(za_pe_arch "$program") || { echo "run_scenario: $program is no x86 Windows program" >&2; exit 2; }
  [ "$arch" != i686 ] || expected=$expected_dir/$scenario.32bit.txt
fi
mkdir -p "$output_dir"
out=$output_dir/$scenario.txt
rc=0
if [ -n "$emulator" ]; then
  timeout $((120 * factor)) "$emulator" "$program" "$scenario" > "$out" || rc=$?
else
  timeout $((120 * factor)) "$program" "$scenario" > "$out" || rc=$?
fi
if [ $rc -ne 0 ]; then
  echo "scenario $scenario ended with status $rc; transcript so far:"
  cat "$out"
  exit 1
fi
exec "$here/compare.sh" "$platform" "$expected" "$out" \
  "$expected_dir/$scenario.differences"

#!/usr/bin/env bash
# Runs one scenario and compares its transcript with the expected one.
#   run_scenario.sh PLATFORM PROGRAM SCENARIO EXPECTED_DIR OUTPUT_DIR [EMULATOR]
set -euo pipefail
[ $# -ge 5 ] || { echo "usage: run_scenario.sh PLATFORM PROGRAM SCENARIO EXPECTED_DIR OUTPUT_DIR [EMULATOR]" >&2; exit 2; }
platform=$1 program=$2 scenario=$3 expected_dir=$4 output_dir=$5 emulator=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$output_dir"
out=$output_dir/$scenario.txt
rc=0
if [ -n "$emulator" ]; then
  timeout 120 "$emulator" "$program" "$scenario" > "$out" || rc=$?
else
  timeout 120 "$program" "$scenario" > "$out" || rc=$?
fi
if [ $rc -ne 0 ]; then
  echo "scenario $scenario ended with status $rc; transcript so far:"
  cat "$out"
  exit 1
fi
exec "$here/compare.sh" "$platform" "$expected_dir/$scenario.txt" "$out" \
  "$expected_dir/$scenario.differences"

#!/usr/bin/env bash
# Runs every benchmark and prints one short table. Figures only: nothing here
# passes or fails on time. Each benchmark measures its own baseline in the
# same run and pins both sides to one CPU.
#   scripts/bench.sh [--build DIR] [--quick] [--no-wine] [--out FILE] [NAME...]
# --build DIR  native build tree (default build/bench; configured if needed)
# --quick      fewer rounds (a smoke run of the scripts themselves)
# --no-wine    skip the Windows build run under Wine
# --out FILE   also write the table (Markdown) to FILE
# NAME         run only these benchmarks (see the list printed by --help)
# ZA_BENCH_CPU selects the CPU (default 0); ZA_BENCH_JOBS the compile jobs (2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

die() { echo "bench: $*" >&2; exit 2; }

all_benches=(pingpong sendmessage bridge updateslot drain sequencer idle wine)
build=build/bench quick=0 wine=1 out=""
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) [ $# -ge 2 ] || die "--build needs a directory"; build=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    --no-wine) wine=0; shift ;;
    --out) [ $# -ge 2 ] || die "--out needs a file"; out=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; echo "benchmarks: ${all_benches[*]}"; exit 0 ;;
    -*) die "unknown option '$1' (see --help)" ;;
    *) [[ " ${all_benches[*]} " == *" $1 "* ]] || die "unknown benchmark '$1' (have: ${all_benches[*]})"
       names+=("$1"); shift ;;
  esac
done
[ ${#names[@]} -gt 0 ] || names=("${all_benches[@]}")
[ $wine -eq 1 ] || names=("${names[@]/wine/}")
jobs=${ZA_BENCH_JOBS:-2}
export ZA_BENCH_CPU=${ZA_BENCH_CPU:-0}
cpu=$ZA_BENCH_CPU

rounds=7; [ $quick -eq 1 ] && rounds=3
iters=20000; [ $quick -eq 1 ] && iters=3000

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || die "configure failed"
fi
bin=$build/bin

# Every benchmark runs with a station of its own, so that windows of other
# programs of this user are never counted or disturbed.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/za-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export W32_STATION=$scratch/station W32_DEBUG_OUTPUT=off
mkdir -m 700 -p "$W32_STATION"

rows=$scratch/rows
: > "$rows"
notes=()
have_target() { grep -q "^$1:" <<<"$(ninja -C "$build" -t targets all 2>/dev/null || true)"; }
build_targets() {
  local missing=() t
  for t in "$@"; do have_target "$t" || missing+=("$t"); done
  [ ${#missing[@]} -eq 0 ] || { echo "not built in this tree yet: ${missing[*]}"; return 1; }
  cmake --build "$build" -j "$jobs" --target "$@" >/dev/null || { echo "build failed: $*"; return 1; }
}
run_program() {
  # Shows the program's own lines and keeps its ROW lines for the table.
  local name=$1; shift
  echo "== $name"
  "$@" 2>&1 | tee -a "$scratch/$name.log" | grep -v '^ROW|' | sed 's/^/   /' || true
  grep '^ROW|' "$scratch/$name.log" >> "$rows" || notes+=("$name: no figures (see its output above)")
}

bench_pingpong() {
  build_targets bench_pingpong || { notes+=("pingpong: $(build_targets bench_pingpong)"); return; }
  run_program pingpong "$bin/bench_pingpong" --iterations=$iters --rounds=$rounds
}

bench_missing() { notes+=("$1: not available yet"); }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for n in "${names[@]}"; do
  [ -n "$n" ] || continue
  if declare -F "bench_$n" >/dev/null; then "bench_$n"; else bench_missing "$n"; fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
machine="$model, $(nproc) CPUs, $(uname -sr), pinned to CPU $cpu"
noise="load average before: $load_before; after: $load_after"

table() {
  echo "| Benchmark | Figure | Unit | Baseline | Ratio | Target | Note |"
  echo "|---|---|---|---|---|---|---|"
  while IFS='|' read -r _ b f u base r t n; do
    echo "| $b | $f | $u | $base | ${r:+$r×} | $t | $n |"
  done < "$rows"
}
echo
echo "Machine: $machine"
echo "Noise:   $noise"
echo
table | column -t -s'|' -o'|' 2>/dev/null || table
for n in "${notes[@]}"; do echo "note: $n"; done
if [ -n "$out" ]; then
  {
    echo "Machine: $machine  "
    echo "Noise: $noise  "
    echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo
    table
    for n in "${notes[@]}"; do echo; echo "- $n"; done
  } > "$out"
fi

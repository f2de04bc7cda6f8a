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
# shellcheck source=scripts/lib/za.sh
. scripts/lib/za.sh

die() { echo "bench: $*" >&2; exit 2; }

all_benches=(pingpong sendmessage watch copydata slowreader post bridge updateslot fanout drain sequencer idle wine)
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
wine_prefix=""
cleanup() {
  # Only the Wine server of our own prefix is ended.
  [ -z "$wine_prefix" ] || WINEPREFIX=$wine_prefix "$za_wine_dir/wineserver" -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
export W32_STATION=$scratch/station W32_DEBUG_OUTPUT=off
mkdir -p "$W32_STATION"
chmod 700 "$W32_STATION"

rows=$scratch/rows
: > "$rows"
notes=()
have_target() { grep -q "^$1:" <<<"$(ninja -C "$build" -t targets all 2>/dev/null || true)"; }
# Builds the targets of one benchmark; on failure records why and returns 1.
build_for() {
  local name=$1; shift
  local missing=() t
  for t in "$@"; do have_target "$t" || missing+=("$t"); done
  if [ ${#missing[@]} -gt 0 ]; then
    notes+=("$name: not built in this tree yet (${missing[*]})"); return 1
  fi
  cmake --build "$build" -j "$jobs" --target "$@" >/dev/null || { notes+=("$name: build failed"); return 1; }
}
run_program() {
  # Shows the program's own lines and keeps its ROW lines for the table. The
  # output goes to a file, not a pipe: Wine leaves helper processes behind
  # that would hold a pipe open.
  local name=$1; shift
  local log=$scratch/$name.log
  echo "== $name"
  "$@" > "$log" 2>&1 < /dev/null || echo "   (exit status $?)" >> "$log"
  grep -v '^ROW|' "$log" | sed 's/^/   /' || true
  grep '^ROW|' "$log" >> "$rows" || notes+=("$name: no figures (see its output above)")
}

# A CPU other than the one benchmarks are pinned to, if the machine has one.
other_cpu() {
  local c
  for c in $(seq 0 $(($(nproc) - 1))); do
    [ "$c" = "$cpu" ] || { echo "$c"; return 0; }
  done
  return 1
}

bench_pingpong() {
  build_for pingpong bench_pingpong || return 0
  run_program pingpong "$bin/bench_pingpong" --iterations=$iters --rounds=$rounds
}

# Also with the receiver on another CPU (both baselines' peers too): what an
# unpinned desktop pays for a wake-up across CPUs. No target on that row.
bench_sendmessage() {
  build_for sendmessage bench_sendmessage || return 0
  run_program sendmessage "$bin/bench_sendmessage" --iterations=$iters --rounds=$rounds
  local other
  other=$(other_cpu) || return 0
  ZA_BENCH_PEER_CPU=$other run_program sendmessage-across "$bin/bench_sendmessage" \
    --iterations=$((iters / 4)) --rounds=$rounds --label="our layer, receiver on CPU $other"
}

# The same round trips with nobody watching, w32spy reading, w32spy stopped.
bench_watch() {
  build_for watch bench_watch w32spy || return 0
  run_program watch "$bin/bench_watch" --iterations=$((iters / 2)) --rounds=$rounds
}

bench_copydata() {
  build_for copydata bench_copydata || return 0
  run_program copydata "$bin/bench_copydata" --rounds=$rounds
}

bench_slowreader() {
  build_for slowreader bench_slowreader || return 0
  run_program slowreader "$bin/bench_slowreader" --iterations=$((iters / 4)) --rounds=$rounds
}

bench_post() {
  build_for post bench_post || return 0
  run_program post "$bin/bench_post" --iterations=$((iters / 5)) --rounds=$rounds
}

bench_bridge() {
  build_for bridge bench_bridge || return 0
  run_program bridge "$bin/bench_bridge" --iterations=$((iters / 2)) --rounds=$rounds
  local other
  other=$(other_cpu) || return 0
  ZA_BENCH_PEER_CPU=$other run_program bridge-across "$bin/bench_bridge" \
    --iterations=$((iters / 8)) --rounds=$rounds --label="our layer, receiver on CPU $other"
}

bench_updateslot() {
  build_for updateslot bench_updateslot || return 0
  run_program updateslot "$bin/bench_updateslot" --iterations=$((iters / 5)) --rounds=$rounds
}

# One driver, 1 to 64 client processes, one writer (--quick: up to 16).
bench_fanout() {
  build_for fanout bench_fanout infodriver-standin dravlet32 VEZOVO32 || return 0
  local most=64 writes=1000; [ $quick -eq 1 ] && { most=16; writes=200; }
  run_program fanout "$bin/bench_fanout" --writes=$writes --rounds=$((rounds > 3 ? 3 : rounds)) \
    --max-clients=$most
}

bench_drain() {
  build_for drain bench_drain || return 0
  local r=3; [ $quick -eq 1 ] && r=1
  run_program drain "$bin/bench_drain" --rounds=$r
}

# The same SendMessageA and bridge programs built for Windows and run under
# Wine, set against the native raw baseline of this run: the 32-bit programs
# a plant runs, or the 64-bit ones where this machine runs no 32-bit programs.
bench_wine() {
  local arch wprefix
  arch=$(za_windows_arch)
  wprefix=$(za_winearch "$arch")
  if ! command -v "$arch-w64-mingw32-g++" >/dev/null || [ ! -x "$za_wine_dir/wineserver" ]; then
    notes+=("wine: MinGW or Wine missing (scripts/install-deps.sh windows)"); return 0
  fi
  local wbuild=${ZA_BENCH_WINE_BUILD:-$build-windows-$arch}
  if [ ! -f "$wbuild/build.ninja" ]; then
    cmake -S . -B "$wbuild" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" -DZA_MINGW_ARCH="$arch" \
      -DZA_BUILD_APP=OFF -DZA_BUILD_TESTS=OFF >/dev/null || { notes+=("wine: configure failed"); return 0; }
  fi
  cmake --build "$wbuild" -j "$jobs" --target bench_sendmessage bench_bridge >/dev/null \
    || { notes+=("wine: Windows build failed"); return 0; }
  za_wine_env "${ZA_BENCH_WINEPREFIX:-$wbuild/wineprefix}"
  scripts/windows/prefix.sh "$WINEPREFIX" "$wprefix" >/dev/null || { notes+=("wine: no Wine prefix"); return 0; }
  # The native baselines of this run, in nanoseconds.
  local b32 b512
  b32=$(awk -F'|' '$2 == "SendMessageA round trip, our layer" {print int($5 * 1000)}' "$rows")
  b512=$(awk -F'|' '$2 == "bridge exchange 512 B, our layer" {print int($5 * 1000)}' "$rows")
  # wineserver carries every message: it is pinned with both sides.
  taskset -c "$cpu" "$za_wine_dir/wineserver" -p
  wine_prefix=$WINEPREFIX
  local n=$((iters / 4))
  run_program wine-sendmessage taskset -c "$cpu" scripts/windows/run-program.sh "$wbuild/bin/bench_sendmessage.exe" \
    --iterations=$n --rounds=$rounds --label="Wine ($wprefix)" --baseline-ns="${b32:-0}"
  run_program wine-bridge taskset -c "$cpu" scripts/windows/run-program.sh "$wbuild/bin/bench_bridge.exe" \
    --iterations=$((n / 2)) --rounds=$rounds --label="Wine ($wprefix)" --baseline-ns="${b512:-0}"
  "$za_wine_dir/wineserver" -k || true
  wine_prefix=""
  unset WINEPREFIX
  # Wine against our layer, both measured in this run.
  local what ours wine
  for what in "SendMessageA round trip" "bridge exchange 512 B"; do
    ours=$(awk -F'|' -v w="$what, our layer" '$2 == w {print $3}' "$rows")
    wine=$(awk -F'|' -v w="$what, Wine ($wprefix)" '$2 == w {print $3}' "$rows")
    if [ -n "$ours" ] && [ -n "$wine" ]; then
      awk -v w="$what" -v o="$ours" -v x="$wine" \
        'BEGIN { printf "ROW|%s: Wine against our layer|%.4g|us|%.4g|%.2f||same machine, same run\n", w, x, o, x / o }' >> "$rows"
    fi
  done
}

bench_sequencer() {
  build_for sequencer bench_sequencer || return 0
  QT_QPA_PLATFORM=offscreen run_program sequencer "$bin/bench_sequencer"
}

# CPU time (ms) and context switches (wake-ups) of every thread of a process.
proc_sample() {
  local pid=$1 tick ticks=0 switches=0 f
  tick=$(getconf CLK_TCK)
  for f in /proc/"$pid"/task/*; do
    ticks=$((ticks + $(sed 's/.*) //' "$f/stat" | awk '{print $12 + $13}')))
    switches=$((switches + $(awk '/ctxt_switches/ {n += $2} END {print n + 0}' "$f/status")))
  done
  echo "$((ticks * 1000 / tick)) $switches"
}

# The auto and the stand-in connected and left alone for 10 s: neither should
# use CPU or wake up.
bench_idle() {
  build_for idle zembrotAuto infodriver-standin dravlet32 VEZOVO32 || return 0
  local dev=$((3000 + $$ % 1000)) log=$scratch/idle-standin.log secs=10 sp ap
  echo "== idle"
  taskset -c "$cpu" "$bin/infodriver-standin" --device $dev --no-stdin --log "$log" >/dev/null 2>&1 &
  sp=$!
  for _ in $(seq 100); do grep -q "is ready" "$log" 2>/dev/null && break; sleep 0.1; done
  QT_QPA_PLATFORM=offscreen taskset -c "$cpu" "$bin/zembrotAuto" $dev >/dev/null 2>&1 &
  ap=$!
  for _ in $(seq 100); do grep -q "registered" "$log" 2>/dev/null && break; sleep 0.1; done
  if ! grep -q "registered" "$log"; then
    notes+=("idle: the auto did not connect to the stand-in"); kill $sp $ap 2>/dev/null; wait; return 0
  fi
  sleep 1
  local a0 s0 a1 s1
  a0=$(proc_sample $ap); s0=$(proc_sample $sp)
  sleep $secs
  a1=$(proc_sample $ap); s1=$(proc_sample $sp)
  set -- $a0 $a1; local acpu=$(($3 - $1)) awake=$(($4 - $2))
  set -- $s0 $s1; local scpu=$(($3 - $1)) swake=$(($4 - $2))
  echo "   connected and idle for ${secs} s: auto ${acpu} ms CPU, $awake wake-ups; stand-in ${scpu} ms CPU, $swake wake-ups"
  {
    echo "ROW|idle ${secs} s, auto: CPU time|$acpu|ms||||"
    echo "ROW|idle ${secs} s, auto: wake-ups|$awake|context switches||||all threads"
    echo "ROW|idle ${secs} s, stand-in: CPU time|$scpu|ms||||"
    echo "ROW|idle ${secs} s, stand-in: wake-ups|$swake|context switches||||all threads"
  } >> "$rows"
  # The stand-in's closing notice ends the auto.
  kill -TERM $sp
  for _ in $(seq 100); do kill -0 $ap 2>/dev/null || break; sleep 0.1; done
  kill -0 $ap 2>/dev/null && { notes+=("idle: the auto did not close on the closing notice"); kill $ap; }
  wait $sp $ap 2>/dev/null || true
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

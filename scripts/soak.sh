#!/usr/bin/env bash
# Soak: full runs of the auto against the stand-in, one after another for
# several minutes, printing the memory and descriptor counts of both so that
# a leak shows as a rising column. Not part of ./test (it takes minutes).
#   scripts/soak.sh [MINUTES] [--build DIR]
#   scripts/soak.sh --clients [COUNT] [--build DIR]
# MINUTES defaults to 5. Each run: the auto's window is created and connects,
# Blue writes slots 1 to 100 (about 10 s), the window is destroyed and the
# client unregisters. At the end the stand-in must hold 100 writes per run.
# --clients: the stand-in through COUNT (default 10000) short-lived clients
# in turn, each a process that attaches, writes and waits for the notice of
# its write; every tenth is killed at a random moment (often mid-write).
# Prints the stand-in's descriptors and RSS and the station's files at the
# start, every 1000 clients and at the end (about 70 ms per client).
# Exit status: 0 when every write arrived and the counts stayed flat (the
# last figure within 10% (or 1 MiB) of the one after the first run, and at
# most 2 more descriptors), 1 otherwise, 2 on a usage or build error.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "soak: $*" >&2; exit 2; }
minutes=5 build=build/bench clients=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) [ $# -ge 2 ] || die "--build needs a directory"; build=$2; shift 2 ;;
    --clients) clients=10000; shift
       if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
         [ "$1" -gt 0 ] || die "COUNT must be a positive number"
         clients=$1; shift
       fi ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) [[ $1 =~ ^[0-9]+$ ]] && [ "$1" -gt 0 ] || die "MINUTES must be a positive number, not '$1'"
       minutes=$1; shift ;;
  esac
done
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || die "configure failed"
fi
targets=(soak_auto infodriver-standin)
[ -z "$clients" ] || targets=(soak_clients infodriver-standin)
cmake --build "$build" -j "${ZA_BENCH_JOBS:-2}" --target "${targets[@]}" >/dev/null \
  || die "build failed (needs the Qt application: scripts/install-deps.sh app)"
bin=$build/bin

scratch=$(mktemp -d "${TMPDIR:-/tmp}/za-soak.XXXXXX")
export W32_STATION=$scratch/station W32_DEBUG_OUTPUT=off
mkdir -m 700 "$W32_STATION"
mkfifo "$scratch/commands"
standin_pid="" auto_pid=""
cleanup() {
  [ -z "$auto_pid" ] || kill "$auto_pid" 2>/dev/null || true
  [ -z "$standin_pid" ] || kill "$standin_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

device=$((4000 + $$ % 1000))
"$bin/infodriver-standin" --device $device --log "$scratch/standin.log" \
  < "$scratch/commands" > "$scratch/standin.out" 2>&1 &
standin_pid=$!
exec 3> "$scratch/commands"
for _ in $(seq 100); do grep -q "is ready" "$scratch/standin.log" 2>/dev/null && break; sleep 0.1; done
grep -q "is ready" "$scratch/standin.log" || die "the stand-in did not start"

memory() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
descriptors() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 | wc -l; }

if [ -n "$clients" ]; then
  echo "soak: $clients client lifetimes in turn, device $device; every tenth killed"
  : > "$scratch/clients.out"
  "$bin/soak_clients" $device "$clients" $standin_pid >> "$scratch/clients.out" 2> "$scratch/clients.err" &
  clients_pid=$!
  shown=0
  while kill -0 $clients_pid 2>/dev/null || [ "$(wc -l < "$scratch/clients.out")" -gt $shown ]; do
    while [ "$(wc -l < "$scratch/clients.out")" -gt $shown ]; do
      shown=$((shown + 1)); sed -n "${shown}p" "$scratch/clients.out"
    done
    sleep 1
  done
  set +e; wait $clients_pid; clients_rc=$?; set -e
  [ ! -s "$scratch/clients.err" ] || head -20 "$scratch/clients.err"
  first=$(grep -m1 '^lifetimes 0 ' "$scratch/clients.out" || true)
  last=$(grep '^lifetimes ' "$scratch/clients.out" | tail -1)
  fds0=$(sed -n 's/.*standin_fds=\([0-9]*\).*/\1/p' <<<"$first")
  fds1=$(sed -n 's/.*standin_fds=\([0-9]*\).*/\1/p' <<<"$last")
  rss0=$(sed -n 's/.*standin_rss_kb=\([0-9]*\).*/\1/p' <<<"$first")
  rss1=$(sed -n 's/.*standin_rss_kb=\([0-9]*\).*/\1/p' <<<"$last")
  ok=1
  [ "$clients_rc" -eq 0 ] || { echo "soak: a live client had no notice of its write"; ok=0; }
  [ -n "$fds1" ] && [ "$fds1" -le $((fds0 + 2)) ] \
    || { echo "soak: the stand-in's descriptors went from $fds0 to ${fds1:-?}"; ok=0; }
  [ -n "$rss1" ] && { [ $((rss1 - rss0)) -le $((rss0 / 10)) ] || [ $((rss1 - rss0)) -le 1024 ]; } \
    || { echo "soak: the stand-in's memory grew from $rss0 to ${rss1:-?} KiB"; ok=0; }
  [ $ok -eq 1 ] && echo "soak: descriptors and memory flat, every live client had its notice"
  [ $ok -eq 1 ]
  exit
fi

"$bin/soak_auto" $device $((minutes * 60)) > "$scratch/auto.out" 2> "$scratch/auto.err" &
auto_pid=$!
echo "soak: $minutes min of runs, device $device; one line per run"
printf '%5s %14s %10s %16s %12s\n' run auto_rss_kb auto_fds standin_rss_kb standin_fds
seen=0 first="" last=""
while kill -0 $auto_pid 2>/dev/null || [ "$(wc -l < "$scratch/auto.out")" -gt $seen ]; do
  while [ "$(wc -l < "$scratch/auto.out")" -gt $seen ]; do
    seen=$((seen + 1))
    line=$(sed -n "${seen}p" "$scratch/auto.out")
    read -r _ run rss fds <<<"$(sed 's/run \([0-9]*\) rss_kb=\([0-9]*\) fds=\([0-9]*\)/x \1 \2 \3/' <<<"$line")"
    srss=$(memory $standin_pid) sfds=$(descriptors $standin_pid)
    printf '%5s %14s %10s %16s %12s\n' "$run" "$rss" "$fds" "$srss" "$sfds"
    [ -n "$first" ] || first="$rss $fds $srss $sfds"
    last="$rss $fds $srss $sfds"
  done
  sleep 1
done
set +e; wait $auto_pid; auto_rc=$?; set -e
auto_pid=""
[ $auto_rc -eq 0 ] || { echo "soak: the auto ended with $auto_rc:"; cat "$scratch/auto.err"; }

echo "stats" >&3
sleep 1
writes=$(grep -o 'writes=[0-9]*' "$scratch/standin.out" | tail -1 | cut -d= -f2)
echo "quit" >&3
exec 3>&-
wait $standin_pid 2>/dev/null || true
standin_pid=""

runs=$seen
echo "soak: $runs runs, stand-in stored ${writes:-?} writes (expected $((runs * 100)))"
[ -n "$first" ] || { echo "soak: no run finished"; exit 1; }
read -r a0 f0 s0 g0 <<<"$first"; read -r a1 f1 s1 g1 <<<"$last"
flat() { # first last: within 10% and 1 MiB
  local d=$(( $2 - $1 )); [ $d -le $(( $1 / 10 )) ] || [ $d -le 1024 ]
}
ok=1
flat "$a0" "$a1" || { echo "soak: the auto's memory grew from $a0 to $a1 KiB"; ok=0; }
flat "$s0" "$s1" || { echo "soak: the stand-in's memory grew from $s0 to $s1 KiB"; ok=0; }
# A connection being closed at the moment of sampling may count once more.
[ "$f1" -le $((f0 + 2)) ] || { echo "soak: the auto's descriptors went from $f0 to $f1"; ok=0; }
[ "$g1" -le $((g0 + 2)) ] || { echo "soak: the stand-in's descriptors went from $g0 to $g1"; ok=0; }
[ "${writes:-0}" = $((runs * 100)) ] || { echo "soak: writes were lost"; ok=0; }
[ $ok -eq 1 ] && echo "soak: memory and descriptors flat, every write arrived"
[ $ok -eq 1 ]

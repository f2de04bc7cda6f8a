#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour
# sanitizers) in a build tree of their own and runs each for a short time.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# SECONDS per target, default 60. TARGET names as in fuzz/targets
# (tokenizer, ...); default all that the tree builds.
# ZA_FUZZ_BUILD selects the build tree (default build/fuzz), ZA_FUZZ_JOBS the
# number of compile jobs (default 2).
# Exit status: 0 when no target found a fault, 1 when one did (the reproducer
# is named in the output; add it to fuzz/corpus/<target>/ once it is fixed),
# 2 on a usage or build error.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "fuzz: $*" >&2; exit 2; }

seconds=60
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1; shift
fi
[ "$seconds" -gt 0 ] || die "SECONDS must be positive"
build=${ZA_FUZZ_BUILD:-build/fuzz}
jobs=${ZA_FUZZ_JOBS:-2}

command -v clang++ >/dev/null || die "clang++ is missing (scripts/install-deps.sh fuzz)"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DZA_BUILD_FUZZ=ON -DZA_BUILD_APP=OFF -DZA_BUILD_TESTS=OFF >/dev/null \
  || die "configure failed in $build"

all=()
for f in fuzz/targets/fuzz_*.cpp; do
  t=$(basename "$f" .cpp); all+=("${t#fuzz_}")
done
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${all[@]}")

# Only the targets whose libraries exist in this tree are configured.
built=()
targets=$(ninja -C "$build" -t targets all 2>/dev/null || true)
for t in "${wanted[@]}"; do
  [ -f "fuzz/targets/fuzz_$t.cpp" ] || die "no fuzz target '$t' (have: ${all[*]})"
  if grep -q "^fuzz_$t:" <<<"$targets"; then
    built+=("$t")
  else
    echo "fuzz: $t is not built in this tree yet (its library is missing); skipped"
  fi
done
[ ${#built[@]} -gt 0 ] || die "nothing to fuzz"
cmake --build "$build" -j "$jobs" --target "${built[@]/#/fuzz_}" >/dev/null \
  || die "build failed (run: cmake --build $build --target fuzz_<name>)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
summary=()
for t in "${built[@]}"; do
  work=$build/fuzz-work/$t
  artifacts=$build/fuzz-artifacts/$t
  mkdir -p "$work" "$artifacts"
  log=$build/fuzz-work/$t.log
  echo "== fuzz $t for ${seconds}s"
  set +e
  "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
  if [ $rc -eq 0 ]; then
    summary+=("$t|ok|$runs|$cov|")
  else
    failed=1
    found=$(ls -t "$artifacts" 2>/dev/null | head -1)
    summary+=("$t|FAULT|$runs|$cov|$artifacts/$found")
    grep -E 'ERROR|SUMMARY|runtime error|==[0-9]+==' "$log" | head -8 | sed 's/^/    /'
  fi
done

echo
printf '%-14s %-6s %12s %8s  %s\n' target result runs coverage reproducer
for row in "${summary[@]}"; do
  IFS='|' read -r t r n c a <<<"$row"
  printf '%-14s %-6s %12s %8s  %s\n' "$t" "$r" "$n" "$c" "$a"
done
exit $failed

#!/usr/bin/env bash
# The emulated 32-bit machine (scripts/lib/guest32.sh): its refusals of bad
# arguments, and one run of a small 32-bit Windows program inside it, which
# must come back with the program's output, its exit code, a file it wrote
# into a shared directory and the emulation's time factor. Where the
# machine is not made, only the refusals are checked (and it says so).
# Exit codes: 0 passed, 1 a check failed, 3 the machine did not start or
# did not finish (nothing was tested).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
guest=$root/scripts/lib/guest32.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # name expected got
  if [ "$2" = "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1: got '$3', expected '$2'"
    failures=$((failures + 1))
  fi
}

# Refused before any machine starts: exit code 2 and a line saying why.
# arguments | what the message names
for c in "run|no command" "run --share $work/missing -- true|not a directory" \
         "run --timeout soon -- true|--timeout" "run --timeout 0 -- true|--timeout" \
         "run --bogus -- true|unknown option" "start-make|usage" "frobnicate|usage"; do
  IFS='|' read -r args says <<<"$c"
  rc=0
  # shellcheck disable=SC2086 # the arguments are words on purpose
  err=$("$guest" $args 2>&1 >/dev/null) || rc=$?
  check "refuses '$args'" "2 yes" "$rc $(grep -q -- "$says" <<<"$err" && echo yes || echo no)"
done

if ! "$guest" ready >/dev/null; then
  echo "guest32_test: the emulated machine is not made (scripts/lib/guest32.sh make): only the refusals were checked"
  [ $failures -eq 0 ] || exit 1
  exit 0
fi

# A 32-bit program: its pointer width, a file written beside it, the time
# factor it was given, and an exit code of its own.
cat >"$work/probe.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char **argv)
{
    const char *factor = getenv("ZA_TIME_FACTOR");
    FILE *f = argc > 1 ? fopen(argv[1], "w") : NULL;
    if (!f)
        return 2;
    fprintf(f, "written by a %u-bit program\n", (unsigned)(8 * sizeof(void *)));
    fclose(f);
    printf("pointer bits %u, time factor %s\n", (unsigned)(8 * sizeof(void *)), factor ? factor : "none");
    return 7;
}
C
i686-w64-mingw32-gcc -O1 -static -o "$work/probe.exe" "$work/probe.c"
rc=0
(cd "$work" && "$guest" run --share "$work" --timeout 600 -- \
  bash -c 'echo "cwd $PWD"; echo "to stderr" >&2; /usr/lib/wine/wine probe.exe "Z:$PWD/out.txt"') \
  >"$work/stdout" 2>"$work/stderr" || rc=$?
if [ "$rc" = 124 ] || [ "$rc" = 125 ]; then
  # The machine itself did not run (see its lines above): nothing was tested.
  echo "guest32_test: the emulated machine did not run the program (status $rc)"
  tail -n 20 "$work/stderr"
  exit 3
fi
check "the program's exit code" 7 "$rc"
check "its output" "pointer bits 32, time factor $("$guest" factor)" "$(tr -d '\r' <"$work/stdout" | grep '^pointer bits' || true)"
check "the working directory is the shared one" "cwd $(cd "$work" && pwd -P)" "$(grep '^cwd' "$work/stdout" || true)"
check "standard error apart" "to stderr" "$(grep -x 'to stderr' "$work/stderr" || true)"
check "the file it wrote in the share" "written by a 32-bit program" "$(cat "$work/out.txt" 2>/dev/null | tr -d '\r' || true)"
grep '^guest32: guest run' "$work/stderr" || true

# A command that outlasts its bound: the machine is stopped, status 124.
rc=0
"$guest" run --timeout 5 -- sleep 600 >/dev/null 2>&1 || rc=$?
check "a run past --timeout is stopped" 124 "$rc"

if [ $failures -ne 0 ]; then
  echo "guest32_test: $failures failed"
  sed 's/^/  stderr: /' "$work/stderr" | tail -n 20
  exit 1
fi
echo "guest32_test: all passed"

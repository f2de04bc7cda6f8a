#!/usr/bin/env bash
# run_scenario.sh picks the expected transcript by the program's bitness
# where Windows answers 32- and 64-bit programs differently: a 32-bit
# program's against <scenario>.32bit.txt when there is one, every other
# against <scenario>.txt. A wrong pick passes a wrong transcript or fails a
# right one. The programs are hand-made PE headers; a stand-in emulator
# prints the transcript each case gives it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# pe NAME MACHINE: "MZ", the PE header's offset (128) at 0x3c, the
# signature and the machine field there (little-endian, octal escapes).
pe() {
  local file=$work/$1
  printf 'MZ' >"$file"
  head -c 58 /dev/zero >>"$file"
  printf '\200\000\000\000' >>"$file"
  head -c 64 /dev/zero >>"$file"
  printf "%b" "PE\\0\\0$2" >>"$file"
  head -c 64 /dev/zero >>"$file"
}
pe i386.exe '\0114\0001'
pe amd64.exe '\0144\0206'
mkdir -p "$work/expected"
printf 'common\nwide\n' >"$work/expected/split.txt"
printf 'common\nnarrow\n' >"$work/expected/split.32bit.txt"
printf 'common\nwide\n' >"$work/expected/single.txt"
cat >"$work/emulator" <<'SH'
#!/bin/sh
cat "$TRANSCRIPT"
SH
chmod +x "$work/emulator"

failures=0
# program | scenario | transcript printed (file in expected/) | platform | pass or fail
for c in "i386.exe|split|split.32bit.txt|windows|pass" \
         "i386.exe|split|split.txt|windows|fail" \
         "amd64.exe|split|split.txt|windows|pass" \
         "amd64.exe|split|split.32bit.txt|windows|fail" \
         "i386.exe|single|single.txt|windows|pass" \
         "i386.exe|split|split.txt|layer|pass"; do
  IFS='|' read -r program scenario transcript platform want <<<"$c"
  got=pass
  TRANSCRIPT=$work/expected/$transcript bash "$here/run_scenario.sh" "$platform" "$work/$program" \
    "$scenario" "$work/expected" "$work/out" "$work/emulator" >"$work/log" 2>&1 || got=fail
  if [ "$got" = "$want" ]; then
    echo "ok   $c"
  else
    echo "FAIL $c: $got"
    sed 's/^/     /' "$work/log"
    failures=$((failures + 1))
  fi
done

# A time factor that is no small whole number is refused, not used.
rc=0
ZA_TIME_FACTOR=fast TRANSCRIPT=$work/expected/split.txt bash "$here/run_scenario.sh" windows \
  "$work/amd64.exe" split "$work/expected" "$work/out" "$work/emulator" >/dev/null 2>&1 || rc=$?
if [ $rc -eq 2 ]; then echo "ok   ZA_TIME_FACTOR=fast refused"; else echo "FAIL ZA_TIME_FACTOR=fast: status $rc"; failures=$((failures + 1)); fi

[ $failures -eq 0 ] || { echo "run_scenario_test: $failures failed"; exit 1; }

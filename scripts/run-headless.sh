#!/usr/bin/env bash
# The main job without a display: under a virtual X display, start the
# stand-in's window and the auto for one device, press Blue with the mouse as
# a person would, wait for the run to end, print the stand-in's slot table,
# save screenshots of both windows, and end both programs cleanly.
# Exit code 0 only when slots 1 to 100 hold "blue" and both programs ended
# normally.
# Usage: scripts/run-headless.sh BIN_DIR DEVICE SCREENSHOT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/run-common.sh"

if [ $# -ne 3 ]; then
  echo "usage: $0 BIN_DIR DEVICE SCREENSHOT_DIR" >&2
  exit 2
fi
bin=$1 device=$2 shots=$3
za_check_binaries "$bin"
for tool in Xvfb xdotool /usr/bin/import; do
  command -v "$tool" >/dev/null || { echo "run: $tool is missing (scripts/install-deps.sh app)" >&2; exit 1; }
done
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)
work=$(za_private_station)
export W32_STATION=$work/station
# Qt wants a private runtime directory; a bare root session has none.
[ -n "${XDG_RUNTIME_DIR:-}" ] || export XDG_RUNTIME_DIR=$work
xvfb_pid="" view_pid="" auto_pid=""

cleanup() {
  [ -n "$auto_pid" ] && za_stop "$auto_pid"
  [ -n "$view_pid" ] && za_stop "$view_pid"
  exec 4>&- 2>/dev/null || true
  [ -n "$xvfb_pid" ] && za_stop "$xvfb_pid"
  cp "$work"/*.log "$work"/*.out "$work"/*.err "$shots/" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "run: $*" >&2
  for f in "$work"/auto.out "$work"/standin.log; do
    [ -s "$f" ] && { printf "\n--- %s:\n" "$(basename "$f")" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}

# A display of our own; Xvfb picks a free number and tells it on fd 5.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
za_wait_for_line "$work/display" '^[0-9]+$' 10 || fail "Xvfb did not start"
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY
unset XAUTHORITY

# The stand-in reads console commands from a pipe that this script holds.
mkfifo "$work/console"
exec 4<>"$work/console"
"$bin/infodriver-standin-view" --device "$device" --log "$work/standin.log" \
  <"$work/console" >"$work/view.out" 2>"$work/view.err" &
view_pid=$!

# console COMMAND REGEX SECONDS: send a command and wait for its answer
# line; `answer` holds the lines that came since the command was sent.
answer="" answer_start=0
console() {
  local status=0
  answer_start=$(wc -l <"$work/view.out")
  echo "$1" >&4
  za_wait_for_new_line "$work/view.out" "$answer_start" "$2" "$3" || status=$?
  answer=$(tail -n +"$((answer_start + 1))" "$work/view.out")
  return $status
}
console "echo ready" '^ok echo ready$' 15 || fail "the infodriver stand-in did not start"

"$bin/zembrotAuto" "$device" >"$work/auto.out" 2>&1 &
auto_pid=$!

# find_window TITLE SECONDS: the X window id of a top-level window. The
# auto's "NO ZEMBROT" box (no connection) ends the wait at once.
find_window() {
  local deadline=$((SECONDS + $2)) id
  while [ $SECONDS -lt "$deadline" ]; do
    # Only mapped windows: the auto's window exists unmapped while its
    # constructor shows a box.
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    if xdotool search --onlyvisible --name '^NO ZEMBROT$' >/dev/null 2>&1; then
      echo "the auto says it cannot connect to the infodriver" >&2
      return 1
    fi
    kill -0 "$auto_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
auto_win=$(find_window "^DEV $device - zembrot infodriver external\$" 15) ||
  fail "the auto's window did not appear"
view_win=$(xdotool search --onlyvisible --name "^Infodriver stand-in - device $device\$" 2>/dev/null |
  head -n 1 || true)
[ -n "$view_win" ] || fail "the stand-in's window did not appear"

# Without a window manager both windows open at the top left: put them side
# by side so that the click lands on the auto.
xdotool windowmove "$auto_win" 0 0
xdotool windowmove "$view_win" 330 0
sleep 0.5

# Blue is the form's first push button (app/zembrotAuto.ui: the left end of
# the one row under the menu and tool bars). Where that lands depends on the
# style and the fonts, so it is read from the window as drawn.
blue="" deadline=$((SECONDS + 10))
while [ -z "$blue" ] && [ $SECONDS -lt $deadline ]; do
  if /usr/bin/import -window "$auto_win" "$work/auto-window.png" 2>/dev/null; then
    blue=$(/usr/bin/convert "$work/auto-window.png" -colorspace Gray -depth 8 txt:- |
      awk -f "$here/find-button.awk") || blue=""
  fi
  [ -n "$blue" ] || sleep 0.2
done
if [ -z "$blue" ]; then
  cp "$work/auto-window.png" "$shots/" 2>/dev/null || true
  fail "no push button in the auto's window (the last look: $shots/auto-window.png)"
fi
read -r blue_x blue_y <<<"$blue"
echo "run: pressing Blue (at $blue_x,$blue_y in the auto's window)"
# One more press if the first brought no write: a click that comes while the
# window is still settling can be lost.
pressed=0
for _ in 1 2; do
  xdotool mousemove --window "$auto_win" "$blue_x" "$blue_y" click 1
  console "wait writes 1 3000" '^(ok|error:) wait writes 1' 10 || true
  if grep -q '^ok wait writes 1' <<<"$answer"; then
    pressed=1
    break
  fi
done
[ $pressed -eq 1 ] || fail "the click did not start a run"
echo "run: writing slots 1 to 100, one every 100 ms"
console "wait writes 100 30000" '^(ok|error:) wait writes 100' 40 || true
grep -q '^ok wait writes 100' <<<"$answer" || fail "the run did not write 100 slots"
# One interval more: the run's last tick stops its timer and writes nothing.
console "sleep 300" '^ok sleep 300$' 10 || fail "the stand-in stopped answering"

console "dump" '^ok dump [0-9]+$' 10 || fail "no table from the stand-in"
# "ok dump N" comes first, then N lines.
entries=$(grep -m 1 '^ok dump' <<<"$answer" | awk '{print $3}')
if [ "$entries" -gt 0 ]; then
  za_wait_for_new_line "$work/view.out" "$((answer_start + entries))" '^slot ' 10 ||
    fail "the stand-in's table ended early"
fi
table=$(tail -n +"$((answer_start + 1))" "$work/view.out" | head -n "$((entries + 1))")

echo "run: the stand-in's slot table:"
echo "$table" | awk '
  /^ok dump/ { print "  " $3 " slots written"; next }
  /^slot / { printf "  %3d %-6s", $2, $3; if (++n % 10 == 0) printf "\n" }
  END { if (n % 10) printf "\n" }'

expected=$(for i in $(seq 1 100); do echo "slot $i \"blue\""; done)
got=$(echo "$table" | grep '^slot ' || true)

# Screenshots once the grid shows the run.
/usr/bin/import -window "$auto_win" "$shots/zembrotAuto.png"
/usr/bin/import -window "$view_win" "$shots/infodriver-standin-view.png"
/usr/bin/import -window root "$shots/screen.png"
echo "run: screenshots in $shots (zembrotAuto.png, infodriver-standin-view.png, screen.png)"

# The stand-in's quit sends the closing notice; the auto closes with it.
echo "quit" >&4
za_wait_for_exit "$view_pid" 10 || fail "the stand-in did not end"
wait "$view_pid" && view_status=0 || view_status=$?
view_pid=""
za_wait_for_exit "$auto_pid" 10 || fail "the auto did not close after the closing notice"
wait "$auto_pid" && auto_status=0 || auto_status=$?
auto_pid=""
echo "run: stand-in exit code $view_status, zembrotAuto exit code $auto_status"

if [ "$got" != "$expected" ]; then
  fail "slots 1 to 100 do not all hold \"blue\""
fi
[ "$view_status" -eq 0 ] && [ "$auto_status" -eq 0 ] || fail "a program did not end normally"
echo "run: done: slots 1 to 100 hold \"blue\""

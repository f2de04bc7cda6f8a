#!/usr/bin/env bash
# The Windows build of the auto and of the stand-in's view as a person uses
# them: real windows under Wine's X11 driver on a private Xvfb, clicked with
# xdotool.
#
#   wine-app.sh test BIN_DIR OUT_DIR          every scenario below
#   wine-app.sh run BIN_DIR OUT_DIR DEVICE    the main job: Blue, the table,
#                                             screenshots, a clean end
#
# Scenarios of "test" (device numbers are the scenarios' own):
#   no-device     no argument: the box "NO ZEMBROT" / "This auto needs a
#                 command line device number"; OK ends the program with 0
#   no-driver     no infodriver for the device: "NO ZEMBROT" / "Can't connect
#                 to zembrot infodriver"; OK ends the program with 0
#   library-path  KX_ROOT and KX_SYSTEM (backslash paths) name a directory
#                 of Qt's plug-ins: a copy of the program without plug-ins
#                 starts with the ones from there, the one there is loaded
#                 before the one beside the program, and with plug-ins
#                 nowhere the program cannot start
#   blue          a click on Blue: slots 1 to 100 hold "blue"
#   pink          "Include aliens" ticked and Pink pressed (keyboard): 200
#                 writes, "green" then "pink" for slots 1 to 100 in order
#   closing       the driver's closing notice closes the auto with code 0
# The boxes' texts are read as Windows lets a person copy them (Ctrl+C on
# the box, then the clipboard). Screenshots and logs go to OUT_DIR. BIN_DIR
# holds the programs with their DLLs (a Windows build tree's bin/ or an
# unpacked package). Exit code 0 only when everything passed.
# ZA_STANDIN_BIN: where infodriver-standin-view.exe is, if not in BIN_DIR;
# ZA_WINE_APP_PREFIX: the Wine prefix to use (made when missing);
# ZA_AUTO_PATH: a directory put on the auto's path (where Windows finds the
# control system's dravlet32.dll and VEZOVO32.dll on a plant);
# ZA_WINE_APP_SCENARIOS: some of "no-device no-driver library-path blue"
# (blue goes on with pink and closing) instead of all;
# ZA_AUTO_WINEDEBUG: Wine's debug channels for the auto (its standard error
# is kept in OUT_DIR/<scenario>.err).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() { echo "usage: wine-app.sh test BIN_DIR OUT_DIR | run BIN_DIR OUT_DIR DEVICE" >&2; exit 2; }
[ $# -ge 3 ] || usage
mode=$1 bin=$2 out=$3 run_device=${4:-1}
case "$mode" in
  test) [ $# -eq 3 ] || usage ;;
  run) [ $# -eq 4 ] || usage ;;
  *) usage ;;
esac
[ -f "$bin/zembrotAuto.exe" ] || { echo "wine-app: no zembrotAuto.exe in $bin" >&2; exit 2; }
standin_bin=${ZA_STANDIN_BIN:-$bin}
[ -f "$standin_bin/infodriver-standin-view.exe" ] ||
  { echo "wine-app: no infodriver-standin-view.exe in $standin_bin" >&2; exit 2; }
for tool in Xvfb xdotool xclip /usr/bin/import; do
  command -v "$tool" >/dev/null || { echo "wine-app: $tool is missing (scripts/install-deps.sh windows-app)" >&2; exit 1; }
done
bin=$(cd "$bin" && pwd)
standin_bin=$(cd "$standin_bin" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
shots=$out/screenshots
mkdir -p "$shots"
work=$(mktemp -d "${TMPDIR:-/tmp}/za-wine-app.XXXXXX")
failures=0
xvfb_pid="" view_pid="" auto_pid=""

say() { echo "wine-app: $*"; }
bad() { echo "wine-app: FAILED: $*" >&2; failures=$((failures + 1)); }
# Z: is the Linux root under Wine.
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

stop_pid() { # PID: end a program of ours that is still there
  local pid=$1
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  wait_exit "$pid" 3 || kill -KILL "$pid" 2>/dev/null || true
}
cleanup() {
  [ -n "$auto_pid" ] && stop_pid "$auto_pid"
  [ -n "$view_pid" ] && stop_pid "$view_pid"
  exec 4>&- 2>/dev/null || true
  [ -n "${WINEPREFIX:-}" ] && "$here/wine-server.sh" stop "$WINEPREFIX" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && stop_pid "$xvfb_pid"
  cp "$work"/*.log "$work"/*.out "$work"/*.err "$out/" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- waiting, bounded ---------------------------------------------------------
# Windows programs end their lines with CR LF.
lines_of() { tr -d '\r' <"$1" 2>/dev/null || true; }
wait_line() { # FILE SKIP REGEX SECONDS: a line after the first SKIP ones matches
  local deadline=$((SECONDS + $4))
  while [ $SECONDS -lt "$deadline" ]; do
    lines_of "$1" | tail -n +"$(($2 + 1))" | grep -Eq -- "$3" && return 0
    sleep 0.1
  done
  return 1
}
wait_exit() { # PID SECONDS
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt "$deadline" ]; do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}
exit_code() { # PID SECONDS: sets `code` to the exit code, or "none" when it did not end
  code=none
  wait_exit "$1" "$2" || return 0
  code=0
  wait "$1" || code=$?
}
find_window() { # REGEX SECONDS [PID]: the X window id of a mapped window
  local deadline=$((SECONDS + $2)) id
  while [ $SECONDS -lt "$deadline" ]; do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    [ -n "${3:-}" ] && ! kill -0 "$3" 2>/dev/null && return 1
    sleep 0.2
  done
  return 1
}

# --- the display, the prefix, the server --------------------------------------
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
deadline=$((SECONDS + 10))
until grep -Eq '^[0-9]+$' "$work/display" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { echo "wine-app: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY
unset XAUTHORITY

case "$(od -An -tx2 -j$(( $(od -An -tu4 -j60 -N4 "$bin/zembrotAuto.exe" | tr -d ' ') + 4 )) -N2 "$bin/zembrotAuto.exe" | tr -d ' ')" in
  8664) winearch=win64 ;;
  *) winearch=win32 ;;
esac
# One prefix per output directory (or ZA_WINE_APP_PREFIX), kept between
# runs (its creation is the slow part); the X11 driver gives real windows.
prefix=${ZA_WINE_APP_PREFIX:-$out/wineprefix}
"$here/wine-prefix.sh" "$prefix" "$winearch" x11
WINEPREFIX=$(cd "$prefix" && pwd)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$here/wine-server.sh" start "$WINEPREFIX"

auto_winepath=""
[ -n "${ZA_AUTO_PATH:-}" ] && auto_winepath=$(winpath "$(cd "$ZA_AUTO_PATH" && pwd)")
auto() { # LOGNAME ARGS...: start the auto in the background
  local name=$1; shift
  # From C:\, as from a desktop: with a Linux directory as the current one,
  # Qt's own plug-in path (a Linux path in the Qt build) would be found on Z:.
  cd "$WINEPREFIX/drive_c"
  WINEPATH=$auto_winepath WINEDEBUG=${ZA_AUTO_WINEDEBUG:-$WINEDEBUG} \
    "$here/wine-run.sh" "$bin/zembrotAuto.exe" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  auto_pid=$!
  cd - >/dev/null
}

# --- the stand-in, driven through its console ---------------------------------
start_view() { # DEVICE
  rm -f "$work/console"
  mkfifo "$work/console"
  exec 4<>"$work/console"
  : >"$work/view.out"
  cd "$WINEPREFIX/drive_c" # as the auto, for the same reason
  "$here/wine-run.sh" "$standin_bin/infodriver-standin-view.exe" --device "$1" --log "$(winpath "$work/standin.log")" \
    <"$work/console" >"$work/view.out" 2>"$work/view.err" &
  view_pid=$!
  cd - >/dev/null
  console "echo ready" '^ok echo ready$' 30
}
answer="" answer_start=0
console() { # COMMAND REGEX SECONDS: `answer` holds the lines since the command
  local status=0
  answer_start=$(lines_of "$work/view.out" | wc -l)
  echo "$1" >&4
  wait_line "$work/view.out" "$answer_start" "$2" "$3" || status=$?
  answer=$(lines_of "$work/view.out" | tail -n +"$((answer_start + 1))")
  return $status
}
table() { # prints the "slot N "text"" lines of a dump
  console "dump" '^ok dump [0-9]+$' 10 || return 1
  local entries
  entries=$(grep -m 1 '^ok dump' <<<"$answer" | awk '{print $3}')
  if [ "$entries" -gt 0 ]; then
    wait_line "$work/view.out" "$((answer_start + entries))" '^slot ' 10 || return 1
  fi
  lines_of "$work/view.out" | tail -n +"$((answer_start + 2))" | head -n "$entries"
}
quit_view() {
  [ -n "$view_pid" ] || return 0
  echo "quit" >&4 || true
  exit_code "$view_pid" 15
  view_pid=""
  exec 4>&-
  [ "$code" = 0 ] || bad "the stand-in ended with exit code $code"
}

# --- the form -----------------------------------------------------------------
# Blue sits at the left of the form's one row under the (empty) menu and tool
# bars, whose heights depend on Wine's fonts: a click that starts no run is
# tried a little lower (a miss lands on empty space or on the empty bars).
blue_y=""
click_blue() { # WINDOW: clicks Blue, true once a run started
  local y
  for y in ${blue_y:-44 52 36 60 68 28 76}; do
    xdotool mousemove --window "$1" 45 "$y" click 1
    if console "wait writes $(( $(writes) + 1 )) 1500" '^(ok|error:) wait writes' 10 &&
       grep -q '^ok wait writes' <<<"$answer"; then
      blue_y=$y
      return 0
    fi
  done
  return 1
}
writes() {
  console "stats" '^ok stats ' 10 >/dev/null || true
  sed -n 's/^ok stats writes=\([0-9]*\).*/\1/p' <<<"$answer" | head -n 1
}
shoot() { # WINDOW NAME
  /usr/bin/import -window "$1" "$shots/$2.png" 2>/dev/null || bad "no screenshot $2.png"
}

# Reads a box as a person can: its title, and the text that Ctrl+C copies.
read_box() { # WINDOW -> box_title, box_text
  box_title=$(xdotool getwindowname "$1" 2>/dev/null || true)
  box_text=""
  local _
  for _ in 1 2 3; do
    xdotool windowfocus --sync "$1" key ctrl+c 2>/dev/null || true
    sleep 0.5
    box_text=$(timeout 5 xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true)
    # What an earlier box left there does not count: the copy names its title.
    [ "$(sed -n 2p <<<"$box_text")" = "$box_title" ] && break
    box_text=""
  done
}
answer_box() { # WINDOW: presses OK (Return), or clicks it when that did nothing
  xdotool windowfocus --sync "$1" key Return 2>/dev/null || true
  sleep 1
  if xdotool search --onlyvisible --name '^NO ZEMBROT$' >/dev/null 2>&1; then
    xdotool windowfocus --sync "$1" key space 2>/dev/null || true
  fi
}

box_scenario() { # NAME EXPECTED_TEXT ARGS...: the auto shows the box, OK ends it with 0
  local name=$1 text=$2; shift 2
  say "$name: zembrotAuto.exe $*"
  auto "$name" "$@"
  local box
  if ! box=$(find_window '^NO ZEMBROT$' 30 "$auto_pid"); then
    bad "$name: no \"NO ZEMBROT\" box appeared"
    stop_pid "$auto_pid"; auto_pid=""
    return
  fi
  sleep 0.5
  shoot "$box" "$name-box"
  read_box "$box"
  [ "$box_title" = "NO ZEMBROT" ] || bad "$name: the box's title is '$box_title'"
  if ! grep -qxF -- "$text" <<<"$box_text"; then
    bad "$name: the box does not say '$text' (copied: $(tr '\n' '|' <<<"$box_text"))"
  fi
  say "$name: box '$box_title': $(sed -n 4p <<<"$box_text")"
  answer_box "$box"
  exit_code "$auto_pid" 20
  auto_pid=""
  [ "$code" = 0 ] || bad "$name: after OK the auto's exit code is $code, not 0"
}

no_device_text="This auto needs a command line device number"
no_driver_text="Can't connect to zembrot infodriver"

scenario_library_path() {
  # KX_ROOT\KX_SYSTEM\windows\lib goes first in Qt's library paths, before
  # Qt's own (the program's directory among them).
  local bare=$work/bare full=$work/full kx=$work/kx kxwin
  kxwin=$(winpath "$kx")
  mkdir -p "$bare" "$full" "$kx/site1/windows/lib" "$kx/empty/windows/lib"
  cp "$bin"/*.dll "$bin/zembrotAuto.exe" "$bare/"
  cp -r "$bare/." "$full/"
  cp -r "$bin/platforms" "$full/"
  cp -r "$bin/platforms" "$kx/site1/windows/lib/"
  if [ -d "$bin/styles" ]; then
    cp -r "$bin/styles" "$full/"
    cp -r "$bin/styles" "$kx/site1/windows/lib/"
  fi
  local bin_saved=$bin loaded
  # Plug-ins only under KX_ROOT\KX_SYSTEM: the program starts from there.
  bin=$bare
  KX_ROOT=$kxwin KX_SYSTEM=site1 box_scenario library-path "$no_driver_text" 4
  # Plug-ins in both places: the control system's directory is searched first.
  bin=$full
  KX_ROOT=$kxwin KX_SYSTEM=site1 ZA_AUTO_WINEDEBUG=-all,+loaddll box_scenario library-path-first "$no_driver_text" 4
  loaded=$(tr -d '\r' <"$work/library-path-first.err" | grep -i 'qwindows\.dll' || true)
  if grep -qi 'kx\\\\site1\\\\windows\\\\lib\\\\platforms\\\\qwindows.dll' <<<"$loaded"; then
    say "library-path-first: qwindows.dll was loaded from KX_ROOT\\KX_SYSTEM\\windows\\lib"
  else
    bad "library-path-first: qwindows.dll was not loaded from KX_ROOT\\KX_SYSTEM\\windows\\lib: $loaded"
  fi
  # Plug-ins nowhere: Qt cannot start, so the first run found them under KX_ROOT.
  bin=$bare
  say "library-path-none: no plug-ins beside the program nor under KX_ROOT=$kxwin KX_SYSTEM=empty"
  KX_ROOT=$kxwin KX_SYSTEM=empty auto library-path-none 4
  # Qt says so in a box of the system's own, titled with the program's name.
  local box
  if box=$(find_window '^zembrotAuto$' 30 "$auto_pid"); then
    shoot "$box" library-path-none-box
    read_box "$box"
    # Wine's own message box copies nothing; the screenshot shows its text.
    say "library-path-none: Qt's box '$box_title' (screenshot library-path-none-box.png)${box_text:+: $(sed -n 4p <<<"$box_text")}"
    xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
  fi
  exit_code "$auto_pid" 20
  if [ "$code" = none ]; then
    bad "library-path-none: without any plug-in the auto still runs"
    stop_pid "$auto_pid"
  elif [ "$code" = 0 ]; then
    bad "library-path-none: without any plug-in the auto ended with 0"
  else
    say "library-path-none: Qt cannot start without a platform plug-in (exit code $code)"
  fi
  auto_pid=""
  bin=$bin_saved
}

# The main job for DEVICE: returns with the view and the auto running.
blue_run() {
  local device=$1
  say "blue: the stand-in's view and zembrotAuto.exe for device $device"
  start_view "$device" || { bad "blue: the stand-in did not start"; return 1; }
  auto blue "$device"
  auto_win=$(find_window "^DEV $device - zembrot infodriver external\$" 30 "$auto_pid") ||
    { bad "blue: the auto's window did not appear"; return 1; }
  view_win=$(find_window "^Infodriver stand-in - device $device\$" 10) ||
    { bad "blue: the stand-in's window did not appear"; return 1; }
  xdotool windowmove "$auto_win" 0 0
  xdotool windowmove "$view_win" 420 0
  sleep 1
  say "blue: clicking Blue"
  click_blue "$auto_win" || { bad "blue: no click on Blue started a run"; return 1; }
  console "wait writes 100 30000" '^(ok|error:) wait writes 100' 40 || true
  grep -q '^ok wait writes 100' <<<"$answer" || { bad "blue: the run did not write 100 slots"; return 1; }
  # One interval more: the run's last tick stops its timer and writes nothing.
  console "sleep 300" '^ok sleep 300$' 10 || true
  local got expected
  got=$(table)
  expected=$(for i in $(seq 1 100); do echo "slot $i \"blue\""; done)
  say "blue: the stand-in's slot table:"
  grep '^slot ' <<<"$got" | awk '{ printf "  %3d %-6s", $2, $3; if (++n % 10 == 0) printf "\n" } END { if (n % 10) printf "\n" }'
  [ "$got" = "$expected" ] || { bad "blue: slots 1 to 100 do not all hold \"blue\""; return 1; }
  shoot "$auto_win" zembrotAuto
  shoot "$view_win" infodriver-standin-view
  /usr/bin/import -window root "$shots/screen.png" 2>/dev/null || true
  say "blue: slots 1 to 100 hold \"blue\""
}

scenario_pink() {
  # The form's row is Blue, Pink, the check box, in this tab order; the click
  # on Blue left the focus there. Space ticks the box and presses Pink, as a
  # person at the keyboard does.
  local before
  before=$(writes)
  say "pink: ticking \"Include aliens\" and pressing Pink (keyboard: Tab Tab Space, Shift+Tab Space)"
  xdotool windowfocus --sync "$auto_win" 2>/dev/null || true
  xdotool key --delay 150 Tab Tab space
  sleep 0.5
  shoot "$auto_win" zembrotAuto-aliens-ticked
  xdotool key --delay 150 shift+Tab space
  console "wait writes $((before + 200)) 40000" "^(ok|error:) wait writes $((before + 200))" 50 || true
  grep -q "^ok wait writes $((before + 200))" <<<"$answer" || { bad "pink: the run did not make 200 writes ($answer)"; return; }
  console "sleep 300" '^ok sleep 300$' 10 || true
  shoot "$auto_win" zembrotAuto-pink
  shoot "$view_win" infodriver-standin-view-pink
  local got expected
  got=$(lines_of "$work/standin.log" | sed -n 's/^IFD_WRITE_SLOT .*: slot \([0-9]*\) "\([^"]*\)": stored.*/\1 \2/p' | tail -n +"$((before + 1))")
  expected=$(for i in $(seq 1 100); do echo "$i green"; echo "$i pink"; done)
  if [ "$got" = "$expected" ]; then
    say "pink: 200 writes in order, \"green\" then \"pink\" for slots 1 to 100"
  else
    bad "pink: the writes were not green/pink for slots 1 to 100 in order (first: $(head -n 4 <<<"$got" | tr '\n' '|'), $(wc -l <<<"$got") in all)"
  fi
}

finish_closing() {
  say "closing: the stand-in sends its closing notice"
  console "closing" '^ok closing' 10 || bad "closing: the stand-in did not send it"
  exit_code "$auto_pid" 20
  auto_pid=""
  [ "$code" = 0 ] || bad "closing: the auto's exit code is $code, not 0"
  [ "$code" = 0 ] && say "closing: the auto closed with exit code 0"
  quit_view
}

started=$SECONDS
if [ "$mode" = run ]; then
  blue_run "$run_device" || true
  if [ -n "$auto_pid" ]; then
    # The stand-in's quit sends the closing notice; the auto closes with it.
    quit_view
    exit_code "$auto_pid" 20
    auto_pid=""
    say "zembrotAuto exit code $code"
    [ "$code" = 0 ] || bad "the auto did not end with 0 after the closing notice"
  fi
else
  wanted() { [[ " ${ZA_WINE_APP_SCENARIOS:-no-device no-driver library-path blue} " == *" $1 "* ]]; }
  wanted no-device && box_scenario no-device "$no_device_text"
  wanted no-driver && box_scenario no-driver "$no_driver_text" 2
  wanted library-path && scenario_library_path
  if wanted blue && blue_run 1; then
    scenario_pink
    finish_closing
  fi
fi
say "screenshots in $shots: $(cd "$shots" && ls | tr '\n' ' ')"
if [ $failures -gt 0 ]; then
  for f in "$work"/*.err "$work"/view.out; do
    [ -s "$f" ] && { printf -- "--- %s:\n" "$(basename "$f")" >&2; tail -n 15 "$f" >&2; }
  done
  say "$failures failure(s) in $((SECONDS - started)) s"
  exit 1
fi
say "all passed in $((SECONDS - started)) s"

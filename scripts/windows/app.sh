#!/usr/bin/env bash
# The Windows build of the auto and of the stand-in's view as a person uses
# them: real windows under Wine's X11 driver on a private Xvfb, clicked with
# xdotool. The main job is the native headless run's own (lib/job.sh); only
# the way a program starts differs.
#
#   app.sh test BIN_DIR OUT_DIR          every scenario below
#   app.sh run BIN_DIR OUT_DIR DEVICE    the main job: Blue, the table,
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
za_tag=wine-app
# shellcheck source=scripts/lib/za.sh
. "$here/../lib/za.sh"

usage() { echo "usage: app.sh test BIN_DIR OUT_DIR | run BIN_DIR OUT_DIR DEVICE" >&2; exit 2; }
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
za_need Xvfb xdotool xclip /usr/bin/import /usr/bin/convert
arch=$(za_pe_arch "$bin/zembrotAuto.exe") || { echo "wine-app: $bin/zembrotAuto.exe is no x86 Windows program" >&2; exit 2; }
if [ "$arch" = i686 ] && ! za_runs_32bit; then
  echo "wine-app: $bin/zembrotAuto.exe is 32-bit, and this machine runs no 32-bit programs" >&2
  exit 2
fi
bin=$(cd "$bin" && pwd)
standin_bin=$(cd "$standin_bin" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
za_shots=$out/screenshots
mkdir -p "$za_shots"
za_work=$(mktemp -d "${TMPDIR:-/tmp}/za-wine-app.XXXXXX")
failures=0

bad() { echo "wine-app: FAILED: $*" >&2; failures=$((failures + 1)); }

cleanup() {
  za_job_stop
  [ -n "${WINEPREFIX:-}" ] && "$here/server.sh" stop "$WINEPREFIX" 2>/dev/null || true
  za_stop_xvfb
  cp "$za_work"/*.log "$za_work"/*.out "$za_work"/*.err "$out/" 2>/dev/null || true
  rm -rf "$za_work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the display, the prefix, the server --------------------------------------
za_start_xvfb "$za_work" || { echo "wine-app: Xvfb did not start" >&2; exit 1; }
# One prefix per output directory (or ZA_WINE_APP_PREFIX), kept between
# runs (its creation is the slow part); the X11 driver gives real windows.
prefix=${ZA_WINE_APP_PREFIX:-$out/wineprefix}
"$here/prefix.sh" "$prefix" "$(za_winearch "$arch")" x11
za_wine_env "$prefix"
"$here/server.sh" start "$WINEPREFIX"

# How the Windows programs start: from C:\, as from a desktop (with a Linux
# directory as the current one, Qt's own plug-in path, a Linux path in the Qt
# build, would be found on Z:); the auto with ZA_AUTO_PATH on its path.
auto_winepath=""
[ -n "${ZA_AUTO_PATH:-}" ] && auto_winepath=$(za_winpath "$(cd "$ZA_AUTO_PATH" && pwd)")
za_launch() {
  local role=$1
  shift
  cd "$WINEPREFIX/drive_c"
  case "$role" in
    auto) WINEPATH=$auto_winepath WINEDEBUG=${ZA_AUTO_WINEDEBUG:-$WINEDEBUG} \
            exec "$here/run-program.sh" "$bin/zembrotAuto.exe" "$@" ;;
    view) exec "$here/run-program.sh" "$standin_bin/infodriver-standin-view.exe" "$@" ;;
  esac
}
za_program_path() { za_winpath "$1"; }

# --- the boxes ----------------------------------------------------------------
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
answer_box() { # WINDOW: presses OK (Return), or Space when that did nothing
  xdotool windowfocus --sync "$1" key Return 2>/dev/null || true
  sleep 1
  if xdotool search --onlyvisible --name '^NO ZEMBROT$' >/dev/null 2>&1; then
    xdotool windowfocus --sync "$1" key space 2>/dev/null || true
  fi
}
shoot() { # WINDOW NAME
  za_shoot "$1" "$za_shots/$2.png" || bad "no screenshot $2.png"
}

box_scenario() { # NAME EXPECTED_TEXT ARGS...: the auto shows the box, OK ends it with 0
  local name=$1 text=$2; shift 2
  za_say "$name: zembrotAuto.exe $*"
  za_job_start_auto "$name" "$@"
  local box
  if ! box=$(za_find_window '^NO ZEMBROT$' 30 "$za_auto_pid"); then
    bad "$name: no \"NO ZEMBROT\" box appeared"
    za_stop "$za_auto_pid"; za_auto_pid=""
    return
  fi
  sleep 0.5
  shoot "$box" "$name-box"
  read_box "$box"
  [ "$box_title" = "NO ZEMBROT" ] || bad "$name: the box's title is '$box_title'"
  if ! grep -qxF -- "$text" <<<"$box_text"; then
    bad "$name: the box does not say '$text' (copied: $(tr '\n' '|' <<<"$box_text"))"
  fi
  za_say "$name: box '$box_title': $(sed -n 4p <<<"$box_text")"
  answer_box "$box"
  za_exit_code "$za_auto_pid" 20
  [ "$za_code" != none ] || za_stop "$za_auto_pid"
  za_auto_pid=""
  [ "$za_code" = 0 ] || bad "$name: after OK the auto's exit code is $za_code, not 0"
}

no_device_text="This auto needs a command line device number"
no_driver_text="Can't connect to zembrot infodriver"

scenario_library_path() {
  # KX_ROOT\KX_SYSTEM\windows\lib goes first in Qt's library paths, before
  # Qt's own (the program's directory among them).
  local bare=$za_work/bare full=$za_work/full kx=$za_work/kx kxwin
  kxwin=$(za_winpath "$kx")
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
  loaded=$(za_lines "$za_work/library-path-first.err" | grep -i 'qwindows\.dll' || true)
  if grep -qi 'kx\\\\site1\\\\windows\\\\lib\\\\platforms\\\\qwindows.dll' <<<"$loaded"; then
    za_say "library-path-first: qwindows.dll was loaded from KX_ROOT\\KX_SYSTEM\\windows\\lib"
  else
    bad "library-path-first: qwindows.dll was not loaded from KX_ROOT\\KX_SYSTEM\\windows\\lib: $loaded"
  fi
  # Plug-ins nowhere: Qt cannot start, so the first run found them under KX_ROOT.
  bin=$bare
  za_say "library-path-none: no plug-ins beside the program nor under KX_ROOT=$kxwin KX_SYSTEM=empty"
  KX_ROOT=$kxwin KX_SYSTEM=empty za_job_start_auto library-path-none 4
  # Qt says so in a box of the system's own, titled with the program's name.
  local box
  if box=$(za_find_window '^zembrotAuto$' 30 "$za_auto_pid"); then
    shoot "$box" library-path-none-box
    read_box "$box"
    # Wine's own message box copies nothing; the screenshot shows its text.
    za_say "library-path-none: Qt's box '$box_title' (screenshot library-path-none-box.png)${box_text:+: $(sed -n 4p <<<"$box_text")}"
    xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
  fi
  za_exit_code "$za_auto_pid" 20
  if [ "$za_code" = none ]; then
    bad "library-path-none: without any plug-in the auto still runs"
    za_stop "$za_auto_pid"
  elif [ "$za_code" = 0 ]; then
    bad "library-path-none: without any plug-in the auto ended with 0"
  else
    za_say "library-path-none: Qt cannot start without a platform plug-in (exit code $za_code)"
  fi
  za_auto_pid=""
  bin=$bin_saved
}

scenario_pink() {
  # The form's row is Blue, Pink, the check box, in this tab order; the click
  # on Blue left the focus there. Space ticks the box and presses Pink, as a
  # person at the keyboard does.
  local before
  before=$(za_writes)
  za_say "pink: ticking \"Include aliens\" and pressing Pink (keyboard: Tab Tab Space, Shift+Tab Space)"
  xdotool windowfocus --sync "$za_auto_win" 2>/dev/null || true
  xdotool key --delay 150 Tab Tab space
  sleep 0.5
  shoot "$za_auto_win" zembrotAuto-aliens-ticked
  xdotool key --delay 150 shift+Tab space
  za_console "wait writes $((before + 200)) $(za_ms 40000)" "^(ok|error:) wait writes $((before + 200))" 50 || true
  grep -q "^ok wait writes $((before + 200))" <<<"$za_answer" ||
    { bad "pink: the run did not make 200 writes ($za_answer)"; return; }
  za_console "sleep 300" '^ok sleep 300$' 10 || true
  shoot "$za_auto_win" zembrotAuto-pink
  shoot "$za_view_win" infodriver-standin-view-pink
  local got expected
  got=$(za_lines "$za_work/standin.log" | sed -n 's/^IFD_WRITE_SLOT .*: slot \([0-9]*\) "\([^"]*\)": stored.*/\1 \2/p' |
    tail -n +"$((before + 1))")
  expected=$(for i in $(seq 1 100); do echo "$i green"; echo "$i pink"; done)
  if [ "$got" = "$expected" ]; then
    za_say "pink: 200 writes in order, \"green\" then \"pink\" for slots 1 to 100"
  else
    bad "pink: the writes were not green/pink for slots 1 to 100 in order (first: $(head -n 4 <<<"$got" | tr '\n' '|'), $(wc -l <<<"$got") in all)"
  fi
}

finish_closing() {
  za_say "closing: the stand-in sends its closing notice"
  za_console "closing" '^ok closing' 10 || bad "closing: the stand-in did not send it"
  za_exit_code "$za_auto_pid" 20
  [ "$za_code" != none ] || za_stop "$za_auto_pid"
  za_auto_pid=""
  if [ "$za_code" = 0 ]; then
    za_say "closing: the auto closed with exit code 0"
  else
    bad "closing: the auto's exit code is $za_code, not 0"
  fi
  za_job_quit
  [ "$za_view_status" = 0 ] || bad "the stand-in ended with exit code $za_view_status"
}

started=$SECONDS
za_say "zembrotAuto.exe is $arch; Wine prefix $WINEPREFIX"
if [ "$mode" = run ]; then
  za_job_blue "$run_device" || bad "the main job failed"
  za_job_quit
  za_say "stand-in exit code $za_view_status, zembrotAuto exit code $za_auto_status"
  [ "$za_view_status" = 0 ] || bad "the stand-in did not end with 0"
  [ "$za_auto_status" = 0 ] || bad "the auto did not end with 0 after the closing notice"
else
  wanted() { [[ " ${ZA_WINE_APP_SCENARIOS:-no-device no-driver library-path blue} " == *" $1 "* ]]; }
  wanted no-device && box_scenario no-device "$no_device_text"
  wanted no-driver && box_scenario no-driver "$no_driver_text" 2
  wanted library-path && scenario_library_path
  if wanted blue; then
    if za_job_blue 1; then
      scenario_pink
      finish_closing
    else
      bad "blue: the main job failed"
    fi
  fi
fi
za_say "screenshots in $za_shots: $(cd "$za_shots" && ls | tr '\n' ' ')"
if [ $failures -gt 0 ]; then
  for f in "$za_work"/*.err "$za_work"/view.out; do
    [ -s "$f" ] && { printf -- "--- %s:\n" "$(basename "$f")" >&2; tail -n 15 "$f" >&2; }
  done
  za_say "$failures failure(s) in $((SECONDS - started)) s"
  exit 1
fi
za_say "all passed in $((SECONDS - started)) s"

# shellcheck shell=bash
# Globals here are shared with the caller (set there or read there).
# shellcheck disable=SC2034,SC2154
# The main job under a private X display, the same for the native programs
# and for the Windows ones under Wine: the stand-in's window for a device
# (driven through its console), the auto for the same device, a click on
# Blue found in the auto's window as drawn, slots 1 to 100 holding "blue",
# screenshots, and a clean end through the stand-in's closing notice
# (sourced, not run; needs proc.sh, console.sh and x11.sh).
#
# The caller says how a program starts, the one thing the two runs differ
# in, by defining:
#   za_launch auto|view ARGS...  runs the program in the foreground (exec)
#   za_program_path PATH         PATH as that program sees it
# and sets za_work (a private directory), za_shots (screenshots) and za_tag
# (the prefix of messages).

za_view_pid="" za_auto_pid="" za_auto_win="" za_view_win=""
za_view_status="" za_auto_status=""

za_say() { echo "$za_tag: $*"; }
za_complain() { echo "$za_tag: $*" >&2; }

# za_job_start_view DEVICE: the stand-in's window, reading its console from a
# FIFO held on fd 4; true once it answers.
za_job_start_view() {
  za_view_out=$za_work/view.out
  rm -f "$za_work/console"
  mkfifo "$za_work/console"
  exec 4<>"$za_work/console"
  : >"$za_view_out"
  za_launch view --device "$1" --log "$(za_program_path "$za_work/standin.log")" \
    <"$za_work/console" >"$za_view_out" 2>"$za_work/view.err" &
  za_view_pid=$!
  za_console "echo ready" '^ok echo ready$' 30
}

# za_job_start_auto NAME ARGS...: the auto in the background; its output in
# za_work/NAME.out and NAME.err.
za_job_start_auto() {
  local name=$1
  shift
  za_launch auto "$@" >"$za_work/$name.out" 2>"$za_work/$name.err" &
  za_auto_pid=$!
}

# za_job_press_blue: finds Blue in the auto's window and clicks it; true once
# the stand-in took a write. One more press if the first brought none: a
# click that comes while the window is still settling can be lost.
za_job_press_blue() {
  local blue x y before _
  blue=$(za_find_button "$za_auto_win" "$za_work/auto-window.png" 10) || {
    cp "$za_work/auto-window.png" "$za_shots/" 2>/dev/null || true
    za_complain "no push button in the auto's window (the last look: $za_shots/auto-window.png)"
    return 1
  }
  read -r x y <<<"$blue"
  za_say "pressing Blue (at $x,$y in the auto's window)"
  before=$(za_writes)
  for _ in 1 2; do
    xdotool mousemove --window "$za_auto_win" "$x" "$y" click 1
    za_console "wait writes $((${before:-0} + 1)) $(za_ms 3000)" '^(ok|error:) wait writes' 10 || true
    grep -q '^ok wait writes' <<<"$za_answer" && return 0
  done
  za_complain "the click on Blue did not start a run"
  return 1
}

# za_job_blue DEVICE: the stand-in and the auto for DEVICE, Blue pressed,
# the run to its end, the table printed and checked, screenshots. Returns
# with both programs running (za_job_quit ends them).
za_job_blue() {
  local device=$1 width got expected
  za_job_start_view "$device" || { za_complain "the infodriver stand-in did not start"; return 1; }
  za_job_start_auto auto "$device"
  if ! za_auto_win=$(za_find_window "^DEV $device - zembrot infodriver external\$" 30 "$za_auto_pid"); then
    xdotool search --onlyvisible --name '^NO ZEMBROT$' >/dev/null 2>&1 &&
      za_complain "the auto says it cannot connect to the infodriver"
    za_complain "the auto's window did not appear"
    return 1
  fi
  za_view_win=$(za_find_window "^Infodriver stand-in - device $device\$" 10) ||
    { za_complain "the stand-in's window did not appear"; return 1; }
  # Without a window manager both windows open at the top left: side by
  # side, the click lands on the auto.
  width=$(xdotool getwindowgeometry --shell "$za_auto_win" 2>/dev/null | sed -n 's/^WIDTH=//p')
  xdotool windowmove "$za_auto_win" 0 0
  xdotool windowmove "$za_view_win" "$((${width:-400} + 20))" 0
  sleep 0.5
  za_job_press_blue || return 1
  za_say "writing slots 1 to 100, one every 100 ms"
  za_console "wait writes 100 $(za_ms 30000)" '^(ok|error:) wait writes 100' 40 || true
  grep -q '^ok wait writes 100' <<<"$za_answer" || { za_complain "the run did not write 100 slots"; return 1; }
  # One interval more: the run's last tick stops its timer and writes nothing.
  za_console "sleep 300" '^ok sleep 300$' 10 || { za_complain "the stand-in stopped answering"; return 1; }
  got=$(za_table) || { za_complain "no table from the stand-in"; return 1; }
  za_say "the stand-in's slot table ($(grep -c '^slot ' <<<"$got") slots written):"
  za_print_table <<<"$got"
  # Screenshots once the window shows the run.
  za_shoot "$za_auto_win" "$za_shots/zembrotAuto.png" || za_complain "no screenshot of the auto"
  za_shoot "$za_view_win" "$za_shots/infodriver-standin-view.png" || za_complain "no screenshot of the stand-in"
  za_shoot root "$za_shots/screen.png" || true
  za_say "screenshots in $za_shots (zembrotAuto.png, infodriver-standin-view.png, screen.png)"
  expected=$(for i in $(seq 1 100); do echo "slot $i \"blue\""; done)
  [ "$got" = "$expected" ] || { za_complain "slots 1 to 100 do not all hold \"blue\""; return 1; }
}

# za_job_quit: the stand-in's quit sends the closing notice, and the auto
# closes with it. Sets za_view_status and za_auto_status ("none": it did not
# end in time and was stopped).
za_job_quit() {
  za_view_status=none za_auto_status=none
  if [ -n "$za_view_pid" ]; then
    echo "quit" >&4 || true
    za_exit_code "$za_view_pid" 15
    za_view_status=$za_code
    [ "$za_code" != none ] || za_stop "$za_view_pid"
    za_view_pid=""
    exec 4>&- 2>/dev/null || true
  fi
  if [ -n "$za_auto_pid" ]; then
    za_exit_code "$za_auto_pid" 20
    za_auto_status=$za_code
    [ "$za_code" != none ] || za_stop "$za_auto_pid"
    za_auto_pid=""
  fi
}

# za_job_stop: ends whatever still runs (for a trap).
za_job_stop() {
  [ -z "$za_auto_pid" ] || za_stop "$za_auto_pid"
  [ -z "$za_view_pid" ] || za_stop "$za_view_pid"
  za_auto_pid="" za_view_pid=""
  exec 4>&- 2>/dev/null || true
}

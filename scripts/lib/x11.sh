# shellcheck shell=bash
# Globals here are shared with the caller (set there or read there).
# shellcheck disable=SC2034,SC2154
# A private X display, its windows and what they show (sourced, not run).

za_xvfb_pid=""

# za_start_xvfb DIR: a display of our own (Xvfb picks a free number and
# tells it on fd 5); DISPLAY names it. Files go to DIR.
za_start_xvfb() {
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$1/display" 2>"$1/xvfb.log" &
  za_xvfb_pid=$!
  za_wait_for_line "$1/display" '^[0-9]+$' 10 || return 1
  DISPLAY=:$(head -n 1 "$1/display")
  export DISPLAY
  unset XAUTHORITY
}

za_stop_xvfb() {
  [ -z "$za_xvfb_pid" ] || za_stop "$za_xvfb_pid"
  za_xvfb_pid=""
}

# za_find_window REGEX SECONDS [PID]: the X window id of a mapped window
# whose name matches (windows exist unmapped while a constructor shows a
# box). Gives up early when PID has ended.
za_find_window() {
  local deadline=$((SECONDS + $(za_seconds "$2"))) id
  while [ $SECONDS -lt "$deadline" ]; do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    [ -n "${3:-}" ] && ! kill -0 "$3" 2>/dev/null && return 1
    sleep 0.2
  done
  return 1
}

# za_shoot WINDOW FILE: a screenshot of a window ("root": the screen).
za_shoot() {
  /usr/bin/import -window "$1" "$2" 2>/dev/null
}

# za_find_button WINDOW SHOT SECONDS: "X Y", the centre of the window's
# first push button in window coordinates, read from the window as drawn
# (the style and the fonts decide where it lands); the last look is kept in
# SHOT.
za_find_button() {
  local deadline=$((SECONDS + $(za_seconds "$3"))) found
  while [ $SECONDS -lt "$deadline" ]; do
    if za_shoot "$1" "$2"; then
      found=$(/usr/bin/convert "$2" -colorspace Gray -depth 8 txt:- | awk -f "$za_lib/find-button.awk") &&
        { echo "$found"; return 0; }
    fi
    sleep 0.2
  done
  return 1
}

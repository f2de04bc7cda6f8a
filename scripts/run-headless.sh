#!/usr/bin/env bash
# The main job without a display: under a virtual X display, start the
# stand-in's window and the auto for one device, press Blue with the mouse as
# a person would, wait for the run to end, print the stand-in's slot table,
# save screenshots of both windows, and end both programs cleanly.
# Exit code 0 only when slots 1 to 100 hold "blue" and both programs ended
# normally. The same job under Wine: scripts/windows/app.sh run.
# Usage: scripts/run-headless.sh BIN_DIR DEVICE SCREENSHOT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
za_tag=run
# shellcheck source=scripts/lib/za.sh
. "$here/lib/za.sh"
# shellcheck source=scripts/lib/native.sh
. "$here/lib/native.sh"

if [ $# -ne 3 ]; then
  echo "usage: $0 BIN_DIR DEVICE SCREENSHOT_DIR" >&2
  exit 2
fi
bin=$(cd "$1" && pwd) device=$2
za_check_binaries "$bin"
za_need Xvfb xdotool /usr/bin/import /usr/bin/convert
mkdir -p "$3"
za_shots=$(cd "$3" && pwd)
za_work=$(za_private_station)
export W32_STATION=$za_work/station
# Qt wants a private runtime directory; a bare root session has none.
[ -n "${XDG_RUNTIME_DIR:-}" ] || export XDG_RUNTIME_DIR=$za_work

# How the native programs start.
za_launch() {
  case "$1" in
    auto) shift; exec "$bin/zembrotAuto" "$@" ;;
    view) shift; exec "$bin/infodriver-standin-view" "$@" ;;
  esac
}
za_program_path() { echo "$1"; }

cleanup() {
  za_job_stop
  za_stop_xvfb
  cp "$za_work"/*.log "$za_work"/*.out "$za_work"/*.err "$za_shots/" 2>/dev/null || true
  rm -rf "$za_work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  za_complain "$*"
  for f in "$za_work"/auto.out "$za_work"/auto.err "$za_work"/standin.log; do
    [ -s "$f" ] && { printf "\n--- %s:\n" "$(basename "$f")" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}

za_start_xvfb "$za_work" || fail "Xvfb did not start"
za_job_blue "$device" || fail "the main job failed"
za_job_quit
za_say "stand-in exit code $za_view_status, zembrotAuto exit code $za_auto_status"
[ "$za_view_status" = 0 ] && [ "$za_auto_status" = 0 ] || fail "a program did not end normally"
za_say "done: slots 1 to 100 hold \"blue\""

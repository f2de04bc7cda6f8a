#!/usr/bin/env bash
# The main job on a desktop: the stand-in's window and the auto's window for
# one device; the operator presses the buttons. Quitting the stand-in (its
# Driver menu, or closing its window) sends the closing notice, and the auto
# closes with it. Ctrl-C ends both.
# Usage: scripts/run-desktop.sh BIN_DIR DEVICE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
za_tag=run
# shellcheck source=scripts/lib/za.sh
. "$here/lib/za.sh"
# shellcheck source=scripts/lib/native.sh
. "$here/lib/native.sh"

bin=$1 device=$2
za_check_binaries "$bin"
work=$(za_private_station)
export W32_STATION=$work/station
# Qt wants a private runtime directory; a bare root session has none.
[ -n "${XDG_RUNTIME_DIR:-}" ] || export XDG_RUNTIME_DIR=$work
view_pid="" auto_pid=""
cleanup() {
  [ -n "$view_pid" ] && za_stop "$view_pid"
  [ -n "$auto_pid" ] && { za_wait_for_exit "$auto_pid" 3 || za_stop "$auto_pid"; }
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$bin/infodriver-standin-view" --device "$device" --no-stdin --log "$work/standin.log" &
view_pid=$!
if ! za_wait_for_line "$work/standin.log" 'is ready' 15; then
  echo "run: the infodriver stand-in did not start:" >&2
  cat "$work/standin.log" >&2 || true
  exit 1
fi
"$bin/zembrotAuto" "$device" &
auto_pid=$!
echo "run: stand-in (pid $view_pid) and zembrotAuto (pid $auto_pid) for device $device; quit the stand-in to end"
wait "$view_pid" || true
view_pid=""
za_wait_for_exit "$auto_pid" 5 || za_stop "$auto_pid"
auto_pid=""

#!/usr/bin/env bash
# Starts or stops the Wine server of a prefix for a run of many programs:
#   server.sh start|stop PREFIX
# start keeps one server for the run (programs then start in a fraction of
# the time) and lets Wine's background services (services.exe, explorer,
# winedevice...) come up now, detached from any output: had the first test
# program started them, they would hold its output pipe open and ctest would
# wait for them until the test's time-out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/za.sh
. "$here/../lib/za.sh"
die() { echo "wine-server: $*" >&2; exit 2; }
[ $# -eq 2 ] || die "usage: server.sh start|stop PREFIX"
action=$1
[ -f "$2/system.reg" ] || die "$2 is not a prepared prefix (scripts/windows/prefix.sh)"
za_wine_env "$2"
loader=$(za_wine_loader "$(za_prefix_winearch "$WINEPREFIX")")
case "$action" in
  start)
    "$za_wine_dir/wineserver" -p </dev/null >/dev/null 2>&1
    WINELOADER=$loader "$loader" cmd /c exit </dev/null >/dev/null 2>&1 || die "Wine cannot start a program in $WINEPREFIX"
    ;;
  stop)
    "$za_wine_dir/wineserver" -k 2>/dev/null || true
    "$za_wine_dir/wineserver" -w 2>/dev/null || true
    ;;
  *) die "unknown action '$action' (start or stop)" ;;
esac

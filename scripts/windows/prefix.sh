#!/usr/bin/env bash
# Prepares a private Wine prefix for the Windows test programs:
#   prefix.sh DIR win32|win64 [null|x11]
# Quiet debug channels, no Mono/Gecko installers, and a graphics driver:
# Wine's null driver (default) so that top-level windows work without any
# display, or its X11 driver for real windows on the X server in DISPLAY
# (the application's tests, on a private Xvfb). Reuses DIR when it was
# already prepared for the same architecture and driver. A new DIR starts
# as a copy of ZA_WINE_PREFIX_TEMPLATE when that names a prefix of the same
# architecture.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/za.sh
. "$here/../lib/za.sh"

die() { echo "wine-prefix: $*" >&2; exit 2; }
[ $# -eq 2 ] || [ $# -eq 3 ] || die "usage: prefix.sh DIR win32|win64 [null|x11]"
dir=$1 arch=$2 graphics=${3:-null}
case "$graphics" in
  null|x11) ;;
  *) die "unknown graphics driver '$graphics' (null or x11)" ;;
esac
case "$arch" in
  win32|win64) loader=$(za_wine_loader "$arch") ;;
  *) die "unknown architecture '$arch' (win32 or win64)" ;;
esac
[ -x "$loader" ] || die "the Wine loader $loader is not installed (scripts/install-deps.sh windows)"

mkdir -p "$dir"
za_wine_env "$dir"
dir=$WINEPREFIX
export WINEARCH=$arch WINELOADER=$loader
# Wine refuses a prefix owned by someone else; say so plainly.
[ -O "$dir" ] || die "$dir is not owned by $(id -un)"

stamp=$dir/.za-prefix
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$arch $graphics" ] && [ -f "$dir/system.reg" ]; then
  exit 0
fi
if [ -f "$dir/system.reg" ] && ! grep -q "^#arch=$arch\$" "$dir/system.reg"; then
  die "$dir holds a prefix of another architecture; remove it first"
fi

template=${ZA_WINE_PREFIX_TEMPLATE:-}
if [ ! -f "$dir/system.reg" ] && [ -n "$template" ] && [ -f "$template/system.reg" ] &&
   grep -q "^#arch=$arch\$" "$template/system.reg"; then
  # A copy of a prefix made before (the emulated 32-bit machine keeps one):
  # seconds there, where wineboot takes minutes.
  cp -a "$template/." "$dir/" || die "could not copy the prefix $template to $dir"
  rm -f "$stamp"
fi
if [ ! -f "$dir/system.reg" ]; then
  # Made without a display in any case; the driver is chosen below.
  DISPLAY="" "$loader" wineboot -i >/dev/null 2>&1 || die "wineboot failed for $dir"
  "$za_wine_dir/wineserver" -w
fi
"$loader" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$graphics" /f >/dev/null 2>&1 \
  || die "could not select the $graphics graphics driver"
"$za_wine_dir/wineserver" -w
echo "$arch $graphics" > "$stamp"

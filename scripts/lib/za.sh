# shellcheck shell=bash
# The scripts' shared library: `. "$here/lib/za.sh"` (sourced, not run).
#   proc.sh     waiting for lines and for exits, stopping programs
#   pe.sh       the PE header of Windows programs
#   wine.sh     which Windows programs run here, the Wine environment
#   x11.sh      a private X display, windows, screenshots, finding a button
#   console.sh  the infodriver stand-in's console and its slot table
#   job.sh      the main job, native or under Wine
za_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
za_tag=${za_tag:-run}
# shellcheck source=scripts/lib/proc.sh
. "$za_lib/proc.sh"
# shellcheck source=scripts/lib/pe.sh
. "$za_lib/pe.sh"
# shellcheck source=scripts/lib/wine.sh
. "$za_lib/wine.sh"
# shellcheck source=x11.sh
. "$za_lib/x11.sh"
# shellcheck source=scripts/lib/console.sh
. "$za_lib/console.sh"
# shellcheck source=scripts/lib/job.sh
. "$za_lib/job.sh"

# shellcheck shell=bash
# The native programs: shared by run-desktop.sh and run-headless.sh
# (sourced after za.sh, not run).

# A private station: nobody else's infodriver or client is seen, and ours
# are seen by nobody else. The layer insists on mode 0700.
za_private_station() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/zembrotauto-run.XXXXXX")
  chmod 700 "$dir"
  mkdir -m 700 "$dir/station"
  echo "$dir"
}

za_check_binaries() {
  local bin=$1 program
  for program in zembrotAuto infodriver-standin-view dravlet32.so; do
    if [ ! -e "$bin/$program" ]; then
      echo "run: $bin/$program is missing; build it first" >&2
      exit 1
    fi
  done
}

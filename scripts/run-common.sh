# shellcheck shell=bash
# Shared by run-desktop.sh and run-headless.sh (sourced, not run).

# A private station: nobody else's infodriver or client is seen, and ours
# are seen by nobody else. The layer insists on mode 0700.
za_private_station() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/zembrotauto-run.XXXXXX")
  chmod 700 "$dir"
  mkdir -m 700 "$dir/station"
  echo "$dir"
}

# za_wait_for_line FILE REGEX SECONDS: true once a line of FILE matches.
za_wait_for_line() {
  local file=$1 regex=$2 deadline=$((SECONDS + $3))
  while [ $SECONDS -lt "$deadline" ]; do
    grep -Eq -- "$regex" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# za_wait_for_new_line FILE SKIP REGEX SECONDS: the same, among the lines
# after the first SKIP ones.
za_wait_for_new_line() {
  local file=$1 skip=$2 regex=$3 deadline=$((SECONDS + $4))
  while [ $SECONDS -lt "$deadline" ]; do
    tail -n +"$((skip + 1))" "$file" 2>/dev/null | grep -Eq -- "$regex" && return 0
    sleep 0.1
  done
  return 1
}

# za_wait_for_exit PID SECONDS: true once the process has ended.
za_wait_for_exit() {
  local pid=$1 deadline=$((SECONDS + $2))
  while [ $SECONDS -lt "$deadline" ]; do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# za_stop PID: SIGTERM, then SIGKILL if it is still there after 3 s.
za_stop() {
  local pid=$1
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  za_wait_for_exit "$pid" 3 || kill -KILL "$pid" 2>/dev/null || true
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

# shellcheck shell=bash
# Globals here are shared with the caller (set there or read there).
# shellcheck disable=SC2034,SC2154
# Processes and their output, every wait bounded (sourced, not run).

# za_lines FILE: the file's lines without the CR that Windows programs put
# before each LF.
za_lines() { tr -d '\r' <"$1" 2>/dev/null || true; }

# za_seconds N: a wait's bound of N seconds, times ZA_TIME_FACTOR where the
# emulated 32-bit machine sets it (scripts/lib/guest32.sh); N elsewhere.
# Every wait below takes its bound through here.
za_seconds() {
  local factor=${ZA_TIME_FACTOR:-1}
  [[ "$factor" =~ ^[1-9][0-9]?$ ]] || factor=1
  echo $(($1 * factor))
}

# za_ms N: a bound of N milliseconds that a program is told to wait (the
# stand-in's "wait writes N MS"), scaled the same way.
za_ms() { za_seconds "$1"; }

# za_wait_for_line FILE REGEX SECONDS: true once a line of FILE matches.
za_wait_for_line() {
  za_wait_for_new_line "$1" 0 "$2" "$3"
}

# za_wait_for_new_line FILE SKIP REGEX SECONDS: the same, among the lines
# after the first SKIP ones.
za_wait_for_new_line() {
  local file=$1 skip=$2 regex=$3 deadline=$((SECONDS + $(za_seconds "$4")))
  while [ $SECONDS -lt "$deadline" ]; do
    za_lines "$file" | tail -n +"$((skip + 1))" | grep -Eq -- "$regex" && return 0
    sleep 0.1
  done
  return 1
}

# za_wait_for_exit PID SECONDS: true once the process has ended.
za_wait_for_exit() {
  local pid=$1 deadline=$((SECONDS + $(za_seconds "$2")))
  while [ $SECONDS -lt "$deadline" ]; do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# za_exit_code PID SECONDS: sets za_code to the exit code of a child of this
# shell, or to "none" when it did not end in time.
za_exit_code() {
  za_code=none
  za_wait_for_exit "$1" "$2" || return 0
  za_code=0
  wait "$1" || za_code=$?
}

# za_stop PID: SIGTERM, then SIGKILL if it is still there after 3 s.
za_stop() {
  local pid=$1
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  za_wait_for_exit "$pid" 3 || kill -KILL "$pid" 2>/dev/null || true
}

# za_need TOOL... : exits with a hint when a tool is missing.
za_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null ||
      { echo "${za_tag:-run}: $tool is missing (scripts/install-deps.sh app windows-app)" >&2; exit 1; }
  done
}

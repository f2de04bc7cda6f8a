# shellcheck shell=bash
# Globals here are shared with the caller (set there or read there).
# shellcheck disable=SC2034,SC2154
# The infodriver stand-in's console: commands go to file descriptor 4 (a
# FIFO that the stand-in reads), answers come in za_view_out (sourced, not
# run).

za_answer="" za_answer_start=0

# za_console COMMAND REGEX SECONDS: sends a command and waits for its answer
# line; za_answer holds the lines that came since the command was sent.
za_console() {
  local status=0
  za_answer_start=$(za_lines "$za_view_out" | wc -l)
  echo "$1" >&4 || return 1
  za_wait_for_new_line "$za_view_out" "$za_answer_start" "$2" "$3" || status=$?
  za_answer=$(za_lines "$za_view_out" | tail -n +"$((za_answer_start + 1))")
  return $status
}

# za_writes: how many writes the stand-in has taken so far.
za_writes() {
  za_console "stats" '^ok stats ' 10 >/dev/null || true
  sed -n 's/^ok stats writes=\([0-9]*\).*/\1/p' <<<"$za_answer" | head -n 1
}

# za_table: the "slot N "text"" lines of the stand-in's table. The answer
# is "ok dump N", then N lines.
za_table() {
  za_console "dump" '^ok dump [0-9]+$' 10 || return 1
  local entries
  entries=$(grep -m 1 '^ok dump' <<<"$za_answer" | awk '{print $3}')
  if [ "$entries" -gt 0 ]; then
    za_wait_for_new_line "$za_view_out" "$((za_answer_start + entries))" '^slot ' 10 || return 1
  fi
  za_lines "$za_view_out" | tail -n +"$((za_answer_start + 1))" | grep -A "$entries" -m 1 '^ok dump' |
    tail -n +2 | head -n "$entries"
}

# za_print_table: the slot lines on standard input, ten slots a line.
za_print_table() {
  awk '/^slot / { printf "  %3d %-6s", $2, $3; if (++n % 10 == 0) printf "\n" }
       END { if (n % 10) printf "\n"; if (!n) print "  (no slot written)" }'
}

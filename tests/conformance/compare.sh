#!/usr/bin/env bash
# Compares a scenario transcript with the expected one.
#   compare.sh PLATFORM EXPECTED GOT [DIFFERENCES]
# PLATFORM is "layer" (our Linux layer) or "windows". DIFFERENCES lists the
# known, reported differences: blocks of
#   # why (comment lines)
#   platform layer|windows
#   - the expected line
#   + the line that platform prints instead
# A listed line is accepted in place of the expected one; a "+" line without
# a "-" line before it is one that platform prints in addition. Everything
# else must match exactly. Exit 0 when the transcripts agree.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: compare.sh PLATFORM EXPECTED GOT [DIFFERENCES]" >&2; exit 2; }
platform=$1 expected=$2 got=$3 differences=${4:-}
for f in "$expected" "$got"; do
  [ -f "$f" ] || { echo "compare: no such file: $f" >&2; exit 2; }
done

if cmp -s "$expected" "$got"; then
  if [ -n "$differences" ] && [ -f "$differences" ] &&
     grep -qx "platform $platform" "$differences"; then
    echo "compare: note: $differences lists differences for $platform that no longer show"
  fi
  exit 0
fi

accepted=$got
if [ -n "$differences" ] && [ -f "$differences" ]; then
  accepted=$(mktemp)
  trap 'rm -f "$accepted"' EXIT
  # Lines of GOT equal to a listed "+" line become their "-" line, or go.
  awk -v want="$platform" '
    FNR == NR {
      if ($0 ~ /^platform /) { current = substr($0, 10); has = 0; next }
      if (current != want) next
      if (substr($0, 1, 2) == "- ") { pending = substr($0, 3); has = 1; next }
      if (substr($0, 1, 2) == "+ ") {
        if (has) swap[substr($0, 3)] = pending; else extra[substr($0, 3)] = 1
        has = 0
      }
      next
    }
    { if ($0 in swap) print swap[$0]; else if (!($0 in extra)) print }
  ' "$differences" "$got" > "$accepted"
  # Keep a missing final line feed as it was.
  if [ -s "$got" ] && [ "$(tail -c1 "$got" | od -An -c | tr -d ' ')" != '\n' ]; then
    truncate -s -1 "$accepted"
  fi
fi

# Listed lines that no longer show: the difference may have been fixed.
if [ -n "$differences" ] && [ -f "$differences" ]; then
  awk -v want="$platform" '
    /^platform / { current = substr($0, 10); next }
    current == want && substr($0, 1, 2) == "+ " { print substr($0, 3) }
  ' "$differences" | while IFS= read -r line; do
    grep -Fxq -- "$line" "$got" || echo "compare: note: no longer seen on $platform: $line"
  done
fi

if cmp -s "$expected" "$accepted"; then
  echo "compare: $(basename "$got"): only the differences listed in $(basename "$differences")"
  exit 0
fi
echo "compare: $got differs from $expected:"
diff -u --label expected --label got "$expected" "$accepted" || true
exit 1

#!/usr/bin/env bash
# scripts/lib/find-button.awk against drawn windows: push buttons as Qt's
# own styles draw them (a dark frame all round) and as Windows' classic look
# does under Wine (lighter at the top and left, darker at the bottom and
# right), on light and on darker backgrounds, and what must not count as a
# button. Each case draws a 309x122 window with ImageMagick and names the
# button that must be found (the point given lies well inside it), or
# "none".
set -euo pipefail
awk_file=$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/find-button.awk
command -v /usr/bin/convert >/dev/null || { echo "find_button_test: ImageMagick's convert is missing"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

qt_frame() { # left top right bottom: a dark frame with rounded corners
  echo "-fill none -stroke 'rgb(170,170,170)' -draw \"roundrectangle $1,$2 $3,$4 2,2\""
}
classic() { # left top right bottom: Windows' raised button
  local l=$1 t=$2 r=$3 b=$4
  echo "-stroke white -draw \"line $l,$t $((r - 1)),$t\" -draw \"line $l,$t $l,$((b - 1))\"" \
       "-stroke 'rgb(227,227,227)' -draw \"line $((l + 1)),$((t + 1)) $((r - 2)),$((t + 1))\"" \
       "-stroke 'rgb(105,105,105)' -draw \"line $l,$b $r,$b\" -draw \"line $r,$t $r,$b\"" \
       "-stroke 'rgb(160,160,160)' -draw \"line $((l + 1)),$((b - 1)) $((r - 1)),$((b - 1))\"" \
       "-draw \"line $((r - 1)),$((t + 1)) $((r - 1)),$((b - 1))\""
}
label() { # x y: a word's worth of dark pixels
  echo "-stroke none -fill black -draw \"rectangle $1,$2 $(($1 + 20)),$(($2 + 7))\" -fill none"
}
menu_line() { echo "-stroke 'rgb(150,150,150)' -draw \"line 0,$1 308,$1\""; }
check_box() { echo "-fill white -stroke 'rgb(120,120,120)' -draw \"rectangle $1,$2 $(($1 + 12)),$(($2 + 12))\" -fill none"; }

# name | background | drawing | the button "LEFT TOP RIGHT BOTTOM", or none
cases=(
  "qt style|rgb(239,239,239)|$(menu_line 21) $(qt_frame 11 36 88 64) $(label 38 46) $(qt_frame 96 36 173 64) $(check_box 182 44)|11 36 88 64"
  "classic raised|rgb(240,240,240)|$(menu_line 20) $(classic 11 40 86 63) $(label 38 48) $(classic 92 40 167 63)|11 40 86 63"
  "classic on grey|rgb(212,208,200)|$(classic 20 30 100 55) $(label 50 40)|20 30 100 55"
  "default button, black frame|rgb(240,240,240)|-fill none -stroke black -draw \"rectangle 10,39 87,64\" $(classic 11 40 86 63)|11 40 86 63"
  "lower button found second|rgb(240,240,240)|$(classic 150 80 230 105) $(classic 11 40 86 63)|11 40 86 63"
  "too narrow|rgb(240,240,240)|$(classic 11 40 40 63)|none"
  "too low a frame|rgb(240,240,240)|$(classic 11 40 86 50)|none"
  "open at the bottom|rgb(240,240,240)|-stroke white -draw \"line 11,40 86,40\" -draw \"line 11,40 11,63\" -stroke 'rgb(105,105,105)' -draw \"line 86,40 86,63\"|none"
  "menu and tool lines only|rgb(240,240,240)|$(menu_line 20) $(menu_line 45) $(check_box 20 60)|none"
  "empty window|rgb(240,240,240)||none"
)

failures=0
for c in "${cases[@]}"; do
  IFS='|' read -r name background drawing expected <<<"$c"
  eval "/usr/bin/convert -size 309x122 xc:'$background' $drawing '$work/shot.png'"
  got=$(/usr/bin/convert "$work/shot.png" -colorspace Gray -depth 8 txt:- | awk -f "$awk_file") || got=none
  if [ "$expected" = none ] && [ "$got" = none ]; then
    ok=1
  elif [ "$got" != none ] && [ "$expected" != none ]; then
    read -r x y <<<"$got"
    read -r left top right bottom <<<"$expected"
    ok=0
    [ "$x" -ge $((left + 3)) ] && [ "$x" -le $((right - 3)) ] && [ "$y" -ge $((top + 3)) ] &&
      [ "$y" -le $((bottom - 3)) ] && ok=1
  else
    ok=0
  fi
  if [ $ok -eq 1 ]; then
    echo "ok   $name: $got"
  else
    echo "FAIL $name: found '$got', expected a point inside '$expected'"
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }

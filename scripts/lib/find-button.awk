# The centre of a window's first push button, read from a screenshot of the
# window as drawn: input is "convert SHOT -colorspace Gray -depth 8 txt:-",
# output "X Y" in the window's coordinates (exit code 1: no button).
# A push button is a closed frame at least 40 px wide and 15 to 80 px high
# whose pixels stand out from the window's background (the commonest grey):
# darker all round in Qt's own styles, lighter at the top and left and
# darker at the bottom and right in Windows' classic look. The first is the
# top-most, then the left-most. A line that starts at the window's left edge
# (the menu bar's lower line) frames nothing, and a check box's square is
# too small.
BEGIN { FS = "[:,() ]+"; W = 0; H = 0 }
/^#/ { next }
{
  grey[$1 "," $2] = $3
  count[$3]++
  if ($1 + 1 > W) W = $1 + 1
  if ($2 + 1 > H) H = $2 + 1
}
function column(x, top, bottom,    j) {
  for (j = top; j <= bottom; j++)
    if (!near(x, j)) return 0
  return 1
}
function row(y, left, right,    i) {
  for (i = left; i <= right; i++)
    if (!edge[i "," y]) return 0
  return 1
}
END {
  background = -1
  for (v in count)
    if (background < 0 || count[v] > count[background]) background = v
  for (p in grey) {
    d = grey[p] - background
    edge[p] = (d >= 12 || d <= -12)
  }
  for (y = 0; y < H; y++) {
    x = 2
    while (x < W) {
      if (!edge[x "," y]) { x++; continue }
      s = x
      while (x < W && edge[x "," y]) x++
      e = x - 1
      if (e - s + 1 < 40 || edge[(s - 1) "," y] || s <= 2) continue
      for (b = y + 15; b <= y + 80 && b < H; b++) {
        if (!row(b, s + 2, e - 2)) continue
        if (column(s, y + 2, b - 2) && column(e, y + 2, b - 2)) {
          print int((s + e) / 2), int((y + b) / 2)
          found = 1
          exit
        }
        break
      }
    }
  }
  exit found ? 0 : 1
}
# A frame pixel within 3 px of x (rounded corners move the ends of a run).
function near(x, y,    i) {
  for (i = x - 3; i <= x + 3; i++)
    if (edge[i "," y]) return 1
  return 0
}

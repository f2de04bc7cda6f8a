#!/usr/bin/env python3
"""Draws the zembrotAuto icon and writes every format the build ships.

Outputs (next to this script):
  zembrotAuto.xpm          32x32 window icon: 128 colours, one of them "None",
                           two characters per pixel, compiled into the program
  zembrotAuto.ico          shell icon: 16, 32 and 48 px 32-bit images, 256 px PNG
  hicolor/<n>x<n>/apps/zembrotauto.png   desktop icons for the .desktop file

Pure Python on purpose, so regenerating needs nothing beyond the interpreter.
The picture: a rounded tile shaded from blue to pink with a 3x3 grid of slots,
one of them green. Run it again only when the picture changes; the outputs are
committed.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BLUE = (0x2a, 0x6c, 0xd9)
PINK = (0xe2, 0x4e, 0x9c)
GREEN = (0x3c, 0xc0, 0x5a)
SLOT = (0xf4, 0xf4, 0xf8)


def rounded_box_inside(x, y, x0, y0, x1, y1, r):
    """True when point (x, y) lies in the box [x0,x1]x[y0,y1] with corner radius r."""
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def shade(x, y):
    """Colour and coverage of the picture at (x, y), both in unit square coordinates."""
    if not rounded_box_inside(x, y, 0.03, 0.03, 0.97, 0.97, 0.2):
        return None
    t = min(max((x + y) / 2.0, 0.0), 1.0)
    base = mix(BLUE, PINK, t)
    # a soft highlight towards the top left gives the tile some depth
    light = max(0.0, 1.0 - math.hypot(x - 0.25, y - 0.2) / 0.9) * 0.25
    base = mix(base, (255, 255, 255), light)
    for row in range(3):
        for col in range(3):
            sx0 = 0.2 + col * 0.22
            sy0 = 0.2 + row * 0.22
            if rounded_box_inside(x, y, sx0, sy0, sx0 + 0.16, sy0 + 0.16, 0.04):
                return GREEN if (row, col) == (1, 2) else SLOT
    return base


def render(size, samples=4):
    """RGBA rows of the picture at size x size with samples^2 supersampling."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = shade((px + (sx + 0.5) / samples) / size,
                              (py + (sy + 0.5) / samples) / size)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            n = samples * samples
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(acc[i] / hits)) for i in range(3))
                           + (int(round(255 * hits / n)),))
        rows.append(row)
    return rows


def median_cut(colours, count):
    """Splits the colour list into `count` boxes; returns each box's mean colour."""
    boxes = [list(colours)]
    while len(boxes) < count:
        boxes.sort(key=lambda b: max(max(c[i] for c in b) - min(c[i] for c in b)
                                     for i in range(3)) if len(b) > 1 else -1)
        box = boxes.pop()
        if len(box) < 2:
            boxes.append(box)
            break
        axis = max(range(3), key=lambda i: max(c[i] for c in box) - min(c[i] for c in box))
        box.sort(key=lambda c: c[axis])
        half = len(box) // 2
        boxes += [box[:half], box[half:]]
    return [tuple(int(round(sum(c[i] for c in b) / len(b))) for i in range(3)) for b in boxes]


def write_xpm(path, rows):
    """Writes a 32x32 XPM: 127 opaque colours plus "None", two chars per pixel."""
    opaque = [p[:3] for row in rows for p in row if p[3] >= 128]
    # Spread the picture's own colours over 127 entries; pad with distinct
    # blue-to-pink ramp entries if the picture has fewer distinct colours.
    palette = []
    for c in median_cut(opaque, 127):
        if c not in palette:
            palette.append(c)
    step = 0
    while len(palette) < 127:
        c = tuple(int(round(v)) for v in mix(BLUE, PINK, (step % 255) / 254.0))
        step += 1
        if c not in palette:
            palette.append(c)
    alphabet = ".#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    codes = [a + b for a in alphabet for b in alphabet][:128]
    none_code = "  "

    def nearest(c):
        return min(range(len(palette)),
                   key=lambda i: sum((palette[i][k] - c[k]) ** 2 for k in range(3)))

    lines = ['"32 32 128 2"', '"%s c None"' % none_code]
    lines += ['"%s c #%02x%02x%02x"' % ((codes[i],) + palette[i]) for i in range(127)]
    for row in rows:
        lines.append('"' + "".join(none_code if p[3] < 128 else codes[nearest(p[:3])]
                                   for p in row) + '"')
    with open(path, "w") as f:
        f.write("/* XPM */\n")
        f.write("/* Window icon of zembrotAuto; generated by make-icons.py. */\n")
        f.write("static const char *const zembrotAuto_xpm[] = {\n")
        f.write(",\n".join(lines))
        f.write("};\n")


def png_bytes(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def bmp_icon_bytes(rows):
    """A 32-bit ICO image: BITMAPINFOHEADER, BGRA rows bottom-up, then the AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(rows) for p in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def write_ico(path, images):
    """images: list of (size, bytes); sizes of 256 are stored as 0 in the directory."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(d for _, d in images))


def main():
    rendered = {n: render(n, 8 if n <= 48 else 3) for n in (16, 32, 48, 64, 128, 256)}
    write_xpm(os.path.join(HERE, "zembrotAuto.xpm"), render(32, 1))
    write_ico(os.path.join(HERE, "zembrotAuto.ico"),
              [(16, bmp_icon_bytes(rendered[16])), (32, bmp_icon_bytes(rendered[32])),
               (48, bmp_icon_bytes(rendered[48])), (256, png_bytes(rendered[256]))])
    for n, rows in rendered.items():
        folder = os.path.join(HERE, "hicolor", "%dx%d" % (n, n), "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "zembrotauto.png"), "wb") as f:
            f.write(png_bytes(rows))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes the UI toolkit's test images and image bundles into xg/tests/data.

PNG files come from this script's own encoder (zlib and struct only), so a
test that decodes them checks our decoder against an outside reference. Each
strip "strip<N>_<opaque|translucent>.png" holds N frames of 8 x 8 pixels side
by side; beside every PNG lies "<name>.argb": its pixels as little-endian
32-bit 0xAARRGGBB values, rows top first.

"checkbox5.png" holds the 5 checkbox frames of 12 x 12 (unchecked, checked,
mixed, pressed unchecked or mixed, pressed checked) and "chevron4.png" the 4
chevron frames of 10 x 10 (collapsed, pressed, expanded, pressed), each frame
one solid colour (see widget_strips) so probes can tell which was drawn.

"wide3_opaque.png" holds 3 frames of 16 x 8 (wider than high, for aspect
fitting) in solid red, green and blue; "grip.png" is a 12 x 12 size-grip
image: translucent diagonal ridges on transparency.

Button strips, frames of 24 x 16 side by side, each frame one solid colour
from BUTTON_COLOURS (frame i has colour i), so a test tells the frame drawn
from one pixel: "button1.png" .. "button4.png" (push buttons of 1 to 4
frames), "toggle2.png" and "toggle8.png" (toggles) and "radio2.png" (a
radio button: off, on).

Bundles ("XGIM", big-endian header and 20-byte index entries):
  good.xgim            keys 1..7 (strips 2, 3, 4, 5, 8, 64, 128, opaque) and
                       key 100 (the 2 x 2 grid), each with its frame rows and columns
  dup.xgim             two entries for key 7 (strip 2, then strip 3) and key 8
  second.xgim          key 7 again (strip 4) and key 9 (strip 5, translucent)
  bad_magic.xgim       "XGIN" instead of "XGIM"
  overflow_count.xgim  an entry count whose index (count x 20) wraps 32 bits
  offset_past_end.xgim an entry whose image lies past the end of the file
  index_past_end.xgim  an index offset past the end of the file

Run with Debian's python3:
  /usr/bin/python3 scripts/gen_xg_fixtures.py          # rewrite the files
  /usr/bin/python3 scripts/gen_xg_fixtures.py --check  # exit 1 when they are stale
"""

import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "xg", "tests", "data")

FRAME = 8
STRIPS = (2, 3, 4, 5, 8, 64, 128)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def encode_png(width, height, rows, colour_type, bit_depth=8, extra=b""):
    """rows: list of bytes objects, one filtered-free scanline each."""
    raw = b"".join(b"\x00" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def argb_bytes(pixels):
    return b"".join(struct.pack("<I", (a << 24) | (r << 16) | (g << 8) | b) for (r, g, b, a) in pixels)


def rgba_png(width, height, pixels, opaque):
    rows = []
    for y in range(height):
        line = pixels[y * width:(y + 1) * width]
        if opaque:
            rows.append(b"".join(bytes((r, g, b)) for (r, g, b, a) in line))
        else:
            rows.append(b"".join(bytes((r, g, b, a)) for (r, g, b, a) in line))
    return encode_png(width, height, rows, 2 if opaque else 6)


def strip_pixels(frames, opaque):
    width, height = FRAME * frames, FRAME
    out = []
    for y in range(height):
        for x in range(width):
            i, fx = divmod(x, FRAME)
            r = (i * 255) // max(frames - 1, 1)
            g = (fx * 32) % 256
            b = (y * 32) % 256
            a = 255 if opaque else 80 + (fx * 7 + y * 3 + i) % 160
            out.append((r, g, b, a))
    return width, height, out


BUTTON_W, BUTTON_H = 24, 16
BUTTON_COLOURS = [(0x20, 0x20, 0x20), (0xe0, 0x30, 0x30), (0x30, 0xc0, 0x30), (0x30, 0x30, 0xe0),
                  (0xe0, 0xe0, 0x30), (0x30, 0xe0, 0xe0), (0xe0, 0x30, 0xe0), (0xf0, 0xf0, 0xf0)]
BUTTON_STRIPS = (("button1", 1), ("button2", 2), ("button3", 3), ("button4", 4), ("toggle2", 2),
                 ("toggle8", 8), ("radio2", 2))


def button_pixels(frames):
    width = BUTTON_W * frames
    return width, BUTTON_H, [BUTTON_COLOURS[x // BUTTON_W] + (255,) for y in range(BUTTON_H) for x in range(width)]


def wide_pixels():
    colours = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255)]
    return 48, 8, [colours[x // 16] for y in range(8) for x in range(48)]


def grip_pixels():
    # Three ridges rising to the bottom-right corner.
    out = []
    for y in range(12):
        for x in range(12):
            d = x + y
            out.append((0xa2, 0xa7, 0xb0, 200) if d >= 11 and d % 4 in (0, 1) else (0, 0, 0, 0))
    return 12, 12, out


def grid_pixels():
    # 2 x 2 frames of 8 x 8: red, green, blue, white; opaque.
    colours = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 255, 255)]
    out = []
    for y in range(16):
        for x in range(16):
            out.append(colours[(y // 8) * 2 + x // 8])
    return 16, 16, out


def gray_alpha_png():
    # Colour type 4: grey and alpha; the decoder must widen it.
    pixels, rows = [], []
    for y in range(4):
        line = b""
        for x in range(4):
            v, a = x * 80, 255 - y * 60
            line += bytes((v, a))
            pixels.append((v, v, v, a))
        rows.append(line)
    return encode_png(4, 4, rows, 4), pixels


def palette_png():
    # Colour type 3 with a tRNS chunk: index 1 half transparent.
    palette = [(10, 20, 30), (200, 100, 50), (0, 255, 0)]
    alphas = [255, 128]
    plte = chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    trns = chunk(b"tRNS", bytes(alphas))
    pixels, rows = [], []
    for y in range(3):
        idx = [(x + y) % 3 for x in range(3)]
        rows.append(bytes(idx))
        for i in idx:
            r, g, b = palette[i]
            pixels.append((r, g, b, alphas[i] if i < len(alphas) else 255))
    return encode_png(3, 3, rows, 3, 8, plte + trns), pixels


def bundle(entries, magic=b"XGIM", count=None, index_offset=None, patch=None):
    """entries: (key, png bytes, rows, columns). Images after the header, index last."""
    body = b""
    index = []
    offset = 16
    for key, png, rows, columns in entries:
        index.append([key, offset, len(png), rows, columns])
        body += png
        offset += len(png)
    if patch:
        patch(index)
    idx = b"".join(struct.pack(">5I", *e) for e in index)
    n = len(index) if count is None else count
    where = 16 + len(body) if index_offset is None else index_offset
    return magic + struct.pack(">III", where, n, 0) + body + idx


def widget_strips(files):
    # Checkbox frame i: (40 i + 20, 200, 100); chevron frame i: (200, 40 i + 20, 50).
    for name, frames, size, colour in (("checkbox5", 5, 12, lambda i: (40 * i + 20, 200, 100, 255)),
                                       ("chevron4", 4, 10, lambda i: (200, 40 * i + 20, 50, 255))):
        px = [colour(x // size) for y in range(size) for x in range(size * frames)]
        files[name + ".png"], files[name + ".argb"] = rgba_png(size * frames, size, px, True), argb_bytes(px)


def outputs():
    files = {}
    widget_strips(files)
    pngs = {}
    for frames in STRIPS:
        for opaque in (True, False):
            name = "strip%d_%s" % (frames, "opaque" if opaque else "translucent")
            w, h, px = strip_pixels(frames, opaque)
            pngs[name] = rgba_png(w, h, px, opaque)
            files[name + ".png"] = pngs[name]
            files[name + ".argb"] = argb_bytes(px)
    w, h, px = grid_pixels()
    pngs["grid2x2"] = rgba_png(w, h, px, True)
    files["grid2x2.png"] = pngs["grid2x2"]
    files["grid2x2.argb"] = argb_bytes(px)
    w, h, px = wide_pixels()
    files["wide3_opaque.png"], files["wide3_opaque.argb"] = rgba_png(w, h, px, True), argb_bytes(px)
    w, h, px = grip_pixels()
    files["grip.png"], files["grip.argb"] = rgba_png(w, h, px, False), argb_bytes(px)
    for name, frames in BUTTON_STRIPS:
        w, h, px = button_pixels(frames)
        files[name + ".png"], files[name + ".argb"] = rgba_png(w, h, px, True), argb_bytes(px)
    png, px = gray_alpha_png()
    files["gray_alpha.png"], files["gray_alpha.argb"] = png, argb_bytes(px)
    png, px = palette_png()
    files["palette_trns.png"], files["palette_trns.argb"] = png, argb_bytes(px)

    good = [(k + 1, pngs["strip%d_opaque" % n], 1, n) for k, n in enumerate(STRIPS)]
    good.append((100, pngs["grid2x2"], 2, 2))
    files["good.xgim"] = bundle(good)
    files["dup.xgim"] = bundle([(7, pngs["strip2_opaque"], 1, 2), (7, pngs["strip3_opaque"], 1, 3),
                                (8, pngs["strip8_opaque"], 1, 8)])
    files["second.xgim"] = bundle([(7, pngs["strip4_opaque"], 1, 4), (9, pngs["strip5_translucent"], 1, 5)])
    files["bad_magic.xgim"] = bundle([(1, pngs["strip2_opaque"], 1, 2)], magic=b"XGIN")
    # 0x0CCCCCCD x 20 = 0x1_0000_0004: four bytes when computed in 32 bits.
    files["overflow_count.xgim"] = bundle([(1, pngs["strip2_opaque"], 1, 2)], count=0x0CCCCCCD)

    def past_end(index):
        index[1][1] = 0x7FFFFFF0

    files["offset_past_end.xgim"] = bundle([(1, pngs["strip2_opaque"], 1, 2), (2, pngs["strip3_opaque"], 1, 3)],
                                           patch=past_end)
    files["index_past_end.xgim"] = bundle([(1, pngs["strip2_opaque"], 1, 2)], index_offset=0x00FFFFFF)
    return files


def write_or_check(tool, folder, files, argv):
    """Writes files into folder, or with --check reports the stale ones."""
    check = "--check" in argv
    stale = []
    for name, content in sorted(files.items()):
        path = os.path.join(folder, name)
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != content:
                        stale.append(name)
            except OSError:
                stale.append(name)
        else:
            os.makedirs(folder, exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
    if stale:
        print(tool + ": stale: " + ", ".join(stale))
        return 1
    return 0


def main(argv):
    return write_or_check("gen_xg_fixtures", DATA, outputs(), argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

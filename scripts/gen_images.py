#!/usr/bin/python3
"""Draws the program's pictures with Cairo (Debian's python3-cairo).

  res/images/Kasmo.imb        the image bundle ("XGIM"): every key of MANIFEST,
                              frames stacked in rows
  res/images/<name>.png       the named pictures (category pictures of the
                              model catalogue; "name%N.png" strips of N rows)
  res/icon/KasmoEdit_16.png   the program's icon (resource 106), 16 and 48
  res/icon/KasmoEdit_48.png   pixels; the build embeds both in the program
  controlpanel/res/K52-1.png  the unit's picture in the control panel; the
                              build embeds it in the applet
  res/Kasmo Edit User Guide.pdf
                              the short guide (GUIDE below) set in Roboto
                              through Cairo's PDF surface

Everything is flat shapes, no text, so the pixels do not depend on the fonts
installed (the guide apart, whose check compares the hash of its source text
kept in the PDF's keywords).

Run with Debian's python3:
  /usr/bin/python3 scripts/gen_images.py          # rewrite the files
  /usr/bin/python3 scripts/gen_images.py --check  # exit 1 when they are stale
  /usr/bin/python3 scripts/gen_images.py --list   # print the manifest
--check decodes every PNG (those in the bundle too) and compares pixels, not
bytes, so another libpng or zlib does not make the files stale.
"""

import hashlib
import io
import json
import math
import os
import struct
import sys

import cairo

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RES = os.path.join(ROOT, "res")
IMAGES = os.path.join(RES, "images")
BUNDLE = os.path.join(IMAGES, "Kasmo.imb")
ICONS = os.path.join(RES, "icon")
GUIDE_PDF = os.path.join(RES, "Kasmo Edit User Guide.pdf")
CATALOG = os.path.join(RES, "KaModelCatalog.json")
APPLET = os.path.join(ROOT, "controlpanel", "res")

GREY = (0.82, 0.82, 0.82)
DARK = (0.16, 0.16, 0.17)
ACCENT = (0.23, 0.66, 0.96)
GREEN = (0.26, 0.80, 0.40)
RED = (0.90, 0.22, 0.20)
AMBER = (0.96, 0.64, 0.16)
HIGHLIGHT = (0x4c / 255.0, 0x9f / 255.0, 0xfe / 255.0)
SECONDARY = (0xa2 / 255.0, 0xa7 / 255.0, 0xb0 / 255.0)


def rgb(hex6):
    v = int(hex6, 16)
    return ((v >> 16) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0)


# ---- drawing helpers (each draws one frame into a w x h box at the origin) ----

def rounded(cr, x, y, w, h, r):
    cr.new_sub_path()
    cr.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr.close_path()


def fill(cr, colour, alpha=1.0):
    cr.set_source_rgba(colour[0], colour[1], colour[2], alpha)
    cr.fill()


def stroke(cr, colour, width, alpha=1.0):
    cr.set_source_rgba(colour[0], colour[1], colour[2], alpha)
    cr.set_line_width(width)
    cr.stroke()


def button_face(w, h, glyph):
    """Four frames of a push button: normal, pressed, hover, disabled."""
    def draw(cr, frame):
        shade = {0: 0.22, 1: 0.12, 2: 0.30, 3: 0.18}[frame]
        rounded(cr, 0.5, 0.5, w - 1, h - 1, min(w, h) * 0.2)
        fill(cr, (shade, shade, shade + 0.01))
        glyph(cr, w, h, 0.35 if frame == 3 else 1.0)
    return draw


def toggle_face(w, h, glyph, on_colour=ACCENT):
    """Four frames of a toggle: off, on, hover off, hover on."""
    def draw(cr, frame):
        on = frame in (1, 3)
        shade = 0.28 if frame >= 2 else 0.20
        rounded(cr, 0.5, 0.5, w - 1, h - 1, min(w, h) * 0.25)
        fill(cr, on_colour if on else (shade, shade, shade))
        glyph(cr, w, h, 1.0)
    return draw


def g_disk(cr, w, h, alpha):
    cr.arc(w / 2, h / 2, min(w, h) * 0.22, 0, 2 * math.pi)
    fill(cr, GREY, alpha)


def g_save(cr, w, h, alpha):
    cr.rectangle(w * 0.28, h * 0.25, w * 0.44, h * 0.5)
    stroke(cr, GREY, 1.5, alpha)
    cr.rectangle(w * 0.36, h * 0.25, w * 0.28, h * 0.16)
    fill(cr, GREY, alpha)


def g_cross(cr, w, h, alpha):
    cr.move_to(w * 0.3, h * 0.3)
    cr.line_to(w * 0.7, h * 0.7)
    cr.move_to(w * 0.7, h * 0.3)
    cr.line_to(w * 0.3, h * 0.7)
    stroke(cr, GREY, 1.6, alpha)


def g_dots(cr, w, h, alpha):
    for i in range(3):
        cr.arc(w * (0.25 + 0.25 * i), h / 2, 1.2, 0, 2 * math.pi)
        fill(cr, GREY, alpha)


def g_chevron(cr, w, h, alpha):
    cr.move_to(w - 10, h / 2 - 2)
    cr.line_to(w - 7, h / 2 + 2)
    cr.line_to(w - 4, h / 2 - 2)
    stroke(cr, GREY, 1.4, alpha)


def g_power(cr, w, h, alpha):
    cr.arc(w / 2, h / 2 + 0.5, min(w, h) * 0.28, -math.pi * 0.3, math.pi * 1.3)
    stroke(cr, (1, 1, 1), 1.6, alpha)
    cr.move_to(w / 2, h * 0.18)
    cr.line_to(w / 2, h * 0.5)
    stroke(cr, (1, 1, 1), 1.6, alpha)


def check_box(cr, frame):
    rounded(cr, 1, 1, 12, 12, 2)
    fill(cr, (0.95, 0.95, 0.95))
    rounded(cr, 1, 1, 12, 12, 2)
    stroke(cr, (0.45, 0.45, 0.45), 1)
    if frame:
        cr.move_to(3.5, 7)
        cr.line_to(6, 9.5)
        cr.line_to(10.5, 4)
        stroke(cr, (0.1, 0.1, 0.1), 1.8)


def check_mark(cr, frame):
    cr.move_to(2, 6.5)
    cr.line_to(5, 9.5)
    cr.line_to(10, 3)
    stroke(cr, (1, 1, 1), 1.8)


def assign_icon(cr, frame):
    cr.arc(6, 6, 4.5, 0, 2 * math.pi)
    stroke(cr, ACCENT, 1.5)
    cr.arc(6, 6, 1.8, 0, 2 * math.pi)
    fill(cr, ACCENT)


def tab_icon(kind):
    def draw(cr, frame):
        if kind == "factory":
            cr.rectangle(2, 6, 12, 8)
            cr.move_to(2, 6)
            cr.line_to(6, 2)
            cr.line_to(6, 6)
            cr.line_to(10, 2)
            cr.line_to(10, 6)
            fill(cr, GREY)
        elif kind == "user":
            cr.arc(8, 5, 3, 0, 2 * math.pi)
            fill(cr, GREY)
            cr.arc(8, 15, 6, math.pi, 2 * math.pi)
            fill(cr, GREY)
        else:  # impulses
            cr.move_to(1, 8)
            for i in range(1, 15):
                cr.line_to(1 + i, 8 - 6 * math.exp(-i / 4.0) * (1 if i % 2 else -1))
            stroke(cr, GREY, 1.3)
    return draw


def list_marker(cr, frame):
    cr.move_to(2, 2)
    cr.line_to(10, 6)
    cr.line_to(2, 10)
    cr.close_path()
    fill(cr, ACCENT)


def row_state(cr, frame):
    colour = (GREEN, RED, AMBER)[frame]
    cr.arc(8, 8, 6.5, 0, 2 * math.pi)
    fill(cr, colour)
    if frame == 0:
        cr.move_to(4.5, 8)
        cr.line_to(7, 10.5)
        cr.line_to(11.5, 5.5)
    elif frame == 1:
        cr.move_to(5.5, 5.5)
        cr.line_to(10.5, 10.5)
        cr.move_to(10.5, 5.5)
        cr.line_to(5.5, 10.5)
    else:
        cr.move_to(8, 4.5)
        cr.line_to(8, 8)
        cr.line_to(10.5, 9.5)
    stroke(cr, (1, 1, 1), 1.6)


def status_badge(cr, frame):
    # By the model's status: 0 the unit knows it (nothing drawn), 2 it does
    # not (or not yet checked); 1 is not used and shows grey.
    if frame == 0:
        return
    cr.arc(8, 8, 7, 0, 2 * math.pi)
    fill(cr, (None, (0.5, 0.5, 0.5), AMBER)[frame])
    cr.move_to(8, 4)
    cr.line_to(8, 9)
    stroke(cr, (1, 1, 1), 2)
    cr.arc(8, 12, 1.1, 0, 2 * math.pi)
    fill(cr, (1, 1, 1))


def spinner(size):
    def draw(cr, frame):
        angle = 2 * math.pi * frame / 72.0
        c = size / 2.0
        for i in range(12):
            a = angle + 2 * math.pi * i / 12.0
            cr.move_to(c + math.cos(a) * size * 0.22, c + math.sin(a) * size * 0.22)
            cr.line_to(c + math.cos(a) * size * 0.42, c + math.sin(a) * size * 0.42)
            stroke(cr, GREY, max(1.5, size / 12.0), 0.15 + 0.85 * i / 11.0)
    return draw


def eq_band(kind):
    def draw(cr, frame):
        if kind == "lowcut":
            cr.move_to(1, 12)
            cr.curve_to(5, 14, 6, 4, 10, 4)
            cr.line_to(23, 4)
        elif kind == "highcut":
            # The low cut mirrored: flat, then falling away to the right.
            cr.move_to(1, 4)
            cr.line_to(14, 4)
            cr.curve_to(18, 4, 19, 14, 23, 12)
        else:
            x = {"low": 5, "mid": 12, "high": 19}[kind]
            cr.move_to(1, 9)
            cr.curve_to(x - 3, 9, x - 2, 2, x, 2)
            cr.curve_to(x + 2, 2, x + 3, 9, 23, 9)
        stroke(cr, ACCENT, 1.5)
    return draw


def controller_icon(index):
    """Keys 37 to 53: the assignment grid's icons (none, pedals, switches, LEDs, tap, snapshots)."""
    led = {42: rgb("0032FF"), 43: rgb("FF2D00"), 44: rgb("06FF00"), 45: rgb("D0AF00"), 47: rgb("FF0028"),
           48: rgb("FF0003")}

    def draw(cr, frame):
        rounded(cr, 1, 1, 22, 22, 4)
        fill(cr, (0.20, 0.20, 0.21))
        if index == 37:
            cr.move_to(7, 7)
            cr.line_to(17, 17)
            stroke(cr, GREY, 2)
        elif index in (38, 39, 40):
            cr.move_to(5, 18)
            cr.line_to(19, 10 - 2 * (index - 38))
            cr.line_to(19, 18)
            cr.close_path()
            fill(cr, GREY)
        elif index == 41:
            cr.arc(12, 12, 6, 0, 2 * math.pi)
            stroke(cr, GREY, 2)
        elif index in led:
            cr.arc(12, 12, 6, 0, 2 * math.pi)
            fill(cr, led[index])
        elif index == 46:
            cr.arc(12, 12, 6, 0, 2 * math.pi)
            fill(cr, GREY)
        elif index in (49, 50, 51, 52):
            for i in range(index - 48):
                cr.rectangle(5 + 4 * i, 8, 2.5, 8)
            fill(cr, GREY)
        else:  # 53 snapshots
            for i in range(4):
                cr.rectangle(4 + 4.5 * i, 6, 3, 12)
                fill(cr, ACCENT if i == 0 else GREY)
    return draw


SEGMENTS = {1: "bc", 2: "abged", 3: "abgcd", 4: "fgbc"}


def snapshot_face(colour):
    """The snapshot selector's picture of the chosen snapshot: one frame per snapshot, its number."""
    def draw(cr, frame):
        rounded(cr, 0.5, 0.5, 27, 21, 4)
        fill(cr, colour, 0.18)
        rounded(cr, 0.5, 0.5, 27, 21, 4)
        stroke(cr, colour, 1)
        x0, x1, y0, y1, y2 = 10.5, 17.5, 5.5, 11, 16.5
        ends = {"a": ((x0, y0), (x1, y0)), "b": ((x1, y0), (x1, y1)), "c": ((x1, y1), (x1, y2)),
                "d": ((x0, y2), (x1, y2)), "e": ((x0, y1), (x0, y2)), "f": ((x0, y0), (x0, y1)),
                "g": ((x0, y1), (x1, y1))}
        for seg in SEGMENTS[frame + 1]:
            (ax, ay), (bx, by) = ends[seg]
            cr.move_to(ax, ay)
            cr.line_to(bx, by)
        cr.set_line_cap(cairo.LINE_CAP_ROUND)
        stroke(cr, (1, 1, 1), 1.8)
    return draw


def outline_face(w, h, colour):
    """A drop-down's outline drawn over its text: the inside stays clear so the chosen item's text shows."""
    def draw(cr, frame):
        rounded(cr, 0.5, 0.5, w - 1, h - 1, 4)
        stroke(cr, colour, 1, {0: 0.55, 1: 0.35, 2: 0.8, 3: 0.25}[frame])
    return draw


def input_icon(kind):
    def draw(cr, frame):
        if kind == "guitar":
            cr.arc(10, 15, 5, 0, 2 * math.pi)
            fill(cr, GREY)
            cr.rectangle(12, 3, 3, 10)
            fill(cr, GREY)
        elif kind == "mic":
            rounded(cr, 9, 3, 6, 11, 3)
            fill(cr, GREY)
            cr.move_to(12, 14)
            cr.line_to(12, 20)
            stroke(cr, GREY, 2)
        elif kind == "line":
            cr.rectangle(4, 9, 16, 6)
            fill(cr, GREY)
        else:  # usb
            cr.move_to(12, 3)
            cr.line_to(12, 21)
            cr.move_to(12, 9)
            cr.line_to(7, 13)
            cr.move_to(12, 12)
            cr.line_to(17, 15)
            stroke(cr, GREY, 2)
    return draw


def icon_button(w, h, glyph, radius=None):
    """Four frames as the push button picks them: normal, pressed, focused, hover."""
    def draw(cr, frame):
        shade = {0: 0.17, 1: 0.11, 2: 0.17, 3: 0.25}[frame]
        r = min(w, h) * 0.18 if radius is None else radius
        rounded(cr, 0.5, 0.5, w - 1, h - 1, r)
        fill(cr, (shade, shade + 0.01, shade + 0.03))
        if frame == 2:
            rounded(cr, 1, 1, w - 2, h - 2, r)
            stroke(cr, HIGHLIGHT, 2)
        glyph(cr, w, h, 1.0)
    return draw


def g_browser(cr, w, h, alpha):
    # Four tiles: the models to choose from.
    side = min(w, h) * 0.2
    for i in range(2):
        for j in range(2):
            cr.rectangle(w * 0.27 + i * side * 1.35, h * 0.27 + j * side * 1.35, side, side)
    fill(cr, GREY, alpha)


def g_footswitch(cr, w, h, alpha):
    # A footswitch seen from above: a cap on its nut.
    cr.arc(w / 2, h / 2, min(w, h) * 0.3, 0, 2 * math.pi)
    stroke(cr, GREY, 1.5, alpha)
    cr.arc(w / 2, h / 2, min(w, h) * 0.14, 0, 2 * math.pi)
    fill(cr, GREY, alpha)


def g_undo(cr, w, h, alpha, mirror=False):
    cr.save()
    if mirror:
        cr.translate(w, 0)
        cr.scale(-1, 1)
    # A curved arrow turning back to the left.
    cr.arc_negative(w * 0.52, h * 0.6, w * 0.26, 0.15 * math.pi, -0.95 * math.pi)
    cr.restore()
    stroke(cr, GREY, 1.8, alpha)
    cr.save()
    if mirror:
        cr.translate(w, 0)
        cr.scale(-1, 1)
    tip_x, tip_y = w * 0.52 - w * 0.26 * math.cos(0.05 * math.pi), h * 0.6 - w * 0.26 * math.sin(0.05 * math.pi)
    cr.move_to(tip_x - w * 0.14, tip_y - h * 0.02)
    cr.line_to(tip_x + w * 0.06, tip_y - h * 0.12)
    cr.line_to(tip_x + w * 0.05, tip_y + h * 0.1)
    cr.close_path()
    cr.restore()
    fill(cr, GREY, alpha)


def g_redo(cr, w, h, alpha):
    g_undo(cr, w, h, alpha, True)


def g_gear(cr, w, h, alpha):
    cx, cy = w / 2.0, h / 2.0
    outer, inner, teeth = min(w, h) * 0.36, min(w, h) * 0.27, 8
    for i in range(teeth * 2):
        a0 = 2 * math.pi * i / (teeth * 2)
        a1 = 2 * math.pi * (i + 1) / (teeth * 2)
        r = outer if i % 2 == 0 else inner
        if i == 0:
            cr.move_to(cx + math.cos(a0) * r, cy + math.sin(a0) * r)
        cr.line_to(cx + math.cos(a0) * r, cy + math.sin(a0) * r)
        cr.line_to(cx + math.cos(a1) * r, cy + math.sin(a1) * r)
    cr.close_path()
    cr.new_sub_path()
    cr.arc_negative(cx, cy, min(w, h) * 0.12, 2 * math.pi, 0)
    cr.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    fill(cr, GREY, alpha)
    cr.set_fill_rule(cairo.FILL_RULE_WINDING)


def unit_outline(cr, x, y, w, h, colour, alpha):
    """The unit seen from above: body, screen, knobs and footswitches."""
    rounded(cr, x, y, w, h, 8)
    stroke(cr, colour, 2, alpha)
    cr.rectangle(x + w * 0.34, y + h * 0.14, w * 0.32, h * 0.2)
    stroke(cr, colour, 1.5, alpha)
    for i in range(4):
        cr.arc(x + w * (0.2 + 0.2 * i), y + h * 0.5, h * 0.06, 0, 2 * math.pi)
        stroke(cr, colour, 1.5, alpha)
    for i in range(3):
        cr.arc(x + w * (0.25 + 0.25 * i), y + h * 0.8, h * 0.08, 0, 2 * math.pi)
        fill(cr, colour, alpha * 0.8)


def no_device(cr, frame):
    # The unit, faint, and its USB cable lying unplugged beside it: nothing moves, nothing loads.
    unit_outline(cr, 20, 14, 150, 92, SECONDARY, 0.9)
    cr.move_to(170, 60)
    cr.line_to(182, 60)
    stroke(cr, SECONDARY, 3, 0.9)
    cr.rectangle(182, 55, 8, 10)
    fill(cr, SECONDARY, 0.9)
    cr.rectangle(206, 54, 12, 12)
    fill(cr, SECONDARY, 0.9)
    cr.rectangle(199, 57, 7, 6)
    stroke(cr, SECONDARY, 1.2, 0.9)
    cr.move_to(218, 60)
    cr.curve_to(230, 60, 226, 96, 238, 104)
    stroke(cr, SECONDARY, 3, 0.9)


def maker_logo(cr, frame):
    # A flat mark: three rising bars in a rounded square.
    rounded(cr, 1, 1, 30, 30, 6)
    stroke(cr, SECONDARY, 1.5)
    for i, hgt in enumerate((10, 16, 22)):
        cr.rectangle(7 + i * 7, 27 - hgt, 4, hgt)
    fill(cr, SECONDARY)


def product_logo(cr, frame):
    unit_outline(cr, 2, 2, 92, 28, GREY, 1.0)


def updater_logo(cr, frame):
    # The unit the update is for: frame 1 the Kasmo, frame 2 the Kasmo Wireless
    # (its radio waves beside it); frame 0 the unit alone.
    unit_outline(cr, 2, 2, 72, 28, GREY, 1.0)
    if frame == 2:
        for i, r in enumerate((5, 10, 15)):
            cr.arc(78, 16, r, -math.pi / 4, math.pi / 4)
            stroke(cr, ACCENT, 2, 1.0 - 0.2 * i)


def one(draw_fn):
    return lambda cr, frame: draw_fn(cr, 0)


# key: (description, width, height, frames, drawing)
MANIFEST = {
    4: ("tree check box: off, on", 14, 14, 2, check_box),
    7: ("controller-assignment mark", 12, 12, 1, assign_icon),
    9: ("Factory tab", 16, 16, 1, tab_icon("factory")),
    12: ("Impulses tab", 16, 16, 1, tab_icon("impulses")),
    16: ("save button", 24, 24, 4, button_face(24, 24, g_save)),
    19: ("bypass toggle: on, bypassed, hover", 16, 16, 4, toggle_face(16, 16, g_power, GREEN)),
    20: ("delete button", 14, 14, 4, button_face(14, 14, g_cross)),
    23: ("User tab", 16, 16, 1, tab_icon("user")),
    27: ("row state: success, failure, waiting", 16, 16, 3, row_state),
    28: ("EQ band: high cut", 24, 16, 1, eq_band("highcut")),
    29: ("EQ band: high", 24, 16, 1, eq_band("high")),
    30: ("EQ band: low cut", 24, 16, 1, eq_band("lowcut")),
    31: ("EQ band: low", 24, 16, 1, eq_band("low")),
    32: ("EQ band: mid", 24, 16, 1, eq_band("mid")),
    33: ("list row marker", 12, 12, 1, list_marker),
    34: ("menu check mark", 12, 12, 1, check_mark),
    35: ("block status badge, one frame per model status: known, (unused), not on the unit", 16, 16, 3,
         status_badge),
    36: ("progress spinner", 16, 16, 72, spinner(16)),
    54: ("snapshot selector, snapshot mode on: snapshots 1 to 4", 28, 22, 4, snapshot_face(AMBER)),
    55: ("snapshot selector: snapshots 1 to 4", 28, 22, 4, snapshot_face(ACCENT)),
    56: ("tempo mode selector's outline around its text", 104, 22, 4, outline_face(104, 22, GREY)),
    60: ("input: guitar", 24, 24, 1, input_icon("guitar")),
    61: ("input: line", 24, 24, 1, input_icon("line")),
    62: ("input: microphone", 24, 24, 1, input_icon("mic")),
    63: ("input: USB", 24, 24, 1, input_icon("usb")),
    65: ("assignment selector's more button", 12, 12, 4, button_face(12, 12, g_dots)),
    66: ("assignment table button icon", 16, 16, 1, one(assign_icon)),
    70: ("updater spinner", 32, 32, 72, spinner(32)),
    71: ("no unit connected", 240, 120, 1, no_device),
    72: ("maker logo", 32, 32, 1, maker_logo),
    73: ("product logo", 96, 32, 1, product_logo),
    74: ("undo button: normal, pressed, focused, hover", 22, 22, 4, icon_button(22, 22, g_undo)),
    75: ("redo button: normal, pressed, focused, hover", 22, 22, 4, icon_button(22, 22, g_redo)),
    76: ("settings button: normal, pressed, focused, hover", 22, 22, 4, icon_button(22, 22, g_gear, 11)),
    77: ("model browser switch: off, on, hover off, hover on", 24, 24, 4, toggle_face(24, 24, g_browser)),
    78: ("assignment panel switch: off, on, hover off, hover on", 24, 24, 4, toggle_face(24, 24, g_footswitch)),
    79: ("updater logo: the unit, the Kasmo, the Kasmo Wireless", 96, 32, 3, updater_logo),
}
for _k in range(37, 54):
    MANIFEST[_k] = ("controller-assignment icon %d" % _k, 24, 24, 1, controller_icon(_k))

LED_COLOURS = ["000000", "FFFFFF", "EE1C24", "FF5A19", "F5901E", "EAD82F", "43FF40", "0FFFFF", "0097E4",
               "B049DB", "F23091", "808080"]


def led_strip(cr, frame):
    cr.arc(6, 6, 5, 0, 2 * math.pi)
    fill(cr, rgb(LED_COLOURS[frame]), 0.35 if frame == 0 else 1.0)


def category_picture(colour, cid):
    def draw(cr, frame):
        rounded(cr, 2, 2, 44, 44, 10)
        fill(cr, colour)
        cr.set_source_rgba(0, 0, 0, 0.35)
        # A small mark per category: cid short bars, so pictures differ without text.
        bars = cid % 6 + 1
        for i in range(bars):
            cr.rectangle(10 + i * (28.0 / bars), 30 - (i * 3) % 14, 20.0 / bars, 8 + (i * 3) % 14)
        cr.fill()
    return draw


def named_pictures():
    """name -> (width, height, frames, drawing): the catalogue's pictures and the strips."""
    with open(CATALOG, encoding="utf-8") as f:
        catalog = json.load(f)
    out = {}
    for cat in catalog["categories"]:
        groups = [cat] + cat.get("subcategories", [])
        for i, g in enumerate(groups):
            name = g.get("image") or "FX_Ka_Category_None.png"
            if name not in out:
                # The second subcategory of a category gets its own mark: side
                # by side in a selector, two groups must not look the same.
                out[name] = (48, 48, 1, category_picture(rgb(g.get("color", "000000")), cat["id"] + max(i - 1, 0)))
        for g in [cat] + cat.get("subcategories", []):
            for m in g.get("models", []):
                if m.get("image") and m["image"] not in out:
                    out[m["image"]] = (48, 48, 1, category_picture(rgb(g.get("color", "000000")), cat["id"]))
    out["FX_Ka_Category_None.png"] = (48, 48, 1, category_picture(rgb("3A3A3C"), 0))
    out["ka_led%12.png"] = (12, 12, 12, led_strip)
    return out


def app_icon(size):
    def draw(cr, frame):
        s = size / 48.0
        rounded(cr, 1 * s, 1 * s, 46 * s, 46 * s, 10 * s)
        fill(cr, DARK)
        cr.set_line_width(max(1.0, 3 * s))
        cr.set_source_rgb(*ACCENT)
        cr.move_to(9 * s, 30 * s)
        for i in range(31):
            x = 9 + i
            cr.line_to(x * s, (24 - 10 * math.sin(i / 30.0 * 2 * math.pi) * math.exp(-i / 25.0)) * s)
        cr.stroke()
        cr.arc(38 * s, 36 * s, 5 * s, 0, 2 * math.pi)
        fill(cr, AMBER)
    return draw


def product_picture(cr, frame):
    """The unit seen from above, for the control panel: body, display, six footswitches and a pedal."""
    rounded(cr, 2, 4, 196, 52, 8)
    fill(cr, DARK)
    rounded(cr, 2, 4, 196, 52, 8)
    stroke(cr, GREY, 1.5, 0.6)
    rounded(cr, 150, 8, 44, 44, 5)           # the expression pedal
    fill(cr, (0.10, 0.10, 0.11))
    for i in range(5):
        cr.rectangle(154, 13 + i * 8, 36, 3)
    fill(cr, GREY, 0.35)
    rounded(cr, 10, 9, 40, 16, 2)            # the display
    fill(cr, ACCENT, 0.9)
    for i in range(3):
        cr.arc(62 + i * 14, 17, 4.5, 0, 2 * math.pi)   # knobs
        fill(cr, GREY, 0.8)
    for i in range(6):                       # footswitches, each with its LED
        x = 18 + i * 24
        cr.arc(x, 45, 6, 0, 2 * math.pi)
        fill(cr, GREY)
        cr.arc(x, 34, 1.8, 0, 2 * math.pi)
        fill(cr, GREEN if i % 2 else AMBER)


# ---- rendering and files ----

def render(width, height, frames, draw):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height * frames)
    cr = cairo.Context(surface)
    for frame in range(frames):
        cr.save()
        cr.translate(0, frame * height)
        cr.rectangle(0, 0, width, height)
        cr.clip()
        draw(cr, frame)
        cr.restore()
    surface.flush()
    buf = io.BytesIO()
    surface.write_to_png(buf)
    return buf.getvalue()


def decode(png):
    """(width, height, pixel bytes) of a PNG, through Cairo."""
    s = cairo.ImageSurface.create_from_png(io.BytesIO(png))
    s.flush()
    w, h, stride = s.get_width(), s.get_height(), s.get_stride()
    data = bytes(s.get_data())
    return w, h, b"".join(data[y * stride:y * stride + 4 * w] for y in range(h))


def bundle(entries):
    """entries: (key, png, rows, columns); images after the 16-byte header, index of 20-byte rows last."""
    body = b""
    index = []
    offset = 16
    for key, png, rows, columns in entries:
        index.append((key, offset, len(png), rows, columns))
        body += png
        offset += len(png)
    return (b"XGIM" + struct.pack(">III", 16 + len(body), len(index), 0) + body +
            b"".join(struct.pack(">5I", *e) for e in index))


def read_bundle(data):
    if data[:4] != b"XGIM":
        raise ValueError("not a bundle")
    where, count, _ = struct.unpack(">III", data[4:16])
    out = {}
    for i in range(count):
        key, offset, size, rows, columns = struct.unpack(">5I", data[where + 20 * i:where + 20 * i + 20])
        out[key] = (data[offset:offset + size], rows, columns)
    return out


GUIDE = """Kasmo Edit User Guide

Kasmo Edit is the editor and librarian of the Kasmo. Connect the unit with a USB cable; the editor shows the preset the unit plays, and every change you make is heard at once.

The signal flow
The row of blocks across the top is the signal path of the current preset. Click a block to edit its parameters below; drag a block to move it; right-click for cut, copy, paste, bypass and clear. Undo and redo cover every change.

Snapshots and tempo
The header holds the preset's name, the snapshot selector and the tempo. Tap the tempo button in time to set it.

The library
The Factory and User lists hold the presets of the unit's setlists; the Impulses list holds the unit's impulse-response slots. Drag presets to reorder them, or use the context menu to copy, paste, rename, import and export. Import WAV or AIFF files into empty impulse slots.

Backups and firmware
File, Create Backup writes everything on the unit into one file; File, Restore From Backup puts it back. When new firmware is available, the editor offers to update the unit; make a backup first.

Preferences
Edit, Preferences sets how impulse responses are imported and whether block labels are shown.
"""


def guide_pdf():
    digest = hashlib.sha256(GUIDE.encode("utf-8")).hexdigest()
    buf = io.BytesIO()
    surface = cairo.PDFSurface(buf, 595, 842)
    surface.set_metadata(cairo.PDF_METADATA_TITLE, "Kasmo Edit User Guide")
    surface.set_metadata(cairo.PDF_METADATA_KEYWORDS, "source-sha256:" + digest)
    surface.set_metadata(cairo.PDF_METADATA_CREATE_DATE, "2026-01-01T00:00:00Z")
    cr = cairo.Context(surface)
    y = 72
    for n, paragraph in enumerate(GUIDE.strip().split("\n")):
        if not paragraph:
            y += 8
            continue
        heading = n == 0 or (len(paragraph) < 30 and not paragraph.endswith("."))
        cr.select_font_face("Roboto", cairo.FONT_SLANT_NORMAL,
                            cairo.FONT_WEIGHT_BOLD if heading else cairo.FONT_WEIGHT_NORMAL)
        cr.set_font_size(22 if n == 0 else (13 if heading else 11))
        line = ""
        for word in paragraph.split(" "):
            trial = (line + " " + word).strip()
            if cr.text_extents(trial).x_advance > 451 and line:
                cr.move_to(72, y)
                cr.show_text(line)
                y += 16
                line = word
            else:
                line = trial
        cr.move_to(72, y)
        cr.show_text(line)
        y += 30 if n == 0 else 18
    surface.finish()
    return buf.getvalue(), digest


def outputs():
    """path -> ("png", bytes) | ("bundle", bytes) | ("pdf", (bytes, digest))."""
    files = {}
    entries = []
    for key in sorted(MANIFEST):
        _, w, h, frames, draw = MANIFEST[key]
        entries.append((key, render(w, h, frames, draw), frames, 1))
    files[BUNDLE] = ("bundle", bundle(entries))
    for name, (w, h, frames, draw) in sorted(named_pictures().items()):
        files[os.path.join(IMAGES, name)] = ("png", render(w, h, frames, draw))
    for size in (16, 48):
        files[os.path.join(ICONS, "KasmoEdit_%d.png" % size)] = ("png", render(size, size, 1, app_icon(size)))
    files[os.path.join(APPLET, "K52-1.png")] = ("png", render(200, 60, 1, product_picture))
    files[GUIDE_PDF] = ("pdf", guide_pdf())
    return files


def same(kind, fresh, path):
    try:
        with open(path, "rb") as f:
            old = f.read()
    except OSError:
        return False
    try:
        if kind == "png":
            return decode(old) == decode(fresh)
        if kind == "bundle":
            a, b = read_bundle(old), read_bundle(fresh)
            return a.keys() == b.keys() and all(
                a[k][1:] == b[k][1:] and decode(a[k][0]) == decode(b[k][0]) for k in a)
        return ("source-sha256:" + fresh[1]).encode() in old and old.startswith(b"%PDF")
    except (ValueError, cairo.Error, struct.error):
        return False


def main(argv):
    files = outputs()
    if "--list" in argv:
        for key in sorted(MANIFEST):
            d, w, h, frames, _ = MANIFEST[key]
            print("key %3d  %2d x %2d  %2d frame(s)  %s" % (key, w, h, frames, d))
        for name, (w, h, frames, _) in sorted(named_pictures().items()):
            print("%-34s %2d x %2d  %2d frame(s)" % (name, w, h, frames))
        return 0
    if "--check" in argv:
        stale = [p for p, (kind, data) in files.items() if not same(kind, data, p)]
        # A picture no longer drawn is stale too.
        for folder in (IMAGES, ICONS, APPLET):
            stale += [os.path.join(folder, n) for n in os.listdir(folder) if os.path.join(folder, n) not in files]
        if stale:
            print("gen_images: stale: " + ", ".join(sorted(os.path.relpath(p, ROOT) for p in stale)))
            return 1
        return 0
    for folder in (IMAGES, ICONS, APPLET):
        if os.path.isdir(folder):
            for n in os.listdir(folder):
                if os.path.join(folder, n) not in files:
                    os.remove(os.path.join(folder, n))
    for path, (kind, data) in files.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data[0] if kind == "pdf" else data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

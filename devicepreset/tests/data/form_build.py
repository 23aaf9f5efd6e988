# Builds preset forms with python3-msgpack (bare tags, raws for text) for
# our reader. Usage: form_build.py OUT [preset]
# Without "preset": sections 7 and 0 only, model indexes of no catalogue.
# With "preset": sections 7, 0, 3, 4, 5, 6, 10 and 12 over the test
# catalogue's symbols (2 Amp, 3 Delay).
import struct
import sys

import msgpack


def plist(values, model_count):
    return {2: len(values), 3: model_count, 4: values}


empty = {19: 8, 20: None}
slots = [
    {19: 0, 20: {5: 2, 7: plist([False, -48.0, 0.5], 3)}},
    {19: 6, 20: {24: {23: False, 25: 300, 26: -1}, 9: 19, 10: True, 11: plist([1.0], 1),
                 27: b"00112233445566778899aabbccddeeff"}},
    {19: 7, 20: {8: 12, 9: 22, 10: False, 7: plist([0.25], 1)}},
] + [empty] * 8 + [{19: 1, 20: {6: 4, 7: plist([0.5, 0.0], 2)}}]
flow = {21: 0, 22: slots}
meta = {36: b"K52-2\x00", 35: 5, 37: b"\x00"}

packer = msgpack.Packer(use_bin_type=False)


def form_of(sections):
    out = packer.pack(b"jx-corvane\x00") + packer.pack(b"\x00" * 48) + bytes([0x80 | len(sections)])
    for key, tree in sections:
        out += bytes([key]) + packer.pack(tree)
    return out


if len(sys.argv) > 2 and sys.argv[2] == "preset":
    amp = {24: {23: False, 25: 2, 26: -1}, 9: 17, 10: True, 11: plist([7.5, 4, True], 3),
           12: plist([], 0)}
    delay = {24: {23: False, 25: 3, 26: -1}, 9: 9, 10: False, 11: plist([100.0, 0.5, 0.25, True], 3),
             12: plist([], 0)}
    slots = [{19: 0, 20: {5: 4, 7: plist([True, -20.0, 0.75], 3)}},
             {19: 6, 20: amp}, empty, {19: 6, 20: delay}] + [empty] * 7 + \
            [{19: 1, 20: {6: 1, 7: plist([0.25, 0.5], 2)}}]
    flow = {21: 0, 22: slots}
    ref = {28: 0, 29: 1, 41: False}
    assignments = [None] * 12
    assignments[4] = [{0: 0, 1: {0: 4, 1: 4, 2: 1, 3: 9, 4: 0, 5: 1, 6: ref, 7: 0}}]
    target = {0: 1, 5: b"Echo\x00", 6: 5, 7: True, 8: 3}
    footswitch = {7: 1, 8: [[{10: 0, 11: target, 12: True, 13: True, 14: b"Mine\x00", 15: False, 16: 0}]]
                  + [None] * 8}
    controller_values = [[True, 0, 6]] + [[False, 64, None]] * 63
    states = [[False, True]] * 12
    states[3] = [False, True]
    snaps = [{0: i == 1, 2: controller_values, 3: states, 4: ("Snap %d\x00" % i).encode(), 5: 90.0 + i,
              11: 1, 12: i} for i in range(4)]
    snapshots = {6: 2, 7: 0, 8: 1, 9: 12, 10: snaps, 13: [True] * 3 + [False] + [True] * 8}
    uuids = [b"\x00"] * 128
    uuids[7] = b"0123456789abcdef0123456789abcdef\x00"
    meta = {36: b"K52\x00", 35: 9, 37: b"sha1\x00"}
    form = form_of([(7, meta), (0, flow), (1, None), (3, footswitch), (4, assignments),
                    (5, {16: 99.0, 30: 0}), (6, {98: 3, 26: 0}), (10, snapshots), (12, uuids)])
else:
    form = form_of([(7, meta), (0, flow)])
open(sys.argv[1], "wb").write(form)
print("ok")

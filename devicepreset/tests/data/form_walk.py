# Walks a preset form with python3-msgpack, independently of our reader.
# Usage: form_walk.py FORM [default]
# Checks the frame (header raw, offset table recomputed here, section order,
# bare tags on the wire) and, with "default", the built-in form's content.
# Prints "ok" or the first mismatch.
import struct
import sys

import msgpack


def fail(msg):
    print(msg)
    sys.exit(0)


data = open(sys.argv[1], "rb").read()
check_default = len(sys.argv) > 2 and sys.argv[2] == "default"

if data[:12] != b"\xab" + b"jx-corvane\x00":
    fail("header %r" % data[:12])
if data[12:15] != b"\xda\x00\x30":
    fail("table header %r" % data[12:15])
table = struct.unpack("<12I", data[15:63])
if data[63] & 0xF0 != 0x80:
    fail("map header %x" % data[63])
count = data[63] & 0x0F

pos = 64
keys, offsets, sections = [], {}, {}
for _ in range(count):
    key = data[pos]
    if key > 0x7F:
        fail("key byte %x at %d" % (key, pos))
    offsets[key] = pos
    up = msgpack.Unpacker(raw=True, strict_map_key=False)
    up.feed(data[pos + 1:])
    obj = up.unpack()
    sections[key] = obj
    keys.append(key)
    pos += 1 + up.tell()
if pos != len(data):
    fail("%d bytes after the map" % (len(data) - pos))

expected_order = [7, 0, 1, 3, 4, 2, 5, 6, 10, 12]
if keys != expected_order[:count]:
    fail("order %r" % keys)
index_of = {0: 1, 1: 2, 3: 3, 4: 4, 2: 5, 5: 6, 6: 7, 7: 8, 10: 9, 12: 10}
want = [63] + [0] * 11
for k, i in index_of.items():
    want[i] = offsets.get(k, len(data))
want[11] = want[10]
if list(table) != want:
    fail("table %r, recomputed %r" % (list(table), want))
if sections.get(1, "missing") is not None:
    fail("section 1 %r" % (sections.get(1),))


def walk_keys(obj):
    # Every map key inside a section is a bare 16-bit tag.
    if isinstance(obj, dict):
        for k, v in obj.items():
            if not isinstance(k, int) or k < 0 or k > 0xFFFF:
                fail("key %r" % (k,))
            walk_keys(v)
    elif isinstance(obj, list):
        for v in obj:
            walk_keys(v)


for k, v in sections.items():
    walk_keys(v)

# Section 2 is written with fixed-width integers: int16 zeros as 0xD1 0 0.
if 2 in offsets:
    sec2 = data[offsets[2] + 1:offsets.get(5, len(data))]
    if sections[2] != {0: [0] * 24, 1: [[0] * 7] * 24}:
        fail("section 2 %r" % (sections[2],))
    if sec2.count(b"\xd1\x00\x00") != 24 or sec2.count(b"\xcc\x00") != 24 * 7:
        fail("section 2 not fixed width")

if not check_default:
    print("ok")
    sys.exit(0)


def close(a, b):
    return abs(a - b) < 1e-5


s7 = sections[7]
if s7 != {36: b"K52\x00", 35: 0x01000161, 37: b"v1.00.0-200-g70b4562\x00"}:
    fail("meta %r" % s7)

flow = sections[0]
if flow[21] != 0 or len(flow[22]) != 12:
    fail("flow frame")
kinds = [s[19] for s in flow[22]]
if kinds != [0, 6, 6, 8, 8, 6, 6, 6, 6, 8, 8, 1]:
    fail("kinds %r" % kinds)
inp = flow[22][0][20]
if inp[5] != 1 or inp[7][3] != 3 or inp[7][4][0] is not False or not close(inp[7][4][1], -48.0):
    fail("input %r" % inp)
blocks = {1: (224, 0x44000001, 1, True, 2, 2), 2: (239, 0x44000001, 1, False, 5, 5),
          5: (119, -1, 9, False, 3, 4), 6: (41, -1, 17, True, 12, 12),
          7: (54, 0x44000001, 15, True, 5, 6), 8: (472, -1, 23, False, 12, 12)}
for slot, (model, ref, btype, on, mcount, count) in blocks.items():
    b = flow[22][slot][20]
    if b[24] != {23: False, 25: model, 26: ref} or b[9] != btype or b[10] is not on:
        fail("block %d %r" % (slot, b))
    if b[11][2] != count or b[11][3] != mcount or len(b[11][4]) != count:
        fail("block %d values %r" % (slot, b[11]))
    if b[12][2] != 0 or b[12][4] != []:
        fail("block %d extra %r" % (slot, b[12]))
if flow[22][7][20][11][4][5] != 5 or flow[22][5][20][11][4][3] is not False:
    fail("block attributes")
for slot in (3, 4, 9, 10):
    if flow[22][slot][20] is not None:
        fail("empty slot %d" % slot)

fs = sections[3]
if fs[7] != 2 or len(fs[8]) != 9 or any(fs[8][i] is not None for i in range(2, 8)):
    fail("footswitch frame %r" % fs)
def fs_target(entry):
    return (entry[10], entry[11][0], entry[11][5], entry[11][6], entry[11][7], entry[11][8],
            entry[12], entry[13], entry[14], entry[15], entry[16])
got = [fs_target(e) for e in fs[8][0] + fs[8][1] + fs[8][8]]
want = [(7, 1, b"Parametric\x00", 0x80C00, False, 8, False, False, b"\x00", False, 0),
        (7, 1, b"Mono FX Loop\x00", 0x7100C, False, 5, False, False, b"\x00", False, 0),
        (6, 1, b"Fassel\x00", 0x3000B, False, 2, False, False, b"\x00", False, 0),
        (7, 1, b"Volume Pedal\x00", 0xFF80, True, 1, False, False, b"\x00", False, 0)]
if got != want:
    fail("footswitch entries %r" % got)

asg = sections[4]
if len(asg) != 12 or any(asg[i] is not None for i in range(12) if i not in (1, 2)):
    fail("assignments frame")
for i, (slot, ctl, flow_slot) in ((1, (0, 1, 2)), (2, (1, 2, 1))):
    e = asg[i][0]
    r = e[1]
    if e[0] != slot or r[0] != ctl or r[1] != 4 or r[2] != 0.0 or r[3] != 1.0 or r[4] != 0 \
            or r[5] != flow_slot or r[6] != {28: 0, 29: 0, 41: False} or r[7] != 0:
        fail("assignment %d %r" % (i, e))

g = sections[5]
if list(g.keys()) != [16, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 30] or g[16] != 120.0 \
        or not close(g[46], -0.1) or g[49] is not True or g[56] is not False:
    fail("globals %r" % g)
if sections[6] != {98: 6, 26: 0}:
    fail("cursor %r" % sections[6])

sn = sections[10]
if sn[6] != 0 or sn[7] != 0 or sn[8] != 2 or sn[9] != 12 or sn[13] != [True] * 12 or len(sn[10]) != 4:
    fail("snapshots frame")
for i, s in enumerate(sn[10]):
    if s[0] is not (i == 0) or s[4] != ("SNAPSHOT %d\x00" % (i + 1)).encode() or s[5] != 120.0 \
            or s[11] != 2 or s[12] != 0:
        fail("snapshot %d %r" % (i, {k: v for k, v in s.items() if k not in (1, 2, 3)}))
    if s[1] != [[24, False, [0] * 7]] * 19:
        fail("snapshot table")
    vals = s[2]
    if len(vals) != 64 or vals[0] != [False, 0, 1.0 if i == 0 else 0.0] or vals[1] != [False, 1, 1.0] \
            or any(v != [False, 64, None] for v in vals[2:]):
        fail("snapshot %d values %r" % (i, vals[:3]))
    states = [st[1] for st in s[3]]
    off = (2, 5, 8) if i == 0 else ()
    if states != [slot not in off for slot in range(12)] or any(st[0] is not False for st in s[3]):
        fail("snapshot %d states %r" % (i, states))


# Byte for byte: the form as packed here from its listing, every integer in
# its smallest form except section 2's, strings as raws with their NUL.
def pk(obj):
    return msgpack.packb(obj, use_single_float=True, use_bin_type=False)


def plist(vals, model_count):
    return {2: len(vals), 3: model_count, 4: vals}


def model_slot(model, ref, btype, on, vals, model_count):
    return {19: 6, 20: {24: {23: False, 25: model, 26: ref}, 9: btype, 10: on,
                        11: plist(vals, model_count), 12: plist([], 0)}}


def fs_entry(tag10, label, colour, on, slot):
    return {10: tag10, 11: {0: 1, 5: label.encode() + b"\0", 6: colour, 7: on, 8: slot},
            12: False, 13: False, 14: b"\0", 15: False, 16: 0}


def pedal(slot, ctl, flow_slot):
    return [{0: slot, 1: {0: ctl, 1: 4, 2: 0.0, 3: 1.0, 4: 0, 5: flow_slot,
                          6: {28: 0, 29: 0, 41: False}, 7: 0}}]


empty = {19: 8, 20: None}
want_flow = {21: 0, 22: [
    {19: 0, 20: {5: 1, 7: plist([False, -48.0, 0.5], 3)}},
    model_slot(224, 0x44000001, 1, True, [1.0, False], 2),
    model_slot(239, 0x44000001, 1, False, [1.0, 455.0, 2155.0, 1.0, 0.0], 5),
    empty, empty,
    model_slot(119, -1, 9, False, [0.0, 0.0, 1.0, False], 3),
    model_slot(41, -1, 17, True, [0.45, 0.44, 0.52, 0.57, 0.1, 0.85, 1.0, 0.5, 0.5, 0.5, 0.6, 0.5], 12),
    model_slot(54, 0x44000001, 15, True, [3.0, 80.0, 8000.0, 0.0, 0.0, 5], 5),
    model_slot(472, -1, 23, False,
               [110.0, 0.707, 0.0, 2000.0, 0.707, 0.0, 8000.0, 0.707, 0.0, 19.9, 20100.0, 0.0], 12),
    empty, empty,
    {19: 1, 20: {6: 1, 7: plist([0.5, 0.0], 2)}}]}
want_globals = {16: 120.0}
for tag in range(45, 57):
    want_globals[tag] = {46: -0.1, 47: -0.1, 49: True, 56: False}.get(tag, 0)
want_globals[30] = 0
want_snaps = []
for i in range(4):
    vals = [[False, 0, 1.0 if i == 0 else 0.0], [False, 1, 1.0]] + [[False, 64, None]] * 62
    want_snaps.append({0: i == 0, 1: [[24, False, [0] * 7]] * 19, 2: vals,
                       3: [[False, not (i == 0 and s in (2, 5, 8))] for s in range(12)],
                       4: b"SNAPSHOT %d\0" % (i + 1), 5: 120.0, 11: 2, 12: 0})
want = [
    (7, pk({36: b"K52\0", 35: 0x01000161, 37: b"v1.00.0-200-g70b4562\0"})),
    (0, pk(want_flow)),
    (1, pk(None)),
    (3, pk({7: 2, 8: [[fs_entry(7, "Parametric", 0x80C00, False, 8)],
                      [fs_entry(7, "Mono FX Loop", 0x7100C, False, 5)]] + [None] * 6 +
                     [[fs_entry(6, "Fassel", 0x3000B, False, 2), fs_entry(7, "Volume Pedal", 0xFF80, True, 1)]]})),
    (4, pk([None, pedal(0, 1, 2), pedal(1, 2, 1)] + [None] * 9)),
    (2, b"\x82\x00\xdc\x00\x18" + b"\xd1\x00\x00" * 24 + b"\x01\xdc\x00\x18" + (b"\x97" + b"\xcc\x00" * 7) * 24),
    (5, pk(want_globals)),
    (6, pk({98: 6, 26: 0})),
    (10, pk({6: 0, 7: 0, 8: 2, 9: 12, 10: want_snaps, 13: [True] * 12})),
]
pos = 64
for key, body in want:
    got = data[pos + 1:pos + 1 + len(body)]
    if data[pos] != key or got != body:
        fail("section %d differs from its listing at byte %d" % (key, pos))
    pos += 1 + len(body)
if pos != len(data):
    fail("length %d, listing %d" % (len(data), pos))
print("ok")

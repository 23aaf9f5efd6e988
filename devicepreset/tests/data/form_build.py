# Builds a small preset form with python3-msgpack (bare tags, raws for text)
# for our reader. Usage: form_build.py OUT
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
body = b"\x07" + packer.pack(meta) + b"\x00" + packer.pack(flow)
form = packer.pack(b"jx-corvane\x00") + packer.pack(b"\x00" * 48)
form += bytes([0x82]) + body
open(sys.argv[1], "wb").write(form)
print("ok")

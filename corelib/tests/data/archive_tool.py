"""Reads and writes node archives with struct and zlib alone, as an outside
check of the archive format.

  archive_tool.py describe PATH
      prints the header, then one line per table entry with the node's
      bytes (inflated for compressed nodes) in hex; fails on any
      inconsistency between header, nodes and table.
  archive_tool.py write PATH
      writes an archive of the nodes listed in NODES below.
"""
import struct
import sys
import zlib

HEADER = struct.Struct("<4sIqII")
ENTRY = struct.Struct("<iqIIiIII")

# (id, compression, data)
NODES = [
    (7, 0, b"stored bytes"),
    (-3, 1, b"compressed " * 40),
    (7, 1, b"second node with id 7"),
    (1000, 0, b""),
]


def describe(path):
    data = open(path, "rb").read()
    magic, version, table, count, reserved = HEADER.unpack_from(data, 0)
    assert magic == b"AFxJ" and version == 1 and reserved == 0, (magic, version, reserved)
    assert table + count * ENTRY.size == len(data), "table is not the end of the file"
    print("header %d %d" % (table, count))
    expected_offset = HEADER.size
    for i in range(count):
        nid, offset, stored, r1, comp, size, r2, r3 = ENTRY.unpack_from(data, table + i * ENTRY.size)
        assert (r1, r2, r3) == (0, 0, 0)
        assert offset == expected_offset, "nodes are not back to back"
        expected_offset += stored
        raw = data[offset:offset + stored]
        if comp == 1:
            raw = zlib.decompress(raw)
        assert len(raw) == size, "uncompressed size"
        print("node %d %d %d %s" % (nid, comp, size, raw.hex()))
    assert expected_offset == table, "gap before the table"


def write(path):
    body = b""
    entries = []
    for nid, comp, raw in NODES:
        stored = zlib.compress(raw, 9) if comp else raw
        entries.append(ENTRY.pack(nid, HEADER.size + len(body), len(stored), 0, comp, len(raw), 0, 0))
        body += stored
    table = HEADER.size + len(body)
    with open(path, "wb") as f:
        f.write(HEADER.pack(b"AFxJ", 1, table, len(entries), 0))
        f.write(body)
        f.write(b"".join(entries))


if __name__ == "__main__":
    {"describe": describe, "write": write}[sys.argv[1]](sys.argv[2])

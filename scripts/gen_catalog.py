#!/usr/bin/python3
"""Writes the unit's model catalogue files from res/catalog/Kasmo.models.

  res/KasmoModelDefs.bin  the model definitions as MessagePack (strings as raws,
                          floats as single precision), read by JxEdLibModelDefs
  res/Kasmo.sym           the unit's model and parameter numbering, read by
                          CorvaneSymbolTable: element n is the model whose
                          "symbolIndex" is n, its parameters the model's own
                          (those not beginning with "@") in definition order;
                          numbers no model uses are entries with an empty symbol

Run with Debian's python3 (it has python3-msgpack):
  /usr/bin/python3 scripts/gen_catalog.py          # rewrite both files
  /usr/bin/python3 scripts/gen_catalog.py --check  # exit 1 when they are stale
"""

import json
import os
import sys

import msgpack

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "res", "catalog", "Kasmo.models")
DEFS = os.path.join(ROOT, "res", "KasmoModelDefs.bin")
SYM = os.path.join(ROOT, "res", "Kasmo.sym")

# The unit's flow parameter list holds 27 values: the model's own parameters
# and then its block attribute.
MAX_FLOW_VALUES = 27
ATTRIBUTES = {2: "@mic", 5: "@trails"}


def fail(message):
    sys.exit("gen_catalog: " + message)


def own_params(model):
    return [p["symbolicID"] for p in model["params"] if not p["symbolicID"].startswith("@")]


def check_param(model_id, param):
    pid = param.get("symbolicID")
    if not isinstance(pid, str) or not pid:
        fail("%s: a parameter without a symbolicID" % model_id)
    vt = param.get("valueType")
    if vt not in (0, 1, 2, 3):
        fail("%s.%s: valueType %r" % (model_id, pid, vt))
    lo, hi, default = param.get("min"), param.get("max"), param.get("default")
    if vt == 0:
        if not all(isinstance(v, int) and not isinstance(v, bool) for v in (lo, hi, default)):
            fail("%s.%s: integer bounds and default must be integers" % (model_id, pid))
    elif vt == 1:
        if not all(isinstance(v, float) for v in (lo, hi, default)):
            fail("%s.%s: float bounds and default must be written with a decimal point" % (model_id, pid))
    elif vt == 2:
        if not isinstance(default, bool):
            fail("%s.%s: bool default must be true or false" % (model_id, pid))
    if vt in (0, 1) and not lo <= default <= hi:
        fail("%s.%s: default %r outside [%r, %r]" % (model_id, pid, default, lo, hi))
    if not isinstance(param.get("name"), str) or not isinstance(param.get("displayType"), str):
        fail("%s.%s: every parameter needs a display name and a displayType" % (model_id, pid))


def check(models):
    if not isinstance(models, list) or not models:
        fail("the source must be a non-empty array of models")
    seen, indexes = set(), {}
    for m in models:
        mid = m.get("symbolicID")
        if not isinstance(mid, str) or not mid:
            fail("a model without a symbolicID")
        if mid in seen:
            fail("model %s defined twice" % mid)
        seen.add(mid)
        if not isinstance(m.get("name"), str):
            fail("%s: no display name" % mid)
        params = m.get("params")
        if not isinstance(params, list):
            fail("%s: no params array" % mid)
        pids = [p.get("symbolicID") for p in params]
        if len(set(pids)) != len(pids):
            fail("%s: a parameter defined twice" % mid)
        for p in params:
            check_param(mid, p)
        if "symbolIndex" in m:
            idx = m["symbolIndex"]
            if not isinstance(idx, int) or idx < 0:
                fail("%s: bad symbolIndex %r" % (mid, idx))
            if idx in indexes:
                fail("%s and %s share symbolIndex %d" % (indexes[idx], mid, idx))
            indexes[idx] = mid
            attribute = ATTRIBUTES.get(m.get("category"))
            count = len(own_params(m)) + (1 if attribute in pids else 0)
            if count > MAX_FLOW_VALUES:
                fail("%s: %d flow values, at most %d" % (mid, count, MAX_FLOW_VALUES))
            if attribute and attribute not in pids:
                fail("%s: a category %d block needs %s" % (mid, m["category"], attribute))
        if "load" in m and not isinstance(m["load"], float):
            fail("%s: load must be a float" % mid)


def symbol_table(models):
    by_index = {m["symbolIndex"]: m for m in models if "symbolIndex" in m}
    table = []
    for n in range(max(by_index) + 1):
        m = by_index.get(n)
        if m is None:
            table.append({"symbol": "", "parameters": []})
        else:
            table.append({"symbol": m["symbolicID"], "parameters": own_params(m)})
    return table


def render_sym(table):
    # One model per line keeps the numbering readable in a diff.
    lines = [json.dumps(entry, separators=(", ", ": ")) for entry in table]
    return "[\n" + ",\n".join(lines) + "\n]\n"


def render_defs(models):
    return msgpack.packb(models, use_bin_type=False, use_single_float=True)


def main(argv):
    with open(SOURCE, encoding="utf-8") as f:
        models = json.load(f)
    check(models)
    outputs = {DEFS: render_defs(models), SYM: render_sym(symbol_table(models)).encode("utf-8")}
    if "--check" in argv:
        stale = []
        for path, data in outputs.items():
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        stale.append(path)
            except OSError:
                stale.append(path)
        if stale:
            print("gen_catalog: stale: " + ", ".join(os.path.relpath(p, ROOT) for p in stale))
            return 1
        return 0
    for path, data in outputs.items():
        with open(path, "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

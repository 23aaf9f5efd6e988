#!/usr/bin/python3
"""Writes the unit's model catalogue files from res/catalog/Kasmo.models.

  res/KasmoModelDefs.bin  the model definitions as MessagePack (strings as raws,
                          floats as single precision), read by JxEdLibModelDefs
  res/Kasmo.sym           the unit's model and parameter numbering, read by
                          CorvaneSymbolTable: element n is the model whose
                          "symbolIndex" is n, its parameters the model's own
                          (those not beginning with "@") in definition order;
                          numbers no model uses are entries with an empty symbol
  res/KaModelCatalog.json the model browser's catalogue: CATEGORIES below, each
                          model listed under its "browserCategory" and
                          "browserSubcategory" in source order, "browserHidden"
                          as "hidden", "browserAliases" as alias entries in the
                          later subcategories they name; a model's "params" are
                          its own and its block attribute ("@mic", "@trails")
  res/KaControls.json     the parameter controls: CONTROLS below; every
                          "displayType" of the source must have one

Run with Debian's python3 (it has python3-msgpack):
  /usr/bin/python3 scripts/gen_catalog.py          # rewrite the files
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
CATALOG = os.path.join(ROOT, "res", "KaModelCatalog.json")
CONTROLS_FILE = os.path.join(ROOT, "res", "KaControls.json")

# The unit's flow parameter list holds 27 values: the model's own parameters
# and then its block attribute.
MAX_FLOW_VALUES = 27
# A model's "category" is the editor's model category, which gives the block
# it is placed in: 0 never placed (the fixed input and output), 1 amplifier,
# 13 preamp, 2 cabinet, 16 impulse response, 15 the typed block (one per
# preset), 3-10 and 14 effects any effect slot takes and gives back, 11 wah,
# 12 effects loop, 17 volume and 18 EQ (slots that are never emptied).
PLACED_CATEGORIES = range(0, 19)
# A cabinet's block (model category 2) carries its microphone; a block whose
# model has "@trails" carries that.
CABINET = 2


def block_attribute(model, pids):
    if model.get("category") == CABINET:
        return "@mic"
    return "@trails" if "@trails" in pids else None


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
            attribute = block_attribute(m, pids)
            count = len(own_params(m)) + (1 if attribute in pids else 0)
            if count > MAX_FLOW_VALUES:
                fail("%s: %d flow values, at most %d" % (mid, count, MAX_FLOW_VALUES))
            if attribute and attribute not in pids:
                fail("%s: a category %d block needs %s" % (mid, m["category"], attribute))
            if m.get("category") not in PLACED_CATEGORIES:
                fail("%s: category %r is none the editor places" % (mid, m.get("category")))
        if "load" in m and not isinstance(m["load"], float):
            fail("%s: load must be a float" % mid)


# Categories of the model browser: id, name, short name, colour, image,
# subcategories (id, name, short name, colour, image) or None for a plain list.
CATEGORIES = [
    # The empty slot's group has no name of its own: its model bar reads "None", once.
    # Its tab's name is drawn in this colour on the dark tab: the secondary text's grey.
    (0, "", "None", "A2A7B0", "FX_Ka_Category_None.png", None),
    (1, "Distortion", "Dist", "E0662B", "FX_Ka_Category_Distortion.png", None),
    (2, "Dynamics", "Dyn", "D6B43A", "FX_Ka_Category_Dynamics.png", None),
    (3, "Modulation", "Mod", "3FA9F5", "FX_Ka_Category_Modulation.png", None),
    (4, "Delay", "Delay", "2EC27E", "FX_Ka_Category_Delay.png", None),
    (5, "Reverb", "Reverb", "8E6BE8", "FX_Ka_Category_Reverb.png", None),
    (6, "Pitch", "Pitch", "E84393", "FX_Ka_Category_Pitch.png", None),
    (7, "Filter", "Filter", "F2A33A", "FX_Ka_Category_Filter.png", None),
    (8, "EQ", "EQ", "5CC8C8", "FX_Ka_Category_EQ.png", None),
    (9, "Utility", "Util", "9AA0A6", "FX_Ka_Category_Utility.png", None),
    (10, "Synth", "Synth", "B35CF0", "FX_Ka_Category_Synth.png", None),
    (11, "Amps", "Amp", "D9453C", "FX_Ka_Category_Amp.png", [
        (1, "Amplifiers", "Amps", "D9453C", "FX_Ka_Category_Amp.png"),
        (2, "Preamps", "Pre", "C0392B", "FX_Ka_Category_Preamp.png"),
    ]),
    (12, "Cabinets", "Cab", "A67C52", "FX_Ka_Category_Cab.png", [
        (3, "Cabinets", "Cabs", "A67C52", "FX_Ka_Category_Cab.png"),
        (4, "Impulse Responses", "IR", "7F8C8D", "FX_Ka_Category_IR.png"),
    ]),
    (13, "Looper", "Loop", "27AE60", "FX_Ka_Category_Looper.png", None),
    (14, "Send", "Send", "6C7A89", "FX_Ka_Category_Send.png", None),
    (15, "Return", "Ret", "6C7A89", "FX_Ka_Category_Return.png", None),
    (16, "Input", "In", "FFFFFF", "FX_Ka_Category_Input.png", None),
    (17, "Output", "Out", "FFFFFF", "FX_Ka_Category_Output.png", None),
]


def catalog_model(m, image):
    entry = {"id": m["symbolicID"], "name": m["name"], "shortName": m.get("shortName", ""), "image": image}
    if m.get("browserHidden"):
        entry["hidden"] = True
    # The block's attribute is set in the pane as its parameters are; the
    # other "@" ids (on/off, input and output routes, settings) are not.
    attribute = block_attribute(m, [p["symbolicID"] for p in m["params"]])
    entry["params"] = [{p["symbolicID"]: p["name"]} for p in m["params"]
                       if not p["symbolicID"].startswith("@") or p["symbolicID"] == attribute]
    return entry


def model_catalog(models):
    listed = [m for m in models if "browserCategory" in m]
    known = {c[0]: c for c in CATEGORIES}
    for m in listed:
        c = known.get(m["browserCategory"])
        if c is None:
            fail("%s: browserCategory %r is not a catalogue category" % (m["symbolicID"], m["browserCategory"]))
        subs = [s[0] for s in c[5]] if c[5] else [0]
        if m.get("browserSubcategory", 0) not in subs:
            fail("%s: browserSubcategory %r not in category %d" % (m["symbolicID"], m.get("browserSubcategory"), c[0]))
        for a in m.get("browserAliases", []):
            if a not in subs or subs.index(a) <= subs.index(m.get("browserSubcategory", 0)):
                fail("%s: an alias goes into a later subcategory of the same category" % m["symbolicID"])
    categories = []
    for cid, name, short, colour, image, subs in CATEGORIES:
        cat = {"id": cid, "name": name, "shortName": short, "color": colour, "image": image}
        if cid == 0:
            cat["models"] = [{"id": "None", "name": "None", "shortName": "None", "image": image}]
        elif subs is None:
            models_here = [catalog_model(m, image) for m in listed if m["browserCategory"] == cid]
            if models_here:
                cat["models"] = models_here
        else:
            cat["subcategories"] = []
            for sid, sname, sshort, scolour, simage in subs:
                entries = [catalog_model(m, simage) for m in listed
                           if m["browserCategory"] == cid and m.get("browserSubcategory") == sid]
                entries += [{"id": m["symbolicID"], "use_subcategory": m["browserSubcategory"]} for m in listed
                            if m["browserCategory"] == cid and sid in m.get("browserAliases", [])]
                cat["subcategories"].append({"id": sid, "name": sname, "shortName": sshort, "color": scolour,
                                             "image": simage, "models": entries})
        categories.append(cat)
    return {"categories": categories}


def labels(*names):
    return list(names)


# Each band shows the digit its fine step moves, so a key press shows.
def hz_ranges():
    # Hundredths below 10 Hz: modulation rates start at 0.05 Hz.
    return [{"lowerBound": 0, "upperBound": 10, "format": "%.2f", "formatUnits": "%.2f Hz"},
            {"lowerBound": 10, "upperBound": 100, "format": "%.1f", "formatUnits": "%.1f Hz"},
            {"lowerBound": 100, "upperBound": 1000, "format": "%.0f", "formatUnits": "%.0f Hz"},
            {"lowerBound": 1000, "upperBound": 48001, "format": "%.2f", "formatUnits": "%.2f kHz",
             "unitsMultiplier": 0.001}]


def ms_ranges():
    return [{"lowerBound": 0, "upperBound": 1000, "format": "%.1f", "formatUnits": "%.1f ms"},
            {"lowerBound": 1000, "upperBound": 2001, "format": "%.2f", "formatUnits": "%.2f s",
             "unitsMultiplier": 0.001}]


# Parameter controls by display type (and the special names the views ask for).
CONTROLS = {
    "switch": {"isDiscrete": True, "controlType": "segmented", "format": labels("Off", "On")},
    "integer": {"isDiscrete": True, "format": "%d"},
    "semitones": {"isDiscrete": True, "format": "%+d", "formatUnits": "%+d st", "step": {"fine": 1, "coarse": 12}},
    "filter_mode": {"isDiscrete": True, "format": labels("Low Pass", "Band Pass", "High Pass")},
    "input_route": {"isDiscrete": True, "controlType": "slider",
                    "format": labels("Off", "Guitar", "Guitar + Mic", "Mic", "Aux", "Line L", "Line R", "USB")},
    "output_route": {"isDiscrete": True, "format": labels("Off", "Main", "Phones", "Main + Phones")},
    "key_select": {"isDiscrete": True, "controlType": "slider",
                   "format": labels("C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B")},
    "mic_select": {"isDiscrete": True, "controlType": "slider",
                   "format": labels("Dynamic 57", "Dynamic 421", "Ribbon 121", "Condenser 87", "Condenser 414",
                                    "Small Condenser", "Ribbon 160", "Dynamic 7")},
    "pedal_state": {"isDiscrete": True, "format": labels("Heel", "Toe", "Auto")},
    "scale_select": {"isDiscrete": True, "format": labels("Major", "Minor", "Dorian", "Mixolydian", "Lydian",
                                                          "Pentatonic", "Blues")},
    "snapshot_select": {"isDiscrete": True, "format": labels("1", "2", "3", "4")},
    "wave_select": {"isDiscrete": True, "format": labels("Sine", "Triangle", "Square", "Saw")},
    # "Index" counts the unit's slots from 1 (0: none); shown as the slot, so
    # that the names the parameter pane gives it line up with the slots.
    "ir_select": {"isDiscrete": True, "controlType": "slider", "dspToDisplayIntegerOffset": -1,
                  "format": [{"lowerBound": -1, "upperBound": 0, "format": "None"},
                             {"lowerBound": 0, "upperBound": 128, "format": "%d", "formatUnits": "IR %d"}],
                  "step": {"fine": 1, "coarse": 8}},
    "footswitchLED": {"isDiscrete": True, "controlType": "slider",
                      "format": labels("Off", "White", "Red", "Orange", "Amber", "Yellow", "Green", "Cyan", "Blue",
                                       "Purple", "Pink", "None")},
    "tembrel_color": {"isDiscrete": True, "controlType": "slider",
                      "format": labels("Off", "White", "Red", "Blue", "Green", "Yellow", "Cyan", "Pink", "None")},
    "percent_discrete": {"isDiscrete": True, "controlType": "slider", "format": "%d", "formatUnits": "%d%%",
                         "step": {"fine": 1, "coarse": 10}},
    "time_ms_discrete": {"isDiscrete": True, "controlType": "slider", "format": "%d", "formatUnits": "%d ms",
                         "step": {"fine": 1, "coarse": 50}},
    "knob_percent": {"isDiscrete": False, "dspToDisplayScale": 100.0, "format": "%.0f", "formatUnits": "%.0f%%",
                     "canDisplayHigherRes": True, "step": {"fine": 1, "coarse": 10}},
    "pan": {"isDiscrete": False, "dspToDisplayScale": 100.0, "zeroValue": 0.0, "format": "%+.0f",
            "formatUnits": "%+.0f%%", "step": {"fine": 1, "coarse": 10}},
    "gain_db": {"isDiscrete": False, "format": "%+.1f", "formatUnits": "%+.1f dB", "displayToWidgetScale": 10.0,
                "canDisplayHigherRes": True, "step": {"fine": 0.1, "coarse": 1.0}},
    # The slider's grid of 0.01 Hz holds the 0.05 Hz a rate starts at.
    "freq_hz": {"isDiscrete": False, "format": hz_ranges(), "step": [
        {"lowerBound": 0, "upperBound": 10, "fine": 0.01, "coarse": 0.1},
        {"lowerBound": 10, "upperBound": 100, "fine": 0.1, "coarse": 1},
        {"lowerBound": 100, "upperBound": 1000, "fine": 1, "coarse": 10},
        {"lowerBound": 1000, "upperBound": 48001, "fine": 10, "coarse": 100}], "displayToWidgetScale": 100.0},
    "filter_q": {"isDiscrete": False, "format": "%.2f", "displayToWidgetScale": 100.0,
                 "step": {"fine": 0.01, "coarse": 0.1}},
    "ratio": {"isDiscrete": False, "format": "%.1f", "formatUnits": "%.1f:1", "displayToWidgetScale": 10.0,
              "step": {"fine": 0.1, "coarse": 1}},
    "tempo_bpm": {"isDiscrete": False, "format": "%.1f", "formatUnits": "%.1f BPM", "displayToWidgetScale": 10.0,
                  "step": {"fine": 0.1, "coarse": 1}},
    "time_ms": {"isDiscrete": False, "format": ms_ranges(), "displayToWidgetScale": 10.0,
                "step": [{"lowerBound": 0, "upperBound": 100, "fine": 0.1, "coarse": 1},
                         {"lowerBound": 100, "upperBound": 1000, "fine": 1, "coarse": 10},
                         {"lowerBound": 1000, "upperBound": 2001, "fine": 10, "coarse": 100}]},
    "time_s": {"isDiscrete": False, "format": "%.2f", "formatUnits": "%.2f s", "displayToWidgetScale": 100.0,
               "step": {"fine": 0.01, "coarse": 0.1}},
    "distance_in": {"isDiscrete": False, "format": "%.1f", "formatUnits": "%.1f in", "displayToWidgetScale": 10.0,
                    "step": {"fine": 0.1, "coarse": 1}},
    "frequency_GEQ": {"isDiscrete": False, "format": hz_ranges(), "displayToWidgetScale": 1.0,
                      "step": {"fine": 1, "coarse": 10}},
    "volume_GEQ": {"isDiscrete": False, "format": "%+.1f", "formatUnits": "%+.1f dB", "zeroValue": 0.0,
                   "displayToWidgetScale": 10.0, "step": {"fine": 0.1, "coarse": 1}},
    "q_knob_GEQ": {"isDiscrete": False, "format": "%.2f", "displayToWidgetScale": 100.0,
                   "step": {"fine": 0.01, "coarse": 0.1}},
    "eq_low_cut_GEQ": {"isDiscrete": False, "format": hz_ranges(), "step": {"fine": 1, "coarse": 10}},
    "eq_high_cut_GEQ": {"isDiscrete": False, "format": hz_ranges(), "step": {"fine": 10, "coarse": 100}},
}


def controls(models):
    used = {p["displayType"] for m in models for p in m["params"]}
    missing = sorted(used - set(CONTROLS))
    if missing:
        fail("display types without a control: " + ", ".join(missing))
    return CONTROLS


def render_json(value):
    return (json.dumps(value, indent=1, ensure_ascii=False) + "\n").encode("utf-8")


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
    outputs = {DEFS: render_defs(models), SYM: render_sym(symbol_table(models)).encode("utf-8"),
               CATALOG: render_json(model_catalog(models)), CONTROLS_FILE: render_json(controls(models))}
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

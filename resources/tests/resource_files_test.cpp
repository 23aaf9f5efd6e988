// The committed resources read by outside references: Python's json and
// msgpack, xmllint, the generators' own checks, and the rules that tie the
// catalogue, the model definitions and the controls together.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ResourcePaths.h"
#include "testsupport/Command.h"

namespace {

using testsupport::runCommand;
using testsupport::runPython;
using testsupport::shellQuote;

// Used to find the generator scripts; the other tests take their folders from restest. Apart from
// the last test, each one here runs outside programs and expects exit status 0, with the program's
// output put in the failure message so that the reason shows in the test log.
const std::string kRoot = KASMO_SOURCE_DIR;

// Runs each generator with --check and takes a non-zero exit as the failure, so the rule for what
// counts as current lives in the scripts and not here.
TEST(ResourceFiles, GeneratorsAreCurrent) {
    for (const char* script : {"gen_catalog.py", "gen_images.py"}) {
        // The script path is quoted because the source folder may hold spaces. Error output is
        // joined to standard output, so a Python traceback reaches the failure message too.
        const auto r = runCommand(testsupport::python3() + " " + shellQuote(kRoot + "/scripts/" + script) +
                                  " --check 2>&1");
        // EXPECT lets the loop go on, so a failure in the first script does not hide one in the
        // second.
        EXPECT_EQ(0, r.status) << script << ": " << r.output;
    }
}

TEST(ResourceFiles, EveryJsonParsesAndEveryXmlIsWellFormed) {
    namespace fs = std::filesystem;
    // Files are counted as they are checked, because a loop over an empty or wrong folder would
    // otherwise pass without having tested a thing.
    int json = 0, xml = 0;
    for (const auto& e : fs::recursive_directory_iterator(restest::kSourceRes)) {
        // The comparison below is case-sensitive and sees the last suffix only: "a.json" is
        // checked, "a.JSON" is passed over.
        const std::string ext = e.path().extension().string();
        if (ext == ".json" || ext == ".models") {
            // A fresh interpreter per file keeps one bad file from stopping the checks of the
            // rest. The one-line program stands in single quotes for the shell, so it must not
            // contain a single quote itself.
            const auto r = runCommand(testsupport::python3() + " -c 'import json,sys; json.load(open(sys.argv[1]))' " +
                                      shellQuote(e.path().string()) + " 2>&1");
            EXPECT_EQ(0, r.status) << e.path() << ": " << r.output;
            ++json;
        } else if (ext == ".xml" || ext == ".html") {
            // The pages go through the XML parser as well, so an unclosed <br> that a browser
            // would accept fails here. With --noout the parsed document is not printed, which
            // leaves only the errors in the output.
            const auto r = runCommand("xmllint --noout " + shellQuote(e.path().string()) + " 2>&1");
            EXPECT_EQ(0, r.status) << e.path() << ": " << r.output;
            ++xml;
        }
    }
    // These are lower bounds: adding files needs no change here, while removing some below the
    // bound does.
    EXPECT_GE(json, 5);
    EXPECT_GE(xml, 27);  // 21 layouts, 6 pages
}

// The script gathers its errors and reports them together. In the catalogue pass, a category
// without subcategories is treated as one group with id 0. An entry with "use_subcategory" is an
// alias: its id must already have been seen in that subcategory of the same category, so the order
// of entries matters, and it does not count as listed. Definitions without "symbolIndex" stay out
// of the comparison of ids, but their parameters are still checked against the controls.
TEST(ResourceFiles, CatalogueDefinitionsAndControlsAgree) {
    // The PY delimiter is needed because the Python text contains a closing parenthesis followed
    // by a quote, which would end a plain raw string. In the control pass value type 1 is the
    // float: a display type used with both type 1 and another fails whatever its isDiscrete says.
    // One alias step is followed, not a chain. The coarse-format check compares the text at the
    // minimum with the text a fiftieth of the range higher: for 0 to 10, "%.0f" shows "0" at both
    // 0 and 0.2 and fails, "%.1f" passes.
    const char* script = R"PY(
import json, re, sys, msgpack
res = sys.argv[1]
errors = []
defs = msgpack.unpackb(open(res + "/KasmoModelDefs.bin", "rb").read(), raw=False)
catalog = json.load(open(res + "/KaModelCatalog.json"))
controls = json.load(open(res + "/KaControls.json"))

# Catalogue model ids are the unit's models and back; the "None" block and
# hidden entries apart, and aliases only repeat models listed before.
unit = {m["symbolicID"] for m in defs if "symbolIndex" in m}
listed, hidden, aliases = set(), set(), []
cats = {c["id"]: c for c in catalog["categories"]}
for c in catalog["categories"]:
    groups = c.get("subcategories") or [{"id": 0, "models": c.get("models", [])}]
    seen = {}
    for g in groups:
        for m in g.get("models", []):
            if "use_subcategory" in m:
                if m["id"] not in seen.get(m["use_subcategory"], set()):
                    errors.append("alias %s into %s finds nothing before it" % (m["id"], g["id"]))
                continue
            (hidden if m.get("hidden") else listed).add(m["id"])
            seen.setdefault(g["id"], set()).add(m["id"])
listed.discard("None")
if listed - unit:
    errors.append("catalogue models the unit lacks: %s" % sorted(listed - unit))
if unit - listed - hidden:
    errors.append("unit models missing from the catalogue: %s" % sorted(unit - listed - hidden))
if hidden - unit:
    errors.append("hidden models the unit lacks: %s" % sorted(hidden - unit))

# The ids other screens rely on.
want = {0: [], 11: [1, 2], 12: [3, 4], 16: [], 17: []}
for cid in list(range(0, 18)):
    if cid not in cats:
        errors.append("no category %d" % cid)
for cid, subs in want.items():
    if cid in cats and [s["id"] for s in cats[cid].get("subcategories", [])] != subs:
        errors.append("category %d subcategories %r" % (cid, [s["id"] for s in cats[cid].get("subcategories", [])]))
if cats.get(0, {}).get("models", [{}])[0].get("id") != "None":
    errors.append("category 0 does not hold the None model")
for c in catalog["categories"]:
    for g in [c] + c.get("subcategories", []):
        if "color" in g and not re.fullmatch(r"[0-9A-Fa-f]{6}", g["color"]):
            errors.append("colour %r" % g["color"])

# Every display type has a control; isDiscrete exactly for the non-float types.
def resolve(name):
    d = controls.get(name)
    if isinstance(d, dict) and d.get("alias"):
        return controls.get(d["alias"])
    return d
types = {}
for m in defs:
    for p in m["params"]:
        types.setdefault(p["displayType"], set()).add(p["valueType"])
extra = {"ir_select": {0}, "footswitchLED": {0}, "tembrel_color": {0}, "percent_discrete": {0},
         "time_ms_discrete": {0}, "frequency_GEQ": {1}, "volume_GEQ": {1}, "q_knob_GEQ": {1},
         "eq_low_cut_GEQ": {1}, "eq_high_cut_GEQ": {1}}
for k, v in extra.items():
    types.setdefault(k, set()).update(v)
conv = re.compile(r"%[-+ #0]*\d*(?:\.\d+)?(hh|h|ll|l|z)?([diouxXeEfFgGcs%])")
def letters(fmt):
    return [c for _, c in conv.findall(fmt) if c != "%"]
for name, vts in sorted(types.items()):
    d = resolve(name)
    if not isinstance(d, dict):
        errors.append("display type %s has no control" % name)
        continue
    for vt in vts:
        if bool(d.get("isDiscrete", False)) != (vt != 1):
            errors.append("%s: isDiscrete %r for value type %d" % (name, d.get("isDiscrete"), vt))
    # Formats fit the value: integers print with %d, floats with %f.
    fmts = []
    f = d.get("format")
    if isinstance(f, str):
        fmts += [f, d.get("formatUnits", f)]
    elif isinstance(f, list):
        fmts += [x for r in f if isinstance(r, dict) for x in (r.get("format", ""), r.get("formatUnits", ""))]
    for s in fmts:
        ls = letters(s)
        if len(ls) > 1 or (ls and ls[0] not in ("d", "i") if d.get("isDiscrete") else ls and ls[0] not in "fFeEgG"):
            errors.append("%s: format %r does not fit its values" % (name, s))
    if d.get("controlType", "") not in ("", "slider", "segmented"):
        errors.append("%s: controlType %r" % (name, d["controlType"]))

# A continuous parameter's text moves within its range: a format too coarse
# for the range shows one value for a stretch of it (a rate as "0 Hz").
def plain(d, v):
    v *= d.get("dspToDisplayScale", 1.0)
    f = d.get("format")
    if isinstance(f, list):
        band = [r for r in f if isinstance(r, dict) and r.get("lowerBound", -1e30) <= v < r.get("upperBound", 1e30)]
        return band[0]["format"] % (v * band[0].get("unitsMultiplier", 1.0)) if band else None
    return f % v if isinstance(f, str) and letters(f) else None
for m in defs:
    for p in m["params"]:
        d = resolve(p["displayType"])
        if p["valueType"] != 1 or not isinstance(d, dict) or p.get("min") is None or p.get("max") is None:
            continue
        low, high = p["min"], p["max"]
        first, near = plain(d, low), plain(d, low + (high - low) / 50)
        if first is not None and first == near:
            errors.append("%s.%s (%s): %g and %g both show %r" % (m["symbolicID"], p["symbolicID"], p["displayType"],
                                                                   low, low + (high - low) / 50, first))

# The slider's grid holds both ends of the range, or its steps stretch across
# it (a rate of 1 Hz set as 0.95); and one fine step moves the text shown, or
# a key press looks as if it did nothing.
def shown(d, v):
    f = d.get("format")
    if isinstance(f, list):
        band = [r for r in f if isinstance(r, dict) and r.get("lowerBound", -1e30) <= v < r.get("upperBound", 1e30)]
        if not band:
            return None
        x = v * band[0].get("unitsMultiplier", 1.0)
        return (band[0]["format"] % x, band[0].get("formatUnits", band[0]["format"]) % x)
    return (f % v, d.get("formatUnits", f) % v) if isinstance(f, str) and letters(f) else None
for m in defs:
    for p in m["params"]:
        d = resolve(p["displayType"])
        if p["valueType"] != 1 or not isinstance(d, dict) or p.get("min") is None or p.get("max") is None:
            continue
        name = "%s.%s (%s)" % (m["symbolicID"], p["symbolicID"], p["displayType"])
        scale, w = d.get("dspToDisplayScale", 1.0), d.get("displayToWidgetScale", 1.0)
        low, high = scale * p["min"], scale * p["max"]
        for end in (low, high):
            if abs(w * end - round(w * end)) > 1e-3:
                errors.append("%s: %g is off the slider's grid of %g" % (name, end, 1 / w))
        step = d.get("step", {})
        bands = step if isinstance(step, list) else [step]
        for b in bands:
            fine = b.get("fine", 0)
            if fine <= 0:
                continue
            lo, hi = max(low, b.get("lowerBound", low)), min(high, b.get("upperBound", high))
            for v in (lo, (lo + hi) / 2, hi - fine):
                if lo <= v and v + fine <= hi and shown(d, v) is not None and \
                        any(a == b for a, b in zip(shown(d, v), shown(d, v + fine))):
                    errors.append("%s: a step of %g from %g still shows %r" % (name, fine, v, shown(d, v)))
print("\n".join(errors) if errors else "ok")
sys.exit(1 if errors else 0)
)PY";
    // In the script's last pass, a displayToWidgetScale of 10 means a grid of 0.1: an end at 0.3
    // lands on 3 and passes, one at 0.25 lands on 2.5 and fails. Fine steps are tried at the
    // bottom, middle and top of each band, and both texts, with and without units, must change.
    // The helper shown() takes values already scaled for display, whereas plain() scales them
    // itself, so the two cannot be swapped.
    const auto r = runPython(script, shellQuote(restest::kSourceRes));
    // An uncaught Python exception also exits with 1, so a missing file or a missing required
    // field fails here as well as a broken rule.
    EXPECT_EQ(0, r.status) << r.output;
}

// The bundle starts with "XGIM" and three big-endian 32-bit numbers, of which the script uses the
// first two: the offset of the table and its entry count. Each entry takes 20 bytes: key, offset,
// size, rows and columns. A picture must end at or before the table and carry the PNG signature.
// An assert stops at the first broken entry, while wrong frame counts are collected.
TEST(ResourceFiles, BundleHoldsEveryKeyWithItsFrames) {
    // key: (fewest frames, most frames); the pictures themselves are ours.
    const char* script = R"PY(
import struct, sys
data = open(sys.argv[1] + "/images/Kasmo.imb", "rb").read()
assert data[:4] == b"XGIM"
where, count, _ = struct.unpack(">III", data[4:16])
entries = {}
for i in range(count):
    key, off, size, rows, cols = struct.unpack(">5I", data[where + 20 * i:where + 20 * i + 20])
    assert off + size <= where and data[off + 1:off + 4] == b"PNG", key
    entries[key] = rows * cols
need = {4: (2, 2), 7: (1, 1), 9: (1, 1), 12: (1, 1), 16: (1, 4), 19: (2, 4), 20: (1, 4), 23: (1, 1),
        27: (3, 3), 33: (1, 1), 34: (1, 1), 35: (3, 99), 36: (72, 72), 54: (1, 4), 55: (1, 4), 56: (1, 4),
        60: (1, 1), 61: (1, 1), 62: (1, 1), 63: (1, 1), 65: (1, 4), 66: (1, 1), 70: (72, 999)}
need.update({k: (1, 1) for k in range(28, 33)})
need.update({k: (1, 1) for k in range(37, 54)})
bad = ["%d: %s frames" % (k, entries.get(k)) for k, (lo, hi) in sorted(need.items())
       if not lo <= entries.get(k, 0) <= hi]
print("\n".join(bad) or "ok")
sys.exit(1 if bad else 0)
)PY";
    // Frames are rows times columns, so a 2 by 2 picture counts as 4 and fits the range (1, 4). A
    // missing key counts as 0 frames and fails, since the lowest minimum is 1. Keys outside the
    // list are not held to a frame count.
    const auto r = runPython(script, shellQuote(restest::kSourceRes));
    EXPECT_EQ(0, r.status) << r.output;
}

// At each level the walk takes the first child whose tag attribute fits and goes down into it,
// without ever coming back. A fitting sibling placed earlier therefore hides the right one, and
// the order of elements in a page matters. Four letters are enough to be followed, but only the
// exact "targ" ends the walk: "target" is entered like a container.
TEST(ResourceFiles, PagesCarryTheTaggedTargets) {
    // The updater writes "head" and "body" texts through the tag walk:
    // <body tag="cont"> then <div tag="head"|"body"> then one tag="targ".
    const char* script = R"PY(
import sys, xml.etree.ElementTree as ET
folder = sys.argv[1] + "/webpages/App/"
bad = []
def walk(root, start):
    cur = root
    while True:
        nxt = None
        for child in cur:
            if (child.get("tag") or "").strip()[:4] in (start, "cont", "targ"):
                nxt = child
                break
        if nxt is None:
            return None
        if nxt.get("tag").strip() == "targ":
            return nxt
        cur = nxt
for page in ["backup", "update", "updating", "done", "update-fail", "eula"]:
    root = ET.parse(folder + page + ".html").getroot()
    for start in ("head", "body"):
        if walk(root, start) is None:
            bad.append("%s: no target for %s" % (page, start))
print("\n".join(bad) or "ok")
sys.exit(1 if bad else 0)
)PY";
    // The pages are parsed as XML, so one that is not well formed raises an exception and fails
    // the test before its targets are looked for. Both walks start from the root's children; the
    // root's own tag is not looked at.
    const auto r = runPython(script, shellQuote(restest::kSourceRes));
    EXPECT_EQ(0, r.status) << r.output;
}

// Checks the assembled folder with file system calls alone, naming a sample of the files it must
// hold.
TEST(ResourceFiles, AssembledFolderIsACopyWithTheFonts) {
    namespace fs = std::filesystem;
    const fs::path res = restest::assembledRes();
    // ASSERT ends the test here, since without the folder each file below would fail for the same
    // reason.
    ASSERT_TRUE(fs::is_directory(res)) << res;
    // is_directory follows links, so a link to the source folder would pass the line above; this
    // one tells a copy from a link.
    EXPECT_FALSE(fs::is_symlink(res));
    for (const char* f : {"fonts/Roboto-Regular.ttf", "fonts/Roboto-Medium.ttf", "fonts/Roboto-Bold.ttf",
                          "KaModelCatalog.json", "KaControls.json", "KasmoModelDefs.bin", "Kasmo.sym",
                          "default_preset_k52.cvx", "Kasmo Edit User Guide.pdf", "images/Kasmo.imb",
                          "strings/appStrings_eng.json", "strings/appErrorStrings_eng.json",
                          "xgscripts/main.xml", "webpages/App/update.html"}) {
        EXPECT_TRUE(fs::is_regular_file(res / f)) << f;
        // The same holds for single files: is_regular_file is also true for a link to a regular
        // file.
        EXPECT_FALSE(fs::is_symlink(res / f)) << f;
    }
    // The model catalogue's source stays behind.
    EXPECT_FALSE(fs::exists(res / "catalog"));
}

}  // namespace

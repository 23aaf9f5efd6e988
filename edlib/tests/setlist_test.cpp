// The generic setlist: its payload and info, "JxSetlist" files checked with
// Python's zlib and json, and files Python writes read back.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "testsupport/Command.h"
#include "testsupport/TempFolder.h"
#include "edlib/files/JxFileEnvelope.h"
#include "preset_fixture.h"

using namespace fixture;

namespace {

// Builds a preset with one global and one block parameter. The tempo differs between presets, so a
// mixed-up slot order shows in the tests.
TestPreset* makePreset(const char* name, float tempo) {
    auto* p = new TestPreset(kDevice, 3);
    p->setProperty(kMeta, "name", name);
    // Index -1 addresses the tone's "global" group and index 0 its "dsp0" group; the Python
    // scripts below use the same places by name.
    p->setParamValue(-1, "global", "@tempo", tempo, true);
    p->setParamValue(0, "block0", "@model", "Drive", true);
    return p;
}

// preset "Clean", empty slot, preset "Lead"; the first carries a build text.
void fillThree(JxSetlist& s) {
    s.setName("Gig");
    TestPreset* first = makePreset("Clean", 100.0f);
    // The setlist's file meta is expected to carry this text too, so it is set on the first preset
    // only.
    first->setProperty(kMeta, "build_sha", "abc123");
    s.presets().append(first);
    // A null pointer is an empty slot. It keeps its position and is written as an empty
    // dictionary.
    s.presets().append(nullptr);
    s.presets().append(makePreset("Lead", 140.0f));
    // Skip flags run parallel to the presets, one per slot, and appending a preset directly does
    // not add one. Any code that fills the list by hand has to keep both counts equal.
    for (int i = 0; i < 3; ++i) s.skipFlags().append(false);
}

// Whole seconds, the unit of "modifieddate". Two calls around a write can return the same value,
// so the bounds are checked inclusively.
uint64_t now() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

TEST(Setlist, PayloadMetaAndInfoOfThreeSlots) {
    TestSetlist s(kDevice, 3);
    fillThree(s);
    JxVariant payload, meta, info;
    const uint64_t before = now();
    ASSERT_EQ(s.toVariant(payload, meta, info), 0);
    const uint64_t after = now();

    // Builds the expected payload from the presets' own toVariant, so this test covers how the
    // setlist arranges its slots and not how a preset is written.
    JxVariant expected;
    expected.makeDictionary();
    expected["meta"] = parse(R"({"name": "Gig"})");
    expected["presets"].makeArray();
    JxVariant element;
    s.presets().at(0)->toVariant(element);
    expected["presets"].append(element);
    expected["presets"].append(parse("{}"));
    s.presets().at(2)->toVariant(element);
    expected["presets"].append(element);
    EXPECT_EQ(json(payload), json(expected));

    // The empty slot still gets an entry, with the name "New Preset" and result 0, so
    // presetResults lines up with the slots by index.
    EXPECT_EQ(json(info), canonical(R"({"name": "Gig", "type": 1, "result": 0, "presetResults": [
        {"name": "Clean", "result": 0}, {"name": "New Preset", "result": 0},
        {"name": "Lead", "result": 0}]})"));

    const uint64_t date = meta["modifieddate"].toUInt64();
    EXPECT_GE(date, before);
    EXPECT_LE(date, after);
    // The type is checked apart from the value, since toUInt64 alone would not show how the date
    // is stored.
    EXPECT_EQ(meta["modifieddate"].type(), JxVariant::kUInt64);
    auto dateEntry = meta.asDictionary()->find(JxVariant("modifieddate"));
    // The date changes from run to run, so it is taken out before the rest is compared as text.
    meta.asDictionary()->erase(dateEntry);
    EXPECT_EQ(json(meta), canonical(R"({"name": "Gig", "application": "Kasmo Edit",
        "appversion": 16908291, "device": 2162695, "device_version": 3, "build_sha": "abc123"})"));
}

TEST(Setlist, AnyFailedSlotFailsTheWholeWrite) {
    TestSetlist s(kDevice, 3);
    fillThree(s);
    static_cast<TestPreset*>(s.presets().at(0))->failToWrite = true;
    JxVariant payload, meta, info;
    // The last slot converts; the first one's failure is still the result.
    EXPECT_EQ(s.toVariant(payload, meta, info), -8602);
    EXPECT_EQ(info["result"].toInt32(), -8602);
    EXPECT_EQ(info["presetResults"].at(0)["result"].toInt32(), -8602);
    EXPECT_EQ(info["presetResults"].at(0)["name"].toString(), "Clean");
    EXPECT_EQ(info["presetResults"].at(2)["result"].toInt32(), 0);
    // The failed slot leaves an empty element in the payload instead of shifting the later ones
    // forward.
    EXPECT_EQ(payload["presets"].at(0).count(), 0u);

    // The length 9 leaves out the terminating zero. The known content shows that a failed write
    // does not clear or partly fill the caller's buffer.
    JxBuffer file("untouched", 9);
    EXPECT_EQ(s.writeToBuffer(file, info, true), -8602);
    EXPECT_EQ(text(file), "untouched");

    // A setlist without a single slot cannot be written: both calls give -1, and the buffer still
    // keeps its text.
    TestSetlist none(kDevice, 3);
    EXPECT_EQ(none.toVariant(payload, meta, info), -1);
    EXPECT_EQ(info["result"].toInt32(), -1);
    EXPECT_EQ(none.writeToBuffer(file, info, false), -1);
    EXPECT_EQ(text(file), "untouched");
}

// Decodes our file with Python's base64, zlib (CRC and size checked against
// its own) and json, and prints what it found.
const char* kSetlistReader = R"PY(
import base64, json, sys, zlib
env = json.load(open(sys.argv[1]))
if "encoded_data" in env:
    raw = zlib.decompress(base64.b64decode(env["encoded_data"]))
    c = env["compression"]
    assert c["type"] == "zlib" and env["encoding"] == "Base64"
    assert c["crc32"] == zlib.crc32(raw) and c["decompressed_size"] == len(raw)
    assert "data" not in env
    data = json.loads(raw)
    form = "zlib"
else:
    assert "compression" not in env
    data = env["data"]
    form = "plain"
names = [p.get("meta", {}).get("name", "-") for p in data["presets"]]
tempos = [p["tone"]["global"]["@tempo"] for p in data["presets"] if p]
print(env["schema"], env["version"], form, env["meta"]["name"], env["meta"]["device"],
      env["meta"]["build_sha"], data["meta"]["name"], names, tempos)
)PY";

TEST(Setlist, FilesReadByPython) {
    for (bool compress : {true, false}) {
        TestSetlist s(kDevice, 3);
        fillThree(s);
        JxBuffer file;
        JxVariant info;
        ASSERT_EQ(s.writeToBuffer(file, info, compress), 0);
        testsupport::TempFolder dir;
        dir.write("ours.setlist", text(file));
        // Python has to decode the file by itself, so an error made alike in our writer and reader
        // cannot cancel out. A failed assert in the script gives a nonzero status, and its output
        // is shown.
        const auto [status, out] = testsupport::runPython(kSetlistReader, testsupport::shellQuote(dir / "ours.setlist"));
        ASSERT_EQ(0, status) << out;
        // The lists appear as Python prints them. The empty slot has no meta and shows as '-',
        // while the tempo list leaves it out, so three names stand beside two tempos.
        EXPECT_EQ(std::string("JxSetlist 2 ") + (compress ? "zlib" : "plain") +
                      " Gig 2162695 abc123 Gig ['Clean', '-', 'Lead'] [100.0, 140.0]\n",
                  out);

        // And back: the same slots, names and values.
        TestSetlist back(kDevice, 3);
        ASSERT_EQ(back.readFromBuffer(file, info), 0);
        ASSERT_EQ(back.presets().count(), 3u);
        EXPECT_EQ(back.presets().at(1), nullptr);
        EXPECT_EQ(payloadOf(*back.presets().at(2)), payloadOf(*s.presets().at(2)));
        EXPECT_EQ(back.name(), "Gig");
    }
}

// Python writes setlists: argv[1] is the envelope version, argv[2] the schema.
// Slots: a preset, an empty slot, a preset whose model the definitions lack,
// and a preset read into a setlist of the first device.
const char* kSetlistWriter = R"PY(
import base64, json, sys, zlib
def preset(name, model, tempo):
    return {"device": 2162695, "device_version": 3, "meta": {"name": name},
            "tone": {"global": {"@model": model, "@tempo": tempo},
                     "dsp0": {"block0": {"@model": "Drive", "fs.footswitch.1": 4}}, "dsp1": {}}}
payload = {"meta": {"name": "From Python"},
           "presets": [preset("One", "@global_params", 90.5), {},
                       preset("Two", "Missing", 100.0), preset("Three", "@global_params", 80.0)]}
raw = json.dumps(payload).encode()
env = {"schema": sys.argv[2], "version": int(sys.argv[1]),
       "meta": {"name": "From Python", "device": 2162695, "device_version": 3},
       "encoding": "Base64", "encoded_data": base64.b64encode(zlib.compress(raw, 9)).decode(),
       "compression": {"type": "zlib", "crc32": zlib.crc32(raw), "decompressed_size": len(raw)}}
sys.stdout.write(json.dumps(env))
)PY";

// The version goes first and the schema second, as the script reads them. EXPECT is used because
// ASSERT would need a function that returns void.
JxBuffer pythonSetlist(int version, const std::string& schema) {
    const auto r = testsupport::runPython(kSetlistWriter, std::to_string(version) + " " + schema);
    EXPECT_EQ(0, r.status);
    return bytes(r.output);
}

TEST(Setlist, ReadsWhatPythonWrites) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        // Starts without a device, so the device and version checked below can only come from the
        // file.
        TestSetlist s;
        JxVariant info;
        ASSERT_EQ(s.readFromBuffer(pythonSetlist(version, "JxSetlist"), info), 0);
        // Version 1 goes through the generic reader only.
        EXPECT_EQ(s.derivedReads, version == 2 ? 1 : 0);
        EXPECT_EQ(s.name(), "From Python");
        EXPECT_EQ(info["name"].toString(), "From Python");
        EXPECT_EQ(s.deviceId(), kDevice);
        EXPECT_EQ(s.deviceVersion(), 3u);
        ASSERT_EQ(s.presets().count(), 4u);
        ASSERT_EQ(s.skipFlags().count(), 4u);
        EXPECT_EQ(s.presets().at(1), nullptr);
        // Only slot 2 is flagged, for its model "Missing". An unknown model does not fail the
        // read, and the empty slot is not flagged either.
        const bool expectedFlags[] = {false, false, true, false};
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(s.skipFlags().at(i), expectedFlags[i]) << i;
        ASSERT_NE(s.presets().at(2), nullptr);   // kept, flagged
        EXPECT_EQ(s.presets().at(2)->getProperty(kMeta, "name").toString(), "Two");

        const JxEdLibPresetV5& one = *s.getFirstPreset();
        EXPECT_EQ(one.getProperty(kMeta, "name").toString(), "One");
        // Filling in the values read from the file must not count as an edit.
        EXPECT_FALSE(one.isModified());
        JxVariant v;
        EXPECT_TRUE(one.getParamValue(-1, "global", "@tempo", v));
        EXPECT_FLOAT_EQ(variantToFloat(v, 0), 90.5f);
        // The dots are part of one flat key, not a path into nested dictionaries. The count for
        // "fs" is 1 because "@model" in the same block does not belong to that prefix.
        EXPECT_TRUE(one.getParamValue(0, "block0", "fs.footswitch.1", v));
        EXPECT_EQ(v.toInt32(), 4);
        EXPECT_EQ(one.getParamValueCount(0, "block0", "fs"), 1u);
    }
}

TEST(Setlist, RefusedFiles) {
    struct Row {
        int version;
        const char* schema;
        int32_t status;
    };
    // Versions 1 and 2 are the readable ones, so 0 and 3 lie just outside on either side. The last
    // two rows have a good version and fail on the schema alone.
    const Row rows[] = {{3, "JxSetlist", -1}, {0, "JxSetlist", -1}, {2, "JxPreset", kPresetWrongSchema},
                        {2, "JxPresetBundle", kPresetWrongSchema}};
    for (const Row& r : rows) {
        TestSetlist s(kDevice, 3);
        fillThree(s);
        JxVariant info;
        EXPECT_EQ(s.readFromBuffer(pythonSetlist(r.version, r.schema), info), r.status)
            << r.schema << " " << r.version;
        EXPECT_EQ(s.presets().count(), 3u);
        // The three presets present were appended directly, so a count of 0 means that the refusal
        // came before the read made one of its own.
        EXPECT_EQ(s.created, 0);
    }
    TestSetlist s;
    JxVariant info;
    // An empty buffer and valid JSON that is not a dictionary are refused with the same status.
    EXPECT_EQ(s.readFromBuffer(JxBuffer(), info), kEnvelopeNotEnvelope);
    EXPECT_EQ(s.readFromBuffer(bytes("[1, 2]"), info), kEnvelopeNotEnvelope);
}

// A small payload that still reads as a preset: device, name and a tone. The name is pasted in
// unescaped, so it must not contain quotes or backslashes.
JxVariant presetPayload(const char* name) {
    return parse(std::string(R"({"device": 2162695, "meta": {"name": ")") + name +
                 R"("}, "tone": {"dsp0": {"block0": {"g": 1}}}})");
}

// Takes the presets as any variant, so tests can pass an array, an empty array or a dictionary in
// their place.
JxVariant setlistPayload(const char* name, const JxVariant& presets) {
    JxVariant p;
    p.makeDictionary();
    p["meta"] = parse(std::string(R"({"name": ")") + name + "\"}");
    p["presets"] = presets;
    return p;
}

// A refused read leaves presets, skip flags, name and device as they were.
TEST(Setlist, FailedReadsChangeNothing) {
    JxVariant good;
    good.makeArray();
    good.append(presetPayload("A"));
    // A copy, so good keeps its single slot. The slot without a tone sits between two readable
    // ones, so the failure comes after a preset has already been read.
    JxVariant badSlot(good);
    badSlot.append(parse(R"({"device": 2162695, "meta": {"name": "no tone"}})"));
    badSlot.append(presetPayload("C"));

    struct Row {
        const char* name;
        JxVariant payload;
        const char* meta;
        int32_t status;
    };
    // Where the meta names 2162696, the device itself is accepted and the failure lies elsewhere;
    // a device adopted too early would then show up in the checks. The rows with null meta take
    // the appending path, which must not leave the slots before the bad one behind.
    const Row rows[] = {
        {"OtherDevice", setlistPayload("X", good), R"({"device": 7})", kPresetUnsupportedDevice},
        {"BadVersion", setlistPayload("X", good), R"({"device": 2162695, "device_version": 57005})",
         kPresetUnsupportedVersion},
        {"NoSlots", setlistPayload("X", parse("[]")), R"({"device": 2162696})", -1},
        {"NoPresetsKey", parse(R"({"meta": {"name": "X"}})"), R"({"device": 2162696})", -1},
        {"SlotFails", setlistPayload("X", badSlot), R"({"device": 2162696, "device_version": 9})",
         kPresetNoTone},
        {"SlotFailsNoMeta", setlistPayload("X", badSlot), "null", kPresetNoTone},
        {"ANumberForASlot", setlistPayload("X", parse(R"([{}, 5, {}])")), "null", kSetlistBadSlot},
        {"ATextForASlot", setlistPayload("X", parse(R"([null, "x"])")), R"({"device": 2162696})", kSetlistBadSlot},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TestSetlist s;   // no device yet: a read would adopt the file's
        fillThree(s);
        // Comparing the content as well as the count catches a read that replaces three slots with
        // three others.
        const std::string before = payloadOf(*s.presets().at(2));
        JxVariant info;
        EXPECT_EQ(s.fromVariant(r.payload, parse(r.meta), info), r.status);
        EXPECT_EQ(s.presets().count(), 3u);
        EXPECT_EQ(s.skipFlags().count(), 3u);
        EXPECT_EQ(payloadOf(*s.presets().at(2)), before);
        EXPECT_EQ(s.name(), "Gig");
        // A setlist without a device reports -1 and version 0, so these values show that nothing
        // was adopted from the refused file.
        EXPECT_EQ(s.deviceId(), -1);
        EXPECT_EQ(s.deviceVersion(), 0u);
    }
}

// More slots than the unit holds stop the read as soon as the text shows
// them, before the envelope's schema and version are looked at.
TEST(Setlist, MoreSlotsThanTheUnitHoldsStopTheRead) {
    // Version 3 is not readable and gives -1 when the slots fit. With one slot too many it gives
    // kPresetTooLarge instead, which proves that the slot count is tested first.
    for (const uint32_t version : {2u, 3u}) {
        for (const uint32_t slots : {kSetlistMaxSlots, kSetlistMaxSlots + 1}) {
            JxVariant list;
            list.makeArray();
            for (uint32_t i = 0; i < slots; ++i) list.append(presetPayload("A"));
            JxBuffer file;
            ASSERT_EQ(writeEnvelopeToBuffer(setlistPayload("X", list), parse(R"({"device": 2162695})"), "JxSetlist",
                                            version, nullptr, file),
                      0);
            TestSetlist s(kDevice, 3);
            fillThree(s);
            JxVariant info;
            const int32_t fits = version == 2 ? 0 : -1;
            EXPECT_EQ(s.readFromBuffer(file, info), slots > kSetlistMaxSlots ? kPresetTooLarge : fits)
                << version << " " << slots;
            if (slots > kSetlistMaxSlots) {
                EXPECT_EQ(s.created, 0);
                EXPECT_EQ(s.presets().count(), 3u);
            }
        }
    }
}

TEST(Setlist, DeviceAdoptionAndAppending) {
    JxVariant two;
    two.makeArray();
    two.append(presetPayload("A"));
    two.append(JxVariant());   // an empty slot
    const JxVariant meta = parse(R"({"device": 2162695, "device_version": 4})");

    // With no device of its own, the setlist takes device and version from the file's meta and
    // passes the device on to its presets.
    TestSetlist fresh;
    JxVariant info;
    ASSERT_EQ(fresh.fromVariant(setlistPayload("S", two), meta, info), 0);
    EXPECT_EQ(fresh.deviceId(), kDevice);
    EXPECT_EQ(fresh.deviceVersion(), 4u);
    EXPECT_EQ(fresh.presets().at(0)->deviceId(), kDevice);
    EXPECT_EQ(fresh.presets().at(1), nullptr);

    // A setlist that already has a device keeps it, version included, and the presets it reads get
    // that device rather than the one in their own payload.
    TestSetlist owned(kOtherDevice, 9);
    ASSERT_EQ(owned.fromVariant(setlistPayload("S", two), meta, info), 0);
    EXPECT_EQ(owned.deviceId(), kOtherDevice);
    EXPECT_EQ(owned.deviceVersion(), 9u);
    EXPECT_EQ(owned.presets().at(0)->deviceId(), kOtherDevice);

    // With meta the file's slots replace the old ones; without they are appended.
    TestSetlist s(kDevice, 3);
    fillThree(s);
    ASSERT_EQ(s.fromVariant(setlistPayload("Replaced", two), meta, info), 0);
    EXPECT_EQ(s.presets().count(), 2u);
    // A null meta selects appending: the three slots became two above, and two more make four,
    // with the new "A" at index 2. The name is still taken from the payload.
    ASSERT_EQ(s.fromVariant(setlistPayload("Appended", two), JxVariant(), info), 0);
    ASSERT_EQ(s.presets().count(), 4u);
    EXPECT_EQ(s.skipFlags().count(), 4u);
    EXPECT_EQ(s.presets().at(2)->getProperty(kMeta, "name").toString(), "A");
    EXPECT_EQ(s.name(), "Appended");

    // A dictionary of presets counts its entries, but none can be read.
    JxVariant dict = parse(R"({"a": {"device": 2162695, "tone": {}}, "b": {}})");
    // The read succeeds and adds one empty slot per entry, so the count goes from 4 to 6.
    ASSERT_EQ(s.fromVariant(setlistPayload("D", dict), JxVariant(), info), 0);
    ASSERT_EQ(s.presets().count(), 6u);
    EXPECT_EQ(s.presets().at(4), nullptr);
    EXPECT_EQ(s.presets().at(5), nullptr);

    // Clears the skip flags along with the presets, which keeps the two lists parallel. Afterwards
    // getFirstPreset returns null, so callers have to check before using it.
    s.deletePresets();
    EXPECT_EQ(s.presets().count(), 0u);
    EXPECT_EQ(s.skipFlags().count(), 0u);
    EXPECT_EQ(s.getFirstPreset(), nullptr);
}

}  // namespace

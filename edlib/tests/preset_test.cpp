// The generic preset: its payload, "JxPreset" files, the modified flag and
// the group operations.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>

#include "corelib/containers/JxBuffer.h"
#include "edlib/files/JxFileEnvelope.h"
#include "preset_fixture.h"

using namespace fixture;

namespace {

// A preset touching every level: meta, global group, a global-level group
// holding a path, DSP 0 and DSP 1 groups, plus groups that are not written.
void fill(JxEdLibPresetV5& p) {
    // "name" goes in through the property interface, not a parameter group, and comes out in the
    // payload as the "meta" object.
    p.setProperty(kMeta, "name", "Lead");
    p.setParamValue(-1, "global", "@tempo", 120.5f, true);
    p.setParamValue(-1, "snapshot0", "@name", "SNAPSHOT 1", true);
    // The dotted key is a path: the group stores one parameter "blocks" whose value nests dsp0,
    // then block1. So snapshot0 ends with two parameters, "@name" and "blocks", and
    // GroupOperations relies on that count.
    p.setParamValue(-1, "snapshot0", "blocks.dsp0.block1", true, true);
    p.setParamValue(0, "block2", "@model", "Drive", true);
    p.setParamValue(0, "block10", "gain", int32_t(7), true);
    p.setParamValue(0, "input", "@input", int32_t(1), true);
    p.setParamValue(1, "block0", "mix", 0.25f, true);
    p.addGroup(0, "emptyBlock");                        // no parameters: not written
    p.setParamValue(0, JxVariant(int32_t(5)), "x", int32_t(1), true);   // key not text: not written
}

// What fill() must produce on a preset made with kDevice and version 3; 2162695 is 0x210007 in
// decimal. The layout and spacing are free because tests pass this text through canonical(), which
// parses it and writes it back with the same writer as payloadOf(). "emptyBlock" and the integer
// key 5 are absent on purpose. A change to fill() needs the matching change here.
const char* kFilledPayload = R"({
  "device": 2162695, "device_version": 3,
  "meta": {"name": "Lead"},
  "tone": {
    "global": {"@tempo": 120.5},
    "snapshot0": {"@name": "SNAPSHOT 1", "blocks": {"dsp0": {"block1": true}}},
    "dsp0": {"block10": {"gain": 7}, "block2": {"@model": "Drive"}, "input": {"@input": 1}},
    "dsp1": {"block0": {"mix": 0.25}}}})";

// A preset without a device holds the id -1, which the payload writes unsigned: -1 becomes
// 4294967295. The two DSP objects are written even when empty, while the empty global group and
// the empty meta are left out.
TEST(Preset, NewPresetPayload) {
    TestPreset p;
    EXPECT_EQ(payloadOf(p),
              canonical(R"({"device": 4294967295, "device_version": 0, "tone": {"dsp0": {}, "dsp1": {}}})"));
    EXPECT_FALSE(p.isModified());
    EXPECT_EQ(p.fileVersion(), 6);
}

TEST(Preset, PayloadOfEveryLevel) {
    TestPreset p(kDevice, 3);
    fill(p);
    EXPECT_EQ(payloadOf(p), canonical(kFilledPayload));
}

// Writes a filled preset, inspects the JSON envelope, then reads the same bytes into a preset that
// already has content. The last two arguments of readFromBuffer are whether to reset the modified
// flag and whether to read the header alone.
TEST(Preset, FileRoundTripInline) {
    TestPreset source(kDevice, 3);
    fill(source);
    JxBuffer file;
    ASSERT_EQ(source.writeToBuffer(file), 0);

    const JxVariant envelope = parse(text(file));
    EXPECT_EQ(envelope["schema"].toString(), "JxPreset");
    EXPECT_EQ(envelope["version"].toUInt32(), 6u);
    // The envelope's own "meta" is separate from the preset's: the name "Lead" sits inside "data",
    // so this one stays an empty object.
    EXPECT_EQ(json(envelope["meta"]), canonical("{}"));
    // Inline means the payload is a plain object under "data", with neither an encoded form nor a
    // compression name beside it.
    EXPECT_EQ(envelope["data"].type(), JxVariant::kDictionary);
    EXPECT_TRUE(envelope["encoded_data"].isNull());
    EXPECT_TRUE(envelope["compression"].isNull());

    TestPreset copy(kDevice, 3);
    // Seeds a group the file lacks, to show what a read does with groups it finds no data for.
    copy.setParamValue(0, "stale", "v", int32_t(1), true);
    ASSERT_EQ(copy.readFromBuffer(file.data(), file.length(), true, false), 0);
    EXPECT_FALSE(copy.isModified());
    // The stale group stays, emptied (and so unwritten); everything else matches.
    EXPECT_NE(copy.findGroup(0, "stale"), nullptr);
    EXPECT_EQ(copy.findGroup(0, "stale")->count(), 0u);
    // This can match despite the leftover "stale" group because a group without parameters is not
    // written.
    EXPECT_EQ(payloadOf(copy), payloadOf(source));
    // The dotted key in the file was stored as a path.
    JxVariant blocks;
    EXPECT_TRUE(copy.getParamValue(-1, "snapshot0", "blocks", blocks));
    EXPECT_EQ(json(blocks), canonical(R"({"dsp0": {"block1": true}})"));

    // Without reset the read leaves the preset modified.
    TestPreset again(kDevice, 3);
    ASSERT_EQ(again.readFromBuffer(file.data(), file.length(), false, false), 0);
    EXPECT_TRUE(again.isModified());
}

// The same round trip without JSON text in between. The copy starts with no device, so equal
// payloads also prove that it took the id and version from the envelope.
TEST(Preset, EnvelopeVariantRoundTrip) {
    TestPreset source(kDevice, 3);
    fill(source);
    JxVariant envelope;
    ASSERT_EQ(source.writeToEnvelope(envelope), 0);
    EXPECT_EQ(envelope["schema"].toString(), "JxPreset");
    EXPECT_EQ(envelope["version"].toUInt32(), 6u);
    TestPreset copy;
    ASSERT_EQ(copy.readFromEnvelope(envelope), 0);
    EXPECT_EQ(payloadOf(copy), payloadOf(source));
    EXPECT_FALSE(copy.isModified());

    // An envelope "meta" that is neither absent nor an object is refused, although "data" is still
    // the valid payload that was read just before.
    envelope["meta"] = "text";
    EXPECT_EQ(copy.readFromEnvelope(envelope), kPresetBadMeta);
}

// One row of the refusal table: the file text, the header-only argument for readFromBuffer and the
// status it must return. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
struct ReadCase {
    const char* name;
    std::string file;
    bool headerOnly;
    int32_t status;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages in
// place of a dump of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Builds an envelope around rest, which must be empty or start with a comma, since it follows the
// version number directly. For example, "JxPreset", 6 and `, "data": {}` give {"schema":
// "JxPreset", "version": 6, "data": {}}.
std::string presetFile(const std::string& schema, int version, const std::string& rest) {
    return R"({"schema": ")" + schema + R"(", "version": )" + std::to_string(version) + rest + "}";
}

// A bare member, not a whole object: it is spliced in after other members of "data", and the
// caller supplies the braces and the comma before it. Its tempo of 90 differs from the 120.5 of
// fill(), so a test can tell which one a preset holds.
const std::string kTone = R"("tone": {"global": {"@tempo": 90.0}, "dsp0": {}})";

class PresetReadErrors : public testing::TestWithParam<ReadCase> {};

// Every refused file leaves the preset exactly as it was, modified flag included.
TEST_P(PresetReadErrors, RefusedAndUnchanged) {
    const ReadCase& c = GetParam();
    TestPreset p(kDevice, 3);
    fill(p);
    // fill() leaves the preset modified; clearing the flag here makes a later true mean that the
    // refused read touched something.
    p.setModified(false);
    const std::string before = payloadOf(p);
    // The reset argument is true, yet the payload comparison below still has to hold: a read must
    // finish its checks before it changes anything.
    EXPECT_EQ(p.readFromBuffer(reinterpret_cast<const uint8_t*>(c.file.data()),
                               static_cast<uint32_t>(c.file.size()), true, c.headerOnly),
              c.status);
    EXPECT_EQ(payloadOf(p), before);
    EXPECT_FALSE(p.isModified());
}

// The rows go from the outside in: bytes, envelope, schema, version, envelope meta, device, then
// tone. An empty "data" object under the right schema still counts as a wrong schema.
// UnknownDevice reads the header alone, so the device check applies there too. 57005 is 0xDEAD,
// the version the fixture rejects. The two Tone rows carry the meta name "New": if meta were
// stored before the tone is checked, the name would no longer be "Lead" and the comparison with
// the earlier payload would fail.
INSTANTIATE_TEST_SUITE_P(
    Table, PresetReadErrors,
    testing::Values(
        ReadCase{"Empty", "", false, -4},
        ReadCase{"NotJson", "{nope", false, kEnvelopeNotEnvelope},
        ReadCase{"DataNotObject", presetFile("JxPreset", 6, R"(, "data": [1])"), false,
                 kEnvelopeNotEnvelope},
        ReadCase{"SetlistSchema",
                 presetFile("JxSetlist", 6, R"(, "data": {"device": 2162695, )" + kTone + "}"),
                 false, kPresetWrongSchema},
        ReadCase{"EmptyPayload", presetFile("JxPreset", 6, R"(, "data": {})"), false,
                 kPresetWrongSchema},
        ReadCase{"Version5",
                 presetFile("JxPreset", 5, R"(, "data": {"device": 2162695, )" + kTone + "}"),
                 false, kPresetWrongVersion},
        ReadCase{"MetaArray",
                 presetFile("JxPreset", 6,
                            R"(, "meta": [1], "data": {"device": 2162695, )" + kTone + "}"),
                 false, kPresetBadMeta},
        ReadCase{"UnknownDevice",
                 presetFile("JxPreset", 6, R"(, "data": {"device": 7, )" + kTone + "}"), true,
                 kPresetUnsupportedDevice},
        ReadCase{"DeviceVersion",
                 presetFile("JxPreset", 6,
                            R"(, "data": {"device": 2162695, "device_version": 57005, )" + kTone + "}"),
                 false, kPresetUnsupportedVersion},
        ReadCase{"ToneMissing",
                 presetFile("JxPreset", 6,
                            R"(, "data": {"device": 2162695, "meta": {"name": "New"}})"),
                 false, kPresetNoTone},
        ReadCase{"ToneNotObject",
                 presetFile("JxPreset", 6,
                            R"(, "data": {"device": 2162695, "meta": {"name": "New"}, "tone": 3})"),
                 false, kPresetNoTone}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A new preset takes the file's device; one that has a device keeps it.
TEST(Preset, DeviceAdoption) {
    // 2162696 is 0x210008, the fixture's other supported device, so the same file is acceptable to
    // both presets below.
    const std::string file =
        presetFile("JxPreset", 6, R"(, "data": {"device": 2162696, "device_version": 9, )" + kTone + "}");
    TestPreset fresh;
    ASSERT_EQ(fresh.readFromBuffer(reinterpret_cast<const uint8_t*>(file.data()),
                                   static_cast<uint32_t>(file.size()), true, false),
              0);
    EXPECT_EQ(fresh.deviceId(), kOtherDevice);
    EXPECT_EQ(fresh.deviceVersion(), 9u);

    // A different but supported device is no error: the read succeeds and the preset keeps its own
    // id and version 3 instead of the file's 9.
    TestPreset owned(kDevice, 3);
    ASSERT_EQ(owned.readFromBuffer(reinterpret_cast<const uint8_t*>(file.data()),
                                   static_cast<uint32_t>(file.size()), true, false),
              0);
    EXPECT_EQ(owned.deviceId(), kDevice);
    EXPECT_EQ(owned.deviceVersion(), 3u);
}

// The preset has content but no device, so a header-only read adopts the file's device, swaps the
// meta and leaves the parameter groups alone.
TEST(Preset, HeaderOnlyReadReplacesMetaKeepsGroups) {
    TestPreset p;
    fill(p);
    // An entry the file lacks. It must be gone after the read, which shows that the meta is
    // replaced as a whole and not merged.
    p.setProperty(kMeta, "author", "old");
    const std::string file = presetFile(
        "JxPreset", 6,
        R"(, "data": {"device": 2162695, "device_version": 4, "meta": {"name": "Other"}, )" + kTone + "}");
    ASSERT_EQ(p.readFromBuffer(reinterpret_cast<const uint8_t*>(file.data()),
                               static_cast<uint32_t>(file.size()), true, true),
              0);
    EXPECT_EQ(p.deviceId(), kDevice);
    EXPECT_EQ(p.deviceVersion(), 4u);
    EXPECT_EQ(p.getProperty(kMeta, "name").toString(), "Other");
    EXPECT_TRUE(p.getProperty(kMeta, "author").isNull());
    EXPECT_FALSE(p.isModified());
    JxVariant v;
    EXPECT_TRUE(p.getParamValue(-1, "global", "@tempo", v));
    // 120.5 comes from fill(); a read that went on into the tone would have left the file's 90
    // here.
    EXPECT_FLOAT_EQ(variantToFloat(v, 0), 120.5f);
    EXPECT_TRUE(p.getParamValue(0, "block2", "@model", v));
}

// A null under a group's key creates that group without parameters, and a null parameter is
// skipped, so block1 exists with a count of 0 and global counts "@y" alone. A null for a whole DSP
// level creates no group in it.
TEST(Preset, NullGroupsAreCreatedEmpty) {
    TestPreset p;
    const JxVariant payload = parse(R"({"device": 2162695, "tone": {
        "footswitch": null, "dsp0": {"block1": {"a": null, "b": null}, "block3": null},
        "dsp1": null, "global": {"@x": null, "@y": 2}}})");
    ASSERT_EQ(p.fromVariant(payload, true, false), 0);
    ASSERT_NE(p.findGroup(-1, "footswitch"), nullptr);
    ASSERT_NE(p.findGroup(0, "block1"), nullptr);
    ASSERT_NE(p.findGroup(0, "block3"), nullptr);
    EXPECT_EQ(p.findGroup(0, "block1")->count(), 0u);
    EXPECT_EQ(p.globalGroup().count(), 1u);
    EXPECT_EQ(p.findGroup(1, "block1"), nullptr);
}

// Unlike the refusals above, this status comes from normalizeParams(), after the content has been
// stored. A caller that gets kPresetUnknownModel therefore holds a changed preset, not its old
// one.
TEST(Preset, UnknownModelStatusKeepsTheContentRead) {
    TestPreset p;
    const JxVariant payload =
        parse(R"({"device": 2162695, "tone": {"global": {"@model": "Missing"}, "dsp0": {"block0": {"g": 1}}}})");
    EXPECT_EQ(p.fromVariant(payload, true, false), kPresetUnknownModel);
    JxVariant v;
    EXPECT_TRUE(p.getParamValue(0, "block0", "g", v));
    EXPECT_EQ(v.toInt32(), 1);
}

// A number in a dotted key is an array index. 4000000000 still fits in 32 unsigned bits, so it
// parses as an index, but it is not stored: the parameter is dropped, the read goes on to "y" and
// the status stays 0.
TEST(Preset, HugeIndexKeyInFileIsLeftOut) {
    TestPreset p;
    const JxVariant payload =
        parse(R"({"device": 2162695, "tone": {"dsp0": {"block0": {"x.4000000000": 1, "y": 2}}}})");
    ASSERT_EQ(p.fromVariant(payload, true, false), 0);
    EXPECT_EQ(p.getParamValueCount(0, "block0", "x"), 0u);
    JxVariantArray keys;
    p.getParamKeys(0, "block0", keys, false);
    ASSERT_EQ(keys.count(), 1u);
    EXPECT_EQ(keys.at(0).toString(), "y");
}

TEST(Preset, ModifiedOnlyByRealChanges) {
    TestPreset p;
    EXPECT_TRUE(p.setParamValue(0, "block0", "mix", 0.5f, true));   // group created, value new
    EXPECT_TRUE(p.isModified());

    // Rows build on each other, because each value is compared with the one the row before it
    // stored. From 0.5, 0.500001 is too close to count as a change, while 0.5001 is far enough.
    // Integer 3 differs from 0.5001, a second 3 does not, the text "3" equals the integer 3, and
    // "three" differs from "3". Reordering the rows changes the expected flags.
    struct Row {
        JxVariant value;
        bool modified;
    };
    const Row rows[] = {{0.500001f, false}, {0.5001f, true}, {int32_t(3), true}, {int32_t(3), false},
                        {"3", false}, {"three", true}};
    // By name, and at the parameter's place with its own key (the search skipped).
    for (const bool atPlace : {false, true}) {
        // Puts the starting value back for each pass; the first pass ends with "three" stored.
        p.setParamValue(0, "block0", "mix", 0.5f, false);
        JxEdLibParamGroup& g = p.groupForWriting(0, "block0");
        // Place 0 is right because "mix" is the group's single parameter. The key is copied out of
        // the entry, so it does not depend on the entry while values are being set.
        const JxVariant key = g.paramAt(0)->key;
        for (const Row& r : rows) {
            p.setModified(false);
            EXPECT_TRUE(atPlace ? p.setParamValueAt(g, 0, key, r.value) : p.setParamValue(0, "block0", "mix", r.value, false));
            EXPECT_EQ(p.isModified(), r.modified) << json(r.value) << (atPlace ? " at its place" : "");
            JxVariant stored;
            p.getParamValue(0, "block0", "mix", stored);
            // The comparison is on JSON text, so it sees the type as well: after the fifth row the
            // stored value must be the text "3" with quotes, not the number, even though the flag
            // stayed false.
            EXPECT_EQ(json(stored), json(r.value)) << "stored even when not a change";
        }
        // Setting by place must overwrite the entry, not append a second "mix".
        EXPECT_EQ(g.count(), 1u);
    }
    {
        // A wrong place or another body of the same text is found by name; a
        // missing key is added, as setParamValue's create does.
        JxEdLibParamGroup& g = p.groupForWriting(0, "block0");
        // Place 7 is past the end of the group, so the key decides and "mix" gets the 4.
        EXPECT_TRUE(p.setParamValueAt(g, 7, JxVariant("mix"), int32_t(4)));
        // Place 0 holds "mix", not "level". The value must go to a new parameter, which is why
        // "mix" is checked to still be 4 afterwards.
        EXPECT_TRUE(p.setParamValueAt(g, 0, JxVariant("level"), int32_t(5)));
        JxVariant stored;
        EXPECT_TRUE(p.getParamValue(0, "block0", "mix", stored));
        EXPECT_EQ(stored.toInt32(), 4);
        EXPECT_TRUE(p.getParamValue(0, "block0", "level", stored));
        EXPECT_EQ(stored.toInt32(), 5);
        // A buffer is not accepted as a parameter value; the call reports false even with a valid
        // place and key.
        JxVariant buffer;
        ASSERT_NE(buffer.makeBuffer(), nullptr);
        EXPECT_FALSE(p.setParamValueAt(g, 0, g.paramAt(0)->key, buffer));
        // Returns the group to "mix" alone, so that the removal further down acts on a known
        // state.
        p.removeParam(0, "block0", "level");
        p.setParamValue(0, "block0", "mix", "three", false);
    }

    // Calls that find nothing to do return false and leave the flag alone: a missing group or
    // parameter with create off, a removal or clear of something absent, and adding the global
    // group, which already exists.
    p.setModified(false);
    EXPECT_FALSE(p.setParamValue(0, "missing", "a", int32_t(1), false));
    EXPECT_FALSE(p.setParamValue(0, "block0", "new", int32_t(1), false));
    EXPECT_FALSE(p.removeParam(0, "block0", "absent"));
    EXPECT_FALSE(p.clearGroup(0, "absent", false));
    EXPECT_FALSE(p.addGroup(-1, "global"));
    EXPECT_FALSE(p.isModified());

    EXPECT_TRUE(p.removeParam(0, "block0", "mix"));
    EXPECT_TRUE(p.isModified());
    p.setModified(false);
    EXPECT_TRUE(p.setProperty(kMeta, "name", "A"));
    EXPECT_TRUE(p.isModified());

    // The source is modified at this point; a copy starts unmodified all the same.
    TestPreset copy(p);
    EXPECT_FALSE(copy.isModified());
}

// The last argument of clearGroup decides whether the emptied group stays. With false an ordinary
// group is removed, but the global group is merely emptied, since globalGroup() must still have
// something to return.
TEST(Preset, ClearGroupAndClearFlags) {
    TestPreset p;
    fill(p);
    EXPECT_TRUE(p.clearGroup(-1, "global", false));
    EXPECT_NE(p.findGroup(-1, "global"), nullptr);
    EXPECT_EQ(p.globalGroup().count(), 0u);
    EXPECT_TRUE(p.clearGroup(0, "block2", true));
    ASSERT_NE(p.findGroup(0, "block2"), nullptr);
    EXPECT_EQ(p.findGroup(0, "block2")->count(), 0u);
    // The group is already empty here; removing it still counts as done and returns true.
    EXPECT_TRUE(p.clearGroup(0, "block2", false));
    EXPECT_EQ(p.findGroup(0, "block2"), nullptr);

    // Emptying keeps both the groups and the properties. The second argument asks for the modified
    // flag to be reset, hence true after this call and false after the next clear.
    p.clear(JxEdLibPresetV5::kClearEmptyGroups, false);
    EXPECT_TRUE(p.isModified());
    ASSERT_NE(p.findGroup(1, "block0"), nullptr);
    EXPECT_EQ(p.findGroup(1, "block0")->count(), 0u);
    EXPECT_EQ(p.getProperty(kMeta, "name").toString(), "Lead");
    p.clear(JxEdLibPresetV5::kClearRemoveGroups | JxEdLibPresetV5::kClearProperties, true);
    EXPECT_EQ(p.findGroup(1, "block0"), nullptr);
    EXPECT_EQ(p.findGroup(-1, "snapshot0"), nullptr);
    EXPECT_TRUE(p.getProperty(kMeta, "name").isNull());
    EXPECT_FALSE(p.isModified());
}

// In the meta property, "device" and "device_version" are answered from the preset's header, as
// unsigned values. The 1 set below is stored and written in the payload's meta, but getProperty
// does not return it.
TEST(Preset, PropertiesAndDeviceHeader) {
    TestPreset p(kDevice, 0x03000000);
    p.setProperty(kMeta, "device", int32_t(1));
    EXPECT_EQ(p.getProperty(kMeta, "device").type(), JxVariant::kUInt32);
    EXPECT_EQ(p.getProperty(kMeta, "device").toUInt32(), uint32_t(kDevice));
    EXPECT_EQ(p.getProperty(kMeta, "device_version").toUInt32(), 0x03000000u);
    // Another property group has no header keys, and is never written.
    EXPECT_TRUE(p.setProperty(int32_t(3), "device", int32_t(1)));
    EXPECT_EQ(p.getProperty(int32_t(3), "device").toInt32(), 1);
    JxVariant payload;
    p.toVariant(payload);
    EXPECT_EQ(json(payload["meta"]), canonical(R"({"device": 1})"));

    // With true as the last argument, setDevice refuses to replace a device the preset already
    // has: it returns -3 and changes nothing. With false it replaces it.
    EXPECT_EQ(p.setDevice(kOtherDevice, 1, true), -3);
    EXPECT_EQ(p.deviceId(), kDevice);
    EXPECT_EQ(p.setDevice(kOtherDevice, 1, false), 0);
    EXPECT_EQ(p.deviceId(), kOtherDevice);
}

TEST(Preset, GroupOperations) {
    TestPreset p;
    fill(p);
    JxVariantArray keys;
    // The list starts with an entry that is not a group key, to show that getDspGroupKeys replaces
    // the contents instead of appending.
    keys.append(JxVariant("stale"));
    p.getDspGroupKeys(keys);
    JxVariant listed;
    listed.makeArray();
    // Copies the keys into a variant array so that order and type can be compared as JSON in one
    // step. The listing includes "emptyBlock" and the integer key 5, which the payload leaves out.
    for (uint32_t i = 0; i < keys.count(); ++i) listed.append(keys.at(i));
    // DSP 0 only, in variant order: the integer key first, then text order.
    EXPECT_EQ(json(listed), canonical(R"([5, "block10", "block2", "emptyBlock", "input"])"));

    JxEdLibParamGroup replacement(6);
    replacement.addParam("mix", JxVariant(0.75f));
    replacement.addParam("fb", JxVariant(int32_t(2)));
    p.setModified(false);
    EXPECT_TRUE(p.replaceGroup(1, "block0", replacement));
    EXPECT_TRUE(p.isModified());
    JxVariant v;
    EXPECT_TRUE(p.getParamValue(1, "block0", "fb", v));
    // "block0" at DSP 0 is a different group from "block0" at DSP 1, so the replacement must not
    // show up here.
    EXPECT_FALSE(p.getParamValue(0, "block0", "fb", v));
    EXPECT_TRUE(p.replaceGroup(-1, "global", replacement));
    EXPECT_EQ(p.globalGroup().count(), 2u);

    // The target begins with another version and a parameter of its own; both must give way to the
    // source group's version 6 and two parameters. Copying a group that does not exist leaves the
    // target empty instead of untouched.
    JxEdLibParamGroup out(5);
    out.addParam("junk", JxVariant(int32_t(1)));
    p.copyGlobalGroup(out, "snapshot0");
    EXPECT_EQ(out.version(), 6);
    EXPECT_EQ(out.count(), 2u);
    EXPECT_FALSE(out.getParam("junk", v));
    p.copyGlobalGroup(out, "nothing");
    EXPECT_EQ(out.count(), 0u);

    // The count is of top-level elements, so [1, [2, 3], {}] gives 3. A text value and an absent
    // parameter both give 0.
    p.setParamValue(0, "block2", "list", parse("[1, [2, 3], {}]"), true);
    p.setParamValue(0, "block2", "bytes", JxVariant(int32_t(1)), true);
    EXPECT_EQ(p.getParamValueCount(0, "block2", "list"), 3u);
    EXPECT_EQ(p.getParamValueCount(0, "block2", "@model"), 0u);
    EXPECT_EQ(p.getParamValueCount(0, "block2", "absent"), 0u);

    // With true, containers are expanded to the paths of their leaves: element 1 gives list.1.0
    // and list.1.1, and the empty object at index 2 gives no key. Parameters come in the order
    // they were added, so "bytes" is last. With false the three parameter keys are returned as
    // they are.
    p.getParamKeys(0, "block2", keys, true);
    listed.makeArray();
    for (uint32_t i = 0; i < keys.count(); ++i) listed.append(keys.at(i));
    EXPECT_EQ(json(listed), canonical(R"(["@model", "list.0", "list.1.0", "list.1.1", "bytes"])"));
    p.getParamKeys(0, "block2", keys, false);
    EXPECT_EQ(keys.count(), 3u);
    p.getParamKeys(0, "nothing", keys, true);
    EXPECT_EQ(keys.count(), 0u);
}

TEST(Preset, CopiesAreDeepAndTakeConversionState) {
    TestPreset p(kDevice, 2);
    fill(p);
    p.setConversionFailed(true, -8609);
    TestPreset copy;
    // Content of the target's own, which assign must drop: the group is gone afterwards, not just
    // emptied as after a read.
    copy.setParamValue(0, "gone", "a", int32_t(1), true);
    copy.assign(p);
    EXPECT_FALSE(copy.isModified());
    EXPECT_TRUE(copy.conversionFailed());
    EXPECT_EQ(copy.conversionStatus(), -8609);
    EXPECT_EQ(copy.findGroup(0, "gone"), nullptr);
    EXPECT_EQ(payloadOf(copy), payloadOf(p));

    // Changes the source after the copy. Had the two shared groups or properties, the copy would
    // show "Changed" as well.
    p.setParamValue(0, "block2", "@model", "Changed", false);
    p.setProperty(kMeta, "name", "Changed");
    JxVariant v;
    copy.getParamValue(0, "block2", "@model", v);
    EXPECT_EQ(v.toString(), "Drive");
    EXPECT_EQ(copy.getProperty(kMeta, "name").toString(), "Lead");

    // clone() returns an owning raw pointer, so it goes straight into a unique_ptr.
    std::unique_ptr<JxEdLibPresetV5> cloned(p.clone());
    EXPECT_EQ(payloadOf(*cloned), payloadOf(p));
}

TEST(Preset, TakeFromEndsLikeAssignAndEmptiesTheSource) {
    TestPreset p(kDevice, 2);
    fill(p);
    p.setConversionFailed(true, -8609);
    // The reference copy must be made before takeFrom, which empties the source.
    TestPreset expected;
    expected.assign(p);

    TestPreset taken;
    taken.setParamValue(0, "gone", "a", int32_t(1), true);
    // The global group is treated apart from the others in a move, so an old parameter there gets
    // its own check: it would show up in the payload comparison if it survived.
    taken.setParamValue(-1, "global", "old", int32_t(1), true);
    taken.takeFrom(p);
    EXPECT_EQ(payloadOf(taken), payloadOf(expected));
    EXPECT_FALSE(taken.isModified());
    EXPECT_TRUE(taken.conversionFailed());
    EXPECT_EQ(taken.conversionStatus(), -8609);
    EXPECT_EQ(taken.findGroup(0, "gone"), nullptr);

    // The source keeps its global group only, and both stay usable.
    EXPECT_EQ(p.findGroup(0, "block2"), nullptr);
    EXPECT_TRUE(p.getProperty(kMeta, "name").isNull());
    // The source also keeps its device and version. "@tempo" is still there, so the global group
    // is copied to the target and not moved.
    EXPECT_EQ(payloadOf(p), canonical(R"({"device": 2162695, "device_version": 2,
        "tone": {"global": {"@tempo": 120.5}, "dsp0": {}, "dsp1": {}}})"));
    // The same key is made again in the source. Different pointers show that the moved group
    // belongs to the target alone.
    p.setParamValue(0, "block2", "@model", "Again", true);
    EXPECT_NE(taken.findGroup(0, "block2"), p.findGroup(0, "block2"));
}

// A group made under a key is found under it at its own level only, by
// writers and const readers alike, straight after it is made however it is
// made, and no more once it goes.
TEST(Preset, AGroupMadeIsFoundAtItsOwnLevelOnly) {
    using Make = void (*)(TestPreset&, int32_t);
    // One entry for each way to create a group. The lambdas capture nothing, so they convert to
    // the plain function pointer type Make.
    const std::pair<const char*, Make> makers[] = {
        {"setParamValue", [](TestPreset& p, int32_t dsp) { p.setParamValue(dsp, "fx", "mark", dsp, true); }},
        {"groupForWriting", [](TestPreset& p, int32_t dsp) { p.groupForWriting(dsp, "fx"); }},
        {"addGroup", [](TestPreset& p, int32_t dsp) { p.addGroup(dsp, "fx"); }},
        {"replaceGroup", [](TestPreset& p, int32_t dsp) { p.replaceGroup(dsp, "fx", JxEdLibParamGroup(6)); }},
    };
    const int32_t levels[] = {-1, 0, 1};
    for (const auto& [name, make] : makers) {
        for (int32_t level : levels) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(level));
            TestPreset p;
            make(p, level);
            // Fetches the group straight from the level's dictionary, so the expected pointer does
            // not depend on the findGroup being tested.
            const JxEdLibParamGroup* made = p.groupsAt(level).find("fx").value();
            for (int32_t other : levels) {
                const JxEdLibParamGroup* expected = other == level ? made : nullptr;
                // The const overload is asked first, right after the group is made, so it cannot
                // lean on a lookup by the non-const one.
                EXPECT_EQ(static_cast<const TestPreset&>(p).findGroup(other, "fx"), expected) << other;
                EXPECT_EQ(p.findGroup(other, "fx"), expected) << other;
            }
            // Both overloads have just found this group; after its removal they must return null
            // and not the pointer from before.
            ASSERT_TRUE(p.clearGroup(level, "fx", false));
            EXPECT_EQ(static_cast<const TestPreset&>(p).findGroup(level, "fx"), nullptr);
            EXPECT_EQ(p.findGroup(level, "fx"), nullptr);
        }
    }
}

// Groups are found by key at each level as the dictionaries hold them,
// through random adds, removals, clears, copies and moves, over more keys
// than a preset remembers recent finds for.
TEST(Preset, FoundGroupsFollowEveryChangeOfTheDictionaries) {
    TestPreset p, other;
    // The oracles map level and key to the last mark written. Each operation below must update its
    // oracle in the same step, and every group must carry a "mark", because check() reads it.
    std::map<std::pair<int32_t, std::string>, int32_t> oracle, otherOracle;
    // The fixed seed makes each run draw the same sequence, so a step number in a failure message
    // can be reproduced. Adding or reordering draws changes the sequence.
    std::mt19937 rng(11);
    const int32_t levels[] = {-1, 0, 1};
    // Names for 48 numbers: multiples of 3 become snapshots, the rest blocks, as in "snapshot0",
    // "block1", "block2", "snapshot3".
    auto keyOf = [](uint32_t n) { return (n % 3 ? "block" : "snapshot") + std::to_string(n); };
    // Compares one lookup with the oracle: whether the group exists, whether its mark is the
    // latest and whether the const overload returns the same pointer. An ASSERT leaves just this
    // lambda, so the step loop continues after a failure.
    auto check = [](TestPreset& preset, const std::map<std::pair<int32_t, std::string>, int32_t>& expected,
                    int32_t dsp, const std::string& key, int step) {
        JxEdLibParamGroup* g = preset.findGroup(dsp, key.c_str());
        auto it = expected.find({dsp, key});
        ASSERT_EQ(g != nullptr, it != expected.end()) << step << " " << dsp << " " << key;
        if (!g) return;
        const JxVariant* mark = g->findParamValue("mark");
        ASSERT_NE(mark, nullptr) << step << " " << key;
        ASSERT_EQ(mark->toInt32(), it->second) << step << " " << dsp << " " << key;
        ASSERT_EQ(static_cast<const TestPreset&>(preset).findGroup(dsp, JxVariant(key.c_str())), g);
    };
    for (int step = 0; step < 4000; ++step) {
        const int32_t dsp = levels[rng() % 3];
        const std::string key = keyOf(rng() % 48);
        const auto mark = static_cast<int32_t>(step);
        switch (rng() % 16) {
        case 0: case 1: case 2: case 3: case 4:
            p.setParamValue(dsp, key.c_str(), "mark", mark, true);
            oracle[{dsp, key}] = mark;
            break;
        case 5:
            // The return value is true for a new group alone. The first write has create off and
            // finds no "mark", so it adds nothing; it makes the preset look up the group just
            // added. The second write stores the mark.
            if (p.addGroup(dsp, key.c_str())) {
                p.setParamValue(dsp, key.c_str(), "mark", mark, false);
                p.setParamValue(dsp, key.c_str(), "mark", mark, true);
                oracle[{dsp, key}] = mark;
            }
            break;
        case 6: case 7: case 8:
            // The removal must report success exactly when the oracle held the key.
            EXPECT_EQ(p.clearGroup(dsp, key.c_str(), false), oracle.erase({dsp, key}) == 1) << step;
            break;
        case 9:
            // The group stays but loses its mark, so a new one is written for check() to find.
            if (p.clearGroup(dsp, key.c_str(), true)) {
                p.setParamValue(dsp, key.c_str(), "mark", mark, true);
                oracle[{dsp, key}] = mark;
            }
            break;
        case 10:
            // Writes through the returned reference, past the preset's own setter, to show that it
            // refers to the group the dictionary holds.
            p.groupForWriting(dsp, key.c_str()).setParam("mark", JxVariant(mark), true);
            oracle[{dsp, key}] = mark;
            break;
        case 11:
            other.setParamValue(dsp, key.c_str(), "mark", mark, true);
            otherOracle[{dsp, key}] = mark;
            break;
        case 12:
            // Thinned out, like the copies and moves below, so that the presets have steps enough
            // to fill up between wholesale changes.
            if (step % 5 == 0) {
                p.clear(JxEdLibPresetV5::kClearRemoveGroups, false);
                oracle.clear();
            }
            break;
        case 13:
            if (step % 4 == 0) {
                p.assign(other);
                oracle = otherOracle;
            }
            break;
        case 14:
            if (step % 4 == 0) {
                // A move empties the source, so its oracle is cleared too; after assign above,
                // both presets keep their content. The default case moves in the other direction.
                p.takeFrom(other);
                oracle = otherOracle;
                otherOracle.clear();
            }
            break;
        default:
            if (step % 4 == 0) {
                other.takeFrom(p);
                otherOracle = oracle;
                oracle.clear();
            }
            break;
        }
        check(p, oracle, dsp, key, step);
        check(other, otherOracle, dsp, key, step);
        // The checks above cover just the key of this step. Now and then all 3 levels times 48
        // keys are compared in both presets, to catch a change that disturbed some other group.
        if (step % 97 == 0) {
            for (int32_t level : levels)
                for (uint32_t n = 0; n < 48; ++n) {
                    check(p, oracle, level, keyOf(n), step);
                    check(other, otherOracle, level, keyOf(n), step);
                }
        }
    }
}

}  // namespace

TEST(Preset, NamesAreRepairedAndCutToWhatTheUnitKeeps) {
    struct Case {
        const char* what;
        std::string name;
        std::string expected;
    };
    // U+FFFD in UTF-8, the replacement character.
    const std::string replacement = "\xEF\xBF\xBD";
    std::string thirtyAcute, twentySixAcute;
    for (int i = 0; i < 30; ++i) thirtyAcute += "\xC3\xA9";
    for (int i = 0; i < 26; ++i) twentySixAcute += "\xC3\xA9";
    // The limit is 26 characters, not bytes: thirty two-byte characters are cut to 26, which is 52
    // bytes. Malformed input is replaced byte by byte, so the three-byte surrogate gives three
    // replacements and the four bytes past U+10FFFF give four. The literals "A\x80" "B" are split
    // because a hex escape takes in every hex digit that follows, and B is one.
    const Case cases[] = {
        {"plain", "Lead", "Lead"},
        {"26 characters", std::string(26, 'a'), std::string(26, 'a')},
        {"27 characters", std::string(27, 'a'), std::string(26, 'a')},
        {"a megabyte", std::string(1 << 20, 'n'), std::string(26, 'n')},
        {"two-byte characters cut by character", thirtyAcute, twentySixAcute},
        {"a stray continuation byte", "A\x80" "B", "A" + replacement + "B"},
        {"a lead byte without its continuation", "A\xC3" "B", "A" + replacement + "B"},
        {"an overlong slash", "\xC0\xAF", replacement + replacement},
        {"a surrogate", "\xED\xA0\x80!", replacement + replacement + replacement + "!"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
        {"0xFF", "\xFF", replacement},
        {"four-byte character kept", "\xF0\x9F\x8E\xB8 solo", "\xF0\x9F\x8E\xB8 solo"},
    };
    for (const Case& c : cases) {
        JxVariant payload = parse(R"({"device": 2162695, "device_version": 3, "tone": {}})");
        JxString name;
        // The name is put into the variant by length, so malformed bytes reach fromVariant without
        // passing through JSON text.
        ASSERT_TRUE(name.assignBytes(c.name.data(), int32_t(c.name.size()))) << c.what;
        payload["meta"].makeDictionary();
        payload["meta"]["name"] = name;
        // A header-only read takes the meta as well, so it must repair and cut names in the same
        // way.
        for (bool headerOnly : {false, true}) {
            TestPreset p(kDevice, 3);
            ASSERT_EQ(p.fromVariant(payload, true, headerOnly), 0) << c.what;
            const JxString got = p.getProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "name").toString();
            EXPECT_EQ(std::string(got.cString(), got.byteLength()), c.expected) << c.what;
        }
    }
}

TEST(Preset, APayloadInflatingBeyondWhatAPresetHoldsIsRefused) {
    // A meta text of whitespace-like filler that zlib packs a thousandfold.
    for (uint32_t size : {kPresetMaxDecompressedSize - 4096, kPresetMaxDecompressedSize + 1}) {
        JxVariant payload = parse(R"({"device": 2162695, "device_version": 3, "tone": {}})");
        payload["meta"].makeDictionary();
        payload["meta"]["filler"] = JxString(std::string(size, ' ').c_str());
        JxBuffer file;
        ASSERT_EQ(writeEnvelopeToBuffer(payload, JxVariant(), "JxPreset", 6, "zlib", file), 0);
        // Both files are tiny, so the refusal can't come from the file's length: it has to come
        // from the size after inflating.
        EXPECT_LT(file.length(), 8192u);
        TestPreset p(kDevice, 3);
        // The header alone is asked for, yet the payload still has to be inflated to reach it, so
        // the limit holds here too.
        const int32_t status = p.readFromBuffer(file.data(), file.length(), true, true);
        EXPECT_EQ(status, size > kPresetMaxDecompressedSize ? kEnvelopeDecompressFailed : 0) << size;
    }
}

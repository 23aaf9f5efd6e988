/*
 * Reads and writes setlists as variants and as file buffers. The tests build a payload with a
 * "presets" array and a separate file meta, pass both to fromVariant, and compare the slots, the
 * skip flags and the per-slot statuses in info. Device conversion, empty slots, unknown models,
 * unreadable slots and the slot limit are covered, then a round trip through toVariant,
 * writeToBuffer and readFromBuffer. A skip flag set while reading carries over into a later
 * upload, which one test follows to the unit.
 */
#include "SetlistFixture.h"

#include "edlib/files/JxFileEnvelope.h"
#include "edlib/presets/JxEdLibPresetStatus.h"

namespace setlisttest {
namespace {

// File-level meta, as opposed to the "meta" inside the payload. The reader takes the device from
// here, and the name when the payload has none.
JxVariant fileMeta(uint32_t device, const char* name = "File name") {
    JxVariant meta;
    meta.makeDictionary();
    meta["device"] = device;
    meta["device_version"] = uint32_t(3);
    meta["name"] = name;
    return meta;
}

// Adds helpers that store and read back an input route. The route makes a device conversion
// visible: it changes when a preset is converted and stays when the device already fits.
class SetlistFileTest : public SetlistTest {
public:
    // A preset payload of the given device with its input route.
    JxVariant payloadOf(int32_t device, int32_t route) {
        JxKasmoPreset p(device, 0, &defs);
        p.setGroupModel(0, "input", "K52_AppDSPFlowInput");
        p.setParamValue(0, "input", "@input", JxVariant(route), true);
        JxVariant out;
        EXPECT_EQ(p.toVariant(out), 0);
        return out;
    }
    static int32_t routeOf(const JxEdLibPresetV5* p) {
        JxVariant v;
        p->getParamValue(0, "input", "@input", v);
        return v.toInt32();
    }
};

// Mixes five kinds of slot in one payload for a setlist that already belongs to kDeviceKasmo, then
// uploads the outcome to show that the skipped slot is respected.
TEST_F(SetlistFileTest, ReadsSlotsConvertsDevicesAndSkipsUnknownModels) {
    JxVariant payload;
    payload.makeDictionary();
    payload["meta"].makeDictionary();
    JxVariant& list = payload["presets"];
    list.makeArray();
    list.append(payloadOf(JxKasmoPreset::kDeviceKasmoWireless, 3));   // 0: payload, converted
    list.append(JxVariant());                                         // 1: empty slot
    JxVariant envelope;
    {
        JxKasmoPreset p(JxKasmoPreset::kDeviceKasmoWireless, 0, &defs);
        p.setGroupModel(0, "input", "K52_AppDSPFlowInput");
        p.setParamValue(0, "input", "@input", JxVariant(int32_t(5)), true);
        p.setProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "name", JxVariant("From envelope"));
        ASSERT_EQ(p.writeToEnvelope(envelope), 0);
    }
    // Ensures that slot 2 is a versioned envelope, so that it differs in layout from the bare
    // payload in slot 0.
    ASSERT_GE(envelope["version"].toUInt32(), 6u);
    list.append(envelope);                                            // 2: envelope, converted
    {
        JxKasmoPreset p(JxKasmoPreset::kDeviceKasmo, 0, &defs);
        p.setGroupModel(0, "block0", "NoSuchModel");
        p.setProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "name", JxVariant("Unknown model"));
        JxVariant unknown;
        ASSERT_EQ(p.toVariant(unknown), 0);
        list.append(unknown);                                         // 3: unknown model
    }
    list.append(payloadOf(JxKasmoPreset::kDeviceKasmo, 4));           // 4

    JxKasmoSetlist setlist(librarian, JxKasmoPreset::kDeviceKasmo, 7);
    addSlot(setlist, makePreset("Old"));
    JxVariant info;
    // The result is 0 although slot 3 has an unknown model: such a slot is flagged and reported in
    // its entry, but does not fail the file.
    EXPECT_EQ(setlist.fromVariant(payload, fileMeta(JxKasmoPreset::kDeviceKasmoWireless), info), 0);

    EXPECT_EQ(std::string(setlist.name().cString()), "File name");   // payload meta has none
    EXPECT_EQ(setlist.deviceId(), JxKasmoPreset::kDeviceKasmo);      // its own device stays
    ASSERT_EQ(setlist.presets().count(), 5u);
    // Stored as route 3 for the wireless device and 1 after conversion. Slot 2 goes from 5 to 1 in
    // the same way, while slot 4 was written for this device and keeps its 4.
    EXPECT_EQ(routeOf(setlist.presets().at(0)), 1);
    EXPECT_EQ(setlist.presets().at(1), nullptr);
    EXPECT_EQ(routeOf(setlist.presets().at(2)), 1);
    EXPECT_EQ(setlist.presets().at(3), nullptr);
    EXPECT_TRUE(setlist.skipFlags().at(3));
    EXPECT_EQ(routeOf(setlist.presets().at(4)), 4);
    for (uint32_t i : {0u, 1u, 2u, 4u}) EXPECT_FALSE(setlist.skipFlags().at(i)) << i;

    EXPECT_EQ(info["type"].toInt32(), 1);
    const JxVariant& entries = info["presetResults"];
    ASSERT_EQ(entries.count(), 5u);
    // Each slot under its preset's own name (the payloads carry none).
    const char* names[] = {"", "New Preset", "From envelope", "Unknown model", ""};
    const int32_t statuses[] = {0, 0, 0, -8312, 0};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(std::string(entries.at(i)["name"].toString().cString()), names[i]) << i;
        EXPECT_EQ(entries.at(i)["result"].toInt32(), statuses[i]) << i;
    }

    // The unit's slot of the unknown model is left as it was.
    unitSetlist("Gig", 5);
    // The flag set by the reader turns into this status. Without it the null preset of slot 3
    // would count as an empty slot and the upload would clear the unit's preset.
    EXPECT_EQ(setlist.uploadToDevice(&service, 0, results, progress), -8312);
    EXPECT_EQ(unitName(0, 3), "Old3");
    EXPECT_FLOAT_EQ(gainOf(service.setlists[0].presets[3].form), 1.0f);
}

TEST_F(SetlistFileTest, ReaderStatuses) {
    JxKasmoSetlist setlist(librarian, -1, 0);
    addSlot(setlist, makePreset("Old"));
    JxVariant payload, info;
    payload.makeDictionary();
    payload["presets"].makeArray();

    // A file for a device the reader does not accept is refused before anything is touched, hence
    // the kept preset and the device id of -1.
    EXPECT_EQ(setlist.fromVariant(payload, fileMeta(0x210005), info), -8309);
    EXPECT_EQ(setlist.presets().count(), 1u);
    EXPECT_EQ(setlist.deviceId(), -1);

    // An empty "presets" array also returns an error, but after the old slots are gone and the
    // file's device is taken over. The setlist had no device of its own (-1); one that has a
    // device keeps it.
    EXPECT_EQ(setlist.fromVariant(payload, fileMeta(JxKasmoPreset::kDeviceKasmoWireless), info), -1);
    EXPECT_EQ(setlist.presets().count(), 0u);
    EXPECT_EQ(setlist.deviceId(), JxKasmoPreset::kDeviceKasmoWireless);   // taken from the file
    EXPECT_EQ(setlist.deviceVersion(), 3u);

    // Without meta the slots are appended; the result is the first failed slot's.
    payload["meta"].makeDictionary();
    payload["meta"]["name"] = "Payload name";
    payload["presets"].append(JxVariant("not a preset"));
    payload["presets"].append(payloadOf(0x210005, 1));
    // Slot 0 fails with kSetlistBadSlot and slot 1 with -8309; the first of the two becomes the
    // result.
    EXPECT_EQ(setlist.fromVariant(payload, JxVariant(), info), kSetlistBadSlot);
    EXPECT_EQ(info["presetResults"].at(1)["result"].toInt32(), -8309);
    ASSERT_EQ(setlist.presets().count(), 2u);
    EXPECT_EQ(setlist.presets().at(0), nullptr);
    // A failed status does not imply a null slot: the preset of the foreign device is kept as an
    // object, whereas the text in slot 0 gives none.
    EXPECT_NE(setlist.presets().at(1), nullptr);
    EXPECT_EQ(std::string(setlist.name().cString()), "Payload name");
}

TEST_F(SetlistFileTest, ASlotThatDidNotReadFailsTheFileWhereverItLies) {
    // The slot under test, with the status expected both in its own entry and as the result of the
    // whole read.
    struct Case {
        const char* what;
        JxVariant slot;
        int32_t status;
    };
    JxVariant emptyArray, emptyDictionary;
    emptyArray.makeArray();
    emptyDictionary.makeDictionary();
    // Null, an empty array and an empty dictionary are three spellings of an empty slot and
    // succeed. A number, text or boolean is not a preset at all, and a preset for another device
    // has its own code.
    const Case cases[] = {
        {"null", JxVariant(), 0},
        {"[]", emptyArray, 0},
        {"{}", emptyDictionary, 0},
        {"5", JxVariant(int32_t(5)), kSetlistBadSlot},
        {"\"x\"", JxVariant("x"), kSetlistBadSlot},
        {"true", JxVariant(true), kSetlistBadSlot},
        {"a preset of another unit", payloadOf(0x210005, 1), -8309},
    };
    for (const Case& c : cases) {
        JxVariant payload, info;
        payload.makeDictionary();
        JxVariant& list = payload["presets"];
        list.makeArray();
        list.append(c.slot);
        // If the result were simply that of the last slot, this readable one would turn the
        // failing rows into 0.
        list.append(payloadOf(JxKasmoPreset::kDeviceKasmo, 2));   // the last slot reads
        JxKasmoSetlist setlist(librarian, JxKasmoPreset::kDeviceKasmo, 7);
        EXPECT_EQ(setlist.fromVariant(payload, fileMeta(JxKasmoPreset::kDeviceKasmo), info), c.status) << c.what;
        ASSERT_EQ(info["presetResults"].count(), 2u) << c.what;
        EXPECT_EQ(info["presetResults"].at(0)["result"].toInt32(), c.status) << c.what;
        EXPECT_EQ(info["presetResults"].at(1)["result"].toInt32(), 0) << c.what;
    }
}

// The slots are all empty, so nothing but their number can cause a refusal. 128 and 129 lie next
// to each other, and 10002 is far beyond them.
TEST_F(SetlistFileTest, MoreSlotsThanTheUnitHoldsAreRefused) {
    for (uint32_t slots : {128u, 129u, 10002u}) {
        JxVariant payload, info;
        payload.makeDictionary();
        JxVariant& list = payload["presets"];
        list.makeArray();
        for (uint32_t i = 0; i < slots; ++i) list.append(JxVariant());
        JxKasmoSetlist setlist(librarian, JxKasmoPreset::kDeviceKasmo, 7);
        addSlot(setlist, makePreset("Old"));
        const int32_t status = setlist.fromVariant(payload, fileMeta(JxKasmoPreset::kDeviceKasmo), info);
        if (slots <= kSetlistMaxSlots) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(setlist.presets().count(), slots);
        } else {
            EXPECT_EQ(status, kPresetTooLarge) << slots;
            // The count is checked before the old slots are dropped, so an oversized file leaves
            // the loaded setlist in place.
            EXPECT_EQ(setlist.presets().count(), 1u) << "nothing changed";
        }
        // The generic reader of version 1 files holds the same bound.
        JxBuffer file;
        JxVariant meta = fileMeta(JxKasmoPreset::kDeviceKasmo);
        ASSERT_EQ(writeEnvelopeToBuffer(payload, meta, "JxSetlist", 1, "zlib", file), 0);
        JxKasmoSetlist generic(librarian, JxKasmoPreset::kDeviceKasmo, 7);
        EXPECT_EQ(generic.readFromBuffer(file, info), slots <= kSetlistMaxSlots ? 0 : kPresetTooLarge) << slots;
    }
}

// Checks the written variants first and the file second, so that a mistake in writing is not
// hidden by a matching one in reading.
TEST_F(SetlistFileTest, WritesAndReadsBackThroughTheFile) {
    JxKasmoSetlist setlist(librarian, JxKasmoPreset::kDeviceKasmo, 7);
    setlist.setName("Gig");
    addSlot(setlist, nullptr);
    JxKasmoPreset* second = makePreset("Lead", 7.0f);
    // Set on the second preset on purpose: the file's meta takes this text from the first slot,
    // which is empty here, so it must stay null below.
    second->setProperty(int32_t(JxEdLibPresetV5::kPropertyMeta), "build_sha", JxVariant("abc"));
    addSlot(setlist, second);

    JxVariant payload, meta, info;
    ASSERT_EQ(setlist.toVariant(payload, meta, info), 0);
    EXPECT_TRUE(meta["build_sha"].isNull());   // the first slot is empty
    EXPECT_EQ(std::string(meta["application"].toString().cString()), "Kasmo Edit");
    EXPECT_EQ(meta["appversion"].toUInt32(), 0x01020300u);
    EXPECT_EQ(meta["device"].toUInt32(), uint32_t(JxKasmoPreset::kDeviceKasmo));
    EXPECT_EQ(meta["device_version"].toUInt32(), 7u);
    EXPECT_GT(meta["modifieddate"].toUInt64(), 0u);
    EXPECT_EQ(std::string(payload["meta"]["name"].toString().cString()), "Gig");
    // An empty slot is written as an empty dictionary, not as null; the reader turns it back into
    // a null preset, as checked on the list read back.
    EXPECT_EQ(payload["presets"].at(0).type(), JxVariant::kDictionary);
    EXPECT_EQ(payload["presets"].at(0).count(), 0u);
    EXPECT_EQ(std::string(info["presetResults"].at(0)["name"].toString().cString()), "New Preset");
    EXPECT_EQ(std::string(info["presetResults"].at(1)["name"].toString().cString()), "Lead");

    JxBuffer file;
    ASSERT_EQ(setlist.writeToBuffer(file, info, true), 0);
    // Created without a device, so the device id checked below has to come from the file.
    JxKasmoSetlist back(librarian, -1, 0);
    ASSERT_EQ(back.readFromBuffer(file, info), 0);
    EXPECT_EQ(std::string(back.name().cString()), "Gig");
    EXPECT_EQ(back.deviceId(), JxKasmoPreset::kDeviceKasmo);
    ASSERT_EQ(back.presets().count(), 2u);
    EXPECT_EQ(back.presets().at(0), nullptr);
    JxVariant gain;
    back.presets().at(1)->getParamValue(0, "block0", "Gain", gain);
    EXPECT_FLOAT_EQ(variantToFloat(gain, 0), 7.0f);

    // With a preset first, its build text goes into the file's meta.
    JxKasmoSetlist first(librarian, JxKasmoPreset::kDeviceKasmo, 7);
    // A clone, because second already sits in the other setlist and the two lists would otherwise
    // hold the same object.
    addSlot(first, second->clone());
    ASSERT_EQ(first.toVariant(payload, meta, info), 0);
    EXPECT_EQ(std::string(meta["build_sha"].toString().cString()), "abc");
}

}  // namespace
}  // namespace setlisttest

/*
 * Follows the settings from a map of names to the packed blob and back. encodeSettingsGroup turns
 * one group into an array of single-pair id and value entries, with values coerced to the kind of
 * their table row, MessagePack carries the blob, and decodeSettingsGroup files the entries under
 * their names again. Each direction is tested by itself with hand-made input, then both together
 * over every table row. Settings, blob and output must be dictionaries before a call, and groups
 * are handled one at a time by number.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corelib/containers/JxBuffer.h"
#include "corelib/serialization/JxMsgPack.h"
#include "servicemaps/KasmoSettingTables.h"
#include "servicemaps/KasmoSettingsBlob.h"

namespace {

// The position is the group number passed to encode and decode: 0 is DSP, 1 EQ, 2 System and 3
// Tuner. Changing the order here would pair numbers with the wrong names.
const char* const kBlobGroups[] = {"DSP", "EQ", "System", "Tuner"};

// A new variant is null, and the encoder and decoder refuse null where they need a map, so the
// tests start from an empty dictionary.
JxVariant dictionary() {
    JxVariant v;
    v.makeDictionary();
    return v;
}

JxVariant array() {
    JxVariant v;
    v.makeArray();
    return v;
}

// Builds one element of a group's array: a dictionary with a single pair, the setting id and its
// value.
JxVariant entry(const JxVariant& key, const JxVariant& value) {
    JxVariant e = dictionary();
    e[key] = value;
    return e;
}

TEST(SettingsBlob, CoerceSettingValue) {
    struct Case {
        const char* what;
        JxVariant value;
        int32_t kind;
        JxVariant def;
        JxVariant expected;
    } cases[] = {
        {"int kind keeps int32", JxVariant(int32_t(5)), kSettingInteger, JxVariant(int32_t(0)), JxVariant(int32_t(5))},
        {"int kind keeps uint8", JxVariant(uint8_t(200)), kSettingInteger, JxVariant(int32_t(0)), JxVariant(uint8_t(200))},
        {"int kind refuses float", JxVariant(1.5f), kSettingInteger, JxVariant(int32_t(3)), JxVariant(int32_t(3))},
        {"int kind refuses bool", JxVariant(true), kSettingInteger, JxVariant(int32_t(3)), JxVariant(int32_t(3))},
        {"float kind keeps float", JxVariant(2.5f), kSettingFloat, JxVariant(0.0f), JxVariant(2.5f)},
        {"float kind takes int32", JxVariant(int32_t(-3)), kSettingFloat, JxVariant(0.0f), JxVariant(-3.0f)},
        {"float kind takes uint32", JxVariant(uint32_t(3000000000u)), kSettingFloat, JxVariant(0.0f), JxVariant(3000000000.0f)},
        {"float kind refuses text", JxVariant("1.0"), kSettingFloat, JxVariant(440.0f), JxVariant(440.0f)},
        {"bool kind keeps bool", JxVariant(false), kSettingBool, JxVariant(true), JxVariant(false)},
        {"bool kind refuses 1", JxVariant(int32_t(1)), kSettingBool, JxVariant(false), JxVariant(false)},
        {"bool kind refuses yes", JxVariant("yes"), kSettingBool, JxVariant(true), JxVariant(true)},
        {"unknown kind", JxVariant(int32_t(1)), 9, JxVariant(), JxVariant()},
    };
    for (Case& c : cases) {
        // The value is changed in place, and the default replaces whatever does not fit the kind.
        // With a default of 3 the float 1.5 becomes 3, not 1, whereas the integer -3 is accepted
        // for a float setting and becomes -3.0.
        coerceSettingValue(c.value, c.kind, c.def);
        // Types are compared as well because an accepted integer keeps its width: the uint8 200
        // must not come back as an int32.
        EXPECT_EQ(c.value.type(), c.expected.type()) << c.what;
        EXPECT_EQ(c.value.compare(c.expected), 0) << c.what;
    }
}

TEST(SettingsBlob, EncodeCoercesInTableOrderAndFillsTheCallersGroup) {
    JxVariant settings = dictionary();
    settings["EQ"] = dictionary();
    settings["EQ"]["Enable"] = JxVariant("yes");
    settings["EQ"]["LowQ"] = JxVariant(int32_t(1));
    JxVariant blob = dictionary();

    ASSERT_TRUE(encodeSettingsGroup(settings, 1, blob));
    // In memory the key holds the group number in both 16-bit halves, so group 1 is 0x10001 and
    // group 3 is 0x30003.
    const JxVariant& list = blob[JxVariant(uint32_t(0x10001))];
    ASSERT_EQ(list.type(), JxVariant::kArray);
    ASSERT_EQ(list.count(), 2u);
    // LowQ comes first although Enable was set first, as the table has 191 before 203. The integer
    // 1 is now 1.0, and the text "yes" below has given way to the default, true.
    EXPECT_EQ(list.at(0)[JxVariant(uint16_t(191))].type(), JxVariant::kFloat);
    EXPECT_EQ(list.at(0)[JxVariant(uint16_t(191))].compare(JxVariant(1.0f)), 0);
    EXPECT_EQ(list.at(1)[JxVariant(uint16_t(203))].type(), JxVariant::kBool);
    EXPECT_TRUE(list.at(1)[JxVariant(uint16_t(203))].toBool());

    // The caller's group now names every EQ row; the ten not given are null.
    EXPECT_EQ(settings["EQ"].count(), 12u);
    // These nulls stay in the caller's map and are not encoded, which is why the array above has
    // two elements and not twelve.
    EXPECT_EQ(settings["EQ"]["HighCut"].type(), JxVariant::kNull);
    EXPECT_EQ(settings["EQ"]["LowQ"].type(), JxVariant::kInt32);   // the caller's value is not coerced
}

TEST(SettingsBlob, EncodeFailures) {
    JxVariant blob = dictionary();
    JxVariant settings = dictionary();
    settings["DSP"] = dictionary();
    // Groups run from 0 to 3. A number on either side is refused before anything is put into the
    // blob.
    EXPECT_FALSE(encodeSettingsGroup(settings, 4, blob));
    EXPECT_FALSE(encodeSettingsGroup(settings, -1, blob));
    EXPECT_EQ(blob.count(), 0u);

    JxVariant notADictionary = array();
    EXPECT_FALSE(encodeSettingsGroup(settings, 0, notADictionary));
    EXPECT_EQ(notADictionary.count(), 0u);

    // Missing group: inserted into the caller's map as null, blob entry null.
    EXPECT_FALSE(encodeSettingsGroup(settings, 3, blob));
    // The map grows from one name to two even though the call failed, so a failed encode can still
    // change the caller's settings.
    EXPECT_EQ(settings.count(), 2u);
    EXPECT_EQ(settings["Tuner"].type(), JxVariant::kNull);
    EXPECT_EQ(blob[JxVariant(uint32_t(0x30003))].type(), JxVariant::kNull);

    // Here the group exists but is a number, which is refused just like a missing one.
    settings["System"] = JxVariant(int32_t(1));
    EXPECT_FALSE(encodeSettingsGroup(settings, 2, blob));

    JxVariant noSettings;
    EXPECT_FALSE(encodeSettingsGroup(noSettings, 0, blob));
}

TEST(SettingsBlob, WireFormOfAnEncodedBlob) {
    JxVariant settings = dictionary();
    for (const char* g : kBlobGroups) settings[g] = dictionary();
    settings["EQ"]["LowQ"] = JxVariant(int32_t(1));
    JxVariant blob = dictionary();
    // Encoded from last to first, so the ascending order expected below cannot come from the order
    // of insertion.
    for (int32_t g = 3; g >= 0; --g) ASSERT_TRUE(encodeSettingsGroup(settings, g, blob));

    JxBuffer packed;
    // Packing reduces the key 0x10001 to the bare tag 1. That short form is what the decoder tests
    // further down use as their key.
    ASSERT_TRUE(writeMsgPack(blob, packed, 0));
    // {0: [], 1: [{191: 1.0f}], 2: [], 3: []}: groups in order by their bare tags.
    const std::vector<uint8_t> expected = {0x84, 0x00, 0x90, 0x01, 0x91, 0x81, 0xcc, 0xbf, 0xca,
                                           0x3f, 0x80, 0x00, 0x00, 0x02, 0x90, 0x03, 0x90};
    ASSERT_EQ(packed.length(), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(packed.data(), packed.data() + packed.length()), expected);
}

// A value of each row's kind that differs from its default.
JxVariant nonDefaultValue(int32_t kind, const JxVariant& def, uint32_t i) {
    // Adding at least 2 moves an integer off its default: row 17 of System has default 3 and gets
    // 22. Floats end in a quarter, which a float holds exactly, and booleans are inverted. A
    // decoder that returned defaults would therefore be noticed.
    switch (kind) {
        case kSettingInteger: return JxVariant(int32_t(def.toInt32() + 2 + i));
        case kSettingFloat: return JxVariant(static_cast<float>(i) + 0.25f);
        default: return JxVariant(!def.toBool());
    }
}

TEST(SettingsBlob, RoundTripThroughTheWire) {
    JxVariant settings = dictionary();
    for (const char* g : kBlobGroups) {
        settings[g] = dictionary();
        for (uint32_t i = 0; i < settingsGroupRowCount(g); ++i) {
            uint16_t id;
            int32_t kind;
            JxVariant def;
            const char* name = settingsRowAt(g, i, id, kind, def);
            // Leaves out QtrInstLine, so the trip also covers a name the caller never gave.
            if (i == 1 && std::string(g) == "System") continue;   // one name left out
            settings[g][name] = nonDefaultValue(kind, def, i);
        }
    }
    // Copied before encoding, because encoding adds the missing name to settings as null. The copy
    // keeps 25 System names, the number that should come back, where settings will have 26.
    const JxVariant original = settings;

    JxVariant blob = dictionary();
    for (int32_t g = 0; g < 4; ++g) ASSERT_TRUE(encodeSettingsGroup(settings, g, blob));
    JxBuffer packed;
    ASSERT_TRUE(writeMsgPack(blob, packed, 0));
    JxVariant unpacked;
    // The reader returns the number of bytes it used, so equality shows that the whole buffer was
    // taken and nothing trails the blob.
    ASSERT_EQ(readMsgPack(packed.data(), packed.length(), unpacked, false), packed.length());

    JxVariant decoded = dictionary();
    for (int32_t g = 0; g < 4; ++g) ASSERT_TRUE(decodeSettingsGroup(unpacked, g, decoded)) << g;
    for (const char* g : kBlobGroups) {
        const JxVariant& want = original[g];
        const JxVariant& got = decoded[g];
        // Equal counts together with the loop over the wanted names rule out both lost and
        // additional settings.
        EXPECT_EQ(got.count(), want.count()) << g;
        JxVariantArray names;
        want.keys(names);
        for (uint32_t i = 0; i < names.count(); ++i) {
            const JxString name = names.at(i).toString();
            const JxVariant& value = got[names.at(i)];
            EXPECT_EQ(value.compare(want[names.at(i)]), 0) << g << "." << name.cString();
            // Only float against non-float is compared, since packing may bring an integer back in
            // a different width with the same value.
            EXPECT_EQ(value.type() == JxVariant::kFloat, want[names.at(i)].type() == JxVariant::kFloat)
                << g << "." << name.cString();
        }
    }
    // Read after the counts were compared, because indexing a map that can be changed may itself
    // add the missing name.
    EXPECT_EQ(decoded["System"]["QtrInstLine"].type(), JxVariant::kNull);
}

TEST(SettingsBlob, DecodeCases) {
    // An unsigned byte is enough for 191 and matches the narrow form in which ids arrive after
    // unpacking.
    const JxVariant k191(uint8_t(191));
    // The key is the text "191" and not a number, so the entry counts as malformed even though the
    // digits name a real id.
    JxVariant junkKey = dictionary();
    junkKey["191"] = JxVariant(1.0f);
    struct Case {
        const char* what;
        int32_t g;
        std::vector<JxVariant> elements;   // the group's array
        bool result;
        const char* name;                  // name expected in the group, or null for an empty group
        JxVariant value;
    } cases[] = {
        {"empty group fails", 3, {}, false, nullptr, {}},
        {"only malformed entries fail", 1, {JxVariant(int32_t(1)), dictionary(), junkKey}, false, nullptr, {}},
        {"well-formed entry among junk", 1, {junkKey, entry(k191, JxVariant(2.0f))}, true, "LowQ", JxVariant(2.0f)},
        {"unknown id is skipped", 1, {entry(JxVariant(uint8_t(201)), JxVariant(1.0f))}, true, nullptr, {}},
        {"null value is skipped", 1, {entry(k191, JxVariant())}, true, nullptr, {}},
        {"smallest key wins", 1, {[&] { JxVariant e = entry(JxVariant(uint8_t(203)), JxVariant(true));
                                        // Added after 203 but still chosen, and the other pair is
                                        // dropped: one element yields at most one setting.
                                        e[k191] = JxVariant(3.0f); return e; }()},
         true, "LowQ", JxVariant(3.0f)},
        // 65536 must not be read as id 0 ("QtrInstLine").
        {"key beyond 16 bits", 2, {entry(JxVariant(uint32_t(65536)), JxVariant(true))}, true, nullptr, {}},
        {"id 0", 2, {entry(JxVariant(uint8_t(0)), JxVariant(false))}, true, "QtrInstLine", JxVariant(false)},
    };
    // The result tells whether a well-formed entry was seen, not whether a setting was stored. The
    // unknown id 201 gives true with an empty group, while an array of nothing but malformed
    // entries gives false.
    for (const Case& c : cases) {
        JxVariant list = array();
        for (const JxVariant& e : c.elements) list.append(e);
        JxVariant blob = dictionary();
        blob[JxVariant(uint8_t(c.g))] = list;
        JxVariant out = dictionary();
        EXPECT_EQ(decodeSettingsGroup(blob, c.g, out), c.result) << c.what;
        const JxVariant& group = out[kBlobGroups[c.g]];
        // Holds for the failing rows too: the group is set to an empty dictionary even when
        // decoding returns false.
        ASSERT_EQ(group.type(), JxVariant::kDictionary) << c.what;
        if (!c.name) {
            EXPECT_EQ(group.count(), 0u) << c.what;
            continue;
        }
        EXPECT_EQ(group.count(), 1u) << c.what;
        EXPECT_EQ(group[c.name].compare(c.value), 0) << c.what;
    }
}

TEST(SettingsBlob, DecodeFailuresOutsideTheGroup) {
    JxVariant blob = dictionary();
    blob[JxVariant(uint8_t(0))] = array();
    blob[JxVariant(uint8_t(0))].append(entry(JxVariant(uint8_t(153)), JxVariant(1.0f)));

    JxVariant out = dictionary();
    // The blob holds only group 0. The call fails, yet it still leaves an empty EQ dictionary in
    // the output.
    EXPECT_FALSE(decodeSettingsGroup(blob, 1, out));   // group missing from the blob
    EXPECT_EQ(out["EQ"].type(), JxVariant::kDictionary);
    EXPECT_FALSE(decodeSettingsGroup(blob, 4, out));
    EXPECT_FALSE(decodeSettingsGroup(blob, -1, out));

    JxVariant notADictionary;
    // The same blob and group succeed on the next line, so the refusal is due to the null output
    // alone.
    EXPECT_FALSE(decodeSettingsGroup(blob, 0, notADictionary));
    EXPECT_TRUE(decodeSettingsGroup(blob, 0, out));
    EXPECT_EQ(out["DSP"]["UsbIn12Trim"].compare(JxVariant(1.0f)), 0);

    // A group decoded a second time is replaced, not merged.
    blob[JxVariant(uint8_t(0))] = array();
    blob[JxVariant(uint8_t(0))].append(entry(JxVariant(uint8_t(154)), JxVariant(uint8_t(2))));
    EXPECT_TRUE(decodeSettingsGroup(blob, 0, out));
    // Id 153 was stored by the first decode and is absent from the new array. Merging would leave
    // two names, UsbIn12Trim and ReturnType.
    EXPECT_EQ(out["DSP"].count(), 1u);
    EXPECT_EQ(out["DSP"]["ReturnType"].toInt32(), 2);
}

}  // namespace

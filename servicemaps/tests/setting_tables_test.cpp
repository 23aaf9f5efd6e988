/*
 * Checks the tables that tie setting names to ids, value kinds and defaults: the preset settings,
 * the EQ and global parameter lookups, and the rows of four settings groups. Literal samples pin
 * individual entries, and a walk over the groups checks that access by index and access by id
 * agree. Ids have meaning only within their own table, so several tests ask for an id or name that
 * exists elsewhere and expect it to be refused.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "servicemaps/KasmoSettingTables.h"

namespace {

// Used by the walk over all rows. A group that is not listed here gets no check for unique names
// and ids.
const char* const kGroups[] = {"DSP", "EQ", "System", "Tuner"};

TEST(SettingTables, PresetSettingsBothWays) {
    struct Case {
        const char* name;
        uint16_t id;
    } cases[] = {{"@tempo", 15}, {"GlobalTempo", 14}, {"SnapshotMode", 73}, {"Exp2Mode", 123}};
    for (const Case& c : cases) {
        EXPECT_EQ(presetSettingIdForName(c.name), c.id) << c.name;
        EXPECT_STREQ(presetSettingNameForId(c.id), c.name);
    }
    EXPECT_EQ(presetSettingIdForName("@Tempo"), kNoSettingId);
    EXPECT_EQ(presetSettingIdForName(""), kNoSettingId);
    // Id 16 belongs to "@tempo" in the global parameter lookup, not here, where "@tempo" is 15.
    EXPECT_EQ(presetSettingNameForId(16), nullptr);
    EXPECT_EQ(presetSettingNameForId(kNoSettingId), nullptr);

    std::span<const KasmoSettingRow> rows = presetSettingRows();
    // Stops the test on a wrong size, because the rows are indexed up to 3 below and reading past
    // the end of a span is undefined.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(settingRowDefault(rows[0]).type(), JxVariant::kFloat);
    EXPECT_EQ(settingRowDefault(rows[0]).compare(JxVariant(120.0f)), 0);
    EXPECT_EQ(settingRowDefault(rows[1]).type(), JxVariant::kInt32);
    EXPECT_EQ(settingRowDefault(rows[3]).type(), JxVariant::kBool);
    EXPECT_FALSE(settingRowDefault(rows[3]).toBool());
}

TEST(SettingTables, RowDefaultFollowsKind) {
    KasmoSettingRow unknownKind{"X", 1, 7, 1.0f, 2, 1};
    // The kind selects which default is returned. With a kind that matches none the result is
    // null, although the row holds nonzero values.
    EXPECT_TRUE(settingRowDefault(unknownKind).isNull());
}

TEST(SettingTables, GlobalEqAndGlobalParameterIds) {
    const char* eqNames[] = {"EQLowFreq",  "EQLowQ",     "EQLowGain", "EQMidFreq",
                             "EQMidQ",     "EQMidGain",  "EQHighFreq", "EQHighQ",
                             "EQHighGain", "EQLowCut",   "EQHighCut"};
    // The names are listed in id order without a gap, from EQLowFreq at 190 to EQHighCut at 200,
    // so a change of order here breaks the sum.
    for (uint16_t i = 0; i < std::size(eqNames); ++i) {
        EXPECT_EQ(eqSettingIdForName(eqNames[i]), 190 + i) << eqNames[i];
    }
    EXPECT_EQ(eqSettingIdForName("EQEnable"), 203);   // 201 and 202 have no name
    EXPECT_EQ(eqSettingIdForName("LowFreq"), kNoSettingId);   // the group's own name
    EXPECT_EQ(eqSettingIdForName("eqlowfreq"), kNoSettingId);

    // The same name is id 15 as a preset setting, so the two lookups cannot stand in for each
    // other. This one also reports a miss as -1, not as kNoSettingId.
    EXPECT_EQ(globalParamSettingId("@tempo"), 16);
    EXPECT_EQ(globalParamSettingId("GlobalTempo"), -1);
    EXPECT_EQ(globalParamSettingId(""), -1);
}

TEST(SettingTables, GlobalGroupModel) {
    // Starts as a number to show that a match replaces both type and value. In the loop below a
    // refusal must likewise replace the old text with null.
    JxVariant model(int32_t(5));
    EXPECT_TRUE(mapGlobalGroupName("global", model));
    EXPECT_EQ(model.toString(), "@global_params");

    for (const char* other : {"block0", "Global", "", "global "}) {
        JxVariant out("stale");
        EXPECT_FALSE(mapGlobalGroupName(other, out)) << other;
        EXPECT_EQ(out.type(), JxVariant::kNull) << other;
    }
}

TEST(SettingTables, GroupRowCounts) {
    EXPECT_EQ(settingsGroupRowCount("DSP"), 5u);
    // Eleven rows with ids 190 to 200, and Enable at 203.
    EXPECT_EQ(settingsGroupRowCount("EQ"), 12u);
    EXPECT_EQ(settingsGroupRowCount("System"), 26u);
    EXPECT_EQ(settingsGroupRowCount("Tuner"), 2u);
    EXPECT_EQ(settingsGroupRowCount("system"), 0u);
    EXPECT_EQ(settingsGroupRowCount(""), 0u);
}

// Walking each group by index and finding each row again by id: ids and
// names must be unique within a group, or decoding would file a value under
// the wrong name.
TEST(SettingTables, EveryRowIsFoundAgainByItsId) {
    for (const char* group : kGroups) {
        std::set<std::string> names;
        for (uint32_t i = 0; i < settingsGroupRowCount(group); ++i) {
            uint16_t id;
            int32_t kind;
            JxVariant def;
            const char* name = settingsRowAt(group, i, id, kind, def);
            // Ends the test on null, since the name is turned into a std::string next and that
            // must not be done with a null pointer.
            ASSERT_NE(name, nullptr) << group << " " << i;
            EXPECT_TRUE(names.insert(name).second) << group << " duplicate " << name;
            EXPECT_FALSE(def.isNull()) << name;
            int32_t kindById;
            JxVariant defById;
            // If two rows shared an id, both lookups would return the same row, and the name would
            // be wrong for one of them.
            EXPECT_STREQ(settingsRowForId(group, id, kindById, defById), name) << group << " " << id;
            EXPECT_EQ(kindById, kind);
            EXPECT_EQ(defById.compare(def), 0);
        }
    }
}

TEST(SettingTables, RowSamples) {
    // Ids repeat between tables: 73 is SnapshotEdits here and SnapshotMode among the preset
    // settings. Id 0 is a real setting, QtrInstLine, so it cannot serve as a mark for "none".
    struct Case {
        const char* group;
        uint32_t index;
        const char* name;
        uint16_t id;
        int32_t kind;
        JxVariant def;
    } cases[] = {
        {"DSP", 0, "UsbIn12Trim", 153, kSettingFloat, JxVariant(0.0f)},
        {"DSP", 4, "WirelessGain", 157, kSettingFloat, JxVariant(0.0f)},
        {"EQ", 1, "LowQ", 191, kSettingFloat, JxVariant(0.707f)},
        {"EQ", 9, "LowCut", 199, kSettingFloat, JxVariant(19.9f)},
        {"EQ", 11, "Enable", 203, kSettingBool, JxVariant(true)},
        {"System", 1, "QtrInstLine", 0, kSettingBool, JxVariant(true)},
        {"System", 4, "SnapshotEdits", 73, kSettingInteger, JxVariant(int32_t(0))},
        {"System", 17, "TapTempoLEDMode", 26, kSettingInteger, JxVariant(int32_t(3))},
        {"System", 22, "TempoGlobal", 15, kSettingFloat, JxVariant(120.0f)},
        {"System", 25, "TunerDisplayType", 100, kSettingInteger, JxVariant(int32_t(0))},
        {"Tuner", 1, "RefFreq", 3, kSettingFloat, JxVariant(440.0f)},
    };
    for (const Case& c : cases) {
        uint16_t id;
        int32_t kind;
        JxVariant def;
        EXPECT_STREQ(settingsRowAt(c.group, c.index, id, kind, def), c.name);
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        // The type is checked apart from the value, because the default has to be stored in the
        // form its kind calls for.
        EXPECT_EQ(def.type(), c.def.type()) << c.name;
        EXPECT_EQ(def.compare(c.def), 0) << c.name;
    }
}

TEST(SettingTables, MissingRowsReportKindOneAndNoDefault) {
    uint16_t id = 5;
    int32_t kind = 0;
    JxVariant def(int32_t(9));
    // Tuner has two rows, so index 2 is the first one past the end. All three outputs are primed
    // to show that a miss overwrites them.
    EXPECT_EQ(settingsRowAt("Tuner", 2, id, kind, def), nullptr);
    EXPECT_EQ(id, kNoSettingId);
    EXPECT_EQ(kind, 1);
    EXPECT_TRUE(def.isNull());

    // Primed again, since the previous miss already left null and 1 behind and would hide an
    // output that was not written.
    def = JxVariant(int32_t(9));
    kind = 0;
    EXPECT_EQ(settingsRowAt("Nope", 0, id, kind, def), nullptr);
    EXPECT_EQ(kind, 1);
    EXPECT_TRUE(def.isNull());

    def = JxVariant(int32_t(9));
    kind = 0;
    EXPECT_EQ(settingsRowForId("EQ", 201, kind, def), nullptr);   // a gap in the EQ ids
    EXPECT_EQ(kind, 1);
    EXPECT_TRUE(def.isNull());
    EXPECT_EQ(settingsRowForId("DSP", 190, kind, def), nullptr);  // an EQ id, not a DSP one
    EXPECT_STREQ(settingsRowForId("System", 73, kind, def), "SnapshotEdits");
}

}  // namespace

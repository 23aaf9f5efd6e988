// Values by model: normalising, value types, defaults, coercion and the
// restore of global-level groups.

#include "KasmoTestPreset.h"
#include "edlib/presets/JxEdLibPresetStatus.h"

namespace {

using ParamValuesTest = KasmoPresetTest;

TEST_F(ParamValuesTest, NormalizeGroupBringsValuesInLineWithTheModel) {
    addBlock("block1", "Amp", 4);
    set(0, "block1", "Drive", JxVariant(int32_t(12)));        // above the range
    set(0, "block1", "Gain", JxVariant(int32_t(3)));          // integer for a float
    set(0, "block1", "@enabled", JxVariant("yes"));           // unusable: the default
    set(0, "block1", "Label", JxVariant(int32_t(7)));         // text parameter
    set(0, "block1", "@uuid", JxVariant("kept"));             // not a model parameter
    // Points at the group inside the preset. normalizeGroup() corrects it in place, so the checks
    // below can read the results through the preset.
    JxEdLibParamGroup* g = preset.findGroup(0, "block1");

    // Returns 0 although several values had to be corrected: a correction is not a failure.
    EXPECT_EQ(preset.normalizeGroup("block1", *g), 0);
    EXPECT_EQ(valueAt(preset, 0, "block1", "Drive").toInt32(), 10);
    // The type is checked apart from the value. The number is 3 before and after, and what has to
    // change is that it is stored as a float.
    EXPECT_EQ(valueAt(preset, 0, "block1", "Gain").type(), JxVariant::kFloat);
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(preset, 0, "block1", "Gain"), 0), 3.0f);
    EXPECT_EQ(valueAt(preset, 0, "block1", "@enabled").type(), JxVariant::kBool);
    EXPECT_TRUE(valueAt(preset, 0, "block1", "@enabled").toBool());
    EXPECT_EQ(str(valueAt(preset, 0, "block1", "Label").toString()), "7");
    EXPECT_EQ(str(valueAt(preset, 0, "block1", "@uuid").toString()), "kept");
    // "@position" and "@type" are left alone though the model has neither.
    EXPECT_EQ(valueAt(preset, 0, "block1", "@position").toUInt32(), 4u);
    EXPECT_EQ(valueAt(preset, 0, "block1", "@type").type(), JxVariant::kUInt32);
    // Three values from addBlock() ("@model", "@position" and "@type") and the five set above:
    // nothing was dropped and nothing added.
    EXPECT_EQ(g->count(), 8u);
}

TEST_F(ParamValuesTest, NormalizeRefusesUnknownModelsAndSkipsGroupsWithoutOne) {
    set(0, "block2", "@model", JxVariant("Unknown"));
    set(0, "block2", "Drive", JxVariant(int32_t(12)));
    // Without a definition there is no range to apply, so Drive keeps the 12 that an Amp would
    // have had cut to 10.
    EXPECT_EQ(preset.normalizeGroup("block2", *preset.findGroup(0, "block2")), kPresetUnknownModel);
    EXPECT_EQ(valueAt(preset, 0, "block2", "Drive").toInt32(), 12);

    set(0, "block3", "Drive", JxVariant(int32_t(12)));
    EXPECT_EQ(preset.normalizeGroup("block3", *preset.findGroup(0, "block3")), 0);
    EXPECT_EQ(valueAt(preset, 0, "block3", "Drive").toInt32(), 12);

    // The whole preset: global first, then every dsp0 group until a failure.
    set(-1, "global", "@tempo", JxVariant(int32_t(500)));
    addBlock("block1", "Amp", 0);
    set(0, "block1", "Drive", JxVariant(int32_t(-3)));
    // The status comes from block2, yet the tempo is cut from 500 to 300 and block1's Drive raised
    // from -3 to 0. A failed run therefore leaves the corrections it has already made in the
    // preset.
    EXPECT_EQ(preset.normalizeParams(), kPresetUnknownModel);
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(preset, -1, "global", "@tempo"), 0), 300.0f);
    EXPECT_EQ(valueAt(preset, 0, "block1", "Drive").toInt32(), 0);

    // Without its model, block2 becomes a group that is skipped, like block3, and the run can
    // succeed.
    preset.removeParam(0, "block2", "@model");
    EXPECT_EQ(preset.normalizeParams(), 0);

    // Without definitions there is nothing to check against.
    JxKasmoPreset raw(JxKasmoPreset::kDeviceKasmo, 0, nullptr);
    // The same model name that fails above passes here, as this preset has a null definitions
    // pointer.
    raw.setParamValue(0, "block1", "@model", JxVariant("Unknown"), true);
    EXPECT_EQ(raw.normalizeParams(), 0);
}

// The catalogue is shared by every unit's window and the librarian: a
// normalisation checks values against every model, yet never changes the
// device the catalogue is filtered for, even for a moment.
TEST_F(ParamValuesTest, NormalizeLeavesTheCataloguesDeviceAlone) {
    // Filters the catalogue for one unit first, so that there is a device and a version to compare
    // afterwards.
    defs.setDevice(JxKasmoPreset::kDeviceKasmo, 0x01000000);
    addBlock("block1", "Amp", 0);
    set(0, "block1", "Drive", JxVariant(int32_t(12)));
    EXPECT_EQ(preset.normalizeParams(), 0);
    EXPECT_EQ(valueAt(preset, 0, "block1", "Drive").toInt32(), 10);

    set(0, "block2", "@model", JxVariant("WirelessOnly"));
    set(0, "block2", "Level", JxVariant(int32_t(99)));
    // Returns 0 and not kPresetUnknownModel: a model that the filter hides still counts as known.
    EXPECT_EQ(preset.normalizeParams(), 0);
    EXPECT_EQ(valueAt(preset, 0, "block2", "Level").toInt32(), 10);  // clamped by its definition
    EXPECT_EQ(defs.deviceId(), JxKasmoPreset::kDeviceKasmo);
    EXPECT_EQ(defs.deviceVersion(), 0x01000000u);
    // The lookup still misses the model whose definition has just cut Level from 99 to 10, so the
    // filter is in force as before.
    EXPECT_EQ(defs.findModel("WirelessOnly"), nullptr);
}

TEST_F(ParamValuesTest, TypesDefaultsAndChecksByGroupKey) {
    addBlock("block1", "Amp", 0);
    // A group without a model, the counterpart to block1 in the checks below.
    preset.addGroup(0, "block2");
    struct Case { const char* group; const char* param; uint32_t type; };
    // 0 is an integer, 1 a float, 2 a switch and 3 text. 1 is also the answer where no definition
    // is found: for a missing parameter, for a group without a model, and for "@tempo" outside
    // "global".
    const Case types[] = {
        {"global", "@tempo", 1}, {"block1", "Drive", 0}, {"block1", "@enabled", 2},
        {"block1", "Label", 3}, {"block1", "Missing", 1}, {"block2", "Drive", 1},
        {"snapshot0", "@tempo", 1},
    };
    for (const Case& c : types)
        EXPECT_EQ(preset.getParamValueType(c.group, c.param), c.type) << c.group << " " << c.param;

    JxVariant out(int32_t(1));
    EXPECT_TRUE(preset.getParamDefault("global", "@tempo", out));
    EXPECT_FLOAT_EQ(variantToFloat(out, 0), 120.0f);
    EXPECT_TRUE(preset.getParamDefault("block1", "Drive", out));
    EXPECT_EQ(out.toInt32(), 3);
    // out still holds 3 from the query before. The null that follows shows that a failed lookup
    // clears it, so a caller cannot mistake an old value for a default.
    EXPECT_FALSE(preset.getParamDefault("block1", "Missing", out));
    EXPECT_TRUE(out.isNull());
    EXPECT_FALSE(preset.getParamDefault("block2", "Drive", out));

    JxVariant value(int32_t(50));
    preset.checkParamValue("block1", "Drive", value);
    EXPECT_EQ(value.toInt32(), 10);
    value = JxVariant("text");
    preset.checkParamValue("block1", "Gain", value);   // unusable: the default
    EXPECT_FLOAT_EQ(variantToFloat(value, 0), 5.0f);
    value = JxVariant(int32_t(50));
    // With no definition to check against, the value passes unchanged: 50 stays 50, where Drive
    // was cut to 10.
    preset.checkParamValue("block1", "Missing", value);
    EXPECT_EQ(value.toInt32(), 50);
    preset.checkParamValue("block2", "Drive", value);
    EXPECT_EQ(value.toInt32(), 50);
}

TEST_F(ParamValuesTest, RestoreGlobalGroupsSetsOnlyNamedValues) {
    set(-1, "snapshot1", "@name", JxVariant("Keep"));
    set(-1, "global", "@tempo", JxVariant(100.0f));
    JxVariant state;
    state.makeDictionary();
    state["snapshot2"].makeDictionary();
    state["global"].makeDictionary();
    state["snapshot2"]["@name"] = JxVariant("A");
    // A null entry is not stored. The count of 1 below leaves room for "@name" alone.
    state["snapshot2"]["@tempo"] = JxVariant();
    state["global"]["@current_snapshot"] = JxVariant(uint32_t(2));
    // Names no values at all, yet the group must exist after the restore.
    state["footswitch"].makeDictionary();

    // Merges the state into the preset and does not replace it: the tempo of 100 survives because
    // "global" does not name it here, and snapshot1 because the state does not list it.
    preset.restoreGlobalGroups(state);
    // Has to stop the test on failure, as the next line dereferences the same lookup.
    ASSERT_NE(preset.findGroup(-1, "snapshot2"), nullptr);
    EXPECT_EQ(preset.findGroup(-1, "snapshot2")->count(), 1u);
    EXPECT_EQ(str(valueAt(preset, -1, "snapshot2", "@name").toString()), "A");
    EXPECT_EQ(valueAt(preset, -1, "global", "@current_snapshot").toUInt32(), 2u);
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(preset, -1, "global", "@tempo"), 0), 100.0f);
    EXPECT_NE(preset.findGroup(-1, "footswitch"), nullptr);
    EXPECT_EQ(str(valueAt(preset, -1, "snapshot1", "@name").toString()), "Keep");
}

}  // namespace

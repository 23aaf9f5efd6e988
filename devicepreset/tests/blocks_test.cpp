// Blocks and models: defaults, clearing, positions, DSP load, checked values.

#include "KasmoTestPreset.h"

namespace {

using BlocksTest = KasmoPresetTest;

TEST_F(BlocksTest, SetGroupModelReplacesParametersWithModelDefaults) {
    // A missing group is created with "@model" and every default.
    preset.setGroupModel(0, "block4", "Amp");
    // The pointer is used again after later model changes, so setGroupModel has to refill the
    // existing group rather than put a new one in its place.
    const JxEdLibParamGroup* g = preset.findGroup(0, "block4");
    ASSERT_NE(g, nullptr);
    // "@model" plus the four Amp parameters.
    EXPECT_EQ(g->count(), 5u);
    EXPECT_EQ(str(valueAt(preset, 0, "block4", "@model").toString()), "Amp");
    EXPECT_EQ(valueAt(preset, 0, "block4", "Gain").type(), JxVariant::kFloat);
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(preset, 0, "block4", "Gain"), -1), 5.0f);
    EXPECT_EQ(valueAt(preset, 0, "block4", "Drive").toInt32(), 3);
    EXPECT_TRUE(valueAt(preset, 0, "block4", "@enabled").toBool());

    // Another model leaves none of the first model's parameters.
    preset.setGroupModel(0, "block4", "Delay");
    EXPECT_FALSE(has(preset, 0, "block4", "Gain"));
    EXPECT_FALSE(has(preset, 0, "block4", "Drive"));
    EXPECT_TRUE(has(preset, 0, "block4", "Time"));
    // "@model" plus the three Delay parameters, read through the pointer taken at the start.
    EXPECT_EQ(g->count(), 4u);

    // An unknown model leaves only "@model"; an empty one an empty group.
    preset.setGroupModel(0, "block4", "Unknown");
    EXPECT_EQ(g->count(), 1u);
    preset.setGroupModel(0, "block5", "");
    ASSERT_NE(preset.findGroup(0, "block5"), nullptr);
    EXPECT_EQ(preset.findGroup(0, "block5")->count(), 0u);
}

// A block at position 6 with a bypass switch, a controller and snapshot state.
class ClearGroupTest : public KasmoPresetTest {
protected:
    void SetUp() override {
        KasmoPresetTest::SetUp();
        addBlock("block2", "Amp", 6);
        // A second block with its own switch state and controller, to show that clearing block2
        // reaches no further.
        addBlock("block3", "Delay", 1);
        set(-1, "footswitch", "dsp0.block2.@fs_index", JxVariant(uint32_t(3)));
        set(-1, "controller", "dsp0.block2.Gain.@controller", JxVariant(uint32_t(1)));
        set(-1, "controller", "dsp0.block3.Time.@controller", JxVariant(uint32_t(2)));
        preset.setSnapshotBlockEnabled("block2", true);
        preset.setSnapshotBlockEnabled("block3", true);
        preset.initSnapshotControllerValues("block2", "Gain", true);
        // The setup itself edits the preset, so the flag is reset for the checks that follow.
        preset.setModified(false);
    }
};

TEST_F(ClearGroupTest, RemovingABlockDropsAllItsAssignmentsAndKeepsItsPlace) {
    EXPECT_TRUE(preset.clearGroup(0, JxVariant("block2"), false));
    // Looked up after the call on purpose, because the third argument false asks for the group
    // itself to be removed.
    const JxEdLibParamGroup* g = preset.findGroup(0, "block2");
    ASSERT_NE(g, nullptr);
    // The position is all that is left; even "@model" is gone, so the slot is empty but still has
    // its place in the chain.
    EXPECT_EQ(g->count(), 1u);
    EXPECT_EQ(valueAt(preset, 0, "block2", "@position").toUInt32(), 6u);
    // Covers the footswitch and the controller table in one check.
    EXPECT_FALSE(preset.hasBlockAssignment("block2"));
    EXPECT_FALSE(has(preset, -1, "snapshot0", "blocks.dsp0.block2"));
    EXPECT_FALSE(has(preset, -1, "snapshot3", "controllers.dsp0.block2"));
    // The neighbour is untouched.
    EXPECT_TRUE(has(preset, -1, "controller", "dsp0.block3.Time.@controller"));
    EXPECT_TRUE(has(preset, -1, "snapshot0", "blocks.dsp0.block3"));
    EXPECT_TRUE(preset.isModified());
}

TEST_F(ClearGroupTest, KeepingTheGroupKeepsItsSwitchAndSnapshotStates) {
    // With true, the group stays and so do the entries about the block as a whole: its bypass
    // switch and its enabled state per snapshot. Entries about single parameters, namely
    // controllers and their snapshot values, go along with the parameters.
    EXPECT_TRUE(preset.clearGroup(0, JxVariant("block2"), true));
    EXPECT_EQ(preset.findGroup(0, "block2")->count(), 1u);
    EXPECT_EQ(valueAt(preset, 0, "block2", "@position").toUInt32(), 6u);
    EXPECT_EQ(valueAt(preset, -1, "footswitch", "dsp0.block2.@fs_index").toUInt32(), 3u);
    EXPECT_TRUE(has(preset, -1, "snapshot0", "blocks.dsp0.block2"));
    EXPECT_FALSE(has(preset, -1, "controller", "dsp0.block2"));
    EXPECT_FALSE(has(preset, -1, "snapshot1", "controllers.dsp0.block2"));
}

TEST_F(ClearGroupTest, GroupsWithoutPositionAndMissingGroups) {
    // Not a block: emptied and removed as usual, nothing restored.
    set(0, "input", "@model", JxVariant("K52_AppDSPFlowInput"));
    // The group has a "@model" but no "@position", so there is nothing to put back and it
    // disappears.
    EXPECT_TRUE(preset.clearGroup(0, JxVariant("input"), false));
    EXPECT_EQ(preset.findGroup(0, "input"), nullptr);
    // The global group is emptied, never removed.
    set(-1, "global", "@tempo", JxVariant(100.0f));
    EXPECT_TRUE(preset.clearGroup(-1, JxVariant("global"), false));
    EXPECT_EQ(preset.globalGroup().count(), 0u);

    preset.setModified(false);
    // A missing group gives false, is not created and does not mark the preset as modified.
    EXPECT_FALSE(preset.clearGroup(0, JxVariant("block9"), false));
    EXPECT_EQ(preset.findGroup(0, "block9"), nullptr);
    EXPECT_FALSE(preset.isModified());
}

TEST_F(BlocksTest, FindBlockAtPositionUsesPositionsNotNames) {
    // Names and positions are crossed, block7 at 3 and block3 at 7, so a lookup by the number in
    // the name would return the wrong block.
    addBlock("block7", "Amp", 3);
    addBlock("block3", "Delay", 7);
    EXPECT_EQ(str(preset.findBlockAtPosition(3)), "block7");
    EXPECT_EQ(str(preset.findBlockAtPosition(7)), "block3");
    EXPECT_EQ(str(preset.findBlockAtPosition(4)), "");
}

TEST_F(BlocksTest, DspLoadSumsBlockModels) {
    // A preset without blocks already costs 10, a fixed base added to the sum of the models.
    EXPECT_FLOAT_EQ(preset.getTotalDspLoad(), 10.0f);

    addBlock("block0", "Amp", 0);     // 12.5
    addBlock("block3", "Delay", 1);   // 30.0
    // 10 + 12.5 + 30 = 52.5.
    EXPECT_FLOAT_EQ(preset.getTotalDspLoad(), 52.5f);

    // No load, an integer load, an empty group and a group beyond the ten
    // blocks add nothing.
    addBlock("block5", "NoLoad", 2);
    // The catalogue gives this load as the integer 7. It is not counted, so a load has to be
    // written with a decimal point, as in 5.0.
    addBlock("block6", "IntLoad", 3);
    preset.addGroup(0, "block7");
    // Would add 45 and give 97.5 if groups past block9 were summed.
    addBlock("block10", "Big", 4);
    EXPECT_FLOAT_EQ(preset.getTotalDspLoad(), 52.5f);

    // The load of a single block leaves out the base of 10.
    EXPECT_FLOAT_EQ(preset.getBlockDspLoad("block3"), 30.0f);
    EXPECT_FLOAT_EQ(preset.getBlockDspLoad("block9"), 0.0f);
    EXPECT_FLOAT_EQ(preset.getModelDspLoad("Unknown"), 0.0f);

    // Without definitions no model has a load, so just the base remains even though block0 names a
    // model.
    JxKasmoPreset withoutDefs(JxKasmoPreset::kDeviceKasmo, 0, nullptr);
    withoutDefs.setParamValue(0, "block0", "@model", JxVariant("Amp"), true);
    EXPECT_FLOAT_EQ(withoutDefs.getTotalDspLoad(), 10.0f);
}

TEST_F(BlocksTest, ModelChangeBeyondNinetyIsRefused) {
    addBlock("block0", "Amp", 0);     // 12.5
    addBlock("block3", "Delay", 1);   // 30.0, total 52.5
    // A group without a model: nothing is subtracted when a model is tried in it.
    preset.addGroup(0, "block7");
    struct Case { const char* block; const char* model; bool fits; };
    // The limit of 90 is inclusive: Fifty in block0 gives 52.5 - 12.5 + 50 = 90 and fits.
    const Case cases[] = {
        {"block0", "Big", true},      // 52.5 - 12.5 + 45 = 85
        {"block0", "Fifty", true},    // exactly 90
        {"block7", "Big", false},     // 52.5 + 45 = 97.5
        {"block3", "Fifty", true},    // 52.5 - 30 + 50 = 72.5
        {"block7", "Unknown", true},  // no load
    };
    // The check must not apply the change. The cases run in a row on one preset, and Fifty in
    // block3 fits just because block0 is still Amp; with Fifty left there it would be 90 - 30 + 50
    // = 110.
    for (const Case& c : cases)
        EXPECT_EQ(preset.modelChangeFitsDspLoad(c.block, c.model), c.fits) << c.block << " " << c.model;
}

TEST_F(BlocksTest, ResourceUsageCountsTypedBlocksAndAssignments) {
    addBlock("block0", "Amp", 0, 4);
    addBlock("block1", "Delay", 1, 4);
    addBlock("block2", "Amp", 2, 1);
    set(-1, "footswitch", "dsp0.block1.@fs_index", JxVariant(uint32_t(5)));
    set(-1, "footswitch", "dsp0.block2.@fs_index", JxVariant(uint32_t(14)));
    set(-1, "controller", "dsp0.block0.Gain.@controller", JxVariant(uint32_t(7)));

    KasmoResourceUsage usage;
    // A wrong start value, to show that the result is overwritten and not added to.
    usage.type4Blocks = 99;
    // The returned 2 equals both type4Blocks and controllerAssignments in this setup, so it does
    // not show which of them is returned.
    EXPECT_EQ(preset.getResourceUsage(usage), 2u);
    // The base of 10 plus 12.5 + 30 + 12.5.
    EXPECT_FLOAT_EQ(usage.dspLoad, 65.0f);
    EXPECT_EQ(usage.type4Blocks, 2u);
    // The Gain controller and the pedal switch 14 of block2.
    EXPECT_EQ(usage.controllerAssignments, 2u);
    // The switch number of block1, which has "@type" 4. block0 has that type as well but no bypass
    // switch.
    EXPECT_EQ(usage.exclusiveSwitch, 5u);
    // Entry 4 is switch 5. It counts the bypass of block1 and the Gain of block0, whose controller
    // 7 stands for switch 5.
    const uint32_t expected[9] = {0, 0, 0, 0, 2, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(usage.switchAssignments[i], expected[i]) << i;
}

TEST_F(BlocksTest, SyncSnapshotBlockStatesCopiesEnabledIntoCurrentSnapshot) {
    addBlock("block0", "Amp", 0);
    addBlock("block4", "Delay", 1);
    set(0, "block4", "@enabled", JxVariant(false));
    addBlock("block5", "NoLoad", 2);   // no "@enabled"
    set(-1, "global", "@current_snapshot", JxVariant(uint32_t(1)));
    // The target is the snapshot named by "@current_snapshot", here 1, and its group is created
    // when needed.
    preset.syncSnapshotBlockStates();
    EXPECT_TRUE(valueAt(preset, -1, "snapshot1", "blocks.dsp0.block0").toBool());
    // The type is checked as well, so that a stored false can be told from a missing value.
    EXPECT_EQ(valueAt(preset, -1, "snapshot1", "blocks.dsp0.block4").type(), JxVariant::kBool);
    EXPECT_FALSE(valueAt(preset, -1, "snapshot1", "blocks.dsp0.block4").toBool());
    EXPECT_FALSE(has(preset, -1, "snapshot1", "blocks.dsp0.block5"));
    // The sync must not create groups for snapshots other than the current one.
    EXPECT_EQ(preset.findGroup(-1, "snapshot0"), nullptr);
}

// States already stored are changed in place, whichever way their keys were made.
TEST_F(BlocksTest, SyncSnapshotBlockStatesKeepsOneEntryPerBlock) {
    addBlock("block0", "Amp", 0);
    addBlock("block4", "Delay", 1);
    addBlock("block7", "Amp", 2);
    // Fetches the stored states anew on each call, so a result taken after a sync shows that sync.
    const auto dspStates = [&] {
        const JxVariant blocks = valueAt(preset, -1, "snapshot0", "blocks");
        return blocks["dsp0"];
    };
    for (const bool ownKeys : {true, false}) {
        SCOPED_TRACE(ownKeys ? "keys the sync made" : "keys made elsewhere");
        // Starts each pass with no stored states; on the first pass the group does not exist yet.
        preset.clearGroup(-1, "snapshot0", false);
        JxVariant dsp0, blocks;
        dsp0.makeDictionary();
        // Seeds a block4 entry whose key was made here and not by the sync, with the opposite of
        // the value the first sync has to write.
        if (!ownKeys) dsp0["block4"] = JxVariant(true);
        // A group name, first in order, that is no plain ASCII: the blocks are searched for.
        if (!ownKeys) preset.addGroup(0, "a\xC3\xA9");
        blocks.makeDictionary();
        blocks["dsp0"] = dsp0;
        set(-1, "snapshot0", "blocks", blocks);

        set(0, "block4", "@enabled", JxVariant(false));
        // The first sync adds the blocks that are missing. The second, after both flags are set
        // anew, has to find those entries and overwrite them.
        preset.syncSnapshotBlockStates();
        set(0, "block0", "@enabled", JxVariant(false));
        set(0, "block4", "@enabled", JxVariant(true));
        preset.syncSnapshotBlockStates();

        const JxVariant states = dspStates();
        // One entry for each of the three blocks. An entry added a second time instead of being
        // changed would raise the count.
        EXPECT_EQ(states.count(), 3u);
        EXPECT_FALSE(states["block0"].toBool());
        EXPECT_TRUE(states["block4"].toBool());
        EXPECT_TRUE(states["block7"].toBool());
    }
}

TEST_F(BlocksTest, SetParamCheckedCoercesThroughTheGroupsModel) {
    addBlock("block1", "Amp", 0);
    addBlock("block2", "NoLoad", 1);
    // Has no model, which is what makes the write to its Gain fail further down.
    preset.addGroup(0, "block3");

    // Clamped and converted to the parameter's type.
    EXPECT_TRUE(preset.setParamChecked(0, "block1", "Gain", JxVariant(int32_t(42))));
    // The integer 42 is limited to Gain's maximum of 10 and stored as a float, the type the model
    // declares.
    EXPECT_EQ(valueAt(preset, 0, "block1", "Gain").type(), JxVariant::kFloat);
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(preset, 0, "block1", "Gain"), -1), 10.0f);
    // The global group takes its model from its name.
    EXPECT_TRUE(preset.setParamChecked(-1, "global", "@tempo", JxVariant(int32_t(20))));
    // 20 is raised to the tempo's minimum of 40. The group holds no "@model"; the range comes from
    // the "@global_params" entry.
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(preset, -1, "global", "@tempo"), -1), 40.0f);
    // The snapshot-bypass flag is coerced like "@enabled" and stored under its own key.
    EXPECT_TRUE(preset.setParamChecked(0, "block1", "@no_snapshot_bypass", JxVariant(int32_t(1))));
    // Amp has a boolean "@enabled", and its type turns the integer 1 into a bool.
    EXPECT_EQ(valueAt(preset, 0, "block1", "@no_snapshot_bypass").type(), JxVariant::kBool);
    EXPECT_TRUE(valueAt(preset, 0, "block1", "@no_snapshot_bypass").toBool());
    // "@uuid" is stored as given.
    EXPECT_TRUE(preset.setParamChecked(0, "block2", "@uuid", JxVariant("anything")));
    // NoLoad declares no "@uuid", so an ordinary parameter lookup would have refused this value.
    EXPECT_EQ(str(valueAt(preset, 0, "block2", "@uuid").toString()), "anything");

    // Refusals store nothing.
    preset.setModified(false);
    // The refusals in order: NoLoad has no "@enabled" to coerce by, Amp has no such parameter,
    // block3 has no model, and snapshot0 has none either.
    EXPECT_FALSE(preset.setParamChecked(0, "block2", "@no_snapshot_bypass", JxVariant(true)));
    EXPECT_FALSE(preset.setParamChecked(0, "block1", "NoSuchParam", JxVariant(1.0f)));
    EXPECT_FALSE(preset.setParamChecked(0, "block3", "Gain", JxVariant(1.0f)));
    EXPECT_FALSE(preset.setParamChecked(-1, "snapshot0", "@tempo", JxVariant(1.0f)));
    EXPECT_FALSE(has(preset, 0, "block2", "@no_snapshot_bypass"));
    EXPECT_FALSE(has(preset, 0, "block1", "NoSuchParam"));
    EXPECT_FALSE(preset.isModified());

    // Without definitions values go in unchanged, still only into groups with a model.
    JxKasmoPreset raw(JxKasmoPreset::kDeviceKasmo, 0, nullptr);
    // Written without checks, because the checked call accepts a value only when the group already
    // names a model.
    raw.setParamValue(0, "block1", "@model", JxVariant("Amp"), true);
    EXPECT_TRUE(raw.setParamChecked(0, "block1", "Gain", JxVariant(int32_t(42))));
    // Neither limited nor converted: the same 42 became 10.0 with definitions.
    EXPECT_EQ(valueAt(raw, 0, "block1", "Gain").toInt32(), 42);
    EXPECT_FALSE(raw.setParamChecked(0, "block2", "Gain", JxVariant(int32_t(42))));
}

TEST_F(BlocksTest, GetGlobalParamCheckedCoercesStoredValue) {
    // Starts non-null, so the null expected after the failed read shows that the output is
    // cleared.
    JxVariant out(int32_t(5));
    EXPECT_FALSE(preset.getGlobalParamChecked("global", "@tempo", out));
    EXPECT_TRUE(out.isNull());

    set(-1, "global", "@tempo", JxVariant(int32_t(500)));
    EXPECT_TRUE(preset.getGlobalParamChecked("global", "@tempo", out));
    EXPECT_EQ(out.type(), JxVariant::kFloat);
    // The stored integer 500 was written unchecked. Reading it this way limits it to the maximum
    // of 300 and returns a float.
    EXPECT_FLOAT_EQ(variantToFloat(out, -1), 300.0f);

    // A global-level group without a model, and a parameter the model lacks.
    set(-1, "snapshot0", "@tempo", JxVariant(90.0f));
    EXPECT_FALSE(preset.getGlobalParamChecked("snapshot0", "@tempo", out));
    set(-1, "global", "@cursor_group", JxVariant("block1"));
    // The value is stored, but the global model does not declare it. The read fails and clears the
    // output, which may still hold an earlier result.
    EXPECT_FALSE(preset.getGlobalParamChecked("global", "@cursor_group", out));
    EXPECT_TRUE(out.isNull());
}

}  // namespace

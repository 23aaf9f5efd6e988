// Snapshot state: current-snapshot writes, per-snapshot controller values,
// copy, swap and removal, and taking over the unit's live state.

#include "KasmoTestPreset.h"

namespace {

using SnapshotsTest = KasmoPresetTest;

// The tempo and a block's enabled state go to the group of the snapshot named by
// "@current_snapshot", here snapshot2, and leave the global tempo alone.
TEST_F(SnapshotsTest, WritesGoToTheCurrentSnapshotOnly) {
    set(-1, "global", "@current_snapshot", JxVariant(uint32_t(2)));
    set(-1, "global", "@tempo", JxVariant(120.0f));
    // Clears what the setup may have marked, so the flag checked at the end can only stem from the
    // two snapshot writes.
    preset.setModified(false);

    preset.setSnapshotTempo(97.5f);
    preset.setSnapshotBlockEnabled("block1", false);
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(preset, -1, "snapshot2", "@tempo"), 0), 97.5f);
    EXPECT_EQ(valueAt(preset, -1, "snapshot2", "blocks.dsp0.block1").type(), JxVariant::kBool);
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(preset, -1, "global", "@tempo"), 0), 120.0f);
    // A write creates the group of its own snapshot at most; the other snapshots do not come into
    // being as a side effect.
    EXPECT_EQ(preset.findGroup(-1, "snapshot0"), nullptr);
    EXPECT_TRUE(preset.isModified());

    // Without "@current_snapshot" the first snapshot is current.
    JxKasmoPreset fresh(JxKasmoPreset::kDeviceKasmo, 0, &defs);
    fresh.setSnapshotTempo(80.0f);
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(fresh, -1, "snapshot0", "@tempo"), 0), 80.0f);
}

// The setters for controller values change existing entries and do not make new ones, so
// initSnapshotControllerValues has to run first for a block and parameter.
TEST_F(SnapshotsTest, ControllerValuesExistOnlyAfterInit) {
    addBlock("block1", "Amp", 0);
    set(0, "block1", "Gain", JxVariant(7.0f));
    set(-1, "global", "@current_snapshot", JxVariant(uint32_t(1)));

    // No entry yet: nothing is created.
    preset.setSnapshotControllerValue("block1", "Gain", JxVariant(2.0f));
    preset.setSnapshotControllerFsEnabled("block1", "Gain", true);
    EXPECT_EQ(preset.findGroup(-1, "snapshot1"), nullptr);

    // Creates the entry in all four snapshots, not just the current one. The value is the block's
    // present Gain of 7, and the last argument becomes "@fs_enabled".
    preset.initSnapshotControllerValues("block1", "Gain", false);
    for (const char* s : {"snapshot0", "snapshot1", "snapshot2", "snapshot3"}) {
        EXPECT_FLOAT_EQ(variantToFloat(valueAt(preset, -1, s, "controllers.dsp0.block1.Gain.@value"), 0), 7.0f) << s;
        EXPECT_FALSE(valueAt(preset, -1, s, "controllers.dsp0.block1.Gain.@fs_enabled").toBool()) << s;
        // Reading a missing entry as a boolean could also give false, so its existence is checked
        // separately.
        EXPECT_TRUE(has(preset, -1, s, "controllers.dsp0.block1.Gain.@fs_enabled")) << s;
    }

    // Snapshot 1 is current, so its value becomes 2 while snapshot0 keeps the 7 from the setup.
    preset.setSnapshotControllerValue("block1", "Gain", JxVariant(2.0f));
    preset.setSnapshotControllerFsEnabled("block1", "Gain", true);
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(preset, -1, "snapshot1", "controllers.dsp0.block1.Gain.@value"), 0), 2.0f);
    EXPECT_TRUE(valueAt(preset, -1, "snapshot1", "controllers.dsp0.block1.Gain.@fs_enabled").toBool());
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(preset, -1, "snapshot0", "controllers.dsp0.block1.Gain.@value"), 0), 7.0f);
    EXPECT_FALSE(valueAt(preset, -1, "snapshot3", "controllers.dsp0.block1.Gain.@fs_enabled").toBool());

    // A parameter the block lacks is stored as null in all four snapshots.
    preset.initSnapshotControllerValues("block1", "Missing", true);
    // Existence and null are checked separately, because a missing entry might read as null as
    // well.
    EXPECT_TRUE(has(preset, -1, "snapshot3", "controllers.dsp0.block1.Missing.@value"));
    EXPECT_TRUE(valueAt(preset, -1, "snapshot3", "controllers.dsp0.block1.Missing.@value").isNull());
}

// Removes entries step by step, from one parameter to a whole block, and checks that dictionaries
// left empty go too, while those still in use stay.
TEST_F(SnapshotsTest, RemovalsTidyNestedEntriesWithoutMarkingModified) {
    addBlock("block1", "Amp", 0);
    addBlock("block2", "Delay", 1);
    preset.initSnapshotControllerValues("block1", "Gain", true);
    preset.initSnapshotControllerValues("block1", "Drive", true);
    preset.initSnapshotControllerValues("block2", "Time", true);
    // No current snapshot is set, so both enable entries land in snapshot0, where they are looked
    // up below.
    preset.setSnapshotBlockEnabled("block1", true);
    preset.setSnapshotBlockEnabled("block2", true);
    preset.setModified(false);

    // Drive is still there, so the dictionary of block1 has to stay for now.
    preset.removeSnapshotControllerValues("block1", "Gain");
    EXPECT_FALSE(has(preset, -1, "snapshot2", "controllers.dsp0.block1.Gain"));
    EXPECT_TRUE(has(preset, -1, "snapshot2", "controllers.dsp0.block1.Drive"));

    // The block's last entry takes its emptied dictionary with it.
    preset.removeSnapshotControllerValues("block1", "Drive");
    for (const char* s : {"snapshot0", "snapshot1", "snapshot2", "snapshot3"})
        EXPECT_FALSE(has(preset, -1, s, "controllers.dsp0.block1")) << s;

    preset.removeSnapshotControllerBlock("block2");
    // block1 was already gone, so removing block2 empties "controllers" and the whole dictionary
    // disappears with it.
    EXPECT_FALSE(has(preset, -1, "snapshot0", "controllers"));

    preset.removeSnapshotBlockEnables("block1");
    EXPECT_FALSE(has(preset, -1, "snapshot0", "blocks.dsp0.block1"));
    // The entry of block2 keeps "blocks.dsp0" alive; removing block1 must not take its neighbour
    // along.
    EXPECT_TRUE(has(preset, -1, "snapshot0", "blocks.dsp0.block2"));
    // Covers all four removals above: unlike the setters, they leave the modified flag as it was.
    EXPECT_FALSE(preset.isModified());
}

// Works on whole groups: whatever the target held and the source lacks is gone after a copy, and a
// swap moves every entry with its group.
TEST_F(SnapshotsTest, CopyAndSwapSnapshots) {
    set(-1, "snapshot0", "@name", JxVariant("Verse"));
    set(-1, "snapshot0", "@tempo", JxVariant(90.0f));
    set(-1, "snapshot1", "@name", JxVariant("Chorus"));
    set(-1, "snapshot1", "@ledcolor", JxVariant(int32_t(3)));

    // A copy replaces the target whole and is independent of the source.
    preset.copySnapshot("snapshot0", "snapshot2");
    EXPECT_EQ(str(valueAt(preset, -1, "snapshot2", "@name").toString()), "Verse");
    set(-1, "snapshot0", "@name", JxVariant("Changed"));
    EXPECT_EQ(str(valueAt(preset, -1, "snapshot2", "@name").toString()), "Verse");

    // A missing source gives an empty target.
    preset.copySnapshot("snapshot3", "snapshot2");
    // The target still exists but has no entries, so copying from a missing snapshot amounts to
    // clearing and does not keep the earlier copy of "Verse".
    ASSERT_NE(preset.findGroup(-1, "snapshot2"), nullptr);
    EXPECT_EQ(preset.findGroup(-1, "snapshot2")->count(), 0u);

    // Before the swap snapshot0 holds "Changed" and a tempo, snapshot1 "Chorus" and a LED colour.
    // Afterwards the tempo and the colour have changed sides with the names, which shows that no
    // entries were merged.
    preset.swapSnapshots("snapshot0", "snapshot1");
    EXPECT_EQ(str(valueAt(preset, -1, "snapshot0", "@name").toString()), "Chorus");
    EXPECT_TRUE(has(preset, -1, "snapshot0", "@ledcolor"));
    EXPECT_FALSE(has(preset, -1, "snapshot0", "@tempo"));
    EXPECT_EQ(str(valueAt(preset, -1, "snapshot1", "@name").toString()), "Changed");
    EXPECT_FALSE(has(preset, -1, "snapshot1", "@ledcolor"));

    // Swapping a group with itself changes nothing.
    preset.swapSnapshots("snapshot1", "snapshot1");
    EXPECT_EQ(str(valueAt(preset, -1, "snapshot1", "@name").toString()), "Changed");
    // The two entries are the name and the tempo that came over from snapshot0.
    EXPECT_EQ(preset.findGroup(-1, "snapshot1")->count(), 2u);
}

// Merges a unit's live state into a preset whose blocks have other names. Blocks are paired by
// "@position", other groups by name, and what the live state lacks is kept.
TEST_F(SnapshotsTest, CopyLiveStateMatchesBlocksByPosition) {
    addBlock("block0", "Amp", 0);
    addBlock("block1", "Delay", 1);
    // Position 5 has no partner in the live state, which makes this the block that must survive
    // untouched.
    addBlock("block2", "Amp", 5);
    preset.addGroup(0, "input");
    set(0, "input", "@input", JxVariant(int32_t(1)));
    set(-1, "global", "@tempo", JxVariant(120.0f));
    set(-1, "global", "@current_snapshot", JxVariant(uint32_t(0)));
    set(-1, "snapshot3", "@name", JxVariant("Mine"));
    set(-1, "global", "@cursor_group", JxVariant("block0"));

    // The unit's state: the same places under other names, another tempo.
    JxKasmoPreset live(JxKasmoPreset::kDeviceKasmo, 0, &defs);
    // Sits at position 0 like the preset's block0 but has another name and model; pairing by name
    // would miss it. In the same way block4 is the partner of block1 at position 1.
    live.setGroupModel(0, "block7", "Delay");
    live.setParamValue(0, "block7", "@position", JxVariant(uint32_t(0)), true);
    live.setParamValue(0, "block7", "Time", JxVariant(250.0f), true);
    live.setGroupModel(0, "block4", "Amp");
    live.setParamValue(0, "block4", "@position", JxVariant(uint32_t(1)), true);
    live.setParamValue(0, "input", "@input", JxVariant(int32_t(4)), true);
    live.setParamValue(-1, "global", "@tempo", JxVariant(133.0f), true);
    live.setParamValue(-1, "global", "@current_snapshot", JxVariant(uint32_t(2)), true);
    live.setParamValue(-1, "snapshot0", "@name", JxVariant("Live 0"), true);
    live.setParamValue(-1, "snapshot2", "@name", JxVariant("Live 2"), true);
    // From here on only the copy can mark the preset as modified.
    preset.setModified(false);

    preset.copyLiveState(live);
    // block0 took the contents of the unit's block at position 0 and kept its name.
    EXPECT_EQ(str(valueAt(preset, 0, "block0", "@model").toString()), "Delay");
    EXPECT_FLOAT_EQ(variantToFloat(valueAt(preset, 0, "block0", "Time"), 0), 250.0f);
    EXPECT_EQ(str(valueAt(preset, 0, "block1", "@model").toString()), "Amp");
    // The live block's contents arrive under the preset's own block name, so its name must not
    // appear as an extra group.
    EXPECT_EQ(preset.findGroup(0, "block7"), nullptr);
    // No block of the unit sits at position 5.
    EXPECT_EQ(str(valueAt(preset, 0, "block2", "@model").toString()), "Amp");
    // The block keeps its place as well as its model.
    EXPECT_EQ(valueAt(preset, 0, "block2", "@position").toUInt32(), 5u);
    // Groups without a position match by name.
    EXPECT_EQ(valueAt(preset, 0, "input", "@input").toInt32(), 4);

    EXPECT_FLOAT_EQ(variantToFloat(valueAt(preset, -1, "global", "@tempo"), 0), 133.0f);
    EXPECT_EQ(valueAt(preset, -1, "global", "@current_snapshot").toUInt32(), 2u);
    // The live state has no cursor entry, so the preset's own stays beside the new tempo and
    // snapshot number.
    EXPECT_EQ(str(valueAt(preset, -1, "global", "@cursor_group").toString()), "block0");
    // The preset had no snapshot0 of its own; the copy brings it in from the live state.
    EXPECT_EQ(str(valueAt(preset, -1, "snapshot0", "@name").toString()), "Live 0");
    EXPECT_EQ(str(valueAt(preset, -1, "snapshot2", "@name").toString()), "Live 2");
    // Snapshots the unit does not have stay.
    EXPECT_EQ(str(valueAt(preset, -1, "snapshot3", "@name").toString()), "Mine");
    EXPECT_TRUE(preset.isModified());
}

}  // namespace

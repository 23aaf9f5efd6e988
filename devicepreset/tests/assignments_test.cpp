// Footswitch and controller tables as a whole: maps, counts, shared switch
// attributes, primary assignment, key lists and removal.

#include <map>
#include <vector>

#include "KasmoTestPreset.h"

namespace {

using Keys = std::vector<std::string>;

// Copies into standard containers so that gtest can compare a whole map with a literal and the
// keys of each number keep their order.
std::map<uint32_t, Keys> toStd(const JxKasmoPreset::AssignmentMap& map) {
    std::map<uint32_t, Keys> out;
    for (auto it = map.begin(); !it.atEnd(); it.next()) out[it.key()] = strings(it.value());
    return out;
}

// Footswitch 3 switches block1 and block2 (block2 primary) and moves
// block1.Gain and the global tempo; the toe switch bypasses block4 (a block
// of "@type" 4); expression pedal 1 switches block3 and moves block2.Time;
// block2.Mix follows the snapshots; block5.X has no controller.
class AssignmentsTest : public KasmoPresetTest {
protected:
    void SetUp() override {
        KasmoPresetTest::SetUp();
        addBlock("block1", "Amp", 0);
        addBlock("block2", "Delay", 1);
        addBlock("block3", "Amp", 2);
        addBlock("block4", "Amp", 3, 4);
        // The two tables number the same switch differently: the footswitch table holds 3 for
        // footswitch 3, while the controller table holds 5 for it, two higher. That is why
        // block1.Gain and the tempo below belong to the same switch as block1 and block2.
        fs("dsp0.block1.@fs_index", JxVariant(uint32_t(3)));
        fs("dsp0.block2.@fs_index", JxVariant(uint32_t(3)));
        fs("dsp0.block2.@fs_primary", JxVariant(true));
        fs("dsp0.block3.@fs_index", JxVariant(uint32_t(14)));
        fs("dsp0.block4.@fs_index", JxVariant(uint32_t(9)));
        ctl("dsp0.block1.Gain.@controller", JxVariant(uint32_t(5)));
        ctl("dsp0.block1.Gain.@fs_primary", JxVariant(true));
        ctl("dsp0.block2.Time.@controller", JxVariant(uint32_t(1)));
        ctl("dsp0.block2.Mix.@controller", JxVariant(uint32_t(11)));
        // block5 is never added as a group, so this entry shows how the tables treat a key whose
        // block does not exist.
        ctl("dsp0.block5.X.@controller", JxVariant(uint32_t(0)));
        ctl("global.@tempo.@controller", JxVariant(uint32_t(5)));
        preset.setModified(false);
    }
    void fs(const char* key, const JxVariant& v) { set(-1, "footswitch", key, v); }
    void ctl(const char* key, const JxVariant& v) { set(-1, "controller", key, v); }
};

TEST_F(AssignmentsTest, MapsGroupKeysBySwitchAndController) {
    JxKasmoPreset::AssignmentMap map;
    // A leftover entry that must be gone afterwards, since building a map replaces its content.
    map.getOrCreate(99);
    preset.buildFootswitchMap(map);
    // The map holds the assignment's key without its "@fs_index" ending; the controller map
    // likewise drops "@controller".
    EXPECT_EQ(toStd(map), (std::map<uint32_t, Keys>{
                              {3, {"dsp0.block1", "dsp0.block2"}},
                              {9, {"dsp0.block4"}},
                              {14, {"dsp0.block3"}}}));

    JxKasmoPreset::AssignmentMap controllers;
    preset.buildControllerMap(controllers);
    // Block parameters come before global ones within a controller number.
    EXPECT_EQ(toStd(controllers), (std::map<uint32_t, Keys>{
                                      {0, {"dsp0.block5.X"}},
                                      {1, {"dsp0.block2.Time"}},
                                      {5, {"dsp0.block1.Gain", "global.@tempo"}},
                                      {11, {"dsp0.block2.Mix"}}}));
}

TEST_F(AssignmentsTest, CountsPerSwitchAndSlots) {
    // Nine entries, one per footswitch, indexed by switch number minus one: footswitch 3 is entry
    // 2 and the toe switch, number 9, is entry 8.
    int32_t counts[9];
    int32_t typedBlockSwitch = -1;
    preset.countFootswitchAssignments(counts, typedBlockSwitch);
    // Footswitch 3: two bypasses and block1.Gain (the global tempo is not counted);
    // the toe switch: block4. Pedal switches and other controllers count nowhere.
    EXPECT_EQ(std::vector<int32_t>(counts, counts + 9), (std::vector<int32_t>{0, 0, 3, 0, 0, 0, 0, 0, 1}));
    // This is the switch number itself, not the index into counts. It is 9 because block4 has
    // "@type" 4 and sits on the toe switch.
    EXPECT_EQ(typedBlockSwitch, 9);

    // Slot users: Gain, Time, Mix (controller 11) and the pedal switch of block3.
    EXPECT_EQ(preset.countControllerAssignments(), 4);

    // The per-block count follows other rules than the total above. block5.X on controller 0
    // counts 1 here but is not in the total of 4, while the pedal switch of block3 is in the total
    // but gives block3 a count of 0. Both ways the sum is 4, so a matching sum proves nothing.
    struct Case { const char* block; std::vector<int32_t> counts; int32_t count; };
    const Case cases[] = {
        {"block1", {0, 0, 2, 0, 0, 0, 0, 0, 0}, 1},
        {"block2", {0, 0, 1, 0, 0, 0, 0, 0, 0}, 2},   // Mix on controller 11 counts once
        {"block3", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"block4", {0, 0, 0, 0, 0, 0, 0, 0, 1}, 0},
        {"block5", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
        {"block9", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        int32_t count = -1;
        // counts still holds the previous case's values, so each call has to rewrite all nine
        // entries, zeros included.
        preset.countBlockAssignments(c.block, counts, count);
        EXPECT_EQ(std::vector<int32_t>(counts, counts + 9), c.counts) << c.block;
        EXPECT_EQ(count, c.count) << c.block;
        // An assignment exists even where both counts are zero: block3 has just its pedal switch,
        // yet the result is true.
        EXPECT_EQ(preset.hasBlockAssignment(c.block), std::string(c.block) != "block9") << c.block;
    }

    JxKasmoPreset empty(JxKasmoPreset::kDeviceKasmo, 0, &defs);
    // typedBlockSwitch is still 9 from the first call, so the 0 expected below shows that it is
    // reset when no such switch is found.
    empty.countFootswitchAssignments(counts, typedBlockSwitch);
    EXPECT_EQ(std::vector<int32_t>(counts, counts + 9), std::vector<int32_t>(9, 0));
    EXPECT_EQ(typedBlockSwitch, 0);
    EXPECT_EQ(empty.countControllerAssignments(), 0);
}

TEST_F(AssignmentsTest, SwitchAttributeIsKeptEqualOnEveryAssignment) {
    JxArray<JxString> changed;
    // The number is a footswitch number for both tables. For "controller" it is matched through
    // the two-higher numbering, so 3 reaches the parameters on controller 5.
    preset.setAssignmentAttribute("footswitch", 3, "@fs_customlabel", JxVariant("Lead"), &changed);
    EXPECT_EQ(strings(changed), (Keys{"dsp0.block1.@fs_customlabel", "dsp0.block2.@fs_customlabel"}));
    preset.setAssignmentAttribute("controller", 3, "@fs_customlabel", JxVariant("Lead"), &changed);
    // The first two keys come from the call before: changed keys are appended and the list is not
    // emptied, so a test has to clear it between checks.
    EXPECT_EQ(strings(changed), (Keys{"dsp0.block1.@fs_customlabel", "dsp0.block2.@fs_customlabel",
                                      "dsp0.block1.Gain.@fs_customlabel", "global.@tempo.@fs_customlabel"}));
    EXPECT_EQ(str(valueAt(preset, -1, "controller", "global.@tempo.@fs_customlabel").toString()), "Lead");
    // block3 is on pedal switch 14 and must not pick up the label of switch 3.
    EXPECT_FALSE(has(preset, -1, "footswitch", "dsp0.block3.@fs_customlabel"));
    EXPECT_TRUE(preset.isModified());

    // The same value again: nothing reported, nothing marked.
    preset.setModified(false);
    // Without this the keys from the earlier calls would still be listed and the count below could
    // not be 0.
    changed.removeAll();
    preset.setAssignmentAttribute("footswitch", 3, "@fs_customlabel", JxVariant("Lead"), &changed);
    EXPECT_EQ(changed.count(), 0u);
    EXPECT_FALSE(preset.isModified());

    // Null removes; on assignments that lack the attribute it reports and removes nothing.
    preset.setAssignmentAttribute("footswitch", 3, "@fs_customlabel", JxVariant(), &changed);
    // Removals are reported under the same keys as changes, and here for the footswitch table
    // alone, as that is the one named in the call.
    EXPECT_EQ(strings(changed), (Keys{"dsp0.block1.@fs_customlabel", "dsp0.block2.@fs_customlabel"}));
    EXPECT_FALSE(has(preset, -1, "footswitch", "dsp0.block1.@fs_customlabel"));
    EXPECT_TRUE(preset.isModified());
    preset.setModified(false);
    changed.removeAll();
    preset.setAssignmentAttribute("footswitch", 3, "@fs_customcolor", JxVariant(), &changed);
    EXPECT_EQ(changed.count(), 0u);
    EXPECT_FALSE(preset.isModified());

    // The toe switch moves no parameters, and controller 11 is not a footswitch;
    // an unknown table is ignored.
    preset.setAssignmentAttribute("controller", 9, "@fs_momentary", JxVariant(true), &changed);
    preset.setAssignmentAttribute("controller", 11, "@fs_momentary", JxVariant(true), &changed);
    preset.setAssignmentAttribute("other", 3, "@fs_momentary", JxVariant(true), &changed);
    preset.setAssignmentAttribute("", 3, "@fs_momentary", JxVariant(true), nullptr);
    // Switch 9 plus two would be controller 11, which block2.Mix uses for the snapshots. An
    // unguarded offset would therefore write to Mix; the empty list shows that it does not.
    EXPECT_EQ(changed.count(), 0u);
    EXPECT_FALSE(preset.isModified());
}

TEST_F(AssignmentsTest, NewestAssignmentBecomesTheOnlyPrimary) {
    // Footswitch 3 (index 2): blocks on 3 and parameters on controller 5 lose it.
    preset.updateFootswitchPrimary(2, "footswitch", "dsp0.block1");
    EXPECT_TRUE(valueAt(preset, -1, "footswitch", "dsp0.block1.@fs_primary").toBool());
    // Losing the primary role removes the attribute instead of storing false, hence the test for
    // presence.
    EXPECT_FALSE(has(preset, -1, "footswitch", "dsp0.block2.@fs_primary"));
    EXPECT_FALSE(has(preset, -1, "controller", "dsp0.block1.Gain.@fs_primary"));

    preset.updateFootswitchPrimary(2, "controller", "dsp0.block1.Gain");
    // The old and the new primary belong to the same block, so the bypass entry and the parameter
    // entry are treated as separate assignments.
    EXPECT_FALSE(has(preset, -1, "footswitch", "dsp0.block1.@fs_primary"));
    EXPECT_TRUE(valueAt(preset, -1, "controller", "dsp0.block1.Gain.@fs_primary").toBool());

    // The toe switch clears blocks only: controller 11 is the snapshots.
    ctl("dsp0.block2.Mix.@fs_primary", JxVariant(true));
    fs("dsp0.block4.@fs_primary", JxVariant(true));
    // Index 8 is switch 9. By the offset of two it would lead to controller 11, so the flag just
    // set on Mix guards against clearing a snapshot parameter.
    preset.updateFootswitchPrimary(8, "footswitch", "dsp0.block3");
    EXPECT_FALSE(has(preset, -1, "footswitch", "dsp0.block4.@fs_primary"));
    EXPECT_TRUE(has(preset, -1, "controller", "dsp0.block2.Mix.@fs_primary"));
    // Still primary from the earlier step: it belongs to switch 3, which this call does not
    // concern.
    EXPECT_TRUE(has(preset, -1, "controller", "dsp0.block1.Gain.@fs_primary"));
}

TEST_F(AssignmentsTest, KeyLists) {
    JxArray<JxString> keys;
    // Here the output list is replaced, in contrast to the change list of setAssignmentAttribute,
    // which is added to.
    keys.append("stale");
    preset.getFootswitchAssignmentKeys(keys);
    // These keys keep their "@fs_index" ending, while the controller keys below come without
    // "@controller".
    EXPECT_EQ(strings(keys), (Keys{"dsp0.block1.@fs_index", "dsp0.block2.@fs_index",
                                   "dsp0.block3.@fs_index", "dsp0.block4.@fs_index"}));

    preset.getControllerAssignmentKeys("", keys);
    // The global tempo is left out although it has a controller, and block5.X is listed although
    // its controller is 0. Mix comes before Time, so the order is by key and not by insertion.
    EXPECT_EQ(strings(keys), (Keys{"dsp0.block1.Gain", "dsp0.block2.Mix", "dsp0.block2.Time",
                                   "dsp0.block5.X"}));
    preset.getControllerAssignmentKeys("block2", keys);
    EXPECT_EQ(strings(keys), (Keys{"dsp0.block2.Mix", "dsp0.block2.Time"}));
    preset.getControllerAssignmentKeys("block3", keys);
    EXPECT_EQ(keys.count(), 0u);
}

TEST(AssignmentRemoval, LastBlockLeavesBothTablesEmpty) {
    // No definitions are given: assigning and removing must work without a model catalogue.
    JxKasmoPreset preset(JxKasmoPreset::kDeviceKasmo, 0, nullptr);
    preset.setParamValue(-1, "footswitch", "dsp0.block1.@fs_index", JxVariant(uint32_t(2)), true);
    preset.setParamValue(-1, "controller", "dsp0.block1.Gain.@controller", JxVariant(uint32_t(4)), true);
    // Creates the per-snapshot values of Gain, which have to disappear together with its
    // controller.
    preset.initSnapshotControllerValues("block1", "Gain", true);
    preset.setModified(false);

    preset.removeBlockFootswitchAssignment("block1");
    preset.removeBlockControllerAssignments("block1");
    EXPECT_TRUE(preset.isModified());
    EXPECT_FALSE(preset.hasBlockAssignment("block1"));
    // Dotted keys are paths through nested dictionaries. Asking for "dsp0" itself checks that the
    // emptied levels are removed too, not just the last entry.
    EXPECT_FALSE(has(preset, -1, "footswitch", "dsp0"));
    EXPECT_FALSE(has(preset, -1, "controller", "dsp0"));
    EXPECT_FALSE(has(preset, -1, "snapshot0", "controllers"));

    // Nothing left to remove: not modified again.
    preset.setModified(false);
    // Repeating the removal on empty tables must leave the modified flag alone, so a call that
    // changes nothing does not count as an edit.
    preset.removeBlockFootswitchAssignment("block1");
    preset.removeBlockControllerAssignments("block1");
    EXPECT_FALSE(preset.isModified());
}

}  // namespace

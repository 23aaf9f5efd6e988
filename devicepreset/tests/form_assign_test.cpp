// Sections 3 and 4: footswitch settings, controller assignments and the
// assignment slot table they fill.

#include <string>

#include "FormFixture.h"
#include "devicepreset/DeviceFormFrame.h"
#include "devicepreset/FlowCodec.h"
#include "devicepreset/KasmoFormStatus.h"

using namespace formtest;

namespace {

// Fixture for the tests below, which set entries in the footswitch and controller tables, write
// them as sections 4 and 3, and check either the packed trees or a second preset read from them.
// The three blocks from SetUp are shared, so the flow slots expected in the tests follow from the
// positions given there.
class AssignTest : public FormTest {
public:
    void SetUp() override {
        FormTest::SetUp();
        addIo();
        // The third argument is the position, and the tests find the block at that number plus one
        // as its flow slot: position 0 becomes 1, position 3 becomes 4 and position 5 becomes 6.
        addBlock("block0", "Amp", 0, 1);
        addBlock("block1", "Delay", 3, 5);
        addBlock("block2", "Cab", 5, 2);
    }

    // Writes sections 4 and 3 as the form writer does, through MessagePack.
    void writeSections(JxVariant& s4, JxVariant& s3) {
        // Emptying the slot table makes the numbering start over, so the first assignment written
        // gets slot 0 however often a test has written before.
        preset.assignSlotTable().reset();
        JxKasmoPreset::AssignmentMap fs, ctl;
        preset.buildFootswitchMap(fs);
        preset.buildControllerMap(ctl);
        JxVariant a, b;
        // ASSERT_EQ needs a function returning void, which is why the trees come back through
        // reference parameters. A failure here ends only this helper; the test goes on with s4 and
        // s3 as they were.
        ASSERT_EQ(form.writeAssignmentsSection(info, ctl, fs, a), 0);
        ASSERT_EQ(form.writeFootswitchSettingsSection(info, fs, ctl, b), 0);
        s4 = wire(a);
        s3 = wire(b);
    }

    // Reads both sections into a fresh preset with the same blocks.
    JxKasmoPreset readBack(const JxVariant& s4, const JxVariant& s3) {
        JxKasmoPreset out(JxKasmoPreset::kDeviceKasmo, 7, &defs);
        // The copy brings the blocks that the entries refer to. Both tables are then cleared, so a
        // value found in them afterwards came out of the sections and not out of the copy.
        out.assign(preset);
        out.setGroupModel(-1, "footswitch", "");
        out.setGroupModel(-1, "controller", "");
        out.assignSlotTable().reset();
        // The fixture's own form works on preset, so reading into the copy needs a form bound to
        // out.
        KasmoPresetForm f(out);
        // EXPECT_EQ and not ASSERT_EQ, because this helper returns a value. A failed read is
        // reported and the partly filled preset is still returned.
        EXPECT_EQ(f.readAssignmentsSection(info, s4), 0);
        EXPECT_EQ(f.readFootswitchSettingsSection(info, s3), 0);
        return out;
    }
};

// The result of the lookup is ignored: a key that is absent leaves v as it was constructed, and
// the tests check for that with isNull.
JxVariant at(const JxKasmoPreset& p, const char* table, const char* key) {
    JxVariant v;
    p.getParamValue(-1, table, key, v);
    return v;
}

TEST_F(AssignTest, FootswitchParameterTravelsInBothSections) {
    set(-1, "controller", "dsp0.block0.Gain.@controller", JxVariant(uint32_t(4)));   // Footswitch 2
    set(-1, "controller", "dsp0.block0.Gain.@min", JxVariant(int32_t(2)));
    set(-1, "controller", "dsp0.block0.Gain.@max", JxVariant(8.5f));
    set(-1, "controller", "dsp0.block0.Gain.@fs_label", JxVariant("Boost"));
    set(-1, "controller", "dsp0.block0.Gain.@fs_customcolor", JxVariant(uint32_t(0x123456)));
    JxVariant s4, s3;
    writeSections(s4, s3);

    // The outer array has a fixed twelve places indexed by controller number, so controller 4 is
    // looked up at index 4.
    ASSERT_EQ(s4.count(), 12u);
    const JxVariant& entry = s4.at(4).at(0);
    // An entry pairs its slot number under key 0 with its record under key 1. Within the record,
    // key 0 repeats the controller number, key 5 names the block by flow slot and key 6 holds the
    // parameter reference.
    const JxVariant& record = entry[JxVariant(uint32_t(1))];
    EXPECT_EQ(entry[JxVariant(uint32_t(0))].toUInt32(), 0u);            // first slot
    EXPECT_EQ(record[JxVariant(uint32_t(0))].toUInt32(), 4u);
    EXPECT_EQ(record[JxVariant(uint32_t(2))].type(), JxVariant::kFloat);   // min as the parameter's float
    EXPECT_EQ(record[JxVariant(uint32_t(5))].toUInt32(), 1u);            // flow slot of position 0
    EXPECT_EQ(record[JxVariant(uint32_t(6))][JxVariant(uint32_t(29))].toUInt32(), 0u);   // "Gain" is parameter 0
    // Controllers without an assignment keep their place as null, not as an empty array, so the
    // indexes of the others do not shift.
    for (uint32_t n = 0; n < 12; ++n) {
        if (n == 4) continue;
        EXPECT_TRUE(s4.at(n).isNull()) << n;
    }
    const JxVariant& lists = s3[JxVariant(uint32_t(8))];
    ASSERT_EQ(lists.count(), 9u);
    // Section 3 counts footswitches from zero: controller 4 is Footswitch 2, which is list 1. Key
    // 11 of an entry describes what the switch acts on, and kind 2 under its key 0 marks a
    // parameter.
    const JxVariant& target = lists.at(1).at(0)[JxVariant(uint32_t(11))];
    EXPECT_EQ(target[JxVariant(uint32_t(0))].toUInt32(), 2u);
    EXPECT_EQ(str(target[JxVariant(uint32_t(5))]), "Boost");
    // No @fs_primary was set, yet the only entry on the switch carries true here, and the preset
    // read back below has the flag.
    EXPECT_TRUE(lists.at(1).at(0)[JxVariant(uint32_t(15))].toBool());

    const JxKasmoPreset back = readBack(s4, s3);
    EXPECT_EQ(at(back, "controller", "dsp0.block0.Gain.@controller").toUInt32(), 4u);
    // The minimum was set as an integer and travels as a float, so it is compared through
    // variantToFloat and not by its stored type.
    EXPECT_FLOAT_EQ(variantToFloat(at(back, "controller", "dsp0.block0.Gain.@min"), 0), 2.0f);
    EXPECT_EQ(str(at(back, "controller", "dsp0.block0.Gain.@fs_label")), "Boost");
    EXPECT_EQ(at(back, "controller", "dsp0.block0.Gain.@fs_customcolor").toUInt32(), 0x123456u);
    EXPECT_TRUE(at(back, "controller", "dsp0.block0.Gain.@fs_primary").toBool());
    // The slot remembers the parameter's key without the attribute at its end, so one slot stands
    // for @controller, @min, @max and the labels together.
    EXPECT_EQ(str(back.assignSlotTable().assignSlotKeys[0]), "dsp0.block0.Gain");
    EXPECT_EQ(back.assignSlotTable().controllerSlotCount, 1u);
}

TEST_F(AssignTest, PedalBypassGoesToSectionFourOnly) {
    set(-1, "footswitch", "dsp0.block1.@fs_index", JxVariant(uint32_t(14)));
    set(-1, "footswitch", "dsp0.block1.@position", JxVariant(uint8_t(3)));
    set(-1, "footswitch", "dsp0.block1.@wait", JxVariant(uint16_t(250)));
    set(-1, "footswitch", "dsp0.block1.@overthresh", JxVariant(true));
    set(-1, "controller", "global.@tempo.@controller", JxVariant(uint32_t(3)));   // Footswitch 1, global
    JxVariant s4, s3;
    writeSections(s4, s3);

    // Switch index 14 is filed under controller 1, the expression pedal, hence list 1. Kind 2
    // under key 4 marks a block's bypass in this section, and block1 at position 3 gives flow slot
    // 4.
    const JxVariant& record = s4.at(1).at(0)[JxVariant(uint32_t(1))];
    EXPECT_EQ(record[JxVariant(uint32_t(4))].toUInt32(), 2u);
    EXPECT_EQ(record[JxVariant(uint32_t(0))].toUInt32(), 1u);
    EXPECT_EQ(record[JxVariant(uint32_t(5))].toUInt32(), 4u);
    // A bypass has no range, so the key that holds a parameter's minimum is absent.
    EXPECT_TRUE(record[JxVariant(uint32_t(2))].isNull());
    // The global parameter on Footswitch 1: kind 4, no flow slot, no slot of its own.
    const JxVariant& fs1 = s3[JxVariant(uint32_t(8))].at(0).at(0)[JxVariant(uint32_t(11))];
    EXPECT_EQ(fs1[JxVariant(uint32_t(0))].toUInt32(), 4u);
    EXPECT_TRUE(fs1[JxVariant(uint32_t(8))].isNull());
    EXPECT_EQ(fs1[JxVariant(uint32_t(94))].type(), JxVariant::kUInt64);
    EXPECT_TRUE(s3[JxVariant(uint32_t(8))].at(6).isNull());   // nothing on footswitch 7
    // Two things are assigned but one slot is used, the one for the pedal bypass.
    EXPECT_EQ(preset.assignSlotTable().assignSlotCount, 1u);
    // The pedal state is left out for device 0x210005.
    KasmoDeviceInfo older = info;
    older.deviceId = 0x210005;
    JxKasmoPreset::AssignmentMap fs, ctl;
    preset.buildFootswitchMap(fs);
    JxVariant settings;
    // The controller map is passed in empty, so the global parameter is not listed this time. The
    // nine lists are still written, and key 8 is the only key left in the section.
    form.writeFootswitchSettingsSection(older, fs, ctl, settings);
    EXPECT_EQ(settings.count(), 1u);
    EXPECT_EQ(wire(settings)[JxVariant(uint32_t(8))].count(), 9u);

    const JxKasmoPreset back = readBack(s4, s3);
    EXPECT_EQ(at(back, "footswitch", "dsp0.block1.@fs_index").toUInt32(), 14u);
    EXPECT_EQ(at(back, "footswitch", "dsp0.block1.@position").toUInt32(), 3u);
    EXPECT_EQ(at(back, "footswitch", "dsp0.block1.@wait").toUInt32(), 250u);
    EXPECT_TRUE(at(back, "footswitch", "dsp0.block1.@overthresh").toBool());
    EXPECT_TRUE(at(back, "controller", "global.@tempo.@controller").isNull());   // kind 4 is not read
}

TEST_F(AssignTest, PrimaryEntriesGoFirstAndTheFirstReadsAsPrimary) {
    set(-1, "footswitch", "dsp0.block0.@fs_index", JxVariant(uint32_t(3)));
    set(-1, "footswitch", "dsp0.block2.@fs_index", JxVariant(uint32_t(3)));
    set(-1, "footswitch", "dsp0.block2.@fs_primary", JxVariant(true));
    set(-1, "controller", "dsp0.block1.Time.@controller", JxVariant(uint32_t(5)));   // Footswitch 3
    JxVariant s4, s3;
    writeSections(s4, s3);
    // A block's switch index and a parameter's controller number meet in one list here: index 3
    // and controller 5 both mean Footswitch 3, which is list 2.
    const JxVariant& list = s3[JxVariant(uint32_t(8))].at(2);
    ASSERT_EQ(list.count(), 3u);
    // block2 comes ahead of block0 only because of its primary flag. The flow slots tell them
    // apart: position 5 gives 6 and position 0 gives 1.
    EXPECT_EQ(list.at(0)[JxVariant(uint32_t(11))][JxVariant(uint32_t(8))].toUInt32(), 6u);   // block2, primary
    EXPECT_EQ(list.at(1)[JxVariant(uint32_t(11))][JxVariant(uint32_t(8))].toUInt32(), 1u);   // block0
    EXPECT_EQ(list.at(2)[JxVariant(uint32_t(11))][JxVariant(uint32_t(0))].toUInt32(), 2u);   // the parameter last
    // Key 10 numbers the entries after sorting, so it has to agree with the place in the list.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(list.at(i)[JxVariant(uint32_t(10))].toUInt32(), i);

    const JxKasmoPreset back = readBack(s4, s3);
    EXPECT_TRUE(at(back, "footswitch", "dsp0.block2.@fs_primary").toBool());
    // An entry that is not primary reads back with no flag at all, not with a stored false.
    EXPECT_TRUE(at(back, "footswitch", "dsp0.block0.@fs_primary").isNull());
    EXPECT_EQ(at(back, "footswitch", "dsp0.block0.@fs_index").toUInt32(), 3u);
}

TEST_F(AssignTest, MoreAssignmentsThanSlotsAreRefused) {
    // Six blocks of twelve parameters each: 72 assignments for 64 slots.
    const uint32_t freePositions[6] = {1, 2, 4, 6, 7, 8};
    // The new blocks are block3 to block8, and they take positions that block0, block1 and block2
    // leave free.
    for (uint32_t b = 0; b < 6; ++b) {
        const std::string block = "block" + std::to_string(b + 3);
        addBlock(block.c_str(), "Model41", freePositions[b], 1);
    }
    // Replaces the whole controller table with count assignments, twelve to a block, with
    // controllers cycling through 1 to 11. For example, i = 13 gives block4, P1 on controller 3,
    // and i = 64 gives block8, P4 on controller 10.
    auto assign = [&](uint32_t count) {
        preset.setGroupModel(-1, "controller", "");
        for (uint32_t i = 0; i < count; ++i) {
            const std::string key = "dsp0.block" + std::to_string(3 + i / 12) + ".P" + std::to_string(i % 12) +
                                    ".@controller";
            set(-1, "controller", key.c_str(), JxVariant(uint32_t(1 + i % 11)));
        }
    };
    assign(64);
    JxBuffer out;
    JxVariant meta;
    // Exactly 64 assignments still fit, which pins the limit from below; the next call goes one
    // over it.
    ASSERT_EQ(form.toDeviceForm(&info, out, meta), 0);
    EXPECT_EQ(preset.assignSlotTable().assignSlotCount, 64u);
    EXPECT_EQ(preset.assignSlotTable().controllerSlotCount, 64u);

    assign(65);
    EXPECT_EQ(form.toDeviceForm(&info, out, meta), kFormBadPosition);
    // The assignment that found no slot is not counted, so the count stops at the size of the
    // table.
    EXPECT_EQ(preset.assignSlotTable().assignSlotCount, 64u);
}

TEST_F(AssignTest, ReaderRefusesBadEntriesAndKeepsTheRest) {
    // Builds one section 4 entry for controller 5. Only the slot, the kind, the flow slot and the
    // parameter number vary, so each case below differs from a valid entry in what it names.
    auto entry = [](uint32_t slot, uint32_t kind, uint32_t flowSlot, uint32_t param) {
        JxVariant e, r, ref;
        e.makeDictionary();
        e[JxVariant(uint32_t(0))] = JxVariant(slot);
        r.makeDictionary();
        r[JxVariant(uint32_t(0))] = JxVariant(uint32_t(5));
        r[JxVariant(uint32_t(4))] = JxVariant(kind);
        r[JxVariant(uint32_t(5))] = JxVariant(flowSlot);
        ref.makeDictionary();
        ref[JxVariant(uint32_t(29))] = JxVariant(param);
        r[JxVariant(uint32_t(6))] = ref;
        e[JxVariant(uint32_t(1))] = r;
        return e;
    };
    // The order matters, because the cases run against one preset: the good entry takes slot 5,
    // which is what makes the two after it fail, and slot 6 works the same way. A wrong shape
    // gives kFormBadFlow, a slot or kind that is out of range or a slot already taken gives -4,
    // and a reference that leads nowhere gives kFormBadPosition.
    struct Case { const char* what; JxVariant e; int32_t status; } cases[] = {
        {"not a dictionary", JxVariant(int32_t(3)), kFormBadFlow},
        {"slot 64", entry(64, 0, 1, 0), -4},
        {"kind 3", entry(1, 3, 1, 0), -4},
        {"no block at the flow slot", entry(1, 0, 9, 0), kFormBadPosition},
        {"parameter the model lacks", entry(1, 0, 1, 7), kFormBadPosition},
        {"good", entry(5, 0, 1, 1), 0},
        {"slot 5 again", entry(5, 0, 4, 0), -4},
        {"pedal bypass on slot 5", entry(5, 2, 4, 0), -4},
        {"kind 1", entry(6, 1, 0, 0), 0},
        {"kind 1 on slot 6 again", entry(6, 1, 0, 0), -4},
    };
    for (const Case& c : cases) EXPECT_EQ(form.readAssignmentEntry(info, c.e), c.status) << c.what;
    // Held by reference, so the last check of this test sees what the later section read does to
    // the same table.
    const JxKasmoPreset::AssignSlotTable& t = preset.assignSlotTable();
    // Parameter 1 of the block at flow slot 1. The two refused entries for slot 5 have not
    // overwritten it.
    EXPECT_EQ(str(t.assignSlotKeys[5]), "dsp0.block0.Drive");
    // Slots 5 and 6 are counted, in the order they were read. The kind 1 entry counts although it
    // names no block, and the refused entries add nothing.
    EXPECT_EQ(t.controllerSlotCount, 2u);
    EXPECT_EQ(t.controllerSlots[0], 5);
    EXPECT_EQ(t.controllerSlots[1], 6);
    EXPECT_EQ(value(-1, "controller", "dsp0.block0.Drive.@controller").toUInt32(), 5u);

    // A thirteenth list is not read.
    JxVariant s4;
    s4.makeArray();
    for (int n = 0; n < 13; ++n) s4.append(JxVariant());
    s4.at(12).makeArray();
    // This entry would be valid in an earlier list: slot 9 is free and flow slot 1 has a parameter
    // 0. An empty key for slot 9 therefore shows that the list was skipped.
    s4.at(12).append(entry(9, 0, 1, 0));
    ASSERT_EQ(form.readAssignmentsSection(info, s4), 0);
    EXPECT_TRUE(t.assignSlotKeys[9].isEmpty());
}

// A table that already holds a value where an entry's key goes on keeps it
// and takes nothing under it, as a store under the dotted key leaves it; the
// other entries are read as usual.
TEST_F(AssignTest, ValueInTheWayOfAnEntryStaysAndTakesNothing) {
    set(-1, "controller", "dsp0.block0.Gain.@controller", JxVariant(uint32_t(4)));
    set(-1, "controller", "dsp0.block0.Gain.@min", JxVariant(int32_t(2)));
    set(-1, "footswitch", "dsp0.block1.@fs_index", JxVariant(uint32_t(3)));
    JxVariant s4, s3;
    // The sections are written once, before the loop, and each case reads the same two trees into
    // a preset of its own.
    writeSections(s4, s3);

    const struct {
        const char* table;
        const char* key;        // what stands in the way
        const char* blocked;    // an entry that then reads as missing
        const char* kept;       // an entry of the other table, read as usual
        const char* keptTable;
    } cases[] = {
        {"controller", "dsp0.block0", "dsp0.block0.Gain.@controller", "dsp0.block1.@fs_index", "footswitch"},
        {"controller", "dsp0.block0.Gain", "dsp0.block0.Gain.@min", "dsp0.block1.@fs_index", "footswitch"},
        {"footswitch", "dsp0.block1", "dsp0.block1.@fs_index", "dsp0.block0.Gain.@controller", "controller"},
    };
    for (const auto& c : cases) {
        JxKasmoPreset out(JxKasmoPreset::kDeviceKasmo, 7, &defs);
        out.assign(preset);
        out.setGroupModel(-1, "footswitch", "");
        out.setGroupModel(-1, "controller", "");
        // An entry of another key first, so the table's "dsp0" is a dictionary.
        out.setParamValue(-1, c.table, "dsp0.block7.@fs_index", JxVariant(uint32_t(9)), true);
        // The plain integer has to be in place before the sections are read, since the case is
        // about entries arriving at a key that is already occupied.
        out.setParamValue(-1, c.table, c.key, JxVariant(int32_t(7)), true);
        out.assignSlotTable().reset();
        KasmoPresetForm f(out);
        // An entry that cannot be stored is not an error for the section, so both reads still
        // return 0.
        EXPECT_EQ(f.readAssignmentsSection(info, s4), 0) << c.key;
        EXPECT_EQ(f.readFootswitchSettingsSection(info, s3), 0) << c.key;
        // Type and value are both checked, because a dictionary put in place of the integer would
        // mean that the reader had overwritten it.
        EXPECT_EQ(at(out, c.table, c.key).type(), JxVariant::kInt32) << c.key;
        EXPECT_EQ(at(out, c.table, c.key).toInt32(), 7) << c.key;
        EXPECT_TRUE(at(out, c.table, c.blocked).isNull()) << c.key;
        EXPECT_EQ(at(out, c.table, "dsp0.block7.@fs_index").toUInt32(), 9u) << c.key;
        // The entry of the other table arrives as usual, so the blocked one did not stop the
        // reading.
        EXPECT_FALSE(at(out, c.keptTable, c.kept).isNull()) << c.key;
    }
}

TEST_F(AssignTest, TheWholeFormCarriesBothSectionsAsTheirTreesPack) {
    // Every kind of entry: a parameter on a footswitch (kind 2) with its labels
    // and range, a global parameter (kind 4), a block's switch, primary and
    // not, one whose block has no place (index only), a pedal's block switch.
    set(-1, "controller", "dsp0.block0.Gain.@controller", JxVariant(uint32_t(4)));
    set(-1, "controller", "dsp0.block0.Gain.@min", JxVariant(int32_t(2)));
    set(-1, "controller", "dsp0.block0.Gain.@max", JxVariant(8.5f));
    set(-1, "controller", "dsp0.block0.Gain.@fs_label", JxVariant("Boost"));
    set(-1, "controller", "dsp0.block0.Gain.@fs_customlabel", JxVariant("Mine"));
    set(-1, "controller", "dsp0.block0.Gain.@fs_customcolor", JxVariant(uint32_t(0x123456)));
    set(-1, "controller", "dsp0.block0.Gain.@fs_momentary", JxVariant(true));
    set(-1, "controller", "dsp0.block1.Time.@controller", JxVariant(uint32_t(1)));   // expression pedal
    set(-1, "controller", "global.@tempo.@controller", JxVariant(uint32_t(3)));
    set(-1, "footswitch", "dsp0.block0.@fs_index", JxVariant(uint32_t(2)));
    set(-1, "footswitch", "dsp0.block2.@fs_index", JxVariant(uint32_t(2)));
    set(-1, "footswitch", "dsp0.block2.@fs_primary", JxVariant(true));
    set(-1, "footswitch", "dsp0.block2.@fs_ledcolor", JxVariant(uint32_t(5)));
    set(-1, "footswitch", "dsp0.block7.@fs_index", JxVariant(uint32_t(2)));   // no such block
    set(-1, "footswitch", "dsp0.block1.@fs_index", JxVariant(uint32_t(14)));
    set(-1, "footswitch", "dsp0.block1.@position", JxVariant(uint8_t(3)));
    set(-1, "footswitch", "dsp0.block1.@wait", JxVariant(uint16_t(300)));
    set(-1, "global", "@pedalstate", JxVariant(uint32_t(2)));

    // A section's bytes: from after its key byte up to the next section.
    auto section = [](const JxBuffer& form, uint32_t index, uint32_t next) {
        // The table holds four-byte offsets, lowest byte first: 34 12 00 00 reads as 0x1234. The
        // top byte is widened before the shift, because shifting it as a signed int could
        // overflow.
        auto offset = [&](uint32_t i) {
            const uint8_t* p = form.data() + kDeviceFormTableOffset + 4 * i;
            return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
        };
        // With offsets 100 and 140 this takes 39 bytes starting at 101: one byte less than the
        // distance, for the key byte skipped at the front.
        return std::string(reinterpret_cast<const char*>(form.data()) + offset(index) + 1,
                           offset(next) - offset(index) - 1);
    };
    // Returned as a string built with an explicit length, so zero bytes inside the packed data
    // take part in the comparison.
    auto packed = [](const JxVariant& tree) {
        JxBuffer bytes;
        EXPECT_TRUE(writeMsgPack(tree, bytes, 0));
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length());
    };
    KasmoDeviceInfo older = info;
    older.deviceId = 0x210005;   // no pedal state in section 3
    for (const KasmoDeviceInfo* device : {&info, &older}) {
        JxBuffer bytes;
        JxVariant meta;
        ASSERT_EQ(KasmoPresetForm(preset).toDeviceForm(device, bytes, meta), 0);
        // Table entries 3, 4 and 5 hold sections 3, 4 and 2, which stand in that order.
        const std::string s3 = section(bytes, 3, 4), s4 = section(bytes, 4, 5);

        // Building the form has used the slot table, so it is cleared before the trees are written
        // separately; slot numbers that differed would make the bytes differ.
        preset.assignSlotTable().reset();
        JxKasmoPreset::AssignmentMap fs, ctl;
        preset.buildFootswitchMap(fs);
        preset.buildControllerMap(ctl);
        JxVariant assignments, settings;
        ASSERT_EQ(KasmoPresetForm(preset).writeAssignmentsSection(*device, ctl, fs, assignments), 0);
        ASSERT_EQ(KasmoPresetForm(preset).writeFootswitchSettingsSection(*device, fs, ctl, settings), 0);
        EXPECT_EQ(s4, packed(assignments)) << device->deviceId;
        EXPECT_EQ(s3, packed(settings)) << device->deviceId;
        // Every entry is there, the one naming no block with its index only.
        const JxVariant fs2 = wire(settings)[JxVariant(uint32_t(8))].at(1);
        // Footswitch 2 holds the Gain parameter through controller 4, and block0, block2 and
        // block7 through switch index 2.
        ASSERT_EQ(fs2.count(), 4u);
        uint32_t indexOnly = 0;
        for (uint32_t j = 0; j < fs2.count(); ++j) indexOnly += fs2.at(j).count() == 1 ? 1 : 0;
        EXPECT_EQ(indexOnly, 1u);
        // The expression pedal list holds the Time parameter of block1 and the bypass of the same
        // block.
        EXPECT_EQ(wire(assignments).at(1).count(), 2u);
    }
}

}  // namespace

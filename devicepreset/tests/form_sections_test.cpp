// Sections 7, 5, 6, 10 and 12, and the slot and parameter references the
// sections share.

#include <string>

#include "FormFixture.h"
#include "devicepreset/FlowCodec.h"

using namespace formtest;

namespace {

const JxVariant& tag(const JxVariant& tree, uint32_t t) { return tree[JxVariant(t)]; }

// A packed section as the unit's reader sees it.
JxVariant unpacked(const JxBuffer& bytes) {
    JxVariant tree;
    EXPECT_EQ(readMsgPack(bytes.data(), bytes.length(), tree, false), bytes.length());
    return tree;
}

JxVariant offOn(bool on) {
    JxVariant a;
    a.makeArray();
    a.append(JxVariant(false));
    a.append(JxVariant(on));
    return a;
}

class SectionsTest : public FormTest {
public:
    void SetUp() override {
        FormTest::SetUp();
        addIo();
        addBlock("block0", "Amp", 3, 1);
        addBlock("block1", "Delay", 1, 5);
        addBlock("block2", "Cab", 2, 2);
        addBlock("block9", "Cab", 2, 2);   // a second claim on position 2
        preset.setGroupModel(0, "block5", "Amp");   // no position
    }
};

TEST_F(SectionsTest, SlotsAndGroups) {
    struct { const char* group; int32_t slot; } slots[] = {
        {"input", 0}, {"output", 11}, {"block0", 4}, {"block5", -1}, {"block7", -1},
    };
    for (auto& c : slots) EXPECT_EQ(form.slotForGroup(c.group), c.slot) << c.group;
    struct { int32_t slot; const char* group; } groups[] = {
        {0, "input"}, {11, "output"}, {3, "block2"}, {4, "block0"}, {5, ""}, {12, ""}, {-1, ""},
    };
    for (auto& c : groups) {
        JxString key("junk");
        EXPECT_EQ(form.groupForSlot(c.slot, key), *c.group != 0) << c.slot;
        EXPECT_EQ(str(JxVariant(key)), c.group) << c.slot;
    }
    JxVariant cursor;
    cursor.makeDictionary();
    cursor[JxVariant(uint32_t(98))] = JxVariant(uint64_t(2));
    JxString key;
    EXPECT_TRUE(form.groupForCursorValue(cursor, key));
    EXPECT_EQ(str(JxVariant(key)), "block1");
    EXPECT_TRUE(form.groupForCursorValue(JxVariant(), key));
    EXPECT_EQ(str(JxVariant(key)), "input");
}

TEST_F(SectionsTest, ParameterReferences) {
    struct Case { const char* group; const char* param; bool ok; int32_t slot; uint32_t index; bool attribute; } cases[] = {
        {"block0", "Drive", true, 4, 1, false},
        {"block1", "@trails", true, 2, 0, true},
        {"block2", "@mic", true, 3, 0, true},
        {"block1", "@enabled", true, 2, 0, false},
        {"block0", "Nothing", false, 4, 0, false},
        {"block7", "Gain", false, -1, 0, false},
    };
    for (const Case& c : cases) {
        int32_t slot = 99;
        DeviceParamRef ref{9, true};
        EXPECT_EQ(form.makeParamRef(info, c.group, c.param, slot, ref), c.ok) << c.group << c.param;
        EXPECT_EQ(slot, c.slot) << c.group << c.param;
        EXPECT_EQ(ref.paramIndex, c.index) << c.group << c.param;
        EXPECT_EQ(ref.isAttribute, c.attribute) << c.group << c.param;
        if (!c.ok || c.param == std::string("@enabled")) continue;
        JxString group, param;
        ASSERT_TRUE(form.resolveParamRef(info, slot, &ref, group, param));
        EXPECT_EQ(str(JxVariant(group)), c.group);
        EXPECT_EQ(str(JxVariant(param)), c.param);
    }
    // An attribute of a model with neither "@mic" nor "@trails".
    JxString group, param;
    DeviceParamRef attr{0, true};
    EXPECT_FALSE(form.resolveParamRef(info, 4, &attr, group, param));
    EXPECT_EQ(str(JxVariant(group)), "");

    JxVariant tree;
    DeviceParamRef{7, false}.write(tree);
    DeviceParamRef back{0, true};
    back.read(wire(tree));
    EXPECT_EQ(back.paramIndex, 7u);
    EXPECT_FALSE(back.isAttribute);
}

TEST_F(SectionsTest, MetaGlobalsCursorAndUuids) {
    JxVariant meta;
    form.writeMetaSection(meta);
    meta = wire(meta);
    EXPECT_EQ(str(tag(meta, 36)), "K52");
    EXPECT_EQ(tag(meta, 35).toUInt32(), 7u);
    for (const char* code : {"K52", "K52-1", "K52-2", "K53"}) {
        JxVariant m = meta;
        m[JxVariant(uint32_t(36))] = wire(JxVariant(code));
        int32_t id = 0;
        uint32_t version = 0;
        form.readMetaSection(m, &id, &version);
        const int32_t want = std::string(code) == "K52-2" ? 0x210008 : std::string(code) == "K53" ? -1 : 0x210007;
        EXPECT_EQ(id, want) << code;
        EXPECT_EQ(version, 7u);
    }

    JxVariant globals;
    form.writeGlobalParamsSection(globals);
    EXPECT_EQ(globals.count(), 14u);
    EXPECT_FLOAT_EQ(variantToFloat(globals[makeTagKey(0, 16)], 0), 120.0f);   // the model's default
    JxKasmoPreset bare(JxKasmoPreset::kDeviceKasmo, 0, nullptr);
    KasmoPresetForm(bare).writeGlobalParamsSection(globals);
    EXPECT_EQ(globals.count(), 13u);
    EXPECT_EQ(globals[makeTagKey(0, 30)].toInt32(), 0);
    JxVariant tempo;
    tempo.makeDictionary();
    tempo[JxVariant(uint32_t(16))] = JxVariant(500.0f);
    form.readGlobalParamsSection(tempo);
    EXPECT_FLOAT_EQ(variantToFloat(value(-1, "global", "@tempo"), 0), 300.0f);   // clamped by the model

    set(-1, "global", "@cursor_group", JxVariant("block5"));
    JxVariant cursor;
    form.writeCursorSection(cursor);
    EXPECT_EQ(cursor[makeTagKey(0, 98)].toUInt32(), 0u);
    form.readCursorSection(wire(cursor));
    EXPECT_EQ(str(value(-1, "global", "@cursor_group")), "input");

    JxBuffer uuids;
    set(-1, "irUuidTable", "002", JxVariant("abc"));
    ASSERT_EQ(form.writeIrUuidSection(uuids), 0);
    JxVariant table = unpacked(uuids);
    ASSERT_EQ(table.count(), 128u);
    table.at(2) = wire(JxVariant("xyz"));
    for (uint32_t n : {127u, 129u}) {
        JxVariant wrong;
        wrong.makeArray();
        for (uint32_t i = 0; i < n; ++i) wrong.append(table.at(i % 128));
        form.readIrUuidSection(wrong);
        EXPECT_EQ(str(value(-1, "irUuidTable", "002")), "abc") << n;
    }
    form.readIrUuidSection(table);
    EXPECT_EQ(str(value(-1, "irUuidTable", "002")), "xyz");
    EXPECT_EQ(str(value(-1, "irUuidTable", "127")), "");
}

TEST_F(SectionsTest, SnapshotsWithDefaultsAndClamps) {
    set(-1, "global", "@current_snapshot", JxVariant(uint32_t(3)));
    set(-1, "snapshot1", "@pedalstate", JxVariant(int32_t(7)));
    set(-1, "snapshot1", "@ledcolor", JxVariant(int32_t(12)));
    set(-1, "snapshot2", "@ledcolor", JxVariant(int32_t(11)));
    set(-1, "snapshot0", "blocks.dsp0.block1", JxVariant(false));
    set(0, "block0", "@no_snapshot_bypass", JxVariant(true));
    JxBuffer out;
    ASSERT_EQ(form.writeSnapshotsSection(out), 0);
    const JxVariant s = unpacked(out);
    EXPECT_EQ(tag(s, 6).toUInt32(), 3u);
    const JxVariant& snaps = tag(s, 10);
    ASSERT_EQ(snaps.count(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(tag(snaps.at(i), 0).toBool());
        EXPECT_EQ(str(tag(snaps.at(i), 4)), "SNAPSHOT " + std::to_string(i + 1));
        EXPECT_FLOAT_EQ(variantToFloat(tag(snaps.at(i), 5), 0), 120.0f);
        EXPECT_EQ(tag(snaps.at(i), 1).count(), 19u);
        EXPECT_EQ(tag(snaps.at(i), 2).count(), 64u);
    }
    EXPECT_EQ(tag(snaps.at(0), 11).toUInt32(), 2u);
    EXPECT_EQ(tag(snaps.at(1), 11).toUInt32(), 2u);    // 7 is out of range
    EXPECT_EQ(tag(snaps.at(1), 12).toUInt32(), 0u);    // 12 is out of range
    EXPECT_EQ(tag(snaps.at(2), 12).toUInt32(), 11u);
    const JxVariant& states = tag(snaps.at(0), 3);
    EXPECT_FALSE(states.at(2).at(1).toBool());          // block1 at position 1, off in snapshot 0
    EXPECT_TRUE(states.at(4).at(1).toBool());           // block0 from its own "@enabled"
    EXPECT_TRUE(states.at(0).at(1).toBool());
    const JxVariant& bypass = tag(s, 13);
    EXPECT_FALSE(bypass.at(4).toBool());                // block0 does not follow snapshots
    EXPECT_TRUE(bypass.at(2).toBool());
    EXPECT_TRUE(bypass.at(11).toBool());

    JxKasmoPreset back(JxKasmoPreset::kDeviceKasmo, 7, &defs);
    back.assign(preset);
    KasmoPresetForm(back).readSnapshotsSection(s);
    JxVariant v;
    back.getParamValue(-1, "global", "@current_snapshot", v);
    EXPECT_EQ(v.type(), JxVariant::kUInt32);
    EXPECT_EQ(v.toUInt32(), 3u);
    back.getParamValue(-1, "snapshot1", "@pedalstate", v);
    EXPECT_EQ(v.toInt32(), 2);
    back.getParamValue(0, "block0", "@no_snapshot_bypass", v);
    EXPECT_TRUE(v.toBool());
    // Slot 3 is claimed by block2 and block9: its state goes to the first only.
    EXPECT_TRUE(back.getParamValue(-1, "snapshot0", "blocks.dsp0.block2", v));
    EXPECT_FALSE(back.getParamValue(-1, "snapshot0", "blocks.dsp0.block9", v));
}

TEST_F(SectionsTest, SnapshotControllerValuesFollowTheSlotTable) {
    // Slot 5 stands for block2's Index; tag 2 entries refer to it.
    JxKasmoPreset::AssignSlotTable& t = preset.assignSlotTable();
    t.reset();
    t.assignSlotKeys[5] = "dsp0.block2.Index";
    auto triple = [](bool fs, uint32_t slot, const JxVariant& v) {
        JxVariant a;
        a.makeArray();
        a.append(JxVariant(fs));
        a.append(JxVariant(uint64_t(slot)));
        a.append(v);
        return a;
    };
    JxVariant s, snap, values, states;
    s.makeDictionary();
    snap.makeDictionary();
    values.makeArray();
    values.append(triple(true, 5, JxVariant(0.75f)));
    values.append(triple(true, 6, JxVariant(0.5f)));    // no key: skipped
    values.append(triple(true, 64, JxVariant()));
    snap[JxVariant(uint32_t(2))] = values;
    states.makeArray();
    for (int i = 0; i < 12; ++i) states.append(offOn(false));
    snap[JxVariant(uint32_t(3))] = states;
    JxVariant list;
    list.makeArray();
    for (int i = 0; i < 5; ++i) list.append(snap);
    s[JxVariant(uint32_t(10))] = list;
    form.readSnapshotsSection(s);

    EXPECT_TRUE(value(-1, "snapshot1", "controllers.dsp0.block2.Index.@fs_enabled").toBool());
    EXPECT_FLOAT_EQ(variantToFloat(value(-1, "snapshot1", "controllers.dsp0.block2.Index.@value"), 0), 0.75f);
    EXPECT_TRUE(has(-1, "snapshot4", "@valid"));       // as many groups as the section holds
    EXPECT_FALSE(value(-1, "snapshot0", "blocks.dsp0.block1").toBool());
    EXPECT_FALSE(has(-1, "snapshot0", "blocks.dsp0.input"));

    // Writing: slot 5 in the table, snapshot 1 with its own value, the others
    // with the model default and the table's switch state.
    t.controllerSlots[0] = 5;
    t.controllerSlotCount = 1;
    set(-1, "controller", "dsp0.block2.Index.@fs_enabled", JxVariant(true));
    set(-1, "snapshot1", "controllers.dsp0.block2.Index.@value", JxVariant(int32_t(300)));
    preset.removeParam(-1, "snapshot1", "controllers.dsp0.block2.Index.@fs_enabled");
    for (const char* g : {"snapshot0", "snapshot2", "snapshot3"}) preset.removeParam(-1, g, "controllers");
    JxBuffer out;
    ASSERT_EQ(form.writeSnapshotsSection(out), 0);
    const JxVariant w = unpacked(out);
    EXPECT_EQ(tag(w, 8).toUInt32(), 1u);
    const JxVariant& own = tag(tag(w, 10).at(1), 2).at(0);
    EXPECT_FALSE(own.at(0).toBool());
    EXPECT_EQ(own.at(1).toUInt32(), 5u);
    EXPECT_EQ(own.at(2).toInt32(), 128);                 // checked against the parameter's range
    const JxVariant& fallback = tag(tag(w, 10).at(2), 2).at(0);
    EXPECT_TRUE(fallback.at(0).toBool());
    EXPECT_EQ(fallback.at(2).toInt32(), 0);
    EXPECT_EQ(tag(tag(w, 10).at(2), 2).at(1).at(1).toUInt32(), 64u);
}

}  // namespace

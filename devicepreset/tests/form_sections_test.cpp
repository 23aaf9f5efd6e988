// Sections 7, 5, 6, 10 and 12, and the slot and parameter references the
// sections share.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "FormFixture.h"
#include "devicepreset/DeviceFormFrame.h"
#include "devicepreset/FlowCodec.h"
#include "testsupport/Joined.h"

using namespace formtest;

namespace {

// Tags are looked up as 32-bit unsigned variants, the key form the sections use. The result is a
// reference into the tree, so the tree has to outlive it.
const JxVariant& tag(const JxVariant& tree, uint32_t t) { return tree[JxVariant(t)]; }

// A packed section as the unit's reader sees it.
JxVariant unpacked(const JxBuffer& bytes) {
    JxVariant tree;
    // The return value is the number of bytes consumed, so comparing it with the length also fails
    // a section that parses but leaves bytes over.
    EXPECT_EQ(readMsgPack(bytes.data(), bytes.length(), tree, false), bytes.length());
    return tree;
}

// A value's packed bytes as text: equal for equal trees, map keys in order.
std::string packedText(const JxVariant& v) {
    JxBuffer bytes;
    // The flags are 0 here, while snapshotContent passes kMsgPackFixedWidthValues. This text is
    // therefore not the one to use where a change of integer width has to show.
    EXPECT_TRUE(writeMsgPack(v, bytes, 0));
    std::string text;
    // High nibble first, so the byte 0x4B becomes "4b".
    for (uint32_t i = 0; i < bytes.length(); ++i) text += "0123456789abcdef"[bytes.data()[i] >> 4], text += "0123456789abcdef"[bytes.data()[i] & 15];
    return text;
}

// The shape of one flow slot's entry under snapshot tag 3, a pair whose element 1 is the switch
// the tests look at. Element 0 stays false.
JxVariant offOn(bool on) {
    JxVariant a;
    a.makeArray();
    a.append(JxVariant(false));
    a.append(JxVariant(on));
    return a;
}

// The flow all the tests here start from. A block's slot is its position plus one, so block1,
// block2 and block0 at positions 1, 2 and 3 take slots 2, 3 and 4, with the input at slot 0 and
// the output at 11. Changing a position here shifts the slot numbers expected further down.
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

// Covers both directions of the slot mapping. They are not exact inverses: block9 has the same
// position as block2, but slot 3 leads back to block2.
TEST_F(SectionsTest, SlotsAndGroups) {
    // The result is -1 both for block5, which exists without a position, and for block7, which was
    // never added, so a caller can't tell the two apart by it.
    struct { const char* group; int32_t slot; } slots[] = {
        {"input", 0}, {"output", 11}, {"block0", 4}, {"block5", -1}, {"block7", -1},
    };
    for (auto& c : slots) EXPECT_EQ(form.slotForGroup(c.group), c.slot) << c.group;
    // Slot 5 is inside the flow but unclaimed, while 12 and -1 lie outside it. All three are
    // failed lookups and are marked by an empty name, which the loop turns into the expected
    // false.
    struct { int32_t slot; const char* group; } groups[] = {
        {0, "input"}, {11, "output"}, {3, "block2"}, {4, "block0"}, {5, ""}, {12, ""}, {-1, ""},
    };
    for (auto& c : groups) {
        // The key starts with text in it, so a failed lookup passes only if it clears the key
        // instead of leaving the caller's old value.
        JxString key("junk");
        EXPECT_EQ(form.groupForSlot(c.slot, key), *c.group != 0) << c.slot;
        EXPECT_EQ(str(JxVariant(key)), c.group) << c.slot;
    }
    JxVariant cursor;
    cursor.makeDictionary();
    // Tag 98 holds the cursor's slot. Slot 2 is position 1, which is block1.
    cursor[JxVariant(uint32_t(98))] = JxVariant(uint64_t(2));
    JxString key;
    EXPECT_TRUE(form.groupForCursorValue(cursor, key));
    EXPECT_EQ(str(JxVariant(key)), "block1");
    // A nil cursor is no failure: the lookup still succeeds and falls back to the input.
    EXPECT_TRUE(form.groupForCursorValue(JxVariant(), key));
    EXPECT_EQ(str(JxVariant(key)), "input");
}

TEST_F(SectionsTest, ParameterReferences) {
    // The slot is filled in before the parameter is found, so "Nothing" on block0 fails but still
    // reports slot 4, while the missing block7 reports -1. "@mic" and "@trails" both get attribute
    // index 0, so which one is meant depends on the model in the slot.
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
        // Both outputs start with values no case expects together, so a failing call also has to
        // set the slot, the index and the flag.
        DeviceParamRef ref{9, true};
        EXPECT_EQ(form.makeParamRef(info, c.group, c.param, slot, ref), c.ok) << c.group << c.param;
        EXPECT_EQ(slot, c.slot) << c.group << c.param;
        EXPECT_EQ(ref.paramIndex, c.index) << c.group << c.param;
        EXPECT_EQ(ref.isAttribute, c.attribute) << c.group << c.param;
        // "@enabled" yields index 0 without the attribute flag, the same form as a reference to
        // parameter 0. The reference alone can't lead back to the name, so it is left out of the
        // round trip.
        if (!c.ok || c.param == std::string("@enabled")) continue;
        JxString group, param;
        ASSERT_TRUE(form.resolveParamRef(info, slot, &ref, group, param));
        EXPECT_EQ(str(JxVariant(group)), c.group);
        EXPECT_EQ(str(JxVariant(param)), c.param);
    }
    // An attribute of a model with neither "@mic" nor "@trails".
    JxString group, param;
    // Slot 4 is block0, so the slot itself is good and the refusal comes from the attribute alone.
    // The group name has to stay empty then, although the block is known.
    DeviceParamRef attr{0, true};
    EXPECT_FALSE(form.resolveParamRef(info, 4, &attr, group, param));
    EXPECT_EQ(str(JxVariant(group)), "");

    JxVariant tree;
    DeviceParamRef{7, false}.write(tree);
    // Starts with the opposite flag and another index than the reference written, so both members
    // must really come from the tree.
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
    // The plain code and its "-1" form give the same device id, "-2" gives the next one, and an
    // unknown code gives -1.
    for (const char* code : {"K52", "K52-1", "K52-2", "K53"}) {
        JxVariant m = meta;
        m[JxVariant(uint32_t(36))] = wire(JxVariant(code));
        // The outputs start at 0, so the unknown code has to store -1 actively. The version is
        // still read in that case.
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
    // A preset without model definitions. The same variant is written to again and its count falls
    // from 14 to 13, which shows that the writer starts the dictionary afresh and does not add to
    // what is there.
    JxKasmoPreset bare(JxKasmoPreset::kDeviceKasmo, 0, nullptr);
    KasmoPresetForm(bare).writeGlobalParamsSection(globals);
    EXPECT_EQ(globals.count(), 13u);
    EXPECT_EQ(globals[makeTagKey(0, 30)].toInt32(), 0);
    JxVariant tempo;
    tempo.makeDictionary();
    // Tag 16 is the tempo. 500 is above the model's range, so the value stored is the upper limit,
    // 300.
    tempo[JxVariant(uint32_t(16))] = JxVariant(500.0f);
    form.readGlobalParamsSection(tempo);
    EXPECT_FLOAT_EQ(variantToFloat(value(-1, "global", "@tempo"), 0), 300.0f);   // clamped by the model

    set(-1, "global", "@cursor_group", JxVariant("block5"));
    JxVariant cursor;
    form.writeCursorSection(cursor);
    // block5 has no slot to write, so the cursor falls back to slot 0. Reading that back gives
    // "input", which means a cursor on an unplaced block does not survive a round trip.
    EXPECT_EQ(cursor[makeTagKey(0, 98)].toUInt32(), 0u);
    form.readCursorSection(wire(cursor));
    EXPECT_EQ(str(value(-1, "global", "@cursor_group")), "input");

    JxBuffer uuids;
    set(-1, "irUuidTable", "002", JxVariant("abc"));
    ASSERT_EQ(form.writeIrUuidSection(uuids), 0);
    JxVariant table = unpacked(uuids);
    // All 128 places are written although one was set. This is an assertion that stops the test
    // because the table is indexed and changed right below.
    ASSERT_EQ(table.count(), 128u);
    table.at(2) = wire(JxVariant("xyz"));
    // One entry too few and one too many. The reader takes a table of exactly 128 entries and
    // otherwise changes nothing, so "abc" has to survive both although the wrong tables carry
    // "xyz" at place 2.
    for (uint32_t n : {127u, 129u}) {
        JxVariant wrong;
        wrong.makeArray();
        // The modulo lets the 129-entry table reuse entry 0 as its last one, so its entries are
        // all well formed and the count is the sole thing wrong with it.
        for (uint32_t i = 0; i < n; ++i) wrong.append(table.at(i % 128));
        form.readIrUuidSection(wrong);
        EXPECT_EQ(str(value(-1, "irUuidTable", "002")), "abc") << n;
    }
    form.readIrUuidSection(table);
    EXPECT_EQ(str(value(-1, "irUuidTable", "002")), "xyz");
    EXPECT_EQ(str(value(-1, "irUuidTable", "127")), "");
}

namespace {

using Bytes = std::vector<uint8_t>;

// A packed IR table: an array header (3 bytes for the count unless given)
// and each slot's bytes as they are.
Bytes irTable(const std::vector<Bytes>& slots, Bytes head = {}) {
    // The default header is the 16-bit array form whatever the count: 128 slots give 0xDC 0x00
    // 0x80. A case that wants another header passes its bytes as head, and nothing checks those
    // against the number of slots.
    Bytes out = head.empty() ? Bytes{0xDC, uint8_t(slots.size() >> 8), uint8_t(slots.size())} : head;
    for (const Bytes& slot : slots) out.insert(out.end(), slot.begin(), slot.end());
    return out;
}

// Empty slots but two, as the writer packs them.
std::vector<Bytes> irSlots(uint32_t n = 128) {
    // Packed text counts its terminating NUL, so an empty slot is a raw of length 1 and "abc" is a
    // raw of length 4.
    std::vector<Bytes> slots(n, Bytes{0xA1, 0x00});
    slots[2] = {0xA4, 'a', 'b', 'c', 0x00};
    // Filling the last slot makes a reader that stops early or loses its place visible. The index
    // follows n, so it is 126, 127 or 128 for the three table sizes used.
    slots[n - 1] = {0xA3, 'i', 'r', 0x00};
    return slots;
}

// The index must be below 128. The cases mostly use slot 3, right after the filled slot 2, so a
// wrongly measured slot shifts everything behind it, up to the text in slot 127.
Bytes irTableWith(uint32_t i, Bytes slot) {
    std::vector<Bytes> slots = irSlots();
    slots[i] = std::move(slot);
    return irTable(slots);
}

}  // namespace

// The IR table read from its bytes ends as the table read from their tree,
// for a preset without a table and one holding one, whatever the bytes.
TEST_F(SectionsTest, IrTableBytesReadAsTheirTree) {
    struct Case {
        std::string what;
        Bytes bytes;
    };
    // The cases vary the header, the count, the root's type, the type of one slot and the places a
    // NUL can take in its text. In the last one the final slot claims 9 bytes where 3 follow, so
    // the read would run past the buffer if the length were believed.
    std::vector<Case> cases = {
        {"as written", irTable(irSlots())},
        {"32-bit array header", irTable(irSlots(), {0xDD, 0, 0, 0, 0x80})},
        {"127 slots", irTable(irSlots(127))},
        {"129 slots", irTable(irSlots(129))},
        {"a map", {0x81, 0x02, 0xA2, 'x', 0x00}},
        {"nil", {0xC0}},
        {"no bytes", {}},
        {"slot nil", irTableWith(3, {0xC0})},
        {"slot an integer", irTableWith(3, {0x05})},
        {"slot a flag", irTableWith(3, {0xC3})},
        {"slot an array", irTableWith(3, {0x91, 0xA2, 'x', 0x00})},
        {"slot a map", irTableWith(3, {0x81, 0x01, 0xA2, 'x', 0x00})},
        {"slot an empty raw", irTableWith(3, {0xA0})},
        {"slot without its NUL", irTableWith(3, {0xA2, 'i', 'r'})},
        {"slot NUL first", irTableWith(3, {0xA3, 0x00, 'i', 'r'})},
        {"slot NUL inside", irTableWith(3, {0xA4, 'i', 0x00, 'r', 0x00})},
        {"slot 16-bit raw", irTableWith(3, {0xDA, 0x00, 0x03, 'i', 'r', 0x00})},
        {"slot 32-bit raw", irTableWith(3, {0xDB, 0, 0, 0, 3, 'i', 'r', 0x00})},
        {"slot str 8", irTableWith(3, {0xD9, 0x03, 'i', 'r', 0x00})},
        {"slot bin", irTableWith(3, {0xC4, 0x03, 'i', 'r', 0x00})},
        {"slot 0xC1", irTableWith(3, {0xC1})},
        {"slot raw longer than the bytes", irTableWith(127, {0xA9, 'i', 'r', 0x00})},
    };
    Bytes trailing = irTable(irSlots());
    trailing.push_back(0x01);
    cases.push_back({"a byte after the table", trailing});
    const Bytes whole = irTable(irSlots());
    // Lengths 1 and 2 end inside the header and 3 right after it. Length 8 is the header, two
    // empty slots of 2 bytes and the head byte of slot 2. The last two drop the end of slot 127's
    // text.
    for (size_t len : {size_t(1), size_t(2), size_t(3), size_t(4), size_t(8), whole.size() / 2, whole.size() - 2,
                       whole.size() - 1})
        cases.push_back({"cut to " + std::to_string(len), Bytes(whole.begin(), whole.begin() + len)});

    // Parameter keys are three decimal digits with leading zeros, so 7 is "007". Good for numbers
    // below 1000.
    const auto slotKey = [](uint32_t i) {
        char key[4] = {char('0' + i / 100), char('0' + i / 10 % 10), char('0' + i % 10), 0};
        return std::string(key);
    };
    // The "=" in front keeps a stored empty text, "=", apart from a value that is not there,
    // "absent".
    const auto slotText = [](const JxKasmoPreset& p, const std::string& key) {
        JxVariant v;
        return p.getParamValue(-1, "irUuidTable", key.c_str(), v) ? testsupport::joined({"=", str(v)}) : std::string("absent");
    };
    for (const Case& c : cases) {
        for (const bool held : {false, true}) {
            JxKasmoPreset fromBytes{JxKasmoPreset::kDeviceKasmo, 7, &defs};
            JxKasmoPreset fromTree{JxKasmoPreset::kDeviceKasmo, 7, &defs};
            for (JxKasmoPreset* p : {&fromBytes, &fromTree}) {
                if (held) {
                    // Slot 2 holds text in the written table and slot 3 is empty there, so a full
                    // read replaces both values. Where the read is refused, both have to stay.
                    ASSERT_TRUE(p->setParamValue(-1, "irUuidTable", "002", JxVariant("old"), true));
                    ASSERT_TRUE(p->setParamValue(-1, "irUuidTable", "003", JxVariant("kept"), true));
                }
                // Done after the values are stored, so the flag starts from a known state whatever
                // storing does to it. The fresh presets start modified and the held ones
                // unmodified, which shows a read that wrongly sets the flag as well as one that
                // wrongly clears it.
                p->setModified(!held);
            }
            const uint32_t length = uint32_t(c.bytes.size());
            // The status is 0 for damaged bytes too. A caller can't learn from it that nothing was
            // read.
            EXPECT_EQ(KasmoPresetForm(fromBytes).readIrUuidSection(c.bytes.data(), length), 0) << c.what;
            JxVariant tree;
            // A parse that fails halfway may leave a partial tree behind. Replacing it with nil
            // makes the tree reader see no table at all, which is what the byte reader has to
            // match: no slot stored before the damage was noticed.
            if (readMsgPack(c.bytes.data(), length, tree, false) == 0) tree = JxVariant();
            EXPECT_EQ(KasmoPresetForm(fromTree).readIrUuidSection(tree), 0) << c.what;

            const std::string what = c.what + (held ? ", held" : ", fresh");
            EXPECT_EQ(fromBytes.isModified(), fromTree.isModified()) << what;
            // Runs two past the table's 128 places, so keys "128" and "129" are compared as well
            // for the oversized table.
            for (uint32_t i = 0; i < 130; ++i)
                EXPECT_EQ(slotText(fromBytes, slotKey(i)), slotText(fromTree, slotKey(i))) << what << " " << i;
            // Comparing the two readers alone would also pass if neither stored anything, so the
            // good table is checked against fixed texts too.
            if (c.what == "as written") {
                EXPECT_EQ(slotText(fromBytes, "002"), "=abc") << what;
                EXPECT_EQ(slotText(fromBytes, "003"), "=") << what;
                EXPECT_EQ(slotText(fromBytes, "127"), "=ir") << what;
            }
            if (c.what == "slot 32-bit raw") {
                EXPECT_EQ(slotText(fromBytes, "003"), "=ir") << what;
            }
            // The cut falls behind the head byte of slot 2. Slots 0 and 1 are complete by then,
            // yet the table as a whole is refused and slot 3 keeps its old state.
            if (c.what == "cut to 8") {
                EXPECT_EQ(slotText(fromBytes, "003"), held ? "=kept" : "absent") << what;
            }
        }
    }
}

// Writes a preset with few snapshot values, checks what the writer fills in or corrects, then
// reads the section into a copy.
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
    // Four snapshots are written although the preset has values for three of them. Missing names
    // count from 1, so snapshot 0 is "SNAPSHOT 1".
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(tag(snaps.at(i), 0).toBool());
        EXPECT_EQ(str(tag(snaps.at(i), 4)), "SNAPSHOT " + std::to_string(i + 1));
        EXPECT_FLOAT_EQ(variantToFloat(tag(snaps.at(i), 5), 0), 120.0f);
        // These tables have a fixed size, 19 and 64 entries, however few are in use.
        EXPECT_EQ(tag(snaps.at(i), 1).count(), 19u);
        EXPECT_EQ(tag(snaps.at(i), 2).count(), 64u);
    }
    // No pedal state was set for snapshot 0, so 2 is the default. The out-of-range 7 below ends at
    // the same value.
    EXPECT_EQ(tag(snaps.at(0), 11).toUInt32(), 2u);
    EXPECT_EQ(tag(snaps.at(1), 11).toUInt32(), 2u);    // 7 is out of range
    EXPECT_EQ(tag(snaps.at(1), 12).toUInt32(), 0u);    // 12 is out of range
    // 11 is kept where 12 became 0, so 11 is the highest colour accepted.
    EXPECT_EQ(tag(snaps.at(2), 12).toUInt32(), 11u);
    // Indexed by flow slot, not by position or block number: block1 at position 1 is entry 2.
    const JxVariant& states = tag(snaps.at(0), 3);
    EXPECT_FALSE(states.at(2).at(1).toBool());          // block1 at position 1, off in snapshot 0
    EXPECT_TRUE(states.at(4).at(1).toBool());           // block0 from its own "@enabled"
    EXPECT_TRUE(states.at(0).at(1).toBool());
    // Tag 13 says that a slot follows snapshots, the reverse of "@no_snapshot_bypass". It is
    // turned round on writing and again on reading, so block0's true is written as false and comes
    // back as true.
    const JxVariant& bypass = tag(s, 13);
    EXPECT_FALSE(bypass.at(4).toBool());                // block0 does not follow snapshots
    EXPECT_TRUE(bypass.at(2).toBool());
    EXPECT_TRUE(bypass.at(11).toBool());

    JxKasmoPreset back(JxKasmoPreset::kDeviceKasmo, 7, &defs);
    // The copy brings the flow along. The reader needs it to turn slot numbers into group names,
    // as the section holds no names for the blocks.
    back.assign(preset);
    KasmoPresetForm(back).readSnapshotsSection(s);
    JxVariant v;
    back.getParamValue(-1, "global", "@current_snapshot", v);
    // The integer type is checked as well as the number, since the value was set as a 32-bit
    // unsigned one and has to come back as such.
    EXPECT_EQ(v.type(), JxVariant::kUInt32);
    EXPECT_EQ(v.toUInt32(), 3u);
    back.getParamValue(-1, "snapshot1", "@pedalstate", v);
    // The copy held the original 7, so 2 proves that the corrected value from the section replaced
    // it.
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
    // One controller entry under tag 2: switch, number in the slot table, value. That number has
    // nothing to do with the flow slots that index tag 3.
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
    // 64 is the number the writer puts in unused entries, so this one is free and carries nil.
    values.append(triple(true, 64, JxVariant()));
    snap[JxVariant(uint32_t(2))] = values;
    states.makeArray();
    for (int i = 0; i < 12; ++i) states.append(offOn(false));
    snap[JxVariant(uint32_t(3))] = states;
    JxVariant list;
    list.makeArray();
    // The same snapshot five times, one more than the writer produces, to show that the reader
    // goes by the list's length.
    for (int i = 0; i < 5; ++i) list.append(snap);
    s[JxVariant(uint32_t(10))] = list;
    form.readSnapshotsSection(s);

    EXPECT_TRUE(value(-1, "snapshot1", "controllers.dsp0.block2.Index.@fs_enabled").toBool());
    EXPECT_FLOAT_EQ(variantToFloat(value(-1, "snapshot1", "controllers.dsp0.block2.Index.@value"), 0), 0.75f);
    EXPECT_TRUE(has(-1, "snapshot4", "@valid"));       // as many groups as the section holds
    EXPECT_FALSE(value(-1, "snapshot0", "blocks.dsp0.block1").toBool());
    // Flow slot 0 has a switch in the section too, but states are stored for blocks and not for
    // the input.
    EXPECT_FALSE(has(-1, "snapshot0", "blocks.dsp0.input"));

    // Writing: slot 5 in the table, snapshot 1 with its own value, the others
    // with the model default and the table's switch state.
    t.controllerSlots[0] = 5;
    t.controllerSlotCount = 1;
    set(-1, "controller", "dsp0.block2.Index.@fs_enabled", JxVariant(true));
    set(-1, "snapshot1", "controllers.dsp0.block2.Index.@value", JxVariant(int32_t(300)));
    // The snapshot keeps a value but loses its switch. The writer then gives false and not the
    // table's true, so the fallback to the table applies to a snapshot without the controller, not
    // to a single missing part.
    preset.removeParam(-1, "snapshot1", "controllers.dsp0.block2.Index.@fs_enabled");
    // The read above filled these groups, so their controllers have to go before the fallback can
    // be seen.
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
    // One controller is in use, so entry 1 is already free and carries the slot number 64.
    EXPECT_EQ(tag(tag(w, 10).at(2), 2).at(1).at(1).toUInt32(), 64u);
}

// Reading snapshots stores every controller value and block state as storing
// each under its dotted key does, also where a slot's key is no plain path or
// the group already holds values in the way.
TEST_F(SectionsTest, SnapshotReadStoresAsEachDottedKeyWould) {
    struct Case {
        const char* what;
        std::vector<const char*> keys;                       // slot 0, 1, ...
        std::vector<std::pair<const char*, JxVariant>> before;   // snapshot1 values already there
    };
    // Each row is chosen so that dotted keys meet: a key that is a prefix of another, a component
    // of digits, an empty component, or an older value where a group is needed. No result is
    // written down here; storing the keys one by one sets the expectation.
    const Case cases[] = {
        {"block parameter", {"dsp0.block2.Index"}, {}},
        {"global parameter and a block's own key", {"global.Tempo", "dsp0.block2", "dsp0.block2.Index"}, {}},
        {"decimal component", {"dsp0.block2.3", "dsp0.block2.Index"}, {}},
        {"empty component", {"dsp0..Index", "dsp0.block2.Index"}, {}},
        {"a key under another's value", {"dsp0.block2.Index", "dsp0.block2.Index.@value"}, {}},
        {"a value in the way", {"dsp0.block2.Index", "dsp0.block1.Mix"},
         {{"controllers.dsp0.block1", JxVariant(int32_t(5))}}},
        {"an array in the way", {"dsp0.block2.Index"}, {{"controllers.dsp0.0", JxVariant(true)}}},
        {"block states already there", {"dsp0.block2.Index"}, {{"blocks.dsp0.block1", JxVariant(true)}}},
    };
    for (const Case& c : cases) {
        JxKasmoPreset start(JxKasmoPreset::kDeviceKasmo, 7, &defs);
        start.assign(preset);
        start.setModified(true);
        // Placed before the copies are made, so both the preset read into and the one filled by
        // hand meet the same obstacles.
        for (const auto& [key, v] : c.before) start.setParamValue(-1, "snapshot1", key, v, true);
        JxKasmoPreset::AssignSlotTable& t = start.assignSlotTable();
        t.reset();
        JxVariant section, snapshots;
        section.makeDictionary();
        snapshots.makeArray();
        for (uint32_t i = 0; i < 4; ++i) {
            JxVariant snap, values, states;
            snap.makeDictionary();
            values.makeArray();
            for (uint32_t slot = 0; slot < c.keys.size(); ++slot) {
                JxVariant triple;
                triple.makeArray();
                // Alternates by slot and snapshot: snapshot 0 switches slot 0 on and slot 1 off,
                // snapshot 1 the other way round. A switch stored in the wrong place therefore
                // shows.
                triple.append(JxVariant(slot % 2 == i % 2));
                triple.append(JxVariant(uint64_t(slot)));
                // The number names its place, for example 21 for slot 1 of snapshot 2.
                triple.append(JxVariant(float(i * 10 + slot)));
                values.append(triple);
            }
            snap[JxVariant(uint32_t(2))] = values;
            states.makeArray();
            // The loop that stores the states one by one further down repeats this formula, so the
            // two must be changed together.
            for (uint32_t s = 0; s < 12; ++s) states.append(offOn((s + i) % 3 == 0));
            snap[JxVariant(uint32_t(3))] = states;
            snapshots.append(snap);
        }
        section[JxVariant(uint32_t(10))] = snapshots;
        for (uint32_t slot = 0; slot < c.keys.size(); ++slot) t.assignSlotKeys[slot] = c.keys[slot];

        JxKasmoPreset read(JxKasmoPreset::kDeviceKasmo, 7, &defs);
        read.assign(start);
        read.setModified(true);
        // The keys are set again on the copy, so the test does not depend on whether assign
        // carries the slot table over.
        read.assignSlotTable().reset();
        for (uint32_t slot = 0; slot < c.keys.size(); ++slot) read.assignSlotTable().assignSlotKeys[slot] = c.keys[slot];
        KasmoPresetForm(read).readSnapshotsSection(section);

        // The same values stored one by one under their dotted keys. Flow
        // slots 2, 3 and 4 hold block1, block2 (before block9) and block0.
        JxKasmoPreset each(JxKasmoPreset::kDeviceKasmo, 7, &defs);
        each.assign(start);
        each.setModified(true);
        // Null where no block sits: slots 0 and 1 by name, 5 to 11 because the rest of the array
        // is zero-filled. Those states are skipped, as the reader stores nothing for them.
        const char* const slotBlock[12] = {nullptr, nullptr, "block1", "block2", "block0"};
        for (uint32_t i = 0; i < 4; ++i) {
            const JxString g = JxString::formatted("snapshot%u", i);
            each.groupForWriting(-1, JxVariant(g));
            for (uint32_t slot = 0; slot < c.keys.size(); ++slot) {
                const JxVariant& triple = section[JxVariant(uint32_t(10))].at(i)[JxVariant(uint32_t(2))].at(slot);
                // Switch first, then value, then the block states after all controllers. The order
                // matters: where keys collide an earlier store can block or change a later one,
                // and the order of the two parameters is compared at the end.
                each.setParamValue(-1, JxVariant(g), JxVariant(JxString::formatted("controllers.%s.@fs_enabled", c.keys[slot])),
                                   triple.at(0), true);
                each.setParamValue(-1, JxVariant(g), JxVariant(JxString::formatted("controllers.%s.@value", c.keys[slot])),
                                   triple.at(2), true);
            }
            for (uint32_t s = 0; s < 12; ++s) {
                if (!slotBlock[s]) continue;
                each.setParamValue(-1, JxVariant(g), JxVariant(JxString::formatted("blocks.dsp0.%s", slotBlock[s])),
                                   JxVariant((s + i) % 3 == 0), true);
            }
        }

        for (uint32_t i = 0; i < 4; ++i) {
            const JxString g = JxString::formatted("snapshot%u", i);
            for (const char* key : {"controllers", "blocks"}) {
                JxVariant got, want;
                // The two results are compared with each other and not with true, since a preset
                // lacking the parameter is right if both lack it.
                EXPECT_EQ(read.getParamValue(-1, JxVariant(g), key, got), each.getParamValue(-1, JxVariant(g), key, want))
                    << c.what << " " << g.cString() << " " << key;
                EXPECT_EQ(packedText(got), packedText(want)) << c.what << " " << g.cString() << " " << key;
            }
            // The two parameters stand in the same order.
            JxVariantArray gotKeys, wantKeys;
            read.getParamKeys(-1, JxVariant(g), gotKeys, false);
            each.getParamKeys(-1, JxVariant(g), wantKeys, false);
            // Keeps the two names of interest and drops the others, giving for instance
            // "controllers blocks ".
            auto order = [](const JxVariantArray& keys) {
                std::string o;
                for (uint32_t k = 0; k < keys.count(); ++k) {
                    const JxString text = keys.at(k).toString();
                    if (text == "controllers" || text == "blocks") o += std::string(text.cString()) + " ";
                }
                return o;
            };
            EXPECT_EQ(order(gotKeys), order(wantKeys)) << c.what << " " << g.cString();
        }
    }
}


// Pieces of a packed snapshots section, put together in any order and form.
using Entries = std::vector<std::pair<Bytes, Bytes>>;

// Up to 15 entries fit the one-byte header, so 8 entries give 0x88, and more take the 16-bit form.
// Entries are packed as given, repeats included, which a dictionary could not express.
Bytes mapOf(const Entries& entries) {
    const size_t n = entries.size();
    Bytes out = n < 16 ? Bytes{uint8_t(0x80 | n)} : Bytes{0xDE, uint8_t(n >> 8), uint8_t(n)};
    for (const auto& [key, value] : entries) {
        out.insert(out.end(), key.begin(), key.end());
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

// The same rule as for maps: 12 items give 0x9C, 16 or more the header 0xDC with a 16-bit count.
Bytes arrayOf(const std::vector<Bytes>& items) {
    const size_t n = items.size();
    Bytes out = n < 16 ? Bytes{uint8_t(0x90 | n)} : Bytes{0xDC, uint8_t(n >> 8), uint8_t(n)};
    for (const Bytes& item : items) out.insert(out.end(), item.begin(), item.end());
    return out;
}

// One byte is the whole number in this packing up to 127. A larger tag would turn into another
// type byte, which is why the key 256 is spelled out where it is used.
Bytes tagBytes(uint32_t t) { return Bytes{uint8_t(t)}; }

// The value under key replaced (every entry of it), or added last.
Entries with(Entries entries, const Bytes& key, const Bytes& value) {
    bool found = false;
    for (auto& entry : entries)
        if (entry.first == key) entry.second = value, found = true;
    // Keys are compared as bytes, so a tag 4 packed in a wider form is not found and the entry
    // goes to the end.
    if (!found) entries.emplace_back(key, value);
    return entries;
}

Entries without(Entries entries, const Bytes& key) {
    std::erase_if(entries, [&](const auto& entry) { return entry.first == key; });
    return entries;
}

// A snapshot as the writer lays it out, small: a stand-in table, a used
// slot (0), a slot without a key (2), a free entry, then the flow slots'
// switches. Slot 0 and 3 have keys in the test's slot table.
Entries snapshotEntries(uint32_t i, uint32_t flowSlots = 12) {
    // Reads as [false, 64, nil], the free entry of a controller table.
    const Bytes free{0x93, 0xC2, 0x40, 0xC0};
    std::vector<Bytes> pairs;
    // Off where slot plus snapshot is divisible by 3, so slot 2 is off in snapshot 1 and the
    // pattern moves on with each snapshot.
    for (uint32_t s = 0; s < flowSlots; ++s) pairs.push_back({0x92, 0xC2, uint8_t((s + i) % 3 ? 0xC3 : 0xC2)});
    // Several values carry i, so a snapshot stored under the wrong number shows. In the
    // controller's float i sits in the lowest bits, which keeps all of them close to 0.75 yet
    // different. The name takes i as a single digit, so i has to stay below 10.
    return {
        {tagBytes(0), {0xC3}},
        {tagBytes(1), {0x92, 0x01, 0x02}},
        {tagBytes(2), arrayOf({Bytes{0x93, 0xC3, 0x00, 0xCA, 0x3F, 0x40, 0x00, uint8_t(i)},   // 0.75 and a bit
                               Bytes{0x93, 0xC2, 0x02, 0x05}, free, Bytes{0x93, 0xC2, 0x03, uint8_t(i)}})},
        {tagBytes(3), arrayOf(pairs)},
        {tagBytes(4), {0xA4, 'S', 'N', uint8_t('0' + i), 0x00}},
        {tagBytes(5), {0xCA, 0x42, 0xF0, 0x00, 0x00}},   // 120.0
        {tagBytes(11), {uint8_t(i % 3)}},
        {tagBytes(12), {uint8_t(i + 4)}},
    };
}

Entries sectionEntries(const std::vector<Bytes>& snapshots, uint32_t flowSlots = 12) {
    std::vector<Bytes> bypass;
    // Slot 4 alone does not follow snapshots. Tag 9 below stays 12 also when fewer flow slots are
    // given.
    for (uint32_t s = 0; s < flowSlots; ++s) bypass.push_back({uint8_t(s == 4 ? 0xC2 : 0xC3)});
    return {{tagBytes(6), {0x02}}, {tagBytes(7), {0x00}}, {tagBytes(8), {0x01}},
            {tagBytes(9), {0x0C}}, {tagBytes(10), arrayOf(snapshots)}, {tagBytes(13), arrayOf(bypass)}};
}

std::vector<Bytes> snapshots(uint32_t n, uint32_t flowSlots = 12) {
    std::vector<Bytes> list;
    for (uint32_t i = 0; i < n; ++i) list.push_back(mapOf(snapshotEntries(i, flowSlots)));
    return list;
}

// A section of two snapshots, the second's entries given.
Bytes withSnapshot1(const Entries& one) {
    std::vector<Bytes> list = snapshots(2);
    list[1] = mapOf(one);
    return mapOf(sectionEntries(list));
}

// What a snapshots read can change, integers in their own widths, keys in
// their order: the global-level groups whole, each flow group's snapshot
// bypass, and the modified flag.
std::string snapshotContent(const JxKasmoPreset& p) {
    JxVariant all;
    all.makeDictionary();
    // The global group is added by a call of its own, as the current snapshot is stored there and
    // must be part of the text.
    p.groupsToVariant(-1, all);
    if (const JxEdLibParamGroup* global = p.findGroup(-1, JxVariant("global")))
        JxKasmoPreset::groupToVariant(*global, "global", all);
    JxVariant bypass;
    bypass.makeArray();
    for (const char* g : {"input", "output", "block0", "block1", "block2", "block5", "block9"}) {
        const JxEdLibParamGroup* group = p.findGroup(0, JxVariant(g));
        // A missing group and a group without the value both end as "absent", so a stored false
        // stays distinct from nothing stored.
        const JxVariant* v = group ? group->findParamValue(JxVariant("@no_snapshot_bypass")) : nullptr;
        bypass.append(v ? *v : JxVariant("absent"));
    }
    all[JxVariant("flow bypass")] = bypass;
    JxBuffer bytes;
    EXPECT_TRUE(writeMsgPack(all, bytes, kMsgPackFixedWidthValues));
    return std::string(p.isModified() ? "modified " : "unmodified ") +
           std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length());
}

std::string hexText(const std::string& bytes) {
    std::string text;
    // The cast comes before the shift because char may be signed: a byte such as 0xC3 would
    // otherwise give a negative index.
    for (const char c : bytes) text += "0123456789abcdef"[uint8_t(c) >> 4], text += "0123456789abcdef"[c & 15];
    return text;
}

// The snapshots section read from its bytes ends as the section read from
// their tree, for a preset holding snapshots and one without, whatever the
// bytes; inside a form, the content read refuses what the whole read does.
TEST_F(SectionsTest, SnapshotBytesReadAsTheirTree) {
    struct Case {
        std::string what;
        Bytes bytes;
    };
    std::vector<Case> cases;   // the first read into both presets, the rest into one
    const Bytes plain = mapOf(sectionEntries(snapshots(4)));
    cases.push_back({"as laid out", plain});
    // Kept apart so that these end up behind the mark that separates the cases read into both
    // presets from those read into the fresh one.
    std::vector<Case> typed;

    // Values of every form in each place a value is converted or stored.
    const std::vector<std::pair<std::string, Bytes>> values = {
        {"nil", {0xC0}}, {"true", {0xC3}}, {"false", {0xC2}}, {"fixint", {0x07}}, {"negative fixint", {0xFD}},
        {"uint 16", {0xCD, 0x01, 0x2C}}, {"int 8", {0xD0, 0x05}}, {"int 32", {0xD2, 0xFF, 0xFE, 0xEE, 0x90}},
        {"int 64", {0xD3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}}, {"float", {0xCA, 0x3F, 0xC0, 0, 0}},
        {"double", {0xCB, 0x40, 0x04, 0, 0, 0, 0, 0, 0}}, {"raw", {0xDA, 0x00, 0x03, 'a', 'b', 0x00}},
        {"empty raw", {0xA0}}, {"raw NUL first", {0xA2, 0x00, 'x'}}, {"array", {0x92, 0x01, 0xC3}},
        {"map", {0x81, 0x01, 0xC3}},
    };
    const Entries one = snapshotEntries(1);
    const auto triples = [](std::vector<Bytes> items) { return arrayOf(items); };
    // Every value form goes into a controller entry, a switch, a snapshot tag, the snapshot
    // itself, a section tag, the bypass list and finally the section as a whole.
    for (const auto& [name, v] : values) {
        for (uint32_t part = 0; part < 3; ++part) {   // slot 0's entry, one part replaced
            Bytes triple{0x93};
            // The untouched parts make [true, 0, 5], and slot 0 has a key, so it is the replaced
            // part that decides what is stored. A good entry for slot 3 follows, which goes wrong
            // if the replaced part is measured wrongly.
            const Bytes parts[3] = {{0xC3}, {0x00}, {0x05}};
            for (uint32_t j = 0; j < 3; ++j) {
                const Bytes& b = j == part ? v : parts[j];
                triple.insert(triple.end(), b.begin(), b.end());
            }
            typed.push_back({"triple part " + std::to_string(part) + " " + name,
                             withSnapshot1(with(one, tagBytes(2), triples({triple, {0x93, 0xC2, 0x03, 0x01}})))});
        }
        std::vector<Bytes> pairs(12, Bytes{0x92, 0xC2, 0xC3});
        // Slot 2 is block1, where the switch gets converted and stored.
        pairs[2] = Bytes{0x92, 0xC2};
        pairs[2].insert(pairs[2].end(), v.begin(), v.end());
        pairs[11] = Bytes{0x92, 0xC2};   // the output's switch is never looked at
        pairs[11].insert(pairs[11].end(), v.begin(), v.end());
        typed.push_back({"switch " + name, withSnapshot1(with(one, tagBytes(3), arrayOf(pairs)))});
        for (uint32_t t : {0u, 1u, 2u, 3u, 4u, 5u, 11u, 12u})
            typed.push_back({"snapshot tag " + std::to_string(t) + " " + name, withSnapshot1(with(one, tagBytes(t), v))});
        std::vector<Bytes> list = snapshots(2);
        list[1] = v;
        typed.push_back({"snapshot " + name, mapOf(sectionEntries(list))});
        for (uint32_t t : {6u, 10u, 13u})
            typed.push_back({"section tag " + std::to_string(t) + " " + name,
                             mapOf(with(sectionEntries(snapshots(2)), tagBytes(t), v))});
        std::vector<Bytes> bypass(14, Bytes{0xC3});
        bypass[2] = v;
        bypass[13] = v;   // past the twelve flow slots
        typed.push_back({"bypass " + name, mapOf(with(sectionEntries(snapshots(2)), tagBytes(13), arrayOf(bypass)))});
        typed.push_back({"section " + name, v});
    }

    // Order, repeats, missing and unknown keys, keys of other forms.
    Entries reversed = sectionEntries(snapshots(4));
    std::reverse(reversed.begin(), reversed.end());
    Entries oneReversed = one;
    std::reverse(oneReversed.begin(), oneReversed.end());
    // The repeats differ from the first entries in value and length: current snapshot 2 then 1,
    // two snapshots then three, twelve bypass flags then three. Whichever one the tree keeps, the
    // byte reader has to settle on the same.
    Entries twice = sectionEntries(snapshots(2));
    twice.emplace_back(tagBytes(6), Bytes{0x01});
    twice.emplace_back(tagBytes(10), arrayOf(snapshots(3)));
    twice.emplace_back(tagBytes(13), arrayOf({{0xC2}, {0xC2}, {0xC2}}));
    Entries oneTwice = one;
    for (uint32_t t : {0u, 2u, 3u, 4u, 5u, 11u})
        oneTwice.emplace_back(tagBytes(t), t == 2 ? triples({{0x93, 0xC3, 0x03, 0x09}}) : t == 3 ? arrayOf({}) : Bytes{0xC2});
    // A good list followed by a number under the same tag. A reader that stored the first list at
    // once could no longer take it back.
    Entries lastNoArray = sectionEntries(snapshots(4));
    lastNoArray.emplace_back(tagBytes(10), Bytes{0x05});
    Entries oneLastNoArray = one;
    oneLastNoArray.emplace_back(tagBytes(2), Bytes{0xC0});
    oneLastNoArray.emplace_back(tagBytes(3), Bytes{0x81, 0x01, 0x02});
    oneLastNoArray.emplace_back(tagBytes(4), Bytes{0x05});
    oneLastNoArray.emplace_back(tagBytes(5), Bytes{0x92, 0x01, 0x02});
    Entries oneExtra = one;
    oneExtra.emplace_back(tagBytes(99), Bytes{0x92, 0x01, 0x02});
    // The key is 256, whose low byte is 0, so a reader that cuts keys to one byte would take it
    // for tag 0.
    oneExtra.emplace_back(Bytes{0xCD, 0x01, 0x00}, Bytes{0xC3});
    // The first five are the number 4 in other integer widths, so they may still count as tag 4.
    // The rest only resemble it: a text holding byte 4, -4, the float 4.0, and an array around 4,
    // besides nil and true.
    const std::vector<std::pair<std::string, Bytes>> keyForms = {
        {"uint 8 key", {0xCC, 0x04}}, {"uint 16 key", {0xCD, 0x00, 0x04}}, {"uint 32 key", {0xCE, 0, 0, 0, 4}},
        {"int 8 key", {0xD0, 0x04}}, {"uint 64 key", {0xCF, 0, 0, 0, 0, 0, 0, 0, 4}}, {"text key", {0xA1, 0x04}},
        {"nil key", {0xC0}}, {"negative key", {0xFC}}, {"float key", {0xCA, 0x40, 0x80, 0, 0}},
        {"flag key", {0xC3}}, {"array key", {0x91, 0x04}},
    };
    for (const auto& [name, key] : keyForms) {
        Entries renamed = one;
        for (auto& entry : renamed)
            if (entry.first == tagBytes(4)) entry.first = key;
        cases.push_back({"snapshot " + name, withSnapshot1(renamed)});
        // Here the renamed entry is tag 6, so the section loses its current snapshot and gains a
        // key that is 4 or resembles it.
        Entries section = sectionEntries(snapshots(4));
        for (auto& entry : section)
            if (entry.first == tagBytes(6)) entry.first = key;
        cases.push_back({"section " + name, mapOf(section)});
    }
    // Among these, "16-bit headers" is a whole section written by hand: a map with tag 10, in it a
    // list of one snapshot, and in that tag 4 with the name "z", all with longer headers than
    // their sizes need.
    std::vector<Case> more = {
        {"reversed", mapOf(reversed)},
        {"snapshot reversed", withSnapshot1(oneReversed)},
        {"repeated", mapOf(twice)},
        {"snapshot repeated", withSnapshot1(oneTwice)},
        {"list last no array", mapOf(lastNoArray)},
        {"snapshot last no arrays", withSnapshot1(oneLastNoArray)},
        {"snapshot unknown tags", withSnapshot1(oneExtra)},
        {"no snapshots", mapOf(sectionEntries({}))},
        {"eight snapshots", mapOf(sectionEntries(snapshots(8)))},
        {"nine snapshots", mapOf(sectionEntries(snapshots(9)))},
        {"without current", mapOf(without(sectionEntries(snapshots(4)), tagBytes(6)))},
        {"without list", mapOf(without(sectionEntries(snapshots(4)), tagBytes(10)))},
        {"without bypass", mapOf(without(sectionEntries(snapshots(4)), tagBytes(13)))},
        {"empty snapshot", withSnapshot1({})},
        {"short bypass", mapOf(with(sectionEntries(snapshots(4)), tagBytes(13), arrayOf({{0xC2}, {0xC2}, {0xC2}})))},
        {"triple of two and of four", withSnapshot1(with(one, tagBytes(2), triples({{0x92, 0xC3, 0x00},
                                                                                    {0x94, 0xC3, 0x00, 0x01, 0x02}})))},
        {"pair of three", withSnapshot1(with(one, tagBytes(3), arrayOf({{0x92, 0xC2, 0xC2}, {0x92, 0xC2, 0xC2},
                                                                         {0x93, 0xC2, 0xC2, 0xC2}})))},
        {"slot 64 with a value", withSnapshot1(with(one, tagBytes(2), triples({{0x93, 0xC3, 0x40, 0x81, 0x01, 0x02}})))},
        {"16-bit headers", Bytes{0xDE, 0x00, 0x01, 0x0A, 0xDC, 0x00, 0x01, 0xDE, 0x00, 0x01, 0x04, 0xDA, 0x00, 0x02, 'z', 0x00}},
        {"nil", {0xC0}},
        {"an array", arrayOf(snapshots(1))},
        {"no bytes", {}},
    };
    // Nesting up to the limit and past it under a value no reader looks at.
    for (uint32_t depth : {28u, 29u, 30u}) {
        // The arrays lie inside the section map, the list and the snapshot map, so the innermost
        // one is at level 31, 32 or 33. A reader that skips tag 1 still has to count the levels in
        // it.
        Bytes deep(depth, 0x91);
        deep.push_back(0x01);
        more.push_back({"nested " + std::to_string(depth) + " deep", withSnapshot1(with(one, tagBytes(1), deep))});
    }
    Bytes trailing = plain;
    // 0xC1 is a byte MessagePack never uses, so a reader that looks past the end of the section
    // trips over it.
    trailing.push_back(0xC1);
    more.push_back({"a byte after the section", trailing});
    cases.insert(cases.end(), more.begin(), more.end());
    // The writer's own section, its fixed tables and free entries whole.
    JxBuffer written;
    ASSERT_EQ(form.writeSnapshotsSection(written), 0);
    cases.push_back({"as written", Bytes(written.data(), written.data() + written.length())});
    // Taken before the typed cases and the damaged ones join, so it counts those to be read into
    // both presets.
    const size_t bothWays = cases.size();
    cases.insert(cases.end(), typed.begin(), typed.end());
    // Every cut and every byte replaced by a few type bytes, in a section of
    // two snapshots of the first five flow slots.
    const Bytes small = mapOf(sectionEntries(snapshots(2, 5), 5));
    for (size_t len = 0; len < small.size(); ++len)
        cases.push_back({"cut to " + std::to_string(len), Bytes(small.begin(), small.begin() + long(len))});
    for (size_t at = 0; at < small.size(); ++at) {
        // A map of one entry, nil, the unused byte and a float that swallows the next four bytes.
        // Each changes how much the following bytes belong to it, so the damage spreads beyond the
        // one place.
        for (uint8_t b : {0x81, 0xC0, 0xC1, 0xCA}) {
            Bytes bad = small;
            // Such a case would be the undamaged section again.
            if (bad[at] == b) continue;
            bad[at] = b;
            cases.push_back({"byte " + std::to_string(at) + " " + std::to_string(b), bad});
        }
    }

    // The fixture's flow without models: slots 2, 3 and 4 hold block1,
    // block2 (before block9) and block0, every group switched.
    JxKasmoPreset flow(JxKasmoPreset::kDeviceKasmo, 7, &defs);
    // -1 means that no position is set. Input and output have fixed slots and need none, while
    // block5 stays without a slot.
    for (const auto& [g, position] : {std::pair<const char*, int32_t>{"input", -1}, {"output", -1}, {"block0", 3},
                                      {"block1", 1}, {"block2", 2}, {"block9", 2}, {"block5", -1}}) {
        ASSERT_TRUE(flow.setParamValue(0, g, "@enabled", JxVariant(true), true));
        if (position >= 0) {
            ASSERT_TRUE(flow.setParamValue(0, g, "@position", JxVariant(uint32_t(position)), true));
        }
    }
    JxKasmoPreset held(JxKasmoPreset::kDeviceKasmo, 7, &defs);
    held.assign(flow);
    // Snapshot 5 lies past the four most sections hold but within the eight and nine of two cases,
    // so the comparison also covers an old snapshot the section does not mention.
    for (const char* g : {"snapshot0", "snapshot1", "snapshot5"}) {
        ASSERT_TRUE(held.setParamValue(-1, g, "@name", JxVariant("old"), true));
        ASSERT_TRUE(held.setParamValue(-1, g, "controllers.dsp0.block2.Index.@value", JxVariant(int32_t(3)), true));
        ASSERT_TRUE(held.setParamValue(-1, g, "blocks.dsp0.block1", JxVariant(true), true));
    }
    // An explicit false, which snapshotContent shows differently from the missing value in the
    // other groups.
    ASSERT_TRUE(held.setParamValue(0, "block1", "@no_snapshot_bypass", JxVariant(false), true));
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        for (const bool hold : {false, true}) {
            if (hold && n >= bothWays) break;
            JxKasmoPreset fromBytes{JxKasmoPreset::kDeviceKasmo, 7, &defs};
            JxKasmoPreset fromTree{JxKasmoPreset::kDeviceKasmo, 7, &defs};
            for (JxKasmoPreset* p : {&fromBytes, &fromTree}) {
                p->assign(hold ? held : flow);
                // As in the IR test, the starting flag differs between fresh and held, so setting
                // and clearing are both noticed.
                p->setModified(!hold);
                JxKasmoPreset::AssignSlotTable& t = p->assignSlotTable();
                t.reset();
                t.assignSlotKeys[0] = "dsp0.block2.Index";
                t.assignSlotKeys[3] = "dsp0..Mix";   // no plain path
            }
            const auto length = uint32_t(c.bytes.size());
            EXPECT_EQ(KasmoPresetForm(fromBytes).readSnapshotsSection(c.bytes.data(), length), 0) << c.what;
            JxVariant tree;
            // As with the IR table, a failed parse counts as nil and not as the part read so far.
            if (readMsgPack(c.bytes.data(), length, tree, false) == 0) tree = JxVariant();
            EXPECT_EQ(KasmoPresetForm(fromTree).readSnapshotsSection(tree), 0) << c.what;
            const std::string what = c.what + (hold ? ", held" : ", fresh");
            const std::string got = snapshotContent(fromBytes), want = snapshotContent(fromTree);
            // The content is binary, so it is turned to hex for the message, and just on a
            // mismatch because there are many cases. The assertion ends the test at the first one.
            if (got != want) {
                ASSERT_EQ(hexText(got), hexText(want)) << what;
            }
            if (c.what == "as laid out") {
                // Two readers that store nothing would agree too, so the good section also has to
                // change the preset.
                EXPECT_NE(snapshotContent(fromBytes), snapshotContent(hold ? held : flow)) << what;
                JxVariant v;
                ASSERT_TRUE(fromBytes.getParamValue(-1, "snapshot1", "@name", v)) << what;
                EXPECT_EQ(str(v), "SN1") << what;
                ASSERT_TRUE(fromBytes.getParamValue(-1, "snapshot2", "controllers.dsp0.block2.Index.@value", v));
                // The bytes for snapshot 2 are 0x3F400002, two steps above 0.75, which is within
                // the four steps this comparison allows.
                EXPECT_FLOAT_EQ(variantToFloat(v, 0), 0.75f) << what;
            }
        }
        // Without bytes there is no value to pack into a form, so the direct reads above are all
        // that applies.
        if (c.bytes.empty()) continue;
        // Inside a form: refused by the content read exactly when by the whole read.
        JxBuffer formBytes;
        DeviceFormWriter writer(formBytes);
        ASSERT_TRUE(writer.begin(1));
        ASSERT_EQ(writer.addPackedSection(10, JxBuffer(c.bytes.data(), uint32_t(c.bytes.size()))), 0);
        ASSERT_TRUE(writer.finish());
        JxVariant whole, content;
        // From here to the end of the loop body flow is this byte range and hides the preset of
        // the same name.
        DeviceFormBytes flow{}, at{}, ir{};
        // The read of the whole form sets the expected status. The content read hands the
        // snapshots over as bytes, yet it has to find the same damage in them now, since the later
        // section read reports none.
        const int32_t status = readDeviceFormFrame(formBytes.data(), formBytes.length(), whole);
        EXPECT_EQ(readDeviceFormContent(formBytes.data(), formBytes.length(), content, flow, at, ir), status) << c.what;
        if (status == 0) {
            ASSERT_NE(at.data, nullptr) << c.what;
            // The range must start at the section's first byte within the form, so its bytes are
            // compared with the case from the beginning.
            EXPECT_EQ(Bytes(at.data, at.data + at.length), Bytes(c.bytes.begin(), c.bytes.begin() + at.length)) << c.what;
        }
    }
}

}  // namespace

// The block, switch-assignment and controller replies as the unit packs
// them, through the Editor service's decoders.
#include <gtest/gtest.h>

#include <functional>

#include "corelib/serialization/JxMsgPack.h"
#include "services/KasmoEditorService.h"
#include "simunit/ServiceUnit.h"

namespace {

using simunit::UnitPacker;

// readMsgPack returns how many bytes it used. Comparing that with the size catches a record packed
// with a wrong map or array count here, before it can pass for a decoder failure.
JxVariant unpack(const std::vector<uint8_t>& bytes) {
    JxVariant v;
    EXPECT_EQ(bytes.size(), readMsgPack(bytes.data(), uint32_t(bytes.size()), v, false));
    return v;
}

// A value list of n floats i / 10, m of them the model's.
void valueList(UnitPacker& p, uint32_t n, uint32_t m) {
    // Key 2 holds the total, key 3 how many of them are the model's, and key 4 the values. They
    // are packed as the integers 0 to n - 1, so each value tells its own position in the list.
    p.map(3).key(2).u32(n).key(3).u32(m).key(4).array(n);
    for (uint32_t i = 0; i < n; ++i) p.i32(int32_t(i));
}

// record packs the part that differs from row to row; the remaining fields are what
// decodeBlockInfo must make of it. Of a list of 12 with 10 for the model, 10 become params and the
// last 2 attributes.
struct BlockRow {
    const char* name;
    std::function<void(UnitPacker&)> record;   // the value at key 24
    int32_t kind, model, category;
    bool enabled;
    uint32_t params, attributes;
    int16_t blockId;
};

TEST(EditorReplies, BlockRecords) {
    const std::vector<BlockRow> rows = {
        {"undecodable", [](UnitPacker& p) { p.map(2).key(19).u32(6).key(20).str("junk"); }, 0, -1, 0, false, 0, 0, -1},
        {"missing", [](UnitPacker& p) { p.nil(); }, 0, -1, 0, false, 0, 0, -1},
        {"12 values, 10 of the model",
         [](UnitPacker& p) {
             p.map(2).key(19).u32(6).key(20).map(5);
             p.key(24).map(3).key(23).boolean(false).key(25).i32(17).key(26).i32(-1);
             p.key(9).u32(5).key(10).boolean(false).key(11);
             valueList(p, 12, 10);
             p.key(12);
             valueList(p, 0, 0);
         },
         1, 17, 5, false, 10, 2, 7},
        {"type 22 in a kind-6 record",
         [](UnitPacker& p) {
             // Type 22 gives category 0 in a kind-6 record, but the kind-7 row below keeps it as
             // 22. Type 23 in a kind-6 record is kept as well.
             p.map(2).key(19).u32(6).key(20).map(5);
             p.key(24).map(3).key(23).boolean(false).key(25).i32(3).key(26).i32(-1);
             p.key(9).u32(22).key(10).boolean(true).key(11);
             valueList(p, 1, 1);
             p.key(12);
             valueList(p, 0, 0);
         },
         1, 3, 0, true, 1, 0, 7},
        {"type 23",
         [](UnitPacker& p) {
             p.map(2).key(19).u32(6).key(20).map(5);
             p.key(24).map(3).key(23).boolean(false).key(25).i32(4).key(26).i32(-1);
             p.key(9).u32(23).key(10).boolean(true).key(11);
             valueList(p, 0, 0);
             p.key(12);
             valueList(p, 0, 0);
         },
         1, 4, 23, true, 0, 0, 7},
        {"typed kind 7",
         [](UnitPacker& p) {
             // Kind 7 is laid out differently: the model sits directly under key 8 and the values
             // under key 7. The result is still kind 1, like a kind-6 block.
             p.map(2).key(19).u32(7).key(20).map(4).key(8).u32(90).key(9).u32(22).key(10).boolean(true).key(7);
             valueList(p, 3, 2);
         },
         1, 90, 22, true, 2, 1, 7},
        {"input",
         [](UnitPacker& p) {
             // The input carries neither a model nor an enabled flag, so the decoder has to supply
             // -1 and true.
             p.map(2).key(19).u32(0).key(20).map(2).key(5).u32(1).key(7);
             valueList(p, 3, 3);
         },
         4, -1, 0, true, 3, 0, 7},
        {"output",
         [](UnitPacker& p) {
             p.map(2).key(19).u32(1).key(20).map(2).key(6).u32(1).key(7);
             valueList(p, 2, 0);
         },
         5, -1, 0, true, 0, 2, 7},
        {"another kind", [](UnitPacker& p) { p.map(2).key(19).u32(8).key(20).nil(); }, 0, -1, 0, true, 0, 0, 7},
    };
    // Decoding works on the reply handed in, so the service can be built on null pointers and
    // never opened.
    KasmoEditorService editor(nullptr, nullptr, 0x210007, 0x301, 0);
    for (const BlockRow& row : rows) {
        UnitPacker p;
        // The slot is packed beside the record, under key 13, so it is expected as 6 even in rows
        // whose record cannot be decoded.
        p.map(2).key(13).u32(6).key(24);
        row.record(p);
        KasmoBlockInfo info;
        info.params.append({99, JxVariant(1)});   // cleared first
        editor.decodeBlockInfo(unpack(p.take()), info, 7);
        EXPECT_EQ(6u, info.slot) << row.name;
        EXPECT_EQ(row.kind, info.kind) << row.name;
        EXPECT_EQ(row.model, info.model) << row.name;
        EXPECT_EQ(row.category, info.category) << row.name;
        EXPECT_EQ(row.enabled, info.enabled) << row.name;
        EXPECT_EQ(row.blockId, info.blockId) << row.name;
        ASSERT_EQ(row.params, info.params.count()) << row.name;
        ASSERT_EQ(row.attributes, info.attributes.count()) << row.name;
        for (uint32_t i = 0; i < info.params.count(); ++i) {
            EXPECT_EQ(i, info.params.at(i).index) << row.name;
            EXPECT_EQ(int32_t(i), info.params.at(i).value.toInt32()) << row.name;
        }
        for (uint32_t i = 0; i < info.attributes.count(); ++i) {
            EXPECT_EQ(i, info.attributes.at(i).index) << row.name;
            // Attributes are numbered from 0 again while their values carry on after the params:
            // with 10 params, attribute 0 holds 10 and attribute 1 holds 11.
            EXPECT_EQ(int32_t(row.params + i), info.attributes.at(i).value.toInt32()) << row.name;
        }
    }
}

// One item {68 kind, 69 target, 59 enabled, 66 colour}.
void item(UnitPacker& p, uint32_t kind, uint32_t slot, uint32_t param = 0, bool modelParam = false,
          const char* label = nullptr) {
    // MessagePack states a map's size before its entries, so the sum must match the keys written
    // below. Kind 2 adds keys 28 and 29, kind 4 adds 94 and a label adds 109: a labelled kind 2
    // has 1 + 2 + 1 = 4.
    p.map(4).key(68).u32(kind).key(69).map(1 + (kind == 2 ? 2 : 0) + (kind == 4 ? 1 : 0) + (label ? 1 : 0));
    p.key(98).u32(slot);
    if (kind == 2) p.key(28).u32(param).key(29).boolean(modelParam);
    if (kind == 4) p.key(94).u32(param);
    if (label) p.key(109).str(label);
    p.key(59).boolean(true).key(66).u32(0x112233);
}

TEST(EditorReplies, SwitchAssignments) {
    KasmoEditorService editor(nullptr, nullptr, 0x210007, 0x301, 0);
    editor.setBlockAtSlot(2, 9);
    editor.setBlockAtSlot(5, 12);

    // Key 102 equal to 2, no label, a colour, kinds 1, 2 and 4, slot 70.
    UnitPacker p;
    p.map(4).key(102).u32(2).key(65).boolean(true).key(66).u32(7).key(67).array(4);
    item(p, 1, 2);
    item(p, 2, 5, 3, true, "Gain");
    item(p, 4, 5, 40, false);
    item(p, 1, 70);
    KasmoSwitchAssignments r;
    r.entries[6].kind = 9;   // cleared first
    editor.decodeSwitchAssignments(unpack(p.take()), r);
    // present is key 102 plus one, so 2 gives 3.
    EXPECT_EQ(3, r.present);
    EXPECT_EQ(1, r.momentary);
    EXPECT_EQ(0, r.hasCustomLabel);
    EXPECT_STREQ("", r.customLabel.cString());
    EXPECT_EQ(1, r.hasCustomColor);
    EXPECT_EQ(7u, r.customColor);
    ASSERT_EQ(4u, r.count);
    EXPECT_EQ(1, r.entries[0].kind);
    EXPECT_EQ(9, r.entries[0].target);
    EXPECT_EQ(0x112233u, r.entries[0].colour);
    EXPECT_EQ(1, r.entries[0].enabled);
    EXPECT_EQ(2, r.entries[1].kind);
    EXPECT_EQ(12, r.entries[1].target);
    EXPECT_EQ(3, r.entries[1].paramIndex);
    EXPECT_EQ(1, r.entries[1].isModelParam);
    EXPECT_STREQ("Gain", r.entries[1].label.cString());
    EXPECT_EQ(4, r.entries[2].kind);
    // Kind 4 carries its number under key 94 instead of 28, yet it ends up in the same paramIndex.
    EXPECT_EQ(40, r.entries[2].paramIndex);
    EXPECT_EQ(0, r.entries[2].isModelParam);
    // Slot 70 has no block, so the entry is kept and counted, with 0xFFFF as its target.
    EXPECT_EQ(0xFFFF, r.entries[3].target);
    EXPECT_EQ(0, r.entries[6].kind);

    // Eleven items fill eight entries; a label; 102 = 255 wraps to 0.
    UnitPacker q;
    q.map(3).key(102).u32(255).key(109).str("Boost").key(67).array(11);
    for (int i = 0; i < 11; ++i) item(q, 1, 2);
    // r still holds the first reply, so the colour flag must go back to 0 now that key 66 is
    // absent.
    editor.decodeSwitchAssignments(unpack(q.take()), r);
    EXPECT_EQ(0, r.present);
    EXPECT_EQ(1, r.hasCustomLabel);
    EXPECT_STREQ("Boost", r.customLabel.cString());
    EXPECT_EQ(0, r.hasCustomColor);
    EXPECT_EQ(8u, r.count);
    EXPECT_EQ(9, r.entries[7].target);

    // A list that is a map counts its entries, but its items read as null.
    UnitPacker m;
    m.map(1).key(67).map(2).key(1).u32(1).key(2).u32(2);
    editor.decodeSwitchAssignments(unpack(m.take()), r);
    // Key 102 is absent and reads as 0, which makes present 1.
    EXPECT_EQ(1, r.present);
    EXPECT_EQ(2u, r.count);
    EXPECT_EQ(0, r.entries[0].kind);
    EXPECT_EQ(0xFFFF, r.entries[0].target);   // slot 0, which holds no block
}

}  // namespace

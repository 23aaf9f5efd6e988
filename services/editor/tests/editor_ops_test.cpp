// Every Editor operation against the simulated unit's Editor model: what
// the unit ends up holding, what the host reads back, and the echoes that
// must not reach the delegate.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "EditorRig.h"
#include "testsupport/RealTimeCases.h"

namespace {

using simunit::EditorUnit;
using Value = EditorUnit::Value;

// The starting values differ from those the tests write to them (0.75 over 0.2, true over false),
// so a check on the block cannot pass when the change never arrived. Type 2 is what getBlockInfo
// later reports as the category.
EditorUnit::Block modelBlock(uint32_t model) {
    EditorUnit::Block b;
    b.present = true;
    b.model = model;
    b.type = 2;
    b.params = {Value::real(0.1f), Value::real(0.2f), Value::real(0.3f)};
    b.attributes = {Value::boolean(false)};
    return b;
}

// Block 7 in slot 3 on both sides.
void placeBlock(EditorRig& rig) {
    // The Editor takes block ids and finds the slot in its own table, while the model is keyed by
    // slot. Both need the entry: without the table's, calls for block 7 are refused with -4, and
    // without the model's they address an empty slot.
    rig.model.setBlock(3, modelBlock(5));
    rig.editor.setBlockAtSlot(3, 7);
}

// call runs one operation and gives back its result code; holds then looks at the state left in
// the model or in the Editor's slot table. A call that also checks returned data folds that into
// its code, so a wrong KasmoBlockInfo shows up as -1.
struct ChangeRow {
    const char* name;
    std::function<int32_t(KasmoEditorService&)> call;
    std::function<bool(EditorUnit&, KasmoEditorService&)> holds;
    std::vector<uint32_t> delivered = {};  // notifications the delegate gets
};

// The rows run in order against a single rig, and later ones build on earlier ones. The label and
// colour are set before they are cleared, pasteSnapshot expects the name given by renameSnapshot,
// and removeBlock takes away the block that the rows before it use. Moving a row means checking
// what it leaves behind and what it relies on.
TEST(EditorOps, ChangesReachTheUnitAndTheirEchoesAreDropped) {
    const std::vector<ChangeRow> rows = {
        {"setSetting", [](auto& e) { return e.setSetting(16, JxVariant(99.5f)); },
         [](auto& m, auto&) { return m.setting(16) == Value::real(99.5f); }},
        {"setSetting 27", [](auto& e) { return e.setSetting(27, JxVariant(int32_t(1))); },
         [](auto& m, auto&) { return m.setting(27) == Value::boolean(true); }},
        {"setEqSetting", [](auto& e) { return e.setEqSetting(195, JxVariant(3.0f)); },
         [](auto& m, auto&) { return m.setting(195) == Value::real(3.0f); }},
        // The parameter echo is handed on: the edit buffer tells it from a knob by its parameter.
        {"setBlockParam model", [](auto& e) { return e.setBlockParam(7, true, 1, JxVariant(0.75f)); },
         [](auto& m, auto&) { return m.block(3).params[1] == Value::real(0.75f); }, {30}},
        {"setBlockParam attribute", [](auto& e) { return e.setBlockParam(7, false, 0, JxVariant(true)); },
         [](auto& m, auto&) { return m.block(3).attributes[0] == Value::boolean(true); }, {30}},
        {"setBlockEnabled", [](auto& e) { return e.setBlockEnabled(7, false); },
         [](auto& m, auto&) { return !m.block(3).enabled; }},
        {"setFlowInput", [](auto& e) { return e.setFlowInput(255, 2); },
         [](auto& m, auto&) { return m.block(0).route == 2u; }},
        {"setFlowOutput", [](auto& e) { return e.setFlowOutput(253, 3); },
         [](auto& m, auto&) { return m.block(11).route == 3u; }},
        {"assignFootswitch", [](auto& e) { return e.assignFootswitch(2, 7); },
         [](auto& m, auto&) {
             // The Editor counts switches from 0 and the model from 1, so index 2 is read back as
             // footswitch(3). A block assigned to a switch is an item of kind 1 that names the
             // slot, 3, and not the block id, 7.
             auto sw = m.footswitch(3);
             return sw.items.size() == 1 && sw.items[0].kind == 1u && sw.items[0].slot == 3u;
         }},
        {"setFootswitchMomentary", [](auto& e) { return e.setFootswitchMomentary(2, true); },
         [](auto& m, auto&) { return m.footswitch(3).momentary; }},
        {"setFootswitchLabel", [](auto& e) { return e.setFootswitchLabel(2, JxString("Lead")); },
         [](auto& m, auto&) { return m.footswitch(3).hasLabel && m.footswitch(3).label == "Lead"; }},
        {"setFootswitchColor", [](auto& e) { return e.setFootswitchColor(2, 5); },
         [](auto& m, auto&) { return m.footswitch(3).hasColour && m.footswitch(3).colour == 5u; }},
        {"clearFootswitchLabel", [](auto& e) { return e.clearFootswitchLabel(2); },
         [](auto& m, auto&) { return !m.footswitch(3).hasLabel; }},
        {"clearFootswitchColor", [](auto& e) { return e.clearFootswitchColor(2); },
         [](auto& m, auto&) { return !m.footswitch(3).hasColour; }},
        {"unassignFootswitch", [](auto& e) { return e.unassignFootswitch(2, 7); },
         [](auto& m, auto&) { return m.footswitch(3).items.empty(); }},
        {"assignParamController", [](auto& e) { return e.assignParamController(7, true, 1, 4); },
         [](auto& m, auto&) {
             // Controller numbers run two ahead of the model's switch numbers: controller 4 is
             // switch 2 here, and controller 5 in the next row is switch 3. A controlled parameter
             // is listed as kind 2, where a bypass is kind 1.
             return m.controller(3, true, 1).controller == 4u && m.footswitch(2).items.size() == 1 &&
                    m.footswitch(2).items[0].kind == 2u;
         }},
        {"assignBypassController", [](auto& e) { return e.assignBypassController(7, 5); },
         [](auto& m, auto&) { return m.footswitch(3).items.size() == 1 && m.footswitch(3).items[0].kind == 1u; }},
        {"setControllerMin", [](auto& e) { return e.setControllerMin(7, true, 1, JxVariant(0.2f)); },
         [](auto& m, auto&) { return m.controller(3, true, 1).min == Value::real(0.2f); }},
        {"setControllerMax", [](auto& e) { return e.setControllerMax(7, true, 1, JxVariant(0.9f)); },
         [](auto& m, auto&) { return m.controller(3, true, 1).max == Value::real(0.9f); }},
        {"selectBlock", [](auto& e) { return e.selectBlock(7, 0, 0); }, [](auto& m, auto&) { return m.cursor() == 3u; }},
        {"renameSnapshot", [](auto& e) { return e.renameSnapshot(1, JxString("Verse")); },
         [](auto& m, auto&) { return m.snapshot(1).name == "Verse"; }},
        {"setSnapshotColor", [](auto& e) { return e.setSnapshotColor(2, 6); },
         [](auto& m, auto&) { return m.snapshot(2).colour == 6u; }},
        {"selectSnapshot", [](auto& e) { return e.selectSnapshot(1); },
         [](auto& m, auto&) { return m.currentSnapshot() == 1u; }},
        {"copySnapshot", [](auto& e) { return e.copySnapshot(); }, [](auto&, auto&) { return true; }},
        {"pasteSnapshot",
         [](auto& e) {
             // The paste goes into the current snapshot, so 3 is selected first and a failed
             // select is returned as the row's result. The expected name has come a long way:
             // snapshot 1 was renamed to Verse, selected and copied by the rows above.
             const int32_t rc = e.selectSnapshot(3);
             return rc != 0 ? rc : e.pasteSnapshot();
         },
         [](auto& m, auto&) { return m.snapshot(3).name == "Verse"; },
         {44}},   // waited for, not filtered
        {"setSwitchPosition", [](auto& e) { return e.setSwitchPosition(7, 2); },
         [](auto& m, auto&) { return m.block(3).switchPosition == 2u; }},
        {"setSwitchWait", [](auto& e) { return e.setSwitchWait(7, 450); },
         [](auto& m, auto&) { return m.block(3).switchWait == 450u; }},
        {"setBlockSnapshotBypass", [](auto& e) { return e.setBlockSnapshotBypass(7, true); },
         [](auto& m, auto&) { return m.block(3).snapshotBypass; }},
        {"changeBlockModel",
         [](auto& e) {
             // A model change keeps the block where it is, so info must still name slot 3 and
             // block 7 beside the new model 61. The comparison is folded into the result because
             // the row's loop looks at nothing but the code.
             KasmoBlockInfo info;
             const int32_t rc = e.changeBlockModel(7, 0, 61, info);
             return rc == 0 && info.kind == 1 && info.model == 61 && info.slot == 3u && info.blockId == 7 ? 0 : -1;
         },
         [](auto& m, auto&) { return m.block(3).model == 61u; }},
        {"removeBlock", [](auto& e) { return e.removeBlock(7); }, [](auto& m, auto&) { return !m.block(3).present; }},
        {"insertBlock",
         [](auto& e) {
             // Position 3 becomes slot 4, since slot 0 is the input and positions count from the
             // slot after it. The last argument, 9, is the id the new block gets in the Editor's
             // slot table, which is why this row's check asks the Editor as well as the model.
             KasmoBlockInfo info;
             const int32_t rc = e.insertBlock(3, 7, 41, info, 9);
             return rc == 0 && info.kind == 1 && info.model == 41 && info.category == 7 && info.slot == 4u &&
                            info.params.count() == 3 && info.attributes.count() == 1
                        ? 0
                        : -1;
         },
         [](auto& m, auto& e) { return m.block(4).model == 41u && e.blockAtSlot(4) == 9; }},
        {"putEditBuffer", [](auto& e) { return e.putEditBuffer(JxBuffer("\x81\x01\x02", 3)); },
         [](auto& m, auto&) { return m.editBuffer() == std::vector<uint8_t>{0x81, 0x01, 0x02}; }},
        {"putGlobalSettings",
         [](auto& e) {
             JxVariant s;
             s.makeDictionary();
             // Each group has to be a map, even an empty one, or putGlobalSettings refuses the
             // whole with -4. An empty group still takes its place in the blob as an empty array
             // (0x90). Tuner is group 3, and its one setting is the map {3: 442.0}, with 0xca
             // introducing the big-endian float 0x43dd0000.
             for (const char* g : {"DSP", "EQ", "System", "Tuner"}) s[g].makeDictionary();
             s["Tuner"]["RefFreq"] = JxVariant(442.0f);
             return e.putGlobalSettings(s);
         },
         [](auto& m, auto&) {
             // {0: [], 1: [], 2: [], 3: [{3: 442.0}]}
             return m.globalBlob() == std::vector<uint8_t>{0x84, 0x00, 0x90, 0x01, 0x90, 0x02, 0x90, 0x03,
                                                           0x91, 0x81, 0x03, 0xca, 0x43, 0xdd, 0x00, 0x00};
         }},
        {"resetGlobalEq", [](auto& e) { bool f; JxVariant l; return e.resetGlobalEq(f, l); },
         [](auto& m, auto&) { return m.setting(195) == Value::real(0.0f); }},
        {"selectPreset", [](auto& e) { return e.selectPreset(1, 4); },
         [](auto& m, auto&) {
             // location fills both variables through its references, so they need no starting
             // value.
             int32_t s, p;
             m.location(s, p);
             return s == 1 && p == 4;
         },
         {4}},
        // Into another slot: stored, then played from there.
        {"storePreset", [](auto& e) { return e.storePreset(2, 9, JxString("Clean")); },
         [](auto& m, auto&) { return m.storedNames().at({2, 9}) == "Clean"; },
         {5, 4}},
    };
    EditorRig rig;
    placeBlock(rig);
    for (const ChangeRow& row : rows) {
        // Deliveries are compared row by row, so what the row before delivered must be gone, or
        // its numbers would be counted again here.
        rig.librarian.forget();
        EXPECT_EQ(0, row.call(rig.editor)) << row.name;
        EXPECT_TRUE(row.holds(rig.model, rig.editor)) << row.name;
        // Notifications arrive apart from the call that caused them. Without draining first, a row
        // that expects none could pass simply because its echo had not been handled yet.
        rig.drainNotifications();
        EXPECT_EQ(row.delivered, rig.deliveredEchoes()) << row.name;
    }
}

// Without the filter the same echoes do reach the delegate: the rows above
// would pass for the wrong reason otherwise.
TEST(EditorOps, EchoesReachTheDelegateWhenNothingFiltersThem) {
    // With false the rig leaves Notify unattached, so the test wires up the delegate and opens
    // Notify itself.
    EditorRig rig(false);
    rig.librarian.setServices(&rig.editor, nullptr, &rig.notify);
    ASSERT_EQ(0, rig.notify.open());
    // The Editor sets its filters through the Notify service it is given. Taking that away while
    // the service stays open lets the echoes run through to the delegate untouched.
    rig.editor.setNotify(nullptr);
    placeBlock(rig);
    EXPECT_EQ(0, rig.editor.setBlockParam(7, true, 0, JxVariant(0.5f)));
    EXPECT_EQ(0, rig.editor.setSnapshotColor(0, 1));
    EXPECT_EQ(0, rig.editor.selectBlock(7, 0, 0));
    rig.drainNotifications();
    // The order is that of the three calls: parameter 30, snapshot colour 48, selection 39. Of
    // these, 48 and 39 are the ones the filtered rows above expect not to see; 30 is handed on in
    // both cases.
    EXPECT_EQ((std::vector<uint32_t>{30, 48, 39}), rig.deliveredEchoes());
}

// The model is given values that differ from what an untouched result would hold, then each read
// is compared with them. The later part also makes assignments through the Editor, so those reads
// depend on the writes before them.
TEST(EditorOps, ReadsFillTheirResults) {
    EditorRig rig;
    placeBlock(rig);
    rig.model.setLocation(3, 12);
    rig.model.setPresetName("Big Room");
    rig.model.setModified(true);
    // The unit's load is in hundredths of a percent point scale: 1250 is read back as 12.5, both
    // in the edit buffer state and from getDspLoad.
    rig.model.setDspLoad(1250);
    rig.model.setEditBuffer({0x82, 0x01, 0x02, 0x03, 0x04});
    rig.model.setMidiClock(true);

    JxBuffer bytes;
    KasmoEditBufferState state;
    // One call fills both the raw bytes and the state, and the state gathers the name, modified
    // flag, load and location set on the model above. The bytes come through unchanged, so their
    // first one is still 0x82.
    ASSERT_EQ(0, rig.editor.getEditBuffer(bytes, &state));
    EXPECT_EQ(5u, bytes.length());
    EXPECT_EQ(0x82, bytes.data()[0]);
    EXPECT_STREQ("Big Room", state.name.cString());
    EXPECT_TRUE(state.modified);
    EXPECT_FLOAT_EQ(12.5f, state.dspLoad);
    EXPECT_EQ(3, state.setlist);
    EXPECT_EQ(12, state.preset);

    float load = -1;
    EXPECT_EQ(0, rig.editor.getDspLoad(load));
    EXPECT_FLOAT_EQ(12.5f, load);
    int32_t setlist = 0, preset = 0;
    EXPECT_EQ(0, rig.editor.getCurrentPresetLocation(setlist, preset));
    EXPECT_EQ(3, setlist);
    EXPECT_EQ(12, preset);

    JxVariant value;
    rig.model.setSetting(27, Value::boolean(true));
    EXPECT_EQ(0, rig.editor.getSetting(27, value));
    // The model holds setting 27 as a boolean, but the host reads it as the unsigned number 1.
    // Code that tests the variant's type must not expect a boolean here.
    EXPECT_EQ(JxVariant::kUInt32, value.type());
    EXPECT_EQ(1u, value.toUInt32());
    EXPECT_EQ(0, rig.editor.getEqSetting(16, value));
    EXPECT_FLOAT_EQ(120.0f, variantToFloat(value, 0));

    bool flag = false;
    JxVariant list;
    // The flag says whether the EQ is bypassed, which is the opposite of setting 203:
    // ResetGlobalEqRestoresTheFlatEqSwitchedOn sets 203 to false and gets true here.
    EXPECT_EQ(0, rig.editor.getAllSettings(flag, list));
    EXPECT_FALSE(flag);  // not bypassed: a unit starts with its EQ on
    EXPECT_EQ(21u, list.count());   // 14, 15, 16, 27, 73, 118, 122 and 190..203

    JxVariant settings;
    EXPECT_EQ(0, rig.editor.getGlobalSettings(settings));
    EXPECT_FLOAT_EQ(440.0f, variantToFloat(settings["Tuner"]["RefFreq"], 0));
    EXPECT_FLOAT_EQ(110.0f, variantToFloat(settings["EQ"]["LowFreq"], 0));
    EXPECT_TRUE(settings["System"]["MIDIClockRX"].toBool());

    EXPECT_EQ(0, rig.editor.getMidiClock(flag));
    EXPECT_TRUE(flag);

    KasmoBlockInfo info;
    // Id 255 is the input and needs no entry in the slot table. It has parameters but no model,
    // hence kind 4 and model -1. The same info is then reused for block 7, so the second read must
    // replace the fields of the first.
    EXPECT_EQ(0, rig.editor.getBlockInfo(255, info));
    EXPECT_EQ(4, info.kind);
    EXPECT_EQ(-1, info.model);
    EXPECT_EQ(0u, info.slot);
    EXPECT_EQ(3u, info.params.count());
    EXPECT_EQ(0, rig.editor.getBlockInfo(7, info));
    EXPECT_EQ(1, info.kind);
    EXPECT_EQ(5, info.model);
    EXPECT_EQ(7, info.blockId);
    EXPECT_EQ(2, info.category);

    ASSERT_EQ(0, rig.editor.assignParamController(7, true, 2, 6));
    ASSERT_EQ(0, rig.editor.setControllerMax(7, true, 2, JxVariant(0.8f)));
    ASSERT_EQ(0, rig.editor.setFootswitchLabel(3, JxString("Solo")));   // 0-based: switch 4
    KasmoControllerAssignment ctl;
    EXPECT_EQ(0, rig.editor.getControllerAssignment(7, true, 2, ctl));
    EXPECT_EQ(6u, ctl.controller);
    // The minimum was never set and is expected to be 0. The fallback of -1 keeps a missing value
    // from passing as that 0.
    EXPECT_FLOAT_EQ(0.0f, variantToFloat(ctl.min, -1));
    EXPECT_FLOAT_EQ(0.8f, variantToFloat(ctl.max, -1));
    KasmoSwitchAssignments sw;
    EXPECT_EQ(0, rig.editor.getSwitchAssignments(3, sw));   // switch 4: controller 6
    // present is the switch index plus one, so index 3 gives 4.
    EXPECT_EQ(4, sw.present);
    EXPECT_TRUE(sw.hasCustomLabel);
    EXPECT_STREQ("Solo", sw.customLabel.cString());
    ASSERT_EQ(1u, sw.count);
    EXPECT_EQ(2, sw.entries[0].kind);
    // The unit answers with slot 3, and the Editor turns it back into block id 7 through its slot
    // table.
    EXPECT_EQ(7, sw.entries[0].target);
    EXPECT_EQ(2, sw.entries[0].paramIndex);
    EXPECT_EQ(1, sw.entries[0].isModelParam);
}

TEST(EditorOps, GlobalSettingsRoundTripThroughTheUnit) {
    EditorRig rig;
    JxVariant put;
    put.makeDictionary();
    for (const char* g : {"DSP", "EQ", "System", "Tuner"}) put[g].makeDictionary();
    // One setting goes into each group, mixing integers, a negative float and a positive one, so
    // that a group or type mixed up on the way out or back would show.
    put["DSP"]["ReturnType"] = JxVariant(int32_t(1));
    put["EQ"]["MidGain"] = JxVariant(-3.5f);
    put["System"]["MIDIBaseChannel"] = JxVariant(int32_t(4));
    put["Tuner"]["RefFreq"] = JxVariant(438.0f);
    ASSERT_EQ(0, rig.editor.putGlobalSettings(put));
    JxVariant got;
    ASSERT_EQ(0, rig.editor.getGlobalSettings(got));
    EXPECT_EQ(1, got["DSP"]["ReturnType"].toInt32());
    EXPECT_FLOAT_EQ(-3.5f, variantToFloat(got["EQ"]["MidGain"], 0));
    EXPECT_EQ(4, got["System"]["MIDIBaseChannel"].toInt32());
    EXPECT_FLOAT_EQ(438.0f, variantToFloat(got["Tuner"]["RefFreq"], 0));

    // A group that is not a map cannot be encoded: nothing is sent.
    const size_t sent = rig.requestCount();
    // The other three groups are still good, so the refusal covers the whole call: one bad group
    // keeps them all from being sent.
    put["EQ"] = JxVariant(int32_t(3));
    EXPECT_EQ(-4, rig.editor.putGlobalSettings(put));
    EXPECT_EQ(sent, rig.requestCount());
}

// --- edge cases ---------------------------------------------------------------------------

TEST(EditorSlots, SlotForBlock) {
    EditorRig rig;
    rig.editor.setBlockAtSlot(4, 9);
    rig.editor.setBlockAtSlot(2, 9);
    rig.editor.setBlockAtSlot(40, 12);   // beyond slot 11: never found
    rig.editor.setBlockAtSlot(0, 77);    // the input's slot holds no named block
    // 255 and 253 are the input and output, found at slots 0 and 11 without a table entry, also
    // with bit 14 or 15 set. Id 9 was put in slots 4 and 2, and the lower one wins. 77 is found at
    // slot 0, where it was stored, while 5 was never stored and 0xFFFF is the id of no block.
    const struct {
        uint16_t id;
        int32_t slot;
    } rows[] = {
        {255, 0}, {253, 11}, {0x4000 | 255, 0}, {0x8000 | 253, 11}, {0xFFFF, -1}, {9, 2}, {12, -1}, {77, 0}, {5, -1},
    };
    for (const auto& r : rows) EXPECT_EQ(r.slot, rig.editor.slotForBlock(r.id)) << r.id;
    // A slot number as high as 64 reads as no block, so callers can pass on a slot from a reply
    // without checking its range.
    EXPECT_EQ(KasmoEditorService::kNoBlock, rig.editor.blockAtSlot(64));
    rig.editor.clearSlotTable();
    EXPECT_EQ(-1, rig.editor.slotForBlock(9));
}

// The edit buffer writes the table from its threads while decoders read it.
TEST(EditorSlots, TableIsReadAndWrittenUnderOneLock) {
    EditorRig rig;
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    std::thread writer([&] {
        // Even rounds put 100 + s in slot s and odd rounds 110 + s, so slot 5 switches between 105
        // and 115. When n wraps after 65535 the alternation carries on, as 65536 is even.
        for (uint16_t n = 0; !stop; ++n) {
            for (uint32_t s = 1; s <= 10; ++s) rig.editor.setBlockAtSlot(s, uint16_t(100 + (n % 2) * 10 + s));
            // Set after a full pass over the ten slots. The reading loop waits for it, so from
            // then on an empty slot is no valid answer.
            started = true;
        }
    });
    JxVariant reply;
    reply.makeDictionary();
    // The reply is a list under key 67 whose items have the kind under 68 and, within 69, the slot
    // under 98. Item k names slot k + 1, which gives the reading loop a fixed slot for each entry.
    JxVariant& items = reply[tag(67)];
    items.makeArray();
    for (uint32_t s = 1; s <= 8; ++s) {
        JxVariant item;
        item.makeDictionary();
        item[tag(68)] = JxVariant(int32_t(1));
        item[tag(69)].makeDictionary();
        item[tag(69)][tag(98)] = JxVariant(s);
        items.append(item);
    }
    while (!started) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
        KasmoSwitchAssignments record;
        rig.editor.decodeSwitchAssignments(reply, record);
        for (uint32_t k = 0; k < record.count; ++k) {
            const uint16_t t = record.entries[k].target;
            // Entry 0 names slot 1, so 101 or 111 is allowed and nothing else. The check is made
            // entry by entry and does not ask that all of them come from the same round of the
            // writer.
            ASSERT_TRUE(t == 100 + k + 1 || t == 110 + k + 1) << t;
        }
        const int32_t s = rig.editor.slotForBlock(105);
        // Id 105 exists in even rounds, in slot 5, and is absent in odd ones.
        ASSERT_TRUE(s == -1 || s == 5) << s;
    }
    // The writer loops until it sees stop, so this has to come before join, which would otherwise
    // never return.
    stop = true;
    writer.join();
}

TEST(EditorBlocks, InsertPositionsAndTheSlotWrittenAfterTheWait) {
    EditorRig rig;
    KasmoBlockInfo info;
    // The unit refuses slot 11 (the output) with an empty reply and no echo.
    EXPECT_EQ(0, runSimulated([&] { return rig.editor.insertBlock(10, 2, 8, info, 30); }));
    EXPECT_EQ(11, rig.unit.requests().back().args[2]);   // fixmap, key 98, then the slot
    // A reply without a slot does not read as slot 0: the table stays.
    EXPECT_EQ(KasmoEditorService::kNoBlock, rig.editor.blockAtSlot(0));
    EXPECT_EQ(-1, rig.editor.slotForBlock(30));
    // Position 10 was the last one sent, as slot 11. Position 11 would be slot 12, beyond the
    // output, and together with -1 and 200 it is turned down before a request is made.
    for (int32_t position : {11, -1, 200}) {
        const size_t sent = rig.requestCount();
        EXPECT_EQ(-4, rig.editor.insertBlock(position, 2, 8, info, 31)) << position;
        EXPECT_EQ(sent, rig.requestCount()) << position;
    }

    // The confirming 2012 never comes in time: the slot is still written.
    rig.model.setFault(EditorUnit::Fault::LateEcho);
    const uint64_t start = platform::clock::nowMs();
    EXPECT_EQ(0, runSimulated([&] { return rig.editor.insertBlock(3, 2, 8, info, 33); }));
    // The call used up its full wait of at least a second on the simulated clock and still
    // succeeded, so the result rests on the reply and not on the echo.
    EXPECT_GE(platform::clock::nowMs() - start, 1000u);
    EXPECT_EQ(4u, info.slot);
    EXPECT_EQ(33, rig.editor.blockAtSlot(4));
    // Suppression must end on the time-out path too, or later notifications would go on being held
    // back.
    EXPECT_FALSE(rig.notify.suppressing());

    // Blocks without a slot, and the id of no block, are refused unsent.
    const size_t sent = rig.requestCount();
    // An info left over from the insert is passed on purpose of brevity only; what counts is that
    // each call fails with -4 and the request count below stays put.
    EXPECT_EQ(-4, rig.editor.changeBlockModel(0xFFFF, 0, 3, info));
    EXPECT_EQ(-4, rig.editor.setBlockParam(500, true, 0, JxVariant(1.0f)));
    EXPECT_EQ(-4, rig.editor.removeBlock(500));
    EXPECT_EQ(-4, rig.editor.getBlockInfo(500, info));
    EXPECT_EQ(-4, rig.editor.selectBlock(500, 0, 11));
    EXPECT_EQ(sent, rig.requestCount());
}

TEST(EditorConfirmations, SelectAndStoreWaitForTheirLocation) {
    EditorRig rig;
    // The unit does confirm, but for a different location. Taking any confirmation as the right
    // one would make this select return 0 instead of running into the time-out after 2000 ms.
    rig.model.setFault(EditorUnit::Fault::ConfirmOtherLocation);
    uint64_t start = platform::clock::nowMs();
    EXPECT_EQ(-8212, runSimulated([&] { return rig.editor.selectPreset(2, 5); }));
    EXPECT_GE(platform::clock::nowMs() - start, 2000u);
    // Starting from 0 shows that the -1 pair is written by expectedSelect and is not left over.
    int32_t s = 0, p = 0;
    rig.editor.expectedSelect(s, p);
    EXPECT_EQ(-1, s);   // given up: no longer awaited
    EXPECT_EQ(-1, p);
    EXPECT_FALSE(rig.notify.suppressing());
    EXPECT_TRUE(rig.notify.ignoreEntries().empty());

    rig.model.setFault(EditorUnit::Fault::NoConfirmation);
    start = platform::clock::nowMs();
    EXPECT_EQ(-8212, runSimulated([&] { return rig.editor.storePreset(2, 5, JxString("x")); }));
    EXPECT_GE(platform::clock::nowMs() - start, 2000u);

    rig.model.setFault(EditorUnit::Fault::None);
    // Success must clear the awaited location just as giving up does, so the pair is checked again
    // after a store that went through.
    EXPECT_EQ(0, rig.editor.storePreset(2, 6, JxString("y")));
    rig.editor.expectedStore(s, p);
    EXPECT_EQ(-1, s);
    EXPECT_EQ(-1, p);

    // A late confirmation still lands within the wait.
    rig.model.setFault(EditorUnit::Fault::LateEcho);
    // The call blocks until its confirmation comes, so it runs on a thread of its own while this
    // one moves the clock and releases the echo. The loop below waits for request 20 to be out, as
    // advancing the clock before that would not shorten the wait.
    auto pending = std::async(std::launch::async, [&] { return rig.editor.selectPreset(1, 1); });
    while (rig.requestCount() == 0 || rig.unit.requests().back().op != 20) std::this_thread::yield();
    // 1500 ms stays below the 2000 ms the wait lasts; the echo released next is late but still
    // counts.
    platform::clock::advanceMs(1500);
    rig.model.releaseEchoes();
    EXPECT_EQ(0, pending.get());
}

// A select or store the unit made and confirmed counts as done though its
// reply never came; without the confirmation the reply's time-out stands.
TEST(EditorConfirmations, AConfirmedChangeNeedsNoReply) {
    // The two flags cover both operations, each with and without the unit acting. No case gets a
    // reply, so the confirmation alone decides between 0 and -8212.
    const struct Case {
        const char* name;
        bool store;
        bool confirmed;   // the unit acts and confirms but never answers; else it does nothing
        int32_t result;
    } cases[] = {
        {"select confirmed", false, true, 0},
        {"select unanswered", false, false, -8212},
        {"store confirmed", true, true, 0},
        {"store unanswered", true, false, -8212},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorRig rig;
        // ReplyMode::None lets the unit carry out the request and confirm it in silence, whereas
        // the TimeOut fault stops it from acting at all. The location check further down tells the
        // two apart.
        if (c.confirmed) rig.unit.queueMode(simunit::ReplyMode::None);
        else rig.unit.faultAtRequest(0, simunit::RequestFault::TimeOut);
        EXPECT_EQ(c.result, runSimulated([&] {
                      return c.store ? rig.editor.storePreset(2, 5, JxString("x")) : rig.editor.selectPreset(2, 5);
                  }));
        int32_t setlist = 0, preset = 0;
        rig.model.location(setlist, preset);
        EXPECT_EQ(c.confirmed, setlist == 2 && preset == 5);
        if (c.store) rig.editor.expectedStore(setlist, preset);
        else rig.editor.expectedSelect(setlist, preset);
        EXPECT_EQ(-1, setlist);
        EXPECT_EQ(-1, preset);
        EXPECT_FALSE(rig.notify.suppressing());
    }
}

TEST(EditorConfirmations, BeforeNotifyIsAttached) {
    EditorRig rig(false);
    placeBlock(rig);
    // Operations that rest on a confirmation are refused unsent.
    EXPECT_EQ(-8207, rig.editor.selectPreset(0, 1));
    EXPECT_EQ(-8207, rig.editor.storePreset(0, 1, JxString("a")));
    EXPECT_EQ(0u, rig.requestCount());
    // The others go out without their filter steps.
    EXPECT_EQ(0, rig.editor.setBlockParam(7, true, 0, JxVariant(0.5f)));
    KasmoBlockInfo info;
    // Position 1 becomes slot 2, and block 40 is entered there even without Notify. The
    // removeBlock that follows depends on it: with no table entry it would be refused with -4 and
    // the count below would be four.
    EXPECT_EQ(0, rig.editor.insertBlock(1, 2, 3, info, 40));
    EXPECT_EQ(0, rig.editor.removeBlock(40));
    EXPECT_EQ(0, rig.editor.putEditBuffer(JxBuffer("\x90", 1)));
    EXPECT_EQ(0, rig.editor.pasteSnapshot());
    EXPECT_EQ(5u, rig.requestCount());
}

TEST(EditorFailures, NotReady) {
    EditorRig rig;
    placeBlock(rig);
    rig.editor.close();
    const size_t sent = rig.requestCount();
    // flag and load start out as true and 5 so that the test can see them reset. A caller that
    // ignores the error code then finds false and 0, not its own old values.
    bool flag = true;
    EXPECT_EQ(-8207, rig.editor.getMidiClock(flag));   // not 0 as if the unit had answered
    EXPECT_FALSE(flag);
    float load = 5;
    EXPECT_EQ(-8207, rig.editor.getDspLoad(load));
    EXPECT_EQ(0.0f, load);
    JxBuffer bytes;
    EXPECT_EQ(-8207, rig.editor.getEditBuffer(bytes, nullptr));
    JxVariant settings;
    EXPECT_EQ(-8207, rig.editor.getGlobalSettings(settings));
    EXPECT_EQ(-8207, rig.editor.putGlobalSettings(settings));
    EXPECT_EQ(-8207, rig.editor.selectPreset(0, 0));
    EXPECT_EQ(-8207, rig.editor.setBlockParam(7, true, 0, JxVariant(1)));
    EXPECT_EQ(-8207, rig.editor.removeBlock(500));   // readiness comes first here
    EXPECT_EQ(-4, rig.editor.setBlockParam(500, true, 0, JxVariant(1)));   // the slot first here
    KasmoBlockInfo info;
    EXPECT_EQ(-8207, rig.editor.insertBlock(1, 2, 3, info, 9));
    EXPECT_EQ(-8207, rig.editor.selectBlock(7, 0, 0));
    EXPECT_EQ(sent, rig.requestCount());
}

TEST(EditorFailures, UnusableReplies) {
    EditorRig rig;
    // Op 22 answered with a map.
    rig.unit.setOperation(22, [](const simunit::UnitRequest&) {
        simunit::UnitPacker p;
        p.map(1).key(1).u32(2);
        return p.take();
    });
    rig.model.setEditBuffer({1, 2, 3});
    // The buffer starts with one byte in it, so the length of 0 below proves that a failed read
    // empties it.
    JxBuffer bytes("\x01", 1);
    KasmoEditBufferState state;
    EXPECT_EQ(-8214, rig.editor.getEditBuffer(bytes, &state));
    EXPECT_EQ(0u, bytes.length());
    EXPECT_EQ(0, state.setlist);   // op 23 still read

    // Op 85: not a buffer, bytes after the blob, a group missing.
    const std::vector<std::vector<uint8_t>> replies = {
        [] { simunit::UnitPacker p; p.map(0); return p.take(); }(),
        [] { simunit::UnitPacker p; p.raw(std::vector<uint8_t>{0x80, 0x00}); return p.take(); }(),
        [] {
            // The blob holds groups 0 to 2, each well formed, and lacks group 3. The three good
            // groups must not reach the caller, who gets an empty dictionary.
            simunit::UnitPacker blob;
            blob.map(3);
            for (uint16_t g = 0; g < 3; ++g) blob.key(g).array(1).map(1).key(g == 0 ? 154 : g == 1 ? 190 : 9).u32(1);
            simunit::UnitPacker p;
            p.raw(blob.take());
            return p.take();
        }(),
        [] { simunit::UnitPacker p; p.raw({}); return p.take(); }(),
    };
    for (size_t i = 0; i < replies.size(); ++i) {
        // The handler captures i and replies by reference. That holds because it is replaced in
        // each round and the request is answered within the same one.
        rig.unit.setOperation(85, [&](const simunit::UnitRequest&) { return replies[i]; });
        JxVariant settings;
        EXPECT_EQ(-8214, rig.editor.getGlobalSettings(settings)) << i;
        EXPECT_EQ(JxVariant::kDictionary, settings.type()) << i;
        EXPECT_EQ(0u, settings.count()) << i;
    }
}

TEST(EditorFailures, ResetGlobalEqListsOnlyItsOwnReply) {
    EditorRig rig;
    bool flag = false;
    JxVariant list;
    ASSERT_EQ(0, rig.editor.resetGlobalEq(flag, list));
    const uint32_t once = list.count();
    // Fourteen is the number of settings from 190 to 203. Passing the same list a second time must
    // give 14 again and not 28.
    EXPECT_EQ(14u, once);
    ASSERT_EQ(0, rig.editor.resetGlobalEq(flag, list));
    EXPECT_EQ(once, list.count());
    EXPECT_FALSE(flag);
}

TEST(EditorOps, ResetGlobalEqRestoresTheFlatEqSwitchedOn) {
    EditorRig rig;
    // Setting 203 off reads back as bypass on, and two values are moved away from flat, so the
    // reset has something to undo.
    rig.model.setSetting(203, Value::boolean(false));
    rig.model.setSetting(190, Value::real(250.0f));
    rig.model.setSetting(198, Value::real(-6.0f));
    bool bypass = false;
    JxVariant list;
    ASSERT_EQ(0, rig.editor.getAllSettings(bypass, list));
    EXPECT_TRUE(bypass);

    // Emptied so that the entries searched below can come from the reset's reply alone.
    list = JxVariant();
    ASSERT_EQ(0, rig.editor.resetGlobalEq(bypass, list));
    EXPECT_FALSE(bypass);
    const struct { uint16_t id; float value; } flat[] = {{190, 110.0f},   {191, 0.7f}, {192, 0.0f}, {193, 2000.0f},
                                                         {194, 0.7f},     {195, 0.0f}, {196, 8000.0f}, {197, 0.7f},
                                                         {198, 0.0f},     {199, 19.9f}, {200, 20100.0f}};
    for (const auto& f : flat) {
        EXPECT_EQ(Value::real(f.value), rig.model.setting(f.id)) << f.id;
        bool listed = false;
        for (uint32_t i = 0; i < list.count(); ++i) {
            const JxVariant& r = list.at(i);
            // Each entry is a map with the setting's id under 118 and its value under 119. The
            // search is by id, so the order of the reply does not matter, and listed catches an id
            // that is absent.
            if (r[JxVariant(uint32_t(118))].toUInt16() != f.id) continue;
            listed = true;
            EXPECT_FLOAT_EQ(f.value, variantToFloat(r[JxVariant(uint32_t(119))], -1)) << f.id;
        }
        EXPECT_TRUE(listed) << f.id;
    }
    EXPECT_EQ(Value::boolean(true), rig.model.setting(203));
}

// Each fault is armed for the next request alone, so the four cases can share a rig. The unit's
// code -30 becomes -4, a failure without a code -8213, and silence -8212. An interim reply is no
// final answer: the call goes on waiting and returns 0.
TEST(EditorFailures, TransportCodesAreMapped) {
    EditorRig rig;
    rig.model.failNext(-30);
    EXPECT_EQ(-4, rig.editor.selectSnapshot(1));
    rig.unit.queueMode(simunit::ReplyMode::Failure);
    EXPECT_EQ(-8213, rig.editor.copySnapshot());
    rig.unit.queueMode(simunit::ReplyMode::None);
    EXPECT_EQ(-8212, runSimulated([&] { return rig.editor.selectSnapshot(0); }));
    rig.unit.queueMode(simunit::ReplyMode::Interim);
    EXPECT_EQ(0, rig.editor.selectSnapshot(2));
    EXPECT_EQ(2u, rig.model.currentSnapshot());
}

}  // namespace

namespace {

// Every way the unit can fail a block change comes back as that failure, with
// nothing written to the slot table.
TEST(EditorFailures, FailedBlockChangesAreReported) {
    struct Fault {
        const char* name;
        std::function<void(EditorRig&)> arm;
        int32_t expected;
    };
    // Code 0 needs a case of its own: passed through as it is, a failure carrying 0 would look
    // like success to the caller. It is reported as -8213, the same as a failure with no code.
    const std::vector<Fault> faults = {
        {"refused with a code", [](EditorRig& r) { r.model.failNext(-19); }, -8611},
        {"failure at the request", [](EditorRig& r) { r.unit.faultAtRequest(0, simunit::RequestFault::Failure); },
         -8200},
        {"failure without a code", [](EditorRig& r) { r.unit.queueMode(simunit::ReplyMode::Failure); }, -8213},
        {"failure carrying code 0",
         [](EditorRig& r) {
             r.unit.setFailureCode(0);
             r.unit.faultAtRequest(0, simunit::RequestFault::Failure);
         },
         -8213},
    };
    struct Call {
        const char* name;
        std::function<int32_t(KasmoEditorService&, KasmoBlockInfo&)> run;
    };
    const std::vector<Call> calls = {
        {"changeBlockModel", [](KasmoEditorService& e, KasmoBlockInfo& i) { return e.changeBlockModel(7, 0, 3, i); }},
        {"insertBlock", [](KasmoEditorService& e, KasmoBlockInfo& i) { return e.insertBlock(1, 2, 3, i, 40); }},
    };
    for (const Fault& f : faults) {
        for (const Call& c : calls) {
            SCOPED_TRACE(std::string(f.name) + ", " + c.name);
            // A new rig for each pair keeps an armed fault or a table entry from reaching the next
            // one.
            EditorRig rig;
            rig.editor.setBlockAtSlot(3, 7);
            f.arm(rig);
            KasmoBlockInfo info;
            EXPECT_EQ(f.expected, runSimulated([&] { return c.run(rig.editor, info); }));
            EXPECT_EQ(0, info.kind);
            // Position 1 would have become slot 2, so that is where a failed insert could leave
            // block 40 behind. Slot 3 has to keep block 7 after a failed model change.
            EXPECT_EQ(KasmoEditorService::kNoBlock, rig.editor.blockAtSlot(2));
            EXPECT_EQ(7u, rig.editor.blockAtSlot(3));
        }
    }
}

// The process's threads that run real time.
int realTimeThreads() {
    int n = 0;
    // Linux lists each thread of the process here under its id, and sched_getscheduler accepts
    // such an id. The entries "." and ".." turn into 0 and are skipped; a thread that ends
    // meanwhile yields -1 and is not counted.
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            const int tid = std::atoi(e->d_name);
            if (tid > 0 && sched_getscheduler(tid) == SCHED_FIFO) ++n;
        }
        closedir(d);
    }
    return n;
}

// Where the process allows time-critical threads, the Editor's reader (which
// completes requests) runs raised and the Notify reader (which runs the
// delegate's work) does not; refused real time, requests complete all the
// same. Each case in a process of its own: the allowance holds for the process.
TEST(EditorOps, ReaderRunsTimeCriticalWhereAllowedAndRequestsCompleteEitherWay) {
    // The result tells which check failed: 1 for the request itself, 2 for a real-time thread
    // despite the refusal, 3 for a count other than one. With neither flag set, only the request
    // is checked.
    testsupport::inEachRealTimeProcess([](bool refused, bool granted) {
        EditorRig rig;
        placeBlock(rig);
        if (rig.editor.setBlockParam(7, true, 0, JxVariant(0.5f)) != 0 ||
            !(rig.model.block(3).params.at(0) == Value::real(0.5f))) {
            return 1;
        }
        if (refused && realTimeThreads() != 0) return 2;
        // Exactly one: none would mean the Editor's reader was not raised, two that another
        // thread, such as the Notify reader, was raised with it.
        if (granted && realTimeThreads() != 1) return 3;
        return 0;
    });
}

}  // namespace

/*
 * Tests copying and pasting blocks, inputs and outputs in the edit buffer, and the rules by which
 * a paste is refused. A test copies from the attached preset or stores a JSON item by hand, pastes
 * it, and compares the editor's preset, the simulated unit and the announcements. Source 1 is the
 * system clipboard, held in process here, source 2 the store of the rig's owner, and source 0 is
 * refused for these items. Limits on DSP load, type 4 blocks and switch assignments go by resource
 * counts in the context, so a test that writes to the preset directly recounts before checking
 * one.
 */
#include "EditBufferRig.h"
#include "clipboard/ClipboardTesting.h"
#include "corelib/serialization/JxJson.h"
#include "corelib/system/JxClipboard.h"

namespace {

using Value = simunit::EditorUnit::Value;
const char* const kFormat = KasmoEditBufferContext::kClipboardFormat;

// Packs four characters with the first in the top byte: "inpt" gives 0x69, 0x6E, 0x70 and 0x74,
// hence 0x696E7074. The casts through uint8_t keep a negative char from spreading its sign bits
// over the other bytes. The string must have at least four characters.
uint32_t kindOf(const char* c) {
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
           uint32_t(uint8_t(c[3]));
}

// Models the shared catalogue lacks: a looper of category 15 and two with a
// DSP load (they reuse symbols of the table so the unit's form carries them).
const char* const kExtraModels = R"([
 {"symbolicID": "Unused9", "category": 15, "load": 5.0, "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true}]},
 {"symbolicID": "Unused10", "category": 5, "load": 45.0, "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true}]},
 {"symbolicID": "Unused11", "category": 11, "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true}]}
])";

// block0 amp, block1 delay, block2 a heavy flex (45), block3 a flex,
// block4 a looper (type 4, category 15), block5 an amp: DSP load 60.
struct ClipboardRig : EditBufferRig {
    // The order matters: the clipboard is reset and switched to in-process before the format is
    // registered, and the extra models are loaded before the preset that uses them is built. The
    // last take() drops the announcements of attaching, so a test starts with none. EXPECT is used
    // because a gtest ASSERT returns from its function, which a constructor does not allow.
    explicit ClipboardRig(bool looper = true) : EditBufferRig(false) {
        clipboard::testing::reset();
        clipboard::testing::useInProcess(true);
        EXPECT_TRUE(registerClipboardFormat(kFormat));
        EXPECT_TRUE(owner.defs.load(JxBuffer(kExtraModels, uint32_t(strlen(kExtraModels))), false));
        JxKasmoPreset p(0x210007, 0x301, &owner.defs);
        buildPreset(p, {{"block0", "Amp", 0, 1},
                        {"block1", "Delay", 1, 5},
                        {"block2", "Unused10", 2, 5},
                        {"block3", "Model472", 3, 1},
                        looper ? BlockSpec{"block4", "Unused9", 4, 4} : BlockSpec{"block4", "Delay", 4, 5},
                        {"block5", "Model41", 5, 1}},
                    "Clip");
        unitPreset(form(p));
        attachNow();
        owner.take();
    }
    ~ClipboardRig() { clipboard::testing::reset(); }
    int32_t copy(int32_t source, const char* block, bool checkOnly = false) {
        return runSimulated([&] { return context.copyBlockToClipboard(source, block, checkOnly); });
    }
    int32_t paste(int32_t source, const char* block, bool checkOnly = false) {
        return runSimulated([&] { return context.pasteBlockFromClipboard(source, block, checkOnly); });
    }
    // An item put in the librarian's store by hand, as another program would.
    void storeItem(const char* kind, const std::string& json) {
        owner.store[kFormat] = {int32_t(kindOf(kind)),
                                json};
    }
    std::string unitModel(const char* block) { return text(unitValue(block, "@model")); }
};

TEST(EditBufferClipboard, KindsFollowTheModelCategory) {
    struct Case {
        int32_t category;
        const char* kind;
    };
    const Case cases[] = {{1, "amp_"}, {13, "amp_"}, {2, "cbir"}, {16, "cbir"}, {3, "flex"}, {10, "flex"},
                          {14, "flex"}, {11, "wah_"}, {12, "fxlp"}, {15, "loop"}, {17, "volu"}, {18, "eq__"}};
    for (const auto& c : cases)
        EXPECT_EQ(kindOf(c.kind),
                  KasmoEditBufferContext::clipboardKindForCategory(c.category))
            << c.category;
    for (int32_t c : {0, 19, -1}) EXPECT_EQ(0u, KasmoEditBufferContext::clipboardKindForCategory(c)) << c;
    EXPECT_EQ(0x696E7074u, KasmoEditBufferContext::fourCC("inpt"));

    ClipboardRig rig;
    bool empty = true;
    // The flag is set to the opposite before the call, so a call that leaves it alone fails; the
    // check of block8 below starts from the false written here.
    EXPECT_EQ(KasmoEditBufferContext::fourCC("inpt"), rig.context.clipboardKindForBlock("input", &empty));
    EXPECT_FALSE(empty);
    EXPECT_EQ(KasmoEditBufferContext::fourCC("outp"), rig.context.clipboardKindForBlock("output", nullptr));
    EXPECT_EQ(KasmoEditBufferContext::fourCC("amp_"), rig.context.clipboardKindForBlock("block0", nullptr));
    EXPECT_EQ(KasmoEditBufferContext::fourCC("loop"), rig.context.clipboardKindForBlock("block4", nullptr));
    EXPECT_EQ(KasmoEditBufferContext::fourCC("flex"), rig.context.clipboardKindForBlock("block8", &empty));
    EXPECT_TRUE(empty);
    EXPECT_EQ(0u, rig.context.clipboardKindForBlock("global", nullptr));
    EXPECT_EQ(nullptr, rig.context.clipboardSlot(3));
    EXPECT_EQ(nullptr, rig.context.clipboardSlot(-1));
}

TEST(EditBufferClipboard, CopyRefusals) {
    ClipboardRig rig;
    const size_t before = rig.editorEnd.requests().size();
    EXPECT_EQ(-4, rig.copy(0, "block0"));   // the unit holds snapshots only
    EXPECT_EQ(-4, rig.copy(3, "block0"));
    EXPECT_EQ(-3, rig.copy(1, "block9"));   // an empty slot
    EXPECT_EQ(-4, rig.copy(1, "block12"));  // not in the preset
    EXPECT_EQ(-4, rig.copy(1, "global"));
    EXPECT_EQ(0, rig.copy(1, "block0", true));
    EXPECT_TRUE(rig.owner.store.empty());
    int32_t kind = 0;
    JxBuffer bytes;
    // Source 1 writes to the system clipboard, so the empty store above is not enough; the
    // clipboard itself has to report that it has no item.
    EXPECT_EQ(kJxClipboardNoItem, readClipboardData(kFormat, kind, bytes));   // check-only wrote nothing
    EXPECT_EQ(before, rig.editorEnd.requests().size());
}

// Copy on one source, paste on the same: the unit ends up holding the pasted block.
TEST(EditBufferClipboard, BlockPasteThroughBothSourcesReachesTheUnit) {
    for (int32_t source : {1, 2}) {
        SCOPED_TRACE(source);
        ClipboardRig rig;
        ASSERT_EQ(0, rig.copy(source, "block0"));
        EXPECT_EQ(KasmoEditBufferContext::fourCC("amp_"), rig.context.clipboardSlot(source)->kind);
        EXPECT_EQ("Amp", std::string(rig.context.clipboardSlot(source)->model.cString()));
        EXPECT_EQ(-4, rig.paste(source, "block3"));   // an amp does not go into a flex block
        EXPECT_EQ(-4, rig.paste(source, "block9"));
        EXPECT_EQ(-4, rig.paste(0, "block5"));
        const size_t before = rig.requests(21);
        EXPECT_EQ(0, rig.paste(source, "block5", true));
        EXPECT_EQ(before, rig.requests(21));
        EXPECT_EQ("Model41", text(rig.value(0, "block5", "@model")));
        rig.owner.take();
        ASSERT_EQ(0, rig.paste(source, "block5"));
        EXPECT_EQ(before + 1, rig.requests(21));
        EXPECT_EQ("Amp", text(rig.value(0, "block5", "@model")));
        // The pasted block comes from block0 at position 0 but keeps the position of the slot it
        // lands in, here 5.
        EXPECT_EQ(5u, rig.value(0, "block5", "@position").toUInt32());   // the position stays
        EXPECT_EQ("Amp", rig.unitModel("block5"));
        const auto names = rig.owner.takeNames();
        ASSERT_EQ(2u, names.size());
        EXPECT_EQ("EditBuffer_KasmoSignalFlowWillChange", names[0]);
        EXPECT_EQ("EditBuffer_KasmoSignalFlowDidChange", names[1]);
    }
}

// At most one looper fits in a preset. A paste into block3 or block9 would make two and answers
// -2, while one over block4 replaces the looper already there and leaves the count at one. The amp
// in block0 is refused by kind, hence -4.
TEST(EditBufferClipboard, LooperPastesIntoAnEmptySlotOnlyWhenNoneIsLeft) {
    ClipboardRig rig;
    ASSERT_EQ(0, rig.copy(2, "block4"));
    EXPECT_EQ(-4, rig.paste(2, "block0"));   // loop into an amp
    EXPECT_EQ(-2, rig.paste(2, "block3"));   // a second looper
    EXPECT_EQ(0, rig.paste(2, "block4"));    // over itself
    EXPECT_EQ(-2, rig.paste(2, "block9"));   // an empty slot, but a looper is there
    EXPECT_EQ(-4, rig.paste(0, "block4"));

    // Without a looper in the preset it goes into an empty slot.
    ClipboardRig free(false);
    free.storeItem("loop", R"({"device": 1, "version": 1, "block": {"model": "Unused9", "type": 4, "params": []}})");
    EXPECT_EQ(0u, free.context.resourceUsage().type4Blocks);
    ASSERT_EQ(0, free.paste(2, "block9"));
    EXPECT_EQ("Unused9", free.unitModel("block9"));
    EXPECT_EQ("Unused9", text(free.value(0, "block9", "@model")));
    EXPECT_EQ(1u, free.context.resourceUsage().type4Blocks);
    // The count of type 4 blocks went from 0 to 1 with the paste itself, without a recount, so the
    // limit applies to the next paste at once.
    EXPECT_EQ(-2, free.paste(2, "block8"));   // now it is the second
}

TEST(EditBufferClipboard, DspBudgetAndUnknownModelsRefuseWithoutSending) {
    ClipboardRig rig;
    ASSERT_EQ(0, rig.copy(1, "block2"));   // 45 of load
    const size_t before = rig.editorEnd.requests().size();
    // Block2 takes 45 and the looper 5 of the 60, so block3 accounts for 10 at most; even with its
    // load given back the paste would come to 95 or more.
    EXPECT_EQ(-8611, rig.paste(1, "block3"));      // 60 + 45 > 90
    EXPECT_EQ(-8611, rig.paste(1, "block3", true));
    EXPECT_EQ("Model472", text(rig.value(0, "block3", "@model")));
    rig.storeItem("flex", R"({"block": {"model": "NoSuchModel", "params": []}})");
    EXPECT_EQ(-4, rig.paste(2, "block3"));
    rig.storeItem("flex", "not json");
    EXPECT_EQ(-4, rig.paste(2, "block3"));
    EXPECT_EQ(before, rig.editorEnd.requests().size());
    // 60 - 45 + 45 = 60: the block that is replaced gives its load back before the new one is
    // added. The items stored for source 2 in between have not disturbed the copy in source 1.
    EXPECT_EQ(0, rig.paste(1, "block2"));          // over itself the load stays 60
}

TEST(EditBufferClipboard, SwitchAndControllerLimits) {
    ClipboardRig rig;
    // An item carrying a bypass on switch 4 and two controllers, one of them footswitch 4 (controller 6).
    const std::string item = R"({"block": {"model": "Delay", "params": [
        {"id": "Time", "value": 100.0, "control_assign": {"@controller": 6}},
        {"id": "Mix", "value": 0.5, "control_assign": {"@controller": 1}}],
        "bypass_assign": {"@fs_index": 4}}})";
    rig.storeItem("flex", item);
    runSimulated([&] { rig.context.readClipboardSlot(*rig.context.clipboardSlot(2), 2, false); });
    const KasmoClipboardSlot* slot = rig.context.clipboardSlot(2);
    // Index 3 is switch 4. The bypass counts once and controller 6 on Time once more; controller 1
    // on Mix adds nothing here but is the second of the two controllers below.
    EXPECT_EQ(2u, slot->switchCounts[3]);
    EXPECT_EQ(2u, slot->controllerCount);
    EXPECT_EQ(0x210007u, slot->object["device"].toUInt32());   // made for the live preset's device

    // Seven assignments on switch 4 already: the paste would bring nine.
    rig.context.lockModel();
    // Five bypasses here and the two controllers after them make seven. Block3 gets none because
    // it is the target of the paste, so nothing is freed when it is replaced and the sum is 7 + 2
    // = 9.
    for (int b : {0, 1, 2, 4, 5})
        rig.context.preset().setParamValue(-1, "footswitch", JxString::formatted("dsp0.block%d.@fs_index", b),
                                           JxVariant(uint32_t(4)), true);
    rig.context.preset().setParamValue(-1, "controller", "dsp0.block0.Gain.@controller", JxVariant(uint32_t(6)),
                                       true);
    rig.context.preset().setParamValue(-1, "controller", "dsp0.block1.Time.@controller", JxVariant(uint32_t(6)),
                                       true);
    rig.context.unlockModel();
    // The values above went straight into the preset, past the context, so its counts know nothing
    // of them until they are taken anew.
    rig.context.recountResourceUsage();
    EXPECT_EQ(7u, rig.context.resourceUsage().switchAssignments[3]);
    const size_t before = rig.editorEnd.requests().size();
    EXPECT_EQ(-2, rig.paste(2, "block3", true));
    EXPECT_EQ(-2, rig.paste(2, "block3"));
    EXPECT_EQ(before, rig.editorEnd.requests().size());
}

}  // namespace

namespace {

TEST(EditBufferClipboard, PastedBlockTakesTheFirstFreeStompSwitch) {
    ClipboardRig rig;
    EXPECT_EQ(0, rig.context.firstFreeStompSwitch(JxVariant(false)));   // setting 122 off
    // firstFreeStompSwitch is handed the value of the setting, but a paste reads it from the unit,
    // so it has to be on there before the paste below.
    rig.model.setSetting(122, Value::boolean(true));
    for (auto [block, fs] : {std::pair{"dsp0.block0.@fs_index", 1u}, std::pair{"dsp0.block2.@fs_index", 2u}})
        // Copied in by name: clang before 16 cannot capture structured bindings.
        ASSERT_EQ(0, runSimulated([&, block = block, fs = fs] {
            return rig.context.setFootswitchValue(block, JxVariant(fs), false);
        }));
    EXPECT_EQ(3, rig.context.firstFreeStompSwitch(JxVariant(true)));

    ASSERT_EQ(0, rig.copy(2, "block1"));   // no bypass switch of its own
    ASSERT_EQ(0, rig.paste(2, "block3"));
    EXPECT_EQ(3u, rig.value(-1, "footswitch", "dsp0.block3.@fs_index").toUInt32());
    EXPECT_EQ(1u, rig.model.footswitch(3).items.size());
    EXPECT_EQ("Delay", rig.unitModel("block3"));

    // A controller on footswitch 4 (controller 6) takes switch 4; with all eight taken none is left.
    rig.context.lockModel();
    rig.context.preset().setParamValue(-1, "controller", "dsp0.block1.Time.@controller", JxVariant(uint32_t(6)),
                                       true);
    rig.context.unlockModel();
    // Switches 1 to 3 have a bypass and 4 has only the controller, which is enough to take it. The
    // search sees this direct change to the preset without a recount.
    EXPECT_EQ(5, rig.context.firstFreeStompSwitch(JxVariant(true)));
    rig.context.lockModel();
    // Block6 to block9 take switches 5 to 8. Reusing block0, block2 or block3 would overwrite
    // their entry and free the switch they hold.
    for (uint32_t f = 5; f <= 8; ++f)
        rig.context.preset().setParamValue(-1, "footswitch", JxString::formatted("dsp0.block%u.@fs_index", f + 1),
                                           JxVariant(f), true);
    rig.context.unlockModel();
    EXPECT_EQ(0, rig.context.firstFreeStompSwitch(JxVariant(true)));
}

// Input and output pastes send the preset from either source.
TEST(EditBufferClipboard, InputAndOutputPastesReachTheUnit) {
    for (int32_t source : {1, 2}) {
        SCOPED_TRACE(source);
        ClipboardRig rig;
        ASSERT_EQ(0, rig.copy(source, "input"));
        EXPECT_EQ(1u, rig.context.clipboardSlot(source)->ioValue);
        // The output goes to the other source, so the -4 below shows that a paste looks at the
        // source it was given and takes no matching item from elsewhere.
        ASSERT_EQ(0, rig.copy(source == 1 ? 2 : 1, "output"));
        EXPECT_EQ(-4, runSimulated([&] { return rig.context.pasteOutputFromClipboard(source, false); }));
        EXPECT_EQ(-4, runSimulated([&] { return rig.context.pasteInputFromClipboard(0, false); }));
        EXPECT_EQ(-4, runSimulated([&] { return rig.context.pasteInputFromClipboard(5, false); }));
        // The copied selection changed by hand, as another instance's item would carry it.
        JxVariant object;
        if (source == 2) {
            ASSERT_TRUE(readJson(JxBuffer(rig.owner.store[kFormat].second.data(),
                                          uint32_t(rig.owner.store[kFormat].second.size())), object));
        } else {
            int32_t kind = 0;
            JxBuffer bytes;
            ASSERT_EQ(0, readClipboardData(kFormat, kind, bytes));
            ASSERT_TRUE(readJson(bytes, object));
        }
        JxVariantArray* params = object["input"]["params"].asArray();
        ASSERT_NE(nullptr, params);
        // The copied selection equals the preset's own value of 1, so pasting it unchanged would
        // prove nothing; 3 makes the paste visible.
        for (uint32_t i = 0; i < params->count(); ++i)
            if (text(params->at(i)["id"]) == "@input") params->at(i)["value"] = JxVariant(uint32_t(3));
        JxBuffer json;
        ASSERT_TRUE(writeJson(object, json));
        const std::string jsonText(reinterpret_cast<const char*>(json.data()), json.length());
        auto put = [&](const std::string& t) {
            if (source == 2) rig.storeItem("inpt", t);
            else ASSERT_EQ(0, writeClipboardData(kFormat, int32_t(kindOf("inpt")), JxBuffer(t.data(), uint32_t(t.size()))));
        };
        put(jsonText);
        const size_t before = rig.requests(21);
        EXPECT_EQ(0, runSimulated([&] { return rig.context.pasteInputFromClipboard(source, true); }));
        EXPECT_EQ(before, rig.requests(21));
        rig.owner.take();
        EXPECT_EQ(0, runSimulated([&] { return rig.context.pasteInputFromClipboard(source, false); }));
        EXPECT_EQ(before + 1, rig.requests(21));
        EXPECT_EQ(3u, rig.value(0, "input", "@input").toUInt32());
        EXPECT_EQ(3u, rig.unitValue("input", "@input").toUInt32());
        const auto did = rig.owner.named("EditBuffer_KasmoSignalFlowDidChange");
        ASSERT_EQ(1u, did.size());
        EXPECT_EQ(0, did[0].payload["result"].toInt32());

        // A selection of 0 is refused.
        std::string zero = jsonText;
        // The text is searched with the spacing that writeJson produces, 11 characters in all. The
        // assertion after it makes a change of that spacing fail the test, where otherwise the 3
        // would be pasted a second time.
        const size_t at = zero.find("\"value\" : 3");
        if (at != std::string::npos) zero.replace(at, 11, "\"value\" : 0");
        ASSERT_NE(std::string::npos, at) << jsonText;
        put(zero);
        EXPECT_EQ(-4, runSimulated([&] { return rig.context.pasteInputFromClipboard(source, false); }));
        EXPECT_EQ(before + 1, rig.requests(21));
    }
}

// A paste whose send fails (refused, no answer, the unit gone) returns at
// once with the pasted block, the failure comes back as a report, a refusal
// reads the preset back from the unit, and the counts equal a recount.
TEST(EditBufferClipboard, FailedSendIsReported) {
    const simunit::RequestFault faults[] = {simunit::RequestFault::Failure, simunit::RequestFault::TimeOut,
                                            simunit::RequestFault::Disconnect};
    for (auto fault : faults) {
        SCOPED_TRACE(int(fault));
        ClipboardRig rig;
        ASSERT_EQ(0, rig.copy(2, "block1"));
        rig.owner.take();
        // The first request reads setting 122, the second sends the preset.
        rig.editorEnd.faultAtRequest(1, fault);
        EXPECT_EQ(0, rig.paste(2, "block3"));
        const auto did = rig.owner.named("EditBuffer_KasmoSignalFlowDidChange");
        ASSERT_EQ(1u, did.size());
        EXPECT_EQ(0, did[0].payload["result"].toInt32());
        // The wait has to outlast the time-out case; checking faultStruck() afterwards rules out a
        // pass in which the fault was never met.
        runSimulated([] { platform::clock::sleepMs(60000); });
        EXPECT_TRUE(rig.editorEnd.faultStruck());
        const auto failed = rig.owner.named("EditBuffer_UnitEditFailed");
        ASSERT_EQ(1u, failed.size());
        EXPECT_LT(failed[0].payload["result"].toInt32(), 0);
        const bool refused = fault == simunit::RequestFault::Failure;
        // Only the refusal puts Model472 back, since the preset is then read again from the unit.
        // After a time-out or a disconnect the editor keeps the Delay although the unit still has
        // Model472.
        EXPECT_EQ(refused ? "Model472" : "Delay", text(rig.value(0, "block3", "@model")));
        EXPECT_EQ("Model472", rig.unitModel("block3"));
        // Copied by value, because the recount overwrites the counts in the context. They matter
        // because later limit checks go by them: had the refusal restored the block but not its
        // load, a paste could be wrongly refused or let through.
        const KasmoResourceUsage kept = rig.context.resourceUsage();
        rig.context.recountResourceUsage();
        const KasmoResourceUsage now = rig.context.resourceUsage();
        EXPECT_FLOAT_EQ(kept.dspLoad, now.dspLoad);
        EXPECT_EQ(kept.type4Blocks, now.type4Blocks);
        EXPECT_EQ(kept.controllerAssignments, now.controllerAssignments);
        for (int f = 0; f < 9; ++f) EXPECT_EQ(kept.switchAssignments[f], now.switchAssignments[f]);
    }
}

}  // namespace

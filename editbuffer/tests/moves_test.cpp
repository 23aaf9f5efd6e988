/*
 * Checks that reordering blocks, copying and pasting, and putting back undo states leave the
 * context's preset and the simulated unit's preset in agreement. MovesRig supplies a chain of ten
 * blocks for order and content; NewPresetRig supplies a freshly initialised preset whose snapshots
 * differ, so that on/off states can be followed per snapshot. The undo tests capture a state,
 * change the preset, restore the state and compare both sides with readings taken before. Calls
 * that may reach the unit run under runSimulated, and where a result arrives later the test lets
 * simulated time pass with settle() or a long sleep.
 */
#include <functional>

#include "EditBufferRig.h"
#include "corelib/serialization/JxJson.h"
#include "devicepreset/KasmoPresetForm.h"

namespace {

// Ten blocks, block N at position N.
struct MovesRig : EditBufferRig {
    MovesRig() : EditBufferRig(false) {
        JxKasmoPreset p(0x210007, 0x301, &owner.defs);
        buildPreset(p, {{"block0", "Amp", 0, 1}, {"block1", "Delay", 1, 5}, {"block2", "Model472", 2, 1},
                        {"block3", "Model41", 3, 1}, {"block4", "Cab", 4, 2}, {"block5", "Delay", 5, 5},
                        {"block6", "Amp", 6, 1}, {"block7", "Model472", 7, 1}, {"block8", "Cab", 8, 2},
                        {"block9", "Delay", 9, 5}},
                    "Moves");
        // The preset has to be in the unit before attachNow(), because the context is attached to
        // what the unit then holds. Notifications from attaching are dropped last.
        unitPreset(form(p));
        attachNow();
        owner.take();
    }
    int32_t move(const char* block, int32_t to, bool before, bool checkOnly = false) {
        return runSimulated([&] { return context.moveBlock(block, to, before, checkOnly); });
    }
    // Indexed by block number, not by place in the chain: out[2] is where block2 sits now.
    std::vector<uint32_t> positions(bool onUnit) {
        std::vector<uint32_t> out;
        for (int n = 0; n < 10; ++n) {
            const std::string g = "block" + std::to_string(n);
            out.push_back((onUnit ? unitValue(g.c_str(), "@position") : value(0, g.c_str(), "@position")).toUInt32());
        }
        return out;
    }
    // The models in chain order, of the context's preset or of the unit's.
    std::vector<std::string> chain(bool onUnit) {
        JxKasmoPreset unit(0x210007, 0x301, &owner.defs);
        if (onUnit) {
            // The unit's side is decoded from its raw edit buffer into a local preset,
            // independently of what the context believes the unit holds.
            const auto bytes = model.editBuffer();
            KasmoDeviceInfo info;
            info.deviceId = 0x210007;
            info.deviceVersion = 0x301;
            info.symbols = &owner.symbols;
            EXPECT_EQ(0, unit.fromDeviceForm(&info, bytes.data(), uint32_t(bytes.size()), true));
        }
        // Only the context's preset is shared and needs the lock; the decoded one is local to this
        // call.
        if (!onUnit) context.lockModel();
        const JxKasmoPreset& p = onUnit ? unit : context.preset();
        std::vector<std::string> out;
        for (uint32_t pos = 0; pos < 10; ++pos) {
            JxVariant m;
            p.getParamValue(0, p.findBlockAtPosition(pos), "@model", m);
            out.push_back(text(m));
        }
        if (!onUnit) context.unlockModel();
        return out;
    }
    // Turns the groups under 0 into one JSON string, so a single comparison covers them together.
    // Controller assignments are addressed with -1, and the test that needs them reads them
    // separately.
    std::string dspText() {
        JxVariant v;
        v.makeDictionary();
        context.lockModel();
        context.preset().groupsToVariant(0, v);
        context.unlockModel();
        JxBuffer b;
        writeJson(v, b);
        return std::string(reinterpret_cast<const char*>(b.data()), b.length());
    }
};

TEST(EditBufferMoves, ReorderReachesTheUnit) {
    struct Case {
        bool before;
        std::vector<uint32_t> expected;
    };
    // Moving block2 from position 2 to 5: with before false it lands on 5 and blocks 3, 4 and 5
    // shift to 2, 3 and 4. With before true it stops in front of block5, at 4, so only blocks 3
    // and 4 shift and block5 keeps its place.
    const Case cases[] = {{false, {0, 1, 5, 2, 3, 4, 6, 7, 8, 9}}, {true, {0, 1, 4, 2, 3, 5, 6, 7, 8, 9}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        MovesRig rig;
        ASSERT_EQ(0, rig.move("block2", 5, c.before));
        EXPECT_EQ(c.expected, rig.positions(false));
        EXPECT_EQ(rig.chain(false), rig.chain(true));
        // expected[2] is block2's new position, 5 or 4, and so the place in the unit's chain where
        // its model must now be.
        EXPECT_EQ("Model472", rig.chain(true)[c.expected[2]]);
        // One request carries the whole reorder, however many blocks shifted.
        EXPECT_EQ(1u, rig.requests(21));
        const auto names = rig.owner.takeNames();
        ASSERT_EQ(2u, names.size());
        EXPECT_EQ("EditBuffer_KasmoSignalFlowWillChange", names[0]);
        EXPECT_EQ("EditBuffer_KasmoSignalFlowDidChange", names[1]);
        // Moving left: block5 to 1 (before false lands after position 1).
        ASSERT_EQ(0, rig.move("block9", 0, true));
        // block9 goes from the end to position 0, which pushes block0 from 0 to 1.
        EXPECT_EQ(0u, rig.positions(false)[9]);
        EXPECT_EQ(1u, rig.positions(false)[0]);
        EXPECT_EQ(rig.chain(false), rig.chain(true));
        EXPECT_EQ("Delay", rig.chain(true)[0]);
    }
}

TEST(EditBufferMoves, RefusalsAndDryRuns) {
    MovesRig rig;
    // The positive 2 means that nothing had to change, as opposed to the negative codes for
    // refusals.
    EXPECT_EQ(2, rig.move("block3", 3, false));     // already there
    EXPECT_EQ(-4, rig.move("block12", 3, false));
    EXPECT_EQ(-4, rig.context.lastResult());
    EXPECT_EQ(0, rig.move("block3", 7, false, true));
    // A target beyond the chain is answered with -1 in a dry run, whereas the real call below
    // returns 2. Neither sends a request.
    EXPECT_EQ(-1, rig.move("block3", 12, false, true));
    EXPECT_EQ(3u, rig.positions(false)[3]);
    // Moves that change nothing do not post even the "will change" notification, so no listener
    // waits for a "did change".
    EXPECT_TRUE(rig.owner.take().empty());
    EXPECT_EQ(0u, rig.requests(21));
    EXPECT_EQ(2, rig.move("block3", 12, false));      // the reorder does not apply
    EXPECT_EQ(0u, rig.requests(21));
    EXPECT_EQ(-4, runSimulated([&] { return rig.context.pasteItem(0, JxVariant(uint32_t(3)), false); }));
    EXPECT_EQ(-4, rig.context.lastResult());
}

TEST(EditBufferMoves, CopyAndPasteDispatch) {
    MovesRig rig;
    // The first argument selects the kind of item. Kind 0, a snapshot, is copied on the unit with
    // request 90 and leaves the owner's store empty; kind 2, a block, goes into that store
    // instead.
    EXPECT_EQ(0, runSimulated([&] { return rig.context.copyItem(0, "snapshot", false); }));
    EXPECT_EQ(1u, rig.requests(90));
    EXPECT_TRUE(rig.owner.store.empty());
    EXPECT_EQ(0, runSimulated([&] { return rig.context.copyItem(2, "block0", false); }));
    EXPECT_EQ(1u, rig.owner.store.size());
    // block6 holds an Amp like the copied block0, and the paste is accepted. block1 holds a Delay,
    // and the paste over it is refused.
    EXPECT_EQ(0, runSimulated([&] { return rig.context.pasteItem(2, JxVariant("block6"), true); }));
    EXPECT_EQ(-4, runSimulated([&] { return rig.context.pasteItem(2, JxVariant("block1"), false); }));
    // The block copied in between did not displace the snapshot, which can still be pasted.
    EXPECT_EQ(0, runSimulated([&] { return rig.context.pasteItem(0, JxVariant("snapshot"), false); }));
    EXPECT_EQ(1u, rig.requests(91));
}

// Either undo state put back leaves the preset and the unit as captured.
TEST(EditBufferMoves, UndoStatesRestoreThePresetAndTheUnit) {
    MovesRig rig;
    JxVariant whole;
    ASSERT_EQ(0, rig.context.captureSelectionState(whole));
    const std::string captured = rig.dspText();
    const std::vector<std::string> before = rig.chain(true);
    ASSERT_EQ(0, rig.move("block2", 8, false));
    // Guards the rest of the test: had the move not changed the unit, the restore below would
    // prove nothing.
    ASSERT_NE(before, rig.chain(true));
    rig.owner.take();
    EXPECT_EQ(0, runSimulated([&] { return rig.context.restoreSelectionState(whole, JxVariant()); }));
    EXPECT_EQ(captured, rig.dspText());
    EXPECT_EQ(before, rig.chain(true));
    const auto did = rig.owner.named("EditBuffer_PresetContentsDidChange");
    ASSERT_EQ(1u, did.size());
    EXPECT_EQ(0, did[0].payload["result"].toInt32());

    // One block: its state goes back into the slot at its position.
    JxVariant block;
    // Captured after the whole restore, so block4 still holds the Cab at position 4.
    ASSERT_EQ(0, rig.context.captureBlockPositions("block4", block));
    EXPECT_EQ(4u, block["position"].toUInt32());
    EXPECT_FALSE(block["selected"].toBool());
    rig.context.lockModel();
    // Written directly into the preset, which leaves the unit to be updated by
    // sendPresetToDevice() below. The position stays 4, the one in the captured state, so the
    // restore meets the changed block there.
    rig.context.preset().setGroupModel(0, "block4", "Model472");
    rig.context.preset().setParamValue(0, "block4", "@type", JxVariant(uint32_t(1)), true);
    rig.context.preset().setParamValue(0, "block4", "@position", JxVariant(uint32_t(4)), true);
    rig.context.unlockModel();
    ASSERT_EQ(0, runSimulated([&] { return rig.context.sendPresetToDevice(nullptr); }));
    ASSERT_EQ("Model472", rig.chain(true)[4]);
    EXPECT_EQ(0, runSimulated([&] { return rig.context.restoreBlockPositions(block); }));
    EXPECT_EQ("Cab", text(rig.value(0, "block4", "@model")));
    EXPECT_EQ(before, rig.chain(true));
    EXPECT_EQ(captured, rig.dspText());

    // A restore whose send the unit never answers keeps the restored preset
    // and reports the failure once the time-out passed.
    ASSERT_EQ(0, rig.move("block2", 8, false));
    rig.owner.take();
    // Armed after the move, so that the fault falls on the send made by the restore.
    rig.editorEnd.faultAtRequest(0, simunit::RequestFault::TimeOut);
    EXPECT_EQ(0, runSimulated([&] { return rig.context.restoreSelectionState(whole, JxVariant()); }));
    EXPECT_EQ(captured, rig.dspText());
    // The restore returned 0 without waiting for the missing reply; no failure is known until the
    // time-out has run.
    EXPECT_TRUE(rig.owner.named("EditBuffer_UnitEditFailed").empty());
    runSimulated([] { platform::clock::sleepMs(60000); });
    EXPECT_EQ(captured, rig.dspText());
    const auto failed = rig.owner.named("EditBuffer_UnitEditFailed");
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ(KasmoEditBufferContext::kUnitTimedOut, failed[0].payload["result"].toInt32());
}

// The input and output have no position: their saved states go back into
// them, on the unit as well, with the assignments they had and no others.
TEST(EditBufferMoves, UndoStatesOfTheInputAndOutputRestoreThem) {
    struct Case {
        const char* group;
        const char* param;
        float saved;
        float changed;
    };
    const Case cases[] = {{"input", "Threshold", -30.0f, -10.0f}, {"output", "Level", 0.3f, 0.9f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        MovesRig rig;
        // For the first case this gives "dsp0.input.Threshold.@controller", the key under which
        // the assignment is kept in the "controller" group.
        const std::string controller = std::string("dsp0.") + c.group + "." + c.param + ".@controller";
        // Changes the preset under the lock, then sends it whole once the lock is released. The
        // ASSERT_EQ inside returns from the lambda only and not from the test, and it requires a
        // lambda that returns void.
        auto edit = [&](float value, bool assign) {
            rig.context.lockModel();
            rig.context.preset().setParamValue(0, c.group, c.param, JxVariant(value), true);
            if (assign)
                rig.context.preset().setParamValue(-1, "controller", controller.c_str(), JxVariant(uint32_t(4)), true);
            rig.context.unlockModel();
            ASSERT_EQ(0, runSimulated([&] { return rig.context.sendPresetToDevice(nullptr); }));
        };
        edit(c.saved, false);
        rig.context.lockModel();
        // The captured state's "selected" follows the preset's cursor group, so the cursor has to
        // be set before the capture.
        rig.context.preset().setParamValue(-1, "global", "@cursor_group", JxVariant(c.group), true);
        rig.context.unlockModel();
        const std::vector<std::string> chain = rig.chain(true);
        JxVariant state;
        ASSERT_EQ(0, rig.context.captureBlockPositions(c.group, state));
        EXPECT_TRUE(state["selected"].toBool());
        const std::string captured = rig.dspText();

        edit(c.changed, true);
        // Confirms that the changed value and the assignment reached the unit. Otherwise the null
        // checks after the restore could pass without anything having been removed.
        ASSERT_FLOAT_EQ(c.changed, variantToFloat(rig.unitValue(c.group, c.param), 0));
        ASSERT_EQ(4u, rig.unitValue(-1, "controller", controller.c_str()).toUInt32());
        rig.owner.take();
        EXPECT_EQ(0, runSimulated([&] { return rig.context.restoreBlockPositions(state); }));
        EXPECT_FLOAT_EQ(c.saved, variantToFloat(rig.value(0, c.group, c.param), 0));
        EXPECT_FLOAT_EQ(c.saved, variantToFloat(rig.unitValue(c.group, c.param), 0));
        EXPECT_TRUE(rig.value(-1, "controller", controller.c_str()).isNull());
        EXPECT_TRUE(rig.unitValue(-1, "controller", controller.c_str()).isNull());
        EXPECT_EQ(captured, rig.dspText());
        EXPECT_EQ(chain, rig.chain(true));
        // Restoring one group is announced as a signal flow change, while the whole-preset restore
        // in the test above posts EditBuffer_PresetContentsDidChange.
        const auto did = rig.owner.named("EditBuffer_KasmoSignalFlowDidChange");
        ASSERT_EQ(1u, did.size());
        EXPECT_EQ(0, did[0].payload["result"].toInt32());
    }
}

// The unit's new preset: blocks in slots 1 (block0), 2 (block1), 5, 6
// (block5, the amp), 7 and 8 (block7); snapshot 1 alone is valid and has
// slots 2, 5 and 8 off, snapshots 2 to 4 hold all of them on.
struct NewPresetRig : EditBufferRig {
    NewPresetRig() : EditBufferRig(false) {
        JxKasmoPreset p(0x210007, 0x301, &owner.defs);
        KasmoDeviceInfo info;
        info.deviceId = 0x210007;
        info.deviceVersion = 0x301;
        info.symbols = &owner.symbols;
        // initNewPreset fills p itself, and that same p is then encoded and put into the unit.
        EXPECT_EQ(0, KasmoPresetForm(p).initNewPreset(info));
        unitPreset(form(p));
        attachNow();
        owner.take();
    }
    // Per snapshot, what the unit holds of slots 1, 2, 5, 6, 7 and 8: 1 on, 0 off.
    std::vector<std::string> unitSnapshots() {
        std::vector<std::string> out;
        for (uint32_t n = 0; n < 4; ++n) {
            std::string row;
            // The order of kSlots fixes the columns: "100110" reads as slots 1, 6 and 7 on and
            // slots 2, 5 and 8 off.
            for (int slot : kSlots) row += model.snapshotEnabled(n, slot) ? '1' : '0';
            out.push_back(row);
        }
        return out;
    }
    std::string validity() {
        std::string out;
        for (const char* g : {"snapshot0", "snapshot1", "snapshot2", "snapshot3"})
            out += value(-1, g, "@valid").toBool() ? '1' : '0';
        return out;
    }
    // Changing this order or adding a slot also changes what Case::column and the literal rows in
    // the test below mean.
    static constexpr int kSlots[] = {1, 2, 5, 6, 7, 8};
};

// Undo and redo of a block's state put back that block's on/off state in
// every snapshot, on the unit too, and change no other block's state in any
// snapshot, nor which snapshots are valid.
TEST(EditBufferMoves, UndoAndRedoOfABlockLeaveTheOtherSnapshotStates) {
    struct Case {
        const char* kind;
        const char* target;
        int column;   // the target's place in a row of unitSnapshots
        // Takes the context as an argument so that the same edit can be run a second time as the
        // redo.
        std::function<int32_t(KasmoEditBufferContext&)> edit;
        bool redoRestores;   // redo puts back a state captured before the undo
    };
    // Columns count along kSlots: block5 is in slot 6, column 3; block7 in slot 8, column 5;
    // block1 in slot 2, column 1.
    const Case cases[] = {
        {"change model", "block5", 3, [](KasmoEditBufferContext& c) { return c.setBlockModel("block5", "Amp", false); },
         false},
        {"remove", "block7", 5, [](KasmoEditBufferContext& c) { return c.setBlockModel("block7", "", false); }, false},
        {"paste over a block", "block1", 1,
         [](KasmoEditBufferContext& c) {
             // A failed copy is returned at once, so the paste cannot hide its code.
             const int32_t r = c.copyItem(2, "block0", false);
             return r < 0 ? r : c.pasteItem(2, JxVariant("block1"), false);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        NewPresetRig rig;
        const std::vector<std::string> before = rig.unitSnapshots();
        // block1 and block7 start off in the first snapshot and on in the other three, so a
        // restore that wrote one state into all four would be noticed.
        ASSERT_EQ((std::vector<std::string>{"100110", "111111", "111111", "111111"}), before);
        ASSERT_EQ("1000", rig.validity());

        JxVariant undoState, redoState;
        ASSERT_EQ(0, rig.context.captureBlockPositions(c.target, undoState));
        // Results above 0 count as success too, hence GE and not EQ.
        ASSERT_GE(runSimulated([&] { return c.edit(rig.context); }), 0);
        settle();
        const std::vector<std::string> edited = rig.unitSnapshots();
        const std::string editedValidity = rig.validity();
        // Must be captured between the edit and the undo, as this is the state the redo has to
        // bring back.
        if (c.redoRestores) {
            ASSERT_EQ(0, rig.context.captureBlockPositions(c.target, redoState));
        }

        ASSERT_EQ(0, runSimulated([&] { return rig.context.restoreBlockPositions(undoState); }));
        std::vector<std::string> expected = edited;
        // Starts from the rows after the edit and takes back only the target's column. For block1
        // the first row gets '0' at index 1 again and the other rows '1', while the remaining
        // columns must stay as the edit left them.
        for (size_t n = 0; n < expected.size(); ++n) expected[n][size_t(c.column)] = before[n][size_t(c.column)];
        EXPECT_EQ(expected, rig.unitSnapshots());
        // Compared with the validity after the edit, not the initial "1000": the undo must leave
        // this as it finds it.
        EXPECT_EQ(editedValidity, rig.validity());
        if (!c.redoRestores) {
            EXPECT_EQ(before, rig.unitSnapshots());   // the edit itself touched no other block
        }

        ASSERT_GE(runSimulated([&] {
            // Redo either puts back the captured state or repeats the edit; both have to end in
            // the rows recorded after the first edit.
            return c.redoRestores ? rig.context.restoreBlockPositions(redoState) : c.edit(rig.context);
        }), 0);
        settle();
        EXPECT_EQ(edited, rig.unitSnapshots());
        EXPECT_EQ(editedValidity, rig.validity());
    }
}

TEST(EditBufferMoves, DspLoad) {
    MovesRig rig;
    // The unit gives its load in hundredths, so 4520 is read as 45.2. The context also keeps the
    // value in resourceUsage().
    rig.model.setDspLoad(4520);
    EXPECT_NEAR(45.2f, runSimulated([&] { return rig.context.getDspLoad(); }), 0.01f);
    EXPECT_NEAR(45.2f, rig.context.resourceUsage().dspLoad, 0.01f);
    // A load of 0 from the unit is not passed on: the context answers with the total worked out
    // from its own preset instead.
    rig.model.setDspLoad(0);
    rig.context.lockModel();
    const float total = rig.context.preset().getTotalDspLoad();
    rig.context.unlockModel();
    EXPECT_FLOAT_EQ(total, runSimulated([&] { return rig.context.getDspLoad(); }));

    // This context is never attached to a unit and its preset is left as constructed, which gives
    // a load of exactly 0.
    KasmoEditBufferContext offline(&rig.owner, "OFFLINE", 0x210007, "/nonexistent/default.cvx");
    EXPECT_EQ(0.0f, offline.getDspLoad());
}

TEST(EditBufferMoves, ControllerResendNeedsASelectedBlock) {
    MovesRig rig;
    // Counts requests of every kind, so the check below covers whatever getControllerAssignments
    // might send. This test selects no block beforehand.
    const size_t before = rig.editorEnd.requests().size();
    runSimulated([&] { rig.context.getControllerAssignments("Gain"); });
    EXPECT_EQ(before, rig.editorEnd.requests().size());
}

}  // namespace

/*
 * Checks edits made through the editor librarian against a simulated unit: parameter drags, block
 * changes, snapshots, the global EQ, preset files and slots, dry runs and raw preset buffers. An
 * edit goes in through rig.ui, which hands back the call's status, and is then looked for in up to
 * four places: the unit's own value, the library's edit buffer, the posts to the client and the
 * undo history. Request counts show whether something was sent at all, so they are read before a
 * later step can add to them. Many tests walk undo and redo back and forth, so the order of their
 * steps is part of what they check.
 */
#include "EditorLibrarianRig.h"

#include "corelib/files/JxFile.h"
#include "devicepreset/KasmoPresetForm.h"

namespace editor_librarian_edit_test {
using namespace edlibrig;
using edlibrig::LibrarianRig;  // not the services rig of the same name

namespace {

// A connected rig with a reader for the library's edit buffer, the counterpart of unitValue, which
// asks the unit. Comparing the two shows whether both sides hold the same value.
struct EditConnected : ConnectedRig {
    JxVariant value(const char* group, const char* param, int32_t dsp = 0) {
        JxVariant v;
        // The status is dropped on purpose of brevity: a value that cannot be read leaves v null,
        // and the tests use that null to recognise an empty block location.
        ui([&] { return lib.getParamValue(dsp, group, param, v); });
        return v;
    }
};

}  // namespace

TEST(EditorLibrarianEdit, ASliderDragReachesTheUnitAndRecordsOneEntry) {
    EditConnected rig;
    // The low two bits carry the drag's phase: 1 begins it, 3 continues it and 2 ends it. The
    // history needs the whole sequence to fold the steps into one entry.
    const uint32_t steps[] = {kUI | 1, kUI | 3, kUI | 3, kUI | 2};
    const float values[] = {0.3f, 0.4f, 0.5f, 0.6f};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(0, rig.ui([&] { return rig.lib.setParamValue(0, "block0", "Gain", values[i], steps[i]); }));
    EXPECT_FLOAT_EQ(0.6f, variantToFloat(rig.unitValue("block0", "Gain"), -1));
    // Each of the four steps is sent, none is merged with the next. The count is taken before the
    // undo, which writes to the unit as well.
    EXPECT_EQ(4u, rig.editorRequests(30));
    EXPECT_EQ(JxEdLib_UndoMgr::kSetParameter, rig.lib.undoOperationType(false));

    ASSERT_EQ(0, rig.ui([&] { return rig.lib.undo(); }));
    // The undo goes back to 0.25, the value before the drag, and not to 0.5, the step before the
    // last.
    EXPECT_FLOAT_EQ(0.25f, variantToFloat(rig.unitValue("block0", "Gain"), -1));
    EXPECT_FLOAT_EQ(0.25f, variantToFloat(rig.value("block0", "Gain"), -1));
    // One entry for the whole drag: nothing further to undo.
    EXPECT_EQ(0, rig.lib.undoOperationType(false));
    // With the history empty, undo changes nothing and answers -3, where undoOperationType answers
    // 0.
    EXPECT_EQ(-3, rig.ui([&] { return rig.lib.undo(); }));

    ASSERT_EQ(0, rig.ui([&] { return rig.lib.redo(); }));
    // The redo lands on the drag's last value, 0.6, without stopping at 0.3, 0.4 or 0.5.
    EXPECT_FLOAT_EQ(0.6f, variantToFloat(rig.unitValue("block0", "Gain"), -1));
    // A replayed change moves the cursor to its block.
    EXPECT_EQ("block0", text(rig.value("global", "@cursor_group", -1)));
    EXPECT_TRUE(rig.lib.isPresetModified());
}

// A drag's phases as each step reaches the unit and the views, made as a
// typed edit or as the undo history's flags word: the unit holds every step,
// the views hear each but the last as adjusting, and one undo takes back the
// whole drag.
TEST(EditorLibrarianEdit, ADragsPhasesReachTheUnitAndTheViewsAlikeInEitherForm) {
    // One step in both forms, with the adjusting mark the views should get for it. The phase and
    // the low flag bits in a row must mean the same, or the two passes would test different drags.
    struct Step {
        JxEditPhase phase;
        uint32_t flags;
        float value;
        bool adjusting;
    };
    const Step drag[] = {
        {JxEditPhase::Begin, kUI | 1, 0.3f, true},
        {JxEditPhase::Continue, kUI | 3, 0.4f, true},
        {JxEditPhase::Continue, kUI | 3, 0.5f, true},
        {JxEditPhase::End, kUI | 2, 0.6f, false},
    };
    for (const bool typed : {true, false}) {
        SCOPED_TRACE(typed ? "typed" : "flags word");
        // A fresh rig for each form, so the request count of 4 and the empty history at the end
        // belong to that form alone.
        EditConnected rig;
        for (const Step& step : drag) {
            // Empties the recorded posts, so the count of one below covers this step and not the
            // ones before it.
            rig.client.take();
            const int32_t status = rig.ui([&] {
                if (typed)
                    return rig.lib.setParamValue(JxParamEdit{JxBlockRef::block(0), JxParamRef("Gain"),
                                                             JxVariant(step.value), step.phase, JxEditOrigin::User});
                return rig.lib.setParamValue(0, "block0", "Gain", step.value, step.flags);
            });
            ASSERT_EQ(0, status);
            // The posts are counted after this run, so a late second post for the same step would
            // break the count of one.
            rig.run(300);
            EXPECT_FLOAT_EQ(step.value, variantToFloat(rig.unitValue("block0", "Gain"), -1));
            const auto posts = rig.client.named(kNotifyParamChanged);
            ASSERT_EQ(1u, posts.size());
            EXPECT_EQ(step.adjusting, posts[0].payload["adjusting"].toBool());
            // The change came from the editor, so its post must not be marked as coming from the
            // unit.
            EXPECT_FALSE(posts[0].payload["onDevice"].toBool());
        }
        EXPECT_EQ(4u, rig.editorRequests(30));
        ASSERT_EQ(0, rig.ui([&] { return rig.lib.undo(); }));
        EXPECT_FLOAT_EQ(0.25f, variantToFloat(rig.unitValue("block0", "Gain"), -1));
        EXPECT_EQ(0, rig.lib.undoOperationType(false));
    }
}

// The views' form of the same drag and of a model change: typed edits
// through the edits role alone.
TEST(EditorLibrarianEdit, TypedEditsThroughTheEditsRoleDragAndChangeModelsWithUndo) {
    EditConnected rig;
    // Edits, undo and redo below go through this interface, which shows that a view needs no more
    // of the library than this role. The rig's readers still look at the library and the unit
    // directly.
    IJxEditorEdits& edits = rig.lib;
    const JxEditPhase phases[] = {JxEditPhase::Begin, JxEditPhase::Continue, JxEditPhase::Continue, JxEditPhase::End};
    const float values[] = {0.3f, 0.4f, 0.5f, 0.6f};
    for (int i = 0; i < 4; ++i) {
        const JxParamEdit edit{JxBlockRef::block(0), JxParamRef("Gain"), JxVariant(values[i]), phases[i],
                               JxEditOrigin::User};
        ASSERT_EQ(0, rig.ui([&] { return edits.setParamValue(edit); }));
    }
    EXPECT_FLOAT_EQ(0.6f, variantToFloat(rig.unitValue("block0", "Gain"), -1));
    EXPECT_EQ(4u, rig.editorRequests(30));
    ASSERT_EQ(0, rig.ui([&] { return edits.undo(); }));
    EXPECT_FLOAT_EQ(0.25f, variantToFloat(rig.unitValue("block0", "Gain"), -1));
    EXPECT_EQ(0, edits.undoOperationType(false));

    // A program's edit records nothing: one undo takes back the user's edit before it, and no more.
    ASSERT_EQ(0, rig.ui([&] {
        return edits.setParamValue(JxParamEdit::byUser(JxBlockRef::block(0), JxParamRef("Gain"), JxVariant(0.35f)));
    }));
    ASSERT_EQ(0, rig.ui([&] {
        return edits.setParamValue(JxParamEdit::byProgram(JxBlockRef::block(0), JxParamRef("Gain"), JxVariant(0.7f)));
    }));
    ASSERT_EQ(0, rig.ui([&] { return edits.undo(); }));
    // Traced: the user's edit takes 0.25 to 0.35 and is recorded, the program's takes it to 0.7
    // and is not. The undo writes the 0.25 kept by the user's entry, so the program's 0.7 goes
    // too.
    EXPECT_FLOAT_EQ(0.25f, variantToFloat(rig.unitValue("block0", "Gain"), -1));
    EXPECT_EQ(0, edits.undoOperationType(false));
    // A group no reference names reaches nothing.
    const size_t sent = rig.editorRequests(30);
    // "block" lacks the index that "block0" has, so the reference made from it names no block. The
    // edit must come back negative and leave the count of requests as it was.
    EXPECT_LT(rig.ui([&] {
        return edits.setParamValue(JxParamEdit::byUser(JxBlockRef::fromGroup("block"), JxParamRef("Gain"), JxVariant(0.1f)));
    }), 0);
    EXPECT_EQ(sent, rig.editorRequests(30));

    // A model change is an ordinary edit of the parameter "@model", but the history keeps it as
    // kChangeModel. Success is tested here as zero or above, since a status need not be exactly 0.
    ASSERT_GE(rig.ui([&] {
        return edits.setParamValue(JxParamEdit::byUser(JxBlockRef::block(1), JxParamRef("@model"), JxVariant("Model119")));
    }), 0);
    EXPECT_EQ("Model119", text(rig.value("block1", "@model")));
    EXPECT_EQ(JxEdLib_UndoMgr::kChangeModel, edits.undoOperationType(false));
    ASSERT_GE(rig.ui([&] { return edits.undo(); }), 0);
    EXPECT_EQ("Delay", text(rig.value("block1", "@model")));
    ASSERT_GE(rig.ui([&] { return edits.redo(); }), 0);
    EXPECT_EQ("Model119", text(rig.value("block1", "@model")));
}

// The stages share one rig and build on each other: block5 must hold Model119 again after the
// removal is undone, because the paste over a block further down replaces it.
TEST(EditorLibrarianEdit, InsertRemovePasteAndMoveUndo) {
    EditConnected rig;
    // Insert into an empty location; undo empties it, redo puts the same model back.
    ASSERT_GE(rig.ui([&] { return rig.lib.insertBlock(0, "Model119", "block5", kUI); }), 0);
    EXPECT_EQ("Model119", text(rig.value("block5", "@model")));
    EXPECT_EQ(JxEdLib_UndoMgr::kAddItem, rig.lib.undoOperationType(false));
    ASSERT_GE(rig.ui([&] { return rig.lib.undo(); }), 0);
    // A null "@model" is how an empty location reads.
    EXPECT_TRUE(rig.value("block5", "@model").isNull());
    ASSERT_GE(rig.ui([&] { return rig.lib.redo(); }), 0);
    EXPECT_EQ("Model119", text(rig.value("block5", "@model")));

    // Remove: undo restores the block.
    ASSERT_GE(rig.ui([&] { return rig.lib.removeBlock(0, "block5", kUI); }), 0);
    EXPECT_TRUE(rig.value("block5", "@model").isNull());
    EXPECT_EQ(JxEdLib_UndoMgr::kRemoveItem, rig.lib.undoOperationType(false));
    ASSERT_GE(rig.ui([&] { return rig.lib.undo(); }), 0);
    EXPECT_EQ("Model119", text(rig.value("block5", "@model")));

    // Paste onto an empty location, then over a block.
    ASSERT_GE(rig.ui([&] { return rig.lib.copyBlock(2, 0, "block1"); }), 0);
    ASSERT_GE(rig.ui([&] { return rig.lib.pasteBlock(2, 0, "block3", kUI); }), 0);
    EXPECT_EQ("Delay", text(rig.value("block3", "@model")));
    ASSERT_GE(rig.ui([&] { return rig.lib.undo(); }), 0);
    EXPECT_TRUE(rig.value("block3", "@model").isNull());
    // The copy made from block1 is still there after the first paste and its undo, so it can be
    // pasted again.
    ASSERT_GE(rig.ui([&] { return rig.lib.pasteBlock(2, 0, "block5", kUI); }), 0);
    EXPECT_EQ("Delay", text(rig.value("block5", "@model")));
    ASSERT_GE(rig.ui([&] { return rig.lib.undo(); }), 0);
    // Undoing a paste over a block brings back the block that was there. Undoing the paste onto
    // block3 above left the location empty instead.
    EXPECT_EQ("Model119", text(rig.value("block5", "@model")));
    ASSERT_GE(rig.ui([&] { return rig.lib.redo(); }), 0);
    EXPECT_EQ("Delay", text(rig.value("block5", "@model")));
}

// A paste over the input or the output is undone and redone like any other,
// on the unit as well, and the step before it stays within reach.
TEST(EditorLibrarianEdit, APasteOverTheInputOrOutputUndoesAndRedoes) {
    struct Case {
        const char* group;
        const char* param;
        float edited;
    };
    const Case cases[] = {{"input", "Threshold", -12.0f}, {"output", "Level", 0.8f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        EditConnected rig;
        // The value before any edit. It is what the copy holds, so it is expected after the paste,
        // after the redo and once everything is undone. It must differ from the edited value, or
        // the checks could not tell the states apart.
        const float pasted = variantToFloat(rig.value(c.group, c.param), 1000.0f);
        ASSERT_NE(pasted, c.edited);
        // The copy has to come before the edit. For the input, the paste then takes Threshold from
        // -12 back to its first value, a change that can be seen and undone.
        ASSERT_GE(rig.ui([&] { return rig.lib.copyBlock(2, 0, c.group); }), 0);
        ASSERT_EQ(0, rig.ui([&] { return rig.lib.setParamValue(0, c.group, c.param, c.edited, kUI); }));
        ASSERT_GE(rig.ui([&] { return rig.lib.pasteBlock(2, 0, c.group, kUI); }), 0);
        ASSERT_FLOAT_EQ(pasted, variantToFloat(rig.unitValue(c.group, c.param), 1000.0f));
        EXPECT_EQ(JxEdLib_UndoMgr::kPasteItem, rig.lib.undoOperationType(false));

        ASSERT_GE(rig.ui([&] { return rig.lib.undo(); }), 0);
        EXPECT_FLOAT_EQ(c.edited, variantToFloat(rig.unitValue(c.group, c.param), 1000.0f));
        EXPECT_FLOAT_EQ(c.edited, variantToFloat(rig.value(c.group, c.param), 1000.0f));
        // After one undo the history stands between its two entries: the edit is next to undo
        // (false) and the paste next to redo (true).
        EXPECT_EQ(JxEdLib_UndoMgr::kSetParameter, rig.lib.undoOperationType(false));
        EXPECT_EQ(JxEdLib_UndoMgr::kPasteItem, rig.lib.undoOperationType(true));

        ASSERT_GE(rig.ui([&] { return rig.lib.redo(); }), 0);
        EXPECT_FLOAT_EQ(pasted, variantToFloat(rig.unitValue(c.group, c.param), 1000.0f));
        EXPECT_FLOAT_EQ(pasted, variantToFloat(rig.value(c.group, c.param), 1000.0f));

        // The first undo takes back the redone paste and gives the edited value, the second takes
        // back the edit. The value is then the first one again and the history is empty.
        ASSERT_GE(rig.ui([&] { return rig.lib.undo(); }), 0);
        ASSERT_GE(rig.ui([&] { return rig.lib.undo(); }), 0);
        EXPECT_FLOAT_EQ(pasted, variantToFloat(rig.unitValue(c.group, c.param), 1000.0f));
        EXPECT_EQ(0, rig.lib.undoOperationType(false));

        // No other block-state step can arise on them: clearing and model changes are refused unrecorded.
        EXPECT_LT(rig.ui([&] { return rig.lib.removeBlock(0, c.group, kUI); }), 0);
        EXPECT_LT(rig.ui([&] { return rig.lib.setParamValue(0, c.group, "@model", "Amp", kUI); }), 0);
        EXPECT_EQ(0, rig.lib.undoOperationType(false));
    }
}

// On the unit's new preset, whose snapshot 2 is not valid yet holds its own
// states (slots 2, 5 and 8 on where snapshot 1 has them off): a model change
// between snapshot switches, undone and redone step by step, leaves every
// snapshot as it was, and each replayed switch recalls the states it met.
TEST(EditorLibrarianEdit, UndoingAModelChangeKeepsTheOtherSnapshotsStates) {
    // Starts from LibrarianRig and connects by itself, because the new preset must be in the unit
    // before connect reads the unit's edit buffer.
    struct NewPresetRig : LibrarianRig {
        NewPresetRig() {
            JxKasmoPreset p(int32_t(kModel), kFirmware, &defs);
            symbolsLoaded();
            KasmoDeviceInfo info;
            info.deviceId = int32_t(kModel);
            info.deviceVersion = kFirmware;
            info.symbols = &symbols;
            // The ASSERT macros return from the function, which a constructor does not allow, so
            // the checks here are EXPECT and construction goes on after a failure.
            EXPECT_EQ(0, KasmoPresetForm(p).initNewPreset(info));
            model.setEditBuffer(form(p));
            EXPECT_EQ(0, connect());
            client.take();
        }
        // What the unit plays in slots 2, 5 and 8, and holds of them in each snapshot.
        std::string live() {
            // One digit for each slot, in the order 2, 5, 8: "010" would mean that slot 5 alone is
            // on. It is read from the simulated unit, not from the library.
            std::string out;
            for (int slot : {2, 5, 8}) out += model.block(slot).enabled ? '1' : '0';
            return out;
        }
        std::vector<std::string> stored() {
            // One row for each of the four snapshots, by index from 0, with the digits in the same
            // order as in live.
            std::vector<std::string> out;
            for (uint32_t n = 0; n < 4; ++n) {
                std::string row;
                for (int slot : {2, 5, 8}) row += model.snapshotEnabled(n, slot) ? '1' : '0';
                out.push_back(row);
            }
            return out;
        }
        // Switches the snapshot as a user edit, so the switch enters the undo history. A failed
        // ASSERT in here leaves this function and not the test that called it.
        void select(uint8_t n) {
            ASSERT_GE(ui([&] { return lib.setParamValue(-1, "global", "@current_snapshot", JxVariant(n), kUI); }), 0);
            // Lets the switch reach the unit before the model is asked for its current snapshot.
            // step waits after an undo or redo for the same reason.
            run();
            ASSERT_EQ(uint32_t(n), model.currentSnapshot());
        }
        JxVariant value(const char* group, const char* param) {
            JxVariant v;
            ui([&] { return lib.getParamValue(0, group, param, v); });
            return v;
        }
        void step(bool undo) {
            ASSERT_GE(ui([&] { return undo ? lib.undo() : lib.redo(); }), 0);
            run();
        }
    };
    NewPresetRig rig;
    const std::vector<std::string> stored = rig.stored();
    // The code counts snapshots from 0, so what the comment above calls snapshot 1 is row 0,
    // "000", and its snapshot 2 is row 1, "111". The differing rows are what make a wrong recall
    // visible.
    ASSERT_EQ((std::vector<std::string>{"000", "111", "111", "111"}), stored);
    rig.select(1);
    EXPECT_EQ("111", rig.live());
    rig.select(0);
    EXPECT_EQ("000", rig.live());
    // The change is made in snapshot 0, and the switches to 1 and back to 0 follow it. The three
    // newest history entries are then the model change, the switch to 1 and the switch to 0.
    ASSERT_GE(rig.ui([&] { return rig.lib.setParamValue(0, "block5", "@model", "Amp", kUI); }), 0);
    rig.run();
    rig.select(1);
    EXPECT_EQ("111", rig.live());
    rig.select(0);

    // Traced: undoing the switch to 0 returns to snapshot 1, "111". Undoing the switch to 1
    // returns to snapshot 0, "000", and undoing the model change stays there.
    const char* const undone[] = {"111", "000", "000"};   // live after each undo: of 0, of 1, of the model change
    for (const char* live : undone) {
        rig.step(true);
        EXPECT_EQ(live, rig.live());
        // Checked after every step, since live states written into the wrong snapshot midway could
        // be covered up again by a later step.
        EXPECT_EQ(stored, rig.stored());
    }
    ASSERT_EQ("Model41", text(rig.unitValue("block5", "@model")));
    // The same three entries forwards: the model change happens in snapshot 0, "000", then come
    // snapshot 1, "111", and snapshot 0 again.
    const char* const redone[] = {"000", "111", "000"};   // the model change, the switch to 1, to 0
    for (const char* live : redone) {
        rig.step(false);
        EXPECT_EQ(live, rig.live());
        EXPECT_EQ(stored, rig.stored());
    }
    EXPECT_EQ("Amp", text(rig.unitValue("block5", "@model")));
    rig.select(1);
    EXPECT_EQ("111", rig.live());
    // The library's own buffer must agree with the unit. Slots count one higher than blocks, so
    // slots 2, 5 and 8 are block1, block4 and block7.
    for (const char* block : {"block1", "block4", "block7"}) EXPECT_TRUE(rig.value(block, "@enabled").toBool()) << block;
}

TEST(EditorLibrarianEdit, AMoveUndoesTheWholeFlowAndRedoesIt) {
    EditConnected rig;
    const JxVariant before0 = rig.value("block0", "@position");
    // Moving block0 can shift its neighbours, so block1's position is kept too: the undo has to
    // restore the flow and not just the moved block.
    const JxVariant before1 = rig.value("block1", "@position");
    const int32_t moved = rig.ui([&] { return rig.lib.moveBlock(0, "block0", int32_t(5), kUI); });
    ASSERT_GE(moved, 0);
    ASSERT_NE(2, moved);
    const JxVariant after0 = rig.value("block0", "@position");
    // The status alone does not show that the block went anywhere, so its position must really
    // differ. Without this the undo checks below would pass on a move that did nothing.
    EXPECT_NE(before0.toUInt32(), after0.toUInt32());
    // The whole move sits behind one marker entry, so a single undo and a single redo cover it.
    EXPECT_EQ(JxEdLib_UndoMgr::kMoveItemMarker, rig.lib.undoOperationType(false));
    ASSERT_GE(rig.ui([&] { return rig.lib.undo(); }), 0);
    EXPECT_EQ(before0.toUInt32(), rig.value("block0", "@position").toUInt32());
    EXPECT_EQ(before1.toUInt32(), rig.value("block1", "@position").toUInt32());
    ASSERT_GE(rig.ui([&] { return rig.lib.redo(); }), 0);
    EXPECT_EQ(after0.toUInt32(), rig.value("block0", "@position").toUInt32());
}

TEST(EditorLibrarianEdit, GlobalEqIsCachedAndAResetUndoesToItsValues) {
    EditConnected rig;
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.setDeviceSetting("EQLowGain", 3.5f, kUI); }));
    const auto posts = rig.client.named(kNotifyDeviceSettingChanged);
    ASSERT_EQ(1u, posts.size());
    EXPECT_FALSE(posts[0].payload["onDevice"].toBool());
    EXPECT_EQ("EQLowGain", text(posts[0].payload["setting"]));
    // Taken after the set and before the read: an equal count afterwards shows that the value was
    // answered without asking the unit.
    const size_t reads = rig.editorRequests(24);
    JxVariant v;
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.getDeviceSetting("EQLowGain", v); }));
    EXPECT_FLOAT_EQ(3.5f, variantToFloat(v, -1));
    EXPECT_EQ(reads, rig.editorRequests(24));
    EXPECT_EQ(-4, rig.ui([&] { return rig.lib.setDeviceSetting("MIDIClock", true, 0); }));

    // Drops the post of the set above, which is not marked onDevice and would fail the loop below.
    rig.client.take();
    ASSERT_GE(rig.ui([&] { return rig.lib.setDeviceSetting("EQReset", true, kUI); }), 0);
    rig.run(100);
    // Setting 192 on the unit is EQLowGain, the one set to 3.5 above, so 0 here shows that the
    // reset reached it.
    EXPECT_FLOAT_EQ(0.0f, rig.model.setting(192).f);
    // The reset itself posts nothing; the unit's echo of id 190 does.
    for (auto& p : rig.client.named(kNotifyDeviceSettingChanged)) EXPECT_TRUE(p.payload["onDevice"].toBool());
    // Undo puts back what the reset replaced instead of resetting again.
    ASSERT_GE(rig.ui([&] { return rig.lib.undo(); }), 0);
    EXPECT_FLOAT_EQ(3.5f, rig.model.setting(192).f);
    // The library's own answer must follow the undo as well. A value left over from the reset
    // would read 0 here while the unit holds 3.5.
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.getDeviceSetting("EQLowGain", v); }));
    EXPECT_FLOAT_EQ(3.5f, variantToFloat(v, -1));
    ASSERT_GE(rig.ui([&] { return rig.lib.redo(); }), 0);
    EXPECT_FLOAT_EQ(0.0f, rig.model.setting(192).f);
}

TEST(EditorLibrarianEdit, PresetSaveAndLoadForFilesAndSlots) {
    EditConnected rig;
    const std::string path = rig.resources / "saved.kap";
    const JxString locator = JxString(("file://" + path).c_str());
    ASSERT_GE(rig.ui([&] { return rig.lib.savePreset(locator); }), 0);
    ASSERT_TRUE(std::filesystem::exists(path));
    JxBuffer bytes;
    // Reads the file's bytes directly, so the name is checked in what was written and not in the
    // library's edit buffer. "On Unit" shows that the file holds the preset that came from the
    // unit.
    ASSERT_EQ(0, JxFile(JxString(path.c_str())).readAll(bytes));
    JxVariant name;
    ASSERT_EQ(0, rig.lib.getPresetBufferValue(bytes, "name", name));
    EXPECT_EQ("On Unit", text(name));

    ASSERT_GE(rig.ui([&] { return rig.lib.loadPreset(locator, kUI); }), 0);
    // A successful load makes its locator the edit buffer's own. The failed load below is compared
    // with this one.
    EXPECT_EQ(text(locator), text(rig.lib.getEditBufferURL()));
    // A load that fails keeps the locator.
    const JxString missing = JxString(("file://" + (rig.resources / "missing.kap")).c_str());
    EXPECT_LT(rig.ui([&] { return rig.lib.loadPreset(missing, 0); }), 0);
    EXPECT_EQ(text(locator), text(rig.lib.getEditBufferURL()));

    // Slots of the unit.
    const JxString slot = JxString::formatted("jxdevice://0x%08x:SN-1/preset/1/7", kModel);
    ASSERT_GE(rig.ui([&] { return rig.lib.savePreset(slot); }), 0);
    EXPECT_EQ(1u, rig.model.storedNames().count({1, 7}));
    ASSERT_GE(rig.ui([&] { return rig.lib.loadPreset(slot, 0); }), 0);
    // Neither -1 is expected below, so a location that was not filled in fails the checks.
    int32_t s = -1, p = -1;
    rig.model.location(s, p);
    EXPECT_EQ(1, s);
    EXPECT_EQ(7, p);
    // This locator stops at the setlist and names no preset, so there is no single slot to store
    // to. The save is refused with -8101 before request 71 goes out.
    const JxString wholeSetlist = JxString::formatted("jxdevice://0x%08x:/preset/0", kModel);
    const size_t stores = rig.editorRequests(71);
    EXPECT_EQ(-8101, rig.ui([&] { return rig.lib.savePreset(wholeSetlist); }));
    EXPECT_EQ(stores, rig.editorRequests(71));
    // A serial other than the connected unit's has its own status, -8102, and text that is no
    // locator gives -8100, so a caller can tell the three refusals apart.
    EXPECT_EQ(-8102, rig.ui([&] {
        return rig.lib.savePreset(JxString::formatted("jxdevice://0x%08x:SN-2/preset/0/1", kModel));
    }));
    EXPECT_EQ(-8100, rig.ui([&] { return rig.lib.savePreset("nothing"); }));
}

TEST(EditorLibrarianEdit, DryRunsSendNothingAndRecordNothing) {
    EditConnected rig;
    // Counts from before the dry runs. The checks compare with these and not with zero, so
    // requests sent earlier do not matter.
    const size_t sets = rig.editorRequests(30), inserts = rig.editorRequests(39), removes = rig.editorRequests(28);
    EXPECT_GE(rig.ui([&] { return rig.lib.canSetParamValue(JxParamEdit::byUser(JxBlockRef::block(0), JxParamRef("Gain"), JxVariant(0.9f))); }), 0);
    EXPECT_GE(rig.ui([&] { return rig.lib.canInsertBlock(0, "Model119", "block5", kUI); }), 0);
    // block1 can be removed while block0 below cannot, so the answer depends on the block's kind
    // and not on the call alone.
    EXPECT_GE(rig.ui([&] { return rig.lib.canRemoveBlock(0, "block1", kUI); }), 0);
    EXPECT_GE(rig.ui([&] { return rig.lib.canMoveBlock(0, "block0", int32_t(5), kUI); }), 0);
    EXPECT_EQ(sets, rig.editorRequests(30));
    EXPECT_EQ(inserts, rig.editorRequests(39));
    EXPECT_EQ(removes, rig.editorRequests(28));
    EXPECT_EQ(0, rig.lib.undoOperationType(false));
    // The edit buffer must stay as it was too: Gain keeps 0.25 and not the 0.9 that was tried, and
    // block5 stays empty.
    EXPECT_FLOAT_EQ(0.25f, variantToFloat(rig.value("block0", "Gain"), -1));
    EXPECT_TRUE(rig.value("block5", "@model").isNull());
    // A block of a kind that cannot be taken out (an amp) is refused, and nothing is recorded.
    EXPECT_LT(rig.ui([&] { return rig.lib.canRemoveBlock(0, "block0", kUI); }), 0);
    EXPECT_LT(rig.ui([&] { return rig.lib.removeBlock(0, "block0", kUI); }), 0);
    EXPECT_EQ(0, rig.lib.undoOperationType(false));
}

// Needs no connection: the rig is not connected, and the values are read and written in a preset
// buffer the caller holds, not in the edit buffer.
TEST(EditorLibrarianEdit, PresetBufferValues) {
    LibrarianRig rig;
    JxBuffer preset;
    ASSERT_EQ(0, rig.ui([&] { return rig.lib.getPresetData(preset, 0); }));
    ASSERT_GE(rig.lib.setPresetBufferValue(preset, "author", "Me"), 0);
    JxVariant all;
    ASSERT_EQ(0, rig.lib.getPresetBufferValues(preset, all));
    EXPECT_EQ("Me", text(all["author"]));
    EXPECT_FALSE(all["name"].isNull());
    JxVariant only;
    only.makeDictionary();
    only["name"] = JxVariant("Only");
    // With true as the last argument the given values replace the whole set instead of joining it.
    // The author written above is gone afterwards, and one value is left.
    ASSERT_GE(rig.lib.setPresetBufferValues(preset, only, true), 0);
    ASSERT_EQ(0, rig.lib.getPresetBufferValues(preset, all));
    EXPECT_EQ(1u, all.count());
    EXPECT_EQ("Only", text(all["name"]));
    JxVariant absent;
    // A value the preset lacks is not an error: the status is 0 and the variant is null, so a
    // caller has to test the variant.
    EXPECT_EQ(0, rig.lib.getPresetBufferValue(preset, "author", absent));
    EXPECT_TRUE(absent.isNull());
    JxBuffer empty;
    // An empty buffer is refused with -4 and stays empty. The call does not start a new preset in
    // it.
    EXPECT_EQ(-4, rig.lib.setPresetBufferValue(empty, "name", "x"));
    EXPECT_EQ(0u, empty.length());
}

}  // namespace editor_librarian_edit_test

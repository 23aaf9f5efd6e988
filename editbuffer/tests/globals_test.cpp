/*
 * Checks the edit buffer's preset-wide values: global settings, snapshot names and colours, the
 * cursor, and snapshot copy and paste. Each test builds a GlobalsRig, makes its calls under
 * runSimulated, and then compares the return code, the number of requests that reached the
 * simulated unit, the value in the context's preset (rig.value) and the value in the unit's preset
 * (rig.unitValue). Notifications collected by rig.owner are a further check. An edit the unit
 * refuses still returns 0, so those tests call settle() before they look at the outcome.
 */
#include <algorithm>

#include "EditBufferRig.h"

namespace {

using Value = simunit::EditorUnit::Value;

struct GlobalsRig : EditBufferRig {
    GlobalsRig() {
        // Without this registration the cursor test would find no EditBuffer_KasmoCursorChange in
        // the owner. The take() after it empties what the set-up recorded, so each test counts
        // from zero.
        router.center().addObserver(&owner, JxString("EditBuffer_KasmoCursorChange"), nullptr);
        owner.take();
    }
    // The body of this destructor runs before the base rig is torn down, so the router and the
    // owner still exist when the observer is removed.
    ~GlobalsRig() { router.center().removeObserver(&owner, JxString("EditBuffer_KasmoCursorChange"), nullptr); }
    int32_t global(const char* param, const JxVariant& v, bool checkOnly = false) {
        return runSimulated([&] { return context.setGlobalValue(false, param, v, checkOnly); });
    }
    int32_t snapshot(const char* group, const char* param, const JxVariant& v) {
        return runSimulated([&] { return context.setSnapshotValue(group, param, v); });
    }
};

// Nothing in check-only mode reaches the unit, "@current_snapshot" included.
TEST(EditBufferGlobals, CheckOnlySendsNothing) {
    GlobalsRig rig;
    const size_t before = rig.editorEnd.requests().size();
    EXPECT_EQ(0, rig.global("@current_snapshot", uint32_t(2), true));
    EXPECT_EQ(0, rig.global("@cursor_group", "block1", true));
    EXPECT_EQ(0, rig.global("@tempo", 140.0f, true));
    // A text is no tempo, and the dry run refuses it with the same -4 the real call gives in the
    // tempo test: the value is checked in both modes.
    EXPECT_EQ(-4, rig.global("@tempo", "fast", true));
    EXPECT_EQ(0, runSimulated([&] { return rig.context.copySnapshotOnDevice(0, true); }));
    EXPECT_EQ(before, rig.editorEnd.requests().size());
    EXPECT_EQ(0u, rig.model.currentSnapshot());
    EXPECT_TRUE(rig.owner.take().empty());
}

TEST(EditBufferGlobals, SnapshotSwitchGoesToTheUnitOnly) {
    GlobalsRig rig;
    const JxVariant before = rig.value(-1, "global", "@current_snapshot");
    EXPECT_EQ(0, rig.global("@current_snapshot", uint32_t(2)));
    EXPECT_EQ(1u, rig.requests(88));
    EXPECT_EQ(2u, rig.unitValue(-1, "global", "@current_snapshot").toUInt32());
    // The context's flag is set by the switch, while its own preset keeps the old snapshot number,
    // as the next line checks.
    EXPECT_TRUE(rig.context.snapshotChangeFromEditor());
    EXPECT_EQ(text(before), text(rig.value(-1, "global", "@current_snapshot")));
}

TEST(EditBufferGlobals, TempoIsCheckedSentStoredAndRecordedInTheSnapshot) {
    GlobalsRig rig;
    EXPECT_EQ(-4, rig.global("@tempo", "fast"));
    EXPECT_EQ(-4, rig.global("@pedalstate", uint32_t(1)));   // known, but no setting of the unit
    EXPECT_EQ(-4, rig.global("@nothing", uint32_t(1)));
    // All three refusals come before anything is sent.
    EXPECT_EQ(0u, rig.requests(25));
    EXPECT_EQ(0, rig.global("@tempo", 140.0f));
    EXPECT_EQ(1u, rig.requests(25));
    EXPECT_EQ(Value::real(140.0f), rig.model.setting(16));
    // Both presets hold it, as the preset's and as the current snapshot's tempo.
    for (const char* group : {"global", "snapshot0"}) {
        EXPECT_FLOAT_EQ(140.0f, variantToFloat(rig.value(-1, group, "@tempo"), 0.0f)) << group;
        EXPECT_FLOAT_EQ(140.0f, variantToFloat(rig.unitValue(-1, group, "@tempo"), 0.0f)) << group;
    }
    // Only the current snapshot, 0, records the new tempo; snapshot 1 stays at 120.
    EXPECT_FLOAT_EQ(120.0f, variantToFloat(rig.unitValue(-1, "snapshot1", "@tempo"), 0.0f));
    const auto posts = rig.owner.named("EditBuffer_ParamChanged");
    // One edit gives one notification, although the value is stored under both "global" and
    // "snapshot0".
    ASSERT_EQ(1u, posts.size());
    EXPECT_FALSE(posts[0].payload["onDevice"].toBool());
    EXPECT_EQ("@tempo", text(posts[0].payload["paramID"]));
    // A refused setting: the preset takes it at once and gives it back once
    // the unit's refusal comes from the sender.
    rig.model.failNext();
    EXPECT_EQ(0, rig.global("@tempo", 150.0f));
    settle();
    EXPECT_EQ(1u, rig.owner.named("EditBuffer_UnitEditFailed").size());
    // The call itself returned 0, so the refusal shows up here and in the notification, not in the
    // return value.
    EXPECT_LT(rig.context.lastResult(), 0);
    EXPECT_FLOAT_EQ(140.0f, variantToFloat(rig.value(-1, "global", "@tempo"), 0.0f));
    EXPECT_FLOAT_EQ(140.0f, variantToFloat(rig.value(-1, "snapshot0", "@tempo"), 0.0f));
    EXPECT_FLOAT_EQ(140.0f, variantToFloat(rig.unitValue(-1, "global", "@tempo"), 0.0f));
}

TEST(EditBufferGlobals, SnapshotNamesAndColours) {
    GlobalsRig rig;
    // Three different causes give the same -4: an index past the last snapshot (3), a key that is
    // not accepted, and a group name without a number.
    EXPECT_EQ(-4, rig.snapshot("snapshot4", "@name", "Four"));
    EXPECT_EQ(-4, rig.snapshot("snapshot1", "@other", "x"));
    EXPECT_EQ(-4, rig.snapshot("snap", "@name", "x"));
    EXPECT_EQ(0, rig.snapshot("snapshot1", "@name", "Fourteen chars"));
    // Names are cut to ten characters: the eight of "Fourteen", the space and the "c". The preset
    // stores the cut form too, so both sides agree.
    EXPECT_EQ("Fourteen c", text(rig.unitValue(-1, "snapshot1", "@name")));
    EXPECT_EQ("Fourteen c", text(rig.value(-1, "snapshot1", "@name")));
    EXPECT_EQ(1u, rig.requests(89));
    // The comparison has to use the cut name, since "Fourteen chars" as given differs from the
    // stored "Fourteen c".
    EXPECT_EQ(0, rig.snapshot("snapshot1", "@name", "Fourteen chars"));   // the name it has: nothing sent
    EXPECT_EQ(1u, rig.requests(89));
    EXPECT_EQ(0, rig.snapshot("snapshot3", "@ledcolor", uint32_t(5)));
    EXPECT_EQ(5u, rig.unitValue(-1, "snapshot3", "@ledcolor").toUInt32());
    EXPECT_EQ(5u, rig.value(-1, "snapshot3", "@ledcolor").toUInt32());
    // Read before the edit, so the test can tell that the refused colour 6 gave way to the earlier
    // one, whatever that was.
    const std::string colour = text(rig.value(-1, "snapshot2", "@ledcolor"));
    rig.model.failNext();
    EXPECT_EQ(0, rig.snapshot("snapshot2", "@ledcolor", uint32_t(6)));
    settle();
    EXPECT_EQ(1u, rig.owner.named("EditBuffer_UnitEditFailed").size());
    EXPECT_EQ(colour, text(rig.value(-1, "snapshot2", "@ledcolor")));
    EXPECT_EQ(colour, text(rig.unitValue(-1, "snapshot2", "@ledcolor")));
}

TEST(EditBufferGlobals, CursorKeepsTheModifiedFlag) {
    GlobalsRig rig;
    // The preset is read directly here, so the lock is held for the read and released before the
    // next call into the context.
    rig.context.lockModel();
    const bool modified = rig.context.preset().isModified();
    rig.context.unlockModel();
    EXPECT_EQ(0, rig.global("@cursor_group", "output"));
    EXPECT_EQ(1u, rig.requests(78));
    // The unit knows the cursor by slot number: "output" is 11, and "block1" further down is 2.
    EXPECT_EQ(11u, rig.model.cursor());
    EXPECT_EQ("output", text(rig.value(-1, "global", "@cursor_group")));
    rig.context.lockModel();
    // Moving the cursor writes to the preset but does not count as an edit, so the flag must equal
    // its earlier value.
    EXPECT_EQ(modified, rig.context.preset().isModified());
    rig.context.unlockModel();
    const auto posts = rig.owner.named("EditBuffer_KasmoCursorChange");
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("output", text(posts[0].payload["groupID"]));
    EXPECT_EQ(0, rig.global("@cursor_group", "output"));   // already there
    EXPECT_EQ(1u, rig.requests(78));
    EXPECT_EQ(0, rig.global("@cursor_group", "block1"));
    EXPECT_EQ(2u, rig.model.cursor());
}

TEST(EditBufferGlobals, SnapshotCopyAndPasteOnTheUnit) {
    GlobalsRig rig;
    // Nothing has been copied yet; the same call with 0 succeeds further down, after the copy.
    EXPECT_EQ(-4, runSimulated([&] { return rig.context.pasteSnapshotOnDevice(0, false); }));
    EXPECT_EQ(-4, runSimulated([&] { return rig.context.copySnapshotOnDevice(1, false); }));
    simunit::EditorUnit::Snapshot s0;
    s0.name = "Verse";
    s0.colour = 3;
    // Written straight into the simulated unit, past the context. Finding "Verse" in the context's
    // snapshot 1 at the end therefore shows that the name came from the unit.
    rig.model.setSnapshot(0, s0);
    ASSERT_EQ(0, rig.global("@tempo", 96.0f));   // recorded in snapshot 0
    EXPECT_EQ(0, runSimulated([&] { return rig.context.copySnapshotOnDevice(0, false); }));
    EXPECT_EQ(1u, rig.context.clipboardSlot(0)->valid);
    // The paste goes into the current snapshot, not the one its argument might suggest: with 0
    // passed and snapshot 1 current, snapshot 1 takes the copy.
    EXPECT_EQ(0, rig.global("@current_snapshot", uint32_t(1)));
    EXPECT_EQ(-4, runSimulated([&] { return rig.context.pasteSnapshotOnDevice(2, false); }));
    EXPECT_EQ(0, runSimulated([&] { return rig.context.pasteSnapshotOnDevice(0, true); }));
    EXPECT_EQ(0u, rig.requests(91));
    rig.owner.take();
    EXPECT_EQ(0, runSimulated([&] { return rig.context.pasteSnapshotOnDevice(0, false); }));
    EXPECT_EQ(1u, rig.requests(91));
    // The unit's preset took the copy, and the edit buffer read it back.
    for (const char* key : {"@name", "@ledcolor", "@tempo"}) {
        EXPECT_EQ(text(rig.unitValue(-1, "snapshot0", key)), text(rig.unitValue(-1, "snapshot1", key))) << key;
        EXPECT_EQ(text(rig.unitValue(-1, "snapshot1", key)), text(rig.value(-1, "snapshot1", key))) << key;
    }
    EXPECT_EQ("Verse", text(rig.value(-1, "snapshot1", "@name")));
    EXPECT_FLOAT_EQ(96.0f, variantToFloat(rig.value(-1, "snapshot1", "@tempo"), 0.0f));
    const auto names = rig.owner.takeNames();
    const auto will = std::find(names.begin(), names.end(), "EditBuffer_PresetContentsWillChange");
    const auto did = std::find(names.begin(), names.end(), "EditBuffer_PresetContentsDidChange");
    // Both must be found before the order is compared. A missing "did" would otherwise yield the
    // end position, which is greater than any real one, and the last check would pass.
    ASSERT_NE(names.end(), will);
    ASSERT_NE(names.end(), did);
    EXPECT_LT(will - names.begin(), did - names.begin());
}

}  // namespace

/*
 * Plays changes made on the unit's own panel to an attached context and checks that the preset,
 * the posted changes and the resource counters follow. An act on rig.acts reaches the context as
 * notifications, and rig.settle lets them be handled; work the context holds back also needs clock
 * time, which settleUnit or an explicit advanceMs supplies. The counters are kept beside the
 * preset, so tests compare them with a fresh recount to catch a handler that changed one without
 * the other. Later tests put the same handlers under unusable payloads, lost replies and
 * concurrent edits.
 */
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "UnitRig.h"

namespace {

using Value = simunit::EditorUnit::Value;

// Serialises under the model lock, so that a handler cannot change the preset halfway through. Two
// such copies can then be compared to show that nothing in it changed.
std::vector<uint8_t> presetBytes(UnitRig& rig) {
    JxBuffer out;
    rig.context.lockModel();
    rig.context.preset().writeToBuffer(out);
    rig.context.unlockModel();
    return std::vector<uint8_t>(out.data(), out.data() + out.length());
}

// Waits out the deferral of unassigns and lets everything finish.
void settleUnit(UnitRig& rig) {
    // The first settle must come before the clock moves: the unassign has to be received for its
    // deferral to start. The second runs the work that has then fallen due.
    rig.settle();
    platform::clock::advanceMs(KasmoEditBufferContext::kDeferralMs);
    rig.settle();
}

// The unit reports a move as an unassign followed by an assign. Holding the unassign back lets the
// assign overtake it, so listeners see one change of value instead of a removal and a new
// assignment.
TEST(EditBufferUnitChanges, BypassMovedOnTheUnitFoldsIntoOneChange) {
    UnitRig rig;
    rig.acts.moveBypass(2, 0, 2);   // block1 onto switch 2
    settleUnit(rig);
    ASSERT_EQ(2u, rig.value(-1, "footswitch", fsKey(1)).toUInt32());
    // Switches count from 1 and the counters from 0, so switch 2 is entry 1. The slot in the call
    // is likewise one above the block's number: slot 2 is block1.
    ASSERT_EQ(1u, rig.context.resourceUsage().switchAssignments[1]);

    rig.owner.take();
    rig.acts.moveBypass(2, 2, 5);   // unassigned from 2, then assigned to 5
    settleUnit(rig);
    const Posts posts = rig.params();
    // A single post carrying 5; a handler that acted on the unassign at once would also have
    // posted a 0.
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ(fsKey(1), text(posts[0].payload["paramID"]));
    EXPECT_EQ(5u, posts[0].payload["value"].toUInt32());
    EXPECT_TRUE(posts[0].payload["onDevice"].toBool());
    EXPECT_EQ(-1, posts[0].payload["dsp"].toInt32());
    const KasmoResourceUsage usage = rig.context.resourceUsage();
    // The count moves with the assignment, from entry 1 (switch 2) to entry 4 (switch 5), and no
    // deferred unassign may be left to undo it later.
    EXPECT_EQ(0u, usage.switchAssignments[1]);
    EXPECT_EQ(1u, usage.switchAssignments[4]);
    EXPECT_EQ(0u, rig.context.deferredCount());
    rig.expectCountsAgree("moved");

    // An unassign the unit still lists changes nothing.
    rig.owner.take();
    // The report arrives although the unit's own list still has the block on switch 5. When the
    // deferral ends, that list decides, so the value stays 5 and nothing is posted.
    rig.acts.reportUnassigned(2, 5);
    settleUnit(rig);
    EXPECT_TRUE(rig.params().empty());
    EXPECT_EQ(5u, rig.value(-1, "footswitch", fsKey(1)).toUInt32());
    // One it no longer lists is undone after the deferral.
    rig.acts.moveBypass(2, 5, 0);
    // Settling without moving the clock shows the half-way state: the unassign has been received
    // but not yet carried out.
    rig.settle();
    EXPECT_EQ(5u, rig.value(-1, "footswitch", fsKey(1)).toUInt32());   // still waiting
    platform::clock::advanceMs(KasmoEditBufferContext::kDeferralMs);
    rig.settle();
    // The removed record reads as null in the preset, while the post announces it with the value
    // 0.
    EXPECT_TRUE(rig.value(-1, "footswitch", fsKey(1)).isNull());
    const Posts gone = rig.params();
    ASSERT_EQ(1u, gone.size());
    EXPECT_EQ(0, gone[0].payload["value"].toInt32());
    rig.expectCountsAgree("removed");
}

TEST(EditBufferUnitChanges, ControllersAssignedAndRemovedOnTheUnit) {
    UnitRig rig;
    // Slot 4 is block3 and the third argument picks P2. The two values become the ends of the
    // range, with 0.9 stored as @max.
    rig.acts.assignController(4, true, 2, 1, Value::real(0.1f), Value::real(0.9f));   // block3.P2 on pedal 1
    settleUnit(rig);
    EXPECT_EQ(1u, rig.value(-1, "controller", "dsp0.block3.P2.@controller").toUInt32());
    EXPECT_FLOAT_EQ(0.9f, variantToFloat(rig.value(-1, "controller", "dsp0.block3.P2.@max"), 0));
    EXPECT_EQ(1u, rig.context.resourceUsage().controllerAssignments);
    EXPECT_EQ(1u, rig.owner.named("Device_UIStateChanged").size());

    // On footswitch 3 as a controller: the switch count and its record.
    rig.acts.assignController(5, true, 0, 5);
    settleUnit(rig);
    EXPECT_EQ(1u, rig.context.resourceUsage().switchAssignments[2]);
    EXPECT_FALSE(rig.value(-1, "controller", "dsp0.block4.P0.@fs_enabled").isNull());
    rig.expectCountsAgree("two assigned");

    // Range changed only: stored and posted, no new assignment.
    rig.owner.take();
    // The lower end is sent again unchanged at 0.1 and only the upper goes from 0.9 to 0.5, so one
    // post for @max is expected and the total stays at 2.
    rig.acts.assignController(4, true, 2, 1, Value::real(0.1f), Value::real(0.5f));
    settleUnit(rig);
    Posts posts = rig.params();
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("dsp0.block3.P2.@max", text(posts[0].payload["paramID"]));
    EXPECT_EQ(2u, rig.context.resourceUsage().controllerAssignments);

    // Controller 0 with the enabled flag false removes it.
    rig.owner.take();
    rig.acts.assignController(4, true, 2, 0);
    settleUnit(rig);
    EXPECT_TRUE(rig.value(-1, "controller", "dsp0.block3.P2").isNull());
    // Of the two controller assignments, the one on the footswitch remains.
    EXPECT_EQ(1u, rig.context.resourceUsage().controllerAssignments);
    posts = rig.params();
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ(0u, posts[0].payload["value"].toUInt32());
    rig.expectCountsAgree("one removed");

    // The bypass on the toe switch of pedal 2.
    rig.owner.take();
    rig.acts.bypassOnToe(2, 2, 7, 250);
    settleUnit(rig);
    // A bypass on a toe switch is stored in the footswitch group like any other, with 15 as the
    // value for pedal 2 here and its own @position and @wait. It counts as a controller assignment
    // too, which takes the total from 1 back to 2.
    EXPECT_EQ(15u, rig.value(-1, "footswitch", fsKey(1)).toUInt32());
    EXPECT_EQ(7u, rig.value(-1, "footswitch", "dsp0.block1.@position").toUInt32());
    EXPECT_EQ(250u, rig.value(-1, "footswitch", "dsp0.block1.@wait").toUInt32());
    EXPECT_EQ(2u, rig.context.resourceUsage().controllerAssignments);
    // The same toe switch with another wait: only the wait changes.
    rig.owner.take();
    rig.acts.bypassOnToe(2, 2, 7, 400);
    settleUnit(rig);
    posts = rig.params();
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("dsp0.block1.@wait", text(posts[0].payload["paramID"]));
    // The repeat must be recognised as the same assignment; counting it again would give 3.
    EXPECT_EQ(2u, rig.context.resourceUsage().controllerAssignments);
    rig.expectCountsAgree("toe");
}

TEST(EditBufferUnitChanges, SwitchPropertiesAndStates) {
    UnitRig rig;
    // Puts block1 and block3 on the same switch, since what the unit reports for a switch has to
    // reach the record of each block on it.
    rig.acts.moveBypass(2, 0, 4);
    rig.acts.moveBypass(4, 0, 4);
    settleUnit(rig);
    rig.owner.take();
    rig.acts.switchProperties(4, true, std::string("Solo"), 0x00FF00u);
    settleUnit(rig);
    EXPECT_TRUE(rig.value(-1, "footswitch", "dsp0.block1.@fs_momentary").toBool());
    EXPECT_EQ("Solo", text(rig.value(-1, "footswitch", "dsp0.block3.@fs_customlabel")));
    EXPECT_EQ(0x00FF00u, rig.value(-1, "footswitch", "dsp0.block1.@fs_customcolor").toUInt32());
    EXPECT_NE(nullptr, findPost(rig.params(), "footswitch", "dsp0.block3.@fs_customlabel"));

    rig.owner.take();
    rig.acts.switchState(4, false, 7);
    settleUnit(rig);
    EXPECT_FALSE(rig.value(-1, "footswitch", "dsp0.block1.@fs_enabled").toBool());
    EXPECT_EQ(7u, rig.value(-1, "footswitch", "dsp0.block3.@fs_ledcolor").toUInt32());
    // Announced once for each record whose state changed, so the views' LEDs follow.
    const Posts states = rig.params();
    // Two records with two changed keys each, @fs_enabled and @fs_ledcolor, make four posts.
    EXPECT_EQ(4u, states.size());
    for (const char* key : {"dsp0.block1.@fs_ledcolor", "dsp0.block3.@fs_ledcolor", "dsp0.block1.@fs_enabled"}) {
        const TestOwner::Post* post = findPost(states, "footswitch", key);
        // findPost gives null when there is no match, so this has to stop the test before the
        // pointer is used.
        ASSERT_NE(nullptr, post) << key;
        EXPECT_EQ(-1, post->payload["dsp"].toInt32());
        EXPECT_TRUE(post->payload["onDevice"].toBool());
    }
    EXPECT_EQ(7u, findPost(states, "footswitch", "dsp0.block3.@fs_ledcolor")->payload["value"].toUInt32());
    rig.owner.take();
    // Handlers compare with what is stored and post differences alone, so repeating the state
    // stays silent.
    rig.acts.switchState(4, false, 7);   // the same again
    settleUnit(rig);
    EXPECT_TRUE(rig.params().empty());

    // A block turned on on the unit: its value at once, its switch's LED after a read.
    rig.acts.blockEnabled(2, true);
    settleUnit(rig);
    EXPECT_TRUE(rig.value(0, "block1", "@enabled").toBool());
    // The record was set to false by the switch state above, so true here shows that the LED state
    // was fetched anew.
    EXPECT_TRUE(rig.value(-1, "footswitch", "dsp0.block1.@fs_enabled").toBool());
    ASSERT_NE(nullptr, findPost(rig.params(), "block1", "@enabled"));
    EXPECT_GE(rig.owner.hardwareChanges.load(), 1);
}

// Each press starts the settle time of 250 ms again. The presses come at 0, 60 and 120 ms, so the
// completion is due at 370 ms: at 369 it must still be absent, and one millisecond later it is
// there. Counted from the first press it would have come at 250.
TEST(EditBufferUnitChanges, SnapshotBurstGivesOnePairAfterTheSettle) {
    UnitRig rig;
    rig.owner.take();
    rig.acts.snapshotSwitch(1);
    rig.settle();
    platform::clock::advanceMs(60);
    rig.acts.snapshotSwitch(2);
    rig.settle();
    platform::clock::advanceMs(60);
    rig.acts.snapshotSwitch(3);
    rig.settle();
    platform::clock::advanceMs(249);
    // The announcement goes out with the first press; the two that follow join the change already
    // under way.
    EXPECT_EQ(1u, rig.owner.named("EditBuffer_KasmoSnapshotWillChange").size());
    EXPECT_TRUE(rig.owner.named("EditBuffer_KasmoSnapshotDidChange").empty());
    platform::clock::advanceMs(1);
    rig.settle();
    const auto did = rig.owner.named("EditBuffer_KasmoSnapshotDidChange");
    ASSERT_EQ(1u, did.size());
    EXPECT_TRUE(did[0].payload["onDevice"].toBool());
    EXPECT_TRUE(rig.owner.named("EditBuffer_KasmoSnapshotWillChange")[0].payload["onDevice"].toBool());
    EXPECT_FALSE(rig.context.snapshotChanging());
    // The hardware change count follows each press, unlike the folded snapshot posts.
    EXPECT_EQ(3, rig.owner.hardwareChanges.load());

    rig.acts.pedalState(1);
    rig.settle();
    EXPECT_EQ(1u, rig.value(-1, "global", "@pedalstate").toUInt32());
}

TEST(EditBufferUnitChanges, CursorFollowsTheUnitOnlyWhenItMoves) {
    UnitRig rig;
    rig.context.lockModel();
    // Clears the flag first, so the check below shows that moving the cursor is not counted as an
    // edit of the preset.
    rig.context.preset().setModified(false);
    rig.context.unlockModel();
    rig.acts.cursor(3);
    rig.settle();
    auto moves = rig.owner.named("EditBuffer_KasmoCursorChange");
    ASSERT_EQ(1u, moves.size());
    EXPECT_EQ("block2", text(moves[0].payload["groupID"]));
    EXPECT_EQ("block2", text(rig.value(-1, "global", "@cursor_group")));
    rig.context.lockModel();
    EXPECT_FALSE(rig.context.preset().isModified());
    rig.context.unlockModel();
    rig.acts.cursor(3);   // already there
    rig.acts.cursor(40);  // nothing in that slot
    rig.settle();
    // The record was not emptied after the first move, so a total of one means the last two
    // reports added nothing.
    EXPECT_EQ(1u, rig.owner.named("EditBuffer_KasmoCursorChange").size());
}

// Turning a knob: code 30 as 2022, queued, applied at most every 200 ms with
// the last value.
TEST(EditBufferUnitChanges, KnobStreamEndToEnd) {
    UnitRig rig;
    rig.owner.take();
    for (int i = 1; i <= 20; ++i) {
        // Runs from 0.25 to 5.0, a different value at each turn, so the final check can tell the
        // last one from those skipped.
        rig.acts.knob(1, 0, true, Value::real(float(i) / 4));   // block0 Gain
        rig.settle();
        platform::clock::advanceMs(10);
    }
    // A full period more, so a value still waiting at the end of the loop is applied. Without it
    // the preset could stay at an earlier turn.
    platform::clock::advanceMs(200);
    rig.settle();
    const Posts posts = rig.params();
    // 20 turns over 200 ms: the first at once, then at most one per period.
    ASSERT_GE(posts.size(), 2u);
    // The first post falls at 0 ms, and with a period of 200 ms the next can come at 200 and 400,
    // which makes three at most.
    EXPECT_LE(posts.size(), 3u);
    EXPECT_FLOAT_EQ(5.0f, variantToFloat(posts.back().payload["value"], 0));
    EXPECT_FLOAT_EQ(5.0f, variantToFloat(rig.value(0, "block0", "Gain"), 0));
    // Queue entries have to be given back after use; 256 must be free again after the stream.
    EXPECT_EQ(256u, rig.context.freeParamCount());
}

// The unit counts a knob turned or a snapshot switch pressed on its panel as
// an edit even when the value comes back as it was: the preset shows modified
// as the unit holds it.
TEST(EditBufferUnitChanges, PanelActLeavingTheValueMarksTheUnitsModifiedFlag) {
    const std::vector<std::pair<const char*, std::function<void(UnitRig&)>>> acts = {
        {"knob to the value held",
         [](UnitRig& rig) {
             // Reads the value the context holds and sends the same one back, so a handler that
             // looks for a difference finds none.
             rig.acts.knob(1, 0, true, Value::real(variantToFloat(rig.value(0, "block0", "Gain"), 0)));
         }},
        {"snapshot switch to the current one",
         [](UnitRig& rig) {
             rig.acts.snapshotSwitch(uint8_t(rig.value(-1, "global", "@current_snapshot").toUInt32()));
         }},
    };
    for (const auto& [name, act] : acts) {
        SCOPED_TRACE(name);
        UnitRig rig;
        rig.context.lockModel();
        rig.context.preset().setModified(false);
        rig.context.unlockModel();
        // Clears the flag on both sides, so a flag set afterwards can come only from the act and
        // has to be set in both places.
        rig.model.setModified(false);
        act(rig);
        rig.settle();
        // The snapshot act is finished only after its settle time. The knob act goes through the
        // same wait, which does it no harm.
        platform::clock::advanceMs(KasmoEditBufferContext::kSnapshotSettleMs);
        rig.settle();
        EXPECT_TRUE(rig.model.modified());
        rig.context.lockModel();
        EXPECT_TRUE(rig.context.preset().isModified());
        rig.context.unlockModel();
    }
}

TEST(EditBufferUnitChanges, TwoBlocksChangedInOneBurstAreBothRefreshed) {
    UnitRig rig;
    rig.owner.take();
    // The unit names a model by its index in the symbol table, so the index is looked up by name
    // instead of being written as a number.
    const uint32_t delay = uint32_t(rig.owner.symbols.findModelIndex("Delay"));
    rig.acts.newModel(5, delay);
    // Sent with no settle in between, so the second change can arrive while the first is still
    // being handled. A context that remembered one pending block would refresh just one of them.
    rig.acts.newModel(6, delay);
    rig.settle();
    EXPECT_EQ("Delay", text(rig.value(0, "block4", "@model")));
    EXPECT_EQ("Delay", text(rig.value(0, "block5", "@model")));
    const Posts posts = rig.params();
    EXPECT_NE(nullptr, findPost(posts, "block4", "@model"));
    EXPECT_NE(nullptr, findPost(posts, "block5", "@model"));

    // A block moved on the unit: positions and slots follow.
    rig.acts.blockMoved(1, 2);
    rig.settle();
    // The two blocks trade places but keep their names and ids: block0 goes to position 1 and so
    // to slot 2, block1 to position 0 and slot 1.
    EXPECT_EQ(1u, rig.value(0, "block0", "@position").toUInt32());
    EXPECT_EQ(0u, rig.value(0, "block1", "@position").toUInt32());
    EXPECT_EQ(0, rig.context.blockIdForSlot(2));
    EXPECT_EQ(1, rig.context.blockIdForSlot(1));
}

// Payloads the handlers cannot use change nothing: absent keys, wrong types,
// unknown slots and switches.
TEST(EditBufferUnitChanges, UnusablePayloadsChangeNothing) {
    UnitRig rig;
    // Makes one real assignment, so a payload handled wrongly has a record and a counter it could
    // damage.
    rig.acts.moveBypass(2, 0, 2);
    settleUnit(rig);
    rig.owner.take();
    const std::vector<uint8_t> before = presetBytes(rig);
    const KasmoResourceUsage usage = rig.context.resourceUsage();
    // The number of requests is kept as well, because an unusable payload should not even cause a
    // read from the unit.
    const size_t sent = rig.editorEnd.requests().size();

    // The code is the one the notification is sent under and data packs its body. The number given
    // to map() has to match the key and value pairs that follow it, so that a case is unusable for
    // the reason it names and not for broken packing.
    struct Case {
        const char* what;
        uint32_t code;
        std::function<void(simunit::UnitPacker&)> data;
    };
    // In most cases one entry is left out, has the wrong type or names something that does not
    // exist, while the rest stays plausible. The cases labelled with a number from 2013 to 2020
    // travel under code 26.
    const std::vector<Case> cases{
        {"31 without a slot", 31, [](auto& p) { p.map(1).key(70).u32(3); }},
        {"31 slot as text", 31, [](auto& p) { p.map(2).key(70).u32(3).key(98).str("2"); }},
        {"31 switch 12", 31, [](auto& p) { p.map(2).key(70).u32(12).key(98).u32(2); }},
        {"31 empty slot", 31, [](auto& p) { p.map(2).key(70).u32(3).key(98).u32(40); }},
        {"31 not a map", 31, [](auto& p) { p.array(2).u32(3).u32(2); }},
        {"33 without a switch", 33, [](auto& p) { p.map(1).key(98).u32(2); }},
        {"34 param as text", 34, [](auto& p) { p.map(4).key(98).u32(4).key(28).str("x").key(59).boolean(true).key(74).u32(1); }},
        {"34 unknown param", 34, [](auto& p) { p.map(4).key(98).u32(4).key(28).u32(90).key(29).boolean(true).key(74).u32(1); }},
        {"34 controller as text", 34, [](auto& p) { p.map(4).key(98).u32(4).key(28).u32(0).key(59).boolean(true).key(74).str("1"); }},
        {"34 toe 3", 34, [](auto& p) { p.map(3).key(98).u32(2).key(59).boolean(true).key(74).u32(3); }},
        {"37 switch as text", 37, [](auto& p) { p.map(1).key(70).str("1"); }},
        {"39 without a slot", 39, [](auto& p) { p.map(1).key(106).map(0); }},
        {"41 no switch", 41, [](auto& p) { p.map(0); }},
        {"30 no value", 30, [](auto& p) { p.map(2).key(121).u32(0).key(106).map(3).key(98).u32(1).key(28).u32(0).key(29).boolean(true); }},
        {"30 unknown slot", 30, [](auto& p) { p.map(2).key(121).u32(0).key(106).map(4).key(98).u32(50).key(28).u32(0).key(29).boolean(true).key(119).u32(3); }},
        {"2019 flag as text", 26, [](auto& p) { p.map(3).key(82).u32(0).key(121).u32(17).key(106).map(2).key(98).u32(2).key(59).str("on"); }},
        {"2015 one end", 26, [](auto& p) { p.map(3).key(82).u32(0).key(121).u32(39).key(106).map(1).key(75).u32(1); }},
        {"2013 ignored", 26, [](auto& p) { p.map(3).key(82).u32(0).key(121).u32(11).key(106).map(1).key(98).u32(1); }},
        {"2020 ignored", 26, [](auto& p) { p.map(3).key(82).u32(0).key(121).u32(18).key(106).map(1).key(98).u32(1); }},
        {"46 without an index", 46, [](auto& p) { p.map(0); }},
        {"40 without a state", 40, [](auto& p) { p.map(0); }},
    };
    for (const auto& c : cases) {
        simunit::UnitPacker p;
        c.data(p);
        rig.source.send(c.code, p.take());
    }
    settleUnit(rig);
    // Goes past the 200 ms parameter period and the 250 ms snapshot settle, so that a change
    // merely held back would have shown up by now.
    platform::clock::advanceMs(400);
    rig.settle();
    EXPECT_TRUE(rig.params().empty());
    EXPECT_TRUE(rig.owner.named("EditBuffer_KasmoCursorChange").empty());
    EXPECT_EQ(sent, rig.editorEnd.requests().size());
    EXPECT_TRUE(before == presetBytes(rig));
    const KasmoResourceUsage after = rig.context.resourceUsage();
    // Compares the whole struct at once, so no counter has to be named.
    EXPECT_EQ(0, std::memcmp(&usage, &after, sizeof usage));
}

// A disconnect or a silent unit at the switch-record read of each unit-side
// handler: the counters still describe the preset.
TEST(EditBufferUnitChanges, FaultAtEachHandlersReadKeepsCountersTrue) {
    struct Act {
        const char* what;
        std::function<void(UnitRig&)> act;
    };
    // The moved and unassigned acts give switch 1 as the starting point, which is where the setup
    // in the loop puts block2 (slot 3).
    const std::vector<Act> acts{
        {"assigned", [](UnitRig& r) { r.acts.moveBypass(2, 0, 3); }},
        {"moved", [](UnitRig& r) { r.acts.moveBypass(3, 1, 4); }},
        {"unassigned", [](UnitRig& r) { r.acts.moveBypass(3, 1, 0); }},
        {"parameter on a switch", [](UnitRig& r) { r.acts.assignController(5, true, 1, 6); }},
        {"switch properties", [](UnitRig& r) { r.acts.switchProperties(1, true, std::string("X"), std::nullopt); }},
        {"switch state", [](UnitRig& r) { r.acts.switchState(1, false, 3); }},
        {"block enabled", [](UnitRig& r) { r.acts.blockEnabled(3, false); }},
    };
    for (const auto& a : acts) {
        for (bool disconnect : {false, true}) {
            SCOPED_TRACE(std::string(a.what) + (disconnect ? " (disconnect)" : " (time-out)"));
            UnitRig rig;
            rig.acts.moveBypass(3, 0, 1);   // block2 on switch 1
            settleUnit(rig);
            // The fault is put in after the setup has settled, because the setup itself needs the
            // unit's replies.
            if (disconnect) {
                // The next bytes the editor sends end the stream, so the connection breaks just as
                // a handler asks for the switch records.
                rig.editorPort.setUnit([&rig](std::span<const uint8_t>) { rig.editorPort.endStream(); });
            } else {
                // The request goes out but gets no reply, so the handler has to run into its
                // time-out.
                rig.editorEnd.queueMode(simunit::ReplyMode::None);
            }
            a.act(rig);
            settleUnit(rig);
            runSimulated([] { platform::clock::sleepMs(6000); });   // past any time-out
            rig.settle();
            const KasmoResourceUsage usage = rig.context.resourceUsage();
            int32_t counts[9];
            int32_t exclusive;
            rig.context.lockModel();
            // Whether the act took effect despite the fault is left open. What must hold is that
            // the counters agree with a recount of the preset, however far the handler got.
            rig.context.preset().countFootswitchAssignments(counts, exclusive);
            const int32_t controllers = rig.context.preset().countControllerAssignments();
            rig.context.unlockModel();
            for (int i = 0; i < 9; ++i) EXPECT_EQ(uint32_t(counts[i]), usage.switchAssignments[i]) << i;
            EXPECT_EQ(uint32_t(exclusive), usage.exclusiveSwitch);
            EXPECT_EQ(uint32_t(controllers), usage.controllerAssignments);
        }
    }
}

// Notify handlers, the worker's deferred unassigns and snapshot settles, and
// UI assignment edits on one context at once (run under ThreadSanitizer too).
TEST(EditBufferUnitChanges, HandlersWorkerAndEditsTogether) {
    UnitRig rig;
    // Keeps the main thread moving the clock until both threads have finished; each takes itself
    // off after its last edit.
    std::atomic<int> running{2};
    // Both sides count for the clock, so it moves on only while they wait in
    // it, however late the machine runs them.
    platform::clock::expectSimulationThread();
    platform::clock::expectSimulationThread();
    std::thread ui([&] {
        platform::clock::SimulationThread simulation(true);
        for (int i = 0; i < 30; ++i) {
            // Works on the bypass keys 3 to 6, while the unit's thread moves the one in slot 2
            // (block1). The sides use different records and meet in the shared preset, counters
            // and locks. The controller value runs through 0, 1 and 2, so assignments are removed
            // as well as made.
            rig.context.setFootswitchValue(fsKey(3 + i % 4).c_str(), uint32_t(1 + i % 9), false);
            rig.context.setControllerValue(("dsp0.block8.P" + std::to_string(i % 5) + ".@controller").c_str(),
                                           uint32_t(i % 3), false);
        }
        --running;
    });
    std::thread unit([&] {
        platform::clock::SimulationThread simulation(true);
        for (int i = 0; i < 30; ++i) {
            // Spreads the targets over switches 1 to 9 and mixes in snapshot presses, so that
            // deferred unassigns and snapshot settles are pending while the editor side writes.
            rig.acts.moveBypass(2, uint32_t(i % 9), uint32_t(1 + (i + 1) % 9));
            rig.acts.snapshotSwitch(uint8_t(i % 4));
            rig.acts.assignController(10, true, uint32_t(i % 3), uint32_t(i % 2));
        }
        --running;
    });
    while (running > 0) platform::clock::advanceMs(20);
    // Joined only after the loop above has ended: the threads wait on the simulated clock, and a
    // main thread blocked here could no longer move it.
    ui.join();
    unit.join();
    // Long enough for the last unassigns and the 250 ms snapshot settle to fall due before the
    // counts are compared.
    platform::clock::advanceMs(500);
    rig.settle();
    // The preset's own recount agrees with the counters.
    const KasmoResourceUsage usage = rig.context.resourceUsage();
    int32_t counts[9];
    int32_t exclusive;
    rig.context.lockModel();
    rig.context.preset().countFootswitchAssignments(counts, exclusive);
    rig.context.unlockModel();
    int32_t total = 0;
    for (int i = 0; i < 9; ++i) total += counts[i];
    // Without this, a preset that lost all its assignments would agree with counters at zero and
    // pass.
    EXPECT_GT(total, 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(uint32_t(counts[i]), usage.switchAssignments[i]) << i;
    EXPECT_EQ(uint32_t(exclusive), usage.exclusiveSwitch);
    EXPECT_EQ(0u, rig.context.deferredCount());
}

}  // namespace

namespace {

// One block's model changed, in the editor or on the unit: another block's
// bypass on FS3 stays in the edit buffer as the unit's form reports it.
TEST(EditBufferUnitChanges, ModelChangeKeepsAnotherBlocksBypassSwitch) {
    for (const bool onUnit : {false, true}) {
        SCOPED_TRACE(onUnit ? "changed on the unit" : "changed in the editor");
        UnitRig rig;
        rig.acts.moveBypass(4, 0, 3);   // block3 onto FS3
        settleUnit(rig);
        ASSERT_EQ(3u, rig.value(-1, "footswitch", fsKey(3)).toUInt32());
        const uint32_t model = uint32_t(rig.owner.symbols.findModelIndex("Delay"));
        // Both ways must end in the same state, though the change starts on opposite sides: as a
        // notification from the unit, or as an edit that has to reach it.
        if (onUnit) {
            rig.acts.newModel(1, model);
        } else {
            ASSERT_EQ(0, rig.ui([&] { return rig.context.setBlockModel("block0", "Delay", false); }));
        }
        settleUnit(rig);
        EXPECT_EQ("Delay", text(rig.value(0, "block0", "@model")));
        // Looks at the unit first: FS3 must still have its one item there, or the context would be
        // right to drop the assignment.
        ASSERT_EQ(1u, rig.model.footswitch(3).items.size());
        EXPECT_EQ(3u, rig.value(-1, "footswitch", fsKey(3)).toUInt32());
        EXPECT_EQ(1u, rig.context.resourceUsage().switchAssignments[2]);
        rig.expectCountsAgree("after the model change");
    }
}

}  // namespace

// The worker's steps that read the unit back (block refresh, linked cab,
// moves, assignments, snapshot state), the simulated unit's form in step with
// its slots, and what a unit that stops answering leaves behind.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "EditBufferRig.h"

namespace {

using Value = simunit::EditorUnit::Value;

// The simulated unit keeps a block's model as an unsigned index, so the result is cast here and
// compares with block(n).model directly.
uint32_t modelIndex(EditBufferRig& rig, const char* model) {
    return uint32_t(rig.owner.symbols.findModelIndex(model));
}

// python3-msgpack's own walk of a form's frame and offset table.
std::string pythonWalk(const std::vector<uint8_t>& form) {
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's files.
    const std::string base = "/tmp/kasmo_unit_form_" + std::to_string(::getpid());
    // The stream is a temporary: it is destroyed, and so flushed and closed, at the end of this
    // statement, before the script opens the file.
    std::ofstream(base + ".bin", std::ios::binary).write(reinterpret_cast<const char*>(form.data()), long(form.size()));
    const std::string cmd =
        std::string(KASMO_PYTHON3) + " " + KASMO_FORM_WALK + " " + base + ".bin > " + base + ".txt 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream f(base + ".txt");
    std::string out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove((base + ".bin").c_str());
    std::remove((base + ".txt").c_str());
    // A non-zero status goes into the returned text, so a comparison with "ok\n" fails and prints
    // the script's own output, its errors included.
    return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

// Op 23 answers, op 22 (the form) is refused.
void refuseFormRead(EditBufferRig& rig) {
    // Modes are used up in the order they are queued. Without the leading Normal the Failure would
    // meet op 23 and the form read would succeed.
    rig.editorEnd.queueMode(simunit::ReplyMode::Normal);
    rig.editorEnd.queueMode(simunit::ReplyMode::Failure);
}

// Changes the unit in several ways and checks each time that its slots and its form agree. A block
// at position p sits in slot p + 1, so block0 is found in slot 1 and block1 in slot 2.
TEST(EditBufferUnitForm, FollowsTheUnitsSlotsAndValues) {
    EditBufferRig rig;
    // The attach sent nothing; the form the unit was given is its flow.
    ASSERT_TRUE(rig.model.editBufferIsForm());
    EXPECT_EQ(modelIndex(rig, "Amp"), rig.model.block(1).model);
    EXPECT_EQ(modelIndex(rig, "Delay"), rig.model.block(2).model);
    EXPECT_FALSE(rig.model.block(3).present);

    EXPECT_EQ(0, runSimulated([&] { return rig.editor.setBlockParam(0, true, 0, JxVariant(7.5f)); }));
    EXPECT_EQ(0, runSimulated([&] { return rig.editor.setBlockEnabled(1, false); }));
    rig.acts.ioChanged(0, 4);
    // Must come before the reads below, which expect the input chosen here, 4, in the unit's form.
    rig.drain();
    EXPECT_FLOAT_EQ(7.5f, variantToFloat(rig.unitValue("block0", "Gain"), 0));
    EXPECT_FALSE(rig.unitValue("block1", "@enabled").toBool());
    // The counterpart to the line above: switching block1 off must not touch its neighbour.
    EXPECT_TRUE(rig.unitValue("block0", "@enabled").toBool());
    EXPECT_EQ(4u, rig.unitValue("input", "@input").toUInt32());
    EXPECT_EQ("ok\n", pythonWalk(rig.model.editBuffer()));

    // What the unit reads back is what the context mirrors.
    EXPECT_EQ(0, runSimulated([&] { return rig.context.reloadFromDevice(true, false, false); }));
    EXPECT_FLOAT_EQ(7.5f, variantToFloat(rig.value(0, "block0", "Gain"), 0));
    EXPECT_FALSE(rig.value(0, "block1", "@enabled").toBool());

    // Op 21 replaces the slots whole.
    JxKasmoPreset other(0x210007, 0x301, &rig.owner.defs);
    // The slot follows the position, not the number in the name: block5 at position 2 lands in
    // slot 3. Position 1 is left out on purpose for the check of slot 2 below.
    buildPreset(other, {{"block0", "Delay", 0, 5}, {"block5", "Looper", 2, 5}});
    const JxBuffer file = [&] {
        JxBuffer out;
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this lambda
        // has to return a buffer.
        EXPECT_EQ(0, other.writeToBuffer(out));
        return out;
    }();
    EXPECT_EQ(0, runSimulated([&] { return rig.context.loadPresetFromBuffer(file); }));
    EXPECT_EQ(modelIndex(rig, "Delay"), rig.model.block(1).model);
    // Slot 2 held the Delay until now. Were the new preset merged into the old slots, it would
    // still be there.
    EXPECT_FALSE(rig.model.block(2).present);
    EXPECT_EQ(modelIndex(rig, "Looper"), rig.model.block(3).model);
    EXPECT_EQ("ok\n", pythonWalk(rig.model.editBuffer()));

    // Bytes that are no form are kept as they are and leave the slots alone.
    rig.unitPreset({0x93, 0x01, 0x02, 0x03});
    EXPECT_FALSE(rig.model.editBufferIsForm());
    EXPECT_EQ((std::vector<uint8_t>{0x93, 0x01, 0x02, 0x03}), rig.model.editBuffer());
    EXPECT_EQ(modelIndex(rig, "Looper"), rig.model.block(3).model);
}

// The block is swapped on the unit behind the context's back; noteBlockInSlot tells only the slot,
// so the model and its values have to come from a read by the worker.
TEST(EditBufferWorker, NewModelInASlotIsReadFromTheUnit) {
    EditBufferRig rig;
    rig.owner.take();
    // This is a copy, so the edits below reach the unit only through setBlock.
    auto looper = rig.model.block(2);   // block1, a delay
    looper.model = modelIndex(rig, "Looper");
    looper.params = {Value::real(0.75f)};
    looper.attributes = {};
    rig.model.setBlock(2, looper);
    rig.context.noteBlockInSlot(2, false);
    // The read happens on the worker, so nothing may be checked before it has settled.
    settle();
    EXPECT_EQ("Looper", text(rig.value(0, "block1", "@model")));
    EXPECT_FLOAT_EQ(0.75f, variantToFloat(rig.value(0, "block1", "Level"), 0));
    EXPECT_TRUE(rig.value(0, "block1", "Time").isNull());   // the delay's parameters are gone
    // The block keeps its place, slot 2 being position 1, while its model and parameters are
    // replaced.
    EXPECT_EQ(1u, rig.value(0, "block1", "@position").toUInt32());
    EXPECT_EQ(5u, rig.value(0, "block1", "@type").toUInt32());
    const Posts posts = paramPosts(rig.owner);
    // A new model is announced with a single post for @model, not with one for each parameter that
    // came or went.
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("Looper", text(findParam(posts, "block1", "@model")->payload["value"]));
    EXPECT_TRUE(posts[0].payload["onDevice"].toBool());
    EXPECT_EQ(1u, rig.owner.named("EditBuffer_KasmoAssignmentsDidChange").size());
    EXPECT_EQ(1, rig.owner.hardwareChanges.load());

    // The model the context already has: nothing happens.
    rig.owner.take();
    rig.context.noteBlockInSlot(2, false);
    settle();
    EXPECT_TRUE(rig.owner.take().empty());
    // take() empties the posts but leaves this running count alone, so 1 still stands for the
    // first change and shows that the repeat added none.
    EXPECT_EQ(1, rig.owner.hardwareChanges.load());
}

// An amp of a new model brings the cab along only when the unit links them.
TEST(EditBufferWorker, LinkedCabFollowsANewAmp) {
    for (const bool linked : {true, false}) {
        SCOPED_TRACE(linked);
        // The rig starts unattached, so that the unit holds the amp and cab preset before
        // attachNow makes the context take it over.
        EditBufferRig rig(false);
        JxKasmoPreset p(0x210007, 0x301, &rig.owner.defs);
        buildPreset(p, {{"block0", "Amp", 0, 1}, {"block1", "Cab", 1, 2}});
        rig.unitPreset(rig.form(p));
        rig.attachNow();
        rig.model.setSetting(118, Value::integer(linked ? 1 : 0));
        auto amp = rig.model.block(1);
        amp.model = modelIndex(rig, "Model41");
        rig.model.setBlock(1, amp);
        auto cab = rig.model.block(2);
        cab.model = modelIndex(rig, "SymbolOnly");
        cab.params = {Value::real(2.0f)};
        // The cab changes on the unit in both passes, but only slot 1 is announced below. A new
        // cab in the context can therefore only have come through the link.
        rig.model.setBlock(2, cab);
        rig.owner.take();
        rig.context.noteBlockInSlot(1, false);
        settle();
        EXPECT_EQ("Model41", text(rig.value(0, "block0", "@model")));
        EXPECT_EQ(linked ? "SymbolOnly" : "Cab", text(rig.value(0, "block1", "@model")));
        const Posts posts = paramPosts(rig.owner);
        // One @model post for the amp, and a second for the cab when it is linked.
        EXPECT_EQ(linked ? 2u : 1u, posts.size());
        if (linked) {
            EXPECT_FLOAT_EQ(2.0f, variantToFloat(rig.value(0, "block1", "X"), 0));
        }
    }
}

TEST(EditBufferWorker, BlockMovedOnTheUnit) {
    EditBufferRig rig;
    rig.owner.take();
    // The unit's empty slots are empty blocks of their own (block2 in slot 3).
    EXPECT_EQ(2, rig.context.blockIdForSlot(3));
    // A move swaps two slots and does not shift those between. Slots 1, 2, 3 hold blocks 0, 1, 2
    // before and 2, 1, 0 after, so block1 in the middle stays put.
    rig.context.blockMoved(1, 3);
    EXPECT_EQ(2u, rig.value(0, "block0", "@position").toUInt32());
    EXPECT_EQ(0u, rig.value(0, "block2", "@position").toUInt32());
    EXPECT_EQ(0, rig.context.blockIdForSlot(3));
    EXPECT_EQ(2, rig.context.blockIdForSlot(1));
    EXPECT_EQ(1, rig.context.blockIdForSlot(2));
    auto names = rig.owner.takeNames();
    EXPECT_EQ((std::vector<std::string>{"EditBuffer_KasmoSignalFlowWillChange", "EditBuffer_KasmoSignalFlowDidChange"}),
              names);
    // The second swap starts from 2, 1, 0 and gives 2, 0, 1: block1 goes to slot 3 and block0 to
    // slot 2.
    rig.context.blockMoved(2, 3);
    EXPECT_EQ(2u, rig.value(0, "block1", "@position").toUInt32());
    EXPECT_EQ(1u, rig.value(0, "block0", "@position").toUInt32());
    EXPECT_EQ(1, rig.context.blockIdForSlot(3));
    EXPECT_EQ(0, rig.context.blockIdForSlot(2));
    // One hardware change for each of the two moves.
    EXPECT_EQ(2, rig.owner.hardwareChanges.load());
    for (auto& p : rig.owner.take()) EXPECT_TRUE(p.payload["onDevice"].toBool()) << p.name;
}

TEST(EditBufferWorker, AssignmentsAreReadFromTheUnitsForm) {
    EditBufferRig rig;
    JxKasmoPreset p(0x210007, 0x301, &rig.owner.defs);
    buildPreset(p, {{"block0", "Amp", 0, 1}, {"block1", "Delay", 1, 5}}, "On Unit");
    // The index -1 addresses the sections that belong to the whole preset, such as controller,
    // global and the snapshots; blocks are addressed with 0.
    ASSERT_TRUE(p.setParamValue(-1, "controller", "dsp0.block0.Gain.@controller", JxVariant(uint32_t(4)), true));
    const int32_t expected = p.countControllerAssignments();
    // Without an assignment in the preset the count checks below would compare 0 with 0 and prove
    // nothing.
    ASSERT_GT(expected, 0);
    rig.unitPreset(rig.form(p));
    rig.owner.take();
    EXPECT_EQ(0, runSimulated([&] { return rig.context.refreshAssignments(true); }));
    EXPECT_EQ(uint32_t(expected), rig.context.resourceUsage().controllerAssignments);
    EXPECT_EQ(4u, rig.value(-1, "controller", "dsp0.block0.Gain.@controller").toUInt32());
    auto names = rig.owner.takeNames();
    EXPECT_EQ((std::vector<std::string>{"EditBuffer_KasmoAssignmentsWillChange", "EditBuffer_KasmoAssignmentsDidChange"}),
              names);

    // A refused read: its status, the assignments as they were.
    rig.unitPreset(rig.unitForm());
    refuseFormRead(rig);
    const int32_t r = runSimulated([&] { return rig.context.refreshAssignments(true); });
    EXPECT_LT(r, 0);
    // The status is both returned and kept in the context, and the two must agree.
    EXPECT_EQ(r, rig.context.lastResult());
    EXPECT_EQ(uint32_t(expected), rig.context.resourceUsage().controllerAssignments);
}

TEST(EditBufferWorker, SnapshotStateIsReadFromTheUnit) {
    EditBufferRig rig;
    JxKasmoPreset p(0x210007, 0x301, &rig.owner.defs);
    buildPreset(p, {{"block0", "Amp", 0, 1}, {"block1", "Delay", 1, 5}}, "On Unit");
    // One value of each kind the reread has to bring over: a global, a snapshot's name and a
    // block's parameter.
    p.setParamValue(-1, "global", "@tempo", JxVariant(133.0f), true);
    p.setParamValue(-1, "snapshot1", "@name", JxVariant("Chorus"), true);
    p.setParamValue(0, "block1", "Time", JxVariant(0.3f), true);
    rig.unitPreset(rig.form(p));
    EXPECT_EQ(0, runSimulated([&] { return rig.context.rereadSnapshotState(); }));
    EXPECT_FLOAT_EQ(133.0f, variantToFloat(rig.value(-1, "global", "@tempo"), 0));
    EXPECT_EQ("Chorus", text(rig.value(-1, "snapshot1", "@name")));
    EXPECT_FLOAT_EQ(0.3f, variantToFloat(rig.value(0, "block1", "Time"), 0));

    // A refused read changes nothing.
    p.setParamValue(-1, "snapshot1", "@name", JxVariant("Bridge"), true);
    // The unit now says "Bridge" while the context still says "Chorus", so the last check can tell
    // a refused read from one that was partly taken over.
    rig.unitPreset(rig.form(p));
    refuseFormRead(rig);
    const int32_t r = runSimulated([&] { return rig.context.rereadSnapshotState(); });
    EXPECT_LT(r, 0);
    EXPECT_EQ(r, rig.context.lastResult());
    EXPECT_EQ("Chorus", text(rig.value(-1, "snapshot1", "@name")));
}

// The unit stops answering while the worker reads a block: the read times
// out, the preset keeps the block, and a knob flush queued behind it lands.
TEST(EditBufferFaults, TimeOutInTheWorkerThenTheFlush) {
    EditBufferRig rig;
    rig.owner.take();
    auto looper = rig.model.block(2);
    looper.model = modelIndex(rig, "Looper");
    rig.model.setBlock(2, looper);
    // Queued before the block is noted, so the worker's read is the request that goes unanswered.
    // The knob flush comes after it and gets a normal reply.
    rig.editorEnd.queueMode(simunit::ReplyMode::None);
    rig.context.noteBlockInSlot(2, false);
    rig.context.queueDeviceParamChange(0, 0, 1, 6.5f);
    settle();
    EXPECT_TRUE(paramPosts(rig.owner).empty());   // the worker waits for the unit
    // Four times the confirm wait takes the clock well past the read's time-out, after which the
    // worker goes on to the flush.
    platform::clock::advanceMs(KasmoEditorService::kConfirmWaitMs * 4);
    EXPECT_EQ("Delay", text(rig.value(0, "block1", "@model")));
    const Posts posts = paramPosts(rig.owner);
    // The only post is the knob's Gain; the block read that failed announces nothing.
    ASSERT_EQ(1u, posts.size());
    EXPECT_EQ("Gain", text(posts[0].payload["paramID"]));
    EXPECT_FLOAT_EQ(6.5f, variantToFloat(rig.value(0, "block0", "Gain"), 0));
    // The entry the queued knob change took must be back among the free ones, even though the read
    // ahead of it failed.
    EXPECT_EQ(256u, rig.context.freeParamCount());
}

// A file load the unit never answers: the context keeps its preset and
// reports the status; nothing is half adopted.
TEST(EditBufferFaults, UnansweredLoadKeepsThePreset) {
    EditBufferRig rig;
    rig.owner.take();
    JxKasmoPreset other(0x210007, 0x301, &rig.owner.defs);
    buildPreset(other, {{"block0", "Delay", 0, 5}});
    JxBuffer file;
    ASSERT_EQ(0, other.writeToBuffer(file));
    rig.editorEnd.queueMode(simunit::ReplyMode::None);
    const int32_t r = runSimulated([&] { return rig.context.loadPresetFromBuffer(file); });
    EXPECT_LT(r, 0);
    EXPECT_EQ(r, rig.context.lastResult());
    // The file has a Delay in block0, so an Amp here shows that nothing of it was adopted; the
    // slot lookups below check the same for the block order.
    EXPECT_EQ("Amp", text(rig.value(0, "block0", "@model")));
    EXPECT_EQ(0, rig.context.blockIdForSlot(1));
    EXPECT_EQ(1, rig.context.blockIdForSlot(2));
    auto did = rig.owner.named("EditBuffer_PresetContentsDidChange");
    // The closing notification comes once even though the load failed, and carries the negative
    // status, so a listener learns how the load ended.
    ASSERT_EQ(1u, did.size());
    EXPECT_EQ(r, did[0].payload["result"].toInt32());
}

}  // namespace

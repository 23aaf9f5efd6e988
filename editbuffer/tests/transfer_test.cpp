/*
 * Drives an edit buffer context against a simulated unit and checks both ends after presets are
 * loaded, sent, created, saved, selected or stored. The rig ties together the context, the unit's
 * model and an owner that records the posted notifications; tests empty that record with take()
 * before an act so that what they read belongs to it. Context values come through value(), the
 * unit's through unitValue() or the model. Direct use of the context's preset object is bracketed
 * by lockModel and unlockModel. Acts that have to wait for the unit run inside runSimulated, which
 * lets the simulated clock serve their waits.
 */
#include "EditBufferRig.h"
#include "testsupport/EventuallyOnClock.h"

namespace {

// Builds a preset apart from the rig's context and serialises it, so the bytes can stand in for a
// file. A failed write is reported by EXPECT but does not end the test; the buffer is returned
// either way.
JxBuffer presetFile(TestOwner& owner, std::initializer_list<BlockSpec> blocks, const char* name) {
    JxKasmoPreset p(0x210007, 0x301, &owner.defs);
    buildPreset(p, blocks, name);
    JxBuffer out;
    EXPECT_EQ(0, p.writeToBuffer(out));
    return out;
}

TEST(EditBufferAttach, MirrorsTheUnitsPresetAndSlots) {
    EditBufferRig rig;
    EXPECT_EQ(0, rig.context.lastResult());
    EXPECT_EQ("Amp", text(rig.value(0, "block0", "@model")));
    EXPECT_EQ("Delay", text(rig.value(0, "block1", "@model")));
    rig.context.lockModel();
    EXPECT_EQ("On Unit", text(rig.context.preset().getProperty(JxVariant(uint32_t(2)), "name")));
    rig.context.unlockModel();
    const auto ids = rig.context.blockIdTable();
    // Numbered blocks take their id from their name, while input and output have the fixed ids 255
    // and 253.
    EXPECT_EQ(0, ids.at("block0"));
    EXPECT_EQ(1, ids.at("block1"));
    EXPECT_EQ(255, ids.at("input"));
    EXPECT_EQ(253, ids.at("output"));
    // Slots are shifted by one against block positions: slot 0 is the input, position 0 is slot 1,
    // and slot 11 is the output. 0xFFFF means no block, which is also the answer for slot 64, just
    // past the range 0 to 63.
    EXPECT_EQ(255, rig.context.blockIdForSlot(0));
    EXPECT_EQ(0, rig.context.blockIdForSlot(1));
    EXPECT_EQ(1, rig.context.blockIdForSlot(2));
    EXPECT_EQ(253, rig.context.blockIdForSlot(11));
    EXPECT_EQ(0xFFFF, rig.context.blockIdForSlot(64));
    EXPECT_TRUE(rig.context.isOnline());
    EXPECT_TRUE(rig.context.workerRunning());
}

TEST(EditBufferAddressing, RebuildFollowsPositionsAsGiven) {
    EditBufferRig rig;
    JxKasmoPreset p(0x210007, 0x301, &rig.owner.defs);
    p.setGroupModel(0, "input", "K52_AppDSPFlowInput");
    p.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
    // The digits in the name give the id, and @position gives the slot: position 2 puts block3 in
    // slot 3. block7 gets no @position, so it has id 7 in the table but appears in no slot.
    p.setGroupModel(0, "block3", "Amp");
    p.setParamValue(0, "block3", "@position", JxVariant(uint32_t(2)), true);
    p.setGroupModel(0, "block7", "Delay");
    p.setGroupModel(0, "blockx", "Delay");
    // This group has a model like the others, yet must stay out of the table because it is not a
    // block.
    p.setGroupModel(0, "controller", "Delay");
    rig.context.lockModel();
    rig.context.rebuildBlockIds(p);
    rig.context.unlockModel();
    const std::map<std::string, uint16_t> expected{{"block3", 3}, {"block7", 7}, {"input", 255}, {"output", 253},
                                                   {"blockx", 0}};
    // "blockx" parses as 0, as strtol does
    EXPECT_EQ(expected, rig.context.blockIdTable());
    // Walks the whole slot range so that a stale entry from the attached preset would show: its
    // blocks in slots 1 and 2 have to be gone after the rebuild.
    for (uint32_t s = 0; s < 64; ++s) {
        const uint16_t want = s == 0 ? 255 : s == 3 ? 3 : s == 11 ? 253 : 0xFFFF;
        EXPECT_EQ(want, rig.context.blockIdForSlot(s)) << s;
    }
    rig.context.lockModel();
    JxString name;
    // The return value tells whether the id was found; 0xFFFF is the no-block marker and must not
    // resolve to a name.
    EXPECT_FALSE(rig.context.blockNameForId(0xFFFF, name));
    EXPECT_TRUE(rig.context.blockNameForId(255, name));
    EXPECT_STREQ("input", name.cString());
    rig.context.unlockModel();
}

TEST(EditBufferTransfer, FileLoadReachesTheUnitBeforeTheContextAdoptsIt) {
    EditBufferRig rig;
    rig.owner.take();
    const JxBuffer file = presetFile(rig.owner, {{"block0", "Delay", 0, 5}, {"block4", "Amp", 1, 1}}, "From File");
    const int32_t r = runSimulated([&] { return rig.context.loadPresetFromBuffer(file); });
    EXPECT_EQ(0, r);
    EXPECT_EQ(1u, rig.requests(21));
    // the unit names blocks by position
    EXPECT_EQ("Delay", text(rig.unitValue("block0", "@model")));
    // The file's second block is block4 on the context's side but block1 on the unit, as it is the
    // second by position. Both names must lead to the same model.
    EXPECT_EQ("Amp", text(rig.unitValue("block1", "@model")));
    EXPECT_EQ("Amp", text(rig.value(0, "block4", "@model")));
    // Slot 2 holds the block at position 1, and its id stays 4, after the name in the file, not 1
    // as the unit would number it.
    EXPECT_EQ(4, rig.context.blockIdForSlot(2));
    auto names = rig.owner.takeNames();
    ASSERT_FALSE(names.empty());
    // Looks at the two ends of the list, so other posts may come between them but none before the
    // announcement or after the completion.
    EXPECT_EQ("EditBuffer_PresetContentsWillChange", names.front());
    EXPECT_EQ("EditBuffer_PresetContentsDidChange", names.back());
}

TEST(EditBufferTransfer, RefusedSendKeepsThePresetAndReportsTheStatus) {
    EditBufferRig rig;
    // The unit's buffer before any refusal. The rig is shared by the three cases, so each round
    // also shows that the earlier ones left nothing behind.
    const auto before = rig.model.editBuffer();
    rig.owner.take();
    struct Case {
        const char* what;
        // One signature for three acts; the ones that need no file ignore the buffer.
        std::function<int32_t(KasmoEditBufferContext&, const JxBuffer&)> act;
    };
    const JxBuffer file = presetFile(rig.owner, {{"block0", "Delay", 0, 5}}, "Refused");
    const std::vector<Case> cases{
        {"load", [](KasmoEditBufferContext& c, const JxBuffer& f) { return c.loadPresetFromBuffer(f); }},
        {"new", [](KasmoEditBufferContext& c, const JxBuffer&) { return c.newPreset(); }},
        {"send", [](KasmoEditBufferContext& c, const JxBuffer&) { return c.sendPresetToDevice(nullptr); }},
    };
    for (const auto& c : cases) {
        // Arms the refusal right before the act, once per round, so that it meets this act's
        // request.
        rig.model.failNext();
        const int32_t r = runSimulated([&] { return c.act(rig.context, file); });
        EXPECT_LT(r, 0) << c.what;
        EXPECT_EQ(r, rig.context.lastResult()) << c.what;
        EXPECT_EQ("Amp", text(rig.value(0, "block0", "@model"))) << c.what;
        EXPECT_EQ(before, rig.model.editBuffer()) << c.what;
        // The number of posts is left open, since the acts may differ in it; those made must carry
        // the status the call returned.
        for (auto& p : rig.owner.named("EditBuffer_PresetContentsDidChange"))
            EXPECT_EQ(r, p.payload["result"].toInt32()) << c.what;
        rig.owner.take();
    }
}

TEST(EditBufferTransfer, NotAPresetFileSendsNothing) {
    EditBufferRig rig;
    rig.owner.take();
    const JxBuffer junk("not a preset", 12);
    // Parsing fails before anything is sent, so this call needs no simulated unit time. Listeners
    // still get one completion post with the error, or they would wait for a result that never
    // comes.
    const int32_t r = rig.context.loadPresetFromBuffer(junk);
    EXPECT_LT(r, 0);
    EXPECT_EQ(0u, rig.requests(21));
    auto did = rig.owner.named("EditBuffer_PresetContentsDidChange");
    ASSERT_EQ(1u, did.size());
    EXPECT_EQ(r, did[0].payload["result"].toInt32());
}

TEST(EditBufferTransfer, NewPresetIsTheUnitsAfterSending) {
    EditBufferRig rig;
    const int32_t r = runSimulated([&] { return rig.context.newPreset(); });
    EXPECT_EQ(0, r);
    EXPECT_EQ(1u, rig.requests(21));
    rig.context.lockModel();
    // The preset counts as unmodified once the unit has taken it, although sending it replaced the
    // whole contents.
    EXPECT_FALSE(rig.context.preset().isModified());
    rig.context.unlockModel();
}

TEST(EditBufferTransfer, SaveWritesTheUnitsCopyWhenOnline) {
    EditBufferRig rig;
    // The unit moved on since the attach: the save must take its copy.
    JxKasmoPreset p(0x210007, 0x301, &rig.owner.defs);
    // Named block2 here but placed first, so it comes back from the unit as block0. The context
    // still holds Amp there from the attach, which makes Delay in the saved file proof that the
    // unit's copy was taken.
    buildPreset(p, {{"block2", "Delay", 0, 5}});
    rig.unitPreset(rig.form(p));
    rig.model.setPresetName("Saved Name");
    JxBuffer out;
    EXPECT_EQ(0, rig.context.savePresetToBuffer(out));
    JxKasmoPreset back(-1, 0, &rig.owner.defs);
    ASSERT_EQ(0, back.readFromBuffer(out.data(), out.length(), true, false));
    JxVariant m;
    back.getParamValue(0, "block0", "@model", m);
    EXPECT_EQ("Delay", text(m));
    EXPECT_EQ("Saved Name", text(back.getProperty(JxVariant(uint32_t(2)), "name")));
    EXPECT_EQ("Kasmo Edit", text(back.getProperty(JxVariant(uint32_t(2)), "application")));
    EXPECT_EQ(0x01020300u, back.getProperty(JxVariant(uint32_t(2)), "appversion").toUInt32());
}

TEST(EditBufferTransfer, SaveFallsBackToTheLocalCopy) {
    EditBufferRig rig;
    // After the detach there is no unit to read, so the save has to write the context's own
    // preset, where block0 is still the Amp mirrored at the attach.
    runSimulated([&] { rig.context.detachServices(); return 0; });
    JxBuffer out;
    EXPECT_EQ(0, rig.context.savePresetToBuffer(out));
    JxKasmoPreset back(-1, 0, &rig.owner.defs);
    ASSERT_EQ(0, back.readFromBuffer(out.data(), out.length(), true, false));
    JxVariant m;
    back.getParamValue(0, "block0", "@model", m);
    EXPECT_EQ("Amp", text(m));
}

TEST(EditBufferTransfer, DetachedRequestsAreNotOnlineOfflineCountsAsSent) {
    EditBufferRig rig(false);
    KasmoEditBufferContext offline(&rig.owner, "OFFLINE", 0x210007, "/nonexistent/default.cvx");
    // Two different states are compared: a context opened as "OFFLINE", and the rig's, which is
    // meant for a unit but not attached. For the first, send, reload and refresh succeed with
    // nothing to do, while select and store need a real unit and are refused. The second gets an
    // error for each of these requests it makes.
    EXPECT_TRUE(offline.offline());
    EXPECT_FALSE(rig.context.offline());
    EXPECT_LT(offline.lastResult(), 0);   // no default preset file
    EXPECT_EQ(0, offline.sendPresetToDevice(nullptr));
    EXPECT_EQ(0, offline.reloadFromDevice(false, false, true));
    EXPECT_EQ(0, offline.refreshAssignments(true));
    EXPECT_EQ(KasmoEditBufferContext::kNotOnline, offline.selectDevicePreset(0, 1));
    EXPECT_EQ(KasmoEditBufferContext::kNotOnline, offline.storePresetToDevice(0, 1));
    EXPECT_EQ(0u, rig.requests(21));

    // without the unit's symbols the conversion fails before the send
    EXPECT_LT(rig.context.sendPresetToDevice(nullptr), 0);
    EXPECT_EQ(KasmoEditBufferContext::kNotOnline, rig.context.reloadFromDevice(false, false, true));
    EXPECT_EQ(KasmoEditBufferContext::kNotOnline, rig.context.refreshAssignments(true));
    EXPECT_EQ(KasmoEditBufferContext::kNotOnline, rig.context.lastResult());
    rig.context.attachServices(&rig.owner.symbols, nullptr, nullptr);   // changes nothing
    EXPECT_FALSE(rig.context.isOnline());
}

// "OFFLINE" is never attached: its new preset is read with the application's
// symbol table; without one the status says so and the preset stays.
TEST(EditBufferTransfer, OfflineNewPreset) {
    EditBufferRig rig(false);
    KasmoEditBufferContext offline(&rig.owner, "OFFLINE", 0x210007, "/nonexistent/default.cvx");
    offline.lockModel();
    // Gives the preset a recognisable name, so the failed attempt below can be shown to have left
    // it alone.
    buildPreset(offline.preset(), {{"block0", "Delay", 0, 5}}, "Mine");
    offline.unlockModel();
    rig.owner.lendSymbols = false;
    rig.owner.take();
    // The same status must arrive by three ways: the return value, lastResult and the single
    // completion post.
    EXPECT_EQ(-8604, offline.newPreset());
    EXPECT_EQ(-8604, offline.lastResult());
    offline.lockModel();
    EXPECT_EQ("Mine", text(offline.preset().getProperty(JxVariant(uint32_t(2)), "name")));
    offline.unlockModel();
    auto did = rig.owner.named("EditBuffer_PresetContentsDidChange");
    ASSERT_EQ(1u, did.size());
    EXPECT_EQ(-8604, did[0].payload["result"].toInt32());

    // Retries on the same context, which shows that the earlier failure does not stick.
    rig.owner.lendSymbols = true;
    rig.owner.take();
    EXPECT_EQ(0, offline.newPreset());
    EXPECT_EQ(0u, rig.requests(21));
    offline.lockModel();
    EXPECT_EQ("New Preset", text(offline.preset().getProperty(JxVariant(uint32_t(2)), "name")));
    EXPECT_FALSE(offline.preset().isModified());
    JxVariant input;
    offline.preset().getParamValue(0, "input", "@model", input);
    offline.unlockModel();
    EXPECT_EQ("K52_AppDSPFlowInput", text(input));
    did = rig.owner.named("EditBuffer_PresetContentsDidChange");
    ASSERT_EQ(1u, did.size());
    EXPECT_EQ(0, did[0].payload["result"].toInt32());
}

TEST(EditBufferTransfer, SelectAndStoreGoToTheUnit) {
    EditBufferRig rig;
    // The router has to know the coming selection before the request goes out.
    rig.router.expectSelect(1, 4);
    EXPECT_EQ(0, runSimulated([&] { return rig.context.selectDevicePreset(1, 4); }));
    int32_t s, p;
    rig.model.location(s, p);
    EXPECT_EQ(1, s);
    EXPECT_EQ(4, p);
    EXPECT_EQ(0, runSimulated([&] { return rig.context.storePresetToDevice(2, 3); }));
    const auto stored = rig.model.storedNames();
    // The name under bank 2, entry 3 is that of the preset in the edit buffer, so the store took
    // the current contents.
    EXPECT_EQ("On Unit", stored.at(std::make_pair(2, 3)));
}

TEST(EditBufferTransfer, LocatorOfAnAttachedContext) {
    EditBufferRig rig;
    // Without a valid first number no locator can be formed, so it is empty, but the index 3 is
    // kept all the same.
    rig.context.setDevicePresetLocation(-1, 3);
    EXPECT_STREQ("", rig.context.presetLocator().cString());
    EXPECT_EQ(3, rig.context.currentPresetIndex());
    rig.context.setDevicePresetLocation(2, 3);
    EXPECT_STREQ("jxdevice://0x00210007:SN-1/preset/2/3", rig.context.presetLocator().cString());
}

}  // namespace

namespace {

// The waits for the unit's confirmations run on the clock: a unit whose echo
// never comes holds the whole preset (op 21) for 2000 ms and a snapshot
// paste (op 91, on the sender) for 1000 ms of clock time, then the operation
// goes on; with the echo on time no clock time passes.
TEST(EditBufferTransfer, ConfirmationWaitsRunOnTheClock) {
    struct Case {
        const char* what;
        uint8_t op;
        uint64_t waitMs;
        std::function<int32_t(EditBufferRig&)> run;
    };
    const Case cases[] = {
        {"whole preset", 21, 2000, [](EditBufferRig& r) { return r.context.sendPresetToDevice(nullptr); }},
        {"snapshot paste", 91, 1000, [](EditBufferRig& r) { return r.context.pasteSnapshotOnDevice(0, false); }},
    };
    for (const auto& c : cases) {
        for (bool late : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (late ? ", echo held" : ", echo on time"));
            // A fresh rig for each combination, so an echo held in one run cannot confirm a
            // request in the next.
            EditBufferRig rig;
            // The paste needs a copied snapshot. It is made before the fault is set, so its own
            // traffic stays outside the measured time.
            ASSERT_EQ(0, runSimulated([&] { return rig.context.copySnapshotOnDevice(0, false); }));
            if (late) rig.model.setFault(simunit::EditorUnit::Fault::LateEcho);
            const size_t before = rig.requests(c.op);
            const uint64_t start = platform::clock::nowMs();
            EXPECT_EQ(0, runSimulated([&] {
                const int32_t r = c.run(rig);
                // A snapshot paste waits for its echo on the sender.
                EXPECT_TRUE(testsupport::eventuallyOnClock(
                    [&] { return rig.context.queuedRequestCount() == 0; }, 10000, 10));
                // The paste call can return before its echo is due, so the time is read after the
                // sender's queue has emptied; otherwise the wait would be missed.
                return r;
            }));
            const uint64_t elapsed = platform::clock::nowMs() - start;
            EXPECT_EQ(before + 1, rig.requests(c.op));
            if (late) {
                EXPECT_GE(elapsed, c.waitMs);
                // The upper bound catches a wait served twice: for the whole preset 2000 to 2099
                // ms passes, 4000 does not.
                EXPECT_LT(elapsed, c.waitMs + 100);
                rig.model.setFault(simunit::EditorUnit::Fault::None);
                // Lets the held echoes through and drains them while the rig still exists, after
                // the fault is cleared so that no new ones are held.
                rig.model.releaseEchoes();
                rig.drain();
            } else {
                EXPECT_LT(elapsed, 100u);
            }
        }
    }
}

}  // namespace

/*
 * Plays the unit's side against an edit buffer: acts on the simulated unit, or changes noted
 * straight on the context, go in, and the tests check the posts that come out and the preset that
 * results. Much of this is applied later by the context's worker, so a test discards earlier posts
 * with take(), makes the change, then settles, drains or advances the manual clock before it
 * looks. Timing tests stop one millisecond short of a deadline and then cross it. Fault tests make
 * reads fail or time out, or cut the link, and expect the old preset to stand.
 */
#include "EditBufferRig.h"
#include "testsupport/Joined.h"

namespace {

bool hasParam(const Posts& posts, const char* group, const char* param) {
    for (auto& p : posts)
        if (text(p.payload["groupID"]) == group && text(p.payload["paramID"]) == param) return true;
    return false;
}

TEST(EditBufferSync, PresetLoadOnTheUnitGivesOnePairAndItsContents) {
    EditBufferRig rig;
    rig.owner.take();
    JxKasmoPreset p(0x210007, 0x301, &rig.owner.defs);
    // The rig starts with an Amp in block0, so finding a Delay there later proves that the unit's
    // contents were read.
    buildPreset(p, {{"block0", "Delay", 0, 5}, {"block1", "Delay", 1, 5}, {"block2", "Amp", 2, 1}});
    rig.acts.loadPreset(rig.form(p), "Other", 3, 7);
    rig.drain();
    EXPECT_EQ(1u, rig.owner.named("EditBuffer_PresetContentsWillChange").size());
    auto did = rig.owner.named("EditBuffer_PresetContentsDidChange");
    ASSERT_EQ(1u, did.size());
    EXPECT_EQ(0, did[0].payload["result"].toInt32());
    EXPECT_TRUE(did[0].payload["onDevice"].toBool());
    auto moved = rig.owner.named("EditBuffer_DevicePresetChanged");
    ASSERT_EQ(1u, moved.size());
    EXPECT_EQ(3, moved[0].payload["setlistIndex"].toInt32());
    EXPECT_EQ(7, moved[0].payload["presetIndex"].toInt32());
    EXPECT_EQ("Delay", text(rig.value(0, "block0", "@model")));
    EXPECT_EQ("Amp", text(rig.value(0, "block2", "@model")));
    EXPECT_EQ(3, rig.context.currentSetlistIndex());
    EXPECT_STREQ("jxdevice://0x00210007:SN-1/preset/3/7", rig.context.presetLocator().cString());
}

TEST(EditBufferSync, PanelActsLandWithUnitSourcePayloads) {
    EditBufferRig rig;
    rig.owner.take();
    rig.acts.ioChanged(0, 3);
    rig.acts.ioChanged(11, 2);
    rig.acts.ioChanged(5, 9);   // not an io slot: nothing
    rig.acts.snapshotRenamed(1, "Verse");
    rig.acts.snapshotColour(2, 6);
    rig.acts.snapshotBypass(1, false);   // slot 1 holds block0
    rig.acts.snapshotBypass(40, false);   // no block there
    rig.acts.snapshotsSwapped({1, 2, 3});   // wrong shape: nothing
    rig.drain();
    const Posts posts = paramPosts(rig.owner);
    // Eight acts, five posts: io slot 5, bypass slot 40 and the three-entry swap give none.
    ASSERT_EQ(5u, posts.size());
    for (auto& p : posts) {
        EXPECT_TRUE(p.payload["onDevice"].toBool());
        EXPECT_FALSE(p.payload["adjusting"].toBool());
        EXPECT_TRUE(p.payload["implicit"].isNull());
    }
    EXPECT_EQ(3u, findParam(posts, "input", "@input")->payload["value"].toUInt32());
    EXPECT_EQ(2u, findParam(posts, "output", "@output")->payload["value"].toUInt32());
    EXPECT_EQ("Verse", text(findParam(posts, "snapshot1", "@name")->payload["value"]));
    EXPECT_EQ(-1, findParam(posts, "snapshot1", "@name")->payload["dsp"].toInt32());
    EXPECT_EQ(6, findParam(posts, "snapshot2", "@ledcolor")->payload["value"].toUInt8());
    // The stored flag is the inverse of the act's argument: bypass false becomes true here.
    EXPECT_TRUE(findParam(posts, "block0", "@no_snapshot_bypass")->payload["value"].toBool());
    EXPECT_EQ(3u, rig.value(0, "input", "@input").toUInt32());
    EXPECT_EQ("Verse", text(rig.value(-1, "snapshot1", "@name")));
    EXPECT_TRUE(rig.value(0, "block0", "@no_snapshot_bypass").toBool());
    EXPECT_EQ(2, rig.owner.hardwareChanges.load());   // the two io changes

    rig.owner.take();
    rig.acts.snapshotsSwapped({1, 2});
    rig.acts.snapshotPasted(1, 3);
    rig.drain();
    const Posts more = paramPosts(rig.owner);
    // Two posts for the swap, in the order of its pair, and one for the snapshot pasted onto.
    // Verse was snapshot1's name, so finding it under snapshot2 shows that the names changed
    // places.
    ASSERT_EQ(3u, more.size());
    EXPECT_EQ("snapshot1", text(more[0].payload["groupID"]));
    EXPECT_EQ("snapshot2", text(more[1].payload["groupID"]));
    EXPECT_EQ("Verse", text(more[1].payload["value"]));
    EXPECT_EQ("snapshot3", text(more[2].payload["groupID"]));
}

// The worker's flushes run on the manual clock: the first does not wait,
// the next waits out the rest of the flush period.
struct KnobRig : EditBufferRig {
    // Applies one change that needs no waiting.
    void flushOnce(uint8_t param, float v) {
        // Works only when no flush period is still running, as on a fresh rig, because settle()
        // does not move the clock. The count of 256 shows that the entry went back to the free
        // pool.
        const size_t before = paramPosts(owner).size();
        context.queueDeviceParamChange(0, param, 1, v);
        settle();
        ASSERT_EQ(before + 1, paramPosts(owner).size());
        ASSERT_EQ(256u, context.freeParamCount());
    }
};

TEST(EditBufferKnobs, FirstFlushDoesNotWaitTheNextWaitsTheRest) {
    KnobRig rig;
    rig.owner.take();
    rig.flushOnce(0, 1.5f);   // no clock movement needed
    EXPECT_FLOAT_EQ(1.5f, variantToFloat(rig.value(0, "block0", "Gain"), 0));
    // The flush period is 200 ms, counted from the flush above: 50 pass here, 149 more still leave
    // the change waiting, and the last 1 reaches it.
    platform::clock::advanceMs(50);
    rig.context.queueDeviceParamChange(0, 0, 1, 2.5f);
    rig.context.queueDeviceParamChange(0, 0, 1, 3.5f);   // same parameter: replaces
    EXPECT_EQ(1u, rig.context.pendingParamCount());
    platform::clock::advanceMs(149);
    EXPECT_EQ(1u, paramPosts(rig.owner).size());   // still waiting
    EXPECT_EQ(1u, rig.context.pendingParamCount());
    platform::clock::advanceMs(1);
    const Posts posts = paramPosts(rig.owner);
    ASSERT_EQ(2u, posts.size());
    EXPECT_FLOAT_EQ(3.5f, variantToFloat(posts[1].payload["value"], 0));
    EXPECT_FLOAT_EQ(3.5f, variantToFloat(rig.value(0, "block0", "Gain"), 0));
    EXPECT_EQ(2, rig.owner.hardwareChanges.load());   // one per applied model parameter
}

TEST(EditBufferKnobs, The257thDistinctParameterIsDropped) {
    KnobRig rig;
    // Starts a flush period, so that the changes below pile up instead of being applied at once.
    rig.flushOnce(0, 1.0f);
    // Values 0 to 255 of i give first argument 0 with parameters 0 to 255; 256 gives first
    // argument 1 with parameter 0, a new key that finds the pool empty.
    for (int i = 0; i < 257; ++i) rig.context.queueDeviceParamChange(uint16_t(i / 256), uint8_t(i % 256), 1, i);
    EXPECT_EQ(256u, rig.context.pendingParamCount());
    EXPECT_EQ(0u, rig.context.freeParamCount());
    platform::clock::advanceMs(199);
    EXPECT_EQ(256u, rig.context.pendingParamCount());
    platform::clock::advanceMs(1);
    EXPECT_EQ(0u, rig.context.pendingParamCount());
    EXPECT_EQ(256u, rig.context.freeParamCount());
}

TEST(EditBufferKnobs, DetachReturnsPendingChangesUnapplied) {
    KnobRig rig;
    rig.flushOnce(0, 1.0f);
    rig.context.queueDeviceParamChange(0, 0, 1, 9.0f);
    EXPECT_EQ(1u, rig.context.pendingParamCount());
    runSimulated([&] { rig.context.detachServices(); });
    EXPECT_EQ(0u, rig.context.pendingParamCount());
    EXPECT_EQ(256u, rig.context.freeParamCount());
    rig.owner.take();
    rig.attachNow();
    // Two whole flush periods, so a change that had survived the detach would have been applied by
    // now.
    platform::clock::advanceMs(400);
    EXPECT_FALSE(hasParam(paramPosts(rig.owner), "block0", "Gain"));
    EXPECT_NE(9.0f, variantToFloat(rig.value(0, "block0", "Gain"), 0));
}

TEST(EditBufferWorker, TwoSlotsReportedTogetherAreBothHandled) {
    EditBufferRig rig;
    rig.owner.take();
    // Both slots are noted before the test settles, so neither note may overwrite the other. Slots
    // count from 1 here: slot 1 is block0 and slot 2 is block1.
    rig.context.noteBlockInSlot(1, true);
    rig.context.noteBlockInSlot(2, true);
    settle();
    const Posts posts = paramPosts(rig.owner);
    EXPECT_TRUE(hasParam(posts, "block0", "@model"));
    EXPECT_TRUE(hasParam(posts, "block1", "@model"));
    // Each parameter post carries an empty value: the blocks lose their models, and no other value
    // is reported.
    for (auto& p : posts) EXPECT_EQ("", text(p.payload["value"]));
    EXPECT_EQ("", text(rig.value(0, "block0", "@model")));
    EXPECT_EQ("", text(rig.value(0, "block1", "@model")));
}

TEST(EditBufferWorker, SnapshotSwitchSettlesAfterTheLastChange) {
    EditBufferRig rig;
    rig.owner.take();
    rig.context.noteSnapshotChange();
    // Each change restarts the 250 ms wait. The last falls 300 ms after the first, so nothing may
    // be posted until 550 ms; the 249 ms below end one short of that.
    for (int i = 0; i < 3; ++i) {
        platform::clock::advanceMs(100);
        rig.context.noteSnapshotChange();
    }
    platform::clock::advanceMs(249);
    EXPECT_TRUE(rig.owner.named("EditBuffer_KasmoSnapshotDidChange").empty());
    platform::clock::advanceMs(1);
    auto did = rig.owner.named("EditBuffer_KasmoSnapshotDidChange");
    ASSERT_EQ(1u, did.size());
    EXPECT_TRUE(did[0].payload["onDevice"].toBool());
    EXPECT_EQ(0, did[0].payload["result"].toInt32());

    // A re-read the unit refuses is reported with its status.
    rig.owner.take();
    // Modes are used up in order, so the re-read's first request is answered and its second fails.
    rig.editorEnd.queueMode(simunit::ReplyMode::Normal);
    rig.editorEnd.queueMode(simunit::ReplyMode::Failure);
    rig.context.noteSnapshotChange();
    platform::clock::advanceMs(250);
    did = rig.owner.named("EditBuffer_KasmoSnapshotDidChange");
    ASSERT_EQ(1u, did.size());
    EXPECT_LT(did[0].payload["result"].toInt32(), 0);
    EXPECT_EQ(did[0].payload["result"].toInt32(), rig.context.lastResult());
}

TEST(EditBufferFaults, FailedOrSilentReadsLeaveThePresetWhole) {
    EditBufferRig rig;
    struct Case {
        const char* what;
        std::function<void(EditBufferRig&)> arm;
    };
    // Op 23 answers, then op 22 (the form) fails.
    auto second = [](simunit::ReplyMode m) {
        // m is captured by value because the returned function runs after second() has ended.
        return [m](EditBufferRig& r) {
            r.editorEnd.queueMode(simunit::ReplyMode::Normal);
            r.editorEnd.queueMode(m);
        };
    };
    const std::vector<Case> cases{
        {"form unreadable", [](EditBufferRig& r) { r.unitPreset({0xc1, 0x00, 0x01}); }},
        {"unit refuses", second(simunit::ReplyMode::Failure)},
        {"no answer", second(simunit::ReplyMode::None)},
        {"garbage", second(simunit::ReplyMode::Garbage)},
    };
    // Its block0 is a Delay while the context holds an Amp, so a failed read that still changed
    // the block would show.
    JxKasmoPreset other(0x210007, 0x301, &rig.owner.defs);
    buildPreset(other, {{"block0", "Delay", 0, 5}});
    for (const auto& c : cases) {
        // Set again for each case, since the first one leaves a form that cannot be read; arm
        // comes after it so that its change stands.
        rig.unitPreset(rig.form(other));
        c.arm(rig);
        SCOPED_TRACE(c.what);
        const int32_t r = runSimulated([&] { return rig.context.reloadFromDevice(true, false, false); });
        EXPECT_LT(r, 0) << c.what;
        EXPECT_EQ(r, rig.context.lastResult()) << c.what;
        EXPECT_EQ("Amp", text(rig.value(0, "block0", "@model"))) << c.what;
        if (!rig.context.isOnline()) break;   // a garbled stream may end the service
    }
}

// A read of the unit's preset it does not answer in time (after it loaded
// a preset, or asked for its assignments to be read) is reported as a failed
// read; the whole preset is read once the unit answers a request again, and
// not while it stays silent or after that read.
TEST(EditBufferFaults, AFailedReadIsReportedAndMadeAgainOnceTheUnitAnswers) {
    const struct Case {
        const char* what;
        uint64_t delayMs;
        bool loaded;   // the unit loaded the preset; else it changed it unannounced and asked for a read of assignments
        const char* report;
    } cases[] = {{"load, late", 6000, true, "EditBuffer_PresetContentsDidChange"},
                 {"load, never", simunit::ServiceEndpoint::kNeverAnswer, true, "EditBuffer_PresetContentsDidChange"},
                 {"assignments, never", simunit::ServiceEndpoint::kNeverAnswer, false,
                  "EditBuffer_KasmoAssignmentsDidChange"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditBufferRig rig;
        rig.owner.take();
        // The call returns 0 even while the unit is silent, so the 0 says nothing about the unit's
        // answer. The minute of simulated time lets the request be answered or time out before the
        // caller looks.
        const auto edit = [&](const char* snapshot, const char* name) {
            EXPECT_EQ(0, runSimulated([&] { return rig.context.setSnapshotValue(snapshot, "@name", JxVariant(name)); }));
            runSimulated([] { platform::clock::sleepMs(60000); });
            settle();
        };
        const auto reads = [&] { return rig.owner.named("EditBuffer_PresetContentsDidChange"); };
        JxKasmoPreset p(0x210007, 0x301, &rig.owner.defs);
        buildPreset(p, {{"block0", "Delay", 0, 5}, {"block1", "Delay", 1, 5}, {"block2", "Amp", 2, 1}});
        // Even the answer after 6 s comes too late: the report below is a time-out in all three
        // cases.
        rig.editorEnd.setAnswerDelayMs(c.delayMs);
        if (c.loaded) {
            rig.acts.loadPreset(rig.form(p), "Other", 3, 7);
        } else {
            // Changes what the unit holds without announcing it, so the context can learn of it
            // only by reading the unit.
            rig.unitPreset(rig.form(p));
            rig.model.setPresetName("Other");
            rig.context.postWorkerEvent(KasmoEditBufferContext::kRefreshAssignments);
        }
        rig.drain();
        runSimulated([] { platform::clock::sleepMs(60000); });
        settle();
        auto did = rig.owner.named(c.report);
        ASSERT_EQ(1u, did.size());
        EXPECT_EQ(KasmoEditBufferContext::kUnitTimedOut, did[0].payload["result"].toInt32());
        EXPECT_TRUE(did[0].payload["unitRead"].toBool());
        EXPECT_TRUE(did[0].payload["onDevice"].toBool());
        // The failed read left the old preset in place: block0 would be a Delay had the new one
        // come in.
        EXPECT_EQ("Amp", text(rig.value(0, "block0", "@model")));
        rig.owner.take();

        // An edit the unit does not answer either asks for nothing more.
        const size_t asked = rig.requests(23);
        edit("snapshot1", "Verse");
        EXPECT_EQ(asked, rig.requests(23));
        EXPECT_TRUE(reads().empty());

        // The first answered edit brings the read: window and unit agree.
        rig.editorEnd.setAnswerDelayMs(0);
        rig.owner.take();
        edit("snapshot2", "Chorus");
        did = reads();
        ASSERT_EQ(1u, did.size());
        EXPECT_EQ(0, did[0].payload["result"].toInt32());
        EXPECT_TRUE(did[0].payload["unitRead"].toBool());
        EXPECT_EQ(1u, rig.owner.named("EditBuffer_PresetContentsWillChange").size());
        EXPECT_EQ("Delay", text(rig.value(0, "block0", "@model")));
        EXPECT_EQ("Amp", text(rig.value(0, "block2", "@model")));
        rig.context.lockModel();
        EXPECT_EQ("Other", text(rig.context.preset().getProperty(JxVariant(uint32_t(2)), "name")));
        rig.context.unlockModel();

        // Once read, answered edits read nothing.
        rig.owner.take();
        // Counted after the recovery read, so that one more op-23 request would show up as a
        // needless second read.
        const size_t read = rig.requests(23);
        edit("snapshot3", "Bridge");
        EXPECT_EQ(read, rig.requests(23));
        EXPECT_TRUE(reads().empty());
    }
}

TEST(EditBufferFaults, DisconnectDuringSendKeepsThePreset) {
    EditBufferRig rig;
    rig.owner.take();
    // The unit takes the request, then the link goes before any answer.
    rig.editorEnd.queueMode(simunit::ReplyMode::None);
    // Feeding first lets the unit record the op-21 request, and ending the stream second cuts off
    // any answer. In the other order the link would be gone before the unit had the request that
    // is counted below.
    rig.editorPort.setUnit([&](std::span<const uint8_t> b) {
        rig.editorEnd.feed(b);
        rig.editorPort.endStream();
    });
    EXPECT_LT(runSimulated([&] { return rig.context.sendPresetToDevice(nullptr); }), 0);
    EXPECT_EQ(1u, rig.requests(21));
    EXPECT_EQ("Amp", text(rig.value(0, "block0", "@model")));
    // The slot table must survive too: slot 1 still leads to block id 0.
    EXPECT_EQ(0, rig.context.blockIdForSlot(1));
}

// UI edits, the Notify reader and the worker on one context at once, and a
// detach in the middle (run under ThreadSanitizer too).
TEST(EditBufferThreads, EditsNotificationsAndWorkerTogether) {
    EditBufferRig rig;
    std::atomic<bool> stop{false};
    // Both sides count for the clock, so it moves on only while they wait in
    // it, however late the machine runs them.
    platform::clock::expectSimulationThread();
    // One call for each of the two threads, made before either starts, so that the clock already
    // counts on both when the clock thread begins to advance it.
    platform::clock::expectSimulationThread();
    std::thread ui([&] {
        platform::clock::SimulationThread simulation(true);
        for (int i = 0; i < 50; ++i) {
            JxBuffer out;
            rig.context.savePresetToBuffer(out);
            // The unit's renames and io changes land in this same preset from other threads, so
            // the direct write below needs the model lock.
            rig.context.lockModel();
            rig.context.preset().setParamValue(0, "block1", "Time", float(i), true);
            rig.context.unlockModel();
        }
    });
    std::thread unit([&] {
        platform::clock::SimulationThread simulation(true);
        for (int i = 0; i < 50; ++i) {
            rig.acts.snapshotRenamed(uint8_t(i % 4), testsupport::joined({"S", std::to_string(i)}));
            rig.acts.ioChanged(0, uint32_t(i % 4));
            // Cycles through three parameters, so a newer value can replace one that is still
            // pending.
            rig.context.queueDeviceParamChange(0, uint8_t(i % 3), 1, float(i));
        }
    });
    // Time moves on whenever the simulation threads are idle.
    std::thread clock([&] {
        while (!stop) platform::clock::advanceMs(50);
    });
    // Order matters: both sources of work end before the drain, and the clock thread goes on
    // through the detach so that a timed wait there can still end.
    ui.join();
    unit.join();
    rig.drain();
    rig.context.detachServices();   // the clock thread still runs
    stop = true;
    clock.join();
    EXPECT_FALSE(rig.context.workerRunning());
    // Every entry is back in the pool, whether its change was applied or returned unapplied by the
    // detach.
    EXPECT_EQ(256u, rig.context.freeParamCount());
}

}  // namespace

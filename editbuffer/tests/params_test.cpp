#include "UnitRig.h"

namespace {

using Value = simunit::EditorUnit::Value;

int32_t setParam(UnitRig& rig, const char* group, const char* param, const JxVariant& v,
                 JxEditPhase phase = JxEditPhase::Single, bool checkOnly = false) {
    return rig.ui([&] { return rig.context.setParamValue(paramEdit(group, param, v, phase), checkOnly); });
}

// setParamValue -> op 30 -> the unit's value -> reply -> one notification
// with the clamped value; the unit's echo is not applied again.
TEST(EditBufferParams, OneRequestEndToEnd) {
    UnitRig rig;
    rig.owner.take();
    ASSERT_EQ(0, setParam(rig, "block0", "Gain", 12.5f));   // max 10.0
    EXPECT_EQ(1u, rig.requests(30));
    EXPECT_EQ(Value::real(10.0f), rig.model.block(1).params[0]);
    EXPECT_FLOAT_EQ(10.0f, variantToFloat(rig.value(0, "block0", "Gain"), 0));
    platform::clock::advanceMs(500);
    rig.settle();
    Posts posts = rig.params();
    ASSERT_EQ(1u, posts.size());
    EXPECT_FLOAT_EQ(10.0f, variantToFloat(posts[0].payload["value"], 0));
    EXPECT_FALSE(posts[0].payload["onDevice"].toBool());
    EXPECT_FALSE(posts[0].payload["adjusting"].toBool());
    EXPECT_EQ(0, rig.context.lastResult());

    // The same knob turned on the unit reaches the same place.
    rig.owner.take();
    platform::clock::advanceMs(2000);   // past the echo filter's window
    rig.settle();
    rig.acts.knob(1, 0, true, Value::real(3.5f));
    rig.settle();
    platform::clock::advanceMs(300);
    rig.settle();
    posts = rig.params();
    ASSERT_EQ(1u, posts.size());
    EXPECT_TRUE(posts[0].payload["onDevice"].toBool());
    EXPECT_FLOAT_EQ(3.5f, variantToFloat(rig.value(0, "block0", "Gain"), 0));
}

// The preset takes the value at once; the unit's refusal comes back from the
// sender as an event and the block is read back from the unit.
TEST(EditBufferParams, RefusedRequestTakesTheUnitsValueBack) {
    UnitRig rig;
    const JxVariant before = rig.value(0, "block0", "Gain");
    rig.owner.take();
    rig.model.failNext();
    EXPECT_EQ(0, setParam(rig, "block0", "Gain", 2.0f));
    rig.settle();
    EXPECT_LT(rig.context.lastResult(), 0);
    EXPECT_EQ(text(before), text(rig.value(0, "block0", "Gain")));
    const Posts failed = rig.owner.named("EditBuffer_UnitEditFailed");
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ(rig.context.lastResult(), failed[0].payload["result"].toInt32());
    EXPECT_EQ("Gain", text(failed[0].payload["paramID"]));
    // The value as made, then the unit's own.
    const Posts posts = rig.params();
    ASSERT_EQ(2u, posts.size());
    EXPECT_FLOAT_EQ(2.0f, variantToFloat(posts[0].payload["value"], 0));
    EXPECT_EQ(text(before), text(posts[1].payload["value"]));
}

// After a failure report the first edit the unit takes says so, once; edits
// taken with no failure before them say nothing.
TEST(EditBufferParams, TheFirstEditTakenAfterAFailureIsReportedOnce) {
    UnitRig rig;
    rig.owner.take();
    ASSERT_EQ(0, setParam(rig, "block0", "Gain", 1.0f));
    rig.settle();
    EXPECT_TRUE(rig.owner.named("EditBuffer_UnitEditTaken").empty());
    rig.model.failNext();
    ASSERT_EQ(0, setParam(rig, "block0", "Gain", 2.0f));
    rig.settle();
    ASSERT_EQ(1u, rig.owner.named("EditBuffer_UnitEditFailed").size());
    EXPECT_TRUE(rig.owner.named("EditBuffer_UnitEditTaken").empty());
    for (const float v : {3.0f, 4.0f}) {
        ASSERT_EQ(0, setParam(rig, "block0", "Gain", v));
        rig.settle();
    }
    const Posts taken = rig.owner.named("EditBuffer_UnitEditTaken");
    ASSERT_EQ(1u, taken.size());
    EXPECT_EQ("block0", text(taken[0].payload["groupID"]));
    EXPECT_EQ("Gain", text(taken[0].payload["paramID"]));
}

// An edit's phase and origin set what the views are told; each sends its request.
TEST(EditBufferParams, PhaseAndOriginSetAdjustingAndSource) {
    struct Case {
        JxEditPhase phase;
        JxEditOrigin origin;
        bool adjusting;
        bool onDevice;
    };
    const Case cases[] = {
        {JxEditPhase::Single, JxEditOrigin::User, false, false},
        {JxEditPhase::Begin, JxEditOrigin::User, true, false},
        {JxEditPhase::Continue, JxEditOrigin::User, true, false},
        {JxEditPhase::End, JxEditOrigin::User, false, false},
        {JxEditPhase::Single, JxEditOrigin::Program, false, false},
        {JxEditPhase::Begin, JxEditOrigin::Program, true, false},
        {JxEditPhase::Single, JxEditOrigin::Replay, false, true},
        // A replay is never part of a drag.
        {JxEditPhase::Begin, JxEditOrigin::Replay, false, true},
    };
    UnitRig rig;
    float v = 1.0f;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.phase) * 10 + int(c.origin));
        rig.owner.take();
        const size_t earlier = rig.editorEnd.requests().size();
        const JxParamEdit edit{JxBlockRef::block(0), JxParamRef("Gain"), JxVariant(v), c.phase, c.origin};
        ASSERT_EQ(0, rig.ui([&] { return rig.context.setParamValue(edit, false); }));
        const Posts posts = rig.params();
        ASSERT_EQ(1u, posts.size());
        EXPECT_EQ(c.adjusting, posts[0].payload["adjusting"].toBool());
        EXPECT_EQ(c.onDevice, posts[0].payload["onDevice"].toBool());
        EXPECT_EQ("block0", text(posts[0].payload["groupID"]));
        const auto requests = rig.editorEnd.requests();
        ASSERT_EQ(earlier + 1, requests.size());
        EXPECT_EQ(30u, requests.back().op);
        v += 1.0f;
    }
    // A reference to no group is refused before anything reaches the unit.
    const size_t before = rig.editorEnd.requests().size();
    for (bool checkOnly : {true, false}) {
        const JxParamEdit edit{JxBlockRef::fromGroup("blocks"), JxParamRef("Gain"), JxVariant(1.0f),
                               JxEditPhase::Single, JxEditOrigin::User};
        EXPECT_EQ(-4, rig.ui([&] { return rig.context.setParamValue(edit, checkOnly); }));
    }
    EXPECT_EQ(before, rig.editorEnd.requests().size());
}

TEST(EditBufferParams, RefusalsAndSelectors) {
    UnitRig rig;
    struct Case {
        const char* group;
        const char* param;
        JxVariant value;
        int32_t expected;
    };
    const std::vector<Case> cases{
        {"", "Gain", 1.0f, -4},
        {"block0", "@type", uint32_t(1), -4},
        {"block0", "@position", uint32_t(1), -4},
        {"block12", "Gain", 1.0f, -4},
        {"block0", "Nothing", 1.0f, -4},
        {"block2", "@enabled", false, -4},   // the looper (type 4)
        {"input", "@input", uint32_t(5), -8309},
        {"output", "@output", uint32_t(2), -8309},
        {"snapshot4", "@name", "x", -4},
    };
    rig.owner.take();
    const size_t before = rig.editorEnd.requests().size();
    for (const auto& c : cases) {
        for (bool checkOnly : {true, false}) {
            EXPECT_EQ(c.expected, setParam(rig, c.group, c.param, c.value, JxEditPhase::Single, checkOnly))
                << c.group << "." << c.param << " check " << checkOnly;
            EXPECT_EQ(c.expected, rig.context.lastResult());
        }
    }
    EXPECT_EQ(before, rig.editorEnd.requests().size());
    EXPECT_TRUE(rig.params().empty());

    // Check-only answers 0 for every value that would be taken, selectors included, and sends nothing.
    for (auto [g, p, v] : {std::tuple{"input", "@input", JxVariant(uint32_t(4))},
                           std::tuple{"output", "@output", JxVariant(uint32_t(1))},
                           std::tuple{"block0", "Gain", JxVariant(2.0f)},
                           std::tuple{"block0", "@enabled", JxVariant(false)},
                           std::tuple{"global", "@current_snapshot", JxVariant(uint32_t(1))},
                           std::tuple{"snapshot1", "@name", JxVariant("x")}})
        EXPECT_EQ(0, setParam(rig, g, p, v, JxEditPhase::Single, true)) << g << "." << p;
    EXPECT_EQ(before, rig.editorEnd.requests().size());

    ASSERT_EQ(0, setParam(rig, "input", "@input", uint32_t(4)));
    EXPECT_EQ(1u, rig.requests(42));
    EXPECT_EQ(4u, rig.value(0, "input", "@input").toUInt32());
}

TEST(EditBufferParams, EnabledReachesTheUnit) {
    UnitRig rig;
    ASSERT_EQ(0, setParam(rig, "block0", "@enabled", false));
    EXPECT_EQ(1u, rig.requests(41));
    EXPECT_FALSE(rig.model.block(1).enabled);
    EXPECT_FALSE(rig.value(0, "block0", "@enabled").toBool());
}

TEST(EditBufferParams, PropertiesAndDerivedValues) {
    UnitRig rig;
    rig.router.center().addObserver(&rig.owner, JxString("EditBuffer_PropChanged"), nullptr);
    rig.owner.take();
    EXPECT_EQ(0, rig.context.setPresetMetaProperty("name", "Renamed"));
    EXPECT_EQ("Renamed", text(rig.context.getPresetMetaProperty("name")));
    // A name the unit cannot show as typed is held, and announced, as the unit stores it.
    EXPECT_EQ(0, rig.context.setPresetMetaProperty("name", "Amp;Cab \xC3\xA9 and a name too long"));
    EXPECT_EQ("Amp?Cab ? and a name too l", text(rig.context.getPresetMetaProperty("name")));
    const auto props = rig.owner.named("EditBuffer_PropChanged");
    ASSERT_EQ(2u, props.size());
    EXPECT_EQ(2, props[0].payload["groupID"].toInt32());
    EXPECT_EQ("Amp?Cab ? and a name too l", text(props[1].payload["value"]));
    EXPECT_EQ(0xFFFF, rig.context.getDerivedValue(0, "block12", "@blockID").toUInt32());
    EXPECT_EQ(3u, rig.context.getDerivedValue(0, "block3", "@blockID").toUInt32());
    rig.router.center().removeObserver(&rig.owner, JxString("EditBuffer_PropChanged"), nullptr);

    // Three assignments on footswitch 2: two bypasses and a parameter on controller 4.
    for (int b : {0, 1})
        ASSERT_EQ(0, rig.ui([&] { return rig.context.setFootswitchValue(fsKey(b).c_str(), uint32_t(2), false); }));
    ASSERT_EQ(0, rig.ui([&] {
        return rig.context.setControllerValue("dsp0.block3.P0.@controller", uint32_t(4), false);
    }));
    EXPECT_EQ("MULTIPLE (3)", text(rig.context.getDerivedValue(-1, "footswitch", "dsp0.block0.@fs_label_scribble")));
    // The parameter's controller 4 is footswitch 2.
    EXPECT_EQ("MULTIPLE (3)", text(rig.context.getDerivedValue(-1, "controller", "dsp0.block3.P0.@fs_label_scribble")));
    // One assignment and no custom label: the stored label.
    ASSERT_EQ(0, rig.ui([&] { return rig.context.setFootswitchValue(fsKey(5).c_str(), uint32_t(6), false); }));
    rig.context.lockModel();
    rig.context.preset().setParamValue(-1, "footswitch", "dsp0.block5.@fs_label", JxVariant("Solo"), true);
    rig.context.unlockModel();
    EXPECT_EQ("Solo", text(rig.context.getDerivedValue(-1, "footswitch", "dsp0.block5.@fs_label_scribble")));
}

}  // namespace

namespace {

// The unit took a value the preset cannot keep: the editor's change is not
// announced; the block is read back from the unit, so the preset holds the
// unit's value and only that is announced, as the unit's.
TEST(EditBufferParams, UnstoredValueIsNotAnnouncedAndTheBlockIsReread) {
    UnitRig rig;
    rig.context.lockModel();
    rig.context.preset().removeParam(0, "block0", "Gain");
    rig.context.unlockModel();
    rig.owner.take();
    const size_t reads = rig.requests(45);
    EXPECT_EQ(-4, setParam(rig, "block0", "Gain", 2.0f));
    EXPECT_EQ(1u, rig.requests(30));
    EXPECT_EQ(Value::real(2.0f), rig.model.block(1).params[0]);
    rig.settle();
    EXPECT_EQ(reads + 1, rig.requests(45));
    EXPECT_FLOAT_EQ(2.0f, variantToFloat(rig.value(0, "block0", "Gain"), -1.0f));
    const Posts posts = rig.params();
    ASSERT_EQ(1u, posts.size());
    EXPECT_TRUE(posts[0].payload["onDevice"].toBool());
    EXPECT_EQ("Gain", text(posts[0].payload["paramID"]));
    EXPECT_FLOAT_EQ(2.0f, variantToFloat(posts[0].payload["value"], -1.0f));
}

}  // namespace

namespace {

// A block's state goes into the current snapshot too, unless the unit is in
// snapshot mode one, where the snapshots keep theirs.
TEST(EditBufferParams, SnapshotCopySkippedInSnapshotModeOne) {
    for (bool modeOne : {false, true}) {
        SCOPED_TRACE(modeOne);
        UnitRig rig;
        ASSERT_EQ(0, setParam(rig, "block0", "@enabled", true));
        ASSERT_TRUE(rig.value(-1, "snapshot0", "blocks.dsp0.block0").toBool());
        rig.context.setSnapshotModeOne(modeOne);
        ASSERT_EQ(0, setParam(rig, "block0", "@enabled", false));
        EXPECT_FALSE(rig.value(0, "block0", "@enabled").toBool());
        EXPECT_FALSE(rig.model.block(1).enabled);
        EXPECT_EQ(modeOne, rig.value(-1, "snapshot0", "blocks.dsp0.block0").toBool());
    }
}

}  // namespace

namespace {

// Editor edits on the UI thread while the unit's knobs reach the worker's
// flush and the Notify thread handles a footswitch moved on the unit (run
// under ThreadSanitizer too). Each side's last value is the one kept.
TEST(EditBufferParams, EditsWhileTheWorkerFlushesAndAFootswitchMoves) {
    UnitRig rig;
    std::atomic<int> running{2};
    // Both sides count for the clock, so it moves on only while they wait in
    // it, however late the machine runs them.
    platform::clock::expectSimulationThread();
    platform::clock::expectSimulationThread();
    std::thread ui([&] {
        platform::clock::SimulationThread simulation(true);
        // Block states (op 41): a parameter request (op 30) would hold the
        // unit's knob reports back as its echo for a while.
        for (int i = 0; i < 40; ++i) {
            const JxEditPhase phases[] = {JxEditPhase::Single, JxEditPhase::Begin, JxEditPhase::Continue};
            EXPECT_EQ(0, rig.context.setParamValue(paramEdit("block4", "@enabled", i % 2 == 0, phases[i % 3]), false));
            EXPECT_EQ(0, rig.context.setParamValue(paramEdit("block7", "@enabled", i % 3 == 0), false));
        }
        --running;
    });
    std::thread unit([&] {
        platform::clock::SimulationThread simulation(true);
        for (int i = 0; i < 40; ++i) {
            rig.acts.knob(6, 1, true, Value::real(float(i) / 40.0f));
            rig.acts.moveBypass(2, uint32_t(1 + i % 8), uint32_t(1 + (i + 1) % 8));
        }
        --running;
    });
    while (running > 0) platform::clock::advanceMs(20);
    ui.join();
    unit.join();
    // A flush may start a period late after the one under way: give each its
    // period until nothing waits (bounded in clock periods, not wall time).
    for (int i = 0; i < 5 || (i < 100 && rig.context.pendingParamCount() > 0); ++i) {
        rig.settle();
        platform::clock::advanceMs(200);
    }
    rig.settle();
    EXPECT_EQ(0u, rig.context.pendingParamCount());
    EXPECT_FALSE(rig.value(0, "block4", "@enabled").toBool());
    EXPECT_FALSE(rig.model.block(5).enabled);
    EXPECT_TRUE(rig.value(0, "block7", "@enabled").toBool());
    EXPECT_TRUE(rig.model.block(8).enabled);
    EXPECT_FLOAT_EQ(39.0f / 40.0f, variantToFloat(rig.value(0, "block5", "P1"), -1.0f));
    EXPECT_EQ(uint32_t(1 + 40 % 8), rig.value(-1, "footswitch", fsKey(1)).toUInt32());
    rig.expectCountsAgree("after the burst");
}

}  // namespace

namespace {

// While the editor drags one parameter, the unit's reports of other
// parameters still land, and so does a report of the dragged one with a value
// the drag did not write: only the unit's answer to a write, matched by
// parameter and value, is taken for its echo, while the window lasts.
TEST(EditBufferParams, KnobOnTheUnitDuringAnotherParametersDrag) {
    struct Case {
        const char* what;
        uint32_t slot, param;   // the knob the unit reports
        const char* block;
        const char* name;
        uint32_t afterMs;   // from the drag's last write
        float sent, kept;
    };
    const Case cases[] = {
        {"other block, during the drag", 1, 0, "block0", "Gain", 0, 0.8f, 0.8f},
        {"other block, just after", 1, 0, "block0", "Gain", 300, 0.8f, 0.8f},
        {"other parameter of the same block", 6, 1, "block5", "P1", 100, 0.8f, 0.8f},
        {"the dragged parameter, another value", 6, 0, "block5", "P0", 100, 0.8f, 0.8f},
        {"the dragged parameter, a value the drag wrote", 6, 0, "block5", "P0", 100, 0.3f, 0.5f},
        {"the dragged parameter, past the window", 6, 0, "block5", "P0", 1500, 0.8f, 0.8f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnitRig rig;
        for (int i = 1; i <= 5; ++i) {
            ASSERT_EQ(0, setParam(rig, "block5", "P0", float(i) / 10, JxEditPhase::Begin));
            platform::clock::advanceMs(20);
            rig.settle();
        }
        platform::clock::advanceMs(c.afterMs);
        rig.settle();
        rig.acts.knob(c.slot, c.param, true, Value::real(c.sent));
        rig.settle();
        for (int i = 0; i < 3; ++i) {
            platform::clock::advanceMs(200);
            rig.settle();
        }
        EXPECT_FLOAT_EQ(c.kept, variantToFloat(rig.value(0, c.block, c.name), -1.0f));
        if (c.slot != 6 || c.param != 0) {
            EXPECT_FLOAT_EQ(0.5f, variantToFloat(rig.value(0, "block5", "P0"), -1.0f));
        }
        EXPECT_EQ(0u, rig.context.pendingParamCount());
    }
}

}  // namespace

namespace {

// The unit's echoes of a drag come late, after a knob turned on the unit:
// the knob's value is applied and each echo, matched to its write by value,
// is dropped, so the knob's value stays.
TEST(EditBufferParams, LateEchoesOfADragLeaveTheKnobsValue) {
    UnitRig rig;
    rig.model.setFault(simunit::EditorUnit::Fault::LateEcho);
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(0, setParam(rig, "block5", "P0", float(i) / 10, JxEditPhase::Begin));
        platform::clock::advanceMs(20);
        rig.settle();
    }
    rig.model.setFault(simunit::EditorUnit::Fault::None);
    rig.acts.knob(6, 0, true, Value::real(0.8f));
    rig.settle();
    platform::clock::advanceMs(200);
    rig.settle();
    EXPECT_FLOAT_EQ(0.8f, variantToFloat(rig.value(0, "block5", "P0"), -1.0f));
    rig.model.releaseEchoes();
    for (int i = 0; i < 3; ++i) {
        platform::clock::advanceMs(200);
        rig.settle();
    }
    EXPECT_FLOAT_EQ(0.8f, variantToFloat(rig.value(0, "block5", "P0"), -1.0f));
    EXPECT_EQ(0u, rig.context.pendingParamCount());
}

}  // namespace

namespace {

// A value sent as the preset already holds it is still an edit to the unit,
// which marks its preset modified; the window's preset follows.
TEST(EditBufferParams, AValueSentAsItStandsMarksThePresetModifiedAsTheUnitDoes) {
    const struct Case {
        const char* name;
        const char* group;
        const char* param;
        JxVariant value;
    } cases[] = {
        {"parameter", "block0", "Gain", JxVariant(3.0f)},
        {"on/off", "block0", "@enabled", JxVariant(false)},
        {"tempo", "global", "@tempo", JxVariant(140.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitRig rig;
        const bool global = std::string(c.group) == "global";
        const auto send = [&] {
            return global ? rig.ui([&] { return rig.context.setGlobalValue(false, c.param, c.value, false); })
                          : setParam(rig, c.group, c.param, c.value);
        };
        const auto windowModified = [&] {
            rig.context.lockModel();
            const bool modified = rig.context.preset().isModified();
            rig.context.unlockModel();
            return modified;
        };
        ASSERT_EQ(0, send());
        rig.settle();
        rig.model.setModified(false);
        rig.context.lockModel();
        rig.context.preset().setModified(false);
        rig.context.unlockModel();

        ASSERT_EQ(0, send());
        rig.settle();
        EXPECT_TRUE(rig.model.modified());
        EXPECT_TRUE(windowModified());
    }
}

}  // namespace

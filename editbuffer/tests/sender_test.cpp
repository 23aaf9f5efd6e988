// Edits made on the UI thread against a unit that answers late or never: the
// call returns before any time passes, and the unit gets every edit in order.
#include "UnitRig.h"

#include <sched.h>

#include <functional>
#include <mutex>
#include <set>

#include "corelib/serialization/JxMsgPack.h"
#include "testsupport/EventuallyOnClock.h"
#include "testsupport/RealTimeCases.h"

namespace {

// The value an op-30 request carries (its one real).
float sentValue(const simunit::UnitRequest& r) {
    JxVariant args;
    if (readMsgPack(r.args.data(), uint32_t(r.args.size()), args, false) == 0) return -1.0f;
    const JxVariantDictionary* d = args.asDictionary();
    if (d == nullptr) return -1.0f;
    for (auto it = d->begin(); !it.atEnd(); it.next())
        if (it.value().type() == JxVariant::kFloat) return variantToFloat(it.value(), -1.0f);
    return -1.0f;
}

TEST(EditBufferSender, EditsNeverWaitForASlowOrSilentUnit) {
    struct Case {
        const char* name;
        uint64_t delayMs;
        size_t failures;      // "EditBuffer_UnitEditFailed" posts
    } const cases[] = {
        {"answers after 4 s", 4000, 0},   // late, but inside the transport's time-out
        {"never answers", simunit::ServiceEndpoint::kNeverAnswer, 6},   // the drag's five and the removal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitRig rig;
        rig.owner.take();
        rig.editorEnd.setAnswerDelayMs(c.delayMs);
        const size_t before = rig.editorEnd.requests().size();
        // A drag of five steps: each call returns with the clock where it was.
        const float steps[] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
        const uint64_t start = platform::clock::nowNs();
        const uint64_t end = rig.ui([&] {
            for (int i = 0; i < 5; ++i) {
                const JxEditPhase phase = i < 4 ? JxEditPhase::Begin : JxEditPhase::Single;
                EXPECT_EQ(0, rig.context.setParamValue(paramEdit("block0", "Gain", JxVariant(steps[i]), phase), false));
            }
            return platform::clock::nowNs();
        });
        EXPECT_EQ(start, end);
        EXPECT_FLOAT_EQ(5.0f, variantToFloat(rig.value(0, "block0", "Gain"), 0));
        EXPECT_EQ(5u, rig.params().size());

        // A removal goes out after the edits before it, and returns at once too.
        EXPECT_EQ(end, rig.ui([&] {
            EXPECT_EQ(0, rig.context.setBlockModel("block1", "", false));
            return platform::clock::nowNs();
        }));
        EXPECT_EQ("", text(rig.value(0, "block1", "@model")));
        rig.ui([&] { platform::clock::sleepMs(60000); });
        const auto requests = rig.editorEnd.requests();
        std::vector<float> sent;
        size_t removalAt = 0;
        for (size_t i = before; i < requests.size(); ++i) {
            if (requests[i].op == 30) sent.push_back(sentValue(requests[i]));
            if (requests[i].op == 28 && removalAt == 0) removalAt = i;
        }
        EXPECT_EQ(std::vector<float>(std::begin(steps), std::end(steps)), sent);
        EXPECT_GT(removalAt, before + 4);
        // The unit acts on a request it never answers.
        EXPECT_EQ(simunit::EditorUnit::Value::real(5.0f), rig.model.block(1).params[0]);
        EXPECT_EQ(c.failures, rig.owner.named("EditBuffer_UnitEditFailed").size());
        EXPECT_EQ(0u, rig.context.queuedRequestCount());
        EXPECT_FLOAT_EQ(5.0f, variantToFloat(rig.value(0, "block0", "Gain"), 0));
    }
}

// The ops of the edits' own requests, in the order the unit got them.
std::vector<uint8_t> editOps(UnitRig& rig, size_t from) {
    static const std::set<uint8_t> edits{21, 28, 37, 40, 56, 88, 90};
    std::vector<uint8_t> ops;
    const auto requests = rig.editorEnd.requests();
    for (size_t i = from; i < requests.size(); ++i)
        if (edits.count(requests[i].op)) ops.push_back(requests[i].op);
    return ops;
}

// Until the sender holds nothing, with the clock moving on.
void drainSender(UnitRig& rig) {
    rig.ui([&] {
        EXPECT_TRUE(testsupport::eventuallyOnClock([&] { return rig.context.queuedRequestCount() == 0; },
                                                   600000, 100));
    });
    rig.settle();
}

// Edits that change the preset's structure, assignments and snapshots return
// before any time passes with the preset changed, and reach the unit in the
// order made, whether it answers late or never.
TEST(EditBufferSender, StructuralEditsNeverWaitForASlowOrSilentUnit) {
    struct Case {
        const char* name;
        uint64_t delayMs;
        size_t failures;
    } const cases[] = {
        {"answers after 4 s", 4000, 0},
        {"never answers", simunit::ServiceEndpoint::kNeverAnswer, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitRig rig;
        rig.owner.take();
        rig.editorEnd.setAnswerDelayMs(c.delayMs);
        const size_t before = rig.editorEnd.requests().size();
        const uint64_t start = platform::clock::nowNs();
        const uint64_t end = rig.ui([&] {
            EXPECT_EQ(0, rig.context.setFootswitchValue(fsKey(3).c_str(), JxVariant(uint32_t(2)), false));
            EXPECT_EQ(0, rig.context.setBlockModel("block4", "Delay", false));
            EXPECT_EQ(0, rig.context.copySnapshotOnDevice(0, false));
            EXPECT_EQ(0, rig.context.setControllerValue("dsp0.block9.P0.@controller", JxVariant(uint32_t(4)), false));
            EXPECT_EQ(0, rig.context.setBlockModel("block1", "", false));
            EXPECT_EQ(0, rig.context.moveBlock("block5", 8, false, false));
            EXPECT_EQ(0, rig.context.setGlobalValue(false, "@current_snapshot", JxVariant(uint8_t(2)), false));
            return platform::clock::nowNs();
        });
        EXPECT_EQ(start, end);
        // The preset holds every edit before the unit answered any.
        EXPECT_EQ(2u, rig.value(-1, "footswitch", fsKey(3)).toUInt32());
        EXPECT_EQ("Delay", text(rig.value(0, "block4", "@model")));
        EXPECT_EQ(4u, rig.value(-1, "controller", "dsp0.block9.P0.@controller").toUInt32());
        EXPECT_EQ("", text(rig.value(0, "block1", "@model")));
        EXPECT_EQ(8u, rig.value(0, "block5", "@position").toUInt32());
        EXPECT_EQ(2u, rig.context.resourceUsage().switchAssignments[1]);   // block3's and block9's P0

        drainSender(rig);
        EXPECT_EQ((std::vector<uint8_t>{56, 40, 90, 37, 28, 21, 88}), editOps(rig, before));
        EXPECT_EQ(c.failures, rig.owner.named("EditBuffer_UnitEditFailed").size());
        // The unit acts on what it never answers: it ends with what was done.
        EXPECT_EQ(2u, rig.model.footswitch(2).items.size());
        EXPECT_FALSE(rig.model.block(2).present);
        EXPECT_EQ(uint32_t(rig.owner.symbols.findModelIndex("Delay")), rig.model.block(5).model);
        EXPECT_EQ(2u, rig.model.currentSnapshot());
        EXPECT_EQ(4u, rig.model.controller(10, true, 0).controller);
        if (c.failures == 0) continue;
        // A time-out takes nothing back: the edits stand in the preset.
        EXPECT_EQ(2u, rig.value(-1, "footswitch", fsKey(3)).toUInt32());
        EXPECT_EQ("Delay", text(rig.value(0, "block4", "@model")));
        EXPECT_EQ("", text(rig.value(0, "block1", "@model")));
        EXPECT_EQ(8u, rig.value(0, "block5", "@position").toUInt32());
    }
}

// Edits of a block made before the unit answered its insert or model change
// reach the new block, and the preset keeps them over the unit's answer.
TEST(EditBufferSender, EditsQueuedBehindAnInsertReachTheNewBlock) {
    enum class Slot { EmptiedEarlier, EmptiedInBurst, Kept };
    struct Case {
        const char* name;
        Slot slot;
    } const cases[] = {
        {"insert, slot emptied earlier", Slot::EmptiedEarlier},
        {"insert, slot emptied in the burst", Slot::EmptiedInBurst},
        {"model change", Slot::Kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitRig rig;
        rig.owner.take();
        if (c.slot == Slot::EmptiedEarlier) {
            EXPECT_EQ(0, rig.ui([&] { return rig.context.setBlockModel("block1", "", false); }));
            drainSender(rig);
            ASSERT_FALSE(rig.model.block(2).present);
        }
        rig.editorEnd.setAnswerDelayMs(4000);
        rig.ui([&] {
            if (c.slot == Slot::EmptiedInBurst) {
                EXPECT_EQ(0, rig.context.setBlockModel("block1", "", false));
            }
            EXPECT_EQ(0, rig.context.setBlockModel("block1", "Amp", false));
            EXPECT_EQ(0, rig.context.setParamValue(paramEdit("block1", "Gain", JxVariant(7.5f)), false));
            EXPECT_EQ(0, rig.context.setParamValue(paramEdit("block1", "@enabled", JxVariant(false)), false));
        });
        drainSender(rig);
        EXPECT_EQ(0u, rig.owner.named("EditBuffer_UnitEditFailed").size());
        const simunit::EditorUnit::Block b = rig.model.block(2);
        EXPECT_TRUE(b.present);
        EXPECT_EQ(uint32_t(rig.owner.symbols.findModelIndex("Amp")), b.model);
        ASSERT_FALSE(b.params.empty());
        EXPECT_EQ(simunit::EditorUnit::Value::real(7.5f), b.params[0]);
        EXPECT_FALSE(b.enabled);
        // No other block took the edits.
        EXPECT_TRUE(rig.model.block(1).enabled);
        EXPECT_EQ(simunit::EditorUnit::Value::real(0.5f), rig.model.block(1).params[0]);
        EXPECT_FLOAT_EQ(7.5f, variantToFloat(rig.value(0, "block1", "Gain"), 0));
        EXPECT_FALSE(rig.value(0, "block1", "@enabled").toBool());
    }
}

// An edit the unit refuses is reported as a failed edit of its key, and the
// preset is put back as the unit holds it.
TEST(EditBufferSender, RefusedStructuralEditsAreReportedAndPutRight) {
    struct Case {
        const char* what;
        std::function<int32_t(UnitRig&)> edit;
        const char* group;
        std::string param;
        std::function<void(UnitRig&)> putRight;
    };
    const std::vector<Case> cases{
        {"model change", [](UnitRig& r) { return r.context.setBlockModel("block4", "Delay", false); }, "block4",
         "@model", [](UnitRig& r) { EXPECT_EQ("Model41", text(r.value(0, "block4", "@model"))); }},
        {"removal", [](UnitRig& r) { return r.context.setBlockModel("block1", "", false); }, "block1", "@model",
         [](UnitRig& r) { EXPECT_EQ("Delay", text(r.value(0, "block1", "@model"))); }},
        {"move", [](UnitRig& r) { return r.context.moveBlock("block5", 8, false, false); }, "dsp0", "",
         [](UnitRig& r) {
             EXPECT_EQ(5u, r.value(0, "block5", "@position").toUInt32());
             EXPECT_EQ(8u, r.value(0, "block8", "@position").toUInt32());
         }},
        {"footswitch", [](UnitRig& r) { return r.context.setFootswitchValue(fsKey(3).c_str(), uint32_t(2), false); },
         "footswitch", fsKey(3),
         [](UnitRig& r) {
             EXPECT_TRUE(r.value(-1, "footswitch", fsKey(3)).isNull());
             r.expectCountsAgree("footswitch refused");
         }},
        {"controller",
         [](UnitRig& r) { return r.context.setControllerValue("dsp0.block9.P0.@controller", uint32_t(4), false); },
         "controller", "dsp0.block9.P0.@controller",
         [](UnitRig& r) {
             EXPECT_TRUE(r.value(-1, "controller", "dsp0.block9.P0.@controller").isNull());
             r.expectCountsAgree("controller refused");
         }},
        {"snapshot recall",
         [](UnitRig& r) { return r.context.setGlobalValue(false, "@current_snapshot", JxVariant(uint8_t(2)), false); },
         "global", "@current_snapshot",
         [](UnitRig& r) {
             EXPECT_FALSE(r.context.snapshotChangeFromEditor());
             EXPECT_EQ(0u, r.model.currentSnapshot());
         }},
        {"snapshot copy", [](UnitRig& r) { return r.context.copySnapshotOnDevice(0, false); }, "snapshot", "copy",
         [](UnitRig& r) { EXPECT_EQ(KasmoEditBufferContext::kBadKey, r.context.pasteSnapshotOnDevice(0, true)); }},
    };
    // The unit's refusal, and a failure reply whose code reads as no error.
    const std::vector<std::pair<const char*, std::function<void(UnitRig&)>>> failures{
        {"refused", [](UnitRig& r) { r.model.failNext(); }},
        {"failure reply with code 0",
         [](UnitRig& r) {
             r.editorEnd.setFailureCode(0);
             r.editorEnd.faultAtRequest(0, simunit::RequestFault::Failure);
         }},
    };
    for (const auto& [how, arm] : failures) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + how);
            UnitRig rig;
            rig.owner.take();
            arm(rig);
            EXPECT_EQ(0, rig.ui([&] { return c.edit(rig); }));
            drainSender(rig);
            const auto failed = rig.owner.named("EditBuffer_UnitEditFailed");
            ASSERT_EQ(1u, failed.size());
            EXPECT_EQ(c.group, text(failed[0].payload["groupID"]));
            EXPECT_EQ(c.param, text(failed[0].payload["paramID"]));
            EXPECT_LT(failed[0].payload["result"].toInt32(), 0);
            c.putRight(rig);
        }
    }
}

// Where the process allows time-critical threads the sender writes its edits'
// requests raised; refused real time, it sends them all the same. Each case
// in a process of its own: the allowance holds for the process.
TEST(EditBufferSender, SendsRaisedWhereAllowedAndSendsEitherWay) {
    testsupport::inEachRealTimeProcess([](bool, bool granted) {
        UnitRig rig;
        std::mutex lock;
        std::vector<int> policies;   // the writing thread's, per write
        rig.editorPort.setUnit([&](std::span<const uint8_t> b) {
            {
                std::lock_guard<std::mutex> hold(lock);
                policies.push_back(sched_getscheduler(0));
            }
            rig.editorEnd.feed(b);
        });
        const size_t before = rig.editorEnd.requests().size();
        rig.ui([&] { rig.context.setParamValue(paramEdit("block0", "Gain", JxVariant(3.0f)), false); });
        drainSender(rig);
        const auto requests = rig.editorEnd.requests();
        std::lock_guard<std::mutex> hold(lock);
        if (requests.size() != before + 1 || requests.back().op != 30 || policies.empty()) return 1;
        for (int policy : policies) {
            if (policy != (granted ? SCHED_FIFO : SCHED_OTHER)) return 2;
        }
        return 0;
    });
}

}  // namespace

namespace {

// Runs body(case, rig, requests before) for each case, in a few rounds on a
// fresh rig whose unit answers 3 s late (inside the transport's time-out):
// the sender and another thread race for the unit, and a few rounds make an
// overtaking request show.
template <class Rig, class Case, size_t N, class Body>
void eachCaseOnALateUnit(const Case (&cases)[N], Body body) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 4; ++round) {
            Rig rig;
            rig.owner.take();
            rig.editorEnd.setAnswerDelayMs(3000);
            body(c, rig, rig.editorEnd.requests().size());
        }
    }
}

// Storing, switching, reading or replacing the whole preset right after a
// run of edits, the unit answering late: each edit reaches the unit before
// the request that stores, leaves, copies or replaces what it changed.
TEST(EditBufferSender, WholePresetRequestsWaitForTheEditsBeforeThem) {
    struct Case {
        const char* name;
        uint8_t op;
        std::function<int32_t(KasmoEditBufferContext&)> call;
    } const cases[] = {
        {"store", 71, [](KasmoEditBufferContext& c) { return c.storePresetToDevice(1, 5); }},
        {"select", 20, [](KasmoEditBufferContext& c) { return c.selectDevicePreset(0, 3); }},
        {"save to a buffer", 22, [](KasmoEditBufferContext& c) {
             JxBuffer bytes;
             return c.savePresetToBuffer(bytes);
         }},
        {"new preset", 21, [](KasmoEditBufferContext& c) { return c.newPreset(); }},
    };
    constexpr int kEdits = 12;
    eachCaseOnALateUnit<UnitRig>(cases, [&](const Case& c, UnitRig& rig, size_t before) {
        const int32_t status = rig.ui([&] {
            for (int i = 1; i <= kEdits; ++i) {
                const JxVariant value(0.5f * float(i));
                EXPECT_EQ(0, rig.context.setParamValue(paramEdit("block0", "Gain", value, JxEditPhase::Single), false));
            }
            return c.call(rig.context);
        });
        EXPECT_LE(0, status);
        const auto requests = rig.editorEnd.requests();
        std::vector<float> sentBefore;
        size_t whole = 0, editsAfter = 0;
        for (size_t i = before; i < requests.size(); ++i) {
            if (requests[i].op == c.op && whole == 0) whole = i;
            if (requests[i].op == 30) {
                if (whole == 0) sentBefore.push_back(sentValue(requests[i]));
                else ++editsAfter;
            }
        }
        // Edits of one parameter still queued may go as one: the last value counts.
        ASSERT_NE(0u, whole);
        EXPECT_EQ(0u, editsAfter);
        EXPECT_FLOAT_EQ(0.5f * kEdits, sentBefore.empty() ? -1.0f : sentBefore.back());
    });
}

// The edit buffer's own re-reads of the unit with a run of edits queued
// before them, the unit answering late: the read takes place once every edit
// reached the unit, so the preset shows the person's last values as the unit
// holds them. A re-read asked for by a request's answer (a refusal put right,
// a snapshot pasted, the assignments after a refusal or a model change) waits
// for the edits queued behind that request too.
TEST(EditBufferSender, ReReadsOfTheUnitWaitForTheEditsBeforeThem) {
    using Step = std::function<void(EditBufferRig&)>;
    struct Case {
        const char* name;
        Step first;    // before the edits: a request whose answer asks for the re-read
        Step reread;   // after the edits
        const char* done;   // posted once the re-read is in the preset
    } const cases[] = {
        {"preset loaded on the unit", {}, [](EditBufferRig& r) { r.context.handlePresetLoadEvent(); },
         "EditBuffer_PresetContentsDidChange"},
        {"snapshot switch settled", {}, [](EditBufferRig& r) { r.context.noteSnapshotChange(); },
         "EditBuffer_KasmoSnapshotDidChange"},
        {"assignments refreshed", {},
         [](EditBufferRig& r) { r.context.postWorkerEvent(KasmoEditBufferContext::kRefreshAssignments); },
         "EditBuffer_KasmoAssignmentsDidChange"},
        {"removal refused and put right",
         [](EditBufferRig& r) {
             r.model.failNext();
             EXPECT_EQ(0, r.context.setBlockModel("block1", "", false));
         },
         {}, "EditBuffer_PresetContentsDidChange"},
        {"snapshot pasted on the unit",
         [](EditBufferRig& r) {
             EXPECT_EQ(0, r.context.copySnapshotOnDevice(0, false));
             EXPECT_EQ(0, r.context.pasteSnapshotOnDevice(0, false));
         },
         {}, "EditBuffer_PresetContentsDidChange"},
        {"assignment refused and read back",
         [](EditBufferRig& r) {
             r.model.failNext();
             EXPECT_EQ(0, r.context.setControllerValue("dsp0.block1.Time.@controller", uint32_t(4), false));
         },
         {}, "EditBuffer_KasmoAssignmentsDidChange"},
        {"block model changed",
         [](EditBufferRig& r) { EXPECT_EQ(0, r.context.setBlockModel("block4", "Delay", false)); }, {},
         "EditBuffer_KasmoAssignmentsDidChange"},
    };
    constexpr int kEdits = 12;
    const char* const controller = "dsp0.block0.Gain.@controller";
    eachCaseOnALateUnit<EditBufferRig>(cases, [&](const Case& c, EditBufferRig& rig, size_t before) {
        runSimulated([&] {
            if (c.first) c.first(rig);
            for (int i = 1; i <= kEdits; ++i) {
                const JxVariant value(0.5f * float(i));
                EXPECT_EQ(0, rig.context.setParamValue(paramEdit("block0", "Gain", value), false));
            }
            // Last: every re-read but the snapshot's takes it in.
            EXPECT_EQ(0, rig.context.setControllerValue(controller, JxVariant(uint32_t(1)), false));
            if (c.reread) c.reread(rig);
            EXPECT_TRUE(testsupport::eventuallyOnClock(
                [&] { return rig.context.queuedRequestCount() == 0 && !rig.owner.named(c.done).empty(); },
                600000, 100));
        });
        settle();
        const auto requests = rig.editorEnd.requests();
        size_t read = 0, editsAfter = 0;
        for (size_t i = before; i < requests.size(); ++i) {
            const uint8_t op = requests[i].op;
            if ((op == 22 || op == 23) && read == 0) read = i;
            if (read != 0 && (op == 30 || op == 37)) ++editsAfter;
        }
        ASSERT_NE(0u, read);
        EXPECT_EQ(0u, editsAfter);
        EXPECT_FLOAT_EQ(0.5f * kEdits, variantToFloat(rig.value(0, "block0", "Gain"), 0));
        EXPECT_FLOAT_EQ(0.5f * kEdits, variantToFloat(rig.unitValue("block0", "Gain"), 0));
        EXPECT_EQ(1u, rig.value(-1, "controller", controller).toUInt32());
    });
}

}  // namespace

#include "EditBufferRig.h"
#include "corelib/serialization/JxJson.h"

namespace {

// block0 amp, block1 delay, block3 a flex, block5 a flex; block1 copied to
// the librarian's store and the whole preset captured for undo before
// block5 became a delay.
struct FaultRig : EditBufferRig {
    FaultRig() : EditBufferRig(false) {
        JxKasmoPreset p(0x210007, 0x301, &owner.defs);
        buildPreset(p, {{"block0", "Amp", 0, 1}, {"block1", "Delay", 1, 5}, {"block3", "Model472", 3, 1},
                        {"block5", "Model41", 5, 1}},
                    "Faults");
        unitPreset(form(p));
        attachNow();
        EXPECT_EQ(0, runSimulated([&] { return context.copyBlockToClipboard(2, "block1", false); }));
        EXPECT_EQ(0, context.captureSelectionState(captured));
        capturedText = dspText();
        EXPECT_EQ(0, runSimulated([&] { return context.setBlockModel("block5", "Delay", false); }));
        drain();
        owner.take();
    }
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
    std::string unitModel(const char* block) { return text(unitValue(block, "@model")); }
    JxVariant captured;
    std::string capturedText;
};

struct Operation {
    const char* what;
    std::function<int32_t(FaultRig&)> run;
    // What must hold after the operation answered r.
    std::function<void(FaultRig&, int32_t)> expect;
};

void expectReported(FaultRig& rig, const char* name, int32_t r) {
    const auto did = rig.owner.named(name);
    ASSERT_EQ(1u, did.size());
    EXPECT_EQ(r, did[0].payload["result"].toInt32());
}

// The failure the edit's request came back with (negative), or 0 when the unit took it.
int32_t unitFailure(FaultRig& rig) {
    const auto failed = rig.owner.named("EditBuffer_UnitEditFailed");
    EXPECT_LE(failed.size(), 1u);
    if (failed.empty()) return 0;
    EXPECT_LT(failed[0].payload["result"].toInt32(), 0);
    return failed[0].payload["result"].toInt32();
}

const std::vector<Operation>& operations() {
    static const std::vector<Operation> ops{
        {"model change", [](FaultRig& r) { return r.context.setBlockModel("block3", "Delay", false); },
         [](FaultRig& rig, int32_t) {
             // The new model at once; a change the unit never answered is
             // reported, one it took is on both sides.
             EXPECT_EQ("Delay", text(rig.value(0, "block3", "@model")));
             if (unitFailure(rig) == 0) {
                 EXPECT_EQ("Delay", rig.unitModel("block3"));
             } else {
                 EXPECT_EQ("block3", text(rig.owner.named("EditBuffer_UnitEditFailed")[0].payload["groupID"]));
             }
         }},
        {"block paste", [](FaultRig& r) { return r.context.pasteBlockFromClipboard(2, "block3", false); },
         [](FaultRig& rig, int32_t r) {
             // The pasted block stays; a failed send is reported.
             EXPECT_EQ("Delay", text(rig.value(0, "block3", "@model")));
             expectReported(rig, "EditBuffer_KasmoSignalFlowDidChange", r);
             if (r == 0 && unitFailure(rig) == 0) {
                 EXPECT_EQ("Delay", rig.unitModel("block3"));
             }
         }},
        {"undo restore", [](FaultRig& r) { return r.context.restoreSelectionState(r.captured, JxVariant()); },
         [](FaultRig& rig, int32_t r) {
             EXPECT_EQ(rig.capturedText, rig.dspText());
             expectReported(rig, "EditBuffer_PresetContentsDidChange", r);
             if (unitFailure(rig) == 0) {
                 EXPECT_EQ("Model41", rig.unitModel("block5"));
             }
         }},
    };
    return ops;
}

// A unit that stops answering, or goes, at each request an operation makes:
// the edit returns at once, the preset keeps the edit and the failed request
// is reported, and the counters equal a recount of the preset.
TEST(EditBufferRequestFaults, FaultAtEachRequest) {
    for (const auto& op : operations()) {
        size_t requests;
        {
            FaultRig clean;
            const size_t before = clean.editorEnd.requests().size();
            ASSERT_EQ(0, runSimulated([&] { return op.run(clean); })) << op.what;
            clean.drain();
            requests = clean.editorEnd.requests().size() - before;
            ASSERT_GT(requests, 0u) << op.what;
        }
        for (size_t at = 0; at < requests; ++at) {
            for (auto fault : {simunit::RequestFault::TimeOut, simunit::RequestFault::Disconnect}) {
                SCOPED_TRACE(std::string(op.what) + ", request " + std::to_string(at) +
                             (fault == simunit::RequestFault::TimeOut ? ", no answer" : ", unit gone"));
                FaultRig rig;
                rig.editorEnd.setDisconnectHook([&rig] { rig.editorPort.endStream(); });
                rig.editorEnd.faultAtRequest(uint32_t(at), fault);
                const int32_t r = runSimulated([&] { return op.run(rig); });
                // A unit gone before the edit's last request was queued is known at once.
                EXPECT_TRUE(r == 0 || r == KasmoEditBufferContext::kNotOnline) << r;
                // The sender sees the time-out of a request the unit never answers.
                runSimulated([] { platform::clock::sleepMs(60000); });
                settle();
                EXPECT_TRUE(rig.editorEnd.faultStruck());
                op.expect(rig, r);
                const KasmoResourceUsage kept = rig.context.resourceUsage();
                rig.context.recountResourceUsage();
                const KasmoResourceUsage now = rig.context.resourceUsage();
                EXPECT_FLOAT_EQ(now.dspLoad, kept.dspLoad);
                EXPECT_EQ(now.type4Blocks, kept.type4Blocks);
                EXPECT_EQ(now.controllerAssignments, kept.controllerAssignments);
                for (int f = 0; f < 9; ++f)
                    EXPECT_EQ(now.switchAssignments[f], kept.switchAssignments[f]) << f;
            }
        }
    }
}

}  // namespace

// A disconnect, a time-out or a refusal at every request of the transfers
// that can lose data: nothing may claim success that did not happen, and what
// the unit already holds stays whole.
#include "ItemsRig.h"
#include "devicepreset/JxKasmoSetlist.h"

namespace fault_sweep_test {
using namespace items;

namespace {

constexpr uint32_t kPresets = 4;
constexpr int32_t kIrSlot = 7;

enum class Job { Download, Upload, IrWrite, GlobalsWrite };

const char* jobName(Job j) {
    switch (j) {
    case Job::Download: return "download";
    case Job::Upload: return "upload";
    case Job::IrWrite: return "ir write";
    case Job::GlobalsWrite: return "globals write";
    }
    return "";
}
const char* faultName(simunit::RequestFault f) {
    switch (f) {
    case simunit::RequestFault::Disconnect: return "disconnect";
    case simunit::RequestFault::TimeOut: return "time-out";
    case simunit::RequestFault::Failure: return "failure";
    }
    return "";
}

// What the jobs carry, made once from a unit that was not disturbed.
struct Inputs {
    JxBuffer setlistFile;   // setlist 1 of the filled unit
    JxBuffer globalsText;   // differs from the filled unit's settings
    std::vector<uint8_t> wav = makeWav(44100, 2, 2500, "Sweep");
};

Inputs& inputs() {
    static Inputs in = [] {
        Inputs made;
        ItemsRig rig(kPresets);
        JxVariant meta;
        int32_t kind = -1;
        JxString name;
        EXPECT_EQ(0, rig.read("preset", 1, -1, made.setlistFile, meta, kind, name));
        JxBuffer text;
        EXPECT_EQ(0, rig.read("globals", 0, 0, text, meta, kind, name));
        JxVariant settings;
        EXPECT_TRUE(globalsFromText(text, settings));
        settings["Tuner"]["RefFreq"] = JxVariant(432.5f);
        EXPECT_TRUE(globalsToText(settings, made.globalsText));
        return made;
    }();
    return in;
}

struct Result {
    int32_t status = 0;
    JxBuffer data;
    JxVariant meta;
    int32_t kind = -1;
};

Result runItemsJob(ItemsRig& rig, Job job) {
    Result r;
    JxString name;
    switch (job) {
    case Job::Download:
        r.status = rig.read("preset", 0, -1, r.data, r.meta, r.kind, name);
        break;
    case Job::Upload:
        r.status = rig.write("preset", 0, -1, inputs().setlistFile, r.meta, 1);
        break;
    case Job::IrWrite:
        r.status = rig.write("ir", -1, kIrSlot, bufferOf(inputs().wav), r.meta, 3, "Sweep");
        break;
    case Job::GlobalsWrite:
        r.status = rig.write("globals", 0, 0, inputs().globalsText, r.meta, 8);
        break;
    }
    return r;
}

simunit::ServiceEndpoint& endpointOf(ItemsRig& rig, Job job) {
    return job == Job::GlobalsWrite ? rig.editorEnd : rig.librarianEnd;
}

// The unit's state a job may change, before and after a clean run.
struct UnitState {
    std::vector<std::vector<uint8_t>> forms;
    std::vector<uint8_t> irSamples;
    std::vector<uint8_t> globals;
    static UnitState of(ItemsRig& rig) {
        UnitState s;
        const auto lists = rig.unit.setlists();
        for (auto& p : lists[0].presets) s.forms.push_back(p.form);
        s.irSamples = rig.unit.impulseResponse(kIrSlot).samples;
        s.globals = rig.model.globalBlob();
        return s;
    }
};

}  // namespace

TEST(ItemFaultSweep, EveryRequestOfEveryTransfer) {
    inputs();
    for (Job job : {Job::Download, Job::Upload, Job::IrWrite, Job::GlobalsWrite}) {
        // A clean run: how many requests, and what the unit holds before and after.
        size_t requests = 0;
        UnitState before, done;
        {
            ItemsRig rig(kPresets);
            before = UnitState::of(rig);
            const size_t start = endpointOf(rig, job).requests().size();
            ASSERT_EQ(0, runItemsJob(rig, job).status) << jobName(job);
            requests = endpointOf(rig, job).requests().size() - start;
            done = UnitState::of(rig);
        }
        ASSERT_GT(requests, 0u);
        for (simunit::RequestFault fault :
             {simunit::RequestFault::Disconnect, simunit::RequestFault::TimeOut, simunit::RequestFault::Failure}) {
            for (size_t n = 0; n < requests; ++n) {
                SCOPED_TRACE(std::string(jobName(job)) + ", " + faultName(fault) + " at request " + std::to_string(n));
                ItemsRig rig(kPresets);
                simunit::ServiceEndpoint& end = endpointOf(rig, job);
                const size_t start = end.requests().size();
                end.faultAtRequest(uint32_t(n), fault);
                const Result r = runItemsJob(rig, job);
                ASSERT_TRUE(end.faultStruck());
                const uint8_t struckOp = end.requests()[start + n].op;
                const UnitState after = UnitState::of(rig);

                // Success only when the job truly happened (a lock retried, an unlock
                // or an opening bracket lost): the unit then holds what a clean run left.
                if (r.status >= 0) {
                    EXPECT_EQ(done.forms, after.forms);
                    EXPECT_EQ(done.irSamples, after.irSamples);
                    EXPECT_EQ(done.globals, after.globals);
                }
                switch (job) {
                case Job::Download: {
                    if (r.status < 0) {
                        EXPECT_EQ(0u, r.data.length());
                        EXPECT_EQ(-1, r.kind);
                    } else {
                        EXPECT_EQ(1, r.kind);
                        JxKasmoSetlist back(rig.lib, kModel, kFirmware);
                        JxVariant info;
                        EXPECT_EQ(0, back.readFromBuffer(r.data, info));
                    }
                    EXPECT_EQ(r.status < 0 ? -1 : 1, r.meta["type"].isNull() ? -1 : r.meta["type"].toInt32());
                    EXPECT_EQ(before.forms, after.forms);
                    break;
                }
                case Job::Upload:
                    // Each slot holds either what it had or what was sent, whole.
                    for (size_t i = 0; i < kPresets; ++i) {
                        EXPECT_TRUE(after.forms[i] == before.forms[i] || after.forms[i] == done.forms[i]) << i;
                    }
                    if (!r.meta["setresourcedata"]["uploadtodevice"].isNull()) {
                        EXPECT_EQ(r.status, r.meta["setresourcedata"]["uploadtodevice"]["result"].toInt32());
                    }
                    break;
                case Job::IrWrite:
                    EXPECT_TRUE(after.irSamples == before.irSamples || after.irSamples == done.irSamples);
                    break;
                case Job::GlobalsWrite:
                    EXPECT_TRUE(after.globals == before.globals || after.globals == done.globals);
                    break;
                }
                // A setlist task reports its end with the status it returns.
                const std::vector<JxVariant> posts = rig.lib.takeProgress();
                if (!posts.empty()) {
                    EXPECT_EQ(2, posts.back()["status"].toInt32());
                    EXPECT_EQ(r.status, posts.back()["result"].toInt32());
                }
                EXPECT_EQ(0, rig.librarian.uiLockDepth());
                if (fault == simunit::RequestFault::Disconnect) {
                    // The unit is gone, and the service says so.
                    if (job == Job::GlobalsWrite) {
                        JxVariant s;
                        EXPECT_EQ(-8207, rig.run([&] { return rig.editor.getGlobalSettings(s); }));
                    } else {
                        EXPECT_EQ(-8207, rig.run([&] { return rig.librarian.lockDeviceUI(); }));
                    }
                } else if (struckOp != 254) {
                    EXPECT_FALSE(rig.unit.locked());
                }
            }
        }
    }
}

}  // namespace fault_sweep_test

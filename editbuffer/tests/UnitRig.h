/*
 * Builds a context, its services and a ten-block simulated unit into one fixture, already opened
 * and attached when the constructor returns. A test edits through the context inside ui(), and the
 * unit's own changes come back through the router, which passes them to the current context's
 * handlers under the edit-buffer mutex. The form of the unit's preset is written afresh by
 * formOf() from the assignments it is given. After its edits a test lets the threads finish with
 * settle() and compares the preset, the context's counters and the unit's records.
 */
#pragma once

// The edit buffer against the simulated unit with every thread on the manual
// clock: the services' readers and the context's worker are simulation
// threads, so settle() and advanceMs() are all a test needs to let the unit,
// the readers and the worker finish what they were given.

#include "EditBufferRig.h"
#include "services/testing/SimulatedRun.h"
#include "simunit/AssignmentActs.h"

// The librarian's notify delegate for the unit-side changes: payload keys
// decoded as the librarian does, the current context's handler called under
// the edit-buffer mutex.
class UnitRouter : public Router {
public:
    void onPresetLoadEvent(uint32_t code, const JxVariant&) override {
        on([&](KasmoEditBufferContext& c) { c.handlePresetLoadEvent(int32_t(code)); });
    }
    void onFlowChanged(uint32_t code, const JxVariant& d) override {
        on([&](KasmoEditBufferContext& c) { c.handleFlowChanged(int32_t(code), d); });
    }
    void onFootswitchAssigned(const JxVariant& d) override {
        on([&](KasmoEditBufferContext& c) { c.handleFootswitchAssigned(d); });
    }
    void onFootswitchUnassigned(const JxVariant& d) override {
        on([&](KasmoEditBufferContext& c) { c.handleFootswitchUnassigned(d, true); });
    }
    void onSwitchPropertiesChanged(const JxVariant& d) override {
        on([&](KasmoEditBufferContext& c) { c.handleSwitchPropertiesChanged(d); });
    }
    void onControllerChanged(const JxVariant& d) override {
        on([&](KasmoEditBufferContext& c) { c.handleControllerChanged(d); });
    }
    void onRefreshRequested(const JxVariant&) override {
        on([&](KasmoEditBufferContext& c) {
            // The device ids are compared under the model lock, which is released before the
            // worker event is posted. A preset from another device asks for no refresh.
            c.lockModel();
            const bool same = c.preset().deviceId() == c.deviceInfo().deviceId;
            c.unlockModel();
            if (same) c.postWorkerEvent(KasmoEditBufferContext::kRefreshAssignments);
        });
    }
    void onCursorChanged(const JxVariant& d) override {
        const JxVariant slot = key(d, 98);
        if (!slot.isInteger()) return;
        on([&](KasmoEditBufferContext& c) { c.handleCursorChanged(slot.toUInt32()); });
    }
    void onSnapshotSelected(const JxVariant& d) override {
        const JxVariant state = key(d, 91);
        if (state.isNull()) return;
        on([&](KasmoEditBufferContext& c) { c.handleSnapshotSelected("@pedalstate", "global", state); });
    }
    void onSwitchStateChanged(const JxVariant& d) override {
        const JxVariant s = key(d, 70);
        // The range is checked before toUInt8() narrows the number, so 256 is dropped here instead
        // of risking a wrap to switch 0.
        if (!s.isInteger() || s.toUInt32() > 255) return;
        on([&](KasmoEditBufferContext& c) { c.handleSwitchStateChanged(s.toUInt8()); });
    }
    void onDeviceEvent42(const JxVariant&) override {
        on([](KasmoEditBufferContext& c) { c.handleDeviceEvent42(); });
    }
    // A false flag ends a snapshot change: both change flags are cleared and the payload is not
    // read. A true flag needs an integer under key 92, or the event is dropped.
    void onDeviceEvent46(bool flag, const JxVariant& d) override {
        if (!flag) {
            on([](KasmoEditBufferContext& c) {
                c.setSnapshotChanging(false);
                c.setSnapshotChangeFromEditor(false);
            });
            return;
        }
        const JxVariant index = key(d, 92);
        if (!index.isInteger()) return;
        on([&](KasmoEditBufferContext& c) { c.handleDeviceEvent46(index.toUInt8()); });
    }

private:
    // A payload that is not a dictionary yields a null variant, so the callers' isInteger() and
    // isNull() checks also cover a malformed event.
    static JxVariant key(const JxVariant& d, uint32_t k) {
        return d.type() == JxVariant::kDictionary ? d[JxVariant(k)] : JxVariant();
    }
    // The mutex is held for the whole handler call. It is recursive, so a handler may take it
    // again on its own thread. With no current context the event is dropped.
    template <class F>
    void on(F f) {
        std::lock_guard<std::recursive_mutex> hold(editBufferMutex);
        if (current) f(*current);
    }
};

// Ten blocks in slots 1..10: block0 an amp, block1 a delay, block2 a looper
// (type 4), block3..9 models of twelve parameters; block N sits at position N.
inline const char* rigModel(int n) { return n == 0 ? "Amp" : n == 1 ? "Delay" : n == 2 ? "Looper" : "Model41"; }
inline uint32_t rigType(int n) { return n == 1 ? 5 : n == 2 ? 4 : 1; }
inline std::string fsKey(int block) { return "dsp0.block" + std::to_string(block) + ".@fs_index"; }

struct UnitRig : RigMembers<UnitRouter, simunit::AssignmentActs> {
    explicit UnitRig(bool simulatedWorker = true) {
        wire(simulatedWorker);
        editorEnd.setNotifyRoute(&source, 20);
        // Unit slots count from 1 and blocks from 0, so slot n holds block n - 1: slot 3 is
        // block2, the looper, and the only block marked as typed.
        for (int n = 1; n <= 10; ++n) {
            simunit::EditorUnit::Block b;
            b.present = true;
            b.typed = rigType(n - 1) == 4;
            b.type = b.typed ? 22 : 8;
            b.model = uint32_t(owner.symbols.findModelIndex(rigModel(n - 1)));
            b.params = {simunit::EditorUnit::Value::real(0.5f), simunit::EditorUnit::Value::real(0.25f),
                        simunit::EditorUnit::Value::real(0.5f)};
            model.setBlock(n, b);
        }
        model.setFormWriter([this](const simunit::EditorUnit::Assignments& a) { return formOf(a); });
        model.setPresetName("On Unit");
        for (const char* n : extraNames()) router.center().addObserver(&owner, JxString(n), nullptr);
        EXPECT_EQ(0, runSimulated([&] { return editor.open(); }));
        platform::clock::settle();
        EXPECT_NE(nullptr, router.chainedNotify());
        editor.setNotify(&notify);
        librarian.setNotify(&notify);
        runSimulated([&] { context.attachServices(&owner.symbols, &editor, &librarian); });
        std::lock_guard<std::recursive_mutex> hold(router.editBufferMutex);
        router.current = &context;
    }
    ~UnitRig() {
        unhook();
        for (const char* n : extraNames()) router.center().removeObserver(&owner, JxString(n), nullptr);
        notify.close();
        librarian.close();
        editor.close();
    }

    static std::vector<const char*> extraNames() {
        return {"EditBuffer_KasmoSnapshotWillChange", "EditBuffer_KasmoCursorChange", "Device_UIStateChanged"};
    }

    // The unit's form of its preset with what it has assigned.
    std::vector<uint8_t> formOf(const simunit::EditorUnit::Assignments& a) {
        // The preset is built anew on each call, so an assignment the unit has dropped is simply
        // absent from the form.
        JxKasmoPreset p(0x210007, 0x301, &owner.defs);
        p.setGroupModel(0, "input", "K52_AppDSPFlowInput");
        p.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
        for (int n = 0; n < 10; ++n) {
            const JxString g = JxString::formatted("block%d", n);
            p.setGroupModel(0, g, rigModel(n));
            p.setParamValue(0, g, "@type", JxVariant(rigType(n)), true);
            p.setParamValue(0, g, "@position", JxVariant(uint32_t(n)), true);
        }
        p.setProperty(JxVariant(uint32_t(2)), "name", "On Unit");
        // Turns a unit slot into the preset's key: slot 2 gives dsp0.block1.
        auto blockKey = [](uint32_t slot) { return "dsp0.block" + std::to_string(slot - 1); };
        for (const auto& [number, sw] : a.switches) {
            for (const auto& item : sw.items) {
                // Only items of kind 1, the bypasses, are written here; an item of another kind or
                // a slot outside 1 to 10 is left out. A test uses this to fill a switch on the
                // unit without the preset knowing.
                if (item.kind != 1 || item.slot < 1 || item.slot > 10) continue;
                p.setParamValue(-1, "footswitch", (blockKey(item.slot) + ".@fs_index").c_str(), JxVariant(number),
                                true);
            }
        }
        // Toe switches have the numbers 14 and 15 in the preset: bypass controller 1 is written as
        // 14 and 2 as 15.
        for (const auto& [slot, b] : a.toeSwitches) {
            if (slot < 1 || slot > 10) continue;
            p.setParamValue(-1, "footswitch", (blockKey(slot) + ".@fs_index").c_str(),
                            JxVariant(uint32_t(b.bypassController + 13)), true);
        }
        for (const auto& [k, c] : a.controllers) {
            const auto [slot, modelParam, param] = k;
            // A controller number of 0 means no assignment, and entries that are not model
            // parameters are skipped too.
            if (slot < 1 || slot > 10 || !modelParam || c.controller == 0) continue;
            const char* name = owner.symbols.getParamSymbol(
                owner.symbols.findModelIndex(rigModel(int(slot) - 1)), int32_t(param));
            if (name == nullptr) continue;
            p.setParamValue(-1, "controller", (blockKey(slot) + "." + name + ".@controller").c_str(),
                            JxVariant(c.controller), true);
        }
        return form(p);
    }

    // The result code is not looked at: a key with no entry comes back as the null variant v
    // starts as, which the tests check with isNull().
    JxVariant value(int32_t dsp, const char* group, const std::string& key) {
        context.lockModel();
        JxVariant v;
        context.preset().getParamValue(dsp, group, key.c_str(), v);
        context.unlockModel();
        return v;
    }
    // Lets the readers, the unit and the worker finish what they were given.
    void settle() { platform::clock::settle(); }
    // Runs a UI call on a simulation thread with time moving on as needed.
    template <class F>
    auto ui(F f) {
        return runSimulated(f);
    }
    // Counts over everything editorEnd has recorded, so a test that needs the share of one edit
    // takes the count before it and checks the difference.
    size_t requests(uint8_t op) {
        size_t n = 0;
        for (auto& r : editorEnd.requests()) n += r.op == op ? 1 : 0;
        return n;
    }
    std::vector<TestOwner::Post> params() { return owner.named("EditBuffer_ParamChanged"); }

    // The context's counters against a recount of its preset and the unit's own records.
    void expectCountsAgree(const char* where) {
        SCOPED_TRACE(where);
        // The usage is read before the model lock is taken, so nothing should be changing the
        // preset during the check.
        const KasmoResourceUsage usage = context.resourceUsage();
        int32_t counts[9];
        int32_t exclusive = 0;
        int32_t controllers;
        context.lockModel();
        context.preset().countFootswitchAssignments(counts, exclusive);
        controllers = context.preset().countControllerAssignments();
        context.unlockModel();
        // counts[i] and switchAssignments[i] stand for switch i + 1, so index 0 is switch 1 and
        // index 8 is switch 9.
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(uint32_t(counts[i]), usage.switchAssignments[i]) << "switch " << i + 1;
            EXPECT_EQ(model.footswitch(uint32_t(i + 1)).items.size(), size_t(counts[i])) << "unit, switch " << i + 1;
        }
        EXPECT_EQ(uint32_t(exclusive), usage.exclusiveSwitch);
        EXPECT_EQ(uint32_t(controllers), usage.controllerAssignments);
        EXPECT_EQ(model.controllerCount(), controllers) << "unit";
    }

};

// The result points into posts, so the vector must outlive it; null means no match, and of several
// matches the first is returned.
inline const TestOwner::Post* findPost(const std::vector<TestOwner::Post>& posts, const std::string& group,
                                       const std::string& param) {
    for (auto& p : posts)
        if (text(p.payload["groupID"]) == group && text(p.payload["paramID"]) == param) return &p;
    return nullptr;
}

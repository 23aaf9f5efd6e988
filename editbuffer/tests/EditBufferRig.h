#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../devicepreset/tests/FormCatalogue.h"
#include "corelib/serialization/JxMsgPack.h"
#include "edlib/presets/CorvaneSymbolTable.h"
#include "edlib/presets/JxEdLibModelDefs.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "edlib/notifications/JxEdLibNotificationHandler.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "platform/clock/Clock.h"
#include "services/KasmoEditorService.h"
#include "services/KasmoLibrarianService.h"
#include "services/KasmoNotifyService.h"
#include "services/testing/FakeDevicePort.h"
#include "services/testing/SimulatedRun.h"
#include "services/testing/StandInLibrarian.h"
#include "simunit/EditBufferActs.h"
#include "simunit/EditorUnit.h"
#include "simunit/LibrarianUnit.h"
#include "simunit/ServiceUnit.h"

inline std::string text(const JxVariant& v) {
    const JxString s = v.type() == JxVariant::kBuffer ? v.bufferToString() : v.toString();
    return s.cString() ? s.cString() : "";
}

// An edit of a group by its key, as the program makes it.
inline JxParamEdit paramEdit(const char* group, const char* param, const JxVariant& value,
                             JxEditPhase phase = JxEditPhase::Single) {
    return JxParamEdit{JxBlockRef::fromGroup(group), JxParamRef(param), value, phase, JxEditOrigin::Program};
}

// The librarian's lendings to a context, and the posts it observes.
class TestOwner : public IKasmoEditBufferOwner, public JxEdLibNotificationHandler {
public:
    struct Post {
        std::string name;
        JxVariant payload;
    };
    explicit TestOwner(JxEdLibNotificationCenter& centre) : centre_(centre) {
        const std::string cat = formtest::catalogue();
        EXPECT_TRUE(defs.load(JxBuffer(cat.data(), uint32_t(cat.size())), false));
        const std::string sym = formtest::symbolFile();
        EXPECT_EQ(0, symbols.load(JxBuffer(sym.data(), uint32_t(sym.size()))));
        for (const char* n : names()) centre_.addObserver(this, JxString(n), nullptr);
    }
    ~TestOwner() override {
        for (const char* n : names()) centre_.removeObserver(this, JxString(n), nullptr);
    }
    JxEdLibNotificationCenter* notificationCenter() override { return &centre_; }
    JxEdLibModelDefs* modelDefs() override { return &defs; }
    CorvaneSymbolTable* symbolTable() override { return lendSymbols ? &symbols : nullptr; }
    JxString applicationName() override { return "Kasmo Edit"; }
    uint32_t applicationVersion() override { return 0x01020300; }
    void recordHardwareChange() override { ++hardwareChanges; }
    // The librarian's clipboard store.
    int32_t getClipboardData(const JxString& name, int32_t& value, JxBuffer* data) override {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = store.find(name.cString());
        if (it == store.end()) return -502;
        value = it->second.first;
        if (data) data->append(it->second.second.data(), uint32_t(it->second.second.size()));
        return 0;
    }
    int32_t setClipboardData(const JxString& name, int32_t value, const JxBuffer& data) override {
        std::lock_guard<std::mutex> hold(mutex_);
        store[name.cString()] = {value, std::string(reinterpret_cast<const char*>(data.data()), data.length())};
        return 0;
    }
    std::map<std::string, std::pair<int32_t, std::string>> store;

    void handleNotification(const JxString& name, const JxVariant& payload, void*) override {
        std::lock_guard<std::mutex> hold(mutex_);
        posts_.push_back({name.cString(), payload});
    }
    std::vector<Post> take() {
        std::lock_guard<std::mutex> hold(mutex_);
        return std::exchange(posts_, {});
    }
    std::vector<Post> named(const std::string& name) {
        std::vector<Post> out;
        std::lock_guard<std::mutex> hold(mutex_);
        for (auto& p : posts_)
            if (p.name == name) out.push_back(p);
        return out;
    }
    std::vector<std::string> takeNames() {
        std::vector<std::string> out;
        for (auto& p : take()) out.push_back(p.name);
        return out;
    }

    JxEdLibModelDefs defs;
    CorvaneSymbolTable symbols;
    std::atomic<int> hardwareChanges{0};
    bool lendSymbols = true;

private:
    static std::vector<const char*> names() {
        return {"EditBuffer_ParamChanged", "EditBuffer_PresetContentsWillChange",
                "EditBuffer_PresetContentsDidChange", "EditBuffer_DevicePresetChanged",
                "EditBuffer_DevicePresetIrReport", "EditBuffer_KasmoSignalFlowWillChange",
                "EditBuffer_KasmoSignalFlowDidChange", "EditBuffer_KasmoSnapshotDidChange",
                "EditBuffer_KasmoAssignmentsWillChange", "EditBuffer_KasmoAssignmentsDidChange",
                "EditBuffer_UnitEditFailed", "EditBuffer_UnitEditTaken"};
    }
    JxEdLibNotificationCenter& centre_;
    std::mutex mutex_;
    std::vector<Post> posts_;
};

// The librarian's notify delegate until the librarian exists: replies to the
// transports, confirmations to the Editor service, and the edit-buffer codes
// to the current context under one edit-buffer mutex.
class Router : public StandInLibrarian {
public:
    KasmoEditorService* editor = nullptr;
    KasmoEditBufferContext* current = nullptr;
    std::recursive_mutex editBufferMutex;

    void onPresetSaved(const JxVariant& d) override {
        StandInLibrarian::onPresetSaved(d);
        if (editor) editor->confirmSelect(d[JxVariant(uint32_t(107))].toInt32(), d[JxVariant(uint32_t(108))].toInt32());
    }
    void onPresetChanged(const JxVariant& d) override {
        StandInLibrarian::onPresetChanged(d);
        if (editor) editor->confirmStore(d[JxVariant(uint32_t(107))].toInt32(), d[JxVariant(uint32_t(108))].toInt32());
    }
    void onPresetLoadEvent(uint32_t, const JxVariant&) override {
        with([](KasmoEditBufferContext& c) { c.handlePresetLoadEvent(); });
    }
    void onIoChanged(const JxVariant& d) override {
        with([&](KasmoEditBufferContext& c) { c.handleIoChanged(d); });
    }
    void onSnapshotRenamed(const JxVariant& d) override {
        with([&](KasmoEditBufferContext& c) { c.handleSnapshotRenamed(k(d, 92).toUInt8(), JxString(text(k(d, 109)).c_str())); });
    }
    void onSnapshotPasted(const JxVariant& d) override {
        with([&](KasmoEditBufferContext& c) { c.handleSnapshotPasted(k(d, 92).toUInt8(), k(d, 93).toUInt8()); });
    }
    void onSnapshotsSwapped(const JxVariant& d) override {
        const JxVariant pair = k(d, 92);
        if (pair.type() != JxVariant::kArray || pair.count() != 2) return;
        const JxVariantArray* a = pair.asArray();
        with([&](KasmoEditBufferContext& c) { c.handleSnapshotsSwapped(a->at(0).toUInt8(), a->at(1).toUInt8()); });
    }
    void onSnapshotColorChanged(const JxVariant& d) override {
        with([&](KasmoEditBufferContext& c) { c.handleSnapshotColorChanged(k(d, 92).toUInt8(), k(d, 66).toUInt8()); });
    }
    void onSnapshotBypassChanged(const JxVariant& d) override {
        with([&](KasmoEditBufferContext& c) { c.handleSnapshotBypassChanged(k(d, 98).toUInt32(), k(d, 59).toBool()); });
    }
    void onNotification3(const JxVariant&) override { ++markers; }
    std::atomic<int> markers{0};

private:
    static JxVariant k(const JxVariant& d, uint32_t key) { return d[JxVariant(key)]; }
    template <class F>
    void with(F f) {
        std::lock_guard<std::recursive_mutex> hold(editBufferMutex);
        if (current) f(*current);
    }
};

// Lets every simulation thread (the services' readers, the context's worker)
// finish what it was woken for; time stays put.
inline void settle() { platform::clock::settle(); }

// A preset with input, output and the given blocks {group, model, position, type}.
struct BlockSpec {
    const char* group;
    const char* model;
    uint32_t position;
    uint32_t type;
};
inline void buildPreset(JxKasmoPreset& p, std::initializer_list<BlockSpec> blocks, const char* name = "Rig") {
    p.setGroupModel(0, "input", "K52_AppDSPFlowInput");
    p.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
    for (const auto& b : blocks) {
        p.setGroupModel(0, b.group, b.model);
        p.setParamValue(0, b.group, "@type", JxVariant(b.type), true);
        p.setParamValue(0, b.group, "@position", JxVariant(b.position), true);
    }
    p.setProperty(JxVariant(uint32_t(2)), "name", name);
}

// What every edit-buffer rig holds, in the order it is built: the manual
// clock, the librarian's notify delegate, the owner, the three ports, the
// simulated unit's endpoints, Editor and Librarian models and panel acts,
// the services and the context.
template <class RouterT, class ActsT>
struct RigMembers {
    platform::clock::ScopedManual clock{1000000000ull};
    RouterT router;
    TestOwner owner{router.center()};
    FakeDevicePort editorPort, librarianPort, notifyPort;
    simunit::ServiceEndpoint editorEnd{6};
    simunit::ServiceEndpoint librarianEnd{2};
    simunit::NotifySource source;
    simunit::EditorUnit model{editorEnd, source};
    simunit::LibrarianUnit library{librarianEnd, &source};
    ActsT acts{model, source};
    KasmoEditorService editor{&router.center(), &editorPort, 0x210007, 0x301, 0};
    KasmoLibrarianService librarian{&router.center(), &librarianPort, 0x210007, 0x301, 0};
    KasmoNotifyService notify{&router.center(), &notifyPort, 0x210007, 0x301, 0, &router};
    KasmoEditBufferContext context{&owner, "SN-1", 0x210007, "/nonexistent/default.cvx"};

    // The ports to the simulated unit and the services to the router; the
    // readers, and the context's worker when asked, run as simulation threads.
    void wire(bool simulatedWorker) {
        editorPort.setUnit([this](std::span<const uint8_t> b) { editorEnd.feed(b); });
        // The unit's echoes leave before its reply: the reply is handed over
        // once the Notify reader has dealt with what came first.
        editorEnd.setSender([this](std::vector<uint8_t> b) {
            platform::clock::settle();
            editorPort.push(b);
        });
        librarianPort.setUnit([this](std::span<const uint8_t> b) { librarianEnd.feed(b); });
        librarianEnd.setSender([this](std::vector<uint8_t> b) { librarianPort.push(b); });
        librarianEnd.setNotifyRoute(&source, 1);
        source.setSender([this](std::vector<uint8_t> b) { notifyPort.push(b); });
        router.editor = &editor;
        router.setServices(&editor, &librarian, &notify);
        editor.setReaderIsSimulationThread(true);
        librarian.setReaderIsSimulationThread(true);
        notify.setReaderIsSimulationThread(true);
        context.setWorkerIsSimulationThread(simulatedWorker);
    }

    // The unit's form of a preset built here.
    std::vector<uint8_t> form(JxKasmoPreset& p) {
        KasmoDeviceInfo info;
        info.deviceId = 0x210007;
        info.deviceVersion = 0x301;
        info.symbols = &owner.symbols;
        JxBuffer out;
        JxVariant meta;
        EXPECT_EQ(0, p.toDeviceForm(&info, out, meta));
        return std::vector<uint8_t>(out.data(), out.data() + out.length());
    }

    // The router lets go of the context, which then leaves its services.
    void unhook() {
        {
            std::lock_guard<std::recursive_mutex> hold(router.editBufferMutex);
            router.current = nullptr;
        }
        // The worker may be sleeping out a flush period on the manual clock.
        runSimulated([this] { context.detachServices(); });
    }
};

// The Editor, Librarian and Notify services on in-memory ports against the
// simulated unit, a context attached to them, on the manual clock. The unit
// answers on the writer's thread; the readers and the context's worker are
// simulation threads, so settle() and runSimulated drive everything.
struct EditBufferRig : RigMembers<Router, simunit::EditBufferActs> {
    explicit EditBufferRig(bool attach = true) {
        wire(true);
        // The editor's handshake opens the librarian, whose handshake opens Notify.
        EXPECT_EQ(0, editor.open());
        EXPECT_NE(nullptr, router.chainedNotify());
        editor.setNotify(&notify);
        librarian.setNotify(&notify);
        unitPreset(unitForm());
        model.setPresetName("On Unit");
        if (attach) attachNow();
    }
    ~EditBufferRig() {
        unhook();
        notify.close();
        librarian.close();
        editor.close();
    }

    void attachNow() {
        context.attachServices(&owner.symbols, &editor, &librarian);
        std::lock_guard<std::recursive_mutex> hold(router.editBufferMutex);
        router.current = &context;
    }
    std::vector<uint8_t> unitForm() {
        JxKasmoPreset p(0x210007, 0x301, &owner.defs);
        buildPreset(p, {{"block0", "Amp", 0, 1}, {"block1", "Delay", 1, 5}}, "On Unit");
        return form(p);
    }
    void unitPreset(std::vector<uint8_t> bytes) { model.setEditBuffer(std::move(bytes)); }
    // A value of the preset decoded from the unit's current form bytes (op 22).
    JxVariant unitValue(int32_t dsp, const char* group, const char* key) {
        const auto bytes = model.editBuffer();
        KasmoDeviceInfo info;
        info.deviceId = 0x210007;
        info.deviceVersion = 0x301;
        info.symbols = &owner.symbols;
        JxKasmoPreset p(0x210007, 0x301, &owner.defs);
        EXPECT_EQ(0, p.fromDeviceForm(&info, bytes.data(), uint32_t(bytes.size()), true));
        JxVariant v;
        p.getParamValue(dsp, group, key, v);
        return v;
    }
    JxVariant unitValue(const char* group, const char* key) { return unitValue(0, group, key); }
    JxVariant value(int32_t dsp, const char* group, const char* key) {
        context.lockModel();
        JxVariant v;
        context.preset().getParamValue(dsp, group, key, v);
        context.unlockModel();
        return v;
    }
    // Waits until the Notify service has handled everything sent so far.
    void drain() {
        const int before = router.markers;
        source.send(3, {});
        settle();
        EXPECT_GT(router.markers.load(), before);
    }
    size_t requests(uint8_t op) {
        size_t n = 0;
        for (auto& r : editorEnd.requests()) n += r.op == op ? 1 : 0;
        return n;
    }

};

using Posts = std::vector<TestOwner::Post>;

// The parameter changes the owner was told of, and one of them by group and parameter.
inline Posts paramPosts(TestOwner& owner) { return owner.named("EditBuffer_ParamChanged"); }

inline const TestOwner::Post* findParam(const Posts& posts, const char* group, const char* param) {
    for (auto& p : posts)
        if (text(p.payload["groupID"]) == group && text(p.payload["paramID"]) == param) return &p;
    return nullptr;
}

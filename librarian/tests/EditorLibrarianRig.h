#pragma once

// The editor librarian against the simulated unit on the manual clock: its
// event thread, the services' readers and the edit buffers' workers are
// simulation threads, so runSimulated and settle() drive every wait. The
// client records what the librarian hands it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "../../devicepreset/tests/FormCatalogue.h"
#include "PresetChain.h"
#include "corelib/text/JxString.h"
#include "devicepreset/JxKasmoPreset.h"
#include "edlib/notifications/JxEdLibNotifications.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "platform/clock/Clock.h"
#include "services/KasmoEditorService.h"
#include "services/KasmoLibrarianService.h"
#include "services/testing/FakeDevicePort.h"
#include "services/testing/SimulatedRun.h"
#include "simunit/AssignmentActs.h"
#include "simunit/EditorUnit.h"
#include "simunit/LibrarianUnit.h"
#include "simunit/ServiceUnit.h"

namespace edlibrig {

constexpr uint32_t kModel = 0x210007;
constexpr uint32_t kFirmware = 0x301;

inline std::string text(const JxString& s) { return s.cString() ? s.cString() : ""; }
inline std::string text(const JxVariant& v) {
    return text(v.type() == JxVariant::kBuffer ? v.bufferToString() : v.toString());
}

// The application as the librarian's client: every forwarded notification.
class RecordingClient : public IEdLibNotificationDelegate {
public:
    struct Post {
        std::string name;
        JxVariant payload;
    };
    void notify(const JxString& name, const JxVariant& payload, uint32_t) override {
        std::lock_guard<std::mutex> hold(mutex_);
        posts_.push_back({text(name), payload});
    }
    std::vector<Post> take() {
        std::lock_guard<std::mutex> hold(mutex_);
        return std::exchange(posts_, {});
    }
    std::vector<Post> named(const std::string& name) {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<Post> out;
        for (auto& p : posts_)
            if (p.name == name) out.push_back(p);
        return out;
    }
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<std::string> out;
        for (auto& p : posts_) out.push_back(p.name);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<Post> posts_;
};

// A port whose open can fail, or whose stream breaks (abort) or ends (close)
// as soon as the service's reader starts on it.
class FaultyPort : public FakeDevicePort {
public:
    enum class OnOpen { Normal, Fail, Abort, Close };
    OnOpen onOpen = OnOpen::Normal;
    int32_t open() override {
        const int32_t r = FakeDevicePort::open();
        switch (onOpen) {
        case OnOpen::Fail: return -5;
        case OnOpen::Abort: {
            // A header announcing a body no service takes: the reader gives up.
            const auto bad = simunit::unitFrameHeader(1, 6, 0x7FFFFFF0u);
            push(bad);
            break;
        }
        case OnOpen::Close: endStream(); break;
        case OnOpen::Normal: break;
        }
        return r;
    }
};

// Resources the librarian loads at its start: the test catalogue as a
// ".models" file (no "KasmoModelDefs.bin"), the symbols and a default preset.
class Resources {
public:
    explicit Resources(bool withDefaultPreset = true) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kasmo-edlib-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
        write("catalogue.models", formtest::catalogue());
        write("Kasmo.sym", formtest::symbolFile());
        if (withDefaultPreset) {
            JxEdLibModelDefs defs;
            const std::string cat = formtest::catalogue();
            EXPECT_TRUE(defs.load(JxBuffer(cat.data(), uint32_t(cat.size())), false));
            JxKasmoPreset p(int32_t(kModel), kFirmware, &defs);
            p.setGroupModel(0, "input", "K52_AppDSPFlowInput");
            p.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
            p.setProperty(JxVariant(uint32_t(2)), "name", "New Preset");
            JxBuffer out;
            EXPECT_EQ(0, p.writeToBuffer(out));
            write("default_preset_k52.cvx", std::string(reinterpret_cast<const char*>(out.data()), out.length()));
        }
    }
    ~Resources() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(path_ + "/" + name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    std::string path_;
};

// The manual clock for the rig's life, or the real one.
struct ClockChoice {
    explicit ClockChoice(bool manual) {
        if (manual) platform::clock::installManual(1000000000ull);
        manual_ = manual;
    }
    ~ClockChoice() {
        if (manual_) platform::clock::installReal();
    }
    bool manual_;
};

struct LibrarianRig {
    explicit LibrarianRig(bool withDefaultPreset = true, bool manualClock = true)
        : clock(manualClock), resources(withDefaultPreset) {
        const std::string cat = formtest::catalogue();
        EXPECT_TRUE(defs.load(JxBuffer(cat.data(), uint32_t(cat.size())), false));
        editorPort.setUnit([this](std::span<const uint8_t> b) { editorEnd.feed(b); });
        // The unit's echoes leave before its reply.
        editorEnd.setSender([this](std::vector<uint8_t> b) {
            platform::clock::settle();
            editorPort.push(b);
        });
        editorEnd.setDisconnectHook([this] { editorPort.endStream(); });
        librarianPort.setUnit([this](std::span<const uint8_t> b) { librarianEnd.feed(b); });
        librarianEnd.setSender([this](std::vector<uint8_t> b) { librarianPort.push(b); });
        librarianEnd.setDisconnectHook([this] { librarianPort.endStream(); });
        librarianEnd.setNotifyRoute(&source, 1);
        editorEnd.setNotifyRoute(&source, 20);
        source.setSender([this](std::vector<uint8_t> b) { notifyPort.push(b); });
        model.fillGlobalSettings();
        model.setEditBuffer(unitForm());
        model.setPresetName("On Unit");
        lib.setThreadsAreSimulated(manualClock);
        lib.setNotificationDelegate(&client, 0);
        lib.setApplicationInfo("Kasmo Edit", 0x01020300);
        EXPECT_EQ(0, lib.initialize(JxString(resources.path().c_str())));
    }
    ~LibrarianRig() {
        if (!clock.manual_) {
            lib.shutdown();
            return;
        }
        runSimulated([this] {
            lib.disconnectDevice();
            settleEvents();
        });
        runSimulated([this] { lib.shutdown(); });
    }

    // The unit's form: input, an amp in block0 at slot 1, a delay in block1, output.
    std::vector<uint8_t> unitForm() {
        JxKasmoPreset preset(int32_t(kModel), kFirmware, &defs);
        presetchain::buildAmpChain(preset, 0.25f, true);
        preset.setProperty(JxVariant(uint32_t(2)), "name", "On Unit");
        return form(preset);
    }
    std::vector<uint8_t> form(JxKasmoPreset& p) {
        symbolsLoaded();
        KasmoDeviceInfo info;
        info.deviceId = int32_t(kModel);
        info.deviceVersion = kFirmware;
        info.symbols = &symbols;
        JxBuffer out;
        JxVariant meta;
        EXPECT_EQ(0, p.toDeviceForm(&info, out, meta));
        return std::vector<uint8_t>(out.data(), out.data() + out.length());
    }
    void symbolsLoaded() {
        if (symbolsReady) return;
        const std::string sym = formtest::symbolFile();
        EXPECT_EQ(0, symbols.load(JxBuffer(sym.data(), uint32_t(sym.size()))));
        symbolsReady = true;
    }
    // A value of the unit's own edit buffer, decoded from its form.
    JxVariant unitValue(const char* group, const char* key) {
        symbolsLoaded();
        const auto bytes = model.editBuffer();
        KasmoDeviceInfo info;
        info.deviceId = int32_t(kModel);
        info.deviceVersion = kFirmware;
        info.symbols = &symbols;
        JxKasmoPreset p(int32_t(kModel), kFirmware, &defs);
        EXPECT_EQ(0, p.fromDeviceForm(&info, bytes.data(), uint32_t(bytes.size()), true));
        JxVariant v;
        p.getParamValue(0, group, key, v);
        return v;
    }

    devicelib::ports::IDevicePort* const* ports() {
        portList[0] = &editorPort;
        portList[1] = &librarianPort;
        portList[2] = &notifyPort;
        return portList;
    }
    int32_t connect(const char* udid = "SN-1", int32_t kind = 3) {
        const int32_t params[3] = {0, 0, 0};
        return ui([&] {
            const int32_t r = lib.connectDevice(JxString(udid), kModel, kFirmware, params, ports(), kind);
            settleEvents();
            return r;
        });
    }
    // Lets the event thread, the readers and the workers finish, moving time
    // on while any of them waits (bounded in simulated time). In 1 ms steps:
    // a service's reader that notices a broken port is not waiting on a
    // deadline, and one long sleep can pass it by.
    void settleEvents(uint64_t ms = 3000) {
        platform::clock::sleepMs(ms);
    }
    void run(uint64_t ms = 3000) {
        ui([&] { settleEvents(ms); });
    }
    // A break is noticed by a service's reader whenever it gets to run, on no
    // clock deadline, so settling alone can look before it; the client hears
    // of it only after the services are gone. Waits for both reports. The
    // teardown may first wait out requests already sent on the dead link (5 s
    // each), so the bound is a simulated minute.
    void awaitDisconnect(bool reported = true) {
        const auto pending = [&] { return lib.hasServices() || (reported && client.named(kNotifyDisconnect).empty()); };
        for (int i = 0; i < 60 && pending(); ++i) run(1000);
    }
    // Runs f with time moving as needed; afterwards every simulation thread has
    // finished what it was doing, so the test reads a still state.
    template <class F>
    std::invoke_result_t<F&> ui(F f) {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            runSimulated(f);
            platform::clock::settle();
        } else {
            auto r = runSimulated(f);
            platform::clock::settle();
            return r;
        }
    }
    size_t editorRequests(uint8_t op) {
        size_t n = 0;
        for (auto& r : editorEnd.requests()) n += r.op == op ? 1 : 0;
        return n;
    }

    ClockChoice clock;
    Resources resources;
    RecordingClient client;
    FaultyPort editorPort, librarianPort, notifyPort;
    devicelib::ports::IDevicePort* portList[3] = {};
    simunit::ServiceEndpoint editorEnd{6};
    simunit::ServiceEndpoint librarianEnd{2};
    simunit::NotifySource source;
    simunit::EditorUnit model{editorEnd, source};
    simunit::LibrarianUnit library{librarianEnd, &source};
    simunit::AssignmentActs acts{model, source};
    JxEdLibModelDefs defs;
    CorvaneSymbolTable symbols;
    bool symbolsReady = false;
    KasmoEditorLibrarian lib;
};

// The flag of a call made for the user.
constexpr uint32_t kUI = 0x80000000u;

// Connected, with the connect's first reports taken.
struct ConnectedRig : LibrarianRig {
    ConnectedRig() {
        EXPECT_EQ(0, connect());
        client.take();
    }
};

}  // namespace edlibrig

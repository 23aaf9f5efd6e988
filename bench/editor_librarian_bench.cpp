// The editor librarian on the simulated unit, real clock, in-memory ports (a
// zero-latency link: no router tick to wait for).
//
// ParamRoundTrip: setParamValue with UI flags and an undo record, the Editor
// request answered by the unit, timed per call:
//   host_p50_us / host_p99_us   the whole call (goal p99 < 2500 us)
//   buffer_p50_us / _p99_us     the edit buffer's own setParamValue with its
//                               request, called directly in turn with the above
//   lib_share_p50_us / _p99_us  the difference: the librarian's share (mutex,
//                               undo record with its value read, commit,
//                               posts) (goal p99 < 200 us)
// KnobBurst: the unit turns six knobs, 1000 changes a second for 5 s; the
// client counts what reaches it:
//   posts/s/param(max)          forwards per parameter per second (goal <= 5)
// Forward: one "EditBuffer_ParamChanged" through the librarian's observer to
// a client that does nothing:
//   fwd_p50_us / fwd_p99_us     (goal under 5 us each)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchStats.h"
#include "../devicepreset/tests/FormCatalogue.h"
#include "devicepreset/JxKasmoPreset.h"
#include "edlib/notifications/JxEdLibNotifications.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "UnitServices.h"
#include "librarian/KasmoEditorLibrarian.h"
#include "services/testing/FakeDevicePort.h"
#include "simunit/AssignmentActs.h"
#include "simunit/EditorUnit.h"
#include "simunit/LibrarianUnit.h"
#include "simunit/ServiceUnit.h"

namespace {

using Clock = std::chrono::steady_clock;
// The preset, the device info and the connection all take this model and firmware, so the form the
// unit holds is built for the same device the librarian connects to.
constexpr uint32_t kModel = 0x210007;
constexpr uint32_t kFirmware = 0x301;

using benchstats::percentile;

// Stands where the application would, as the librarian's notification delegate. It tallies
// parameter changes under a "group.param" key such as "block0.Gain". The mutex guards the map,
// because notifications can come from a thread other than the benchmark's.
class Client : public IEdLibNotificationDelegate {
public:
    void notify(const JxString& name, const JxVariant& payload, uint32_t) override {
        // Tested first, so outside the burst the client costs almost nothing: Forward then times
        // the librarian's path, and changes made while connecting stay out of the tally.
        if (!counting) return;
        if (!(name == kNotifyParamChanged)) return;
        const JxString g = payload["groupID"].toString(), p = payload["paramID"].toString();
        std::lock_guard<std::mutex> hold(mutex);
        // cString() is checked for null because building a std::string from a null pointer is
        // undefined; a missing name counts as an empty one.
        ++posts[std::string(g.cString() ? g.cString() : "") + "." + (p.cString() ? p.cString() : "")];
    }
    // Atomic because the benchmark thread switches it while notify reads it without taking the
    // mutex.
    std::atomic<bool> counting{false};
    std::mutex mutex;
    std::map<std::string, int> posts;
};

// A librarian joined to the simulated unit. The UnitPorts base is built first, so the constructor
// body can fill the unit's model and hook up its ends before anything connects.
struct Rig : UnitPorts {
    Rig() {
        // mkdtemp writes the final name over the six X's in place, so the template must be a
        // writable string. Each Rig gets a directory of its own, which the destructor removes.
        std::string tmpl = (std::filesystem::temp_directory_path() / "kasmo-libbench-XXXXXX").string();
        folder = mkdtemp(tmpl.data());
        const std::string cat = formtest::catalogue();
        std::ofstream(folder + "/catalogue.models") << cat;
        std::ofstream(folder + "/Kasmo.sym") << formtest::symbolFile();
        // The catalogue and the symbols are used twice: as files in the folder handed to the
        // librarian, and loaded here, since the preset and its device form are built before the
        // librarian is initialized.
        defs.load(JxBuffer(cat.data(), uint32_t(cat.size())), false);
        const std::string sym = formtest::symbolFile();
        symbols.load(JxBuffer(sym.data(), uint32_t(sym.size())));
        // A small preset of two blocks, Amp at position 0 and Delay at position 1. Its block0
        // holds the "Gain" that the round-trip case edits.
        JxKasmoPreset preset(int32_t(kModel), kFirmware, &defs);
        preset.setGroupModel(0, "input", "K52_AppDSPFlowInput");
        preset.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
        preset.setGroupModel(0, "block0", "Amp");
        preset.setParamValue(0, "block0", "@type", JxVariant(uint32_t(1)), true);
        preset.setParamValue(0, "block0", "@position", JxVariant(uint32_t(0)), true);
        preset.setGroupModel(0, "block1", "Delay");
        preset.setParamValue(0, "block1", "@type", JxVariant(uint32_t(5)), true);
        preset.setParamValue(0, "block1", "@position", JxVariant(uint32_t(1)), true);
        preset.setProperty(JxVariant(uint32_t(2)), "name", "Bench");
        JxBuffer file;
        preset.writeToBuffer(file);
        std::ofstream(folder + "/default_preset_k52.cvx", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.length()));
        // The preset just saved as the folder's default file is also converted to the unit's form
        // and becomes the unit's edit buffer, so both sides start from the same content. The
        // conversion needs the symbol table loaded above.
        KasmoDeviceInfo info;
        info.deviceId = int32_t(kModel);
        info.deviceVersion = kFirmware;
        info.symbols = &symbols;
        JxBuffer form;
        JxVariant meta;
        preset.toDeviceForm(&info, form, meta);
        model.setEditBuffer(std::vector<uint8_t>(form.data(), form.data() + form.length()));
        model.fillGlobalSettings();

        editorEnd.setNotifyRoute(&source, 20);
        // The delegate is set before initialize, so the client is in place for whatever the
        // librarian reports from then on.
        lib.setNotificationDelegate(&client, 0);
        lib.initialize(JxString(folder.c_str()));
    }
    ~Rig() {
        // The librarian is shut down before its folder is deleted and while the ports, the client
        // and the unit still exist.
        lib.shutdown();
        std::filesystem::remove_all(folder);
    }
    // Readiness can come after connectDevice returns, so it is polled every millisecond, up to
    // 5000 times (5 s or a little more). The last read lets a device that became ready during the
    // final sleep still count.
    bool connect() {
        const int32_t params[3] = {0, 0, 0};
        devicelib::ports::IDevicePort* const ports[3] = {&editorPort, &librarianPort, &notifyPort};
        if (lib.connectDevice("SN-1", kModel, kFirmware, params, ports, 3) < 0) return false;
        for (int i = 0; i < 5000 && !lib.isDeviceReady(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return lib.isDeviceReady();
    }
    std::vector<double> timeEdits(int count, int& failed) {
        std::vector<double> us;
        us.reserve(size_t(count));
        failed = 0;
        for (int i = 0; i < count; ++i) {
            const float v = float(i % 50) / 50.0f;
            const auto t0 = Clock::now();
            const int32_t r = lib.setParamValue(0, "block0", "Gain", v, 0x80000000u);
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            failed += r < 0 ? 1 : 0;
        }
        return us;
    }
    // Counts over the unit's whole request log, so a caller interested in one stretch subtracts an
    // earlier count.
    size_t requests(uint8_t op) {
        size_t n = 0;
        for (auto& r : editorEnd.requests()) n += r.op == op ? 1 : 0;
        return n;
    }

    std::string folder;
    JxEdLibModelDefs defs;
    CorvaneSymbolTable symbols;
    Client client;
    simunit::AssignmentActs acts{model, source};
    // Declared last and so destroyed first: the client and the other members it may use outlive
    // it.
    KasmoEditorLibrarian lib;
};

void ParamRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        Rig rig;
        if (!rig.connect()) {
            state.SkipWithError("no connection");
            return;
        }
        // Borrowed from the librarian, which must stay connected while the bare calls use it.
        KasmoEditBufferContext* context = rig.lib.currentContext();
        // Taken after connecting, so parameter requests made during the connection are not counted
        // below.
        const size_t before = rig.requests(30);
        // Librarian calls and bare edit-buffer calls in turn, so both see the same load.
        std::vector<double> host, buffer;
        int failed = 0;
        for (int i = 0; i < 2000; ++i) {
            // Steps through 0.00, 0.02 up to 0.98, then starts again at 0.
            const float v = float(i % 50) / 50.0f;
            auto t0 = Clock::now();
            failed += rig.lib.setParamValue(0, "block0", "Gain", v, 0x80000000u) < 0 ? 1 : 0;
            host.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            t0 = Clock::now();
            // The offset keeps a call from repeating the value just set: the calls run 0.00, 0.01,
            // 0.02, 0.03 and, at the wrap, 0.98, 0.99, 0.00.
            failed += context->setParamValue(JxParamEdit::byProgram(JxBlockRef::block(0), JxParamRef("Gain"), JxVariant(v + 0.01f)), false) < 0 ? 1 : 0;
            buffer.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        state.counters["failed"] = failed;
        // Reads 4000 when each of the 2 x 2000 calls led to one request.
        state.counters["unit_requests"] = double(rig.requests(30) - before);
        benchstats::reportP50P99(state, "host", host);
        benchstats::reportP50P99(state, "buffer", buffer);
        // A difference of percentiles, not a percentile of paired differences: medians of 120 and
        // 100 us give 20 us. Noise can make it negative.
        state.counters["lib_share_p50_us"] = percentile(host, 0.50) - percentile(buffer, 0.50);
        state.counters["lib_share_p99_us"] = percentile(host, 0.99) - percentile(buffer, 0.99);
    }
}
BENCHMARK(ParamRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

void KnobBurst(benchmark::State& state) {
    for (auto _ : state) {
        Rig rig;
        if (!rig.connect()) {
            state.SkipWithError("no connection");
            return;
        }
        rig.client.counting = true;
        const auto start = Clock::now();
        for (int i = 0; i < 5000; ++i) {
            // Each deadline is counted from the start, so one late step does not delay those after
            // it and the average rate holds.
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * i));
            // Six knobs in turn, three parameters on each of slots 1 and 2: k = 4 is slot 2,
            // parameter 1. Each knob turns about 167 times a second, far more often than the
            // forwards allowed per parameter.
            const int k = i % 6;
            rig.acts.knob(uint32_t(1 + k / 3), uint32_t(k % 3), true,
                          simunit::EditorUnit::Value::real(float(i % 100) / 100.0f));
        }
        // Changes are folded and applied at most every 200 ms, so the last values need this pause
        // to reach the client before counting stops.
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        rig.client.counting = false;
        // Includes the pause, about 5.45 s in all, so 27 forwards of one parameter come out as
        // roughly 4.95 a second.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        int maxPosts = 0, total = 0;
        {
            // Still needed after counting is off: a notification that passed the check earlier may
            // be adding its entry now.
            std::lock_guard<std::mutex> hold(rig.client.mutex);
            for (const auto& [key, n] : rig.client.posts) {
                maxPosts = std::max(maxPosts, n);
                total += n;
            }
            state.counters["params"] = double(rig.client.posts.size());
        }
        state.counters["posts/s/param(max)"] = double(maxPosts) / seconds;
        state.counters["posts/s"] = double(total) / seconds;
    }
}
BENCHMARK(KnobBurst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Calls the observer directly with a payload made by hand, without a connection, so neither the
// unit nor the edit buffer's worker adds to the time.
void Forward(benchmark::State& state) {
    for (auto _ : state) {
        Rig rig;
        JxVariant payload;
        payload.makeDictionary();
        payload["groupID"] = JxVariant("block0");
        payload["paramID"] = JxVariant("Gain");
        payload["value"] = JxVariant(0.5f);
        payload["onDevice"] = JxVariant(true);
        void* sender = rig.lib.currentContext();
        const JxString name(kNotifyParamChanged);
        std::vector<double> us;
        us.reserve(20000);
        for (int i = 0; i < 20000; ++i) {
            const auto t0 = Clock::now();
            rig.lib.handleNotification(name, payload, sender);
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        benchstats::reportP50P99(state, "fwd", us);
    }
}
BENCHMARK(Forward)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

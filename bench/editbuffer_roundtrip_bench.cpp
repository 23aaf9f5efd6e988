// One parameter change end to end on the real clock: the edit buffer's
// setParamValue -> Editor service (op 30) -> the zero-latency simulated unit
// -> reply -> "EditBuffer_ParamChanged". Reported per run, in microseconds:
//   total_p50/p99      the call until the notification, everything included
//   host_p50/p99       total less the unit's own work and any tick wait
//   service_p50/p99    the same host-side time of the bare Editor service call
//                      (setBlockParam), measured in the same run, interleaved
//   editbuffer_p50/p99 host less service, pair by pair: the edit buffer's share
//                      (wall time, so the scheduler's noise of both calls adds up)
//   editbuffer_cpu_p50/p99  the same share in the calling thread's CPU time:
//                      the edit buffer's own work, free of waits and of the
//                      machine's other load
//   tick_wait_p50/p99  (tick variant) the wait for the 10 ms housekeeping tick
// SliderDrag: 1000 changes with the drag flag, each after the last one's
// reply: changes/s.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../devicepreset/tests/FormCatalogue.h"
#include "edlib/CorvaneSymbolTable.h"
#include "edlib/JxEdLibModelDefs.h"
#include "edlib/JxEdLibNotificationCenter.h"
#include "edlib/JxEdLibNotificationHandler.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "services/KasmoEditorService.h"
#include "services/KasmoLibrarianService.h"
#include "services/KasmoNotifyService.h"
#include "services/testing/FakeDevicePort.h"
#include "services/testing/StandInLibrarian.h"
#include "simunit/EditorUnit.h"
#include "simunit/LibrarianUnit.h"
#include "simunit/ServiceUnit.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(10);

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double threadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

class Owner : public IKasmoEditBufferOwner, public JxEdLibNotificationHandler {
public:
    explicit Owner(JxEdLibNotificationCenter& centre) : centre_(centre) {
        const std::string cat = formtest::catalogue();
        defs.load(JxBuffer(cat.data(), uint32_t(cat.size())), false);
        const std::string sym = formtest::symbolFile();
        symbols.load(JxBuffer(sym.data(), uint32_t(sym.size())));
        centre_.addObserver(this, "EditBuffer_ParamChanged", nullptr);
    }
    ~Owner() override { centre_.removeObserver(this, "EditBuffer_ParamChanged", nullptr); }
    JxEdLibNotificationCenter* notificationCenter() override { return &centre_; }
    JxEdLibModelDefs* modelDefs() override { return &defs; }
    JxString applicationName() override { return "Kasmo Edit"; }
    uint32_t applicationVersion() override { return 1; }
    void recordHardwareChange() override {}
    void handleNotification(const JxString&, const JxVariant&, void*) override {
        posted = Clock::now();
        ++posts;
    }
    JxEdLibModelDefs defs;
    CorvaneSymbolTable symbols;
    Clock::time_point posted;
    int posts = 0;

private:
    JxEdLibNotificationCenter& centre_;
};

// The unit's side of the Editor port, timed: when the host's bytes reach the
// unit, how long the unit took, and (ticked) how long they waited for a tick.
struct Rig {
    explicit Rig(bool ticked)
        : ticked_(ticked),
          owner(delegate.center()),
          editor(&delegate.center(), &editorPort, 0x210007, 0x301, 0),
          librarian(&delegate.center(), &librarianPort, 0x210007, 0x301, 0),
          notify(&delegate.center(), &notifyPort, 0x210007, 0x301, 0, &delegate),
          context(&owner, "SN-1", 0x210007, "/nonexistent") {
        editorPort.setUnit([this](std::span<const uint8_t> b) { fromHost(b); });
        editorEnd.setSender([this](std::vector<uint8_t> b) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                unitTime += Clock::now() - unitStart;
            }
            editorPort.push(b);
        });
        librarianPort.setUnit([this](std::span<const uint8_t> b) { librarianEnd.feed(b); });
        librarianEnd.setSender([this](std::vector<uint8_t> b) { librarianPort.push(b); });
        librarianEnd.setNotifyRoute(&source, 1);
        source.setSender([this](std::vector<uint8_t> b) { notifyPort.push(b); });
        delegate.setServices(&editor, &librarian, &notify);
        JxKasmoPreset p(0x210007, 0x301, &owner.defs);
        p.setGroupModel(0, "input", "K52_AppDSPFlowInput");
        p.setGroupModel(0, "output", "K52_AppDSPFlowOutput");
        for (int n = 0; n < 10; ++n) {
            const JxString g = JxString::formatted("block%d", n);
            p.setGroupModel(0, g, "Model41");
            p.setParamValue(0, g, "@type", JxVariant(uint32_t(1)), true);
            p.setParamValue(0, g, "@position", JxVariant(uint32_t(n)), true);
        }
        KasmoDeviceInfo info;
        info.deviceId = 0x210007;
        info.deviceVersion = 0x301;
        info.symbols = &owner.symbols;
        JxBuffer out;
        JxVariant meta;
        p.toDeviceForm(&info, out, meta);
        model.setEditBuffer(std::vector<uint8_t>(out.data(), out.data() + out.length()));
        if (ticked_) ticker_ = std::thread([this] { tick(); });
        ok = editor.open() == 0;
        for (int i = 0; i < 2000 && delegate.chainedNotify() == nullptr; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        editor.setNotify(&notify);
        librarian.setNotify(&notify);
        context.attachServices(&owner.symbols, &editor, &librarian);
        ok = ok && context.isOnline();
    }
    ~Rig() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        if (ticker_.joinable()) ticker_.join();
        context.detachServices();
        notify.close();
        librarian.close();
        editor.close();
    }
    void fromHost(std::span<const uint8_t> b) {
        if (!ticked_) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                unitStart = Clock::now();
            }
            editorEnd.feed(b);
            return;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        if (held_.empty()) firstHeld_ = Clock::now();
        held_.insert(held_.end(), b.begin(), b.end());
    }
    void tick() {
        auto next = Clock::now() + kTick;
        for (;;) {
            std::this_thread::sleep_until(next);
            next += kTick;
            std::vector<uint8_t> bytes;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                if (stop_) return;
                bytes.swap(held_);
                if (!bytes.empty()) {
                    tickWait += Clock::now() - firstHeld_;
                    unitStart = Clock::now();
                }
            }
            if (!bytes.empty()) editorEnd.feed(bytes);
        }
    }
    void resetTimes() {
        std::lock_guard<std::mutex> hold(mutex_);
        unitTime = {};
        tickWait = {};
    }
    // Host-side time of a call that ended at `end` after starting at `start`.
    double hostUs(Clock::time_point start, Clock::time_point end) {
        std::lock_guard<std::mutex> hold(mutex_);
        return us(end - start) - us(unitTime) - us(tickWait);
    }

    bool ticked_;
    bool ok = false;
    StandInLibrarian delegate;
    Owner owner;
    FakeDevicePort editorPort, librarianPort, notifyPort;
    simunit::ServiceEndpoint editorEnd{6};
    simunit::ServiceEndpoint librarianEnd{2};
    simunit::NotifySource source;
    simunit::EditorUnit model{editorEnd, source};
    simunit::LibrarianUnit library{librarianEnd, &source};
    KasmoEditorService editor;
    KasmoLibrarianService librarian;
    KasmoNotifyService notify;
    KasmoEditBufferContext context;
    // Under mutex_: written by the thread that feeds the unit, read after the reply came.
    Clock::time_point unitStart;
    Clock::duration unitTime{};
    Clock::duration tickWait{};
    std::mutex mutex_;
    std::vector<uint8_t> held_;
    Clock::time_point firstHeld_;
    bool stop_ = false;
    std::thread ticker_;
};

void roundTrip(benchmark::State& state, bool ticked) {
    Rig rig(ticked);
    if (!rig.ok) {
        state.SkipWithError("the unit did not come online");
        return;
    }
    std::vector<double> total, host, service, share, shareCpu, wait;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phase(0, 9999);
    const uint16_t blockId = rig.context.blockIdForSlot(1);
    int i = 0;
    for (auto _ : state) {
        if (ticked) {
            // Requests come at any moment of the tick period.
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
            state.ResumeTiming();
        }
        const float v = float(i++ % 100) / 100.0f;
        rig.resetTimes();
        const int posts = rig.owner.posts;
        const double c0 = threadCpuUs();
        const auto t0 = Clock::now();
        const int32_t rc = rig.context.setParamValue("block0", "P0", JxVariant(v), 0, false);
        const double contextCpu = threadCpuUs() - c0;
        if (rc != 0 || rig.owner.posts != posts + 1) {
            state.SkipWithError("the change was not made");
            return;
        }
        const double h = rig.hostUs(t0, rig.owner.posted);
        {
            std::lock_guard<std::mutex> hold(rig.mutex_);
            total.push_back(us(rig.owner.posted - t0));
            wait.push_back(us(rig.tickWait));
        }
        host.push_back(h);

        // The bare service request, timed the same way.
        state.PauseTiming();
        if (ticked) std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
        rig.resetTimes();
        const double sc0 = threadCpuUs();
        const auto s0 = Clock::now();
        const int32_t src = rig.editor.setBlockParam(blockId, true, 0, JxVariant(v));
        const double s = rig.hostUs(s0, Clock::now());
        const double serviceCpu = threadCpuUs() - sc0;
        state.ResumeTiming();
        if (src != 0) {
            state.SkipWithError("the bare request failed");
            return;
        }
        service.push_back(s);
        share.push_back(h - s);
        shareCpu.push_back(contextCpu - serviceCpu);
    }
    for (auto [name, v] : {std::pair{"total", &total}, {"host", &host}, {"service", &service},
                           {"editbuffer", &share}, {"editbuffer_cpu", &shareCpu}, {"tick_wait", &wait}}) {
        state.counters[std::string(name) + "_p50_us"] = percentile(*v, 0.50);
        state.counters[std::string(name) + "_p99_us"] = percentile(*v, 0.99);
    }
}

void BM_ParamRoundTripEarlyFlush(benchmark::State& state) { roundTrip(state, false); }
void BM_ParamRoundTripOnTick(benchmark::State& state) { roundTrip(state, true); }

// A slider dragged through 1000 values, each sent after the last one's reply.
void BM_SliderDrag(benchmark::State& state) {
    Rig rig(false);
    if (!rig.ok) {
        state.SkipWithError("the unit did not come online");
        return;
    }
    double seconds = 0;
    int changes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            const int32_t flags = i == 999 ? 0 : 1;   // the last one ends the drag
            if (rig.context.setParamValue("block0", "P0", JxVariant(float(i) / 1000.0f), flags, false) != 0) {
                state.SkipWithError("a change was refused");
                return;
            }
        }
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        changes += 1000;
    }
    state.counters["changes_per_s"] = double(changes) / seconds;
}

BENCHMARK(BM_ParamRoundTripEarlyFlush)->Iterations(10000)->UseRealTime();
BENCHMARK(BM_ParamRoundTripOnTick)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliderDrag)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The edit buffer against the zero-latency simulated unit, with a preset of
// ten blocks:
// - file load to adopted: read the file, convert, op 21 (and its echo),
//   adopt, post;
// - reload: ops 23 and 22, decode, adopt, block ids.
// Two ways of handing requests to the unit, as editor_service_bench does:
// flushed at once, or on the next 10 ms housekeeping tick (the waits for
// the tick are reported apart). The unit's own handling (the Editor model
// parsing or writing its form) is reported apart too; "host" is the rest.
//
//   taskset -c 3 ./edit_buffer_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "TenBlockPreset.h"
#include "edlib/JxEdLibNotificationCenter.h"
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

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

class Owner : public IKasmoEditBufferOwner {
public:
    explicit Owner(JxEdLibNotificationCenter& centre) : centre_(centre) {}
    JxEdLibNotificationCenter* notificationCenter() override { return &centre_; }
    JxEdLibModelDefs* modelDefs() override { return &tenblock::catalogue().defs; }
    CorvaneSymbolTable* symbolTable() override { return &tenblock::catalogue().symbols; }
    JxString applicationName() override { return "bench"; }
    uint32_t applicationVersion() override { return 1; }
    void recordHardwareChange() override {}

private:
    JxEdLibNotificationCenter& centre_;
};

struct Bench {
    explicit Bench(bool ticked)
        : ticked_(ticked),
          owner(router.center()),
          editor(&router.center(), &editorPort, 0x210007, 0, 0),
          librarian(&router.center(), &librarianPort, 0x210007, 0, 0),
          notify(&router.center(), &notifyPort, 0x210007, 0, 0, &router),
          context(&owner, "SN-B", 0x210007, "") {
        editorPort.setUnit([this](std::span<const uint8_t> b) { fromHost(b); });
        editorEnd.setSender([this](std::vector<uint8_t> b) {
            // The unit's time is counted before its reply can reach the host.
            {
                std::lock_guard<std::mutex> hold(mutex_);
                const auto now = Clock::now();
                unitTime_ += now - feedStart_;
                feedStart_ = now;
            }
            editorPort.push(b);
        });
        librarianPort.setUnit([this](std::span<const uint8_t> b) { librarianEnd.feed(b); });
        librarianEnd.setSender([this](std::vector<uint8_t> b) { librarianPort.push(b); });
        librarianEnd.setNotifyRoute(&source, 1);
        source.setSender([this](std::vector<uint8_t> b) { notifyPort.push(b); });
        router.setServices(&editor, &librarian, &notify);

        JxKasmoPreset preset = tenblock::tenBlockPreset();
        const KasmoDeviceInfo info = tenblock::deviceInfo();
        JxBuffer form;
        JxVariant meta;
        ok = preset.toDeviceForm(&info, form, meta) == 0 && preset.writeToBuffer(file) == 0;
        model.setEditBuffer(std::vector<uint8_t>(form.data(), form.data() + form.length()));

        if (ticked_) ticker_ = std::thread([this] { tick(); });
        ok = ok && editor.open() == 0;
        for (int i = 0; i < 2000 && router.chainedNotify() == nullptr; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ok = ok && router.chainedNotify() != nullptr;
        editor.setNotify(&notify);
        librarian.setNotify(&notify);
        context.attachServices(&tenblock::catalogue().symbols, &editor, &librarian);
        ok = ok && context.lastResult() == 0;
    }
    ~Bench() {
        context.detachServices();
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        if (ticker_.joinable()) ticker_.join();
        notify.close();
        librarian.close();
        editor.close();
    }

    void feed(std::span<const uint8_t> b) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            feedStart_ = Clock::now();
        }
        editorEnd.feed(b);
    }
    void fromHost(std::span<const uint8_t> b) {
        if (!ticked_) {
            feed(b);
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
                if (!bytes.empty()) tickWait_ += Clock::now() - firstHeld_;
            }
            if (!bytes.empty()) feed(bytes);
        }
    }
    // The unit's time and the tick waits since the last call.
    void takeApart(Clock::duration& unit, Clock::duration& wait) {
        std::lock_guard<std::mutex> hold(mutex_);
        unit = std::exchange(unitTime_, {});
        wait = std::exchange(tickWait_, {});
    }

    bool ticked_;
    bool ok = false;
    StandInLibrarian router;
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
    JxBuffer file;

    std::mutex mutex_;
    std::vector<uint8_t> held_;
    Clock::time_point firstHeld_;
    Clock::time_point feedStart_;
    Clock::duration unitTime_{};
    Clock::duration tickWait_{};
    bool stop_ = false;
    std::thread ticker_;
};

template <class Op>
void run(benchmark::State& state, bool ticked, Op op) {
    Bench b(ticked);
    if (!b.ok) {
        state.SkipWithError("attach failed");
        return;
    }
    std::vector<double> total, host, unit, wait;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phase(0, 9999);
    for (auto _ : state) {
        if (ticked) {
            // Operations start at any moment of the tick period.
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
            state.ResumeTiming();
        }
        Clock::duration u, w;
        b.takeApart(u, w);
        const auto t0 = Clock::now();
        const int32_t rc = op(b);
        const double t = us(Clock::now() - t0);
        if (rc != 0) {
            state.SkipWithError("operation failed");
            return;
        }
        b.takeApart(u, w);
        total.push_back(t);
        unit.push_back(us(u));
        wait.push_back(us(w));
        host.push_back(t - us(u) - us(w));
    }
    state.counters["total_p50_us"] = percentile(total, 0.50);
    state.counters["total_p99_us"] = percentile(total, 0.99);
    state.counters["host_p50_us"] = percentile(host, 0.50);
    state.counters["host_p99_us"] = percentile(host, 0.99);
    state.counters["unit_p50_us"] = percentile(unit, 0.50);
    state.counters["unit_p99_us"] = percentile(unit, 0.99);
    state.counters["tick_wait_p50_us"] = percentile(wait, 0.50);
    state.counters["tick_wait_p99_us"] = percentile(wait, 0.99);
}

int32_t load(Bench& b) { return b.context.loadPresetFromBuffer(b.file); }
int32_t reload(Bench& b) { return b.context.reloadFromDevice(true, false, false); }

void BM_FileLoadEarlyFlush(benchmark::State& state) { run(state, false, load); }
void BM_FileLoadOnTick(benchmark::State& state) { run(state, true, load); }
void BM_ReloadEarlyFlush(benchmark::State& state) { run(state, false, reload); }
void BM_ReloadOnTick(benchmark::State& state) { run(state, true, reload); }

BENCHMARK(BM_FileLoadEarlyFlush)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileLoadOnTick)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadEarlyFlush)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReloadOnTick)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

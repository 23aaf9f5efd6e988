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

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "BenchStats.h"
#include "TenBlockPreset.h"
#include "TickedFeed.h"
#include "UnitServices.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "services/testing/StandInLibrarian.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchstats::us;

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
        : owner(router.center()),
          services(router, 0),
          context(&owner, "SN-B", 0x210007, ""),
          feed(ticked, [this](std::span<const uint8_t> b) {
              {
                  std::lock_guard<std::mutex> hold(mutex_);
                  feedStart_ = Clock::now();
              }
              services.editorEnd.feed(b);
          }) {
        services.editorPort.setUnit([this](std::span<const uint8_t> b) { feed.fromHost(b); });
        services.editorEnd.setSender([this](std::vector<uint8_t> b) {
            // The unit's time is counted before its reply can reach the host.
            {
                std::lock_guard<std::mutex> hold(mutex_);
                const auto now = Clock::now();
                unitTime_ += now - feedStart_;
                feedStart_ = now;
            }
            services.editorPort.push(b);
        });

        JxKasmoPreset preset = tenblock::tenBlockPreset();
        const KasmoDeviceInfo info = tenblock::deviceInfo();
        JxBuffer form;
        JxVariant meta;
        ok = preset.toDeviceForm(&info, form, meta) == 0 && preset.writeToBuffer(file) == 0;
        services.model.setEditBuffer(std::vector<uint8_t>(form.data(), form.data() + form.length()));

        feed.start();
        ok = ok && services.open() && router.chainedNotify() != nullptr;
        context.attachServices(&tenblock::catalogue().symbols, &services.editor, &services.librarian);
        ok = ok && context.lastResult() == 0;
    }
    ~Bench() {
        context.detachServices();
        feed.stop();
        services.close();
    }

    // The unit's time and the tick waits since the last call.
    void takeApart(Clock::duration& unit, Clock::duration& wait) {
        std::lock_guard<std::mutex> hold(mutex_);
        unit = std::exchange(unitTime_, {});
        wait = feed.takeWait();
    }

    bool ok = false;
    StandInLibrarian router;
    Owner owner;
    UnitServices services;
    KasmoEditBufferContext context;
    JxBuffer file;

    std::mutex mutex_;
    Clock::time_point feedStart_;
    Clock::duration unitTime_{};
    TickedFeed feed;
};

template <class Op>
void run(benchmark::State& state, bool ticked, Op op) {
    Bench b(ticked);
    if (!b.ok) {
        state.SkipWithError("attach failed");
        return;
    }
    std::vector<double> total, host, unit, wait;
    for (auto _ : state) {
        b.feed.untimedRandomPhaseWait(state);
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
    benchstats::reportP50P99(state, "total", total);
    benchstats::reportP50P99(state, "host", host);
    benchstats::reportP50P99(state, "unit", unit);
    benchstats::reportP50P99(state, "tick_wait", wait);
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

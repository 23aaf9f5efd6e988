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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchStats.h"
#include "FormCatalogueOwner.h"
#include "TickedFeed.h"
#include "UnitServices.h"
#include "editbuffer/KasmoEditBufferContext.h"
#include "services/testing/StandInLibrarian.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchstats::threadCpuUs;
using benchstats::us;

class Owner : public FormCatalogueOwner {
public:
    using FormCatalogueOwner::FormCatalogueOwner;
    void handleNotification(const JxString&, const JxVariant&, void*) override {
        posted = Clock::now();
        ++posts;
    }
    Clock::time_point posted;
    int posts = 0;
};

// The unit's side of the Editor port, timed: when the host's bytes reach the
// unit, how long the unit took, and (ticked) how long they waited for a tick.
struct Rig {
    explicit Rig(bool ticked)
        : owner(delegate.center()),
          services(delegate, 0x301),
          context(&owner, "SN-1", 0x210007, "/nonexistent"),
          feed(ticked, [this](std::span<const uint8_t> b) {
              {
                  std::lock_guard<std::mutex> hold(mutex_);
                  unitStart = Clock::now();
              }
              services.editorEnd.feed(b);
          }) {
        services.editorPort.setUnit([this](std::span<const uint8_t> b) { feed.fromHost(b); });
        services.editorEnd.setSender([this](std::vector<uint8_t> b) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                unitTime += Clock::now() - unitStart;
            }
            services.editorPort.push(b);
        });
        services.model.setEditBuffer(owner.tenModel41Form());
        feed.start();
        ok = services.open();
        context.attachServices(&owner.symbols, &services.editor, &services.librarian);
        ok = ok && context.isOnline();
    }
    ~Rig() {
        feed.stop();
        context.detachServices();
        services.close();
    }
    void resetTimes() {
        std::lock_guard<std::mutex> hold(mutex_);
        unitTime = {};
        tickWait = {};
        feed.takeWait();
    }
    // Host-side time of a call that ended at `end` after starting at `start`;
    // tickWait holds the call's waits for the tick after it.
    double hostUs(Clock::time_point start, Clock::time_point end) {
        std::lock_guard<std::mutex> hold(mutex_);
        tickWait += feed.takeWait();
        return us(end - start) - us(unitTime) - us(tickWait);
    }

    bool ok = false;
    StandInLibrarian delegate;
    Owner owner;
    UnitServices services;
    KasmoEditBufferContext context;
    // Under mutex_: written by the thread that feeds the unit, read after the reply came.
    Clock::time_point unitStart;
    Clock::duration unitTime{};
    Clock::duration tickWait{};
    std::mutex mutex_;
    TickedFeed feed;
};

void roundTrip(benchmark::State& state, bool ticked) {
    Rig rig(ticked);
    if (!rig.ok) {
        state.SkipWithError("the unit did not come online");
        return;
    }
    std::vector<double> total, host, service, share, shareCpu, wait;
    const uint16_t blockId = rig.context.blockIdForSlot(1);
    int i = 0;
    for (auto _ : state) {
        rig.feed.untimedRandomPhaseWait(state);
        const float v = float(i++ % 100) / 100.0f;
        rig.resetTimes();
        const int posts = rig.owner.posts;
        const double c0 = threadCpuUs();
        const auto t0 = Clock::now();
        const int32_t rc = rig.context.setParamValue(JxParamEdit::byProgram(JxBlockRef::block(0), JxParamRef("P0"), JxVariant(v)), false);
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
        rig.feed.randomPhaseWait();
        rig.resetTimes();
        const double sc0 = threadCpuUs();
        const auto s0 = Clock::now();
        const int32_t src = rig.services.editor.setBlockParam(blockId, true, 0, JxVariant(v));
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
        benchstats::reportP50P99(state, name, *v);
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
            JxParamEdit edit = JxParamEdit::byUser(JxBlockRef::block(0), JxParamRef("P0"), JxVariant(float(i) / 1000.0f));
            edit.phase = i == 0 ? JxEditPhase::Begin : i == 999 ? JxEditPhase::End : JxEditPhase::Continue;
            if (rig.context.setParamValue(edit, false) != 0) {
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

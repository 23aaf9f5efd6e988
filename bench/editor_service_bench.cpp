// setBlockParam (op 30) round trips against the zero-latency simulated unit's
// Editor model, with the Notify service attached and the unit's echo
// flowing. Two ways of handing the request to the unit:
// - flushed at once (the earlier-flush variant): host-side time only;
// - on the next 10 ms housekeeping tick, as the BSP connection's
//   tick-driven sending does: the wait for the tick is reported apart
//   (goal: host p99 under 2 ms). Exits 1 when the goal is missed.
// Time-critical threads are allowed as the shipped program allows them, so
// the service's reader, the tick and the caller (standing in for the edit
// buffer's sender) run raised as they do there.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchStats.h"
#include "TickedFeed.h"
#include "corelib/serialization/JxMsgPack.h"
#include "platform/threads/TimeCriticalScope.h"
#include "platform/timers/Timers.h"
#include "services/KasmoEditorService.h"
#include "services/testing/FakeDevicePort.h"
#include "simunit/EditorUnit.h"
#include "simunit/ServiceUnit.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchstats::us;
constexpr int kRoundTrips = 10000;

class Attach : public KasmoNotifySvcDelegate {};

// The host's bytes reach the unit either at once or on a tick thread.
struct Bench {
    explicit Bench(bool ticked)
        : model(unit, source),
          editor(nullptr, &editorPort, 0x210007, 0x301, 0),
          notify(nullptr, &notifyPort, 0x210007, 0x301, 0, &delegate),
          feed(ticked, [this](std::span<const uint8_t> b) { unit.feed(b); }) {
        editorPort.setUnit([this](std::span<const uint8_t> b) { feed.fromHost(b); });
        unit.setSender([this](std::vector<uint8_t> b) { editorPort.push(b); });
        source.setSender([this](std::vector<uint8_t> b) { notifyPort.push(b); });
        EditorUnitBlock();
        feed.start();
        ok = editor.open() == 0 && notify.open() == 0;
        editor.setNotify(&notify);
        editor.setBlockAtSlot(3, 7);
    }
    ~Bench() {
        feed.stop();
        editor.close();
        notify.close();
    }
    void EditorUnitBlock() {
        simunit::EditorUnit::Block b;
        b.present = true;
        b.model = 5;
        b.params = {simunit::EditorUnit::Value::real(0.1f), simunit::EditorUnit::Value::real(0.2f)};
        model.setBlock(3, b);
    }

    bool ok = false;
    FakeDevicePort editorPort;
    FakeDevicePort notifyPort;
    simunit::ServiceEndpoint unit{6};
    simunit::NotifySource source;
    simunit::EditorUnit model;
    Attach delegate;
    KasmoEditorService editor;
    KasmoNotifyService notify;
    TickedFeed feed;
};

void run(benchmark::State& state, bool ticked) {
    // As the shipped program allows in its main: the threads the product
    // makes time-critical run raised.
    platform::timers::allowTimeCritical();
    Bench b(ticked);
    if (!b.ok) {
        state.SkipWithError("open failed");
        return;
    }
    // The calling thread stands in for the edit buffer's sender, which
    // sends its edits' requests raised where time-critical is allowed.
    const platform::TimeCriticalScope sender;
    std::vector<double> total, host, wait;
    total.reserve(kRoundTrips);
    for (auto _ : state) {
        b.feed.untimedRandomPhaseWait(state);
        b.feed.takeWait();
        const auto t0 = Clock::now();
        const int32_t rc = b.editor.setBlockParam(7, true, 1, JxVariant(float(total.size() % 100) / 100.0f));
        const double t = us(Clock::now() - t0);
        if (rc != 0) {
            state.SkipWithError("request failed");
            return;
        }
        const double w = us(b.feed.takeWait());
        total.push_back(t);
        wait.push_back(w);
        host.push_back(t - w);
    }
    benchstats::reportP50P99(state, "total", total);
    benchstats::reportP50P99(state, "host", host);
    benchstats::reportP50P99(state, "tick_wait", wait);
    if (ticked) {
        benchstats::Goals::instance().check("op 30 on the tick, host p99", benchstats::percentile(host, 0.99) / 1000,
                                            2.0, "ms");
    }
}

void BM_SetBlockParamEarlyFlush(benchmark::State& state) { run(state, false); }
void BM_SetBlockParamOnTick(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_SetBlockParamEarlyFlush)->Iterations(kRoundTrips)->UseRealTime();
BENCHMARK(BM_SetBlockParamOnTick)->Iterations(kRoundTrips)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return benchstats::runWithGoals(argc, argv); }

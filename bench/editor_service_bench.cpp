// setBlockParam (op 30) round trips against the zero-latency simulated unit's
// Editor model, with the Notify service attached and the unit's echo
// flowing. Two ways of handing the request to the unit:
// - flushed at once (the earlier-flush variant): host-side time only;
// - on the next 10 ms housekeeping tick, as the BSP connection's
//   tick-driven sending does: the wait for the tick is reported apart.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "corelib/JxMsgPack.h"
#include "services/KasmoEditorService.h"
#include "services/testing/FakeDevicePort.h"
#include "simunit/EditorUnit.h"
#include "simunit/ServiceUnit.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRoundTrips = 10000;
constexpr auto kTick = std::chrono::milliseconds(10);

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

class Attach : public KasmoNotifySvcDelegate {};

// The host's bytes reach the unit either at once or on a tick thread.
struct Bench {
    explicit Bench(bool ticked)
        : ticked_(ticked),
          model(unit, source),
          editor(nullptr, &editorPort, 0x210007, 0x301, 0),
          notify(nullptr, &notifyPort, 0x210007, 0x301, 0, &delegate) {
        editorPort.setUnit([this](std::span<const uint8_t> b) { fromHost(b); });
        unit.setSender([this](std::vector<uint8_t> b) { editorPort.push(b); });
        source.setSender([this](std::vector<uint8_t> b) { notifyPort.push(b); });
        EditorUnitBlock();
        if (ticked_) ticker_ = std::thread([this] { tick(); });
        ok = editor.open() == 0 && notify.open() == 0;
        editor.setNotify(&notify);
        editor.setBlockAtSlot(3, 7);
    }
    ~Bench() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        if (ticker_.joinable()) ticker_.join();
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
    void fromHost(std::span<const uint8_t> b) {
        if (!ticked_) {
            unit.feed(b);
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
                if (!bytes.empty()) lastWait_ = Clock::now() - firstHeld_;
            }
            if (!bytes.empty()) unit.feed(bytes);
        }
    }
    Clock::duration lastWait() {
        std::lock_guard<std::mutex> hold(mutex_);
        return lastWait_;
    }

    bool ticked_;
    bool ok = false;
    FakeDevicePort editorPort;
    FakeDevicePort notifyPort;
    simunit::ServiceEndpoint unit{6};
    simunit::NotifySource source;
    simunit::EditorUnit model;
    Attach delegate;
    KasmoEditorService editor;
    KasmoNotifyService notify;
    std::mutex mutex_;
    std::vector<uint8_t> held_;
    Clock::time_point firstHeld_;
    Clock::duration lastWait_{};
    bool stop_ = false;
    std::thread ticker_;
};

void run(benchmark::State& state, bool ticked) {
    Bench b(ticked);
    if (!b.ok) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<double> total, host, wait;
    total.reserve(kRoundTrips);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phase(0, 9999);
    for (auto _ : state) {
        if (ticked) {
            // Requests come at any moment of the tick period.
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
            state.ResumeTiming();
        }
        const auto t0 = Clock::now();
        const int32_t rc = b.editor.setBlockParam(7, true, 1, JxVariant(float(total.size() % 100) / 100.0f));
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        if (rc != 0) {
            state.SkipWithError("request failed");
            return;
        }
        const double w = ticked ? std::chrono::duration<double, std::micro>(b.lastWait()).count() : 0.0;
        total.push_back(us);
        wait.push_back(w);
        host.push_back(us - w);
    }
    state.counters["total_p50_us"] = percentile(total, 0.50);
    state.counters["total_p99_us"] = percentile(total, 0.99);
    state.counters["host_p50_us"] = percentile(host, 0.50);
    state.counters["host_p99_us"] = percentile(host, 0.99);
    state.counters["tick_wait_p50_us"] = percentile(wait, 0.50);
    state.counters["tick_wait_p99_us"] = percentile(wait, 0.99);
}

void BM_SetBlockParamEarlyFlush(benchmark::State& state) { run(state, false); }
void BM_SetBlockParamOnTick(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_SetBlockParamEarlyFlush)->Iterations(kRoundTrips)->UseRealTime();
BENCHMARK(BM_SetBlockParamOnTick)->Iterations(kRoundTrips)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

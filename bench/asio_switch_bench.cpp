// The ASIO driver's running half against a scripted Vuvizuvivi and a unit
// written here: CPU per buffer switch (4 in, 4 out, an empty host callback;
// goals median <= 2 us, p99 <= 10 us), a simulated minute at 64 frames
// without a missed switch, and on the real clock the timer's jitter (p99
// under its 1 ms period) and the time from the unit's counter to the host's
// switch (median at most 1 ms). Exits 1 when a goal is missed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "BenchStats.h"
#include "FakeVuvizuvivi.h"
#include "platform/clock/Clock.h"
#include "platform/registry/Registry.h"
#include "platform/timers/Timers.h"

namespace {

using namespace asio_test;
namespace pa = platform::asio;
namespace clk = platform::clock;
namespace rg = vuvizuvivi::region;
using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> switches{0};
std::atomic<int64_t> lastSwitchNs{0};
void onSwitch(pa::AsioLong, pa::AsioBool) {
    switches.fetch_add(1, std::memory_order_relaxed);
    lastSwitchNs.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}
pa::AsioCallbacks host{&onSwitch, nullptr, nullptr, nullptr};

// The unit's side: one quantum of `frames` frames into every input ring.
struct Unit {
    uint8_t* region;
    uint32_t frame = 0;  // next ramp frame
    void quantum(uint32_t frames) {
        const uint32_t inputs = rg::load(region, rg::kInputCountAt);
        uint32_t w = rg::load(region, rg::kInputWriteAt);
        for (uint32_t c = 0; c < inputs; ++c) {
            const uint32_t rec = rg::inputRecordAt(c);
            const uint32_t size = rg::load(region, rec + rg::kInRingSize);
            uint8_t* ring = region + rg::load(region, rec + rg::kInRingOffset);
            uint32_t at = w;
            for (uint32_t k = 0; k < frames; ++k) {
                const uint32_t v = frame + k;
                ring[at] = static_cast<uint8_t>(v);
                ring[(at + 1) % size] = static_cast<uint8_t>(v >> 8);
                ring[(at + 2) % size] = static_cast<uint8_t>(v >> 16);
                at = (at + 3) % size;
            }
            if (c + 1 == inputs) w = at;
        }
        frame += frames;
        rg::store(region, rg::kInputWriteAt, w);
        rg::fetchAdd(region, rg::kInputEventsAt, 1);
    }
};

struct Rig {
    FakeVuvizuvivi fake;
    DriverRef d;
    std::vector<pa::AsioBufferInfo> infos;
    Unit unit{nullptr};
    explicit Rig(uint32_t frames) {
        for (int i = 0; i < 4; ++i) infos.push_back({1, i, {}});
        for (int i = 0; i < 4; ++i) infos.push_back({0, i, {}});
        fake.ppq = frames <= 64 ? 1 : 4;
        if (d->init(nullptr) != 1 || d->createBuffers(infos.data(), 8, static_cast<pa::AsioLong>(frames), &host) != 0 ||
            d->start() != 0) {
            std::abort();
        }
        unit.region = fake.region.data();
    }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * (v.size() - 1))];
}

}  // namespace

// One half of input arrives, one tick switches: the tick's cost per switch.
static void BM_SwitchCpu(benchmark::State& state) {
    platform::registry::useInMemory();
    clk::ScopedManual manual{0};  // the driver's own timer never fires
    const uint32_t frames = static_cast<uint32_t>(state.range(0));
    Rig rig(frames);
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : state) {
        state.PauseTiming();
        rig.unit.quantum(frames);
        state.ResumeTiming();
        const auto t0 = Clock::now();
        asio::AsioZuRovuzuziviDrv::onTimerTick(0, rig.d.d);
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
    }
    state.counters["median_us"] = percentile(ns, 0.5) / 1000;
    state.counters["p99_us"] = percentile(ns, 0.99) / 1000;
    const std::string at = " at " + std::to_string(frames) + " frames";
    benchstats::Goals::instance().check("switch CPU median" + at, percentile(ns, 0.5) / 1000, 2, "us", true);
    benchstats::Goals::instance().check("switch CPU p99" + at, percentile(ns, 0.99) / 1000, 10, "us", true);
    rig.d->stop();
}
BENCHMARK(BM_SwitchCpu)->Arg(64)->Arg(512);

// A minute of the unit's quanta (48 frames a millisecond) against a 1 ms
// tick at 64 frames: every half switches once, in order, none overwritten.
static void BM_SimulatedMinuteAt64(benchmark::State& state) {
    platform::registry::useInMemory();
    clk::ScopedManual manual{0};
    for (auto _ : state) {
        Rig rig(64);
        const uint64_t before = switches.load();
        for (int ms = 0; ms < 60000; ++ms) {
            rig.unit.quantum(48);
            asio::AsioZuRovuzuziviDrv::onTimerTick(0, rig.d.d);
        }
        const uint64_t made = switches.load() - before;
        const uint64_t expected = 60000ull * 48 / 64;
        state.counters["switches"] = static_cast<double>(made);
        state.counters["missed"] = static_cast<double>(expected - std::min(made, expected));
        benchstats::Goals::instance().check("switches missed in a simulated minute",
                                            static_cast<double>(expected - std::min(made, expected)), 0, "", true);
        rig.d->stop();
    }
}
BENCHMARK(BM_SimulatedMinuteAt64)->Iterations(1)->Unit(benchmark::kMillisecond);

// Real clock: the driver's own timer, a unit thread delivering 48 frames a
// millisecond, two seconds at 64 frames.
static void BM_RealClockTimerAt64(benchmark::State& state) {
    platform::registry::useInMemory();
    platform::timers::allowTimeCritical();  // as the driver module allows in a host
    for (auto _ : state) {
        Rig rig(64);
        std::vector<double> delays;
        std::atomic<bool> stopUnit{false};
        std::thread unit([&] {
            auto next = Clock::now();
            uint64_t seen = switches.load();

            int64_t completedAt = 0;
            uint32_t buffered = 0;
            while (!stopUnit.load()) {
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
                rig.unit.quantum(48);
                buffered += 48;
                if (buffered >= 64) {
                    buffered -= 64;
                    completedAt = Clock::now().time_since_epoch().count();
                    // The switch for this half, as soon as the host is called.
                    const auto deadline = Clock::now() + std::chrono::milliseconds(5);
                    while (switches.load() == seen && Clock::now() < deadline) std::this_thread::yield();
                    if (switches.load() != seen) {
                        delays.push_back(static_cast<double>(lastSwitchNs.load() - completedAt));
                        seen = switches.load();
                    }
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(2));
        stopUnit.store(true);
        unit.join();
        rig.d->stop();
        state.counters["counter_to_switch_median_ms"] = percentile(delays, 0.5) / 1e6;
        state.counters["counter_to_switch_p99_ms"] = percentile(delays, 0.99) / 1e6;
        state.counters["timer_period_ms"] = rig.d->timerPeriod();
        benchstats::Goals::instance().check("counter to switch median", percentile(delays, 0.5) / 1e6, 1, "ms", true);
    }
}
BENCHMARK(BM_RealClockTimerAt64)->Iterations(1)->Unit(benchmark::kMillisecond);

// Real clock: the periodic timer the driver ticks on, at its 1 ms period and
// with its flags (time-critical, allowed here as in a host that loads the
// driver): how far each period strays from 1 ms.
std::vector<int64_t> tickNs;
static void recordTick(uint32_t, void*) { tickNs.push_back(Clock::now().time_since_epoch().count()); }
static void BM_RealClockTimerJitter(benchmark::State& state) {
    platform::timers::allowTimeCritical();
    for (auto _ : state) {
        tickNs.clear();
        tickNs.reserve(4096);
        const uint32_t id = platform::timers::setEvent(1, 1, &recordTick, nullptr,
                                                       platform::timers::kTimerPeriodic |
                                                           platform::timers::kTimerKillSynchronous |
                                                           platform::timers::kTimerTimeCritical);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        platform::timers::killEvent(id);
        std::vector<double> jitter;
        for (size_t i = 1; i < tickNs.size(); ++i) jitter.push_back(std::abs(static_cast<double>(tickNs[i] - tickNs[i - 1]) - 1e6));
        state.counters["ticks"] = static_cast<double>(tickNs.size());
        state.counters["jitter_median_ms"] = percentile(jitter, 0.5) / 1e6;
        state.counters["jitter_p99_ms"] = percentile(jitter, 0.99) / 1e6;
        benchstats::Goals::instance().check("timer jitter p99", percentile(jitter, 0.99) / 1e6, 1, "ms");
    }
}
BENCHMARK(BM_RealClockTimerJitter)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return benchstats::runWithGoals(argc, argv); }

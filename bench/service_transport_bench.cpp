// Request round trips against the zero-latency simulated unit, and a stream
// of knob notifications through the Notify service's reader.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "BenchStats.h"
#include "corelib/serialization/JxMsgPack.h"
#include "services/KasmoNotifyService.h"
#include "services/testing/FakeDevicePort.h"
#include "simunit/ServiceUnit.h"

namespace {

// Measures the latency of single requests and the delivery and CPU cost of a notification stream,
// both over a FakeDevicePort. In the first, sendRequest goes out through the port to the simulated
// endpoint, whose answer is pushed back into the port and reaches the engine through
// handleMessage. In the second, a paced source pushes into the port and a counting delegate shows
// what came through.
class ReplyService : public KasmoServiceBase {
public:
    explicit ReplyService(devicelib::ports::IDevicePort* port) : KasmoServiceBase(nullptr, port, 0x210007, 1, 0) {}
    // Closes while this class's overrides are still in place; once the destructor body ends,
    // virtual calls no longer reach handleMessage.
    ~ReplyService() override { finalClose(); }
    int32_t handshake() override { return 0; }
    int32_t handleMessage(const ServiceFrameHeader& header, const uint8_t* body) override {
        JxVariant value;
        // A message without a body, or one for which readMsgPack returns 0, is passed over and 0
        // is still returned.
        if (body != nullptr && readMsgPack(body, header.length, value, false) != 0 && engine() != nullptr) {
            engine()->handleReply(value);
        }
        return 0;
    }
};

using benchstats::percentile;

// Host-side time only: the port hands bytes to the unit and back without a
// router, so there is no housekeeping tick to wait for on this path.
void BM_NilRequestRoundTrip(benchmark::State& state) {
    FakeDevicePort port;
    simunit::ServiceEndpoint unit(6);
    port.setUnit([&](std::span<const uint8_t> b) { unit.feed(b); });
    unit.setSender([&](std::vector<uint8_t> b) { port.push(b); });
    // Declared after the port and the unit, so it is destroyed, and with that closed, before
    // either of them goes.
    ReplyService service(&port);
    if (service.open() != 0) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<double> us;
    us.reserve(200000);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        JxVariant reply;
        const int32_t rc = service.engine()->sendRequest(6, 1, JxVariant(), reply);
        // The clock is read before push_back runs, so storing the sample isn't part of the sample.
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        if (rc != 0) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.counters["p50_us"] = percentile(us, 0.50);
    state.counters["p99_us"] = percentile(us, 0.99);
}
BENCHMARK(BM_NilRequestRoundTrip)->UseRealTime()->MinTime(2.0);

class Counting : public KasmoNotifySvcDelegate {
public:
    // Atomic because the benchmark thread polls it while notifications are still being delivered.
    std::atomic<uint32_t> knobs{0};
    void onFlowChanged(uint32_t, const JxVariant&) override { ++knobs; }
};

// 1000 code-30 notifications a second for 5 s.
void BM_KnobStream(benchmark::State& state) {
    for (auto _ : state) {
        FakeDevicePort port;
        Counting delegate;
        simunit::NotifySource source;
        source.setSender([&](std::vector<uint8_t> b) { port.push(b); });
        KasmoNotifyService notify(nullptr, &port, 0x210007, 1, 0, &delegate);
        notify.open();
        rusage r0{};
        getrusage(RUSAGE_SELF, &r0);
        const auto start = std::chrono::steady_clock::now();
        for (int ms = 0; ms < 5000; ++ms) {
            source.knobBurst(1);
            // Each deadline is counted from start, not from the last wake-up, so a late wake-up
            // doesn't shift the ones after it.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(ms + 1));
        }
        // Gives late notifications 1000 sleeps of at least 1 ms to arrive, and stops early once
        // all 5000 are counted.
        for (int i = 0; i < 1000 && delegate.knobs.load() < 5000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        rusage r1{};
        getrusage(RUSAGE_SELF, &r1);
        // The microsecond difference may be negative and still adds up: from 1.9 s to 2.1 s gives
        // 1 - 0.8 = 0.2 s. The figure covers the whole process, the sending loop included.
        const double cpu = double(r1.ru_utime.tv_sec - r0.ru_utime.tv_sec + r1.ru_stime.tv_sec - r0.ru_stime.tv_sec) +
                           double(r1.ru_utime.tv_usec - r0.ru_utime.tv_usec + r1.ru_stime.tv_usec - r0.ru_stime.tv_usec) / 1e6;
        state.counters["delivered"] = delegate.knobs.load();
        state.counters["dropped"] = 5000 - delegate.knobs.load();
        state.counters["cpu_percent"] = 100.0 * cpu / 5.0;
        notify.close();
    }
}
BENCHMARK(BM_KnobStream)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

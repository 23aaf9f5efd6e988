// The Vuvizuvivi's costs on the real-time clock, with the Vuvizuvivi and its
// Kasmo back-end loaded by dlopen and the USB audio driver on the simulated
// unit in this process:
// - an IM_AUDIO_GET_FORMAT round trip through the Vuvizuvivi, the back-end,
//   the device-I/O bridge and the driver (goal: median at most 20 us, p99 at
//   most 100 us), beside the same request sent straight to the driver;
// - callback latency, from sending the record the driver hands to the
//   pending callback read to the registered function (goal: median at most
//   50 us);
// - opening and closing a pipe (back-end load, handles, callback thread).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DriverOnUnit.h"
#include "driverprotocol/Protocol.h"
#include "platform/clock/Clock.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/WdfHost.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace {

namespace dio = platform::deviceio;
using namespace vuvizuvivi;
using Clock = std::chrono::steady_clock;

// The driver on the unit, with the Vuvizuvivi loaded and the unit listed.
class Rig : public DriverOnUnit {
public:
    Rig() {
        if (!started()) return;
        if (loadVuvizuvivi(lib_) != 0 || lib_.init() < 0) return;
        int32_t count = 0;
        int32_t size = 0;
        if (lib_.getDescriptorCount(&count, &size) != 0 || count != 1) return;
        VuvizuviviDeviceDescriptor descriptor{};
        if (lib_.getDescriptors(&descriptor, sizeof descriptor) != 0) return;
        number_ = descriptor.deviceNumber;
        interfacePath_ = host().interfacePaths(device()).at(0);
        ready_ = true;
    }
    ~Rig() {
        if (lib_.module) {
            lib_.cleanup();
            unloadVuvizuvivi(lib_);
        }
    }
    bool ready() const { return ready_; }
    VuvizuviviLibrary& lib() { return lib_; }
    uint32_t number() const { return number_; }
    const std::string& interfacePath() const { return interfacePath_; }

private:
    VuvizuviviLibrary lib_;
    uint32_t number_ = 0;
    std::string interfacePath_;
    bool ready_ = false;
};

std::vector<uint8_t> request(uint32_t id, std::vector<uint32_t> words = {}) {
    std::vector<uint8_t> m(12 + 4 * words.size());
    writeU32(m.data(), static_cast<uint32_t>(m.size()));
    writeU32(m.data() + 4, id);
    for (size_t i = 0; i < words.size(); ++i) writeU32(m.data() + 12 + 4 * i, words[i]);
    return m;
}

// Median and 99th percentile of the samples, in microseconds, as counters.
void reportPercentiles(benchmark::State& state, std::vector<double>& samplesUs) {
    if (samplesUs.empty()) return;
    std::sort(samplesUs.begin(), samplesUs.end());
    const auto at = [&](double q) { return samplesUs[std::min(samplesUs.size() - 1, size_t(q * samplesUs.size()))]; };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
}

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

static void BM_VuvizuviviMessageGetFormat(benchmark::State& state) {
    Rig rig;
    VuvizuviviPipe pipe = nullptr;
    if (!rig.ready() || rig.lib().openPipe(rig.number(), &pipe) != 0) {
        state.SkipWithError("no pipe to the simulated unit");
        return;
    }
    const std::vector<uint8_t> m = request(IM_AUDIO_GET_FORMAT);
    uint8_t reply[64];
    uint32_t bytes = 0;
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = Clock::now();
        rig.lib().message(pipe, m.data(), reply, sizeof reply, &bytes);
        samples.push_back(since(start));
    }
    if (readU32(reply + 4) != IM_AUDIO_GET_FORMAT) state.SkipWithError("no reply");
    rig.lib().closePipe(pipe);
    reportPercentiles(state, samples);
}
BENCHMARK(BM_VuvizuviviMessageGetFormat)->MinTime(2.0);

// The baseline: the same request straight through the device-I/O bridge.
static void BM_DirectDeviceIoControlGetFormat(benchmark::State& state) {
    Rig rig;
    HANDLE h = rig.ready() ? dio::CreateFileA(rig.interfacePath().c_str(), dio::GENERIC_READ | dio::GENERIC_WRITE,
                                              dio::FILE_SHARE_READ | dio::FILE_SHARE_WRITE, nullptr,
                                              dio::OPEN_EXISTING, 0, nullptr)
                           : dio::INVALID_HANDLE_VALUE;
    if (h == dio::INVALID_HANDLE_VALUE) {
        state.SkipWithError("driver not reachable");
        return;
    }
    std::vector<uint8_t> m = request(IM_AUDIO_GET_FORMAT);
    uint8_t reply[64];
    dio::DWORD returned = 0;
    std::vector<double> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = Clock::now();
        dio::DeviceIoControl(h, JX_IOCTL_MESSAGE, m.data(), static_cast<uint32_t>(m.size()), reply, sizeof reply,
                             &returned, nullptr);
        samples.push_back(since(start));
    }
    if (readU32(reply + 4) != IM_AUDIO_GET_FORMAT) state.SkipWithError("no reply");
    dio::CloseHandle(h);
    reportPercentiles(state, samples);
}
BENCHMARK(BM_DirectDeviceIoControlGetFormat)->MinTime(2.0);

namespace {
struct Arrival {
    std::atomic<int64_t> at{0};   // steady-clock nanoseconds of the last callback
    static void record(void* context, const void*) {
        static_cast<Arrival*>(context)->at.store(Clock::now().time_since_epoch().count());
    }
};
}  // namespace

static void BM_CallbackLatency(benchmark::State& state) {
    Rig rig;
    VuvizuviviPipe pipe = nullptr;
    Arrival arrival;
    if (!rig.ready() || rig.lib().openPipe(rig.number(), &pipe) != 0 ||
        rig.lib().registerCallback(pipe, Arrival::record, &arrival, IM_ASIO_CALLBACK, 0) != 0) {
        state.SkipWithError("no pipe to the simulated unit");
        return;
    }
    const std::vector<uint8_t> m = request(IM_SIMULATE_CALLBACK, {16, IM_ASIO_CALLBACK, 0, 5});
    std::vector<double> samples;
    int missed = 0;
    for (auto _ : state) {
        arrival.at = 0;
        const auto start = Clock::now();
        rig.lib().message(pipe, m.data(), nullptr, 0, nullptr);
        // The record reaches only a read already pending: a miss is counted, not timed.
        const auto give_up = start + std::chrono::milliseconds(100);
        while (arrival.at.load() == 0 && Clock::now() < give_up) {
        }
        const int64_t at = arrival.at.load();
        if (at == 0) {
            ++missed;
        } else {
            samples.push_back((at - start.time_since_epoch().count()) / 1000.0);
        }
        state.PauseTiming();
        // Let the callback thread issue its next read.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.ResumeTiming();
    }
    rig.lib().registerCallback(pipe, nullptr, nullptr, IM_ASIO_CALLBACK, 0);
    rig.lib().closePipe(pipe);
    state.counters["missed"] = missed;
    reportPercentiles(state, samples);
}
BENCHMARK(BM_CallbackLatency)->Iterations(5000);

static void BM_PipeOpenClose(benchmark::State& state) {
    Rig rig;
    if (!rig.ready()) {
        state.SkipWithError("simulated unit not listed");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        VuvizuviviPipe pipe = nullptr;
        if (rig.lib().openPipe(rig.number(), &pipe) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        rig.lib().closePipe(pipe);
        samples.push_back(since(start));
    }
    reportPercentiles(state, samples);
}
BENCHMARK(BM_PipeOpenClose)->MinTime(2.0);

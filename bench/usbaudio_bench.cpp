// The USB audio driver's costs: the base engine's decode and encode of one
// quantum, as CPU per millisecond of audio per channel (goal: under 1 us),
// and an IM_DEBUG_LOOPBACK round trip through platform/deviceio to the
// driver on the simulated unit (goal: median at most 10 us).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "IsoTransferSlot.h"
#include "UnitDriver.h"
#include "driverprotocol/Protocol.h"
#include "drivers/usbaudio/Frame.h"
#include "drivers/usbaudio/UsbDeviceBase.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/WdfHost.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"

namespace dio = platform::deviceio;

namespace {

// The base engine's format: 24-bit samples, packed, two channels.
class BaseEngine : public usbaudio::UsbDeviceBase {
public:
    BaseEngine() : UsbDeviceBase(nullptr) {}
    // Serves no messages.
    NTSTATUS declareSupportedMessages() override { return STATUS_SUCCESS; }
    NTSTATUS routeMessage(uint32_t, const usbaudio::MessageArgs& a) override {
        *a.information = 0;
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    uint32_t channels() const { return captureChannels_; }
};

}  // namespace

// One high-speed quantum of one millisecond: eight packets of six frames.
static void BM_DecodeEncodeOneMillisecond(benchmark::State& state) {
    auto engine = std::make_unique<BaseEngine>();
    const uint32_t channels = engine->channels();
    constexpr uint32_t kPackets = 8, kFrames = 6, kFrameBytes = 6;
    IsoTransferSlot quantum(kPackets, 64, kFrames * kFrameBytes, kPackets * 64);
    std::vector<std::vector<uint8_t>> buffers(channels, std::vector<uint8_t>(kPackets * kFrames * 3));
    usbaudio::AudioBlock block{};
    for (uint32_t c = 0; c < channels; ++c) {
        block.capture[c] = buffers[c].data();
        block.playback[c] = buffers[c].data();
    }
    for (auto _ : state) {
        engine->decodeCapture(&quantum.slot, &block);
        engine->encodePlayback(&quantum.slot, &block);
        benchmark::DoNotOptimize(quantum.out.data());
    }
    // Seconds of CPU per millisecond of audio per channel.
    state.counters["per_ms_per_channel"] =
        benchmark::Counter(static_cast<double>(channels), benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
    engine.reset();
    platform::kernel::takeViolations();
}
BENCHMARK(BM_DecodeEncodeOneMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

static void BM_DebugLoopbackRoundTrip(benchmark::State& state) {
    platform::usbsim::Bus bus;
    simunit::UnitUsbFace unit(platform::usbsim::Speed::High);
    simunit::UnitAudioFace audio(unit.device(), simunit::UnitClock());
    unit.plug(bus);
    auto source = std::make_unique<platform::usbtarget::DeviceIoSource>(bus);
    {
        platform::wdf::DriverHost host;
        WDFDEVICE device = nullptr;
        if (!startDriverOnUnit(state, host, KASMO_USBAUDIO_TEST_DRIVER, &device)) return;
        const std::string path = host.interfacePaths(device).at(0);
        HANDLE h = dio::CreateFileA(path.c_str(), 0, 0, nullptr, dio::OPEN_EXISTING, 0, nullptr);
        uint8_t message[32]{};
        vuvizuvivi::writeU32(message, sizeof message);
        vuvizuvivi::writeU32(message + 4, vuvizuvivi::IM_DEBUG_LOOPBACK);
        uint8_t reply[64];
        dio::DWORD returned = 0;
        for (auto _ : state) {
            dio::DeviceIoControl(h, vuvizuvivi::JX_IOCTL_MESSAGE, message, sizeof message, reply, sizeof reply,
                                 &returned, nullptr);
            benchmark::DoNotOptimize(reply);
        }
        if (returned != sizeof message) {
            state.SkipWithError("no echo");
        }
        dio::CloseHandle(h);
        host.unload();
    }
    source.reset();
    bus.stopScheduler();
}
BENCHMARK(BM_DebugLoopbackRoundTrip)->Repetitions(9)->ReportAggregatesOnly(true);

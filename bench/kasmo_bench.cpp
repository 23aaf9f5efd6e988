// The supported family's costs. processQuantum as CPU per millisecond of
// audio per channel, median, p99 and max over 100000 quanta: the worst case
// (six packets per quantum at high speed, every microframe 7 frames, ASIO
// at 96 kHz and 24 bits, AVStream at 44.1 kHz and 16 bits; goal: the
// quantum under 10 % of its 6 ms) and the 48 kHz passthrough (goal: under
// 2 us per ms per channel). The clients stand in for the real ones by
// copying what they capture to what they play, so the figures are the
// family's own path: decoding, converters, mix and encoding. MIDI: short
// messages a second through the shipped driver to the simulated unit, one
// write in flight.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "UnitDriver.h"
#include "driverprotocol/DeviceControl.h"
#include "drivers/usbaudio/AudioClient.h"
#include "drivers/usbaudio/KasmoDevice.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/WdfHost.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitMidiFace.h"
#include "simunit/UnitUsbFace.h"

using namespace usbaudio;

namespace {

template <typename Base>
class Copying : public Base {
public:
    explicit Copying(UsbDeviceBase* device) : Base(device, 4, 4) {}
    bool isRunning() const override { return true; }
    bool processQuantum(AudioBlock* b) override {
        const uint32_t bytes = b->frames * (bits / 8);
        for (uint32_t c = 0; c < 4; ++c) {
            std::memcpy(b->playback[c], b->capture[c], bytes);
        }
        return true;
    }
    uint32_t bits = 24;
};

class Family : public KasmoDevice {
public:
    Family(uint32_t packets, uint32_t frames) : KasmoDevice(nullptr), packets_(packets) {
        endpoint_.wMaxPacketSize = 112;
        isoInEndpoint_ = &endpoint_;
        highSpeed_ = 1;
        fifoReady_ = outLengths_.create(48 * 4 + 4);
        clientLock_.create();
        urbBytes_.resize(sizeof(URB_ISOCH_TRANSFER) + packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
        auto* urb = reinterpret_cast<URB_ISOCH_TRANSFER*>(urbBytes_.data());
        urb->NumberOfPackets = packets;
        in_.resize(packets * 112);
        out_.resize(packets * 112);
        for (size_t i = 0; i < in_.size(); ++i) {
            in_[i] = static_cast<uint8_t>(i * 13 + 5);
        }
        for (uint32_t p = 0; p < packets; ++p) {
            urb->IsoPacket[p].Offset = p * 112;
            urb->IsoPacket[p].Length = frames * kFrameBytes;
        }
        slot_.in.urb = urb;
        slot_.in.buffer = in_.data();
        slot_.in.bufferLength = static_cast<uint32_t>(in_.size());
        slot_.out.buffer = out_.data();
        slot_.out.bufferLength = static_cast<uint32_t>(out_.size());
    }
    void addAsio(float rate) {
        asioClient_ = new Copying<AsioClient>(this);
        setClientFormat(AUDIO_CLIENT_ASIO, AudioFormat{rate, 1, 24, 0, 3, {0, 0, 0}});
    }
    void addAvstream(float rate, uint32_t bits) {
        auto* c = new Copying<AvstreamClient>(this);
        c->bits = bits;
        avstreamClient_ = c;
        setClientFormat(AUDIO_CLIENT_AVSTREAM, AudioFormat{rate, 1, bits, 0, bits / 8, {0, 0, 0}});
        renderGain_[1] = static_cast<uint32_t>(-6 * 65536);  // a gain to apply
    }
    void quantum() {
        processQuantum(&slot_, false);
        // Consume the playback lengths as the engine would.
        for (uint32_t p = 0; p < packets_; ++p) {
            outPacketLength();
        }
    }

private:
    USB_ENDPOINT_DESCRIPTOR endpoint_{};
    uint32_t packets_;
    std::vector<uint8_t> urbBytes_, in_, out_;
    TransferSlot slot_{};
};

double threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Each iteration is one quantum; the counters are per millisecond of audio
// per channel, in microseconds.
void measureQuanta(benchmark::State& state, Family& family, double audioMs) {
    std::vector<double> ns;
    ns.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        const double t0 = threadCpuNs();
        family.quantum();
        ns.push_back(threadCpuNs() - t0);
    }
    std::sort(ns.begin(), ns.end());
    const double scale = 1e-3 / (audioMs * 4);
    state.counters["median_us_per_ms_ch"] = ns[ns.size() / 2] * scale;
    state.counters["p99_us_per_ms_ch"] = ns[ns.size() * 99 / 100] * scale;
    state.counters["max_us_per_ms_ch"] = ns.back() * scale;
    state.counters["median_quantum_us"] = ns[ns.size() / 2] * 1e-3;
}

}  // namespace

static void BM_ProcessQuantumWorstCase(benchmark::State& state) {
    auto family = std::make_unique<Family>(48, 7);  // 336 frames: 7 ms of audio in a 6 ms quantum
    family->addAsio(96000.0f);
    family->addAvstream(44100.0f, 16);
    measureQuanta(state, *family, 336.0 / 48.0);
    family.reset();
    platform::kernel::takeViolations();
}
BENCHMARK(BM_ProcessQuantumWorstCase)->Iterations(100000)->Unit(benchmark::kMicrosecond);

static void BM_ProcessQuantumPassthrough48k(benchmark::State& state) {
    auto family = std::make_unique<Family>(16, 6);  // two packets per quantum: 2 ms
    family->addAsio(48000.0f);
    measureQuanta(state, *family, 2.0);
    family.reset();
    platform::kernel::takeViolations();
}
BENCHMARK(BM_ProcessQuantumPassthrough48k)->Iterations(100000)->Unit(benchmark::kMicrosecond);

// Note-on records through the internal request to the shipped driver, each
// answered once its write is back, out on the bulk pipe to the unit.
static void BM_MidiShortMessages(benchmark::State& state) {
    platform::usbsim::Bus bus;
    simunit::UnitUsbFace unit(platform::usbsim::Speed::High);
    simunit::UnitAudioFace audio(unit.device(), simunit::UnitClock());
    unit.plug(bus);
    simunit::UnitMidiFace midi(unit);
    auto source = std::make_unique<platform::usbtarget::DeviceIoSource>(bus);
    {
        platform::wdf::DriverHost host(2);
        WDFDEVICE device = nullptr;
        if (!startDriverOnUnit(state, host, KASMO_USBAUDIO_DRIVER, &device)) return;
        uint8_t record[11] = {1, 0, 0, 0, 0, 0, 0, 0, 0x90, 0x3C, 0x64};
        uint64_t sent = 0;
        uint64_t failed = 0;
        size_t received = 0;
        for (auto _ : state) {
            record[9] = static_cast<uint8_t>(sent & 0x7F);
            uint32_t returned = 0;
            const NTSTATUS s = host.sendInternal(device, internal::JX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER,
                                                 record, sizeof record, nullptr, 0, &returned);
            failed += NT_SUCCESS(s) ? 0 : 1;
            if (++sent % 32 == 0) {  // the unit holds 64 OUT transfers before it NAKs
                midi.collect();
                received += midi.messages().size();
                failed += midi.faults().size();
                midi.clear();
            }
        }
        midi.collect();
        received += midi.messages().size();
        failed += midi.faults().size();
        if (failed != 0 || received != sent) {
            state.SkipWithError("messages lost or refused");
        }
        state.SetItemsProcessed(static_cast<int64_t>(sent));
        host.unload();
    }
    source.reset();
    bus.stopScheduler();
}
BENCHMARK(BM_MidiShortMessages)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

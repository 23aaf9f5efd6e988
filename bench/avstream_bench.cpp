// The AVStream driver's costs: the render and capture pins' Process for one
// 10 ms frame at 4 channels, 24 bits, 48 kHz (copy plus request; goal:
// median at most 5 us each), a synchronous internal request down to the USB
// audio driver on the simulated unit (goal: at most 10 us), and a simulated
// minute of capture and render through the whole stack in discrete time
// (goal: no frame lost, at most 10 s).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "UnitDriver.h"
#include "driverprotocol/DeviceControl.h"
#include "platform/clock/Clock.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/ks/FrameworkLower.h"
#include "platform/ks/KsHost.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/WdfHost.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"

namespace {

namespace ks = platform::ks;
namespace dio = platform::deviceio;
namespace clk = platform::clock;
using namespace usbaudio::internal;

constexpr uint32_t kFrame = 5760;

// The USB audio driver reduced to what the pins' Process needs: the shared
// buffer, render bytes taken at once, thresholds and stream pointers done.
class InstantLower : public ks::LowerDevice {
public:
    NTSTATUS dispatch(PIRP irp) override {
        ks::PIO_STACK_LOCATION s = ks::IoGetCurrentIrpStackLocation(irp);
        ULONG_PTR info = 0;
        const ULONG out = s->DeviceIoControl.OutputBufferLength;
        const ULONG code = s->DeviceIoControl.IoControlCode;
        if (code == JX_IOCTL_MESSAGE) {
            AvsmHeader h;
            memcpy(&h, irp->SystemBuffer, sizeof h);
            if (h.id == AVSM_GET_PID && out >= sizeof(AvsmPidReply)) {
                AvsmPidReply r{{16, h.id, 0}, 0x4247};
                memcpy(irp->SystemBuffer, &r, sizeof r);
                info = sizeof r;
            } else if (h.id == AVSM_GET_SHARED_BUFFER && out >= sizeof(AvsmSharedBufferReply)) {
                AvsmSharedBufferReply r{{24, h.id, 0}, static_cast<uint32_t>(buffer.size()),
                                        reinterpret_cast<uintptr_t>(buffer.data())};
                memcpy(irp->SystemBuffer, &r, sizeof r);
                info = sizeof r;
            }
        } else if (code == JX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER) {
            auto* h = reinterpret_cast<AvstreamRingHeader*>(buffer.data() + buffer.size() / 2);
            h->readIndex = h->writeIndex;  // played at once
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = info;
        ks::IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }
    AvstreamRingHeader* capture() { return reinterpret_cast<AvstreamRingHeader*>(buffer.data()); }
    std::vector<uint8_t> buffer = std::vector<uint8_t>(2 * 0x200000, 0);
};

std::vector<uint8_t> format4x24() {
    std::vector<uint8_t> f(104, 0);
    ks::KSDATAFORMAT h{104, 0, 12, 0, ks::KSDATAFORMAT_TYPE_AUDIO, ks::KSDATAFORMAT_SUBTYPE_PCM,
                       ks::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    ks::WAVEFORMATEX w{ks::WAVE_FORMAT_PCM, 4, 48000, 576000, 12, 24, 22};
    memcpy(f.data(), &h, sizeof h);
    memcpy(f.data() + 64, &w, sizeof w);
    return f;
}

struct PinRig {
    ks::KsHost host;
    std::shared_ptr<InstantLower> lower = std::make_shared<InstantLower>();
    ks::PKSDEVICE device = nullptr;
    ks::PFILE_OBJECT filter = nullptr, pin = nullptr;

    bool open(const std::u16string& name) {
        const std::vector<uint8_t> f = format4x24();
        return host.load(KASMO_AVSTREAM_DRIVER) == STATUS_SUCCESS && host.addDevice(lower, &device) == STATUS_SUCCESS &&
               host.start(device) == STATUS_SUCCESS && host.create(device, name, &filter) == STATUS_SUCCESS &&
               host.createPin(device, filter, 0, f.data(), 104, &pin) == STATUS_SUCCESS &&
               host.setPinState(device, pin, ks::KSSTATE_RUN) == STATUS_SUCCESS;
    }
    ~PinRig() {
        if (pin) {
            host.setPinState(device, pin, ks::KSSTATE_STOP);
            host.close(device, pin);
        }
        if (filter) host.close(device, filter);
        host.unload();
        platform::kernel::stopDispatchWorkers();
        platform::kernel::takeViolations();
    }
};

}  // namespace

// One frame arriving at the running render pin: Process copies it into the
// ring and sends its request; the request's completion releases the frame.
static void BM_RenderProcessOneFrame(benchmark::State& state) {
    PinRig rig;
    if (!rig.open(u"\\AudioRender")) {
        state.SkipWithError("render pin not running");
        return;
    }
    std::vector<uint8_t> frame(kFrame, 0x3C);
    for (auto _ : state) {
        rig.host.submitFrame(rig.pin, frame.data(), kFrame, kFrame, nullptr);
        benchmark::DoNotOptimize(rig.host.takeCompletedFrames(rig.pin));
    }
}
BENCHMARK(BM_RenderProcessOneFrame)->Repetitions(9)->ReportAggregatesOnly(true);

// One frame of room arriving at the running capture pin with more than a
// frame in the ring: Process fills it and it completes.
static void BM_CaptureProcessOneFrame(benchmark::State& state) {
    PinRig rig;
    if (!rig.open(u"\\GLOBAL")) {
        state.SkipWithError("capture pin not running");
        return;
    }
    AvstreamRingHeader* h = rig.lower->capture();
    for (auto _ : state) {
        h->writeIndex = (h->readIndex + kFrame + 12) % 576000;  // the unit's bytes, a sample ahead
        rig.host.submitFrame(rig.pin, nullptr, 0, kFrame, nullptr);
        benchmark::DoNotOptimize(rig.host.takeCompletedFrames(rig.pin));
    }
}
BENCHMARK(BM_CaptureProcessOneFrame)->Repetitions(9)->ReportAggregatesOnly(true);

namespace {

// The whole stack: the simulated unit, the USB audio driver, the AVStream
// driver above it.
struct StackRig {
    platform::usbsim::Bus bus;
    simunit::UnitUsbFace unit{platform::usbsim::Speed::High};
    simunit::UnitAudioFace audio{unit.device(), simunit::UnitClock()};
    std::unique_ptr<platform::usbtarget::DeviceIoSource> source;
    std::unique_ptr<platform::wdf::DriverHost> host;
    ks::KsHost avstream;
    WDFDEVICE device = nullptr;
    ks::PKSDEVICE top = nullptr;

    bool start() {
        unit.plug(bus);
        source = std::make_unique<platform::usbtarget::DeviceIoSource>(bus);
        host = std::make_unique<platform::wdf::DriverHost>(2);
        return startDriverOnUnit(*host, KASMO_USBAUDIO_DRIVER, &device) &&
               avstream.load(KASMO_AVSTREAM_DRIVER) == STATUS_SUCCESS &&
               avstream.addDevice(ks::makeFrameworkLower(*host, device), &top) == STATUS_SUCCESS &&
               avstream.start(top) == STATUS_SUCCESS;
    }
    ks::PFILE_OBJECT open(const std::u16string& name, ks::PFILE_OBJECT* filter) {
        const std::vector<uint8_t> f = format4x24();
        ks::PFILE_OBJECT pin = nullptr;
        if (avstream.create(top, name, filter) != STATUS_SUCCESS ||
            avstream.createPin(top, *filter, 0, f.data(), 104, &pin) != STATUS_SUCCESS) {
            return nullptr;
        }
        avstream.setPinState(top, pin, ks::KSSTATE_RUN);
        return pin;
    }
    ~StackRig() {
        avstream.unload();
        if (host) host->unload();
        host.reset();
        source.reset();
        bus.stopScheduler();
        platform::kernel::stopDispatchWorkers();
        platform::usbtarget::releaseAll();
        platform::kernel::takeViolations();
    }
};

}  // namespace

// A mute set on the capture filter: one synchronous internal request down
// to the USB audio driver and back (real clock).
static void BM_SynchronousInternalRequest(benchmark::State& state) {
    StackRig rig;
    if (!rig.start()) {
        state.SkipWithError("stack not started");
        return;
    }
    ks::PFILE_OBJECT filter = nullptr;
    rig.avstream.create(rig.top, u"\\GLOBAL", &filter);
    ks::KSNODEPROPERTY_AUDIO_CHANNEL p{{{ks::KSPROPSETID_Audio, ks::KSPROPERTY_AUDIO_MUTE,
                                         ks::KSPROPERTY_TYPE_SET | ks::KSPROPERTY_TYPE_TOPOLOGY},
                                        1, 0},
                                       0, 0};
    int32_t value = 0;
    for (auto _ : state) {
        value ^= 1;
        if (rig.avstream.property(rig.top, filter, &p, sizeof p, &value, sizeof value, nullptr) != STATUS_SUCCESS) {
            state.SkipWithError("set refused");
            break;
        }
    }
    rig.avstream.close(rig.top, filter);
}
BENCHMARK(BM_SynchronousInternalRequest)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// A minute of capture and render at once in discrete time: every capture
// frame continues the unit's ramp, every render frame reaches the unit.
static void BM_SimulatedMinuteOfCaptureAndRender(benchmark::State& state) {
    for (auto _ : state) {
        clk::ScopedDiscrete discrete(0);
        uint64_t capturedFrames = 0, captureBreaks = 0;
        simunit::CheckingSink::Report report{};
        {
            clk::SimulationThread me;
            StackRig rig;
            if (!rig.start()) {
                state.SkipWithError("stack not started");
                break;
            }
            ks::PFILE_OBJECT cf = nullptr, rf = nullptr;
            ks::PFILE_OBJECT capture = rig.open(u"\\GLOBAL", &cf);
            ks::PFILE_OBJECT render = rig.open(u"\\AudioRender", &rf);
            if (!capture || !render) {
                state.SkipWithError("pins not open");
                break;
            }
            for (int i = 0; i < 8; ++i) rig.avstream.submitFrame(capture, nullptr, 0, kFrame, nullptr);
            uint64_t rendered = 0;
            bool begun = false;
            uint32_t next = 0;
            std::vector<uint8_t> frame(kFrame);
            for (int ms = 0; ms < 60000; ms += 10) {
                while (rig.avstream.queuedFrames(render) < 4) {
                    for (uint32_t i = 0; i < kFrame; i += 12, ++rendered) {
                        for (int c = 0; c < 4; ++c) {
                            const uint32_t s = simunit::rampSample(rendered, c);
                            memcpy(frame.data() + i + 3 * c, &s, 3);
                        }
                    }
                    rig.avstream.submitFrame(render, frame.data(), kFrame, kFrame, nullptr);
                }
                clk::sleepMs(10);
                rig.avstream.takeCompletedFrames(render);
                for (const auto& f : rig.avstream.takeCompletedFrames(capture)) {
                    for (uint32_t i = 0; i + 3 <= f.data.size(); i += 12) {
                        const uint32_t s = f.data[i] | f.data[i + 1] << 8 | f.data[i + 2] << 16;
                        captureBreaks += begun && s != next;
                        begun = true;
                        next = (s + 1) & 0xFFFFFF;
                    }
                    ++capturedFrames;
                    rig.avstream.submitFrame(capture, nullptr, 0, kFrame, nullptr);
                }
            }
            report = rig.audio.sink().report();
            rig.avstream.setPinState(rig.top, capture, ks::KSSTATE_STOP);
            rig.avstream.setPinState(rig.top, render, ks::KSSTATE_STOP);
            rig.avstream.close(rig.top, capture);
            rig.avstream.close(rig.top, render);
            rig.avstream.close(rig.top, cf);
            rig.avstream.close(rig.top, rf);
        }
        state.counters["capture_frames"] = static_cast<double>(capturedFrames);
        state.counters["capture_breaks"] = static_cast<double>(captureBreaks);
        state.counters["render_ramp_frames"] = static_cast<double>(report.rampFrames);
        state.counters["render_lost"] = static_cast<double>(report.lost + report.broken + report.stale);
        state.counters["render_silent"] = static_cast<double>(report.silentFrames);
    }
}
BENCHMARK(BM_SimulatedMinuteOfCaptureAndRender)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

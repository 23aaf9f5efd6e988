// MIDI through the whole stack on the real clock, the unit at high speed:
// short messages from the client's frames to the unit's bulk OUT endpoint,
// one at a time (the round-trip bound) and queued (goal: at least 5000 a
// second with one bulk write in flight), a message
// from the unit's bulk IN endpoint into a client's frame (goal: median at
// most 1 ms), and a 2040-byte System Exclusive message each way (reported).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "UnitDriver.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/ks/FrameworkLower.h"
#include "platform/ks/KsHost.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/WdfHost.h"
#include "simunit/UnitMidiFace.h"
#include "simunit/UnitUsbFace.h"

namespace {

namespace ks = platform::ks;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

Bytes musicFormat() {
    Bytes f(sizeof(ks::KSDATAFORMAT), 0);
    const ks::KSDATAFORMAT h{sizeof(ks::KSDATAFORMAT), 0, 0, 0, ks::KSDATAFORMAT_TYPE_MUSIC,
                             ks::KSDATAFORMAT_SUBTYPE_MIDI, ks::KSDATAFORMAT_SPECIFIER_NONE};
    memcpy(f.data(), &h, sizeof h);
    return f;
}

Bytes eventFrame(const Bytes& message) {
    Bytes frame(8 + ((message.size() + 3) & ~size_t{3}), 0);
    const uint32_t head[2] = {0, static_cast<uint32_t>(message.size())};
    memcpy(frame.data(), head, 8);
    memcpy(frame.data() + 8, message.data(), message.size());
    return frame;
}

Bytes sysEx2040() {
    Bytes m(2040);
    m.front() = 0xF0;
    for (size_t i = 1; i + 1 < m.size(); ++i) m[i] = static_cast<uint8_t>(i & 0x7F);
    m.back() = 0xF7;
    return m;
}

struct MidiRig {
    platform::usbsim::Bus bus;
    simunit::UnitUsbFace unit{platform::usbsim::Speed::High};
    simunit::UnitMidiFace midi{unit};
    std::unique_ptr<platform::usbtarget::DeviceIoSource> source;
    std::unique_ptr<platform::wdf::DriverHost> host;
    ks::KsHost avstream;
    WDFDEVICE device = nullptr;
    ks::PKSDEVICE top = nullptr;
    std::vector<ks::PFILE_OBJECT> files;

    bool start() {
        unit.plug(bus);
        source = std::make_unique<platform::usbtarget::DeviceIoSource>(bus);
        host = std::make_unique<platform::wdf::DriverHost>(2);
        return startDriverOnUnit(*host, KASMO_USBAUDIO_DRIVER, &device) &&
               avstream.load(KASMO_AVSTREAM_DRIVER) == STATUS_SUCCESS &&
               avstream.addDevice(ks::makeFrameworkLower(*host, device), &top) == STATUS_SUCCESS &&
               avstream.start(top) == STATUS_SUCCESS;
    }
    ks::PFILE_OBJECT open(const std::u16string& name) {
        ks::PFILE_OBJECT filter = nullptr, pin = nullptr;
        const Bytes f = musicFormat();
        if (avstream.create(top, name, &filter) != STATUS_SUCCESS) return nullptr;
        files.push_back(filter);
        if (avstream.createPin(top, filter, 0, f.data(), static_cast<ULONG>(f.size()), &pin) != STATUS_SUCCESS) {
            return nullptr;
        }
        files.push_back(pin);
        avstream.setPinState(top, pin, ks::KSSTATE_RUN);
        return pin;
    }
    // The unit's decoded messages once there are n (false after 5 s).
    bool unitHas(size_t n) {
        const auto until = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            midi.collect();
            if (midi.messages().size() >= n) return true;
            if (Clock::now() > until) return false;
            std::this_thread::yield();
        }
    }
    // The bytes of the next completed frames of pin, once there are n.
    bool capturedBytes(ks::PFILE_OBJECT pin, size_t n) {
        const auto until = Clock::now() + std::chrono::seconds(5);
        size_t got = 0;
        while (got < n) {
            for (const auto& f : avstream.takeCompletedFrames(pin)) got += f.data.size() >= 8 ? f.data.size() - 8 : 0;
            if (Clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }
    ~MidiRig() {
        for (auto it = files.rbegin(); it != files.rend(); ++it) avstream.close(top, *it);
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

// Starts the rig and runs its render or its capture pin; null, the
// benchmark skipped, when the pin does not run.
ks::PFILE_OBJECT runningPin(benchmark::State& state, MidiRig& rig, bool render) {
    ks::PFILE_OBJECT pin = rig.start() ? rig.open(render ? u"\\MidiRender" : u"\\MidiCapture") : nullptr;
    if (!pin) state.SkipWithError(render ? "render pin not running" : "capture pin not running");
    return pin;
}

// Each iteration: one frame of message; done when the unit has decoded it.
// The unit's list is cleared every clearEvery messages.
void oneFrameToUnit(benchmark::State& state, const Bytes& message, size_t clearEvery) {
    MidiRig rig;
    ks::PFILE_OBJECT pin = runningPin(state, rig, true);
    if (!pin) return;
    const Bytes frame = eventFrame(message);
    size_t n = 0;
    for (auto _ : state) {
        rig.avstream.submitFrame(pin, frame.data(), static_cast<ULONG>(frame.size()), 0, nullptr);
        if (!rig.unitHas(++n)) {
            state.SkipWithError("message did not reach the unit");
            break;
        }
        rig.avstream.takeCompletedFrames(pin);
        if (n >= clearEvery) {
            rig.midi.clear();
            n = 0;
        }
    }
}

// Each iteration: the unit sends message on its bulk IN endpoint; done when
// a client's frame holds it.
void unitToClientFrame(benchmark::State& state, const Bytes& message) {
    MidiRig rig;
    ks::PFILE_OBJECT pin = runningPin(state, rig, false);
    if (!pin) return;
    for (int i = 0; i < 4; ++i) rig.avstream.submitFrame(pin, nullptr, 0, 4096, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto _ : state) {
        rig.midi.sendMessage(message);
        if (!rig.capturedBytes(pin, message.size())) {
            state.SkipWithError("message did not reach the client");
            break;
        }
        state.PauseTiming();
        rig.avstream.submitFrame(pin, nullptr, 0, 4096, nullptr);
        state.ResumeTiming();
    }
}

void BM_MidiShortMessageToUnit(benchmark::State& state) {
    oneFrameToUnit(state, {0x90, 0x40, 0x7F}, 4096);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MidiShortMessageToUnit)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

// Each iteration: 64 one-note frames queued at once; done when the unit has
// decoded them all (the USB audio driver keeps one bulk write in flight).
void BM_MidiShortMessagesQueuedToUnit(benchmark::State& state) {
    MidiRig rig;
    ks::PFILE_OBJECT pin = runningPin(state, rig, true);
    if (!pin) return;
    const Bytes frame = eventFrame({0x90, 0x40, 0x7F});
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            rig.avstream.submitFrame(pin, frame.data(), static_cast<ULONG>(frame.size()), 0, nullptr);
        }
        if (!rig.unitHas(64)) {
            state.SkipWithError("messages did not reach the unit");
            break;
        }
        state.PauseTiming();
        rig.avstream.takeCompletedFrames(pin);
        rig.midi.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_MidiShortMessagesQueuedToUnit)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_MidiUnitToClientFrame(benchmark::State& state) { unitToClientFrame(state, {0x90, 0x40, 0x7F}); }
BENCHMARK(BM_MidiUnitToClientFrame)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_MidiSysEx2040ToUnit(benchmark::State& state) { oneFrameToUnit(state, sysEx2040(), 256); }
BENCHMARK(BM_MidiSysEx2040ToUnit)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_MidiSysEx2040FromUnit(benchmark::State& state) { unitToClientFrame(state, sysEx2040()); }
BENCHMARK(BM_MidiSysEx2040FromUnit)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

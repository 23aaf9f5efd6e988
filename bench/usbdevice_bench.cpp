// The device side on the real clock against the simulated unit: the time
// from plugging a unit in to "DeviceConnect" (about 5 s of the design's own
// waits: channel starts, the identity read and its settle time), and the
// wake-ups per second of a process holding one idle, activated unit, beside
// the same process with the unit plugged and no centre.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devicelib/usbdevice/JxDeviceCenter_Win.h"
#include "devicelib/usbdevice/JxKasmoDevice.h"
#include "platform/deviceio/testing/UsbBusSource.h"
#include "platform/usb/UsbTesting.h"
#include "platform/usbsim/Bus.h"
#include "simunit/PortModeService.h"
#include "simunit/SimUnit.h"
#include "simunit/UnitBulkPipe.h"
#include "simunit/UnitIdentities.h"
#include "simunit/UnitUsbFace.h"

using namespace devicelib::usbdevice;
using Clock = std::chrono::steady_clock;

namespace {

// A simulated unit with its USB side, its bulk pipe and one mode service per port. The pipe is
// built on face and unit, and the services on the unit's ports, so both must go before what they
// use.
struct Unit {
    Unit() : face(platform::usbsim::Speed::High) {
        simunit::SimUnitConfig config;
        // Taken from the face, so that the unit's packets match the bulk size of the bus speed.
        config.largestPacket = face.bulkPacketSize();
        unit = std::make_unique<simunit::SimUnit>(config);
        pipe = std::make_unique<simunit::UnitBulkPipe>(face, *unit);
        for (size_t i = 0; i < unit->portCount(); ++i) {
            modes.push_back(std::make_unique<simunit::PortModeService>(unit->port(i)));
            modes.back()->setReply(4, simunit::mainImageIdentity());
        }
        unit->startClockThread();
    }
    ~Unit() {
        // The unit leaves the bus and its clock thread stops first, so that thread can't run while
        // the services and the pipe are being destroyed.
        face.unplug();
        unit->stopClockThread();
        modes.clear();
        pipe.reset();
    }
    simunit::UnitUsbFace face;
    std::unique_ptr<simunit::SimUnit> unit;
    std::unique_ptr<simunit::UnitBulkPipe> pipe;
    std::vector<std::unique_ptr<simunit::PortModeService>> modes;
};

class Connects : public IJxDeviceLibNotificationDelegate {
public:
    void notification(uint32_t, const JxString& name, const JxVariant&, void*) override {
        if (name == JxString("DeviceConnect")) ++count;
    }
    // Atomic, because the benchmarks poll it while the centre may be notifying from another
    // thread.
    std::atomic<int> count{0};
};

bool kasmo(const JxVariant& d) { return uint32_t(d["DeviceMidiId"].toInt64()) == 0x210007; }

// Context switches of every thread of the process so far.
uint64_t contextSwitches() {
    uint64_t total = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(dir)) {
            // Skips the entries "." and "..", which are no threads.
            if (e->d_name[0] == '.') continue;
            // A thread that has ended since readdir has no status to open and adds nothing.
            std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
            std::string line;
            while (std::getline(in, line)) {
                // Matches at the start of the line only, so the "voluntary" test doesn't also
                // catch the "nonvoluntary" line. The number read is what follows the colon.
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                    line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                    total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
                }
            }
        }
        ::closedir(dir);
    }
    return total;
}

struct Centre {
    explicit Centre(platform::usbsim::Bus& bus) : source(bus) {
        // The system's own sources are turned off and the delegate is set before initialize, so
        // the centre starts with the simulated bus alone and no early notification is lost.
        JxDeviceCenter_Win::useSystemSources(false);
        centre.setDelegate(&connects, nullptr);
        centre.initialize(nullptr, &kasmo, true);
    }
    // Needed here because connects is declared after centre and so is destroyed before it; the
    // centre must have stopped notifying by then.
    ~Centre() { centre.shutdown(); }
    platform::deviceio::testing::UsbBusSource source;
    JxDeviceCenter_Win centre;
    Connects connects;
};

void PlugToDeviceConnect(benchmark::State& state) {
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // X's. The fresh directory keeps data of earlier runs out.
    char home[] = "/tmp/usbdevice-bench-XXXXXX";
    ::setenv("XDG_DATA_HOME", ::mkdtemp(home), 1);
    for (auto _ : state) {
        platform::usbsim::Bus bus;
        platform::usb::ScopedSimulatedBus simulated(bus);
        Unit unit;
        Centre centre(bus);
        // The centre is already running, so the time starts with the plug itself. Polling every
        // millisecond adds little to a wait of seconds.
        const auto plugged = Clock::now();
        unit.face.plug(bus);
        while (centre.connects.count.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Only this span is reported; building and tearing down the unit and the centre stay out
        // of it.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - plugged).count());
    }
}
BENCHMARK(PlugToDeviceConnect)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// arg 0: the unit alone; arg 1: the unit connected and activated by a centre.
void IdleWakeups(benchmark::State& state) {
    char home[] = "/tmp/usbdevice-bench-XXXXXX";
    ::setenv("XDG_DATA_HOME", ::mkdtemp(home), 1);
    platform::usbsim::Bus bus;
    platform::usb::ScopedSimulatedBus simulated(bus);
    Unit unit;
    unit.face.plug(bus);
    std::unique_ptr<Centre> centre;
    if (state.range(0) == 1) {
        centre = std::make_unique<Centre>(bus);
        while (centre->connects.count.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        JxArray<uint32_t> handles;
        centre->centre.getDeviceHandles(handles);
        if (handles.count() != 1 || centre->centre.activateDevice(handles.at(0)) != 0) {
            state.SkipWithError("no unit");
            return;
        }
    }
    // Lets the activity after plugging and activation die down before anything is counted.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double perSecond = 0;
    for (auto _ : state) {
        const uint64_t before = contextSwitches();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        // The mean over five seconds: 100 switches give 20 a second. This thread's own few are in
        // both cases, so compare the two figures.
        perSecond = double(contextSwitches() - before) / 5.0;
    }
    state.counters["wakeups_per_s"] = perSecond;
}
BENCHMARK(IdleWakeups)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// A simulated minute of high-speed streaming through the framework's USB
// target: three slots of two packets per quantum (16 microframes), capture
// and playback, the unit's ramp checked by its sink. Discrete time: the
// wall time is the simulation's cost; the goal is under 5 s a minute.
#include <benchmark/benchmark.h>

#include <memory>

#include "UsbEngine.h"
#include "platform/clock/Clock.h"
#include "platform/kernel/KernelSim.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"

namespace {

namespace clk = platform::clock;
namespace usbsim = platform::usbsim;

// Runs a simulated unit, its bus and the USB target under discrete time, streams through UsbEngine
// for a minute and checks the ramp that the unit's sink received. Both pipes come from isoPipe,
// which selects setting 1 before asking for pipe 0, since an interface's configured pipes are
// those of its selected setting.
WDFUSBPIPE isoPipe(WDFUSBDEVICE usb, UCHAR interfaceNumber) {
    WDFUSBINTERFACE itf = WdfUsbTargetDeviceGetInterface(usb, interfaceNumber);
    WDF_USB_INTERFACE_SELECT_SETTING_PARAMS s;
    WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(&s, 1);
    WdfUsbInterfaceSelectSetting(itf, WDF_NO_OBJECT_ATTRIBUTES, &s);
    return WdfUsbInterfaceGetConfiguredPipe(itf, 0, nullptr);
}

void BM_HighSpeedMinute(benchmark::State& state) {
    uint64_t microframes = 0;
    for (auto _ : state) {
        // Outlives the inner block, so the bus, the unit and the simulation thread are all gone
        // before discrete time ends.
        clk::ScopedDiscrete discrete(0);
        {
            clk::SimulationThread me;
            usbsim::Bus bus;
            simunit::UnitUsbFace unit(usbsim::Speed::High);
            simunit::UnitAudioFace audio(unit.device(), simunit::UnitClock(48000, 0, usbsim::Speed::High));
            unit.plug(bus);
            platform::usbtarget::bindDevice(nullptr, unit.device(), &bus);
            WDFUSBDEVICE usb = nullptr;
            WdfUsbTargetDeviceCreate(nullptr, WDF_NO_OBJECT_ATTRIBUTES, &usb);
            WDF_USB_DEVICE_SELECT_CONFIG_PARAMS p;
            WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&p, 0, nullptr);
            WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &p);
            WDFUSBPIPE in = isoPipe(usb, 2);
            WDFUSBPIPE out = isoPipe(usb, 1);
            {
                // The engine has a block of its own so that it is destroyed before releaseAll
                // drops the target whose pipes it uses.
                usbtest::UsbEngine engine(usb, in, out, 2, true);
                engine.start();
                clk::sleepMs(60000);
                engine.stop();
                const auto r = audio.sink().report();
                // A full minute holds 2,880,000 frames; asking for 59 seconds' worth, 2,832,000,
                // leaves one second for the stream to start and run out.
                if (r.lost || r.repeated || r.stale || r.rampFrames < 48000u * 59) {
                    state.SkipWithError("the ramp did not come back whole");
                }
            }
            platform::usbtarget::releaseAll();
            unit.unplug();
            bus.stopScheduler();
            platform::kernel::stopDispatchWorkers();
        }
        // High speed has 8000 microframes a second, so each iteration adds 480,000.
        microframes += 60 * 8000;
    }
    state.counters["microframes"] = benchmark::Counter(static_cast<double>(microframes));
    // Inverting the rate gives seconds per microframe: 4.8 s of wall time for each simulated
    // minute would show as 10 us.
    state.counters["per_microframe"] =
        benchmark::Counter(static_cast<double>(microframes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HighSpeedMinute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

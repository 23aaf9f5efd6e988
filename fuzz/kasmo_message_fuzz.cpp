// Device-control requests and IM_ messages of any id, length and content
// through the device I/O layer to the shipped driver, whose supported
// family serves the simulated Kasmo: its message table, the start and stop
// messages that wait for the control thread, the debug toggle, the latency
// report and the AVStream driver's internal requests, MIDI codes included.
// Any kernel violation is a crash.
#include <memory>

#include "DriverFuzz.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/DriverIoHarness.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"

namespace {

using driver_fuzz::words;

struct Rig {
    platform::usbsim::Bus bus;
    simunit::UnitUsbFace unit{platform::usbsim::Speed::High};
    simunit::UnitAudioFace audio{unit.device(), simunit::UnitClock(48000, 0, platform::usbsim::Speed::High)};
    std::unique_ptr<platform::usbtarget::DeviceIoSource> source;
    std::unique_ptr<platform::wdf::DriverIoHarness> harness;

    Rig() {
        unit.plug(bus);
        source = std::make_unique<platform::usbtarget::DeviceIoSource>(bus);
        platform::wdf::HarnessOptions options;
        options.library = KASMO_USBAUDIO_DRIVER;
        options.device.node = driver_fuzz::nodeOf("USB\\VID_0E41&PID_4247");
        options.fileNames = {"", "\\VuvizuviviCallbackDevice"};
        options.internalCodes = {0x80002000, 0x80002000, 0x80002000, 0x80002400, 0x80002404, 0x80002410,
                                 0x80002418, 0x8000241C, 0x80002420, 0x80002424, 0x80002428, 0x8000242C,
                                 0x80002430, 0x80002436, 0x80002440};
        // What stays pending without a handle: position requests end with
        // their pin's stop, MIDI records and retrieves with their port's
        // deactivation (activated first, as deactivating an idle port
        // leaves its queue alone).
        driver_fuzz::stopPinsAtTheEnd(options);
        for (uint32_t direction : {0u, 1u}) {
            for (uint32_t port = 0; port < 4; ++port) {
                options.finalInternal.emplace_back(0x80002400, words({direction, port}));
                options.finalInternal.emplace_back(0x80002404, words({direction, port}));
            }
        }
        harness = std::make_unique<platform::wdf::DriverIoHarness>(options);
    }
};

Rig& rig() {
    static auto* r = new Rig;
    return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return driver_fuzz::runInput(*rig().harness, data, size);
}

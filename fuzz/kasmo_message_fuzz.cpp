// Device-control requests and IM_ messages of any id, length and content
// through the device I/O layer to the shipped driver, whose supported
// family serves the simulated Kasmo: its message table, the start and stop
// messages that wait for the control thread, the debug toggle, the latency
// report and the AVStream driver's internal requests, MIDI codes included.
// Any kernel violation is a crash.
#include "DriverFuzz.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"

namespace {

using driver_fuzz::words;

struct Rig {
    simunit::UnitUsbFace unit{platform::usbsim::Speed::High};
    simunit::UnitAudioFace audio{unit.device(), simunit::UnitClock(48000, 0, platform::usbsim::Speed::High)};
    driver_fuzz::BusRig on{unit};

    Rig() {
        auto options = driver_fuzz::driverOptions(KASMO_USBAUDIO_DRIVER, "USB\\VID_0E41&PID_4247",
                                                  {"", "\\VuvizuviviCallbackDevice"}, driver_fuzz::kAvstreamMidiCodes);
        // What stays pending without a handle: position requests end with
        // their pin's stop, MIDI records and retrieves with their port's
        // deactivation (activated first, as deactivating an idle port
        // leaves its queue alone).
        for (uint32_t direction : {0u, 1u}) {
            for (uint32_t port = 0; port < 4; ++port) {
                options.finalInternal.emplace_back(0x80002400, words({direction, port}));
                options.finalInternal.emplace_back(0x80002404, words({direction, port}));
            }
        }
        on.start(std::move(options));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return driver_fuzz::runInput(*driver_fuzz::leakedRig<Rig>().on.harness, data, size);
}

// Arbitrary device-control codes, lengths and bytes, JX_IOCTL_MESSAGE with
// any message among them, through the device I/O layer to the USB audio
// driver with its test family, attached to the simulated unit on the
// simulated bus; any kernel violation is a crash.
#include "DriverFuzz.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"

namespace {

struct Rig {
    simunit::UnitUsbFace unit{platform::usbsim::Speed::High};
    simunit::UnitAudioFace audio{unit.device(), simunit::UnitClock(48000, 0, platform::usbsim::Speed::High)};
    driver_fuzz::BusRig on{unit};

    // Stopping both pins fails whatever position requests are parked.
    Rig() {
        on.start(driver_fuzz::driverOptions(KASMO_USBAUDIO_TEST_DRIVER, "USB\\VID_0E41&PID_4247",
                                            {"", "\\VuvizuviviCallbackDevice"}, driver_fuzz::kAvstreamMidiCodes));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return driver_fuzz::runInput(*driver_fuzz::leakedRig<Rig>().on.harness, data, size);
}

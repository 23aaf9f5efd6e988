// Arbitrary device-control codes, lengths and bytes, JX_IOCTL_MESSAGE with
// any message among them, through the device I/O layer to the USB audio
// driver with its test family, attached to the simulated unit on the
// simulated bus; any kernel violation is a crash. The device starts anew
// after every input, so each input starts from an idle driver in the state
// it has alone.
#include "DriverFuzz.h"
#include "platform/clock/Clock.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"

namespace {

struct Rig {
    simunit::UnitUsbFace unit{platform::usbsim::Speed::High};
    simunit::UnitAudioFace audio{unit.device(), simunit::UnitClock(48000, 0, platform::usbsim::Speed::High)};
    driver_fuzz::BusRig on{unit};

    Rig() {
        on.start(driver_fuzz::driverOptions(KASMO_USBAUDIO_TEST_DRIVER, "USB\\VID_0E41&PID_4247",
                                            {"", "\\VuvizuviviCallbackDevice"}, driver_fuzz::kAvstreamMidiCodes));
    }
    bool streaming() const { return unit.device()->nextIsoDeadline() != platform::clock::kNever; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    driver_fuzz::defaultFlags(argc, argv, 256);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& rig = driver_fuzz::leakedRig<Rig>();
    driver_fuzz::runInput(*rig.on.harness, data, size);
    // The device started anew has no stream: the unit's ramp and sink start
    // over with the next one, their records of every packet let go.
    if (!rig.streaming()) {
        rig.audio.reset();
    }
    return 0;
}

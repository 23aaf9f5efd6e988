// Arbitrary device-control codes, lengths and bytes, JX_IOCTL_MESSAGE with
// any message among them, through the device I/O layer to the USB audio
// driver with its test family, attached to the simulated unit on the
// simulated bus; any kernel violation is a crash. A stream an input left
// running is stopped before the next, so each input starts from an idle
// driver.
#include "DriverFuzz.h"
#include "platform/clock/Clock.h"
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
    bool streaming() const { return unit.device()->nextIsoDeadline() != platform::clock::kNever; }
    // The debug message that starts a stream stops it on its next arrival;
    // what still streams then belongs to the pins, stopped together as the
    // driver above stops them.
    void stopStreaming() {
        if (!streaming()) {
            return;
        }
        run(record(0, 0x80002000, driver_fuzz::words({16, 596, 0, 0})));
        if (streaming()) {
            std::vector<uint8_t> pins;
            for (uint32_t pin : {1u, 2u}) {
                const auto r = record(1, 0x80002000, driver_fuzz::words({16, 0x90000004, 0, pin}));
                pins.insert(pins.end(), r.begin(), r.end());
            }
            run(pins);
        }
    }
    void run(const std::vector<uint8_t>& input) { driver_fuzz::runInput(*on.harness, input.data(), input.size()); }
    // One harness record: op, handle 0, code, the bytes in and as many out.
    static std::vector<uint8_t> record(uint8_t op, uint32_t code, const std::vector<uint8_t>& in) {
        const auto length = static_cast<uint16_t>(in.size());
        std::vector<uint8_t> r = {op, 0};
        r.resize(10);
        std::memcpy(r.data() + 2, &code, 4);
        std::memcpy(r.data() + 6, &length, 2);
        std::memcpy(r.data() + 8, &length, 2);
        r.insert(r.end(), in.begin(), in.end());
        return r;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    driver_fuzz::defaultFlags(argc, argv, 256);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& rig = driver_fuzz::leakedRig<Rig>();
    driver_fuzz::runInput(*rig.on.harness, data, size);
    rig.stopStreaming();
    // The unit's ramp and sink start over with the next stream, their
    // records of every packet let go.
    if (!rig.streaming()) {
        rig.audio.reset();
    }
    return 0;
}

// Arbitrary device-control codes, lengths and bytes, JX_IOCTL_MESSAGE with
// any message among them, through the device I/O layer to the USB audio
// driver with its test family, attached to the simulated unit on the
// simulated bus; any kernel violation is a crash.
#include <memory>

#include "DriverFuzz.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/DriverIoHarness.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"

namespace {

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
        options.library = KASMO_USBAUDIO_TEST_DRIVER;
        options.device.node = driver_fuzz::nodeOf("USB\\VID_0E41&PID_4247");
        options.fileNames = {"", "\\VuvizuviviCallbackDevice"};
        // The AVStream driver's internal requests too: AVSM messages, the
        // position requests, channel parameters, MIDI codes and strays.
        options.internalCodes = {0x80002000, 0x80002000, 0x80002000, 0x80002400, 0x80002404, 0x80002410,
                                 0x80002418, 0x8000241C, 0x80002420, 0x80002424, 0x80002428, 0x8000242C,
                                 0x80002430, 0x80002436, 0x80002440};
        // Stopping both pins fails whatever position requests are parked.
        driver_fuzz::stopPinsAtTheEnd(options);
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

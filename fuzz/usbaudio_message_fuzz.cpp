// Arbitrary device-control codes, lengths and bytes, JX_IOCTL_MESSAGE with
// any message among them, through the device I/O layer to the USB audio
// driver with its test family, attached to the simulated unit on the
// simulated bus; any kernel violation is a crash.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/deviceio/DeviceIo.h"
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
        for (const auto& n : platform::deviceio::presentDevices()) {
            if (n.instanceId.find("USB\\VID_0E41&PID_4247") == 0) {
                options.device.node = n;
            }
        }
        options.fileNames = {"", "\\VuvizuviviCallbackDevice"};
        // The AVStream driver's internal requests too: AVSM messages, the
        // position requests, channel parameters, MIDI codes and strays.
        options.internalCodes = {0x80002000, 0x80002000, 0x80002000, 0x80002400, 0x80002404, 0x80002410,
                                 0x80002418, 0x8000241C, 0x80002420, 0x80002424, 0x80002428, 0x8000242C,
                                 0x80002430, 0x80002436, 0x80002440};
        // Stopping both pins fails whatever position requests are parked.
        for (uint32_t pin : {1u, 2u}) {
            std::vector<uint8_t> stop(16, 0);
            const uint32_t words[4] = {16, 0x90000004, 0, pin};
            memcpy(stop.data(), words, 16);
            options.finalInternal.emplace_back(0x80002000, stop);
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
    if (!rig().harness->ready()) {
        fprintf(stderr, "the driver did not start\n");
        abort();
    }
    const auto problems = rig().harness->run(data, size);
    for (const auto& p : problems) {
        fprintf(stderr, "%s\n", p.c_str());
    }
    if (!problems.empty()) {
        abort();
    }
    return 0;
}

// Device-control requests and IM_ messages of any id, length and content
// through the device I/O layer to the shipped driver's twenty-input family
// on its simulated unit: its message table, IM_HWCFG_GET_BSP_MTU, IM_JX_LSI
// messages on to the unit's packet transport and its answers back as
// callback records to two openers, the ASIO messages and the AVStream
// driver's internal requests. Any kernel violation is a crash.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/deviceio/DeviceIo.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/DriverIoHarness.h"
#include "simunit/PortModeService.h"
#include "simunit/TwentyInputUnit.h"

namespace {

std::vector<uint8_t> words(std::initializer_list<uint32_t> w) {
    std::vector<uint8_t> bytes(4 * w.size());
    std::memcpy(bytes.data(), std::data(w), bytes.size());
    return bytes;
}

struct Rig {
    platform::usbsim::Bus bus;
    simunit::TwentyInputUnit unit{platform::usbsim::Speed::High, 0.0,
                                  simunit::SimUnitConfig{{0x3ED, 0x3EF}, 512, 1000, 4000, false}};
    simunit::PortModeService modes{unit.messages().port(0)};
    std::unique_ptr<platform::usbtarget::DeviceIoSource> source;
    std::unique_ptr<platform::wdf::DriverIoHarness> harness;

    Rig() {
        unit.plug(bus);
        source = std::make_unique<platform::usbtarget::DeviceIoSource>(bus);
        platform::wdf::HarnessOptions options;
        options.library = KASMO_USBAUDIO_DRIVER;
        for (const auto& n : platform::deviceio::presentDevices()) {
            if (n.instanceId.find("USB\\VID_0E41&PID_5059") == 0) {
                options.device.node = n;
            }
        }
        options.fileNames = {"", "", "\\VuvizuviviCallbackDevice"};
        options.internalCodes = {0x80002000, 0x80002000, 0x80002000, 0x80002400, 0x80002410, 0x80002418,
                                 0x8000241C, 0x80002420, 0x80002424, 0x80002428, 0x8000242C, 0x80002436};
        // Position requests wait for their pin's stop.
        for (uint32_t pin : {1u, 2u}) {
            options.finalInternal.emplace_back(0x80002000, words({16, 0x90000004, 0, pin}));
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

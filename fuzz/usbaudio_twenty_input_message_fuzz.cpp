// Device-control requests and IM_ messages of any id, length and content
// through the device I/O layer to the shipped driver's twenty-input family
// on its simulated unit: its message table, IM_HWCFG_GET_BSP_MTU, IM_JX_LSI
// messages on to the unit's packet transport and its answers back as
// callback records to two openers, the ASIO messages and the AVStream
// driver's internal requests. Any kernel violation is a crash.
#include "DriverFuzz.h"
#include "simunit/PortModeService.h"
#include "simunit/TwentyInputUnit.h"

namespace {

struct Rig {
    simunit::TwentyInputUnit unit{platform::usbsim::Speed::High, 0.0,
                                  simunit::SimUnitConfig{{0x3ED, 0x3EF}, 512, 1000, 4000, false}};
    simunit::PortModeService modes{unit.messages().port(0)};
    driver_fuzz::BusRig on{unit};

    Rig() {
        on.start(driver_fuzz::driverOptions(
            KASMO_USBAUDIO_DRIVER, "USB\\VID_0E41&PID_5059", {"", "", "\\VuvizuviviCallbackDevice"},
            {0x80002000, 0x80002000, 0x80002000, 0x80002400, 0x80002410, 0x80002418, 0x8000241C, 0x80002420,
             0x80002424, 0x80002428, 0x8000242C, 0x80002436}));
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    driver_fuzz::defaultFlags(argc, argv, 256);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return driver_fuzz::runInput(*driver_fuzz::leakedRig<Rig>().on.harness, data, size);
}

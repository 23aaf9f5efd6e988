#pragma once

namespace platform::usbsim {
class Bus;
}

// Chooses where platform/usb's calls go. Contexts made by libusb_init after
// the call use the chosen backend; contexts already made keep theirs. The bus
// must outlive every context made on it.
namespace platform::usb {

void installSimulatedBus(usbsim::Bus& bus);
void installRealLibusb();

class ScopedSimulatedBus {
public:
    explicit ScopedSimulatedBus(usbsim::Bus& bus) { installSimulatedBus(bus); }
    ~ScopedSimulatedBus() { installRealLibusb(); }
    ScopedSimulatedBus(const ScopedSimulatedBus&) = delete;
    ScopedSimulatedBus& operator=(const ScopedSimulatedBus&) = delete;
};

}  // namespace platform::usb

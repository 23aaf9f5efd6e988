#pragma once

// Test hook: the simulated bus as a discovery source. Devices plugged into
// the bus are filed as USB device nodes on bus 1 at their port; unplugged
// ones are removed. Header-only: the test links platform_usbsim.

#include <cstdio>
#include <memory>
#include <string>

#include "platform/deviceio/UsbDevices.h"
#include "platform/usbsim/Bus.h"

namespace platform::deviceio::testing {

inline UsbDeviceFacts usbFactsOf(const usbsim::Device& d) {
    UsbDeviceFacts f;
    f.vid = d.vendorId();
    f.pid = d.productId();
    const auto& desc = d.deviceDescriptor();
    if (desc.size() >= 14) f.bcdDevice = uint16_t(desc[12] | desc[13] << 8);
    f.place = "1-" + std::to_string(d.port());
    f.description = "Simulated USB device";
    if (!d.configurations().empty()) {
        const auto& c = d.configurations()[0];
        for (size_t at = 0; at + 4 < c.size() && c[at] != 0; at += c[at]) {
            if (c[at + 1] == 4 && c[at + 3] == 0) f.interfaces.push_back(c[at + 2]);
        }
    }
    return f;
}

class UsbBusSource {
public:
    explicit UsbBusSource(usbsim::Bus& bus) : bus_(bus) {
        for (const auto& d : bus.devices()) addUsbDevice(usbFactsOf(*d));
        listener_ = bus.addListener([](const std::shared_ptr<usbsim::Device>& d, bool arrived) {
            if (arrived) {
                addUsbDevice(usbFactsOf(*d));
            } else {
                removeUsbDevice("1-" + std::to_string(d->port()));
            }
        });
    }
    ~UsbBusSource() {
        bus_.removeListener(listener_);
        for (const auto& d : bus_.devices()) removeUsbDevice("1-" + std::to_string(d->port()));
        flushNotifications();
    }
    UsbBusSource(const UsbBusSource&) = delete;
    UsbBusSource& operator=(const UsbBusSource&) = delete;

private:
    usbsim::Bus& bus_;
    int listener_ = 0;
};

}  // namespace platform::deviceio::testing

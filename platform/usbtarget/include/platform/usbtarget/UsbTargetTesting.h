#pragma once

#include <memory>
#include <string>

#include "platform/usbsim/Bus.h"
#include "platform/usbtarget/UsbTarget.h"

// How the simulated bus is wired to the framework's USB target and to the
// device registry.
namespace platform::usbtarget {

// WdfUsbTargetDeviceCreate on this framework device (null: any device
// without a binding of its own) reaches this device on this bus.
void bindDevice(WDFDEVICE device, std::shared_ptr<usbsim::Device> usb, usbsim::Bus* bus);
// Forgets the bindings and the USB targets created on them (end of a test).
void releaseAll();

// Makes a bus a source of platform/deviceio: a plugged device gets a device
// node ("USB\VID_vvvv&PID_pppp\SIMnnnn"), its hardware ids, a description and
// the USB device interface; unplugging removes them.
class DeviceIoSource {
public:
    explicit DeviceIoSource(usbsim::Bus& bus);
    ~DeviceIoSource();
    DeviceIoSource(const DeviceIoSource&) = delete;
    DeviceIoSource& operator=(const DeviceIoSource&) = delete;

    // The plugged device behind a node, or null.
    std::shared_ptr<usbsim::Device> deviceFor(const std::string& instanceId) const;

private:
    struct State;
    usbsim::Bus& bus_;
    int listener_;
    std::shared_ptr<State> state_;
};

}  // namespace platform::usbtarget

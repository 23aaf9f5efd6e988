#pragma once

#include <memory>
#include <string>

#include "platform/usbsim/Bus.h"
#include "platform/usbtarget/UsbTarget.h"

// How the simulated bus is wired to the framework's USB target and to the
// device registry.
namespace platform::usbtarget {

// WdfUsbTargetDeviceCreate on a framework device reaches, in this order:
// the device bound to it here; the plugged device whose node (through a
// DeviceIoSource) has the instance id the host added it with; the device
// bound to null. A USB target device is freed with its framework object.
void bindDevice(WDFDEVICE device, std::shared_ptr<usbsim::Device> usb, usbsim::Bus* bus);
// Forgets the bindings and deletes the USB targets still alive (end of a test).
void releaseAll();

// The plugged device behind a node of any live DeviceIoSource, or null.
std::shared_ptr<usbsim::Device> pluggedDevice(const std::string& instanceId, usbsim::Bus** bus);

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
    usbsim::Bus& bus() const { return bus_; }

private:
    struct State;
    usbsim::Bus& bus_;
    int listener_;
    std::shared_ptr<State> state_;
};

}  // namespace platform::usbtarget

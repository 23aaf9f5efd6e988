#pragma once

// USB devices in the discovery registry. Each present USB device is a node
// "USB\VID_xxxx&PID_xxxx\<bus>-<port>[.<port>...]" (its place on the bus, as
// sysfs names it, so a device plugged back into the same port keeps its
// node) with the device interface GUID_DEVINTERFACE_USB_DEVICE, and one child
// node per USB interface ("...\<bus>-<ports>:<config>.<interface>").

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/deviceio/DeviceIo.h"

namespace platform::deviceio {

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
inline constexpr GUID GUID_DEVINTERFACE_USB_DEVICE{
    0xA5DCBF10u, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

struct UsbDeviceFacts {
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t bcdDevice = 0;
    std::string place;         // "<bus>-<port>[.<port>...]"
    std::string description;   // the product string, when there is one
    std::string driver;        // the driver bound to interface 0, when any
    std::vector<uint8_t> interfaces;
};

// The device node's instance id and the interface path for a device.
std::string usbInstanceId(const UsbDeviceFacts& facts);
// Files the device (node, children, interface; an arrival is notified).
void addUsbDevice(const UsbDeviceFacts& facts);
// Removes it (a removal is notified); an unknown place is ignored.
void removeUsbDevice(const std::string& place);

// Bus and ports of a place text; false when it is not one.
bool parseUsbPlace(const std::string& place, uint8_t& bus, std::vector<uint8_t>& ports);

// The system's USB devices: sysfs at start, then libusb's hot plug
// (arrivals and removals, handled on a thread of the source's own). Only
// one at a time. start() false: no libusb or no hot plug on this system;
// the devices present at start are filed anyway.
class SystemUsbSource {
public:
    SystemUsbSource();
    ~SystemUsbSource();
    SystemUsbSource(const SystemUsbSource&) = delete;
    SystemUsbSource& operator=(const SystemUsbSource&) = delete;

    bool start(const std::string& sysfsRoot = "/sys/bus/usb/devices");
    // Files what sysfs lists now and forgets what it no longer lists.
    void rescan();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::deviceio

namespace platform::deviceio {

// Suspend and resume from logind's PrepareForSleep signal on the system bus,
// posted as power events. start() false: no system bus here.
class LogindPowerSource {
public:
    LogindPowerSource();
    ~LogindPowerSource();
    LogindPowerSource(const LogindPowerSource&) = delete;
    LogindPowerSource& operator=(const LogindPowerSource&) = delete;
    bool start();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::deviceio

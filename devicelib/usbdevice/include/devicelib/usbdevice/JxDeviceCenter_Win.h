#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "devicelib/device/JxDeviceCenterBase.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace platform::deviceio {
class SystemUsbSource;
class LogindPowerSource;
}  // namespace platform::deviceio


namespace devicelib::usbdevice {

// The device centre over the system's device discovery: present USB devices
// and their arrivals and removals (platform/deviceio), the admission and
// creation tables of the supported units, and suspend and resume. Its
// notification thread runs every rescan.
class JxDeviceCenter_Win : public JxDeviceCenterBase {
public:
    // The process's centre, made on first use; the application's device
    // manager destroys it and clears the pointer with clearSharedInstance.
    static JxDeviceCenter_Win* sharedInstance();
    static void clearSharedInstance();
    // Whether initialize starts the system's sources (sysfs and hot plug,
    // logind's sleep signal). Tests that feed the registry themselves turn
    // them off.
    static void useSystemSources(bool on);

    JxDeviceCenter_Win() = default;
    ~JxDeviceCenter_Win() override;

    int32_t initialize(void* context, JxDeviceFilter filter, bool unused) override;
    int32_t shutdown() override;
    int32_t suspend() override;
    int32_t resume() override;
    void handleDeviceCrashed() override {}
    void notificationThreadBody() override;
    void scanDevices(int32_t arg) override;
    bool findUsbDeviceRecord(uint32_t devInst, UsbDeviceRecord& out) override;

    void enumerateUsbDevices();
    // Files the Vuvizuvivi's descriptors (kind 3); a failing call ends the
    // step and the scan goes on without them.
    void enumerateVuvizuviviDevices();
    // Reads the system's present USB devices again, then rescans: for a
    // system whose hot plug events do not arrive (tests under umockdev).
    void rescanSystemDevices();
    void refreshDeviceListsWin(bool arrival, uint16_t vid, uint16_t pid);
    // 0 loaded; -9001 not in the vendor folder (the current directory is
    // never searched).
    int32_t loadVuvizuvivi();

    bool initialised() const { return initialised_; }
    bool vuvizuviviLoaded() const { return vuvizuvivi_ != nullptr; }
    // Between a successful VuvizuviviInit in initialize and the
    // VuvizuviviCleanup of shutdown.
    bool vuvizuviviStarted() const { return vuvizuviviStarted_; }
    bool holdsRouter() const { return routerHeld_; }
    // Returns once every device event seen so far was handled.
    void waitIdle();

    // vid and pid from an interface path or instance id ("...USB#VID_0E41&PID_4247#...").
    static bool parseVidPid(const std::string& path, uint16_t& vid, uint16_t& pid);
    // The node instance of a USB device's place ("<bus>-<port>[.<port>...]"), as
    // the device object computes it from libusb.
    static uint32_t instanceOfPlace(const std::string& place);
    static JxString productDisplayName(uint16_t pid);

protected:
    JxDevice* newDeviceForDescriptor(const DeviceDescriptorRef* descriptor) override;
    int32_t admitDescriptor(const DeviceDescriptorRef* descriptor) override;
    JxString displayNameForDescriptor(const DeviceDescriptorRef* descriptor) override;

private:
    struct Event {
        int kind;  // 0 arrival, 1 removal, 2 suspend, 3 resume, 4 quit
        std::string path;
    };
    void postEvent(Event e);
    bool readUsbDeviceRecord(const std::string& instanceId, UsbDeviceRecord& record);

    std::unique_ptr<platform::deviceio::SystemUsbSource> usbSource_;
    std::unique_ptr<platform::deviceio::LogindPowerSource> powerSource_;
    bool initialised_ = false;
    bool routerHeld_ = false;
    // Mapped from the first initialize for the centre's life.
    std::unique_ptr<vuvizuvivi::VuvizuviviLibrary> vuvizuvivi_;
    bool vuvizuviviStarted_ = false;
    int listener_ = 0;

    std::mutex eventMutex_;
    std::condition_variable eventChanged_;
    std::deque<Event> events_;
    uint64_t posted_ = 0;
    uint64_t handled_ = 0;
    bool quit_ = false;
};

}  // namespace devicelib::usbdevice

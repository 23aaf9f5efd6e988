#pragma once

// The USB audio driver started on the simulated unit, in this process, with
// the Vuvizuvivi and its back-end installed in a data folder of the rig's
// own. For benchmarks whose deps name the driver and the two modules.

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "UnitDriver.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/WdfHost.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

class DriverOnUnit {
public:
    DriverOnUnit() {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/vzbenchXXXXXX";
        data_ = mkdtemp(pattern);
        const fs::path folder = data_ / "Jexar/Vuvizuvivi";
        fs::create_directories(folder);
        fs::copy_file(KASMO_VUVIZUVIVI_MODULE, folder / vuvizuvivi::vuvizuviviFileName());
        fs::copy_file(KASMO_BACKEND_MODULE, folder / fs::path(KASMO_BACKEND_MODULE).filename());
        fs::copy_file(KASMO_BACKEND_CONFIG, folder / "jxconfig_kasmo.xml");
        setenv("XDG_DATA_DIRS", data_.c_str(), 1);
        unit_ = std::make_unique<simunit::UnitUsbFace>(platform::usbsim::Speed::High, simunit::UnitUsbFace::kProductId,
                                                       48000);
        audio_ = std::make_unique<simunit::UnitAudioFace>(
            unit_->device(), simunit::UnitClock(48000, 0, platform::usbsim::Speed::High));
        unit_->plug(bus_);
        source_ = std::make_unique<platform::usbtarget::DeviceIoSource>(bus_);
        host_ = std::make_unique<platform::wdf::DriverHost>(2);
        // Matched by maker alone: this unit is made with a product id of its own.
        started_ = startDriverOnUnit(*host_, KASMO_USBAUDIO_DRIVER, &device_, "USB\\VID_0E41&PID_");
    }
    ~DriverOnUnit() {
        host_->unload();
        host_.reset();
        source_.reset();
        audio_.reset();
        unit_.reset();
        bus_.stopScheduler();
        platform::kernel::stopDispatchWorkers();
        platform::usbtarget::releaseAll();
        platform::kernel::takeViolations();
        std::filesystem::remove_all(data_);
    }
    DriverOnUnit(const DriverOnUnit&) = delete;
    DriverOnUnit& operator=(const DriverOnUnit&) = delete;

    // The driver runs on the unit.
    bool started() const { return started_; }
    platform::wdf::DriverHost& host() { return *host_; }
    WDFDEVICE device() const { return device_; }

private:
    std::filesystem::path data_;
    platform::usbsim::Bus bus_;
    std::unique_ptr<simunit::UnitUsbFace> unit_;
    std::unique_ptr<simunit::UnitAudioFace> audio_;
    std::unique_ptr<platform::usbtarget::DeviceIoSource> source_;
    std::unique_ptr<platform::wdf::DriverHost> host_;
    WDFDEVICE device_ = nullptr;
    bool started_ = false;
};

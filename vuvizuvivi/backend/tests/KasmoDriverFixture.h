#pragma once

// The simulated Kasmo on the simulated bus under the USB audio driver in the
// simulation host, as the Vuvizuvivi's back-end and the ASIO driver meet it
// through platform/deviceio; discrete time, the test thread being one of the
// simulation threads. The tests that load the installed libraries put the
// Vuvizuvivi, its Kasmo back-end and its configuration in an all-users folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/deviceio/DeviceIo.h"
#include "platform/kernel/KernelSim.h"
#include "platform/usbtarget/UsbTargetTesting.h"
#include "platform/wdf/WdfHost.h"
#include "simunit/UnitAudioFace.h"
#include "simunit/UnitUsbFace.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace kasmo_driver_test {

class KasmoDriverFixture : public ::testing::Test {
protected:
    // The Vuvizuvivi, the Kasmo back-end and its configuration in data's
    // "Jexar/Vuvizuvivi", where the all-users folder points.
    static void installVuvizuvivi(const std::filesystem::path& data) {
        namespace fs = std::filesystem;
        const fs::path folder = data / "Jexar/Vuvizuvivi";
        fs::create_directories(folder);
        fs::copy_file(KASMO_VUVIZUVIVI_MODULE, folder / vuvizuvivi::vuvizuviviFileName());
        fs::copy_file(KASMO_BACKEND_MODULE, folder / fs::path(KASMO_BACKEND_MODULE).filename());
        fs::copy_file(KASMO_BACKEND_CONFIG, folder / "jxconfig_kasmo.xml");
    }

    // The unit and its audio face, the driver loaded, the unit plugged and
    // its device started. A failure is fatal to the test.
    void startKasmo(platform::usbsim::Speed speed = platform::usbsim::Speed::High,
                    uint16_t productId = simunit::UnitUsbFace::kProductId) {
        unit = std::make_unique<simunit::UnitUsbFace>(speed, productId, 48000);
        audio = std::make_unique<simunit::UnitAudioFace>(unit->device(), simunit::UnitClock(48000, 0, speed));
        source = std::make_unique<platform::usbtarget::DeviceIoSource>(bus);
        host = std::make_unique<platform::wdf::DriverHost>(2);
        ASSERT_EQ(host->load(KASMO_USBAUDIO_DRIVER), STATUS_SUCCESS);
        plug();
    }
    void plug() {
        namespace dio = platform::deviceio;
        unit->plug(bus);
        dio::DeviceNode node;
        for (const dio::DeviceNode& n : dio::presentDevices()) {
            if (n.instanceId.find("USB\\VID_0E41&PID_") == 0) node = n;
        }
        ASSERT_FALSE(node.instanceId.empty());
        ASSERT_EQ(host->addDevice({node}, &device), STATUS_SUCCESS);
        ASSERT_EQ(host->start(device), STATUS_SUCCESS);
    }
    void unplug() {
        unit->unplug();
        host->unplugDevice(device);
        device = nullptr;
        platform::deviceio::flushNotifications();
    }
    // The driver unloads with nothing left behind, the unit goes and the
    // simulation stops with no kernel violation.
    void stopKasmo() {
        if (host) {
            EXPECT_EQ(host->unload(), std::vector<std::string>{});
            host.reset();
        }
        source.reset();
        audio.reset();
        unit.reset();
        bus.stopScheduler();
        platform::kernel::stopDispatchWorkers();
        platform::usbtarget::releaseAll();
        EXPECT_EQ(platform::kernel::takeViolations(), std::vector<std::string>{});
    }

    platform::clock::ScopedDiscrete discrete{0};
    platform::clock::SimulationThread me;
    platform::usbsim::Bus bus;
    std::unique_ptr<simunit::UnitUsbFace> unit;
    std::unique_ptr<simunit::UnitAudioFace> audio;
    std::unique_ptr<platform::usbtarget::DeviceIoSource> source;
    std::unique_ptr<platform::wdf::DriverHost> host;
    WDFDEVICE device = nullptr;
};

}  // namespace kasmo_driver_test

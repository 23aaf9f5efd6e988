// The device side on real libusb-1.0 and the system's discovery (sysfs and
// libusb hot plug) under umockdev-wrapper, on the real clock: the simulated
// unit appears as usbfs device 1-1, the centre connects it, the Librarian
// service makes one request round trip, and the unit goes away.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "../CentreRig.h"
#include "UsbfsBridge.h"
#include "platform/clock/Clock.h"
#include "testsupport/Eventually.h"
#include "edlib/notifications/JxEdLibNotificationCenter.h"
#include "services/KasmoLibrarianService.h"

namespace {

using namespace usbdevice_testing;
using umockdev_usb::Bytes;
using Clock = std::chrono::steady_clock;

TEST(UsbDeviceUmockdev, PlugConnectRequestUnplug) {
    umockdev_usb::expectUmockdevPreloadOnly();
    testsupport::TempFolder home{"usbdevice-umockdev"};
    testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
    platform::usbsim::Bus bus;
    SimulatedKasmo kasmo;
    kasmo.onPorts->librarian.addSetlist("Gigs", 2);
    kasmo.onPorts->librarian.addSetlist("Studio", 2);
    kasmo.onPorts->librarian.addSetlist("Home", 2);
    kasmo.face.plug(bus);
    umockdev_usb::UsbfsBridge bridge(kasmo.face.device());

    Recorder recorder;
    JxDeviceCenter_Win::useSystemSources(true);
    JxDeviceCenter_Win centre;
    centre.setDelegate(&recorder, nullptr);
    ASSERT_EQ(centre.initialize(nullptr, &kasmoFilter, true), 0);
    JxArray<uint32_t> handles;
    centre.getDeviceHandles(handles);
    EXPECT_EQ(handles.count(), 0u);

    // Plugged: sysfs and usbfs entries and an "add" uevent.
    Bytes descriptors = simunit::UnitUsbFace::deviceDescriptor();
    const Bytes config = simunit::UnitUsbFace::configuration(platform::usbsim::Speed::High);
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    auto plugged = Clock::now();
    umockdev_usb::Testbed bed(bridge, descriptors, "/devices/usb1/1-1",
                              "A: idVendor=0e41\\n\nA: idProduct=4247\\n\nA: bcdDevice=0100\\n\n"
                              "A: product=Kasmo\\n\nA: bNumInterfaces= 4\\n\n");
    ASSERT_TRUE(bed.attached);
    ASSERT_TRUE(bed.added);
    umockdev_testbed_uevent(bed.testbed, bed.sysPath.c_str(), "add");
    auto connected = [&] {
        centre.getDeviceHandles(handles);
        return handles.count() == 1 && recorder.saw("DeviceConnect " + std::to_string(handles.at(0)));
    };
    // Hot plug's chance: a machine too slow for it only makes the test rescan.
    const bool byHotPlug = testsupport::eventually(connected, std::chrono::seconds(5));
    if (!byHotPlug) {
        std::printf("hot plug missed the arrival under umockdev: rescanning\n");
        plugged = Clock::now();
        centre.rescanSystemDevices();
    }
    ASSERT_TRUE(testsupport::eventually(connected));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - plugged).count();
    std::printf("plug (or rescan) to DeviceConnect: %lld ms (%s)\n", static_cast<long long>(ms),
                byHotPlug ? "hot plug" : "rescan");
    const uint32_t handle = handles.at(0);
    auto* device = dynamic_cast<JxKasmoDevice*>(centre.findDeviceHeld(handle));
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->firmwareVersionText().cString(), "1.32.3");

    ASSERT_EQ(centre.activateDevice(handle), 0);
    EXPECT_EQ(kasmo.services[1]->mode(), 3);
    {
        JxEdLibNotificationCenter owner;
        KasmoLibrarianService librarian(&owner, centre.getDevicePort(handle, 3), 0x210007, 0x301, 0);
        ASSERT_EQ(librarian.open(), 0);
        uint32_t setlists = 0;
        EXPECT_EQ(librarian.getSetlistCount(setlists), 0);
        EXPECT_EQ(setlists, 3u);
        librarian.close();
    }

    // Unplugged: the unit leaves the bus, a "remove" uevent, sysfs forgets it.
    recorder.take();
    kasmo.face.unplug();
    bed.remove();
    const std::string gone = "DeviceDisconnect " + std::to_string(handle);
    // As at the arrival: hot plug's chance, then a rescan.
    const bool removedByHotPlug = testsupport::eventually([&] { return recorder.saw(gone); }, std::chrono::seconds(5));
    if (!removedByHotPlug) {
        std::printf("hot plug missed the removal under umockdev: rescanning\n");
        centre.rescanSystemDevices();
    }
    EXPECT_TRUE(testsupport::eventually([&] { return recorder.saw(gone); }));
    centre.shutdown();
}

}  // namespace

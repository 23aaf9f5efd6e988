/*
 * Exercises the USB device layer from the bottom up: version and path helpers by table, a system
 * source reading a temporary sysfs tree, the worker queue, and then the device centre against
 * simulated units. In the centre tests a unit is added, given its replies and plugged into the
 * bus, and start() or settle() lets the centre notice it. Results are read back through the
 * centre's handles, the modes of the unit's services and the event texts kept by the recorder.
 * Units may be plugged before start() or after it, and both routes are covered. Centre calls such
 * as activation, suspend and shutdown run inside whileAdvancing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CentreRig.h"
#include "corelib/threads/JxThreadPool.h"
#include "devicelib/bsp/BspRouter.h"
#include "devicelib/device/JxDevlibPreferences.h"
#include "devicelib/usb/testing/UnitOnBus.h"
#include "devicelib/usbdevice/JxDeviceCenter_Win.h"
#include "devicelib/usbdevice/JxKasmoDevice.h"
#include "devicelib/usbdevice/JxUpdateWorker.h"
#include "platform/clock/Clock.h"
#include "platform/deviceio/testing/UsbBusSource.h"
#include "platform/usb/UsbTesting.h"
#include "platform/usbsim/Bus.h"
#include "simunit/PortModeService.h"
#include "simunit/SimUnit.h"
#include "simunit/UnitBulkPipe.h"
#include "simunit/UnitIdentities.h"
#include "simunit/UnitUsbFace.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

namespace {

using namespace devicelib::usbdevice;
using namespace usbdevice_testing;
using devicelib::usb::testing::whileAdvancing;
namespace clk = platform::clock;

// --- tables ------------------------------------------------------------------

TEST(KasmoIdentity, VersionTexts) {
    // The version reads as hex digits: 0x01320361 gives 1, 32, 3 and the character 0x61, "a". A
    // zero third byte is dropped, so 0x01320020 is "1.32", and a low byte of 0x20 or 0x00 adds
    // nothing. The build shows only beside a letter: the last row has build 0xABC but no SHA text.
    struct Case {
        uint32_t version, build;
        const char* text;
    } cases[] = {
        {0x01320320u, 0, "1.32.3"},
        {0x01320020u, 0, "1.32"},
        {0x01320361u, 0xABC, "1.32.3a \n(SHA: abc)"},
        {0x01320300u, 0xABC, "1.32.3"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(firmwareVersionText(c.version, c.build).cString(), c.text) << std::hex << c.version;
    }
}

TEST(KasmoCentre, PathsPlacesAndNames) {
    uint16_t vid = 0, pid = 0;
    // The four digits after vid_ and pid_ are hexadecimal; a path without those fields yields
    // false.
    EXPECT_TRUE(JxDeviceCenter_Win::parseVidPid("\\\\?\\usb#vid_0e41&pid_4247#1-3#{a5dcbf10}", vid, pid));
    EXPECT_EQ(vid, 0x0E41);
    EXPECT_EQ(pid, 0x4247);
    EXPECT_FALSE(JxDeviceCenter_Win::parseVidPid("\\\\?\\hid#x", vid, pid));

    // The bus number fills the top byte and each port in the chain takes the next hex digit, so
    // "2-1.4" becomes 02, 1, 4 and then zeros. A name with no bus-port form gives 0.
    EXPECT_EQ(JxDeviceCenter_Win::instanceOfPlace("1-3"), 0x01300000u);
    EXPECT_EQ(JxDeviceCenter_Win::instanceOfPlace("2-1.4"), 0x02140000u);
    EXPECT_EQ(JxDeviceCenter_Win::instanceOfPlace("usb1"), 0u);
    EXPECT_NE(JxDeviceCenter_Win::instanceOfPlace("1-3"), JxDeviceCenter_Win::instanceOfPlace("1-4"));

    EXPECT_STREQ(JxDeviceCenter_Win::productDisplayName(0x4247).cString(), "Kasmo");
    EXPECT_STREQ(JxDeviceCenter_Win::productDisplayName(0x424B).cString(), "K52-2");
    // An unknown product still gets a name, the general one.
    EXPECT_STREQ(JxDeviceCenter_Win::productDisplayName(0x1234).cString(), "Jexar device");
}

// The system's source over a made-up sysfs tree.
TEST(SystemUsbSource, FilesSysfsDevicesWithTheirPlaceDescriptionAndDriver) {
    testsupport::TempFolder root{"sysfs"};
    namespace fs = std::filesystem;
    const fs::path unit = fs::path(root.path()) / "1-2";
    // The interface folder sits inside the unit's folder, and its driver link is what supplies the
    // child's description below.
    fs::create_directories(unit / "1-2:1.0");
    fs::create_directories(fs::path(root.path()) / "drivers" / "kasmo_audio");
    fs::create_directory_symlink(fs::path(root.path()) / "drivers" / "kasmo_audio", unit / "1-2:1.0" / "driver");
    // Each value ends in a newline, as in real sysfs, so the exact match on "Kasmo" also shows
    // that the reader trims it.
    auto put = [&](const char* name, const char* text) { std::ofstream(unit / name) << text << "\n"; };
    put("idVendor", "0e41");
    put("idProduct", "4247");
    put("bcdDevice", "0100");
    put("product", "Kasmo");
    put("bNumInterfaces", " 1");
    fs::create_directories(fs::path(root.path()) / "usb1");  // a root hub: no place

    namespace pd = platform::deviceio;
    // The identifier joins the upper-case hex vendor and product with the sysfs folder name as the
    // place.
    const std::string id = "USB\\VID_0E41&PID_4247\\1-2";
    {
        pd::SystemUsbSource source;
        source.start(root.path());
        const auto node = pd::findDevice(id);
        ASSERT_TRUE(node.has_value());
        EXPECT_EQ(node->description, "Kasmo");
        const auto children = pd::childrenOf(id);
        ASSERT_EQ(children.size(), 1u);
        // The child is described by the last part of the driver link's target.
        EXPECT_EQ(pd::findDevice(children[0])->description, "kasmo_audio");
        EXPECT_FALSE(pd::findDevice("USB\\VID_0000&PID_0000\\usb1").has_value());

        // remove_all deletes the link itself and not its target. The known nodes are then
        // refreshed by the explicit rescan, which must drop the child along with its parent.
        fs::remove_all(unit);
        source.rescan();
        EXPECT_FALSE(pd::findDevice(id).has_value());
        EXPECT_TRUE(pd::childrenOf(id).empty());
    }
}

// --- the update worker's queue ----------------------------------------------

struct Jobs {
    // Runs on the queue's worker. The gate is waited on before the mutex is taken, so a held job
    // never blocks a test that wants to read the list.
    void note(const JxVariant& argument) {
        if (gate) gate->wait(-1);
        std::lock_guard hold(mutex);
        ran.push_back(argument.toInt32());
    }
    std::mutex mutex;
    std::vector<int32_t> ran;
    // Not owned, and null means jobs are not held. It is read without the lock, so it has to be
    // set before the first post.
    JxEvent* gate = nullptr;
};

TEST(UpdateWorkerQueue, JobsRunInOrderAndStopOvertakesTheQueue) {
    Jobs jobs;
    JxEvent gate;
    jobs.gate = &gate;
    {
        // Declared after the jobs and the gate so that it is destroyed before them; its worker
        // uses both.
        JxDevlibThreadDispatchQueue<Jobs> queue(&jobs);
        EXPECT_TRUE(queue.stop());  // never ran
        ASSERT_TRUE(queue.post(&Jobs::note, JxVariant(int32_t(1))));
        ASSERT_TRUE(queue.post(&Jobs::note, JxVariant(int32_t(2))));
        ASSERT_TRUE(queue.post(&Jobs::note, JxVariant(int32_t(3))));
        // Job 1 runs, held at the gate; 2 and 3 wait behind it.
        while (queue.queued() != 2) std::this_thread::yield();
        bool stopped = false;
        // stop() waits for the running job, which is held at the gate, so calling it on this
        // thread would deadlock. The result is read only after the join.
        std::thread stopper([&] { stopped = queue.stop(); });
        // The quit goes ahead of 2 and 3; the running job ends first.
        while (queue.queued() != 3) std::this_thread::yield();
        // Three queued entries are the quit plus jobs 2 and 3. Opening the gate before seeing that
        // count could let the worker take job 2 before the quit was in place.
        gate.set();
        stopper.join();
        EXPECT_TRUE(stopped);
        EXPECT_FALSE(queue.running());
        {
            std::lock_guard hold(jobs.mutex);
            EXPECT_EQ(jobs.ran, (std::vector<int32_t>{1}));
        }
        // A post after stop starts a fresh worker.
        ASSERT_TRUE(queue.post(&Jobs::note, JxVariant(int32_t(4))));
        // The gate was set once and is not set again, so jobs 4 and 5 rely on it staying open.
        ASSERT_TRUE(queue.post(&Jobs::note, JxVariant(int32_t(5))));
        // The lock is released at the end of each pass, before the yield, which lets the worker
        // append.
        for (bool done = false; !done; std::this_thread::yield()) {
            std::lock_guard hold(jobs.mutex);
            done = jobs.ran.size() >= 3;
        }
        EXPECT_TRUE(queue.stop());
    }
    // No lock is needed once the queue is gone. Jobs 2 and 3 were dropped by the stop and did not
    // reappear with the fresh worker.
    EXPECT_EQ(jobs.ran, (std::vector<int32_t>{1, 4, 5}));
}

// --- the centre and the unit on the simulated bus ------------------------------

TEST_F(CentreOnBus, PlugConnectActivateUnplug) {
    SimulatedKasmo& kasmo = addUnit();
    // Plugged before start(), so the unit has to be found by the centre's first look at the bus
    // rather than by an arrival.
    kasmo.face.plug(bus);
    ASSERT_EQ(start(), 0);
    EXPECT_TRUE(centre->holdsRouter());
    EXPECT_FALSE(centre->vuvizuviviLoaded());

    JxKasmoDevice* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    const uint32_t handle = device->deviceHandle();
    EXPECT_TRUE(recorder.saw("DeviceConnect " + std::to_string(handle)));
    EXPECT_STREQ(device->officialName().cString(), "Kasmo  - Main");
    EXPECT_STREQ(device->firmwareVersionText().cString(), "1.32.3");
    EXPECT_EQ(device->mode(), 0);
    EXPECT_EQ(device->state(), 1);

    // Starts at a failing value so that a call that never stored its result cannot pass.
    int32_t rc = -1;
    whileAdvancing([&] { rc = centre->activateDevice(handle); }, 10);
    ASSERT_EQ(rc, 0);
    // Activation moves the three services to modes 2, 3 and 5, and the same numbers then select
    // the device's ports.
    EXPECT_EQ(kasmo.services[0]->mode(), 2);
    EXPECT_EQ(kasmo.services[1]->mode(), 3);
    EXPECT_EQ(kasmo.services[2]->mode(), 5);
    EXPECT_NE(centre->getDevicePort(handle, 2), nullptr);
    EXPECT_NE(centre->getDevicePort(handle, 3), nullptr);
    EXPECT_NE(centre->getDevicePort(handle, 5), nullptr);

    // Clears out the earlier events so that the check below can only match one caused by the
    // unplug.
    recorder.take();
    kasmo.face.unplug();
    settle();
    EXPECT_TRUE(recorder.saw("DeviceDisconnect " + std::to_string(handle)));
}


TEST_F(CentreOnBus, EachUnitOpensItselfAndAUnitHeldElsewhereIsSkipped) {
    SimulatedKasmo& first = addUnit();
    SimulatedKasmo& second = addUnit();
    SimulatedKasmo& held = addUnit();
    first.face.plug(bus);
    second.face.plug(bus);
    held.face.plug(bus);
    // Set before start(), so the unit is already taken when the centre first meets it.
    held.face.setOpenElsewhere(true);
    ASSERT_EQ(start(), 0);

    JxArray<uint32_t> handles;
    centre->getDeviceHandles(handles);
    ASSERT_EQ(handles.count(), 2u);
    // The unit held by another program was never opened, probe included.
    EXPECT_EQ(held.services[1]->requests(), 0u);
    std::vector<uint32_t> instances;
    for (uint32_t i = 0; i < handles.count(); ++i) {
        auto* device = dynamic_cast<JxKasmoDevice*>(centre->findDeviceHeld(handles.at(i)));
        ASSERT_NE(device, nullptr);
        // The descriptor's data is untyped; this cast is valid only because the device was made
        // from a USB record.
        const auto* record = static_cast<const UsbDeviceRecord*>(device->descriptor().data);
        instances.push_back(record->devInst);
        int32_t rc = -1;
        whileAdvancing([&] { rc = centre->activateDevice(handles.at(i)); }, 10);
        EXPECT_EQ(rc, 0);
    }
    // The units share vendor and product, so the instance is what tells them apart.
    EXPECT_NE(instances[0], instances[1]);
    // Each device's ports reached its own unit.
    for (SimulatedKasmo* kasmo : {&first, &second}) {
        EXPECT_EQ(kasmo->services[0]->mode(), 2);
        EXPECT_EQ(kasmo->services[2]->mode(), 5);
    }
}

TEST_F(CentreOnBus, UnitPluggedLaterArrivesAndComesBackUnderItsHandle) {
    ASSERT_EQ(start(), 0);
    SimulatedKasmo& kasmo = addUnit();
    kasmo.face.plug(bus);
    settle();
    JxKasmoDevice* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    const uint32_t handle = device->deviceHandle();
    EXPECT_TRUE(recorder.saw("DeviceConnect " + std::to_string(handle)));

    kasmo.face.unplug();
    settle();
    EXPECT_TRUE(recorder.saw("DeviceDisconnect " + std::to_string(handle)));
    recorder.take();
    kasmo.face.plug(bus);  // the same port
    settle();
    // The expected text uses the handle from the first connection, so a new number on return would
    // fail here.
    EXPECT_TRUE(recorder.saw("DeviceConnect " + std::to_string(handle)));
}

TEST_F(CentreOnBus, PowerEventsReachTheCentre) {
    SimulatedKasmo& kasmo = addUnit();
    kasmo.face.plug(bus);
    ASSERT_EQ(start(), 0);
    const uint32_t handle = onlyDevice()->deviceHandle();
    recorder.take();
    // Goes through the platform's power notification, whereas the next test calls suspend() and
    // resume() on the centre directly.
    platform::deviceio::notifyPower(platform::deviceio::EventKind::Suspend);
    settle();
    EXPECT_TRUE(recorder.saw("DeviceDisconnect " + std::to_string(handle)));
    // Arrivals while suspended cause no scan.
    SimulatedKasmo& later = addUnit();
    later.face.plug(bus);
    settle();
    JxArray<uint32_t> handles;
    centre->getDeviceHandles(handles);
    EXPECT_EQ(handles.count(), 0u);
    platform::deviceio::notifyPower(platform::deviceio::EventKind::Resume);
    settle();
    centre->getDeviceHandles(handles);
    // Both units count: the one dropped by the suspend and the one plugged in during it.
    EXPECT_EQ(handles.count(), 2u);
}

TEST_F(CentreOnBus, SuspendDisconnectsAndResumeRescans) {
    SimulatedKasmo& kasmo = addUnit();
    kasmo.face.plug(bus);
    ASSERT_EQ(start(), 0);
    JxKasmoDevice* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    const uint32_t handle = device->deviceHandle();
    recorder.take();
    whileAdvancing([&] { centre->suspend(); }, 10);
    EXPECT_TRUE(recorder.saw("DeviceDisconnect " + std::to_string(handle)));
    recorder.take();
    // The unit stayed plugged throughout, so no arrival announces it; the resume itself has to
    // find it again.
    whileAdvancing([&] { centre->resume(); }, 10);
    EXPECT_TRUE(recorder.saw("DeviceConnect " + std::to_string(handle)));
}

TEST_F(CentreOnBus, UpdaterImageIsTakenOnlyWithThePreferenceAndNamedByItsCutName) {
    ASSERT_EQ(start(), 0);
    // The second and third rows differ only in the preference, which decides whether the "!" image
    // is taken; "K52Updater" is taken without it. The "!" image is named by its text up to the
    // dash: "!K52-1 recovery" becomes "!K52".
    struct Case {
        const char* image;
        bool updaterApp;
        bool created;
        const char* officialName;
        int32_t mode;
    } cases[] = {
        {"K52Updater", false, true, "Kasmo  - Updater", 2},
        {"!K52-1 recovery", true, true, "!K52  - Updater", 2},
        {"!K52-1 recovery", false, false, "", 0},
        {"Other", false, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        // Set on every pass because each one ends with a new centre, and before the plug because
        // the choice is made on arrival.
        centre->preferences()->setValue("UpdateUpdaterApp", JxVariant(c.updaterApp));
        SimulatedKasmo& kasmo = addUnit();
        // All services report the same image, so the outcome does not depend on which of them is
        // asked.
        for (auto& service : kasmo.services) service->setReply(4, simunit::imageIdentity(c.image, 0x01320320u, 1));
        kasmo.face.plug(bus);
        settle();
        JxKasmoDevice* device = onlyDevice();
        ASSERT_EQ(device != nullptr, c.created);
        if (device != nullptr) {
            EXPECT_STREQ(device->officialName().cString(), c.officialName);
            EXPECT_EQ(device->mode(), c.mode);
        }
        kasmo.face.unplug();
        settle();
        whileAdvancing([&] { centre->rescan(0); }, 10);
        // Destroys the simulated unit, so the kasmo reference must not be used after this. The
        // unplug and rescan come first.
        units.clear();
        // A device that has gone is kept on the disconnected list; start afresh.
        whileAdvancing([&] { centre->shutdown(); }, 10);
        centre.reset();
        source.reset();
        ASSERT_EQ(start(), 0);
    }
}

// Exposes the admission of the centre.
class AdmittingCentre : public JxDeviceCenter_Win {
public:
    using JxDeviceCenter_Win::admitDescriptor;
    void setFilter(JxDeviceFilter f) { filter_ = f; }
};

// Refusing everything makes the filter's own status the sign that a descriptor got as far as the
// filter, with no device created.
bool refuseAll(const JxVariant&) { return false; }

TEST_F(CentreOnBus, EveryCreationVendorPassesAdmission) {
    AdmittingCentre admitting;
    admitting.setFilter(&refuseAll);
    struct Case {
        uint16_t vid, pid;
        int32_t status;
    } cases[] = {
        {0x0E41, 0x4247, kDevLibFilteredOut}, {0x1FC9, 0x4247, kDevLibFilteredOut},
        {0x04B4, 0x424B, kDevLibFilteredOut}, {0x0499, 0x4247, kDevLibFilteredOut},
        {0x1234, 0x4247, 0},                  {0x0E41, 0x5555, 0},
    };
    // Known vendor and product pairs reach the filter and come back as filtered out. An unknown
    // vendor (0x1234) or product (0x5555) returns 0, ignored before the filter is asked.
    for (const Case& c : cases) {
        UsbDeviceRecord record;
        record.vid = c.vid;
        record.pid = c.pid;
        const DeviceDescriptorRef ref{kDescriptorUsb, &record};
        EXPECT_EQ(admitting.admitDescriptor(&ref), c.status) << std::hex << c.vid << ":" << c.pid;
    }
    const DeviceDescriptorRef path{kDescriptorPath, "x"};
    // A descriptor of another kind is an error, unlike an unknown USB device, which is passed over
    // with 0.
    EXPECT_EQ(admitting.admitDescriptor(&path), kDevLibBadDescriptorKind);
}

TEST_F(CentreOnBus, AFoundDeviceRecordStartsClear) {
    ASSERT_EQ(start(), 0);
    UsbDeviceRecord record;
    // Filled beforehand so that the failed lookup has something to clear; a caller reusing a
    // record must not see old values.
    record.vid = 1;
    record.description = "left over";
    record.providerName = "left over";
    EXPECT_FALSE(centre->findUsbDeviceRecord(0x7F000000u, record));
    EXPECT_EQ(record.vid, 0);
    EXPECT_EQ(record.description.length(), 0u);
    EXPECT_EQ(record.providerName.length(), 0u);
}

TEST_F(CentreOnBus, QuittingDuringASuspendedUpdateDoesNotHang) {
    ASSERT_EQ(start(), 0);
    centre->preferences()->setValue("UpdateUpdaterApp", JxVariant(true));
    SimulatedKasmo& kasmo = addUnit();
    for (auto& service : kasmo.services) service->setReply(4, simunit::updaterImageIdentity());
    kasmo.face.plug(bus);
    settle();
    JxKasmoDevice* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->mode(), 2);
    // The updater image with the preference set: the update suspends at once
    // and waits for the user's step.
    const uint8_t bytes[16] = {1};
    const JxBuffer image(bytes, sizeof bytes);
    // Returns 0 while the update is still under way, so the test has to wait for the suspended
    // event before going on.
    ASSERT_EQ(device->deviceRequest(image, 0), 0);
    const std::string suspended = "DeviceUpdateSuspended " + std::to_string(device->deviceHandle());
    ASSERT_TRUE(advanceUntilSeen(suspended, 20'000));
    // No step comes: shutting the centre down destroys the device, which
    // wakes the wait and stops its worker.
    whileAdvancing([&] { centre->shutdown(); }, 10);
    centre.reset();
}

}  // namespace

// The device object and the centre's admission on the simulated bus: crash
// reports, update progress, matching across the boot loader, the family
// interlock held by another process, a start without the Vuvizuvivi.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <cstring>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <unistd.h>

#include "platform/clock/testing/Steps.h"
#include "platform/deviceio/DeviceIo.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"
#include "CentreRig.h"
#include "devicelib/device/testing/InterlockHolder.h"

namespace {

using namespace usbdevice_testing;
namespace clk = platform::clock;

class CountingCentre : public JxDeviceCenter_Win {
public:
    void handleDeviceCrashed() override { ++crashes; }
    std::atomic<int> crashes{0};
};

class DeviceObject : public CentreOnBus {
protected:
    std::unique_ptr<JxDeviceCenter_Win> makeCentre() override { return std::make_unique<CountingCentre>(); }
    CountingCentre& counting() { return static_cast<CountingCentre&>(*centre); }

    // A started centre with one connected, activated unit showing image.
    JxKasmoDevice* connectedUnit(const std::vector<uint8_t>& image = simunit::mainImageIdentity()) {
        SimulatedKasmo& kasmo = addUnit();
        for (auto* service : kasmo.services) service->setReply(4, image);
        kasmo.face.plug(bus);
        if (start() != 0) return nullptr;
        JxKasmoDevice* device = onlyDevice();
        if (device == nullptr) return nullptr;
        int32_t rc = -1;
        whileAdvancing([&] { rc = centre->activateDevice(device->deviceHandle()); }, 10);
        return rc == 0 ? device : nullptr;
    }
};

TEST_F(DeviceObject, OneCrashReportForAnyNumberOfPortFailures) {
    JxKasmoDevice* device = connectedUnit();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->state(), 1);
    IDevicePort* editorPort = device->getPort(2);
    IDevicePort* notifyPort = device->getPort(5);
    device->portNotification(editorPort, "ConnectionFailed", JxVariant(int32_t(-37)));
    device->portNotification(notifyPort, "ConnectionFailed", JxVariant(int32_t(-37)));
    device->portNotification(editorPort, "HandshakeFailed", JxVariant());
    EXPECT_EQ(counting().crashes.load(), 1);
    EXPECT_EQ(device->state(), 4);
    // Other names report nothing.
    device->portNotification(editorPort, "WillClose", JxVariant());
    EXPECT_EQ(counting().crashes.load(), 1);
}

TEST_F(DeviceObject, NoCrashReportOnceADisconnectIsUnderWay) {
    JxKasmoDevice* device = connectedUnit();
    ASSERT_NE(device, nullptr);
    device->prepareDisconnect();
    device->portNotification(device->getPort(2), "ConnectionFailed", JxVariant(int32_t(-37)));
    EXPECT_EQ(counting().crashes.load(), 0);
    EXPECT_EQ(device->state(), 1);
}

// A service closing its port on another thread tells the device while the
// centre destroys it: the device waits for that notification before going.
TEST_F(DeviceObject, ADeviceOutlivesANotificationRunningToItWhileItIsDestroyed) {
    JxKasmoDevice* device = connectedUnit();
    ASSERT_NE(device, nullptr);
    IDevicePort* editorPort = device->getPort(2);
    ASSERT_NE(editorPort, nullptr);

    // Holds the notification in the port, ahead of the device in its list.
    // Other names only raise a relaxed flag: nothing here orders the
    // destroying thread's writes before the held notification goes on.
    struct Holder : devicelib::ports::IDevicePortObserver {
        std::mutex m;
        std::condition_variable cv;
        bool holding = false, release = false;
        std::atomic<bool> closed{false};
        void portNotification(IDevicePort*, const char* name, const JxVariant&) override {
            if (std::strcmp(name, "DidClose") == 0) closed.store(true, std::memory_order_relaxed);
            if (std::strcmp(name, "Probe") != 0) return;
            std::unique_lock<std::mutex> hold(m);
            holding = true;
            cv.notify_all();
            cv.wait(hold, [this] { return release; });
        }
    } holder;
    editorPort->removeObserver(device);
    editorPort->addObserver(&holder);
    editorPort->addObserver(device);

    std::thread notifier([&] { editorPort->notifyObservers("Probe", JxVariant()); });
    {
        std::unique_lock<std::mutex> hold(holder.m);
        holder.cv.wait(hold, [&] { return holder.holding; });
    }
    std::atomic<bool> gone{false};
    // Counted from its start, so a look at the clock's threads sees it run
    // until it waits.
    std::future<void> destroyer = clk::testing::startCounted([&] {
        centre->shutdown();
        gone = true;
    });
    // The ports are closed; what follows is the device's destruction.
    EXPECT_TRUE(clk::testing::stepUntil([&] { return holder.closed.load(std::memory_order_relaxed); }, 1, 60'000))
        << "the shutdown never closed the ports";
    // Neither a destruction that does not wait nor one that gives up after a
    // while goes before the notification has.
    EXPECT_FALSE(clk::testing::stepUntil([&] { return gone.load(); }, 10, 5000));
    {
        std::lock_guard<std::mutex> hold(holder.m);
        holder.release = true;
        holder.cv.notify_all();
    }
    notifier.join();
    EXPECT_TRUE(clk::testing::stepUntil([&] { return gone.load(); }, 10, 60'000))
        << "the destruction did not end once the notification had gone on";
    destroyer.get();
    // The device left the port before it went.
    EXPECT_EQ(onlyDevice(), nullptr);
}

// The BSP engine's progress reaches the application only from the updater
// image (mode 2), every fifth report, in percent.
TEST_F(DeviceObject, UpdateProgressIsReportedInMode2Only) {
    struct Case {
        const char* image;
        int32_t mode;
        std::vector<float> posted;
    } cases[] = {
        {"K52Main", 0, {}},
        {"K52Updater", 2, {0.0f, 50.0f, 100.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        JxKasmoDevice* device = connectedUnit(simunit::imageIdentity(c.image, 0x01320320u, 1));
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->mode(), c.mode);
        recorder.take();
        for (int i = 0; i <= 10; ++i) device->bspEngineEvent(2, float(i) / 10.0f, 0);
        EXPECT_FLOAT_EQ(device->updateProgress(), 1.0f);
        settle();
        std::vector<float> posted;
        for (auto& e : recorder.takeEntries()) {
            if (e.name == "DeviceUpdateStatus " + std::to_string(device->deviceHandle())) {
                posted.push_back(variantToFloat(e.payload, -1.0f));
            }
        }
        EXPECT_EQ(posted, c.posted);
        TearDown();
    }
}

// The boot loader's record is the same unit only while an update runs; the
// device then follows it (and back).
TEST_F(DeviceObject, TheBootLoaderIsTheSameUnitOnlyWhileUpdating) {
    JxKasmoDevice* device = connectedUnit();
    ASSERT_NE(device, nullptr);
    const auto* own = static_cast<const UsbDeviceRecord*>(device->descriptor().data);
    const uint32_t mainInstance = own->devInst;
    UsbDeviceRecord bootLoader;
    bootLoader.vid = kBootLoaderVendorId;
    bootLoader.pid = kBootLoaderProductId;
    bootLoader.devInst = mainInstance + 0x100;
    UsbDeviceRecord other;
    other.vid = 0x1234;
    other.pid = 0x5678;
    other.devInst = mainInstance;
    UsbDeviceRecord mainAgain;
    mainAgain.vid = kKasmoVendorId;
    mainAgain.pid = kKasmoWiredProductId;
    mainAgain.devInst = mainInstance;
    const DeviceDescriptorRef boot{kDescriptorUsb, &bootLoader};
    const DeviceDescriptorRef stranger{kDescriptorUsb, &other};
    const DeviceDescriptorRef back{kDescriptorUsb, &mainAgain};

    EXPECT_FALSE(device->matchesDescriptor(&boot));
    EXPECT_EQ(own->vid, kKasmoVendorId);

    device->setUpdateInProgress(true);
    EXPECT_FALSE(device->matchesDescriptor(&stranger));
    EXPECT_TRUE(device->matchesDescriptor(&boot));
    own = static_cast<const UsbDeviceRecord*>(device->descriptor().data);
    EXPECT_EQ(own->vid, kBootLoaderVendorId);
    EXPECT_EQ(own->pid, kBootLoaderProductId);
    EXPECT_EQ(own->devInst, mainInstance + 0x100);
    EXPECT_TRUE(device->matchesDescriptor(&back));
    EXPECT_EQ(own->vid, kKasmoVendorId);
    EXPECT_EQ(own->devInst, mainInstance);
    device->setUpdateInProgress(false);

    // Without a pending rebind a rebind request changes nothing.
    EXPECT_EQ(device->rebind(&back, false), 0);
    EXPECT_EQ(device->state(), 1);
}

TEST_F(DeviceObject, AUnitWhoseFamilyAnotherProcessHoldsIsNotOpened) {
    InterlockHolder other;
    ASSERT_EQ(other.status(), "0");
    SimulatedKasmo& kasmo = addUnit();
    kasmo.face.plug(bus);
    ASSERT_EQ(start(), 0);
    JxArray<uint32_t> handles;
    centre->getDeviceHandles(handles);
    EXPECT_EQ(handles.count(), 0u);
    EXPECT_EQ(kasmo.services[1]->requests(), 0u);
    const auto entries = recorder.takeEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "DeviceInterlockHeld 0");
    EXPECT_STREQ(entries[0].payload.toString().cString(), "Kasmo");

    other.end();
    whileAdvancing([&] { centre->rescan(0); }, 10);
    JxKasmoDevice* device = onlyDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(recorder.saw("DeviceConnect " + std::to_string(device->deviceHandle())));
}

TEST_F(DeviceObject, AStartWithoutTheVuvizuviviSaysSoAndConnects) {
    SimulatedKasmo& kasmo = addUnit();
    kasmo.face.plug(bus);
    ::testing::internal::CaptureStderr();
    const int32_t rc = start();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0);
    EXPECT_FALSE(centre->vuvizuviviLoaded());
    EXPECT_TRUE(centre->holdsRouter());
    EXPECT_NE(log.find("no Vuvizuvivi at "), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("/Jexar/Vuvizuvivi/") + vuvizuvivi::vuvizuviviFileName()), std::string::npos) << log;
    EXPECT_NE(onlyDevice(), nullptr);
}

// Records the product ids of the Vuvizuvivi's descriptors that reach admission.
class AdmissionCentre : public JxDeviceCenter_Win {
public:
    int32_t admitDescriptor(const DeviceDescriptorRef* d) override {
        if (d->kind == kDescriptorVuvizuvivi) {
            const auto* descriptor = static_cast<const vuvizuvivi::VuvizuviviDeviceDescriptor*>(d->data);
            std::lock_guard<std::mutex> hold(m);
            vuvizuviviProducts.push_back(descriptor->productId);
        }
        return JxDeviceCenter_Win::admitDescriptor(d);
    }
    std::mutex m;
    std::vector<uint32_t> vuvizuviviProducts;
};

class CentreWithVuvizuvivi : public CentreOnBus {
protected:
    std::unique_ptr<JxDeviceCenter_Win> makeCentre() override { return std::make_unique<AdmissionCentre>(); }
    AdmissionCentre& admission() { return static_cast<AdmissionCentre&>(*centre); }
};

// With the Vuvizuvivi installed the centre starts it, lists its units as
// descriptors that create no second device, and ends it at shutdown.
TEST_F(CentreWithVuvizuvivi, AStartWithTheVuvizuviviListsItsUnitsAndEndsIt) {
    namespace fs = std::filesystem;
    namespace dio = platform::deviceio;
    testsupport::TempFolder data("usbdevicevz");
    testsupport::ScopedEnv dataDirs("XDG_DATA_DIRS", data.path().c_str());
    data.mkdir("Jexar/Vuvizuvivi");
    fs::copy_file(KASMO_VUVIZUVIVI_MODULE, data / (std::string("Jexar/Vuvizuvivi/") + vuvizuvivi::vuvizuviviFileName()));
    data.write("Jexar/Vuvizuvivi/jxconfig_kasmo.xml", "<c><d ProductId=\"4247\" library=\"KasmoBackEnd\"/></c>");
    SimulatedKasmo& kasmo = addUnit();
    kasmo.face.plug(bus);
    // The test's own mapping of the same library shares its state.
    vuvizuvivi::VuvizuviviLibrary lib;
    ASSERT_EQ(vuvizuvivi::loadVuvizuvivi(lib), 0);
    ASSERT_EQ(start(), 0);
    EXPECT_TRUE(centre->vuvizuviviStarted());
    int32_t count = -1;
    int32_t size = 0;
    EXPECT_EQ(lib.getDescriptorCount(&count, &size), 0);
    EXPECT_EQ(count, 0);   // no driver interface below the unit yet
    {
        std::lock_guard<std::mutex> hold(admission().m);
        EXPECT_TRUE(admission().vuvizuviviProducts.empty());
    }

    // The USB audio driver's interface appears below the unit: the
    // Vuvizuvivi lists it, and the centre's next scan files it as well.
    std::string unitNode;
    for (const dio::DeviceNode& n : dio::presentDevices()) {
        if (n.instanceId.rfind("USB\\VID_0E41&PID_4247", 0) == 0) unitNode = n.instanceId;
    }
    ASSERT_FALSE(unitNode.empty());
    constexpr GUID kDriverClass = {0xDB88D911, 0xBDE3, 0x443A, {0x9B, 0xFF, 0xD2, 0x9F, 0x59, 0x65, 0x3E, 0x89}};
    const std::string child = unitNode + "&MI_01";
    dio::addDevice({child, unitNode, {"USB\\CHILD"}, "audio"});
    const std::string driverPath = dio::makeInterfacePath(child, kDriverClass, "Kasmo");
    dio::addInterface({kDriverClass, driverPath, child}, nullptr);
    dio::flushNotifications();
    EXPECT_EQ(lib.getDescriptorCount(&count, &size), 0);
    EXPECT_EQ(count, 1);
    whileAdvancing([&] { centre->rescan(0); }, 10);
    {
        std::lock_guard<std::mutex> hold(admission().m);
        EXPECT_EQ(admission().vuvizuviviProducts, std::vector<uint32_t>{0x4247});
    }
    // Still one device, made from the unit's USB record.
    EXPECT_NE(onlyDevice(), nullptr);

    whileAdvancing([&] { centre->shutdown(); }, 10);
    EXPECT_FALSE(centre->vuvizuviviStarted());
    EXPECT_EQ(lib.getDescriptorCount(&count, &size), vuvizuvivi::kVzNotInitialised);
    unloadVuvizuvivi(lib);
    dio::removeInterface(driverPath);
    dio::removeDevice(child);
}

}  // namespace

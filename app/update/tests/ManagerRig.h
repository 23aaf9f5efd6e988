/*
 * Puts one update scenario together: a service process that answers from a JSON table, a device
 * centre whose units record the images handed to them, and an update manager that works with both.
 * SetUp starts the service and points the manager at it. A test then calls startWithDelegate
 * before it registers anything, because the register helpers wait for notifications kept by the
 * recording delegate. The handles from plug are what registerUnit takes. A request's return value
 * is checked apart from its outcome, which arrives as a notification.
 */
#pragma once

// The update manager against the loopback service and a scripted device
// library: a test centre whose devices take firmware images and record them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceTestSupport.h"
#include "WebServiceFixture.h"
#include "app/update/KaDeviceLibAccess.h"
#include "app/update/KaUpdateManager.h"
#include "app/update/ZoDidClient.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

namespace updatetest {

// A scripted unit that takes firmware images.
class FirmwareDevice : public devtest::ScriptedDevice, public IKaFirmwareTarget {
public:
    FirmwareDevice(JxDeviceCenterBase* centre, const Script& script, uint32_t firmware, int32_t answer)
        : ScriptedDevice(centre, script), answer_(answer) {
        setIdentity(firmware, 7, "SN-1");
    }
    // Records the image before answering, so a refused install still counts. The explicit length
    // keeps zero bytes, and images and components grow together: index i in both is the same call.
    int32_t installFirmware(const JxBuffer& image, uint32_t component) override {
        images.emplace_back(reinterpret_cast<const char*>(image.data()), image.length());
        components.push_back(component);
        return answer_;
    }
    // Taking an image does not change the reported version; a test that wants the unit to show new
    // firmware sets it here.
    void setFirmware(uint32_t version) { firmwareVersion_ = version; }
    std::vector<std::string> images;
    std::vector<uint32_t> components;

private:
    int32_t answer_;
};

class FirmwareCentre : public devtest::TestCentre {
public:
    uint32_t firmware = 0x02000000;   // 2.00
    // Copied into each unit as it is made, like firmware above, so a later change reaches only
    // units created afterwards.
    int32_t installAnswer = 0;
    FirmwareDevice* last = nullptr;

protected:
    JxDevice* newDeviceForDescriptor(const DeviceDescriptorRef* d) override {
        const auto* r = static_cast<const UsbDeviceRecord*>(d->data);
        last = new FirmwareDevice(this, scriptFor(*r), firmware, installAnswer);
        return last;
    }
};

inline bool acceptAll(const JxVariant&) { return true; }

// 2.00 on the unit; 2.3.1b (id 101) and 2.10.0 (id 102) on the service;
// the program 1.11 with 1.12 (id 7) to come.
inline const char* kRigTable = R"({
 "lists": {
  "55:": {"releases": [{"version": "1.12", "id": 7, "release_date_unix": 20},
                       {"version": "1.11", "id": 6, "release_date_unix": 10}]},
  "5:2162695": {"releases": [{"version": "2.10.0", "id": 102, "release_date_unix": 30},
                             {"version": "2.3.1b", "id": 101, "release_date_unix": 5}]},
  "5:2162696": {"fail": 73, "string": "unknown product"}
 },
 "images": {"101": "FIRMWARE-2.3.1b", "102": "FIRMWARE-2.10.0"}
})";

// Member order matters: the data folder is set before the manager is constructed, and the delegate
// is destroyed before the manager.
struct ManagerRig : ::testing::Test {
    testsupport::TempFolder home{"kasmo-um"};
    testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", home.path().c_str()};
    std::unique_ptr<TestWebService> service;
    FirmwareCentre centre;
    KaUpdateManager manager;
    RecordingUpdateDelegate delegate{&centre};

    void SetUp() override { startService(kRigTable); }
    void TearDown() override {
        // The manager stops first, while the centre its delegate hands out is still up.
        manager.shutdown();
        centre.shutdown();
    }

    // A second call replaces the service, whose port is new, so the manager must be configured
    // again.
    void startService(const std::string& table) {
        service = std::make_unique<TestWebService>(table);
        ASSERT_TRUE(service->running());
        manager.setWebServiceConfig(configFor(service->host(), service->caFile()));
    }
    // The centre with units at the given device-node instances; their handles.
    std::vector<uint32_t> plug(std::vector<UsbDeviceRecord> units) {
        centre.found = units;
        centre.nodes = units;
        EXPECT_EQ(centre.initialize(nullptr, &acceptAll, true), 0);
        JxArray<uint32_t> h;
        centre.getDeviceHandles(h);
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < h.count(); ++i) out.push_back(h.at(i));
        return out;
    }
    void startWithDelegate() {
        ASSERT_EQ(manager.start(), 0);
        ASSERT_EQ(manager.addDelegate(&delegate, nullptr), 0);
    }
    // Registers the program and waits for the sync its registration runs.
    Note registerApp() {
        // 0x01110000 is 1.11, and 55 selects the table's "55:" list, where 1.12 is newer.
        EXPECT_EQ(manager.registerApp("Kasmo Edit", "com.jexar.kasmoedit", 0x01110000, 0xA6A60000, 55, 0), 0);
        delegate.waitFor("UM_RegisterApp_Completed");
        return delegate.waitFor("UM_ComponentSync_Completed");
    }
    Note registerUnit(uint32_t handle, int nth = 0) {
        EXPECT_EQ(manager.registerDevice("Kasmo", handle), 0);
        EXPECT_FALSE(delegate.waitFor("UM_RegisterDevice_Completed", nth).name.empty());
        return delegate.waitFor("UM_ComponentSync_Completed", nth);
    }
    int imageRequests() { return int(service->requestsTo("/getrelease").size()); }
};

}  // namespace updatetest

// The control endpoint of kind 10: control transfers as messages through the
// installed Vuvizuvivi, its Kasmo back-end and the USB audio driver to the
// simulated unit.
#include <gtest/gtest.h>

#include <vector>

#include "KasmoDriverFixture.h"
#include "devicelib/control/JxUsbControlEndpoint.h"
#include "simunit/UnitUsbFace.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace {

using namespace devicelib::control;
namespace vz = vuvizuvivi;

class VuvizuviviEndpoint : public kasmo_driver_test::KasmoDriverFixture {
protected:
    void SetUp() override {
        installVuvizuvivi(data.path());
        startKasmo();
        // The device centre's part: the library loaded and started.
        ASSERT_EQ(vz::loadVuvizuvivi(lib), 0) << lib.path;
        ASSERT_EQ(lib.init(), 0);
        int32_t count = 0, size = 0;
        ASSERT_EQ(lib.getDescriptorCount(&count, &size), 0);
        ASSERT_EQ(count, 1);
        ASSERT_EQ(lib.getDescriptors(&descriptor, sizeof descriptor), 0);
    }
    void TearDown() override {
        if (lib.module) {
            lib.cleanup();
            vz::unloadVuvizuvivi(lib);
        }
        stopKasmo();
    }

    testsupport::TempFolder data{"vzcontrol"};
    testsupport::ScopedEnv env{"XDG_DATA_DIRS", data.path().c_str()};
    vz::VuvizuviviLibrary lib;
    vz::VuvizuviviDeviceDescriptor descriptor{};
    DeviceDescriptorRef ref{kDescriptorVuvizuvivi, &descriptor};
};

TEST_F(VuvizuviviEndpoint, TransfersReachTheUnitThroughItsDriver) {
    JxUsbControlEndpointMsgPort port(kEndpointVuvizuvivi, 0, 0, &ref);
    ASSERT_EQ(port.createEndpointItf(), 0);
    EXPECT_EQ(port.vendorId(), vz::kVendorId);
    EXPECT_EQ(port.productId(), simunit::UnitUsbFace::kProductId);
    ASSERT_EQ(port.open(), 0);

    // Device to host: the unit's device descriptor.
    std::vector<uint8_t> in(18, 0xEE);
    EXPECT_EQ(port.controlTransfer(6, kRequestStandard, kDirectionIn, kRecipientDevice, 0x0100, 0, in.data(), 18), 0);
    EXPECT_EQ(in, simunit::UnitUsbFace::deviceDescriptor());

    // Fewer bytes than asked is a reply of the wrong size.
    std::vector<uint8_t> language(16, 0);
    EXPECT_EQ(port.controlTransfer(6, kRequestStandard, kDirectionIn, kRecipientDevice, 0x0300, 0, language.data(), 16),
              kControlPipeFailed)
        << "the language list is 4 bytes, not 16";

    // Host to device without data: the playback endpoint's halt cleared.
    EXPECT_EQ(port.controlTransfer(1, kRequestStandard, kDirectionNoData, kRecipientEndpoint, 0, 0x02, nullptr, 0), 0);
    // A request the unit stalls fails.
    std::vector<uint8_t> four(4, 0);
    EXPECT_EQ(port.controlTransfer(0x55, kRequestVendor, kDirectionIn, kRecipientDevice, 0, 0, four.data(), 4),
              kControlPipeFailed);

    // What the 84-byte buffers cannot hold is refused before anything is sent.
    std::vector<uint8_t> big(100, 0);
    EXPECT_EQ(port.controlTransfer(6, kRequestStandard, kDirectionIn, kRecipientDevice, 0x0200, 0, big.data(), 73),
              kControlPipeFailed);
    EXPECT_EQ(port.controlTransfer(9, kRequestClass, kDirectionOut, kRecipientInterface, 0, 0, big.data(), 65),
              kControlPipeFailed);
    EXPECT_EQ(port.controlTransfer(6, kRequestStandard, kDirectionIn, kRecipientDevice, 0x0100, 0, big.data(), 18), 0)
        << "the pipe is still good after a refusal";

    EXPECT_EQ(port.close(), 0);
    EXPECT_EQ(port.controlTransfer(6, kRequestStandard, kDirectionIn, kRecipientDevice, 0x0100, 0, in.data(), 18),
              kControlPipeFailed)
        << "no pipe once closed";
    EXPECT_EQ(port.open(), 0) << "opens again";
}

TEST_F(VuvizuviviEndpoint, DescriptorKindsAndRefusals) {
    // A USB record names the unit but opens no pipe.
    UsbDeviceRecord record;
    record.vid = 0x0E41;
    record.pid = 0x4247;
    DeviceDescriptorRef usb{kDescriptorUsb, &record};
    JxVuvizuviviControlEndpointItf_Win itf;
    ASSERT_EQ(itf.setDescriptor(&usb), 0);
    EXPECT_EQ(itf.vendorId(), 0x0E41);
    EXPECT_EQ(itf.productId(), 0x4247);
    EXPECT_EQ(itf.open(), -1);
    DeviceDescriptorRef path{kDescriptorPath, "x"};
    ASSERT_EQ(itf.setDescriptor(&path), 0);
    EXPECT_EQ(itf.vendorId(), 0);
    EXPECT_EQ(itf.productId(), 0);

    // A device number the Vuvizuvivi does not know: its status comes back.
    vz::VuvizuviviDeviceDescriptor stranger = descriptor;
    stranger.deviceNumber += 40;
    DeviceDescriptorRef gone{kDescriptorVuvizuvivi, &stranger};
    ASSERT_EQ(itf.setDescriptor(&gone), 0);
    EXPECT_LT(itf.open(), 0);

    ASSERT_EQ(itf.setDescriptor(&ref), 0);
    ASSERT_EQ(itf.open(), 0);
    EXPECT_EQ(itf.open(), -1) << "already open";

    JxUsbControlEndpointMsgPort other(11, 0, 0, &ref);
    EXPECT_EQ(other.createEndpointItf(), kControlNoMemory);
}

}  // namespace

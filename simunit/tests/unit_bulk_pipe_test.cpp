#include <gtest/gtest.h>

#include "HostSide.h"
#include "platform/usb/Usb.h"
#include "platform/usb/UsbTesting.h"
#include "platform/usbsim/Bus.h"
#include "simunit/PortModeService.h"
#include "simunit/UnitBulkPipe.h"

namespace simunit {
namespace {

using namespace platform::usb;
using namespace hostside;

// The unit on the bus with its pipe, driven from the host's side through
// platform/usb with events handled by hand.
class UnitBulkPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        face.plug(bus);
        ASSERT_EQ(libusb_init(&ctx), 0);
        libusb_device** list = nullptr;
        ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
        ASSERT_EQ(libusb_open(list[0], &handle), 0);
        libusb_free_device_list(list, 1);
        ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
    }
    void TearDown() override {
        libusb_close(handle);
        libusb_exit(ctx);
    }
    void pump() {
        timeval tv{0, 0};
        libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
    }
    void out(Bytes transfer) {
        libusb_transfer* t = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(t, handle, UnitUsbFace::kBulkOut, transfer.data(), int(transfer.size()),
                                  [](libusb_transfer*) {}, nullptr, 5000);
        ASSERT_EQ(libusb_submit_transfer(t), 0);
        pump();
        libusb_free_transfer(t);
    }
    // One IN transfer of up to max bytes; empty when nothing came.
    Bytes in(int max = 512) {
        Bytes buffer(static_cast<size_t>(max), 0);
        struct Got {
            int length = -1;
        } got;
        libusb_transfer* t = libusb_alloc_transfer(0);
        libusb_fill_bulk_transfer(
            t, handle, UnitUsbFace::kBulkIn, buffer.data(), max,
            [](libusb_transfer* x) { static_cast<Got*>(x->user_data)->length = x->actual_length; }, &got, 100);
        EXPECT_EQ(libusb_submit_transfer(t), 0);
        pump();
        if (got.length < 0) {
            libusb_cancel_transfer(t);
            pump();
        }
        libusb_free_transfer(t);
        buffer.resize(size_t(got.length < 0 ? 0 : got.length));
        return buffer;
    }

    platform::clock::ScopedManual manual{0};
    platform::usbsim::Bus bus;
    ScopedSimulatedBus simulated{bus};
    UnitUsbFace face{platform::usbsim::Speed::High};
    SimUnit unit;
    UnitBulkPipe pipe{face, unit};
    libusb_context* ctx = nullptr;
    libusb_device_handle* handle = nullptr;
};

TEST_F(UnitBulkPipeTest, OneRecordPerOutTransferAndRecordsPackedIn) {
    PortModeService service(unit.port(0));
    out(packet(0x1080, 0x3ED, 1, kOpen, 4096, 512));
    EXPECT_EQ(pipe.outOfFrame(), 0u);
    const Bytes answer = in();
    ASSERT_EQ(answer.size(), 20u);  // the unit's open, alone
    EXPECT_EQ(read(answer).source, 0x3ED);
    EXPECT_EQ(read(answer).destination, 0x1080);

    // The host's request as one packet: the unit answers header and payload
    // and a credit packet, records back to back in one transfer.
    out(packet(0x1080, 0x3ED, 2, kData, 4096, 512, PortModeService::request(1, 2)));
    const Bytes reply = in();
    ASSERT_EQ(reply.size(), 16u + 28u);
    EXPECT_EQ(reply[15 - 4], kCredit) << "the read's credit first";
    EXPECT_EQ(get16(reply, 16), 8u + 12u) << "then 8 bytes of reply header and 4 of payload";
    EXPECT_EQ(service.mode(), 3);

    // Two records in one OUT transfer bend the host's framing: counted.
    Bytes two = packet(0x1080, 0x3ED, 3, kCredit, 4096);
    const Bytes second = packet(0x1080, 0x3ED, 4, kCredit, 4096);
    two.insert(two.end(), second.begin(), second.end());
    out(two);
    EXPECT_EQ(pipe.outOfFrame(), 1u);
    EXPECT_EQ(pipe.outTransfers(), 3u);
}

// A unit slow to start its services answers their modes late, never the
// identity; one that cannot start them answers with a cut header.
TEST_F(UnitBulkPipeTest, ServiceModesAnsweredLateOrRefused) {
    PortModeService service(unit.port(0));
    service.setServiceDelayMs(2000);
    out(packet(0x1080, 0x3ED, 1, kOpen, 4096, 512));
    ASSERT_EQ(in().size(), 20u);
    out(packet(0x1080, 0x3ED, 2, kData, 4096, 512, PortModeService::request(1, 5)));
    EXPECT_GT(in().size(), 16u + 8u + 24u) << "the identity at once";
    out(packet(0x1080, 0x3ED, 3, kData, 4096, 512, PortModeService::request(1, 2)));
    EXPECT_EQ(in().size(), 16u) << "only the read's credit";
    EXPECT_EQ(service.mode(), 3);
    platform::clock::advanceMs(1990);
    EXPECT_TRUE(in().empty());
    platform::clock::advanceMs(10);
    const Bytes late = in();
    ASSERT_EQ(late.size(), 28u);
    EXPECT_EQ(get16(late, 0), 8u + 12u);

    PortModeService refusing(unit.port(1));
    refusing.setRefuseServices(true);
    out(packet(0x1080, 0x3EF, 1, kOpen, 4096, 512));
    ASSERT_EQ(in().size(), 20u);
    out(packet(0x1080, 0x3EF, 2, kData, 4096, 512, PortModeService::request(1, 2)));
    const Bytes cut = in();
    ASSERT_GT(cut.size(), 16u + 8u);
    EXPECT_EQ(get16(cut, 16), 8u + 5u) << "five header bytes, then the unit's close";
}

TEST_F(UnitBulkPipeTest, SilenceHoldsTheUnitsPacketsInOrder) {
    pipe.setSilent(true);
    out(packet(0x1080, 0x3ED, 1, kOpen, 4096, 512));
    out(packet(0x1081, 0x3EF, 1, kOpen, 4096, 512));
    EXPECT_TRUE(in().empty());
    pipe.setSilent(false);
    const Bytes both = in();
    ASSERT_EQ(both.size(), 40u);  // two open answers of 20 in one transfer
    EXPECT_EQ(get16(both, 4), 0x3EDu);
    EXPECT_EQ(get16(both, 24), 0x3EFu);
}

TEST(UnitBulkPipeFullSpeed, InTransfersNeverCrossThePacketSize) {
    platform::clock::ScopedManual manual{0};
    platform::usbsim::Bus bus;
    UnitUsbFace face{platform::usbsim::Speed::Full};
    face.plug(bus);
    SimUnit unit;
    UnitBulkPipe pipe{face, unit};
    unit.port(0).setSilent(true);
    unit.receive(packet(0x1080, 0x3ED, 1, kOpen, 4096, 64));
    unit.port(0).write(pattern(200));
    // Each packet of at most 64 bytes is its own record; the fed IN packets
    // are whole records and never above 64 bytes (feedIn would refuse).
    const uint32_t before = pipe.inTransfers();
    unit.port(0).setSilent(false);
    EXPECT_GE(pipe.inTransfers() - before, 5u);  // 20-byte open, then 200 bytes in 48-byte payloads
    EXPECT_EQ(face.device()->inQueued(UnitUsbFace::kBulkIn), size_t(pipe.inTransfers()));
}

}  // namespace
}  // namespace simunit

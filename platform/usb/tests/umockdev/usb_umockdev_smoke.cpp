// Real libusb-1.0 (platform/usb's production backend) against simunit's USB
// face hosted in a umockdev ioctl handler: usbfs calls become calls on the
// simulated device. Runs under umockdev-wrapper.
#include <gtest/gtest.h>

#include "UsbfsBridge.h"
#include "devicelib/bsp/BspRouter.h"
#include "devicelib/ports/JxMsgPort.h"
#include "devicelib/usb/JxUsbBulkMsgChannel.h"
#include "devicelib/usb/UsbEventThread.h"
#include "platform/usb/Usb.h"
#include "simunit/PortModeService.h"
#include "simunit/SimUnit.h"
#include "simunit/UnitBulkPipe.h"
#include "simunit/UnitUsbFace.h"

namespace {

using namespace umockdev_usb;

// The device descriptor followed directly by the configuration, the layout of the sysfs
// descriptors attribute that libusb reads.
Bytes unitDescriptors() {
    Bytes descriptors = simunit::UnitUsbFace::deviceDescriptor();
    const Bytes config = simunit::UnitUsbFace::configuration(usbsim::Speed::High);
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    return descriptors;
}

TEST(UsbUmockdev, RealLibusbCarriesBulkTransfersToTheSimulatedUnit) {
    expectUmockdevPreloadOnly();
    simunit::UnitUsbFace unit(usbsim::Speed::High);
    usbsim::Bus bus;
    unit.plug(bus);
    // Declaration order matters: the Testbed is destroyed first, then the bridge it points to,
    // then the bus and the unit.
    UsbfsBridge bridge(unit.device());
    Testbed bed(bridge, unitDescriptors());
    ASSERT_TRUE(bed.attached);
    ASSERT_TRUE(bed.added);

    usb::libusb_context* ctx = nullptr;
    ASSERT_EQ(usb::libusb_init(&ctx), usb::LIBUSB_SUCCESS);
    usb::libusb_device** list = nullptr;
    // The testbed's sysfs holds a single device, so exactly one is expected, whatever is plugged
    // into the machine.
    ASSERT_EQ(usb::libusb_get_device_list(ctx, &list), 1);
    usb::libusb_device_descriptor d{};
    ASSERT_EQ(usb::libusb_get_device_descriptor(list[0], &d), usb::LIBUSB_SUCCESS);
    EXPECT_EQ(d.idVendor, 0x0E41);
    EXPECT_EQ(d.idProduct, 0x4247);
    usb::libusb_config_descriptor* c = nullptr;
    ASSERT_EQ(usb::libusb_get_config_descriptor(list[0], 0, &c), usb::LIBUSB_SUCCESS);
    EXPECT_EQ(c->bNumInterfaces, 4);
    // Written again from libusb's parse, the configuration is as long as the unit's own.
    EXPECT_EQ(c->wTotalLength, simunit::UnitUsbFace::configuration(usbsim::Speed::High).size());
    EXPECT_EQ(c->interface[0].altsetting[0].endpoint[0].wMaxPacketSize, 512);
    usb::libusb_free_config_descriptor(c);
    usb::libusb_device_handle* handle = nullptr;
    ASSERT_EQ(usb::libusb_open(list[0], &handle), usb::LIBUSB_SUCCESS);
    // Drops the list's references while the handle is still in use; libusb_open took its own.
    usb::libusb_free_device_list(list, 1);

    // Follows an error across all layers: the device refuses the claim, the bridge answers EBUSY,
    // and libusb turns that into LIBUSB_ERROR_BUSY.
    unit.setOpenElsewhere(true);
    EXPECT_EQ(usb::libusb_claim_interface(handle, 0), usb::LIBUSB_ERROR_BUSY);
    unit.setOpenElsewhere(false);
    ASSERT_EQ(usb::libusb_claim_interface(handle, 0), usb::LIBUSB_SUCCESS);

    struct Result {
        int done = 0;
        usb::libusb_transfer_status status{};
        int length = -1;
    };
    // Captures nothing, so it converts to the plain function pointer libusb wants; the Result
    // comes through user_data. done is set last, once status and length are in place.
    auto onDone = [](usb::libusb_transfer* t) {
        auto* r = static_cast<Result*>(t->user_data);
        r->status = t->status;
        r->length = t->actual_length;
        r->done = 1;
    };
    // Handles events until the callback sets done. At most 1000 turns of 100 ms each bound the
    // wait to about 100 seconds, so a lost completion fails the test instead of hanging it.
    auto run = [&](Result& r) {
        for (int i = 0; i < 1000 && !r.done; ++i) {
            timeval tv{0, 100000};
            usb::libusb_handle_events_timeout_completed(ctx, &tv, &r.done);
        }
    };

    // A vendor request answered by the unit's model through a control URB.
    unit.device()->setControlHandler([](const usbsim::SetupPacket& s, const Bytes&) {
        // Only request 0x33 has an answer; any other gets no reply and ends as a stall.
        return s.bRequest == 0x33 ? std::optional<usbsim::ControlReply>(usbsim::ControlReply{0, Bytes{7, 6, 5, 4}})
                                  : std::nullopt;
    });
    unsigned char control[16] = {};
    // 0xC0 is a vendor request towards the host. 16 bytes are asked for and 4 arrive, so the
    // result is the reply's length.
    EXPECT_EQ(usb::libusb_control_transfer(handle, 0xC0, 0x33, 0, 0, control, 16, 1000), 4);
    EXPECT_EQ(control[0], 7);
    // The stall comes back as -EPIPE in the URB's status, not as a failed ioctl, and still has to
    // reach the caller as a pipe error.
    EXPECT_EQ(usb::libusb_control_transfer(handle, 0xC0, 0x34, 0, 0, control, 16, 1000), usb::LIBUSB_ERROR_PIPE);

    unsigned char out[12] = {1, 0, 0, 0, 2, 0, 3, 0, 9, 8, 7, 6};
    Result outResult;
    usb::libusb_transfer* outTransfer = usb::libusb_alloc_transfer(0);
    // The buffer and the Result are used until the callback has run, so both must outlive the
    // transfer. Bit 7 of the endpoint address gives the direction: 0x01 is OUT, 0x81 below is IN.
    usb::libusb_fill_bulk_transfer(outTransfer, handle, 0x01, out, sizeof out, onDone, &outResult, 5000);
    ASSERT_EQ(usb::libusb_submit_transfer(outTransfer), usb::LIBUSB_SUCCESS);
    run(outResult);
    EXPECT_EQ(outResult.status, usb::LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(outResult.length, 12);
    EXPECT_EQ(unit.device()->takeOut(0x01), Bytes(out, out + sizeof out));

    unsigned char in[512] = {};
    Result inResult;
    usb::libusb_transfer* inTransfer = usb::libusb_alloc_transfer(0);
    usb::libusb_fill_bulk_transfer(inTransfer, handle, 0x81, in, sizeof in, onDone, &inResult, 5000);
    // Submitted before there is data, so the transfer is already waiting when feedIn supplies it.
    ASSERT_EQ(usb::libusb_submit_transfer(inTransfer), usb::LIBUSB_SUCCESS);
    unit.device()->feedIn(0x81, Bytes{4, 0, 0, 0, 5, 6, 7, 8, 0xAA, 0xBB, 0xCC, 0xDD});
    run(inResult);
    EXPECT_EQ(inResult.status, usb::LIBUSB_TRANSFER_COMPLETED);
    // 12 bytes into a 512-byte buffer is a short packet, which ends a bulk transfer as completed.
    EXPECT_EQ(inResult.length, 12);
    EXPECT_EQ(in[8], 0xAA);

    // A silent unit: the pending IN transfer is discarded by a cancel.
    Result silent;
    // A completed transfer may be submitted again. Only the result's place changes; endpoint,
    // buffer and callback stay as filled in.
    inTransfer->user_data = &silent;
    ASSERT_EQ(usb::libusb_submit_transfer(inTransfer), usb::LIBUSB_SUCCESS);
    // Cancelling only asks for the end of the transfer. The discarded URB must still be reaped, so
    // run() has to handle events before the callback reports CANCELLED.
    ASSERT_EQ(usb::libusb_cancel_transfer(inTransfer), usb::LIBUSB_SUCCESS);
    run(silent);
    EXPECT_EQ(silent.done, 1);
    EXPECT_EQ(silent.status, usb::LIBUSB_TRANSFER_CANCELLED);
    EXPECT_EQ(unit.device()->pendingTransfers(0x81), 0u);

    // Taken down from the inside out: transfers, interface, handle, then the context they all
    // depend on.
    usb::libusb_free_transfer(outTransfer);
    usb::libusb_free_transfer(inTransfer);
    usb::libusb_release_interface(handle, 0);
    usb::libusb_close(handle);
    usb::libusb_exit(ctx);
}

// The device library's road over the real library: the bulk channel routed
// in the router, a BSP open and one port-mode exchange with the unit.
TEST(UsbUmockdev, RealLibusbCarriesABspOpenAndAPortModeExchange) {
    expectUmockdevPreloadOnly();
    simunit::UnitUsbFace face(usbsim::Speed::High);
    usbsim::Bus bus;
    face.plug(bus);
    simunit::SimUnit unit;
    simunit::UnitBulkPipe pipe(face, unit);
    simunit::PortModeService service(unit.port(0));
    // Set before the port is opened below, because the exchange during that open expects the reply
    // for mode 2.
    service.setReply(2, {'e', 'd', 'i', 't'});
    unit.startClockThread();
    UsbfsBridge bridge(face.device());
    Testbed bed(bridge, unitDescriptors());
    ASSERT_TRUE(bed.attached);
    ASSERT_TRUE(bed.added);

    usb::libusb_context* ctx = nullptr;
    ASSERT_EQ(usb::libusb_init(&ctx), usb::LIBUSB_SUCCESS);
    usb::libusb_device** list = nullptr;
    ASSERT_EQ(usb::libusb_get_device_list(ctx, &list), 1);
    usb::libusb_device_handle* handle = nullptr;
    ASSERT_EQ(usb::libusb_open(list[0], &handle), usb::LIBUSB_SUCCESS);
    usb::libusb_free_device_list(list, 1);
    ASSERT_EQ(usb::libusb_claim_interface(handle, 0), usb::LIBUSB_SUCCESS);

    // This test handles no events itself; the thread is given the context and has to run before
    // the first bulk transfer is started.
    devicelib::usb::UsbEventThread events(ctx);
    events.start();
    devicelib::bsp::BspRouter* router = devicelib::bsp::BspRouter::acquire();
    ASSERT_NE(router, nullptr);
    {
        // Row 0: the unit's node byte is 3, its block base 0.
        devicelib::usb::JxUsbBulkMsgChannel channel(router, handle, 0x81, 0x01, 512);
        ASSERT_EQ(channel.allocateTransfers(0), 0);
        // The route's high byte is the node, 3, and its low byte the block base, 0. The port's
        // 0x03ED below has the same high byte and so belongs to this node.
        ASSERT_EQ(devicelib::bsp::BspRouteTable::addRoute(&router->runtime.table, 0x0300, channel.link()), 0);
        ASSERT_EQ(channel.start(), 0);
        {
            // An inner scope again, so the port is gone before the channel that carries its
            // messages.
            devicelib::ports::JxCorvaneMsgPort port(2, 0, 0x03ED, 4000, 1000);
            ASSERT_EQ(port.open(), 0);
            EXPECT_EQ(service.mode(), 2);
            EXPECT_EQ(unit.port(0).stats().opens, 1u);
            const uint8_t* reply = port.replyBuffer();
            // The reply starts with little-endian 16-bit fields, here 1 and then 6; the text
            // starts at byte 8.
            EXPECT_EQ(reply[0] | reply[1] << 8, 1);
            EXPECT_EQ(reply[2] | reply[3] << 8, 6);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply + 8), 4), "edit");
            EXPECT_EQ(port.close(), 0);
        }
        EXPECT_EQ(pipe.outOfFrame(), 0u);
    }
    // The channel has left its scope by now, so nothing of it still uses the router or the handle.
    devicelib::bsp::BspRouter::release();
    events.requestStop();
    // The thread must have ended before libusb_close and libusb_exit, which free the handle and
    // the context it works with.
    events.join();
    unit.stopClockThread();
    usb::libusb_release_interface(handle, 0);
    usb::libusb_close(handle);
    usb::libusb_exit(ctx);
}

}  // namespace

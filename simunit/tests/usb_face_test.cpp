/*
 * Plugs a simulated unit into a simulated bus and looks at it through libusb calls, as a host
 * program would, at high and at full speed. The fixture puts the bus behind those calls before the
 * context is made. A search shared by the first test's checks goes from device ids to descriptors
 * to a trial claim. The other tests walk the whole configuration, then pull the unit out while a
 * transfer is pending. Device list, configuration, handle and transfer are each released by hand.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/usb/Usb.h"
#include "platform/usb/UsbTesting.h"
#include "simunit/UnitUsbFace.h"

namespace simunit {
namespace {

using namespace platform::usb;
using platform::usbsim::Speed;

// An address of 0 means that no endpoint of that direction was seen. Endpoint 0 is the control
// endpoint and has no endpoint descriptor, so 0 can't be a real find.
struct Found {
    uint8_t inAddress = 0;
    uint16_t inMaxPacket = 0;
    uint8_t outAddress = 0;
    uint16_t outMaxPacket = 0;
};

// The device object's search: a device with the unit's ids whose first
// interface's first alternate setting is not audio and has exactly two
// endpoints, both bulk, one each way, and which it can claim (open, claim
// interface 0, release, close). Written from the host's side only.
std::optional<Found> findUnit(libusb_context* ctx, uint16_t vid, uint16_t pid) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    std::optional<Found> result;
    // A negative n is an error code, and the signed index then makes the loop run no times. The
    // first device that can be claimed ends the search, while a busy one leaves result empty and
    // the next is tried.
    for (ssize_t i = 0; i < n && !result; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) != LIBUSB_SUCCESS || d.idVendor != vid || d.idProduct != pid) {
            continue;
        }
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_config_descriptor(list[i], 0, &config) != LIBUSB_SUCCESS) {
            continue;
        }
        // Matching descriptors only make a candidate; it becomes the result once the claim below
        // has succeeded.
        std::optional<Found> candidate;
        if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
            const libusb_interface_descriptor& first = config->interface[0].altsetting[0];
            if (first.bInterfaceClass != LIBUSB_CLASS_AUDIO && first.bNumEndpoints == 2) {
                Found f;
                bool bothBulk = true;
                for (int e = 0; e < 2; ++e) {
                    const libusb_endpoint_descriptor& ep = first.endpoint[e];
                    // The low two bits of bmAttributes hold the transfer type. One endpoint of
                    // another type clears the flag for good.
                    bothBulk = bothBulk && (ep.bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_BULK;
                    // Bit 7 of the address is the direction: 0x81 is endpoint 1 IN, 0x01 endpoint
                    // 1 OUT.
                    if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                        f.inAddress = ep.bEndpointAddress;
                        f.inMaxPacket = ep.wMaxPacketSize;
                    } else {
                        f.outAddress = ep.bEndpointAddress;
                        f.outMaxPacket = ep.wMaxPacketSize;
                    }
                }
                // Two endpoints of the same direction would overwrite one pair of fields and leave
                // the other address 0, so this also demands one each way.
                if (bothBulk && f.inAddress && f.outAddress) {
                    candidate = f;
                }
            }
        }
        // Freed before the continue so that both paths release it; candidate holds copies, not
        // pointers into it.
        libusb_free_config_descriptor(config);
        if (!candidate) {
            continue;
        }
        libusb_device_handle* handle = nullptr;
        if (libusb_open(list[i], &handle) == LIBUSB_SUCCESS) {
            if (libusb_claim_interface(handle, 0) == LIBUSB_SUCCESS) {
                // The claim is given back at once, so a later search or the caller can claim the
                // interface again.
                libusb_release_interface(handle, 0);
                result = candidate;
            }
            libusb_close(handle);
        }
    }
    libusb_free_device_list(list, 1);
    return result;
}

// bus is declared before simulated, which refers to it, and so outlives it. A unit made in a test
// body is gone before TearDown ends the context.
class UnitUsbFaceTest : public ::testing::TestWithParam<Speed> {
protected:
    void SetUp() override { ASSERT_EQ(libusb_init(&ctx), LIBUSB_SUCCESS); }
    void TearDown() override { libusb_exit(ctx); }
    platform::usbsim::Bus bus;
    ScopedSimulatedBus simulated{bus};
    libusb_context* ctx = nullptr;
};

TEST_P(UnitUsbFaceTest, DeviceObjectFindsTheVendorBulkPair) {
    UnitUsbFace unit(GetParam());
    EXPECT_FALSE(findUnit(ctx, 0x0E41, 0x4247));
    unit.plug(bus);
    const auto found = findUnit(ctx, 0x0E41, 0x4247);
    ASSERT_TRUE(found);
    const uint16_t size = GetParam() == Speed::High ? 512 : 64;
    EXPECT_EQ(found->inAddress, 0x81);
    EXPECT_EQ(found->outAddress, 0x01);
    EXPECT_EQ(found->inMaxPacket, size);
    EXPECT_EQ(found->outMaxPacket, size);
    // The unit is still plugged in, so this miss comes from the product id alone.
    EXPECT_FALSE(findUnit(ctx, 0x0E41, 0x424B));

    // Open in another program: the probe's claim fails and the unit is skipped.
    unit.setOpenElsewhere(true);
    EXPECT_FALSE(findUnit(ctx, 0x0E41, 0x4247));
    unit.setOpenElsewhere(false);
    EXPECT_TRUE(findUnit(ctx, 0x0E41, 0x4247));
    unit.unplug();
    EXPECT_FALSE(findUnit(ctx, 0x0E41, 0x4247));

    // A descriptor whose first interface also has an interrupt endpoint, or
    // is audio, is not the unit's transport.
    using platform::usbsim::ConfigurationBuilder;
    // The first has three endpoints and fails the count of two; the second keeps the bulk pair and
    // fails on its class alone.
    const platform::usbsim::Bytes refused[] = {
        ConfigurationBuilder().interface(0, 0, 0xFF, 0, 0).endpoint(0x81, 2, size, 0).endpoint(0x01, 2, size, 0)
            .endpoint(0x82, 3, 8, 4).build(),
        ConfigurationBuilder().interface(0, 0, 0x01, 0, 0).endpoint(0x81, 2, size, 0).endpoint(0x01, 2, size, 0)
            .build(),
    };
    // These devices carry the unit's own device descriptor, so the ids match and the refusal must
    // come from the configuration. Each is unplugged before the next, so they are judged one at a
    // time.
    for (const auto& config : refused) {
        auto other = std::make_shared<platform::usbsim::Device>(UnitUsbFace::deviceDescriptor(),
                                                                std::vector<platform::usbsim::Bytes>{config}, GetParam());
        bus.plug(other);
        EXPECT_FALSE(findUnit(ctx, 0x0E41, 0x4247));
        bus.unplug(other);
    }
}

TEST_P(UnitUsbFaceTest, AudioAndMidiInterfacesFollowTheVendorInterface) {
    UnitUsbFace unit(GetParam(), 0x424B);
    unit.plug(bus);
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
    libusb_device_descriptor d{};
    ASSERT_EQ(libusb_get_device_descriptor(list[0], &d), LIBUSB_SUCCESS);
    EXPECT_EQ(d.idProduct, 0x424B);
    EXPECT_EQ(d.bNumConfigurations, 1);
    libusb_config_descriptor* c = nullptr;
    ASSERT_EQ(libusb_get_config_descriptor(list[0], 0, &c), LIBUSB_SUCCESS);
    libusb_free_device_list(list, 1);
    ASSERT_EQ(c->bNumInterfaces, 4);

    // Interfaces 1 and 2: audio streaming, nothing at alternate setting 0,
    // one isochronous endpoint at 1 (playback to the unit, capture from it).
    const uint16_t audio = GetParam() == Speed::High ? 7 * 16 : 49 * 16;
    // Indexed by i - 1: interface 1 has OUT endpoint 2, interface 2 has IN endpoint 3.
    const uint8_t isoAddress[] = {0x02, 0x83};
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        const libusb_interface& interface = c->interface[i];
        ASSERT_EQ(interface.num_altsetting, 2);
        EXPECT_EQ(interface.altsetting[0].bInterfaceNumber, i);
        EXPECT_EQ(interface.altsetting[0].bInterfaceClass, 1);
        EXPECT_EQ(interface.altsetting[0].bInterfaceSubClass, 2);
        EXPECT_EQ(interface.altsetting[0].bNumEndpoints, 0);
        const libusb_interface_descriptor& streaming = interface.altsetting[1];
        EXPECT_EQ(streaming.bAlternateSetting, 1);
        ASSERT_EQ(streaming.bNumEndpoints, 1);
        EXPECT_EQ(streaming.endpoint[0].bEndpointAddress, isoAddress[i - 1]);
        EXPECT_EQ(streaming.endpoint[0].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_ISOCHRONOUS);
        // A frame is 4 channels of 4 bytes, 16 in all, so the sizes are 7 frames (112 bytes) at
        // high speed and 49 (784) at full speed.
        EXPECT_EQ(streaming.endpoint[0].wMaxPacketSize, audio);
        // AS_GENERAL then FORMAT_TYPE: 4-byte subslots of 24 bits, 4 channels.
        ASSERT_EQ(streaming.extra_length, 16 + 6);
        // AS_GENERAL takes the first 16 bytes, with the channel count at its byte 10. Offsets from
        // 16 on are inside FORMAT_TYPE: subslot size at its byte 4, bit resolution at byte 5.
        EXPECT_EQ(streaming.extra[10], 4);
        EXPECT_EQ(streaming.extra[16 + 4], 4);
        EXPECT_EQ(streaming.extra[16 + 5], 24);
    }

    // Interface 3: USB-MIDI with a bulk pair, each endpoint with its
    // MS_GENERAL descriptor naming an embedded jack.
    const libusb_interface_descriptor& midi = c->interface[3].altsetting[0];
    EXPECT_EQ(midi.bInterfaceClass, 1);
    EXPECT_EQ(midi.bInterfaceSubClass, 3);
    ASSERT_EQ(midi.bNumEndpoints, 2);
    // Starts with the interface's class descriptors; the loop adds both endpoints' standard and
    // class descriptors, since the MS header's total spans them all.
    int classBytes = midi.extra_length;
    for (int e = 0; e < 2; ++e) {
        const libusb_endpoint_descriptor& ep = midi.endpoint[e];
        EXPECT_EQ(ep.bmAttributes & 3, LIBUSB_TRANSFER_TYPE_BULK);
        EXPECT_EQ(ep.wMaxPacketSize, GetParam() == Speed::High ? 512 : 64);
        ASSERT_EQ(ep.extra_length, 5);
        EXPECT_EQ(ep.extra[1], 0x25);
        classBytes += ep.bLength + ep.extra_length;
    }
    EXPECT_EQ(midi.endpoint[0].bEndpointAddress & 0x80, 0);
    EXPECT_EQ(midi.endpoint[1].bEndpointAddress & 0x80, 0x80);
    // The total sits in bytes 5 and 6 of the header, low byte first, so seven bytes must be there
    // before it is read.
    ASSERT_GE(midi.extra_length, 7);
    EXPECT_EQ(midi.extra[5] | midi.extra[6] << 8, classBytes);  // the MS header's total
    libusb_free_config_descriptor(c);
}

TEST_P(UnitUsbFaceTest, UnplugEndsTheHostsTransfers) {
    UnitUsbFace unit(GetParam());
    unit.plug(bus);
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
    libusb_device_handle* handle = nullptr;
    ASSERT_EQ(libusb_open(list[0], &handle), LIBUSB_SUCCESS);
    libusb_free_device_list(list, 1);
    ASSERT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);
    unsigned char buffer[512];
    libusb_transfer* t = libusb_alloc_transfer(0);
    // No libusb transfer status is -1, so a changed value shows that the callback ran. The
    // transfer points at status and buffer, which must last until it completes.
    int status = -1;
    // The final 0 means no timeout, so the unplug is what ends this transfer.
    libusb_fill_bulk_transfer(
        t, handle, 0x81, buffer, unit.bulkPacketSize(),
        [](libusb_transfer* x) { *static_cast<int*>(x->user_data) = x->status; }, &status, 0);
    ASSERT_EQ(libusb_submit_transfer(t), LIBUSB_SUCCESS);
    unit.unplug();
    // With a zero wait, the call handles what is already due and returns; the callback runs inside
    // it.
    timeval tv{0, 0};
    libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
    EXPECT_EQ(status, LIBUSB_TRANSFER_NO_DEVICE);
    // The completed transfer may be submitted again, but the device is gone. Being refused, it is
    // not in flight and can be freed.
    EXPECT_EQ(libusb_submit_transfer(t), LIBUSB_ERROR_NO_DEVICE);
    libusb_free_transfer(t);
    libusb_close(handle);
}

// Runs each TEST_P once per speed, with High or Full ending the test's name.
INSTANTIATE_TEST_SUITE_P(Speeds, UnitUsbFaceTest, ::testing::Values(Speed::High, Speed::Full),
                         [](const auto& info) { return info.param == Speed::High ? "High" : "Full"; });

}  // namespace
}  // namespace simunit

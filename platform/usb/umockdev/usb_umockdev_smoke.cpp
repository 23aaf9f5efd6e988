// Real libusb-1.0 (platform/usb's production backend) against simunit's USB
// face hosted in a umockdev ioctl handler: usbfs calls become calls on the
// simulated device. Runs under umockdev-wrapper.
#include <gtest/gtest.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <vector>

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

using namespace platform;
using usbsim::Bytes;

// One URB in flight: the client's URB and buffer as umockdev resolved them,
// and the bus transfer carrying it.
struct Urb {
    // The entry owns a reference to both data objects from the submit on, and a reap drops them.
    // They have to live that long because a completion writes into them well after the submit
    // ioctl has returned.
    UMockdevIoctlData* urbData = nullptr;
    UMockdevIoctlData* buffer = nullptr;
    usbsim::Transfer transfer;
};

// usbfs reports the fate of a URB as a negative errno in its status field, and libusb translates
// it back: -ENOENT, for instance, is how a discarded URB ends and becomes
// LIBUSB_TRANSFER_CANCELLED. The switch has no default, so a compiler can warn about a new
// enumerator; the return after it covers values outside the enumeration.
int urbStatus(usbsim::TransferStatus s) {
    switch (s) {
    case usbsim::TransferStatus::Completed: return 0;
    case usbsim::TransferStatus::Cancelled: return -ENOENT;
    case usbsim::TransferStatus::Stall: return -EPIPE;
    case usbsim::TransferStatus::NoDevice: return -ENODEV;
    case usbsim::TransferStatus::Overflow: return -EOVERFLOW;
    case usbsim::TransferStatus::TimedOut: return -ETIMEDOUT;
    case usbsim::TransferStatus::Error: return -EPROTO;
    }
    return -EPROTO;
}

// For calls that fail as such, where the ioctl returns -1 and errno is positive. A claim of an
// interface held elsewhere gives kErrorBusy, then EBUSY, and libusb turns that into
// LIBUSB_ERROR_BUSY. Codes not listed become EIO.
int errnoOf(int status) {
    switch (status) {
    case usbsim::kErrorBusy: return EBUSY;
    case usbsim::kErrorNotFound: return ENOENT;
    case usbsim::kErrorNoDevice: return ENODEV;
    case usbsim::kErrorPipe: return EPIPE;
    case usbsim::kErrorInvalidParam: return EINVAL;
    case usbsim::kErrorTimeout: return ETIMEDOUT;
    default: return EIO;
    }
}

// usbfs on top of one simulated device.
class UsbfsBridge : public usbsim::CompletionSink {
public:
    // The bridge acts as the one host of the device: it passes itself as the owner in each later
    // call, so the open has to come first.
    explicit UsbfsBridge(std::shared_ptr<usbsim::Device> device) : device_(std::move(device)) {
        device_->hostOpen(this);
    }
    ~UsbfsBridge() {
        // The device is closed while the entries still exist, because it may hold pointers to the
        // transfers inside them.
        device_->hostClose(this);
        for (Urb& u : urbs_) {
            g_object_unref(u.urbData);
        }
    }

    // Runs on whatever thread made the device finish the transfer, such as a test calling feedIn.
    // hostData leads back to the entry; the result is written into the URB and the entry queued,
    // and the client learns of it when it reaps.
    void transferDone(usbsim::Transfer& t) override {
        std::lock_guard lock(mutex_);
        Urb* u = static_cast<Urb*>(t.hostData);
        auto* urb = reinterpret_cast<usbdevfs_urb*>(u->urbData->data);
        urb->actual_length = t.actualLength;
        urb->status = urbStatus(t.status);
        reapable_.push_back(u);
    }

    // Answers one ioctl of the client. TRUE means that the request was completed here, FALSE that
    // it was not handled.
    gboolean handle(UMockdevIoctlClient* client) {
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        // Zero and positive results count as success and return 0; a negative one makes the ioctl
        // return -1 with the matching errno.
        auto finish = [&](int status) {
            umockdev_ioctl_client_complete(client, status < 0 ? -1 : 0, status < 0 ? errnoOf(status) : 0);
            return TRUE;
        };
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            // The argument is a pointer in the client's memory, and resolving it gives a block to
            // read or write here. The two capabilities tell libusb that it need not split large
            // bulk transfers to suit a packet limit, and that finished URBs can still be reaped
            // after a disconnect.
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
            *reinterpret_cast<guint32*>(d->data) = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            g_object_unref(d);
            return finish(0);
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
            // Both requests point to an unsigned int holding the interface number. It is copied
            // out before the reference to the block is dropped.
            const auto number = static_cast<uint8_t>(*reinterpret_cast<unsigned int*>(d->data));
            g_object_unref(d);
            return finish(request == USBDEVFS_CLAIMINTERFACE ? device_->hostClaim(this, number)
                                                             : device_->hostRelease(this, number));
        }
        case USBDEVFS_SUBMITURB: {
            UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
            auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
            // A control URB needs at least the 8 bytes of its setup packet, while a bulk one may
            // be empty. buffer_length is signed, so this check also has to stand before the cast
            // to gsize below, which would turn a negative length into a huge one.
            if ((urb->type != USBDEVFS_URB_TYPE_BULK && urb->type != USBDEVFS_URB_TYPE_CONTROL) ||
                urb->buffer_length < (urb->type == USBDEVFS_URB_TYPE_CONTROL ? 8 : 0)) {
                g_object_unref(urbData);
                return finish(usbsim::kErrorInvalidParam);
            }
            // Follows the pointer stored in the URB's buffer field, so that the data can be read
            // and written in place.
            UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
                urbData, G_STRUCT_OFFSET(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr);
            Urb* u;
            {
                // The lock covers the change to the list only. The pointer stays valid afterwards
                // because a std::list does not move its elements.
                std::lock_guard lock(mutex_);
                urbs_.emplace_back();
                u = &urbs_.back();
            }
            u->urbData = urbData;
            u->buffer = buffer;
            if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
                // The setup packet leads the buffer; the data follow it.
                const uint8_t* b = buffer->data;
                // The 16-bit fields are sent low byte first: bytes 0x10 0x00 at offset 6 make a
                // wLength of 16.
                const usbsim::SetupPacket setup{b[0], b[1], static_cast<uint16_t>(b[2] | b[3] << 8),
                                                static_cast<uint16_t>(b[4] | b[5] << 8),
                                                static_cast<uint16_t>(b[6] | b[7] << 8)};
                // Control requests are answered within the submit itself, so the URB can be reaped
                // as soon as the ioctl returns. The data stage starts after the setup packet,
                // hence the offset of 8.
                const int result = device_->hostControl(this, setup, buffer->data + 8, 0);
                std::lock_guard lock(mutex_);
                urb->actual_length = result > 0 ? result : 0;
                // A stall is the outcome of the URB, not of the submit, which still succeeds. The
                // actual length counts data bytes without the setup packet, so a reply of 4 bytes
                // gives 4.
                urb->status = result >= 0 ? 0 : result == usbsim::kErrorPipe ? -EPIPE : -EPROTO;
                reapable_.push_back(u);
                return finish(0);
            }
            u->transfer.endpoint = urb->endpoint;
            u->transfer.type = usbsim::kBulk;
            u->transfer.buffer = buffer->data;
            u->transfer.length = urb->buffer_length;
            u->transfer.sink = this;
            // Set before hostSubmit, since the device may finish the transfer during that call and
            // transferDone then needs the entry. For the same reason the mutex is not held across
            // it: transferDone takes the same lock and would deadlock.
            u->transfer.hostData = u;
            // libusb keeps the time-out itself and discards the URB.
            return finish(device_->hostSubmit(this, u->transfer));
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            Urb* u = nullptr;
            {
                std::lock_guard lock(mutex_);
                // Taken from the front, so URBs are handed back in the order in which they
                // finished.
                if (!reapable_.empty()) {
                    u = reapable_.front();
                    reapable_.pop_front();
                }
            }
            if (!u) {
                // EAGAIN tells libusb that no finished URB is left, and ends its reaping for now.
                umockdev_ioctl_client_complete(client, -1, EAGAIN);
                return TRUE;
            }
            UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
            // The argument points to a pointer variable of the client. It receives the address of
            // the client's own URB, by which libusb recognises its transfer.
            umockdev_ioctl_data_set_ptr(slot, 0, u->urbData);
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(slot);
            std::lock_guard lock(mutex_);
            // The references are dropped after the ioctl is completed, because completing it is
            // what carries the URB's results and the data back to the client.
            g_object_unref(u->buffer);
            g_object_unref(u->urbData);
            // Removed by address, since entries have no other identity. u dangles from here on; it
            // left reapable_ when it was taken above.
            urbs_.remove_if([u](const Urb& x) { return &x == u; });
            return TRUE;
        }
        case USBDEVFS_DISCARDURB: {
            // The argument is the URB pointer itself.
            const gulong address = *reinterpret_cast<gulong*>(arg->data);
            Urb* found = nullptr;
            {
                std::lock_guard lock(mutex_);
                for (Urb& u : urbs_) {
                    // The scan goes on to the end, so if two entries had the same address the one
                    // added last would be taken.
                    found = u.urbData->client_addr == address ? &u : found;
                }
            }
            // Called without the lock, as a cancel may report through transferDone at once. The
            // entry stays in the list: the discarded URB still has to be reaped, with status
            // -ENOENT. An address that matches no entry gives EINVAL.
            return finish(found ? device_->hostCancel(this, found->transfer) : usbsim::kErrorInvalidParam);
        }
        default:
            return FALSE;
        }
    }

private:
    std::shared_ptr<usbsim::Device> device_;
    // Guards both containers and the results written into URBs, between the thread serving ioctls
    // and the one that completes transfers. It is released before any call into the device.
    std::mutex mutex_;
    // A list, because the device, hostData and reapable_ all keep pointers to entries or their
    // transfers while others come and go.
    std::list<Urb> urbs_;
    // Entries finished but not yet reaped. The pointers own nothing; the entries live in urbs_.
    std::deque<Urb*> reapable_;
};

// Two digits per byte, high half first and leading zero kept, so 0x0E becomes "0e". The testbed's
// record takes binary attributes in this form.
std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

// GObject signals call plain functions, so the bridge travels as the user data given when the
// signal was connected.
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer bridge) {
    return static_cast<UsbfsBridge*>(bridge)->handle(client);
}

// ASan's own order check is off for this binary (umockdev comes by
// LD_PRELOAD): check instead that the preload is umockdev's and only it.
void expectUmockdevPreloadOnly() {
    const char* preload = std::getenv("LD_PRELOAD");
    ASSERT_NE(preload, nullptr) << "run under umockdev-wrapper";
    std::vector<std::string> entries;
    for (const char* p = preload; *p;) {
        // Both the colon and the space separate entries in LD_PRELOAD. A length of 0 comes from a
        // leading or doubled separator and adds no entry.
        const size_t n = std::strcspn(p, ": ");
        if (n > 0) {
            entries.emplace_back(p, n);
        }
        // Steps over the separator but not over the terminating zero. For "a:b" the first step is
        // 2, onto the b, and the second is 1, onto the end.
        p += n + (p[n] ? 1 : 0);
    }
    ASSERT_EQ(entries.size(), 1u) << preload;
    ASSERT_NE(entries[0].find("libumockdev-preload.so"), std::string::npos) << preload;
}

// The unit's USB face as usbfs device 001/001 of a umockdev testbed, its
// ioctls served by the bridge.
struct Testbed {
    explicit Testbed(UsbfsBridge& bridge) {
        testbed = umockdev_testbed_new();
        handler = umockdev_ioctl_base_new();
        // Only the bare address of the bridge is kept here, so the bridge must outlive the
        // testbed. The tests get that by declaring it first.
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), &bridge);
        attached = umockdev_testbed_attach_ioctl(testbed, "/dev/bus/usb/001/001", handler, nullptr);
        Bytes descriptors = simunit::UnitUsbFace::deviceDescriptor();
        const Bytes config = simunit::UnitUsbFace::configuration(usbsim::Speed::High);
        // The descriptors attribute holds the device descriptor followed directly by the
        // configuration, as in sysfs, and libusb reads it from there without asking the device.
        descriptors.insert(descriptors.end(), config.begin(), config.end());
        const std::string record = "P: /devices/usb1\nN: bus/usb/001/001\nE: SUBSYSTEM=usb\nE: DRIVER=usb\n"
                                   "E: BUSNUM=001\nE: DEVNUM=001\nE: DEVNAME=/dev/bus/usb/001/001\n"
                                   "E: DEVTYPE=usb_device\nA: bConfigurationValue=1\\n\nA: busnum=1\\n\n"
                                   "A: devnum=1\\n\nA: speed=480\\n\nH: descriptors=" + hex(descriptors) + "\n";
        added = umockdev_testbed_add_from_string(testbed, record.c_str(), nullptr);
    }
    ~Testbed() {
        g_object_unref(handler);
        g_object_unref(testbed);
    }
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    // gtest's fatal assertions cannot be used in a constructor, so both outcomes are kept for the
    // tests to check before they start libusb.
    bool attached = false;
    bool added = false;
};

TEST(UsbUmockdev, RealLibusbCarriesBulkTransfersToTheSimulatedUnit) {
    expectUmockdevPreloadOnly();
    simunit::UnitUsbFace unit(usbsim::Speed::High);
    usbsim::Bus bus;
    unit.plug(bus);
    UsbfsBridge bridge(unit.device());
    Testbed bed(bridge);
    ASSERT_TRUE(bed.attached);
    ASSERT_TRUE(bed.added);

    usb::libusb_context* ctx = nullptr;
    ASSERT_EQ(usb::libusb_init(&ctx), usb::LIBUSB_SUCCESS);
    usb::libusb_device** list = nullptr;
    // The testbed's device is the only one libusb can see, whatever is plugged into the machine.
    ASSERT_EQ(usb::libusb_get_device_list(ctx, &list), 1);
    usb::libusb_device_descriptor d{};
    ASSERT_EQ(usb::libusb_get_device_descriptor(list[0], &d), usb::LIBUSB_SUCCESS);
    EXPECT_EQ(d.idVendor, 0x0E41);
    EXPECT_EQ(d.idProduct, 0x4247);
    usb::libusb_config_descriptor* c = nullptr;
    ASSERT_EQ(usb::libusb_get_config_descriptor(list[0], 0, &c), usb::LIBUSB_SUCCESS);
    EXPECT_EQ(c->bNumInterfaces, 4);
    // Bulk endpoints use packets of 512 bytes at high speed, so this also confirms that the
    // high-speed configuration was the one read.
    EXPECT_EQ(c->interface[0].altsetting[0].endpoint[0].wMaxPacketSize, 512);
    usb::libusb_free_config_descriptor(c);
    usb::libusb_device_handle* handle = nullptr;
    ASSERT_EQ(usb::libusb_open(list[0], &handle), usb::LIBUSB_SUCCESS);
    usb::libusb_free_device_list(list, 1);

    unit.setOpenElsewhere(true);
    // The refusal travels the whole way: the device's busy code, EBUSY from the ioctl and libusb's
    // own error.
    EXPECT_EQ(usb::libusb_claim_interface(handle, 0), usb::LIBUSB_ERROR_BUSY);
    unit.setOpenElsewhere(false);
    ASSERT_EQ(usb::libusb_claim_interface(handle, 0), usb::LIBUSB_SUCCESS);

    struct Result {
        int done = 0;
        usb::libusb_transfer_status status{};
        // Starts at -1 so that a callback that never ran is told apart from a transfer of no
        // bytes.
        int length = -1;
    };
    auto onDone = [](usb::libusb_transfer* t) {
        auto* r = static_cast<Result*>(t->user_data);
        r->status = t->status;
        r->length = t->actual_length;
        // Written last, because it is the flag that lets run stop, by which time the other two
        // must be in place.
        r->done = 1;
    };
    auto run = [&](Result& r) {
        // Handles events in rounds of up to 100 ms until the callback has run. The limit of 1000
        // rounds lets a lost completion fail the checks after it instead of hanging the test.
        for (int i = 0; i < 1000 && !r.done; ++i) {
            timeval tv{0, 100000};
            usb::libusb_handle_events_timeout_completed(ctx, &tv, &r.done);
        }
    };

    // A vendor request answered by the unit's model through a control URB.
    unit.device()->setControlHandler([](const usbsim::SetupPacket& s, const Bytes&) {
        return s.bRequest == 0x33 ? std::optional<usbsim::ControlReply>(usbsim::ControlReply{0, Bytes{7, 6, 5, 4}})
                                  : std::nullopt;
    });
    unsigned char control[16] = {};
    EXPECT_EQ(usb::libusb_control_transfer(handle, 0xC0, 0x33, 0, 0, control, 16, 1000), 4);
    EXPECT_EQ(control[0], 7);
    // The handler has no reply for 0x34. The bridge turns that into a successful submit whose URB
    // ends with -EPIPE, and libusb reports the stall.
    EXPECT_EQ(usb::libusb_control_transfer(handle, 0xC0, 0x34, 0, 0, control, 16, 1000), usb::LIBUSB_ERROR_PIPE);

    unsigned char out[12] = {1, 0, 0, 0, 2, 0, 3, 0, 9, 8, 7, 6};
    Result outResult;
    usb::libusb_transfer* outTransfer = usb::libusb_alloc_transfer(0);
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
    ASSERT_EQ(usb::libusb_submit_transfer(inTransfer), usb::LIBUSB_SUCCESS);
    // Fed while the URB is pending, so the 12 bytes complete it on this thread through
    // transferDone; libusb sees them when run reaps. A packet shorter than the 512 asked for ends
    // the transfer.
    unit.device()->feedIn(0x81, Bytes{4, 0, 0, 0, 5, 6, 7, 8, 0xAA, 0xBB, 0xCC, 0xDD});
    run(inResult);
    EXPECT_EQ(inResult.status, usb::LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(inResult.length, 12);
    EXPECT_EQ(in[8], 0xAA);

    // A silent unit: the pending IN transfer is discarded by a cancel.
    Result silent;
    // The finished transfer is used again as it is; only its result changes, so that the outcome
    // of the cancel is not mixed up with that of the read.
    inTransfer->user_data = &silent;
    ASSERT_EQ(usb::libusb_submit_transfer(inTransfer), usb::LIBUSB_SUCCESS);
    ASSERT_EQ(usb::libusb_cancel_transfer(inTransfer), usb::LIBUSB_SUCCESS);
    // The cancel merely sends the discard. The callback comes once the URB has been reaped with
    // -ENOENT, so events must still be handled before the transfer may be freed.
    run(silent);
    EXPECT_EQ(silent.done, 1);
    EXPECT_EQ(silent.status, usb::LIBUSB_TRANSFER_CANCELLED);
    // Shows that the cancel reached the simulated device and did not just end the transfer inside
    // libusb.
    EXPECT_EQ(unit.device()->pendingTransfers(0x81), 0u);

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
    // Set before the port is opened, since the exchange that fetches this text takes place within
    // the open.
    service.setReply(2, {'e', 'd', 'i', 't'});
    unit.startClockThread();
    UsbfsBridge bridge(face.device());
    Testbed bed(bridge);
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

    devicelib::usb::UsbEventThread events(ctx);
    // From here this thread handles libusb's events, so the test needs no loop of its own and can
    // block in the port's open.
    events.start();
    devicelib::bsp::BspRouter* router = devicelib::bsp::BspRouter::acquire();
    ASSERT_NE(router, nullptr);
    {
        // Row 0: the unit's node byte is 3, its block base 0.
        devicelib::usb::JxUsbBulkMsgChannel channel(router, handle, 0x81, 0x01, 512);
        ASSERT_EQ(channel.allocateTransfers(0), 0);
        // 0x0300 has the node byte 3 in its high half. The route is in the table before the port
        // opens, so that the port's messages find the channel.
        ASSERT_EQ(devicelib::bsp::BspRouteTable::addRoute(&router->runtime.table, 0x0300, channel.link()), 0);
        ASSERT_EQ(channel.start(), 0);
        {
            devicelib::ports::JxCorvaneMsgPort port(2, 0, 0x03ED, 4000, 1000);
            ASSERT_EQ(port.open(), 0);
            // The open returns after the exchange is over, so the mode and the reply can be
            // checked at once without waiting.
            EXPECT_EQ(service.mode(), 2);
            EXPECT_EQ(unit.port(0).stats().opens, 1u);
            const uint8_t* reply = port.replyBuffer();
            // The 16-bit fields of the reply are put together low byte first; the text starts at
            // offset 8.
            EXPECT_EQ(reply[0] | reply[1] << 8, 1);
            EXPECT_EQ(reply[2] | reply[3] << 8, 6);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply + 8), 4), "edit");
            EXPECT_EQ(port.close(), 0);
        }
        // Checked after the port has closed, so the frames sent by the close are covered too, and
        // while the channel is still up.
        EXPECT_EQ(pipe.outOfFrame(), 0u);
    }
    // The scopes above have ended the port and then the channel, both of which used the router.
    // What follows keeps the same rule: the event thread is joined before the handle and context
    // it works with are closed.
    devicelib::bsp::BspRouter::release();
    events.requestStop();
    events.join();
    unit.stopClockThread();
    usb::libusb_release_interface(handle, 0);
    usb::libusb_close(handle);
    usb::libusb_exit(ctx);
}

}  // namespace

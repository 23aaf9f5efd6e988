/*
 * Turns usbfs ioctls caught by umockdev into calls on a simulated USB device. Each ioctl enters
 * through onIoctl and is answered by UsbfsBridge::handle. A bulk URB stays in the bridge's list
 * until the device reports it done, then waits in a queue for the client to reap it; a control URB
 * is finished within its submission. Testbed publishes the device in a mock sysfs and connects the
 * handler to the bridge by plain pointer, so the bridge must outlive the Testbed.
 */
#pragma once

// usbfs on top of a simulated USB device, for tests run under
// umockdev-wrapper: real libusb-1.0 opens /dev/bus/usb/<bus>/<dev> of a
// umockdev testbed and its ioctls become calls on the simulated device.

#include <gtest/gtest.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usbsim/Bus.h"
#include "platform/usbsim/Device.h"

namespace umockdev_usb {

using namespace platform;
using usbsim::Bytes;



using namespace platform;
using usbsim::Bytes;

// One URB in flight: the client's URB and buffer as umockdev resolved them,
// and the bus transfer carrying it.
struct Urb {
    // Both references are held until the URB is reaped, because the device reads and writes the
    // resolved memory while the transfer is pending.
    UMockdevIoctlData* urbData = nullptr;
    UMockdevIoctlData* buffer = nullptr;
    usbsim::Transfer transfer;
};

// Gives the negative errno that usbfs puts into urb->status. A discarded URB carries -ENOENT,
// which libusb reports as a cancelled transfer.
inline int urbStatus(usbsim::TransferStatus s) {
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

// Gives the positive errno for an ioctl that itself fails, unlike urbStatus, whose value travels
// inside a URB. A busy claim becomes EBUSY; codes not listed become EIO.
inline int errnoOf(int status) {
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
    // The bridge's address identifies this host to the device in the later claim, submit, cancel
    // and close calls.
    explicit UsbfsBridge(std::shared_ptr<usbsim::Device> device) : device_(std::move(device)) {
        device_->hostOpen(this);
    }
    ~UsbfsBridge() {
        // Comes before the URBs are released, since submitted transfers live inside urbs_ and name
        // this bridge as their sink.
        device_->hostClose(this);
        for (Urb& u : urbs_) {
            g_object_unref(u.urbData);
        }
    }

    // Reached when the device ends a bulk transfer; hostData leads back to the Urb. Length and
    // status are written before the URB is queued, under one lock, so a reap finds them complete.
    void transferDone(usbsim::Transfer& t) override {
        std::lock_guard lock(mutex_);
        Urb* u = static_cast<Urb*>(t.hostData);
        auto* urb = reinterpret_cast<usbdevfs_urb*>(u->urbData->data);
        urb->actual_length = t.actualLength;
        urb->status = urbStatus(t.status);
        reapable_.push_back(u);
    }

    // Answers one ioctl. TRUE means the client has been given its result, FALSE that the request
    // is not handled here.
    gboolean handle(UMockdevIoctlClient* client) {
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        // A negative device status becomes -1 with an errno; zero and above become 0.
        auto finish = [&](int status) {
            umockdev_ioctl_client_complete(client, status < 0 ? -1 : 0, status < 0 ? errnoOf(status) : 0);
            return TRUE;
        };
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            // The argument holds a client pointer. Resolving it at offset 0 yields the memory
            // behind it, with a reference that must be dropped after use.
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
            *reinterpret_cast<guint32*>(d->data) = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            g_object_unref(d);
            return finish(0);
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE: {
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
            // Copied out before the reference is dropped, and narrowed to the byte the device
            // calls take.
            const auto number = static_cast<uint8_t>(*reinterpret_cast<unsigned int*>(d->data));
            g_object_unref(d);
            return finish(request == USBDEVFS_CLAIMINTERFACE ? device_->hostClaim(this, number)
                                                             : device_->hostRelease(this, number));
        }
        case USBDEVFS_SUBMITURB: {
            UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
            auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
            // A control URB must hold at least its 8-byte setup packet, which is read below
            // without a further check. Refusal comes before an Urb is listed, so urbData is the
            // only thing to release.
            if ((urb->type != USBDEVFS_URB_TYPE_BULK && urb->type != USBDEVFS_URB_TYPE_CONTROL) ||
                urb->buffer_length < (urb->type == USBDEVFS_URB_TYPE_CONTROL ? 8 : 0)) {
                g_object_unref(urbData);
                return finish(usbsim::kErrorInvalidParam);
            }
            // The buffer is a second client pointer inside the URB struct, hence a second resolve
            // at that field's offset.
            UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
                urbData, G_STRUCT_OFFSET(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr);
            Urb* u;
            {
                // Held only while the list changes. The mutex is not recursive, and transferDone
                // locks it too, so the device is called without it in case a completion arrives
                // during the call.
                std::lock_guard lock(mutex_);
                urbs_.emplace_back();
                u = &urbs_.back();
            }
            u->urbData = urbData;
            u->buffer = buffer;
            if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
                // The setup packet leads the buffer; the data follow it.
                const uint8_t* b = buffer->data;
                // The 16-bit fields are little-endian: bytes 6 and 7 of 0x10 0x00 ask for 16
                // bytes.
                const usbsim::SetupPacket setup{b[0], b[1], static_cast<uint16_t>(b[2] | b[3] << 8),
                                                static_cast<uint16_t>(b[4] | b[5] << 8),
                                                static_cast<uint16_t>(b[6] | b[7] << 8)};
                const int result = device_->hostControl(this, setup, buffer->data + 8, 0);
                std::lock_guard lock(mutex_);
                urb->actual_length = result > 0 ? result : 0;
                // The ioctl succeeds even when the request fails, and the failure travels in the
                // URB: a stall gives status -EPIPE and length 0, a 4-byte reply gives status 0 and
                // length 4.
                urb->status = result >= 0 ? 0 : result == usbsim::kErrorPipe ? -EPIPE : -EPROTO;
                reapable_.push_back(u);
                return finish(0);
            }
            u->transfer.endpoint = urb->endpoint;
            u->transfer.type = usbsim::kBulk;
            u->transfer.buffer = buffer->data;
            u->transfer.length = urb->buffer_length;
            u->transfer.sink = this;
            // transferDone finds the Urb again through this pointer, so it must be set before the
            // submission.
            u->transfer.hostData = u;
            // libusb keeps the time-out itself and discards the URB.
            return finish(device_->hostSubmit(this, u->transfer));
        }
        case USBDEVFS_REAPURB:
        // Neither form waits: with nothing finished the client gets EAGAIN.
        case USBDEVFS_REAPURBNDELAY: {
            Urb* u = nullptr;
            {
                std::lock_guard lock(mutex_);
                if (!reapable_.empty()) {
                    u = reapable_.front();
                    reapable_.pop_front();
                }
            }
            if (!u) {
                umockdev_ioctl_client_complete(client, -1, EAGAIN);
                return TRUE;
            }
            UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
            // Stores the client's own URB address, so it gets back the pointer it submitted.
            umockdev_ioctl_data_set_ptr(slot, 0, u->urbData);
            // The client is answered while the URB and buffer are still referenced; they are
            // released afterwards.
            umockdev_ioctl_client_complete(client, 0, 0);
            g_object_unref(slot);
            std::lock_guard lock(mutex_);
            g_object_unref(u->buffer);
            g_object_unref(u->urbData);
            urbs_.remove_if([u](const Urb& x) { return &x == u; });
            return TRUE;
        }
        case USBDEVFS_DISCARDURB: {
            // The argument is the URB pointer itself.
            const gulong address = *reinterpret_cast<gulong*>(arg->data);
            // Matched by the address the URB has in the client. A URB that was never submitted or
            // has been reaped is not found and gives EINVAL.
            Urb* found = nullptr;
            {
                std::lock_guard lock(mutex_);
                for (Urb& u : urbs_) {
                    found = u.urbData->client_addr == address ? &u : found;
                }
            }
            return finish(found ? device_->hostCancel(this, found->transfer) : usbsim::kErrorInvalidParam);
        }
        default:
            return FALSE;
        }
    }

private:
    std::shared_ptr<usbsim::Device> device_;
    // Guards urbs_ and reapable_, as completions and ioctls may come from different threads.
    std::mutex mutex_;
    // A list, because the device, hostData and reapable_ hold pointers to elements, which must not
    // move when others are added or removed.
    std::list<Urb> urbs_;
    // Finished URBs in order of completion, reaped from the front.
    std::deque<Urb*> reapable_;
};

// Two lower-case digits per byte, high half first: 0x12 0x01 gives "1201", the form used in the
// record's H: line.
inline std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

inline gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer bridge) {
    return static_cast<UsbfsBridge*>(bridge)->handle(client);
}

// ASan's own order check is off for this binary (umockdev comes by
// LD_PRELOAD): check instead that the preload is umockdev's and only it.
inline void expectUmockdevPreloadOnly() {
    // The assertions return from this helper only; the calling test is marked failed but goes on.
    const char* preload = std::getenv("LD_PRELOAD");
    ASSERT_NE(preload, nullptr) << "run under umockdev-wrapper";
    std::vector<std::string> entries;
    for (const char* p = preload; *p;) {
        // Entries end at a colon or a space, and empty ones are skipped: "a.so: b.so" gives n = 4,
        // then 0 at the space, then 4, hence two entries.
        const size_t n = std::strcspn(p, ": ");
        if (n > 0) {
            entries.emplace_back(p, n);
        }
        // Steps over the separator but not over the final null, which ends the loop.
        p += n + (p[n] ? 1 : 0);
    }
    ASSERT_EQ(entries.size(), 1u) << preload;
    ASSERT_NE(entries[0].find("libumockdev-preload.so"), std::string::npos) << preload;
}

// A USB device as usbfs device 001/001 of a umockdev testbed, its ioctls
// served by the bridge. sysPath names it in sysfs ("/devices/usb1/1-1" gives
// it the place 1-1); attributes are more sysfs lines ("A: name=value\\n").
struct Testbed {
    Testbed(UsbfsBridge& bridge, const Bytes& descriptors, const std::string& sysPath = "/devices/usb1",
            const std::string& attributes = "") {
        testbed = umockdev_testbed_new();
        handler = umockdev_ioctl_base_new();
        // Connected before the handler is attached to the device node, so the first ioctl already
        // finds the bridge.
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), &bridge);
        attached = umockdev_testbed_attach_ioctl(testbed, "/dev/bus/usb/001/001", handler, nullptr);
        // A doubled backslash leaves a literal \n in the record, umockdev's escape for a newline
        // inside a value, while a plain one ends the record line. Text in attributes must
        // therefore bring its own line ends.
        const std::string record = "P: " + sysPath + "\nN: bus/usb/001/001\nE: SUBSYSTEM=usb\nE: DRIVER=usb\n"
                                   "E: BUSNUM=001\nE: DEVNUM=001\nE: DEVNAME=/dev/bus/usb/001/001\n"
                                   "E: DEVTYPE=usb_device\nA: bConfigurationValue=1\\n\nA: busnum=1\\n\n"
                                   "A: devnum=1\\n\nA: speed=480\\n\n" + attributes +
                                   "H: descriptors=" + hex(descriptors) + "\n";
        // Error details are not asked for; tests check attached and added instead.
        added = umockdev_testbed_add_from_string(testbed, record.c_str(), nullptr);
        // The parameter hides the member, hence this->. "/devices/usb1/1-1" is kept as
        // "/sys/devices/usb1/1-1", the form remove() passes to umockdev.
        this->sysPath = "/sys" + sysPath;
    }
    ~Testbed() {
        g_object_unref(handler);
        g_object_unref(testbed);
    }
    // The device leaves: a "remove" uevent, then its sysfs entry goes.
    void remove() {
        umockdev_testbed_uevent(testbed, sysPath.c_str(), "remove");
        umockdev_testbed_remove_device(testbed, sysPath.c_str());
    }
    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    std::string sysPath;
    bool attached = false;
    bool added = false;
};

}  // namespace umockdev_usb

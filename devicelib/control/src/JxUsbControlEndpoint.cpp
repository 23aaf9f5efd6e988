/*
 * Carries USB control transfers to a unit by one of two routes, libusb or messages on a Vuvizuvivi
 * pipe, and finds a unit's DFU functional descriptor. The port chooses the route by its id in
 * createEndpointItf, which has to run before open, and hands the descriptor reference to the
 * interface it makes. Transfers and resets pass through a count kept under callsMutex_; close
 * holds new ones off and waits for that count to reach zero before the interface closes. retire
 * does the same for good and also waits for pins. The DFU functions need no port and work on a
 * LibUsbContext given by the caller.
 */
#include "devicelib/control/JxUsbControlEndpoint.h"

#include <cstring>
#include <new>

#include "driverprotocol/Protocol.h"
#include "platform/clock/Clock.h"

namespace devicelib::control {

using namespace platform::usb;

// Builds bmRequestType: a class request to an interface, device to host, is 0x20 | 0x01 | 0x80 =
// 0xA1. An unknown request type counts as standard and an unknown recipient as the device; any
// direction but in leaves the top bit clear.
uint8_t makeRequestType(int32_t requestType, int32_t direction, int32_t recipient) {
    uint8_t type = requestType == kRequestClass ? LIBUSB_REQUEST_TYPE_CLASS
                   : requestType == kRequestVendor ? LIBUSB_REQUEST_TYPE_VENDOR
                                                   : LIBUSB_REQUEST_TYPE_STANDARD;
    if (recipient == kRecipientInterface || recipient == kRecipientEndpoint || recipient == kRecipientOther)
        type |= uint8_t(recipient);
    if (direction == kDirectionIn) type |= LIBUSB_ENDPOINT_IN;
    return type;
}

namespace {
// The first listed device with this vid and pid, referenced; the list freed.
libusb_device* findDevice(libusb_context* context, uint16_t vid, uint16_t pid) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context, &list);
    if (n <= 0) {
        if (list) libusb_free_device_list(list, 1);
        return nullptr;
    }
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < n && !found; ++i) {
        libusb_device_descriptor d{};
        // A device whose descriptor cannot be read is passed over and the search goes on.
        if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == vid && d.idProduct == pid)
            found = libusb_ref_device(list[i]);
    }
    // Freeing the list with 1 drops its reference on every device in it. The match survives by the
    // extra reference taken above, which the caller has to give back.
    libusb_free_device_list(list, 1);
    return found;
}

// The cast is not checked against the kind, so the reference must be to a USB record.
const UsbDeviceRecord* usbRecord(const DeviceDescriptorRef* ref) {
    return ref ? static_cast<const UsbDeviceRecord*>(ref->data) : nullptr;
}
}  // namespace

int32_t JxLibUsbControlEndpointItf::open() {
    // The context marks the interface as open; a second open changes nothing.
    if (usb_.context) return 0;
    int rc = libusb_init(&usb_.context);
    if (rc) {
        usb_.context = nullptr;
        return rc;
    }
    const UsbDeviceRecord* record = usbRecord(ref_);
    // Without a record only the context is held. That still counts as success, but transfers
    // answer kControlNotFound because there is no handle.
    if (!record) return 0;
    libusb_device* device = findDevice(usb_.context, record->vid, record->pid);
    if (!device) {
        close();
        return kControlNotFound;
    }
    rc = libusb_open(device, &usb_.handle);
    // The open handle keeps its own reference to the device, so the one from findDevice can go
    // whether the open worked or not.
    libusb_unref_device(device);
    if (rc) {
        usb_.handle = nullptr;
        close();
        return rc == LIBUSB_ERROR_NO_DEVICE ? kControlDeviceGone : rc;
    }
    usb_.device = device;
    rc = libusb_claim_interface(usb_.handle, 0);
    // claimed_ is still false here, so close() closes the handle without releasing an interface
    // that was not claimed.
    if (rc) {
        close();
        return rc == LIBUSB_ERROR_NO_DEVICE ? kControlDeviceGone : rc;
    }
    claimed_ = true;
    return 0;
}

// Undoes only what is held, in the reverse order of open(): interface, handle, context. So it
// serves a half-finished open, a second call and the destructor alike.
int32_t JxLibUsbControlEndpointItf::close() {
    if (usb_.handle) {
        if (claimed_) libusb_release_interface(usb_.handle, 0);
        libusb_close(usb_.handle);
    }
    claimed_ = false;
    usb_.handle = nullptr;
    usb_.device = nullptr;
    if (usb_.context) libusb_exit(usb_.context);
    usb_.context = nullptr;
    return 0;
}

int32_t JxLibUsbControlEndpointItf::controlTransfer(uint8_t bRequest, int32_t requestType, int32_t direction,
                                                    int32_t recipient, uint16_t wValue, uint16_t wIndex,
                                                    void* data, uint32_t length) {
    if (!usb_.handle) return kControlNotFound;
    const uint8_t type = makeRequestType(requestType, direction, recipient);
    // A request without a data stage moves nothing, whatever length says.
    const bool hasData = direction == kDirectionIn || direction == kDirectionOut;
    const uint16_t wLength = hasData ? uint16_t(length) : 0;
    auto* bytes = hasData ? static_cast<unsigned char*>(data) : nullptr;
    int timeouts = 0;
    int empties = 0;
    int result;
    // Timeouts and empty answers are tried again, each kind with its own limit; any other outcome
    // ends the loop.
    for (;;) {
        result = libusb_control_transfer(usb_.handle, type, bRequest, wValue, wIndex, bytes, wLength,
                                         kTransferTimeoutMs);
        if (result == LIBUSB_ERROR_TIMEOUT) {
            // The tenth timeout gives up: at 5 s each with a wait of 20 ms between, about 50 s in
            // all.
            if (++timeouts >= kMaxTimeouts) break;
        } else if (result < 0 || result == wLength) {
            // A request with wLength 0 ends here with result 0, before the test for empty answers
            // could take it for one to repeat.
            break;
        } else if (result == 0) {
            // The unit answered before it had the data ready: ask again.
            if (++empties > kMaxEmptyRetries) break;
        } else {
            // Some bytes came, but fewer than asked for. This is not tried again: 8 bytes of 18
            // end as kControlNotFound below.
            break;
        }
        platform::clock::sleepMs(kRetryWaitMs);
    }
    if (result == LIBUSB_ERROR_OTHER) return kControlOtherError;
    // Timeouts, stalls and short transfers all come out as the same code; only libusb's "other"
    // error keeps one of its own.
    return result == wLength ? 0 : kControlNotFound;
}

uint16_t JxLibUsbControlEndpointItf::vendorId() {
    const UsbDeviceRecord* record = usbRecord(ref_);
    return record ? record->vid : 0;
}

uint16_t JxLibUsbControlEndpointItf::productId() {
    const UsbDeviceRecord* record = usbRecord(ref_);
    return record ? record->pid : 0;
}

int32_t JxLibUsbControlEndpointItf::resetDevice() {
    if (!usb_.handle) return kControlNotFound;
    const int rc = libusb_reset_device(usb_.handle);
    // libusb answers "not found" when the device has to be enumerated again after the reset. The
    // handle is of no more use then, just as when the device has gone.
    return rc == LIBUSB_ERROR_NO_DEVICE || rc == LIBUSB_ERROR_NOT_FOUND ? kControlDeviceGone : rc;
}

// ---- through the Vuvizuvivi ----

namespace {
// Copied with memcpy so that the offset need not be aligned. The callers make sure first that the
// reference and its data are not null.
uint32_t descriptorWord(const DeviceDescriptorRef* ref, uint32_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t*>(ref->data) + offset, sizeof v);
    return v;
}
// Low byte first, as USB setup packets have it: 0x1234 is stored as 34 12.
void putU16(uint8_t* at, uint16_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}
}  // namespace

// Has to come before open(). The two buffers are made here once and used again by each transfer.
int32_t JxVuvizuviviControlEndpointItf_Win::setDescriptor(const DeviceDescriptorRef* ref) {
    ref_ = ref;
    bufferSize_ = kBufferSize;
    request_.reset(new (std::nothrow) uint8_t[kBufferSize]);
    reply_.reset(new (std::nothrow) uint8_t[kBufferSize]);
    return request_ && reply_ ? 0 : kControlNoMemory;
}

int32_t JxVuvizuviviControlEndpointItf_Win::open() {
    // A USB record is refused here as well: it carries no device number to open a pipe with.
    if (!ref_ || !ref_->data || ref_->kind != kDescriptorVuvizuvivi || pipe_) return -1;
    if (!library_.module) {
        const int32_t loaded = vuvizuvivi::loadVuvizuvivi(library_);
        if (loaded != vuvizuvivi::kVzOk) return loaded;
    }
    vuvizuvivi::VuvizuviviPipe pipe = nullptr;
    const int32_t s = library_.openPipe(descriptorWord(ref_, vuvizuvivi_descriptor::kDeviceNumberOffset), &pipe);
    if (s < 0 || !pipe) {
        // The library goes again with the failed pipe, so that nothing stays held. A pipe left
        // null despite a good status is reported as kControlPipeFailed.
        vuvizuvivi::unloadVuvizuvivi(library_);
        return s < 0 ? s : kControlPipeFailed;
    }
    pipe_ = pipe;
    library_.getApplicationId(pipe_, &applicationId_);
    return 0;
}

int32_t JxVuvizuviviControlEndpointItf_Win::close() {
    if (pipe_) {
        // The pipe closes through a function of the loaded library, so this must come before the
        // unload.
        library_.closePipe(pipe_);
        pipe_ = nullptr;
        applicationId_ = 0;
    }
    if (library_.module) vuvizuvivi::unloadVuvizuvivi(library_);
    return 0;
}

int32_t JxVuvizuviviControlEndpointItf_Win::controlTransfer(uint8_t bRequest, int32_t requestType, int32_t direction,
                                                           int32_t recipient, uint16_t wValue, uint16_t wIndex,
                                                           void* data, uint32_t length) {
    // The buffers are null if setDescriptor was not called or found no memory; its result may have
    // gone unread, so this is where that shows.
    if (!pipe_ || !request_ || !reply_) return kControlPipeFailed;
    // A request has its size at 0, the message at 4, the 8-byte setup packet at 12 and outgoing
    // data from 20. A reply has its data from 12.
    constexpr uint32_t kSetup = 20;
    constexpr uint32_t kHeader = 12;
    const uint16_t wLength = uint16_t(length);
    // What does not fit the buffers is refused rather than cut.
    if (direction == kDirectionOut && kSetup + wLength > bufferSize_) return kControlPipeFailed;
    if (direction == kDirectionIn && kHeader + wLength > bufferSize_) return kControlPipeFailed;
    if (wLength && (direction == kDirectionIn || direction == kDirectionOut) && !data) return kControlPipeFailed;
    // Clears what the last transfer left, so no old bytes go out and none can pass for a reply.
    std::memset(request_.get(), 0, bufferSize_);
    std::memset(reply_.get(), 0, bufferSize_);
    uint8_t* r = request_.get();
    uint32_t size = kSetup;
    if (direction == kDirectionOut) {
        std::memcpy(r + kSetup, data, wLength);
        size += wLength;
    }
    // The size covers header, setup packet and outgoing data: 28 for 8 bytes out, 20 for any read.
    // The length of a read travels only in the setup packet.
    vuvizuvivi::writeU32(r, size);
    vuvizuvivi::writeU32(r + 4, vuvizuvivi::IM_USB_CONTROL_PACKET);
    r[12] = makeRequestType(requestType, direction, recipient);
    r[13] = bRequest;
    putU16(r + 14, wValue);
    putU16(r + 16, wIndex);
    putU16(r + 18, wLength);
    uint32_t got = 0;
    const int32_t status = library_.message(pipe_, r, reply_.get(), bufferSize_, &got);
    if (status < 0) return kControlPipeFailed;
    if (direction == kDirectionIn) {
        // The reply must have exactly the length asked for: a read of 18 bytes needs 30. Otherwise
        // data is left untouched.
        if (got != kHeader + wLength) return kControlPipeFailed;
        std::memcpy(data, reply_.get() + kHeader, wLength);
    }
    return status;
}

// The kind decides how the data is read: a Vuvizuvivi descriptor holds the id in a 32-bit word, of
// which the low half is used. No descriptor or another kind gives 0.
uint16_t JxVuvizuviviControlEndpointItf_Win::vendorId() {
    if (!ref_ || !ref_->data) return 0;
    if (ref_->kind == kDescriptorVuvizuvivi) return uint16_t(descriptorWord(ref_, vuvizuvivi_descriptor::kVendorIdOffset));
    if (ref_->kind == kDescriptorUsb) return usbRecord(ref_)->vid;
    return 0;
}

uint16_t JxVuvizuviviControlEndpointItf_Win::productId() {
    if (!ref_ || !ref_->data) return 0;
    if (ref_->kind == kDescriptorVuvizuvivi) return uint16_t(descriptorWord(ref_, vuvizuvivi_descriptor::kProductIdOffset));
    if (ref_->kind == kDescriptorUsb) return usbRecord(ref_)->pid;
    return 0;
}

// ---- port ----

JxUsbControlEndpointMsgPort::JxUsbControlEndpointMsgPort(int32_t kind, int32_t timeoutMs, int32_t heartbeatMs,
                                                         const DeviceDescriptorRef* ref)
    : JxMsgPort(kind, timeoutMs, heartbeatMs), ref_(ref) {}

JxUsbControlEndpointMsgPort::~JxUsbControlEndpointMsgPort() {
    // Must come before the interface is deleted, as it waits for the transfers still inside it.
    retire();
    itf_.reset();
}

void JxUsbControlEndpointMsgPort::retire() {
    close();
    {
        std::lock_guard<std::mutex> hold(callsMutex_);
        // A transfer that got in between the close and this flag finds the interface closed and
        // fails there; the wait below still counts it.
        retired_ = true;
    }
    // The observers (an update engine) let go of the port while it is whole.
    announceDestroy();
    // Taken only after the announcement, so that an observer can call unpin() while it is being
    // told.
    std::unique_lock<std::mutex> hold(callsMutex_);
    // There is no time limit: a pin without its unpin would hold this up for ever.
    platform::clock::waitUntil(callsDone_, hold, platform::clock::kNever,
                               [this] { return pins_ == 0 && transfers_ == 0; });
}

void JxUsbControlEndpointMsgPort::pin() {
    std::lock_guard<std::mutex> hold(callsMutex_);
    ++pins_;
}

void JxUsbControlEndpointMsgPort::unpin() {
    std::lock_guard<std::mutex> hold(callsMutex_);
    // Notified with the mutex held, so the waiter in retire() cannot go on, and its owner delete
    // the port, before this call is done with the condition.
    if (--pins_ == 0) platform::clock::notifyAll(callsDone_);
}

// Each true must be matched by one leaveTransfer(). Whether the port is open is not asked here: a
// closed interface refuses the transfer itself.
bool JxUsbControlEndpointMsgPort::enterTransfer() {
    std::lock_guard<std::mutex> hold(callsMutex_);
    if (closingItf_ || retired_ || !itf_) return false;
    ++transfers_;
    return true;
}

void JxUsbControlEndpointMsgPort::leaveTransfer() {
    std::lock_guard<std::mutex> hold(callsMutex_);
    if (--transfers_ == 0) platform::clock::notifyAll(callsDone_);
}

int32_t JxUsbControlEndpointMsgPort::createEndpointItf() {
    std::unique_ptr<JxUsbControlEndpointItf> itf;
    if (getPortId() == kEndpointLibUsb) {
        itf.reset(new (std::nothrow) JxLibUsbControlEndpointItf);
    } else if (getPortId() == kEndpointVuvizuvivi) {
        itf.reset(new (std::nothrow) JxVuvizuviviControlEndpointItf_Win);
    }
    if (!itf) return kControlNoMemory;
    // Given before any open(), since both interfaces look for their device through this reference.
    itf->setDescriptor(ref_);
    itf_ = std::move(itf);
    return 0;
}

int32_t JxUsbControlEndpointMsgPort::open() {
    apiMutex_.lock();
    if (open_) {
        apiMutex_.unlock();
        return ports::kPortAlreadyOpen;
    }
    post("WillOpen");
    // Whatever the interface reports becomes kControlNotFound. "WillOpen" has then been posted
    // without a "DidOpen" to follow.
    if (!itf_ || itf_->open() != 0) {
        apiMutex_.unlock();
        return kControlNotFound;
    }
    post("DidOpen");
    open_ = true;
    apiMutex_.unlock();
    return 0;
}

int32_t JxUsbControlEndpointMsgPort::close() {
    apiMutex_.lock();
    // A port that is not open returns 0 and posts nothing, so closing twice does no harm.
    if (open_) {
        post("WillClose");
        {
            // An engine's transfer must not meet the handle half closed.
            std::unique_lock<std::mutex> hold(callsMutex_);
            // Set before the wait so that no new transfer can enter and the count can only fall.
            closingItf_ = true;
            platform::clock::waitUntil(callsDone_, hold, platform::clock::kNever, [this] { return transfers_ == 0; });
        }
        // callsMutex_ is free during this call; closingItf_ alone keeps transfers out until it is
        // cleared.
        itf_->close();
        {
            std::lock_guard<std::mutex> hold(callsMutex_);
            // Cleared so that the port can be opened and used again.
            closingItf_ = false;
        }
        open_ = false;
        post("DidClose");
    }
    apiMutex_.unlock();
    return 0;
}

int32_t JxUsbControlEndpointMsgPort::controlTransfer(uint8_t bRequest, int32_t requestType, int32_t direction,
                                                     int32_t recipient, uint16_t wValue, uint16_t wIndex, void* data,
                                                     uint32_t length) {
    if (!enterTransfer()) return kControlNotFound;
    const int32_t rc = itf_->controlTransfer(bRequest, requestType, direction, recipient, wValue, wIndex, data, length);
    // Must follow every successful enterTransfer(), or close() would wait for ever.
    leaveTransfer();
    return rc;
}

// The ids come from the descriptor and not from the device, so they can be had while the port is
// closed, and they are not counted as transfers.
uint16_t JxUsbControlEndpointMsgPort::vendorId() { return itf_ ? itf_->vendorId() : 0; }
uint16_t JxUsbControlEndpointMsgPort::productId() { return itf_ ? itf_->productId() : 0; }

int32_t JxUsbControlEndpointMsgPort::resetDevice() {
    // Counted like a transfer, so close() also waits for a reset under way.
    if (!enterTransfer()) return kControlNotFound;
    const int32_t rc = itf_->resetDevice();
    leaveTransfer();
    return rc;
}

// ---- DFU functional descriptor ----

int32_t findDfuFunctionalDescriptor(const uint8_t* bytes, int32_t length, DfuFunctionalDescriptor& out) {
    if (!bytes || length < 2) return 0;
    int32_t at = 0;
    // Steps from descriptor to descriptor by the length in the first byte; the second byte is the
    // type. A length that points past the end makes the difference negative and ends the loop.
    while (length - at >= 2) {
        const uint8_t bLength = bytes[at];
        // A length of 0 would never move on.
        if (bLength == 0) return 0;
        if (bytes[at + 1] == 0x21) {
            uint8_t raw[9] = {};
            int32_t n = bLength < 9 ? bLength : 9;
            // Cut to the bytes that are there; what is missing stays 0. A descriptor of 7 bytes
            // gives n = 7 and bcdDFUVersion 0.
            if (n > length - at) n = length - at;
            std::memcpy(raw, bytes + at, size_t(n));
            out.bLength = raw[0];
            out.bDescriptorType = raw[1];
            out.bmAttributes = raw[2];
            out.wDetachTimeOut = uint16_t(raw[3] | raw[4] << 8);
            // Low byte first: 00 08 gives 2048.
            out.wTransferSize = uint16_t(raw[5] | raw[6] << 8);
            out.bcdDFUVersion = uint16_t(raw[7] | raw[8] << 8);
            return n;
        }
        at += bLength;
    }
    return 0;
}

int32_t getDfuFunctionalDescriptor(LibUsbContext& usb, DfuFunctionalDescriptor& out, uint8_t configurations) {
    for (uint8_t index = 0; index < configurations; ++index) {
        libusb_config_descriptor* config = nullptr;
        const int rc = libusb_get_config_descriptor(usb.device, index, &config);
        // A configuration that cannot be read ends the search with libusb's error, even if later
        // ones remain.
        if (rc) return rc;
        bool found = findDfuFunctionalDescriptor(config->extra, config->extra_length, out) > 0;
        for (int i = 0; !found && i < config->bNumInterfaces; ++i) {
            const libusb_interface& itf = config->interface[i];
            for (int a = 0; !found && a < itf.num_altsetting; ++a) {
                const libusb_interface_descriptor& alt = itf.altsetting[a];
                if (alt.bInterfaceClass == LIBUSB_CLASS_APPLICATION && alt.bInterfaceSubClass == 1)
                    found = findDfuFunctionalDescriptor(alt.extra, alt.extra_length, out) > 0;
            }
        }
        // Freed on both outcomes; out holds copied values, nothing that points into the
        // configuration.
        libusb_free_config_descriptor(config);
        if (found) return 0;
    }
    return kControlNoDfuDescriptor;
}

int32_t readDfuFunctionalDescriptor(LibUsbContext& usb, uint16_t vid, uint16_t pid, libusb_device_descriptor& device,
                                    DfuFunctionalDescriptor& out) {
    // The caller's record must not hold a context already, as it is overwritten here.
    int32_t rc = libusb_init(&usb.context);
    if (rc) {
        usb.context = nullptr;
        return rc;
    }
    usb.device = findDevice(usb.context, vid, pid);
    if (!usb.device) {
        rc = kControlNotFound;
    } else {
        rc = libusb_get_device_descriptor(usb.device, &device);
        if (!rc) rc = getDfuFunctionalDescriptor(usb, out, device.bNumConfigurations);
        // Gives back the reference from findDevice before the context ends. rc keeps the result of
        // the search through the clean-up.
        libusb_unref_device(usb.device);
        usb.device = nullptr;
    }
    libusb_exit(usb.context);
    usb.context = nullptr;
    return rc;
}

}  // namespace devicelib::control

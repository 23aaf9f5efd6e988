#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "devicelib/device/DeviceTypes.h"
#include "devicelib/ports/JxMsgPort.h"
#include "platform/usb/Usb.h"
#include "vuvizuvivi/api/Vuvizuvivi.h"

namespace devicelib::control {

enum : int32_t {
    kControlNoMemory = -2,
    kControlNotSupported = -3,
    kControlDeviceGone = -4,
    kControlNotFound = -9108,        // device not found or not open, or not exactly wLength moved
    kControlPipeFailed = -9110,      // no Vuvizuvivi pipe, a failed message or a reply of the wrong size
    kControlOtherError = -9118,      // libusb's "other" error
    kControlNoDfuDescriptor = -9210,
};

// Endpoint kinds a control port is created for.
enum : int32_t { kEndpointLibUsb = 9, kEndpointVuvizuvivi = 10 };

// Arguments of controlTransfer.
enum : int32_t { kRequestStandard = 0, kRequestClass = 1, kRequestVendor = 2 };
enum : int32_t { kRecipientDevice = 0, kRecipientInterface = 1, kRecipientEndpoint = 2, kRecipientOther = 3 };
// Host-to-device without data is any other direction value.
enum : int32_t { kDirectionOut = 0, kDirectionIn = 1, kDirectionNoData = 2 };

uint8_t makeRequestType(int32_t requestType, int32_t direction, int32_t recipient);

// Control transfers to endpoint 0 of one unit.
class JxUsbControlEndpointItf {
public:
    virtual ~JxUsbControlEndpointItf() = default;
    virtual int32_t open() = 0;
    virtual int32_t close() = 0;
    virtual int32_t reserved3() { return 0; }
    virtual int32_t reserved4() { return 0; }
    // length is wLength; a device-to-host transfer fills data.
    virtual int32_t controlTransfer(uint8_t bRequest, int32_t requestType, int32_t direction, int32_t recipient,
                                    uint16_t wValue, uint16_t wIndex, void* data, uint32_t length) = 0;
    virtual uint16_t vendorId() = 0;
    virtual uint16_t productId() = 0;
    virtual int32_t resetDevice() { return kControlNotSupported; }
    // The reference is kept, not copied: it must outlive the interface.
    virtual int32_t setDescriptor(const DeviceDescriptorRef* ref) = 0;
};

// What a libusb user holds between init and exit.
struct LibUsbContext {
    platform::usb::libusb_context* context = nullptr;
    platform::usb::libusb_device_handle* handle = nullptr;
    platform::usb::libusb_device* device = nullptr;
};

class JxLibUsbControlEndpointItf : public JxUsbControlEndpointItf {
public:
    // Attempts and waits of controlTransfer.
    static constexpr uint32_t kTransferTimeoutMs = 5000;
    static constexpr uint32_t kRetryWaitMs = 20;
    static constexpr int kMaxTimeouts = 10;
    static constexpr int kMaxEmptyRetries = 2999;

    ~JxLibUsbControlEndpointItf() override { close(); }
    // Opens the first device with the reference's vid and pid and claims
    // interface 0. A failed open leaves nothing held.
    int32_t open() override;
    int32_t close() override;
    int32_t controlTransfer(uint8_t bRequest, int32_t requestType, int32_t direction, int32_t recipient,
                            uint16_t wValue, uint16_t wIndex, void* data, uint32_t length) override;
    uint16_t vendorId() override;
    uint16_t productId() override;
    int32_t resetDevice() override;
    int32_t setDescriptor(const DeviceDescriptorRef* ref) override {
        ref_ = ref;
        return 0;
    }

private:
    const DeviceDescriptorRef* ref_ = nullptr;
    LibUsbContext usb_;
    bool claimed_ = false;
};

// Control transfers as IM_USB_CONTROL_PACKET messages on a Vuvizuvivi pipe
// to the unit's audio driver. The descriptor is the Vuvizuvivi's (kind 3) or
// a USB record (kind 4; vendorId and productId only: no pipe opens on it).
class JxVuvizuviviControlEndpointItf_Win : public JxUsbControlEndpointItf {
public:
    // Request and reply share this size: 64 data bytes out, 72 in at most.
    static constexpr uint32_t kBufferSize = 84;

    ~JxVuvizuviviControlEndpointItf_Win() override { close(); }
    // -1 without a Kasmo descriptor or when open; otherwise the Vuvizuvivi's
    // status (kVzNotFound when it is not installed). The library must be
    // started (VuvizuviviInit) by its owner, the device centre.
    int32_t open() override;
    int32_t close() override;
    int32_t controlTransfer(uint8_t bRequest, int32_t requestType, int32_t direction, int32_t recipient,
                            uint16_t wValue, uint16_t wIndex, void* data, uint32_t length) override;
    uint16_t vendorId() override;
    uint16_t productId() override;
    int32_t setDescriptor(const DeviceDescriptorRef* ref) override;

private:
    const DeviceDescriptorRef* ref_ = nullptr;
    std::unique_ptr<uint8_t[]> request_;
    std::unique_ptr<uint8_t[]> reply_;
    uint32_t bufferSize_ = 0;
    uint32_t applicationId_ = 0;
    vuvizuvivi::VuvizuviviLibrary library_;
    vuvizuvivi::VuvizuviviPipe pipe_ = nullptr;
};

// A port over one control endpoint interface; its id is the endpoint kind.
class JxUsbControlEndpointMsgPort : public ports::JxMsgPort {
public:
    JxUsbControlEndpointMsgPort(int32_t kind, int32_t timeoutMs, int32_t heartbeatMs, const DeviceDescriptorRef* ref);
    ~JxUsbControlEndpointMsgPort() override;

    // 0, kPortAlreadyOpen, or -9108 when the interface does not open.
    int32_t open() override;
    // Waits for transfers in flight before the interface closes.
    int32_t close() override;
    void* getTransport() override { return itf_.get(); }
    // Closes, posts "WillDestroy" (once), then waits for every pin. After it
    // every transfer is refused with -9108. An owner whose port an update
    // engine may still use retires it before deleting it.
    void retire();
    void pin() override;
    void unpin() override;

    // -2 for a kind other than 9 and 10.
    virtual int32_t createEndpointItf();
    virtual int32_t controlTransfer(uint8_t bRequest, int32_t requestType, int32_t direction, int32_t recipient,
                                    uint16_t wValue, uint16_t wIndex, void* data, uint32_t length);
    virtual uint16_t vendorId();
    virtual uint16_t productId();
    virtual int32_t resetDevice();

private:
    // A transfer through the interface; false while it closes or once retired.
    bool enterTransfer();
    void leaveTransfer();

    const DeviceDescriptorRef* ref_;
    std::unique_ptr<JxUsbControlEndpointItf> itf_;
    std::mutex callsMutex_;
    std::condition_variable callsDone_;
    int32_t transfers_ = 0;
    int32_t pins_ = 0;
    bool closingItf_ = false;
    bool retired_ = false;
};

// The DFU functional descriptor, as the unit's boot loader reports it.
struct DfuFunctionalDescriptor {
    uint8_t bLength = 0;
    uint8_t bDescriptorType = 0;
    uint8_t bmAttributes = 0;
    uint16_t wDetachTimeOut = 0;
    uint16_t wTransferSize = 0;
    uint16_t bcdDFUVersion = 0;
};

// Bytes of the first type-0x21 descriptor copied (at most 9), or 0.
int32_t findDfuFunctionalDescriptor(const uint8_t* bytes, int32_t length, DfuFunctionalDescriptor& out);
// Searches every configuration: its extra bytes, then those of its DFU
// interfaces (class 0xFE, subclass 1).
int32_t getDfuFunctionalDescriptor(LibUsbContext& usb, DfuFunctionalDescriptor& out, uint8_t configurations);
// Without opening the device: its device descriptor and DFU descriptor.
// The record's context is made and ended here.
int32_t readDfuFunctionalDescriptor(LibUsbContext& usb, uint16_t vid, uint16_t pid,
                                    platform::usb::libusb_device_descriptor& device, DfuFunctionalDescriptor& out);

}  // namespace devicelib::control

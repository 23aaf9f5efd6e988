#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usb/Usb.h"

namespace platform::usbsim {
class Bus;
}

// The objects behind libusb's opaque pointers. Each backend derives its own;
// the public calls dispatch through them.
namespace platform::usb {

struct TransferImpl;

// A backend's per-transfer state, made at the first submit.
struct BackendTransfer {
    virtual ~BackendTransfer() = default;
};

// libusb_transfer is the first member so the public pointer converts back.
// A submit (which makes the backend's state and copies the public fields into
// it) and a cancel of the same transfer may come from two threads, a
// completion's re-arm and a close: they hold order, the transfer's own lock,
// as libusb's own submit and cancel do.
struct TransferImpl {
    libusb_transfer pub;
    BackendTransfer* backend;
    std::mutex order;
};
static_assert(std::is_standard_layout_v<TransferImpl>);

inline TransferImpl* implOf(libusb_transfer* t) {
    return reinterpret_cast<TransferImpl*>(t);
}

}  // namespace platform::usb

struct platform::usb::libusb_context {
    virtual ~libusb_context() = default;
    // New devices, each holding one reference for the list.
    virtual int deviceList(std::vector<libusb_device*>& out) = 0;
    // timeoutNs: clock::kNever for no limit.
    virtual int handleEvents(uint64_t timeoutNs, int* completed) = 0;
    virtual void interruptEvents() = 0;
};

struct platform::usb::libusb_device {
    explicit libusb_device(libusb_context* c) : ctx(c) {}
    virtual ~libusb_device() = default;
    virtual int deviceDescriptor(libusb_device_descriptor* desc) = 0;
    // The configuration's bytes as the device returns them.
    virtual int configurationBytes(uint8_t index, std::vector<uint8_t>& out) = 0;
    virtual int open(libusb_device_handle** handle) = 0;
    // Bus number and the port path from the root hub.
    virtual uint8_t busNumber() = 0;
    virtual int portNumbers(uint8_t* ports, int length) = 0;

    libusb_context* const ctx;
    std::atomic<int> refs{1};
};

struct platform::usb::libusb_device_handle {
    explicit libusb_device_handle(libusb_device* d) : dev(d) {}
    virtual ~libusb_device_handle() = default;
    virtual int claim(int interfaceNumber) = 0;
    virtual int release(int interfaceNumber) = 0;
    virtual int reset() = 0;
    virtual int control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        unsigned char* data, uint16_t length, unsigned int timeoutMs) = 0;
    virtual int submit(TransferImpl& transfer) = 0;
    virtual int cancel(TransferImpl& transfer) = 0;
    // Called by libusb_close before the handle is deleted.
    virtual void close() = 0;

    libusb_device* const dev;
};

namespace platform::usb {

libusb_context* makeRealContext(int* status);
libusb_context* makeSimulatedContext(usbsim::Bus& bus);

// Parses a configuration descriptor set as libusb does; LIBUSB_ERROR_IO when
// it is malformed.
int parseConfigDescriptor(const std::vector<uint8_t>& bytes, libusb_config_descriptor** out);

}  // namespace platform::usb

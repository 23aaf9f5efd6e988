/*
 * Implements the context, device, handle and transfer interfaces of Backend.h by forwarding to the
 * library's own objects, which these classes wrap. A context lists devices, a device opens
 * handles, and a handle submits transfers. A submitted transfer is copied into a library transfer;
 * when it ends, during event handling on the context, realCompletion copies the outcome back to
 * the public transfer and runs its callback. Configurations take a longer way round: the library's
 * parsed structures are flattened to bytes again.
 */
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <span>
#include <vector>

#include "Backend.h"
#include "platform/clock/Clock.h"

// Production: every call goes to libusb-1.0 as it is.
namespace platform::usb {
namespace {

// Descriptors store 16-bit fields low byte first, so lo goes before hi: 0x0209 is written as 09
// 02.
uint8_t lo(uint16_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}

uint8_t hi(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}

// A descriptor's fields, then zeros up to its bLength where that is longer.
void putDescriptor(std::vector<uint8_t>& b, std::span<const uint8_t> fields, size_t length) {
    const size_t start = b.size();
    // Taking the larger size means a short bLength never cuts off fields, and resize supplies the
    // zeros: 9 fields with a bLength of 12 give 9 bytes and 3 zeros.
    b.resize(start + std::max(fields.size(), length));
    std::copy(fields.begin(), fields.end(), b.begin() + static_cast<std::ptrdiff_t>(start));
}

void putExtra(std::vector<uint8_t>& b, const unsigned char* extra, int length) {
    if (extra && length > 0) {
        b.insert(b.end(), extra, extra + length);
    }
}

// libusb parses the configuration and does not give its bytes back: write
// them again in their order so that both backends share one parser.
std::vector<uint8_t> configurationBytes(const ::libusb_config_descriptor& c) {
    std::vector<uint8_t> b;
    const uint8_t config[] = {c.bLength,         c.bDescriptorType,     lo(c.wTotalLength),
                              hi(c.wTotalLength), c.bNumInterfaces,     c.bConfigurationValue,
                              c.iConfiguration,   c.bmAttributes,       c.MaxPower};
    putDescriptor(b, config, c.bLength);
    putExtra(b, c.extra, c.extra_length);
    // Order matters here, since position alone ties an endpoint to its alternate setting: each
    // interface descriptor is followed by its extra bytes, then by its endpoints, each with its
    // own extra bytes.
    for (int i = 0; i < c.bNumInterfaces; ++i) {
        const ::libusb_interface& interface = c.interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const ::libusb_interface_descriptor& d = interface.altsetting[a];
            const uint8_t fields[] = {d.bLength,          d.bDescriptorType,    d.bInterfaceNumber,
                                      d.bAlternateSetting, d.bNumEndpoints,      d.bInterfaceClass,
                                      d.bInterfaceSubClass, d.bInterfaceProtocol, d.iInterface};
            putDescriptor(b, fields, d.bLength);
            putExtra(b, d.extra, d.extra_length);
            for (int e = 0; e < d.bNumEndpoints; ++e) {
                const ::libusb_endpoint_descriptor& ep = d.endpoint[e];
                // bRefresh and bSynchAddress only in the audio class's 9-byte form.
                const uint8_t epFields[] = {ep.bLength,     ep.bDescriptorType,    ep.bEndpointAddress,
                                            ep.bmAttributes, lo(ep.wMaxPacketSize), hi(ep.wMaxPacketSize),
                                            ep.bInterval,    ep.bRefresh,           ep.bSynchAddress};
                // A bLength of 7 writes seven bytes and one of 9 writes all nine. A bLength of 8
                // writes seven fields and one padding zero, not bRefresh.
                putDescriptor(b, std::span(epFields).first(ep.bLength >= 9 ? 9 : 7), ep.bLength);
                putExtra(b, ep.extra, ep.extra_length);
            }
        }
    }
    // The total is recomputed because the bytes written here may differ in number from the
    // device's wTotalLength. One interface with two 7-byte endpoints and no extras gives 9 + 9 + 7
    // + 7 = 32, stored as 20 00. Offsets 2 and 3 exist even for an empty configuration, as its
    // nine fields are written first.
    const uint16_t total = static_cast<uint16_t>(b.size());
    b[2] = lo(total);
    b[3] = hi(total);
    return b;
}

// Owns the library transfer and is kept across submits, so re-arming allocates nothing. The owner
// pointer leads a completion back to the public transfer.
struct RealTransfer final : BackendTransfer {
    ~RealTransfer() override { ::libusb_free_transfer(real); }
    ::libusb_transfer* real = nullptr;
    TransferImpl* owner = nullptr;
};

void LIBUSB_CALL realCompletion(::libusb_transfer* real) {
    auto* t = static_cast<RealTransfer*>(real->user_data);
    libusb_transfer& pub = t->owner->pub;
    // The cast relies on both status enums using the same numbers.
    pub.status = static_cast<libusb_transfer_status>(real->status);
    pub.actual_length = real->actual_length;
    if (pub.callback) {
        // Comes last, after the results are in place, and nothing is touched afterwards because
        // the callback may submit the transfer again.
        pub.callback(&pub);
    }
}

class RealContext final : public libusb_context {
public:
    explicit RealContext(::libusb_context* ctx) : ctx_(ctx) {}
    ~RealContext() override { ::libusb_exit(ctx_); }

    int deviceList(std::vector<libusb_device*>& out) override;

    int handleEvents(uint64_t timeoutNs, int* completed) override {
        if (timeoutNs == clock::kNever) {
            return ::libusb_handle_events_completed(ctx_, completed);
        }
        // Whole seconds, then the rest in microseconds: 1500000999 ns becomes 1 s and 500000 us.
        // Under 1000 ns the result is zero, which polls without waiting.
        timeval tv{static_cast<time_t>(timeoutNs / 1000000000u), static_cast<suseconds_t>(timeoutNs % 1000000000u / 1000u)};
        return ::libusb_handle_events_timeout_completed(ctx_, &tv, completed);
    }

    void interruptEvents() override { ::libusb_interrupt_event_handler(ctx_); }

private:
    ::libusb_context* ctx_;
};

class RealDevice final : public libusb_device {
public:
    // Takes its own library reference, so the device outlives the list it was found in.
    RealDevice(libusb_context* ctx, ::libusb_device* dev) : libusb_device(ctx), dev_(::libusb_ref_device(dev)) {}
    ~RealDevice() override { ::libusb_unref_device(dev_); }

    int deviceDescriptor(libusb_device_descriptor* d) override {
        ::libusb_device_descriptor r{};
        const int status = ::libusb_get_device_descriptor(dev_, &r);
        if (status == LIBUSB_SUCCESS) {
            *d = libusb_device_descriptor{r.bLength,   r.bDescriptorType, r.bcdUSB,        r.bDeviceClass,
                                          r.bDeviceSubClass, r.bDeviceProtocol, r.bMaxPacketSize0, r.idVendor,
                                          r.idProduct, r.bcdDevice,       r.iManufacturer, r.iProduct,
                                          r.iSerialNumber, r.bNumConfigurations};
        }
        return status;
    }

    int configurationBytes(uint8_t index, std::vector<uint8_t>& out) override {
        ::libusb_config_descriptor* config = nullptr;
        const int status = ::libusb_get_config_descriptor(dev_, index, &config);
        if (status != LIBUSB_SUCCESS) {
            return status;
        }
        // Qualified because the member of the same name hides the free function. The bytes are
        // copied out before the library's structure is freed.
        out = platform::usb::configurationBytes(*config);
        ::libusb_free_config_descriptor(config);
        return LIBUSB_SUCCESS;
    }

    int open(libusb_device_handle** handle) override;
    uint8_t busNumber() override { return ::libusb_get_bus_number(dev_); }
    int portNumbers(uint8_t* ports, int length) override { return ::libusb_get_port_numbers(dev_, ports, length); }

private:
    ::libusb_device* dev_;
};

class RealHandle final : public libusb_device_handle {
public:
    // The destructor does not close h_, so close() has to run before the handle is deleted.
    RealHandle(libusb_device* dev, ::libusb_device_handle* h) : libusb_device_handle(dev), h_(h) {}

    int claim(int number) override { return ::libusb_claim_interface(h_, number); }
    int release(int number) override { return ::libusb_release_interface(h_, number); }
    int reset() override { return ::libusb_reset_device(h_); }

    int control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, unsigned char* data,
                uint16_t length, unsigned int timeoutMs) override {
        return ::libusb_control_transfer(h_, requestType, request, value, index, data, length, timeoutMs);
    }

    int submit(TransferImpl& impl) override {
        // The cast yields null both on the first submit and when the state belongs to another
        // backend; either way new state is made.
        auto* t = dynamic_cast<RealTransfer*>(impl.backend);
        if (!t) {
            ::libusb_transfer* real = ::libusb_alloc_transfer(0);
            // Checked before the old state is deleted, so a failed allocation leaves the transfer
            // as it was.
            if (!real) {
                return LIBUSB_ERROR_NO_MEM;
            }
            delete impl.backend;
            impl.backend = t = new RealTransfer;
            t->real = real;
            t->owner = &impl;
        }
        const libusb_transfer& pub = impl.pub;
        ::libusb_transfer* real = t->real;
        // The fields are copied again on each submit, so changes made to the public transfer
        // between submits take effect.
        real->dev_handle = h_;
        real->flags = 0;
        real->endpoint = pub.endpoint;
        real->type = pub.type;
        real->timeout = pub.timeout;
        real->length = pub.length;
        real->buffer = pub.buffer;
        real->num_iso_packets = 0;
        real->callback = realCompletion;
        real->user_data = t;
        return ::libusb_submit_transfer(real);
    }

    int cancel(TransferImpl& impl) override {
        auto* t = dynamic_cast<RealTransfer*>(impl.backend);
        // Without state from an earlier submit there is nothing to cancel. Success only means the
        // cancel was requested; the end still arrives through realCompletion.
        return t ? ::libusb_cancel_transfer(t->real) : LIBUSB_ERROR_NOT_FOUND;
    }

    void close() override { ::libusb_close(h_); }

private:
    ::libusb_device_handle* h_;
};

int RealContext::deviceList(std::vector<libusb_device*>& out) {
    ::libusb_device** list = nullptr;
    const ssize_t n = ::libusb_get_device_list(ctx_, &list);
    // A negative count is the library's error code, and no list was made that would need freeing.
    if (n < 0) {
        return static_cast<int>(n);
    }
    for (ssize_t i = 0; i < n; ++i) {
        // Each wrapper takes its own reference here, before the list is freed along with the
        // references it holds.
        out.push_back(new RealDevice(this, list[i]));
    }
    ::libusb_free_device_list(list, 1);
    return LIBUSB_SUCCESS;
}

int RealDevice::open(libusb_device_handle** handle) {
    ::libusb_device_handle* h = nullptr;
    const int status = ::libusb_open(dev_, &h);
    if (status != LIBUSB_SUCCESS) {
        return status;
    }
    *handle = new RealHandle(this, h);
    return LIBUSB_SUCCESS;
}

}  // namespace

// Returns nullptr on failure, with the library's error in *status, which is written in both cases.
libusb_context* makeRealContext(int* status) {
    ::libusb_context* ctx = nullptr;
    *status = ::libusb_init(&ctx);
    return *status == LIBUSB_SUCCESS ? new RealContext(ctx) : nullptr;
}

}  // namespace platform::usb

#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>

// The libusb calls the device library makes, with libusb's names, structures
// and status numbers, in our namespace. Production runs them on libusb-1.0;
// tests install the simulated bus (UsbTesting.h) and the same calls reach
// platform/usbsim's devices. Contexts are bound to the backend installed when
// libusb_init ran, and everything reached through a context stays on it.
//
// Only the transfer kinds the device library uses exist here: bulk and
// interrupt transfers without isochronous packets, and synchronous control
// transfers.
namespace platform::usb {

enum libusb_error {
    LIBUSB_SUCCESS = 0,
    LIBUSB_ERROR_IO = -1,
    LIBUSB_ERROR_INVALID_PARAM = -2,
    LIBUSB_ERROR_ACCESS = -3,
    LIBUSB_ERROR_NO_DEVICE = -4,
    LIBUSB_ERROR_NOT_FOUND = -5,
    LIBUSB_ERROR_BUSY = -6,
    LIBUSB_ERROR_TIMEOUT = -7,
    LIBUSB_ERROR_OVERFLOW = -8,
    LIBUSB_ERROR_PIPE = -9,
    LIBUSB_ERROR_INTERRUPTED = -10,
    LIBUSB_ERROR_NO_MEM = -11,
    LIBUSB_ERROR_NOT_SUPPORTED = -12,
    LIBUSB_ERROR_OTHER = -99,
};

enum libusb_transfer_status {
    LIBUSB_TRANSFER_COMPLETED = 0,
    LIBUSB_TRANSFER_ERROR = 1,
    LIBUSB_TRANSFER_TIMED_OUT = 2,
    LIBUSB_TRANSFER_CANCELLED = 3,
    LIBUSB_TRANSFER_STALL = 4,
    LIBUSB_TRANSFER_NO_DEVICE = 5,
    LIBUSB_TRANSFER_OVERFLOW = 6,
};

enum libusb_transfer_type {
    LIBUSB_TRANSFER_TYPE_CONTROL = 0,
    LIBUSB_TRANSFER_TYPE_ISOCHRONOUS = 1,
    LIBUSB_TRANSFER_TYPE_BULK = 2,
    LIBUSB_TRANSFER_TYPE_INTERRUPT = 3,
};

// Bits of bmRequestType and class codes; constants rather than enums so they
// combine with | as in C.
constexpr uint8_t LIBUSB_ENDPOINT_OUT = 0x00;
constexpr uint8_t LIBUSB_ENDPOINT_IN = 0x80;
constexpr uint8_t LIBUSB_REQUEST_TYPE_STANDARD = 0x00 << 5;
constexpr uint8_t LIBUSB_REQUEST_TYPE_CLASS = 0x01 << 5;
constexpr uint8_t LIBUSB_REQUEST_TYPE_VENDOR = 0x02 << 5;
constexpr uint8_t LIBUSB_RECIPIENT_DEVICE = 0x00;
constexpr uint8_t LIBUSB_RECIPIENT_INTERFACE = 0x01;
constexpr uint8_t LIBUSB_RECIPIENT_ENDPOINT = 0x02;
constexpr uint8_t LIBUSB_RECIPIENT_OTHER = 0x03;
constexpr uint8_t LIBUSB_CLASS_AUDIO = 0x01;
constexpr uint8_t LIBUSB_CLASS_APPLICATION = 0xFE;
constexpr uint8_t LIBUSB_CLASS_VENDOR_SPEC = 0xFF;

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

struct libusb_device_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
};

struct libusb_endpoint_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bEndpointAddress;
    uint8_t bmAttributes;
    uint16_t wMaxPacketSize;
    uint8_t bInterval;
    uint8_t bRefresh;
    uint8_t bSynchAddress;
    const unsigned char* extra;  // descriptors after this one up to the next endpoint or interface
    int extra_length;
};

struct libusb_interface_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bInterfaceNumber;
    uint8_t bAlternateSetting;
    uint8_t bNumEndpoints;
    uint8_t bInterfaceClass;
    uint8_t bInterfaceSubClass;
    uint8_t bInterfaceProtocol;
    uint8_t iInterface;
    const libusb_endpoint_descriptor* endpoint;
    const unsigned char* extra;  // descriptors between this one and its first endpoint
    int extra_length;
};

struct libusb_interface {
    const libusb_interface_descriptor* altsetting;
    int num_altsetting;
};

struct libusb_config_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t wTotalLength;
    uint8_t bNumInterfaces;
    uint8_t bConfigurationValue;
    uint8_t iConfiguration;
    uint8_t bmAttributes;
    uint8_t MaxPower;
    const libusb_interface* interface;
    const unsigned char* extra;  // descriptors between this one and the first interface
    int extra_length;
};

struct libusb_transfer;
using libusb_transfer_cb_fn = void (*)(libusb_transfer* transfer);

// Allocated by libusb_alloc_transfer only. Fields as libusb's; isochronous
// packet descriptors are not carried.
struct libusb_transfer {
    libusb_device_handle* dev_handle;
    uint8_t flags;  // must be 0: none of libusb's flags is supported
    unsigned char endpoint;
    unsigned char type;
    unsigned int timeout;  // ms, 0 for no limit
    libusb_transfer_status status;
    int length;
    int actual_length;
    libusb_transfer_cb_fn callback;
    void* user_data;
    unsigned char* buffer;
    int num_iso_packets;
};

int libusb_init(libusb_context** ctx);
void libusb_exit(libusb_context* ctx);

ssize_t libusb_get_device_list(libusb_context* ctx, libusb_device*** list);
void libusb_free_device_list(libusb_device** list, int unref_devices);
libusb_device* libusb_ref_device(libusb_device* dev);
void libusb_unref_device(libusb_device* dev);
uint8_t libusb_get_bus_number(libusb_device* dev);
// The port path from the root hub: the count, or LIBUSB_ERROR_OVERFLOW.
int libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers, int port_numbers_len);
int libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc);
int libusb_get_config_descriptor(libusb_device* dev, uint8_t config_index, libusb_config_descriptor** config);
void libusb_free_config_descriptor(libusb_config_descriptor* config);

int libusb_open(libusb_device* dev, libusb_device_handle** dev_handle);
void libusb_close(libusb_device_handle* dev_handle);
int libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number);
int libusb_release_interface(libusb_device_handle* dev_handle, int interface_number);
int libusb_reset_device(libusb_device_handle* dev_handle);
// Returns the bytes moved or an error.
int libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type, uint8_t bRequest,
                            uint16_t wValue, uint16_t wIndex, unsigned char* data, uint16_t wLength,
                            unsigned int timeout);

// iso_packets must be 0 (nullptr otherwise).
libusb_transfer* libusb_alloc_transfer(int iso_packets);
// Must not be called while the transfer is submitted.
void libusb_free_transfer(libusb_transfer* transfer);
int libusb_submit_transfer(libusb_transfer* transfer);
// The callback still runs, later, with LIBUSB_TRANSFER_CANCELLED.
int libusb_cancel_transfer(libusb_transfer* transfer);

// Runs the callbacks of finished transfers on the calling thread; waits for
// one up to tv (nullptr: no limit) unless *completed is already set.
int libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv, int* completed);
// Makes the event handling in progress (or the next one) return at once.
void libusb_interrupt_event_handler(libusb_context* ctx);

// Not libusb's. The OUT completions the simulated bus gives a burst of
// submits on this thread at once reach the event thread in one wake, when the
// outermost batch closes or kCompletionBatchLimit of them wait, as a host
// controller reports a burst with one interrupt; an IN completion still wakes
// it at once. With libusb the controller and the kernel do that, and the
// calls change nothing.
constexpr int kCompletionBatchLimit = 8;
void beginCompletionBatch();
void endCompletionBatch();

class CompletionBatch {
public:
    CompletionBatch() { beginCompletionBatch(); }
    ~CompletionBatch() { endCompletionBatch(); }
    CompletionBatch(const CompletionBatch&) = delete;
    CompletionBatch& operator=(const CompletionBatch&) = delete;
};

inline void libusb_fill_bulk_transfer(libusb_transfer* transfer, libusb_device_handle* dev_handle,
                                      unsigned char endpoint, unsigned char* buffer, int length,
                                      libusb_transfer_cb_fn callback, void* user_data,
                                      unsigned int timeout) {
    transfer->dev_handle = dev_handle;
    transfer->endpoint = endpoint;
    transfer->type = LIBUSB_TRANSFER_TYPE_BULK;
    transfer->timeout = timeout;
    transfer->buffer = buffer;
    transfer->length = length;
    transfer->user_data = user_data;
    transfer->callback = callback;
}

}  // namespace platform::usb

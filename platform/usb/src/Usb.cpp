/*
 * Carries the libusb-1.0 calls of this namespace onto a backend that is either a simulated bus or
 * the real library. libusb_init picks the backend once, and later calls reach it through the
 * context, device and handle objects it produces. The functions here check arguments, keep device
 * reference counts and own the arrays and blocks given to callers. Configuration bytes from either
 * backend pass through one parser, and its result goes back through libusb_free_config_descriptor.
 * An open handle holds a device reference of its own, so a device list may be freed while the
 * handle is in use.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "Backend.h"
#include "platform/clock/Clock.h"
#include "platform/usb/UsbTesting.h"

namespace platform::usb {
namespace {

// Read only by libusb_init, so a switch affects contexts made afterwards and an existing context
// keeps its backend. Null selects the real library. The bus is not owned here.
std::atomic<usbsim::Bus*> gSimulatedBus{nullptr};

// Little-endian, as USB descriptors are: bytes 0x00 0x02 give 0x0200, which is 512. There is no
// range check, so at + 1 must lie inside the vector.
uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Owns everything a parsed configuration points into. desc comes first so
// that libusb_free_config_descriptor finds the block again.
struct ConfigBlock {
    libusb_config_descriptor desc;
    // Owned by the block: parseConfigDescriptor releases its storage into it and
    // libusb_free_config_descriptor deletes it.
    struct Storage* storage;
};
// Casting a descriptor pointer back to its block relies on the first member sharing the block's
// address, which standard layout guarantees.
static_assert(std::is_standard_layout_v<ConfigBlock>);

// One alternate setting during parsing. Extra bytes are kept as offset and length into
// Storage::bytes and become pointers after the walk. endpointExtra runs parallel to endpoints,
// entry i holding the pair for endpoint i.
struct ParsedAlternate {
    libusb_interface_descriptor desc{};
    size_t extraAt = 0, extraLength = 0;
    std::vector<libusb_endpoint_descriptor> endpoints;
    std::vector<std::pair<size_t, size_t>> endpointExtra;
};

// The public descriptors point into these vectors: extras into bytes, endpoint arrays into
// interfaces, altsetting into altArrays, interface into interfaceArray. None may be resized once a
// pointer into it has been handed out.
struct Storage {
    std::vector<uint8_t> bytes;
    std::vector<std::vector<ParsedAlternate>> interfaces;
    std::vector<std::vector<libusb_interface_descriptor>> altArrays;
    std::vector<libusb_interface> interfaceArray;
};

}  // namespace

void installSimulatedBus(usbsim::Bus& bus) {
    gSimulatedBus.store(&bus);
}

void installRealLibusb() {
    gSimulatedBus.store(nullptr);
}

// Works in two passes: the first walks the bytes and collects interfaces, alternates and
// endpoints, the second sets the pointers between them. Malformed input gives LIBUSB_ERROR_IO with
// *out left null, and the unique_ptr frees what was collected so far.
int parseConfigDescriptor(const std::vector<uint8_t>& b, libusb_config_descriptor** out) {
    *out = nullptr;
    // The fixed fields read at the end go up to byte 8, so nine bytes must be present.
    if (b.size() < 9 || b[0] < 9 || b[1] != 0x02) {
        return LIBUSB_ERROR_IO;
    }
    // The shorter of the declared and the delivered length counts. With 32 declared and 40
    // delivered, the last 8 bytes are ignored; with 40 declared and 32 delivered, 32 are parsed
    // while wTotalLength still reports 40.
    const size_t total = std::min<size_t>(get16(b, 2), b.size());
    if (total < b[0]) {
        return LIBUSB_ERROR_IO;  // wTotalLength shorter than the descriptor itself
    }
    auto storage = std::make_unique<Storage>();
    storage->bytes.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(total));
    // Parsing reads the copy, since the extra pointers must outlive the caller's vector.
    const std::vector<uint8_t>& bytes = storage->bytes;

    size_t configExtraAt = b[0];
    size_t configExtraLength = 0;
    ParsedAlternate* alternate = nullptr;
    size_t* extraLength = &configExtraLength;  // where the bytes of an unknown descriptor go
    for (size_t at = b[0]; at < total;) {
        // The header test comes first so that both header bytes can be read. A length below 2 is
        // refused because a length of 0 would never move the walk forward.
        if (at + 2 > total || bytes[at] < 2 || at + bytes[at] > total) {
            return LIBUSB_ERROR_IO;
        }
        const uint8_t len = bytes[at];
        const uint8_t type = bytes[at + 1];
        if (type == 0x04) {
            if (len < 9) {
                return LIBUSB_ERROR_IO;
            }
            const uint8_t number = bytes[at + 2];
            // A new group starts when the number differs from that of the last group, so
            // number/alternate pairs 0/0, 0/1, 1/0 give groups of two and one. front() is valid
            // because each new group receives its first alternate at once.
            if (storage->interfaces.empty() ||
                storage->interfaces.back().front().desc.bInterfaceNumber != number) {
                storage->interfaces.emplace_back();
            }
            storage->interfaces.back().emplace_back();
            // This pointer and extraLength stay valid until the next interface descriptor, the
            // only place where these vectors grow, and both are set anew there.
            alternate = &storage->interfaces.back().back();
            libusb_interface_descriptor& d = alternate->desc;
            d.bLength = len;
            d.bDescriptorType = type;
            d.bInterfaceNumber = number;
            d.bAlternateSetting = bytes[at + 3];
            d.bNumEndpoints = bytes[at + 4];
            d.bInterfaceClass = bytes[at + 5];
            d.bInterfaceSubClass = bytes[at + 6];
            d.bInterfaceProtocol = bytes[at + 7];
            d.iInterface = bytes[at + 8];
            // Unknown descriptors add to this run until the next endpoint or interface descriptor,
            // so one offset and one length cover them without gaps.
            alternate->extraAt = at + len;
            extraLength = &alternate->extraLength;
        } else if (type == 0x05) {
            // An endpoint ahead of the first interface has no alternate to belong to and is
            // refused.
            if (len < 7 || !alternate) {
                return LIBUSB_ERROR_IO;
            }
            libusb_endpoint_descriptor e{};
            e.bLength = len;
            e.bDescriptorType = type;
            e.bEndpointAddress = bytes[at + 2];
            e.bmAttributes = bytes[at + 3];
            e.wMaxPacketSize = get16(bytes, at + 4);
            e.bInterval = bytes[at + 6];
            // The two last fields exist only in the nine-byte form; a seven-byte descriptor leaves
            // them at zero.
            if (len >= 9) {
                e.bRefresh = bytes[at + 7];
                e.bSynchAddress = bytes[at + 8];
            }
            alternate->endpoints.push_back(e);
            alternate->endpointExtra.emplace_back(at + len, 0);
            // Taken after the emplace, which may have moved the earlier entries.
            extraLength = &alternate->endpointExtra.back().second;
        } else if (type == 0x02) {
            return LIBUSB_ERROR_IO;
        } else {
            *extraLength += len;
        }
        at += len;
    }
    for (auto& interface : storage->interfaces) {
        for (ParsedAlternate& a : interface) {
            // Callers index endpoint[] up to bNumEndpoints, so a count that differs from the
            // endpoints found would send them past the array.
            if (a.endpoints.size() != a.desc.bNumEndpoints) {
                return LIBUSB_ERROR_IO;
            }
        }
    }

    // All vectors have their final sizes now: point into them.
    storage->altArrays.reserve(storage->interfaces.size());
    for (auto& interface : storage->interfaces) {
        std::vector<libusb_interface_descriptor> alts;
        for (ParsedAlternate& a : interface) {
            for (size_t i = 0; i < a.endpoints.size(); ++i) {
                a.endpoints[i].extra = a.endpointExtra[i].second ? bytes.data() + a.endpointExtra[i].first : nullptr;
                a.endpoints[i].extra_length = static_cast<int>(a.endpointExtra[i].second);
            }
            a.desc.endpoint = a.endpoints.empty() ? nullptr : a.endpoints.data();
            a.desc.extra = a.extraLength ? bytes.data() + a.extraAt : nullptr;
            a.desc.extra_length = static_cast<int>(a.extraLength);
            // Copied only after its pointers are set, because callers see the copy. The endpoint
            // arrays it points to stay in storage->interfaces.
            alts.push_back(a.desc);
        }
        storage->altArrays.push_back(std::move(alts));
    }
    for (auto& alts : storage->altArrays) {
        storage->interfaceArray.push_back({alts.data(), static_cast<int>(alts.size())});
    }

    auto* block = new (std::nothrow) ConfigBlock{};
    if (!block) {
        return LIBUSB_ERROR_NO_MEM;
    }
    libusb_config_descriptor& c = block->desc;
    c.bLength = bytes[0];
    c.bDescriptorType = bytes[1];
    c.wTotalLength = get16(bytes, 2);
    // Callers index interface[] up to bNumInterfaces: report what is there.
    c.bNumInterfaces = static_cast<uint8_t>(std::min<size_t>(storage->interfaceArray.size(), 255));
    c.bConfigurationValue = bytes[5];
    c.iConfiguration = bytes[6];
    c.bmAttributes = bytes[7];
    c.MaxPower = bytes[8];
    c.interface = storage->interfaceArray.empty() ? nullptr : storage->interfaceArray.data();
    c.extra = configExtraLength ? bytes.data() + configExtraAt : nullptr;
    c.extra_length = static_cast<int>(configExtraLength);
    // Ownership moves to the block only here, after the last failure return.
    block->storage = storage.release();
    *out = &block->desc;
    return LIBUSB_SUCCESS;
}

int libusb_init(libusb_context** ctx) {
    if (!ctx) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    int status = LIBUSB_SUCCESS;
    usbsim::Bus* bus = gSimulatedBus.load();
    *ctx = bus ? makeSimulatedContext(*bus) : makeRealContext(&status);
    if (!*ctx) {
        // A null context with no status recorded is reported as out of memory, so a failure is
        // never returned as success.
        return status ? status : LIBUSB_ERROR_NO_MEM;
    }
    return LIBUSB_SUCCESS;
}

void libusb_exit(libusb_context* ctx) {
    delete ctx;
}

ssize_t libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    if (!ctx || !list) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    std::vector<libusb_device*> devices;
    const int status = ctx->deviceList(devices);
    if (status < 0) {
        return status;
    }
    auto* array = new (std::nothrow) libusb_device*[devices.size() + 1];
    if (!array) {
        // Each listed device carries a reference meant for the caller; without an array to return,
        // those references are dropped here.
        for (libusb_device* d : devices) {
            libusb_unref_device(d);
        }
        return LIBUSB_ERROR_NO_MEM;
    }
    std::copy(devices.begin(), devices.end(), array);
    // libusb_free_device_list walks to this null, which the returned count leaves out.
    array[devices.size()] = nullptr;
    *list = array;
    return static_cast<ssize_t>(devices.size());
}

void libusb_free_device_list(libusb_device** list, int unref_devices) {
    if (!list) {
        return;
    }
    if (unref_devices) {
        for (libusb_device** d = list; *d; ++d) {
            libusb_unref_device(*d);
        }
    }
    delete[] list;
}

libusb_device* libusb_ref_device(libusb_device* dev) {
    dev->refs.fetch_add(1);
    return dev;
}

void libusb_unref_device(libusb_device* dev) {
    // fetch_sub returns the earlier value, so 1 means the last reference has just gone.
    if (dev && dev->refs.fetch_sub(1) == 1) {
        delete dev;
    }
}

int libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc) {
    return dev && desc ? dev->deviceDescriptor(desc) : LIBUSB_ERROR_INVALID_PARAM;
}

uint8_t libusb_get_bus_number(libusb_device* dev) {
    return dev ? dev->busNumber() : 0;
}

int libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers, int port_numbers_len) {
    if (!dev || !port_numbers) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    return dev->portNumbers(port_numbers, port_numbers_len);
}

int libusb_get_config_descriptor(libusb_device* dev, uint8_t config_index, libusb_config_descriptor** config) {
    if (!dev || !config) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    *config = nullptr;
    std::vector<uint8_t> bytes;
    const int status = dev->configurationBytes(config_index, bytes);
    return status < 0 ? status : parseConfigDescriptor(bytes, config);
}

void libusb_free_config_descriptor(libusb_config_descriptor* config) {
    if (!config) {
        return;
    }
    auto* block = reinterpret_cast<ConfigBlock*>(config);
    delete block->storage;
    delete block;
}

int libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
    if (!dev || !dev_handle) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    *dev_handle = nullptr;
    const int status = dev->open(dev_handle);
    if (status == LIBUSB_SUCCESS) {
        // The handle's own reference, dropped by libusb_close; a failed open takes none.
        libusb_ref_device(dev);
    }
    return status;
}

void libusb_close(libusb_device_handle* dev_handle) {
    if (!dev_handle) {
        return;
    }
    // Read before the handle is deleted. The reference goes last, since dropping it may delete the
    // device.
    libusb_device* dev = dev_handle->dev;
    dev_handle->close();
    delete dev_handle;
    libusb_unref_device(dev);
}

int libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number) {
    return dev_handle ? dev_handle->claim(interface_number) : LIBUSB_ERROR_INVALID_PARAM;
}

int libusb_release_interface(libusb_device_handle* dev_handle, int interface_number) {
    return dev_handle ? dev_handle->release(interface_number) : LIBUSB_ERROR_INVALID_PARAM;
}

int libusb_reset_device(libusb_device_handle* dev_handle) {
    return dev_handle ? dev_handle->reset() : LIBUSB_ERROR_INVALID_PARAM;
}

int libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type, uint8_t bRequest,
                            uint16_t wValue, uint16_t wIndex, unsigned char* data, uint16_t wLength,
                            unsigned int timeout) {
    if (!dev_handle) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    return dev_handle->control(request_type, bRequest, wValue, wIndex, data, wLength, timeout);
}

libusb_transfer* libusb_alloc_transfer(int iso_packets) {
    // Isochronous packets are not supported, and a null transfer is how this call reports failure.
    if (iso_packets != 0) {
        return nullptr;
    }
    auto* impl = new (std::nothrow) TransferImpl{};
    return impl ? &impl->pub : nullptr;
}

void libusb_free_transfer(libusb_transfer* transfer) {
    if (!transfer) {
        return;
    }
    // The caller's struct is embedded in a TransferImpl, so only pointers from
    // libusb_alloc_transfer may be passed here.
    TransferImpl* impl = implOf(transfer);
    delete impl->backend;
    delete impl;
}

int libusb_submit_transfer(libusb_transfer* transfer) {
    if (!transfer || !transfer->dev_handle || transfer->flags != 0 || transfer->num_iso_packets != 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK && transfer->type != LIBUSB_TRANSFER_TYPE_INTERRUPT) {
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    TransferImpl& impl = *implOf(transfer);
    // Cancel takes the same mutex, so submitting and cancelling one transfer cannot overlap.
    std::lock_guard hold(impl.order);
    return transfer->dev_handle->submit(impl);
}

int libusb_cancel_transfer(libusb_transfer* transfer) {
    if (!transfer || !transfer->dev_handle) {
        return LIBUSB_ERROR_NOT_FOUND;
    }
    TransferImpl& impl = *implOf(transfer);
    std::lock_guard hold(impl.order);
    return transfer->dev_handle->cancel(impl);
}

void libusb_interrupt_event_handler(libusb_context* ctx) {
    if (ctx) {
        ctx->interruptEvents();
    }
}

int libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv, int* completed) {
    if (!ctx) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    uint64_t timeoutNs = clock::kNever;
    if (tv) {
        if (tv->tv_sec < 0 || tv->tv_usec < 0) {
            return LIBUSB_ERROR_INVALID_PARAM;
        }
        // Widened to 64 bits before multiplying: 0 s and 100000 us become 100000000 ns. A null tv
        // keeps clock::kNever instead.
        timeoutNs = static_cast<uint64_t>(tv->tv_sec) * 1000000000u + static_cast<uint64_t>(tv->tv_usec) * 1000u;
    }
    return ctx->handleEvents(timeoutNs, completed);
}

}  // namespace platform::usb

// Configuration descriptor sets as a device returns them: the bus's walk and
// the libusb seam's parser (with every extra-bytes pointer read back).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/usb/Usb.h"
#include "platform/usb/UsbTesting.h"
#include "platform/usbsim/Bus.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const usbsim::Bytes bytes(data, data + size);
    (void)usbsim::parseConfiguration(bytes);

    // The bus and its simulated scope outlive a run, so a device left plugged in would still be
    // there for the next input.
    static usbsim::Bus bus;
    static usb::ScopedSimulatedBus simulated{bus};
    // The device descriptor is 18 zero bytes; the input is the only configuration, which is why
    // index 0 is asked for below.
    auto device = std::make_shared<usbsim::Device>(usbsim::Bytes(18, 0), std::vector<usbsim::Bytes>{bytes},
                                                   usbsim::Speed::High);
    bus.plug(device);
    usb::libusb_context* ctx = nullptr;
    usb::libusb_init(&ctx);
    usb::libusb_device** list = nullptr;
    // Just the device plugged in above may be listed; with any other count the walk is skipped,
    // but the cleanup below still runs.
    if (usb::libusb_get_device_list(ctx, &list) == 1) {
        usb::libusb_config_descriptor* c = nullptr;
        if (usb::libusb_get_config_descriptor(list[0], 0, &c) == usb::LIBUSB_SUCCESS) {
            // The sum has no use of its own: adding up each extra byte forces a read through the
            // parser's pointers and lengths, so a sanitizer can catch one that reaches outside its
            // memory.
            unsigned sum = 0;
            for (int i = 0; i < c->extra_length; ++i) {
                sum += c->extra[i];
            }
            // libusb's own contract: bNumInterfaces entries, each with its
            // alternate settings and their endpoints.
            for (int i = 0; i < c->bNumInterfaces; ++i) {
                const usb::libusb_interface& interface = c->interface[i];
                for (int a = 0; a < interface.num_altsetting; ++a) {
                    const usb::libusb_interface_descriptor& alt = interface.altsetting[a];
                    for (int k = 0; k < alt.extra_length; ++k) {
                        sum += alt.extra[k];
                    }
                    for (int e = 0; e < alt.bNumEndpoints; ++e) {
                        for (int k = 0; k < alt.endpoint[e].extra_length; ++k) {
                            sum += alt.endpoint[e].extra[k];
                        }
                    }
                }
            }
            // Freed only after the last read, since the interface, endpoint and extra pointers
            // walked above belong to this descriptor.
            usb::libusb_free_config_descriptor(c);
            (void)sum;
        }
    }
    // The 1 also drops the list's reference on each device, which must come before the context is
    // closed.
    usb::libusb_free_device_list(list, 1);
    usb::libusb_exit(ctx);
    bus.unplug(device);
    return 0;
}

// IN transfers from a unit through the bulk channel's split into the router:
// the fuzz bytes are cut into transfers (at each 0xFF 0xFE 0xFD, at most
// 512 bytes each) and fed on the simulated unit's bulk IN endpoint. The
// unit, channel, router and event thread are set up once; each input waits
// until the router has released every buffer it was handed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "devicelib/bsp/BspRouter.h"
#include "devicelib/usb/JxUsbBulkMsgChannel.h"
#include "devicelib/usb/UsbEventThread.h"
#include "platform/usb/Usb.h"
#include "platform/usb/UsbTesting.h"
#include "platform/usbsim/Bus.h"
#include "platform/usbsim/Device.h"
#include "platform/usbsim/Descriptors.h"

using namespace devicelib;
namespace pu = platform::usb;
namespace us = platform::usbsim;

namespace {

constexpr uint8_t kIn = 0x81;
constexpr uint8_t kOut = 0x01;

struct Endpoint : bsp::BspHost::Endpoint {
    static void onReceive(bsp::BspHost::Endpoint*, int32_t kind, bsp::BspPacketDescriptor* d, uint32_t) {
        if (kind == bsp::kBspRxPacket) {
            d->complete(0);
        }
    }
};

struct World {
    us::Bus bus;
    std::shared_ptr<us::Device> device;
    pu::libusb_context* ctx = nullptr;
    pu::libusb_device_handle* handle = nullptr;
    bsp::BspRouter* router = nullptr;
    usb::UsbEventThread* events = nullptr;
    usb::JxUsbBulkMsgChannel* channel = nullptr;
    Endpoint endpoint;

    World() {
        us::DeviceDescriptorFields f;
        f.idVendor = 0x0E41;
        f.idProduct = 0x4247;
        const us::Bytes config = us::ConfigurationBuilder(1, 0x80, 100)
                                     .interface(0, 0, 0xFF, 0, 0)
                                     .endpoint(kIn, us::kBulk, 512, 0)
                                     .endpoint(kOut, us::kBulk, 512, 0)
                                     .build();
        device = std::make_shared<us::Device>(us::deviceDescriptorBytes(f), std::vector<us::Bytes>{config},
                                              us::Speed::High);
        bus.plug(device);
        pu::installSimulatedBus(bus);
        pu::libusb_init(&ctx);
        pu::libusb_device** list = nullptr;
        if (pu::libusb_get_device_list(ctx, &list) != 1 || pu::libusb_open(list[0], &handle) != 0) {
            std::abort();
        }
        pu::libusb_free_device_list(list, 1);
        pu::libusb_claim_interface(handle, 0);
        router = bsp::BspRouter::acquire();
        events = new usb::UsbEventThread(ctx);
        events->start();
        channel = new usb::JxUsbBulkMsgChannel(router, handle, kIn, kOut, 512);
        if (!router || channel->allocateTransfers(0x0800) != 0 ||
            bsp::BspRouteTable::addRoute(&router->runtime.table, 0x0B00, channel->link()) != 0) {
            std::abort();
        }
        endpoint.node = &router->runtime.node;
        endpoint.receive = Endpoint::onReceive;
        bsp::BspLocalNode::bindPort(&endpoint, 0x20);
        if (channel->start() != 0) {
            std::abort();
        }
    }

    // Every buffer back, nothing waiting, the next IN transfer armed.
    bool settled() const {
        return device->inQueued(kIn) == 0 && !channel->receptionWaiting() &&
               channel->freeReceiveSlots() == size_t(usb::JxUsbBulkMsgChannel::kSlots - 1);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World();
    const uint64_t before = world->channel->buffersHanded();
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && !(end + 2 < size && data[end] == 0xFF && data[end + 1] == 0xFE && data[end + 2] == 0xFD)) {
            ++end;
        }
        const size_t n = end - at < 512 ? end - at : 512;
        if (n > 0) {
            world->device->feedIn(kIn, us::Bytes(data + at, data + at + n));
        }
        at = end + 3;
    }
    for (long spins = 0; !world->settled(); ++spins) {
        if (spins > 200000000L) {
            std::abort();  // a buffer the router never gave back
        }
        std::this_thread::yield();
    }
    if (world->channel->buffersHanded() < before) {
        std::abort();
    }
    return 0;
}

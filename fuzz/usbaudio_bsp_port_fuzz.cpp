// The driver's message paths with outside bytes: bulk IN transfers from the
// unit, openers' IM_JX_LSI inputs and buffers with arbitrary headers
// submitted to the router. Every delivered record fits its receiver and
// matches its header, and every buffer comes home.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "drivers/usbaudio/BspPortPaths.h"

namespace {

using namespace usbaudio;

struct Port {
    BspPortPaths paths;
    AppEndpointChannel a{nullptr};
    AppEndpointChannel b{nullptr};
    Port() {
        if (paths.prepare() != STATUS_SUCCESS || paths.openAppChannel(a, 0x21) != STATUS_SUCCESS ||
            paths.openAppChannel(b, 0x22) != STATUS_SUCCESS) {
            __builtin_trap();
        }
    }
};

void consume(EndpointChannel& c) {
    while (auto* r = c.popQueuedRecord()) {
        uint8_t header[8];
        if (r->totalLength > c.maxLength() || r->copy(0, header, 8) != 8 ||
            uint32_t(header[0] | header[1] << 8) + 8 != r->totalLength) {
            __builtin_trap();
        }
        c.complete(r, 0);
    }
}

void settle(Port& p) {
    for (long spins = 0;; ++spins) {
        consume(p.paths.bulk());
        consume(p.a);
        consume(p.b);
        p.paths.drainInRing();
        if (p.paths.bulk().allBuffersHome() && p.a.allBuffersHome() && p.b.allBuffersHome() &&
            p.paths.inRing().usedBytes() == 0) {
            return;
        }
        if (spins > 10000000) {
            __builtin_trap();  // a buffer never came home
        }
        std::this_thread::yield();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Port* port = new Port;
    if (size < 3) {
        return 0;
    }
    const uint8_t mode = data[0] % 3;
    const uint32_t maxPacket = uint32_t(data[1] | data[2] << 8);
    data += 3;
    size -= 3;
    if (mode == 0) {
        port->paths.onBulkInRead(data, uint32_t(size), maxPacket);
    } else if (mode == 1) {
        port->paths.sendLsi(maxPacket & 1 ? &port->a : &port->b, data, size);
    } else if (ChannelBuffer* buffer = port->a.takeFreeBuffer()) {
        std::memset(buffer->message, 0, ChannelBuffer::kMessageArea);
        std::memcpy(buffer->message, data, size < ChannelBuffer::kMessageArea ? size : ChannelBuffer::kMessageArea);
        port->a.submit(buffer);
    }
    settle(*port);
    return 0;
}

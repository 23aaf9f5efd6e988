// Arbitrary bytes reach the router as buffers received from a unit, with
// connections bound in several states: open, open sent and closed. The
// routing core runs on this thread alone; the timer list is advanced by hand.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devicelib/bsp/BspRouter.h"

using namespace devicelib::bsp;

namespace {

struct SinkLink {
    BspLink link;
    std::vector<BspReceivedBuffer*> released;
    SinkLink() {
        link.context = this;
        link.largestPacket = 512;
        link.deliver = [](BspLink*, BspPacketDescriptor* d) {
            d->complete(0);
            return 0;
        };
        link.release = [](BspLink* l, BspReceivedBuffer* b, int32_t) {
            static_cast<SinkLink*>(l->context)->released.push_back(b);
        };
    }
};

std::vector<uint8_t> packet(uint8_t flags, uint16_t source, uint16_t destination, uint8_t seq) {
    std::vector<uint8_t> p(20, 0);
    bspWriteHeader(p.data(), 2, 12, source, destination);
    bspWriteRouteWord(p.data() + 8, BspRouteWord{0, 512});
    bspWriteConnectionHeader(p.data() + 12, BspConnectionHeader{seq, flags, 4096});
    return p;
}

void submit(BspRuntime* rt, SinkLink* unit, std::vector<uint8_t>& bytes) {
    BspReceivedBuffer b;
    b.data = bytes.data();
    b.length = uint32_t(bytes.size());
    BspRouteTable::submitReceived(&unit->link, &b);
    BspScheduler::drain(&rt->scheduler);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BspRuntime rt;
    if (BspRuntime::init(&rt, kBspHostAddress) < 0) {
        return 0;
    }
    BspRuntime::startHousekeeping(&rt);
    SinkLink unit;
    BspRouteTable::addRoute(&rt.table, 0x0B00, &unit.link);

    BspConnection* c[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = BspConnection::create(&rt);
        BspLocalNode::bindPort(c[i], uint16_t(0x80 + i));
        BspConnection::setTimeouts(c[i], 4000, 1000);
    }
    BspConnection::startConnect(c[0], 0x0BED);
    BspConnection::startConnect(c[1], 0x0BEF);
    BspScheduler::drain(&rt.scheduler);
    std::vector<uint8_t> open = packet(kBspOpen | kBspTimeouts, 0x0BED, 0x1080, 1);
    submit(&rt, &unit, open);

    // First byte: list time to run after each buffer; the rest is split into
    // buffers at every 0xFF 0xFE 0xFD marker.
    const uint32_t tickMs = size > 0 ? data[0] * 20u : 0;
    size_t at = size > 0 ? 1 : 0;
    while (at < size) {
        size_t end = at;
        while (end < size && !(end + 2 < size && data[end] == 0xFF && data[end + 1] == 0xFE && data[end + 2] == 0xFD)) {
            ++end;
        }
        std::vector<uint8_t> bytes(data + at, data + end);
        submit(&rt, &unit, bytes);
        if (tickMs) {
            BspTimerList::advance(&rt.timers, tickMs);
            BspScheduler::drain(&rt.scheduler);
        }
        // Take what arrived and answer with a little data, never blocking.
        for (BspConnection* k : c) {
            uint8_t sink[512];
            const uint32_t have = k->rx.used();
            if (have > 0) {
                BspConnection::read(k, sink, int32_t(have < sizeof sink ? have : sizeof sink));
            }
            if (k->currentState() == kBspOpened && k->tx.used() < kBspRingSize - 16) {
                BspConnection::write(k, sink, 16);
                BspConnection::flush(k, false);
            }
        }
        BspScheduler::drain(&rt.scheduler);
        at = end + 3;
    }

    for (BspConnection* k : c) {
        BspConnection::abort(k);
        BspConnection::destroy(k);
    }
    BspScheduler::drain(&rt.scheduler);
    BspRuntime::destroy(&rt);
    return 0;
}

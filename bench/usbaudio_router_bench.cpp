// The driver's message router: the routing core's cost per message with the
// kernel locks beside the editor's build of the same source (both drained
// on the calling thread), and messages per second from an opener's channel
// through the router thread to "Bulk" with the consumer on another thread.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "devicelib/bsp/BspRouter.h"
#include "drivers/usbaudio/MessageRouter.h"
#include "platform/threads/Wait.h"

namespace {

using devicelib::bsp::BspCore;
using devicelib::bsp::BspHostSync;
using usbaudio::KernelBspSync;

// Two overloads, because one semaphore takes a timeout and the other none; the type of
// scheduler.ready picks the right one in Rig.
void waitReady(BspHostSync::Semaphore& s) { s.wait(platform::kInfinite); }
void waitReady(KernelBspSync::Semaphore& s) { s.wait(); }

// A complete routing core with two links and no thread of its own: what routeOne submits is also
// drained by the caller, so the same steps can be timed with either kind of lock.
template <class Sync>
struct Rig {
    using C = BspCore<Sync>;
    typename C::Scheduler scheduler;
    typename C::DescriptorPool pool;
    typename C::RouteTable table;
    typename C::Link unit{};
    typename C::Link opener{};
    typename C::ReceivedBuffer buffer;
    alignas(4) uint8_t message[32]{};

    Rig() {
        {
            typename C::Entered hold(pool.cs);
            C::DescriptorPool::grow(&pool);
        }
        C::RouteTable::init(&table, &pool, &scheduler);
        unit.largestPacket = 512;
        // Completes the descriptor inside the call, so no message is left waiting at the unit.
        unit.deliver = [](typename C::Link*, typename C::PacketDescriptor* d) {
            d->complete(0);
            return 0;
        };
        opener.largestPacket = 4096;
        // Nothing to give back: the buffer is a member and the next routeOne fills it again.
        opener.release = [](typename C::Link*, typename C::ReceivedBuffer*, int32_t) {};
        // The destination 0x0A00 differs from 0x0000 only in bits that 0x0FFF covers, which is how
        // it finds the unit's route.
        C::RouteTable::addMaskedRoute(&table, 0x0000, 0x0FFF, &unit);
        C::RouteTable::addMaskedRoute(&table, 0x2100, 0x00FF, &opener);
        // The length 12 with bit 28 set. Together with the eight-byte header it makes the 20 bytes
        // that routeOne submits.
        const uint32_t word = 12 | 1u << 28;
        std::memcpy(message, &word, 4);
        message[5] = 0x21;  // from 0x2100 to 0x0A00
        message[7] = 0x0A;
    }
    ~Rig() {
        // The receive item is cancelled while the pool still exists.
        C::Scheduler::cancel(&table.receiveItem);
        C::DescriptorPool::destroy(&pool);
    }
    void routeOne() {
        buffer.kind = devicelib::bsp::kBspBufferOfPackets;
        buffer.data = message;
        buffer.length = 20;
        C::RouteTable::submitReceived(&opener, &buffer);
        // Takes the signal of this submit before draining, so signals don't pile up from one
        // message to the next.
        waitReady(scheduler.ready);
        C::Scheduler::drain(&scheduler);
    }
};

template <class Sync>
void BM_RouteOneMessage(benchmark::State& state) {
    Rig<Sync> rig;
    for (auto _ : state) {
        rig.routeOne();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_RouteOneMessage, BspHostSync)->Name("RouteOneMessage/editor");
BENCHMARK_TEMPLATE(BM_RouteOneMessage, KernelBspSync)->Name("RouteOneMessage/kernel");

struct NoOwner : usbaudio::ChannelOwner {};

void BM_OpenerToBulkThroughTheRouterThread(benchmark::State& state) {
    usbaudio::MessageRouter router;
    NoOwner owner;
    usbaudio::BulkEndpointChannel bulk;
    usbaudio::AppEndpointChannel app(nullptr);
    router.start();
    bulk.open(&owner, &router, 512, 0x0000, 0x0FFF, -1, "Bulk");
    app.open(&owner, &router, 4096, 0x2100, 0x00FF, -1, "APP");
    std::atomic<bool> running{true};
    std::thread consumer([&] {
        // Goes on after running falls until the queue is empty, so no record is left uncompleted.
        while (running.load(std::memory_order_relaxed) || bulk.hasQueuedRecords()) {
            if (auto* r = bulk.popQueuedRecord()) {
                uint8_t out[64];
                r->copy(0, out, r->totalLength);
                bulk.complete(r, 0);
            } else {
                std::this_thread::yield();
            }
        }
    });
    for (auto _ : state) {
        usbaudio::ChannelBuffer* b;
        // No free buffer means that all are under way. Waiting here holds the sender to the pace
        // of the router and the consumer.
        while (!(b = app.takeFreeBuffer())) {
            std::this_thread::yield();
        }
        const uint32_t word = 24 | 1u << 28;
        std::memcpy(b->message, &word, 4);
        const uint16_t from = 0x2100, to = 0x0A00;
        std::memcpy(b->message + 4, &from, 2);
        std::memcpy(b->message + 6, &to, 2);
        b->reserved = 0;
        app.submit(b);
    }
    // All buffers must be home before running falls; otherwise the consumer could see an empty
    // queue and leave while messages were still on their way. It is joined before the channels
    // close, since it uses bulk.
    while (!app.allBuffersHome()) {
        std::this_thread::yield();
    }
    running = false;
    consumer.join();
    state.SetItemsProcessed(state.iterations());
    app.close();
    bulk.close();
    router.stop();
}
// Wall time, because the work is spread over three threads and the CPU time of this one would
// leave out the others.
BENCHMARK(BM_OpenerToBulkThroughTheRouterThread)->UseRealTime();

}  // namespace

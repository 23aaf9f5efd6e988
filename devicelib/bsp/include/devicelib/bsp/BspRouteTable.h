/*
 * Routes each packet in a received buffer to the link whose address range fits it best, without
 * copying the bytes. A link needs a route first, since adding one sets its owner; it then queues
 * buffers with submitReceived, and a scheduled work item drains the queue. Each packet gets a
 * pooled descriptor pointing into the buffer and goes to the target's deliver. A reference count
 * keeps the buffer alive until its last packet completes, and then it returns to the link it came
 * from. The table and the pool have separate locks, and neither is held during deliver or release.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "devicelib/bsp/BspCoreBasics.h"
#include "devicelib/bsp/BspPacket.h"
#include "devicelib/bsp/BspScheduler.h"

// The routing core's route table: the links packets go out on, the
// descriptors that carry a packet through the router, and the queue of
// received buffers it parses on the scheduler.
namespace devicelib::bsp {

constexpr int kBspMaxRoutes = 64;
constexpr int kBspDescriptorBlock = 64;

// Received-buffer kinds.
constexpr int32_t kBspBufferOfPackets = 2;

}  // namespace devicelib::bsp

namespace devicelib::bsp::core {

template <class Sync>
struct RouteTable;
template <class Sync>
struct ReceivedBuffer;

// One packet travelling through the router, as a list of pieces.
template <class Sync>
struct PacketDescriptor {
    PacketDescriptor* prev = nullptr;
    PacketDescriptor* next = nullptr;
    void (*completion)(void* context, PacketDescriptor* d, int32_t status) = nullptr;
    void* context = nullptr;
    uint32_t totalLength = 0;
    BspPiece* pieces = nullptr;
    uint32_t pieceCount = 0;
    // Storage for a packet in one piece; pieces then points here, into the descriptor itself, so a
    // copied descriptor would still refer to the original's piece.
    BspPiece piece{};

    size_t copy(size_t offset, uint8_t* out, size_t n) const {
        return bspCopyFromPieces(pieces, pieceCount, offset, out, n);
    }
    // The completion may return the descriptor to its pool, as routedDone does, so it must not be
    // touched after this call.
    void complete(int32_t status) { completion(context, this, status); }
};

template <class Sync>
struct Link {
    RouteTable<Sync>* owner = nullptr;
    void* context = nullptr;     // the link's own record
    uint32_t largestPacket = 0;  // header included
    // >= 0: the link took the packet and completes it later (perhaps
    // before deliver returns). < 0: not taken, never completed.
    int32_t (*deliver)(Link* link, PacketDescriptor<Sync>* d) = nullptr;
    void (*release)(Link* link, ReceivedBuffer<Sync>* buffer, int32_t status) = nullptr;
};

template <class Sync>
struct ReceivedBuffer {
    ReceivedBuffer* prev = nullptr;
    ReceivedBuffer* next = nullptr;
    int32_t kind = kBspBufferOfPackets;
    Link<Sync>* owner = nullptr;
    uint8_t* data = nullptr;
    uint32_t length = 0;
    // One reference for the parsing walk plus one for each packet not yet completed; descriptors
    // point into data, which must stay valid until release.
    std::atomic<int32_t> refs{0};
};

// A Sync policy can set its own block size by defining kDescriptorBlock; otherwise a block has 64
// descriptors.
template <class Sync>
constexpr int descriptorBlockSize() {
    if constexpr (requires { Sync::kDescriptorBlock; }) {
        return Sync::kDescriptorBlock;
    } else {
        return kBspDescriptorBlock;
    }
}

template <class Sync>
struct DescriptorBlock {
    DescriptorBlock* next = nullptr;
    PacketDescriptor<Sync> items[descriptorBlockSize<Sync>()];
};

template <class Sync>
struct DescriptorPool {
    using Entered = BspEntered<typename Sync::CriticalSection>;
    using Descriptor = PacketDescriptor<Sync>;
    using Block = DescriptorBlock<Sync>;

    typename Sync::CriticalSection cs;
    Descriptor* free = nullptr;
    Block* blocks = nullptr;
    uint32_t inUse = 0;
    uint32_t highWater = 0;
    uint32_t blockCount = 0;

    // The pool's lock held.
    static bool grow(DescriptorPool* p) {
        Block* b = bspMake<Sync, Block>();
        if (!b) {
            return false;
        }
        b->next = p->blocks;
        p->blocks = b;
        ++p->blockCount;
        // The free list runs through the descriptors' own next fields, so it needs no storage of
        // its own.
        for (auto& d : b->items) {
            d.next = p->free;
            p->free = &d;
        }
        return true;
    }
    // Null when the free list is empty and no block can be allocated. Apart from next, fields keep
    // what the previous user left, so the caller must set those it relies on.
    static Descriptor* take(DescriptorPool* p) {
        Entered hold(p->cs);
        if (!p->free && !grow(p)) {
            return nullptr;
        }
        Descriptor* d = p->free;
        p->free = d->next;
        d->next = nullptr;
        if (++p->inUse > p->highWater) {
            p->highWater = p->inUse;
        }
        return d;
    }
    static void give(DescriptorPool* p, Descriptor* d) {
        Entered hold(p->cs);
        d->next = p->free;
        p->free = d;
        --p->inUse;
    }
    // Takes no lock and frees the blocks the descriptors live in, so every descriptor must be back
    // and no other thread may be using the pool.
    static void destroy(DescriptorPool* p) {
        while (Block* b = p->blocks) {
            p->blocks = b->next;
            bspUnmake<Sync>(b);
        }
        p->free = nullptr;
        p->blockCount = 0;
    }
};

// Bits set in mask are ignored in a match; address is stored with them already cleared.
template <class Sync>
struct Route {
    uint16_t address;
    uint16_t mask;
    Link<Sync>* target;
};

template <class Sync>
struct RouteTable {
    using Entered = BspEntered<typename Sync::CriticalSection>;
    using Descriptor = PacketDescriptor<Sync>;
    using Pool = DescriptorPool<Sync>;
    using Buffer = ReceivedBuffer<Sync>;

    typename Sync::CriticalSection cs;
    Route<Sync> routes[kBspMaxRoutes]{};
    int count = 0;
    BspList<Buffer> queue;
    WorkItem<Sync> receiveItem;
    Pool* pool = nullptr;

    // Received buffers are parsed on the scheduler's thread with descriptors
    // from the pool.
    static void init(RouteTable* t, Pool* pool, Scheduler<Sync>* scheduler) {
        t->pool = pool;
        WorkItem<Sync>::init(&t->receiveItem, scheduler, receiveDispatch, t);
    }

    // Ignores the low byte, the port number: 0x1005 is stored as 0x1000 and matches 0x1000 to
    // 0x10FF.
    static int32_t addRoute(RouteTable* t, uint16_t address, Link<Sync>* target) {
        return addMaskedRoute(t, address, 0x00FF, target);
    }
    // The route covers every address whose bits outside mask equal id's.
    static int32_t addMaskedRoute(RouteTable* t, uint16_t id, uint16_t mask, Link<Sync>* target) {
        Entered hold(t->cs);
        if (t->count >= kBspMaxRoutes) {
            return kBspRouteTableFull;
        }
        t->routes[t->count++] = Route<Sync>{uint16_t(id & ~mask), mask, target};
        target->owner = t;
        return 0;
    }
    // Closes the gaps in place and keeps the remaining order, which decides between equal masks in
    // findRoute.
    static void removeRoutes(RouteTable* t, Link<Sync>* target) {
        Entered hold(t->cs);
        int kept = 0;
        for (int i = 0; i < t->count; ++i) {
            if (t->routes[i].target != target) {
                t->routes[kept++] = t->routes[i];
            }
        }
        t->count = kept;
    }
    // The numerically smallest mask wins, and the earliest route on a tie. With 0x1000 under mask
    // 0x03FF and 0x1100 under 0x00FF, address 0x1180 matches both and takes the second. Null when
    // nothing matches.
    static Link<Sync>* findRoute(RouteTable* t, uint16_t address) {
        Entered hold(t->cs);
        const Route<Sync>* best = nullptr;
        for (int i = 0; i < t->count; ++i) {
            const Route<Sync>& r = t->routes[i];
            if ((address & ~r.mask) == r.address && (!best || r.mask < best->mask)) {
                best = &r;
            }
        }
        return best ? best->target : nullptr;
    }
    // A link hands over what it received; the router parses it on its
    // thread and calls the link's release when it is done with it.
    static void submitReceived(Link<Sync>* link, Buffer* b) {
        RouteTable* t = link->owner;
        b->owner = link;
        {
            Entered hold(t->cs);
            t->queue.pushBack(b);
        }
        // Scheduled after the push, so the run it causes finds the buffer in the queue.
        Scheduler<Sync>::schedule(&t->receiveItem);
    }

    // The last reference hands the buffer back to its link, so a caller must not use it after
    // dropping its own.
    static void dropRef(Buffer* b) {
        if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            b->owner->release(b->owner, b, 0);
        }
    }
    static void routedDone(void* context, Descriptor* d, int32_t) {
        auto* b = static_cast<Buffer*>(context);
        // The pool is reached through the buffer, so this must come before dropRef, which may give
        // the buffer away. The packet's status is not passed on to the link.
        Pool::give(b->owner->owner->pool, d);
        dropRef(b);
    }
    static int32_t dispatchPacket(RouteTable* t, Buffer* b, uint8_t* data, size_t size) {
        Descriptor* d = Pool::take(t->pool);
        // With no descriptor the packet is dropped; no reference was taken yet, so there is none
        // to undo.
        if (!d) {
            return kBspExhausted;
        }
        d->completion = routedDone;
        d->context = b;
        d->totalLength = uint32_t(size);
        d->piece = BspPiece{data, uint32_t(size)};
        d->pieces = &d->piece;
        d->pieceCount = 1;
        // Counted before deliver, because the target may complete the packet before deliver
        // returns.
        b->refs.fetch_add(1, std::memory_order_relaxed);
        const BspPacketHeader h = bspParseHeader(data);
        Link<Sync>* target = findRoute(t, h.destination);
        int32_t rc = kBspNoTarget;
        if (target) {
            // The size check keeps the update inside the packet. A route word with 1 hop and
            // largest packet 4096, sent to a link that takes 1024, becomes 2 hops and 1024.
            if (h.type == 2 && size >= kBspHeaderSize + kBspRouteWordSize) {
                bspForwardRouteWord(data + kBspHeaderSize, target->largestPacket);
            }
            rc = target->deliver(target, d);
        }
        // A refused packet never completes, so its descriptor and reference are given back here.
        // Once accepted, d belongs to the target and may already be reused.
        if (rc < 0) {
            Pool::give(t->pool, d);
            dropRef(b);
        }
        return rc;
    }
    static void receiveDispatch(WorkItem<Sync>* item) {
        auto* t = static_cast<RouteTable*>(item->context);
        // Drains the whole queue in one run, taking the lock just for each pop, so links can queue
        // more buffers meanwhile.
        for (;;) {
            Buffer* b;
            {
                Entered hold(t->cs);
                b = t->queue.popFront();
            }
            if (!b) {
                return;
            }
            if (b->kind != kBspBufferOfPackets || !b->data || b->length == 0) {
                b->owner->release(b->owner, b, kBspEmptyBuffer);
                continue;
            }
            // The walk's own reference stops packets that complete early from releasing the
            // buffer. With three packets accepted and pending, the count goes from 1 to 4, the
            // dropRef below leaves 3, and the last completion releases it.
            b->refs.store(1, std::memory_order_relaxed);
            bspForEachPacket(b->data, b->length,
                             [&](uint8_t* p, size_t n) { dispatchPacket(t, b, p, n); });
            dropRef(b);
        }
    }
};

}  // namespace devicelib::bsp::core

#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <new>

#include "devicelib/bsp/BspPacket.h"

// The routing core: route table, local node and port numbers, scheduler,
// descriptor pool, timer list and connections. Plain records with tables of
// functions. It starts no thread and no timer; whoever runs it drains the
// scheduler and advances the timer list. Its locks come from the Sync
// policy, so a kernel build compiles this same source with its own:
//
//   Sync::Mutex           recursive, lock()/unlock()
//   Sync::Condition       broadcast(); wait(Mutex&, ready) releases every hold
//                         of the mutex while it waits and takes them back
//   Sync::CriticalSection enter()/leave()
//   Sync::Semaphore       post(): one count per work item queued
//   Sync::allocate(n) / Sync::free(p): zeroed memory or null
//   Sync::kDescriptorBlock (optional): descriptors per pool block
namespace devicelib::bsp {

template <class T>
struct BspList {
    T* head = nullptr;
    T* tail = nullptr;

    bool empty() const { return head == nullptr; }
    void pushBack(T* x) {
        x->next = nullptr;
        x->prev = tail;
        if (tail) {
            tail->next = x;
        } else {
            head = x;
        }
        tail = x;
    }
    void remove(T* x) {
        if (x->prev) {
            x->prev->next = x->next;
        } else {
            head = x->next;
        }
        if (x->next) {
            x->next->prev = x->prev;
        } else {
            tail = x->prev;
        }
        x->prev = x->next = nullptr;
    }
    T* popFront() {
        T* x = head;
        if (x) {
            remove(x);
        }
        return x;
    }
};

constexpr int kBspMaxRoutes = 64;
constexpr int kBspDescriptorBlock = 64;
constexpr uint32_t kBspRingSize = 4096;
constexpr int kBspConnectionDescriptors = 4;
constexpr uint32_t kBspHousekeepingMs = 10;
constexpr int32_t kBspDefaultTimeoutMs = 4000;
constexpr int32_t kBspDefaultHeartbeatMs = 1000;

// Received-buffer kinds and receive-handler kinds.
constexpr int32_t kBspBufferOfPackets = 2;
enum : int32_t { kBspRxPacket = 0, kBspRxLinkLost = 2, kBspRxLinkGone = 3, kBspRxTick = 4 };

// Connection states.
enum : int32_t {
    kBspClosed = 0,
    kBspOpenReceived = 1,
    kBspOpenSent = 2,
    kBspOpened = 3,
    kBspPeerClosed = 7,
    kBspClosing = 11,
};

template <class Sync>
struct BspCore {
    using Mutex = typename Sync::Mutex;
    using Condition = typename Sync::Condition;
    using CriticalSection = typename Sync::CriticalSection;
    using Semaphore = typename Sync::Semaphore;

    struct Held {
        explicit Held(Mutex& m) : m_(m) { m_.lock(); }
        ~Held() { m_.unlock(); }
        Mutex& m_;
    };
    struct Entered {
        explicit Entered(CriticalSection& cs) : cs_(cs) { cs_.enter(); }
        ~Entered() { cs_.leave(); }
        CriticalSection& cs_;
    };

    template <class T>
    static T* make() {
        void* p = Sync::allocate(sizeof(T));
        return p ? new (p) T() : nullptr;
    }
    template <class T>
    static void unmake(T* p) {
        if (p) {
            p->~T();
            Sync::free(p);
        }
    }

    struct RouteTable;
    struct ReceivedBuffer;

    // One packet travelling through the router, as a list of pieces.
    struct PacketDescriptor {
        PacketDescriptor* prev = nullptr;
        PacketDescriptor* next = nullptr;
        void (*completion)(void* context, PacketDescriptor* d, int32_t status) = nullptr;
        void* context = nullptr;
        uint32_t totalLength = 0;
        BspPiece* pieces = nullptr;
        uint32_t pieceCount = 0;
        BspPiece piece{};

        size_t copy(size_t offset, uint8_t* out, size_t n) const {
            return bspCopyFromPieces(pieces, pieceCount, offset, out, n);
        }
        void complete(int32_t status) { completion(context, this, status); }
    };

    struct Link {
        RouteTable* owner = nullptr;
        void* context = nullptr;     // the link's own record
        uint32_t largestPacket = 0;  // header included
        // >= 0: the link took the packet and completes it later (perhaps
        // before deliver returns). < 0: not taken, never completed.
        int32_t (*deliver)(Link* link, PacketDescriptor* d) = nullptr;
        void (*release)(Link* link, ReceivedBuffer* buffer, int32_t status) = nullptr;
    };

    struct ReceivedBuffer {
        ReceivedBuffer* prev = nullptr;
        ReceivedBuffer* next = nullptr;
        int32_t kind = kBspBufferOfPackets;
        Link* owner = nullptr;
        uint8_t* data = nullptr;
        uint32_t length = 0;
        std::atomic<int32_t> refs{0};
    };

    // --- Scheduler ----------------------------------------------------------

    struct Scheduler;
    struct WorkItem {
        WorkItem* prev = nullptr;
        WorkItem* next = nullptr;
        Scheduler* scheduler = nullptr;
        void (*callback)(WorkItem* item) = nullptr;
        void* context = nullptr;
        bool queued = false;
    };

    struct Scheduler {
        CriticalSection cs;
        BspList<WorkItem> queue;
        Semaphore ready;
        Mutex running;  // one item at a time

        static int32_t schedule(WorkItem* item) {
            Scheduler* s = item->scheduler;
            if (!s) {
                return kBspNoScheduler;
            }
            Entered hold(s->cs);
            if (!item->queued) {
                item->queued = true;
                s->queue.pushBack(item);
                s->ready.post();
            }
            return 0;
        }

        static void drain(Scheduler* s) {
            for (;;) {
                Held run(s->running);
                WorkItem* item;
                {
                    Entered hold(s->cs);
                    item = s->queue.popFront();
                    if (item) {
                        item->queued = false;
                    }
                }
                if (!item) {
                    return;
                }
                item->callback(item);
            }
        }

        // Takes the item off the queue; returns once a run of it in progress
        // has ended, so its owner may go.
        static void cancel(WorkItem* item) {
            Scheduler* s = item->scheduler;
            if (!s) {
                return;
            }
            Held run(s->running);
            Entered hold(s->cs);
            if (item->queued) {
                s->queue.remove(item);
                item->queued = false;
            }
        }
    };

    // --- Descriptor pool ----------------------------------------------------

    static constexpr int descriptorBlockSize() {
        if constexpr (requires { Sync::kDescriptorBlock; }) {
            return Sync::kDescriptorBlock;
        } else {
            return kBspDescriptorBlock;
        }
    }

    struct DescriptorBlock {
        DescriptorBlock* next = nullptr;
        PacketDescriptor items[descriptorBlockSize()];
    };

    struct DescriptorPool {
        CriticalSection cs;
        PacketDescriptor* free = nullptr;
        DescriptorBlock* blocks = nullptr;
        uint32_t inUse = 0;
        uint32_t highWater = 0;
        uint32_t blockCount = 0;

        static bool grow(DescriptorPool* p) {
            DescriptorBlock* b = make<DescriptorBlock>();
            if (!b) {
                return false;
            }
            b->next = p->blocks;
            p->blocks = b;
            ++p->blockCount;
            for (auto& d : b->items) {
                d.next = p->free;
                p->free = &d;
            }
            return true;
        }
        static PacketDescriptor* take(DescriptorPool* p) {
            Entered hold(p->cs);
            if (!p->free && !grow(p)) {
                return nullptr;
            }
            PacketDescriptor* d = p->free;
            p->free = d->next;
            d->next = nullptr;
            if (++p->inUse > p->highWater) {
                p->highWater = p->inUse;
            }
            return d;
        }
        static void give(DescriptorPool* p, PacketDescriptor* d) {
            Entered hold(p->cs);
            d->next = p->free;
            p->free = d;
            --p->inUse;
        }
        static void destroy(DescriptorPool* p) {
            while (DescriptorBlock* b = p->blocks) {
                p->blocks = b->next;
                unmake(b);
            }
            p->free = nullptr;
            p->blockCount = 0;
        }
    };

    // --- Route table --------------------------------------------------------

    struct Route {
        uint16_t address;
        uint16_t mask;
        Link* target;
    };

    struct RouteTable {
        CriticalSection cs;
        Route routes[kBspMaxRoutes]{};
        int count = 0;
        BspList<ReceivedBuffer> queue;
        WorkItem receiveItem;
        DescriptorPool* pool = nullptr;

        static int32_t addRoute(RouteTable* t, uint16_t address, Link* target) {
            return addMaskedRoute(t, address, 0x00FF, target);
        }
        // The route covers every address whose bits outside mask equal id's.
        static int32_t addMaskedRoute(RouteTable* t, uint16_t id, uint16_t mask, Link* target) {
            Entered hold(t->cs);
            if (t->count >= kBspMaxRoutes) {
                return kBspRouteTableFull;
            }
            t->routes[t->count++] = Route{uint16_t(id & ~mask), mask, target};
            target->owner = t;
            return 0;
        }
        static void removeRoutes(RouteTable* t, Link* target) {
            Entered hold(t->cs);
            int kept = 0;
            for (int i = 0; i < t->count; ++i) {
                if (t->routes[i].target != target) {
                    t->routes[kept++] = t->routes[i];
                }
            }
            t->count = kept;
        }
        static Link* findRoute(RouteTable* t, uint16_t address) {
            Entered hold(t->cs);
            const Route* best = nullptr;
            for (int i = 0; i < t->count; ++i) {
                const Route& r = t->routes[i];
                if ((address & ~r.mask) == r.address && (!best || r.mask < best->mask)) {
                    best = &r;
                }
            }
            return best ? best->target : nullptr;
        }
        // A link hands over what it received; the router parses it on its
        // thread and calls the link's release when it is done with it.
        static void submitReceived(Link* link, ReceivedBuffer* b) {
            RouteTable* t = link->owner;
            b->owner = link;
            {
                Entered hold(t->cs);
                t->queue.pushBack(b);
            }
            Scheduler::schedule(&t->receiveItem);
        }

        static void dropRef(ReceivedBuffer* b) {
            if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                b->owner->release(b->owner, b, 0);
            }
        }
        static void routedDone(void* context, PacketDescriptor* d, int32_t) {
            auto* b = static_cast<ReceivedBuffer*>(context);
            DescriptorPool::give(b->owner->owner->pool, d);
            dropRef(b);
        }
        static int32_t dispatchPacket(RouteTable* t, ReceivedBuffer* b, uint8_t* data, size_t size) {
            PacketDescriptor* d = DescriptorPool::take(t->pool);
            if (!d) {
                return kBspExhausted;
            }
            d->completion = routedDone;
            d->context = b;
            d->totalLength = uint32_t(size);
            d->piece = BspPiece{data, uint32_t(size)};
            d->pieces = &d->piece;
            d->pieceCount = 1;
            b->refs.fetch_add(1, std::memory_order_relaxed);
            const BspPacketHeader h = bspParseHeader(data);
            Link* target = findRoute(t, h.destination);
            int32_t rc = kBspNoTarget;
            if (target) {
                if (h.type == 2 && size >= kBspHeaderSize + kBspRouteWordSize) {
                    bspForwardRouteWord(data + kBspHeaderSize, target->largestPacket);
                }
                rc = target->deliver(target, d);
            }
            if (rc < 0) {
                DescriptorPool::give(t->pool, d);
                dropRef(b);
            }
            return rc;
        }
        static void receiveDispatch(WorkItem* item) {
            auto* t = static_cast<RouteTable*>(item->context);
            for (;;) {
                ReceivedBuffer* b;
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
                b->refs.store(1, std::memory_order_relaxed);
                bspForEachPacket(b->data, b->length,
                                 [&](uint8_t* p, size_t n) { dispatchPacket(t, b, p, n); });
                dropRef(b);
            }
        }
    };

    // --- Local node ---------------------------------------------------------

    struct LocalNode;
    struct Endpoint {
        Endpoint* prev = nullptr;
        Endpoint* next = nullptr;
        LocalNode* node = nullptr;
        // Written under the endpoint's connection lock, read under the node's
        // lock when a link is lost.
        std::atomic<Link*> outgoing{nullptr};
        // kind 0: packet (d); kind 4: tick of value ms; kinds 2, 3: link lost.
        void (*receive)(Endpoint* e, int32_t kind, PacketDescriptor* d, uint32_t value) = nullptr;
        uint16_t localAddress = 0;
        uint16_t remoteAddress = 0;
        bool bound = false;
    };

    struct LocalNode {
        Link link;  // first: the node is its own link
        RouteTable* table = nullptr;
        uint16_t address = 0;
        Mutex mutex;
        uint8_t freePorts[32]{};  // bit set = free
        BspList<Endpoint> endpoints;
        // Told after each port is bound, without the node's lock.
        void (*onBind)(void* context) = nullptr;
        void* onBindContext = nullptr;

        static bool hasEndpoints(LocalNode* n) {
            Held hold(n->mutex);
            return n->endpoints.head != nullptr;
        }

        static int32_t init(LocalNode* n, RouteTable* t, uint16_t address) {
            n->table = t;
            n->address = address;
            for (auto& b : n->freePorts) {
                b = 0xFF;
            }
            n->link.context = n;
            n->link.largestPacket = 0xFFFF;
            n->link.deliver = deliver;
            n->link.release = nullptr;
            return RouteTable::addRoute(t, address, &n->link);
        }

        static bool isFree(const LocalNode* n, unsigned p) { return n->freePorts[p >> 3] & (1u << (p & 7)); }
        static void setFree(LocalNode* n, unsigned p, bool free) {
            if (free) {
                n->freePorts[p >> 3] |= uint8_t(1u << (p & 7));
            } else {
                n->freePorts[p >> 3] &= uint8_t(~(1u << (p & 7)));
            }
        }

        static int32_t allocatePortNumber(LocalNode* n, uint8_t* number) {
            Held hold(n->mutex);
            if (*number != 0) {
                if (!isFree(n, *number)) {
                    return kBspPortTaken;
                }
                setFree(n, *number, false);
                return 0;
            }
            for (unsigned p = 128; p <= 239; ++p) {
                if (isFree(n, p)) {
                    setFree(n, p, false);
                    *number = uint8_t(p);
                    return 0;
                }
            }
            return kBspExhausted;
        }
        static void freePortNumber(LocalNode* n, uint8_t number) {
            Held hold(n->mutex);
            setFree(n, number, true);
        }

        static int32_t bindPort(Endpoint* e, uint16_t requested) {
            LocalNode* n = e->node;
            if (!n) {
                return kBspBadState;
            }
            unbindPort(e);
            uint8_t number = uint8_t(requested);
            int32_t rc = allocatePortNumber(n, &number);
            if (rc < 0) {
                return rc;
            }
            const uint16_t address = uint16_t((n->address & 0xFF00) | number);
            if (address == 0) {
                freePortNumber(n, number);
                return kBspEmptyBuffer;
            }
            {
                Held hold(n->mutex);
                e->localAddress = address;
                e->remoteAddress = 0;
                e->outgoing = nullptr;
                e->bound = true;
                n->endpoints.pushBack(e);
            }
            // Outside the node's lock: the timer list's lock comes first.
            if (n->onBind) {
                n->onBind(n->onBindContext);
            }
            return 0;
        }
        static void unbindPort(Endpoint* e) {
            LocalNode* n = e->node;
            if (!n || !e->bound) {
                return;
            }
            Held hold(n->mutex);
            n->endpoints.remove(e);
            e->bound = false;
            setFree(n, uint8_t(e->localAddress), true);
        }
        static int32_t setRemote(Endpoint* e, uint16_t address) {
            LocalNode* n = e->node;
            if (!n) {
                return kBspBadState;
            }
            if (address == 0) {
                e->remoteAddress = 0;
                e->outgoing = nullptr;
                return 0;
            }
            Link* target = RouteTable::findRoute(n->table, address);
            if (!target) {
                return kBspNoRoute;
            }
            e->remoteAddress = address;
            e->outgoing = target;
            return 0;
        }

        static int32_t deliver(Link* link, PacketDescriptor* d) {
            auto* n = static_cast<LocalNode*>(link->context);
            uint8_t header[kBspHeaderSize];
            if (d->copy(0, header, sizeof header) < sizeof header) {
                return kBspNoTarget;
            }
            const uint16_t destination = bspParseHeader(header).destination;
            Endpoint* found = nullptr;
            {
                Held hold(n->mutex);
                for (Endpoint* e = n->endpoints.head; e; e = e->next) {
                    if (e->localAddress == destination) {
                        found = e;
                        break;
                    }
                }
            }
            if (!found) {
                return kBspNoTarget;
            }
            found->receive(found, kBspRxPacket, d, 0);
            return 0;
        }

        static void tick(LocalNode* n, uint32_t elapsedMs) {
            Held hold(n->mutex);
            for (Endpoint* e = n->endpoints.head; e; e = e->next) {
                e->receive(e, kBspRxTick, nullptr, elapsedMs);
            }
        }

        static void destroy(LocalNode* n) {
            if (n->table) {
                RouteTable::removeRoutes(n->table, &n->link);
            }
        }
    };

    // --- Timers -------------------------------------------------------------

    enum : uint32_t { kTimerEnabled = 0x1, kTimerArmed = 0x2, kTimerPeriodic = 0x4 };

    struct TimerList;
    struct Timer {
        Timer* prev = nullptr;
        Timer* next = nullptr;
        TimerList* list = nullptr;
        uint64_t due = 0;
        uint64_t period = 0;
        uint32_t flags = 0;
        void (*callback)(Timer* t) = nullptr;
        void* context = nullptr;
        bool linked = false;

        static int32_t init(Timer* t, TimerList* list, void (*callback)(Timer*), void* context) {
            Held hold(list->mutex);
            t->list = list;
            t->callback = callback;
            t->context = context;
            t->flags = kTimerEnabled;
            list->idle.pushBack(t);
            t->linked = true;
            return 0;
        }
        static void start(Timer* t, uint64_t periodMs) {
            TimerList* l = t->list;
            Held hold(l->mutex);
            unlink(t);
            t->period = periodMs;
            t->due = l->now + periodMs;
            t->flags |= kTimerArmed | kTimerPeriodic;
            l->armed.pushBack(t);
            t->linked = true;
            if (l->onArm) {
                l->onArm(l->onArmContext);
            }
        }
        static void disarm(Timer* t) {
            TimerList* l = t->list;
            Held hold(l->mutex);
            unlink(t);
            t->flags &= ~kTimerArmed;
            l->idle.pushBack(t);
            t->linked = true;
        }
        static void stop(Timer* t) {
            TimerList* l = t->list;
            if (!l) {
                return;
            }
            Held hold(l->mutex);
            unlink(t);
            t->flags &= ~(kTimerEnabled | kTimerArmed);
        }
        static void unlink(Timer* t) {
            if (!t->linked) {
                return;
            }
            if (t->flags & kTimerArmed) {
                t->list->armed.remove(t);
            } else {
                t->list->idle.remove(t);
            }
            t->linked = false;
        }
    };

    struct TimerList {
        Mutex mutex;
        uint64_t now = 0;
        BspList<Timer> armed;
        BspList<Timer> idle;
        bool enabled = true;
        // Told under the list's lock whenever a timer is started, so a
        // driver that sleeps while nothing is armed can wake.
        void (*onArm)(void* context) = nullptr;
        void* onArmContext = nullptr;

        static bool anyArmed(TimerList* l) {
            Held hold(l->mutex);
            return l->armed.head != nullptr;
        }

        static void advance(TimerList* l, uint64_t ms) {
            Held hold(l->mutex);
            l->now += ms;
            for (;;) {
                Timer* t = l->armed.head;
                while (t && t->due > l->now) {
                    t = t->next;
                }
                if (!t) {
                    return;
                }
                l->armed.remove(t);
                if (t->flags & kTimerPeriodic) {
                    // Missed periods are not caught up.
                    t->due = l->now + t->period;
                    l->armed.pushBack(t);
                } else {
                    t->flags &= ~kTimerArmed;
                    l->idle.pushBack(t);
                }
                if (l->enabled && (t->flags & kTimerEnabled)) {
                    t->callback(t);
                }
            }
        }
    };

    // Whole milliseconds since the last multimedia tick; the fraction is
    // dropped, not carried, and the last tick moves on regardless. Counted
    // in integer nanoseconds so no rounding loses a whole millisecond.
    static uint32_t tickElapsedMs(uint64_t* lastNs, uint64_t nowNs) {
        const uint64_t elapsed = nowNs > *lastNs ? (nowNs - *lastNs) / 1000000u : 0;
        *lastNs = nowNs;
        return elapsed > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(elapsed);
    }

    // --- Runtime: everything the router owns except its thread and timer ---

    struct Runtime {
        Mutex mutex;
        DescriptorPool pool;
        Scheduler scheduler;
        TimerList timers;
        Timer housekeeping;
        RouteTable table;
        LocalNode node;
        bool firstHousekeeping = true;
        uint64_t lastHousekeeping = 0;

        static int32_t init(Runtime* r, uint16_t nodeAddress) {
            {
                Entered hold(r->pool.cs);
                if (!DescriptorPool::grow(&r->pool)) {
                    return kBspSetupFailed;
                }
            }
            Timer::init(&r->housekeeping, &r->timers, housekeepingTick, r);
            r->node.onBind = housekeepingNeeded;
            r->node.onBindContext = r;
            r->table.pool = &r->pool;
            r->table.receiveItem.scheduler = &r->scheduler;
            r->table.receiveItem.callback = RouteTable::receiveDispatch;
            r->table.receiveItem.context = &r->table;
            return LocalNode::init(&r->node, &r->table, nodeAddress);
        }
        static void startHousekeeping(Runtime* r) { Timer::start(&r->housekeeping, kBspHousekeepingMs); }

        static void housekeepingTick(Timer* t) {
            auto* r = static_cast<Runtime*>(t->context);
            const uint64_t now = t->list->now;
            if (r->firstHousekeeping) {
                r->firstHousekeeping = false;
            } else {
                LocalNode::tick(&r->node, uint32_t(now - r->lastHousekeeping));
            }
            r->lastHousekeeping = now;
            // No endpoint to keep: rest until a port is bound.
            if (!LocalNode::hasEndpoints(&r->node)) {
                Timer::disarm(t);
            }
        }

        // A port was bound: housekeeping resting since the last endpoint went
        // starts again, its first tick a whole period from now.
        static void housekeepingNeeded(void* context) {
            auto* r = static_cast<Runtime*>(context);
            Held hold(r->timers.mutex);
            const uint32_t flags = r->housekeeping.flags;
            if (r->firstHousekeeping || !(flags & kTimerEnabled) || (flags & kTimerArmed)) {
                return;
            }
            r->lastHousekeeping = r->timers.now;
            Timer::start(&r->housekeeping, kBspHousekeepingMs);
        }

        // After the thread and the timer have stopped.
        static void destroy(Runtime* r) {
            if (r->housekeeping.list) {
                Timer::disarm(&r->housekeeping);
                Timer::stop(&r->housekeeping);
            }
            {
                Held hold(r->timers.mutex);
                r->timers.enabled = false;
            }
            LocalNode::destroy(&r->node);
            Scheduler::cancel(&r->table.receiveItem);
            DescriptorPool::destroy(&r->pool);
        }
    };

    // --- Connections --------------------------------------------------------

    struct ConnectionDescriptor : PacketDescriptor {
        BspPiece parts[3]{};
        uint8_t header[kBspType2Headers]{};
        uint32_t payload = 0;
    };

    // Positions are running totals; the offset in the ring is total % size.
    struct Ring {
        uint8_t* data = nullptr;
        uint32_t produced = 0;  // written in
        uint32_t consumed = 0;  // taken out (receive) or sent and completed ("done", transmit)
        uint32_t sent = 0;      // transmit: handed to the link
        uint32_t used() const { return produced - consumed; }
        void reset() { produced = consumed = sent = 0; }
        void copyIn(uint32_t at, const uint8_t* from, uint32_t n) {
            const uint32_t pos = at % kBspRingSize;
            const uint32_t first = n < kBspRingSize - pos ? n : kBspRingSize - pos;
            std::memcpy(data + pos, from, first);
            std::memcpy(data, from + first, n - first);
        }
        void copyOut(uint32_t at, uint8_t* to, uint32_t n) const {
            const uint32_t pos = at % kBspRingSize;
            const uint32_t first = n < kBspRingSize - pos ? n : kBspRingSize - pos;
            std::memcpy(to, data + pos, first);
            std::memcpy(to + first, data, n - first);
        }
    };

    struct Connection;
    struct ConnectionOps {
        int32_t (*read)(Connection* c, void* buffer, int32_t n);
        int32_t (*write)(Connection* c, const void* data, int32_t n);
        int32_t (*skip)(Connection* c, int32_t n, int32_t confirm);
        int32_t (*flush)(Connection* c, bool wait);
    };

    enum : uint32_t { kWakeCredit = 0x2, kWakeIdle = 0x4, kWakeData = 0x8 };

    struct Connection : Endpoint {
        const ConnectionOps* ops = nullptr;
        Mutex mutex;
        Condition readable;  // readers, connect, close
        Condition writable;  // writers, flush
        uint8_t* ringBlock = nullptr;
        Ring rx;
        Ring tx;
        ConnectionDescriptor descriptors[kBspConnectionDescriptors];
        ConnectionDescriptor* freeDescriptors[kBspConnectionDescriptors]{};
        int freeCount = 0;
        uint32_t inFlight = 0;
        WorkItem pumpItem;
        bool scheduled = false;
        uint16_t peerAddress = 0;
        uint16_t peerLargest = 0;
        uint32_t ownCredit = 0;
        uint32_t peerCredit = 0;
        uint32_t payloadSent = 0;
        uint32_t pendingBytes = 0;
        uint8_t pendingFlags = 0;
        uint8_t txSequence = 0;
        uint8_t rxExpected = 0;
        bool autoFlush = false;
        uint32_t wake = 0;
        int32_t state = kBspClosed;
        int32_t timeoutSetting = -1;
        int32_t effectiveTimeout = -1;
        int32_t heartbeatInterval = -1;
        int32_t heartbeatCountdown = -1;
        int32_t timeoutCountdown = -1;

        static const ConnectionOps* opsTable() {
            static const ConnectionOps ops{read, write, skip, flush};
            return &ops;
        }

        // Null without a runtime or memory.
        static Connection* create(Runtime* r) {
            if (!r) {
                return nullptr;
            }
            Connection* c = make<Connection>();
            auto* ring = static_cast<uint8_t*>(Sync::allocate(2 * kBspRingSize));
            if (!c || !ring) {
                unmake(c);
                Sync::free(ring);
                return nullptr;
            }
            c->ops = opsTable();
            c->node = &r->node;
            c->receive = onReceive;
            c->ringBlock = ring;
            c->rx.data = ring;
            c->tx.data = ring + kBspRingSize;
            for (auto& d : c->descriptors) {
                d.completion = sendCompletion;
                d.context = c;
                d.pieces = d.parts;
                c->freeDescriptors[c->freeCount++] = &d;
            }
            c->pumpItem.scheduler = &r->scheduler;
            c->pumpItem.callback = pump;
            c->pumpItem.context = c;
            c->autoFlush = true;
            return c;
        }

        // Closes, unbinds, waits for packets still with the link and for a
        // pump in progress, then frees the connection and its rings.
        static void destroy(Connection* c) {
            if (!c) {
                return;
            }
            close(c);
            LocalNode::unbindPort(c);
            {
                Held hold(c->mutex);
                c->readable.wait(c->mutex, [c] { return c->idleOr([c] { return c->inFlight == 0; }); });
            }
            Scheduler::cancel(&c->pumpItem);
            Sync::free(c->ringBlock);
            unmake(c);
        }

        static void setTimeouts(Connection* c, int32_t timeoutMs, int32_t heartbeatMs) {
            Held hold(c->mutex);
            c->timeoutSetting = timeoutMs;
            if (timeoutMs <= 0) {
                c->effectiveTimeout = -1;
                c->heartbeatInterval = -1;
            } else {
                c->effectiveTimeout = timeoutMs;
                c->heartbeatInterval = heartbeatMs;
            }
        }

        static bool sendingState(int32_t s) {
            return s == kBspOpenReceived || s == kBspOpenSent || s == kBspOpened || s == kBspPeerClosed;
        }

        // Mutex held. The first error sticks until close or connect.
        void fail(int32_t error) {
            if (state >= 0) {
                state = error;
                readable.broadcast();
                writable.broadcast();
            }
        }

        // Mutex held.
        void schedulePump() {
            if ((pendingBytes != 0 || pendingFlags != 0) && !scheduled && freeCount > 0) {
                scheduled = true;
                Scheduler::schedule(&pumpItem);
            }
        }

        // Payload one packet may carry to the peer; 0 until its largest
        // packet is known (or when that is too small to carry any).
        uint32_t payloadLimit(bool open) const {
            const uint32_t headers = open ? kBspType2Headers : kBspType1Headers;
            // The outgoing link may carry less than the peer takes.
            uint32_t largest = peerLargest;
            const Link* out = this->outgoing.load();
            if (out && out->largestPacket != 0 && out->largestPacket < largest) {
                largest = out->largestPacket;
            }
            return largest > headers ? largest - headers : 0;
        }

        // A passive open (state 1) is never completed by this program, so a
        // connect from it starts afresh like one from a closed connection.
        static int32_t connect(Connection* c, uint16_t remote) {
            Held hold(c->mutex);
            const int32_t rc = startConnect(c, remote);
            if (rc < 0) {
                return rc;
            }
            c->readable.wait(c->mutex, [c] { return c->state != kBspOpenSent; });
            if (c->state < 0) {
                c->timeoutCountdown = -1;
                c->heartbeatCountdown = -1;
                return c->state;
            }
            return 0;
        }

        // The part of connect that does not wait: the open is on its way.
        static int32_t startConnect(Connection* c, uint16_t remote) {
            Held hold(c->mutex);
            if (c->state < 0 || c->state == kBspOpenReceived) {
                c->state = kBspClosed;
            }
            if (c->state != kBspClosed) {
                return kBspBadState;
            }
            c->rx.reset();
            c->tx.reset();
            c->ownCredit = kBspRingSize;
            c->peerCredit = 0;
            c->payloadSent = 0;
            c->pendingFlags = 0;
            c->pendingBytes = 0;
            c->txSequence = 1;
            c->rxExpected = 0;
            c->wake = 0;
            c->scheduled = false;
            c->peerAddress = remote;
            if (remote == 0) {
                c->peerLargest = 0;
            }
            int32_t rc = LocalNode::setRemote(c, remote);
            if (rc < 0) {
                c->state = rc;
                c->readable.broadcast();
                c->writable.broadcast();
                return rc;
            }
            c->state |= kBspOpenSent;
            c->pendingFlags |= kBspOpen;
            if (c->effectiveTimeout > 0) {
                c->pendingFlags |= kBspTimeouts;
            }
            c->schedulePump();
            c->timeoutCountdown = c->effectiveTimeout;
            c->heartbeatCountdown = c->heartbeatInterval;
            return 0;
        }

        static void pump(WorkItem* item) {
            auto* c = static_cast<Connection*>(item->context);
            Held hold(c->mutex);
            c->scheduled = false;
            // A closer may wait on this pump alone, and it may find nothing to send.
            c->wakeIfIdle();
            for (;;) {
                const uint32_t unsent = c->tx.produced - c->tx.sent;
                const uint32_t sendable = unsent < c->pendingBytes ? unsent : c->pendingBytes;
                const int32_t creditLeft = int32_t(c->peerCredit - c->payloadSent);
                const uint32_t credit = creditLeft > 0 ? uint32_t(creditLeft) : 0;
                uint8_t flags = c->pendingFlags;
                const uint32_t limit = c->payloadLimit(flags & kBspOpen);
                // Without a known packet size a data flag would carry nothing
                // and the pump would spin on empty packets.
                if (sendable > 0 && credit > 0 && limit > 0 && sendingState(c->state)) {
                    flags |= kBspData;
                }
                if (flags == 0 || c->freeCount == 0) {
                    return;
                }
                ConnectionDescriptor* d = c->freeDescriptors[--c->freeCount];
                c->pendingFlags &= uint8_t(~flags);
                uint32_t n = 0;
                d->pieceCount = 1;
                if (flags & kBspData) {
                    n = sendable;
                    if (n > credit) {
                        n = credit;
                    }
                    if (n > limit) {
                        n = limit;
                    }
                    const uint32_t pos = c->tx.sent % kBspRingSize;
                    const uint32_t first = n < kBspRingSize - pos ? n : kBspRingSize - pos;
                    d->parts[1] = BspPiece{c->tx.data + pos, first};
                    d->pieceCount = 2;
                    if (n > first) {
                        d->parts[2] = BspPiece{c->tx.data, n - first};
                        d->pieceCount = 3;
                    }
                    c->tx.sent += n;
                    c->pendingBytes -= n;
                }
                Link* link = c->outgoing;
                const bool open = flags & kBspOpen;
                uint8_t* h = d->header;
                bspWriteHeader(h, open ? 2 : 1, uint16_t(n + (open ? 12 : 8)), c->localAddress, c->remoteAddress);
                size_t headers = kBspType1Headers;
                if (open) {
                    const uint32_t largest = link ? link->largestPacket : 0;
                    bspWriteRouteWord(h + kBspHeaderSize, BspRouteWord{0, uint16_t(largest > 0xFFFF ? 0xFFFF : largest)});
                    headers = kBspType2Headers;
                }
                bspWriteConnectionHeader(h + headers - kBspConnectionHeaderSize,
                                         BspConnectionHeader{c->txSequence, flags, c->ownCredit});
                d->parts[0] = BspPiece{h, uint32_t(headers)};
                d->payload = n;
                d->totalLength = uint32_t(headers + n);
                ++c->txSequence;
                ++c->inFlight;
                c->payloadSent += n;
                c->heartbeatCountdown = c->heartbeatInterval;
                c->mutex.unlock();
                const int32_t rc = link ? link->deliver(link, d) : kBspBadState;
                c->mutex.lock();
                if (rc >= 0) {
                    continue;
                }
                c->fail(rc);
                c->freeDescriptors[c->freeCount++] = d;
                c->packetDone();
                return;
            }
        }

        // Mutex held.
        void packetDone() {
            --inFlight;
            wakeIfIdle();
        }

        // Mutex held. Wakes those waiting for the connection to go quiet once
        // nothing is in flight; a due pump tells again when it has run.
        void wakeIfIdle() {
            if (inFlight == 0 && (wake & kWakeIdle)) {
                wake &= ~kWakeIdle;
                readable.broadcast();
                writable.broadcast();
            }
        }

        // Mutex held; a wait predicate. Asks for the idle wake-up afresh each
        // time it finds the connection busy: a wake-up taken by an earlier
        // look clears the request, and a waiter that looked again without it
        // would sleep through the last packet's completion or the last pump.
        template <class Done>
        bool idleOr(Done done) {
            if (done()) {
                return true;
            }
            wake |= kWakeIdle;
            return false;
        }

        static void sendCompletion(void* context, PacketDescriptor* packet, int32_t status) {
            auto* c = static_cast<Connection*>(context);
            auto* d = static_cast<ConnectionDescriptor*>(packet);
            Held hold(c->mutex);
            c->freeDescriptors[c->freeCount++] = d;
            if (status < 0) {
                c->fail(status);
            } else {
                c->tx.consumed += d->payload;
                if (d->payload != 0) {
                    c->writable.broadcast();
                }
                c->schedulePump();
            }
            c->packetDone();
        }

        static void onReceive(Endpoint* e, int32_t kind, PacketDescriptor* d, uint32_t value) {
            auto* c = static_cast<Connection*>(e);
            switch (kind) {
            case kBspRxPacket:
                c->onPacket(d);
                d->complete(0);
                break;
            case kBspRxTick:
                c->onTick(value);
                break;
            case kBspRxLinkLost:
            case kBspRxLinkGone: {
                Held hold(c->mutex);
                c->fail(kBspLinkLost);
                break;
            }
            default:
                break;
            }
        }

        void onPacket(const PacketDescriptor* d) {
            const size_t total = d->totalLength;
            uint8_t bytes[kBspType2Headers];
            if (total < kBspHeaderSize || d->copy(0, bytes, kBspHeaderSize) < kBspHeaderSize) {
                return;
            }
            const BspPacketHeader h = bspParseHeader(bytes);
            const bool type2 = h.type == 2;
            const size_t headers = type2 ? kBspType2Headers : kBspType1Headers;
            Held hold(mutex);
            // Anything addressed here proves the link alive.
            timeoutCountdown = effectiveTimeout;
            if (h.source != peerAddress || total < headers ||
                d->copy(kBspHeaderSize, bytes + kBspHeaderSize, headers - kBspHeaderSize) <
                    headers - kBspHeaderSize) {
                return;
            }
            const BspConnectionHeader ch = bspParseConnectionHeader(bytes + headers - kBspConnectionHeaderSize);
            const uint32_t payload = uint32_t(total - headers);
            if (!(ch.flags & kBspOpen)) {
                if (ch.sequence != uint8_t(rxExpected + 1)) {
                    fail(kBspBadState);
                    return;
                }
                rxExpected = ch.sequence;
            } else {
                if (state == kBspClosed) {
                    if (ch.flags & kBspTimeouts) {
                        effectiveTimeout = timeoutSetting > 0 ? timeoutSetting : kBspDefaultTimeoutMs;
                        heartbeatInterval = heartbeatInterval > 0 ? heartbeatInterval : kBspDefaultHeartbeatMs;
                    } else {
                        effectiveTimeout = -1;
                        heartbeatInterval = -1;
                    }
                } else if (state != kBspOpenSent) {
                    fail(kBspBadState);
                    return;
                }
                if (type2) {
                    peerLargest = bspParseRouteWord(bytes + kBspHeaderSize).largestPacket;
                }
                state |= kBspOpenReceived;
                peerAddress = h.source;
                rxExpected = ch.sequence;
                peerCredit = ch.creditLimit;
                readable.broadcast();
                writable.broadcast();
            }
            if (ch.flags & (kBspData | kBspCredit)) {
                if (state == kBspClosed || state == kBspPeerClosed) {
                    // nothing more is read from a closed stream
                } else if (state == kBspOpened || state == kBspClosing) {
                    if (ch.creditLimit != peerCredit) {
                        writable.broadcast();
                    }
                    peerCredit = ch.creditLimit;
                    if (payload > 0) {
                        if (payload > kBspRingSize - rx.used()) {
                            fail(kBspBadState);
                            return;
                        }
                        uint8_t chunk[256];
                        for (uint32_t done = 0; done < payload;) {
                            const uint32_t n = payload - done < sizeof chunk ? payload - done : sizeof chunk;
                            d->copy(headers + done, chunk, n);
                            rx.copyIn(rx.produced + done, chunk, n);
                            done += n;
                        }
                        rx.produced += payload;
                        readable.broadcast();
                    }
                    schedulePump();
                } else {
                    fail(kBspBadState);
                    return;
                }
            }
            if (ch.flags & kBspClose) {
                if (state == kBspOpened) {
                    state = kBspPeerClosed;
                } else if (state == kBspClosing) {
                    state = kBspClosed;
                } else {
                    fail(kBspBadState);
                    return;
                }
                readable.broadcast();
                writable.broadcast();
            }
        }

        void onTick(uint32_t elapsedMs) {
            Held hold(mutex);
            const int32_t ms = elapsedMs > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(elapsedMs);
            if (state >= 0) {
                if (heartbeatCountdown > 0) {
                    heartbeatCountdown -= ms;
                    if (heartbeatCountdown <= 0 && sendingState(state)) {
                        pendingFlags |= kBspHeartbeat;
                        schedulePump();
                    }
                }
                if (timeoutCountdown > 0) {
                    timeoutCountdown -= ms;
                    if (timeoutCountdown <= 0) {
                        fail(kBspTimedOut);
                    }
                }
            }
            if (wake & kWakeCredit) {
                wake &= ~kWakeCredit;
                if (sendingState(state)) {
                    pendingFlags |= kBspCredit;
                    schedulePump();
                }
            }
            if (wake & kWakeData) {
                wake &= ~kWakeData;
                const uint32_t unsent = tx.produced - tx.sent;
                if (unsent != 0) {
                    pendingBytes = unsent;
                    schedulePump();
                }
            }
        }

        // Bytes read, 0 at the end of the stream, or the error. Bytes taken
        // before an error are returned; the error comes with the next call.
        static int32_t read(Connection* c, void* buffer, int32_t n) {
            if (n < 0) {
                return kBspBadSkip;
            }
            Held hold(c->mutex);
            int32_t taken = 0;
            while (taken < n) {
                const uint32_t available = c->rx.used();
                if (available == 0) {
                    if (c->state < 0) {
                        return taken > 0 ? taken : c->state;
                    }
                    if (c->state != kBspOpened) {
                        return taken;
                    }
                    if (taken > 0) {
                        // The peer learns of the space before the reader sleeps.
                        c->pendingFlags |= kBspCredit;
                        c->schedulePump();
                    }
                    c->readable.wait(c->mutex, [c] { return c->rx.used() > 0 || c->state != kBspOpened; });
                    continue;
                }
                const uint32_t k = uint32_t(n - taken) < available ? uint32_t(n - taken) : available;
                const uint32_t at = c->rx.consumed;
                c->mutex.unlock();
                if (buffer) {
                    c->rx.copyOut(at, static_cast<uint8_t*>(buffer) + taken, k);
                }
                c->mutex.lock();
                c->rx.consumed += k;
                c->ownCredit += k;
                taken += int32_t(k);
            }
            c->wake |= kWakeCredit;
            return n;
        }

        static int32_t skip(Connection* c, int32_t n, int32_t confirm) {
            if (n < 0 || confirm == 0) {
                return kBspBadSkip;
            }
            return read(c, nullptr, n);
        }

        // n once all of it is queued. If the connection fails after part of
        // the data was queued, the queued count is returned and the error
        // comes with the next call.
        static int32_t write(Connection* c, const void* data, int32_t n) {
            if (n < 0) {
                return kBspBadSkip;
            }
            Held hold(c->mutex);
            int32_t queued = 0;
            while (queued < n) {
                if (c->state != kBspOpened) {
                    return queued > 0 ? queued : kBspBadState;
                }
                const uint32_t space = kBspRingSize - c->tx.used();
                if (space > 0) {
                    const uint32_t k = uint32_t(n - queued) < space ? uint32_t(n - queued) : space;
                    const uint32_t at = c->tx.produced;
                    c->mutex.unlock();
                    c->tx.copyIn(at, static_cast<const uint8_t*>(data) + queued, k);
                    c->mutex.lock();
                    c->tx.produced += k;
                    queued += int32_t(k);
                    continue;
                }
                const uint32_t unsent = c->tx.produced - c->tx.sent;
                const uint32_t full = c->payloadLimit(false);
                if (c->peerLargest != 0 && unsent >= full) {
                    c->pendingBytes = full;
                    c->schedulePump();
                } else if (c->peerLargest != 0 && full <= kBspRingSize) {
                    // packets in flight free space as they complete
                } else if (unsent != 0) {
                    c->pendingBytes = unsent;
                    c->schedulePump();
                }
                c->writable.wait(c->mutex, [c] { return c->tx.used() < kBspRingSize || c->state != kBspOpened; });
            }
            if (c->autoFlush) {
                c->wake |= kWakeData;
            }
            return n;
        }

        static int32_t flush(Connection* c, bool wait) {
            Held hold(c->mutex);
            if (!wait) {
                c->pendingBytes = c->tx.produced - c->tx.sent;
                c->schedulePump();
                return 0;
            }
            while (c->state == kBspOpened && c->tx.produced != c->tx.sent) {
                c->pendingBytes = c->tx.produced - c->tx.sent;
                c->schedulePump();
                const uint32_t done = c->tx.consumed;
                const uint32_t credit = c->peerCredit;
                c->writable.wait(c->mutex, [c, done, credit] {
                    return c->state != kBspOpened || c->tx.produced == c->tx.sent || c->tx.consumed != done ||
                           c->peerCredit != credit;
                });
            }
            return c->state < 0 ? c->state : 0;
        }

        static int32_t close(Connection* c) {
            Held hold(c->mutex);
            if (c->state == kBspOpened) {
                flush(c, true);
            }
            switch (c->state) {
            case kBspClosed:
                return 0;
            case kBspOpened:
                c->state = kBspClosing;
                break;
            case kBspPeerClosed:
                c->state = kBspClosed;
                break;
            default:
                if (c->state < 0) {
                    c->state = kBspClosed;
                    return 0;
                }
                return kBspBadState;
            }
            c->pendingFlags |= kBspClose;
            c->schedulePump();
            auto busy = [c] {
                return c->state >= 0 &&
                       ((c->state != kBspClosed && c->state != kBspOpenReceived) || c->scheduled || c->inFlight > 0);
            };
            c->readable.wait(c->mutex, [&] { return c->idleOr([&] { return !busy(); }); });
            return c->state < 0 ? c->state : 0;
        }

        static void abort(Connection* c) {
            Held hold(c->mutex);
            c->fail(kBspAborted);
        }

        static void setAutoFlush(Connection* c) {
            Held hold(c->mutex);
            c->autoFlush = true;
            c->pendingBytes = c->tx.produced - c->tx.sent;
            c->schedulePump();
        }

        int32_t currentState() {
            Held hold(mutex);
            return state;
        }
    };
};

}  // namespace devicelib::bsp

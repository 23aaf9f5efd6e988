#include "JxSmallPool.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <mutex>
#include <new>

#include "corelib/containers/JxSmallBlock.h"

namespace jxsmallpool {

thread_local constinit ThreadCache tCache __attribute__((tls_model("initial-exec"))) = {};

namespace {

static_assert(kGranule * kSmallClassCount == kJxSmallBlockMax);
static_assert(std::size_t{1} << (kClassCount - 1) == kJxPooledBlockMax);

// Every slab starts with this header, so the depot can reach them all.
struct Slab {
    Slab* next;
    std::size_t pad;   // keeps the blocks 16-byte aligned
};
static_assert(sizeof(Slab) % kGranule == 0);

class Depot {
public:
    std::mutex lock;
    FreeBlock* heads[kClassCount] = {};
    // Set under the lock, read without it: threads look before they lock.
    std::atomic<bool> stocked[kClassCount] = {};
    char* bump = nullptr;   // the largest unused slab rest handed over
    char* end = nullptr;
    Slab* slabs = nullptr;
    std::atomic<uint64_t> slabCount{0};

    // Caller holds the lock.
    void push(FreeBlock* head, FreeBlock* tail, std::size_t c) {
        if (!head) return;
        tail->next = heads[c];
        heads[c] = head;
        stocked[c].store(true, std::memory_order_relaxed);
    }

    // Caller holds the lock. Up to a batch of class c's blocks as a list
    // (null when none): a batch, not all, so that threads starting together
    // share what ended threads left.
    FreeBlock* takeBatch(std::size_t c) {
        FreeBlock* first = heads[c];
        if (!first) return nullptr;
        FreeBlock* last = first;
        for (int n = 1; n < 256 && last->next; ++n) last = last->next;
        heads[c] = last->next;
        last->next = nullptr;
        if (!heads[c]) stocked[c].store(false, std::memory_order_relaxed);
        return first;
    }

    // Caller holds the lock. A fresh slab's blocks, past its header.
    bool newSlab(char*& from, char*& to) {
        auto* s = static_cast<Slab*>(std::malloc(kSlabBytes));
        if (!s) return false;
        s->next = slabs;
        slabs = s;
        slabCount.fetch_add(1, std::memory_order_relaxed);
        from = reinterpret_cast<char*>(s + 1);
        to = reinterpret_cast<char*>(s) + kSlabBytes;
        return true;
    }
};

// Never destroyed: threads may end (and hand over) after static destruction began.
Depot& depot() {
    static Depot* d = new Depot();
    return *d;
}

void handOver(ThreadCache& t) {
    Depot& d = depot();
    std::lock_guard<std::mutex> guard(d.lock);
    for (std::size_t c = 0; c < kClassCount; ++c) {
        FreeBlock* head = t.heads[c];
        if (!head) continue;
        FreeBlock* tail = head;
        while (tail->next) tail = tail->next;
        d.push(head, tail, c);
        t.heads[c] = nullptr;
    }
    if (t.end - t.bump > d.end - d.bump) {
        d.bump = t.bump;
        d.end = t.end;
    }
    t.bump = t.end = nullptr;
}

struct Returner {
    ~Returner() {
        handOver(tCache);
        tCache.state = 2;
    }
};

thread_local Returner tReturner;

void registerThread(ThreadCache& t) {
    // Touching the thread_local constructs it, which queues its destructor.
    static_cast<void>(&tReturner);
    t.state = 1;
}

std::size_t classBytes(std::size_t c) { return c < kSmallClassCount ? (c + 1) * kGranule : std::size_t{1} << c; }

// A block from the depot, under its lock: for threads already handed over.
void* allocateFromDepot(std::size_t c) {
    const std::size_t bytes = classBytes(c);
    Depot& d = depot();
    std::lock_guard<std::mutex> guard(d.lock);
    if (FreeBlock* b = d.heads[c]) {
        d.heads[c] = b->next;
        if (!b->next) d.stocked[c].store(false, std::memory_order_relaxed);
        return b;
    }
    if (static_cast<std::size_t>(d.end - d.bump) < bytes && !d.newSlab(d.bump, d.end)) return nullptr;
    void* p = d.bump;
    d.bump += bytes;
    return p;
}

}  // namespace

void* refill(ThreadCache& t, std::size_t c) noexcept {
    if (t.state == 2) return allocateFromDepot(c);
    if (t.state == 0) registerThread(t);
    const std::size_t bytes = classBytes(c);
    Depot& d = depot();
    const bool carve = static_cast<std::size_t>(t.end - t.bump) >= bytes;
    if (!carve || d.stocked[c].load(std::memory_order_relaxed)) {
        // The depot first: what ended threads left.
        std::lock_guard<std::mutex> guard(d.lock);
        if (FreeBlock* b = d.takeBatch(c)) {
            t.heads[c] = b->next;
            return b;
        }
        if (carve) {
            // Emptied meanwhile by another thread.
        } else if (static_cast<std::size_t>(d.end - d.bump) >= bytes) {
            t.bump = d.bump;
            t.end = d.end;
            d.bump = d.end = nullptr;
        } else if (!d.newSlab(t.bump, t.end)) {
            return nullptr;
        }
    }
    void* p = t.bump;
    t.bump += bytes;
    return p;
}

// A thread's first release, or one after it handed its lists over.
void releaseUnregistered(ThreadCache& t, FreeBlock* b, std::size_t c) noexcept {
    if (t.state == 2) {
        Depot& d = depot();
        std::lock_guard<std::mutex> guard(d.lock);
        b->next = nullptr;
        d.push(b, b, c);
        return;
    }
    registerThread(t);
    b->next = t.heads[c];
    t.heads[c] = b;
}

// The public calls' fast paths, here in every build (the public calls
// bypass the pool in some).
void* allocate(std::size_t size) noexcept {
    const std::size_t c = classOf(size);
    ThreadCache& t = tCache;
    if (FreeBlock* b = t.heads[c]) {
        t.heads[c] = b->next;
        return b;
    }
    return refill(t, c);
}

void release(void* block, std::size_t size) noexcept {
    const std::size_t c = classOf(size);
    ThreadCache& t = tCache;
    auto* b = static_cast<FreeBlock*>(block);
    if (t.state != 1) {
        releaseUnregistered(t, b, c);
        return;
    }
    b->next = t.heads[c];
    t.heads[c] = b;
}

uint64_t slabCount() noexcept { return depot().slabCount.load(std::memory_order_relaxed); }

}  // namespace jxsmallpool

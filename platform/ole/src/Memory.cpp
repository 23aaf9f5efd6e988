// Global and task memory, streams over global memory, media and the
// standard format enumerator.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ole/Ole.h"
#include "platform/ole/OleTesting.h"
#include "OlePrivate.h"

namespace platform::ole {

// The three integers are compared first and the eight trailing bytes last, so two ids are equal
// when all 16 bytes agree. The queryInterface methods below rest on this test to pick an
// interface.
bool Guid::operator==(const Guid& o) const {
    return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 && std::memcmp(data4, o.data4, 8) == 0;
}

// The interface ids are the published COM values, so callers may compare them with ids defined
// elsewhere. A changed digit would make the matching queryInterface answer kErrNoInterface.
const Guid kIidUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const Guid kIidDataObject{0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const Guid kIidDropSource{0x00000121, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const Guid kIidDropTarget{0x00000122, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const Guid kIidEnumFormatEtc{0x00000103, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const Guid kClsidDragDropHelper{0x4657278A, 0x411B, 0x11D2, {0x83, 0x9A, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}};
const Guid kIidDropTargetHelper{0x4657278B, 0x411B, 0x11D2, {0x83, 0x9A, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}};
const Guid kIidDragSourceHelper{0xDE5BF786, 0x477A, 0x11D2, {0x83, 0x9D, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}};

namespace {

// Countdowns for making an allocation fail on purpose. A negative number means off, which is the
// starting state; zero or more is how many allocations still succeed before one fails.
struct Faults {
    std::mutex lock;
    int globalSkip = -1;
    int taskSkip = -1;
};
Faults& faults() {
    static Faults f;
    return f;
}
// The pointer to member lets one routine serve both countdowns. With the counter at 1, the first
// call lowers it to 0 and returns false, the second sets it to -1 and returns true, and later
// calls return false. A setting therefore causes one failure and then switches itself off.
bool takeFault(int Faults::*counter) {
    Faults& f = faults();
    std::lock_guard<std::mutex> hold(f.lock);
    int& n = f.*counter;
    if (n < 0) return false;
    if (n == 0) {
        n = -1;
        return true;
    }
    --n;
    return false;
}

}  // namespace

// ---- global memory ----

struct GlobalObject {
    size_t size;
    int locks;
    uint8_t* bytes;
};

namespace {
// Guards both the set of live blocks and the lock count inside each block.
std::mutex gGlobalLock;
// A handle counts as valid only while it is in this set. Lookup compares the pointer without
// reading through it, so a stale or foreign handle can be refused. As a local static, the set is
// built on first use, whatever the order of static initialisation.
std::unordered_set<GlobalObject*>& liveGlobals() {
    static std::unordered_set<GlobalObject*> set;
    return set;
}
}  // namespace

// The block enters the live set last, once its bytes exist, so other functions cannot find a
// half-built one. An injected failure returns before anything is allocated and looks to the caller
// like exhausted memory.
GlobalHandle globalAlloc(uint32_t flags, size_t size) {
    if (takeFault(&Faults::globalSkip)) return nullptr;
    auto* g = new (std::nothrow) GlobalObject{size, 0, nullptr};
    if (g == nullptr) return nullptr;
    // A block of 0 bytes still has an address of its own.
    g->bytes = static_cast<uint8_t*>((flags & kGmemZeroInit) ? std::calloc(size ? size : 1, 1)
                                                              : std::malloc(size ? size : 1));
    if (g->bytes == nullptr) {
        delete g;
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(gGlobalLock);
    liveGlobals().insert(g);
    return g;
}

void* globalLock(GlobalHandle block) {
    std::lock_guard<std::mutex> hold(gGlobalLock);
    if (!liveGlobals().count(block)) return nullptr;
    ++block->locks;
    return block->bytes;
}

// True means locks remain. False covers three cases: the last lock has just gone, the block was
// not locked, or the handle is unknown. Two locks followed by two unlocks give true, then false.
bool globalUnlock(GlobalHandle block) {
    std::lock_guard<std::mutex> hold(gGlobalLock);
    if (!liveGlobals().count(block) || block->locks == 0) return false;
    return --block->locks > 0;
}

// An unknown handle and a live block of 0 bytes both give 0; globalLock tells them apart.
size_t globalSize(GlobalHandle block) {
    std::lock_guard<std::mutex> hold(gGlobalLock);
    return liveGlobals().count(block) ? block->size : 0;
}

// Returns null on success and the handle itself when it is not live. Erasing under the mutex
// decides the winner: if two threads free the same handle, one erase succeeds and the other caller
// gets its handle back. The memory is released after the mutex is dropped, when lookups no longer
// find the block.
GlobalHandle globalFree(GlobalHandle block) {
    {
        std::lock_guard<std::mutex> hold(gGlobalLock);
        if (!liveGlobals().erase(block)) return block;
    }
    std::free(block->bytes);
    delete block;
    return nullptr;
}

size_t globalBlocksAlive() {
    std::lock_guard<std::mutex> hold(gGlobalLock);
    return liveGlobals().size();
}

// ---- task memory ----

namespace {

// Wraps malloc with a table of the sizes asked for. The table is what lets getSize and didAlloc
// answer, and what makes free and realloc refuse pointers that did not come from here.
class TaskAllocator final : public IMalloc {
public:
    HResult queryInterface(const Guid& iid, void** out) override {
        if (out == nullptr) return kErrInvalidArg;
        *out = iid == kIidUnknown ? this : nullptr;
        return *out ? kOk : kErrNoInterface;
    }
    // One allocator for the process's whole life.
    uint32_t addRef() override { return 2; }
    // The count is a constant and nothing is destroyed, so extra or missing releases have no
    // effect.
    uint32_t release() override { return 1; }
    void* alloc(size_t size) override {
        if (takeFault(&Faults::taskSkip)) return nullptr;
        void* p = std::malloc(size ? size : 1);
        if (p == nullptr) return nullptr;
        std::lock_guard<std::mutex> hold(lock_);
        sizes_[p] = size;
        return p;
    }
    // Follows the IMalloc rules: a null pointer allocates, and size 0 frees and returns null. Both
    // cases are handled before the mutex is taken, because alloc and free take it themselves and
    // std::mutex cannot be locked twice by one thread.
    void* realloc(void* p, size_t size) override {
        if (p == nullptr) return alloc(size);
        if (size == 0) {
            free(p);
            return nullptr;
        }
        std::lock_guard<std::mutex> hold(lock_);
        auto it = sizes_.find(p);
        if (it == sizes_.end()) return nullptr;
        void* q = std::realloc(p, size);
        // On failure the old block is still valid and its table entry is untouched, so the caller
        // keeps a usable pointer.
        if (q == nullptr) return nullptr;
        // The block may have moved, so the old key goes before the new one is stored. When it did
        // not move, the same key is simply entered again with the new size.
        sizes_.erase(it);
        sizes_[q] = size;
        return q;
    }
    void free(void* p) override {
        if (p == nullptr) return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!sizes_.erase(p)) return;  // not ours: left alone
        }
        std::free(p);
    }
    size_t getSize(void* p) override {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = sizes_.find(p);
        // The largest size_t marks a pointer that is not in the table, null included, since 0 is a
        // real answer for an empty block.
        return it == sizes_.end() ? size_t(-1) : it->second;
    }
    int didAlloc(void* p) override {
        std::lock_guard<std::mutex> hold(lock_);
        return sizes_.count(p) ? 1 : 0;
    }
    void heapMinimize() override {}
    size_t alive() {
        std::lock_guard<std::mutex> hold(lock_);
        return sizes_.size();
    }

private:
    std::mutex lock_;
    std::unordered_map<void*, size_t> sizes_;
};

TaskAllocator& taskAllocator() {
    static TaskAllocator* a = new TaskAllocator;  // outlives every static that frees into it
    return *a;
}

}  // namespace

// Only the task context is served; another context clears the result and fails. The returned
// pointer stays usable after release.
HResult coGetMalloc(uint32_t context, IMalloc** out) {
    if (out == nullptr) return kErrInvalidArg;
    if (context != kMemCtxTask) {
        *out = nullptr;
        return kErrInvalidArg;
    }
    *out = &taskAllocator();
    (*out)->addRef();
    return kOk;
}

void* coTaskMemAlloc(size_t size) { return taskAllocator().alloc(size); }
void coTaskMemFree(void* p) { taskAllocator().free(p); }
size_t taskBlocksAlive() { return taskAllocator().alive(); }

// ---- streams ----

namespace {

// A read and write cursor over one global block. The block is locked just for the length of each
// copy, and its current size is asked for afresh on each call. The stream starts with one
// reference, which belongs to whoever created it.
class GlobalStream final : public IStream {
public:
    GlobalStream(GlobalHandle block, bool owns) : block_(block), owns_(owns) {}
    HResult queryInterface(const Guid& iid, void** out) override {
        if (out == nullptr) return kErrInvalidArg;
        *out = iid == kIidUnknown ? this : nullptr;
        if (*out == nullptr) return kErrNoInterface;
        addRef();
        return kOk;
    }
    uint32_t addRef() override { return ++refs_; }
    uint32_t release() override {
        if (--refs_ > 0) return refs_;
        // An owned block goes with the stream; otherwise it stays the caller's to free.
        if (owns_) globalFree(block_);
        delete this;
        return 0;
    }
    HResult read(void* buffer, uint32_t size, uint32_t* done) override {
        const size_t total = globalSize(block_);
        // A cursor at or past the end yields 0 bytes, and testing that first keeps the subtraction
        // from wrapping. With 6 bytes, the cursor at 2 and 8 asked for, n is 4 and the result is
        // kFalse, meaning success with fewer bytes than requested.
        const size_t n = position_ < total ? std::min<size_t>(size, total - position_) : 0;
        if (n > 0) {
            auto* p = static_cast<uint8_t*>(globalLock(block_));
            if (p == nullptr) return kErrFail;
            std::memcpy(buffer, p + position_, n);
            globalUnlock(block_);
        }
        position_ += n;
        if (done != nullptr) *done = static_cast<uint32_t>(n);
        return n == size ? kOk : kFalse;
    }
    HResult write(const void* buffer, uint32_t size, uint32_t* done) override {
        // One past the last byte to be written. A write that ends within the block changes it in
        // place; one that ends beyond it makes the block grow to exactly this size.
        const size_t need = position_ + size;
        if (need > globalSize(block_)) {
            // Global blocks do not move here: grow into a new one.
            GlobalHandle bigger = globalAlloc(kGmemZeroInit, need);
            if (bigger == nullptr) return kErrOutOfMemory;
            auto* to = static_cast<uint8_t*>(globalLock(bigger));
            auto* from = static_cast<uint8_t*>(globalLock(block_));
            // Copies the old contents; the rest of the new block is already zero. Writing 4 bytes
            // at position 10 of a 6-byte block gives 14 bytes, with 6 to 9 reading as zeros.
            if (from != nullptr) std::memcpy(to, from, globalSize(block_));
            globalUnlock(block_);
            globalUnlock(bigger);
            // A block the stream does not own is left as it was. From here on the stream works on
            // its own copy, so later writes no longer show up in the caller's handle.
            if (owns_) globalFree(block_);
            block_ = bigger;
            owns_ = true;
        }
        auto* p = static_cast<uint8_t*>(globalLock(block_));
        if (p == nullptr) return kErrFail;
        if (size > 0) std::memcpy(p + position_, buffer, size);
        globalUnlock(block_);
        position_ = need;
        if (done != nullptr) *done = size;
        return kOk;
    }
    HResult seek(int64_t offset, uint32_t origin, uint64_t* position) override {
        // Origin 0 counts from the start, 1 from the cursor and 2 from the end. Larger origins are
        // refused on the next line, before the base is used.
        const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(position_) : int64_t(globalSize(block_));
        if (origin > 2 || base + offset < 0) return kErrInvalidArg;
        // Positions beyond the end are allowed: reads there return nothing, and a write fills the
        // gap with zeros.
        position_ = size_t(base + offset);
        if (position != nullptr) *position = position_;
        return kOk;
    }
    HResult size(uint64_t* bytes) override {
        if (bytes == nullptr) return kErrInvalidArg;
        *bytes = globalSize(block_);
        return kOk;
    }

private:
    // Private, so the stream can be neither put on the stack nor deleted from outside; release is
    // the way it ends.
    ~GlobalStream() = default;
    GlobalHandle block_;
    bool owns_;
    uint32_t refs_ = 1;
    size_t position_ = 0;
};

}  // namespace

HResult createStreamOnGlobal(GlobalHandle block, bool deleteOnRelease, IStream** out) {
    if (out == nullptr) return kErrInvalidArg;
    *out = nullptr;
    if (block == nullptr) {
        // With no block given, the stream starts on an empty one. Nobody else holds that handle,
        // so the stream must own it whatever the caller passed for deleteOnRelease.
        block = globalAlloc(kGmemZeroInit, 0);
        if (block == nullptr) return kErrOutOfMemory;
        deleteOnRelease = true;
    } else if (globalSize(block) == 0 && globalLock(block) == nullptr) {
        return kErrInvalidArg;
    } else {
        globalUnlock(block);
    }
    auto* s = new (std::nothrow) GlobalStream(block, deleteOnRelease);
    if (s == nullptr) return kErrOutOfMemory;
    *out = s;
    return kOk;
}

// Frees what the medium carries, then resets it, so a second call finds nothing to free. When
// releaseObject is set, that object is responsible for the storage and the handle or stream is not
// released here as well.
void releaseStgMedium(StgMedium* m) {
    if (m == nullptr) return;
    if (m->releaseObject != nullptr) {
        m->releaseObject->release();
    } else if (m->tymed == kTymedHGlobal && m->global != nullptr) {
        globalFree(m->global);
    } else if (m->tymed == kTymedIStream && m->stream != nullptr) {
        m->stream->release();
    }
    *m = StgMedium{};
}

// ---- the standard enumerator ----

namespace {

// The device's own size field says how many bytes to copy, as the structure varies in length. A
// null result means either no device or a failed allocation.
TargetDevice* copyDevice(const TargetDevice* from) {
    if (from == nullptr) return nullptr;
    auto* to = static_cast<TargetDevice*>(coTaskMemAlloc(from->size));
    if (to != nullptr) std::memcpy(to, from, from->size);
    return to;
}

// Walks a private list of formats. Each target device in the list is the enumerator's own task
// memory, so the list does not depend on the caller's structures.
class FormatEnumerator final : public IEnumFormatEtc {
public:
    HResult queryInterface(const Guid& iid, void** out) override {
        if (out == nullptr) return kErrInvalidArg;
        *out = (iid == kIidUnknown || iid == kIidEnumFormatEtc) ? this : nullptr;
        if (*out == nullptr) return kErrNoInterface;
        addRef();
        return kOk;
    }
    uint32_t addRef() override { return ++refs_; }
    uint32_t release() override {
        if (--refs_ > 0) return refs_;
        // FormatEtc is copied as a plain structure here, so its device has to be freed by hand
        // before the vector goes.
        for (FormatEtc& f : formats_) coTaskMemFree(f.targetDevice);
        delete this;
        return 0;
    }
    HResult next(uint32_t count, FormatEtc* out, uint32_t* fetched) override {
        if (out == nullptr) return kErrInvalidArg;
        uint32_t n = 0;
        while (n < count && index_ < formats_.size()) {
            out[n] = formats_[index_++];
            // Right after the assignment the entry shares the enumerator's device. It gets a copy
            // of its own, which the caller frees with coTaskMemFree; sharing would lead to a
            // double free on release.
            out[n].targetDevice = copyDevice(out[n].targetDevice);
            ++n;
        }
        if (fetched != nullptr) *fetched = n;
        return n == count ? kOk : kFalse;
    }
    HResult skip(uint32_t count) override {
        // The index never passes the list's size, so this cannot wrap. With one format left,
        // skip(5) moves by 1 and returns kFalse.
        const size_t left = formats_.size() - index_;
        const size_t n = count < left ? count : left;
        index_ += n;
        return n == count ? kOk : kFalse;
    }
    HResult reset() override {
        index_ = 0;
        return kOk;
    }
    HResult clone(IEnumFormatEtc** out) override {
        if (out == nullptr) return kErrInvalidArg;
        IEnumFormatEtc* copy = nullptr;
        HResult r = createFormatEnumerator(uint32_t(formats_.size()), formats_.data(), &copy);
        if (r != kOk) return r;
        // The cast holds because createFormatEnumerator builds this very class. The copy then
        // continues from the same place, but the two move independently.
        static_cast<FormatEnumerator*>(copy)->index_ = index_;
        *out = copy;
        return kOk;
    }
    std::vector<FormatEtc> formats_;

private:
    ~FormatEnumerator() = default;
    uint32_t refs_ = 1;
    size_t index_ = 0;
};

}  // namespace

HResult createFormatEnumerator(uint32_t count, const FormatEtc* formats, IEnumFormatEtc** out) {
    if (out == nullptr || (count > 0 && formats == nullptr)) return kErrInvalidArg;
    *out = nullptr;
    auto* e = new (std::nothrow) FormatEnumerator;
    if (e == nullptr) return kErrOutOfMemory;
    for (uint32_t i = 0; i < count; ++i) {
        // The caller's array and devices are only read, and may be changed or freed once this
        // returns.
        FormatEtc f = formats[i];
        f.targetDevice = copyDevice(formats[i].targetDevice);
        e->formats_.push_back(f);
    }
    *out = e;
    return kOk;
}

// ---- initialisation and external locks ----

namespace {
// Kept per thread, so initialising one thread leaves the others uninitialised.
thread_local int tOleCount = 0;
std::mutex gLocksLock;
std::unordered_map<IUnknown*, int>& externalLocks() {
    static std::unordered_map<IUnknown*, int> map;
    return map;
}
}  // namespace

// kOk for the thread's first call and kFalse for nested ones; both add to the count and need a
// matching oleUninitialize.
HResult oleInitialize() { return tOleCount++ == 0 ? kOk : kFalse; }
void oleUninitialize() {
    if (tOleCount > 0) --tOleCount;
}
int oleInitCount() { return tOleCount; }

HResult coLockObjectExternal(IUnknown* object, bool lock, bool lastUnlockReleases) {
    if (object == nullptr) return kErrInvalidArg;
    {
        std::lock_guard<std::mutex> hold(gLocksLock);
        // Indexing inserts a zero entry for an unknown object, which is why the unlock path erases
        // it again. Entries that stay have a count of at least 1.
        int& n = externalLocks()[object];
        if (lock) {
            ++n;
        } else {
            if (n == 0) {
                externalLocks().erase(object);
                // No lock is held, so no reference is given back; releasing here would take one
                // that belongs to someone else.
                return kOk;
            }
            if (--n == 0) externalLocks().erase(object);
        }
    }
    // Called after the mutex is dropped, because the object's own code runs here and may call back
    // into this function.
    if (lock) object->addRef();
    else object->release();
    (void)lastUnlockReleases;
    return kOk;
}

// ---- bitmaps ----

BitmapHandle createBitmap(int width, int height, const uint32_t* pixels) {
    if (width <= 0 || height <= 0 || pixels == nullptr) return nullptr;
    auto* b = new (std::nothrow) BitmapObject{width, height, {}};
    if (b == nullptr) return nullptr;
    // The pixels are copied, width times height of them without row padding. Widening before the
    // multiplication matters: 50000 by 50000 does not fit in a 32-bit int.
    b->pixels.assign(pixels, pixels + size_t(width) * size_t(height));
    return b;
}

void deleteBitmap(BitmapHandle bitmap) { delete bitmap; }

namespace testing {
// With skip 0 the next allocation fails, with 2 the third one does, and a negative number switches
// the failure off.
void failGlobalAllocAfter(int skip) {
    std::lock_guard<std::mutex> hold(faults().lock);
    faults().globalSkip = skip;
}
void failTaskAllocAfter(int skip) {
    std::lock_guard<std::mutex> hold(faults().lock);
    faults().taskSkip = skip;
}
}  // namespace testing

}  // namespace platform::ole

/*
 * Supplies the building blocks that the rest of the driver stands on: intrusive lists, tagged
 * non-paged memory, locks and waits, byte queues, and names for traces. The lower pieces carry the
 * upper ones: the allocation helpers back the spin lock holder, and the holder guards the client
 * list and the two rings, while the FIFO takes no lock. Spin locks here are not recursive, so a
 * method with a lockHeld argument must be told true when its caller already has the lock. The os
 * functions wrap the same primitives for callers that work with handles and status codes.
 */
#include "drivers/usbaudio/Support.h"

#include <algorithm>
#include <cfenv>
#include <cstring>

#include "driverprotocol/DeviceControl.h"
#include "driverprotocol/Protocol.h"
#include "platform/kernel/KernelSim.h"

namespace usbaudio {

// ---- lists ----

void listInit(ListEntry* head) {
    // An empty list is a head that points at itself both ways. Inserting relies on this and makes
    // no null tests, so the head must be set up first.
    head->next = head->previous = head;
}

// Null neighbours are tolerated and the entry's own links are nulled at the end, so unlinking the
// same entry a second time changes nothing.
ListEntry* listUnlink(ListEntry* entry) {
    if (entry->previous) {
        entry->previous->next = entry->next;
    }
    if (entry->next) {
        entry->next->previous = entry->previous;
    }
    entry->next = entry->previous = nullptr;
    return entry;
}

// The entry must not be on a list already: its links are overwritten without mending its former
// neighbours.
void listInsertHead(ListEntry* head, ListEntry* entry) {
    entry->next = head->next;
    entry->previous = head;
    // Has to come before head->next changes, while that still names the old first entry.
    head->next->previous = entry;
    head->next = entry;
}

void listInsertTail(ListEntry* head, ListEntry* entry) {
    entry->previous = head->previous;
    entry->next = head;
    head->previous->next = entry;
    head->previous = entry;
}

// Returns null for an empty list. Otherwise the entry comes back with both links nulled.
ListEntry* listRemoveHead(ListEntry* head) {
    if (head->next == head) {
        return nullptr;
    }
    return listUnlink(head->next);
}

// Moves the run from first up to, but not including, last in front of where. The run must hold at
// least one entry. With A B C D, first B, last D and where A, the result is B C A D.
ListEntry* listSplice(ListEntry* where, ListEntry* first, ListEntry* last, bool linkFront) {
    if (where == first) {
        return where;
    }
    // Taken before the gap is closed, because last->previous is about to change.
    ListEntry* lastMoved = last->previous;
    // Close the gap in the source list.
    first->previous->next = last;
    // Must precede the reading of where's predecessor: if where is last, that predecessor is right
    // only once the gap is closed.
    last->previous = first->previous;
    // Put the run in front of where.
    ListEntry* before = where->previous;
    // With linkFront false the predecessor's next still skips the run, so a forward walk finds the
    // run only after the caller has set that link.
    if (linkFront) {
        before->next = first;
    }
    first->previous = before;
    lastMoved->next = where;
    where->previous = lastMoved;
    return where;
}

// ---- allocation ----

void* allocateZeroed(size_t size) {
    // ExAllocatePool2 returns zeroed memory, and callers count on the null links and zero counts
    // this gives. A size of zero yields null, just like a failed allocation.
    return size ? ExAllocatePool2(POOL_FLAG_NON_PAGED, size, kPoolTag) : nullptr;
}

// Memory must go back under the tag it was taken with: allocateZeroed pairs with this function,
// allocateObject with freeObject. Null is ignored, so error paths can free whatever they have.
void freeAllocation(void* p) {
    if (p) {
        ExFreePoolWithTag(p, kPoolTag);
    }
}

void* allocateObject(size_t size) {
    return size ? ExAllocatePool2(POOL_FLAG_NON_PAGED, size, kObjectTag) : nullptr;
}

void freeObject(void* p) {
    if (p) {
        ExFreePoolWithTag(p, kObjectTag);
    }
}

// ---- segment copy ----

uint32_t copyFromSegments(SegmentCursor& c, uint8_t* destination, uint32_t wanted) {
    // The remaining count must not exceed the bytes left in the segments, because the loop has no
    // other test for the last segment.
    const uint32_t total = std::min(wanted, c.remaining);
    uint32_t done = 0;
    while (done < total) {
        // A used-up segment is left only when more bytes are wanted, so a copy ending exactly on a
        // boundary does not step past the last segment. Empty segments are skipped the same way.
        if (c.offset >= c.segment->length) {
            ++c.segment;
            c.offset = 0;
            continue;
        }
        // With 10 bytes wanted from segments of 6 and 8, the first pass copies 6 and the second 4,
        // leaving the offset at 4.
        const uint32_t n = std::min(total - done, c.segment->length - c.offset);
        std::memcpy(destination + done, c.segment->data + c.offset, n);
        c.offset += n;
        done += n;
    }
    c.remaining -= done;
    return done;
}

// ---- spin lock holder ----

SpinLockHolder::~SpinLockHolder() {
    freeAllocation(lock_);
}

// A repeated call keeps the existing lock, so one that may be held is not initialised again. False
// means there was no memory.
bool SpinLockHolder::create() {
    if (!lock_) {
        lock_ = static_cast<KSPIN_LOCK*>(allocateZeroed(sizeof(KSPIN_LOCK)));
        if (lock_) {
            KeInitializeSpinLock(lock_);
        }
    }
    return lock_ != nullptr;
}

// Without a lock, acquire and release do nothing, so create must have succeeded before they
// exclude anyone.
void SpinLockHolder::acquire() {
    if (lock_) {
        KIRQL old;
        KeAcquireSpinLock(lock_, &old);
        // The old level passes through a local and is stored only once the lock is owned. Writing
        // savedIrql_ directly would let a waiting processor overwrite the level that the owner
        // still has to restore.
        savedIrql_ = old;
    }
}

void SpinLockHolder::release() {
    if (lock_) {
        KeReleaseSpinLock(lock_, savedIrql_);
    }
}

// ---- the openers' list ----

ClientList::ClientList() {
    lock_.create();
}

// Frees the nodes only; the client items they point to are left alone.
ClientList::~ClientList() {
    lock_.acquire();
    for (Node* n = head_; n;) {
        Node* next = n->next;
        freeAllocation(n);
        n = next;
    }
    head_ = tail_ = nullptr;
    count_ = 0;
    lock_.release();
}

// Duplicates are not checked: an item added twice has two nodes and needs two removals. The
// allocation happens before the lock is taken, so the time at raised IRQL stays short.
void ClientList::add(ClientItem* item) {
    auto* n = static_cast<Node*>(allocateZeroed(sizeof(Node)));
    if (!n) {
        return;
    }
    n->item = item;
    lock_.acquire();
    // The node's next is already null from the zeroed allocation, as the new tail requires.
    n->previous = tail_;
    if (tail_) {
        tail_->next = n;
    } else {
        head_ = n;
    }
    tail_ = n;
    ++count_;
    lock_.release();
}

// The returned node can be relied on only while the lock stays held, since remove may free it.
// That is why remove takes the lock itself, passes true here and keeps the lock until the node is
// unlinked.
ClientList::Node* ClientList::findNode(ClientItem* item, bool lockHeld) {
    if (!lockHeld) {
        lock_.acquire();
    }
    Node* n = head_;
    while (n && n->item != item) {
        n = n->next;
    }
    if (!lockHeld) {
        lock_.release();
    }
    return n;
}

// Searches from the oldest entry, so if two items share an id the one added first wins. Null means
// no match.
ClientItem* ClientList::findByApplicationId(uint32_t id, bool lockHeld) {
    if (!lockHeld) {
        lock_.acquire();
    }
    ClientItem* found = nullptr;
    for (Node* n = head_; n; n = n->next) {
        if (n->item && n->item->applicationId() == id) {
            found = n->item;
            break;
        }
    }
    if (!lockHeld) {
        lock_.release();
    }
    return found;
}

uint32_t ClientList::count(bool lockHeld) {
    if (!lockHeld) {
        lock_.acquire();
    }
    const uint32_t c = count_;
    if (!lockHeld) {
        lock_.release();
    }
    return c;
}

void ClientList::remove(ClientItem* item) {
    lock_.acquire();
    Node* n = findNode(item, true);
    // A node at either end has no neighbour there, so head_ or tail_ is updated instead; removing
    // the sole node sets both to null.
    if (n) {
        (n->previous ? n->previous->next : head_) = n->next;
        (n->next ? n->next->previous : tail_) = n->previous;
        --count_;
    }
    lock_.release();
    // Freed after the lock is dropped, when the list no longer reaches the node. It is null if the
    // item was not listed.
    freeAllocation(n);
}

// ---- floating point ----

FloatingPointGuard::FloatingPointGuard() : status_(KeSaveFloatingPointState(&save_)) {}

// If the constructor could not save the state there is nothing to restore, and the flags are not
// examined either.
FloatingPointGuard::~FloatingPointGuard() {
    if (!NT_SUCCESS(status_)) {
        return;
    }
    // The flags must be read before the restore, which brings back the saved state and the earlier
    // flags with it.
    const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
    if (raised & FE_INVALID) {
        USBAUDIO_TRACE("floating point: invalid operation\n");
    }
    if (raised & FE_DIVBYZERO) {
        USBAUDIO_TRACE("floating point: zero divide\n");
    }
    if (raised & FE_OVERFLOW) {
        USBAUDIO_TRACE("floating point: overflow\n");
    }
    if (raised & FE_UNDERFLOW) {
        USBAUDIO_TRACE("floating point: underflow\n");
    }
    KeRestoreFloatingPointState(&save_);
}

// ---- byte ring ----

ByteRing::~ByteRing() {
    if (valid_) {
        freeAllocation(data_);
    }
}

// Returns false if storage already exists or the lock cannot be made. The size must be a power of
// two because positions wrap by masking: 4096 gives the mask 0xFFF, while 3000 gets no storage and
// leaves valid_ false, which the transfer methods test.
bool ByteRing::init(uint32_t size) {
    if (valid_ || !lock_.create()) {
        return false;
    }
    if (size != 0 && (size & (size - 1)) == 0) {
        used_ = readPos_ = writePos_ = 0;
        size_ = size;
        mask_ = size - 1;
        data_ = static_cast<uint8_t*>(allocateZeroed(size));
        valid_ = data_ != nullptr;
    }
    return true;
}

// The caller holds the lock and keeps from below size_. With size 16, from 14 and length 5, two
// bytes come from the end and three from the start.
void ByteRing::copyOut(uint32_t from, uint32_t length, uint8_t* destination) const {
    const uint32_t first = std::min(length, size_ - from);
    std::memcpy(destination, data_ + from, first);
    std::memcpy(destination + first, data_, length - first);
}

// All or nothing: the result is either length or 0, so a message is not stored in part.
uint32_t ByteRing::write(uint32_t length, const uint8_t* source) {
    if (!valid_ || !source || length == 0) {
        return 0;
    }
    lock_.acquire();
    uint32_t written = 0;
    // Strictly less, so one byte or more stays free: an empty ring of 16 takes at most 15 bytes.
    if (length < size_ - used_) {
        const uint32_t first = std::min(length, size_ - writePos_);
        std::memcpy(data_ + writePos_, source, first);
        std::memcpy(data_, source + first, length - first);
        used_ += length;
        writePos_ = (writePos_ + length) & mask_;
        written = length;
    }
    lock_.release();
    return written;
}

uint32_t ByteRing::read(uint32_t length, uint8_t* destination) { return take(length, destination, true); }

uint32_t ByteRing::peek(uint32_t length, uint8_t* destination) { return take(length, destination, false); }

// Backs both read and peek. A request for more than is stored copies nothing and returns 0 instead
// of a short count.
uint32_t ByteRing::take(uint32_t length, uint8_t* destination, bool consume) {
    // The fill is compared under the lock: the writer may be at it.
    if (!valid_ || !destination || length == 0) {
        return 0;
    }
    lock_.acquire();
    uint32_t n = 0;
    if (length <= used_) {
        copyOut(readPos_, length, destination);
        if (consume) {
            used_ -= length;
            readPos_ = (readPos_ + length) & mask_;
        }
        n = length;
    }
    lock_.release();
    return n;
}

// This is the raw number of unused bytes; write accepts only lengths below it. Without the lock
// held by the caller, the figure may be out of date on return.
uint32_t ByteRing::freeSpace(bool lockHeld) {
    if (!valid_) {
        return 0;
    }
    if (!lockHeld) {
        lock_.acquire();
    }
    const uint32_t f = size_ - used_;
    if (!lockHeld) {
        lock_.release();
    }
    return f;
}

void ByteRing::reset(bool lockHeld) {
    if (!lockHeld) {
        lock_.acquire();
    }
    used_ = readPos_ = writePos_ = 0;
    if (!lockHeld) {
        lock_.release();
    }
}

// Looks without consuming, so the caller can size a buffer and then read the whole message. The
// length word is little-endian: bytes 0x10 0x01 give 272, hence a message of 280 bytes.
bool ByteRing::nextMessageSize(uint32_t* size) {
    if (!valid_ || !size) {
        return false;
    }
    lock_.acquire();
    bool ok = false;
    if (used_ > 7) {
        // The length word may straddle the end of the storage.
        const uint32_t l = data_[readPos_] | static_cast<uint32_t>(data_[(readPos_ + 1) & mask_]) << 8;
        // A message is reported only once all its bytes are in the ring.
        if (used_ >= l + 8) {
            *size = l + 8;
            ok = true;
        }
    }
    lock_.release();
    return ok;
}

// ---- MIDI ring ----

uint32_t MidiByteRing::write(uint32_t length, const uint8_t* source) {
    if (!valid_ || !source || length == 0) {
        return 0;
    }
    lock_.acquire();
    uint32_t written = 0;
    if (length < size_ - used_) {
        // Bytes go in singly so that those with the top bit set, the MIDI status bytes, can be
        // counted. The read method subtracts them again, which keeps statusBytes_ equal to what is
        // stored.
        for (uint32_t i = 0; i < length; ++i) {
            data_[writePos_] = source[i];
            writePos_ = (writePos_ + 1) & mask_;
            statusBytes_ += (source[i] & 0x80) ? 1 : 0;
        }
        used_ += length;
        written = length;
    }
    lock_.release();
    return written;
}

// Short reads are allowed, unlike in the base ring: asking for 10 bytes with 3 stored returns 3.
uint32_t MidiByteRing::read(uint32_t length, uint8_t* destination) {
    if (!valid_ || !destination) {
        return 0;
    }
    lock_.acquire();
    uint32_t n = 0;
    while (n < length && used_ > 0) {
        const uint8_t b = data_[readPos_];
        destination[n++] = b;
        readPos_ = (readPos_ + 1) & mask_;
        --used_;
        statusBytes_ -= (b & 0x80) ? 1 : 0;
    }
    lock_.release();
    return n;
}

// Clamps to the stored bytes; neither the read position nor statusBytes_ changes.
uint32_t MidiByteRing::peek(uint32_t length, uint8_t* destination) {
    if (!valid_ || !destination) {
        return 0;
    }
    lock_.acquire();
    const uint32_t n = std::min(length, used_);
    copyOut(readPos_, n, destination);
    lock_.release();
    return n;
}

void MidiByteRing::reset(bool lockHeld) {
    ByteRing::reset(lockHeld);
    statusBytes_ = 0;
}

// ---- byte FIFO ----

ByteFifo::~ByteFifo() {
    release();
}

// The storage stays the caller's and only the header is allocated, so release frees the header and
// leaves the data.
bool ByteFifo::attachData(uint8_t* data, uint32_t size) {
    release();
    auto* h = static_cast<FifoHeader*>(allocateZeroed(sizeof(FifoHeader)));
    if (!data || !h) {
        freeAllocation(h);
        return false;
    }
    *h = {size, 0, 0};
    data_ = data;
    header_ = h;
    ownsHeader_ = true;
    initialised_ = true;
    return true;
}

// Header and storage both stay the caller's and must outlive the attachment. The header is
// overwritten, so positions it held before are lost.
bool ByteFifo::attach(FifoHeader* header, uint8_t* data, uint32_t size) {
    release();
    if (!header || !data) {
        return false;
    }
    *header = {size, 0, 0};
    header_ = header;
    data_ = data;
    initialised_ = true;
    return true;
}

// Keeps both blocks or neither. A size of 0 fails, because allocateZeroed returns null for it.
bool ByteFifo::create(uint32_t size) {
    release();
    auto* d = static_cast<uint8_t*>(allocateZeroed(size));
    auto* h = static_cast<FifoHeader*>(allocateZeroed(sizeof(FifoHeader)));
    if (!d || !h) {
        freeAllocation(d);
        freeAllocation(h);
        return false;
    }
    *h = {size, 0, 0};
    data_ = d;
    header_ = h;
    ownsData_ = ownsHeader_ = true;
    initialised_ = true;
    return true;
}

// Frees only what this object allocated. The attach and create calls run it first, so attaching
// again drops the earlier buffers.
void ByteFifo::release() {
    if (ownsData_) {
        freeAllocation(data_);
        data_ = nullptr;
    }
    if (ownsHeader_) {
        freeAllocation(header_);
        header_ = nullptr;
    }
    ownsData_ = ownsHeader_ = false;
    initialised_ = false;
}

// Equal positions mean empty, so one byte is kept unused to tell full apart. With size 8, read 0
// and write 7 is full, and so is read 3 and write 2. The signed 64-bit copies let the differences
// go negative.
bool ByteFifo::isFull() const {
    if (!header_) {
        return false;
    }
    const int64_t r = header_->readPos, w = header_->writePos, s = header_->size;
    return r - w == 1 || w - r == s - 1;
}

bool ByteFifo::isEmpty() const {
    return header_ && header_->readPos == header_->writePos;
}

// Discards the contents by moving the read position only; the writer's position is untouched.
void ByteFifo::flush() {
    if (header_) {
        header_->readPos = header_->writePos;
    }
}

uint32_t ByteFifo::write(uint32_t length, const uint8_t* source) {
    if (!initialised_ || length == 0 || !source || !data_ || !header_ || isFull()) {
        return 0;
    }
    const uint32_t r = header_->readPos, w = header_->writePos, s = header_->size;
    if (w > s || r > s) {
        return 0;  // a header written by someone else gone wrong
    }
    // Here the free space is one unbroken stretch, ending before the read position, or one byte
    // short of the end when the reader is at 0. Size 8, read 0 and write 5 leaves 2 bytes.
    if (r > w || r == 0) {
        const uint32_t free = r > w ? r - w - 1 : s - w - 1;
        if (length > free) {
            return 0;
        }
        std::memcpy(data_ + w, source, length);
        header_->writePos = w + length;
        return length;
    }
    // With size 8, read 4 and write 6, five bytes go in as 2 at the end and 3 at the start, and
    // writePos becomes 3. Six would need 4 at the start, which would reach the reader, so they are
    // refused.
    const uint32_t first = std::min(length, s - w);
    const uint32_t rest = length - first;
    if (rest > r - 1) {
        return 0;
    }
    std::memcpy(data_ + w, source, first);
    header_->writePos = w + first;
    // A write that exactly reaches the end leaves writePos equal to size, not 0. The next one then
    // finds first equal to 0 and begins at the start.
    if (rest > 0 || first == 0) {
        std::memcpy(data_, source + first, rest);
        header_->writePos = rest;
    }
    return length;
}

// Returns what is there, up to length, whereas write takes a request whole or not at all.
uint32_t ByteFifo::read(uint32_t length, uint8_t* destination) {
    if (!initialised_ || isEmpty() || length == 0 || !destination || !header_) {
        return 0;
    }
    const uint32_t r = header_->readPos, w = header_->writePos, s = header_->size;
    if (w > s || r > s) {
        return 0;
    }
    if (r < w) {
        const uint32_t n = std::min(length, w - r);
        std::memcpy(destination, data_ + r, n);
        header_->readPos = r + n;
        return n;
    }
    // The read position may also rest at size, which leaves nothing before the end. With size 8,
    // read 6, write 2 and length 10, two bytes come from each part and readPos becomes 2.
    const uint32_t first = r == s ? 0 : std::min(length, s - r);
    const uint32_t second = std::min(length - first, w);
    std::memcpy(destination, data_ + r, first);
    header_->readPos = r + first;
    if (second > 0 || first == 0) {
        std::memcpy(destination + first, data_, second);
        header_->readPos = second;
    }
    return first + second;
}

// ---- events and timers ----

bool KernelEvent::init() {
    // A notification event stays signalled after a successful wait until clear is called, so one
    // set can release several waiters.
    KeInitializeEvent(&event_, NotificationEvent, FALSE);
    return true;
}

void KernelEvent::set() {
    KeSetEvent(&event_, IO_NO_INCREMENT, FALSE);
}

void KernelEvent::clear() {
    KeClearEvent(&event_);
}

// Negative times are relative and count 100 ns units: 5 ms becomes -50000, and 0 merely polls.
bool KernelEvent::wait(uint32_t milliseconds) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    return KeWaitForSingleObject(&event_, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
}

bool KernelTimer::init() {
    KeInitializeTimer(&timer_);
    return true;
}

// True means the timer was already pending and has been re-armed; it is no sign of success. Expiry
// runs no DPC and is seen through isSignalled.
bool KernelTimer::set(uint32_t milliseconds) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    return KeSetTimer(&timer_, due, nullptr) != 0;
}

bool KernelTimer::isSignalled() {
    return KeReadStateTimer(&timer_) != 0;
}

// True only if the timer was still pending.
bool KernelTimer::cancel() {
    return KeCancelTimer(&timer_) != 0;
}

// ---- synchronisation layer ----

LONG osAtomicIncrement(LONG volatile* p) {
    return InterlockedIncrement(p);
}

LONG osAtomicDecrement(LONG volatile* p) {
    return InterlockedDecrement(p);
}

// On success the caller owns the holder and hands it back through osSpinLockDestroy.
int osSpinLockCreate(SpinLockHolder** out) {
    auto* h = new SpinLockHolder;
    if (!h->create()) {
        delete h;
        *out = nullptr;
        return kOsNoMemory;
    }
    *out = h;
    return kOsOk;
}

void osSpinLockDestroy(SpinLockHolder*& lock) {
    delete lock;
    lock = nullptr;
}

int osSpinLockAcquire(SpinLockHolder*& lock) {
    if (!lock || !lock->exists()) {
        return kOsNoLock;
    }
    lock->acquire();
    return kOsOk;
}

void osSpinLockRelease(SpinLockHolder*& lock) {
    if (lock) {
        lock->release();
    }
}

int osMutexCreate(OsMutex& m) {
    m.mutex = static_cast<KMUTEX*>(allocateZeroed(sizeof(KMUTEX)));
    m.holdCount = 0;
    if (!m.mutex) {
        return kOsNoMemory;
    }
    KeInitializeMutex(m.mutex, 0);
    return kOsOk;
}

int osMutexDestroy(OsMutex& m) {
    freeAllocation(m.mutex);
    m.mutex = nullptr;
    return kOsOk;
}

// A wait of -1 has no limit. With no kernel mutex the answer is kOsOk as well, so that result
// alone does not prove exclusion.
int osMutexAcquire(OsMutex& m, int32_t milliseconds) {
    if (!m.mutex) {
        return kOsOk;
    }
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    const NTSTATUS s = KeWaitForSingleObject(m.mutex, Executive, KernelMode, FALSE,
                                             milliseconds == -1 ? nullptr : &timeout);
    if (s == STATUS_SUCCESS) {
        // Changed only while the mutex is owned: raised after the wait and lowered before
        // KeReleaseMutex. The owning thread may take a kernel mutex again, so the count can pass
        // 1.
        ++m.holdCount;
        return kOsOk;
    }
    return s == STATUS_TIMEOUT ? kOsTimeout : kOsFailure;
}

int osMutexRelease(OsMutex& m) {
    if (!m.mutex) {
        return kOsOk;
    }
    NT_ASSERT(m.holdCount > 0);
    --m.holdCount;
    KeReleaseMutex(m.mutex, FALSE);
    return kOsOk;
}

// A limit of 0 selects 1000. Without memory the handle is null, which wait, release and destroy
// accept.
void osSemaphoreCreate(KSEMAPHORE** out, LONG initialCount, LONG limit) {
    *out = static_cast<KSEMAPHORE*>(allocateZeroed(sizeof(KSEMAPHORE)));
    if (*out) {
        KeInitializeSemaphore(*out, initialCount, limit == 0 ? 1000 : limit);
    }
}

void osSemaphoreDestroy(KSEMAPHORE*& semaphore) {
    freeAllocation(semaphore);
    semaphore = nullptr;
}

void osSemaphoreWait(KSEMAPHORE*& semaphore) {
    if (!semaphore) {
        return;
    }
    const NTSTATUS s = KeWaitForSingleObject(semaphore, Executive, KernelMode, FALSE, nullptr);
    if (s != STATUS_SUCCESS) {
        USBAUDIO_TRACE("semaphore wait: 0x%08x\n", static_cast<unsigned>(s));
    }
}

void osSemaphoreRelease(KSEMAPHORE*& semaphore) {
    if (!semaphore) {
        return;
    }
    // KeReleaseSemaphore raises an error if the count would pass its limit. Here that arrives as a
    // C++ exception, which is traced and goes no further.
    try {
        const LONG previous = KeReleaseSemaphore(semaphore, SEMAPHORE_INCREMENT, 1, FALSE);
        if (previous > 1) {
            USBAUDIO_TRACE("semaphore count was %d\n", previous);
        }
    } catch (const platform::kernel::KernelException& e) {
        USBAUDIO_TRACE("semaphore release beyond its limit: 0x%08x\n", static_cast<unsigned>(e.status));
    }
}

// ---- trace names ----

const char* clientKindName(uint32_t kind) {
    switch (kind) {
    case 0: return "AUDIO_CLIENT_ASIO";
    case 1: return "AUDIO_CLIENT_AVSTREAM";
    case 2: return "AUDIO_CLIENT_FAUX";
    default: return "Unknown client";
    }
}

const char* streamStateName(uint32_t state) {
    switch (state) {
    case 0: return "StreamIdle";
    case 1: return "StreamStarting";
    case 2: return "StreamStreaming";
    case 3: return "StreamFailure";
    default: return "Unknown state";
    }
}

const char* avstreamMessageName(uint32_t id) {
    return internal::avstreamMessageName(id);
}

const char* avstreamPinName(uint32_t pin) {
    return internal::avstreamPinName(pin);
}

const char* vuvizuviviMessageName(uint32_t id) {
    return vuvizuvivi::messageName(id);
}

const char* deviceControlName(uint32_t code) {
    return devicecontrol::deviceControlName(code);
}

// Only the low byte is used and it must be a bare index from 0 to 15: 0x109 gives the name for 9,
// while 0x19 gives "unknown".
const char* midiCodeIndexName(uint32_t value) {
    static const char* const names[16] = {
        "Miscellaneous function codes (future)",
        "Cable events (future)",
        "2 byte System Common message",
        "3 byte System Common message",
        "SysEx start/continue",
        "1 byte System Common message/SysEx ends with following 1 byte",
        "SysEx ends with following 2 bytes",
        "SysEx ends with following 3 bytes",
        "Note off",
        "Note on",
        "Poly keypress",
        "Control change",
        "Program change",
        "Channel pressure",
        "PitchBend change",
        "Single Byte",
    };
    const uint32_t cin = value & 0xFF;
    return cin < 16 ? names[cin] : "unknown";
}

// The numbering follows WDF_POWER_DEVICE_STATE, where D0 is 1 and not 0.
const char* PowerStateName(uint32_t state) {
    switch (state) {
    case 0: return "WdfPowerDeviceInvalid";
    case 1: return "WdfPowerDeviceD0";
    case 2: return "WdfPowerDeviceD1";
    case 3: return "WdfPowerDeviceD2";
    case 4: return "WdfPowerDeviceD3";
    case 5: return "WdfPowerDeviceD3Final";
    case 6: return "WdfPowerDevicePrepareForHibernation";
    case 7: return "PowerDeviceMaximum";
    default: return "UnKnown Device Power State";
    }
}

}  // namespace usbaudio

#pragma once

// Small kernel-mode building blocks of the USB audio driver: list
// primitives, zero-filled allocation, a segment copy, the spin-lock holder,
// the openers' list, the floating-point guard, byte rings, the byte FIFO,
// event and timer wrappers, the synchronisation layer and the trace names.
// Nothing here knows about USB or audio.

#include <cstdint>

#include "platform/kernel/Kernel.h"

namespace usbaudio {

// Pool tags as their bytes read in memory: "JxD2" and "JxD+".
constexpr ULONG kPoolTag = 0x3244784A;
constexpr ULONG kObjectTag = 0x2B44784A;

// ---- lists ----

struct ListEntry {
    ListEntry* next;
    ListEntry* previous;
};
void listInit(ListEntry* head);
ListEntry* listUnlink(ListEntry* entry);
void listInsertHead(ListEntry* head, ListEntry* entry);
void listInsertTail(ListEntry* head, ListEntry* entry);
ListEntry* listRemoveHead(ListEntry* head);
// Moves [first, last) in front of where; with linkFront false the link from
// where's old predecessor to first is left to the caller.
ListEntry* listSplice(ListEntry* where, ListEntry* first, ListEntry* last, bool linkFront);

// ---- allocation ----

void* allocateZeroed(size_t size);
void freeAllocation(void* p);
void* allocateObject(size_t size);
void freeObject(void* p);

// Objects the driver creates with new come from non-paged pool, zero-filled.
struct PoolObject {
    static void* operator new(size_t size) { return allocateObject(size); }
    static void operator delete(void* p) { freeObject(p); }
};

// ---- segment copy ----

struct Segment {
    const uint8_t* data;
    uint32_t length;
};
struct SegmentCursor {
    const Segment* segment;
    uint32_t offset;
    uint32_t remaining;
};
uint32_t copyFromSegments(SegmentCursor& cursor, uint8_t* destination, uint32_t wanted);

// ---- spin lock holder ----

class SpinLockHolder {
public:
    virtual ~SpinLockHolder();
    bool create();
    void acquire();
    void release();
    bool exists() const { return lock_ != nullptr; }

private:
    KSPIN_LOCK* lock_ = nullptr;
    KIRQL savedIrql_ = PASSIVE_LEVEL;
};

// ---- the openers' list ----

// What the list needs of an item: its application id.
struct ClientItem {
    virtual ~ClientItem() = default;
    virtual uint32_t applicationId() const = 0;
};

class ClientList {
public:
    struct Node {
        ClientItem* item;
        Node* previous;
        Node* next;
    };
    ClientList();
    ~ClientList();
    void add(ClientItem* item);
    Node* findNode(ClientItem* item, bool lockHeld);
    ClientItem* findByApplicationId(uint32_t id, bool lockHeld);
    uint32_t count(bool lockHeld);
    void remove(ClientItem* item);
    // The first item (under the caller's lock), for walks.
    Node* head() const { return head_; }
    void lock() { lock_.acquire(); }
    void unlock() { lock_.release(); }

private:
    SpinLockHolder lock_;
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    uint32_t count_ = 0;
};

// ---- floating point ----

class FloatingPointGuard {
public:
    FloatingPointGuard();
    ~FloatingPointGuard();
    FloatingPointGuard(const FloatingPointGuard&) = delete;
    FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;
    NTSTATUS status() const { return status_; }

private:
    KFLOATING_SAVE save_;  // filled by the save in the constructor
    NTSTATUS status_;  // filled by the save in the constructor
};

// ---- byte rings ----

class ByteRing {
public:
    virtual ~ByteRing();
    virtual bool init(uint32_t size);
    virtual bool isValid() const { return valid_; }
    // All or nothing; refused unless length is strictly below the free space.
    virtual uint32_t write(uint32_t length, const uint8_t* source);
    virtual uint32_t read(uint32_t length, uint8_t* destination);
    virtual uint32_t peek(uint32_t length, uint8_t* destination);
    virtual uint32_t freeSpace(bool lockHeld);
    virtual uint32_t usedBytes() const { return used_; }
    virtual uint32_t capacity() const { return size_; }
    virtual void reset(bool lockHeld);

    // Framed messages: a u16 length L, then L + 6 bytes more.
    bool initMessageRing() { return init(65536); }
    bool nextMessageSize(uint32_t* size);

protected:
    void copyOut(uint32_t from, uint32_t length, uint8_t* destination) const;
    // All of length from the read position, or nothing; consume: read.
    uint32_t take(uint32_t length, uint8_t* destination, bool consume);
    bool valid_ = false;
    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t mask_ = 0;
    uint32_t used_ = 0;
    uint32_t readPos_ = 0;
    uint32_t writePos_ = 0;
    SpinLockHolder lock_;
};

class MidiByteRing : public ByteRing {
public:
    uint32_t write(uint32_t length, const uint8_t* source) override;
    uint32_t read(uint32_t length, uint8_t* destination) override;
    uint32_t peek(uint32_t length, uint8_t* destination) override;
    void reset(bool lockHeld) override;
    uint32_t statusBytes() const { return statusBytes_; }

private:
    uint32_t statusBytes_ = 0;
};

// ---- byte FIFO over a separate header ----

struct FifoHeader {
    uint32_t size;
    uint32_t readPos;
    uint32_t writePos;
};

class ByteFifo {
public:
    virtual ~ByteFifo();
    virtual bool attachData(uint8_t* data, uint32_t size);
    virtual bool attach(FifoHeader* header, uint8_t* data, uint32_t size);
    virtual bool create(uint32_t size);
    virtual void release();
    virtual uint32_t write(uint32_t length, const uint8_t* source);
    virtual uint32_t read(uint32_t length, uint8_t* destination);
    virtual bool isFull() const;
    virtual bool isEmpty() const;
    virtual void flush();

private:
    bool initialised_ = false;
    bool ownsData_ = false;
    bool ownsHeader_ = false;
    uint8_t* data_ = nullptr;
    FifoHeader* header_ = nullptr;
};

// ---- events and timers ----

class KernelEvent {
public:
    bool init();
    void set();
    void clear();
    bool wait(uint32_t milliseconds);  // 0 polls
    PKEVENT object() { return &event_; }

private:
    KEVENT event_{};
};

class KernelTimer {
public:
    bool init();
    bool set(uint32_t milliseconds);
    bool isSignalled();
    bool cancel();

private:
    KTIMER timer_{};
};

// ---- synchronisation layer (results: 0, -9 no memory, -43 no lock, -28 time-out, -1 failure) ----

constexpr int kOsOk = 0;
constexpr int kOsNoMemory = -9;
constexpr int kOsNoLock = -43;
constexpr int kOsTimeout = -28;
constexpr int kOsFailure = -1;

struct OsMutex {
    KMUTEX* mutex;
    int32_t holdCount;
};

LONG osAtomicIncrement(LONG volatile* p);
LONG osAtomicDecrement(LONG volatile* p);
int osSpinLockCreate(SpinLockHolder** out);
void osSpinLockDestroy(SpinLockHolder*& lock);
int osSpinLockAcquire(SpinLockHolder*& lock);
void osSpinLockRelease(SpinLockHolder*& lock);
int osMutexCreate(OsMutex& mutex);
int osMutexDestroy(OsMutex& mutex);
int osMutexAcquire(OsMutex& mutex, int32_t milliseconds);
inline int osMutexAcquireInfinite(OsMutex& mutex) { return osMutexAcquire(mutex, -1); }
int osMutexRelease(OsMutex& mutex);
void osSemaphoreCreate(KSEMAPHORE** out, LONG initialCount, LONG limit);
void osSemaphoreDestroy(KSEMAPHORE*& semaphore);
void osSemaphoreWait(KSEMAPHORE*& semaphore);
void osSemaphoreRelease(KSEMAPHORE*& semaphore);

// ---- trace names ----

const char* clientKindName(uint32_t kind);
const char* streamStateName(uint32_t state);
const char* avstreamMessageName(uint32_t id);
const char* avstreamPinName(uint32_t pin);
const char* vuvizuviviMessageName(uint32_t id);
const char* deviceControlName(uint32_t code);
const char* midiCodeIndexName(uint32_t value);
const char* PowerStateName(uint32_t state);

// Debug print under the driver's prefix.
#define USBAUDIO_TRACE(...) DbgPrint("usbaudio: " __VA_ARGS__)

}  // namespace usbaudio

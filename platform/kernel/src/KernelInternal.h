#pragma once

// The simulated kernel's shared insides: the per-thread state, the one lock
// of every dispatcher object, timer and DPC queue, and what several of its
// parts call.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/kernel/Kernel.h"

namespace platform::kernel {
namespace detail __attribute__((visibility("hidden"))) {

namespace clk = platform::clock;

// Dispatcher object types.
enum : int32_t {
    kEventNotification = 0,
    kEventSynchronization = 1,
    kMutex = 2,
    kSemaphore = 5,
    kThread = 6,
    kTimerNotification = 8,
    kTimerSynchronization = 9,
};

// Read on every spin lock and wait: the initial-exec model spares the
// general TLS lookup of a shared library (the library is linked, not opened).
extern __attribute__((tls_model("initial-exec"))) thread_local KIRQL tIrql;
extern __attribute__((tls_model("initial-exec"))) thread_local uint64_t tThreadId;
extern std::atomic<uint64_t> gNextThreadId;

inline uint64_t currentThreadId() {
    if (__builtin_expect(tThreadId == 0, 0)) {
        tThreadId = gNextThreadId.fetch_add(1);
    }
    return tThreadId;
}

void requireIrqlAtMost(KIRQL most, const char* call);

// A thread in an object wait: a change of one of its objects wakes it, and
// only it.
struct WaitBlock {
    std::condition_variable cv;
    PVOID* objects;
    ULONG count;
    bool woken = false;
    WaitBlock* prev = nullptr;
    WaitBlock* next = nullptr;
};

// An idle dispatch worker's own place to park, so new work wakes one worker
// rather than every idle one. Kept for good: a wake sent after the lock was
// let go may reach it after its worker ended.
struct IdleSlot {
    std::condition_variable cv;
    bool idle = false;
    bool woken = false;
};

// One lock for every dispatcher object, timer and DPC queue. A change wakes
// only the threads it concerns: the waiters on that object, or one idle
// dispatch worker for new work (none when a worker queued it: it looks
// again before it parks).
struct Dispatcher {
    std::mutex mutex;
    std::condition_variable threadsEnded;  // waitForSystemThreads
    WaitBlock* waiting = nullptr;
    uint64_t workGeneration = 0;
    int idleWorkers = 0;
    int pendingWakes = 0;  // workers woken for work that have not run yet
    std::vector<std::unique_ptr<IdleSlot>> slots;  // one per worker, by index
    // In simulated time one idle worker waits for the next timer; the rest
    // wait for work only, so a step of time wakes one of them.
    bool timerWatched = false;
    uint64_t watchedUntil = 0;
    std::set<KTIMER*> timers;
    std::deque<KDPC*> dpcs;
    std::vector<KDPC*> runningDpcs;  // a DPC never runs beside itself
    std::vector<KTIMER*> expiring;    // kept to spare an allocation per expiry
    std::deque<std::function<void()>> work;
    std::vector<std::thread> workers;
    bool stopping = false;
    int liveThreads = 0;
    std::set<void*> handles;  // open thread handles
};

Dispatcher& dispatcher();

// The object's state changed: its waiters test it again.
void wakeWaitersLocked(Dispatcher& d, DISPATCHER_HEADER* h);

// Timers due by now signal and queue their DPCs.
void expireTimersLocked(Dispatcher& d, uint64_t now);
uint64_t earliestTimerLocked(const Dispatcher& d);

// A wait's time-out as a deadline on the clock (kNever: none).
uint64_t deadlineFor(const LARGE_INTEGER* timeout);

}  // namespace detail
}  // namespace platform::kernel

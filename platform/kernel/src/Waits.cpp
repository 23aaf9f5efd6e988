// Dispatcher objects (events, mutexes, semaphores) and the waits on them.

#include "KernelInternal.h"

#include <algorithm>

#include "platform/clock/StepHook.h"
#include "platform/kernel/KernelSim.h"

using namespace platform::kernel;
using namespace platform::kernel::detail;

namespace {

// Runs waits on events, timers, mutexes and semaphores, and the calls that change those objects,
// with one dispatcher mutex guarding their state and the list of parked waits. A wait tests its
// objects through signalledLocked, consumes them through satisfyLocked under the same hold of the
// mutex, or links a WaitBlock into the list and parks. A call that may make an object ready
// changes its SignalState, then has wakeWaitersLocked flag the blocks naming that object. A woken
// thread owns nothing yet: it tests again and may park again. Objects must be initialized before
// they are waited on.
bool signalledLocked(DISPATCHER_HEADER* h) {
    if (h->Type == kMutex) {
        auto* m = reinterpret_cast<KMUTEX*>(h);
        return h->SignalState > 0 || m->OwnerThread == currentThreadId();
    }
    return h->SignalState > 0;
}

// Call only after signalledLocked returned true under the same lock. Notification events and
// timers fall to the default case and stay signalled for every waiter. A mutex counts down with
// each acquire by its owner: 1 is free, 0 is held once, -1 is held twice.
void satisfyLocked(DISPATCHER_HEADER* h) {
    switch (h->Type) {
    case kEventSynchronization:
    case kTimerSynchronization:
        h->SignalState = 0;
        break;
    case kMutex:
        --h->SignalState;
        reinterpret_cast<KMUTEX*>(h)->OwnerThread = currentThreadId();
        break;
    case kSemaphore:
        --h->SignalState;
        break;
    default:
        break;
    }
}

NTSTATUS waitObjects(ULONG count, PVOID* objects, bool all, PLARGE_INTEGER timeout, const char* call) {
    // A null or nonzero time-out may park the thread, so it has the stricter level limit; a zero
    // time-out only polls.
    if (!timeout || timeout->QuadPart != 0) {
        requireIrqlAtMost(APC_LEVEL, call);
    } else {
        requireIrqlAtMost(DISPATCH_LEVEL, call);
    }
    const uint64_t deadline = deadlineFor(timeout);
    Dispatcher& d = dispatcher();
    std::unique_lock<std::mutex> lock(d.mutex);
    WaitBlock block;
    block.objects = objects;
    block.count = count;
    bool listed = false;
    // The block lives on this stack frame, so it must leave the list on every way out. Being
    // declared after the lock, unlist is destroyed before it, and the links are changed with the
    // mutex still held.
    struct Unlist {
        Dispatcher& d;
        WaitBlock& b;
        bool& listed;
        ~Unlist() {
            if (!listed) return;
            (b.prev ? b.prev->next : d.waiting) = b.next;
            if (b.next) b.next->prev = b.prev;
        }
    } unlist{d, block, listed};
    for (;;) {
        // Without timers or a deadline the time does not matter.
        const bool timed = !d.timers.empty() || deadline != clk::kNever;
        const uint64_t now = timed ? clk::nowNs() : 0;
        if (timed) {
            expireTimersLocked(d, now);
        }
        if (all) {
            bool ready = true;
            // This pass only tests. If one object is not ready, those already found signalled keep
            // their state, so an unfinished wait-all consumes nothing.
            for (ULONG i = 0; i < count && ready; ++i) {
                ready = signalledLocked(static_cast<DISPATCHER_HEADER*>(objects[i]));
            }
            // Taking objects makes no other waiter ready: nobody is woken.
            if (ready) {
                for (ULONG i = 0; i < count; ++i) {
                    satisfyLocked(static_cast<DISPATCHER_HEADER*>(objects[i]));
                }
                return STATUS_WAIT_0;
            }
        } else {
            // The lowest signalled index wins and only that object is consumed: with the first
            // unset and the second set, the result is STATUS_WAIT_0 + 1.
            for (ULONG i = 0; i < count; ++i) {
                auto* h = static_cast<DISPATCHER_HEADER*>(objects[i]);
                if (signalledLocked(h)) {
                    satisfyLocked(h);
                    return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
                }
            }
        }
        // Time stands still for the thread stepping it: a wait that would
        // block there (a violation already) ends as timed out, not in a deadlock.
        if ((timed && now >= deadline) || clk::inStepHook()) {
            // Reached only after the objects were tested, so an object that is ready at the
            // deadline still wins over the time-out, and a zero time-out gets one full test.
            return STATUS_TIMEOUT;
        }
        // Waited-for timers end the park at their due time.
        uint64_t until = deadline;
        for (ULONG i = 0; i < count; ++i) {
            auto* h = static_cast<DISPATCHER_HEADER*>(objects[i]);
            if (h->Type == kTimerNotification || h->Type == kTimerSynchronization) {
                auto* t = reinterpret_cast<KTIMER*>(h);
                if (t->Inserted) {
                    until = std::min(until, t->DueNs);
                }
            }
        }
        // The block is linked once and stays linked through later rounds of the loop.
        if (!listed) {
            block.next = d.waiting;
            if (d.waiting) d.waiting->prev = &block;
            d.waiting = &block;
            listed = true;
        }
        // Cleared under the mutex that changes also need, so no change can slip in between the
        // failed test and the park. Whether a wake or the time ends the park, the loop tests the
        // objects afresh.
        block.woken = false;
        clk::waitUntil(block.cv, lock, until, [&] { return block.woken; });
    }
}

}  // namespace

namespace platform::kernel::detail {

Dispatcher& dispatcher() {
    static auto* d = new Dispatcher;  // never destroyed: threads may outlive statics
    return *d;
}

// The object's state changed: its waiters test it again.
void wakeWaitersLocked(Dispatcher& d, DISPATCHER_HEADER* h) {
    for (WaitBlock* w = d.waiting; w; w = w->next) {
        // A flagged thread has yet to run and will test all its objects then, so a second
        // notification would add nothing.
        if (w->woken) {
            continue;
        }
        for (ULONG i = 0; i < w->count; ++i) {
            // Compares addresses, which relies on the header lying at the start of each waitable
            // object.
            if (w->objects[i] == h) {
                w->woken = true;
                clk::notifyAll(w->cv);
                break;
            }
        }
    }
}

uint64_t deadlineFor(const LARGE_INTEGER* timeout) {
    if (!timeout) {
        return clk::kNever;
    }
    if (timeout->QuadPart < 0) {
        // Negative means relative, in 100 ns units: -10000 gives 9999 * 100 + 100 = 1,000,000 ns,
        // or 1 ms. One is added before negating because the lowest 64-bit value has no positive
        // counterpart.
        const uint64_t ns = static_cast<uint64_t>(-(timeout->QuadPart + 1)) * 100u + 100u;
        return clk::deadlineAfterNs(ns);
    }
    // Zero or positive is an absolute time on the clock's own scale. Zero yields deadline 0, which
    // has passed at the first check.
    return static_cast<uint64_t>(timeout->QuadPart) * 100u;
}

}  // namespace platform::kernel::detail

// ---- dispatcher objects ------------------------------------------------------

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    event->Header.Type = type == SynchronizationEvent ? kEventSynchronization : kEventNotification;
    event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PKEVENT event, LONG, BOOLEAN) {
    requireIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    const LONG previous = event->Header.SignalState;
    // Set, not counted: two calls before a wait let a single wait through a synchronization event.
    event->Header.SignalState = 1;
    wakeWaitersLocked(d, &event->Header);
    return previous;
}

void KeClearEvent(PKEVENT event) {
    KeResetEvent(event);
}

LONG KeResetEvent(PKEVENT event) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    const LONG previous = event->Header.SignalState;
    // Nobody is woken, since clearing an event cannot make a waiter ready.
    event->Header.SignalState = 0;
    return previous;
}

LONG KeReadStateEvent(PKEVENT event) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    return event->Header.SignalState;
}

void KeInitializeMutex(PKMUTEX mutex, ULONG) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    mutex->Header.Type = kMutex;
    mutex->Header.SignalState = 1;
    mutex->OwnerThread = 0;
}

LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    // A positive state means the mutex is free. A refused release leaves state and owner as they
    // were.
    if (mutex->Header.SignalState > 0 || mutex->OwnerThread != currentThreadId()) {
        recordViolation("KeReleaseMutex of a mutex the thread does not own");
        return mutex->Header.SignalState;
    }
    const LONG previous = mutex->Header.SignalState;
    // Ownership ends only with the last release: after two acquires the state goes from -1 to 0,
    // still owned, then to 1.
    if (++mutex->Header.SignalState == 1) {
        mutex->OwnerThread = 0;
    }
    wakeWaitersLocked(d, &mutex->Header);
    return previous;
}

LONG KeReadStateMutex(PKMUTEX mutex) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    return mutex->Header.SignalState;
}

void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    semaphore->Header.Type = kSemaphore;
    semaphore->Header.SignalState = count;
    semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
    requireIrqlAtMost(DISPATCH_LEVEL, "KeReleaseSemaphore");
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    const LONG previous = semaphore->Header.SignalState;
    // Subtracting from the limit avoids overflow in the sum. With limit 2, a count of 0 accepts an
    // adjustment of 2 (0 > 0 is false), while a count of 2 refuses 1 (2 > 1). The throw comes
    // before the count changes.
    if (adjustment <= 0 || previous > semaphore->Limit - adjustment) {
        throw KernelException{STATUS_SEMAPHORE_LIMIT_EXCEEDED};
    }
    semaphore->Header.SignalState = previous + adjustment;
    // Every waiter on the semaphore is flagged, but each one that gets through takes one count and
    // the rest park again.
    wakeWaitersLocked(d, &semaphore->Header);
    return previous;
}

LONG KeReadStateSemaphore(PKSEMAPHORE semaphore) {
    Dispatcher& d = dispatcher();
    std::lock_guard<std::mutex> hold(d.mutex);
    return semaphore->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
    // The parameter itself serves as a one-entry array; it outlives the wait, as the WaitBlock
    // pointing to it requires.
    return waitObjects(1, &object, false, timeout, "KeWaitForSingleObject");
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN, PLARGE_INTEGER timeout, KWAIT_BLOCK* waitBlocks) {
    // The caller's wait blocks are only checked for presence; waitObjects uses its own. The
    // objects array is not copied, so it must stay unchanged until the wait returns.
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || (count > THREAD_WAIT_OBJECTS && !waitBlocks)) {
        recordViolation("KeWaitForMultipleObjects with a bad object count or no wait blocks");
        return STATUS_INVALID_PARAMETER;
    }
    return waitObjects(count, objects, waitType == WaitAll, timeout, "KeWaitForMultipleObjects");
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    requireIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread");
    const uint64_t deadline = deadlineFor(interval);
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    // Nothing notifies this local condition variable and the predicate stays false, so the
    // deadline is what ends the delay. A null interval has no deadline.
    clk::waitUntil(cv, lock, deadline, [] { return false; });
    return STATUS_SUCCESS;
}

void KeStallExecutionProcessor(ULONG microseconds) {
    // Widened before multiplying: a 32-bit product would wrap above 4,294,967 microseconds.
    const uint64_t ns = static_cast<uint64_t>(microseconds) * 1000u;
    if (clk::mode() == clk::Mode::Real) {
        const uint64_t until = clk::nowNs() + ns;
        while (clk::nowNs() < until) {
        }
        return;
    }
    clk::sleepNs(ns);
}

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency) {
    if (frequency) {
        frequency->QuadPart = static_cast<LONGLONG>(clk::kPerformanceFrequency);
    }
    LARGE_INTEGER now;
    now.QuadPart = static_cast<LONGLONG>(clk::performanceCounter());
    return now;
}

ULONGLONG KeQueryInterruptTime() {
    return clk::nowNs() / 100u;
}

void KeQuerySystemTime(PLARGE_INTEGER time) {
    // Same 100 ns scale as deadlineFor's absolute times: this value plus 10000 is a time-out 1 ms
    // ahead.
    time->QuadPart = static_cast<LONGLONG>(clk::nowNs() / 100u);
}

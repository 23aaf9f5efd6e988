// IRQL and spin locks.

#include "KernelInternal.h"

#include <sched.h>

#include "platform/kernel/KernelSim.h"

using namespace platform::kernel;
using namespace platform::kernel::detail;

namespace platform::kernel::detail {

__attribute__((tls_model("initial-exec"))) thread_local KIRQL tIrql = PASSIVE_LEVEL;
__attribute__((tls_model("initial-exec"))) thread_local uint64_t tThreadId = 0;
std::atomic<uint64_t> gNextThreadId{1};

}  // namespace platform::kernel::detail

// ---- IRQL and spin locks ---------------------------------------------------

KIRQL KeGetCurrentIrql() {
    return tIrql;
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    if (newIrql < tIrql) {
        recordViolation("KeRaiseIrql to a lower level");
    }
    *oldIrql = tIrql;
    tIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > tIrql) {
        recordViolation("KeLowerIrql to a higher level");
    }
    tIrql = newIrql;
}

void KeInitializeSpinLock(PKSPIN_LOCK lock) {
    __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}

namespace {

// Kept out of line so the lock paths need no frame of their own.
[[gnu::cold, gnu::noinline]] void spinViolation(const char* what) {
    recordViolation(what);
}

[[gnu::noinline]] void spinWait(PKSPIN_LOCK lock, ULONG_PTR me) {
    for (;;) {
        sched_yield();
        ULONG_PTR expected = 0;
        if (__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
            return;
        }
    }
}

// Inlined into the raising and the at-dispatch forms alike: they are on
// every path through the router.
inline void acquireSpin(PKSPIN_LOCK lock) {
    const ULONG_PTR me = currentThreadId();
    if (__builtin_expect(__atomic_load_n(lock, __ATOMIC_RELAXED) == me, 0)) {
        spinViolation("spin lock acquired twice by one thread (deadlock)");
        return;
    }
    ULONG_PTR expected = 0;
    if (!__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
        spinWait(lock, me);
    }
}

// Only the holder changes a held lock, so the holder's check and store need
// no exchange.
inline void releaseSpin(PKSPIN_LOCK lock) {
    if (__builtin_expect(__atomic_load_n(lock, __ATOMIC_RELAXED) != currentThreadId(), 0)) {
        spinViolation("spin lock released by a thread that does not hold it");
        return;
    }
    __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}

}  // namespace

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
    acquireSpin(lock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) {
    releaseSpin(lock);
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
    if (__builtin_expect(tIrql > DISPATCH_LEVEL, 0)) {
        spinViolation("KeAcquireSpinLock above dispatch level");
    }
    // The level is thread-local: raising it after the exchange leaves no
    // store pending in front of the locked instruction.
    const KIRQL old = tIrql;
    acquireSpin(lock);
    tIrql = DISPATCH_LEVEL;
    *oldIrql = old;
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql) {
    releaseSpin(lock);
    if (__builtin_expect(oldIrql > tIrql, 0)) {
        spinViolation("KeReleaseSpinLock to a higher level");
    }
    tIrql = oldIrql;
}

KSPIN_LOCK gCancelSpinLock = 0;

void IoAcquireCancelSpinLock(PKIRQL oldIrql) {
    KeAcquireSpinLock(&gCancelSpinLock, oldIrql);
}

void IoReleaseCancelSpinLock(KIRQL oldIrql) {
    KeReleaseSpinLock(&gCancelSpinLock, oldIrql);
}

ULONG ExSetTimerResolution(ULONG, BOOLEAN) {
    return 10000;
}
